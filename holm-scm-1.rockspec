-- require("holm") for Lua 5.4, built from a checkout with CMake:
--   luarocks --lua-version 5.4 make [--tree DIR] holm-scm-1.rockspec
-- The module goes to the tree's lib/lua/5.4/holm.so and the bridges' plug-ins
-- (with LBridge.jar and Teasel.dll) beside it in lib/lua/5.4/holm/, where the
-- module looks for them. The holm command is not part of the rock (the
-- Debian package and cmake --install carry it).
rockspec_format = "3.0"
package = "holm"
version = "scm-1"
source = {
   -- The rock is made from a checkout (luarocks make); nothing is fetched.
   url = "git+https://holm-bridges.invalid/holm-bridges.git",
}
description = {
   summary = "Java and .NET objects for Lua scripts",
   detailed = [[
      Lua 5.4 scripts use Java classes (through JNI, on OpenJDK 17) and .NET
      classes (on an embedded Mono) in the same process: holm.load("sorrel"),
      holm.load("sedge"), holm.new("java.util.ArrayList"), ...
   ]],
   license = "Proprietary",
   labels = { "java", "dotnet", "mono", "jni" },
}
dependencies = {
   "lua == 5.4",
}
build = {
   type = "command",
   -- The bridges, the module and the command without tests or benchmarks,
   -- in build.luarocks (or $HOLM_ROCK_BUILD), installed into a staging
   -- directory of the build; then the module and the plug-ins are copied
   -- into the rock: the module finds its plug-ins in holm/ beside it
   -- (-DHOLM_LUA_MODULE_DIR=lib with the libraries in lib/holm).
   build_command = [[
      b=${HOLM_ROCK_BUILD:-build.luarocks} &&
      cmake -S . -B "$b" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DHOLM_BENCH=OFF \
        -DCMAKE_INSTALL_LIBDIR=lib -DHOLM_LUA_MODULE_DIR=lib >/dev/null &&
      cmake --build "$b" -j2
   ]],
   install_command = [[
      b=${HOLM_ROCK_BUILD:-build.luarocks} &&
      rm -rf "$b/stage" &&
      cmake --install "$b" --prefix "$b/stage" >/dev/null &&
      mkdir -p "$(LIBDIR)/holm" &&
      cp "$b/stage/lib/holm.so" "$(LIBDIR)/" &&
      cp "$b"/stage/lib/holm/*.so "$b"/stage/lib/holm/*.jar "$b"/stage/lib/holm/*.dll "$(LIBDIR)/holm/"
   ]],
}
