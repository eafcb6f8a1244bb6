"""Producers that ask the cap before they build: past it a finding is counted under the key it would have had."""
from collections import Counter

import pytest

from conftest import NOTICE_CAP as CAP, assert_listed_within_bound, report_of, two_agencies

N = CAP + 3


def rows(template, n=N):
    return "".join(template.format(i) for i in range(n))


def shape_back_and_forth(shape_id, far_lat, n):
    # n segments, each from 41.0 to far_lat or back, all of one shape.
    return "".join(f"{shape_id},{41.0 if i % 2 == 0 else far_lat},29.0,{i + 1}\n" for i in range(n + 1))


def flood_stops(f):
    # Whole-degree stops at one point, each naming a parent of its own that no stop is, then stops near the pole
    # half a metre apart. Of stops that pair, the last one has no later partner.
    f["stops.txt"] = (
        "stop_id,stop_name,stop_lat,stop_lon,parent_station\nS1,Merkez,41.0082,28.9784,\nS2,Liman,41.0150,28.9700,\n"
        + rows("P{0},Yer,10,20,NOPE{0}\n")
        + "".join(f"Q{i},Kutup,{89.2 + i * 0.000005:.6f},10.0,\n" for i in range(N))
    )


def flood_routes(f):
    f["routes.txt"] += rows("Q{0},,N{0},3\n")


def flood_calendar(f):
    f["calendar.txt"] += rows("C{},0,0,0,0,0,0,0,20260101,20271231\n")


def flood_shapes(f):
    f["shapes.txt"] = (
        "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\n"
        + rows("D{0},41.0,29.0,1\nD{0},41.0,29.0,2\n")
        + rows("Z{},0.0,0.0,1\n")
        + shape_back_and_forth("JUMP", 41.2, N)
        + shape_back_and_forth("LEAP", 41.5, N)
    )


def flood_frequencies(f):
    f["frequencies.txt"] = "trip_id,start_time,end_time,headway_secs\n" + rows("X{},08:00:00,09:00:00,99999\n")


def flood_stop_times(f):
    f["stop_times.txt"] += rows("XT{0},30:00:00,30:00:00,XS{0},1\n")


def flood_repeated_stops(f):
    # Every trip passes S1 again after S2 and ends elsewhere, at S3.
    f["stops.txt"] += "S3,103,Kule,41.02,28.96,1\n"
    f["trips.txt"] += rows("R1,WD,V{},1\n")
    f["stop_times.txt"] += rows("V{0},08:00:00,08:00:00,S1,1\nV{0},08:05:00,08:05:00,S2,2\n"
                                "V{0},08:10:00,08:10:00,S1,3\nV{0},08:15:00,08:15:00,S3,4\n")


def flood_block(f):
    # Every trip of the block overlaps the later ones; the last has none after it.
    f["trips.txt"] = "route_id,service_id,trip_id,block_id\nR1,WD,T1,\n" + rows("R1,WD,B{},K\n")
    f["stop_times.txt"] += rows("B{0},10:00:00,10:00:00,S1,1\nB{0},10:05:00,10:05:00,S2,2\n")


def flood_trip_shapes(f):
    f["trips.txt"] = "route_id,service_id,trip_id,shape_id\nR1,WD,T1,\n" + rows("R1,WD,X{0},SH{0}\n")


def flood_calendar_dates(f):
    f["calendar_dates.txt"] = "service_id,date,exception_type\n" + rows("WD,19900101,1\n") + rows("WD,x{},1\n")


def flood_trip_cells(f):
    f["trips.txt"] = "route_id,service_id,trip_id,trip_short_name,safe_duration_factor\nR1,WD,T1,,\n" + rows(
        "R1,WD,U{},ABCDEFGHIJKLMNOPQRSTUVWXYZ,x\n")


def flood_shape_distances(f):
    f["shapes.txt"] = "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence,shape_dist_traveled\n" + rows(
        "H{},41.0,29.0,1,-5\n")


def flood_pathways(f):
    # Pathways of no known mode with a length that is no number; past the cap, one already listed comes again.
    f["pathways.txt"] = "pathway_id,from_stop_id,to_stop_id,pathway_mode,is_bidirectional,length\n" + rows(
        "W{0},S1,S2,9,0,x\n") + "W0,S1,S2,9,0,x\n" * 3


def flood_attributions(f):
    f["attributions.txt"] = "attribution_id,organization_name,is_producer\n" + rows("AT{0},Org,x\n") + "AT0,Org,x\n" * 3


def flood_booking_rules(f):
    f["booking_rules.txt"] = "booking_rule_id,booking_type,prior_notice_duration_min\n" + rows(
        "BR{0},1,x\n") + "BR0,1,x\n" * 3


def flood_frequency_overlaps(f):
    f["frequencies.txt"] = "trip_id,start_time,end_time,headway_secs\n" + rows(
        "X{0},08:00:00,09:00:00,600\nX{0},08:30:00,09:30:00,600\n")


def flood_attribution_references(f):
    f["attributions.txt"] = "attribution_id,agency_id,organization_name,is_producer\n" + rows("AT{0},AX{0},Kurum,1\n")


