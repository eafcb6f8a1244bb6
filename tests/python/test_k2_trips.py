from conftest import report_of


def of_file(report, file, rule):
    return [n for n in report["notices"] if n["file"] == file and n["rule_id"] == rule]


def test_trips_under_a_root_folder_are_read_from_their_entry(minimal_files):
    minimal_files["trips.txt"] = (
        "route_id,service_id,trip_id,trip_short_name,bikes_allowed\n"
        "R1,WD,T1,,1\n"
        "R1,WD,T2,Ekspres hattı yirmi bir,\n"
    )
    report = report_of({"gtfs/" + name: body for name, body in minimal_files.items()})
    assert report["metrics"]["trip_count"] == 2
    [short] = of_file(report, "trips.txt", "TRP_014")
    assert (short["entity_id"], short["line"], short["observed_value"]) == ("T2", 3, "23")
    assert short["message"] == "trip_short_name 23 karakter; 20'yi aşmamalıdır."
    [bikes] = of_file(report, "trips.txt", "TRP_021")
    assert bikes["message"] == "2 seferin 1 tanesinde bikes_allowed belirtilmemiş (50%). Örnek seferler: T2."
    assert (bikes["line"], bikes["observed_value"]) == (3, "1/2")


def test_bikes_allowed_column_missing_from_the_minimal_feed(minimal_files):
    [bikes] = of_file(report_of(minimal_files), "trips.txt", "TRP_021")
    assert bikes["message"] == "Bu feed'de bikes_allowed alanı hiçbir seferde belirtilmemiş (1 sefer)."
    assert (bikes["line"], bikes["observed_value"], bikes["severity"]) == (None, "1/1", "INFO")


def test_required_ids_and_numbers_per_row(minimal_files):
    minimal_files["trips.txt"] = (
        "route_id,service_id,trip_id,safe_duration_factor,bikes_allowed\n"
        "R1,WD,T1,1.5,1\n"
        ",,T2,1e999,1\n"
        "R1,WD,T3,\n"
    )
    report = report_of(minimal_files)
    [route] = of_file(report, "trips.txt", "TRP_031")
    [service] = of_file(report, "trips.txt", "TRP_035")
    assert (route["line"], service["line"], service["expected_value"]) == (3, 3, "(dolu)")
    [factor] = of_file(report, "trips.txt", "TRP_034")
    assert factor["message"] == "safe_duration_factor '1e999' ondalık sayı olarak okunamıyor."
    # The short last row is still a trip.
    assert report["metrics"]["trip_count"] == 3


def test_a_repeated_header_is_no_trip(minimal_files):
    header = minimal_files["trips.txt"].split("\n")[0]
    minimal_files["trips.txt"] += header.replace(",", " , ") + "\n"
    report = report_of(minimal_files)
    [again] = of_file(report, "trips.txt", "ARC_034")
    assert again["line"] == 3
    assert again["message"] == "'trips.txt' 3. satırı başlık satırının tekrarı — veri olarak okunuyor."
    assert report["metrics"]["trip_count"] == 1


def test_header_without_rows(minimal_files):
    minimal_files["trips.txt"] = "route_id,service_id,trip_id\n"
    report = report_of(minimal_files)
    [empty] = of_file(report, "trips.txt", "ARC_035")
    assert empty["message"] == "Zorunlu GTFS dosyası 'trips.txt' hiç veri satırı içermiyor."
    assert not of_file(report, "trips.txt", "TRP_021")
