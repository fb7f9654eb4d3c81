#!/usr/bin/env python3
"""Draws every picture TK Launcher ships and writes them beside this script.

    python3 resources/draw_artwork.py

Only the standard library is used so that anyone with Python 3 can rebuild the
artwork; the file writers (BMP, ICO, PNG, XPM) are therefore hand-rolled here.
Randomness comes from integer hashes, never from the random module, so every
run produces byte-identical files.
"""

import math
import os
import struct
import zlib

OUT = os.path.dirname(os.path.abspath(__file__))


# ---------------------------------------------------------------------------
# small maths helpers

def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def lerp(a, b, t):
    return a + (b - a) * t


def mixc(c1, c2, t):
    return (c1[0] + (c2[0] - c1[0]) * t,
            c1[1] + (c2[1] - c1[1]) * t,
            c1[2] + (c2[2] - c1[2]) * t)


def to8(c):
    return (int(clamp(round(c[0]), 0, 255)), int(clamp(round(c[1]), 0, 255)),
            int(clamp(round(c[2]), 0, 255)))


def grad(stops, t):
    """Piecewise-linear colour ramp; stops are (position, colour)."""
    if t <= stops[0][0]:
        return stops[0][1]
    for (p0, c0), (p1, c1) in zip(stops, stops[1:]):
        if t <= p1:
            return mixc(c0, c1, (t - p0) / (p1 - p0))
    return stops[-1][1]


def hash01(i, j=0, seed=0):
    """Stable integer hash -> [0,1); Python's own hash/random differ between builds."""
    h = (i * 374761393 + j * 668265263 + seed * 2246822519) & 0xFFFFFFFF
    h = ((h ^ (h >> 13)) * 1274126177) & 0xFFFFFFFF
    h ^= h >> 16
    return (h & 0xFFFFFF) / 16777216.0


def noise1(x, seed):
    i = math.floor(x)
    f = x - i
    u = f * f * (3 - 2 * f)
    return lerp(hash01(i, 0, seed), hash01(i + 1, 0, seed), u)


def fbm1(x, seed, octaves=4):
    total, amp, norm = 0.0, 1.0, 0.0
    for o in range(octaves):
        total += amp * noise1(x, seed + o * 17)
        norm += amp
        amp *= 0.5
        x *= 2.0
    return total / norm


def noise2(x, y, seed):
    i, j = math.floor(x), math.floor(y)
    fx, fy = x - i, y - j
    ux, uy = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy)
    a = lerp(hash01(i, j, seed), hash01(i + 1, j, seed), ux)
    b = lerp(hash01(i, j + 1, seed), hash01(i + 1, j + 1, seed), ux)
    return lerp(a, b, uy)


# Ordered dithering gives gradients the stepped, cross-hatched look of old
# 256-colour hardware instead of smooth modern banding.
BAYER4 = ((0, 8, 2, 10), (12, 4, 14, 6), (3, 11, 1, 9), (15, 7, 13, 5))


def dither(v, x, y, steps):
    f = clamp(v) * steps
    i = int(f)
    if f - i > (BAYER4[y & 3][x & 3] + 0.5) / 16.0:
        i += 1
    return min(i, steps) / steps


# ---------------------------------------------------------------------------
# canvas for the pixel-art pictures (banner, title screens)

class Canvas:
    def __init__(self, w, h, colour=(0, 0, 0)):
        self.w, self.h = w, h
        self.p = [colour] * (w * h)

    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.p[y * self.w + x] = to8(c)

    def get(self, x, y):
        return self.p[y * self.w + x]

    def blend(self, x, y, c, a):
        if 0 <= x < self.w and 0 <= y < self.h and a > 0:
            self.p[y * self.w + x] = to8(mixc(self.p[y * self.w + x], c, clamp(a)))

    def rect(self, x0, y0, x1, y1, c):
        """Fills [x0,x1) x [y0,y1); c may be a colour or a function (x, y)."""
        for y in range(max(0, y0), min(self.h, y1)):
            for x in range(max(0, x0), min(self.w, x1)):
                self.put(x, y, c(x, y) if callable(c) else c)

    def poly(self, pts, c):
        """Even-odd scanline fill sampled at pixel centres."""
        ys = [p[1] for p in pts]
        n = len(pts)
        for y in range(max(0, int(min(ys))), min(self.h, int(math.ceil(max(ys))) + 1)):
            yc = y + 0.5
            xs = []
            for i in range(n):
                (ax, ay), (bx, by) = pts[i], pts[(i + 1) % n]
                if (ay <= yc < by) or (by <= yc < ay):
                    xs.append(ax + (yc - ay) * (bx - ax) / (by - ay))
            xs.sort()
            for k in range(0, len(xs) - 1, 2):
                for x in range(max(0, int(math.ceil(xs[k] - 0.5))),
                               min(self.w, int(math.floor(xs[k + 1] - 0.5)) + 1)):
                    self.put(x, y, c(x, y) if callable(c) else c)

    def disc(self, cx, cy, r, c):
        for y in range(int(cy - r) - 1, int(cy + r) + 2):
            for x in range(int(cx - r) - 1, int(cx + r) + 2):
                if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
                    self.put(x, y, c(x, y) if callable(c) else c)


# ---------------------------------------------------------------------------
# our own pixel font: 5x7 capitals and digits, lower case with 2-row descenders

FONT_SRC = {
    'A': ".###. #...# #...# ##### #...# #...# #...#",
    'B': "####. #...# #...# ####. #...# #...# ####.",
    'C': ".###. #...# #.... #.... #.... #...# .###.",
    'D': "####. #...# #...# #...# #...# #...# ####.",
    'E': "##### #.... #.... ####. #.... #.... #####",
    'F': "##### #.... #.... ####. #.... #.... #....",
    'G': ".###. #...# #.... #.### #...# #...# .####",
    'H': "#...# #...# #...# ##### #...# #...# #...#",
    'I': "### .#. .#. .#. .#. .#. ###",
    'J': "..### ...#. ...#. ...#. #..#. #..#. .##..",
    'K': "#...# #..#. #.#.. ##... #.#.. #..#. #...#",
    'L': "#.... #.... #.... #.... #.... #.... #####",
    'M': "#...# ##.## #.#.# #.#.# #...# #...# #...#",
    'N': "#...# #...# ##..# #.#.# #..## #...# #...#",
    'O': ".###. #...# #...# #...# #...# #...# .###.",
    'P': "####. #...# #...# ####. #.... #.... #....",
    'Q': ".###. #...# #...# #...# #.#.# #..#. .##.#",
    'R': "####. #...# #...# ####. #.#.. #..#. #...#",
    'S': ".#### #.... #.... .###. ....# ....# ####.",
    'T': "##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#..",
    'U': "#...# #...# #...# #...# #...# #...# .###.",
    'V': "#...# #...# #...# #...# #...# .#.#. ..#..",
    'W': "#...# #...# #...# #.#.# #.#.# #.#.# .#.#.",
    'X': "#...# #...# .#.#. ..#.. .#.#. #...# #...#",
    'Y': "#...# #...# .#.#. ..#.. ..#.. ..#.. ..#..",
    'Z': "##### ....# ...#. ..#.. .#... #.... #####",
    '0': ".###. #...# #...# #...# #...# #...# .###.",
    '1': "..#.. .##.. ..#.. ..#.. ..#.. ..#.. .###.",
    '2': ".###. #...# ....# ...#. ..#.. .#... #####",
    '3': "####. ....# ....# .###. ....# ....# ####.",
    '4': "...#. ..##. .#.#. #..#. ##### ...#. ...#.",
    '5': "##### #.... ####. ....# ....# #...# .###.",
    '6': "..##. .#... #.... ####. #...# #...# .###.",
    '7': "##### ....# ...#. ..#.. .#... .#... .#...",
    '8': ".###. #...# #...# .###. #...# #...# .###.",
    '9': ".###. #...# #...# .#### ....# ...#. .##..",
    'a': "..... ..... .###. ....# .#### #...# .####",
    'b': "#.... #.... ####. #...# #...# #...# ####.",
    'c': "..... ..... .#### #.... #.... #.... .####",
    'd': "....# ....# .#### #...# #...# #...# .####",
    'e': "..... ..... .###. #...# ##### #.... .####",
    'f': "..## .#.. #### .#.. .#.. .#.. .#..",
    'g': "..... ..... .#### #...# #...# #...# .#### ....# .###.",
    'h': "#.... #.... ####. #...# #...# #...# #...#",
    'i': ".#. ... ##. .#. .#. .#. ###",
    'j': "...# .... ..## ...# ...# ...# ...# #..# .##.",
    'k': "#... #... #..# #.#. ##.. #.#. #..#",
    'l': "##. .#. .#. .#. .#. .#. ###",
    'm': "..... ..... ##.#. #.#.# #.#.# #.#.# #.#.#",
    'n': "..... ..... ####. #...# #...# #...# #...#",
    'o': "..... ..... .###. #...# #...# #...# .###.",
    'p': "..... ..... ####. #...# #...# #...# ####. #.... #....",
    'q': "..... ..... .#### #...# #...# #...# .#### ....# ....#",
    'r': "..... ..... #.##. ##..# #.... #.... #....",
    's': "..... ..... .#### #.... .###. ....# ####.",
    't': ".#.. .#.. #### .#.. .#.. .#.. ..##",
    'u': "..... ..... #...# #...# #...# #...# .####",
    'v': "..... ..... #...# #...# #...# .#.#. ..#..",
    'w': "..... ..... #...# #...# #.#.# #.#.# .#.#.",
    'x': "..... ..... #...# .#.#. ..#.. .#.#. #...#",
    'y': "..... ..... #...# #...# #...# #...# .#### ....# .###.",
    'z': "..... ..... ##### ...#. ..#.. .#... #####",
    ' ': "... ... ... ... ... ... ...",
    '.': ". . . . . . #",
    ',': ".. .. .. .. .. .# #.",
    ':': ". . # . . # .",
    '!': "# # # # # . #",
    '-': ".... .... .... #### .... .... ....",
    "'": "# # . . . . .",
    '/': "....# ...#. ...#. ..#.. .#... .#... #....",
}
FONT = {ch: src.split() for ch, src in FONT_SRC.items()}


