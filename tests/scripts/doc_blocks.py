#!/usr/bin/env python3
"""Runs every Lua block of the manual marked as runnable, and checks the
links between its pages.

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

# Links between the pages: the file is there, and so is the heading an
# anchor names (as the pages' renderers make anchors: lower case, spaces as
# hyphens, other punctuation dropped).
def anchors(path):
    out = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"^#+\s+(.*?)\s*$", line)
            if m:
                out.add(re.sub(r"[^\w\- ]", "", m.group(1).lower()).replace(" ", "-"))
    return out

bad_links = []
for path in files:
    with open(path, encoding="utf-8") as f:
        text = f.read()
    text = re.sub(r"```.*?```", "", text, flags=re.S)
    text = re.sub(r"``.*?``|`[^`\n]*`", "", text)
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"^[a-z]+:", target):
            continue
        file, _, anchor = target.partition("#")
        dest = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
        if not os.path.exists(dest):
            bad_links.append("%s: no file %s" % (os.path.relpath(path, src), target))
        elif anchor and dest.endswith(".md") and anchor not in anchors(dest):
            bad_links.append("%s: no heading for %s" % (os.path.relpath(path, src), target))
for b in bad_links:
    print("BAD LINK  " + b)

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
print("doc blocks: %d run, %d failed; %d bad links" % (len(blocks), failed, len(bad_links)))
sys.exit(1 if failed or bad_links else 0)
