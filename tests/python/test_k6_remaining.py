import json
import re

from conftest import make_feed, report_of, require_records, results_by_workers

REM_STEPS = [
    "build_maps", "shp_023", "stm_017", "shp_030", "geo_007", "geo_009_shp_013", "shp_024", "shp_025", "geo_012",
    "opr_005", "opr_013", "stp_020", "shp_016", "shp_017", "shp_014", "stp_029", "stp_030", "dq_018", "dq_019",
    "dq_020", "opr_009", "opr_017", "opr_010", "opr_014", "trf_011", "shp_015", "shp_020", "shp_009",
]


def found(files, *rules):
    return [n for n in report_of(files)["notices"] if n["rule_id"] in rules]


def stops_txt(*rows):
    return "stop_id,stop_name,stop_lat,stop_lon,location_type,parent_station\n" + "".join(
        ",".join(str(c) for c in row) + "\n" for row in rows
    )


def test_sub_steps_run_in_order_under_the_task_timer(minimal_files, capfd, monkeypatch):
    monkeypatch.delenv("GTFS_QUIET", raising=False)
    capfd.readouterr()
    report_of(minimal_files)
    names = re.findall(r"^\[timing\] (K6::[^:]+(?:::[^:]+)*): \d+ms$", capfd.readouterr().err, flags=re.M)
    ours = [n for n in names if n.removeprefix("K6::rem::") in REM_STEPS or n == "K6::remaining_analytics"]
    assert ours == ["K6::rem::" + s for s in REM_STEPS] + ["K6::remaining_analytics"]


def test_stop_cluster_and_coordinate_coverage(minimal_files):
    # Three platforms within a metre of each other, then a station and a stop without coordinates.
    minimal_files["stops.txt"] = stops_txt(
        ("S1", "Merkez", 41.008200, 28.978400, 0, ""),
        ("S2", "Liman", 41.008205, 28.978400, "", ""),
        ("S3", "Liman B", 41.008210, 28.978400, "", ""),
        ("ST", "Gar", 41.008200, 28.978400, 1, ""),
    )
    [cluster] = found(minimal_files, "GEO_012")
    assert (cluster["entity_id"], cluster["line"], cluster["observed_value"]) == ("S1", 2, "3")
    assert cluster["message"] == "'Merkez' durağu (kod: 'S1') çevresinde 3 durak 5m içinde kümelenmiş."
    [coverage] = found(minimal_files, "GEO_013")
    assert coverage["entity_type"] == "Feed"
    assert coverage["observed_value"] == "4"


def test_station_hierarchy(minimal_files):
    minimal_files["stops.txt"] = stops_txt(
        ("S1", "Merkez", 41.0082, 28.9784, 0, " ST1 "),
        ("S2", "Liman", 41.0150, 28.9700, 0, ""),
        ("ST1", "Gar", 41.0100, 28.9784, 1, ""),
        ("ST2", "Eski Gar", 41.0200, 28.9784, 1, ""),
        ("E1", "Giriş", 41.0200, 28.9785, 2, "ST2"),
    )
    [far] = found(minimal_files, "STP_029")
    assert (far["entity_id"], far["line"], far["observed_value"], far["expected_value"]) == ("S1", 2, "200m", "≤ 150m")
    assert far["details"] == {"parent_id": "ST1"}
    assert far["message"] == "'S1' kodlu 'Merkez' durağı üst istasyonundan (ST1) 200m uzakta (eşik: 150m)."
    [childless] = found(minimal_files, "STP_030")
    assert (childless["entity_id"], childless["line"]) == ("ST2", 5)


def test_stops_without_coordinates_and_letter_case(minimal_files):
    minimal_files["stops.txt"] = stops_txt(
        ("S1", "ANKARA GAR", 41.0082, 28.9784, "", ""),
        ("S2", "çarşı", "", "", "", ""),
        ("S3", "Liman", "", 28.97, "", ""),
        ("S4", "Kadıköy", 41.01, "", "", ""),
    )
    [missing] = found(minimal_files, "DQ_005c")
    assert missing["observed_value"] == "75%"
    assert missing["message"] == "Duraksaların %75'ında koordinat eksik — coğrafi analiz kısıtlı."
    assert [(n["entity_id"], n["observed_value"]) for n in found(minimal_files, "DQ_018")] == [("S1", "ANKARA GAR")]
    assert [(n["entity_id"], n["observed_value"]) for n in found(minimal_files, "DQ_019")] == [("S2", "çarşı")]


def test_distant_and_long_timed_transfers(minimal_files):
    minimal_files["stops.txt"] = stops_txt(
        ("S1", "Merkez", 41.0000, 28.9784, "", ""),
        ("S2", "Liman", 41.0300, 28.9784, "", ""),
    )
    minimal_files["transfers.txt"] = (
        "from_stop_id,to_stop_id,transfer_type,min_transfer_time\nS1,S2,2,600\nS1,S2,2,602\nS2,S1,0,\n"
    )
    transfers = found(minimal_files, "TRF_011")
    assert [(n["entity_id"], n["line"]) for n in transfers] == [("S1|S2", 2), ("S2|S1", 4)]
    assert transfers[0]["details"] == {"transfer_rows": "2"}
    assert transfers[0]["observed_value"] == "3336m"
    [timed] = found(minimal_files, "OPR_014")
    assert timed["observed_value"] == "601s (2)"


