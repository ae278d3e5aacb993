#!/usr/bin/env bash
# Makes the window examples' screenshots in docs/ from the examples
# themselves: each runs under Xvfb, a name is typed and Greet pressed, and
# the window's rectangle of a dump of the screen (xwd) is written as a PNG.
# Run it after changing examples/swing.lua or examples/winforms.lua.
# Usage: scripts/screenshots.sh [build dir]   (default: build; holm,
#        libsorrel.so and libsedge.so built there)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
holm=$PWD/$build/out/holm
[ -x "$holm" ] || { echo "screenshots: no $holm; build first" >&2; exit 1; }
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT

# The driver: loads an example without its wait, greets, and dumps the
# screen; prints the window's rectangle.
cat >"$tmp/shot.lua" <<'LUA'
local example, kind, dump = ...
local ui = assert(loadfile(example))("--no-run")
local x, y, w, h
if kind == "swing" then
  ui.field:setText("Ada")
  ui.button:doClick()
  holm.sleep(0.5)
  local p = ui.frame:getLocationOnScreen()
  x, y, w, h = p.x, p.y, ui.frame:getWidth(), ui.frame:getHeight()
else
  ui.field.Text = "Ada"
  ui.button:PerformClick()
  holm.sleep(0.5)
  -- The client area: without a window manager there is no frame to show.
  local p = ui.form:PointToScreen(holm.new("System.Drawing.Point", 0, 0))
  local size = ui.form.ClientSize
  x, y, w, h = p.X, p.Y, size.Width, size.Height
end
assert(os.execute("xwd -root -silent -out '" .. dump .. "'"), "xwd failed")
print(("window %d %d %d %d"):format(x, y, w, h))
if kind == "swing" then ui.frame:dispose() else ui.form:Close() end
LUA

# XWD (32 bits a pixel, 24-bit depth) to PNG, cut to the rectangle.
cat >"$tmp/xwd2png.py" <<'PY'
import struct, sys, zlib
dump, png, x, y, w, h = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:7])
data = open(dump, "rb").read()
f = struct.unpack(">20I", data[:80])
header, depth, width, height, order, bpp, stride, rmask, gmask, bmask, ncolors = \
    f[0], f[3], f[4], f[5], f[7], f[11], f[12], f[14], f[15], f[16], f[19]
assert bpp == 32 and depth == 24, "a 24-bit screen"
x, y = max(x, 0), max(y, 0)
w, h = min(w, width - x), min(h, height - y)
base = header + ncolors * 12
fmt = "<I" if order == 0 else ">I"
rows = []
for row in range(y, y + h):
    line = bytearray(b"\0")
    for col in range(x, x + w):
        v = struct.unpack_from(fmt, data, base + row * stride + col * 4)[0]
        line += bytes(((v & rmask) >> 16, (v & gmask) >> 8, v & bmask))
    rows.append(bytes(line))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)
with open(png, "wb") as out:
    out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
              chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))
PY

for kind in swing winforms; do
  out=$(xvfb-run -a -s "-screen 0 1280x1024x24" "$holm" "$tmp/shot.lua" "examples/$kind.lua" "$kind" "$tmp/$kind.xwd")
  rect=$(grep -E '^window ' <<<"$out" | cut -d' ' -f2-)
  [ -n "$rect" ] || { echo "screenshots: $kind gave no window: $out" >&2; exit 1; }
  # shellcheck disable=SC2086
  python3 "$tmp/xwd2png.py" "$tmp/$kind.xwd" "docs/$kind.png" $rect
  echo "docs/$kind.png ($rect)"
done
