from conftest import notices_of


FARES = "fare_id,price,currency_type,payment_method,transfers\nF1,1.00,TRY,0,0\nF2,2.00,TRY,0,0\nF3,3.00,TRY,0,0\n"


def test_fares_without_rules(minimal_files):
    minimal_files["fare_attributes.txt"] = FARES
    minimal_files["fare_rules.txt"] = "fare_id,route_id\n"
    [n] = notices_of(minimal_files, {"FRL_006"})
    assert n["message"] == "fare_attributes.txt'te 3 ücret tarifesi tanımlı ama fare_rules.txt kaydı yok."


def test_unknown_fares_and_zones_are_counted_once_per_value(minimal_files):
    minimal_files["fare_attributes.txt"] = FARES
    minimal_files["fare_rules.txt"] = (
        "fare_id,origin_id,destination_id\nF9,Z9,\nF9,Z9,Z1\nF1,,\n"
    )
    got = [
        (n["rule_id"], n["line"], n["observed_value"], (n["details"] or {}).get("affected_rows"))
        for n in notices_of(minimal_files, {"FRL_001", "FRL_003", "FRL_004", "FRL_007"})
    ]
    assert sorted(got) == [
        ("FRL_001", 2, "F9", "2"),
        ("FRL_003", 2, "Z9", "2"),
        ("FRL_004", 3, "Z1", "1"),
        ("FRL_007", 4, None, None),
    ]


def test_a_long_fare_rules_keeps_every_row_and_line(minimal_files):
    # Long enough that its records are built in parts side by side: a row in every part names an unknown route,
    # and each finding must carry that row's line and values.
    minimal_files["fare_attributes.txt"] = FARES
    rows = [f"F{1 + i % 3},R1" for i in range(40000)]
    bad = {7: "X7", 16390: "X16390", 39999: "X39999"}
    for i, route in bad.items():
        rows[i] = f"F2,{route}"
    minimal_files["fare_rules.txt"] = "fare_id,route_id\n" + "\n".join(rows) + "\n"
    got = [(n["line"], n["observed_value"], n["entity_id"]) for n in notices_of(minimal_files, {"FRL_002"})]
    assert sorted(got) == [(i + 2, route, "F2") for i, route in bad.items()]


def test_repeated_rules_of_a_long_file_are_each_found_once(minimal_files):
    # Long enough that the keys are counted in parts side by side: each repeated rule counts once, whichever part
    # counted it, and a third row adds nothing.
    minimal_files["fare_attributes.txt"] = FARES
    rows = [f"F1,R1,O{i},D{i}" for i in range(70000)]
    for second, first in ((60000, 5), (20, 69999), (41000, 40999), (41001, 40999)):
        rows[second] = rows[first]
    minimal_files["fare_rules.txt"] = "fare_id,route_id,origin_id,destination_id\n" + "\n".join(rows) + "\n"
    [n] = [n for n in notices_of(minimal_files, {"DQ_021"}) if n["file"] == "fare_rules.txt"]
    assert n["details"] == {
        "affected_duplicates": "3",
        "example_keys": "F1, R1, O40999, D40999,  | F1, R1, O5, D5,  | F1, R1, O69999, D69999, ",
    }
