#!/usr/bin/env python3
"""Fingerprints reports so that a change can be shown to keep every report byte for byte.

    python3 bench/report_digest.py dump-tests DIR            # every feed the Python tests build, into DIR
    PYTHONPATH=build python3 bench/report_digest.py digest DIR_OR_ZIP... -o before.json
    PYTHONPATH=build python3 bench/report_digest.py compare before.json after.json

Each feed is validated at 1 and 8 workers (a process each, since the pool reads QUELLARD_WORKERS once), in "en" and
"tr", with and without the name index; the digest holds a SHA-256 of every report text.
"""
import argparse
import hashlib
import json
import os
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
VARIANTS = [(lang, index) for lang in ("en", "tr") for index in (False, True)]


def feeds_of(paths):
    out = []
    for p in map(pathlib.Path, paths):
        out.extend(sorted(p.glob("*.zip")) if p.is_dir() else [p])
    return out


def worker(args):
    import quellard

    digests = {}
    lang, index = VARIANTS[args.variant]
    for feed in feeds_of(args.paths):
        data = feed.read_bytes()
        text = quellard.validate(data, args.today, args.config, index, lang)
        digests[f"{feed.name}|{lang}|{int(index)}"] = hashlib.sha256(text.encode()).hexdigest()[:16]
    json.dump(digests, sys.stdout)


def digest(args):
    result = {}
    runs = []
    for workers in args.workers.split(","):
        env = dict(os.environ, QUELLARD_WORKERS=workers)
        for variant in range(len(VARIANTS)):  # every variant in a process of its own, side by side
            cmd = [sys.executable, __file__, "_worker", "--variant", str(variant), "--today", str(args.today),
                   "--config", args.config, *args.paths]
            runs.append((workers, subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, text=True)))
    for workers, proc in runs:
        out, _ = proc.communicate()
        if proc.returncode:
            sys.exit(f"a digest run failed ({proc.returncode})")
        for key, value in json.loads(out).items():
            result[f"{key}|w{workers}"] = value
    pathlib.Path(args.output).write_text(json.dumps(result, indent=0, sort_keys=True))
    print(f"{len(result)} reports fingerprinted into {args.output}")


def compare(args):
    a = json.loads(pathlib.Path(args.before).read_text())
    b = json.loads(pathlib.Path(args.after).read_text())
    common = sorted(set(a) & set(b))
    changed = [k for k in common if a[k] != b[k]]
    for k in changed:
        print("changed", k)
    # Reports must also agree across worker counts within one digest.
    for name, d in (("before", a), ("after", b)):
        by_variant = {}
        for k, v in d.items():
            by_variant.setdefault(k.rsplit("|", 1)[0], set()).add(v)
        for k, vs in sorted(by_variant.items()):
            if len(vs) > 1:
                print(f"{name}: worker counts disagree on", k)
    print(f"{len(common)} reports compared, {len(changed)} changed")
    return 1 if changed else 0


def dump_tests(args):
    os.makedirs(args.dir, exist_ok=True)
    env = dict(os.environ, QUELLARD_FEED_DUMP=os.path.abspath(args.dir))
    subprocess.run([sys.executable, "-m", "pytest", "-q", "-x", str(ROOT / "tests/python")], env=env, check=False)
    print(len(list(pathlib.Path(args.dir).glob("*.zip"))), "feeds in", args.dir)


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    d = sub.add_parser("dump-tests")
    d.add_argument("dir")
    for name in ("digest", "_worker"):
        g = sub.add_parser(name)
        g.add_argument("paths", nargs="+")
        g.add_argument("--today", type=int, default=20261212)
        g.add_argument("--config", default="{}")
        g.add_argument("--workers", default="1,8")
        g.add_argument("-o", "--output", default="digest.json")
        g.add_argument("--variant", type=int, default=0)
    c = sub.add_parser("compare")
    c.add_argument("before")
    c.add_argument("after")
    args = ap.parse_args()
    if args.cmd == "dump-tests":
        dump_tests(args)
    elif args.cmd == "digest":
        digest(args)
    elif args.cmd == "_worker":
        worker(args)
    else:
        sys.exit(compare(args))


if __name__ == "__main__":
    main()
