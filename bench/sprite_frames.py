#!/usr/bin/python3
"""Writes a sprite's animation frames, one GIF file each, for the benchmarks.

    bench/sprite_frames.py OUTDIR COUNT [SIZE]

OUTDIR/frame001.gif, ... (three digits at least), SIZE x SIZE pixels
(default 64). Each frame is a small figure on a transparent background, as
sprites of a game are drawn: a round body that bobs up and down, eyes that
blink, legs that swing and a shadow, in a 16-colour table whose index 0 is
transparent, with disposal "restore to background" in every frame's graphic
control extension. Most of each frame stays as it was in the frame before,
but the frames are meant to be shown on a cleared screen, one at a time.
"""
import math
import sys

from PIL import Image, ImageDraw

if len(sys.argv) not in (3, 4):
    sys.exit("usage: sprite_frames.py OUTDIR COUNT [SIZE]")
out, count = sys.argv[1], int(sys.argv[2])
size = int(sys.argv[3]) if len(sys.argv) == 4 else 64

CLEAR, OUTLINE, BODY, SHADE, LIGHT, EYE, PUPIL, LEG, SHADOW = range(9)
palette = [
    (255, 0, 255), (20, 20, 30), (60, 160, 80), (40, 110, 60), (150, 220, 150),
    (250, 250, 250), (10, 10, 60), (120, 80, 40), (70, 70, 90),
]
palette += [(0, 0, 0)] * (16 - len(palette))
flat = [channel for color in palette for channel in color]

digits = max(3, len(str(count)))
for n in range(count):
    t = 2 * math.pi * n / 12
    image = Image.new("P", (size, size), CLEAR)
    image.putpalette(flat)
    draw = ImageDraw.Draw(image)
    s = size / 64
    bob = round(3 * s * math.sin(t))
    cx, cy = size // 2, round(28 * s) + bob
    draw.ellipse([cx - 14 * s, 56 * s, cx + 14 * s, 61 * s], fill=SHADOW)
    for side in (-1, 1):
        swing = round(5 * s * math.sin(t + (0 if side < 0 else math.pi)))
        draw.line([cx + side * 7 * s, cy + 12 * s, cx + side * 7 * s + swing, 56 * s], fill=LEG, width=max(1, round(3 * s)))
    r = 16 * s
    draw.ellipse([cx - r, cy - r, cx + r, cy + r], fill=BODY, outline=OUTLINE)
    draw.ellipse([cx - r + 3 * s, cy - 2 * s, cx + r - 3 * s, cy + r - 2 * s], fill=SHADE)
    draw.ellipse([cx - 9 * s, cy - 12 * s, cx - 3 * s, cy - 7 * s], fill=LIGHT)
    blink = n % 16 in (7, 8)
    for side in (-1, 1):
        ex = cx + side * 6 * s
        if blink:
            draw.line([ex - 3 * s, cy - 3 * s, ex + 3 * s, cy - 3 * s], fill=OUTLINE)
        else:
            draw.ellipse([ex - 3 * s, cy - 6 * s, ex + 3 * s, cy], fill=EYE)
            draw.ellipse([ex - 1 * s, cy - 4 * s, ex + 1 * s, cy - 2 * s], fill=PUPIL)
    image.save(f"{out}/frame{n + 1:0{digits}d}.gif", transparency=CLEAR, disposal=2, duration=100)
