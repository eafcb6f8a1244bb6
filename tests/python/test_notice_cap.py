"""The bound on the findings of one rule and file: past it they are counted in capped_totals, not built."""
import json
import os
import subprocess
import sys
from collections import Counter

import pytest
import quellard

from conftest import NOTICE_CAP as CAP, assert_listed_within_bound, make_feed, report_of, results_by_workers

TODAY = 20260315
BLANK_STOPS = "stop_id,stop_name,stop_lat,stop_lon\nS1,Merkez,41.0082,28.9784\nS2,Liman,41.0150,28.9700\n"
BLANK_TRIPS = "route_id,service_id,trip_id\nR1,WD,T1\n"


def counts(report):
    return Counter(n["rule_id"] for n in report["notices"])


@pytest.mark.parametrize(
    "file, header, row, rule, extra",
    [
        # K1 reads stops.txt whole; blank rows are dropped with ARC_018 each.
        ("stops.txt", BLANK_STOPS, ",,\n", "ARC_018", 7),
        # trips.txt is streamed by K2; every row lacks its service id.
        ("trips.txt", BLANK_TRIPS, ",,\n", "TRP_035", 7),
        # The cross references of K4: trips without stop times.
        ("trips.txt", BLANK_TRIPS, "R1,WD,X{}\n", "XFL_002", 5),
        # Exactly at the cap nothing is left out.
        ("stops.txt", BLANK_STOPS, ",,\n", "ARC_018", 0),
    ],
    ids=["k1-blank-rows", "k2-streamed-trips", "k4-trips-without-stop-times", "at-the-cap"],
)
def test_findings_past_the_cap_are_counted_not_listed(minimal_files, quiet_env, file, header, row, rule, extra):
    minimal_files[file] = header + "".join(row.format(i) for i in range(CAP + extra))
    report = report_of(minimal_files)
    assert_listed_within_bound(report, {rule: (CAP, extra or None)})


def rows(template, n):
    return "".join(template.format(i) for i in range(n))


# Each builds, from the minimal feed, one finding per row past the cap in a file read whole by K2 or in a check of
# the later stages that walks every row.
LATER_STAGES = {
    "k2-routes-without-names": ("RTS_003", 2, lambda f, n: f.update({
        "routes.txt": "route_id,agency_id,route_short_name,route_type\nR1,A1,1,3\n" + rows("Q{},A1,,3\n", n)})),
    "k2-agencies-without-names": ("AGN_002", 2, lambda f, n: f.update({
        "agency.txt": f["agency.txt"] + rows("B{},,https://b.example.org,Europe/Istanbul\n", n)})),
    "k2-frequencies-and-k6-bunching": ("FRQ_010", 3, lambda f, n: f.update({
        "frequencies.txt": "trip_id,start_time,end_time,headway_secs\n" + rows("X{},08:00:00,09:00:00,30\n", n)})),
    "k6-trips-that-never-run": ("TRP_026", 4, lambda f, n: f.update({
        "trips.txt": BLANK_TRIPS + rows("R1,NONE,X{}\n", n)})),
    "k6-stops-at-null-island": ("GEO_016", 5, lambda f, n: f.update({
        "stops.txt": BLANK_STOPS + rows("P{},Yer,0.0,0.0\n", n)})),
    "k6-segments-of-one-trip": ("STM_025", 6, lambda f, n: f.update({
        "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n" + "".join(
            f"T1,{8 + i // 3600:02d}:{i // 60 % 60:02d}:{i % 60:02d},{8 + i // 3600:02d}:{i // 60 % 60:02d}:"
            f"{i % 60:02d},S{i % 2 + 1},{i + 1}\n" for i in range(n + 1))})),
}


@pytest.mark.parametrize("case", LATER_STAGES, ids=list(LATER_STAGES))
def test_per_row_findings_of_every_stage_are_capped(minimal_files, quiet_env, case):
    rule, extra, build = LATER_STAGES[case]
    build(minimal_files, CAP + extra)
    report = report_of(minimal_files)
    assert_listed_within_bound(report, {rule: (CAP, extra)})


