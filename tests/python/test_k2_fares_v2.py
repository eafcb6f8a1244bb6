from conftest import report_of


def findings(files, rule_prefix):
    return [n for n in report_of(files)["notices"] if n["rule_id"].startswith(rule_prefix)]


def test_fare_media_type_and_name(minimal_files):
    minimal_files["fare_media.txt"] = (
        "fare_media_id,fare_media_name,fare_media_type\n"
        "M1,Kart,+07\n"
        "M2,,4\n"
        "M3,,3\n"
    )
    got = [(n["rule_id"], n["line"], n["observed_value"]) for n in findings(minimal_files, "FMD_00")]
    assert ("FMD_002", 2, "7") in got
    assert ("FMD_003", 3, None) in got
    assert not [g for g in got if g[1] == 4]
    fmd_003 = next(n for n in findings(minimal_files, "FMD_003"))
    assert fmd_003["message"] == "fare_media_type=4 (mobil uygulama) için fare_media_name tavsiye edilir."


def test_fare_product_amounts_and_currencies(minimal_files):
    minimal_files["fare_products.txt"] = (
        "fare_product_id,fare_product_name,amount,currency\n"
        "P1,Tam,1.5,EUR\n"
        "P2,Tam,abc,EUR\n"
        "P3,Tam,inf,EUR\n"
        "P4,Tam,1.50,eur\n"
        "P5,Tam,2.00,EUR\n"
    )
    notices = findings(minimal_files, "FPD_00")
    by_rule = {}
    for n in notices:
        by_rule.setdefault(n["rule_id"], []).append(n)
    assert sorted((n["line"], n["observed_value"]) for n in by_rule["FPD_002"]) == [(3, "abc"), (4, "inf")]
    assert [(n["line"], n["observed_value"]) for n in by_rule["FPD_003"]] == [(5, "eur")]
    [decimals] = by_rule["FPD_007"]
    assert decimals["expected_value"] == "2 decimal places"
    assert decimals["observed_value"] == "2 rows"  # 1.5 and inf; abc does not parse and passes
    assert decimals["line"] == 2
    assert decimals["message"].endswith("(ör. satır 2: EUR 1.5 — 2 basamak beklenir).")


def test_rider_category_ages(minimal_files):
    minimal_files["rider_categories.txt"] = (
        "rider_category_id,rider_category_name,is_default_fare_category,min_age,max_age\n"
        "RC1,Öğrenci,1,18,12\n"
    )
    [n] = findings(minimal_files, "RCT_005")
    assert n["observed_value"] == "12"
    assert n["expected_value"] == ">= 18"


def test_attribution_counts_keep_their_spacing(minimal_files):
    minimal_files["attributions.txt"] = "organization_name,is_producer\nKent,0\nKent,1\n"
    notices = report_of(minimal_files)["notices"]
    [no_id] = [n for n in notices if n["rule_id"] == "ATR_001"]
    assert no_id["observed_value"] == "2 rows"
    assert " yok" + " " * 18 + "(ör. satır 2)" in no_id["message"]
    [no_role] = [n for n in notices if n["rule_id"] == "ATR_003"]
    assert no_role["observed_value"] == "1 rows"
