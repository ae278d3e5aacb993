#!/usr/bin/env python3
"""The holm prompt as a person uses it, on a terminal: line editing keeps
history, Tab completes an object's members and the class names used, and
holm.help lists an object's methods with their parameter types.
Usage: prompt_test.py <holm>"""
import os, pty, select, sys, tempfile, time

holm = sys.argv[1]
home = tempfile.mkdtemp()
pid, fd = pty.fork()
if pid == 0:
    os.environ["HOME"] = home
    os.environ["TERM"] = "dumb"
    os.execv(holm, [holm])

out = b""
def read(seconds=2.0, until=None):
    global out
    end = time.time() + seconds
    while time.time() < end:
        r, _, _ = select.select([fd], [], [], 0.05)
        if r:
            try:
                data = os.read(fd, 4096)
            except OSError:
                return
            if not data:
                return
            out += data
            if until and until in out:
                return
def send(text, wait=1.0, until=None):
    os.write(fd, text.encode())
    read(wait, until)

read(5, b"> ")
send('holm.load("sorrel")\r', 10, b"true")
send('list = holm.new("java.util.ArrayList")\r', 5)
send('list:add("x")\r', 5)
send('list:si\t', 2)            # completes to list:size
send('()\r', 5, b"1")
send('holm.class("java.util.Array\t', 2)  # a class name used before
send('")\r', 5)
send('holm.help(list)\r', 5, b"size(): int")
send('\x10\r', 5)               # Ctrl-P: the last line again (history)
os.write(fd, b"\x04")
read(5)
text = out.decode(errors="replace")
checks = {
    "member completion": "list:size()" in text,
    "the completed call ran": "\n1\r" in text or "\r\n1\r" in text,
    "class name completion": 'holm.class("java.util.ArrayList")' in text,
    "help lists parameter types": "add(int, java.lang.Object): void" in text and "size(): int" in text,
    "history": text.count("size(): int") >= 2,
    "history file": os.path.exists(os.path.join(home, ".holm_history")),
}
failed = [k for k, ok in checks.items() if not ok]
for k in failed:
    print("FAIL:", k)
if failed:
    print(text)
    sys.exit(1)
print("prompt: ok")
