import pytest

from conftest import report_of

HEADER = "route_id,agency_id,route_short_name,route_long_name,route_desc,route_type,route_color,route_text_color\n"


def by_rule(notices, *rules):
    return [n for n in notices if n["rule_id"] in rules]


def test_a_clean_minimal_feed_is_publishable(minimal_files):
    report = report_of(minimal_files)
    critical = [(n["rule_id"], n["message"]) for n in report["notices"] if n["severity"] == "CRITICAL"]
    assert critical == []
    assert report["reports"]["r1"]["publishable"] is True
    assert report["metrics"]["route_count"] == 1
    assert by_rule(report["notices"], "TRP_002") == []


@pytest.mark.parametrize(
    "row, rule, observed, absent",
    [
        ("R3,A1,ABCDEFGHIJKLM,,,3,,", "RTS_010", "13", "RTS_021"),
        ("R6,A1,6,Six,,100,,", "RTS_030", "100", "RTS_004"),
        ("R5,A1,5,Five,,3,FFFFFF,FFFF00", "RTS_008", "1.07", None),
    ],
)
def test_route_row_findings_reach_the_report(minimal_files, row, rule, observed, absent):
    minimal_files["routes.txt"] = HEADER + "R1,A1,1,,,3,,\n" + row + "\n"
    notices = report_of(minimal_files)["notices"]
    [found] = by_rule(notices, rule)
    assert (found["file"], found["line"], found["entity_id"], found["observed_value"]) == (
        "routes.txt",
        3,
        row.split(",")[0],
        observed,
    )
    if absent:
        assert by_rule(notices, absent) == []


def test_routes_sharing_a_short_name_are_listed_together(minimal_files):
    minimal_files["routes.txt"] = HEADER + "R1,A1,1,Merkez,,3,,\nR2,A1,1,Liman,,3,,\n"
    [shared] = by_rule(report_of(minimal_files)["notices"], "RTS_026")
    assert (shared["entity_id"], shared["line"], shared["observed_value"]) == ("R1", 2, "1")
    assert shared["details"]["conflicting_routes"] == "R1, R2"


def test_a_calendar_service_no_trip_uses(minimal_files):
    minimal_files["calendar.txt"] += "IDLE,1,1,1,1,1,0,0,20260101,20271231\n"
    [idle] = by_rule(report_of(minimal_files)["notices"], "CAL_011")
    assert (idle["file"], idle["line"], idle["field"], idle["entity_id"]) == ("calendar.txt", 3, "service_id", "IDLE")
    assert idle["message"] == "'IDLE' takvimi hiçbir sefer tarafından kullanılmıyor."
