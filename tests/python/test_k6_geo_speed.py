from conftest import report_of, require_records

STOPS_HEADER = "stop_id,stop_name,stop_lat,stop_lon,location_type,parent_station\n"
STOP_TIMES_HEADER = "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
SHAPES_HEADER = "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\n"

# One kilometre along a meridian, in degrees of latitude, as the great-circle distance measures it.
KM = 1 / (6371 * 0.017453292519943295)


def found(report, *rules):
    return [n for n in report["notices"] if n["rule_id"] in rules]


def meridian_stops(*stops):
    """stops.txt with stops (id, km north of 41.0 N 29.0 E)."""
    return STOPS_HEADER + "".join(f"{s},Durak {s},{41 + km * KM:.9f},29.0,,\n" for s, km in stops)


def stop_time_rows(trip, *rows):
    """stop_times.txt rows (stop, arrival, departure) of one trip, numbered from 1."""
    return "".join(f"{trip},{arr},{dep},{stop},{i}\n" for i, (stop, arr, dep) in enumerate(rows, 1))


def test_stop_proximity_and_coordinates(minimal_files, quiet_env):
    minimal_files["stops.txt"] = STOPS_HEADER + (
        "S1,Merkez,41.0123,28.9784,,\n"
        "S2,Liman,41.0123,28.9784,,\n"
        f"S3,Yakın,{41.0123 + 0.0032 * KM:.9f},28.9784,,\n"
        "ST,İstasyon,41.05,29.05,1,\n"
        "P1,Peron 1,41.05,29.05,,ST\n"
        "P2,Peron 2,41.05,29.05,0, ST\n"
        "N,Sıfır,0.05,-0.09,,\n"
        "W,Tam,40,30,,\n"
        "K,Kutup,89.5,10.5,,\n"
    )
    minimal_files["stop_times.txt"] = STOP_TIMES_HEADER + stop_time_rows("T1", ("S1", "08:00:00", "08:00:00"),
                                                                          ("S2", "08:05:00", "08:05:00"))
    report = report_of(minimal_files)
    close = [(n["rule_id"], n["entity_id"], n["line"], n["observed_value"]) for n in found(report, "STP_016", "STP_017")]
    assert sorted(close) == sorted([
        ("STP_016", "S1", 2, "(41.0123, 28.9784) == 'S2'"),
        ("STP_017", "S1", 2, "3.2m → 'S3'"),
        ("STP_017", "S2", 3, "3.2m → 'S3'"),
    ])
    per_stop = [(n["rule_id"], n["entity_id"], n["observed_value"]) for n in found(report, "GEO_016", "GEO_019", "GEO_022")]
    assert sorted(per_stop) == [("GEO_016", "N", "0.050000,-0.090000"), ("GEO_019", "W", "40,30"),
                                ("GEO_022", "K", "89.500000")]
    [far] = found(report, "GEO_002")
    assert far["entity_id"] == "K"
    assert far["expected_value"] == "≤ 200km (feed medianından)"
    [wide] = found(report, "GEO_014")
    assert wide["observed_value"].endswith(" km")
    # A larger threshold reaches the stop 3.2 m away only; the identical pair stays STP_016.
    wider = report_of(minimal_files, {"stop_too_close_m": 2})
    assert [n["rule_id"] for n in found(wider, "STP_016", "STP_017")] == ["STP_016"]


def test_japanese_feed_bounds(minimal_files, quiet_env):
    minimal_files["stops.txt"] = STOPS_HEADER + "S1,Tokyo,35.68,139.76,,\nS2,Merkez,41.0082,28.9784,,\n"
    minimal_files["feed_info.txt"] = "feed_publisher_name,feed_publisher_url,feed_lang\nKent,https://a.example.org,ja-JP\n"
    [outside] = found(report_of(minimal_files), "GEO_015")
    assert (outside["entity_id"], outside["observed_value"]) == ("S2", "41.008200,28.978400")
    minimal_files["feed_info.txt"] = minimal_files["feed_info.txt"].replace("ja-JP", "tr")
    assert found(report_of(minimal_files), "GEO_015") == []


