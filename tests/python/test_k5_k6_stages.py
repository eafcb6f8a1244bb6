import json
import os
import re

import quellard

from conftest import make_feed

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
    assert "Ok" in result
    return result["Ok"]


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
    # The module sets GTFS_QUIET in the C environment, unseen by os.environ: let os.environ know, then unset it.
    os.environ["GTFS_QUIET"] = "1"
    monkeypatch.delenv("GTFS_QUIET")
    capfd.readouterr()
    validate(minimal_files)
    names = re.findall(r"^\[timing\] (K[56][^:]*(?:::[^:]+)*): \d+ms$", capfd.readouterr().err, flags=re.M)
    k5 = [n for n in names if n.startswith("K5")]
    assert k5 == ["K5::shape_geometry", "K5::calendar_bitmap", "K5::spatial_index", "K5::pathway_graph",
                  "K5::fare_network", "K5-derived"]
    k6 = [n for n in names if n.startswith("K6")]
    assert k6[:3] == ["K6::idx::build", "K6::shape_idx::build", "K6::rail_index::build"]
    assert k6[-1] == "K6-analytics"
    # Tasks finish in any order; a sub-step timer ends before its task's own.
    tasks = k6[3:-1]
    assert sorted(t for t in tasks if t in ALL_TASKS) == sorted(ALL_TASKS)
    for sub, task in [("K6::geo::geo_006", "K6::geo_shapes"), ("K6::shp012::body", "K6::shp012"),
                      ("K6::shp022::body", "K6::shp022")]:
        assert tasks.index(sub) < tasks.index(task)
    assert len(tasks) == len(ALL_TASKS) + 3
