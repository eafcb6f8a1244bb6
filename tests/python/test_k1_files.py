import io
import json
import re
import zipfile

import pytest

import quellard

from conftest import NOTICE_CAP, make_feed, report_of

TODAY = 20260315


def found(report, file, rules=None):
    """(rule, line, field, observed) of the findings about `file`, in the report's order."""
    return [
        (n["rule_id"], n["line"], n["field"], n["observed_value"])
        for n in report["notices"]
        if n["file"] == file and (rules is None or n["rule_id"] in rules)
    ]


def test_header_and_row_findings_of_agency(minimal_files, quiet_env):
    minimal_files["agency.txt"] = (
        "agency_id,agency_name\t,agency_url,agency_timezone,agency_url\n"  # line 1
        "A1,Kent,https://a.example.org,Europe/Istanbul,https://a.example.org\n"  # line 2
        "\n"  # a blank record takes no number
        "agency_id,agency_name,agency_url,agency_timezone,agency_url\n"  # line 3
        "A2,Liman,https://b.example.org,Europe/Istanbul,https://b.example.org\n"  # line 4
    )
    report = report_of(minimal_files)
    assert found(report, "agency.txt", {"ARC_014", "ARC_015", "ARC_034"}) == [
        ("ARC_014", 1, "agency_name\t", '"agency_name\\t"'),
        ("ARC_015", 1, "agency_url", "agency_url"),
        ("ARC_034", 3, None, None),
    ]
    [repeat] = [n for n in report["notices"] if n["rule_id"] == "ARC_034"]
    assert repeat["message"] == "'agency.txt' 3. satırı başlık satırının tekrarı — veri olarak okunuyor."
    assert repeat["severity"] == "HIGH"


@pytest.mark.parametrize("file", ["stops.txt", "trips.txt", "fare_rules.txt"])
def test_a_column_named_over_and_over_raises_its_findings_once(minimal_files, quiet_env, file):
    # More copies of one padded, unknown name than a rule may list: its copies once crowded out the other columns.
    columns = [" x"] * (NOTICE_CAP + 50) + [" y", "z", "z"]
    lines = minimal_files.get(file, "fare_id\nF1\n").split("\n")
    lines[0] += "," + ",".join(columns)
    minimal_files[file] = "\n".join(lines)
    report = report_of(minimal_files)
    assert found(report, file, {"ARC_014", "ARC_015", "ARC_017"}) == [
        ("ARC_014", 1, " x", '" x"'),
        ("ARC_014", 1, " y", '" y"'),
        ("ARC_015", 1, "x", "x"),
        ("ARC_015", 1, "z", "z"),
        ("ARC_017", 1, "x", "x"),
        ("ARC_017", 1, "y", "y"),
        ("ARC_017", 1, "z", "z"),
    ]
    assert not {"ARC_014", "ARC_015", "ARC_017"} & set(report["capped_totals"])


def test_short_rows_under_a_header_of_a_million_columns_are_read(minimal_files, quiet_env):
    # A quoted cell makes the file read whole; its rows once took room for a million cells each, and a 3 KB archive
    # ran out of memory.
    minimal_files["fare_rules.txt"] = 'fare_id,"x"' + ",x" * 1_000_000 + "\n" + "F1\n" * 100_000
    report = report_of(minimal_files)
    assert found(report, "fare_rules.txt", {"ARC_015"}) == [("ARC_015", 1, "x", "x")]
    stats = {s["name"]: s for s in report["metrics"]["file_stats"]}
    assert stats["fare_rules.txt"]["rows"] == 100_000


def test_byte_order_mark_and_unknown_files(minimal_files, quiet_env):
    minimal_files["routes.txt"] = b"\xef\xbb\xbf" + minimal_files["routes.txt"].encode()
    minimal_files["notes.txt"] = "a,b\n1,2\n"
    report = report_of(minimal_files)
    assert found(report, "routes.txt", {"ARC_010"}) == [("ARC_010", None, None, "UTF-8 BOM (EF BB BF)")]
    assert found(report, "notes.txt") == [("ARC_007", None, None, "notes.txt"), ("ARC_011", None, None, "8 bytes")]
    stats = {s["name"]: s for s in report["metrics"]["file_stats"]}
    assert "notes.txt" not in stats
    assert stats["routes.txt"]["bytes"] == len(minimal_files["routes.txt"]) - 3


def test_stop_times_bomb_ends_the_run(minimal_files, quiet_env):
    minimal_files["stop_times.txt"] = b"\0" * (20 << 20)
    feed = make_feed(minimal_files)
    info = zipfile.ZipFile(io.BytesIO(feed)).getinfo("stop_times.txt")
    assert info.compress_size < 25000
    result = json.loads(quellard.validate(feed, TODAY, lang="tr"))
    assert list(result) == ["Fatal"]
    fatal = result["Fatal"]
    assert fatal["code"] == "DecompressionLimit"
    assert fatal["params"]["variant"] == "ratio"
    assert fatal["params"]["file"] == "stop_times.txt"
    assert fatal["params"]["compressed"] == str(info.compress_size)