def test_feed_of_one_spot(minimal_files, quiet_env):
    minimal_files["stops.txt"] = STOPS_HEADER + "".join(f"S{i},Durak,41.0{i},29.0,,\n" for i in range(3)).replace(
        "41.00", "41.000000").replace("41.01", "41.000010").replace("41.02", "41.000020")
    [tiny] = found(report_of(minimal_files), "GEO_018")
    assert (tiny["observed_value"], tiny["expected_value"], tiny["file"]) == ("2m", "≥200m", "")


def test_missing_end_arrivals(minimal_files, quiet_env):
    minimal_files["stop_times.txt"] = STOP_TIMES_HEADER + stop_time_rows(
        "T1", ("S1", "", "08:00:00"), ("S2", "08:05:00", "08:05:00")) + stop_time_rows(
        "T2", ("S1", "25:07:00", "25:07:00"), ("S2", "", ""))
    notices = found(report_of(minimal_files), "STM_015", "STM_016")
    assert sorted((n["rule_id"], n["entity_id"], n["line"]) for n in notices) == [("STM_015", "T1", 2),
                                                                                  ("STM_016", "T2", 5)]
    [last] = [n for n in notices if n["rule_id"] == "STM_016"]
    assert last["message"] == "trip_id 'T2' 25:07 kalkışlı seferinin son durağında arrival_time eksik."


def test_trip_times_and_speeds(minimal_files, quiet_env):
    minimal_files["stops.txt"] = meridian_stops(("A", 0), ("B", 2.5), ("C", 5), ("D", 7.5), ("E", 37.5))
    minimal_files["stop_times.txt"] = STOP_TIMES_HEADER + stop_time_rows(
        "T1",
        ("A", "08:00:00", "08:00:00"),
        ("B", "08:01:00", "08:01:00"),  # 150 km/h
        ("C", "08:02:00", "08:02:00"),  # 150 km/h
        ("D", "08:05:00", "08:04:50"),  # departure before arrival
        ("E", "08:04:40", "08:40:00"),  # back in time
    )
    report = report_of(minimal_files)
    by_rule = {}
    for n in report["notices"]:
        by_rule.setdefault(n["rule_id"], []).append(n)
    [summary] = by_rule["OPR_008"]
    assert (summary["entity_id"], summary["observed_value"], summary["expected_value"]) == ("T1", "150.0 km/h",
                                                                                           "≤ 120 km/h")
    assert summary["details"]["bad_seg_1_b"] == "C"
    assert sorted(n["entity_id"] for n in by_rule["STM_014"]) == ["R1:-:A→B", "R1:-:B→C"]
    [before] = by_rule["STM_007"]
    assert (before["line"], before["observed_value"]) == (5, "08:04:50 < 08:05:00")
    # The report folds a trip's backward steps into one notice that keeps the step's details.
    [backwards] = by_rule["STM_008"]
    assert backwards["line"] == 6
    assert {k: backwards["details"][k] for k in ("stop_a", "stop_b", "dep", "arr")} == {
        "stop_a": "D", "stop_b": "E", "dep": "08:04:50", "arr": "08:04:40"}
    # C to E, 32.5 km in 2 min 40 s with D between them: the fastest pair of distant stops.
    [distant] = by_rule["STM_061"]
    assert (distant["entity_id"], distant["observed_value"], distant["line"]) == ("R1:-:C→E", "731 km/h (32.5 km)", 6)


