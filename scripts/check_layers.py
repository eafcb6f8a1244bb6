#!/usr/bin/env python3
"""Fails when a source file includes a header of a higher layer than its own.

Each stage may use the layers below it, never the ones above: that keeps the lower layers reusable and testable
alone. The order is written here once.
"""
import pathlib
import re
import sys

LAYERS = ["core", "i18n", "k1_parse", "k2", "k3_entity_graph", "k4_cross_ref", "k5_derived", "k6_analytics",
          "aggregation", "k7_reporting", "driver", "python"]
RANK = {name: i for i, name in enumerate(LAYERS)}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of(path: pathlib.PurePath):
    return path.parts[0] if path.parts and path.parts[0] in RANK else None


def main() -> int:
    src = pathlib.Path(__file__).resolve().parent.parent / "src"
    faults = []
    for file in sorted(src.rglob("*")):
        if file.suffix not in (".hpp", ".cpp", ".h"):
            continue
        rel = file.relative_to(src)
        own = layer_of(rel)
        if own is None:
            faults.append(f"{rel}: folder is not in the layer order")
            continue
        for number, line in enumerate(file.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = pathlib.PurePosixPath(m.group(1))
            if not (src / target).exists():
                target = pathlib.PurePosixPath(*(rel.parent / target).parts)
            other = layer_of(target)
            if other is not None and RANK[other] > RANK[own]:
                faults.append(f"{rel}:{number}: {own} includes {m.group(1)} of the higher layer {other}")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"{len(faults)} include(s) run up the layer order: {' < '.join(LAYERS)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
