#!/usr/bin/python3
"""Writes a screen-recording-like sequence of GIF frames for the benchmarks.

    bench/screen_frames.py OUTDIR COUNT [WxH]

OUTDIR/frame001.gif, ... (three digits at least), default 640x480. A desktop
with a dithered gradient behind an editor window: title bar, menu, a file
list in a side bar, numbered lines of code-like text in a few colours and a
status bar. From frame to frame only a little changes, as when someone
records their screen while typing: the text cursor blinks, a line of text
grows a character at a time, the status bar's line and column and its clock
follow, the mouse pointer now and then glides to another place, and when the
typing reaches the bottom of the editor the text scrolls up a few lines (the
one large change). Every frame has the same 256-colour table and no
transparency. Pillow's built-in bitmap font keeps the frames the same on
every machine; a fixed seed keeps the text the same from run to run.
"""
import random
import sys

from PIL import Image, ImageDraw, ImageFont

if len(sys.argv) not in (3, 4):
    sys.exit("usage: screen_frames.py OUTDIR COUNT [WxH]")
out, count = sys.argv[1], int(sys.argv[2])
width, height = (int(v) for v in (sys.argv[3] if len(sys.argv) == 4 else "640x480").split("x"))

# Colour table: 64 desktop gradient steps, then the window's own colours.
DESKTOP, DESKTOP_LEVELS = 0, 64
palette = []
for i in range(DESKTOP_LEVELS):
    t = i / (DESKTOP_LEVELS - 1)
    palette.append((int(20 + 30 * t), int(70 + 90 * t), int(110 + 60 * t)))
named = {
    "frame": (60, 60, 66), "title": (48, 50, 58), "title_text": (230, 230, 235),
    "close": (236, 95, 86), "minimize": (245, 190, 80), "maximize": (98, 196, 85),
    "menu": (236, 236, 238), "menu_text": (40, 40, 40), "side": (222, 225, 230),
    "side_text": (50, 55, 65), "selected": (70, 120, 200), "selected_text": (255, 255, 255),
    "paper": (253, 253, 250), "gutter": (240, 240, 236), "line_number": (150, 150, 150),
    "text": (30, 30, 30), "keyword": (30, 80, 180), "string": (170, 50, 40),
    "comment": (60, 130, 60), "number": (140, 60, 150), "cursor": (0, 0, 0),
    "current_line": (245, 245, 225), "status": (0, 100, 160), "status_text": (240, 245, 250),
    "pointer": (0, 0, 0), "pointer_fill": (255, 255, 255), "shadow": (35, 45, 60),
}
index = {}
for name, rgb in named.items():
    index[name] = len(palette)
    palette.append(rgb)
palette += [(0, 0, 0)] * (256 - len(palette))
flat = [c for rgb in palette for c in rgb]

font = ImageFont.load_default()
rng = random.Random(20240611)
KEYWORDS = ["if", "for", "return", "while", "const", "auto", "int", "void", "else", "struct"]
WORDS = ["frame", "pixels", "width", "height", "table", "index", "count", "delay", "image", "code",
         "size", "next", "first", "last", "crop", "left", "top", "run", "bytes", "rect", "buffer"]


def code_line():
    """One line of code-like text as (column, colour, text) runs."""
    indent = 4 * rng.randrange(0, 4)
    runs, col = [], indent
    kind = rng.random()
    if kind < 0.12:
        return [(indent, "comment", "// " + " ".join(rng.choice(WORDS) for _ in range(rng.randrange(3, 8))))]
    if kind < 0.18:
        return []
    for _ in range(rng.randrange(2, 7)):
        r = rng.random()
        if r < 0.25:
            word, colour = rng.choice(KEYWORDS), "keyword"
        elif r < 0.35:
            word, colour = '"' + rng.choice(WORDS) + '"', "string"
        elif r < 0.45:
            word, colour = str(rng.randrange(0, 1000)), "number"
        else:
            word, colour = rng.choice(WORDS) + rng.choice(["", "(", ")", ";", " =", ",", "->", "[i]"]), "text"
        runs.append((col, colour, word))
        col += len(word) + 1
    return runs


text_lines = [code_line() for _ in range(40)]
typed_sentences = [
    "// The crop keeps only the rectangle that changed since the last frame.",
    "int changed = CountChanged(previous, current, width, height);",
    "if (changed == 0) return KeepPrevious(frame);",
    "// Pixels equal to the previous frame become the transparent index.",
    "for (int y = top; y < bottom; ++y) MarkUnchanged(row(y), previous_row(y));",
    "return EncodeRect(frame, left, top, right - left, bottom - top);",
]
sidebar_files = ["README", "main.cpp", "frame.cpp", "frame.h", "crop.cpp", "crop.h", "lzw.cpp", "lzw.h",
                 "palette.cpp", "palette.h", "options.cpp", "options.h", "writer.cpp", "writer.h", "reader.cpp",
                 "reader.h", "tests/", "docs/", "bench/", "Makefile"]

# Layout.
wx0, wy0, wx1, wy1 = 24, 18, width - 24, height - 26
title_h, menu_h, status_h, side_w, gutter_w = 22, 18, 18, 120, 34
ex0, ey0 = wx0 + side_w + 1, wy0 + title_h + menu_h
ex1, ey1 = wx1 - 1, wy1 - status_h
line_h, char_w = 14, 6
visible = (ey1 - ey0 - 4) // line_h
text_x = ex0 + gutter_w + 6
typed_at = visible - 4  # the typing starts near the bottom, so that it soon scrolls

