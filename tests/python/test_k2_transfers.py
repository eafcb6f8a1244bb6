from conftest import notices_of


def test_transfer_type_and_stop_findings(minimal_files):
    minimal_files["transfers.txt"] = "from_stop_id,to_stop_id,transfer_type\nS1,S2,7\nS1,S2,-1\n,S2,0\nS1,S2,4\n"
    notices = notices_of(minimal_files)
    by_line = {}
    for n in notices:
        if n["file"] == "transfers.txt" and n["rule_id"] in ("TRF_001", "TRF_004"):
            by_line.setdefault(n["line"], []).append(n)

    [above] = by_line[2]
    assert above["rule_id"] == "TRF_004"
    assert above["message"] == "transfer_type '7' geçersiz."
    assert above["expected_value"] == "0–5"
    assert above["observed_value"] == "7"
    assert above["entity_id"] == "S1|S2"

    [negative] = by_line[3]
    assert negative["rule_id"] == "TRF_004"
    assert negative["message"] == "'transfer_type' için u32 bekleniyor, alınan: -1"

    [no_from] = by_line[4]
    assert no_from["rule_id"] == "TRF_001"
    assert no_from["entity_id"] is None

    # The in-seat warning of line 5 comes as its rule's feed-level aggregate.
    [in_seat] = [n for n in notices if n["rule_id"] == "GGL_001"]
    assert (in_seat["line"], in_seat["observed_value"]) == (None, "1")
    assert in_seat["details"] == {"affected_transfers": "1", "transfer_types": "4"}