def test_findings_per_unknown_route_are_capped(minimal_files, quiet_env):
    # Every trip names a route and a service of its own that no file defines: one trip per route, no service day,
    # no weekend, each judged per route past the cap as well.
    minimal_files["trips.txt"] = BLANK_TRIPS + rows("XR{0},XS{0},X{0}\n", CAP + 3)
    report = report_of(minimal_files)
    # R1 of the minimal feed has one trip too, but runs every day.
    assert_listed_within_bound(report, {"TRP_013": (CAP, 4), "RTS_016": (CAP, 3), "OPR_004": (CAP, 3)})


@pytest.mark.parametrize("file", ["stops.txt", "trips.txt", "stop_times.txt"])
def test_aggregated_counts_stay_exact_past_the_cap(minimal_files, quiet_env, file):
    # Each short blank row gives ARC_012 (aggregated per file) and ARC_018 (listed one by one); read by K1 whole,
    # streamed by K2, or parsed in chunks.
    minimal_files[file] += ",,\n" * (CAP + 3)
    report = report_of(minimal_files)
    [short] = [n for n in report["notices"] if n["rule_id"] == "ARC_012" and n["file"] == file]
    assert short["details"]["affected_rows"] == str(CAP + 3)
    assert_listed_within_bound(report, {"ARC_018": (CAP, 3) if file != "trips.txt" else (0, None)})


def test_capped_totals_count_only_what_the_report_lost(minimal_files, quiet_env):
    # The cap ends inside three rows that repeat a listed trip; past it, three rows share a trip that no listed
    # finding names. De-duplication would merge the repeats into the listed one and the three into one, so one
    # finding is lost.
    minimal_files["trips.txt"] = BLANK_TRIPS + rows("RX,WD,X{}\n", CAP - 2) + "RX,WD,X0\n" * 3 + "RX,WD,Y\n" * 3
    report = report_of(minimal_files)
    assert_listed_within_bound(report, {"TRP_002": (CAP - 2, 1)})


def test_blank_rows_past_the_cap_lose_only_their_own_lines(minimal_files, quiet_env):
    # A blank row names no trip: each of its findings stands for its own line, so those past the cap are lost,
    # whether the finding leaves the trip out (TRP_031) or names it by its empty cell (TRP_011).
    minimal_files["trips.txt"] = BLANK_TRIPS + ",,\n" * (CAP + 4)
    report = report_of(minimal_files)
    assert_listed_within_bound(report, {"TRP_001": (CAP, 4), "TRP_011": (CAP, 4), "TRP_031": (CAP, 4),
                                        "TRP_035": (CAP, 4)})
    assert set(report["capped_totals"]) == {"TRP_001", "TRP_011", "TRP_031", "TRP_035"}


def test_an_aggregated_rule_counts_examples_and_attributes_every_finding_past_the_cap(minimal_files, quiet_env):
    # Trips with undefined services past the cap name the smallest trip and service ids, on known routes, on an
    # unknown one and on one that routes.txt pads: the aggregate counts them all, shows them as its examples and
    # attributes each one by its own route.
    minimal_files["agency.txt"] += "A2,Baska,https://b.example.org,Europe/Istanbul\n"
    minimal_files["routes.txt"] += "R2,A2,2,3\n R3 ,A2,3,3\n"
    late = "".join(f"{route},B{k},A{k}\n" for k, route in enumerate(["R1", "RX", "R2", "R3"] * 4))
    minimal_files["trips.txt"] = BLANK_TRIPS + rows("R{0},Z{0},X{0}\n", CAP) + rows("RX,Z{0},Y{0}\n", 9) + late
    report = report_of(minimal_files)
    [aggregate] = [n for n in report["notices"] if n["rule_id"] == "TRP_003"]
    assert aggregate["details"] == {
        "affected_trips": str(CAP + 9 + 16),
        "example_service_ids": "B0, B1, B10, B11, B12",
        "example_trips": "A0, A1, A10, A11, A12",
    }
    assert "TRP_003" not in report["capped_totals"]
    by_agency = report["agency_breakdown"]["rules"]["TRP_003"]
    # R0 and every R past R3 are unknown, as is RX; R3 is found only trimmed.
    assert by_agency["unattributed"]["UnknownRoute"] == CAP - 3 + 9 + 4
    assert [s["trim_fallback_count"] for s in by_agency["agency_sets"] if s["trim_fallback_count"]] == [1 + 4]


