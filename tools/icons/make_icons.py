#!/usr/bin/env python3
"""Writes the program's icons as SVG text: the node icons embedded in the SDK
(vantu_sdk/icons/<name>.svg) and the interface's resource icons (vantu_gui/res/*.svg,
vantu_gui/res/grey/<name>-<state>.svg).

All icons share one drawing style, made to read on the dark interface at 16 px as well as at
48 px: a light-grey outline 20 units wide on a 288-unit canvas (about 1.1 px at 16 px), flat
fills in one accent colour per family of nodes, no text and no gradients.

    python3 tools/icons/make_icons.py          # from the repository's root

The raster images (vantu.ico and the menu PNGs) are made from these SVG files by
vantu_icon_raster (vantu_gui/tools/); see tools/icons/README.md.
"""

import math
import os
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

LINE = "#D6D6D6"   # outlines
DARK = "#2B2B2B"   # cut-outs and shadows on the accent fills
WHITE = "#FFFFFF"
WIDTH = 20

MAT = "#E58A3E"    # materials
LIGHT = "#F2C232"  # lights and emission
GEO = "#4F9BE0"    # geometry and transforms
TEX = "#5DBE6E"    # textures and colours
MATH = "#A787E0"   # maths and values
CAM = "#3DBFCB"    # camera, lens and sensor
ENV = "#3FAF92"    # environments
REND = "#8FA2BA"   # render settings, passes and files
RED = "#E0534A"
BLUE = "#4F7FE0"


# ---------------------------------------------------------------------------------------------
# Drawing primitives (288-unit canvas unless a transform says otherwise).

def _style(fill, stroke, width, extra=""):
    parts = [f'fill="{fill}"']
    if stroke:
        parts.append(f'stroke="{stroke}" stroke-width="{width:g}" stroke-linecap="round" '
                     f'stroke-linejoin="round"')
    if extra:
        parts.append(extra)
    return " ".join(parts)


def path(d, fill="none", stroke=LINE, width=WIDTH, extra=""):
    return f'<path d="{d}" {_style(fill, stroke, width, extra)}/>'


def circle(cx, cy, r, fill="none", stroke=LINE, width=WIDTH, extra=""):
    return f'<circle cx="{cx:g}" cy="{cy:g}" r="{r:g}" {_style(fill, stroke, width, extra)}/>'


def ellipse(cx, cy, rx, ry, fill="none", stroke=LINE, width=WIDTH, extra=""):
    return (f'<ellipse cx="{cx:g}" cy="{cy:g}" rx="{rx:g}" ry="{ry:g}" '
            f'{_style(fill, stroke, width, extra)}/>')


def rect(x, y, w, h, rx=0, fill="none", stroke=LINE, width=WIDTH, extra=""):
    return (f'<rect x="{x:g}" y="{y:g}" width="{w:g}" height="{h:g}" rx="{rx:g}" '
            f'{_style(fill, stroke, width, extra)}/>')


def poly(points, fill="none", stroke=LINE, width=WIDTH, closed=True, extra=""):
    pts = " ".join(f"{x:g},{y:g}" for x, y in points)
    tag = "polygon" if closed else "polyline"
    return f'<{tag} points="{pts}" {_style(fill, stroke, width, extra)}/>'


def line(x1, y1, x2, y2, stroke=LINE, width=WIDTH, extra=""):
    return path(f"M{x1:g} {y1:g}L{x2:g} {y2:g}", stroke=stroke, width=width, extra=extra)


def group(transform, *items):
    return f'<g transform="{transform}">' + "".join(items) + "</g>"


def arrow_head(x, y, angle, size=34, color=LINE, width=WIDTH):
    """An open arrow head whose tip is (x, y), pointing along angle (degrees)."""
    a = math.radians(angle)
    pts = []
    for side in (-1, 1):
        b = a + math.pi - side * math.radians(35)
        pts.append((x + size * math.cos(b), y + size * math.sin(b)))
    return path(f"M{pts[0][0]:.1f} {pts[0][1]:.1f}L{x:g} {y:g}L{pts[1][0]:.1f} {pts[1][1]:.1f}",
                stroke=color, width=width)


def arrow(x1, y1, x2, y2, color=LINE, width=WIDTH, size=34):
    angle = math.degrees(math.atan2(y2 - y1, x2 - x1))
    return line(x1, y1, x2, y2, stroke=color, width=width) + \
        arrow_head(x2, y2, angle, size, color, width)


# ---------------------------------------------------------------------------------------------
# Shared motifs.

def ball(fill, highlight=True, cx=144, cy=144, r=104):
    out = circle(cx, cy, r, fill=fill)
    if highlight:
        out += path(f"M{cx - 66:g} {cy - 18:g}A{r - 36:g} {r - 36:g} 0 0 1 {cx - 22:g} {cy - 64:g}",
                    stroke=WHITE, width=18, extra='stroke-opacity="0.75"')
    return out


def shade(cx=144, cy=144, r=104, opacity=0.35):
    """The dark crescent on the lower right of a matte ball."""
    a1, a2 = math.radians(-60), math.radians(150)
    x1, y1 = cx + r * math.cos(a1), cy + r * math.sin(a1)
    x2, y2 = cx + r * math.cos(a2), cy + r * math.sin(a2)
    return path(f"M{x1:.1f} {y1:.1f}A{r:g} {r:g} 0 1 1 {x2:.1f} {y2:.1f}"
                f"A{r * 1.15:.1f} {r * 1.15:.1f} 0 0 0 {x1:.1f} {y1:.1f}Z", fill=DARK, stroke=None,
                extra=f'fill-opacity="{opacity:g}"')


def badge(cx, cy, body, r=50, fill="#3A3A3A"):
    """A small round plate in a corner carrying a second sign."""
    return circle(cx, cy, r, fill=fill, width=16) + body


def slab(y, h, fill, x0=40, x1=248, skew=36, stroke=LINE, extra=""):
    """A flat layer seen from slightly above."""
    return poly([(x0 + skew, y), (x1, y), (x1 - skew, y + h), (x0, y + h)], fill=fill,
                stroke=stroke, extra=extra)


def frame_picture(x, y, w, h, fill=TEX):
    """A framed picture of a hill under a sun: any image."""
    out = rect(x, y, w, h, rx=18, fill="#3A3A3A")
    out += path(f"M{x + 14:g} {y + h - 14:g}L{x + w * 0.38:.1f} {y + h * 0.45:.1f}"
                f"L{x + w * 0.62:.1f} {y + h * 0.72:.1f}L{x + w * 0.74:.1f} {y + h * 0.58:.1f}"
                f"L{x + w - 14:g} {y + h - 14:g}Z", fill=fill, stroke=None)
    out += circle(x + w * 0.72, y + h * 0.3, min(w, h) * 0.1, fill=LIGHT, stroke=None)
    out += rect(x, y, w, h, rx=18)
    return out


