import json
import re

import quellard

from conftest import make_feed, ok_report, require_records
from test_k6_remaining import REM_STEPS

TODAY = 20260315

ALL_TASKS = [
    "K6::speed_and_duration", "K6::frequency_headway", "K6::route_headway", "K6::calendar_analytics",
    "K6::geo_stops", "K6::geo_shapes", "K6::geo_shape_trips", "K6::operational_analytics",
    "K6::stoptimes_derived", "K6::route_trip_quality", "K6::data_quality", "K6::remaining_analytics",
    "K6::shp012", "K6::shp022", "K6::pathway_analytics", "K6::calendar_override", "K6::vat_analytics",
    "K6::linked_trips",
]


def validate(files):
    result = json.loads(quellard.validate(make_feed(files), TODAY, lang="tr"))
    return ok_report(result)


def test_missing_stops_skips_the_derived_steps_and_tasks_that_read_it(minimal_files):
    del minimal_files["stops.txt"]
    skipped = validate(minimal_files)["partial"]["skipped_checks"]
    assert [c for c in skipped if c.startswith("K5::")] == ["K5::spatial_index", "K5::pathway_graph"]
    assert [c for c in skipped if c in ALL_TASKS] == [
        ALL_TASKS[i - 1] for i in (1, 5, 7, 8, 12, 13, 14, 15, 17)
    ]
    k6 = [c for c in skipped if c.startswith("K6::")]
    # The data-quality names come first, the skipped tasks after them.
    assert k6.index("K6::DQ_011") < k6.index("K6::speed_and_duration")
    assert {"K6::DQ_011", "K6::DQ_017", "K6::DQ_022", "K6::DQ_021::stops.txt"} <= set(k6)


def test_stage_timers(minimal_files, capfd, monkeypatch):
    monkeypatch.delenv("GTFS_QUIET", raising=False)
    capfd.readouterr()
    validate(minimal_files)
    names = re.findall(r"^\[timing\] (K[56][^:]*(?:::[^:]+)*): \d+ms$", capfd.readouterr().err, flags=re.M)
    k5 = [n for n in names if n.startswith("K5")]
    assert k5 == ["K5::shape_geometry", "K5::calendar_bitmap", "K5::spatial_index", "K5::pathway_graph",
                  "K5::fare_network", "K5-derived"]
    k6 = [n for n in names if n.startswith("K6")]
    # The shapes' lines come measured from K5::shape_geometry.
    assert k6[:2] == ["K6::idx::build", "K6::rail_index::build"]
    assert k6[-1] == "K6-analytics"
    # Tasks finish in any order; a sub-step timer ends before its task's own.
    tasks = k6[2:-1]
    assert sorted(t for t in tasks if t in ALL_TASKS) == sorted(ALL_TASKS)
    sub_steps = [
        ("K6::geo::geo_006", "K6::geo_shapes"), ("K6::shp012::body", "K6::shp012"),
        ("K6::shp022::body", "K6::shp022"),
        ("K6::rem::opr_004", "K6::calendar_override"), ("K6::rem::opr_012", "K6::calendar_override"),
        ("K6::rem::opr_015", "K6::calendar_override"),
        ("K6::opr::opr_006", "K6::operational_analytics"), ("K6::opr::opr_007", "K6::operational_analytics"),
    ]
    sub_steps += [("K6::rtq::" + s, "K6::route_trip_quality")
                  for s in ("build_trip_maps", "trp_013", "RTS_016", "trp_011", "trp_020", "rts_020", "rts_022")]
    sub_steps += [("K6::rem::" + s, "K6::remaining_analytics") for s in REM_STEPS]
    sub_steps += [("K6::sd::" + s, "K6::speed_and_duration")
                  for s in ("setup", "shape_setup", "loop", "stm014_emit", "stm061_emit")]
    sub_steps += [("K6::geo::stp_017", "K6::geo_stops"), ("K6::geo::geo_002_014", "K6::geo_stops")]
    for sub, task in sub_steps:
        assert tasks.index(sub) < tasks.index(task)
    assert len(tasks) == len(ALL_TASKS) + len(sub_steps)
    # The route and trip quality steps run in their order on the task's thread.
    rtq = [t for t in tasks if t.startswith("K6::rtq::")]
    assert rtq == [sub for sub, task in sub_steps if task == "K6::route_trip_quality"]
    for family in ("K6::sd::", "K6::geo::stp", "K6::geo::geo_002"):
        steps = [t for t in tasks if t.startswith(family)]
        assert steps == [sub for sub, task in sub_steps if sub.startswith(family)]


def shape_rows(*rows):
    return "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence,shape_dist_traveled\n" + "".join(
        ",".join(str(c) for c in row) + "\n" for row in rows
    )


def shape_findings(files):
    report = validate(files)
    require_records(report, "shapes.txt", "trips.txt")
    return [n for n in report["notices"] if n["rule_id"] in {"SHP_005", "SHP_006", "SHP_010", "SHP_018"}]


def test_shape_findings(minimal_files):
    minimal_files["trips.txt"] = "route_id,service_id,trip_id,shape_id\nR1,WD,T1,ONE\nR1,WD,T2,REP\nR1,WD,T3,BACK\n"
    minimal_files["shapes.txt"] = shape_rows(
        ("ONE", 41.0, 29.0, 1, ""),     # line 2: the only point of a used shape
        ("REP", 41.0, 29.0, 1, ""),     # line 3
        ("REP", 41.0, 29.0, 2, ""),     # line 4: repeats line 3
        ("REP", 41.0, 29.0, 3, ""),     # line 5: reported once per shape
        ("BACK", 41.0, 29.0, 1, 0),     # line 6
        ("BACK", 41.1, 29.0, 2, 5),     # line 7
        ("BACK", 41.2, 29.0, 3, 3),     # line 8: runs backwards
        ("FREE", 40.0, 28.0, 1, ""),    # lines 9, 10: used by no trip
        ("FREE", 40.1, 28.0, 2, ""),
    )
    found = shape_findings(minimal_files)
    got = sorted((n["rule_id"], n["entity_id"], n["line"], n["observed_value"]) for n in found)
    # SHP_005 reaches the report through the aggregation pass, which folds it into a feed-level count.
    assert got == [
        ("SHP_005", None, None, "1"),
        ("SHP_006", "ONE", 2, "1"),
        ("SHP_010", "REP", 4, "(41,29)"),
        ("SHP_018", "FREE", 9, "FREE"),
    ]
    assert next(n for n in found if n["rule_id"] == "SHP_005")["details"]["example_shapes"] == "BACK"
    assert all(n["file"] == "shapes.txt" for n in found)


def test_repeated_points_in_many_shapes_are_one_finding(minimal_files):
    ids = [f"S{i:02d}" for i in range(51)]
    minimal_files["trips.txt"] = "route_id,service_id,trip_id,shape_id\n" + "".join(
        f"R1,WD,T{i},{shape}\n" for i, shape in enumerate(ids)
    )
    minimal_files["shapes.txt"] = shape_rows(*[(s, 41.0, 29.0, k, "") for s in ids for k in (1, 2)])
    found = shape_findings(minimal_files)
    assert [(n["rule_id"], n["entity_type"], n["observed_value"]) for n in found] == [("SHP_010", "Feed", "51")]
    assert found[0]["details"]["affected_shapes"] == "51"
    assert found[0]["details"]["example_shapes"] == "S00, S01, S02, S03, S04"