def flood_route_networks(f):
    f["route_networks.txt"] = "network_id,route_id\n" + rows("NX{0},RX{0}\n")


def flood_pathway_endpoints(f):
    f["pathways.txt"] = "pathway_id,from_stop_id,to_stop_id,pathway_mode,is_bidirectional\n" + rows(
        "W{0},PX{0},PY{0},1,1\n")


def flood_transfer_stops(f):
    f["transfers.txt"] = "from_stop_id,to_stop_id,transfer_type\n" + rows("SX{0},S1,0\n")


def flood_fare_agencies(f):
    f["fare_attributes.txt"] = "fare_id,price,currency_type,payment_method,transfers,agency_id\n" + rows(
        "F{0},1.00,TRY,0,0,AX{0}\n")


def flood_fare_products(f):
    f["fare_products.txt"] = "fare_product_id,amount,currency,fare_media_id\n" + rows("FP{0},1.00,TRY,MX{0}\n")


def flood_calendar_days(f):
    f["calendar.txt"] += rows("C{0},,,,,,,,20260101,20271231\n")


# Each floods one file of the minimal feed; per rule, how many findings the report lists and how many capped_totals
# says it lost (None: nothing lost, every finding past the cap merges into a listed one).
FLOODS = {
    "stops": (flood_stops, {
        "GEO_019": (CAP, 3), "GEO_022": (CAP, 3), "STP_016": (CAP, 2), "STP_017": (CAP, 2),
        "STP_020": (CAP, 2 * N - CAP), "STP_009": (CAP, 3),
    }),
    "routes": (flood_routes, {
        "RTS_025": (CAP, 3), "DQ_003": (CAP, 4), "DQ_004": (CAP, 4), "RTS_012": (CAP, 3),
    }),
    "calendar": (flood_calendar, {"CAL_011": (CAP, 3), "CAL_018": (CAP, 3)}),
    "shapes": (flood_shapes, {
        "GEO_020": (CAP, 3), "GEO_017": (CAP, 3), "GEO_006": (1, None), "GEO_007": (1, None),
    }),
    "frequencies": (flood_frequencies, {"FRQ_006": (CAP, 3), "FRQ_001": (CAP, 3)}),
    "stop-times": (flood_stop_times, {
        "STM_001": (CAP, 3), "STM_002": (CAP, 3), "STM_045": (CAP, 3), "OPR_006": (CAP, 3),
    }),
    "repeated-stops": (flood_repeated_stops, {"OPR_007": (CAP, 3)}),
    "block": (flood_block, {"TRP_022": (CAP, 2)}),
    "trip-shapes": (flood_trip_shapes, {"TRP_004": (CAP, 3)}),
    "calendar-dates": (flood_calendar_dates, {"CLD_005": (CAP, 3), "CLD_002": (CAP, 3)}),
    "trip-cells": (flood_trip_cells, {"TRP_014": (CAP, 3), "TRP_034": (CAP, 3)}),
    "shape-distances": (flood_shape_distances, {"SHP_021": (CAP, 3)}),
    "pathways": (flood_pathways, {"PTH_004": (CAP, 3), "PTH_006": (CAP, 3)}),
    "attributions": (flood_attributions, {"ATR_004": (CAP, 3)}),
    "booking-rules": (flood_booking_rules, {"BKR_023": (CAP, 6), "BKR_006": (CAP, 3)}),
    "frequency-overlaps": (flood_frequency_overlaps, {"FRQ_011": (CAP, 3)}),
    "attribution-references": (flood_attribution_references, {"ATR_010": (CAP, 3)}),
    "route-networks": (flood_route_networks, {"NET_002": (CAP, 3), "NET_003": (CAP, 3)}),
    "pathway-endpoints": (flood_pathway_endpoints, {"PTH_002": (CAP, 3), "PTH_003": (CAP, 3)}),
    "transfer-stops": (flood_transfer_stops, {"TRF_003": (CAP, 3)}),
    "fare-agencies": (flood_fare_agencies, {"FAR_008": (CAP, 3)}),
    "fare-products": (flood_fare_products, {"FPD_004": (CAP, 3)}),
    "calendar-days": (flood_calendar_days, {"CAL_025": (CAP, 7 * N - CAP)}),
}


@pytest.mark.parametrize("case", FLOODS, ids=list(FLOODS))
def test_findings_past_the_cap_are_counted_under_their_keys(minimal_files, quiet_env, case):
    flood, expected = FLOODS[case]
    flood(minimal_files)
    report = report_of(minimal_files, lang="en")
    assert_listed_within_bound(report, expected)


def test_a_finding_past_the_cap_lends_its_detail_to_no_other(minimal_files, quiet_env):
    # Past the cap of descriptions that repeat a name, routes whose long name is also too long: that finding is
    # listed, and the description's detail is not put on it.
    long_name = "L" * 101
    minimal_files["routes.txt"] = "route_id,agency_id,route_short_name,route_long_name,route_desc,route_type\n" + rows(
        "Q{0},A1,N{0},,N{0},3\n") + "".join(f"Y{i},A1,M{i},{long_name},M{i},3\n" for i in range(3))
    report = report_of(minimal_files, lang="en")
    long_names = [n for n in report["notices"] if n["rule_id"] == "RTS_011"]
    assert [n["entity_id"] for n in long_names] == ["Y0", "Y1", "Y2"]
    assert not any("matched_field" in (n.get("details") or {}) for n in long_names)


