from conftest import notices_of

HEADER = "agency_id,agency_name,agency_url,agency_timezone,agency_phone,agency_fare_url,cemv_support\n"


def agency_notices(files):
    found = {}
    for n in notices_of(files):
        if n["file"] == "agency.txt" and n["rule_id"].startswith("AGN_0"):
            found.setdefault(n["rule_id"], []).append(n)
    return found


def test_a_valid_agency_has_no_findings(minimal_files):
    assert agency_notices(minimal_files) == {}


def test_row_findings_reach_the_report(minimal_files):
    minimal_files["agency.txt"] = (
        HEADER
        + "A1,Kent,http://a.example.org,Europe/Istanbul,+1 800 555 1212,,7\n"
        + ",Liman,https://b.example.org,europe/istanbul,,fares,x\n"
    )
    found = agency_notices(minimal_files)

    [insecure] = found["AGN_015"]
    assert (insecure["entity_id"], insecure["line"], insecure["expected_value"]) == ("A1", 2, "https://")
    [placeholder] = found["AGN_016"]
    assert placeholder["observed_value"] == "+1 800 555 1212"

    [missing_id] = found["AGN_014"]
    assert (missing_id["entity_id"], missing_id["line"], missing_id["field"]) == (None, 3, "agency_id")

    [zone] = found["AGN_004"]
    assert zone["entity_id"] == "Liman"
    assert zone["message"] == "agency_timezone 'europe/istanbul' geçerli bir IANA saat dilimi değil."

    [fare_url] = found["AGN_008"]
    assert fare_url["observed_value"] == "fares"

    by_line = {n["line"]: n for n in found["AGN_012"]}
    assert by_line[2]["message"] == "cemv_support 0, 1 veya 2 olmalıdır."
    assert by_line[2]["expected_value"] == "0, 1 or 2"
    assert by_line[3]["message"] == "'cemv_support' için u32 bekleniyor, alınan: x"
