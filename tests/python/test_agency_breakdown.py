from conftest import report_of, require_records

TWO_AGENCIES = "agency_id,agency_name,agency_url,agency_timezone\n" \
    "A1,Kent,https://a.example.org,Europe/Istanbul\n" \
    "A2,Deniz,https://b.example.org,Europe/Istanbul\n"


def test_agencies_listed_with_their_trips_and_findings(minimal_files):
    files = dict(minimal_files)
    files["agency.txt"] = TWO_AGENCIES
    files["routes.txt"] = "route_id,agency_id,route_short_name,route_type\nR1,A1,1,3\nR2,A2,2,3\n"
    files["trips.txt"] = "route_id,service_id,trip_id\nR1,WD,T1\nR2,WD,T2\nR2,WD,T3\nR9,WD,T4\n"
    report = report_of(files)
    agencies = report["agency_breakdown"]["agencies"]
    assert [(a["agency_id"], a["agency_name"]) for a in agencies] == [("A1", "Kent"), ("A2", "Deniz")]
    require_records(report, "routes.txt", "trips.txt")
    assert [a["trip_count"] for a in agencies] == [1, 2]
    notices = report["notices"]
    for a in agencies:
        assert a["notice_indices"] == sorted(set(a["notice_indices"]))
        assert all(0 <= i < len(notices) for i in a["notice_indices"])
    rules = report["agency_breakdown"]["rules"]
    assert list(rules) == sorted(rules, key=str.encode)
    assert sorted(rules) == sorted({n["rule_id"] for n in notices})


def test_route_findings_split_by_agency_with_padded_and_missing_agency(minimal_files):
    files = dict(minimal_files)
    files["agency.txt"] = TWO_AGENCIES
    # No route_desc column: every route is a DQ_003 finding.
    files["routes.txt"] = "route_id,agency_id,route_short_name,route_type\nR1,A1,1,3\nR2, A2,2,3\nR3,,3,3\n"
    files["trips.txt"] = "route_id,service_id,trip_id\nR1,WD,T1\nR2,WD,T2\nR3,WD,T3\n"
    report = report_of(files)
    require_records(report, "routes.txt")
    rules = report["agency_breakdown"]["rules"]
    assert "DQ_003" in rules, "no route without a description is found: " + ", ".join(sorted(rules))
    dq = rules["DQ_003"]
    assert dq["finding_count"] == 3
    assert dq["affected_entity_count"] == 3
    assert dq["displayed_sample_count"] == 3
    assert dq["agency_sets"] == [
        {"agency_ids": ["A1"], "affected_entity_count": 1, "trim_fallback_count": 0},
        {"agency_ids": ["A2"], "affected_entity_count": 1, "trim_fallback_count": 1},
    ]
    assert dq["unattributed"] == {"RouteWithoutAgency": 1}
    assert dq["unsupported"] == 0 and dq["not_applicable"] == 0

    notices = report["notices"]
    by_route = {n["entity_id"]: i for i, n in enumerate(notices) if n["rule_id"] == "DQ_003"}
    a1, a2 = report["agency_breakdown"]["agencies"]
    assert by_route["R1"] in a1["notice_indices"] and by_route["R1"] not in a2["notice_indices"]
    assert by_route["R2"] in a2["notice_indices"] and by_route["R2"] not in a1["notice_indices"]
    assert by_route["R3"] not in a1["notice_indices"] + a2["notice_indices"]
    assert [a1["trip_count"], a2["trip_count"]] == [1, 1]