def test_translations_in_the_feed_language_past_the_cap_are_one_finding(minimal_files, quiet_env):
    # Past two rows the findings become one for the feed, which counts every row; none of them is lost.
    minimal_files["feed_info.txt"] = "feed_publisher_name,feed_publisher_url,feed_lang\nKent,https://a.example.org,tr\n"
    minimal_files["translations.txt"] = "table_name,field_name,language,translation,field_value\n" + rows(
        "stops,stop_name,tr,Merkez{0},Merkez{0}\n")
    report = report_of(minimal_files, lang="en")
    [finding] = [n for n in report["notices"] if n["rule_id"] == "TRN_007"]
    assert (finding["entity_type"], finding["observed_value"]) == ("Feed", str(N))
    assert "TRN_007" not in report["capped_totals"]


def with_timepoints(f, extra):
    # A timepoint column on stop_times.txt, empty on the rows there are, and `extra` rows after them.
    head, *body = f["stop_times.txt"].splitlines(keepends=True)
    f["stop_times.txt"] = head.rstrip("\n") + ",timepoint\n" + "".join(r.rstrip("\n") + ",\n" for r in body) + extra


def flood_timepoints(f, n=N):
    # Rows of unknown trips, ten each, whose timepoint is no 0 or 1; past the cap rows of each agency's trip, of an
    # unknown trip, of none, of a trip that is a new example and of a trip seen before the cap.
    flood = "".join(f"F{i // 10},08:00:00,08:00:00,S1,{i % 10 + 1},{7 if i % 2 else 'x'}\n" for i in range(n))
    tail = "".join(f"{trip},08:00:00,08:00:00,S1,{k + 3},9\n" for k in range(3)
                   for trip in ["T1", "T2", "XZ", "", "0X", "F5"])
    with_timepoints(f, flood + tail)


def flood_timepoints_in_pieces(f):
    # The same over more rows than one piece of stop_times.txt holds, the pieces read side by side.
    flood_timepoints(f, 2 * N)


def flood_missing_exact_times(f, n=N):
    # Exact timepoints without times: one row of T1 before the flood, then unknown trips of ten rows; past the cap
    # rows of each agency's trip and of none, each missing the arrival, the departure and both.
    flood = "T1,,08:00:00,S1,3,1\n" + "".join(f"F{i // 10},,,S1,{i % 10 + 1},1\n" for i in range(n))
    tail = "".join(f"{trip},{a},{d},S1,{k + 3},1\n" for k in range(3) for trip in ["T1", "T2", ""]
                   for a, d in [("", "08:00:00"), ("08:00:00", ""), ("", "")])
    with_timepoints(f, flood + tail)


def flood_sequence_order(f):
    # Trips of R1 whose second row goes back in stop_sequence; past the cap T1, T2, a trip without id and an
    # unknown trip that is a new example.
    f["trips.txt"] += rows("R1,WD,G{},1\n")
    f["stop_times.txt"] += rows("G{0},08:00:00,08:00:00,S1,2\nG{0},08:05:00,08:05:00,S2,1\n") + "".join(
        f"{trip},08:00:00,08:00:00,S1,{seq}\n"
        for trip, seqs in [("T1", [1]), ("T2", [1]), ("", [2, 1]), ("0G", [2, 1])] for seq in seqs)


def flood_scattered_trips(f):
    # Trips of R1 whose second row comes only after every trip's first; past the cap T1's and T2's rows too.
    f["trips.txt"] += rows("R1,WD,H{},1\n")
    f["stop_times.txt"] += rows("H{},08:00:00,08:00:00,S1,1\n") + rows("H{},08:05:00,08:05:00,S2,2\n") + (
        "T1,08:10:00,08:10:00,S3,3\nT2,09:10:00,09:10:00,S2,3\n")


def flood_shape_distances_going_back(f):
    # A shape whose distance falls at every point, then shapes of three points that fall twice each: one that is a
    # new example, one unused and the shape of T1.
    f["shapes.txt"] = "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence,shape_dist_traveled\n" + "".join(
        f"{shape},41.0,{29.0 + i * 1e-4:.4f},{i + 1},{n - i}\n"
        for shape, n in [("Z", N)] + [(s, 3) for s in ["0Y", "Z2", "SA"]] for i in range(n + 1))
    f["trips.txt"] = "route_id,service_id,trip_id,shape_id\nR1,WD,T1,SA\nR2,SV2,T2,Z\n"


def flood_expiring_services(f):
    # Unused services that end within the warning window; past the cap each agency's service.
    head = f["calendar.txt"].splitlines(keepends=True)[0]
    f["calendar.txt"] = head + rows("C{},1,1,1,1,1,1,1,20260101,20260402\n") + (
        "WD,1,1,1,1,1,1,1,20260101,20260402\nSV2,1,1,1,1,1,1,1,20260101,20260402\n")


def flood_repeated_trip_ids(f):
    # Trips listed twice; past the cap T2 of the other agency and a trip id that is a new example.
    f["trips.txt"] += rows("R1,WD,D{0},1\nR1,WD,D{0},1\n") + "R2,SV2,T2,1\nR1,WD,0D,1\nR1,WD,0D,1\n"


