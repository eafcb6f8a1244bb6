"""Floods of an aggregated rule where every finding names an entity of its own: past the cap each is kept only as
what the aggregation pass reads of it, and the aggregate, its examples and its agency counts are those of building
them all, in proportion to a flood that stays below the cap."""

import pytest

from conftest import NOTICE_CAP as CAP, MINIMAL_FEED, report_of, two_agencies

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


def own_platforms(f, n):
    # Platforms each of its own id under a station without entrance, each on a pathway, then the platforms each
    # agency serves and the smallest id.
    f["stops.txt"] = "stop_id,stop_name,stop_lat,stop_lon,location_type,parent_station\nST,Gar,41.01,28.97,1,\n" + (
        rows("X{},Peron,41.01,28.97,0,ST\n", n)) + "".join(
        f"{stop},Peron,41.01,28.97,0,ST\n" for stop in ["S1", "S3", "0P"]) + "S2,Liman,41.015,28.97,,\n"
    f["pathways.txt"] = "pathway_id,from_stop_id,to_stop_id,pathway_mode,is_bidirectional\n" + "".join(
        f"W{stop},{stop},{stop},1,1\n" for stop in [f"X{i}" for i in range(n)] + ["S1", "S3", "0P"])


def own_fares(f, n):
    # Fares each of its own id that claim the condition set of F1, then each agency's fares (one twice, one of
    # them padded) and an unknown fare with the smallest pair.
    f["fare_attributes.txt"] = ("fare_id,price,currency_type,payment_method,transfers,agency_id\n"
                                "F1,1.00,TRY,0,0,A1\nF2,1.00,TRY,0,0,A2\nF3,1.00,TRY,0,0,A1\n")
    f["fare_rules.txt"] = "fare_id,route_id\nF1,R1\n" + rows("X{},R1\n", n) + "F2,R1\nF3,R1\nF2,R1\n0X,R1\n"


def own_served_platforms(f, n):
    # Platforms without station, each on a pathway, that A1's trip serves, then ones that A2's trip serves with
    # the smallest ids.
    f["stops.txt"] += rows("P{},,Yer,40.5,29.5,\n", n) + "0P,,Yer,40.5,29.5,\n0Q,,Yer,40.5,29.5,\n"
    f["stop_times.txt"] += "".join(f"T1,08:10:00,08:10:00,P{i},{i + 3}\n" for i in range(n)) + (
        "T2,09:10:00,09:10:00,0P,3\nT2,09:20:00,09:20:00,0Q,4\n")
    f["pathways.txt"] = "pathway_id,from_stop_id,to_stop_id,pathway_mode,is_bidirectional\n" + "".join(
        f"W{stop},{stop},{stop},1,1\n" for stop in [f"P{i}" for i in range(n)] + ["S3", "0P", "0Q"])


def own_expiring_services(f, n):
    # Unused services each of its own id that end within the warning window, then each agency's service and the
    # smallest ids.
    head = f["calendar.txt"].splitlines(keepends=True)[0]
    f["calendar.txt"] = head + "".join(f"{service},1,1,1,1,1,1,1,20260101,20260402\n" for service in [
        f"C{i}" for i in range(n)] + ["WD", "0C", "SV2", "0D", "0E"])


def own_repeated_rules(f, n):
    # fare_rules.txt rows written twice, each of its own fare and zone, then pairs whose keys are the smallest.
    f["fare_attributes.txt"] = "fare_id,price,currency_type,payment_method,transfers,agency_id\nF1,1.00,TRY,0,0,A1\n"
    f["fare_rules.txt"] = "fare_id,origin_id\n" + rows("X{0},Z{0}\nX{0},Z{0}\n", n) + "".join(
        f"{fare},Z\n{fare},Z\n" for fare in ["0X", "0Y", "0Z"])


def own_repeated_dates(f, n):
    # Services each of its own id with a date written twice, then each agency's service with a date of its own
    # written twice, one of them the smallest.
    f["calendar_dates.txt"] = "service_id,date,exception_type\n" + rows("X{0},20260105,1\nX{0},20260105,1\n", n) + (
        "WD,20260106,2\nWD,20260106,2\nSV2,20260104,1\nSV2,20260104,1\n")


def flooded_report(flood, n):
    files = dict(MINIMAL_FEED)
    two_agencies(files)
    flood(files, n)
    return report_of(files, lang="en")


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
    "unreachable-platforms": (own_platforms, "PTH_012", "affected_platforms", ("unattributed", "UnusedEntity")),
    "fares": (own_fares, "FAR_010", "affected_rows", ("unattributed", "UnknownFare")),
    "served-platforms": (own_served_platforms, "STP_032", "affected_platforms", ("sets", ("A1",))),
    "expiring-services": (own_expiring_services, "CAL_008", "affected_services", ("unattributed", "UnusedEntity")),
    "repeated-rules": (own_repeated_rules, "DQ_021", "affected_duplicates", ("not_applicable", None)),
    "repeated-dates": (own_repeated_dates, "DQ_021", "affected_duplicates", ("unattributed", "UnusedEntity")),
}


@pytest.mark.parametrize("case", OWN_ENTITY_FLOODS, ids=list(OWN_ENTITY_FLOODS))
def test_findings_each_of_its_own_entity_past_the_cap_count_as_below_it(quiet_env, case):
    flood, rule, count_key, (part, where) = OWN_ENTITY_FLOODS[case]
    small, large = flooded_report(flood, SMALL), flooded_report(flood, LARGE)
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
    elif part == "unattributed":
        unattributed[where] += grown
    else:
        not_applicable += grown
    assert breakdown(large, rule) == (sets, unattributed, not_applicable)
    assert rule not in large["capped_totals"]
    assert rule not in small["capped_totals"]


def test_expiring_services_past_the_cap_of_an_end_date_not_seen_before_stay_out_of_the_first_dates_count(quiet_env):
    def flood(f, n):
        # Services each of its own id ending on one date, then two ending on a later date around an agency's
        # service ending on the first date.
        head = f["calendar.txt"].splitlines(keepends=True)[0]
        f["calendar.txt"] = head + "".join(
            f"{service},1,1,1,1,1,1,1,20260101,{end}\n"
            for service, end in [(f"C{i}", 20260402) for i in range(n)] + [("D1", 20260403), ("WD", 20260402),
                                                                            ("D0", 20260403)])

    def aggregates(report):
        return {n["observed_value"]: (n["details"]["affected_services"], n["details"]["example_services"])
                for n in report["notices"] if n["rule_id"] == "CAL_008"}

    # De-duplication keeps one aggregate of the rule, the first end date's.
    small, large = flooded_report(flood, SMALL), flooded_report(flood, LARGE)
    assert aggregates(small) == {"20260402": (str(SMALL + 1), "C0, C1, C10, C11, C12")}
    assert aggregates(large) == {"20260402": (str(LARGE + 1), "C0, C1, C10, C100, C1000")}
    sets, unattributed, not_applicable = breakdown(small, "CAL_008")
    unattributed["UnusedEntity"] += LARGE - SMALL
    assert breakdown(large, "CAL_008") == (sets, unattributed, not_applicable)
    assert "CAL_008" not in large["capped_totals"]
