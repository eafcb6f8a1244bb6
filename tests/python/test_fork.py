"""The workers start at import; a process forked after that has none of them and starts its own."""
import os
import subprocess
import sys

from conftest import make_feed

CHILD = r"""
import os, sys
import quellard
feed = open(sys.argv[1], "rb").read()
before = quellard.validate(feed, 20260315)
pid = os.fork()
if pid == 0:
    os._exit(0 if quellard.validate(feed, 20260315) == before else 1)
_, status = os.waitpid(pid, 0)
print(os.waitstatus_to_exitcode(status), quellard.validate(feed, 20260315) == before)
"""


def test_a_forked_child_validates_as_its_parent(tmp_path, minimal_files):
    stop_times = ["trip_id,arrival_time,departure_time,stop_id,stop_sequence"]
    stop_times += [f"T1,08:{k // 60:02d}:{k % 60:02d},08:{k // 60:02d}:{k % 60:02d},S{1 + k % 2},{k + 1}" for k in range(3000)]
    minimal_files["stop_times.txt"] = "\n".join(stop_times) + "\n"
    feed = tmp_path / "feed.zip"
    feed.write_bytes(make_feed(minimal_files))
    env = dict(os.environ, GTFS_QUIET="1", QUELLARD_WORKERS="4")
    out = subprocess.run([sys.executable, "-c", CHILD, str(feed)], env=env, capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr[-300:]
    assert out.stdout.split() == ["0", "True"]