def flood_unknown_services_of_repeated_trips(f):
    # One trip listed again and again with an unknown service; a trip of the other agency twice; the first trip once
    # more with another unknown service. Each row is a finding of its own, as is T2's with SV2, which trips.txt
    # alone names.
    f["trips.txt"] += "R1,XS,U0,1\n" * N + "R2,XS,U1,1\n" * 2 + "R1,XT,U0,1\n"


def flood_exception_types(f):
    # Past the cap, rows of a used service of each agency, of an unknown service, of none, and of a service not
    # seen before the cap.
    f["calendar_dates.txt"] = "service_id,date,exception_type\n" + rows("WD,20260105,9{}\n", CAP + 3) + (
        "WD,20260106,9\nSV2,20260106,9\nZZ,20260106,x\n,20260106,\n" * 4)


def flood_coordinates(f):
    # Unused stops with a latitude that is no number and a longitude out of range; past the cap the stops of each
    # agency, ids that are new examples, a stop without id and a padded cell.
    tail = "".join(f"{stop},,Yer,x,200,\n" for stop in ["S1", "S3", "0X", "", "P7"] * 3) + "S1,,Yer, x ,200 ,\n"
    f["stops.txt"] += rows("P{0},,Yer,x,200,\n", CAP) + tail


def flood_directions(f):
    # Past the cap, trips of each agency, of an unknown route, without id, with ids that are new examples, and a
    # trip id repeated from a trip of the other agency, which takes the route of its first record.
    f["trips.txt"] = "route_id,service_id,trip_id,direction_id\nR1,WD,T1,0\nR2,SV2,T2,0\nR2,SV2,DUP,0\n" + rows(
        "R1,WD,X{0},7\n", CAP + 3) + "".join(
        f"{route},WD,{trip},x\n"
        for k in range(3) for route, trip in [("R1", f"Y{k}"), ("R2", f"Z{k}"), ("RZ", f"W{k}"), ("R1", ""),
                                               ("R1", f"0{k}"), ("R1", "DUP")])


def flood_transfers(f):
    # Rows without a readable minimum time or with an in-seat type; past the cap new smallest stop pairs, a row
    # without pair, a padded cell and a type not seen before.
    header = "from_stop_id,to_stop_id,transfer_type,min_transfer_time\n"
    tail = "".join(f"{a},{b},{t},{m}\n" for a, b, t, m in [
        ("S1", "S2", "4", "x"), ("A0", "S2", "4", "x"), ("", "S2", "4", "x"), ("S1", "S2", "4", " x "),
        ("S2", "S1", "5", "x")] * 3)
    f["transfers.txt"] = header + rows("S1,S{},4,x\n", CAP + 3) + tail


def flood_table_names(f):
    # Unsupported table names; past the cap a new smallest one, one seen before and a padded cell.
    f["translations.txt"] = "table_name,field_name,language,translation,record_id\n" + rows(
        "t{},stop_name,en,Centre,S1\n") + "a0,stop_name,en,Centre,S1\nt5,stop_name,en,Centre,S1\n t5 ,stop_name,en,Centre,S1\n" * 3


def flood_exact_times(f):
    # Periods whose exact_times is no flag; past the cap periods of each agency's trip, of an unknown trip, of one
    # that is a new example, without trip and with a padded cell.
    tail = "".join(f"{trip},08:00:00,09:00:00,600,{flag}\n"
                   for trip, flag in [("T1", "7"), ("T2", "7"), ("XZ", "7"), ("0F", "7"), ("", "7"), ("T2", " 7 ")] * 3)
    f["frequencies.txt"] = "trip_id,start_time,end_time,headway_secs,exact_times\n" + rows(
        "X{0},08:00:00,09:00:00,600,7\n", CAP + 3) + tail


def flood_stop_urls(f):
    # Stops whose URL is none; past the cap the stops of each agency, ids that are new examples, a stop without id
    # and a padded cell.
    head = ("stop_id,stop_code,stop_name,stop_lat,stop_lon,stop_url\nS1,101,Merkez,41.0082,28.9784,\n"
            "S2,102,Liman,41.0150,28.9700,\nS3,103,Kule,41.02,28.96,\n")
    tail = "".join(f"{stop},,Yer,10,20,nope\n" for stop in ["S1", "S3", "0X", "", "P7"] * 3) + "S1,,Yer,10,20, nope \n"
    f["stops.txt"] = head + rows("P{0},,Yer,10,20,nope\n", CAP) + tail


def flood_traversal_times(f):
    # Rows of one pathway whose traversal time is zero or no number; past the cap padded cells among them.
    f["pathways.txt"] = "pathway_id,from_stop_id,to_stop_id,pathway_mode,is_bidirectional,traversal_time\n" + rows(
        "W,S1,S3,1,0,0\n", CAP + 3) + "W,S1,S3,1,0,x\nW,S1,S3,1,0, 0 \nW,S1,S3,1,0,0\n" * 3


