import re

from conftest import report_of


def broken_feed(files):
    # A stop without coordinates and a trip of an unknown route give findings of several classes.
    files["stops.txt"] += "S3,Kopuk,,\n"
    files["trips.txt"] += "R9,WD,T2\n"
    return files


def test_notice_ids_are_numbered_by_position(minimal_files):
    report = report_of(broken_feed(minimal_files))
    for i, notice in enumerate(report["notices"]):
        prefix, rest = notice["id"].split("/", 1)
        assert re.fullmatch(r"k[1-6]", prefix), notice["id"]
        assert rest == "%s#%d" % (notice["rule_id"], i + 1)


def test_reports_select_their_notices(minimal_files):
    report = report_of(broken_feed(minimal_files))
    notices = report["notices"]
    reports = report["reports"]

    def ids(cond):
        return [n["id"] for n in notices if cond(n)]

    assert reports["r1"]["blocker_notice_ids"] == ids(
        lambda n: n["severity"] == "CRITICAL" and n["rule_class"] == "SPEC"
    )
    assert [i["notice_id"] for i in reports["r2"]["items"]] == ids(lambda n: True)
    assert [i["notice_id"] for i in reports["r3"]["items"]] == ids(lambda n: n["rule_class"] == "ANALYTICS")
    assert [i["notice_id"] for i in reports["r8"]["items"]] == ids(lambda n: n["rule_class"] == "INTEROP")
    for name, rid in (("r2", "R2"), ("r3", "R3"), ("r4", "R4"), ("r7", "R7"), ("r8", "R8")):
        assert all(i["report_id"] == rid and i["is_primary"] is True for i in reports[name]["items"])
    grouped = sorted(i for item in reports["r9"]["items"] for i in item["notice_ids"])
    assert len(grouped) == len(set(grouped))
    assert report["metrics"]["overall_score"] == reports["r5"]["score"]
    counts = report["metrics"]
    for cls in ("SPEC", "INTEROP", "QUALITY", "ANALYTICS"):
        assert counts[cls.lower() + "_notice_count"] == sum(n["rule_class"] == cls for n in notices)