def test_a_trip_whose_times_go_back_again_and_again_is_one_finding_that_counts_every_step(minimal_files, quiet_env):
    # Three backward steps, after the first one the others only counted; the trip of R1 keeps the first's details.
    minimal_files["stops.txt"] = meridian_stops(("A", 0), ("B", 0.5), ("C", 1), ("D", 1.5), ("E", 2), ("F", 2.5))
    minimal_files["stop_times.txt"] = STOP_TIMES_HEADER + stop_time_rows(
        "T1", ("A", "08:10:00", "08:10:00"), ("B", "08:05:00", "08:05:00"), ("C", "08:20:00", "08:20:00"),
        ("D", "08:15:00", "08:15:00"), ("E", "08:12:00", "08:12:00"), ("F", "08:30:00", "08:30:00"))
    [backwards] = found(report_of(minimal_files, lang="en"), "STM_008")
    assert (backwards["entity_id"], backwards["line"], backwards["observed_value"]) == ("T1", 3, "3")
    assert {k: backwards["details"][k] for k in ("affected_segments", "stop_a", "stop_b", "dep", "arr")} == {
        "affected_segments": "3", "stop_a": "A", "stop_b": "B", "dep": "08:10:00", "arr": "08:05:00"}


def test_repeated_and_zero_travel_times(minimal_files, quiet_env):
    minimal_files["stops.txt"] = meridian_stops(("A", 0), ("B", 0.25), ("C", 0.5), ("D", 0.75))
    minimal_files["stop_times.txt"] = STOP_TIMES_HEADER + stop_time_rows(
        "T1", ("A", "08:00:30", "08:00:30"), ("B", "08:00:30", "08:00:30"), ("C", "08:00:30", "08:00:30"),
        ("D", "08:05:00", "08:05:00"))
    report = report_of(minimal_files)
    [zero] = found(report, "STM_020")
    assert (zero["line"], zero["observed_value"], zero["details"]) == (3, "0s (250m mesafe)",
                                                                       {"stop_a": "A", "stop_b": "B"})
    [repeated] = found(report, "STM_053")
    assert (repeated["entity_id"], repeated["observed_value"]) == ("R1", "1 trips; max 3 consecutive stops")


def test_shape_points(minimal_files, quiet_env):
    minimal_files["shapes.txt"] = SHAPES_HEADER + (
        "SH1,41.0,29.0,1\nSH1,41.0,29.0,2\nSH1,41.0,29.0,3\n"
        "SH2,0.0,0.0,1\nSH2,41.0,29.0,2\n"
    )
    minimal_files["trips.txt"] = "route_id,service_id,trip_id,shape_id\nR1,WD,T1,SH1\n"
    report = report_of(minimal_files)
    require_records(report, "shapes.txt", "trips.txt")
    [degenerate] = found(report, "GEO_020")
    assert (degenerate["entity_id"], degenerate["observed_value"]) == ("SH1", "41.000000,29.000000")
    [null] = found(report, "GEO_017")
    assert (null["entity_id"], null["line"]) == ("SH2", 5)


def test_stops_far_from_and_ambiguous_on_the_shape(minimal_files, quiet_env):
    # The shape runs 2 km north 20 m east of the stops and back 20 m west of them; S2 lies 180 m east of it.
    east = 0.02 / (111.19492664455873 * 0.7547095802227720)
    minimal_files["shapes.txt"] = SHAPES_HEADER + "".join(
        f"SH1,{41 + km * KM:.9f},{29 + side * east:.9f},{i}\n"
        for i, (km, side) in enumerate([(0, 1), (2, 1), (2, -1), (0, -1)], 1))
    minimal_files["stops.txt"] = STOPS_HEADER + (
        f"S1,Çarşı,{41 + 1 * KM:.9f},29.0,,\n"
        f"S2,Uzak,{41 + 0.5 * KM:.9f},{29 + 10 * east:.9f},,\n")
    minimal_files["trips.txt"] = "route_id,service_id,trip_id,shape_id\nR1,WD,T1,SH1\n"
    minimal_files["stop_times.txt"] = STOP_TIMES_HEADER + "T1,08:00:00,08:00:00,S1,1\nT1,08:05:00,08:05:00,S2,1\n"
    report = report_of(minimal_files)
    require_records(report, "shapes.txt", "trips.txt")
    [far] = found(report, "SHP_012")
    assert (far["entity_id"], far["observed_value"], far["details"]) == ("SH1", "1 (>100m)", {"far_stops": "S2"})
    [ambiguous] = found(report, "SHP_022")
    assert (ambiguous["entity_id"], ambiguous["line"], ambiguous["details"]) == ("S1", 2, {"shape_id": "SH1"})