def dome(fill, inner=""):
    out = path("M32 200A112 112 0 0 1 256 200Z", fill=fill)
    out += inner
    out += line(24, 200, 264, 200)
    out += ellipse(144, 200, 112, 30, stroke=LINE, width=14, extra='stroke-opacity="0.6"')
    return out


def gear(cx, cy, r_out, r_in, teeth, fill, hole):
    pts = []
    for i in range(teeth * 2):
        a0 = math.pi * i / teeth
        r = r_out if i % 2 == 0 else r_in
        for da in (-0.33, 0.33):
            a = a0 + da * math.pi / teeth
            pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    d = "M" + "L".join(f"{x:.1f} {y:.1f}" for x, y in pts) + "Z"
    return path(d, fill=fill) + circle(cx, cy, hole, fill="#2B2B2B")


def eye(open_=True, dashed=False):
    extra = 'stroke-dasharray="26 22"' if dashed else ""
    out = path("M24 128Q128 30 232 128Q128 226 24 128Z", fill="#3A3A3A", extra=extra)
    if open_:
        out += circle(128, 128, 40, fill=BLUE)
        out += circle(128, 128, 16, fill=DARK, stroke=None)
    return out


def sun_rays(cx, cy, r0, r1, n, color=LIGHT, width=WIDTH, phase=0.0):
    out = ""
    for i in range(n):
        a = 2 * math.pi * i / n + phase
        out += line(cx + r0 * math.cos(a), cy + r0 * math.sin(a), cx + r1 * math.cos(a),
                    cy + r1 * math.sin(a), stroke=color, width=width)
    return out


def wave(x0, x1, y, amp, periods, color=LINE, width=WIDTH):
    n = 48
    pts = []
    for i in range(n + 1):
        t = i / n
        pts.append((x0 + (x1 - x0) * t, y - amp * math.sin(2 * math.pi * periods * t)))
    return poly(pts, stroke=color, width=width, closed=False)


def curve_plot(points, color=LINE, width=WIDTH):
    return poly(points, stroke=color, width=width, closed=False)


def axes():
    return path("M48 40V240H256", width=16)


def sample(fn, x0, x1, y0, y1, n=40):
    """Plots fn over [0, 1] into the box x0..x1 (left to right), y0 (value 0) to y1 (value 1)."""
    return [(x0 + (x1 - x0) * i / n, y0 + (y1 - y0) * fn(i / n)) for i in range(n + 1)]


def cube_shape(fill, cx=144, cy=150, s=96):
    top = [(cx, cy - s), (cx + s, cy - s / 2), (cx, cy), (cx - s, cy - s / 2)]
    left = [(cx - s, cy - s / 2), (cx, cy), (cx, cy + s), (cx - s, cy + s / 2)]
    right = [(cx, cy), (cx + s, cy - s / 2), (cx + s, cy + s / 2), (cx, cy + s)]
    return (poly(left, fill=fill) + poly(right, fill=fill, extra='fill-opacity="1"') +
            poly(right, fill=DARK, stroke=None, extra='fill-opacity="0.3"') +
            poly(top, fill=WHITE, stroke=None, extra='fill-opacity="0.25"') +
            poly(top, fill="none") + poly(right))


def rgb_circles():
    return (circle(112, 112, 66, fill=RED, extra='fill-opacity="0.9"') +
            circle(176, 112, 66, fill=TEX, extra='fill-opacity="0.9"') +
            circle(144, 170, 66, fill=BLUE, extra='fill-opacity="0.9"'))


def play(cx, cy, s, fill):
    return poly([(cx - s * 0.55, cy - s), (cx + s, cy), (cx - s * 0.55, cy + s)], fill=fill)


def stop_square(cx, cy, s, fill):
    return rect(cx - s, cy - s, 2 * s, 2 * s, rx=10, fill=fill)


def folder(fill, x=32, y=56, w=224, h=176):
    return path(f"M{x} {y + h}V{y + 10}Q{x} {y} {x + 10} {y}H{x + 72}L{x + 96} {y + 24}"
                f"H{x + w - 10}Q{x + w} {y + 24} {x + w} {y + 34}V{y + h}Z", fill=fill)


def page(fill="#3A3A3A", x=56, y=28, w=176, h=232, fold=52):
    return (path(f"M{x} {y}H{x + w - fold}L{x + w} {y + fold}V{y + h}H{x}Z", fill=fill) +
            path(f"M{x + w - fold} {y}V{y + fold}H{x + w}"))


def checker_cells(x, y, size, n, color):
    out = rect(x, y, size, size, fill="#3A3A3A", stroke=None)
    cell = size / n
    for i in range(n):
        for j in range(n):
            if (i + j) % 2 == 0:
                out += rect(x + i * cell, y + j * cell, cell, cell, fill=color, stroke=None)
    return out + rect(x, y, size, size)


# ---------------------------------------------------------------------------------------------
# Node icons: the names the SDK embeds. Each function returns the drawing on the 288 canvas.

ICONS = {}


def icon(name):
    def register(fn):
        ICONS[name] = fn
        return fn
    return register


# Materials: a ball whose fill and sign tell the kind.

@icon("material")
def _():
    return ball(MAT)


@icon("lambert")
def _():
    return circle(144, 144, 104, fill=MAT) + shade(opacity=0.4) + circle(144, 144, 104)


@icon("orenNayar")
def _():
    dots = "".join(circle(x, y, 7, fill=DARK, stroke=None, extra='fill-opacity="0.5"')
                   for x, y in [(100, 100), (150, 84), (190, 120), (120, 150), (170, 170),
                                (98, 196), (206, 196), (146, 220), (72, 148)])
    return circle(144, 144, 104, fill=MAT) + dots + shade(opacity=0.35) + circle(144, 144, 104)


@icon("conductor")
def _():
    return ball("#C9875A") + path("M44 160Q144 120 244 160", stroke=DARK, width=18) + \
        circle(144, 144, 104)


@icon("metal")
def _():
    return ball("#AEB6C2") + path("M44 160Q144 120 244 160", stroke=DARK, width=18) + \
        path("M60 196Q144 170 228 196", stroke=DARK, width=12, extra='stroke-opacity="0.6"') + \
        circle(144, 144, 104)


