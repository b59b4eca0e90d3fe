#!/usr/bin/env python3
"""Writes the pictures of the dark style sheet as SVG text (tools/darkstyle/src/<name>.svg):
check boxes and radio buttons per state, arrows, tree branches, the dock buttons and the
window buttons. One look: flat shapes on an 18-unit canvas, light grey lines on the dark
palette, the interface's blue (0, 104, 180) for checked states, dimmed greys when disabled.

    python3 tools/darkstyle/make_darkstyle.py        # from the repository's root
    for f in tools/darkstyle/src/*.svg; do
        QT_QPA_PLATFORM=offscreen build/vantu_gui/vantu_icon_raster png \\
            "$f" vantu_gui/darkstyle/icons/$(basename "$f" .svg).png 36
    done

The PNGs are drawn at twice the size the sheet shows them, so they stay sharp on displays
with a device pixel ratio of 2; the sheet scales them down.
"""

import os

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
OUT = os.path.join(ROOT, "tools", "darkstyle", "src")

LINE = "#C8C8C8"
LINE_PRESSED = "#FFFFFF"
LINE_DISABLED = "#5C5C5C"
BOX = "#2A2A2A"
BOX_PRESSED = "#3A3A3A"
BOX_DISABLED = "#2A2A2A"
BLUE = "#0068B4"
BLUE_PRESSED = "#1A86D4"
BLUE_DISABLED = "#3A4A58"
MARK = "#FFFFFF"
MARK_DISABLED = "#8A8A8A"


def svg(body):
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="18" height="18" '
            'viewBox="0 0 18 18">' + body + "</svg>\n")


def box(fill, stroke):
    return (f'<rect x="2" y="2" width="14" height="14" rx="2.5" fill="{fill}" '
            f'stroke="{stroke}" stroke-width="1.3"/>')


def tick(color):
    return (f'<path d="M5 9.2L7.8 12L13 6.2" fill="none" stroke="{color}" stroke-width="2" '
            'stroke-linecap="round" stroke-linejoin="round"/>')


def bar(color):
    return (f'<path d="M5.5 9H12.5" stroke="{color}" stroke-width="2" '
            'stroke-linecap="round"/>')


def ring(fill, stroke):
    return (f'<circle cx="9" cy="9" r="6.6" fill="{fill}" stroke="{stroke}" '
            'stroke-width="1.3"/>')


def dot(color):
    return f'<circle cx="9" cy="9" r="3" fill="{color}"/>'


def chevron(points, color=LINE, width=1.8):
    d = "M" + "L".join(f"{x} {y}" for x, y in points)
    return (f'<path d="{d}" fill="none" stroke="{color}" stroke-width="{width}" '
            'stroke-linecap="round" stroke-linejoin="round"/>')


def lines(d, color="#6A6A6A", width=1):
    return f'<path d="{d}" fill="none" stroke="{color}" stroke-width="{width}"/>'


def cross(color, inset=5, width=1.6):
    a, b = inset, 18 - inset
    return (f'<path d="M{a} {a}L{b} {b}M{b} {a}L{a} {b}" stroke="{color}" '
            f'stroke-width="{width}" stroke-linecap="round"/>')


def two_windows(color):
    return (f'<rect x="6.5" y="3.5" width="8" height="7" fill="none" stroke="{color}" '
            'stroke-width="1.3"/>'
            f'<rect x="3.5" y="7.5" width="8" height="7" fill="{BOX}" stroke="{color}" '
            'stroke-width="1.3"/>')


ICONS = {
    "icon_arrow_down": chevron([(5, 7), (9, 11), (13, 7)]),
    "icon_arrow_up": chevron([(5, 11), (9, 7), (13, 11)]),
    "icon_arrow_left": chevron([(11, 5), (7, 9), (11, 13)]),
    "icon_arrow_right": chevron([(7, 5), (11, 9), (7, 13)]),
    "icon_branch_closed": chevron([(7, 5), (11, 9), (7, 13)], width=1.6),
    "icon_branch_open": chevron([(5, 7), (9, 11), (13, 7)], width=1.6),
    "icon_branch_end": lines("M9 0V9H18"),
    "icon_branch_more": lines("M9 0V18M9 9H18"),
    "icon_vline": lines("M9 0V18"),
    "icon_close": cross(LINE),
    "icon_restore": two_windows(LINE),
    "icon_undock": two_windows(LINE) + chevron([(12, 13), (15, 16)], width=1.3),
    "icon_window_close": cross(LINE, inset=4.5, width=1.4),
    "icon_window_maximize": ('<rect x="4" y="4" width="10" height="10" fill="none" '
                             f'stroke="{LINE}" stroke-width="1.3"/>'),
    "icon_window_minimize": f'<path d="M4 13.5H14" stroke="{LINE}" stroke-width="1.4"/>',
    "icon_window_restore": two_windows(LINE),
}

# Per state: suffix, box fill, box line, checked fill, checked line, tick, radio dot.
STATES = [
    ("", BOX, LINE, BLUE, BLUE, MARK, BLUE_PRESSED),
    ("_pressed", BOX_PRESSED, LINE_PRESSED, BLUE_PRESSED, LINE_PRESSED, MARK, BLUE_PRESSED),
    ("_disabled", BOX_DISABLED, LINE_DISABLED, BLUE_DISABLED, LINE_DISABLED, MARK_DISABLED,
     LINE_DISABLED),
]
for suffix, fill, stroke, checked_fill, checked_stroke, mark, radio_dot in STATES:
    ICONS["icon_checkbox_unchecked" + suffix] = box(fill, stroke)
    ICONS["icon_checkbox_checked" + suffix] = box(checked_fill, checked_stroke) + tick(mark)
    ICONS["icon_checkbox_indeterminate" + suffix] = box(fill, stroke) + bar(stroke)
    ICONS["icon_radiobutton_unchecked" + suffix] = ring(fill, stroke)
    ICONS["icon_radiobutton_checked" + suffix] = ring(fill, checked_stroke) + dot(radio_dot)


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, body in sorted(ICONS.items()):
        with open(os.path.join(OUT, name + ".svg"), "w", encoding="utf-8") as f:
            f.write(svg(body))
    print(f"{len(ICONS)} pictures in {os.path.relpath(OUT, ROOT)}")


if __name__ == "__main__":
    main()
