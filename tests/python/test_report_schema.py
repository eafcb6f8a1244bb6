"""docs/report.schema.json against results of every kind, checked whole; conftest.py holds every other result of the
suite to it too, with long lists sampled."""
import copy
import json
import os
import subprocess
import sys

import jsonschema
import pytest
import quellard

from conftest import MINIMAL_FEED, SCHEMA_PATH, make_feed, schema_errors, two_agencies

TODAY = 20260315


def rich_files():
    """Two agencies, a shape, feed_info and a trip of an unknown route: every section of the report has members."""
    files = dict(MINIMAL_FEED)
    two_agencies(files)
    files["trips.txt"] = (
        "route_id,service_id,trip_id,trip_headsign,direction_id,shape_id,wheelchair_accessible\n"
        "R1,WD,T1,Liman,0,SH1,1\nR2,SV2,T2,Merkez,1,,1\nR9,WD,T3,,,SH1,1\n"
    )
    files["shapes.txt"] = (
        "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\nSH1,41.0082,28.9784,1\nSH1,41.0150,28.9700,2\n"
    )
    files["feed_info.txt"] = (
        "feed_publisher_name,feed_publisher_url,feed_lang,feed_start_date,feed_end_date\n"
        "Kent, https://a.example.org ,tr,20260101,20271231\n"
    )
    files["calendar_dates.txt"] = "service_id,date,exception_type\nSV2,20260316,1\n"
    return files


def result_of(feed, config="{}", name_index=False, lang="en"):
    result = json.loads(quellard.validate(feed, TODAY, config, name_index, lang))
    assert not schema_errors(result), schema_errors(result)
    return result


@pytest.fixture(scope="module")
def rich_feed():
    return make_feed(rich_files())


def test_the_schema_is_a_2020_12_schema():
    jsonschema.Draft202012Validator.check_schema(json.loads(SCHEMA_PATH.read_text(encoding="utf-8")))


@pytest.mark.parametrize("name_index", [False, True])
@pytest.mark.parametrize("lang", ["tr", "en", "ja", "fr"])
def test_reports_in_every_language_with_and_without_the_name_index(rich_feed, lang, name_index):
    report = result_of(rich_feed, name_index=name_index, lang=lang)["Ok"]
    # The sections the schema describes are filled, so that it is held to more than empty maps.
    notices = report["notices"]
    assert any(n["details"] for n in notices) and any("service_id" in n for n in notices)
    assert report["reports"]["r9"]["items"] and report["reports"]["r1"]["blocker_notice_ids"]
    assert any(r["agency_sets"] for r in report["agency_breakdown"]["rules"].values())
    assert report["feed_summary"]["feed_info"] and report["feed_summary"]["agencies"]
    assert bool(report["name_index"]["shape_coords"]) == name_index


@pytest.mark.parametrize(
    "change, partial_member",
    [
        ({"routes.txt": None}, "unavailable_files"),  # a required file missing
        ({"folder": True}, "root_structural_errors"),  # every file one folder down
    ],
    ids=["required-file-missing", "files-in-a-folder"],
)
def test_partial_reports(change, partial_member):
    files = {k: v for k, v in rich_files().items() if change.get(k, v) is not None}
    if change.get("folder"):
        files = {"feed/" + k: v for k, v in files.items()}
    report = result_of(make_feed(files))["Ok"]
    assert report["validation_status"] == "PARTIAL" and report["partial"][partial_member]


def test_a_capped_report(tmp_path, minimal_files):
    # The cap is read at import, so the flood runs in a process of its own with the lowest cap the module takes.
    minimal_files["stops.txt"] += ",,\n" * 150
    (tmp_path / "feed.zip").write_bytes(make_feed(minimal_files))
    code = "import sys, quellard; sys.stdout.write(quellard.validate(open(sys.argv[1], 'rb').read(), %d))" % TODAY
    run = subprocess.run([sys.executable, "-c", code, str(tmp_path / "feed.zip")], capture_output=True, text=True,
                         env=dict(os.environ, QUELLARD_NOTICE_CAP="100"), check=True)
    result = json.loads(run.stdout)
    assert not schema_errors(result), schema_errors(result)
    assert result["Ok"]["capped_totals"]