@icon("dielectric")
def _():
    # A ray bent towards the normal on entering and away from it on leaving.
    return circle(144, 144, 104, fill=CAM, extra='fill-opacity="0.35"') + \
        path("M0 60L59 84L170 245L270 285", stroke=LIGHT, width=18) + circle(144, 144, 104)


@icon("glass")
def _():
    return circle(144, 144, 104, fill="#9FE3F0", extra='fill-opacity="0.55"') + \
        path("M84 112A66 66 0 0 1 128 74", stroke=WHITE, width=18) + \
        path("M196 180A66 66 0 0 1 168 208", stroke=WHITE, width=14) + circle(144, 144, 104)


@icon("water")
def _():
    return circle(144, 144, 104, fill="#3C86D8") + wave(56, 232, 120, 14, 2, WHITE, 16) + \
        wave(60, 228, 172, 14, 2, WHITE, 16) + circle(144, 144, 104)


@icon("plastic")
def _():
    return ball(RED) + circle(106, 104, 16, fill=WHITE, stroke=None)


@icon("ceramic")
def _():
    return ball("#E9DDC3") + path("M60 190Q144 230 228 190", stroke="#4F7FE0", width=18) + \
        circle(144, 144, 104)


@icon("urethane")
def _():
    return ball("#B8742E") + circle(144, 144, 124, stroke=LIGHT, width=12,
                                    extra='stroke-dasharray="30 18"')


@icon("polypropylene")
def _():
    dots = "".join(circle(x, y, 9, fill=WHITE, stroke=None, extra='fill-opacity="0.6"')
                   for x, y in [(120, 170), (170, 110), (184, 180), (140, 210), (96, 200)])
    return circle(144, 144, 104, fill="#D9D6CC") + dots + circle(144, 144, 104)


@icon("subsurface")
def _():
    return circle(144, 144, 104, fill="#C45A3A") + circle(144, 144, 64, fill=MAT, stroke=None) + \
        circle(144, 144, 30, fill=LIGHT, stroke=None) + \
        path("M56 60L104 110L92 150L130 170", stroke=WHITE, width=14) + circle(144, 144, 104)


@icon("emitter")
def _():
    return sun_rays(144, 144, 104, 136, 12, LIGHT, 18) + ball(LIGHT, cx=144, cy=144, r=84)


@icon("principled")
def _():
    sliders = (line(176, 204, 244, 204, width=12) + circle(198, 204, 10, fill=LINE, stroke=None) +
               line(176, 232, 244, 232, width=12) + circle(226, 232, 10, fill=LINE, stroke=None))
    return ball(MAT, cx=128, cy=128, r=96) + badge(210, 218, sliders, 54)


@icon("uber")
def _():
    star = poly([(210 + 34 * math.cos(math.radians(-90 + 72 * i)) * (1 if i % 2 == 0 else 1),
                  218 + 34 * math.sin(math.radians(-90 + 72 * i))) for i in (0, 2, 4, 1, 3)],
                fill=LIGHT, width=8)
    return ball(MAT, cx=128, cy=128, r=96) + badge(210, 218, star, 54)


@icon("pbr")
def _():
    return ball(MAT, cx=128, cy=128, r=96) + checker_cells(170, 176, 88, 3, TEX)


@icon("blendMaterial")
def _():
    return path("M144 40A104 104 0 0 0 144 248Z", fill=MAT, stroke=None) + \
        path("M144 40A104 104 0 0 1 144 248Z", fill=BLUE, stroke=None) + \
        line(144, 40, 144, 248, width=14) + circle(144, 144, 104)


@icon("stackMaterial")
def _():
    return "".join(ellipse(144, y, 108, 40, fill=c) for y, c in
                   [(206, "#B86A2E"), (146, MAT), (86, "#F0A868")])


@icon("nullMaterial")
def _():
    return circle(144, 144, 104, extra='stroke-dasharray="30 22"') + line(70, 218, 218, 70)


@icon("layer")
def _():
    return slab(110, 68, MAT)


@icon("sheet")
def _():
    return path("M44 176Q100 80 168 112T252 72L236 120Q180 164 120 148T60 216Z", fill=MAT)


@icon("complexLayer")
def _():
    return slab(104, 80, MAT) + wave(84, 204, 144, 14, 2, DARK, 14)


@icon("complexSheet")
def _():
    return ICONS["sheet"]() + wave(96, 200, 150, 10, 2, DARK, 12)


@icon("complexMaterial")
def _():
    return ball(MAT) + wave(72, 216, 176, 16, 2, DARK, 16) + circle(144, 144, 104)


@icon("layeredConductor")
def _():
    return slab(156, 64, "#AEB6C2") + slab(72, 56, CAM, extra='fill-opacity="0.4"')


@icon("layeredDielectric")
def _():
    return slab(156, 64, CAM) + slab(72, 56, WHITE, extra='fill-opacity="0.25"')


@icon("thinFilm")
def _():
    return slab(120, 60, "#3A3A3A") + line(88, 138, 220, 138, stroke="#E05AA8", width=12) + \
        line(80, 154, 212, 154, stroke=LIGHT, width=12) + \
        line(72, 170, 204, 170, stroke=CAM, width=12) + slab(120, 60, "none")


@icon("scattering")
def _():
    dots = "".join(circle(x, y, 9, fill=LINE, stroke=None)
                   for x, y in [(64, 84), (220, 70), (236, 180), (60, 220), (150, 240)])
    return circle(144, 144, 112, fill=CAM, stroke=None, extra='fill-opacity="0.2"') + dots + \
        path("M40 144L100 116L126 176L178 96L212 156", stroke=LIGHT) + \
        arrow_head(212, 156, 60, 30, LIGHT)


@icon("emitterProjector")
def _():
    return poly([(150, 112), (264, 60), (264, 228), (150, 176)], fill=LIGHT,
                extra='fill-opacity="0.45"') + rect(28, 96, 118, 96, rx=16, fill="#3A3A3A") + \
        circle(146, 144, 26, fill=LIGHT)


# Lights.

@icon("light")
def _():
    return path("M144 32A76 76 0 0 1 192 168L188 196H100L96 168A76 76 0 0 1 144 32Z",
                fill=LIGHT) + line(104, 222, 184, 222) + line(116, 252, 172, 252)


@icon("pointLight")
def _():
    return sun_rays(144, 144, 64, 124, 8, LIGHT) + circle(144, 144, 40, fill=LIGHT)


@icon("directionalLight")
def _():
    return "".join(arrow(x, 40, x + 70, 220, LIGHT, 20) for x in (36, 106, 176))


