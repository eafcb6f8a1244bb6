from conftest import notices_of

HEADER = "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"


def test_day_and_date_findings(minimal_files):
    minimal_files["calendar.txt"] = (
        HEADER
        + "WD,1,1,1,1,1,0,0,20260101,20271231\n"
        + "BAD,2,0,0,0,0,0,0,20240101,20241231\n"
        + "FEB,1,1,1,1,1,0,0,20240230,20241231\n"
        + "REV,1,1,1,1,1,0,0,20240601,20240101\n"
    )
    found = {}
    for n in notices_of(minimal_files):
        if n["file"] == "calendar.txt" and n["rule_id"].startswith("CAL_00"):
            found.setdefault((n["rule_id"], n["entity_id"]), []).append(n)

    [day] = found[("CAL_002", "BAD")]
    assert day["message"] == "monday alanı 0 veya 1 olmalıdır."
    assert (day["field"], day["observed_value"], day["expected_value"], day["line"]) == ("monday", "2", "0 or 1", 3)
    assert ("CAL_006", "BAD") in found

    [feb] = found[("CAL_003", "FEB")]
    assert feb["message"] == "'start_date' takvimde olmayan tarih: 20240230"
    assert ("CAL_005", "FEB") not in found

    [rev] = found[("CAL_005", "REV")]
    assert (rev["observed_value"], rev["expected_value"]) == ("20240101", ">= 20240601")
    assert rev["message"] == "end_date (20240101), start_date (20240601) tarihinden önce."
    assert not any(key[1] == "WD" for key in found)
