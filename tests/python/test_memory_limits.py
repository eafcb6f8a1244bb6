"""A call that runs out of memory, under an address-space cap or anywhere else, ends with a report or PanicException,
never by dying and never as another error."""
import os
import platform
import subprocess
import sys

import pytest

from conftest import MINIMAL_FEED, make_feed

# Caps from below what the workers' stacks and heaps take up to where the call fits: in this range thread starts
# and thread-local blocks used to fail and take the interpreter down.
CAPS_MB = range(60, 260, 20)
# From here a small call fits beside the interpreter and the workers.
SMALL_CALL_FITS_MB = 120

CHILD = r"""
import resource, sys
cap, feed_path, minimal_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
feed, minimal = open(feed_path, "rb").read(), open(minimal_path, "rb").read()
resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
import quellard
try:
    quellard.validate(feed, 20260315)
    print("report")
except quellard.PanicException as e:
    print("panic", e)
# What the failed call held is given back: a small call in the same process works where it fits at all.
try:
    print("next", quellard.validate(minimal, 20260315)[:6])
except quellard.PanicException as e:
    print("next panic", e)
"""


def network(trips, stops_per_trip):
    stops = ["stop_id,stop_name,stop_lat,stop_lon"]
    stops += [f"S{i},Durak {i},{41 + i * 1e-4:.5f},{29 + i * 1e-4:.5f}" for i in range(stops_per_trip * 4)]
    trip_rows = ["route_id,service_id,trip_id"] + [f"R1,WD,T{t}" for t in range(trips)]
    times = ["trip_id,arrival_time,departure_time,stop_id,stop_sequence"]
    for t in range(trips):
        first = (t * 7) % (stops_per_trip * 3)
        for k in range(stops_per_trip):
            clock = f"{6 + (t % 16):02d}:{k:02d}:00"
            times.append(f"T{t},{clock},{clock},S{first + k},{k + 1}")
    return dict(MINIMAL_FEED, **{"stops.txt": "\n".join(stops) + "\n", "trips.txt": "\n".join(trip_rows) + "\n",
                                 "stop_times.txt": "\n".join(times) + "\n"})


