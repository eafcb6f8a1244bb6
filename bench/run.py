#!/usr/bin/env python3
"""Validates a feed with the timing lines on and prints the throughput over stop_times.txt and each stage's time.

    PYTHONPATH=build python3 bench/run.py feed.zip [--repeat 3] [--today 20260601]
    python3 bench/run.py --tokenizer [--mb 200]     # the CSV tokenizer alone, on one core
"""
import argparse
import datetime
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import time
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
TIMING = re.compile(r"^\[timing\] (.+): (\d+)ms$")


def validate_with_timing(feed: bytes, today: int, config: str):
    """Runs one validation; returns (wall seconds, [(name, ms)] in the order the lines came, result text)."""
    import quellard  # importing sets GTFS_QUIET; the timing lines need it gone

    os.environ.pop("GTFS_QUIET", None)
    os.unsetenv("GTFS_QUIET")
    sys.stderr.flush()
    saved = os.dup(2)
    with tempfile.TemporaryFile() as capture:
        os.dup2(capture.fileno(), 2)
        try:
            start = time.perf_counter()
            result = quellard.validate(feed, today, config_json=config)
            wall = time.perf_counter() - start
        finally:
            os.dup2(saved, 2)
            os.close(saved)
        capture.seek(0)
        lines = capture.read().decode("utf-8", "replace").splitlines()
    timings = [(m.group(1), int(m.group(2))) for m in map(TIMING.match, lines) if m]
    return wall, timings, result


def run_feed(args) -> int:
    path = pathlib.Path(args.feed)
    feed = path.read_bytes()
    with zipfile.ZipFile(path) as zf:
        sizes = {i.filename.rsplit("/", 1)[-1]: i.file_size for i in zf.infolist()}
    st_bytes = sizes.get("stop_times.txt", 0)
    best = None
    for _ in range(args.repeat):
        wall, timings, result = validate_with_timing(feed, args.today, args.config)
        if best is None or wall < best[0]:
            best = (wall, timings, result)
    wall, timings, result = best
    status = re.search(r'"validation_status":"([A-Z_]+)"', result) or re.search(r'"Fatal":\{"code":"(\w+)"', result)
    print(f"feed            {path} ({len(feed) / 1e6:.1f} MB archive)")
    print(f"stop_times.txt  {st_bytes / 1e6:.1f} MB")
    print(f"validate        {wall * 1000:.0f} ms (best of {args.repeat})")
    if st_bytes and wall > 0:
        print(f"throughput      {st_bytes / 1e6 / wall:.1f} MB/s of stop_times.txt")
    print(f"outcome         {status.group(1) if status else result[:80]}")
    print()
    print(f"{'stage or step':48} {'ms':>8}")
    for name, ms in timings:
        indent = "  " if "::" in name else ""  # steps inside a stage
        print(f"{indent + name:48} {ms:8d}")
    return 0


def run_tokenizer(args) -> int:
    build = pathlib.Path(args.build)
    made = subprocess.run(["cmake", "--build", str(build), "--target", "quellard_bench_csv"],
                          capture_output=True, text=True)
    if made.returncode != 0:
        sys.stderr.write(made.stdout + made.stderr)
        return made.returncode
    cmd = [str(build / "quellard_bench_csv"), "--mb", str(args.mb)] + args.files
    return subprocess.run(cmd).returncode


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("feed", nargs="?", help="feed archive (from bench/gen_feed.py or any other)")
    ap.add_argument("--repeat", type=int, default=1, help="validate this many times and keep the fastest")
    ap.add_argument("--today", type=int, default=int(datetime.date.today().strftime("%Y%m%d")))
    ap.add_argument("--config", default="{}", help="config_json passed to validate")
    ap.add_argument("--tokenizer", action="store_true", help="measure the CSV tokenizer alone")
    ap.add_argument("--mb", type=int, default=200, help="size of the generated text for --tokenizer")
    ap.add_argument("--build", default=str(ROOT / "build"), help="CMake build folder for --tokenizer")
    ap.add_argument("files", nargs="*", help="CSV files for --tokenizer instead of generated text")
    args = ap.parse_args()
    if args.tokenizer:
        if args.feed:
            args.files.insert(0, args.feed)
        return run_tokenizer(args)
    if not args.feed:
        ap.error("a feed archive is needed (or --tokenizer)")
    return run_feed(args)


if __name__ == "__main__":
    sys.exit(main())