def test_a_disabled_rule_is_not_reported_as_capped(minimal_files, quiet_env):
    minimal_files["stops.txt"] = BLANK_STOPS + ",,\n" * (CAP + 2)
    report = report_of(minimal_files, {"disabled_rule_ids": ["ARC_018"]})
    assert counts(report)["ARC_018"] == 0
    assert report["capped_totals"] == {}


LIMIT = 4096


def bounded(text):
    """`text` as the report writes a feed text: cut at a character boundary, with "… (N bytes)"."""
    whole = text.encode()
    if len(whole) <= LIMIT:
        return text
    suffix = f"… ({len(whole)} bytes)"
    keep = LIMIT - len(suffix.encode())
    for _ in range(3):
        if whole[keep] & 0xC0 != 0x80:
            break
        keep -= 1
    return whole[:keep].decode() + suffix


def long_texts(report, rule):
    """The texts of `rule`'s findings that carry a feed cell: observed value and message."""
    [finding] = [n for n in report["notices"] if n["rule_id"] == rule]
    return finding["observed_value"], finding["message"]


@pytest.mark.parametrize("lang", ["tr", "en"])
@pytest.mark.parametrize(
    "cell, cut",
    [
        # Two-byte characters put the limit inside one: the cut goes back to its first byte.
        ("ç" * 3000, True),
        ("\x00\x01" * 50_000, True),
        # At the limit the value is written whole.
        ("9" * LIMIT, False),
    ],
    ids=["multi-byte", "control-bytes", "at-the-limit"],
)
def test_a_long_feed_cell_is_cut_in_the_report(minimal_files, quiet_env, cell, cut, lang):
    rows = minimal_files["stop_times.txt"]

    def texts_with(value):
        minimal_files["stop_times.txt"] = rows + "T1,08:10:00,08:10:00,S1," + value + "\n"
        return long_texts(report_of(minimal_files, lang=lang), "STM_005")

    observed, message = texts_with(cell)
    # The message reads as the whole message cut would, its length in bytes too, though the whole is never built.
    _, short_message = texts_with("Q")
    assert message == bounded(short_message.replace("Q", cell, 1))
    full = len(cell.encode())
    if not cut:
        assert observed == cell
        return
    for text in (observed, message):
        assert len(text.encode()) <= LIMIT
        assert text.endswith(" bytes)")
    suffix = f"… ({full} bytes)"
    assert observed.endswith(suffix)
    assert cell.startswith(observed[: -len(suffix)])
    assert len(observed.encode()) > LIMIT - 4  # cut no further than the character boundary needs


def test_long_ids_are_told_apart_by_their_whole_value(minimal_files, quiet_env):
    # Two unknown routes that differ only past the limit: each trip keeps its own finding.
    stem = "R" * 5000
    minimal_files["trips.txt"] += f"{stem}a,WD,T2,1\n{stem}b,WD,T3,1\n"
    report = report_of(minimal_files)
    found = [n for n in report["notices"] if n["rule_id"] == "TRP_002"]
    assert sorted(n["entity_id"] for n in found) == ["T2", "T3"]
    for n in found:
        assert n["observed_value"].endswith(f"… ({len(stem) + 1} bytes)")
        assert len(n["observed_value"].encode()) == LIMIT


def test_a_long_entry_name_is_cut_where_a_notice_names_its_file(minimal_files, quiet_env):
    name = "x" * 4996 + ".txt"
    minimal_files[name] = "a,b\n1,2\n"
    report = report_of(minimal_files)
    named = [n for n in report["notices"] if n["rule_id"] == "ARC_007"]
    assert named
    for n in named:
        assert n["file"].endswith(f"… ({len(name)} bytes)")
        assert len(n["file"].encode()) <= LIMIT


