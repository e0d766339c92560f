#!/usr/bin/python3
"""How faithfully a GIF shows the PNG frames it was made from.

    bench/png_quality.py FRAMES_DIR OUT.gif DELAY_CS

Both sides are composited over a fixed grey (#808080): the sources by their
alpha, the GIF's frames (composed by Pillow, which applies each frame's
disposal) where they are transparent. A GIF frame stands for as many source
frames as its delay covers in steps of DELAY_CS hundredths, so an encoder
that merges equal frames into one longer frame is compared fairly. Prints
four numbers on one line:
  psnr       of all frames together, over R, G and B, in dB;
  ssim       mean over frames of the luma SSIM (Gaussian window, sigma 1.5);
  blur_psnr  PSNR after a Gaussian blur of sigma 1 pixel on both sides,
             which forgives dithering that the eye averages away;
  flicker    mean absolute change, in levels of 255, between consecutive
             output frames at the pixels whose source did not change.
"""
import os
import sys

import numpy as np
from PIL import Image, ImageSequence

GREY = 128.0
PEAK = 255.0


def over_grey(image):
    rgba = np.asarray(image.convert("RGBA"), dtype=np.float64)
    alpha = rgba[..., 3:4] / PEAK
    return rgba[..., :3] * alpha + GREY * (1 - alpha)


def gaussian_kernel(sigma):
    radius = int(3 * sigma + 0.5)
    x = np.arange(-radius, radius + 1, dtype=np.float64)
    k = np.exp(-x * x / (2 * sigma * sigma))
    return k / k.sum()


def blur(a, kernel):
    """Separable Gaussian blur of the first two axes, edges repeated."""
    r = len(kernel) // 2
    for axis in (0, 1):
        pad = [(0, 0)] * a.ndim
        pad[axis] = (r, r)
        p = np.pad(a, pad, mode="edge")
        n = a.shape[axis]
        a = sum(w * np.take(p, range(i, i + n), axis=axis) for i, w in enumerate(kernel))
    return a


SSIM_KERNEL = gaussian_kernel(1.5)
BLUR_KERNEL = gaussian_kernel(1.0)
C1, C2 = (0.01 * PEAK) ** 2, (0.03 * PEAK) ** 2


def luma(rgb):
    return rgb @ np.array([0.299, 0.587, 0.114])


def ssim(x, y):
    mx, my = blur(x, SSIM_KERNEL), blur(y, SSIM_KERNEL)
    sxx = blur(x * x, SSIM_KERNEL) - mx * mx
    syy = blur(y * y, SSIM_KERNEL) - my * my
    sxy = blur(x * y, SSIM_KERNEL) - mx * my
    s = ((2 * mx * my + C1) * (2 * sxy + C2)) / ((mx * mx + my * my + C1) * (sxx + syy + C2))
    return float(s.mean())


def psnr(squared_error, count):
    mse = squared_error / count
    return 99.0 if mse == 0 else 10 * np.log10(PEAK * PEAK / mse)


def gif_frames(path, delay_cs):
    """The GIF's composed frames, each repeated for the source frames its delay covers."""
    with Image.open(path) as gif:
        for frame in ImageSequence.Iterator(gif):
            duration = frame.info.get("duration", delay_cs * 10)
            picture = over_grey(frame)
            for _ in range(max(1, round(duration / (delay_cs * 10)))):
                yield picture


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: png_quality.py FRAMES_DIR OUT.gif DELAY_CS")
    folder, path, delay_cs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    names = sorted(f for f in os.listdir(folder) if f.endswith(".png"))
    error = blurred_error = 0.0
    samples = 0
    ssims = []
    flicker_sum, flicker_count = 0.0, 0
    previous_source = previous_shown = None
    shown_frames = gif_frames(path, delay_cs)
    for name in names:
        with Image.open(os.path.join(folder, name)) as image:
            source = over_grey(image)
        shown = next(shown_frames, None)
        if shown is None or shown.shape != source.shape:
            sys.exit("png_quality.py: %s does not show %s (%s)" % (path, name,
                     "too few frames" if shown is None else "size %s" % (shown.shape,)))
        error += float(((shown - source) ** 2).sum())
        blurred_error += float(((blur(shown, BLUR_KERNEL) - blur(source, BLUR_KERNEL)) ** 2).sum())
        samples += source.size
        ssims.append(ssim(luma(source), luma(shown)))
        if previous_source is not None:
            still = np.all(source == previous_source, axis=2)
            flicker_sum += float(np.abs(shown - previous_shown)[still].sum())
            flicker_count += int(still.sum()) * 3
        previous_source, previous_shown = source, shown
    print("%.2f %.4f %.2f %.3f" % (psnr(error, samples), float(np.mean(ssims)), psnr(blurred_error, samples),
                                   flicker_sum / flicker_count if flicker_count else 0.0))


main()
