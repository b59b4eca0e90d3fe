#!/usr/bin/env python3
"""Writes preview1.vsa, the scene in which the material editor renders its preview: a sphere
wearing the shown material, two shadowless area lights that the camera does not see, and a
curved backdrop with a grid texture. The backdrop mesh is made here.

Remake it from the repository root with:

    python3 tools/preview/make_preview.py tools/preview/preview1.vsa

The build embeds the text into the interface (vantu_gui/CMakeLists.txt).
"""

import math
import sys

# The backdrop in its own frame (its transform turns y up into the world's z): a floor at
# y = 0 that runs from the front edge at z = FRONT back to a quarter circle of radius RADIUS,
# which bends it up into a wall at z = BACK that rises to y = TOP.
HALF_WIDTH = 2.208
FRONT = 2.208
BACK = -1.605
TOP = 3.050
RADIUS = 1.2
ACROSS = 24
FLOOR_STEPS = 10
BEND_STEPS = 16
WALL_STEPS = 8


def profile():
    """Points (y, z), outward normals (y, z) and arc lengths along the floor, bend and wall."""
    bend_z = BACK + RADIUS
    points = []
    for i in range(FLOOR_STEPS):
        points.append(((0.0, FRONT + (bend_z - FRONT) * i / FLOOR_STEPS), (1.0, 0.0)))
    for i in range(BEND_STEPS + 1):
        angle = 0.5 * math.pi * i / BEND_STEPS
        # The centre of the bend is at (RADIUS, bend_z); its normals point at the centre.
        y = RADIUS - RADIUS * math.cos(angle)
        z = bend_z - RADIUS * math.sin(angle)
        points.append(((y, z), (math.cos(angle), math.sin(angle))))
    for i in range(1, WALL_STEPS + 1):
        points.append(((RADIUS + (TOP - RADIUS) * i / WALL_STEPS, BACK), (0.0, 1.0)))
    lengths = [0.0]
    for (a, _), (b, _) in zip(points, points[1:]):
        lengths.append(lengths[-1] + math.hypot(b[0] - a[0], b[1] - a[1]))
    return points, lengths


def number(value):
    text = "%.6g" % value
    return "0" if text == "-0" else text


def backdrop():
    rows, lengths = profile()
    points, normals, uvs = [], [], []
    for ((y, z), (ny, nz)), length in zip(rows, lengths):
        for j in range(ACROSS + 1):
            x = -HALF_WIDTH + 2.0 * HALF_WIDTH * j / ACROSS
            points.append((x, y, z))
            normals.append((0.0, ny, nz))
            uvs.append((j / ACROSS, length / lengths[-1]))
    polygons = []
    width = ACROSS + 1
    for i in range(len(rows) - 1):
        for j in range(ACROSS):
            a = i * width + j
            b, c, d = a + 1, a + width + 1, a + width
            # Counter-clockwise seen from the side the normals face; a triangle repeats its
            # third index.
            polygons.append((a, b, c, c))
            polygons.append((a, c, d, d))
    return points, normals, uvs, polygons


def buffer(kind, items):
    body = " ".join(" ".join(number(v) if isinstance(v, float) else str(v) for v in item)
                    for item in items)
    return "%s[%d]{%s}" % (kind, len(items), body)


HEADER = """# vantu scene
# version: 20200427
# time: 2026-12-17 00:00:00
global global:
  .states[*] = __state__;
state __state__:
  .settings = __settings__;
  .world = __world__;
xform __world__:
  .children[*] = __camera__;
  .children[*] = __sphere__;
  .children[*] = __scene__;
  .children[*] = __backdrop__;
lambert __lambert__:
settings __settings__:
  .beautyPass = __beautyPass__;
  .camera = __cameraObj__;
  .defaultMaterial = __lambert__;
  .iprScale = 100;
  .iprTargetTime = 100;
beautyPass __beautyPass__:
emitter __keylightRight__:
  .energy = 3200;
emitter __keylightLeft__:
  .color = rgba(1 0.768148183823 0.527118325233 1);
  .energy = 800;
lambert __planeMaterial__:
  .reflectance = rgba(0.187819972634 0.187819972634 0.187819972634 1);
  .reflectance |= __grid__.outColor;
camera __cameraObj__:
  .lens = __lens__;
  .sensor = __sensor__;
sphere __sphereGeo__:
  .radius = 1;
plane __keyRightGeo__:
  .sizeX = 20;
  .sizeY = 20;
plane __keyLeftGeo__:
  .sizeX = 10;
  .sizeY = 10;
xform __camera__:
  .children[*] = __cameraObj__;
  .steps[0].xform = mat4(-0.01 0 0 0 0 0 -0.01 0 0 -0.01 0 0 0 0.06 0.025 1);
xform __sphere__:
  .children[*] = __sphereGeo__;
  .steps[0].xform = mat4(-0 -0.01 -0 0 0.01 -0 0 0 0 -0 0.01 0 0 0 0.025 1);
xform __keyRight__:
  .children[*] = __keyRightGeo__;
  .material = __keylightRight__;
  .renderFlags = renderFlags;
  .steps[0].xform = mat4(0.581111768255 -0.006515107494 -0.813797681349 0 0.469846310393 -0.813797681349 0.342020143326 0 -0.664494964169 -0.581111768255 -0.469846310393 0 10 12 -3 1);
xform __keyLeft__:
  .children[*] = __keyLeftGeo__;
  .material = __keylightLeft__;
  .renderFlags = renderFlags;
  .steps[0].xform = mat4(0 0 -1 0 0.342020143326 0.939692620786 0 0 0.939692620786 -0.342020143326 0 0 -11 6 -9 1);
thinLens __lens__:
  .steps[0].fStop = 181;
  .steps[0].focalLen = 82;
  .steps[0].focusDist = 0.0619318453;
sensor __sensor__:
xform __scene__:
  .children[*] = __keyLeft__;
  .children[*] = __keyRight__;
  .steps[0].xform = mat4(-0.005 0 0 0 0 0 0.005 0 0 0.005 0 0 0 0.05 0.015 1);
grid __grid__:
  .background = rgba(0.187819972634 0.187819972634 0.187819972634 1);
  .color = rgba(0.262251973152 0.262251973152 0.262251973152 1);
  .count = vec2(23 23);
  .thickness = vec2(0.05 0.05);
"""

FOOTER = """xform __backdrop__:
  .children[*] = __backdropGeo__;
  .material = __planeMaterial__;
  .steps[0].xform = mat4(-0.01 0 0 0 0 0 0.01 0 0 0.01 0 0 0 0 0.015 1);
renderFlags renderFlags:
  .castShadows = false;
  .visibleToCamera = false;
"""


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_preview.py <output.vsa>")
    points, normals, uvs, polygons = backdrop()
    mesh = ["mesh __backdropGeo__:",
            "  .polygons = %s;" % buffer("vec4u", polygons),
            "  .steps[0].normals = %s;" % buffer("vec3f", normals),
            "  .steps[0].points = %s;" % buffer("pos3f", points),
            "  .steps[0].uvs = %s;" % buffer("vec2f", uvs)]
    with open(sys.argv[1], "w", encoding="utf-8", newline="\n") as out:
        out.write(HEADER + "\n".join(mesh) + "\n" + FOOTER)


if __name__ == "__main__":
    main()
