import json
import re

import pytest

import quellard

from conftest import make_feed, notices_of, ok_report

TODAY = 20260315


# Each case: the files it sets, the rules looked at, and their findings in report order.
REFERENCE_CASES = {
    "fare agency and the missing agency count": (
        {
            "fare_attributes.txt": "fare_id,price,currency_type,payment_method,transfers,agency_id\n"
            "F1,1.00,TRY,0,0,A9\n"
            "F2,1.00,TRY,0,0,\n"
            "F3,1.00,TRY,0,0,\n"
        },
        {"FAR_008", "FIN_013"},
        [("FAR_008", 2, "A9"), ("FIN_013", None, "2 missing records")],
    ),
    "repeated and same-language translations": (
        {
            "feed_info.txt": "feed_publisher_name,feed_publisher_url,feed_lang\nKent,https://a.example.org,tr\n",
            "translations.txt": "table_name,field_name,language,translation,field_value\n"
            "stops,stop_name,en,Centre,Merkez\n"
            "stops,stop_name,en,Center,Merkez\n"
            "stops,stop_name,tr,Merkez,Merkez\n",
        },
        {"TRN_006", "TRN_007"},
        [("TRN_006", 3, "stops/stop_name/en"), ("TRN_007", 4, "tr")],
    ),
    "route networks, fare leg joins and booking services": (
        {
            "networks.txt": "network_id,network_name\nN1,Kent\n",
            "route_networks.txt": "network_id,route_id\nN9,R1\n,R1\n",
            "fare_leg_join_rules.txt": "from_network_id,to_network_id\nN1,N8\n",
            "booking_rules.txt": "booking_rule_id,booking_type,prior_notice_duration_min,prior_notice_last_day,"
            "prior_notice_last_time,prior_notice_service_id\n"
            "B1,2,,1,17:00:00,WD\n"
            "B2,2,,1,17:00:00,NOPE\n",
        },
        {"NET_002", "FLJ_001", "FLJ_002", "BKR_015"},
        [("BKR_015", 3, "NOPE"), ("FLJ_002", 2, "N8"), ("NET_002", 2, "N9"), ("NET_002", 3, "")],
    ),
    "attributions naming several records": (
        {
            "attributions.txt": "attribution_id,agency_id,route_id,organization_name,is_producer\n"
            "AT1,A1,R1,Kent,1\n"
            "AT2,A1,R1,Kent,1\n"
        },
        {"ATR_009"},
        [("ATR_009", 2, "2 rows")],
    ),
    "station hierarchy and levels": (
        {
            "stops.txt": "stop_id,stop_code,stop_name,stop_lat,stop_lon,location_type,parent_station,level_id\n"
            "S1,101,Merkez,41.0082,28.9784,0,ST,\n"
            "S2,102,Liman,41.0150,28.9700,0,NOPE,L9\n"
            "ST,103,Istasyon,41.0150,28.9700,1,,\n"
            "E1,104,Giris,41.0150,28.9700,2,,\n"
        },
        {"STP_009", "STP_010", "STP_011", "STP_015", "STP_036"},
        [("STP_009", 3, "NOPE"), ("STP_011", 5, None), ("STP_015", 3, "L9")],
    ),
}


@pytest.mark.parametrize("case", REFERENCE_CASES)
def test_reference_findings(minimal_files, case):
    files, rules, expected = REFERENCE_CASES[case]
    minimal_files.update(files)
    assert [(n["rule_id"], n["line"], n["observed_value"]) for n in notices_of(minimal_files, rules)] == expected


def test_missing_file_skips_the_families_that_read_it(minimal_files):
    del minimal_files["stops.txt"]
    result = json.loads(quellard.validate(make_feed(minimal_files), TODAY, lang="tr"))
    skipped = [c for c in ok_report(result)["partial"]["skipped_checks"] if c.startswith("K4::")]
    assert skipped == [
        "K4::stop_times::stop_cross_reference",
        "K4::stops",
        "K4::pathways",
        "K4::transfers",
        "K4::fare_rules",
        "K4::levels",
    ]