def flood_platforms(f):
    # Platforms without station that pathways link; past the cap new smallest ids and platforms A2's trip serves.
    tail = [f"{p}{k}" for k in range(3) for p in ("0X", "SA")]
    f["stops.txt"] += rows("P{0},,Yer,40.5,29.5,\n", CAP) + "".join(f"{s},,Yer,40.5,29.5,\n" for s in tail)
    f["stop_times.txt"] += "".join(f"T2,09:1{k}:00,09:1{k}:00,SA{k},{3 + k}\n" for k in range(3))
    f["pathways.txt"] = "pathway_id,from_stop_id,to_stop_id,pathway_mode,is_bidirectional\n" + rows(
        "W{0},P{0},P{0},1,1\n", CAP) + "".join(f"W{s},{s},{s},1,1\n" for s in tail)


def flood_in_seat_route_types(f):
    # In-seat transfers between trips of different route types; past the cap pairs of types not seen before.
    f["routes.txt"] += "R3,A1,3,0\nR4,A1,4,2\n"
    f["trips.txt"] += "R3,WD,T3,1\nR4,WD,T4,1\n"
    f["transfers.txt"] = "from_stop_id,to_stop_id,from_trip_id,to_trip_id,transfer_type\n" + rows(
        "S2,S1,T1,T4,4\n", CAP + 3) + "S1,S3,T4,T1,4\nS1,S1,T3,T1,4\nS2,S1,T1,T4,4\n" * 3


def flood_fare_overlaps(f):
    # Rules of one condition set for a second fare; past the cap a fare of the other agency and an unknown one.
    f["fare_attributes.txt"] = ("fare_id,price,currency_type,payment_method,transfers,agency_id\n"
                                "F1,1.00,TRY,0,0,A1\nF2,1.00,TRY,0,0,A2\nF3,1.00,TRY,0,0,A1\n")
    f["fare_rules.txt"] = "fare_id,route_id\nF1,R1\n" + rows("F2,R1\n", CAP + 3) + "F3,R1\nF0,R1\nF2,R1\n" * 3


def breakdown(report, rule):
    b = report["agency_breakdown"]["rules"][rule]
    sets = {tuple(s["agency_ids"]): s["affected_entity_count"] for s in b["agency_sets"]}
    return sets, b["unattributed"], b["not_applicable"]


