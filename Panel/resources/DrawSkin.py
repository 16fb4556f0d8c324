#!/usr/bin/env python3
"""Draws the control panel's skin image, icon and drop cursors.

The skin's parts cut their pictures from fixed rectangles of one 512 x 512
image; this script paints each rectangle and writes VantorDJSelkie.png,
Selkie.ico, DropMove.cur and DropCopy.cur beside itself (or into the folder
given as the first argument). Only the standard library is used, so the
outputs can be redrawn anywhere: python3 DrawSkin.py
"""
import math
import os
import struct
import sys
import zlib


class Canvas:
    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.pixels = [(0, 0, 0, 0)] * (width * height)

    def put(self, x, y, rgba):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y * self.width + x] = rgba

    def blend(self, x, y, rgba, coverage=1.0):
        if not (0 <= x < self.width and 0 <= y < self.height) or coverage <= 0:
            return
        r, g, b, a = rgba
        a = a * min(coverage, 1.0) / 255.0
        br, bg, bb, ba = self.pixels[y * self.width + x]
        ba /= 255.0
        out = a + ba * (1 - a)
        if out == 0:
            self.pixels[y * self.width + x] = (0, 0, 0, 0)
            return
        mix = lambda s, d: int(round((s * a + d * ba * (1 - a)) / out))
        self.pixels[y * self.width + x] = (mix(r, br), mix(g, bg), mix(b, bb), int(round(out * 255)))

    def rect(self, x, y, w, h, rgba):
        for j in range(y, y + h):
            for i in range(x, x + w):
                self.put(i, j, rgba)

    def vgradient(self, x, y, w, h, top, bottom):
        for j in range(h):
            t = j / max(h - 1, 1)
            c = tuple(int(round(top[k] + (bottom[k] - top[k]) * t)) for k in range(4))
            for i in range(w):
                self.put(x + i, y + j, c)

    def disc(self, cx, cy, radius, rgba, clip=None):
        for j in range(int(cy - radius) - 1, int(cy + radius) + 2):
            for i in range(int(cx - radius) - 1, int(cx + radius) + 2):
                if clip and not (clip[0] <= i < clip[0] + clip[2] and clip[1] <= j < clip[1] + clip[3]):
                    continue
                d = math.hypot(i + 0.5 - cx, j + 0.5 - cy)
                self.blend(i, j, rgba, radius + 0.5 - d)

    def ring(self, cx, cy, radius, width, rgba, clip=None):
        for j in range(int(cy - radius) - 2, int(cy + radius) + 3):
            for i in range(int(cx - radius) - 2, int(cx + radius) + 3):
                if clip and not (clip[0] <= i < clip[0] + clip[2] and clip[1] <= j < clip[1] + clip[3]):
                    continue
                d = abs(math.hypot(i + 0.5 - cx, j + 0.5 - cy) - radius)
                self.blend(i, j, rgba, width / 2 + 0.5 - d)

    def rounded(self, x, y, w, h, radius, rgba):
        for j in range(y, y + h):
            for i in range(x, x + w):
                px = min(max(i + 0.5, x + radius), x + w - radius)
                py = min(max(j + 0.5, y + radius), y + h - radius)
                d = math.hypot(i + 0.5 - px, j + 0.5 - py)
                self.blend(i, j, rgba, radius + 0.5 - d if d > radius - 0.5 else 1.0)

    def png(self):
        rows = b"".join(b"\0" + bytes(v for p in self.pixels[y * self.width:(y + 1) * self.width] for v in p)
                        for y in range(self.height))

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


NAVY = (22, 34, 58, 255)
DEEP = (9, 14, 26, 255)
TEAL = (38, 170, 190, 255)
SILVER = (200, 206, 214, 255)
STEEL = (120, 128, 140, 255)
WHITE = (255, 255, 255, 255)
BLACK = (0, 0, 0, 255)


def device_view(c, x, y, w, h):
    """The window's background: a dark panel with a lit band behind the picture."""
    c.vgradient(x, y, w, h, (44, 58, 84, 255), DEEP)
    c.vgradient(x, y, w, 40, (28, 40, 64, 255), (44, 58, 84, 255))
    c.rect(x, y + 40, w, 1, (80, 150, 170, 255))
    # Light area for the dark texts (attached state, buffer size, streaming, version).
    c.vgradient(x, y + 41, w, h - 41, (226, 232, 238, 255), (186, 196, 206, 255))
    c.rect(x, y + h - 1, w, 1, STEEL)
    for i in range(0, w, 6):  # a fine rule under the title
        c.put(x + i, y + 38, (90, 110, 140, 255))


def product_picture(c, x, y, w, h):
    """The controller seen from above: two jog wheels, a mixer with faders."""
    c.rounded(x + 2, y + 10, w - 4, h - 20, 6, (36, 40, 48, 255))
    c.rounded(x + 3, y + 11, w - 6, h - 22, 5, (58, 64, 76, 255))
    clip = (x, y, w, h)
    for cx in (x + 28, x + w - 28):
        cy = y + h // 2
        c.disc(cx, cy, 21, (22, 24, 30, 255), clip)
        c.ring(cx, cy, 19, 2, SILVER, clip)
        c.disc(cx, cy, 8, TEAL, clip)
        c.disc(cx, cy, 3, WHITE, clip)
    mx = x + w // 2
    c.rect(mx - 11, y + 16, 22, h - 32, (30, 34, 42, 255))
    for i, top in enumerate((0.3, 0.6)):
        fx = mx - 6 + i * 12
        c.rect(fx, y + 20, 1, h - 40, STEEL)
        c.rect(fx - 2, int(y + 20 + (h - 44) * top), 5, 4, SILVER)
    c.rect(mx - 9, y + h - 20, 18, 2, STEEL)
    for i in range(4):  # pads
        c.rect(x + 14 + i * 7, y + h - 16, 5, 4, TEAL if i % 2 == 0 else (190, 80, 120, 255))
        c.rect(x + w - 41 + i * 7, y + h - 16, 5, 4, TEAL if i % 2 == 0 else (190, 80, 120, 255))


