from conftest import notices_of


def test_repeated_keys_point_to_their_first_row(minimal_files):
    minimal_files["calendar.txt"] += "WD,0,0,0,0,0,1,1,20260101,20271231\n"
    minimal_files["fare_media.txt"] = "fare_media_id,fare_media_type\nM1,2\nM2,2\nM1,3\n"
    minimal_files["networks.txt"] = "network_id,network_name\nN1,Kent\nN1,Kent\n"
    minimal_files["fare_products.txt"] = (
        "fare_product_id,rider_category_id,fare_media_id,amount,currency\n"
        "P1,,M1,1.00,TRY\n"
        "P1,,M2,1.00,TRY\n"
        "P1,,M1,2.00,TRY\n"
    )
    got = {
        n["rule_id"]: (n["line"], n["observed_value"], n["expected_value"], n["message"])
        for n in notices_of(minimal_files, {"CAL_001", "FMD_001", "NET_001", "FPD_001"})
    }
    assert got == {
        "CAL_001": (3, "WD", "unique", "'WD' takvim kodu tekrarlanıyor (ilk görünüm: satır 2)."),
        "FMD_001": (4, "M1", "unique", "'M1' ödeme aracı tekrarlanıyor (ilk görünüm: satır 2)."),
        "NET_001": (3, "N1", "unique", "'N1' ağ kodu tekrarlanıyor."),
        "FPD_001": (
            4,
            "P1",
            "unique",
            "'P1' ücret ürünü aynı (rider_category_id, fare_media_id) kombinasyonuyla tekrarlanıyor "
            "(ilk görünüm: satır 2).",
        ),
    }


def test_keys_differing_in_case_are_distinct_and_padding_is_not(minimal_files):
    minimal_files["areas.txt"] = "area_id,area_name\nZ1,a\nz1,b\n\"Z1 \",c\nZ1,d\n"
    got = [(n["line"], n["observed_value"]) for n in notices_of(minimal_files, {"ARS_001"})]
    assert sorted(got) == [(4, "Z1 "), (5, "Z1")]
