"""The bound on the findings of one rule and file: past it they are counted in capped_totals, not built."""
import json
from collections import Counter

import pytest
import quellard

from conftest import make_feed

TODAY = 20260315
CAP = 100_000
BLANK_STOPS = "stop_id,stop_name,stop_lat,stop_lon\nS1,Merkez,41.0082,28.9784\nS2,Liman,41.0150,28.9700\n"
BLANK_TRIPS = "route_id,service_id,trip_id\nR1,WD,T1\n"


def report_of(files, config="{}"):
    return json.loads(quellard.validate(make_feed(files), TODAY, config))["Ok"]


def counts(report):
    return Counter(n["rule_id"] for n in report["notices"])


@pytest.mark.parametrize(
    "file, header, row, rule, extra",
    [
        # K1 reads stops.txt whole; blank rows are dropped with ARC_018 each.
        ("stops.txt", BLANK_STOPS, ",,\n", "ARC_018", 7),
        # trips.txt is streamed by K2; every row lacks its service id.
        ("trips.txt", BLANK_TRIPS, ",,\n", "TRP_035", 7),
        # The cross references of K4: trips without stop times.
        ("trips.txt", BLANK_TRIPS, "R1,WD,X{}\n", "XFL_002", 5),
        # Exactly at the cap nothing is left out.
        ("stops.txt", BLANK_STOPS, ",,\n", "ARC_018", 0),
    ],
    ids=["k1-blank-rows", "k2-streamed-trips", "k4-trips-without-stop-times", "at-the-cap"],
)
def test_findings_past_the_cap_are_counted_not_listed(minimal_files, quiet_env, file, header, row, rule, extra):
    minimal_files[file] = header + "".join(row.format(i) for i in range(CAP + extra))
    report = report_of(minimal_files)
    assert counts(report)[rule] == CAP
    assert report["capped_totals"].get(rule) == (extra or None)


@pytest.mark.parametrize("file", ["stops.txt", "trips.txt", "stop_times.txt"])
def test_aggregated_counts_stay_exact_past_the_cap(minimal_files, quiet_env, file):
    # Each short blank row gives ARC_012 (aggregated per file) and ARC_018 (listed one by one); read by K1 whole,
    # streamed by K2, or parsed in chunks.
    minimal_files[file] += ",,\n" * (CAP + 3)
    report = report_of(minimal_files)
    [short] = [n for n in report["notices"] if n["rule_id"] == "ARC_012" and n["file"] == file]
    assert short["details"]["affected_rows"] == str(CAP + 3)
    assert report["capped_totals"].get("ARC_018") == (3 if file != "trips.txt" else None)


def test_a_disabled_rule_is_not_reported_as_capped(minimal_files, quiet_env):
    minimal_files["stops.txt"] = BLANK_STOPS + ",,\n" * (CAP + 2)
    report = report_of(minimal_files, json.dumps({"disabled_rule_ids": ["ARC_018"]}))
    assert counts(report)["ARC_018"] == 0
    assert report["capped_totals"] == {}
