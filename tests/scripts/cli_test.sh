#!/usr/bin/env bash
# The holm command line: options, exit codes, scripts from files, -e and
# standard input, errors with their traceback.
set -u
holm=("$@")  # the command, after an emulator when one is needed
holm_line=$(printf '%q ' "${holm[@]}")  # the same, for a shell command line
fail=0
check() {  # check WHAT EXPECTED-STATUS EXPECTED-OUTPUT-PATTERN -- command...
  local what="$1" want="$2" pattern="$3"; shift 4
  local out status
  out=$("$@" 2>&1); status=$?
  if [ "$status" != "$want" ] || ! grep -Eq -- "$pattern" <<<"$out"; then
    echo "FAIL: $what: status $status (want $want), output:"; echo "$out"; fail=1
  fi
}
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
printf 'print("args", ...)\nprint("arg0", arg[0], #arg)\n' > "$tmp/ok.lua"
printf 'local function f() error("deep failure") end\nf()\n' > "$tmp/bad.lua"
printf 'x = = 1\n' > "$tmp/syntax.lua"

check "help"            0 "usage: holm"          -- "${holm[@]}" --help
check "version"         0 "^holm [0-9]+\.[0-9]+" -- "${holm[@]}" --version
# --version names the runtimes the bridges would load, without starting them:
# the registry file's Java home comes first.
check "version's runtimes" 0 "^mono: " -- "${holm[@]}" --version
check "version's jvm"   0 "^java: " -- "${holm[@]}" --version
mkdir -p "$tmp/jdk/lib/server" && : > "$tmp/jdk/lib/server/libjvm.so"
printf '%s\n' 'Windows Registry Editor Version 5.00' '' \
  '[HKEY_LOCAL_MACHINE\Software\JavaSoft\Java Runtime Environment]' '"CurrentVersion"="1.8"' '' \
  '[HKEY_LOCAL_MACHINE\Software\JavaSoft\Java Runtime Environment\1.8]' "\"JavaHome\"=\"$tmp/jdk\"" > "$tmp/jvm.reg"
check "version's registry" 0 "^java: $tmp/jdk/lib/server/libjvm.so \(from JavaHome of the registry file" \
  -- env HOLM_REGISTRY="$tmp/jvm.reg" "${holm[@]}" --version
check "bad option"      2 "unknown option '--nope'" -- "${holm[@]}" --nope
check "-e without code" 2 "-e needs an argument" -- "${holm[@]}" -e
check "script args"     0 "args	a	b"            -- "${holm[@]}" "$tmp/ok.lua" a b
check "arg table"       0 "arg0	.*ok.lua	2"      -- "${holm[@]}" "$tmp/ok.lua" a b
check "-e"              0 "^3$"                  -- "${holm[@]}" -e 'print(1 + 2)'
check "-e args"         0 "x	y"                -- "${holm[@]}" -e 'print(...)' x y
check "failing script"  1 "deep failure"         -- "${holm[@]}" "$tmp/bad.lua"
check "traceback"       1 "stack traceback"      -- "${holm[@]}" "$tmp/bad.lua"
check "syntax error"    1 "syntax.lua:1:"        -- "${holm[@]}" "$tmp/syntax.lua"
check "missing script"  1 "cannot open"          -- "${holm[@]}" "$tmp/none.lua"
check "stdin script"    0 "^from stdin$"         -- bash -c "echo 'print(\"from stdin\")' | $holm_line -"
check "prompt"          0 "^7$"                  -- bash -c "printf '1+6\nprint(holm.version ~= nil)\n' | $holm_line"
check "prompt error"    0 "boom"                 -- bash -c "printf 'error(\"boom\")\n' | $holm_line"
check "plug-in dir"     0 "no plug-in 'x'.*$tmp" -- "${holm[@]}" -P "$tmp" -e 'print(pcall(holm.load, "x"))'
exit $fail
