#!/usr/bin/env python3
"""Draws the application icon (128x128 RGBA PNG, three flat colours, no
anti-aliasing) and prints it as Base64: a navy rounded square with a white
eight-toothed gear and a navy hole."""
import base64, math, struct, sys, zlib

SIZE, NAVY, WHITE, CLEAR = 128, (0x0B, 0x25, 0x45, 255), (255, 255, 255, 255), (0, 0, 0, 0)

def in_square(x, y):
    lo, hi, r = 4, 124, 28
    if not (lo <= x < hi and lo <= y < hi):
        return False
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

def in_gear(x, y):
    dx, dy = x - 64, y - 64
    dist = math.hypot(dx, dy)
    if dist <= 13:
        return False
    if dist <= 31:
        return True
    for k in range(8):
        a = k * math.pi / 4
        along = dx * math.cos(a) + dy * math.sin(a)
        across = -dx * math.sin(a) + dy * math.cos(a)
        if 0 <= along <= 47 and abs(across) <= 9:
            return True
    return False

rows = []
for y in range(SIZE):
    row = bytearray([0])
    for x in range(SIZE):
        px, py = x + 0.5, y + 0.5
        colour = CLEAR
        if in_square(px, py):
            colour = WHITE if in_gear(px, py) else NAVY
        row += bytes(colour)
    rows.append(bytes(row))

def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
if len(sys.argv) > 1:
    open(sys.argv[1], "wb").write(png)
print(base64.b64encode(png).decode())
