import quellard

from conftest import make_feed, notices_of, ok_report, require_records

TODAY = 20260315


def found(notices, *rules):
    return [n for n in notices if n["rule_id"] in rules]


STATION = (
    "stop_id,stop_name,stop_lat,stop_lon,location_type,parent_station,wheelchair_boarding\n"
    "ST,Gar,41.0,29.0,1,,1\n"
    "E,Giriş,41.0,29.0,2,ST,1\n"
    "P,Peron,41.0,29.0,0,ST,1\n"
    "S1,Merkez,41.0082,28.9784,0,,1\n"
    "S2,Liman,41.0150,28.9700,0,,1\n"
)
PATHWAY_HEADER = "pathway_id,from_stop_id,to_stop_id,pathway_mode,is_bidirectional,length,traversal_time,max_slope,min_width\n"


def test_platform_reached_only_against_the_pathway(minimal_files):
    minimal_files["stops.txt"] = STATION
    minimal_files["pathways.txt"] = PATHWAY_HEADER + "W1,P,E,1,0,100,30,0.05,1.2\n"
    notices = notices_of(minimal_files)
    [unreachable] = found(notices, "PTH_012")
    # One platform: the aggregation pass keeps it as the feed-level summary that names it.
    assert unreachable["details"]["example_platforms"] == "P"
    [step_free] = found(notices, "PTH_013")
    assert (step_free["entity_id"], step_free["file"]) == ("ST", "pathways.txt")
    assert step_free["message"] == (
        "İstasyon 'ST' — entrance'tan platforma tekerlekli sandalye ile erişilebilir pathway rotası yok "
        "(tüm pathlarda max_slope > 8% veya min_width < 0.9m)."
    )
    [speed] = found(notices, "PTH_015")
    assert (speed["entity_id"], speed["line"], speed["field"]) == ("W1", 2, "traversal_time|length")
    assert speed["observed_value"] == "3.33 m/s (100m / 30s)"
    assert speed["message"] == (
        "pathway_id 'W1' length=100m ve traversal_time=30s'den türetilen hız 3.33 m/s — makul sınır 3 m/s."
    )

    # Walked both ways, at walking speed, the platform is reached step-free.
    minimal_files["pathways.txt"] = PATHWAY_HEADER + "W1,P,E,1,1,90,30,0.05,1.2\n"
    assert found(notices_of(minimal_files), "PTH_012", "PTH_013", "PTH_015") == []


def test_station_without_entrance(minimal_files):
    minimal_files["stops.txt"] = STATION.replace("E,Giriş,41.0,29.0,2,ST,1\n", "")
    minimal_files["pathways.txt"] = PATHWAY_HEADER + "W1,P,S1,1,0,,,,\n"
    notices = notices_of(minimal_files)
    [platform] = found(notices, "PTH_012")
    assert platform["details"]["example_platforms"] == "P"
    # Without an entrance there is no route to judge for wheelchairs.
    assert found(notices, "PTH_013") == []


def test_frequency_headways(minimal_files):
    minimal_files["frequencies.txt"] = (
        "trip_id,start_time,end_time,headway_secs\n"
        "T1,06:00:00,10:00:00,14401\n"
        "T1,10:00:00,12:00:00,14400\n"
        "T1,12:00:00,14:00:00,120\n"
    )
    got = [(n["rule_id"], n["line"], n["observed_value"], n["expected_value"])
           for n in found(notices_of(minimal_files), "FRQ_006", "FRQ_010")]
    assert got == [("FRQ_006", 2, "14401s (240dk)", "≤ 14400s"), ("FRQ_010", 4, "120s", "> 120s")]


CALENDAR_HEADER = "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"


