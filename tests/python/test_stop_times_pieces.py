"""stop_times.txt inflated and parsed in pieces: wherever the pieces end, the report is the one of a single read."""
import json
import os
import subprocess
import sys

import pytest

from conftest import MINIMAL_FEED, make_feed
from test_hostile_archives import with_crc

TODAY = 20260315
HEADER = "trip_id,arrival_time,departure_time,stop_id,stop_sequence,stop_headsign\n"
# Piece sizes that put a border inside every record, every quoted field, every CRLF and every character.
SMALL_PIECES = [1, 2, 3, 5, 7, 64]


def validate(feed_path, workers, piece_bytes=None):
    script = "import sys, quellard\nsys.stdout.write(quellard.validate(open(sys.argv[1], 'rb').read(), %d))\n" % TODAY
    env = dict(os.environ, QUELLARD_WORKERS=str(workers), GTFS_QUIET="1")
    env.pop("QUELLARD_STREAM_PIECE_BYTES", None)
    if piece_bytes:
        env["QUELLARD_STREAM_PIECE_BYTES"] = str(piece_bytes)
    return subprocess.run([sys.executable, "-c", script, feed_path], env=env, capture_output=True, check=True).stdout


def feed_with_stop_times(tmp_path, stop_times, trips=2):
    files = dict(MINIMAL_FEED)
    files["trips.txt"] = "route_id,service_id,trip_id\n" + "".join(f"R1,WD,T{t}\n" for t in range(trips))
    files["stop_times.txt"] = stop_times
    path = tmp_path / "feed.zip"
    path.write_bytes(make_feed(files))
    return path


def of_rule(report, rule):
    return [n for n in report["notices"] if n["rule_id"] == rule and n["file"] == "stop_times.txt"]


def row(trip, seq, headsign="Liman", end="\n"):
    t = f"08:{seq:02d}:00"
    return f"T{trip},{t},{t},S{1 + seq % 2},{seq},{headsign}{end}"


def extra(trip, seq, end="\n"):
    """A record of separators alone: its ARC_018 pins the line it is counted at."""
    return ",,,,," + end


# text, then what the single read finds in it: (rule, line) of stop_times.txt findings, and the trips whose
# stop_sequence order breaks
CASES = {
    # the order breaks at the first record of a later piece, and again inside one
    "order-across-pieces": (HEADER + row(0, 1) + row(0, 2) + row(0, 2) + row(1, 1) + row(1, 3) + row(1, 2)
                            + extra(1, 4), [("ARC_018", 8)], "T0, T1"),
    # a quoted headsign with line breaks in it: one record over three lines, the lines after it counted as records
    "quoted-line-breaks": (HEADER + row(0, 1, '"Liman\niskele\nmeydan"') + row(0, 2) + extra(0, 3),
                           [("ARC_030", 2), ("ARC_018", 4)], None),
    # CRLF record ends, wherever a border falls between CR and LF; a blank line between records
    "crlf": (HEADER.replace("\n", "\r\n") + row(0, 1, end="\r\n") + "\r\n" + row(0, 2, end="\r\n")
             + row(0, 2, end="\r\n") + extra(0, 3, end="\r\n"), [("ARC_018", 5)], "T0"),
    # characters of two, three and four bytes, cut by the borders, stay whole
    "multi-byte": (HEADER + row(0, 1, "Çarşı ★ 𝄞") + row(0, 2, "Üsküdar") + extra(0, 3), [("ARC_018", 4)], None),
    # a stray quote and padded cells, counted over all pieces
    "stray-quote": (HEADER + row(0, 1, 'Li"man') + row(0, 2, ' Liman ') + row(0, 3, 'Li"man'),
                    [("ARC_033", 2), ("DQ_016", 3)], None),
}


@pytest.mark.parametrize("case", list(CASES))
def test_piece_borders_change_nothing(tmp_path, case):
    text, expected, unordered = CASES[case]
    path = feed_with_stop_times(tmp_path, text.encode())
    whole = validate(str(path), 1)
    report = json.loads(whole)["Ok"]
    found = [(n["rule_id"], n["line"]) for n in report["notices"]
             if n["file"] == "stop_times.txt" and n["rule_id"] in {r for r, _ in expected}]
    assert sorted(found) == sorted(expected)
    assert [n["details"]["example_trips"] for n in of_rule(report, "STM_036")] == ([unordered] if unordered else [])
    assert of_rule(report, "ARC_021") == []
    for workers in (1, 8):
        for piece in SMALL_PIECES:
            assert validate(str(path), workers, piece) == whole, (workers, piece)


