from conftest import notices_of

HEADER = "pathway_id,from_stop_id,to_stop_id,pathway_mode,is_bidirectional,length,traversal_time,stair_count\n"


def pathway_notices(files, rules):
    found = {}
    for n in notices_of(files):
        if n["file"] == "pathways.txt" and n["rule_id"] in rules:
            found.setdefault(n["rule_id"], []).append(n)
    return found


def test_row_findings_reach_the_report(minimal_files):
    minimal_files["pathways.txt"] = (
        HEADER + "P1,S1,S2,9,0,10,30,\n" + "P2,S1,S1,7,1,,,\n" + "P3,S1,S2,2,0,5,20,0\n"
    )
    found = pathway_notices(minimal_files, {"PTH_004", "PTH_011", "PTH_016", "PTH_027"})
    [mode] = found["PTH_004"]
    assert (mode["entity_id"], mode["observed_value"], mode["expected_value"]) == ("P1", "9", "1, 2, 3, 4, 5, 6, 7")
    [same_stop] = found["PTH_011"]
    assert (same_stop["entity_id"], same_stop["field"]) == ("P2", "from_stop_id|to_stop_id")
    [exit_gate] = found["PTH_016"]
    assert exit_gate["observed_value"] == "pathway_mode=7, is_bidirectional=1"
    [stairs] = found["PTH_027"]
    assert stairs["entity_id"] == "P3"


def test_missing_recommended_fields_are_one_notice_per_field(minimal_files):
    minimal_files["pathways.txt"] = (
        HEADER + "W1,S1,S2,1,0,,,\n" + "W2,S1,S2,1,0,12,,\n" + "E1,S1,S2,5,0,,,\n"
    )
    found = pathway_notices(minimal_files, {"PTH_009", "PTH_025", "PTH_029", "PTH_008"})
    [slope] = found["PTH_009"]
    assert slope["observed_value"] == "2"
    assert slope["details"]["affected_pathways"] == "2"
    assert slope["details"]["example_pathways"] == "W1, W2"
    assert slope["message"] == "2 yürüme yolu geçidinde (pathway_mode=1) max_slope eksik."
    [length] = found["PTH_025"]
    assert length["details"]["example_pathways"] == "W1"
    [time] = found["PTH_029"]
    assert (time["entity_id"], time["line"], time["field"]) == (None, None, "traversal_time")
    assert "PTH_008" not in found
