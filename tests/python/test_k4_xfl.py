from conftest import notices_of


def test_empty_identifiers_of_optional_files(minimal_files):
    minimal_files["calendar.txt"] = (
        "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
        "WD,,1,1,1,1,0,0,20260101,20271231\n"
    )
    minimal_files["areas.txt"] = "area_id,area_name\n ,Merkez\n"
    minimal_files["timeframes.txt"] = "timeframe_group_id,start_time,end_time,service_id\nPEAK,07:00:00,09:00:00,\n"
    got = [
        (n["rule_id"], n["line"], n["field"], n["observed_value"], n["expected_value"])
        for n in notices_of(minimal_files, {"ARS_002", "CAL_025", "TFR_008"})
    ]
    assert sorted(got) == [
        ("ARS_002", 2, "area_id", "", "(dolu)"),
        ("CAL_025", 2, "monday", "", "(dolu)"),
        ("TFR_008", 2, "service_id", "", "(dolu)"),
    ]


def test_translations_and_attributions_that_name_nothing(minimal_files):
    minimal_files["areas.txt"] = "area_id,area_name\nA1,Merkez\n"
    minimal_files["translations.txt"] = (
        "table_name,field_name,language,translation,record_id,field_value\n"
        "feed_info,feed_publisher_name,en,Kent,,\n"
        "areas,area_name,en,Centre,A9,\n"
        "calendar,service_id,en,x,NOPE,\n"
        "agency,agency_name,en,City,,kent\n"
    )
    minimal_files["attributions.txt"] = "attribution_id,agency_id,organization_name,is_producer\nAT1,A9,Kent,1\n"
    got = {
        n["rule_id"]: n["observed_value"]
        for n in notices_of(minimal_files, {"XFL_014", "XFL_015", "XFL_016", "TRN_016"})
    }
    assert got == {
        "XFL_014": "areas:A9, calendar:NOPE",
        "XFL_015": "agency_id:A9",
        "XFL_016": "feed_info",
        "TRN_016": "1",
    }
    [trn] = notices_of(minimal_files, {"TRN_016"})
    assert trn["details"] == {"examples": "agency.agency_name=kent", "unmatched_values": "1"}
