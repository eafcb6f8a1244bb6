import json
import re

import pytest

import quellard

from conftest import make_feed, notices_of

TODAY = 20260315

DRIVER_LINES = [
    "K1-parse",
    "K2-validate",
    "K2-service-day-normalize",
    "K3-entity-map",
    "K4-cross-ref",
    "K5-derived",
    "K6-analytics",
    "K7::suppress_whitespace_derivatives",
    "K7::fill_service_ids",
    "K7::dedup",
    "K7::agency_breakdown",
    "K7-reporting",
]


def driver_lines(files, capfd, monkeypatch, config=None):
    monkeypatch.delenv("GTFS_QUIET", raising=False)
    capfd.readouterr()
    args = (make_feed(files), TODAY) + ((json.dumps(config),) if config is not None else ())
    result = json.loads(quellard.validate(*args))
    err = capfd.readouterr().err
    assert "Ok" in result
    names = re.findall(r"^\[timing\] ([^:]+(?:::[^:]+)*): \d+ms$", err, flags=re.M)
    return [n for n in names if n in DRIVER_LINES]


@pytest.mark.parametrize("hour", [3, 0])
def test_a_complete_run_writes_the_driver_lines_in_order(minimal_files, capfd, monkeypatch, hour):
    # With the normalisation off its line is still written.
    assert driver_lines(minimal_files, capfd, monkeypatch, {"service_day_start_hour": hour}) == DRIVER_LINES


def archive_notices_of(files, config=None):
    # The minimal feed's own quality findings (no shapes.txt, a single trip, ...) are not this test's subject.
    return notices_of(files, ("ARC_007", "ARC_024"), config=config, lang="en")


def test_disabled_rules_leave_no_findings_and_the_rest_stay_in_notice_order(minimal_files, quiet_env):
    minimal_files.update({"notes.md": "x", "b.md": "x", "sub/a.txt": "x"})
    found = [(n["rule_id"], n["file"]) for n in archive_notices_of(minimal_files)]
    assert found == [("ARC_007", "b.md"), ("ARC_007", "notes.md"), ("ARC_024", "sub/a.txt")]
    kept = [n["rule_id"] for n in archive_notices_of(minimal_files, {"disabled_rule_ids": ["ARC_007"]})]
    assert kept == ["ARC_024"]
    # The GTFS-JP list applies only to a feed K2 judged GTFS-JP.
    kept = [n["rule_id"] for n in archive_notices_of(minimal_files, {"disabled_rule_ids_gtfs_jp": ["ARC_007"]})]
    assert kept == ["ARC_007", "ARC_007", "ARC_024"]
    minimal_files["agency_jp.txt"] = "agency_id\nA1\n"  # a GTFS-JP file makes K2 judge the feed GTFS-JP
    kept = [n["rule_id"] for n in archive_notices_of(minimal_files, {"disabled_rule_ids_gtfs_jp": ["ARC_007"]})]
    # The feed now also gets the GTFS-JP family's own findings.
    assert [r for r in kept if not r.startswith("JPN_")] == ["ARC_024"]
