from conftest import notices_of


def test_level_findings_reach_the_report(minimal_files):
    minimal_files["levels.txt"] = "level_id,level_index,level_name\nL0,0,Zemin\nL1,x,\n,-1," + "k" * 256 + "\n"
    found = {}
    for n in notices_of(minimal_files):
        if n["file"] == "levels.txt" and n["rule_id"].startswith("LVL_"):
            found.setdefault(n["rule_id"], []).append(n)

    [index] = found["LVL_002"]
    assert (index["entity_id"], index["line"], index["observed_value"]) == ("L1", 3, "x")
    assert index["message"] == "'level_index' için sonlu bir f64 bekleniyor, alınan: x"
    [name] = found["LVL_003"]
    assert name["entity_id"] == "L1"
    [missing_id] = found["LVL_008"]
    assert (missing_id["entity_id"], missing_id["line"]) == (None, 4)
    [long_name] = found["LVL_005"]
    assert long_name["observed_value"] == "256 karakter"
    assert long_name["expected_value"] == "≤ 255 karakter"
