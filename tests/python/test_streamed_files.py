"""The four streamed files (trips, stop_times, shapes, calendar_dates): what K1 decides from their start, and what
only their complete read decides."""
import json
import os
import subprocess
import sys
import zipfile

import pytest

import quellard

from conftest import make_feed, report_of

TODAY = 20260315
STOP_TIMES_HEADER = "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"


def of_rule(report, rule, file=None):
    return [n for n in report["notices"] if n["rule_id"] == rule and (file is None or n["file"] == file)]


LONG = "x" * 9000  # runs past the start of the file that K1 looks at


@pytest.mark.parametrize(
    "file, content",
    [
        ("trips.txt", f'route_id,service_id,trip_id,trip_headsign\nR1,WD,T1,"{LONG}"\n'),
        ("stop_times.txt", STOP_TIMES_HEADER + f'T1,08:00:00,08:00:00,S1,1\nT1,08:05:00,08:05:00,"S2{LONG}",2\n'),
        ("stop_times.txt", STOP_TIMES_HEADER.replace("\n", ",stop_headsign\n")
         + f'T1,08:00:00,08:00:00,S1,1,"{LONG}"\nT1,08:05:00,08:05:00,S2,2,\n'),
        ("shapes.txt", "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\n"
         + f'"SH{LONG}",41.0082,28.9784,1\n"SH{LONG}",41.0150,28.9700,2\n'),
        ("calendar_dates.txt", f'service_id,date,exception_type\n"WD{LONG}",20260320,1\nWD,20260321,2\n'),
    ],
    ids=["trips", "stop_times", "stop_times-first-row", "shapes", "calendar_dates"],
)
def test_a_quoted_value_past_the_first_bytes_keeps_the_file(minimal_files, quiet_env, file, content):
    minimal_files[file] = content
    report = report_of(minimal_files)
    assert of_rule(report, "ARC_013") == []
    assert report["validation_status"] == "COMPLETE"
    assert report["metrics"]["trip_count"] == 1
    [stats] = [s for s in report["metrics"]["file_stats"] if s["name"] == file]
    assert stats["rows"] == content.count("\n") - 1
    if file == "stop_times.txt" and "S2x" in content:
        assert [n["line"] for n in of_rule(report, "STM_002")] == [3]  # the long stop id is unknown
    if file == "shapes.txt":
        assert report["metrics"]["shape_count"] == 1
    if file == "calendar_dates.txt":  # the removed date is applied
        assert report["metrics"]["active_service_days"] == 729


FILLER_TRIPS = "".join(f"R1,WD,F{i},x\n" for i in range(700))  # the damage sits past the start K1 looks at


@pytest.mark.parametrize(
    "file, content, line, code",
    [
        ("trips.txt", "route_id,service_id,trip_id,trip_headsign\nR1,WD,T1,x\n" + FILLER_TRIPS
         + 'R1,WD,T2,"two\nlines"\nR1,WD,T3,"a\ttab"\n', 703, "U+000A"),
        ("trips.txt", "route_id,service_id,trip_id,trip_headsign\nR1,WD,T1,x\n" + FILLER_TRIPS
         + 'R1,WD,T2,"a\ttab"\n', 703, "U+0009"),
        ("calendar_dates.txt", "service_id,date,exception_type\n"
         + "".join(f"WD,2026{m:02d}{d:02d},1\n" for m in range(1, 13) for d in range(1, 29))
         + '"WD\r\nX",20260320,1\n', 338, "U+000D"),
        ("shapes.txt", "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\n"
         + "".join(f"SH1,41.0{i:03d},28.97,{i}\n" for i in range(400)) + '"SH\n2",41.1,28.9,1\n', 402, "U+000A"),
    ],
    ids=["trips-line-break", "trips-tab", "calendar_dates-crlf", "shapes-line-break"],
)
def test_a_tab_or_line_break_in_a_streamed_file_is_reported_once(minimal_files, quiet_env, file, content, line, code):
    # A line break inside quotes joins two lines into one record: the report must say so, as for a small file.
    minimal_files[file] = content
    report = report_of(minimal_files)
    assert [(n["line"], n["observed_value"]) for n in of_rule(report, "ARC_030", file)] == [(line, code)]
    assert report["validation_status"] == "COMPLETE"


