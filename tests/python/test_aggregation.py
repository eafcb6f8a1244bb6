import re

import pytest
import quellard

from conftest import make_feed, notices_of

TODAY = 20260315

BLOCKS = [
    "STM_036", "DQ_021", "ARC_012", "CLD_003", "SHP_005", "STM_008", "STM_047", "PTH_007", "TRP_003", "TRN_001",
    "STP_004", "STP_005", "TRF_005", "PTH_012", "STP_042", "STP_032", "TRP_005", "STM_022", "FRQ_007", "TRF_019",
    "CAL_008", "GGL_001", "FAR_010",
]

TRANSFERS = (
    "from_stop_id,to_stop_id,transfer_type,min_transfer_time\n"
    "S1,S2,2,\n"
    "S2,S1,2,-5\n"
    "S1,S2,4,\n"
    "S2,S1,5,\n"
    "S1,S1,4,\n"
    "S2,S2,2,abc\n"
)


def test_high_volume_findings_come_as_one_aggregate_per_rule(minimal_files, quiet_env):
    minimal_files["transfers.txt"] = TRANSFERS
    notices = notices_of(minimal_files)
    [rows] = [n for n in notices if n["rule_id"] == "TRF_005"]
    assert (rows["entity_type"], rows["entity_id"], rows["line"]) == ("Feed", None, None)
    # An unreadable time under transfer_type 2 is also a missing one: two findings of one row, which counts once.
    assert rows["observed_value"] == "3"
    assert rows["expected_value"] == "non-negative integer seconds"
    assert rows["details"] == {"affected_rows": "3", "example_transfers": "S1|S2, S2|S1, S2|S2"}
    assert rows["message"] == "transfers.txt içinde 3 satırda min_transfer_time eksik veya geçersiz."

    [in_seat] = [n for n in notices if n["rule_id"] == "GGL_001"]
    assert in_seat["observed_value"] == "3"
    assert in_seat["details"] == {"affected_transfers": "3", "transfer_types": "4, 5"}


@pytest.mark.parametrize("transfers, rule, message", [
    pytest.param(TRANSFERS, "GGL_001", "3 records in transfers.txt", id="in-seat transfers"),
    # Both findings of the one row are one row.
    pytest.param(TRANSFERS.splitlines(keepends=True)[0] + "S1,S2,2,abc\n", "TRF_005",
                 "1 row of transfers.txt has a missing or invalid min_transfer_time.", id="one row, two findings"),
])
def test_catalogues_word_the_aggregate_with_its_count(minimal_files, quiet_env, transfers, rule, message):
    minimal_files["transfers.txt"] = transfers
    [aggregate] = [n for n in notices_of(minimal_files, lang="en") if n["rule_id"] == rule]
    assert aggregate["message"].startswith(message)


def test_every_block_writes_its_timing_line_in_order(minimal_files, capfd, monkeypatch):
    monkeypatch.delenv("GTFS_QUIET", raising=False)
    quellard.validate(make_feed(minimal_files), TODAY)
    err = capfd.readouterr().err
    assert re.findall(r"^\[timing\] aggregate::(\w+): \d+ms$", err, flags=re.M) == BLOCKS
