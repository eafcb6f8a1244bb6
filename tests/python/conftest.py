import functools
import hashlib
import io
import json
import os
import pathlib
import subprocess
import sys
import zipfile

import jsonschema
import pytest

# The notice cap, lowered for the tests: the module reads it once, when it is loaded, so this comes before any test
# imports it. A flood past a cap of 10,000 takes every path one past the full cap does, in a tenth of the time, and
# stays above the few thousand findings of one rule that other tests list; test_full_cap.py runs a few cases again,
# in a process of their own, at the full cap.
FULL_NOTICE_CAP = 100_000
NOTICE_CAP = int(os.environ.setdefault("QUELLARD_NOTICE_CAP", "10000"))
# The piece of stop_times.txt that the module streams (bytes): its default at the full cap, scaled down with it so
# that a flood past the cap spans as many pieces. Set by the tests that need several; the module reads it every run.
PIECE_BYTES = (4 << 20) * NOTICE_CAP // FULL_NOTICE_CAP


MINIMAL_FEED = {
    "agency.txt": "agency_id,agency_name,agency_url,agency_timezone\nA1,Kent,https://a.example.org,Europe/Istanbul\n",
    "stops.txt": "stop_id,stop_code,stop_name,stop_lat,stop_lon,wheelchair_boarding\n"
    "S1,101,Merkez,41.0082,28.9784,1\nS2,102,Liman,41.0150,28.9700,1\n",
    "routes.txt": "route_id,agency_id,route_short_name,route_type\nR1,A1,1,3\n",
    "trips.txt": "route_id,service_id,trip_id,wheelchair_accessible\nR1,WD,T1,1\n",
    "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
    "T1,08:00:00,08:00:00,S1,1\nT1,08:05:00,08:05:00,S2,2\n",
    "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
    "WD,1,1,1,1,1,1,1,20260101,20271231\n",
}


