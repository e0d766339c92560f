#!/usr/bin/python3
"""Writes a set of PNG frames for bench/png.sh.

    bench/png_frames.py KIND OUTDIR COUNT

OUTDIR/frame001.png, ... (three digits at least). KIND is one of:
  screen     640x360 RGB, a text editor in which lines of anti-aliased text
             (DejaVu Sans Mono, or Pillow's bitmap font where it is missing)
             are typed a few characters per frame, with a blinking cursor,
             and which scrolls up by a line once the page is full;
  sprite     160x120 RGBA, a shaded ball with a soft edge and a soft shadow
             bouncing over full transparency (partial alpha at every edge);
  gradients  480x270 RGB, two smooth diagonal gradients whose colours and
             angle shift a little from frame to frame, the case where a
             palette shows bands.
A fixed seed and closed-form pictures keep the frames the same on every run.
"""
import math
import os
import random
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFont

if len(sys.argv) != 4:
    sys.exit("usage: png_frames.py screen|sprite|gradients OUTDIR COUNT")
kind, out, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
os.makedirs(out, exist_ok=True)
digits = max(3, len(str(count)))


def save(image, n):
    image.save(os.path.join(out, "frame%0*d.png" % (digits, n + 1)), compress_level=1)


def screen():
    width, height, line_height, top, left = 640, 360, 18, 34, 52
    try:
        font = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 13)
    except OSError:
        font = ImageFont.load_default()
    rng = random.Random(20)
    words = ("for", "while", "return", "const", "auto", "frame", "palette", "index", "colour",
             "width", "height", "pixels", "=", "+", "(", ")", "{", "}", ";", "0", "1", "256")
    lines = [" ".join(rng.choice(words) for _ in range(rng.randint(3, 9))) for _ in range(200)]
    colours = [(30, 30, 30), (30, 80, 180), (170, 50, 40), (60, 130, 60)]
    visible = (height - top - 24) // line_height
    typed, line = 0, 0
    for n in range(count):
        typed += 3
        if typed >= len(lines[line]):
            typed, line = 0, line + 1
        first = max(0, line - visible + 1)
        image = Image.new("RGB", (width, height), (253, 253, 250))
        draw = ImageDraw.Draw(image)
        draw.rectangle((0, 0, width, 24), fill=(48, 50, 58))
        draw.text((10, 5), "editor.cpp - typing", font=font, fill=(230, 230, 235))
        draw.rectangle((0, 24, left - 8, height - 22), fill=(240, 240, 236))
        draw.rectangle((0, height - 22, width, height), fill=(0, 100, 160))
        draw.text((10, height - 18), "Ln %d, Col %d" % (line + 1, typed + 1), font=font, fill=(240, 245, 250))
        for row in range(first, line + 1):
            y = top + (row - first) * line_height
            text = lines[row] if row < line else lines[row][:typed]
            draw.text((6, y), "%3d" % (row + 1), font=font, fill=(150, 150, 150))
            draw.text((left, y), text, font=font, fill=colours[row % len(colours)])
            if row == line and n % 8 < 4:
                x = left + draw.textlength(text, font=font)
                draw.line((x + 1, y, x + 1, y + line_height - 3), fill=(0, 0, 0), width=1)
        save(image, n)


def sprite():
    width, height, radius = 160, 120, 18
    yy, xx = np.mgrid[0:height, 0:width].astype(np.float32) + 0.5
    for n in range(count):
        t = n / 30
        cx = 20 + (width - 40) * (0.5 + 0.5 * math.sin(2 * math.pi * t))
        cy = height - 22 - (height - 50) * abs(math.sin(2 * math.pi * t * 1.5))
        d = np.hypot(xx - cx, yy - cy)
        alpha = np.clip(radius - d + 1.0, 0, 1)  # a soft edge of about two pixels
        shade = np.clip(1 - np.hypot(xx - cx + 6, yy - cy + 6) / (2 * radius), 0, 1)
        rgb = np.stack([60 + 195 * shade, 40 + 140 * shade, 140 + 100 * shade], axis=-1)
        # A soft elliptic shadow on the floor, black with falling alpha.
        s = np.hypot((xx - cx) / 1.6, (yy - (height - 4)) * 2.5)
        shadow = np.clip(1 - s / radius, 0, 1) * 0.5
        a = alpha + shadow * (1 - alpha)
        colour = rgb * (alpha / np.maximum(a, 1e-6))[..., None]
        pixels = np.dstack([colour, a * 255]).round().clip(0, 255).astype(np.uint8)
        save(Image.fromarray(pixels, "RGBA"), n)


def gradients():
    width, height = 480, 270
    yy, xx = np.mgrid[0:height, 0:width].astype(np.float32)
    u, v = xx / (width - 1), yy / (height - 1)
    for n in range(count):
        t = n / max(1, count - 1)
        angle = 0.6 + 0.3 * t
        g = np.clip(u * math.cos(angle) + v * math.sin(angle), 0, 1.4) / 1.4
        h = 0.5 + 0.5 * np.sin(3.0 * u - 2.0 * v + 2 * math.pi * t)
        r = 30 + 200 * g + 20 * h
        gr = 60 + 120 * (1 - g) + 40 * t
        b = 120 + 100 * h * (0.7 + 0.3 * t)
        pixels = np.dstack([r, gr, b]).round().clip(0, 255).astype(np.uint8)
        save(Image.fromarray(pixels, "RGB"), n)


{"screen": screen, "sprite": sprite, "gradients": gradients}.get(kind, lambda: sys.exit("unknown kind " + kind))()
