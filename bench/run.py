#!/usr/bin/env python3
"""Times validate on feeds, whole and by stage, and sets the whole call against the floor of the same process.

    PYTHONPATH=build python3 bench/run.py feed.zip [feed4x.zip] [--workers 8,1] [--repeat 3]
    PYTHONPATH=build python3 bench/run.py --profile all [--workers 8] [--repeat 5]   # the generated profiles
    python3 bench/run.py --tokenizer [--mb 200]     # the CSV tokenizer alone, on one core

The floor is stop_times.txt inflated through the project's ZIP reader (zlib, 1 MiB pieces) with its line ends
counted, measured in the same process as `validate`; the archive floor is every entry inflated the same way on one
thread, the measure for feeds that stop_times.txt does not dominate. The call is timed as the module runs it after
import, without the timing lines, which cost a small feed's call a good part of its time; the stage lines come from
calls of their own. Each worker count runs in a process of its own
(the pool reads QUELLARD_WORKERS once); peak memory is the largest rise of the process's resident high-water mark
over what it held just before a call, against the uncompressed size of the feed.
"""
import argparse
import datetime
import hashlib
import json
import os
import pathlib
import re
import resource
import subprocess
import sys
import tempfile
import time
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
# Generated feeds shaped like kinds of published ones (bench/gen_feed.py arguments); "all" is every one but the
# two of 2.4 M rows, which take a while to write.
PROFILES = {
    "small": ["--small"],
    "fares": ["--trips", "2000", "--routes", "35", "--fares", "300"],
    "rail": ["--trips", "6000", "--transfers", "20000", "--dated-services"],
    "shapes": ["--trips", "2000", "--real-shapes", "--shape-points", "12"],
    # Long trips over few stations, times on the half minute, headsigns on every row, no shapes: 5.5 MB of stop_times.
    "metro": ["--metro", "--trips", "1700", "--routes", "8", "--stop-times-per-trip", "42", "--shapes", "0"],
    # GTFS-JP, zone fares between every two stops of a route: fare_rules 5.7 MB, shapes 3.1 MB, stop_times 4.3 MB.
    "operator": ["--trips", "1500", "--routes", "95", "--stop-times-per-trip", "50", "--fares", "400",
                 "--shape-points", "8", "--translations"],
    # Many short trips: stop_times 16 MB, shapes 4.2 MB, trips 0.9 MB.
    "city": ["--rows", "290000", "--stop-times-per-trip", "18", "--shape-points", "20"],
    # GTFS-JP rural bus: shapes 1.2 MB against 0.46 MB of stop_times.
    "rural": ["--trips", "270", "--routes", "25", "--shape-points", "22", "--fares", "40", "--translations"],
    # A national rail feed of seven operators: every route its own services, 19,864 calendar exceptions, ~6,800
    # findings (headsigns in capitals), 1.2 MB archive, a 4.8 MB report.
    "national": ["--trips", "11500", "--routes", "70", "--agencies", "7", "--stop-times-per-trip", "10",
                 "--exceptions", "19864", "--real-world"],
    # Ferries: 0.15 MB archive, 6,600 findings (calls given by their arrival alone), a 5 MB report.
    "ferry": ["--ferry", "--trips", "1650", "--routes", "12", "--stop-times-per-trip", "6", "--shape-points", "40"],
    # Minibus lines run by headways: one trip a line, calendar and direction, repeated by frequencies.txt, and shapes
    # traced every 30-45 m: shapes 3.4 MB against 1.3 MB of stop_times, a 1.5 MB archive.
    "headways": ["--routes", "136", "--frequencies", "--stop-times-per-trip", "32", "--shape-points", "10"],
    "plain24": ["--rows", "2400000"],
    "rw24": ["--rows", "2400000", "--real-world"],
}
LARGE_PROFILES = ("plain24", "rw24")
TIMING = re.compile(r"^\[timing\] (.+): (\d+)ms$")


def status_bytes(key: str) -> int:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) * 1024
    return 0


def rss_bytes() -> int:
    return status_bytes("VmRSS:")


