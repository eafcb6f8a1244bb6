from conftest import notices_of


def test_long_transfer_times_and_repeated_pairs(minimal_files):
    minimal_files["transfers.txt"] = (
        "from_stop_id,to_stop_id,transfer_type,min_transfer_time\n"
        "S1,S2,2,3630\n"
        "S2,S1,2,120\n"
        "S1,S2,2,60\n"
    )
    got = [(n["rule_id"], n["line"], n["observed_value"]) for n in notices_of(minimal_files, {"TRF_010", "TRF_012"})]
    assert got == [("TRF_010", 2, "3630s"), ("TRF_012", 4, "S1|S2")]
    trf_010 = notices_of(minimal_files, {"TRF_010"})[0]
    assert trf_010["message"] == "'S1' → 'S2' aktarmasının min_transfer_time değeri 3630s (60 dakika) çok uzun."