# Per aggregated rule flooded past the cap: the aggregate's details, and its counts by agency, by reason left
# unattributed and not applicable; every finding is counted, shown and attributed as if each had been built.
AGGREGATED_FLOODS = {
    "timepoints": (flood_timepoints, "STM_022", {
        "affected_rows": str(N + 18), "example_trips": "0X, F0, F1, F10, F100",
    }, ({("A1",): 3, ("A2",): 3}, {"UnknownTrip": N + 9}, 3)),
    "timepoints-in-pieces": (flood_timepoints_in_pieces, "STM_022", {
        "affected_rows": str(2 * N + 18), "example_trips": "0X, F0, F1, F10, F100",
    }, ({("A1",): 3, ("A2",): 3}, {"UnknownTrip": 2 * N + 9}, 3)),
    "sequence-order": (flood_sequence_order, "STM_036", {
        "affected_trips": str(N + 4), "example_trips": "0G, G0, G1, G10, G100",
    }, ({("A1",): N + 1, ("A2",): 1}, {"UnknownTrip": 1}, 1)),
    "scattered-trips": (flood_scattered_trips, "STM_036", {
        "affected_trips": str(N + 2), "example_trips": "H0, H1, H10, H100, H1000",
    }, ({("A1",): N + 1, ("A2",): 1}, {}, 0)),
    "shape-distances-going-back": (flood_shape_distances_going_back, "SHP_005", {
        "affected_shapes": str(N + 9), "example_shapes": "0Y, SA, Z, Z2",
    }, ({("A1",): 3, ("A2",): N}, {"UnusedEntity": 6}, 0)),
    "expiring-services": (flood_expiring_services, "CAL_008", {
        "affected_services": str(N + 2), "example_services": "C0, C1, C10, C100, C1000",
    }, ({("A1",): 1, ("A2",): 1}, {"UnusedEntity": N}, 0)),
    "repeated-trip-ids": (flood_repeated_trip_ids, "DQ_021", {
        "affected_duplicates": str(N + 2), "example_keys": "0D | D0 | D1 | D10 | D100",
    }, ({("A1",): N + 1, ("A2",): 1}, {}, 0)),
    "unknown-services-of-repeated-trips": (flood_unknown_services_of_repeated_trips, "TRP_003", {
        "affected_trips": str(N + 4), "example_service_ids": "SV2, XS, XT", "example_trips": "T2, U0, U1",
    }, ({("A1",): N + 1, ("A2",): 3}, {}, 0)),
    "exception-types": (flood_exception_types, "CLD_003", {
        "affected_rows": str(CAP + 3 + 16), "example_lines": "2, 3, 4, 5, 6",
    }, ({("A1",): CAP + 3 + 4, ("A2",): 4}, {"UnknownService": 4}, 4)),
    "latitudes": (flood_coordinates, "STP_004", {
        "affected_stops": str(CAP + 16), "example_stop_ids": "0X, P0, P1, P10, P100",
    }, ({("A1", "A2"): 4, ("A2",): 3}, {"UnusedEntity": CAP + 3 + 3}, 3)),
    "longitudes": (flood_coordinates, "STP_005", {
        "affected_stops": str(CAP + 16), "example_stop_ids": "0X, P0, P1, P10, P100",
    }, ({("A1", "A2"): 4, ("A2",): 3}, {"UnusedEntity": CAP + 3 + 3}, 3)),
    "minimum-times": (flood_transfers, "TRF_005", {
        "affected_rows": str(CAP + 3 + 15), "example_transfers": "A0|S2, S1|S0, S1|S1, S1|S10, S1|S100",
    }, ({}, {}, CAP + 3 + 15)),
    "in-seat-types": (flood_transfers, "GGL_001", {
        "affected_transfers": str(CAP + 3 + 15), "transfer_types": "4, 5",
    }, ({}, {}, CAP + 3 + 15)),
    "table-names": (flood_table_names, "TRN_001", {
        "affected_rows": str(N + 9), "example_table_names": "a0, t0, t1, t10, t100",
    }, ({}, {}, N + 9)),
    "directions": (flood_directions, "TRP_005", {
        "affected_trips": str(CAP + 3 + 18), "example_trips": "00, 01, 02, DUP, W0",
    }, ({("A1",): CAP + 3 + 6, ("A2",): 3 + 3}, {"UnknownRoute": 3}, 3)),
    "exact-times": (flood_exact_times, "FRQ_007", {
        "affected_trips": str(CAP + 3 + 18), "example_trips": "0F, T1, T2, X0, X1",
    }, ({("A1",): 3, ("A2",): 6}, {"UnknownTrip": CAP + 3 + 6}, 3)),
    "stop-urls": (flood_stop_urls, "STP_042", {
        "affected_stops": str(CAP + 16), "example_stop_ids": "0X, P0, P1, P10, P100",
    }, ({("A1", "A2"): 4, ("A2",): 3}, {"UnusedEntity": CAP + 6}, 3)),
    "traversal-times": (flood_traversal_times, "PTH_007", {"affected_rows": str(CAP + 3 + 9)}, ({}, {}, 0)),
    "platforms": (flood_platforms, "STP_032", {
        "affected_platforms": str(CAP + 6), "example_platforms": "0X0, 0X1, 0X2, P0, P1",
    }, ({("A2",): 3}, {"UnusedEntity": CAP + 3}, 0)),
    "in-seat-route-types": (flood_in_seat_route_types, "TRF_019", {
        "affected_transfers": str(CAP + 3 + 9), "example_route_types": "from=0, to=3, from=2, to=3, from=3, to=2",
    }, ({}, {}, CAP + 3 + 9)),
    "fare-overlaps": (flood_fare_overlaps, "FAR_010", {
        "affected_rows": str(CAP + 3 + 9), "example_fares": "F0 \u2194 F1, F2 \u2194 F1, F3 \u2194 F1",
    }, ({("A1",): 3, ("A2",): CAP + 6}, {"UnknownFare": 3}, 0)),
}


@pytest.mark.parametrize("case", AGGREGATED_FLOODS, ids=list(AGGREGATED_FLOODS))
def test_aggregated_findings_past_the_cap_are_counted_shown_and_attributed_exactly(minimal_files, quiet_env,
                                                                                   scaled_pieces, case):
    flood, rule, details, by_agency = AGGREGATED_FLOODS[case]
    two_agencies(minimal_files)
    flood(minimal_files)
    report = report_of(minimal_files, lang="en")
    [aggregate] = [n for n in report["notices"] if n["rule_id"] == rule]
    assert aggregate["details"] == details
    assert breakdown(report, rule) == by_agency
    assert rule not in report["capped_totals"]


# (rows) of the flood: in one piece of stop_times.txt, and in several read side by side.
@pytest.mark.parametrize("n", [N, 2 * N], ids=["one-piece", "pieces"])
def test_aggregates_by_trip_past_the_cap_keep_each_trips_count_and_time_fields(minimal_files, quiet_env,
                                                                                scaled_pieces, n):
    two_agencies(minimal_files)
    flood_missing_exact_times(minimal_files, n)
    # In the texts the feed is written in, where the remediation of a single finding is its own variant's.
    report = report_of(minimal_files)
    found = {n["entity_id"]: n for n in report["notices"] if n["rule_id"] == "STM_047"}
    both = "arrival_time|departure_time"
    assert len(found) == (n - 1) // 10 + 1 + 3
    assert {trip: (found[trip]["observed_value"], found[trip]["field"])
            for trip in ["T1", "T2", "", "F0", f"F{n // 10}"]} == {
        "T1": ("10", both), "T2": ("9", both), "": ("9", both), "F0": ("10", both), f"F{n // 10}": (str(n % 10), both)}
    # Each trip misses both times on some rows: the remediation names both, whichever finding was built first.
    both_fields = "Kesin zaman noktalarında arrival_time ve departure_time alanlarını geçerli HH:MM:SS değerleriyle doldurun."
    assert {found[trip]["remediation"] for trip in ["T1", "T2", ""]} == {both_fields}
    assert breakdown(report, "STM_047") == ({("A1",): 10, ("A2",): 9}, {"MissingScopeKey": 9, "UnknownTrip": n}, 0)
    assert "STM_047" not in report["capped_totals"]