@icon("sun")
def _():
    return sun_rays(144, 180, 92, 132, 7, LIGHT, 20, phase=math.pi) + \
        path("M76 180A68 68 0 0 1 212 180Z", fill=LIGHT) + line(28, 212, 260, 212) + \
        line(68, 244, 220, 244, width=14)


@icon("spotLight")
def _():
    return poly([(120, 104), (168, 104), (248, 256), (40, 256)], fill=LIGHT,
                extra='fill-opacity="0.4"', stroke=None) + \
        path("M96 104V60Q96 28 144 28Q192 28 192 60V104Z", fill="#3A3A3A") + \
        ellipse(144, 104, 48, 14, fill=LIGHT)


@icon("areaLight")
def _():
    return poly([(72, 40), (264, 40), (216, 104), (24, 104)], fill=LIGHT) + \
        "".join(arrow(x, 136, x, 240, LIGHT, 18, 28) for x in (64, 144, 224))


# Geometry.

@icon("geometry")
def _():
    return poly([(144, 32), (256, 224), (32, 224)], fill=GEO) + \
        poly([(144, 32), (184, 224)], closed=False) + \
        poly([(184, 224), (256, 224), (144, 32)], fill=DARK, stroke=None,
             extra='fill-opacity="0.3"')


@icon("mesh")
def _():
    pts = [(40, 200), (112, 236), (196, 212), (252, 160), (96, 120), (176, 120), (132, 44),
           (224, 84)]
    edges = [(0, 1), (1, 2), (2, 3), (0, 4), (1, 4), (1, 5), (2, 5), (3, 5), (4, 5), (4, 6),
             (5, 6), (5, 7), (3, 7), (6, 7)]
    outline = poly([pts[i] for i in (0, 1, 2, 3, 7, 6, 4)], fill=GEO, stroke=None)
    return outline + "".join(line(*pts[a], *pts[b], width=14) for a, b in edges) + \
        "".join(circle(x, y, 12, fill=LINE, stroke=None) for x, y in pts)


@icon("cube")
def _():
    return cube_shape(GEO)


@icon("sphere")
def _():
    return circle(144, 144, 108, fill=GEO) + ellipse(144, 144, 108, 38, width=12) + \
        ellipse(144, 144, 44, 108, width=12) + circle(144, 144, 108)


@icon("cylinder")
def _():
    return path("M56 72V216A88 32 0 0 0 232 216V72Z", fill=GEO) + \
        path("M232 72V216A88 32 0 0 1 144 248V104A88 32 0 0 0 232 72Z", fill=DARK, stroke=None,
             extra='fill-opacity="0.3"') + ellipse(144, 72, 88, 32, fill="#7DB6EA")


@icon("disk")
def _():
    return ellipse(144, 152, 120, 60, fill=GEO) + ellipse(144, 152, 16, 8, fill=LINE, stroke=None)


@icon("plane")
def _():
    return poly([(76, 76), (268, 76), (212, 212), (20, 212)], fill=GEO) + \
        line(144, 76, 116, 212, width=12) + line(48, 144, 240, 144, width=12)


@icon("groundPlane")
def _():
    return line(20, 100, 268, 100, width=14) + \
        poly([(20, 140), (268, 140), (268, 256), (20, 256)], fill=GEO, stroke=None) + \
        "".join(line(144 + dx * 0.25, 140, 144 + dx, 256, width=12) for dx in (-180, -80, 0, 80,
                                                                               180)) + \
        line(20, 140, 268, 140) + line(20, 186, 268, 186, width=12)


@icon("xform")
def _():
    return arrow(144, 144, 144, 32, GEO) + arrow(144, 144, 256, 144, RED) + \
        arrow(144, 144, 56, 232, TEX) + circle(144, 144, 22, fill=LINE, stroke=None)


# Camera and optics.

@icon("camera")
def _():
    return path("M28 100Q28 80 48 80H92L112 52H176L196 80H240Q260 80 260 100V220Q260 240 240 "
                "240H48Q28 240 28 220Z", fill="#3A3A3A") + circle(144, 160, 56, fill=CAM) + \
        circle(144, 160, 22, fill=DARK, stroke=None) + circle(222, 112, 10, fill=LIGHT,
                                                              stroke=None)


@icon("lens")
def _():
    return path("M144 28Q212 144 144 260Q76 144 144 28Z", fill=CAM, extra='fill-opacity="0.6"') + \
        line(24, 100, 144, 100, width=18) + line(144, 100, 264, 188, width=18) + \
        line(24, 188, 144, 188, width=18) + line(144, 188, 264, 100, width=18)


@icon("lensFilter")
def _():
    hatch = "".join(line(144 + d - 60, 200 - d * 0.3 + 0, 144 + d + 20, 88 - d * 0.3, width=10,
                         extra='stroke-opacity="0.5"') for d in (-60, -20, 20, 60))
    return circle(144, 144, 110, fill="#3A3A3A") + circle(144, 144, 80, fill=CAM,
                                                          extra='fill-opacity="0.6"') + hatch


@icon("sensor")
def _():
    pins = "".join(line(x, 28, x, 60, width=14) + line(x, 228, x, 260, width=14)
                   for x in (96, 144, 192)) + \
        "".join(line(28, y, 60, y, width=14) + line(228, y, 260, y, width=14)
                for y in (96, 144, 192))
    return pins + rect(60, 60, 168, 168, rx=18, fill="#3A3A3A") + \
        checker_cells(96, 96, 96, 2, CAM)


@icon("region")
def _():
    return rect(40, 40, 208, 208, rx=6, extra='stroke-dasharray="24 20"') + \
        rect(92, 92, 104, 104, rx=8, fill=CAM, extra='fill-opacity="0.5"') + \
        path("M40 96V40H96M192 40H248V96M248 192V248H192M96 248H40V192", width=24)


# Textures and colours.

@icon("texture")
def _():
    return frame_picture(36, 52, 216, 184)


@icon("fileTexture")
def _():
    return page() + path("M76 236L124 160L156 204L176 180L212 236Z", fill=TEX, stroke=None) + \
        circle(168, 124, 16, fill=LIGHT, stroke=None)


@icon("color")
def _():
    return rgb_circles()


@icon("colorBlend")
def _():
    return rect(36, 36, 140, 140, rx=16, fill=RED) + \
        rect(112, 112, 140, 140, rx=16, fill=BLUE, extra='fill-opacity="0.9"') + \
        rect(112, 112, 64, 64, fill="#9A4F9A", stroke=None) + \
        rect(36, 36, 140, 140, rx=16)


