import json
import os
import subprocess
import sys

import pytest
import quellard

from conftest import make_feed, ok_report

TODAY = 20260315
HEADER = "trip_id,arrival_time,departure_time,stop_id,stop_sequence,stop_headsign,timepoint\n"


def result_of(files):
    result = json.loads(quellard.validate(make_feed(files), TODAY, lang="tr"))
    return ok_report(result)


def stop_times_notices(files):
    return [n for n in result_of(files)["notices"] if n.get("file") == "stop_times.txt"]


def found(notices):
    return sorted((n["rule_id"], n.get("line"), n.get("field")) for n in notices)


def test_record_findings(minimal_files):
    minimal_files["stop_times.txt"] = (
        HEADER
        + "T1,08:00:00,08:00:00,S1,1,,\n"
        + "T1,7:5:00,08:05:00,S2,2,,\n"  # line 3: unreadable arrival
        + "T1,08:10:00,,S1,3,,\n"  # line 4: arrival without departure
        + "T1,,,S2,3,,1\n"  # line 5: exact timepoint without times, stop_sequence repeated
        + "T1,08:20:00,08:20:00,,x,A_B,\n"  # line 6: no stop, unreadable stop_sequence, headsign character
        + ",08:30:00,08:30:00,S1,5,,\n"  # line 7: no trip
    )
    notices = stop_times_notices(minimal_files)
    got = found(notices)
    # The report folds these two into one finding per trip, without a line.
    assert {("STM_047", "arrival_time|departure_time"), ("STM_036", "trip_id")} <= {
        (n["rule_id"], n.get("field")) for n in notices
    }
    for expected in [
        ("STM_003", 3, "arrival_time"),
        ("STM_034", 4, "departure_time"),
        ("STM_032", 5, "stop_sequence"),
        ("STM_005", 6, "stop_sequence"),
        ("STM_006", 6, "stop_id"),
        ("STM_042", 6, "stop_headsign"),
        ("STM_046", 7, "trip_id"),
    ]:
        assert expected in got


def test_line_numbers_count_records_not_line_breaks(minimal_files):
    # A quoted headsign spans two lines and a blank line follows it: neither advances the line of a record.
    minimal_files["stop_times.txt"] = (
        HEADER
        + 'T1,08:00:00,08:00:00,S1,1,"Merkez\nAktarma",\n'
        + "\n"
        + "T1,08:05:00,,S2,2,,\n"
    )
    notices = stop_times_notices(minimal_files)
    assert ("STM_034", 3, "departure_time") in found(notices)
    [breaks] = [n for n in notices if n["rule_id"] == "ARC_030"]
    assert breaks["observed_value"] == "U+000A"


def test_file_without_data_or_trip_id(minimal_files):
    # A file without trip_id has rows that go unread: ARC_025 names the column, and no finding calls it empty.
    for content, expected, absent in [("", "ARC_035", "ARC_025"), (HEADER, "ARC_035", "ARC_025"),
                                      ("stop_id,stop_sequence\nS1,1\n", "ARC_025", "ARC_035")]:
        minimal_files["stop_times.txt"] = content
        rules = [n["rule_id"] for n in stop_times_notices(minimal_files)]
        assert expected in rules and absent not in rules, content


def test_entry_under_a_root_folder(minimal_files):
    minimal_files["stop_times.txt"] += "T1,08:10:00,,S1,3\n"
    nested = {"gtfs/" + name: content for name, content in minimal_files.items()}
    got = found(stop_times_notices(nested))
    assert ("STM_034", 4, "departure_time") in got
    assert not any(rule == "ARC_009" for rule, _, _ in got)


def big_stop_times():
    """Above 4 MiB after the header, with what crosses chunk borders: trips that come back, order breaks, quoted
    line breaks, blank lines, a control character and padded values."""
    rows = [HEADER]
    size = 0
    i = 0
    while size < 5 * 1024 * 1024:
        trip = f"T{i // 25 % 4000}"
        seq = i % 25 + 1 if i % 997 else 1
        headsign = '"Merkez\nAktarma"' if i % 1511 == 0 else ("Liman" if i % 7 else " Liman")
        stop = "S1" if i % 2 else "S2"
        if i % 40009 == 0:
            stop += "\x07"
        t = f"{6 + i % 25 // 2:02d}:{i % 60:02d}:00"
        row = f"{trip},{t},{t},{stop},{seq},{headsign},{i % 3}\n"
        if i % 3001 == 0:
            row += "\n"
        rows.append(row)
        size += len(row)
        i += 1
    return "".join(rows)


def validate_in_subprocess(feed_path, workers):
    script = (
        "import sys, quellard\n"
        "sys.stdout.write(quellard.validate(open(sys.argv[1], 'rb').read(), int(sys.argv[2]), lang='tr'))\n"
    )
    env = dict(os.environ, QUELLARD_WORKERS=str(workers), GTFS_QUIET="1")
    done = subprocess.run([sys.executable, "-c", script, feed_path, str(TODAY)], env=env, capture_output=True,
                          check=True)
    return done.stdout


def test_parallel_parse_reports_as_one_worker(minimal_files, tmp_path):
    minimal_files["stop_times.txt"] = big_stop_times()
    feed = tmp_path / "feed.zip"
    feed.write_bytes(make_feed(minimal_files))
    one = validate_in_subprocess(str(feed), 1)
    rules = {n["rule_id"] for n in ok_report(one)["notices"] if n.get("file") == "stop_times.txt"}
    assert {"STM_036", "ARC_021", "ARC_030", "DQ_016"} <= rules
    # The pool's worker count sets the number of chunks; four workers cut the file in four or more.
    assert validate_in_subprocess(str(feed), 4) == one
    assert validate_in_subprocess(str(feed), 7) == one


def pair_trips(count, pair):
    # `count` trips of two rows each whose second row repeats the first's stop_sequence (pair "sequence") or
    # goes back along the shape (pair "distance").
    rows = "".join(f"P{t:03},08:00:00,08:00:00,S1,1,5\nP{t:03},08:05:00,08:05:00,S2,"
                   + ("1,6\n" if pair == "sequence" else "2,4\n") for t in range(count))
    return "trip_id,arrival_time,departure_time,stop_id,stop_sequence,shape_dist_traveled\n" + rows


# Per rule of neighbouring rows: up to 50 pairs are listed one by one, from 51 on one summary counts them all and
# names the five smallest trips (past 50 the pairs are counted, never built).
@pytest.mark.parametrize("pair,rule", [("sequence", "STM_032"), ("distance", "STM_056")])
@pytest.mark.parametrize("count", [50, 51, 3000])
def test_pairs_of_neighbouring_rows_past_fifty_are_one_summary(minimal_files, pair, rule, count):
    minimal_files["trips.txt"] += "".join(f"R1,WD,P{t:03},1\n" for t in range(count))
    minimal_files["stop_times.txt"] = pair_trips(count, pair)
    found = [n for n in result_of(minimal_files)["notices"] if n["rule_id"] == rule]
    if count == 50:
        assert sorted((n["entity_id"], n["line"]) for n in found) == [(f"P{t:03}", 3 + 2 * t) for t in range(50)]
        return
    [summary] = found
    assert (summary["entity_type"], summary["observed_value"]) == ("Feed", str(count))
    assert summary["details"] == {"affected_rows": str(count), "example_trips": "P000, P001, P002, P003, P004"}