def make_feed(files: dict, compression=zipfile.ZIP_DEFLATED) -> bytes:
    """A ZIP archive holding `files` (name -> str or bytes), in the given order."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", compression) as zf:
        for name, content in files.items():
            zf.writestr(name, content.encode("utf-8") if isinstance(content, str) else content)
    data = buf.getvalue()
    dump = os.environ.get("QUELLARD_FEED_DUMP")
    if dump:  # bench/report_digest.py collects the test feeds to compare reports before and after a change
        with open(os.path.join(dump, hashlib.sha256(data).hexdigest()[:20] + ".zip"), "wb") as f:
            f.write(data)
    return data


def results_by_workers(feed_path, counts) -> dict:
    """The result texts of the archive at `feed_path`, one for each worker count, each from a process of its own (the
    pool reads its count once)."""
    script = "import sys, quellard; sys.stdout.write(quellard.validate(open(sys.argv[1], 'rb').read(), 20260315))"
    return {
        workers: subprocess.run([sys.executable, "-c", script, str(feed_path)], capture_output=True, text=True,
                                check=True, env=dict(os.environ, GTFS_QUIET="1", QUELLARD_WORKERS=str(workers))).stdout
        for workers in counts
    }


def two_agencies(f):
    """Adds a second agency to a copy of the minimal feed, with a route, trip, service and stop of its own."""
    # A2 runs R2, whose trip T2 runs on SV2 and calls at S3 and S1; R1's trip T1 runs on WD and calls at S1 and S2.
    f["agency.txt"] += "A2,Baska,https://b.example.org,Europe/Istanbul\n"
    f["routes.txt"] += "R2,A2,2,3\n"
    f["stops.txt"] += "S3,103,Kule,41.02,28.96,1\n"
    f["trips.txt"] += "R2,SV2,T2,1\n"
    f["stop_times.txt"] += "T2,09:00:00,09:00:00,S3,1\nT2,09:05:00,09:05:00,S1,2\n"


# The metric that counts the typed records read from each file.
RECORD_COUNTS = {
    "routes.txt": "route_count",
    "trips.txt": "trip_count",
    "stops.txt": "stop_count",
    "shapes.txt": "shape_count",
}


def assert_listed_within_bound(report, expected):
    """`expected`: per rule, (listed, lost) as the bound of its rule and file alone gives them (lost None: none).
    The whole list holds at most NOTICE_CAP notices: a rule lists fewer only when the list is full, then as many
    as the largest group of one rule and file (one less where the division leaves a remainder), and capped_totals
    counts the difference, so that listed and lost still add up to every finding."""
    from collections import Counter

    listed = Counter(n["rule_id"] for n in report["notices"])
    largest = max(Counter((n["rule_id"], n.get("file")) for n in report["notices"]).values(), default=0)
    capped = report["capped_totals"]
    assert sum(listed.values()) <= NOTICE_CAP
    for rule, (n, lost) in expected.items():
        got = (listed[rule], capped.get(rule))
        assert listed[rule] + (capped.get(rule) or 0) == n + (lost or 0), (rule, got, (n, lost))
        assert listed[rule] <= n, (rule, got, (n, lost))
        if listed[rule] < n:
            assert listed[rule] >= largest - 1, (rule, got, largest)


def ok_report(result):
    """The report of a run (a result text or its parsed form) that has to reach the checks under test."""
    if isinstance(result, (str, bytes)):
        result = json.loads(result)
    assert "Ok" in result, "the run ends before the checks under test: %s" % json.dumps(result.get("Fatal"))
    return result["Ok"]


def report_of(files, config="{}", lang="tr", today=20260315, name_index=False):
    """The report of validating the feed of `files` (name -> text, or the archive's bytes), with `config` (a JSON
    text, a dict or None), in Turkish, the language the checks write their own texts in, unless `lang`; fails the
    test when the run ends fatally."""
    import quellard  # not before the notice cap above is set

    if not isinstance(config, str):
        config = json.dumps(config or {})
    feed = files if isinstance(files, (bytes, bytearray)) else make_feed(files)
    return ok_report(quellard.validate(feed, today, config, name_index, lang))


def notices_of(files, rules=None, *, prefixes=None, config="{}", lang="tr", today=20260315):
    """The notices of report_of(files, config, lang, today), only those of the rule codes `rules` or of the code
    prefixes `prefixes` when given."""
    notices = report_of(files, config, lang, today)["notices"]
    if rules is not None:
        notices = [n for n in notices if n["rule_id"] in rules]
    if prefixes is not None:
        notices = [n for n in notices if n["rule_id"].startswith(tuple(prefixes))]
    return notices


def require_records(report, *files):
    """Fails the test when any of `files` gave no typed records, so that it never passes on an empty table."""
    unread = [f for f in files if report["metrics"][RECORD_COUNTS[f]] == 0]
    assert not unread, "no typed records from " + ", ".join(unread)


@pytest.fixture
def minimal_files():
    return dict(MINIMAL_FEED)


@pytest.fixture
def quiet_env(monkeypatch):
    monkeypatch.setenv("GTFS_QUIET", "1")


@pytest.fixture
def scaled_pieces(monkeypatch):
    """stop_times.txt streamed in pieces of PIECE_BYTES, for a test whose flood spans several at any cap."""
    monkeypatch.setenv("QUELLARD_STREAM_PIECE_BYTES", str(PIECE_BYTES))


SCHEMA_PATH = pathlib.Path(__file__).resolve().parents[2] / "docs" / "report.schema.json"
SCHEMA_CHECKED_BELOW = 8 << 20  # bytes of result text


@functools.lru_cache(maxsize=None)
def schema_validator():
    """The validator of docs/report.schema.json, built once per process."""
    return jsonschema.Draft202012Validator(json.loads(SCHEMA_PATH.read_text(encoding="utf-8")))


def schema_errors(result):
    """What keeps a parsed result of validate from its schema, one text per fault."""
    errors = sorted(schema_validator().iter_errors(result), key=lambda e: list(e.absolute_path))
    return ["%s: %s" % ("/".join(map(str, e.absolute_path)), e.message[:300]) for e in errors]


def sampled(value, keep=16):
    """`value` with every list and map longer than 2 * `keep` cut to its first and last `keep` members: each member
    of one list or map has the same shape, and the suite's floods of findings would take minutes to check whole."""
    if isinstance(value, list):
        if len(value) > 2 * keep:
            value = value[:keep] + value[-keep:]
        return [sampled(v, keep) for v in value]
    if isinstance(value, dict):
        items = list(value.items())
        if len(items) > 2 * keep:
            items = items[:keep] + items[-keep:]
        return {k: sampled(v, keep) for k, v in items}
    return value


@pytest.fixture(scope="session", autouse=True)
def results_hold_to_the_schema():
    """Every result that validate gives a test, whatever the test does with it, is held to the schema (its long lists
    sampled)."""
    import quellard  # not before the notice cap above is set

    raw = quellard.validate

    @functools.wraps(raw)
    def validate(*args, **kwargs):
        text = raw(*args, **kwargs)
        # Parsing the floods of findings again would add a sixth to the suite's time; their members have the shapes
        # of the smaller reports', and test_report_schema.py checks a capped report whole.
        if len(text) > SCHEMA_CHECKED_BELOW:
            return text
        faults = schema_errors(sampled(json.loads(text)))
        assert not faults, "the result breaks docs/report.schema.json:\n" + "\n".join(faults[:20])
        return text

    quellard.validate = validate
    yield
    quellard.validate = raw
