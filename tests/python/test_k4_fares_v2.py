from conftest import notices_of


def test_fare_product_and_leg_rule_references(minimal_files):
    minimal_files["fare_media.txt"] = "fare_media_id,fare_media_name,fare_media_type\nM1,Kart,2\n"
    minimal_files["fare_products.txt"] = (
        "fare_product_id,fare_product_name,amount,currency,fare_media_id\n"
        "P1,Tam,10.00,TRY,M9\n"
        "P2,Tam,10.00,TRY,M1\n"
    )
    minimal_files["fare_leg_rules.txt"] = (
        "leg_group_id,network_id,from_area_id,fare_product_id\n"
        "L1,N9,A9,P2\n"
        "L2,,,P7\n"
    )
    minimal_files["fare_transfer_rules.txt"] = (
        "from_leg_group_id,to_leg_group_id,fare_transfer_type,fare_product_id\nL1,G9,0,P2\n"
    )
    minimal_files["timeframes.txt"] = (
        "timeframe_group_id,start_time,end_time,service_id\nPEAK,07:00:00,09:00:00,WD\nNIGHT,00:00:00,05:00:00,XX\n"
    )
    got = [
        (n["rule_id"], n["line"], n["observed_value"], n["entity_id"])
        for n in notices_of(minimal_files, {"FPD_004", "FLG_001", "FLG_002", "FLG_003", "FTR_003", "TFR_002"})
    ]
    assert sorted(got) == [
        ("FLG_001", 3, "P7", "L2"),
        ("FLG_002", 2, "N9", "L1"),
        ("FLG_003", 2, "A9", "L1"),
        ("FPD_004", 2, "M9", "P1"),
        ("FTR_003", 2, "G9", "G9"),
        ("TFR_002", 3, "XX", "NIGHT"),
    ]


def test_products_without_a_default_rider_category(minimal_files):
    minimal_files["rider_categories.txt"] = (
        "rider_category_id,rider_category_name,is_default_fare_category\nADULT,Yetişkin,0\nCHILD,Çocuk,0\n"
    )
    minimal_files["fare_products.txt"] = (
        "fare_product_id,fare_product_name,amount,currency\nP2,Tam,10.00,TRY\nP1,Tam,12.00,TRY\n"
    )
    [n] = notices_of(minimal_files, {"RCT_006"})
    assert n["observed_value"] == "2"
    assert n["details"] == {
        "affected_products": "2",
        "example_products": "P1, P2",
        "resolving_categories": "ADULT, CHILD",
    }