def test_a_quoted_value_that_never_closes_is_still_reported(minimal_files, quiet_env):
    minimal_files["trips.txt"] = f'route_id,service_id,trip_id,trip_headsign\nR1,WD,T1,x\nR1,WD,T2,"{LONG}\n'
    [unclosed] = of_rule(report_of(minimal_files), "ARC_013", "trips.txt")
    assert unclosed["observed_value"] == "Kapanmamış tırnak işareti (unclosed quote)"


@pytest.mark.parametrize("file", ["trips.txt", "stop_times.txt"])
@pytest.mark.parametrize("clean_rows", [0, 1, 600], ids=["from-row-1", "from-row-2", "past-the-first-bytes"])
def test_stray_quotes_of_a_streamed_file_are_counted_over_the_whole_file(minimal_files, quiet_env, file, clean_rows):
    if file == "trips.txt":
        minimal_files[file] = "route_id,service_id,trip_id\n" + "".join(
            [f"R1,WD,C{i}\n" for i in range(clean_rows)] + [f'R1,WD,T{i}"x\n' for i in (1, 2, 3)]
        )
    else:
        minimal_files[file] = STOP_TIMES_HEADER + "".join(
            [f"C{i},08:00:00,08:00:00,S1,1\n" for i in range(clean_rows)]
            + [f'T1,08:0{i}:00,08:0{i}:00,S{i}"x,{i}\n' for i in (1, 2, 3)]
        )
    [quotes] = of_rule(report_of(minimal_files), "ARC_033", file)
    assert (quotes["line"], quotes["observed_value"]) == (2 + clean_rows, "3 rows · tırnaksız alan tırnak işareti içeriyor")


HEADINGS = b"route_id,service_id,trip_id,trip_headsign\n"


@pytest.mark.parametrize(
    "start, expected",
    [
        (b"\xef\xbb\xbf" + HEADINGS + b"R1,WD,T1,a\n", [("ARC_010", None, None)]),
        (HEADINGS.replace(b"\n", b",trip_id \n") + b"R1,WD,T1,a,T1\n",
         [("ARC_014", 1, "trip_id "), ("ARC_015", 1, "trip_id")]),
        (HEADINGS + b"R1,WD,T1,a\rR1,WD,T2,b\n", [("ARC_026", None, None)]),
        (HEADINGS + b"R1,WD,T1,a\xff\n", [("ARC_002", None, None)]),
    ],
    ids=["byte-order-mark", "header", "line-end", "encoding"],
)
def test_the_first_bytes_decide_header_encoding_and_line_ends(minimal_files, quiet_env, start, expected):
    columns = start.split(b"\n", 1)[0].count(b",") + 1
    long_row = f'R1,WD,T9,"{LONG}"'.encode() + b",T9" * (columns - 4) + b"\n"  # past the start that K1 reads
    minimal_files["trips.txt"] = start + long_row
    report = report_of(minimal_files)
    rules = {rule for rule, _, _ in expected} | {"ARC_013"}
    found = [(n["rule_id"], n["line"], n.get("field")) for n in report["notices"]
             if n["file"] == "trips.txt" and n["rule_id"] in rules]
    assert found == expected
    unreadable = expected[0][0] == "ARC_002"
    assert report["validation_status"] == ("PARTIAL" if unreadable else "COMPLETE")
    assert report["metrics"]["trip_count"] == (0 if unreadable else 2 + (b"\r" in start))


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


STRAY = 'a"b'


def chunked_stop_times():
    """Over 4 MiB, so that several workers cut it in chunks: long trips with a blank row or a repeated header after
    every 50th row, wherever a chunk may end, a few stray quotes, a long quoted first value and one trip really
    scattered."""
    header = STOP_TIMES_HEADER.replace("\n", ",stop_headsign\n")
    rows = [header, f'T0,06:00:00,06:00:00,S1,1,"{LONG}"\n']
    i = size = 0
    while size < 5 * 1024 * 1024:
        trip, seq = divmod(i, 1000)
        t = f"{7 + seq // 120:02d}:{seq // 2 % 60:02d}:{seq % 2 * 30:02d}"
        row = f"T{trip + 1},{t},{t},S{1 + seq % 2},{seq + 1},{STRAY if i % 20011 == 7 else 'Liman'}\n"
        if seq % 50 == 49:
            row += ",,,,,\n" if seq % 100 == 49 else header
        rows.append(row)
        size += len(row)
        i += 1
    rows.append("T0,06:10:00,06:10:00,S2,2,\n")
    return "".join(rows), i // 1000 + 1


