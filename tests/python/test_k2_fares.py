"""fare_attributes.txt, the fares v2 rule files, booking_rules.txt and timeframes.txt through whole feeds."""

import pytest


from conftest import notices_of


def brief(n):
    return (n["rule_id"], n.get("line"), n.get("observed_value"))


# Each case: the files it adds, the rule prefixes looked at, the file their findings must be in (any when None), and
# the findings, sorted.
ROW_CASES = {
    "fare_attributes rows and the decimals finding": (
        {
            "fare_attributes.txt": "fare_id,price,currency_type,payment_method,transfers,transfer_duration\n"
            "F1,0.9,EUR,0,,\n"
            "F2,-3,JPY,2,3,-5\n"
            "F3,150,jpy,,,\n"
            "F4,0.9,EUR,1,0,\n"
        },
        ("FAR_",),
        None,
        [
            ("FAR_002", 3, "-3"),
            ("FAR_003", 4, "jpy"),
            ("FAR_004", 3, "2"),
            ("FAR_005", 3, "3"),
            ("FAR_006", 3, "-5"),
            ("FAR_011", 4, ""),
            ("FAR_013", 2, "2 rows"),
        ],
    ),
    "fare transfer and leg rules": (
        {
            "fare_transfer_rules.txt": "from_leg_group_id,to_leg_group_id,transfer_count,duration_limit,"
            "duration_limit_type,fare_transfer_type\n"
            "g1,g1,,600,,0\n"
            "g1,g2,0,,1,5\n",
            "fare_leg_rules.txt": "leg_group_id,fare_product_id,rule_priority\ng1,P1,-1\ng2,P1,3\n",
        },
        ("FTR_00", "FTR_01", "FLG_007"),
        None,
        [
            ("FLG_007", 2, "-1"),
            ("FTR_001", 3, "5"),
            ("FTR_007", 3, None),
            ("FTR_008", 3, "0"),
            ("FTR_009", 2, None),
            ("FTR_010", 3, "0"),
            ("FTR_011", 2, None),
        ],
    ),
    "booking rules": (
        {
            "booking_rules.txt": "booking_rule_id,booking_type,prior_notice_duration_min,prior_notice_last_day,"
            "prior_notice_last_time,booking_url\n"
            "B1,0,,1,,\n"
            "B1,2,,,,ftp://x.example.org\n"
            "B3,1,30,,,https://x.example.org\n"
        },
        ("BKR_0",),
        "booking_rules.txt",
        [
            ("BKR_001", 2, "0"),
            ("BKR_004", 2, "0"),
            ("BKR_008", 3, None),
            ("BKR_009", 3, None),
            ("BKR_019", 3, "B1"),
            ("BKR_020", 3, "ftp://x.example.org"),
        ],
    ),
}


@pytest.mark.parametrize("case", ROW_CASES)
def test_row_findings(minimal_files, quiet_env, case):
    files, prefixes, file, expected = ROW_CASES[case]
    minimal_files.update(files)
    got = sorted(brief(n) for n in notices_of(minimal_files, prefixes=prefixes) if file is None or n["file"] == file)
    assert got == expected


def test_padded_price_is_withheld_once_k1_flags_the_file(minimal_files, quiet_env):
    minimal_files["fare_attributes.txt"] = (
        "fare_id,price,currency_type,payment_method\nF1, 2.50,EUR,0\nF2, -1,EUR,0\n"
    )
    # K1 reports the padded values (DQ_016), so the finding that only follows from the padding is withheld.
    assert [n["line"] for n in notices_of(minimal_files, ("DQ_016",))] == [2]
    by_line = {n["line"]: n for n in notices_of(minimal_files, ("FAR_002",))}
    assert list(by_line) == [3]
    # Still negative once trimmed: a real finding.
    assert "whitespace_derived" not in (by_line[3].get("details") or {})


def test_timeframes(minimal_files, quiet_env):
    minimal_files["timeframes.txt"] = (
        "timeframe_group_id,start_time,end_time,service_id\n"
        "G,09:00:00,10:00:00,WD\n"
        "G,08:00:00,09:30:00,WD\n"
        "G,10:00:00,24:00:01,WD\n"
        "H,8:00,,WD\n"
    )
    notices = notices_of(minimal_files, prefixes=("TFR_",))
    assert sorted(brief(n) for n in notices) == [
        ("TFR_003", 5, "8:00"),
        ("TFR_005", 2, "2 / 3"),
        ("TFR_006", 4, "24:00:01"),
        ("TFR_007", 5, ""),
    ]
    [overlap] = [n for n in notices if n["rule_id"] == "TFR_005"]
    assert overlap["message"] == (
        "timeframe_group_id 'G' service_id 'WD': 28800–34200s ile 32400s aralıkları örtüşüyor."
    )
