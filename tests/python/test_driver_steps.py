import json
import os
import re

import pytest

import quellard

from conftest import make_feed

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
    # The module sets GTFS_QUIET in the C environment, unseen by os.environ: let os.environ know, then unset it.
    os.environ["GTFS_QUIET"] = "1"
    monkeypatch.delenv("GTFS_QUIET")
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