def validate_with_workers(feed_path, workers):
    script = "import sys, quellard\nsys.stdout.write(quellard.validate(open(sys.argv[1], 'rb').read(), %d))\n" % TODAY
    env = dict(os.environ, QUELLARD_WORKERS=str(workers), GTFS_QUIET="1")
    return subprocess.run([sys.executable, "-c", script, feed_path], env=env, capture_output=True, check=True).stdout


def test_chunked_stop_times_report_as_one_worker(minimal_files, tmp_path):
    stop_times, trips = chunked_stop_times()
    minimal_files["trips.txt"] = "route_id,service_id,trip_id\n" + "".join(f"R1,WD,T{t}\n" for t in range(trips))
    minimal_files["stop_times.txt"] = stop_times
    feed = tmp_path / "feed.zip"
    feed.write_bytes(make_feed(minimal_files))
    one = validate_with_workers(str(feed), 1)
    report = json.loads(one)["Ok"]
    assert [n["details"]["example_trips"] for n in of_rule(report, "STM_036")] == ["T0"]
    [quotes] = of_rule(report, "ARC_033")
    assert quotes["observed_value"].startswith(f"{stop_times.count(STRAY)} rows")
    assert of_rule(report, "ARC_013") == []
    lines = stop_times.split("\n")
    assert all(lines[n["line"] - 1] == ",,,,," for n in of_rule(report, "ARC_018"))
    assert validate_with_workers(str(feed), 8) == one