@pytest.mark.parametrize(
    "feed, config, code",
    [
        (b"", "{}", "ZipUnreadable"),
        (None, '{"disabled_rule_ids": ["NOPE_001"]}', "InvalidInput"),
    ],
)
def test_fatal_results(rich_feed, feed, config, code):
    assert result_of(rich_feed if feed is None else feed, config)["Fatal"]["code"] == code


DELETE = object()


def changed(doc, changes):
    """A copy of `doc` with each (path, value) of `changes` set, or deleted for DELETE."""
    doc = copy.deepcopy(doc)
    for path, value in changes:
        *head, last = path
        node = doc
        for key in head:
            node = node[key]
        if value is DELETE:
            del node[last]
        else:
            node[last] = value
    return doc


PARTIAL = {"root_structural_errors": [], "unavailable_files": ["routes.txt"], "skipped_stages": []}

# Faults a writer could make, each of which the schema must refuse.
FAULTS = {
    "unknown-member": [(["Ok", "extra"], 1)],
    "member-missing": [(["Ok", "feed_summary"], DELETE)],
    "unknown-severity": [(["Ok", "notices", 0, "severity"], "SEVERE")],
    "unknown-rule-class": [(["Ok", "notices", 0, "rule_class"], "STYLE")],
    "null-title": [(["Ok", "notices", 0, "title"], None)],
    "line-as-text": [(["Ok", "notices", 0, "line"], "2")],
    "negative-count": [(["Ok", "metrics", "stop_count"], -1)],
    "partial-without-its-object": [(["Ok", "validation_status"], "PARTIAL")],
    "complete-with-a-partial-object": [(["Ok", "partial"], PARTIAL)],
    "empty-skipped-checks": [(["Ok", "validation_status"], "PARTIAL"),
                             (["Ok", "partial"], dict(PARTIAL, skipped_checks=[]))],
    "item-of-another-report": [(["Ok", "reports", "r2", "items", 0, "report_id"], "R3")],
    "unknown-priority-label": [(["Ok", "reports", "r9", "items", 0, "labels"], ["urgent"])],
    "capped-total-of-no-rule": [(["Ok", "capped_totals"], {"stops.txt": 3})],
    "capped-total-of-nothing": [(["Ok", "capped_totals"], {"ARC_018": 0})],
    "coordinate-pair-of-three": [(["Ok", "name_index", "stop_coords", "S1"], [41.0, 28.9, 0.0])],
    "unknown-unattributed-reason": [(["Ok", "agency_breakdown", "rules", "XFL_002", "unattributed"], {"Lost": 1})],
    "fatal-of-unknown-code": [(["Fatal"], {"code": "Unreadable", "message": "x"}), (["Ok"], DELETE)],
    "fatal-without-message": [(["Fatal"], {"code": "ZipUnreadable"}), (["Ok"], DELETE)],
    "fatal-with-empty-params": [(["Fatal"], {"code": "ZipUnreadable", "message": "x", "params": {}}), (["Ok"], DELETE)],
    "fatal-param-not-text": [(["Fatal"], {"code": "ZipUnreadable", "message": "x", "params": {"n": 3}}),
                             (["Ok"], DELETE)],
    "report-and-fatal-at-once": [(["Fatal"], {"code": "ZipUnreadable", "message": "x"})],
}


@pytest.fixture(scope="module")
def sound_result(rich_feed):
    return result_of(rich_feed, name_index=True)


@pytest.mark.parametrize("changes", FAULTS.values(), ids=FAULTS.keys())
def test_the_schema_refuses_what_the_writer_must_not_write(sound_result, changes):
    assert schema_errors(changed(sound_result, changes))
