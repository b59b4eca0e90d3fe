#!/usr/bin/env python3
"""Where a build's time went, from its .ninja_log: compile seconds per target, the slowest
units, the links, and the wall time. Run it after a clean build (an incremental build's log
mixes old and new entries):  python3 scripts/build-times.py build/.ninja_log [top-N]"""
import collections
import re
import sys


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "build/.ninja_log"
    top = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    steps = {}  # output -> (start ms, end ms); a later entry of the same output wins
    with open(path) as log:
        for line in log:
            if line.startswith("#"):
                continue
            start, end, _, output = line.split("\t")[:4]
            steps[output] = (int(start), int(end))
    # One command can have several outputs (a link and its symlinks): count it once.
    commands = {}
    for output, span in steps.items():
        commands.setdefault(span, output)

    per_target = collections.defaultdict(lambda: [0.0, 0])
    units, others = [], []
    for (start, end), output in commands.items():
        seconds = (end - start) / 1000.0
        match = re.match(r"(.*?)CMakeFiles/([^/]+)\.dir/(.*)", output)
        if match and output.endswith((".o", ".gch")):
            target = match.group(1) + match.group(2)
            per_target[target][0] += seconds
            per_target[target][1] += 1
            units.append((seconds, output))
        else:
            others.append((seconds, output))
    total = sum(s for s, _ in units) + sum(s for s, _ in others)
    wall = max(end for end, in ((e,) for _, e in commands)) / 1000.0 if commands else 0.0

    print(f"{len(units)} compile steps, {len(others)} other steps; "
          f"{total / 60:.1f} CPU-minutes of commands, {wall / 60:.1f} minutes wall")
    print("\ncompile seconds per target (units):")
    for target, (seconds, count) in sorted(per_target.items(), key=lambda kv: -kv[1][0]):
        print(f"{seconds:9.1f}  {count:4d}  {target}")
    print(f"\nslowest {top} units:")
    for seconds, output in sorted(units, reverse=True)[:top]:
        print(f"{seconds:9.1f}  {output}")
    print(f"\nslowest {top} other steps (links, generators):")
    for seconds, output in sorted(others, reverse=True)[:top]:
        print(f"{seconds:9.1f}  {output}")


if __name__ == "__main__":
    main()