def high_water_bytes() -> int:
    return status_bytes("VmHWM:")


def reset_high_water() -> bool:
    """Sets the process's resident high-water mark back to what it holds now (Linux); False where it cannot."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def validate_quiet(feed: bytes, today: int, config: str, name_index: bool, lang: str):
    """Runs one validation as a host that imported the module does; returns (wall seconds, result text)."""
    import quellard  # importing sets GTFS_QUIET

    os.environ["GTFS_QUIET"] = "1"
    start = time.perf_counter()
    result = quellard.validate(feed, today, config_json=config, include_name_index=name_index, lang=lang)
    return time.perf_counter() - start, result


def validate_with_timing(feed: bytes, today: int, config: str, name_index: bool, lang: str):
    """Runs one validation with the timing lines; returns (wall seconds, [(name, ms)] in the order the lines came)."""
    import quellard  # noqa: F401  (importing sets GTFS_QUIET; the timing lines need it gone)

    os.environ.pop("GTFS_QUIET", None)
    sys.stderr.flush()
    saved = os.dup(2)
    with tempfile.TemporaryFile() as capture:
        os.dup2(capture.fileno(), 2)
        try:
            start = time.perf_counter()
            result = quellard.validate(feed, today, config_json=config, include_name_index=name_index, lang=lang)
            wall = time.perf_counter() - start
        finally:
            os.dup2(saved, 2)
            os.close(saved)
            os.environ["GTFS_QUIET"] = "1"
        capture.seek(0)
        lines = capture.read().decode("utf-8", "replace").splitlines()
    del result
    timings = [(m.group(1), int(m.group(2))) for m in map(TIMING.match, lines) if m]
    return wall, timings


def child(args) -> int:
    """One worker count: the floor and the call, each the best of --repeat, as one JSON line."""
    sys.path.insert(0, args.build)
    import quellard  # noqa: F401  (loaded before the baseline so that its pages count there)
    import quellard_bench

    feed = pathlib.Path(args.feed[0]).read_bytes()
    floor = None
    archive = None
    best = None
    timed = None
    baseline = rss_bytes()
    peak = None
    for _ in range(args.repeat):
        try:
            seconds, lines, size = quellard_bench.inflate_floor(feed, "stop_times.txt")
        except ValueError:  # no stop_times.txt, or not a readable one
            seconds, lines, size = float("inf"), 0, 0
        if floor is None or seconds < floor[0]:
            floor = (seconds, lines, size)
        try:
            seconds, _, size = quellard_bench.archive_floor(feed)
        except ValueError:
            seconds, size = float("inf"), 0
        if archive is None or seconds < archive[0]:
            archive = (seconds, size)
        before = rss_bytes()
        reset = reset_high_water()
        wall, result = validate_quiet(feed, args.today, args.config, args.name_index, args.lang)
        if best is None or wall < best[0]:
            best = (wall, result)
        del result
        if reset:
            # Each call against what the process held just before it, so that pages kept by an
            # earlier run do not count twice.
            used = high_water_bytes() - before
            peak = used if peak is None else max(peak, used)
        lined = validate_with_timing(feed, args.today, args.config, args.name_index, args.lang)
        if timed is None or lined[0] < timed[0]:
            timed = lined
    if peak is None:
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024 - baseline
    wall, result = best
    timings = timed[1]
    status = re.search(r'"validation_status":"([A-Z_]+)"', result) or re.search(r'"Fatal":\{"code":"(\w+)"', result)
    print(json.dumps(dict(floor=floor[0], floor_lines=floor[1], floor_bytes=floor[2], archive=archive[0],
                          archive_bytes=archive[1], wall=wall, timings=timings,
                          status=status.group(1) if status else result[:80], peak=peak,
                          digest=hashlib.sha256(result.encode()).hexdigest()[:16], size=len(result))))
    return 0


def measure(args, path: str, workers: int) -> dict:
    cmd = [sys.executable, __file__, "--child", path, "--repeat", str(args.repeat), "--today", str(args.today),
           "--config", args.config, "--lang", args.lang, "--build", args.build] + (
               ["--name-index"] if args.name_index else [])
    env = dict(os.environ, QUELLARD_WORKERS=str(workers))
    done = subprocess.run(cmd, env=env, capture_output=True, text=True)
    if done.returncode != 0:
        sys.stderr.write(done.stdout + done.stderr)
        raise SystemExit(done.returncode)
    return json.loads(done.stdout.strip().splitlines()[-1])


def millis(seconds: float) -> str:
    """Milliseconds, with decimals where a small feed needs them."""
    value = seconds * 1000
    return f"{value:.2f}" if value < 10 else f"{value:.0f}"


def profile_feeds(names: str, folder: str) -> list:
    """The archives of the named profiles, written by bench/gen_feed.py into the folder unless already there."""
    chosen = [n for n in PROFILES if n not in LARGE_PROFILES] if names == "all" else names.split(",")
    unknown = [n for n in chosen if n not in PROFILES]
    if unknown:
        raise SystemExit(f"unknown profile {', '.join(unknown)}: one of {', '.join(PROFILES)} or all")
    pathlib.Path(folder).mkdir(parents=True, exist_ok=True)
    paths = []
    for name in chosen:
        gen = PROFILES[name]
        # The arguments and the generator are in the name, so that a changed profile is written again.
        tag = hashlib.sha256(" ".join(gen).encode() + (ROOT / "bench" / "gen_feed.py").read_bytes()).hexdigest()[:8]
        path = pathlib.Path(folder) / f"{name}-{tag}.zip"
        if not path.exists():
            part = path.with_suffix(".part")
            subprocess.run([sys.executable, str(ROOT / "bench" / "gen_feed.py"), *gen, "-o", str(part)], check=True,
                           stdout=subprocess.DEVNULL)
            part.rename(path)
        paths.append(str(path))
    return paths


def run_feeds(args) -> int:
    # A folder without a CMake cache holds saved modules (a build from before a change, kept to compare against).
    made = subprocess.run(["cmake", "--build", args.build, "--target", "quellard", "quellard_bench"],
                          capture_output=True, text=True) if (pathlib.Path(args.build) / "CMakeCache.txt").exists() \
        else subprocess.CompletedProcess([], 0)
    if made.returncode != 0:
        sys.stderr.write(made.stdout + made.stderr)
        return made.returncode
    workers = [int(w) for w in args.workers.split(",")]
    first = None
    summary = []
    for path in args.feed:
        with zipfile.ZipFile(path) as zf:
            sizes = {i.filename.rsplit("/", 1)[-1]: i.file_size for i in zf.infolist()}
        unpacked = sum(sizes.values())
        runs = {w: measure(args, path, w) for w in workers}
        base = runs[workers[0]]
        print(f"feed            {path} ({pathlib.Path(path).stat().st_size / 1e6:.1f} MB archive, "
              f"{unpacked / 1e6:.1f} MB uncompressed)")
        print(f"stop_times.txt  {base['floor_bytes'] / 1e6:.1f} MB, {base['floor_lines']} line ends")
        print(f"floor           {millis(min(r['floor'] for r in runs.values()))} ms  "
              f"(inflate through the ZIP reader and a line-end scan; best of {args.repeat})")
        print(f"archive floor   {millis(min(r['archive'] for r in runs.values()))} ms  "
              f"(every entry, {base['archive_bytes'] / 1e6:.1f} MB, inflated with zlib on one thread)")
        print(f"outcome         {base['status']}, {base['size'] / 1e6:.1f} MB of JSON")
        same = len({r["digest"] for r in runs.values()}) == 1
        print(f"reports         {'identical' if same else 'DIFFER'} across worker counts "
              f"({', '.join(r['digest'] for r in runs.values())})")
        print()
        print(f"{'workers':>8} {'validate ms':>12} {'x floor':>8} {'x archive':>10} {'MB/s':>7} {'peak MB':>8} "
              f"{'x feed':>7}")
        for w, r in runs.items():
            used = r["peak"]
            print(f"{w:8d} {millis(r['wall']):>12} {r['wall'] / r['floor']:8.1f} {r['wall'] / r['archive']:10.1f} "
                  f"{r['floor_bytes'] / 1e6 / r['wall']:7.1f} {used / 1e6:8.0f} {used / unpacked:7.2f}")
        if len(workers) > 1:
            slow = runs[workers[-1]]
            print(f"speed-up        {slow['wall'] / base['wall']:.2f}x with {workers[0]} workers over {workers[-1]}")
        summary.append((pathlib.Path(path).name, base["wall"], min(r["archive"] for r in runs.values()),
                        min(r["floor"] for r in runs.values())))
        if first is None:
            first = (base["floor_lines"], base["wall"])
        else:
            print(f"growth          {base['floor_lines'] / first[0]:.2f}x the rows of the first feed cost "
                  f"{base['wall'] / first[1]:.2f}x its time ({workers[0]} workers)")
        print()
        # Parallel tasks write their lines in the order they end: a line is matched by its name and how many
        # lines of that name came before it.
        keyed = {}
        for w in workers:
            seen = {}
            for name, ms in runs[w]["timings"]:
                seen[name] = seen.get(name, 0) + 1
                keyed[(w, name, seen[name])] = ms
        print(f"{'stage or step':48}" + "".join(f" {str(w) + 'w ms':>8}" for w in workers))
        seen = {}
        for name, _ in base["timings"]:
            seen[name] = seen.get(name, 0) + 1
            indent = "  " if "::" in name else ""  # steps inside a stage
            cells = "".join(f" {keyed.get((w, name, seen[name]), '-'):>8}" for w in workers)
            print(f"{indent + name:48}" + cells)
        print()
    if len(summary) > 1:
        print(f"{'feed':32} {'validate ms':>12} {'archive ms':>11} {'x archive':>10} {'x floor':>8}  ({workers[0]} workers)")
        for name, wall, archive, floor in summary:
            print(f"{name:32} {millis(wall):>12} {millis(archive):>11} {wall / archive:10.2f} {wall / floor:8.2f}")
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
    ap.add_argument("feed", nargs="*", help="feed archives (from bench/gen_feed.py or any other); with "
                    "--tokenizer, CSV files to measure instead of generated text")
    ap.add_argument("--repeat", type=int, default=1, help="run this many times and keep the fastest")
    ap.add_argument("--workers", default=f"{os.cpu_count() or 1},1",
                    help="worker counts to compare, comma-separated; the first is the reference")
    ap.add_argument("--today", type=int, default=int(datetime.date.today().strftime("%Y%m%d")))
    ap.add_argument("--config", default="{}", help="config_json passed to validate")
    ap.add_argument("--name-index", action="store_true", help="ask for the name index too")
    ap.add_argument("--lang", default="en", help="language of the report: en (validate's default), tr, ja, fr")
    ap.add_argument("--profile", help=f"generated feeds to measure, comma-separated: {', '.join(PROFILES)}, or all "
                    "(every one but " + " and ".join(LARGE_PROFILES) + ")")
    ap.add_argument("--profile-dir", default=os.path.join(tempfile.gettempdir(), "quellard-profiles"),
                    help="where the profiles' archives are written and kept")
    ap.add_argument("--tokenizer", action="store_true", help="measure the CSV tokenizer alone")
    ap.add_argument("--mb", type=int, default=200, help="size of the generated text for --tokenizer")
    ap.add_argument("--build", default=str(ROOT / "build"),
                    help="CMake build folder, or a folder of saved quellard and quellard_bench modules")
    ap.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.tokenizer:
        args.files = args.feed
        return run_tokenizer(args)
    if args.child:
        return child(args)
    if args.profile:
        args.feed += profile_feeds(args.profile, args.profile_dir)
    if not args.feed:
        ap.error("a feed archive is needed (or --profile, or --tokenizer)")
    return run_feeds(args)


if __name__ == "__main__":
    sys.exit(main())