def test_calendar_findings_against_today(minimal_files):
    minimal_files["calendar.txt"] = CALENDAR_HEADER + (
        "WD,1,1,1,1,1,1,1,20260101,20271231\n"
        "ONEDAY,1,0,0,0,0,0,0,20260302,20260302\n"
        "SOON,1,1,1,1,1,1,1,20260301,20260401\n"
        "FAR,1,1,1,1,1,1,1,20260101,20290601\n"
        "OLD,1,1,1,1,1,1,1,20250101,20250131\n"
    )
    notices = notices_of(minimal_files)
    by_rule = {}
    for n in found(notices, "CAL_010", "CAL_008", "CAL_023", "CAL_013", "CAL_016", "CAL_015", "CAL_017"):
        by_rule.setdefault(n["rule_id"], []).append(n)
    assert sorted(by_rule) == ["CAL_008", "CAL_010", "CAL_013", "CAL_016", "CAL_023"]
    [short] = by_rule["CAL_010"]
    assert (short["entity_id"], short["observed_value"], short["expected_value"]) == ("ONEDAY", "1", "> 7")
    # Services ending on one date are summarised per date.
    [soon] = by_rule["CAL_008"]
    assert (soon["observed_value"], soon["expected_value"], soon["details"]["example_services"]) == (
        "20260401", "> 30", "SOON"
    )
    [far] = by_rule["CAL_023"]
    assert (far["entity_id"], far["expected_value"]) == ("FAR", "< 20290101")
    assert [(n["entity_id"], n["details"]) for n in by_rule["CAL_013"]] == [
        ("20250131", {"services": "OLD"}), ("20260302", {"services": "ONEDAY"}),
    ]
    [late] = by_rule["CAL_016"]
    assert late["observed_value"] == "20290601"


def test_service_gap_and_feed_start(minimal_files):
    # Two calendar rows of one service leave 21 idle days between them; nothing runs yet today.
    minimal_files["calendar.txt"] = CALENDAR_HEADER + (
        "WD,1,1,1,1,1,1,1,20260501,20260510\n"
        "WD,1,1,1,1,1,1,1,20260601,20260610\n"
    )
    notices = notices_of(minimal_files)
    [gap] = found(notices, "CAL_007", "CAL_012")
    assert (gap["rule_id"], gap["entity_id"], gap["observed_value"]) == ("CAL_007", "20260510-20260601", "21")
    assert gap["message"] == "20260510-20260601 arası 21 günlük boşluk 'WD' servisinde."
    [start] = found(notices, "CAL_015")
    assert (start["observed_value"], start["expected_value"]) == ("20260501", "≤ 20260315")
    # The same gap reaching into the next 30 days.
    minimal_files["calendar.txt"] = minimal_files["calendar.txt"].replace("202605", "202604")
    [gap] = found(notices_of(minimal_files), "CAL_007", "CAL_012")
    assert (gap["rule_id"], gap["entity_id"]) == ("CAL_012", "20260410-20260601")
    [service] = found(notices, "CAL_017")
    assert service["entity_id"] == "WD"


def test_configured_calendar_override(minimal_files):
    minimal_files["calendar.txt"] = CALENDAR_HEADER + (
        "WD,1,1,1,1,1,1,1,20260101,20271231\n"
        "HOL,1,1,1,1,1,1,1,20261225,20261225\n"
    )
    config = {"calendar_override_rules": [
        {"route_id": "R1", "base_service_ids": ["WD"], "override_service_ids": ["HOL"],
         "start_date": 20261224, "end_date": 20261226},
    ]}
    got = {n["rule_id"]: n for n in found(notices_of(minimal_files, config=config), "OPR_021", "OPR_022", "OPR_023")}
    assert sorted(got) == ["OPR_021", "OPR_022"]
    assert got["OPR_021"]["details"] == {
        "base_services": "WD", "conflict_day_count": "1", "override_services": "HOL", "sample_dates": "20261225",
    }
    assert got["OPR_022"]["details"]["sample_dates"] == "20261224,20261226"
    assert got["OPR_022"]["message"] == (
        "'R1' hattında 2 günde override servisi (HOL) bekleniyor ancak aktif değil; base servis (WD) çalışıyor. "
        "İlk gün: 20261224."
    )
    assert (got["OPR_021"]["entity_type"], got["OPR_021"]["file"]) == ("Route", "calendar_dates.txt")


