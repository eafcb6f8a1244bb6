"""Floods of an aggregated rule where every finding names an entity of its own: past the cap each is kept only as
what the aggregation pass reads of it, and the aggregate, its examples and its agency counts are those of building
them all, in proportion to a flood that stays below the cap."""
import json

import pytest
import quellard

from conftest import MINIMAL_FEED, make_feed, two_agencies

TODAY = 20260315
CAP = 100_000
SMALL = 40
LARGE = CAP + 300


def rows(template, n):
    return "".join(template.format(i) for i in range(n))


def own_services(f, n):
    # Rows each of a service of its own that nothing uses, then rows of each agency's service and of none.
    f["calendar_dates.txt"] = "service_id,date,exception_type\n" + rows("X{},20260105,9\n", n) + (
        "WD,20260106,9\nSV2,20260106,9\n,20260106,x\n" * 2)


def own_trips(f, n):
    # Trips each of its own id on R1, then trips of R2, of an unknown route, without id, and with the smallest ids.
    f["trips.txt"] = "route_id,service_id,trip_id,direction_id\nR1,WD,T1,0\nR2,SV2,T2,0\n" + rows(
        "R1,WD,X{},7\n", n) + "".join(
        f"{route},WD,{trip},x\n" for k in range(2) for route, trip in [("R2", f"Z{k}"), ("RZ", f"W{k}"), ("R1", ""),
                                                                     ("R1", f"0{k}")])


def own_stops(f, n):
    # Unused stops each of its own id with a latitude that is no number, then the stops of each agency and the
    # smallest id.
    f["stops.txt"] += rows("X{},,Yer,x,20,\n", n) + "".join(
        f"{stop},,Yer,x,20,\n" for stop in ["S1", "S3", "0X"] * 2)


def own_frequencies(f, n):
    # Unknown trips each of its own id whose exact_times is no 0 or 1, then each agency's trip and the smallest id.
    f["frequencies.txt"] = "trip_id,start_time,end_time,headway_secs,exact_times\n" + "".join(
        f"{trip},08:00:00,09:00:00,600,7\n" for trip in [f"X{i}" for i in range(n)] + ["T1", "T2", "0F"] * 2)


def report_of(flood, n):
    files = dict(MINIMAL_FEED)
    two_agencies(files)
    flood(files, n)
    return json.loads(quellard.validate(make_feed(files), TODAY, "{}"))["Ok"]


def breakdown(report, rule):
    b = report["agency_breakdown"]["rules"][rule]
    sets = {tuple(s["agency_ids"]): s["affected_entity_count"] for s in b["agency_sets"]}
    return sets, b["unattributed"], b["not_applicable"]


# The rule, its count detail, and where the flooded findings are counted by agency.
OWN_ENTITY_FLOODS = {
    "services": (own_services, "CLD_003", "affected_rows", ("unattributed", "UnknownService")),
    "trips": (own_trips, "TRP_005", "affected_trips", ("sets", ("A1",))),
    "stops": (own_stops, "STP_004", "affected_stops", ("unattributed", "UnusedEntity")),
    "frequencies": (own_frequencies, "FRQ_007", "affected_trips", ("unattributed", "UnknownTrip")),
}


@pytest.mark.parametrize("case", OWN_ENTITY_FLOODS, ids=list(OWN_ENTITY_FLOODS))
def test_findings_each_of_its_own_entity_past_the_cap_count_as_below_it(quiet_env, case):
    flood, rule, count_key, (part, where) = OWN_ENTITY_FLOODS[case]
    small, large = report_of(flood, SMALL), report_of(flood, LARGE)
    [a] = [n for n in small["notices"] if n["rule_id"] == rule]
    [b] = [n for n in large["notices"] if n["rule_id"] == rule]
    grown = LARGE - SMALL
    assert int(b["details"][count_key]) == int(a["details"][count_key]) + grown
    # The examples come after the cap in the large flood, as they come after the flood in both.
    assert {k: v for k, v in b["details"].items() if k != count_key} == \
        {k: v for k, v in a["details"].items() if k != count_key}
    sets, unattributed, not_applicable = breakdown(small, rule)
    if part == "sets":
        sets[where] += grown
    else:
        unattributed[where] += grown
    assert breakdown(large, rule) == (sets, unattributed, not_applicable)
    assert rule not in large["capped_totals"]
    assert rule not in small["capped_totals"]