# Each case: the file it sets, its content, the rules looked at, and their findings in it.
TEXT_CONTENT_CASES = {
    "control character and HTML in agency names": (
        "agency.txt",
        "agency_id,agency_name,agency_url,agency_timezone\n"
        "A1,Kent\x07,https://a.example.org,Europe/Istanbul\n"
        "A2,Caf&eacute;,https://b.example.org,Europe/Istanbul\n",
        {"ARC_021", "ARC_032"},
        [("ARC_021", 2, None, "U+0007"), ("ARC_032", 3, "agency_name", "&eacute;")],
    ),
    "a tab inside a value, once per file": (
        "stops.txt",
        "stop_id,stop_name,stop_lat,stop_lon\nS1,Mer\tkez,41.0082,28.9784\nS2,Li\tman,41.0150,28.9700\n",
        {"ARC_030"},
        [("ARC_030", 2, None, "U+0009")],
    ),
}


@pytest.mark.parametrize("case", TEXT_CONTENT_CASES)
def test_text_content_of_values(minimal_files, quiet_env, case):
    file, content, rules, expected = TEXT_CONTENT_CASES[case]
    minimal_files[file] = content
    assert found(report_of(minimal_files), file, rules) == expected


def test_invalid_utf8_makes_the_file_unavailable(minimal_files, quiet_env):
    minimal_files["feed_info.txt"] = b"feed_publisher_name,feed_publisher_url,feed_lang\nK\xfcltur,https://x.org,tr\n"
    report = report_of(minimal_files)
    assert [r for r, *_ in found(report, "feed_info.txt", {"ARC_002", "ARC_003"})] == ["ARC_002", "ARC_003"]
    assert report["partial"]["unavailable_files"] == ["feed_info.txt"]
    assert report["validation_status"] == "PARTIAL"


def test_timing_lines_of_each_file(minimal_files, capfd, monkeypatch):
    monkeypatch.delenv("GTFS_QUIET", raising=False)
    minimal_files["notes.txt"] = "a\n"
    minimal_files["levels.txt"] = b"level_id,level_index\n\xff,1\n"  # read, but not valid
    capfd.readouterr()
    report_of(minimal_files)
    names = re.findall(r"^\[timing\] (K1::[^:]+::\S+): \d+ms$", capfd.readouterr().err, flags=re.M)
    recognised = [k for k in minimal_files if k not in ("notes.txt", "levels.txt")]
    assert sorted(n for n in names if n.startswith("K1::decompress::")) == sorted(
        "K1::decompress::" + k for k in minimal_files
    )
    assert sorted(n for n in names if n.startswith("K1::tokenize::")) == sorted(
        "K1::tokenize::" + k for k in recognised
    )
    # Each file is read before it is tokenized.
    for name in recognised:
        assert names.index("K1::decompress::" + name) < names.index("K1::tokenize::" + name)


def test_rows_after_a_dropped_record_keep_their_lines(minimal_files, quiet_env):
    minimal_files["agency.txt"] = (
        "agency_id,agency_name,agency_url,agency_timezone\n"
        "A1,Kent,https://a.example.org,Europe/Istanbul\n"
        ",,,\n"  # line 3, dropped
        "agency_id,agency_name,agency_url,agency_timezone\n"  # line 4, dropped
        "A2,Liman,notaurl,Europe/Istanbul\n"  # line 5
    )
    report = report_of(minimal_files)
    assert found(report, "agency.txt", {"ARC_018", "ARC_034"}) == [("ARC_018", 3, None, None), ("ARC_034", 4, None, None)]
    url = [n for n in report["notices"] if n["file"] == "agency.txt" and n["field"] == "agency_url"]
    assert [n["line"] for n in url] == [5]


def test_a_large_file_read_in_pieces_keeps_its_lines(minimal_files, quiet_env):
    # Large enough to be tokenized in pieces side by side: blank records, empty lines and a repeated header land in
    # every piece, and each finding must name its line in the whole file.
    lines, expected, line = ["fare_id,route_id,origin_id,destination_id"], [], 1
    for i in range(60000):
        if i % 7001 == 3:
            lines.append("")  # an empty line is no record and takes no number
            continue
        line += 1
        if i % 5003 == 11:
            lines.append(",,,")
            expected.append(("ARC_018", line))
        elif i == 30001:
            lines.append(lines[0])
            expected.append(("ARC_034", line))
        else:
            lines.append(f"F{i % 7},R1,Z{i % 50},Z{i % 51}")
    minimal_files["fare_rules.txt"] = "\n".join(lines) + "\n"
    assert len(minimal_files["fare_rules.txt"]) > 600_000
    report = report_of(minimal_files)
    assert sorted((rule, at) for rule, at, _, _ in found(report, "fare_rules.txt", {"ARC_018", "ARC_034"})) == sorted(expected)