def text_cells(text, spacing=1):
    cells, x = set(), 0
    for ch in text:
        rows = FONT[ch]
        for r, row in enumerate(rows):
            for c, v in enumerate(row):
                if v == '#':
                    cells.add((x + c, r))
        x += len(rows[0]) + spacing
    return cells, x - spacing


def text_width(text, sx):
    return text_cells(text)[1] * sx


def dilate(points, r, round_corners=True):
    out = set()
    offs = [(dx, dy) for dy in range(-r, r + 1) for dx in range(-r, r + 1)
            if not round_corners or r < 2 or dx * dx + dy * dy <= r * r + r]
    for (x, y) in points:
        for dx, dy in offs:
            out.add((x + dx, y + dy))
    return out


def draw_text(cv, x0, y0, text, sx, sy, ramp, outline=None, ow=1,
              shadow=None, shadow_off=(1, 1), shadow_alpha=1.0, bevel=1):
    """Big chunky lettering: each font cell becomes an sx*sy block whose exposed
    edges get a light/dark bevel so the letters read as raised metal or wood."""
    cells, _ = text_cells(text)
    fill = {}
    for (c, r) in cells:
        for by in range(sy):
            base = grad(ramp, min((r * sy + by + 0.5) / (7.0 * sy), 1.0))
            for bx in range(sx):
                col = base
                if bevel:
                    if by < bevel and (c, r - 1) not in cells:
                        col = mixc(base, (255, 255, 255), 0.45)
                    elif by >= sy - bevel and (c, r + 1) not in cells:
                        col = mixc(base, (0, 0, 0), 0.35)
                    elif bx < bevel and (c - 1, r) not in cells:
                        col = mixc(base, (255, 255, 255), 0.25)
                    elif bx >= sx - bevel and (c + 1, r) not in cells:
                        col = mixc(base, (0, 0, 0), 0.25)
                fill[(x0 + c * sx + bx, y0 + r * sy + by)] = col
    solid = set(fill)
    ring = dilate(solid, ow) - solid if outline is not None else set()
    if shadow is not None:
        dx, dy = shadow_off
        for (x, y) in solid | ring:
            if (x + dx, y + dy) not in solid and (x + dx, y + dy) not in ring:
                cv.blend(x + dx, y + dy, shadow, shadow_alpha)
    for (x, y) in ring:
        cv.put(x, y, outline)
    for (x, y), col in fill.items():
        cv.put(x, y, col)