@icon("rgbXform")
def _():
    return "".join(rect(x, 200 - h, 44, h, rx=6, fill=c)
                   for x, h, c in [(44, 120, RED), (122, 160, TEX), (200, 90, BLUE)]) + \
        line(28, 236, 260, 236, width=16) + path("M40 60Q144 0 240 72", width=14) + \
        arrow_head(240, 72, 40, 28)


@icon("checker")
def _():
    return checker_cells(40, 40, 208, 4, TEX)


@icon("grid")
def _():
    return rect(40, 40, 208, 208, rx=6, fill="#3A3A3A") + \
        "".join(line(40 + 52 * i, 40, 40 + 52 * i, 248, stroke=TEX, width=14) +
                line(40, 40 + 52 * i, 248, 40 + 52 * i, stroke=TEX, width=14) for i in (1, 2, 3)) + \
        rect(40, 40, 208, 208, rx=6)


@icon("randomColor")
def _():
    colours = [RED, LIGHT, TEX, BLUE, MATH, MAT, CAM, "#E05AA8", GEO]
    return "".join(rect(40 + 72 * (i % 3), 40 + 72 * (i // 3), 64, 64, rx=10, fill=c,
                        width=12) for i, c in enumerate(colours))


@icon("bumpMap")
def _():
    return path("M28 240V156Q60 96 92 156T156 156T220 156Q244 120 260 140V240Z", fill=TEX) + \
        arrow(92, 100, 92, 40, LINE, 14, 24) + arrow(188, 104, 188, 44, LINE, 14, 24)


@icon("normalMap")
def _():
    return rect(36, 116, 216, 132, rx=16, fill="#8080F0") + \
        arrow(84, 116, 60, 36, LINE, 16, 28) + arrow(144, 116, 144, 28, LINE, 16, 28) + \
        arrow(204, 116, 228, 36, LINE, 16, 28)


@icon("thicknessMap")
def _():
    return poly([(28, 188), (260, 120), (260, 236), (28, 236)], fill=TEX) + \
        arrow(200, 176, 200, 140, LINE, 14, 22) + arrow(200, 176, 200, 224, LINE, 14, 22) + \
        arrow(72, 210, 72, 190, LINE, 12, 16)


@icon("texform")
def _():
    return rect(36, 36, 144, 144, rx=10, fill=TEX, extra='fill-opacity="0.4"') + \
        group("rotate(-20 172 172)", rect(112, 112, 120, 120, rx=10, fill=TEX)) + \
        path("M60 220Q60 244 100 244", width=14) + arrow_head(100, 244, 0, 24)


@icon("complexIor")
def _():
    return rect(24, 144, 240, 112, fill=TEX, stroke=None, extra='fill-opacity="0.35"') + \
        line(24, 144, 264, 144) + arrow(48, 32, 144, 144, LIGHT) + \
        path("M144 144L170 200", stroke=LIGHT) + \
        wave(170, 250, 216, 14, 2, LIGHT, 14)


@icon("temperature")
def _():
    return path("M120 180V60A24 24 0 0 1 168 60V180A48 48 0 1 1 120 180Z", fill="#3A3A3A") + \
        rect(134, 100, 20, 110, fill=RED, stroke=None) + circle(144, 216, 30, fill=RED,
                                                                stroke=None) + \
        line(200, 80, 236, 80, width=14) + line(200, 120, 236, 120, width=14) + \
        line(200, 160, 236, 160, width=14)


@icon("spd")
def _():
    pts = sample(lambda t: 0.25 + 0.55 * math.exp(-((t - 0.3) / 0.12) ** 2) +
                 0.3 * math.exp(-((t - 0.72) / 0.08) ** 2), 64, 248, 232, 40)
    return axes() + curve_plot(pts, LIGHT, 18)


@icon("spectrum")
def _():
    bands = ["#7A3CE0", "#3C5AE0", "#3CB4E0", "#3CE07A", "#D2E03C", "#E0963C", "#E03C3C"]
    out = "".join(rect(40 + i * 30, 168, 30, 72, fill=c, stroke=None) for i, c in enumerate(bands))
    pts = sample(lambda t: 0.2 + 0.7 * math.sin(math.pi * t) ** 2, 40, 250, 150, 30)
    return out + rect(40, 168, 210, 72, rx=4) + curve_plot(pts, LINE, 18)


# Maths and values.

@icon("maths")
def _():
    return rect(32, 32, 224, 224, rx=28, fill=MATH) + line(64, 92, 124, 92, WHITE) + \
        line(94, 62, 94, 122, WHITE) + line(164, 92, 224, 92, WHITE) + \
        line(68, 172, 120, 224, WHITE) + line(120, 172, 68, 224, WHITE) + \
        line(164, 198, 224, 198, WHITE) + circle(194, 170, 8, fill=WHITE, stroke=None) + \
        circle(194, 226, 8, fill=WHITE, stroke=None)


@icon("number")
def _():
    return rect(32, 32, 224, 224, rx=28, fill=MATH) + \
        line(116, 64, 96, 224, WHITE, 24) + line(188, 64, 168, 224, WHITE, 24) + \
        line(68, 112, 228, 112, WHITE, 24) + line(60, 176, 220, 176, WHITE, 24)


@icon("vectorToScalar")
def _():
    return "".join(rect(28, y, 64, 48, rx=8, fill=c) for y, c in
                   [(48, RED), (120, TEX), (192, BLUE)]) + \
        path("M100 72Q140 72 160 144M100 216Q140 216 160 144M100 144H160", width=14) + \
        arrow(160, 144, 200, 144, LINE, 14, 22) + rect(208, 112, 60, 64, rx=8, fill=MATH)


@icon("scalarToVector")
def _():
    return rect(20, 112, 60, 64, rx=8, fill=MATH) + arrow(88, 144, 120, 144, LINE, 14, 22) + \
        path("M128 144Q148 72 188 72M128 144Q148 216 188 216M128 144H188", width=14) + \
        "".join(rect(196, y, 64, 48, rx=8, fill=c) for y, c in
                [(48, RED), (120, TEX), (192, BLUE)])


@icon("rampInOut")
def _():
    pts = sample(lambda t: t * t * (3 - 2 * t), 56, 248, 232, 48)
    return axes() + curve_plot(pts, MATH, 24)


@icon("dateTime")
def _():
    cells = "".join(rect(68 + 44 * (i % 4), 128 + 40 * (i // 4), 28, 24, rx=4, fill=MATH,
                         stroke=None) for i in range(8))
    return rect(36, 56, 216, 196, rx=20, fill="#3A3A3A") + \
        path("M36 108V76Q36 56 56 56H232Q252 56 252 76V108Z", fill=MATH) + \
        line(92, 32, 92, 76) + line(196, 32, 196, 76) + cells


@icon("timeSpan")
def _():
    return path("M72 36H216M72 252H216", width=24) + \
        path("M88 36Q88 112 144 144Q88 176 88 252H200Q200 176 144 144Q200 112 200 36Z",
             fill="#3A3A3A") + path("M108 236Q112 196 144 180Q176 196 180 236Z", fill=MATH,
                                    stroke=None) + path("M124 92H164L144 120Z", fill=MATH,
                                                        stroke=None)


@icon("location")
def _():
    return ellipse(144, 248, 64, 16, stroke=LINE, width=12) + \
        path("M144 248Q60 150 60 110A84 84 0 0 1 228 110Q228 150 144 248Z", fill=MATH) + \
        circle(144, 108, 30, fill="#2B2B2B")


@icon("string")
def _():
    quote = "M0 0H48V44Q48 84 12 100L4 88Q24 74 24 52H0Z"
    return group("translate(44 64)", path(quote, fill=MATH)) + \
        group("translate(116 64)", path(quote, fill=MATH)) + \
        line(44, 212, 244, 212) + line(44, 248, 180, 248)


@icon("renderFlags")
def _():
    return line(64, 28, 64, 264, width=24) + \
        path("M64 40Q112 16 160 48T256 56V164Q208 188 160 156T64 152Z", fill=REND) + \
        checker_cells(150, 74, 50, 2, WHITE)


@icon("filterCaustics")
def _():
    caustic = "M64 96Q144 80 144 140Q144 80 224 96"
    return circle(144, 100, 84, stroke=LINE, width=14) + path(caustic, stroke=LIGHT, width=16) + \
        poly([(72, 176), (216, 176), (160, 224), (160, 264), (128, 264), (128, 224)],
             fill=REND)


# Environments.

@icon("environment")
def _():
    return circle(144, 144, 108, fill=ENV) + \
        path("M92 64Q128 92 104 124Q84 150 124 170Q150 188 132 240", stroke=DARK, width=16,
             extra='stroke-opacity="0.5"') + \
        path("M196 56Q172 96 204 124Q236 150 216 200", stroke=DARK, width=16,
             extra='stroke-opacity="0.5"') + ellipse(144, 144, 108, 40, width=12) + \
        circle(144, 144, 108)


@icon("imageDome")
def _():
    hills = path("M40 200L104 128L148 176L184 140L248 200Z", fill=TEX, stroke=None)
    return dome("#3A3A3A", hills + circle(190, 104, 16, fill=LIGHT, stroke=None))


@icon("skyDome")
def _():
    cloud = path("M92 176Q80 144 112 140Q120 112 152 124Q180 108 188 140Q216 144 204 176Z",
                 fill=WHITE, stroke=None, extra='fill-opacity="0.85"')
    return dome("#3F8FD8", circle(196, 112, 26, fill=LIGHT, stroke=None) + cloud)


@icon("disableDome")
def _():
    return dome("#3A3A3A") + line(56, 248, 232, 56, stroke=RED, width=24)


# Render settings, passes, files.

@icon("renderPass")
def _():
    return "".join(rect(40 + 36 * i, 40 + 36 * i, 136, 136, rx=14, fill=c) for i, c in
                   enumerate(["#3A3A3A", "#5A6A80", REND]))


@icon("settings")
def _():
    return gear(144, 144, 112, 84, 8, REND, 34)


@icon("tonemapping")
def _():
    pts = sample(lambda t: 1 - math.exp(-4 * t), 56, 248, 200, 48)
    bar = "".join(rect(48 + i * 40, 224, 40, 28, fill=c, stroke=None) for i, c in
                  enumerate(["#1E1E1E", "#4A4A4A", "#7A7A7A", "#ABABAB", "#E0E0E0"]))
    return path("M48 28V200H256", width=16) + curve_plot(pts, REND, 22) + bar + \
        rect(48, 224, 200, 28, rx=2, width=12)


@icon("path")
def _():
    return page("#3A3A3A") + path("M96 200L132 164L156 188L192 140", stroke=REND) + \
        arrow_head(192, 140, -53, 28, REND)


@icon("dir")
def _():
    return folder(REND) + path("M32 108H256", width=14, extra='stroke-opacity="0.6"')


# The interface's own icons.

@icon("misc")
def _():
    return rect(32, 64, 224, 160, rx=32, fill="#3A3A3A") + \
        "".join(circle(x, 144, 20, fill=LINE, stroke=None) for x in (88, 144, 200))


def question_mark(color):
    return path("M92 108A52 52 0 1 1 172 152Q144 170 144 196", stroke=color, width=36) + \
        circle(144, 246, 20, fill=color, stroke=None)


@icon("missing")
def _():
    return question_mark("#B6B6B6")


@icon("nodeHelp")
def _():
    return path("M144 72Q96 44 32 56V232Q96 220 144 248Q192 220 256 232V56Q192 44 144 72Z",
                fill="#3A3A3A") + line(144, 72, 144, 248) + \
        path("M64 104Q92 100 116 112M64 144Q92 140 116 152M172 112Q196 100 224 104"
             "M172 152Q196 140 224 144", width=12)


@icon("visible")
def _():
    return eye(True)


@icon("hidden")
def _():
    return eye(False) + path("M48 128Q128 196 208 128", width=20) + line(40, 216, 216, 40,
                                                                       stroke=RED, width=22)


@icon("inherit")
def _():
    return eye(True, dashed=True) + arrow(206, 246, 206, 180, LIGHT, 18, 26)


# Canvases other than 288 x 288: the size given as text and the scale from the 288 design.
CANVAS = {
    "hidden": ("256", "256"),
    "inherit": ("256", "256"),
    "visible": ("256", "256"),
    "sheet": ("244.67", "251.03"),
    "vantu": ("33.75", "49.77"),
}
# Drawn for their own canvas: no scaling from 288.
NATIVE = {"hidden", "inherit", "visible"}


def vantu_mark():
    """The product's icon on its tall canvas: a crystal that splits white light into bands."""
    bands = ["#7A3CE0", "#3C5AE0", "#3CB4E0", "#3CE07A", "#D2E03C", "#E0963C", "#E03C3C",
             "#B02A2A"]
    out = path("M16.9 1.5L32.2 14.5L16.9 48.3L1.5 14.5Z", fill="#2E3A4A", stroke=LINE, width=2.2)
    for i, c in enumerate(bands):
        x = 9.2 + i * 2.2
        out += path(f"M16.9 14.5L{x:.2f} 40L{x + 2.2:.2f} 40Z", fill=c, stroke=None)
    out += path("M16.9 1.5V14.5M1.5 14.5H32.2", stroke=LINE, width=1.4,
                extra='stroke-opacity="0.7"')
    return out


NODE_ICON_NAMES = [
    "areaLight", "vantu", "blendMaterial", "bumpMap", "camera", "ceramic", "checker", "color",
    "colorBlend", "complexIor", "complexLayer", "complexMaterial", "complexSheet", "conductor",
    "cube", "cylinder", "dateTime", "dielectric", "dir", "directionalLight", "disableDome",
    "disk", "emitter", "emitterProjector", "environment", "fileTexture", "filterCaustics",
    "geometry", "glass", "grid", "groundPlane", "hidden", "imageDome", "inherit", "lambert",
    "layer", "layeredConductor", "layeredDielectric", "lens", "lensFilter", "light", "location",
    "material", "maths", "mesh", "metal", "misc", "missing", "nodeHelp", "normalMap",
    "nullMaterial", "number", "orenNayar", "path", "pbr", "plane", "plastic", "pointLight",
    "polypropylene", "principled", "rampInOut", "randomColor", "region", "renderFlags",
    "renderPass", "rgbXform", "scalarToVector", "scattering", "sensor", "settings", "sheet",
    "skyDome", "spd", "spectrum", "sphere", "spotLight", "stackMaterial", "string", "subsurface",
    "sun", "temperature", "texform", "texture", "thicknessMap", "thinFilm", "timeSpan",
    "tonemapping", "uber", "urethane", "vectorToScalar", "visible", "water", "xform",
]


def document(width, height, body, bom=True):
    head = ("\ufeff" if bom else "") + '<?xml version="1.0" encoding="UTF-8"?>\n'
    head += ('<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" '
             '"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd">\n')
    vw = f"{float(width):.2f}"
    vh = f"{float(height):.2f}"
    head += (f'<svg version="1.1" xmlns="http://www.w3.org/2000/svg" width="{width}px" '
             f'height="{height}px" viewBox="0 0 {vw} {vh}">\n')
    return head + body + "\n</svg>\n"


def node_icon_document(name):
    if name == "vantu":
        width, height = CANVAS[name]
        return document(width, height, vantu_mark())
    body = ICONS[name]()
    width, height = CANVAS.get(name, ("288", "288"))
    if name not in NATIVE and (width, height) != ("288", "288"):
        w, h = float(width), float(height)
        s = min(w, h) / 288.0
        body = group(f"translate({(w - 288 * s) / 2:.2f} {(h - 288 * s) / 2:.2f}) scale({s:.4f})",
                     body)
    return document(width, height, body)


# ---------------------------------------------------------------------------------------------
# Resource icons (:/res/): toolbar and menu pictures, the same style.

def render_frame(sign, accent):
    return rect(24, 48, 240, 192, rx=24, fill="#3A3A3A") + sign(144, 144, 52, accent)


def ipr_arrows(color):
    return path("M60 144A84 84 0 0 1 212 96", stroke=color, width=22) + \
        arrow_head(212, 96, 60, 32, color, 22) + \
        path("M228 144A84 84 0 0 1 76 192", stroke=color, width=22) + \
        arrow_head(76, 192, 240, 32, color, 22)


GO = "#4CC35A"
STOP = "#E0534A"
GREY_OFF = "#6A6A6A"

RES = {
    "blank": "",
    "clipboard": rect(56, 48, 176, 212, rx=18, fill="#3A3A3A") +
    rect(104, 28, 80, 44, rx=12, fill=REND) + line(92, 120, 196, 120, width=16) +
    line(92, 164, 196, 164, width=16) + line(92, 208, 160, 208, width=16),
    "go": play(152, 144, 100, GO),
    "stop": stop_square(144, 144, 92, STOP),
    "render-start": render_frame(play, GO),
    "render-stop": render_frame(stop_square, STOP),
    "render-disabled": render_frame(play, GREY_OFF),
    "ipr-start": ipr_arrows(LINE) + play(150, 144, 44, GO),
    "ipr-stop": ipr_arrows(LINE) + stop_square(144, 144, 38, STOP),
    "ipr-disabled": ipr_arrows(GREY_OFF) + play(150, 144, 44, GREY_OFF),
    "mat-ipr-start": ball(MAT, cx=124, cy=124, r=96) + badge(212, 212, play(218, 212, 30, GO), 56),
    "mat-ipr-stop": ball(MAT, cx=124, cy=124, r=96) +
    badge(212, 212, stop_square(212, 212, 26, STOP), 56),
    "orbit": ellipse(144, 144, 120, 52, width=18) + arrow_head(240, 176, 150, 34) +
    circle(144, 144, 40, fill=GEO),
    "pan": arrow(144, 144, 144, 28) + arrow(144, 144, 144, 260) + arrow(144, 144, 28, 144) +
    arrow(144, 144, 260, 144) + circle(144, 144, 26, fill=LINE, stroke=None),
    "zoom": circle(120, 120, 80, fill="#3A3A3A") + line(178, 178, 256, 256, width=32) +
    line(88, 120, 152, 120) + line(120, 88, 120, 152),
    # Pictures of the edit and file menus, rasterised to PNG.
    "new": page(),
    "open": folder("#3A3A3A") + path("M32 232L72 124H276L232 232Z", fill=REND),
    "save": path("M40 40H212L248 76V248H40Z", fill="#3A3A3A") +
    rect(84, 40, 112, 72, fill=REND, width=14) + rect(80, 160, 128, 88, fill=LINE, stroke=None),
    "copy": rect(40, 32, 148, 176, rx=14, fill="#3A3A3A") +
    rect(100, 80, 148, 176, rx=14, fill="#4A4A4A"),
    "cut": circle(88, 216, 36, fill="#3A3A3A") + circle(200, 216, 36, fill="#3A3A3A") +
    line(112, 188, 208, 32, width=22) + line(176, 188, 80, 32, width=22),
    "paste": rect(40, 48, 160, 200, rx=18, fill="#3A3A3A") +
    rect(80, 28, 80, 40, rx=12, fill=REND) + rect(120, 112, 128, 148, rx=12, fill="#4A4A4A"),
}
RES_PNG = ["new", "open", "save", "copy", "cut", "paste"]


# ---------------------------------------------------------------------------------------------
# Grey button images (:/res/grey/<name>-<state>.svg): one glyph, four states. The glyph colour
# carries the state; hovered and pressed buttons also get a faint plate.

GREY_STATES = {
    "normal": ("#A8A8A8", None),
    "hovered": ("#E6E6E6", ("#FFFFFF", 0.10)),
    "pressed": ("#FFFFFF", ("#000000", 0.35)),
    "disabled": ("#5C5C5C", None),
}


def grey_arrow(angle):
    def draw(c):
        return group(f"rotate({angle} 144 144)",
                     path("M72 108L144 180L216 108", stroke=c, width=32))
    return draw


def grey_undo(flip):
    def draw(c):
        body = path("M96 104H176A64 64 0 0 1 176 232H104", stroke=c, width=28) + \
            path("M136 56L80 104L136 152", stroke=c, width=28)
        return group("translate(288 0) scale(-1 1)", body) if flip else body
    return draw


def grey_lock(locked):
    def draw(c):
        shackle = "M96 136V96A48 48 0 0 1 192 96V136" if locked else \
            "M96 136V96A48 48 0 0 1 192 96V72"
        if not locked:
            shackle = "M96 136V96A48 48 0 0 1 192 80"
        return path(shackle, stroke=c, width=26) + rect(68, 136, 152, 116, rx=20, fill=c,
                                                         stroke=None) + \
            circle(144, 188, 16, fill="#2B2B2B", stroke=None)
    return draw


def grey_eye(show):
    def draw(c):
        out = path("M28 144Q144 40 260 144Q144 248 28 144Z", stroke=c, width=24) + \
            circle(144, 144, 40, fill=c, stroke=None)
        if not show:
            out += line(56, 240, 232, 48, stroke=c, width=24)
        return out
    return draw


GREY = {
    "arrow-down": grey_arrow(0),
    "arrow-left": grey_arrow(90),
    "arrow-up": grey_arrow(180),
    "arrow-right": grey_arrow(270),
    "undo": grey_undo(False),
    "redo": grey_undo(True),
    "locked": grey_lock(True),
    "unlocked": grey_lock(False),
    "show-unref": grey_eye(True),
    "hide-unref": grey_eye(False),
    "combined": lambda c: rect(56, 56, 176, 176, rx=20, stroke=c, width=24) +
    line(100, 112, 188, 112, stroke=c, width=20) + line(100, 176, 188, 176, stroke=c, width=20),
    "separate": lambda c: rect(40, 40, 88, 88, rx=14, stroke=c, width=22) +
    rect(160, 40, 88, 88, rx=14, stroke=c, width=22) +
    rect(40, 160, 88, 88, rx=14, stroke=c, width=22) +
    rect(160, 160, 88, 88, rx=14, stroke=c, width=22),
    "exitfullscreen": lambda c: path("M112 40V112H40M176 40V112H248M112 248V176H40"
                                     "M176 248V176H248", stroke=c, width=28),
    "matrix": lambda c: path("M84 48H52V240H84M204 48H236V240H204", stroke=c, width=24) +
    "".join(circle(108 + 36 * i, 96 + 48 * j, 12, fill=c, stroke=None)
            for i in range(3) for j in range(3)),
    "output-link": lambda c: path("M120 176L168 112", stroke=c, width=26) +
    path("M104 136L80 160A40 40 0 0 0 136 216L160 192M184 152L208 128A40 40 0 0 0 152 72"
         "L128 96", stroke=c, width=26),
    "small-button": lambda c: rect(48, 96, 192, 96, rx=40, stroke=c, width=24) +
    circle(144, 144, 16, fill=c, stroke=None),
    "x": lambda c: line(80, 80, 208, 208, stroke=c, width=32) +
    line(208, 80, 80, 208, stroke=c, width=32),
    "xform": lambda c: path("M144 40V248M40 144H248", stroke=c, width=24) +
    path("M112 72L144 40L176 72M112 216L144 248L176 216M72 112L40 144L72 176"
         "M216 112L248 144L216 176", stroke=c, width=24),
    "file-browse": lambda c: folder("none") .replace(f'stroke="{LINE}"', f'stroke="{c}"') +
    "".join(circle(x, 172, 14, fill=c, stroke=None) for x in (100, 144, 188)),
}
# file-browse sits in :/res/ with its states; the others in :/res/grey/.
RES_STATE_SETS = {"file-browse"}


def splash_screen():
    """The splash picture, 800 x 463: the product's crystal before eight spectral arcs, one per
    wavelength a path carries; the splash screen puts its own texts over the right side."""
    bands = ["#7A3CE0", "#3C5AE0", "#3CB4E0", "#3CE07A", "#D2E03C", "#E0963C", "#E03C3C",
             "#B02A2A"]
    out = rect(0, 0, 800, 463, fill="#1F2329", stroke=None)
    for i, c in enumerate(bands):
        r = 330 - i * 16
        out += path(f"M{200 - r} 463A{r} {r} 0 0 1 {200 + r} 463", stroke=c, width=10,
                    extra='stroke-opacity="0.6"')
    out += group("translate(132 200) scale(4.0)", vantu_mark())
    return out


def grey_document(name, state):
    colour, plate = GREY_STATES[state]
    body = ""
    if plate:
        body += rect(8, 8, 272, 272, rx=40, fill=plate[0], stroke=None,
                     extra=f'fill-opacity="{plate[1]:g}"')
    body += GREY[name](colour)
    return document("288", "288", body, bom=False)


def write(path_, text):
    os.makedirs(os.path.dirname(path_), exist_ok=True)
    with open(path_, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def main():
    missing = [n for n in NODE_ICON_NAMES if n != "vantu" and n not in ICONS]
    extra = [n for n in ICONS if n not in NODE_ICON_NAMES]
    if missing or extra or len(NODE_ICON_NAMES) != 93:
        sys.exit(f"icon list out of step: missing {missing}, extra {extra}")
    for name in NODE_ICON_NAMES:
        write(os.path.join(ROOT, "vantu_sdk", "icons", name + ".svg"), node_icon_document(name))
    res = os.path.join(ROOT, "vantu_gui", "res")
    for name, body in RES.items():
        # The menu pictures are kept as PNG in the resources; their SVG sources stay here.
        folder_ = os.path.join(ROOT, "tools", "icons", "raster") if name in RES_PNG else res
        write(os.path.join(folder_, name + ".svg"), document("288", "288", body, bom=False))
    write(os.path.join(res, "splashscreen.svg"), document("800", "463", splash_screen(), bom=False))
    for name in GREY:
        folder_ = res if name in RES_STATE_SETS else os.path.join(res, "grey")
        for state in GREY_STATES:
            write(os.path.join(folder_, f"{name}-{state}.svg"), grey_document(name, state))
    write(os.path.join(res, "grey", "x-menu.svg"),
          document("288", "288", GREY["x"](LINE), bom=False))


if __name__ == "__main__":
    main()