def test_stop_wheelchair_coverage(minimal_files):
    assert found(notices_of(minimal_files), "STP_037", "STP_038") == []
    minimal_files["stops.txt"] = minimal_files["stops.txt"].replace("28.9784,1\n", "28.9784,0\n")
    [some] = found(notices_of(minimal_files), "STP_037", "STP_038")
    assert (some["rule_id"], some["observed_value"], some["expected_value"]) == ("STP_037", "1/2", "0")
    assert some["message"] == "2 fiziksel durağın 1 tanesinde wheelchair_boarding bilgisi eksik (50%)."
    minimal_files["stops.txt"] = "stop_id,stop_name,stop_lat,stop_lon\nS1,Merkez,41.0082,28.9784\nS2,Liman,41.0150,28.9700\n"
    [none] = found(notices_of(minimal_files), "STP_037", "STP_038")
    assert (none["rule_id"], none["observed_value"], none["field"]) == ("STP_038", "2", "wheelchair_boarding")


# The checks below read trips.txt and stop_times.txt records, some of them routes.txt records too.
def trip_notices(files, needs_routes=False):
    report = ok_report(quellard.validate(make_feed(files), TODAY, lang="tr"))
    require_records(report, "trips.txt", *(["routes.txt"] if needs_routes else []))
    rows = {s["name"]: s["rows"] for s in report["metrics"]["file_stats"]}
    assert rows.get("stop_times.txt", 0) > 0, "no rows read from stop_times.txt"
    return report["notices"]


STOP_TIMES_HEADER = "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"