def test_a_quote_that_never_closes_in_the_last_piece(tmp_path):
    text = HEADER + "".join(row(t, s) for t in range(2) for s in range(1, 40)) + row(1, 40, '"Liman') + row(1, 41)
    path = feed_with_stop_times(tmp_path, text.encode())
    whole = validate(str(path), 8)
    report = json.loads(whole)["Ok"]
    [unclosed] = of_rule(report, "ARC_013")
    assert unclosed["line"] == 2 + 78
    assert "stop_times.txt" in report["partial"]["unavailable_files"]
    for workers in (1, 8):
        for piece in (1, 7, 4096):
            assert validate(str(path), workers, piece) == whole, (workers, piece)


@pytest.mark.parametrize("opening, observed, variant", [
    ('"', "Kapanmamış tırnak işareti (unclosed quote)", None),
    ("", "Kayıt 16 MiB içinde bitmiyor (record too long)", "record_too_long"),
])
def test_a_record_not_ended_within_16_mib_makes_the_file_unreadable(tmp_path, opening, observed, variant):
    # Letters at random, so that the entry stays within the archive guard's ratio.
    long_cell = os.urandom(17 << 20).translate(bytes(b"abcd"[b & 3] for b in range(256))).decode()
    rows = "".join(row(0, s) for s in range(1, 40))
    text = HEADER + rows + f"T1,08:00:00,08:00:00,S1,1,{opening}{long_cell}\n" + row(1, 2)
    path = feed_with_stop_times(tmp_path, text.encode())
    whole = validate(str(path), 8)
    report = json.loads(whole)["Ok"]
    assert report["validation_status"] == "PARTIAL"
    assert "stop_times.txt" in report["partial"]["unavailable_files"]
    [unreadable] = of_rule(report, "ARC_013")
    assert (unreadable["line"], unreadable["observed_value"]) == (2 + 39, observed)
    assert (unreadable.get("details") or {}).get("message_variant") == variant
    assert long_cell[:1000].encode() not in whole
    assert validate(str(path), 1) == whole
    assert validate(str(path), 8, 65536) == whole