def test_capped_address_space_never_kills_the_process(tmp_path):
    feed, minimal = tmp_path / "feed.zip", tmp_path / "minimal.zip"
    feed.write_bytes(make_feed(network(2000, 30)))
    minimal.write_bytes(make_feed(MINIMAL_FEED))
    # Read in many pieces, so that the merge of their chunks runs out of memory too.
    env = dict(os.environ, GTFS_QUIET="1", QUELLARD_STREAM_PIECE_BYTES="65536")
    env.pop("QUELLARD_WORKERS", None)
    children = {
        mb: subprocess.Popen([sys.executable, "-c", CHILD, str(mb << 20), str(feed), str(minimal)], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        for mb in CAPS_MB
    }
    for mb, child in children.items():
        try:
            out, err = child.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            for other in children.values():
                other.kill()
            raise AssertionError(f"{mb} MB: the call hangs")
        lines = out.splitlines()
        assert child.returncode == 0, f"{mb} MB: exit {child.returncode}: {err[-300:]}"
        assert len(lines) == 2 and lines[0].split()[0] in ("report", "panic"), f"{mb} MB: {out}"
        assert lines[1] == 'next {"Ok":' or mb < SMALL_CALL_FITS_MB and lines[1].startswith("next panic"), \
            f"{mb} MB: {out}"


# The k-th allocation of Python's own allocators in the call fails, one k after the other; then the one after it
# too, so that the text of the panic cannot be made either.
FAILING_ALLOCATION = r"""
import sys

import pytest
import _testcapi
import quellard
feed = open(sys.argv[1], "rb").read()
expected = quellard.validate(feed, 20260315)
for k, run in [(k, run) for run in (1, 2) for k in range(8)]:
    err = None
    _testcapi.set_nomemory(k, k + run)
    try:
        got = quellard.validate(feed, 20260315)
    except BaseException as e:
        err = e
    _testcapi.remove_mem_hooks()
    print(f"{type(err).__name__} {err}" if err is not None else "same" if got == expected else "different")
print("next", quellard.validate(feed, 20260315) == expected)
"""


def test_no_memory_for_the_report_text_is_a_panic(tmp_path):
    pytest.importorskip("_testcapi")
    feed = tmp_path / "feed.zip"
    feed.write_bytes(make_feed(MINIMAL_FEED))
    out = subprocess.run([sys.executable, "-c", FAILING_ALLOCATION, str(feed)], capture_output=True, text=True,
                         env=dict(os.environ, GTFS_QUIET="1"), timeout=60)
    assert out.returncode == 0, out.stderr[-300:]
    lines = out.stdout.splitlines()
    assert lines[-1] == "next True"
    assert "PanicException out of memory" in lines, out.stdout
    assert set(lines[:-1]) <= {"PanicException out of memory", "same"}, out.stdout



# Calls one after another on the feed; prints the resident megabytes after the third and after the last.
REPEATED_CALLS = r"""
import sys
import quellard
feed = open(sys.argv[1], "rb").read()
def resident():
    for line in open("/proc/self/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) >> 10
after = []
for _ in range(12):
    quellard.validate(feed, 20260315)
    after.append(resident())
print(after[2], after[-1])
"""


# What the heaps and the block cache keep for the next call is taken again by it, not added to.
@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc")
def test_memory_kept_between_calls_stays_bounded(tmp_path):
    feed = tmp_path / "feed.zip"
    feed.write_bytes(make_feed(network(2000, 30)))
    out = subprocess.run([sys.executable, "-c", REPEATED_CALLS, str(feed)], capture_output=True, text=True,
                         env=dict(os.environ, GTFS_QUIET="1"), timeout=120)
    assert out.returncode == 0, out.stderr[-300:]
    third, last = map(int, out.stdout.split())
    assert last - third <= 8, out.stdout


# A caller that keeps each report until the next call's is made; prints the report's length and the pages each call
# past the fourth faulted in.
HELD_REPORTS = r"""
import resource, sys
import quellard
feed = open(sys.argv[1], "rb").read()
report, faulted = None, []
for _ in range(12):
    before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    report = quellard.validate(feed, 20260315)
    faulted.append(resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before)
print(len(report), *faulted[4:])
"""


# The str of a long report is made in room the heap keeps; a caller that holds its report while it validates the
# next feed has the next one made in a second room, and neither may be given back between calls to be faulted in
# anew: every other call did, for as many pages as the str takes. Where the heap has holes depends on when the
# threads freeing a call's data ran, and now and then a room is carved elsewhere: about one process in thirty has
# two such calls, so a second process is asked before the rooms are judged lost.
@pytest.mark.skipif(platform.libc_ver()[0] != "glibc", reason="made on glibc's heap only")
def test_room_of_the_str_is_kept_for_a_caller_holding_its_report(tmp_path):
    headsign = "ŞİŞLİ MERKEZ ÇAĞLAYAN"
    rows = "".join(f"R1,WD,T{i},{headsign}\n" for i in range(1, 4901))
    feed = tmp_path / "feed.zip"
    feed.write_bytes(make_feed(dict(MINIMAL_FEED, **{"trips.txt": "route_id,service_id,trip_id,trip_headsign\n" + rows})))
    for _ in range(2):
        out = subprocess.run([sys.executable, "-c", HELD_REPORTS, str(feed)], capture_output=True, text=True,
                             env=dict(os.environ, GTFS_QUIET="1", QUELLARD_WORKERS="2"), timeout=120)
        assert out.returncode == 0, out.stderr[-300:]
        length, *faulted = map(int, out.stdout.split())
        str_pages = 2 * length // 4096  # two bytes a character
        assert str_pages > 256
        if sum(f > str_pages // 2 for f in faulted) <= 1:
            break
    assert sum(f > str_pages // 2 for f in faulted) <= 1, out.stdout