def stop_times(trip, first_departure, *stops):
    hour, minute = first_departure
    rows = ""
    for i, stop in enumerate(stops):
        t = "%02d:%02d:00" % (hour + (minute + 5 * i) // 60, (minute + 5 * i) % 60)
        rows += "%s,%s,%s,%s,%d\n" % (trip, t, t, stop, i + 1)
    return rows


def test_one_trip_under_two_services_on_the_same_days(minimal_files):
    minimal_files["calendar.txt"] = CALENDAR_HEADER + (
        "WD,1,1,1,1,1,1,1,20260101,20260110\n"
        "EX,1,1,1,1,1,1,1,20260105,20260110\n"
    )
    minimal_files["trips.txt"] = "route_id,service_id,trip_id,wheelchair_accessible\nR1,WD,T1,1\nR1,EX,T2,1\n"
    minimal_files["stop_times.txt"] = STOP_TIMES_HEADER + stop_times("T1", (8, 0), "S1", "S2") + stop_times(
        "T2", (8, 0), "S1", "S2")
    [conflict] = found(trip_notices(minimal_files), "OPR_019", "OPR_020")
    assert (conflict["rule_id"], conflict["entity_id"], conflict["observed_value"]) == ("OPR_019", "R1", "6")
    assert conflict["details"]["sample_dates"] == "20260105,20260106,20260107,20260108,20260109,20260110"
    assert conflict["details"]["active_service_patterns"] == "EX+WD: 6 gün"


def test_stop_patterns(minimal_files):
    minimal_files["stops.txt"] += "S3,103,Kule,41.02,28.96,1\n"
    minimal_files["trips.txt"] += "R1,WD,T2,1\nR1,WD,T3,1\n"
    minimal_files["stop_times.txt"] += stop_times("T2", (9, 0), "S1") + stop_times("T3", (10, 5), "S1", "S2", "S1", "S3")
    notices = trip_notices(minimal_files)
    [short] = found(notices, "OPR_006")
    assert (short["entity_id"], short["observed_value"], short["line"]) == ("T2", "1", 4)
    [repeat] = found(notices, "OPR_007")
    assert repeat["entity_id"] == "T3"
    assert repeat["details"] == {"dup_stop": "S1", "stops": "S1,S2,S1,S3"}
    assert repeat["message"] == (
        "'R1' hattının 10:05 seferinde 'Merkez' durağı (kod: 'S1') 2× geçiyor — tekrarlayan operasyon deseni."
    )


def test_vehicle_blocks(minimal_files):
    minimal_files["routes.txt"] += "R2,A1,2,0\n"
    minimal_files["trips.txt"] = (
        "route_id,service_id,trip_id,block_id,wheelchair_accessible\n"
        "R1,WD,T1,B1,1\nR1,WD,T2,B1,1\nR2,WD,T3,B1,1\n"
    )
    minimal_files["stop_times.txt"] = STOP_TIMES_HEADER + stop_times("T1", (8, 0), "S1", "S2") + stop_times(
        "T2", (8, 3), "S1", "S2") + stop_times("T3", (9, 0), "S1", "S2")
    notices = trip_notices(minimal_files, needs_routes=True)
    [types] = found(notices, "TRP_024")
    assert (types["entity_id"], types["observed_value"], types["expected_value"]) == ("B1", "route_type=0", "route_type=3")
    assert types["details"] == {"block_id": "B1", "first_trip": "T1", "trip_count": "1", "trips": "T3"}
    [overlap] = found(notices, "TRP_022")
    assert (overlap["entity_id"], overlap["observed_value"]) == ("T1", "T1 / T2")


def test_a_block_of_trips_all_at_once(minimal_files, quiet_env):
    # 2,000 trips of one block at the same time make two million overlapping pairs; each trip is reported once, with
    # the next trip, and nothing is left out.
    n = 2000
    minimal_files["trips.txt"] = "route_id,service_id,trip_id,block_id\n" + "".join(f"R1,WD,T{i},B\n" for i in range(n))
    minimal_files["stop_times.txt"] = STOP_TIMES_HEADER + "".join(
        f"T{i},08:00:00,08:00:00,S1,1\nT{i},08:10:00,08:10:00,S2,2\n" for i in range(n))
    report = ok_report(quellard.validate(make_feed(minimal_files), TODAY))
    overlaps = {x["entity_id"]: x["observed_value"] for x in found(report["notices"], "TRP_022")}
    assert overlaps == {f"T{i}": f"T{i} / T{i + 1}" for i in range(n - 1)}
    assert report["capped_totals"] == {}


def test_linked_trips_on_colliding_calendars(minimal_files):
    minimal_files["calendar.txt"] += "SA,0,0,0,0,0,1,0,20260101,20271231\n"
    minimal_files["trips.txt"] += "R1,WD,T2,1\nR1,SA,T3,1\n"
    minimal_files["stop_times.txt"] += stop_times("T2", (8, 10), "S2", "S1") + stop_times("T3", (8, 10), "S2", "S1")
    minimal_files["transfers.txt"] = (
        "from_stop_id,to_stop_id,from_trip_id,to_trip_id,transfer_type\nS2,S2,T1,T2,4\nS2,S2,T1,T3,4\n"
    )
    [linked] = found(trip_notices(minimal_files), "TRF_022", "TRF_023")
    assert (linked["rule_id"], linked["entity_id"], linked["line"]) == ("TRF_022", "T1", 3)
    assert linked["observed_value"] == "T2 (WD) / T3 (SA)"


def test_route_headways(minimal_files):
    departures = [(6, 0), (6, 1), (6, 20), (13, 0)]
    minimal_files["trips.txt"] = "route_id,service_id,trip_id,direction_id,wheelchair_accessible\n" + "".join(
        "R1,WD,H%d,0,1\n" % i for i in range(len(departures)))
    minimal_files["stop_times.txt"] = STOP_TIMES_HEADER + "".join(
        stop_times("H%d" % i, d, "S1", "S2") for i, d in enumerate(departures))
    notices = trip_notices(minimal_files, needs_routes=True)
    [long] = found(notices, "OPR_001")
    assert (long["entity_id"], long["observed_value"], long["expected_value"]) == ("R1", "400", "≤ 240")
    assert long["message"] == "'1' kodlu hattın 0 yönünde WD çalışma takviminde maksimum sefer aralığı 400dk — eşik 240dk."
    [bunched] = found(notices, "OPR_003")
    assert (bunched["observed_value"], bunched["expected_value"]) == ("1", "> 2")


def test_weekday_route_and_trip_accessibility(minimal_files):
    minimal_files["calendar.txt"] = CALENDAR_HEADER + "WD,1,1,1,1,1,0,0,20260101,20271231\n"
    minimal_files["trips.txt"] = "route_id,service_id,trip_id\nR1,WD,T1\n"
    notices = trip_notices(minimal_files, needs_routes=True)
    [weekend] = found(notices, "OPR_004")
    assert (weekend["entity_id"], weekend["details"]) == ("R1", {"route_label": "1"})
    [trips] = found(notices, "TRP_029", "TRP_028")
    assert (trips["rule_id"], trips["observed_value"]) == ("TRP_029", "1")