@pytest.mark.parametrize(
    "odd_row, rule",
    [
        (b"T{t},{h},{h},S1,{s},Liman meydan\xc4\xb1", None),  # valid UTF-8
        (b"T{t},{h},{h},S1,{s},Liman\xff", "ARC_021"),  # repaired to U+FFFD
        (b"T{t},{h},{h},S1,{s},Lim\x01an", "ARC_021"),
        (b"T{t},{h},{h},S1,{s},Li\tman", "ARC_030"),
        (b"T{t},{h},{h},S1,{s},Liman\r", None),  # a CRLF record end
        (b'T{t},{h},{h},S1,{s},Li"man', "ARC_033"),
        (b'T{t},{h},{h},S1,{s},"Liman, iskele"', None),
        (b'T{t},{h},{h},S1,{s},"Liman\niskele"', "ARC_030"),
        (b"T{t},{h},{h}, S1 ,{s},Liman", "DQ_016"),
    ],
)
def test_one_odd_row_among_plain_chunks_reads_as_one_worker(minimal_files, tmp_path, odd_row, rule):
    # Chunks of printable ASCII alone take a shorter way; the one chunk holding the odd row must read as before.
    header = STOP_TIMES_HEADER.replace("\n", ",stop_headsign\n").encode()
    def clock(seq):
        return b"%02d:%02d:00" % (6 + seq // 60, seq % 60)

    rows, size, i = [header], 0, 0
    while size < 4608 * 1024:
        trip, seq = divmod(i, 100)
        row = b"T%d,%s,%s,S%d,%d,Liman\n" % (trip, clock(seq), clock(seq), 1 + seq % 2, seq + 1)
        rows.append(row)
        size += len(row)
        i += 1
    odd = len(rows) // 2
    trip, seq = divmod(odd - 1, 100)
    rows[odd] = odd_row.replace(b"{t}", b"%d" % trip).replace(b"{h}", clock(seq)).replace(b"{s}", b"%d" % (seq + 1)) + b"\n"
    minimal_files["trips.txt"] = "route_id,service_id,trip_id\n" + "".join(f"R1,WD,T{t}\n" for t in range(i // 100 + 1))
    minimal_files["stop_times.txt"] = b"".join(rows)
    feed = tmp_path / "feed.zip"
    feed.write_bytes(make_feed(minimal_files))
    one = validate_with_workers(str(feed), 1)
    report = json.loads(one)["Ok"]
    if rule:
        assert [n["line"] for n in of_rule(report, rule, "stop_times.txt")] == [odd + 1]
    assert validate_with_workers(str(feed), 8) == one


# ---- Damage in a streamed file gets the verdict it gets in a small file, wherever it sits ----

EXTENSIONS = ",".join(f"x_{i}" for i in range(3000))  # a header that runs far past the start K1 keeps
SWALLOWED = "SWALLOWED_TEXT"
DAMAGED_FILES = {
    # file: (header, data row i, the check of K4 or K6 that needs the file)
    "trips.txt": ("route_id,service_id,trip_id", lambda i: f"R1,WD,T{i}", "K4::trips"),
    "stop_times.txt": (
        STOP_TIMES_HEADER.rstrip("\n") + ",stop_headsign",
        lambda i: f"T{i // 2},08:0{i % 2}:00,08:0{i % 2}:00,S{1 + i % 2},{1 + i % 2},{'Liman meydanı ' * 8}",
        "K4::stop_times",
    ),
    "shapes.txt": ("shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence",
                   lambda i: f"SH{i // 10},41.0{i % 10},28.97,{1 + i % 10}", "K5::shape_geometry"),
    "calendar_dates.txt": ("service_id,date,exception_type",
                           lambda i: f"WD,{20260101 + i % 28 + i // 28 * 100},2", "K4::calendar_dates"),
}


# A field that runs past the 16 MiB a record may take; letters at random keep the entry within the guard's ratio.
LONG_CELL = os.urandom(16 << 20).translate(bytes(b"abcd"[b & 3] for b in range(256))).decode()


def row_count(file, damage):
    # stop_times.txt passes the 4 MiB from which several workers cut it in chunks; the others pass 8 KiB.
    if file == "stop_times.txt":
        return 1500 if damage == "header-past-prefix" else 30000
    return 2000


def damaged_feed(minimal_files, file, damage):
    """The minimal feed with `file` replaced by a damaged copy of many rows, and the line the damage is at."""
    header, row, _ = DAMAGED_FILES[file]
    count = row_count(file, damage)
    rows = [row(i) for i in range(count)]
    if file == "stop_times.txt":
        minimal_files["trips.txt"] = "route_id,service_id,trip_id\n" + "".join(f"R1,WD,T{t}\n" for t in range(count // 2))
    line = None
    if damage == "header-past-prefix":
        header = EXTENSIONS + "," + header
        rows = ["," * 3000 + r for r in rows]
    elif damage == "unclosed-quote-mid-file":
        line = 11
        first, rest = rows[line - 2].split(",", 1)
        rows[line - 2] = f'{first},"{rest}'
        rows[line - 1] += "," + SWALLOWED
    elif damage == "record-too-long":
        line = 11
        rows[line - 2] += "," + LONG_CELL
        rows[line - 1] += "," + SWALLOWED
    elif damage == "unclosed-quote-last-record":
        line = count + 1
        first, rest = rows[-1].split(",", 1)
        rows[-1] = f'{first},"{SWALLOWED}{rest}'
    text = (header + "\n" + "\n".join(rows) + "\n").encode()
    if damage == "invalid-utf8-past-prefix":
        at = text.index(b"\n", 9000) + 1  # the first record that starts past the first 8 KiB
        line = text[:at].count(b"\n") + 1
        text = text[:at] + text[at:at + 1] + b"\xff" + text[at + 1:]
    minimal_files[file] = text
    return minimal_files, line


@pytest.mark.parametrize("damage", ["header-past-prefix", "unclosed-quote-mid-file", "unclosed-quote-last-record",
                                    "record-too-long", "invalid-utf8-past-prefix"])
@pytest.mark.parametrize("file", list(DAMAGED_FILES))
def test_damage_in_a_streamed_file_is_never_hidden(minimal_files, tmp_path, file, damage):
    files, line = damaged_feed(minimal_files, file, damage)
    path = tmp_path / "feed.zip"
    path.write_bytes(make_feed(files))
    text = validate_with_workers(str(path), 1)
    assert validate_with_workers(str(path), 8) == text
    report = json.loads(text)["Ok"]
    of_file = [n for n in report["notices"] if n["file"] == file]
    unavailable = report.get("partial", {}).get("unavailable_files", [])
    if damage.startswith("unclosed-quote") or damage == "record-too-long":
        assert report["validation_status"] == "PARTIAL"
        assert file in unavailable
        assert report["partial"]["skipped_checks"].count(DAMAGED_FILES[file][2]) == 1
        # Only what K1 knows of the entry, and the one finding that explains why nothing else stands.
        assert {n["rule_id"] for n in of_file} <= {"ARC_011", "ARC_006", "ARC_013"}
        [unclosed] = of_rule(report, "ARC_013", file)
        observed = ("Kayıt 16 MiB içinde bitmiyor (record too long)" if damage == "record-too-long"
                    else "Kapanmamış tırnak işareti (unclosed quote)")
        assert (unclosed["line"], unclosed["observed_value"]) == (line, observed)
        assert SWALLOWED.encode() not in text
        assert of_rule(report, "XFL_002") == []  # no stop_times trip is missing from a trips.txt never read
        assert file not in [s["name"] for s in report["metrics"]["file_stats"]]
        if file in ("trips.txt", "shapes.txt"):
            assert report["metrics"]["trip_count" if file == "trips.txt" else "shape_count"] == 0
        return
    assert report["validation_status"] == "COMPLETE"
    assert of_rule(report, "ARC_013", file) == []
    [stats] = [s for s in report["metrics"]["file_stats"] if s["name"] == file]
    assert stats["rows"] == row_count(file, damage)
    if damage == "header-past-prefix":
        # Every column is found: none is missing, repeated or cut, and the rows are read by their header.
        assert [n for n in of_file if n["rule_id"] in ("ARC_012", "ARC_015", "ARC_025", "ARC_021")] == []
        assert len(of_rule(report, "ARC_017", file)) == 3000
        assert of_rule(report, "STM_001") == []
    else:
        [repaired] = of_rule(report, "ARC_021", file)
        assert (repaired["line"], repaired["observed_value"]) == (line, "U+FFFD")


def test_a_header_that_does_not_end_within_16_mib_makes_the_file_unavailable(minimal_files, quiet_env):
    minimal_files["trips.txt"] = "route_id,service_id,trip_id," + "x" * (16 * 1024 * 1024) + "\nR1,WD,T1,\n"
    result = json.loads(quellard.validate(make_feed(minimal_files, zipfile.ZIP_STORED), TODAY, lang="en"))
    report = result["Ok"]
    assert report["validation_status"] == "PARTIAL"
    assert report["partial"]["unavailable_files"] == ["trips.txt"]
    [unreadable] = of_rule(report, "ARC_013", "trips.txt")
    assert unreadable["observed_value"] == "Başlık satırı ilk 16 MiB içinde bitmiyor (header too long)"
    assert "does not end within the first 16 MiB" in unreadable["message"]
    assert [n["rule_id"] for n in report["notices"] if n["file"] == "trips.txt"] == ["ARC_011", "ARC_013"]


BOM_FILES = {
    "trips.txt": ("route_id,service_id,trip_id", ["R1,WD,T1"]),
    "stop_times.txt": (STOP_TIMES_HEADER.rstrip("\n"), ["T1,08:00:00,08:00:00,S1,1", "T1,08:05:00,08:05:00,S2,2"]),
    "shapes.txt": ("shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence", ["SH1,41.0082,28.9784,1"]),
    "calendar_dates.txt": ("service_id,date,exception_type", ["WD,20260320,2"]),
}


def quoted(line):
    return ",".join(f'"{cell}"' for cell in line.split(","))


@pytest.mark.parametrize("start", ["blank-line", "quoted-names"])
@pytest.mark.parametrize("file", list(BOM_FILES))
def test_a_byte_order_mark_changes_nothing_but_its_own_finding(minimal_files, quiet_env, file, start):
    # Every reader takes the header after the mark, as K1 does: a mark before a blank line would make it a header
    # of its own, and one before a quoted name a stray quote.
    header, rows = BOM_FILES[file]
    if start == "quoted-names":
        header, rows = quoted(header), [quoted(r) for r in rows]
    text = ("\n" if start == "blank-line" else "") + header + "\n" + "".join(r + "\n" for r in rows)

    def own(files):
        return [(n["rule_id"], n["line"]) for n in report_of(files)["notices"] if n["file"] == file]

    minimal_files[file] = text
    plain = own(minimal_files)
    minimal_files[file] = "\ufeff" + text
    assert sorted(own(minimal_files), key=str) == sorted(plain + [("ARC_010", None)], key=str)
    assert not {"ARC_033", "ARC_034"} & {rule for rule, _ in plain}