def slider_track(c, x, y, w, h):
    c.rounded(x, y + 4, w, 4, 2, (90, 98, 110, 255))
    c.rect(x + 2, y + 5, w - 4, 1, (40, 44, 52, 255))


def slider_thumb(c, x, y, w, h):
    c.rounded(x, y, w, h, 3, (60, 66, 78, 255))
    c.rounded(x + 1, y + 1, w - 2, h - 2, 2, SILVER)
    c.rect(x + w // 2, y + 3, 1, h - 6, (60, 66, 78, 255))


def combo(c, x, face, arrow):
    """Left edge 4, centre 10 and right end 13 pixels wide, 20 high."""
    c.rect(x, 0, 27, 20, STEEL)
    c.vgradient(x + 1, 1, 25, 18, face[0], face[1])
    ax = x + 14 + 6
    for j in range(4):
        c.rect(ax - 3 + j, 8 + j, 7 - 2 * j, 1, arrow)
    c.rect(x + 14, 3, 1, 14, STEEL)


def popup_menu(c):
    """Corners 10 x 10 (bottom 10 x 12), edges and centre cut from one framed box."""
    c.rect(0, 161, 82, 74, STEEL)
    c.rect(1, 162, 80, 72, (244, 246, 248, 255))
    c.rect(1, 232, 80, 2, (214, 218, 224, 255))


def draw_skin():
    c = Canvas(512, 512)
    slider_track(c, 0, 1, 100, 12)
    slider_thumb(c, 101, 1, 13, 12)
    combo(c, 296, ((250, 250, 252, 255), (218, 222, 228, 255)), BLACK)
    combo(c, 324, ((200, 226, 240, 255), (170, 204, 226, 255)), BLACK)
    combo(c, 352, ((232, 232, 232, 255), (232, 232, 232, 255)), (160, 160, 160, 255))
    popup_menu(c)
    product_picture(c, 245, 61, 123, 85)
    device_view(c, 188, 312, 324, 200)
    return c


def icon_pixels(size):
    c = Canvas(size, size)
    s = size / 32.0
    c.rounded(0, int(4 * s), size, int(24 * s), 4 * s, (36, 40, 48, 255))
    for cx in (9 * s, 23 * s):
        c.disc(cx, 16 * s, 6.5 * s, (22, 24, 30, 255))
        c.ring(cx, 16 * s, 6 * s, 1.2 * s, SILVER)
        c.disc(cx, 16 * s, 2.5 * s, TEAL)
    return c


def arrow_cursor(plus):
    """An arrow with a box (move) or a box and a plus (copy) at its foot."""
    c = Canvas(32, 32)
    for j in range(17):
        for i in range(j // 2 + 1 if j < 12 else 12 - (j - 11) * 2):
            c.put(i, j, BLACK if (i == 0 or i == j // 2 or j == 16) else WHITE)
    for j in range(12):  # outline of the arrow's edge
        c.put(min(j, 11), j, BLACK)
    c.rect(12, 18, 12, 9, BLACK)
    c.rect(13, 19, 10, 7, WHITE)
    if plus:
        c.rect(22, 20, 9, 9, BLACK)
        c.rect(23, 21, 7, 7, WHITE)
        c.rect(26, 22, 1, 5, BLACK)
        c.rect(24, 24, 5, 1, BLACK)
    return c


def dib(canvas):
    """A 32-bit bottom-up DIB with its AND mask, as icon and cursor files hold it."""
    w, h = canvas.width, canvas.height
    header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes((b, g, r, a)) for y in reversed(range(h))
                      for (r, g, b, a) in canvas.pixels[y * w:(y + 1) * w])
    stride = ((w + 31) // 32) * 4
    mask = b""
    for y in reversed(range(h)):
        row = bytearray(stride)
        for x in range(w):
            if canvas.pixels[y * w + x][3] == 0:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(row)
    return header + colour + mask


def icon_file(images, kind, hotspot=(0, 0)):
    entries = b""
    data = b""
    offset = 6 + 16 * len(images)
    for image in images:
        body = dib(image)
        planes, bits = (hotspot if kind == 2 else (1, 32))
        entries += struct.pack("<BBBBHHII", image.width % 256, image.height % 256, 0, 0, planes, bits, len(body),
                               offset + len(data))
        data += body
    return struct.pack("<HHH", 0, kind, len(images)) + entries + data


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(out, "VantorDJSelkie.png"), "wb") as f:
        f.write(draw_skin().png())
    with open(os.path.join(out, "Selkie.ico"), "wb") as f:
        f.write(icon_file([icon_pixels(16), icon_pixels(32), icon_pixels(48)], 1))
    for name, plus in (("DropMove.cur", False), ("DropCopy.cur", True)):
        with open(os.path.join(out, name), "wb") as f:
            f.write(icon_file([arrow_cursor(plus)], 2, hotspot=(0, 0)))


if __name__ == "__main__":
    main()
