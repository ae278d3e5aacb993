#!/usr/bin/env python3
"""Runs every Lua block of the manual marked as runnable.

A block is runnable when its fence's info string is `lua runnable`:

    ```lua runnable
    ...
    ```

Each such block of README.md and docs/*.md runs as a script of its own with
the built holm command, in a fresh process and an empty working directory,
and checks its own results with assert. The test fails when a block fails,
or when the manual has no runnable block at all (a fence spelled otherwise
would leave it untested).
Usage: doc_blocks.py <holm> <source dir>
"""
import glob
import os
import re
import subprocess
import sys
import tempfile

holm, src = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
files = [os.path.join(src, "README.md")] + sorted(glob.glob(os.path.join(src, "docs", "*.md")))
fence = re.compile(r"^(\s*)(```+|~~~+)\s*(\S.*)?$")

blocks = []  # (file, line, code)
for path in files:
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        m = fence.match(lines[i])
        if not m:
            i += 1
            continue
        indent, marks, info = m.group(1), m.group(2), (m.group(3) or "").split()
        start = i + 1
        j = start
        while j < len(lines) and not (lines[j].strip().startswith(marks) and lines[j].strip().strip(marks[0]) == ""):
            j += 1
        if info[:2] == ["lua", "runnable"]:
            code = "\n".join(l[len(indent):] if l.startswith(indent) else l for l in lines[start:j])
            blocks.append((os.path.relpath(path, src), start, code))
        i = j + 1

if not blocks:
    print("doc blocks: no block marked 'lua runnable' in the manual")
    sys.exit(1)

failed = 0
with tempfile.TemporaryDirectory() as tmp:
    for n, (name, line, code) in enumerate(blocks):
        # Named after its page, with the lines before it left blank, so that
        # an error's file and line are the manual's.
        work = os.path.join(tmp, str(n))
        os.mkdir(work)
        script = os.path.join(work, name.replace("/", "_"))
        with open(script, "w", encoding="utf-8") as f:
            f.write("\n" * line + code + "\n")
        where = "%s:%d" % (name, line + 1)
        try:
            r = subprocess.run([holm, os.path.basename(script)],
                               cwd=work, capture_output=True, text=True, timeout=120)
            ok, out = r.returncode == 0, r.stdout + r.stderr
        except subprocess.TimeoutExpired:
            ok, out = False, "timed out after 120 s"
        if ok:
            print("ok      %s" % where)
        else:
            failed += 1
            print("FAILED  %s\n%s" % (where, out.rstrip()))
print("doc blocks: %d run, %d failed" % (len(blocks), failed))
sys.exit(1 if failed else 0)
