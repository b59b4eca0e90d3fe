#!/usr/bin/env python3
"""Writes skylight.hdr beside itself: a small latitude-longitude environment of our own for
the image-dome example (128 x 64 pixels, Radiance RGBE, run-length encoded scanlines).

The top row is the zenith, the middle row the horizon, the left edge looks along -x (the
image's u runs round the horizon). Above the horizon a blue sky brightens towards the
horizon, with a small, very bright sun 35 degrees up and two warm panels low in the sky, so
that reflections show where the light comes from; below it a dim brown ground.

    python3 examples/res/skylight.py
"""

import math
import os

WIDTH, HEIGHT = 128, 64


def radiance(u, v):
    """Linear RGB radiance at image coordinates u, v in [0, 1)."""
    phi = 2.0 * math.pi * u
    elevation = math.pi * (0.5 - v)
    if elevation < 0.0:
        shade = 0.12 + 0.05 * math.cos(9.0 * phi)
        return (shade * 1.0, shade * 0.8, shade * 0.6)
    up = math.sin(elevation)
    sky = (0.25 + 0.55 * (1.0 - up), 0.45 + 0.45 * (1.0 - up), 0.95)
    # The sun: a disc of about 5 degrees, 35 degrees up at u = 0.3.
    sun_phi, sun_elevation = 2.0 * math.pi * 0.3, math.radians(35.0)
    cos_angle = (math.cos(elevation) * math.cos(sun_elevation) * math.cos(phi - sun_phi) +
                 math.sin(elevation) * math.sin(sun_elevation))
    if cos_angle > math.cos(math.radians(5.0)):
        return (400.0, 360.0, 300.0)
    glow = 2.0 * max(cos_angle, 0.0) ** 32
    sky = (sky[0] + glow, sky[1] + 0.9 * glow, sky[2] + 0.7 * glow)
    # Two warm panels 5 to 20 degrees up.
    for centre in (0.65, 0.85):
        if abs(u - centre) < 0.04 and math.radians(5.0) < elevation < math.radians(20.0):
            return (6.0, 3.5, 1.5)
    return sky


def rgbe(color):
    largest = max(color)
    if largest < 1e-32:
        return bytes((0, 0, 0, 0))
    mantissa, exponent = math.frexp(largest)
    scale = mantissa * 256.0 / largest
    return bytes((int(color[0] * scale), int(color[1] * scale), int(color[2] * scale),
                  exponent + 128))


def scanline(pixels):
    """One run-length encoded scanline: the marker, then each channel as literal chunks."""
    out = bytearray((2, 2, WIDTH >> 8, WIDTH & 0xFF))
    for channel in range(4):
        values = [p[channel] for p in pixels]
        for start in range(0, WIDTH, 128):
            chunk = values[start:start + 128]
            out.append(len(chunk))
            out.extend(chunk)
    return bytes(out)


def main():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "skylight.hdr")
    with open(path, "wb") as f:
        f.write(b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n")
        f.write(("-Y %d +X %d\n" % (HEIGHT, WIDTH)).encode("ascii"))
        for y in range(HEIGHT):
            row = [rgbe(radiance((x + 0.5) / WIDTH, (y + 0.5) / HEIGHT)) for x in range(WIDTH)]
            f.write(scanline(row))
    print(path)


if __name__ == "__main__":
    main()