def draw_text_centered(cv, cx, y0, text, sx, sy, ramp, **kw):
    draw_text(cv, cx - text_width(text, sx) // 2, y0, text, sx, sy, ramp, **kw)


# ---------------------------------------------------------------------------
# scenery pieces shared by the banner and the title screens

def castle(cv, cx, base, scale, body, windows):
    """A symmetric keep-and-towers silhouette; coordinates are in design units
    so the same castle serves the wide banner and the small title screen."""
    def R(x0, y0, x1, y1, c=body):
        cv.rect(int(cx + x0 * scale), int(base + y0 * scale),
                int(cx + x1 * scale), int(base + y1 * scale), c)

    def roof(xc, w, ytop, ybase, c=body):
        cv.poly([(cx + (xc - w) * scale, base + ybase * scale),
                 (cx + xc * scale, base + ytop * scale),
                 (cx + (xc + w) * scale, base + ybase * scale)], c)

    def merlons(x0, x1, y, c=body):
        x = x0
        while x + 3 <= x1:
            R(x, y - 3, x + 3, y, c)
            x += 6

    R(-44, -24, 44, 4)                       # curtain wall
    merlons(-44, 44, -24)
    for sgn in (-1, 1):                      # corner towers
        tx = sgn * 44
        R(tx - 9, -44, tx + 9, 4)
        roof(tx, 11, -62, -44)
    R(-18, -48, 18, -24)                     # keep
    merlons(-18, 18, -48)
    R(-7, -72, 7, -48)                       # central spire tower
    roof(0, 9, -94, -72)
    cv.rect(int(cx), int(base - 104 * scale), int(cx) + 1, int(base - 93 * scale), body)
    cv.poly([(int(cx) + 1, base - 104 * scale), (int(cx) + 1 + 11 * scale, base - 101 * scale),
             (int(cx) + 1, base - 98 * scale)], (200, 50, 60))
    # gate
    R(-6, -12, 6, 4, mixc(body, (0, 0, 0), 0.6))
    cv.disc(cx, base - 12 * scale, 6 * scale, mixc(body, (0, 0, 0), 0.6))
    # lit windows
    for (wx, wy) in ((-44, -36), (44, -36), (-10, -40), (10, -40), (0, -64),
                     (-30, -14), (30, -14), (-44, -20), (44, -20)):
        R(wx - 1.5, wy - 3, wx + 1.5, wy + 3, windows)


def ridge_line(x, base, amp, scale, seed):
    return base - amp * fbm1(x / scale, seed)


# ---------------------------------------------------------------------------
# BANNER: 792x138, 24-bit

def draw_banner():
    W, H = 792, 138
    cv = Canvas(W, H)
    sun_x, sun_y, sun_r = 712, 66, 30
    sky = [(0.0, (16, 10, 44)), (0.22, (44, 24, 86)), (0.45, (118, 42, 116)),
           (0.62, (214, 84, 100)), (0.76, (250, 150, 86)), (1.0, (255, 206, 124))]
    for y in range(H):
        for x in range(W):
            # dither on 2x2 blocks: the banner is shown shrunk, finer dots would vanish
            t = dither(y / (H - 1), x >> 1, y >> 1, 22)
            c = grad(sky, t)
            d = math.hypot(x - sun_x, (y - sun_y) * 1.6)
            glow = clamp(1.0 - d / 260.0) ** 2
            c = mixc(c, (255, 176, 104), glow * 0.6)
            cv.put(x, y, c)
    # stars fade out towards the warm horizon
    for k in range(150):
        x = int(hash01(k, 1, 11) * W)
        y = int(hash01(k, 2, 11) ** 1.6 * 56)
        if math.hypot(x - sun_x, y - sun_y) < 120:
            continue
        b = hash01(k, 3, 11)
        a = clamp(1.0 - y / 60.0) * (0.45 + 0.55 * b)
        cv.blend(x, y, (255, 250, 235), a)
        if b > 0.86:
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                cv.blend(x + dx, y + dy, (255, 240, 220), a * 0.5)
    # thin dusk clouds
    for k in range(9):
        cx = hash01(k, 5, 21) * W
        cy = 34 + hash01(k, 6, 21) * 48
        ln = 60 + hash01(k, 7, 21) * 120
        th = 2 + int(hash01(k, 8, 21) * 3)
        warm = clamp((cy - 30) / 60.0)
        col = mixc((120, 70, 150), (255, 150, 140), warm)
        for y in range(int(cy), int(cy) + th):
            inset = abs(y - cy - th / 2.0) * 6
            for x in range(int(cx - ln / 2 + inset), int(cx + ln / 2 - inset)):
                cv.blend(x, y, col, 0.55)
        cv.rect(int(cx - ln / 2 + 10), int(cy) + th, int(cx - ln / 2 + ln * 0.6), int(cy) + th + 1,
                lambda x, y, col=col: mixc(cv.get(x, y), col, 0.3))
    # setting sun, partly hidden by the hills
    cv.disc(sun_x, sun_y, sun_r,
            lambda x, y: grad([(0, (255, 244, 190)), (1, (255, 150, 90))],
                              dither((y - sun_y + sun_r) / (2.0 * sun_r), x, y, 8)))
    # three hill layers, far ones hazier
    layers = [(100, 14, 70.0, 3, (112, 52, 108)), (112, 14, 48.0, 5, (62, 28, 76)),
              (124, 10, 34.0, 7, (28, 14, 44))]
    for base, amp, scale, seed, col in layers:
        for x in range(W):
            top = ridge_line(x, base, amp, scale, seed)
            if seed == 7:       # the castle's hill
                top -= 24 * math.exp(-((x - 712) / 60.0) ** 2)
            for y in range(int(top), H):
                shade = mixc(col, (0, 0, 0), clamp((y - top) / 60.0) * 0.4)
                cv.put(x, y, shade)
    castle(cv, 712, 106, 0.84, (18, 8, 30), (255, 204, 96))
    # lettering: blocks are taller than wide because the launcher squashes the banner
    ramp = [(0.0, (255, 248, 196)), (0.45, (255, 206, 72)), (1.0, (196, 104, 28))]
    draw_text(cv, 30, 22, "TK LAUNCHER", 8, 11, ramp, outline=(34, 12, 34), ow=4,
              shadow=(10, 4, 20), shadow_off=(6, 7), shadow_alpha=0.7, bevel=2)
    x2 = 30 + text_width("TK LAUNCHER", 8) + 24
    ramp2 = [(0.0, (250, 254, 255)), (0.5, (160, 214, 246)), (1.0, (70, 120, 200))]
    draw_text(cv, x2, 22 + 77 - 56, "2.0", 6, 8, ramp2, outline=(20, 16, 48), ow=3,
              shadow=(10, 4, 20), shadow_off=(5, 6), shadow_alpha=0.7, bevel=2)
    write_bmp24(os.path.join(OUT, "banner.bmp"), cv)


# ---------------------------------------------------------------------------
# TITLE SCREENS: 256x224, 8-bit palettised

def draw_title_classic():
    W, H = 256, 224
    cv = Canvas(W, H)
    sky = [(0.0, (2, 4, 22)), (0.55, (10, 18, 62)), (0.8, (30, 40, 104)), (1.0, (40, 52, 120))]
    for y in range(H):
        for x in range(W):
            cv.put(x, y, grad(sky, dither(y / 190.0, x, y, 14)))
    for k in range(170):
        x = int(hash01(k, 1, 5) * W)
        y = int(hash01(k, 2, 5) * 170)
        b = hash01(k, 3, 5)
        if b > 0.92:
            cv.put(x, y, (255, 255, 255))
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                cv.put(x + dx, y + dy, (150, 170, 230))
        elif b > 0.6:
            cv.put(x, y, (200, 210, 240))
        else:
            cv.put(x, y, (100, 110, 170))
    # crescent moon: a disc with a second, offset disc bitten out of it
    mx, my, mr = 214, 104, 13
    for y in range(my - mr - 1, my + mr + 2):
        for x in range(mx - mr - 1, mx + mr + 2):
            if (x + .5 - mx) ** 2 + (y + .5 - my) ** 2 <= mr * mr and \
                    (x + .5 - mx - 6) ** 2 + (y + .5 - my + 4) ** 2 > (mr - 1) ** 2:
                t = dither((x - mx + mr) / (2.0 * mr), x, y, 3)
                cv.put(x, y, mixc((255, 246, 200), (200, 180, 120), t))
    # distant hills then the castle hill
    for x in range(W):
        top = ridge_line(x, 178, 16, 30.0, 41)
        for y in range(int(top), H):
            cv.put(x, y, (16, 20, 58) if y - top > 1 else (34, 42, 96))
    for x in range(W):
        top = 186 - 12 * math.exp(-((x - 128) / 70.0) ** 2) + 3 * fbm1(x / 12.0, 43)
        for y in range(int(top), H):
            cv.put(x, y, (8, 10, 30) if y - top > 0 else (40, 48, 110))
    castle(cv, 128, 176, 0.9, (8, 10, 30), (255, 210, 90))
    # moonlight catches the castle's right-hand edges
    body = (8, 10, 30)
    snap = list(cv.p)
    for y in range(80, 190):
        for x in range(1, W - 1):
            if snap[y * W + x] == body and snap[y * W + x + 1] != body and \
                    snap[y * W + x + 1] not in ((255, 210, 90),):
                cv.put(x, y, (56, 66, 130))
    # gold double frame
    for inset, col in ((3, (210, 170, 70)), (6, (130, 96, 36))):
        cv.rect(inset, inset, W - inset, inset + 1, col)
        cv.rect(inset, H - inset - 1, W - inset, H - inset, col)
        cv.rect(inset, inset, inset + 1, H - inset, col)
        cv.rect(W - inset - 1, inset, W - inset, H - inset, col)
    gold = [(0.0, (255, 250, 210)), (0.45, (255, 212, 80)), (1.0, (196, 118, 30))]
    draw_text_centered(cv, 128, 22, "TALVOR", 4, 4, gold, outline=(44, 22, 8), ow=1,
                       shadow=(0, 0, 0), shadow_off=(2, 2))
    silver = [(0.0, (250, 252, 255)), (1.0, (130, 150, 214))]
    draw_text_centered(cv, 128, 62, "Classic", 3, 3, silver, outline=(8, 10, 40), ow=1,
                       shadow=(0, 0, 0), shadow_off=(1, 1))
    for x0, x1 in ((22, 66), (190, 234)):
        cv.rect(x0, 72, x1, 73, (210, 170, 70))
        cv.rect(x0, 73, x1, 74, (130, 96, 36))
        for cxd in (x0, x1 - 1):
            for d in range(3):
                cv.rect(cxd - d, 72 - 2 + d, cxd + d + 1, 72 - 1 + d, (255, 220, 110))
                cv.rect(cxd - d, 74 + 1 - d, cxd + d + 1, 74 + 2 - d, (160, 120, 46))
    white = [(0.0, (255, 255, 255)), (1.0, (170, 180, 220))]
    draw_text_centered(cv, 128, 198, "PRESS START", 2, 2, white, outline=(0, 0, 10), bevel=0)
    write_bmp8(os.path.join(OUT, "title_classic.bmp"), cv)


def pine(cv, cx, base, h, dark, light, trunk):
    cv.rect(cx, base - 3, cx + 2, base, trunk)
    tiers = 3
    for t in range(tiers):
        top = base - 3 - h + t * (h // 4)
        bottom = top + h // 2 + 1
        for y in range(top, bottom):
            hw = (y - top) * 0.55 + 0.5
            for x in range(int(cx + 1 - hw), int(cx + 1 + hw) + 1):
                cv.put(x, y, light if x <= cx else dark)
        cv.rect(int(cx + 1 - (bottom - top) * 0.55), bottom - 1, int(cx + 2 + (bottom - top) * 0.55),
                bottom, mixc(dark, (0, 0, 0), 0.3))


def draw_title_210():
    W, H = 256, 224
    cv = Canvas(W, H)
    sky = [(0.0, (58, 104, 112)), (0.45, (138, 182, 156)), (0.75, (214, 222, 170)), (1.0, (236, 230, 180))]
    for y in range(H):
        for x in range(W):
            cv.put(x, y, grad(sky, dither(y / 150.0, x, y, 12)))
    # puffy clouds built from overlapping discs, flat-bottomed like painted ones
    for (ccx, ccy, n) in ((40, 104, 5), (196, 98, 6), (122, 112, 4)):
        for k in range(n):
            ox = (k - n / 2.0) * 7 + hash01(k, ccx, 3) * 4
            rr = 5 + hash01(k, ccy, 3) * 5
            cv.disc(ccx + ox, ccy - rr * 0.4, rr,
                    lambda x, y, cy=ccy: (248, 250, 236) if y < cy - 3 else (206, 222, 206))
        cv.rect(ccx - n * 4, ccy - 2, ccx + n * 4, ccy + 1, (206, 222, 206))
    # far snowy range: piecewise-linear peaks, lit on the left flank
    peaks = []
    x = -20
    k = 0
    while x < W + 40:
        peaks.append((x, 96 + hash01(k, 1, 7) * 26))
        x += 26 + int(hash01(k, 2, 7) * 22)
        k += 1

    def range_top(x):
        for (ax, ay), (bx, by) in zip(peaks, peaks[1:]):
            if ax <= x <= bx:
                mid = (ax + bx) / 2.0
                vy = max(ay, by) + 14
                if x <= mid:
                    return lerp(ay, vy, (x - ax) / (mid - ax)), ax, ay
                return lerp(vy, by, (x - mid) / (bx - mid)), bx, by
        return 150, x, 150

    for x in range(W):
        top, px, py = range_top(x)
        for y in range(int(top), 160):
            snow = y - top < 5 + 4 * noise1(x / 4.0, 8) and py < 114
            if snow:
                c = (240, 246, 240) if x <= px else (176, 196, 200)
            else:
                c = (112, 146, 140) if x <= px else (80, 110, 112)
            cv.put(x, y, c)
    # rolling green hills
    for x in range(W):
        top = ridge_line(x, 150, 18, 40.0, 15)
        for y in range(int(top), H):
            c = grad([(0, (120, 164, 80)), (1, (64, 112, 56))], dither((y - top) / 24.0, x, y, 4))
            cv.put(x, y, c)
    # forest belt, back row darker
    for row, (base, dark, light, step) in enumerate(((168, (26, 64, 40), (40, 88, 52), 9),
                                                     (180, (18, 50, 30), (34, 78, 42), 11))):
        x = -4 + row * 5
        k = 0
        while x < W + 8:
            h = 16 + int(hash01(k, row, 31) * 10)
            if abs(x - 128) > 14 or row == 0:
                pine(cv, x, base + int(hash01(k, row, 32) * 4), h, dark, light, (70, 48, 30))
            x += step + int(hash01(k, row, 33) * 5)
            k += 1
    # meadow and a dirt path running towards the viewer
    for y in range(184, H):
        for x in range(W):
            n = hash01(x, y, 51)
            c = (70, 116, 48) if n > 0.3 else (86, 134, 54)
            if n > 0.93:
                c = (120, 170, 70)
            cv.put(x, y, c)
    for y in range(176, H):
        cxp = 128 + 10 * math.sin((y - 176) / 9.0)
        hw = 3 + (y - 176) * 0.45
        for x in range(int(cxp - hw), int(cxp + hw) + 1):
            edge = abs(x - cxp) > hw - 1.5
            c = (150, 116, 70) if edge else grad([(0, (204, 172, 112)), (1, (176, 140, 86))],
                                                 dither(hash01(x, y, 52), x, y, 2))
            cv.put(x, y, c)

    # hanging wooden sign for the title
    def plank(x0, y0, x1, y1, seed):
        for y in range(y0, y1):
            for x in range(x0, x1):
                band = (y - y0) // 11
                grain = noise2(x / 14.0, (y + band * 7) / 1.5, seed + band)
                c = grad([(0, (150, 96, 52)), (0.5, (124, 78, 40)), (1, (96, 58, 30))],
                         dither(grain, x, y, 3))
                if (y - y0) % 11 == 10:
                    c = (62, 36, 18)
                if y == y0 or x == x0:
                    c = (178, 124, 72)
                if y == y1 - 1 or x == x1 - 1:
                    c = (52, 30, 14)
                cv.put(x, y, c)
        for nx, ny in ((x0 + 3, y0 + 3), (x1 - 5, y0 + 3), (x0 + 3, y1 - 5), (x1 - 5, y1 - 5)):
            cv.rect(nx, ny, nx + 2, ny + 2, (196, 196, 186))
            cv.put(nx + 1, ny + 1, (90, 90, 96))
    for rx in (58, 198):
        for y in range(0, 14):
            cv.put(rx, y, (200, 170, 110) if y % 3 else (140, 110, 70))
            cv.put(rx + 1, y, (150, 120, 76) if y % 3 else (200, 170, 110))
    plank(36, 12, 220, 57, 61)
    cream = [(0.0, (255, 246, 210)), (1.0, (220, 182, 112))]
    draw_text_centered(cv, 128, 20, "TALVOR", 4, 4, cream, outline=(48, 26, 10), ow=1,
                       shadow=(60, 34, 14), shadow_off=(2, 2))
    for rx in (100, 155):
        for y in range(57, 64):
            cv.put(rx, y, (200, 170, 110) if y % 3 else (140, 110, 70))
    plank(90, 64, 166, 97, 62)
    leaf = [(0.0, (224, 255, 170)), (0.5, (150, 220, 90)), (1.0, (70, 150, 50))]
    draw_text_centered(cv, 128, 70, "2.10", 3, 3, leaf, outline=(20, 40, 10), ow=1,
                       shadow=(40, 24, 10), shadow_off=(1, 1))
    cream2 = [(0.0, (255, 250, 224)), (1.0, (230, 210, 150))]
    draw_text_centered(cv, 128, 204, "PRESS START", 2, 2, cream2, outline=(36, 28, 10), bevel=0)
    write_bmp8(os.path.join(OUT, "title_210.bmp"), cv)


def draw_title_25():
    W, H = 256, 224
    cv = Canvas(W, H)
    horizon = 150
    sky = [(0.0, (26, 6, 48)), (0.32, (78, 14, 92)), (0.6, (162, 30, 104)), (0.82, (232, 78, 76)),
           (1.0, (255, 168, 88))]
    for y in range(horizon):
        for x in range(W):
            cv.put(x, y, grad(sky, dither(y / float(horizon), x, y, 16)))
    # striped setting sun: the gaps widen towards the horizon
    scx, scy, sr = 104, horizon, 58
    gaps = [(112, 1), (120, 2), (128, 2), (135, 3), (142, 3), (148, 2)]
    for y in range(scy - sr, scy):
        if any(g <= y < g + n for g, n in gaps):
            continue
        for x in range(scx - sr, scx + sr + 1):
            if (x + .5 - scx) ** 2 + (y + .5 - scy) ** 2 <= sr * sr:
                t = dither((y - (scy - sr)) / float(sr), x, y, 8)
                cv.put(x, y, grad([(0, (255, 244, 140)), (0.5, (255, 170, 90)), (1, (255, 84, 124))], t))
    # sea with a broken reflection of the sun
    for y in range(horizon, H):
        d = (y - horizon) / float(H - horizon)
        for x in range(W):
            c = grad([(0, (100, 24, 90)), (0.4, (56, 12, 70)), (1, (18, 4, 34))],
                     dither(d, x, y, 10))
            cv.put(x, y, c)
        if (y - horizon) % 3 != 2:
            hw = sr * (1.0 - d * 0.8) * (0.6 + 0.4 * hash01(y, 0, 71))
            off = (hash01(y, 1, 71) - 0.5) * 10
            for x in range(int(scx - hw + off), int(scx + hw + off)):
                edge = abs(x - scx - off) / hw
                col = grad([(0, (255, 210, 120)), (0.6, (250, 120, 110)), (1, (180, 60, 120))],
                           dither(d * 0.6 + edge * 0.5, x, y, 4))
                cv.put(x, y, col)
        for k in range(4):
            wx = int(hash01(y, k + 3, 72) * W)
            if hash01(y, k + 9, 72) > 0.55:
                cv.rect(wx, y, wx + 3 + int(hash01(y, k, 73) * 6), y + 1, (130, 40, 110))
    # cliff and tower on the right, rim-lit by the sunset
    body = (22, 6, 32)
    rimc = (214, 84, 132)
    cliff = [(164, H), (170, 176), (178, 164), (186, 160), (194, 154), (226, 152), (236, 158),
             (246, 150), (256, 146), (256, H)]
    cv.poly(cliff, body)
    cv.poly([(191, 158), (195, 62), (223, 62), (227, 158)], body)       # tapering shaft
    cv.rect(189, 52, 229, 62, body)                                      # gallery
    for x in range(189, 229, 5):
        cv.rect(x, 49, x + 3, 52, body)
    cv.poly([(191, 49), (209, 14), (227, 49)], body)                      # roof
    cv.rect(208, 6, 210, 15, body)
    # rim light: body pixels whose left neighbour is sky or sea
    snap = list(cv.p)
    for y in range(0, H):
        for x in range(1, W):
            if snap[y * W + x] == body and snap[y * W + x - 1] != body:
                cv.put(x, y, rimc)
    # glowing windows
    for (wx, wy, ww, wh) in ((205, 66, 8, 10), (207, 92, 4, 7), (207, 116, 4, 7), (207, 140, 4, 7)):
        for y in range(wy - 3, wy + wh + 3):
            for x in range(wx - 3, wx + ww + 3):
                if snap[y * W + x] == body:
                    cv.blend(x, y, (160, 60, 40), 0.6)
        cv.rect(wx, wy, wx + ww, wy + wh, (255, 220, 110))
        cv.rect(wx, wy, wx + ww, wy + 1, (255, 250, 200))
    # gulls
    for (bx, by) in ((118, 112), (132, 104), (106, 100)):
        for dx in range(-3, 4):
            cv.put(bx + dx, by - (abs(dx) if abs(dx) < 2 else 3 - abs(dx) + 1), (40, 10, 50))
    pink = [(0.0, (255, 255, 255)), (0.45, (255, 184, 224)), (1.0, (226, 84, 170))]
    draw_text(cv, 16, 20, "TALVOR", 4, 4, pink, outline=(40, 6, 52), ow=1,
              shadow=(16, 0, 28), shadow_off=(3, 3))
    tx_end = 16 + text_width("TALVOR", 4)
    flame = [(0.0, (255, 252, 180)), (0.5, (255, 172, 50)), (1.0, (232, 80, 30))]
    draw_text(cv, tx_end - text_width("2.5", 5), 58, "2.5", 5, 5, flame, outline=(60, 10, 40),
              ow=1, shadow=(16, 0, 28), shadow_off=(3, 3))
    blush = [(0.0, (255, 236, 246)), (1.0, (250, 170, 210))]
    draw_text_centered(cv, 92, 204, "PRESS START", 2, 2, blush, outline=(30, 4, 40), bevel=0)
    write_bmp8(os.path.join(OUT, "title_25.bmp"), cv)


# ---------------------------------------------------------------------------
# signed distance helpers for the anti-aliased icons

def sd_circle(x, y, cx, cy, r):
    return math.hypot(x - cx, y - cy) - r


def sd_box(x, y, x0, y0, x1, y1, rad=0.0):
    hx, hy = (x1 - x0) / 2.0 - rad, (y1 - y0) / 2.0 - rad
    dx = abs(x - (x0 + x1) / 2.0) - hx
    dy = abs(y - (y0 + y1) / 2.0) - hy
    return math.hypot(max(dx, 0), max(dy, 0)) + min(max(dx, dy), 0) - rad


def sd_segment(x, y, ax, ay, bx, by, r):
    ex, ey = bx - ax, by - ay
    t = clamp(((x - ax) * ex + (y - ay) * ey) / (ex * ex + ey * ey))
    return math.hypot(x - ax - ex * t, y - ay - ey * t) - r


def sd_triangle(x, y, pts):
    """Exact distance to a convex triangle, negative inside."""
    d = 1e9
    inside = True
    n = len(pts)
    area = 0
    for i in range(n):
        (ax, ay), (bx, by) = pts[i], pts[(i + 1) % n]
        area += ax * by - bx * ay
    sgn = 1 if area > 0 else -1
    for i in range(n):
        (ax, ay), (bx, by) = pts[i], pts[(i + 1) % n]
        d = min(d, sd_segment(x, y, ax, ay, bx, by, 0))
        if sgn * ((bx - ax) * (y - ay) - (by - ay) * (x - ax)) < 0:
            inside = False
    return -d if inside else d


# ---------------------------------------------------------------------------
# ICON: a sword laid diagonally over a heater shield.  The sword is diagonal
# rather than upright because an upright one reads as a cross in one colour.

SHIELD_TOP, SHIELD_L, SHIELD_R, SHIELD_TIP = 0.13, 0.08, 0.92, 0.97
SHIELD_CY = 0.50
# each lower flank is an arc through the side's bottom and the tip, tangent to the side
SHIELD_ARC_R = (((SHIELD_R - SHIELD_L) / 2.0) ** 2 + (SHIELD_TIP - SHIELD_CY) ** 2) / \
    (SHIELD_R - SHIELD_L)

SWORD_POMMEL = (0.15, 0.85)
SWORD_TIP = (0.93, 0.07)


def sd_shield(x, y):
    top = SHIELD_TOP - y
    if y < SHIELD_CY:
        return max(top, SHIELD_L - x, x - SHIELD_R)
    left = math.hypot(x - (SHIELD_L + SHIELD_ARC_R), y - SHIELD_CY) - SHIELD_ARC_R
    right = math.hypot(x - (SHIELD_R - SHIELD_ARC_R), y - SHIELD_CY) - SHIELD_ARC_R
    return max(left, right, top)


def axis_coords(x, y, p0, p1):
    """(distance along p0->p1, signed distance across it, length)."""
    ax, ay = p1[0] - p0[0], p1[1] - p0[1]
    L = math.hypot(ax, ay)
    ax, ay = ax / L, ay / L
    return ((x - p0[0]) * ax + (y - p0[1]) * ay, -(x - p0[0]) * ay + (y - p0[1]) * ax, L)


def sword_parts(x, y):
    u, v, L = axis_coords(x, y, SWORD_POMMEL, SWORD_TIP)
    hw = 0.064 if u < L - 0.13 else 0.064 * (L - u) / 0.13
    return {
        'blade': (max(abs(v) - hw, 0.24 - u, u - L), u, v, L),
        'guard': (sd_box(u, v, 0.17, -0.16, 0.245, 0.16, 0.02), u, v, L),
        'grip': (max(abs(v) - 0.042, abs(u - 0.12) - 0.06), u, v, L),
        'pommel': (sd_circle(x, y, SWORD_POMMEL[0], SWORD_POMMEL[1], 0.065), u, v, L),
    }


def icon_sample(x, y, px):
    """Returns (region, light) for a point of the unit square; px is one pixel
    in unit coordinates so outlines stay one pixel wide on the small sizes."""
    ow = max(px, 0.024)
    rim = max(px * 1.15, 0.075)
    parts = sword_parts(x, y)
    name = min(parts, key=lambda k: parts[k][0])
    sw, u, v, L = parts[name]
    sh = sd_shield(x, y)
    if sw <= 0:
        if name == 'blade':
            if abs(v) < 0.011 and u < L - 0.1:
                return 'ridge', 0.5 + 0.5 * u / L
            return ('blade_l', 1.0 - 0.35 * u / L) if v < 0 else ('blade_r', 0.7 - 0.4 * u / L)
        if name == 'grip':
            return 'grip', 1.0 if int(u * 70) % 2 else 0.35
        if name == 'pommel':
            return 'gold', clamp(1.0 - 7 * math.hypot(x - SWORD_POMMEL[0] + 0.02,
                                                      y - SWORD_POMMEL[1] + 0.02))
        return 'gold', clamp(0.75 - v * 3.5)
    # one pixel is too precious at 16x16 to outline the sword against the blue field
    if sw <= ow and not (px > 0.05 and sh < -rim - 0.01):
        return 'outline', 0
    if sh <= -rim:
        if sh > -rim - max(px, 0.045):
            return 'field_shadow', clamp(1.0 - 0.6 * y)
        return 'field', clamp(1.05 - 0.5 * x - 0.7 * y)
    if sh <= 0:
        return 'rim', clamp(1.3 - 0.75 * x - 0.75 * y)
    if sh <= ow:
        return 'outline', 0
    return None, 0


ICON_FULL = {
    'outline': ((22, 14, 34), (22, 14, 34)),
    'field': ((26, 62, 170), (86, 152, 250)),
    'field_shadow': ((12, 28, 104), (24, 52, 150)),
    'rim': ((156, 96, 20), (255, 230, 112)),
    'gold': ((170, 104, 20), (255, 238, 140)),
    'blade_l': ((200, 210, 230), (252, 253, 255)),
    'blade_r': ((108, 118, 146), (176, 186, 210)),
    'ridge': ((150, 160, 190), (210, 218, 236)),
    'grip': ((70, 36, 20), (150, 88, 48)),
}

VGA16 = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
         (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
         (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]


def icon_index_vga(region, light):
    return {
        'outline': 0,
        'field': 12,
        'field_shadow': 4,
        'rim': 11 if light > 0.45 else 3,
        'gold': 11 if light > 0.4 else 3,
        'blade_l': 15, 'blade_r': 7, 'ridge': 7,
        'grip': 1,
    }[region]


def icon_index_mono(region, light):
    return 0 if region in ('outline', 'field', 'field_shadow') else 1


# At 16x16 no sampling of the shapes above survives, so that size is drawn by
# hand: same design, every pixel placed.  k outline, R rim, n/F field shadow and
# field, W/S blade light and shade, G/g gold light and dark, r grip.
ICON16 = (
    ".............kWk",
    "............kWSk",
    ".kkkkkkkkkkkWSk.",
    ".kRRRRRRRRRWSRk.",
    ".kRnnnnnnnWSnRk.",
    ".kRnFFFFFWSFFRk.",
    ".kRnFFFFWSFFFRk.",
    ".kRnGFFWSFFFFRk.",
    ".kRngGWSFFFFFRk.",
    ".kRnFgGFFFFFFRk.",
    ".kRnrFgGFFFFFRk.",
    ".kkrFFFgFFFFRk..",
    "kGGkRFFFFFFRk...",
    "kGgkkRFFFFRk....",
    ".kk..kRRRRk.....",
    "......kkkk......",
)


def icon16_sample(i, j):
    x, y = (i + 0.5) / 16, (j + 0.5) / 16
    ch = ICON16[j][i]
    return {
        '.': (None, 0),
        'k': ('outline', 0),
        'R': ('rim', clamp(1.3 - 0.75 * x - 0.75 * y)),
        'n': ('field_shadow', clamp(1.0 - 0.6 * y)),
        'F': ('field', clamp(1.05 - 0.5 * x - 0.7 * y)),
        'W': ('blade_l', 0.85),
        'S': ('blade_r', 0.45),
        'G': ('gold', 0.85),
        'g': ('gold', 0.15),
        'r': ('grip', 0.6),
    }[ch]


def _samples(size, i, j, ss):
    if size == 16:
        yield icon16_sample(i, j)
        return
    px = 1.0 / size
    for sj in range(ss):
        for si in range(ss):
            yield icon_sample((i + (si + 0.5) / ss) / size, (j + (sj + 0.5) / ss) / size, px)


def render_icon_rgba(size):
    """Anti-aliased from 32 px up; at 16 px each pixel takes the colour of the
    part covering most of it, since blending there only smears the picture."""
    ss = 4 if size <= 64 else 3
    out = []
    for j in range(size):
        for i in range(size):
            samples = list(_samples(size, i, j, ss))
            if size <= 16:
                votes = {}
                for region, light in samples:
                    votes.setdefault(region, []).append(light)
                region, lights = max(votes.items(),
                                     key=lambda kv: (len(kv[1]), kv[0] is not None, kv[0] or ''))
                if region is None:
                    out.append((0, 0, 0, 0))
                else:
                    lo, hi = ICON_FULL[region]
                    out.append(to8(mixc(lo, hi, sum(lights) / len(lights))) + (255,))
                continue
            r = g = b = a = 0.0
            for region, light in samples:
                if region is None:
                    continue
                lo, hi = ICON_FULL[region]
                c = mixc(lo, hi, light)
                r += c[0]
                g += c[1]
                b += c[2]
                a += 1
            if a:
                out.append((int(round(r / a)), int(round(g / a)), int(round(b / a)),
                            int(round(255 * a / (ss * ss)))))
            else:
                out.append((0, 0, 0, 0))
    return out


def render_icon_indexed(size, mapper):
    """Majority vote of sub-samples: palette icons must not blend colours."""
    out = []
    for j in range(size):
        for i in range(size):
            votes = {}
            for region, light in _samples(size, i, j, 4):
                k = None if region is None else mapper(region, light)
                votes[k] = votes.get(k, 0) + 1
            best = max(votes.items(), key=lambda kv: (kv[1], -1 if kv[0] is None else kv[0]))
            out.append(best[0])
    return out


# ---------------------------------------------------------------------------
# XPM launch pictures (32x32, binary transparency, rich shading)

def launch_tk_sample(x, y):
    ow = 0.042
    mcx, mcy, mr = 0.54, 0.46, 0.31
    dm = math.hypot(x - mcx, y - mcy) - mr
    tri = [(0.46, 0.31), (0.46, 0.61), (0.71, 0.46)]
    if dm <= 0:
        if dm > -0.07:     # bevelled gold ring lit from the upper left
            nx, ny = (x - mcx) / (mr + 1e-9), (y - mcy) / (mr + 1e-9)
            l = clamp(0.5 - 0.55 * (nx + ny) * (1 if dm > -0.035 else -1))
            return mixc((150, 88, 16), (255, 240, 150), l)
        dt = sd_triangle(x, y, tri)
        if dt <= 0:
            t = clamp((y - 0.31) / 0.30)
            c = grad([(0, (255, 252, 220)), (0.5, (255, 214, 90)), (1, (214, 120, 24))], t)
            if dt > -0.03:
                c = mixc(c, (255, 255, 255), 0.35) if x < 0.48 or y < 0.48 else mixc(c, (120, 60, 10), 0.3)
            return c
        if dt <= 0.035:
            return (40, 20, 30)
        # deep blue enamel with a soft highlight and a shadow cast by the arrow
        d = math.hypot(x - 0.44, y - 0.36)
        c = grad([(0, (120, 200, 255)), (0.18, (50, 120, 220)), (0.45, (16, 40, 120))], d)
        if sd_triangle(x - 0.04, y - 0.05, tri) <= 0:
            c = mixc(c, (0, 0, 30), 0.45)
        hl = math.hypot((x - 0.40) / 1.6, y - 0.25)
        if hl < 0.05:
            c = mixc(c, (255, 255, 255), 0.55 * (1 - hl / 0.05))
        return c
    if dm <= ow:
        return (24, 16, 40)
    # sword passing behind the medallion, hilt bottom-left, point top-right
    ul, v, L = axis_coords(x, y, (0.10, 0.90), (0.96, 0.04))
    blade_hw = 0.055 if ul < L - 0.14 else 0.055 * (L - ul) / 0.14
    parts = []
    parts.append(('blade', max(abs(v) - blade_hw, 0.22 - ul, ul - L)))
    parts.append(('guard', max(abs(v) - 0.16, abs(ul - 0.2) - 0.035)))
    parts.append(('grip', max(abs(v) - 0.032, abs(ul - 0.11) - 0.06)))
    parts.append(('pommel', math.hypot(x - 0.10, y - 0.90) - 0.055))
    name, d = min(parts, key=lambda p: p[1])
    if d <= 0:
        if name == 'blade':
            if abs(v) < 0.01:
                return (150, 160, 190)
            return mixc((240, 246, 255), (200, 210, 232), ul / L) if v < 0 else \
                mixc((120, 130, 158), (160, 170, 196), ul / L)
        if name == 'grip':
            return (120, 70, 38) if int(ul * 80) % 2 else (80, 44, 24)
        l = clamp(0.8 - v * 6) if name == 'guard' else clamp(1 - 12 * math.hypot(x - 0.085, y - 0.885))
        return mixc((160, 96, 20), (255, 236, 130), l)
    if d <= ow:
        return (24, 16, 40)
    return None


def launch_km_sample(x, y):
    ow = 0.04
    # quill on top: nib at the lower left where it is drawing the route
    nib = (0.44, 0.76)
    top = (0.95, 0.06)
    u, v, L = axis_coords(x, y, nib, top)
    u /= L
    if 0 <= u <= 1.0:
        if u < 0.13:
            hw = 0.004 + 0.03 * u / 0.13
            part = 'nib'
        elif u < 0.3:
            hw = 0.02
            part = 'shaft'
        else:
            hw = 0.0
            part = 'shaft'
        vane_t = (u - 0.26) / 0.74
        vw = 0.0
        if 0 < vane_t < 1:
            vw = 0.13 * math.sin(math.pi * vane_t ** 0.8) ** 0.6
            if v < 0:
                vw *= 0.7
        if abs(v) <= vw and abs(v) > 0.012:
            # crimson barbs: stripes slanting back along the vane, lighter at the edge
            stripe = (u * 46 + abs(v) * 30) % 1.0
            edge = abs(v) / (vw + 1e-9)
            base = grad([(0, (120, 10, 30)), (0.6, (200, 40, 50)), (1, (250, 120, 100))], edge)
            if v > 0:
                base = mixc(base, (255, 220, 200), 0.15 * (1 - vane_t))
            else:
                base = mixc(base, (40, 0, 20), 0.25)
            if stripe < 0.22:
                base = mixc(base, (60, 0, 20), 0.35)
            return base
        if abs(v) <= max(hw, 0.012) and (vane_t > 0 or part != 'nib' or abs(v) <= hw):
            if part == 'nib':
                return mixc((200, 200, 214), (50, 50, 64), clamp(0.5 + v * 25))
            return mixc((255, 248, 228), (200, 184, 150), clamp(0.5 + v * 30))
        if abs(v) <= max(hw, vw, 0.012) + ow and u > -0.02:
            return (40, 16, 16)
    if u < 0 and math.hypot(x - nib[0], y - nib[1]) < ow + 0.004:
        return (40, 16, 16)
    # scroll rolls
    for ry in (0.19, 0.86):
        d = sd_segment(x, y, 0.14, ry, 0.80, ry, 0.055)
        if d <= 0:
            t = (y - ry) / 0.055
            c = grad([(-1, (150, 100, 50)), (-0.4, (250, 226, 170)), (0.3, (214, 170, 108)),
                      (1, (120, 76, 36))], t)
            if abs(x - 0.14) < 0.03 or abs(x - 0.80) < 0.03:
                c = mixc(c, (90, 50, 20), 0.45)
            return c
        if d <= ow:
            return (48, 28, 14)
    # parchment with the map on it
    dp = sd_box(x, y, 0.17, 0.19, 0.77, 0.86)
    if dp <= 0:
        edge = clamp(1 + dp / 0.12)
        n = noise2(x * 9, y * 9, 91) * 0.6 + noise2(x * 23, y * 23, 92) * 0.4
        c = mixc((248, 232, 186), (208, 164, 100), edge * 0.8 + n * 0.35)
        # lake
        dl = math.hypot((x - 0.33) / 1.4, y - 0.40) - 0.07
        if dl < 0:
            return mixc((140, 200, 240), (50, 110, 180), clamp(1 + dl / 0.07))
        if dl < 0.018:
            return mixc(c, (60, 100, 140), 0.6)
        # hills
        for hx, hy in ((0.50, 0.40), (0.60, 0.46)):
            dh = sd_triangle(x, y, [(hx - 0.07, hy + 0.05), (hx, hy - 0.05), (hx + 0.07, hy + 0.05)])
            if dh <= 0:
                return (120, 150, 70) if x < hx else (80, 110, 50)
        # dotted route ending in a red cross
        best = 1e9
        bt = 0
        for k in range(41):
            t = k / 40.0
            qx = (1 - t) ** 2 * 0.25 + 2 * (1 - t) * t * 0.30 + t * t * 0.45
            qy = (1 - t) ** 2 * 0.72 + 2 * (1 - t) * t * 0.50 + t * t * 0.74
            dd = math.hypot(x - qx, y - qy)
            if dd < best:
                best, bt = dd, t
        if best < 0.02 and int(bt * 7) % 2 == 0 and bt < 0.92:
            return (130, 70, 30)
        dx = min(sd_segment(x, y, 0.19, 0.66, 0.31, 0.78, 0.024),
                 sd_segment(x, y, 0.31, 0.66, 0.19, 0.78, 0.024))
        if dx <= 0:
            return (210, 30, 30)
        return c
    if dp <= ow:
        return (48, 28, 14)
    return None


def render_xpm_rgba(fn, size=32, ss=4):
    out = []
    for j in range(size):
        for i in range(size):
            cols = []
            for sj in range(ss):
                for si in range(ss):
                    c = fn((i + (si + 0.5) / ss) / size, (j + (sj + 0.5) / ss) / size)
                    if c is not None:
                        cols.append(c)
            # XPM knows only on/off transparency, so half-covered pixels decide
            if len(cols) * 2 >= ss * ss:
                n = float(len(cols))
                out.append(to8((sum(c[0] for c in cols) / n, sum(c[1] for c in cols) / n,
                                sum(c[2] for c in cols) / n)))
            else:
                out.append(None)
    return out


# ---------------------------------------------------------------------------
# file writers

def bmp_rows(w, h, rowfn):
    data = bytearray()
    for y in range(h - 1, -1, -1):       # BMP stores the bottom row first
        row = rowfn(y)
        data += row + b'\0' * ((-len(row)) % 4)
    return bytes(data)


def write_bmp24(path, cv):
    w, h = cv.w, cv.h
    data = bmp_rows(w, h, lambda y: b''.join(bytes((b, g, r)) for r, g, b in cv.p[y * w:(y + 1) * w]))
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    head = struct.pack('<2sIHHI', b'BM', 14 + len(info) + len(data), 0, 0, 14 + len(info))
    with open(path, 'wb') as f:
        f.write(head + info + data)


def median_cut(counts, n):
    boxes = [sorted(counts)]
    while len(boxes) < n:
        best, bi, bch = -1, -1, 0
        for i, box in enumerate(boxes):
            if len(box) < 2:
                continue
            for ch in range(3):
                rng = max(c[ch] for c in box) - min(c[ch] for c in box)
                if rng > best:
                    best, bi, bch = rng, i, ch
        if bi < 0:
            break
        box = sorted(boxes[bi], key=lambda c: (c[bch], c))
        total = sum(counts[c] for c in box)
        acc, cut = 0, 1
        for k, c in enumerate(box):
            acc += counts[c]
            if acc * 2 >= total:
                cut = min(max(k + 1, 1), len(box) - 1)
                break
        boxes[bi:bi + 1] = [box[:cut], box[cut:]]
    pal = []
    for box in boxes:
        t = sum(counts[c] for c in box)
        pal.append(tuple(int(round(sum(c[ch] * counts[c] for c in box) / t)) for ch in range(3)))
    return pal


def quantize(pixels, n=256):
    """Exact palette when the picture already fits, median cut otherwise."""
    counts = {}
    for c in pixels:
        counts[c] = counts.get(c, 0) + 1
    if len(counts) <= n:
        pal = sorted(counts)
    else:
        pal = median_cut(counts, n)
    lookup = {}
    for c in counts:
        lookup[c] = min(range(len(pal)), key=lambda k: (pal[k][0] - c[0]) ** 2 * 3 +
                        (pal[k][1] - c[1]) ** 2 * 4 + (pal[k][2] - c[2]) ** 2 * 2)
    return pal, [lookup[c] for c in pixels]


def write_bmp8(path, cv):
    w, h = cv.w, cv.h
    pal, idx = quantize(cv.p, 256)
    pal = pal + [(0, 0, 0)] * (256 - len(pal))
    paldata = b''.join(bytes((b, g, r, 0)) for r, g, b in pal)
    data = bmp_rows(w, h, lambda y: bytes(idx[y * w:(y + 1) * w]))
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 8, 0, len(data), 2835, 2835, 256, 0)
    off = 14 + len(info) + len(paldata)
    head = struct.pack('<2sIHHI', b'BM', off + len(data), 0, 0, off)
    with open(path, 'wb') as f:
        f.write(head + info + paldata + data)


def png_bytes(w, h, rgba):
    def chunk(tag, body):
        return struct.pack('>I', len(body)) + tag + body + \
            struct.pack('>I', zlib.crc32(tag + body) & 0xFFFFFFFF)
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        for r, g, b, a in rgba[y * w:(y + 1) * w]:
            raw += bytes((r, g, b, a))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(bytes(raw), 9)) + chunk(b'IEND', b''))


