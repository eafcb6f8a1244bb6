from conftest import report_of


def test_a_kana_translation_makes_the_feed_gtfs_jp(minimal_files):
    assert report_of(minimal_files)["metrics"]["is_gtfs_jp"] is False
    minimal_files["translations.txt"] = (
        "table_name,field_name,language,translation,record_id\nstops,stop_name, JA-HRKT ,めいん,S1\n"
    )
    assert report_of(minimal_files)["metrics"]["is_gtfs_jp"] is True


def test_row_findings(minimal_files):
    minimal_files["translations.txt"] = (
        "table_name,field_name,language,translation,record_id,field_value\n"
        "Stops,stop_name,fr,Gare,S1,\n"
        "stops,stop_lat,fr,1,S1,\n"
        "stops,stop_name,fr,Gare,S1,Merkez\n"
    )
    got = [
        (n["rule_id"], n["line"])
        for n in report_of(minimal_files)["notices"]
        if n["file"] == "translations.txt" and n["rule_id"] in ("TRN_001", "TRN_011", "TRN_009")
    ]
    # TRN_001 comes as its rule's feed-level aggregate, without line.
    assert sorted(got) == [("TRN_001", None), ("TRN_009", 4), ("TRN_011", 3)]