def test_feed_texts_outside_the_notices_are_cut_as_in_them(minimal_files, quiet_env):
    # A long agency id and name reach the feed summary and the agency breakdown; a long route id the name index,
    # as a key and as a value.
    agency_id, name, route_id = "A" * 5000, "ç" * 3000, "R" * 6000
    minimal_files["agency.txt"] = minimal_files["agency.txt"].replace("A1,Kent", f"{agency_id},{name}")
    minimal_files["routes.txt"] = f"route_id,agency_id,route_short_name,route_type\n{route_id},{agency_id},1,3\n"
    minimal_files["trips.txt"] = minimal_files["trips.txt"].replace("R1,", f"{route_id},")
    text = quellard.validate(make_feed(minimal_files), TODAY, "{}", True, "en")
    report = json.loads(text)["Ok"]

    def cut(value, full):
        return len(value.encode()) <= LIMIT and value.endswith(f"… ({len(full.encode())} bytes)") \
            and full.startswith(value[: value.rindex("…")])

    [summary] = report["feed_summary"]["agencies"]
    assert cut(summary["agency_id"], agency_id) and cut(summary["agency_name"], name)
    [breakdown] = report["agency_breakdown"]["agencies"]
    assert cut(breakdown["agency_id"], agency_id) and cut(breakdown["agency_name"], name)
    [(route_key, _)] = report["name_index"]["routes"].items()
    assert cut(route_key, route_id)
    assert [cut(r, route_id) for r in report["name_index"]["trip_routes"].values()] == [True]
    # The checks still see the whole values: the trip's route is known, and so is the route's agency.
    assert not [n for n in report["notices"] if n["rule_id"] in ("TRP_002", "RTS_002")]
    assert "R" * (LIMIT + 1) not in text and "A" * (LIMIT + 1) not in text


def test_long_keys_that_cut_alike_stay_apart_in_the_name_index(minimal_files, quiet_env):
    # Three route ids of one length that differ only past the limit: three members, none of them named twice.
    stem = "R" * 5000
    ids = [stem + c for c in "abc"]
    minimal_files["routes.txt"] += "".join(f"{r},A1,{k},3\n" for k, r in enumerate(ids, start=2))
    text = quellard.validate(make_feed(minimal_files), TODAY, "{}", True, "en")
    names = []
    json.loads(text, object_pairs_hook=lambda pairs: names.append([k for k, _ in pairs]) or dict(pairs))
    [routes] = [keys for keys in names if len(keys) == 4 and "R1" in keys]
    long_keys = sorted(k for k in routes if k != "R1")
    assert len(set(routes)) == 4
    assert [k.endswith(s) for k, s in zip(long_keys, (" bytes)", " bytes, #2)", " bytes, #3)"))] == [True] * 3
    assert all(len(k.encode()) <= LIMIT and k.startswith("R" * 4000) for k in long_keys)


def assert_fair_shares(report, found):
    """The list holds at most CAP notices; each flooded rule lists its share and counts the rest exactly; a rule with
    fewer findings than the share keeps all of them, the others split the rest evenly."""
    listed = counts(report)
    capped = report["capped_totals"]
    assert sum(listed.values()) <= CAP
    for rule, n in found.items():
        assert (rule, listed[rule] + capped.get(rule, 0)) == (rule, n)
    cut = [r for r in listed if r in capped]
    assert cut, "nothing past the bound"
    share = min(listed[r] for r in cut)
    assert max(listed[r] for r in cut) - share <= 1, {r: listed[r] for r in cut}
    whole = [r for r in found if r not in capped]
    assert all(found[r] <= share + 1 for r in whole), {r: found[r] for r in whole}
    return share


def flood_unknown_ids(f, n):
    # Each trip names a route and a service of its own that no file defines: nine rules speak of every trip.
    f["trips.txt"] = BLANK_TRIPS + rows("XR{0},XS{0},X{0}\n", n)