def test_route_types_set_the_limits(minimal_files, quiet_env):
    minimal_files["stops.txt"] = meridian_stops(("A", 0), ("B", 2.5), ("C", 5))
    minimal_files["routes.txt"] = "route_id,agency_id,route_short_name,route_type\nR1,A1,1,3\nR2,A1,2,2\n"
    minimal_files["trips.txt"] = "route_id,service_id,trip_id\nR1,WD,T1\nR2,WD,T2\n"
    rows = (("A", "08:00:00", "08:00:00"), ("B", "08:01:00", "08:01:00"), ("C", "08:02:00", "08:02:00"))
    minimal_files["stop_times.txt"] = STOP_TIMES_HEADER + stop_time_rows("T1", *rows) + stop_time_rows("T2", *rows)
    report = report_of(minimal_files)
    require_records(report, "routes.txt", "trips.txt")
    # 150 km/h is too fast for the bus route only.
    assert [n["entity_id"] for n in found(report, "OPR_008")] == ["T1"]
    assert sorted(n["entity_id"] for n in found(report, "STM_014")) == ["R1:-:A→B", "R1:-:B→C"]


def test_segment_speeds_are_measured_along_each_trips_own_shape(minimal_files, quiet_env):
    # A to B is 2 km straight; the detour shape goes 1 km east, 2 km north and back, 4 km along. In 90 s that is
    # 80 km/h along the straight shape or without one, and 160 km/h along the detour.
    east = 1 / (111.19492664455873 * 0.7547095802227720)
    shapes = SHAPES_HEADER + "".join(
        f"{shape},{41 + km * KM:.9f},{29 + side * east:.9f},{i}\n"
        for shape, points in (("DET", [(0, 0), (0, 1), (2, 1), (2, 0)]), ("STR", [(0, 0), (2, 0)]))
        for i, (km, side) in enumerate(points, 1))
    cases = [
        ({"T1": "DET", "T2": "STR", "T3": "DET"}, "T1,T3"),
        ({"T1": "STR", "T2": "DET", "T3": "STR"}, "T2"),
        ({"T1": "STR", "T2": "", "T3": "STR"}, None),
    ]
    for shape_of, flagged in cases:
        files = dict(minimal_files)
        files["stops.txt"] = meridian_stops(("A", 0), ("B", 2))
        files["shapes.txt"] = shapes
        files["trips.txt"] = "route_id,service_id,trip_id,shape_id\n" + "".join(
            f"R1,WD,{trip},{shape}\n" for trip, shape in shape_of.items())
        files["stop_times.txt"] = STOP_TIMES_HEADER + "".join(
            stop_time_rows(trip, ("A", f"0{h}:00:00", f"0{h}:00:00"), ("B", f"0{h}:01:30", f"0{h}:01:30"))
            for h, trip in enumerate(shape_of, 6))
        report = report_of(files)
        require_records(report, "shapes.txt", "trips.txt")
        speeds = found(report, "STM_014")
        assert [(n["entity_id"], n["details"]["trips"]) for n in speeds] == (
            [("R1:-:A→B", flagged)] if flagged else []), shape_of


# Kilometres north and east of 52.0 N 20.0 E, in degrees, as the great-circle distance measures them.
EAST_52 = 1 / (111.19492664455873 * 0.6156614753256583)


def at_52(north_km, east_km):
    return f"{52 + north_km * KM:.9f},{20 + east_km * EAST_52:.9f}"


# A traced shape and the stops it serves, in km (north, east): the shape turns back at (-0.06, 1.22).
SPIKE_SHAPE = [(0.5, 0), (0, 0), (-0.87, 0.15), (-0.06, 1.22), (-1.14, -0.05), (-1.65, -0.07), (-3.0, 0)]
SPIKE_STOPS = {"A": (0, 0), "B": (-1.65, -0.07), "C": (-3.0, 0)}