def test_reversed_shape_and_its_far_ends(minimal_files):
    minimal_files["trips.txt"] = "route_id,service_id,trip_id,shape_id,trip_headsign\nR1,WD,T1,SH,Liman\n"
    # Drawn from near S2 towards S1, while the trip runs from S1 to S2.
    minimal_files["shapes.txt"] = (
        "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\n"
        "SH,41.0180,28.9700,1\nSH,41.0116,28.9742,2\nSH,41.0082,28.9784,3\n"
    )
    report = report_of(minimal_files)
    require_records(report, "trips.txt", "shapes.txt")
    [reversed_shape] = [n for n in report["notices"] if n["rule_id"] == "SHP_016"]
    assert reversed_shape["entity_id"] == "SH"
    assert reversed_shape["details"] == {"first_stop": "S1", "trip_id": "T1"}
    # Drawn backwards, both its ends lie far from the terminal stops; the report keeps one finding per shape, the
    # start variant made first.
    [end] = [n for n in report["notices"] if n["rule_id"] == "SHP_014"]
    assert (end["details"]["endpoint"], end["details"]["problem_stop"]) == ("start", "S1")
    # The trip's stops step backwards along the shape, but a reversed shape is not examined again.
    assert not [n for n in report["notices"] if n["rule_id"] == "SHP_017"]


def test_the_largest_shape_pt_sequence_sorts_last(minimal_files):
    # Drawn from S1 to S2 as the trip runs, whatever the last point's sequence.
    minimal_files["trips.txt"] = "route_id,service_id,trip_id,shape_id\nR1,WD,T1,SH\n"
    for last in (3, 4294967294, 4294967295):
        minimal_files["shapes.txt"] = (
            "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\n"
            f"SH,41.0082,28.9784,1\nSH,41.0116,28.9742,2\nSH,41.0150,28.9700,{last}\n"
        )
        report = report_of(minimal_files)
        require_records(report, "trips.txt", "shapes.txt")
        assert [n["rule_id"] for n in report["notices"] if n["rule_id"].startswith("SHP_")] == [], last


def test_late_night_trips_and_blank_headsigns(minimal_files):
    minimal_files["stop_times.txt"] = (
        "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
        "T1,23:10:00,23:10:00,S1,1\nT1,23:15:00,23:15:00,S2,2\n"
    )
    report = report_of(minimal_files)
    require_records(report, "trips.txt")
    [late] = [n for n in report["notices"] if n["rule_id"] == "OPR_009"]
    assert (late["entity_id"], late["observed_value"]) == ("R1", "1 trips, 23:10-23:10")
    [blank] = [n for n in report["notices"] if n["rule_id"] == "DQ_020"]
    assert blank["observed_value"] == "1/1"


def test_stop_times_findings_without_trips_txt_records(minimal_files):
    # T9 is not in trips.txt: its night departure counts under its own trip_id, and it covers only 60 m.
    minimal_files["stops.txt"] = stops_txt(
        ("S1", "Merkez", 41.008200, 28.9784, "", ""),
        ("S2", "Liman", 41.015000, 28.9700, "", ""),
        ("S3", "Yakın", 41.008740, 28.9784, "", ""),
        ("IDLE", "Boş", 41.02, 28.97, "", ""),
        ("ST", "Gar", 41.02, 28.97, 1, ""),
    )
    minimal_files["stop_times.txt"] = (
        "trip_id,arrival_time,departure_time,stop_id,stop_sequence,stop_headsign\n"
        "T1,08:00:00,08:00:00,S1,1,GARAJ\nT1,08:05:00,08:05:00,S2,2,GARAJ\n"
        "T9,23:30:00,23:30:00,S1,1,merkez\nT9,23:31:00,23:31:00,S3,2,\n"
    )
    notices = report_of(minimal_files)["notices"]
    [unused] = [n for n in notices if n["rule_id"] == "STP_020"]
    assert (unused["entity_id"], unused["line"]) == ("IDLE", 5)
    assert unused["message"] == "'Boş' durağı (kod: 'IDLE') hiçbir seferde kullanılmıyor."
    [late] = [n for n in notices if n["rule_id"] == "OPR_009"]
    assert (late["entity_id"], late["observed_value"]) == ("T9", "1 trips, 23:30-23:30")
    [short] = [n for n in notices if n["rule_id"] == "OPR_017"]
    assert (short["entity_id"], short["observed_value"]) == ("T9", "60m")
    [caps] = [n for n in notices if n["rule_id"] == "DQ_018"]
    assert (caps["entity_type"], caps["entity_id"], caps["observed_value"]) == ("Row", None, "GARAJ")
    assert caps["line"] in (2, 3)
    [lower] = [n for n in notices if n["rule_id"] == "DQ_019"]
    assert (lower["line"], lower["observed_value"], lower["file"]) == (4, "merkez", "stop_times.txt")


def test_letter_case_findings_of_many_trips_keep_their_order_on_any_workers(minimal_files, tmp_path):
    # Thousands of trip names in capitals, their findings written side by side in parts: the report is the one a
    # single worker writes, with one finding for each trip.
    trips = 4500
    minimal_files["trips.txt"] = "route_id,service_id,trip_id,trip_headsign\n" + "".join(
        f"R1,WD,T{i},GARAJ {i}\n" for i in range(1, trips + 1))
    feed = tmp_path / "feed.zip"
    feed.write_bytes(make_feed(minimal_files))
    texts = results_by_workers(feed, (1, 8))
    same = texts[1] == texts[8]  # not in the assert: pytest's diff of two long reports takes minutes
    assert same
    caps = [n for n in json.loads(texts[8])["Ok"]["notices"] if n["rule_id"] == "DQ_018"]
    assert sorted(n["line"] for n in caps) == list(range(2, trips + 2))
    assert all(n["observed_value"] == f"GARAJ {n['line'] - 1}" for n in caps)