def large_stop_times(rows):
    return HEADER + "".join(row(i // 50, 1 + i % 50) for i in range(rows))


def test_a_crc_mismatch_at_the_end_of_a_large_entry_ends_the_run(tmp_path):
    # Pieces are parsed long before the end shows the entry is damaged: none of it may reach a report.
    files = dict(MINIMAL_FEED, **{"stop_times.txt": large_stop_times(60000)})
    path = tmp_path / "feed.zip"
    path.write_bytes(with_crc(make_feed(files), "stop_times.txt", 0x12345678))
    whole = validate(str(path), 1)
    fatal = json.loads(whole)["Fatal"]
    assert (fatal["code"], fatal["params"]["variant"], fatal["params"]["file"]) == (
        "ZipUnreadable", "entry_read", "stop_times.txt")
    assert fatal["params"]["detail"].startswith("CRC-32 mismatch in 'stop_times.txt'")
    for workers in (1, 8):
        for piece in (4096, 1 << 20):
            assert validate(str(path), workers, piece) == whole, (workers, piece)


@pytest.mark.parametrize("damaged, named", [("agency.txt", "agency.txt"), ("feed_info.txt", "stop_times.txt")])
def test_the_first_damaged_entry_in_archive_order_ends_the_run(tmp_path, damaged, named):
    # stop_times.txt's verdict comes at its end, after the entries behind it were read; it still comes first.
    files = dict(MINIMAL_FEED)
    del files["stop_times.txt"]
    files = {"agency.txt": files.pop("agency.txt"), "stop_times.txt": large_stop_times(20000), **files,
             "feed_info.txt": "feed_publisher_name,feed_publisher_url,feed_lang\nP,https://p.example,tr\n"}
    feed = with_crc(with_crc(make_feed(files), "stop_times.txt", 0x12345678), damaged, 0x1234567)
    path = tmp_path / "feed.zip"
    path.write_bytes(feed)
    for workers in (1, 8):
        fatal = json.loads(validate(str(path), workers))["Fatal"]
        assert (fatal["params"]["variant"], fatal["params"]["file"]) == ("entry_read", named)


def test_findings_past_the_unverified_bound_come_from_a_second_read(tmp_path):
    # Every row is wrong twice: far more findings than a read of the unverified entry may build, so that read stops
    # and only verifies; a sound entry is read again and reports every finding, a damaged one only its damage.
    rows = 3000
    text = HEADER + "".join(f"T{i // 20},8:0x:00,8:0x:00,S{1 + i % 2},{i % 20 + 1},Liman\n" for i in range(rows))
    files = dict(MINIMAL_FEED, **{"stop_times.txt": text})
    files["trips.txt"] = "route_id,service_id,trip_id\n" + "".join(f"R1,WD,T{t}\n" for t in range(rows // 20))
    path = tmp_path / "feed.zip"
    path.write_bytes(make_feed(files))
    whole = validate(str(path), 1)
    times = [n for n in json.loads(whole)["Ok"]["notices"] if n["field"] in ("arrival_time", "departure_time")]
    assert len(times) == 2 * rows
    for workers in (1, 8):
        for piece in (4096, 1 << 20):
            assert validate(str(path), workers, piece) == whole, (workers, piece)
    damaged = tmp_path / "damaged.zip"
    damaged.write_bytes(with_crc(path.read_bytes(), "stop_times.txt", 0x12345678))
    for workers in (1, 8):
        assert json.loads(validate(str(damaged), workers, 4096))["Fatal"]["params"]["file"] == "stop_times.txt"


@pytest.mark.parametrize("start", ["", "\ufeff"], ids=["plain", "byte-order-mark"])
def test_blank_lines_before_the_header_fill_whole_spans(tmp_path, start):
    # The first spans of the text hold no header: the span that finds it is the first to count records.
    rows = "".join(row(t, s) for t in range(2) for s in range(1, 2000)) + extra(1, 2000)
    text = start + "\n" * 300000 + HEADER + rows
    path = feed_with_stop_times(tmp_path, text.encode())
    whole = validate(str(path), 1)
    report = json.loads(whole)["Ok"]
    assert [n["line"] for n in of_rule(report, "ARC_018")] == [2 + 2 * 1999]
    for workers in (1, 8):
        for piece in (None, 65536, 1000000):
            assert validate(str(path), workers, piece) == whole, (workers, piece)


def rows_of(trips, cells):
    """Twenty records a trip, each the cells `cells(trip, seq, time)` gives."""
    return "".join(",".join(cells(t, s, f"{8 + s // 60:02d}:{s % 60:02d}:00")) + "\n"
                   for t in range(trips) for s in range(1, 21))


# A careless export's rows, one cell short of the header or more: text, and the rows and first lines of each
# ARC_012 aggregate by severity (INFO for trailing cells left out, CRITICAL for cells past the header). Every
# finding of a row is counted however the text is cut.
SHORT_ROWS = {
    # the trailing stop_headsign left off every row
    "trailing-cell-left-off": (HEADER + rows_of(150, lambda t, s, at: [f"T{t}", at, at, f"S{1 + s % 2}", str(s)]),
                               {"INFO": ("3000", "2, 3, 4, 5, 6")}),
    # a header naming one column more after trip_id: every cell past it lies under the next one's name
    "header-names-one-more": (HEADER.replace("trip_id,", "trip_id,pickup_type,")
                              + rows_of(150, lambda t, s, at: [f"T{t}", at, at, f"S{1 + s % 2}", str(s), "Liman"]),
                              {"INFO": ("3000", "2, 3, 4, 5, 6")}),
    # trips whose rows leave a cell out, and trips whose rows hold one more, in turn
    "short-and-long-trips": (HEADER + rows_of(150, lambda t, s, at: [f"T{t}", at, at, f"S{1 + s % 2}", str(s)]
                                              + (["Liman", "x"] if t % 2 else [])),
                             {"INFO": ("1500", "2, 3, 4, 5, 6"), "CRITICAL": ("1500", "22, 23, 24, 25, 26")}),
    # no times at an exact timepoint, and the timepoint cell left off where it is not one
    "times-left-out": (HEADER.replace("stop_headsign", "timepoint")
                       + rows_of(150, lambda t, s, at: [f"T{t}", "", "", f"S{1 + s % 2}", str(s)]
                                 + (["1"] if s % 10 else [])),
                       {"INFO": ("300", "11, 21, 31, 41, 51")}),
}


@pytest.mark.parametrize("case", list(SHORT_ROWS))
def test_rows_a_cell_short_give_one_report_at_any_worker_count(tmp_path, case):
    text, field_counts = SHORT_ROWS[case]
    path = feed_with_stop_times(tmp_path, text.encode(), trips=150)
    whole = validate(str(path), 1)
    report = json.loads(whole)["Ok"]
    assert {n["severity"]: (n["details"]["affected_rows"], n["details"]["example_lines"])
            for n in of_rule(report, "ARC_012")} == field_counts
    if case == "times-left-out":
        missing = of_rule(report, "STM_047")
        assert len(missing) == 150 and {n["details"]["affected_rows"] for n in missing} == {"18"}
    for workers in (1, 8):
        for piece in (None, 4096):
            assert validate(str(path), workers, piece) == whole, (workers, piece)
