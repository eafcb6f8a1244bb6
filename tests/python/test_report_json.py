import json

import pytest

import quellard

from conftest import make_feed

TODAY = 20260315

TOP_KEYS = [
    "validation_status",
    "notices",
    "reports",
    "metrics",
    "name_index",
    "capped_totals",
    "agency_breakdown",
    "feed_summary",
]
REPORT_KEYS = ["r1", "r2", "r3", "r4", "r5", "r7", "r8", "r9"]
METRIC_KEYS = [
    "stop_count",
    "route_count",
    "trip_count",
    "shape_count",
    "active_service_days",
    "avg_daily_trips",
    "feed_start_date",
    "feed_end_date",
    "service_start_date",
    "service_end_date",
    "spec_notice_count",
    "interop_notice_count",
    "quality_notice_count",
    "analytics_notice_count",
    "overall_score",
    "coverage_complete",
    "file_stats",
    "is_gtfs_jp",
    "gtfs_jp_profile",
]
NAME_INDEX_KEYS = [
    "stops",
    "routes",
    "trips",
    "trip_routes",
    "trip_directions",
    "stop_coords",
    "trip_first_dep",
    "shape_routes",
    "shape_coords",
    "trip_shapes",
    "trip_stops",
    "shape_trips",
    "route_shapes",
    "map_data_deferred",
]
NOTICE_KEYS = [
    "id",
    "rule_id",
    "severity",
    "rule_class",
    "entity_type",
    "entity_id",
    "scope_key",
    "file",
    "line",
    "field",
    "observed_value",
    "expected_value",
    "details",
    "title",
    "message",
    "remediation",
    "blocks",
    "base_effort",
]


def ordered(text):
    """The JSON text with every object as a list of (key, value) pairs, so that key order is visible."""
    return json.loads(text, object_pairs_hook=lambda pairs: pairs)


def keys(pairs):
    return [k for k, _ in pairs]


def value(pairs, key):
    matches = [v for k, v in pairs if k == key]
    assert len(matches) == 1, (key, keys(pairs))
    return matches[0]


def white_space_outside_texts(text):
    in_text = escaped = False
    for ch in text:
        if in_text:
            if escaped:
                escaped = False
            elif ch == "\\":
                escaped = True
            elif ch == '"':
                in_text = False
        elif ch == '"':
            in_text = True
        elif ch in " \t\r\n":
            return True
    return False


def ordered_report(files, **kwargs):
    text = quellard.validate(make_feed(files), TODAY, **kwargs)
    top = ordered(text)
    assert keys(top) == ["Ok"], text[:500]
    return text, value(top, "Ok")


def test_fatal_envelope_is_compact_and_ordered():
    text = quellard.validate(b"not a zip archive", TODAY, lang="tr")
    assert not white_space_outside_texts(text)
    fatal = value(ordered(text), "Fatal")
    assert keys(fatal) in (["code", "message"], ["code", "message", "params"])
    if "params" in keys(fatal):
        params = keys(value(fatal, "params"))
        assert params and params == sorted(params, key=str.encode)


def test_report_members_in_order(minimal_files):
    text, report = ordered_report(minimal_files)
    assert text.startswith('{"Ok":{"validation_status":"')
    assert not white_space_outside_texts(text)
    top = keys(report)
    if "partial" in top:
        assert value(report, "validation_status") == "PARTIAL"
        top.remove("partial")
        assert keys(report)[1] == "partial"
    else:
        assert value(report, "validation_status") == "COMPLETE"
    assert top == TOP_KEYS
    assert value(report, "capped_totals") == []

    reports = value(report, "reports")
    assert keys(reports) == REPORT_KEYS
    assert keys(value(reports, "r1")) == ["publishable", "coverage_complete", "blocker_notice_ids"]
    for name in ("r2", "r3", "r4", "r7", "r8", "r9"):
        assert keys(value(reports, name)) == ["items"]
    assert keys(value(reports, "r5")) == [
        "score",
        "pub_score",
        "spec_score",
        "interop_score",
        "quality_score",
        "analytics_score",
    ]

    metrics = value(report, "metrics")
    assert keys(metrics) == METRIC_KEYS
    for stat in value(metrics, "file_stats"):
        assert keys(stat) == ["name", "rows", "bytes"]

    for notice in value(report, "notices"):
        assert keys(notice) in (NOTICE_KEYS, NOTICE_KEYS + ["service_id"])

    breakdown = value(report, "agency_breakdown")
    assert keys(breakdown) == ["complete", "agencies", "rules"]
    assert value(breakdown, "complete") is True


