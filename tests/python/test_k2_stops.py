from conftest import notices_of


def stop_notices(files):
    found = {}
    for n in notices_of(files):
        if n["file"] == "stops.txt" and n["rule_id"].startswith("STP_0"):
            found.setdefault(n["rule_id"], []).append(n)
    return found


def test_the_minimal_feed_has_no_stop_findings(minimal_files):
    assert stop_notices(minimal_files) == {}


def test_missing_codes_of_the_whole_feed_are_one_notice(minimal_files):
    minimal_files["stops.txt"] = (
        "stop_id,stop_name,stop_lat,stop_lon\nS1,Merkez,41.0082,28.9784\nS2,Liman,41.0150,28.9700\n"
    )
    [codes] = stop_notices(minimal_files)["STP_022"]
    assert codes["entity_type"] == "Feed"
    assert codes["observed_value"] == "2"
    assert codes["details"]["affected_stops"] == "2"
    assert codes["details"]["example_stops"] == "S1, S2"
    assert codes["message"] == (
        "Feed genelinde stop_code hiç kullanılmamış: 2 durakta eksik — yolcular durağı kısa kodla tanıyamaz."
    )


def test_row_findings_reach_the_report(minimal_files):
    minimal_files["stops.txt"] = (
        "stop_id,stop_code,stop_name,stop_lat,stop_lon,location_type,platform_code\n"
        "S1,10,Merkez,41.0082,28.9784,,Gleis 5\n"
        "S2,10,Liman,95,28.9700,,\n"
        "E1,,,,,7,\n"
    )
    found = stop_notices(minimal_files)

    [repeated] = found["STP_039"]
    assert (repeated["entity_id"], repeated["line"]) == ("S2", 3)
    assert repeated["message"] == "stop_code '10' hem 'S1' hem 'S2' duraklarında kullanılıyor."

    [platform] = found["STP_044"]
    assert (platform["entity_id"], platform["observed_value"]) == ("S1", "Gleis 5")

    [latitude] = found["STP_003"]
    assert (latitude["field"], latitude["observed_value"]) == ("stop_lat", "95")

    [location_type] = found["STP_008"]
    assert (location_type["entity_id"], location_type["observed_value"]) == ("E1", "7")
    # An out-of-range type needs no name or position.
    assert "STP_006" not in found and "STP_007" not in found
    assert "STP_022" not in found


def test_a_file_without_stops(minimal_files):
    minimal_files["stops.txt"] = "stop_id,stop_name,stop_lat,stop_lon\n"
    [empty] = stop_notices(minimal_files)["STP_018"]
    assert empty["message"] == "stops.txt dosyasında hiç durak kaydı yok."
    assert (empty["entity_id"], empty["line"], empty["field"]) == (None, None, None)


def test_held_back_findings_turn_feed_level_past_fifty_stops_and_keep_later_numbers(minimal_files):
    # Every stop but the first holds back a missing code, and every stop a missing zone (dropped later, as there
    # are no fares); the last stop also has a redundant platform word, whose number counts every held-back finding
    # before it, kept or not.
    for missing, per_stop, platform_id in ((50, True, "k2/STP_044#170"), (51, False, "k2/STP_044#123"),
                                           (300, False, "k2/STP_044#621")):
        rows = "S0,Durak 0,41.0,28.9,,K0\n" + "".join(f"S{i},Durak {i},41.0,28.9,,\n" for i in range(1, missing))
        rows += "SX,Son,41.0,28.9,Gleis 5,\n"
        minimal_files["stops.txt"] = "stop_id,stop_name,stop_lat,stop_lon,platform_code,stop_code\n" + rows
        found = stop_notices(minimal_files)
        codes = found["STP_022"]
        if per_stop:
            assert sorted(n["entity_id"] for n in codes) == sorted([f"S{i}" for i in range(1, missing)] + ["SX"])
        else:
            [code] = codes
            assert code["entity_type"] == "Feed"
            assert code["details"] == {"affected_stops": str(missing), "example_stops": "S1, S2, S3, S4, S5"}
        [platform] = found["STP_044"]
        assert platform["id"] == platform_id
