#!/usr/bin/env python3
"""Shows when each timed step of one validate call started and ended, to find what holds a call up.

    PYTHONPATH=build python3 bench/timeline.py feed.zip [--workers 8] [--min-ms 0.5] [--repeat 5]

The steps come from the module's timer lines (QUELLARD_TIMELINE); the last of --repeat calls is shown, in the order
the steps started, in milliseconds from the first step's start. Steps timed on a worker and reported afterwards have
no line here (bench/run.py lists them), but for those that write their span (the K4 families, the K5 steps and
steps run by run_timed_side_by_side, the shape and stop sub-steps of K6::remaining_analytics).
"""
import argparse
import datetime
import os
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent


def child(args) -> None:
    sys.path.insert(0, args.build)
    import quellard

    os.environ.pop("GTFS_QUIET", None)
    os.environ["QUELLARD_TIMELINE"] = "1"
    feed = pathlib.Path(args.feed).read_bytes()
    for _ in range(args.repeat):
        print("[call]", file=sys.stderr, flush=True)
        quellard.validate(feed, args.today, config_json=args.config, include_name_index=args.name_index,
                          lang=args.lang)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("feed")
    ap.add_argument("--workers", type=int, default=os.cpu_count() or 1)
    ap.add_argument("--repeat", type=int, default=5, help="calls made; the last is shown (the first ones warm up)")
    ap.add_argument("--min-ms", type=float, default=0.5, help="leave out steps shorter than this")
    ap.add_argument("--today", type=int, default=int(datetime.date.today().strftime("%Y%m%d")))
    ap.add_argument("--config", default="{}")
    ap.add_argument("--name-index", action="store_true")
    ap.add_argument("--lang", default="en")
    ap.add_argument("--build", default=str(ROOT / "build"))
    ap.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        child(args)
        return 0
    env = dict(os.environ, QUELLARD_WORKERS=str(args.workers))
    with tempfile.TemporaryFile() as err:
        subprocess.run([sys.executable, __file__, "--child", *sys.argv[1:]], env=env, stderr=err, check=True)
        err.seek(0)
        text = err.read().decode("utf-8", "replace")
    last = text.split("[call]\n")[-1]
    spans = []
    for line in last.splitlines():
        if line.startswith("[timeline] "):
            name, start, end = line[len("[timeline] "):].rsplit(" ", 2)
            spans.append((int(start), int(end), name))
    if not spans:
        print("no timeline lines: is the module built from this tree?", file=sys.stderr)
        return 1
    origin = min(s for s, _, _ in spans)
    print(f"{'start':>8} {'end':>8} {'ms':>7}  step")
    for start, end, name in sorted(spans):
        if (end - start) / 1000 >= args.min_ms:
            print(f"{(start - origin) / 1000:8.1f} {(end - origin) / 1000:8.1f} {(end - start) / 1000:7.1f}  {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
