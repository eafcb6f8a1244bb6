import pytest

from conftest import notices_of, report_of, require_records

STOPS_HEADER = "stop_id,stop_name,stop_lat,stop_lon,parent_station\n"


def test_publishing_url(minimal_files, quiet_env):
    found = notices_of(minimal_files, {"ARC_028"}, config={"source_url": " https://a.example/get.php?f=feed.zip "})
    assert [(n["file"], n["observed_value"]) for n in found] == [("source_url", "https://a.example/get.php?f=feed.zip")]
    assert notices_of(minimal_files, {"ARC_028"}, config={"source_url": "https://a.example/GTFS.ZIP#latest"}) == []


def test_recommended_files(minimal_files, quiet_env):
    found = notices_of(minimal_files, {"ARC_020"})
    assert [n["file"] for n in found] == ["shapes.txt/feed_info.txt"]
    minimal_files["feed_info.txt"] = (
        "feed_publisher_name,feed_publisher_url,feed_lang,feed_contact_email\nKent,https://a.example.org,tr,a@b.org\n"
    )
    assert [n["file"] for n in notices_of(minimal_files, {"ARC_020"})] == ["shapes.txt"]


def test_stop_name_practices_are_opt_in(minimal_files, quiet_env):
    minimal_files["stops.txt"] = STOPS_HEADER + (
        "P,Central Station,41.0,29.0,\n"
        "C1,Central Station Platform 1,41.0,29.0,P\n"
        "C2,Platform 2,41.0,29.0, P \n"
        "S1,Liman,41.01,29.01,\n"
        "S2,Kıyı,41.02,29.02,\n"
    )
    assert notices_of(minimal_files, {"STP_040", "STP_041"}) == []
    found = notices_of(minimal_files, {"STP_040", "STP_041"}, config={"stop_name_best_practices": True})
    assert [(n["rule_id"], n["entity_id"], n["line"]) for n in found] == [("STP_040", "C1", 3), ("STP_041", "C2", 4)]
    assert found[1]["expected_value"] == "Central Station içermeli"


def test_stop_content(minimal_files, quiet_env):
    minimal_files["stops.txt"] = STOPS_HEADER + "S1,Merkez,0.5,-0.5,\n"
    found = notices_of(minimal_files, {"DQ_011", "DQ_017", "DQ_022"})
    assert [(n["rule_id"], n["observed_value"]) for n in found] == [("DQ_011", "1"), ("DQ_017", "1")]

    minimal_files["stops.txt"] = STOPS_HEADER + "".join(f"S{i},Durak,41.0{i},29.0,\n" for i in range(5)) + (
        "S9,Liman,41.1,29.1,\n"
    )
    found = notices_of(minimal_files, {"DQ_022"})
    assert [(n["observed_value"], n["message"]) for n in found] == [
        ("83%", "Durakların 5/6 tanesinin adı 'Durak' — yer tutucu veya test verisi olabilir.")
    ]


def test_feed_validity_window(minimal_files, quiet_env):
    header = "feed_publisher_name,feed_publisher_url,feed_lang,feed_start_date,feed_end_date\n"
    minimal_files["feed_info.txt"] = header + "Kent,https://a.example.org,tr,20200101,20260301\n"
    found = notices_of(minimal_files, {"FIN_010", "FIN_018", "FIN_019", "FIN_020", "CAL_020"})
    assert [(n["rule_id"], n["observed_value"]) for n in found] == [
        ("CAL_020", "6 years"), ("FIN_010", "2026-03-01"), ("FIN_018", None)
    ]
    minimal_files["feed_info.txt"] = header + "Kent,https://a.example.org,tr,20260315,20260318\n"
    found = notices_of(minimal_files, {"FIN_019", "FIN_020"})
    assert [(n["rule_id"], n["observed_value"]) for n in found] == [("FIN_019", "2026-03-18"), ("FIN_020", "3")]
    assert found[0]["details"] == {"days_left": "3", "warning_days": "7"}


# Reported once per repeated key, then collapsed into one finding of the file that counts the keys and shows them
# whole.
@pytest.mark.parametrize("name, rows, count, examples", [
    pytest.param("stops.txt", "S1,Merkez,41.0082,28.9784\nS2,Liman,41.0150,28.9700\nS1,Merkez,41.0082,28.9784\n",
                 "2", "S1 | S2", id="stops"),
    # The key is (service_id, date): three dates given twice over two services are three keys, not two services.
    pytest.param("calendar_dates.txt", "service_id,date,exception_type\nWD,20260105,2\nWD,20260105,2\n"
                 "WD,20260106,2\nWD,20260106,1\nWE,20260105,1\nWE,20260105,1\nWE,20260107,1\n", "3",
                 "WD, 20260105 | WD, 20260106 | WE, 20260105", id="calendar dates"),
])
def test_duplicate_keys_are_a_spec_finding(minimal_files, quiet_env, name, rows, count, examples):
    minimal_files[name] = minimal_files.get(name, "") + rows
    found = notices_of(minimal_files, {"DQ_021"})
    assert [(n["file"], n["rule_class"], n["details"]) for n in found] == [
        (name, "SPEC", {"affected_duplicates": count, "example_keys": examples})
    ]


def test_route_and_trip_quality(minimal_files, quiet_env):
    minimal_files["routes.txt"] = (
        "route_id,agency_id,route_short_name,route_long_name,route_type,route_url\n"
        "R1,A1,10,Hat 10 Ekspres,3,https://a.example.org\n"
        "R2,A1,,,3,\n"
    )
    minimal_files["stops.txt"] += "S3,Kıyı,41.02,28.96\n"
    minimal_files["trips.txt"] = "route_id,service_id,trip_id,trip_headsign\nR1,WD,T1,  liman \nR2,WD,T2,\n"
    minimal_files["stop_times.txt"] += "T1,08:10:00,08:10:00,S3,3\n"
    report = report_of(minimal_files)
    require_records(report, "routes.txt", "trips.txt")
    found = {n["rule_id"]: n for n in report["notices"] if n["rule_id"] in {"RTS_020", "RTS_022", "TRP_011", "TRP_020"}}
    assert set(found) == {"RTS_020", "RTS_022", "TRP_011", "TRP_020"}
    assert found["TRP_020"]["message"] == (
        "'10' hattının 08:00 kalkışlı seferinde yön adı 'liman' terminal durak değil, ara durak adıyla eşleşiyor."
    )
    assert found["TRP_011"]["entity_id"] == "T2"


def test_network_structure(minimal_files, quiet_env):
    stops = [f"S{i}" for i in range(1, 6)]
    minimal_files["stops.txt"] = "stop_id,stop_name,stop_lat,stop_lon\n" + "".join(
        f"{s},Durak {s},41.0{i},29.0\n" for i, s in enumerate(stops)
    )
    minimal_files["routes.txt"] = "route_id,agency_id,route_short_name,route_type\nR1,A1,1,3\nR2,A1,2,3\n"
    minimal_files["trips.txt"] = "route_id,service_id,trip_id\nR1,WD,T1\nR2,WD,T2\n"
    minimal_files["stop_times.txt"] = "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n" + "".join(
        f"{t},08:0{i}:00,08:0{i}:00,{s},{i + 1}\n" for t in ("T1", "T2") for i, s in enumerate(stops)
    )
    report = report_of(minimal_files)
    require_records(report, "routes.txt", "trips.txt")
    found = [n for n in report["notices"] if n["rule_id"] == "VAT_001"]
    assert [(n["observed_value"], n["details"]) for n in found] == [
        ("Jaccard=100%", {"route_b": "R2", "routes": "R1,R2"})
    ]