# The desktop and the window's still parts, drawn once.
base = Image.new("P", (width, height))
base.putpalette(flat)
px = base.load()
bayer = [[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]
for y in range(height):
    for x in range(width):
        t = 0.75 * y / height + 0.25 * x / width
        px[x, y] = DESKTOP + min(int(t * (DESKTOP_LEVELS - 1) + bayer[y & 3][x & 3] / 16), DESKTOP_LEVELS - 1)
d = ImageDraw.Draw(base)
d.rectangle([wx0 + 4, wy0 + 4, wx1 + 4, wy1 + 4], fill=index["shadow"])
d.rectangle([wx0, wy0, wx1, wy1], fill=index["frame"])
d.rectangle([wx0 + 1, wy0 + 1, wx1 - 1, wy0 + title_h], fill=index["title"])
for i, name in enumerate(["close", "minimize", "maximize"]):
    cx = wx0 + 14 + 18 * i
    d.ellipse([cx - 5, wy0 + 6, cx + 5, wy0 + 16], fill=index[name])
title = "crop.cpp - editor"
d.text(((wx0 + wx1) // 2 - 3 * len(title), wy0 + 6), title, font=font, fill=index["title_text"])
d.rectangle([wx0 + 1, wy0 + title_h + 1, wx1 - 1, ey0 - 1], fill=index["menu"])
x = wx0 + 8
for word in ["File", "Edit", "View", "Search", "Build", "Tools", "Help"]:
    d.text((x, wy0 + title_h + 4), word, font=font, fill=index["menu_text"])
    x += 6 * len(word) + 16
d.rectangle([wx0 + 1, ey0, ex0 - 2, ey1], fill=index["side"])
for i, name in enumerate(sidebar_files):
    y = ey0 + 6 + 16 * i
    if y + 12 > ey1:
        break
    if name == "crop.cpp":
        d.rectangle([wx0 + 2, y - 2, ex0 - 3, y + 12], fill=index["selected"])
    d.text((wx0 + 10, y), name, font=font, fill=index["selected_text" if name == "crop.cpp" else "side_text"])


def pointer(draw, x, y):
    shape = [(0, 0), (0, 15), (4, 11), (7, 17), (9, 16), (6, 10), (11, 10)]
    draw.polygon([(x + a, y + b) for a, b in shape], fill=index["pointer_fill"], outline=index["pointer"])


# What happens over time: typing with pauses, the pointer's trips.
trips = [(40, 60, (300, 300), (80, 150)), (70, 90, (80, 150), (420, 250)),
         (150, 175, (420, 250), (560, 60)), (185, 200, (560, 60), (330, 330))]
typed = []  # finished lines typed so far
current = ""  # the line being typed
sentence, pos = 0, 0
top = 0  # first text line shown
for frame in range(count):
    # One character every frame while typing, a pause of 12 frames after each line.
    added = frame >= 10 and frame % 80 not in range(40, 52)
    if added:
        line = typed_sentences[sentence % len(typed_sentences)]
        if pos < len(line):
            current += line[pos]
            pos += 1
        else:
            typed.append(current)
            current, pos, sentence = "", 0, sentence + 1
    lines = text_lines[:typed_at] + [[(0, "text", t)] for t in typed] + [[(0, "text", current)]] + text_lines[typed_at:]
    cursor_line = typed_at + len(typed)
    if cursor_line - top >= visible - 2:
        top += 4  # scroll so that the cursor is well inside again

    im = base.copy()
    d = ImageDraw.Draw(im)
    d.rectangle([ex0, ey0, ex1, ey1], fill=index["paper"])
    d.rectangle([ex0, ey0, ex0 + gutter_w, ey1], fill=index["gutter"])
    for row in range(visible):
        n = top + row
        y = ey0 + 3 + row * line_h
        if n == cursor_line:
            d.rectangle([ex0 + gutter_w + 1, y - 2, ex1, y + line_h - 3], fill=index["current_line"])
        d.text((ex0 + gutter_w - 6 - char_w * len(str(n + 1)), y), str(n + 1), font=font, fill=index["line_number"])
        if n < len(lines):
            for col, colour, word in lines[n]:
                d.text((text_x + char_w * col, y), word, font=font, fill=index[colour])
    # The cursor blinks every 5 frames, and stays on while characters come.
    if added or (frame // 5) % 2 == 0:
        cx = text_x + char_w * len(current)
        cy = ey0 + 3 + (cursor_line - top) * line_h
        d.rectangle([cx, cy - 1, cx + 1, cy + 11], fill=index["cursor"])
    d.rectangle([wx0 + 1, ey1 + 1, wx1 - 1, wy1 - 1], fill=index["status"])
    seconds = 9 * 3600 + 41 * 60 + 7 + frame // 10
    status = f"Ln {cursor_line + 1}, Col {len(current) + 1}   UTF-8   C++"
    clock = f"{seconds // 3600:02d}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"
    d.text((wx0 + 8, ey1 + 4), status, font=font, fill=index["status_text"])
    d.text((wx1 - 8 - char_w * len(clock), ey1 + 4), clock, font=font, fill=index["status_text"])
    px_, py_ = 300, 300
    for start, end, (ax, ay), (bx, by) in trips:
        if frame >= end:
            px_, py_ = bx, by
        elif frame >= start:
            t = (frame - start) / (end - start)
            t = t * t * (3 - 2 * t)
            px_, py_ = round(ax + (bx - ax) * t), round(ay + (by - ay) * t)
    pointer(d, px_ * width // 640, py_ * height // 480)
    im.save(f"{out}/frame{frame + 1:0{max(3, len(str(count)))}d}.gif", optimize=False, interlace=False)