@pytest.mark.parametrize("unknown_stop, last", [
    ("Ω" * 30, None),            # two bytes a character, from the report's start to its end
    ("東京" * 15, None),      # three bytes
    ("Ü" * 30, None),            # Latin-1 only
    ("Ω" * 30, "🚌"),    # and one character past U+FFFF, far down
    ("plain", "≤"),              # ASCII but for one character, far down
])
def test_a_long_report_of_wide_characters_reaches_the_str_whole(minimal_files, unknown_stop, last):
    # Some 2 MB of report, made from pieces written apart, quote thousands of unknown stop ids: the str is built in
    # chunks of the text side by side, and what a chunk's edge cuts must come out whole.
    ids = [f"{unknown_stop}-{i}" for i in range(3000)] + ([f"{last}-end"] if last else [])
    minimal_files["stop_times.txt"] += "".join(
        f"T1,09:{i // 60 % 60:02}:{i % 60:02},09:{i // 60 % 60:02}:{i % 60:02},{stop},{i + 3}\n"
        for i, stop in enumerate(ids))
    for lang in ("en", "tr"):
        text = quellard.validate(make_feed(minimal_files), TODAY, "{}", False, lang)
        quoted = [n["observed_value"] for n in json.loads(text)["Ok"]["notices"] if n["rule_id"] == "STM_002"]
        assert sorted(quoted) == sorted(ids), lang


def test_name_index_left_empty_unless_asked(minimal_files):
    _, report = ordered_report(minimal_files)
    index = value(report, "name_index")
    assert keys(index) == NAME_INDEX_KEYS
    assert all(v == [] for k, v in index if k != "map_data_deferred")
    assert value(index, "map_data_deferred") is False

    _, report = ordered_report(minimal_files, include_name_index=True)
    assert keys(value(report, "name_index")) == NAME_INDEX_KEYS


def test_scores_always_show_a_decimal_point(minimal_files):
    text, report = ordered_report(minimal_files)
    r5 = dict(value(value(report, "reports"), "r5"))
    for key in r5:
        raw = text.split('"%s":' % key, 1)[1]
        number = raw[: min(raw.find(","), raw.find("}"))]
        assert "." in number or "e" in number, (key, number)


def test_feed_text_of_every_width_reaches_the_str_whole(minimal_files):
    # The widest character of a report decides how Python stores its text; runs of ASCII of every length up to
    # and past a vector's width sit before and after it.
    widest = {"latin-1": "Ü", "two bytes": "≤", "four bytes": "\U0001F68C"}
    names = [f"{'a' * before}{char}{'b' * after}" for char in widest.values()
             for before, after in [(0, 0), (1, 15), (15, 16), (16, 17), (31, 33)]]
    names += ["Plain ASCII agency", "Ünïon " * 40 + "東京 " * 40 + "\U0001F68C" * 3]
    for lang in ("en", "ja"):
        for name in names:
            minimal_files["agency.txt"] = (
                f"agency_id,agency_name,agency_url,agency_timezone\nA1,{name},https://a.example.org,Europe/Istanbul\n")
            text = quellard.validate(make_feed(minimal_files), TODAY, "{}", False, lang)
            [summary] = json.loads(text)["Ok"]["feed_summary"]["agencies"]
            assert summary["agency_name"] == name, (lang, name)
