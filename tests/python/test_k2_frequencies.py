from conftest import notices_of

HEADER = "trip_id,start_time,end_time,headway_secs,exact_times\n"


def test_frequency_findings_reach_the_report(minimal_files):
    minimal_files["frequencies.txt"] = (
        HEADER
        + "T1,06:00:00,08:00:00,600,0\n"
        + "T1,07:00:00,09:00:00,0,0\n"
        + "T1,10:00:00,11:00:00,600,1\n"
    )
    found = {}
    for n in notices_of(minimal_files):
        if n["file"] == "frequencies.txt" and n["rule_id"] in ("FRQ_008", "FRQ_011", "FRQ_012"):
            found.setdefault(n["rule_id"], []).append(n)

    [zero] = found["FRQ_008"]
    assert (zero["entity_id"], zero["line"], zero["observed_value"]) == ("T1", 3, "0")
    [overlap] = found["FRQ_011"]
    assert (overlap["entity_id"], overlap["line"], overlap["observed_value"]) == ("T1", 3, "07:00:00")
    assert overlap["message"] == "trip_id 'T1' için frequencies dönemleri zaman aralığı çakışıyor."
    [exact] = found["FRQ_012"]
    assert (exact["line"], exact["expected_value"]) == (4, "last departure + 1..599 s")