def flood_three_files(f, n):
    # Blank stops (ARC_018), agencies and routes without names: the blank stops are fewer than the share.
    f["stops.txt"] = BLANK_STOPS + ",,\n" * (n // 8)
    f["agency.txt"] += rows("B{},,https://b.example.org,Europe/Istanbul\n", n)
    f["routes.txt"] = "route_id,agency_id,route_short_name,route_type\nR1,A1,1,3\n" + rows("Q{},A1,,3\n", n)


def flood_fast_trips(f, n):
    # Stops 22 km apart along a meridian. Each of n trips calls at every second one of the first 80, a minute apart:
    # every segment is impossibly fast, found by the speed walk in parts on the pool. 12,000 transfers of a minute
    # between stops at least two apart: too fast a walk, found by K4 while the share still looks large, and too far
    # apart, found by another K6 task beside the walk.
    f["stops.txt"] = "stop_id,stop_name,stop_lat,stop_lon\n" + "".join(
        f"S{i},Durak {i},{30 + 0.2 * i:.1f},30.0\n" for i in range(120))
    f["trips.txt"] = "route_id,service_id,trip_id\n" + rows("R1,WD,X{}\n", n)
    f["stop_times.txt"] = "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n" + "".join(
        f"X{t},08:{k:02d}:00,08:{k:02d}:00,S{(t + 2 * k) % 80},{k + 1}\n" for t in range(n) for k in range(20))
    f["transfers.txt"] = "from_stop_id,to_stop_id,transfer_type,min_transfer_time\n" + "".join(
        f"S{a},S{(a + d) % 120},2,60\n" for a in range(120) for d in range(2, 102))


WHOLE_LIST_FLOODS = {
    "unknown-ids": (flood_unknown_ids, CAP // 2, lambda n: {"TRP_002": n, "TRP_026": n, "RTS_016": n}),
    "three-files": (flood_three_files, CAP, lambda n: {"ARC_018": n // 8, "AGN_002": n, "RTS_003": n}),
    "speeds-and-transfers": (flood_fast_trips, CAP // 10,
                             lambda n: {"STM_012": 19 * n, "OPR_008": n, "TRF_020": 12000, "TRF_011": 12000}),
}


@pytest.mark.parametrize("case", WHOLE_LIST_FLOODS, ids=list(WHOLE_LIST_FLOODS))
def test_the_whole_list_is_bounded_with_fair_shares(minimal_files, quiet_env, case):
    build, n, found = WHOLE_LIST_FLOODS[case]
    build(minimal_files, n)
    report = report_of(minimal_files)
    share = assert_fair_shares(report, found(n))
    assert share < max(found(n).values())


def flood_exact_times(f, n):
    # Timepoint rows without times, ten for each of n trips, then rows of two trips and of a trip without id that
    # miss arrival, departure and both: which of these is built first depends on how the file is split.
    header = "trip_id,arrival_time,departure_time,stop_id,stop_sequence,timepoint\nT1,,08:00:00,S1,3,1\n"
    flood = "".join(f"F{i},,,S1,{j},1\n" for i in range(n) for j in range(1, 11))
    mixed = "".join(f"{t},,08:00:00,S1,{s},1\n{t},08:00:00,,S1,{s},1\n{t},,,S1,{s},1\n"
                    for s in range(3, 6) for t in ("T1", "T2", ""))
    f["stop_times.txt"] = header + flood + mixed


def two_floods(f, n):
    flood_unknown_ids(f, n)
    flood_three_files(f, n)


@pytest.mark.parametrize("build, n", [(two_floods, CAP // 2), (flood_exact_times, 3 * CAP // 10),
                                     (flood_fast_trips, CAP // 10)],
                         ids=["k2-and-k4", "stop-times-pieces", "speed-walk-parts"])
def test_a_bounded_list_is_the_same_at_any_worker_count(minimal_files, tmp_path, build, n):
    # Floods raised side by side, by different stages or by the pieces of one file: which of them is counted first
    # must not matter.
    build(minimal_files, n)
    feed = tmp_path / "feed.zip"
    feed.write_bytes(make_feed(minimal_files))
    texts = results_by_workers(feed, (1, 4))
    same = texts[1] == texts[4]  # not in the assert: pytest's diff of two long reports takes minutes
    assert same
    assert len(json.loads(texts[1])["Ok"]["notices"]) <= CAP


def derived_from_counts(report):
    """What the report derives from how many findings each rule has, whatever the list shows of them."""
    reports, metrics = report["reports"], report["metrics"]
    return {
        "r5": reports["r5"],
        "metrics": {k: v for k, v in metrics.items() if k.endswith("_notice_count") or k == "overall_score"},
        "r9": [(i["rule_id"], i["priority_score"], i["labels"], i["affected_instance_count"]) for i in reports["r9"]["items"]],
        "agencies": {rule: t["finding_count"] for rule, t in report["agency_breakdown"]["rules"].items()},
    }


def test_what_the_report_derives_from_counts_does_not_depend_on_the_bound(minimal_files, tmp_path):
    # Trips naming unknown routes and services, ten times what a bound of 100 lets each of their rules list: the
    # scores, the counts of the metrics, the fix priorities and the agency breakdown read the true counts.
    flood_unknown_ids(minimal_files, 500)
    feed = tmp_path / "feed.zip"
    feed.write_bytes(make_feed(minimal_files))
    script = "import sys, quellard; sys.stdout.write(quellard.validate(open(sys.argv[1], 'rb').read(), 20260315))"
    reports = {
        cap: json.loads(subprocess.run([sys.executable, "-c", script, str(feed)], capture_output=True, text=True,
                                       check=True, env=dict(os.environ, GTFS_QUIET="1", QUELLARD_NOTICE_CAP=str(cap))
                                       ).stdout)["Ok"]
        for cap in (100, 10000)
    }
    assert len(reports[100]["notices"]) <= 100 and reports[100]["capped_totals"]
    assert not reports[10000]["capped_totals"]
    assert derived_from_counts(reports[100]) == derived_from_counts(reports[10000])


def three_blockers(f):
    # A trip id given twice, a trip of a route no file defines, and a stop time at a stop no file defines.
    f["trips.txt"] += "R1,WD,T1,1\nRX,WD,T2,1\n"
    f["stop_times.txt"] += "T2,09:00:00,09:00:00,SX,1\nT2,09:05:00,09:05:00,S1,2\n"


def verdict_of(files, cap):
    if cap == CAP:
        return report_of(files)
    script = "import sys, quellard; sys.stdout.write(quellard.validate(sys.stdin.buffer.read(), 20260315))"
    run = subprocess.run([sys.executable, "-c", script], input=make_feed(files), capture_output=True, check=True,
                         env=dict(os.environ, GTFS_QUIET="1", QUELLARD_NOTICE_CAP=str(cap)))
    return json.loads(run.stdout)["Ok"]


@pytest.mark.parametrize("cap", [CAP, 100], ids=["test-cap", "cap-100"])
def test_stray_entries_cannot_forge_the_verdict(minimal_files, quiet_env, cap):
    # Each unknown entry is two groups of one finding (ARC_007, ARC_011): past cap / 2 entries there are more groups
    # than the list holds notices, and the blockers' groups, later in list order, list nothing.
    three_blockers(minimal_files)
    alone = verdict_of(minimal_files, cap)
    blockers = {n["rule_id"] for n in alone["notices"] if n["id"] in alone["reports"]["r1"]["blocker_notice_ids"]}
    assert len(blockers) >= 2 and not alone["reports"]["r1"]["publishable"]
    for i in range(cap // 2 + 10):
        minimal_files[f"x{i}.txt"] = "a,b\n1,2\n"
    flooded = verdict_of(minimal_files, cap)
    r1 = flooded["reports"]["r1"]
    assert not r1["publishable"]
    listed = {n["rule_id"] for n in flooded["notices"] if n["id"] in r1["blocker_notice_ids"]}
    assert blockers <= listed | set(flooded["capped_totals"]), (blockers, listed, flooded["capped_totals"])
    assert len(flooded["notices"]) <= cap
    # Every finding is listed or counted: the unknown entries' two rules included.
    assert sum(counts(flooded).values()) + sum(flooded["capped_totals"].values()) >= 2 * (cap // 2 + 10)
    for key in ("score", "pub_score", "spec_score", "quality_score", "analytics_score", "interop_score"):
        assert flooded["reports"]["r5"][key] <= alone["reports"]["r5"][key], key