def pack_bits(values, bpp):
    out = bytearray()
    per = 8 // bpp
    for k in range(0, len(values), per):
        byte = 0
        for m in range(per):
            v = values[k + m] if k + m < len(values) else 0
            byte |= v << (8 - bpp * (m + 1))
        out.append(byte)
    return bytes(out)


def ico_dib(size, bpp, xor_rows, opaque, palette=None):
    """One BMP-in-ICO image: header with doubled height, palette, XOR then AND."""
    xor = bmp_rows(size, size, xor_rows)
    andm = bmp_rows(size, size, lambda y: pack_bits(
        [0 if opaque[y * size + x] else 1 for x in range(size)], 1))
    pal = b''
    if palette is not None:
        pal = b''.join(bytes((b, g, r, 0)) for r, g, b in palette)
    info = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, bpp, 0, len(xor) + len(andm), 0, 0, 0, 0)
    return info + pal + xor + andm


def write_icon(path):
    images = []      # (size, bpp, colour count byte, data)
    for size in (16, 32, 48, 256):
        rgba = render_icon_rgba(size)
        if size == 256:
            data = png_bytes(size, size, rgba)
        else:
            opaque = [p[3] > 0 for p in rgba]
            data = ico_dib(size, 32, lambda y: b''.join(
                bytes((b, g, r, a)) for r, g, b, a in rgba[y * size:(y + 1) * size]), opaque)
        images.append((size, 32, 0, data))
    for size in (16, 32, 48):
        rgba = render_icon_rgba(size)
        opaque = [p[3] >= 128 for p in rgba]
        # Palette icons cannot blend with the desktop, so edge pixels keep full colour.
        pal, idx = quantize([p[:3] if o else (0, 0, 0) for p, o in zip(rgba, opaque)], 256)
        idx = [i if o else 0 for i, o in zip(idx, opaque)]
        pal = pal + [(0, 0, 0)] * (256 - len(pal))
        images.append((size, 8, 0, ico_dib(size, 8, lambda y: bytes(idx[y * size:(y + 1) * size]),
                                           opaque, pal)))
    for size in (16, 32, 48):
        idx = render_icon_indexed(size, icon_index_vga)
        opaque = [i is not None for i in idx]
        idx = [0 if i is None else i for i in idx]
        images.append((size, 4, 16, ico_dib(size, 4, lambda y: pack_bits(idx[y * size:(y + 1) * size], 4),
                                            opaque, VGA16)))
    for size in (16, 32, 48):
        idx = render_icon_indexed(size, icon_index_mono)
        opaque = [i is not None for i in idx]
        idx = [0 if i is None else i for i in idx]
        images.append((size, 1, 2, ico_dib(size, 1, lambda y: pack_bits(idx[y * size:(y + 1) * size], 1),
                                           opaque, [(0, 0, 0), (255, 255, 255)])))
    head = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b'', b''
    for size, bpp, ncol, data in images:
        entries += struct.pack('<BBBBHHII', size % 256, size % 256, ncol, 0, 1, bpp, len(data), offset)
        blobs += data
        offset += len(data)
    with open(path, 'wb') as f:
        f.write(head + entries + blobs)
    return images