def test_stops_are_located_along_each_trips_own_path(minimal_files, quiet_env):
    # Shapes that pass a stop more than once; each trip runs 20 s per segment under a 60 km/h limit, so every
    # segment is an STM_014 whose speed gives its length. "today" is the length when every stop takes the
    # nearest point of the whole shape.
    cases = [
        # An out-and-back spur from J (1, 0) to B (1.5, 0); M stands at the junction, passed going out and back.
        ("spur", [(0, 0), (1, 0), (1.5, 0), (1, 0), (1, 1.5)],
         {"P": (0, 0), "M": (1.01, 0.005), "B": (1.5, 0), "C": (1, 1.5)},
         {"T1": ["P", "B", "M", "C"]}, {"P→B": 1.5, "B→M": 0.49, "M→C": 1.51}),  # today M→C 2.49
        # A loop from depot D and back to it.
        ("loop", [(0, 0), (0, 1), (1, 1), (1, 0), (0, 0)],
         {"D": (0, 0), "X": (0, 1), "Y": (1, 1), "Z": (1, 0)},
         {"T1": ["D", "X", "Y", "Z", "D"]}, {"D→X": 1, "X→Y": 1, "Y→Z": 1, "Z→D": 1}),  # today Z→D 3.0
        # A figure-eight crossing itself at X.
        ("figure-eight", [(0, 0), (2, 2), (2, 0), (0, 2), (0, 0)],
         {"S": (0, 0), "X": (1, 1), "P": (2, 2), "Q": (2, 0), "R": (0, 2)},
         {"T1": ["S", "X", "P", "Q", "X", "R"]},
         {"S→X": 1.414, "X→P": 1.414, "P→Q": 2, "Q→X": 1.414, "X→R": 1.414}),  # today Q→X 3.414
        # One shape drawn out and back for both directions of the line; T3 starts halfway back.
        ("both directions", [(0, 0), (1, 0), (2, 0), (1, 0), (0, 0)],
         {"A": (0, 0), "B": (1, 0), "C": (2, 0)},
         {"T1": ["A", "B", "C"], "T2": ["C", "B"], "T3": ["B", "A"]},
         {"A→B": 1, "B→C": 1, "C→B": 1, "B→A": 1}),
        # Stops passed once keep their one position, whichever way the trip runs along the shape.
        ("passed once", [(0, 0), (0, 0.5), (1, 0.5), (1, 0)],
         {"A": (0, 0), "B": (1, 0)},
         {"T1": ["A", "B"], "T2": ["B", "A"]}, {"A→B": 2, "B→A": 2}),
        # North past M on a street 120 m west of it, east, back south to M on its own street, then east to N.
        ("parallel street", [(0, 0), (1.5, 0), (1.5, 0.12), (1, 0.12), (1, 1.5)],
         {"P": (0, 0), "M": (1, 0.12), "N": (1, 1.5)},
         {"T1": ["P", "M", "N"]}, {"P→M": 2.12, "M→N": 1.38}),  # today M→N 2.5
        # The shape passes V1 before V2; the trip serves V2 first, so it does not follow the shape there.
        ("served against the shape's order", [(0, 0), (1, 0), (1, 1), (0, 1), (0, 2)],
         {"S": (0, 0), "V1": (1, 0), "V2": (1, 1), "T": (0, 2)},
         {"T1": ["S", "V2", "V1", "T"]}, {"S→V2": 1.414, "V2→V1": 1, "V1→T": 2.236}),  # today S→V2 2, V1→T 3
        # Drawn out on the east side of the street and back on the west side, each stop on its own side.
        ("both directions, either side of the street", [(0, 0.005), (2, 0.005), (2, -0.005), (0, -0.005)],
         {"A": (0, 0.01), "B": (1, 0.01), "C": (2, 0), "B2": (1, -0.01), "A2": (0, -0.01)},
         {"T1": ["A", "B", "C"], "T2": ["C", "B2", "A2"], "T3": ["B2", "A2"]},
         {"A→B": 1, "B→C": 1.005, "C→B2": 1.005, "B2→A2": 1}),
        # A traced shape that jumps 1.3 km out to one point and back (a turn of 177 degrees): no vehicle drives that
        # spike, so A→B takes the straight line.
        ("turn-back spike", SPIKE_SHAPE, SPIKE_STOPS,
         {"T1": ["A", "B", "C"]}, {"A→B": 1.651, "B→C": 1.352}),  # today A→B 4.40
    ]
    for name, shape, stops, trips, expected in cases:
        files = dict(minimal_files)
        files["stops.txt"] = STOPS_HEADER + "".join(f"{s},Durak {s},{at_52(*p)},,\n" for s, p in stops.items())
        files["shapes.txt"] = SHAPES_HEADER + "".join(f"SH,{at_52(*p)},{i}\n" for i, p in enumerate(shape, 1))
        files["trips.txt"] = "route_id,service_id,trip_id,shape_id\n" + "".join(f"R1,WD,{t},SH\n" for t in trips)
        files["stop_times.txt"] = STOP_TIMES_HEADER + "".join(
            stop_time_rows(trip, *((s, *[f"0{h}:0{k // 3}:{20 * (k % 3):02}"] * 2) for k, s in enumerate(calls)))
            for h, (trip, calls) in enumerate(trips.items(), 6))
        report = report_of(files, {"max_speed_bus_kmh": 60})
        require_records(report, "shapes.txt", "trips.txt")
        km = {n["entity_id"].split(":")[-1]: float(n["observed_value"].split()[0]) / 180
              for n in found(report, "STM_014")}
        assert km.keys() == expected.keys(), name
        for segment, length in expected.items():
            assert abs(km[segment] - length) < 0.01, (name, segment, km[segment])