def pathway_rows(ids_and_times):
    head = "pathway_id,from_stop_id,to_stop_id,pathway_mode,is_bidirectional,traversal_time\n"
    return head + "".join(f"{p},S1,S3,1,0,{t}\n" for p, t in ids_and_times)


# Past the flood: a pathway of the flood, pathways shown first past the cap by either remediation, and a padded cell.
PATHWAY_TAIL = [("W0", "x"), ("VX", "x"), ("VX", "0"), ("V0", "0"), ("VY", "x"), ("VP", " 0 ")]


# Four rows a pathway keep the aggregates and the findings on the same pathways within the whole list.
@pytest.mark.parametrize("rows_each", [4, 1], ids=["below-the-cap-in-pathways", "more-pathways-than-the-cap"])
def test_aggregates_by_pathway_past_the_cap_are_those_of_a_flood_below_it(minimal_files, quiet_env, rows_each):
    # Pathways whose traversal time is zero, `rows_each` rows each, then the tail; the same tail after a small flood.
    def pathways(n):
        files = dict(minimal_files)
        files["pathways.txt"] = pathway_rows([(f"W{i // rows_each}", "0") for i in range(n)] + PATHWAY_TAIL)
        report = report_of(files)
        return {n["entity_id"]: n for n in report["notices"] if n["rule_id"] == "PTH_007"}, report

    large, report = pathways(N)
    capped = report["capped_totals"]
    shown = -(-N // rows_each)  # pathways of the flood
    if rows_each == 1:
        # More aggregates than the list holds: the first ones in notice order stay, the others are counted.
        every = sorted({f"W{i}" for i in range(N)} | {p for p, _ in PATHWAY_TAIL})
        assert set(large) == set(every[:len(large)])
        assert_listed_within_bound(report, {"PTH_007": (CAP, shown + 4 - CAP)})
        return
    assert len(large) == shown + 4 and "PTH_007" not in capped
    small, _ = pathways(2 * rows_each)
    strip = ("notice_id", "id")
    for pathway in ["VX", "V0", "VY", "VP"]:
        assert {k: v for k, v in large[pathway].items() if k not in strip} == \
            {k: v for k, v in small[pathway].items() if k not in strip}, pathway
    assert large["W0"]["observed_value"] == str(rows_each + 1) and large["W0"]["remediation"] == small["W0"]["remediation"]
    assert large[f"W{shown - 1}"]["observed_value"] == str(N - (shown - 1) * rows_each)


def test_rows_of_the_wrong_width_past_the_cap_are_counted_by_severity(minimal_files, quiet_env):
    # Rows short of columns, then rows with too many and too few.
    minimal_files["stop_times.txt"] += "T1,08:00:00,08:00:00\n" * N + "T1,08:00:00,08:00:00,S1,1,2,3\nT2,09:00:00\n" * 3
    report = report_of(minimal_files, lang="en")
    found = {n["severity"]: (n["details"]["affected_rows"], n["details"]["example_lines"])
             for n in report["notices"] if n["rule_id"] == "ARC_012"}
    assert found == {"INFO": (str(N + 3), "4, 5, 6, 7, 8"), "CRITICAL": ("3", f"{N + 4}, {N + 6}, {N + 8}")}
    assert "ARC_012" not in report["capped_totals"]


def test_a_trip_whose_times_go_back_past_the_cap_keeps_its_count_and_first_segment(minimal_files, quiet_env):
    # 101 trips of R1 that go back in time at every other of their 2,000 segments.
    minimal_files["trips.txt"] += "".join(f"R1,WD,B{t},1\n" for t in range(101))
    minimal_files["stop_times.txt"] += "".join(
        f"B{t},{time},{time},{stop},{i + 1}\n" for t in range(101)
        for i, (time, stop) in enumerate([("08:00:00", "S1"), ("08:10:00", "S2")] * 1001))
    report = report_of(minimal_files, lang="en")
    found = {n["entity_id"]: n for n in report["notices"] if n["rule_id"] == "STM_008"}
    assert {n["observed_value"] for n in found.values()} == {"1000"} and len(found) == 101
    assert {k: found["B100"]["details"][k] for k in ("affected_segments", "seq_a", "seq_b")} == {
        "affected_segments": "1000", "seq_a": "2", "seq_b": "3"}
    assert breakdown(report, "STM_008") == ({("A1",): 101_000}, {}, 0)



def flood_stop_time_cells(f):
    header = "trip_id,arrival_time,departure_time,stop_id,stop_sequence,pickup_type,shape_dist_traveled\n"
    f["stop_times.txt"] = header + rows("XT{0},a{0},9:{0},S1,q{0},p{0},s{0}\n")


def flood_route_cells(f):
    f["routes.txt"] = "route_id,agency_id,route_short_name,route_type,route_url,route_color,route_sort_order\n" + (
        "R1,A1,1,3,,,\n" + rows("Q{0},A1,N{0},t{0},u{0},g{0},o{0}\n"))


def flood_calendar_cells(f):
    f["calendar.txt"] += rows("C{0},m{0},0,0,0,0,0,0,b{0},20270231\n")


def flood_frequency_cells(f):
    f["frequencies.txt"] = "trip_id,start_time,end_time,headway_secs\n" + rows("X{0},s{0},8:{0}:0,h{0}\n")


def flood_stop_cells(f):
    f["stops.txt"] += "".join(f"P{i},,Yer,{40 + i * 1e-4:.4f},29.0,w{i}\n" for i in range(N))


def u32(column):
    return f"'{column}' için u32 bekleniyor, alınan: {{}}"


def time_text(column, shape=False):
    if shape:
        return f"'{column}' için HH:MM:SS bekleniyor, alınan: {{}}"
    return f"'{column}' için [H]H:MM:SS bekleniyor (dakika/saniye iki basamaklı), alınan: {{}}"


# Each floods one file with rows of unreadable cells; per rule, the field, the observed value of the finding of row i
# ("{}" for i) and its message ("{}" for that value). The texts are made only for the findings the cap lets in.
BAD_CELL_FLOODS = {
    "stop-times": (flood_stop_time_cells, {
        "STM_003": ("arrival_time", "a{}", time_text("arrival_time")),
        "STM_004": ("departure_time", "9:{}", time_text("departure_time")),
        "STM_005": ("stop_sequence", "q{}", u32("stop_sequence")),
        "STM_009": ("pickup_type", "p{}", u32("pickup_type")),
        "STM_030": ("shape_dist_traveled", "s{}", "'shape_dist_traveled' için f64 bekleniyor, alınan: {}"),
    }),
    "routes": (flood_route_cells, {
        "RTS_004": ("route_type", "t{}", u32("route_type")),
        "RTS_005": ("route_url", "u{}", "route_url geçerli bir URL değil."),
        "RTS_006": ("route_color", "g{}", "route_color 6 karakterli hex renk kodu olmalıdır."),
        "RTS_029": ("route_sort_order", "o{}", u32("route_sort_order")),
    }),
    "calendar": (flood_calendar_cells, {
        "CAL_002": ("monday", "m{}", u32("monday")),
        "CAL_003": ("start_date", "b{}", "'start_date' için YYYYMMDD bekleniyor, alınan: {}"),
        "CAL_004": ("end_date", "20270231", "'end_date' takvimde olmayan tarih: {}"),
    }),
    "frequencies": (flood_frequency_cells, {
        "FRQ_002": ("start_time", "s{}", time_text("start_time", shape=True)),
        "FRQ_003": ("end_time", "8:{}:0", time_text("end_time")),
        "FRQ_004": ("headway_secs", "h{}", u32("headway_secs")),
    }),
    "stops": (flood_stop_cells, {"STP_013": ("wheelchair_boarding", "w{}", u32("wheelchair_boarding"))}),
}


@pytest.mark.parametrize("case", BAD_CELL_FLOODS, ids=list(BAD_CELL_FLOODS))
def test_bad_cells_past_the_cap_are_counted_and_the_listed_ones_quote_their_cells(minimal_files, quiet_env, case):
    flood, expected = BAD_CELL_FLOODS[case]
    flood(minimal_files)
    # In Turkish the report shows each finding's own message, which the producer makes.
    report = report_of(minimal_files)
    for rule, (field, observed, message) in expected.items():
        listed = Counter((n["field"], n["observed_value"], n["message"])
                         for n in report["notices"] if n["rule_id"] == rule)
        # The flood's first rows are listed, as many as the rule's share of the list, each quoting its own cell;
        # the rest are counted as lost.
        cells = [observed.format(i) for i in range(sum(listed.values()))]
        assert listed == Counter((field, cell, message.format(cell)) for cell in cells), rule
    assert_listed_within_bound(report, {rule: (CAP, N - CAP) for rule in expected})


def test_distant_transfer_pairs_past_the_cap_are_the_first_in_byte_order_and_the_rest_counted(minimal_files,
                                                                                              quiet_env):
    # Every stop on one side 55 km from every stop on the other: more distant pairs than the cap, each pair once
    # but the first, given again last. The pairs are listed in byte order of their stops, the rest only counted.
    side = int(CAP ** 0.5) + 10
    minimal_files["stops.txt"] += "".join(f"A{i:03},{i},Kuzey,41.{i:04},28.0,1\nB{i:03},{i},Guney,41.5,28.{i:04},1\n"
                                          for i in range(side))
    minimal_files["transfers.txt"] = "from_stop_id,to_stop_id,transfer_type\n" + "".join(
        f"A{i:03},B{j:03},0\n" for i in range(side) for j in range(side)) + "A000,B000,0\n"
    report = report_of(minimal_files, lang="en")
    listed = [n for n in report["notices"] if n["rule_id"] == "TRF_011"]
    pairs = [f"A{i:03}|B{j:03}" for i in range(side) for j in range(side)]
    assert [n["entity_id"] for n in listed] == pairs[:len(listed)]
    assert [n["line"] for n in listed[:2]] == [2, 3]
    assert listed[0]["details"] == {"transfer_rows": "2"} and listed[1]["details"] is None
    assert len(listed) + report["capped_totals"]["TRF_011"] == side * side
    assert_listed_within_bound(report, {"TRF_011": (side * side, None)})