XPM_CODES = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.#@$%&*+-=:;<>?~"


def write_xpm(path, name, pixels, size=32):
    colours = sorted(set(p for p in pixels if p is not None))
    n = len(XPM_CODES)
    code = {c: XPM_CODES[k // n] + XPM_CODES[k % n] for k, c in enumerate(colours)}
    lines = ['/* XPM */', 'static char *%s[] = {' % name,
             '"%d %d %d 2",' % (size, size, len(colours) + 1), '"   c None",']
    for c in colours:
        lines.append('"%s c #%02X%02X%02X",' % ((code[c],) + c))
    for y in range(size):
        row = ''.join('  ' if p is None else code[p] for p in pixels[y * size:(y + 1) * size])
        lines.append('"%s"%s' % (row, ',' if y < size - 1 else ''))
    lines.append('};')
    with open(path, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    return len(colours)


def main():
    draw_banner()
    draw_title_classic()
    draw_title_210()
    draw_title_25()
    write_icon(os.path.join(OUT, "mainicon.ico"))
    for name, fn in (("launch_tk", launch_tk_sample), ("launch_km", launch_km_sample)):
        n = write_xpm(os.path.join(OUT, name + ".xpm"), name, render_xpm_rgba(fn))
        print("%s.xpm: %d colours + None" % (name, n))


if __name__ == '__main__':
    main()