def test_shapes_that_pass_stops_twice_give_no_false_speeding(minimal_files, quiet_env):
    def near_nairobi(north_km, east_km):
        return f"{-1.266 + north_km * KM:.9f},{36.823 + east_km * KM / 0.9997559:.9f}"

    cases = [
        # SB at the tip of the spur, SM at its junction: SM -> SC is 1.03 km along the trip's path in 60 s, not
        # the 2.1 km from the outbound pass of SM.
        ({"SB": "52.015,20.0", "SM": "52.0101,20.0001", "SC": "52.010,20.015"},
         ["52.000,20.000", "52.010,20.000", "52.015,20.000", "52.010,20.000", "52.010,20.015"],
         [("SB", "08:00:00"), ("SM", "08:01:00"), ("SC", "08:02:00")]),
        # M on its own street, passed first on a parallel street 120 m west: M -> N is 1.38 km in 60 s, not 2.5 km.
        ({"P": "52.0,20.0", "M": "52.008993,20.001753", "N": "52.008993,20.021911"},
         ["52.0,20.0", "52.01349,20.0", "52.01349,20.001753", "52.008993,20.001753", "52.008993,20.021911"],
         [("P", "08:00:00"), ("M", "08:03:00"), ("N", "08:04:00")]),
        # A traced shape turning back at one point 1.3 km out: A -> B is 1.65 km in 120 s, not 4.4 km around it.
        ({s: near_nairobi(*p) for s, p in SPIKE_STOPS.items()}, [near_nairobi(*p) for p in SPIKE_SHAPE],
         [("A", "08:58:00"), ("B", "09:00:00"), ("C", "09:03:00")]),
    ]
    for stops, shape, calls in cases:
        files = dict(minimal_files)
        files["stops.txt"] = STOPS_HEADER + "".join(f"{s},Durak {s},{at},,\n" for s, at in stops.items())
        files["shapes.txt"] = SHAPES_HEADER + "".join(f"SH,{p},{i}\n" for i, p in enumerate(shape, 1))
        files["trips.txt"] = "route_id,service_id,trip_id,shape_id\nR1,WD,T1,SH\n"
        files["stop_times.txt"] = STOP_TIMES_HEADER + stop_time_rows("T1", *((s, t, t) for s, t in calls))
        report = report_of(files)
        require_records(report, "shapes.txt", "trips.txt")
        assert found(report, "STM_014", "OPR_008") == [], calls
