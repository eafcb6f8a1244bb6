#!/usr/bin/env python3
"""Fails when a source file includes a header of a higher layer than its own.

Each stage may use the layers below it, never the ones above: that keeps the lower layers reusable and testable
alone. The order is written here once.
"""
import os
import pathlib
import re
import sys

LAYERS = ["core", "i18n", "k1_parse", "k2_file_validation", "k3_entity_graph", "k4_cross_ref", "k5_derived",
          "k6_analytics", "aggregation", "k7_reporting", "driver", "python"]
RANK = {name: i for i, name in enumerate(LAYERS)}
SOURCE_SUFFIXES = {".h", ".hh", ".hpp", ".hxx", ".c", ".cc", ".cpp", ".cxx", ".inc", ".ipp", ".tpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]')


def layer_of(rel: str):
    head = rel.split("/", 1)[0]
    return head if head in RANK else None


def resolve(src: pathlib.Path, including: pathlib.PurePosixPath, name: str):
    """The included file relative to src/, found as the compiler does: beside the including file first, then from
    src/; None when it lies outside src/ (system and library headers)."""
    beside = os.path.normpath(str(including.parent / name))
    if not beside.startswith("..") and (src / beside).exists():
        return beside
    rooted = os.path.normpath(name)
    if not rooted.startswith("..") and layer_of(rooted) is not None:
        return rooted
    return None


def check(src: pathlib.Path):
    faults = []
    for file in sorted(src.rglob("*")):
        if file.suffix not in SOURCE_SUFFIXES or not file.is_file():
            continue
        rel = pathlib.PurePosixPath(file.relative_to(src).as_posix())
        own = layer_of(str(rel))
        if own is None:
            faults.append(f"{rel}: folder is not in the layer order")
            continue
        for number, line in enumerate(file.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = resolve(src, rel, m.group(1))
            other = layer_of(target) if target else None
            if other is not None and RANK[other] > RANK[own]:
                faults.append(f"{rel}:{number}: {own} includes {m.group(1)} of the higher layer {other}")
    return faults


def main() -> int:
    src = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / "src"
    faults = check(src)
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"{len(faults)} include(s) run up the layer order: {' < '.join(LAYERS)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
