"""The four streamed files (trips, stop_times, shapes, calendar_dates): what K1 decides from their start, and what
only their complete read decides."""
import json

import pytest

import quellard

from conftest import make_feed

TODAY = 20260315
STOP_TIMES_HEADER = "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"


def report_of(files):
    result = json.loads(quellard.validate(make_feed(files), TODAY, lang="tr"))
    assert list(result) == ["Ok"], result
    return result["Ok"]


def of_rule(report, rule, file=None):
    return [n for n in report["notices"] if n["rule_id"] == rule and (file is None or n["file"] == file)]


LONG = "x" * 9000  # runs past the start of the file that K1 looks at


@pytest.mark.parametrize(
    "file, content",
    [
        ("trips.txt", f'route_id,service_id,trip_id,trip_headsign\nR1,WD,T1,"{LONG}"\n'),
        ("stop_times.txt", STOP_TIMES_HEADER + f'T1,08:00:00,08:00:00,S1,1\nT1,08:05:00,08:05:00,"S2{LONG}",2\n'),
    ],
    ids=["trips", "stop_times"],
)
def test_a_quoted_value_past_the_first_bytes_keeps_the_file(minimal_files, quiet_env, file, content):
    minimal_files[file] = content
    report = report_of(minimal_files)
    assert of_rule(report, "ARC_013") == []
    assert report["validation_status"] == "COMPLETE"
    assert report["metrics"]["trip_count"] == 1
    if file == "stop_times.txt":
        assert [n["line"] for n in of_rule(report, "STM_002")] == [3]  # the long stop id is unknown


def test_a_quoted_value_that_never_closes_is_still_reported(minimal_files, quiet_env):
    minimal_files["trips.txt"] = f'route_id,service_id,trip_id,trip_headsign\nR1,WD,T1,x\nR1,WD,T2,"{LONG}\n'
    [unclosed] = of_rule(report_of(minimal_files), "ARC_013", "trips.txt")
    assert unclosed["observed_value"] == "Kapanmamış tırnak işareti (unclosed quote)"


@pytest.mark.parametrize("file", ["trips.txt", "stop_times.txt"])
def test_stray_quotes_of_a_streamed_file_are_counted_over_the_whole_file(minimal_files, quiet_env, file):
    if file == "trips.txt":
        minimal_files[file] = "route_id,service_id,trip_id\n" + "".join(f'R1,WD,T{i}"x\n' for i in (1, 2, 3))
    else:
        minimal_files[file] = STOP_TIMES_HEADER + "".join(
            f'T1,08:0{i}:00,08:0{i}:00,S{i}"x,{i}\n' for i in (1, 2, 3)
        )
    [quotes] = of_rule(report_of(minimal_files), "ARC_033", file)
    assert (quotes["line"], quotes["observed_value"]) == (2, "3 rows · tırnaksız alan tırnak işareti içeriyor")


T1_A = "T1,08:00:00,08:00:00,S1,1\n"
T1_B = "T1,08:05:00,08:05:00,S2,2\n"
T2 = "T2,09:00:00,09:00:00,S1,1\nT2,09:05:00,09:05:00,S2,2\n"


@pytest.mark.parametrize(
    "between, scattered",
    [
        (",,,,\n", False),  # a blank row, dropped
        (STOP_TIMES_HEADER, False),  # a repeated header, dropped
        (",,,,\n" + STOP_TIMES_HEADER, False),
        (",08:01:00,08:01:00,S1,1\n", True),  # a kept row of no trip still parts them
        ("T2,09:00:00,09:00:00,S1,1\n", True),
    ],
    ids=["blank", "header", "both", "no-trip", "other-trip"],
)
def test_rows_of_a_trip_around_dropped_records_stand_together(minimal_files, quiet_env, between, scattered):
    minimal_files["trips.txt"] = "route_id,service_id,trip_id\nR1,WD,T1\nR1,WD,T2\n"
    minimal_files["stop_times.txt"] = STOP_TIMES_HEADER + T1_A + between + T1_B + (T2 if "T2" not in between else "")
    report = report_of(minimal_files)
    examples = [n["details"].get("example_trips", "") for n in of_rule(report, "STM_036")]
    assert any("T1" in e for e in examples) == scattered, examples
    dropped = of_rule(report, "ARC_018") + of_rule(report, "ARC_034")
    assert [n["line"] for n in dropped] == list(range(3, 3 + len(dropped)))  # the file's own lines
