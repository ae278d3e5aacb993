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
   -- The module with the libraries it needs; no tests, benchmarks or
   -- examples' extras. The module finds its plug-ins in holm/ beside it.
   build_command = [[
      cmake -S . -B build.luarocks -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DHOLM_BENCH=OFF \
        -DCMAKE_INSTALL_LIBDIR=lib -DHOLM_LUA_MODULE_DIR=lib >/dev/null &&
      cmake --build build.luarocks -j2 --target holm_lua sorrel lbridge_jar sedge teasel_dll
   ]],
   install_command = [[
      rm -rf build.luarocks/stage &&
      cmake --install build.luarocks --prefix build.luarocks/stage >/dev/null &&
      mkdir -p "$(LIBDIR)/holm" &&
      cp build.luarocks/stage/lib/holm.so "$(LIBDIR)/" &&
      cp build.luarocks/stage/lib/holm/*.so build.luarocks/stage/lib/holm/*.jar build.luarocks/stage/lib/holm/*.dll "$(LIBDIR)/holm/"
   ]],
}
