"""Stops crowded at one point or along one parallel: the geography checks give their usual findings, quickly."""
import json

import quellard

from conftest import make_feed

TODAY = 20260315


def findings(files, *rules):
    report = json.loads(quellard.validate(make_feed(files), TODAY))["Ok"]
    return [n for n in report["notices"] if n["rule_id"] in rules]


def test_stops_at_one_point_each_name_the_next(minimal_files, quiet_env):
    # A placeholder coordinate shared by 2,000 stops: one STP_016 per stop, on the next stop at that point.
    minimal_files["stops.txt"] += "".join(f"P{i},,Yer {i},41.0,29.0,\n" for i in range(2000))
    same = findings(minimal_files, "STP_016", "STP_017")
    assert len(same) == 1999
    assert {n["rule_id"] for n in same} == {"STP_016"}
    first = min(same, key=lambda n: n["line"])
    assert (first["entity_id"], first["observed_value"]) == ("P0", "(41, 29) == 'P1'")


def test_nodes_at_one_point_never_pair(minimal_files, quiet_env):
    # Generic nodes of one station, all at its point: only stops and stations pair.
    minimal_files["stops.txt"] = (
        "stop_id,stop_name,stop_lat,stop_lon,location_type,parent_station\n"
        "S1,Merkez,41.0082,28.9784,,\nS2,Liman,41.0150,28.9700,,\nST,Gar,41.0,29.0,1,\n"
        + "".join(f"N{i},,41.0,29.0,3,ST\n" for i in range(20000))
    )
    assert findings(minimal_files, "STP_016", "STP_017") == []


def test_hubs_along_one_parallel(minimal_files, quiet_env):
    # 20,000 stops 0.001 degrees apart on one parallel (about 84 m), all served by five routes; a sixth route
    # serves the last two only, so the five stops before them that lie within 500 m are hubs without transfers.
    n = 20000
    minimal_files["stops.txt"] = "stop_id,stop_name,stop_lat,stop_lon\n" + "".join(
        f"P{i},Yer {i},41.0,{29 + i * 0.001:.3f}\n" for i in range(n)
    )
    minimal_files["routes.txt"] = "route_id,agency_id,route_short_name,route_type\n" + "".join(
        f"R{k},A1,{k},3\n" for k in range(6)
    )
    minimal_files["trips.txt"] = "route_id,service_id,trip_id\n" + "".join(f"R{k},WD,T{k}\n" for k in range(6))
    minimal_files["stop_times.txt"] = (
        "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
        + "".join(f"T{k},08:00:00,08:00:00,P{i},{i + 1}\n" for k in range(5) for i in range(n))
        + f"T5,08:00:00,08:00:00,P{n - 2},1\nT5,08:01:00,08:01:00,P{n - 1},2\n"
    )
    hubs = findings(minimal_files, "VAT_002")
    assert sorted(h["entity_id"] for h in hubs) == [f"P{i}" for i in range(n - 7, n - 2)]
    assert {h["observed_value"] for h in hubs} == {"5 routes"}
