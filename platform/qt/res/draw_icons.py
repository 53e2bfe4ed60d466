#!/usr/bin/env python3
"""Draws the station's icons and bitmaps into PNG files (no library needed).

Each picture is a list of shapes painted in order over a background; every
pixel is sampled 4x4 times for smooth edges. Run it from this directory to
redraw the files after changing a picture:  python3 draw_icons.py
"""
import math
import struct
import zlib

SUB = 4  # samples per pixel along each axis


def png(path, width, height, pixels):
    """Writes RGBA rows (lists of 4-tuples) as an 8-bit RGBA PNG."""
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


# Shapes: functions (x, y) -> bool in picture coordinates, with a colour.
def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def rounded(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x < x1 and y0 <= y < y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, w):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) <= w / 2


def segment(ax, ay, bx, by, w):
    def inside(x, y):
        dx, dy = bx - ax, by - ay
        t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
        t = max(0.0, min(1.0, t))
        return math.hypot(x - (ax + t * dx), y - (ay + t * dy)) <= w / 2
    return inside


def polyline(points, w):
    parts = [segment(*points[i], *points[i + 1], w) for i in range(len(points) - 1)]
    return lambda x, y: any(p(x, y) for p in parts)


def arc(cx, cy, r, a0, a1, w):
    """Part of a circle from angle a0 to a1 (degrees, counter-clockwise, y down)."""
    def inside(x, y):
        a = math.degrees(math.atan2(cy - y, x - cx)) % 360
        lo, hi = a0 % 360, a1 % 360
        within = lo <= a <= hi if lo <= hi else (a >= lo or a <= hi)
        return within and abs(math.hypot(x - cx, y - cy) - r) <= w / 2
    return inside


def render(path, width, height, background, shapes):
    rows = []
    for py in range(height):
        row = []
        for px in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SUB):
                for sx in range(SUB):
                    x = px + (sx + 0.5) / SUB
                    y = py + (sy + 0.5) / SUB
                    colour = background
                    for inside, c in shapes:
                        if inside(x, y):
                            colour = c
                    a = colour[3] / 255.0
                    acc[0] += colour[0] * a
                    acc[1] += colour[1] * a
                    acc[2] += colour[2] * a
                    acc[3] += a
            n = SUB * SUB
            alpha = acc[3] / n
            if alpha > 0:
                row.append(tuple(int(round(v / acc[3])) for v in acc[:3]) + (int(round(alpha * 255)),))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    png(path, width, height, rows)


CLEAR = (0, 0, 0, 0)
NAVY = (20, 40, 110, 255)
BLUE = (40, 90, 200, 255)
SKY = (150, 190, 240, 255)
YELLOW = (255, 210, 40, 255)
GREEN = (40, 200, 80, 255)
RED = (220, 40, 40, 255)
ORANGE = (250, 140, 20, 255)
GREY = (160, 160, 165, 255)
DARK = (60, 60, 70, 255)
LIGHT = (220, 220, 225, 255)
WHITE = (255, 255, 255, 255)
BLACK = (0, 0, 0, 255)


def crate(x0, y0, x1, y1, slots):
    """A VME crate seen from the front: frame, card slots, a LED per card."""
    shapes = [(rect(x0, y0, x1, y1), DARK), (rect(x0 + 1.5, y0 + 1.5, x1 - 1.5, y1 - 1.5), GREY)]
    pitch = (x1 - x0 - 4) / slots
    for i in range(slots):
        cx0 = x0 + 2 + i * pitch + 0.6
        shapes.append((rect(cx0, y0 + 3, cx0 + pitch - 1.2, y1 - 3), LIGHT))
        led = GREEN if i % 3 else RED
        shapes.append((disc(cx0 + (pitch - 1.2) / 2, y0 + 5.5, max(0.9, pitch / 4)), led))
    return shapes


def tracks(cx, cy, r):
    """A detector cross-section: rings and curved particle tracks from the centre."""
    shapes = [(disc(cx, cy, r), NAVY),
              (ring(cx, cy, r * 0.85, r * 0.08), SKY),
              (ring(cx, cy, r * 0.55, r * 0.08), SKY),
              (ring(cx, cy, r * 0.25, r * 0.06), SKY)]
    for a0, a1, bend, c in ((10, 60, 1.6, YELLOW), (120, 170, 1.3, ORANGE),
                            (200, 250, 2.0, GREEN), (290, 330, 1.5, YELLOW)):
        rr = r * bend / 2
        mid = math.radians((a0 + a1) / 2)
        # a circle through the centre, bent sideways: the track of a charged particle
        ox = cx + rr * math.cos(mid + math.pi / 2)
        oy = cy - rr * math.sin(mid + math.pi / 2)
        start = math.degrees(mid - math.pi / 2)
        shapes.append((lambda x, y, ox=ox, oy=oy, rr=rr, s=start:
                       arc(ox, oy, rr, s - 5, s + 80, r * 0.07)(x, y) and (x - cx) ** 2 + (y - cy) ** 2 <= (r * 0.95) ** 2,
                       c))
    return shapes


def pulse(x0, y0, x1, y1, w, colour):
    """A trigger pulse train: low, high, low, high, low."""
    h = y1 - y0
    step = (x1 - x0) / 5
    pts = [(x0, y1), (x0 + step, y1), (x0 + step, y0), (x0 + 2 * step, y0), (x0 + 2 * step, y1),
           (x0 + 3 * step, y1), (x0 + 3 * step, y0 + h * 0.35), (x0 + 4 * step, y0 + h * 0.35),
           (x0 + 4 * step, y1), (x1, y1)]
    return [(polyline(pts, w), colour)]


# Icon 128: the application: a trigger pulse over the level-2 blue.
render("icon128.png", 32, 32, CLEAR,
       [(rounded(1, 1, 31, 31, 5), NAVY), (rounded(2.5, 2.5, 29.5, 29.5, 4), BLUE)]
       + pulse(5, 8, 27, 23, 2.4, YELLOW)
       + [(disc(25, 8, 2.2), GREEN)])

# Icon 132: a trigger crate.
render("icon132.png", 32, 32, CLEAR, crate(2, 5, 30, 27, 6) + [(rect(2, 27, 30, 29), DARK)])

# Icon 136: the detector with its tracks.
render("icon136.png", 32, 32, CLEAR, tracks(16, 16, 15))

# Bitmap 142: the L2 crates with the pulse that leaves them.
render("bitmap142.png", 64, 44, LIGHT,
       crate(3, 4, 39, 40, 8) + [(rect(41, 4, 61, 40), WHITE)] + pulse(43, 12, 60, 30, 2.0, BLUE))

# Bitmap 144: the experiment, seen along the beam.
render("bitmap144.png", 62, 46, LIGHT,
       [(rect(0, 21.5, 62, 24.5), DARK)] + tracks(31, 23, 21))

# The Direct VME Access picture: a crate on the bus between two data words.
render("vme_access.png", 64, 40, LIGHT,
       [(rect(2, 17, 62, 23), DARK)]
       + [(rect(4 + i * 7, 18.5, 8 + i * 7, 21.5), YELLOW if i % 2 else GREEN) for i in range(8)]
       + crate(18, 2, 46, 16, 5) + crate(18, 24, 46, 38, 5))
