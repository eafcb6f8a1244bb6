import re

import quellard

from conftest import make_feed, ok_report

TODAY = 20260315


def k2_step_lines(files, capfd, monkeypatch):
    monkeypatch.delenv("GTFS_QUIET", raising=False)
    capfd.readouterr()
    ok_report(quellard.validate(make_feed(files), TODAY))
    err = capfd.readouterr().err
    return re.findall(r"^\[timing\] K2::(\w+): \d+ms$", err, flags=re.M)


def test_steps_print_for_exactly_the_present_files_in_step_order(minimal_files, capfd, monkeypatch):
    minimal_files["levels.txt"] = "level_id,level_index\n"  # a header alone still runs its step
    assert k2_step_lines(minimal_files, capfd, monkeypatch) == [
        "agency",
        "calendar",
        "levels",
        "routes",
        "stops",
        "trips",
        "stop_times",
    ]


def test_no_stop_times_step_without_the_file(minimal_files, capfd, monkeypatch):
    del minimal_files["stop_times.txt"]
    assert "stop_times" not in k2_step_lines(minimal_files, capfd, monkeypatch)