@pytest.mark.parametrize("drop_stop_times", [False, True])
def test_three_families_are_timed(minimal_files, capfd, monkeypatch, drop_stop_times):
    monkeypatch.delenv("GTFS_QUIET", raising=False)
    capfd.readouterr()
    if drop_stop_times:
        del minimal_files["stop_times.txt"]
    result = json.loads(quellard.validate(make_feed(minimal_files), TODAY))
    assert "Ok" in result
    names = re.findall(r"^\[timing\] (K4::[^:]+): \d+ms$", capfd.readouterr().err, flags=re.M)
    expected = ["K4::gtfs_jp", "K4::cemv_fares"]
    assert names == (expected if drop_stop_times else ["K4::stop_times"] + expected)


def test_agency_languages_and_time_zones(minimal_files):
    minimal_files["feed_info.txt"] = (
        "feed_publisher_name,feed_publisher_url,feed_lang\nKent,https://a.example.org,TR\n"
    )
    minimal_files["agency.txt"] = (
        "agency_id,agency_name,agency_url,agency_timezone,agency_lang\n"
        "A1,Kent,https://a.example.org,Europe/Istanbul,tr\n"
        "A2,Liman,https://b.example.org,Europe/Berlin,de\n"
    )
    got = sorted(
        (n["rule_id"], n["entity_id"], n["observed_value"], n["expected_value"])
        for n in notices_of(minimal_files, {"AGN_013", "AGN_017", "AGN_005"})
    )
    assert got == [
        ("AGN_005", None, "Europe/Berlin, Europe/Istanbul", None),
        ("AGN_013", "A2", "de", "TR"),
        ("AGN_017", None, "de, tr", None),
    ]


def test_station_graph_levels_and_frequency_trips(minimal_files):
    minimal_files["stops.txt"] = (
        "stop_id,stop_code,stop_name,stop_lat,stop_lon,location_type,parent_station,level_id\n"
        "S1,101,Merkez,41.0082,28.9784,0,,\n"
        "S2,102,Liman,41.0150,28.9700,0,,\n"
        "A,103,Istasyon A,41.0150,28.9700,1,,\n"
        "B,104,Istasyon B,41.0250,28.9700,1,,\n"
        "PA,105,Peron A,41.0150,28.9700,0,A,L1\n"
        "PB,106,Peron B,41.0250,28.9700,0,B,\n"
        "N1,107,Dugum,41.0150,28.9700,3,A,L1\n"
    )
    minimal_files["levels.txt"] = "level_id,level_index\nL1,0\nL2,1\n"
    minimal_files["pathways.txt"] = (
        "pathway_id,from_stop_id,to_stop_id,pathway_mode,is_bidirectional,length\n"
        "W1,PA,PB,1,1,500\n"
        "W2,PA,N1,1,1,10\n"
        "W3,PA,PB,5,1,\n"
    )
    minimal_files["frequencies.txt"] = "trip_id,start_time,end_time,headway_secs\nT9,08:00:00,09:00:00,600\n"
    got = sorted(
        (n["rule_id"], n["file"], n["line"], n["observed_value"])
        for n in notices_of(minimal_files, {"PTH_014", "PTH_019", "LVL_004", "LVL_006", "FRQ_001"})
    )
    assert got == [
        ("FRQ_001", "frequencies.txt", 2, "T9"),
        ("LVL_004", "levels.txt", 3, "L2"),
        ("LVL_006", "stops.txt", 7, None),
        ("PTH_014", "pathways.txt", 2, "from_station=A, to_station=B"),
        ("PTH_014", "pathways.txt", 4, "from_station=A, to_station=B"),
        ("PTH_019", "stops.txt", 8, "1"),
    ]
