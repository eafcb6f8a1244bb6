import json

import pytest

import quellard

from conftest import NOTICE_CAP as CAP, assert_listed_within_bound, make_feed, ok_report

TODAY = 20260315


def jp_notices(files, profile="auto", lang="tr"):
    config = json.dumps({"gtfs_jp_profile": profile})
    result = json.loads(quellard.validate(make_feed(files), TODAY, config, lang=lang))
    return [n for n in ok_report(result)["notices"] if n["rule_id"].startswith("JPN_")]


def brief(notices, rules=None):
    return sorted(
        (n["rule_id"], n["file"], n["line"], n["field"], n["observed_value"])
        for n in notices
        if rules is None or n["rule_id"] in rules
    )


@pytest.fixture
def jp_files(minimal_files):
    """The minimal feed made GTFS-JP by an agency_jp.txt, with a Japanese feed_info and one kana reading."""
    minimal_files["stops.txt"] = (
        "stop_id,stop_name,stop_lat,stop_lon,location_type\nS1,Merkez,41.0082,28.9784,0\nS2,Liman,41.0150,28.9700,0\n"
    )
    minimal_files["routes.txt"] = "route_id,agency_id,route_short_name,route_type\nR1,1234567890123,1,3\n"
    minimal_files["agency.txt"] = (
        "agency_id,agency_name,agency_url,agency_timezone,agency_lang\n"
        "1234567890123,Kent,https://a.example.org,Asia/Tokyo,ja\n"
    )
    minimal_files["agency_jp.txt"] = "agency_id,agency_zip_number\n1234567890123,1000001\n"
    minimal_files["feed_info.txt"] = (
        "feed_publisher_name,feed_publisher_url,feed_lang,feed_start_date,feed_end_date,feed_version\n"
        "Kent,https://a.example.org,ja,20260101,20261231,1\n"
    )
    minimal_files["translations.txt"] = (
        "table_name,field_name,language,translation,record_id\n"
        "agency,agency_name,ja-Hrkt,けんと,1234567890123\n"
    )
    minimal_files["fare_attributes.txt"] = (
        "fare_id,price,currency_type,payment_method,transfers\nF1,200,JPY,0,\n"
    )
    return minimal_files


def test_a_feed_without_gtfs_jp_traits_gets_no_jpn_notice(minimal_files):
    assert jp_notices(minimal_files, "v3") == []


def test_a_clean_gtfs_jp_feed_passes_every_profile(jp_files):
    for profile in ("auto", "v3", "v4"):
        assert jp_notices(jp_files, profile) == [], profile


def test_explicit_profiles_want_japanese_languages_tokyo_and_yen(jp_files):
    jp_files["agency.txt"] = (
        "agency_id,agency_name,agency_url,agency_timezone,agency_lang\n"
        "A1,Kent,https://a.example.org,Asia/Seoul,en\n"
    )
    jp_files["agency_jp.txt"] = "agency_id\nA1\n"
    jp_files["translations.txt"] = "table_name,field_name,language,translation,record_id\nagency,agency_name,ja-Hrkt,けんと,A1\n"
    jp_files["feed_info.txt"] = jp_files["feed_info.txt"].replace(",ja,", ",ja-JP,")
    jp_files["fare_attributes.txt"] = (
        "fare_id,price,currency_type,payment_method,transfers\nF1,2.00,USD,0,\nF2,3.00,USD,0,\n"
    )
    rules = {"JPN_023", "JPN_024", "JPN_025", "JPN_026", "JPN_032"}
    v3 = jp_notices(jp_files, "v3")
    assert brief(v3, rules) == [
        ("JPN_023", "feed_info.txt", 2, "feed_lang", "ja-JP"),
        ("JPN_024", "agency.txt", 2, "agency_lang", "en"),
        ("JPN_025", "agency.txt", 2, "agency_timezone", "Asia/Seoul"),
        ("JPN_026", "fare_attributes.txt", 2, "currency_type", "USD"),
        ("JPN_032", "agency.txt", 2, "agency_id", "A1"),
    ]
    currency = next(n for n in v3 if n["rule_id"] == "JPN_026")
    assert currency["details"] == {
        "affected_records": "2",
        "example_record_ids": "F1, F2",
        "jp_profile": "v3",
        "message_variant": "aggregate",
    }
    assert {n["details"]["jp_profile"] for n in v3} == {"v3"}
    # v4 asks the same of languages, zone and currency, but not for a corporate number; auto asks none of it.
    assert [r for r, *_ in brief(jp_notices(jp_files, "v4"), rules)] == ["JPN_023", "JPN_024", "JPN_025", "JPN_026"]
    assert brief(jp_notices(jp_files, "auto"), rules) == []


def test_v4_core_fields_come_summarized(jp_files):
    jp_files["agency.txt"] = (
        "agency_id,agency_name,agency_url,agency_timezone,agency_lang\n"
        "1234567890123,Kent,https://a.example.org,Asia/Tokyo,\n"
        "1234567890124,Kent 2,https://a.example.org,Asia/Tokyo,\n"
    )
    jp_files["feed_info.txt"] = "feed_publisher_name,feed_publisher_url,feed_lang\nKent,https://a.example.org,ja\n"
    notices = [n for n in jp_notices(jp_files, "v4") if n["rule_id"] == "JPN_022"]
    assert brief(notices) == [
        ("JPN_022", "agency.txt", None, "agency_lang", "2"),
        ("JPN_022", "feed_info.txt", 2, "feed_end_date", "1"),
        ("JPN_022", "feed_info.txt", 2, "feed_start_date", "1"),
        ("JPN_022", "feed_info.txt", 2, "feed_version", "1"),
    ]
    agency = next(n for n in notices if n["file"] == "agency.txt")
    assert agency["entity_type"] == "Feed"
    assert agency["details"]["example_record_ids"] == "1234567890123, 1234567890124"
    assert brief(jp_notices(jp_files, "v3"), {"JPN_022"}) == []


def test_operator_and_legacy_route_files(jp_files):
    jp_files["agency_jp.txt"] = "agency_id,agency_zip_number\n1234567890123,100-0001\n,1000001\nA9,\n"
    jp_files["office_jp.txt"] = (
        "office_id,office_name,office_url,office_phone\nO1,,ftp://x.example.org,\nO1,本社,,03-1234-5678\nO2,支社,,12\n"
    )
    jp_files["routes_jp.txt"] = "route_id,route_update_date\nR9,2026-01-01\n"
    jp_files["pattern_jp.txt"] = "jp_pattern_id,route_update_date\nP1,20260101\nP1,20250229\n"
    expected = [
        ("JPN_003", "agency_jp.txt", 4, "agency_id", "A9"),
        ("JPN_005", "office_jp.txt", 2, "office_name", None),
        ("JPN_012", "agency_jp.txt", 3, "agency_id", ""),
        ("JPN_013", "agency_jp.txt", 2, "agency_zip_number", "100-0001"),
        ("JPN_014", "office_jp.txt", 3, "office_id", "O1"),
        ("JPN_015", "routes_jp.txt", 2, "route_id", "R9"),
        ("JPN_016", "pattern_jp.txt", 3, "route_update_date", "20250229"),
        ("JPN_016", "routes_jp.txt", 2, "route_update_date", "2026-01-01"),
        ("JPN_017", "pattern_jp.txt", 3, "jp_pattern_id", "P1"),
        ("JPN_020", "office_jp.txt", 2, "office_url", "ftp://x.example.org"),
        ("JPN_020", "office_jp.txt", 4, "office_phone", "12"),
    ]
    assert brief(jp_notices(jp_files, "v3")) == expected
    assert brief(jp_notices(jp_files, "auto")) == expected
    assert jp_notices(jp_files, "v4") == []


def test_fare_coverage_and_feed_info_presence(jp_files):
    del jp_files["fare_attributes.txt"]
    del jp_files["feed_info.txt"]
    for profile, variant, review in (("auto", "unusable", "false"), ("v4", "missing_review", "true")):
        notices = [n for n in jp_notices(jp_files, profile) if n["rule_id"] in ("JPN_006", "JPN_007")]
        assert brief(notices) == [
            ("JPN_006", "fare_attributes.txt", None, "fare_attributes", None),
            ("JPN_007", "feed_info.txt", None, "feed_info", None),
        ], profile
        assert notices[0]["details"]["message_variant"] == variant
        assert notices[0]["details"]["review_required"] == review


def test_kana_translation_rows_and_missing_translations(jp_files):
    jp_files["translations.txt"] = (
        "table_name,field_name,language,translation,record_id\n"
        "agency,agency_name,ja-Hrkt,けんと,1234567890123\n"
        "agency,agency_name,JA-HRKT,ケント,1234567890123\n"
        "agency,agency_name,ja-Hrkt,健人,NOPE\n"
        "feed_info,feed_publisher_name,ja-Hrkt,けんと,X\n"
    )
    notices = jp_notices(jp_files, "v3")
    assert brief(notices) == [
        ("JPN_019", "translations.txt", 4, "record_id|record_sub_id|field_name", "NOPE"),
        ("JPN_019", "translations.txt", 5, "record_id|record_sub_id|field_name", "X"),
        ("JPN_021", "translations.txt", 3, "translation", "ケント"),
        ("JPN_021", "translations.txt", 4, "translation", "健人"),
    ]
    conflict = next(n for n in notices if n["rule_id"] == "JPN_021" and n["line"] == 3)
    assert conflict["expected_value"] == "けんと"

    del jp_files["translations.txt"]
    assert brief(jp_notices(jp_files, "v3"), {"JPN_004"}) == [
        ("JPN_004", "translations.txt", None, "translations", None)
    ]


def test_japanese_texts_without_kana_and_japanese_translations_under_v3(jp_files):
    jp_files["feed_info.txt"] = (
        "feed_publisher_name,feed_publisher_url,feed_lang,feed_start_date,feed_end_date,feed_version\n"
        "東京都交通局,https://a.example.org,ja,20260101,20261231,1\n"
    )
    notices = [n for n in jp_notices(jp_files, "v3") if n["rule_id"] in ("JPN_028", "JPN_030")]
    assert brief(notices) == [("JPN_028", "feed_info.txt", 2, "feed_publisher_name", "東京都交通局")]
    assert notices[0]["details"]["message_variant"] == "aggregate_both"
    assert notices[0]["details"]["missing_languages"] == "ja-Hrkt,ja"
    assert jp_notices(jp_files, "auto") == []


def test_custom_columns_in_the_reserved_namespace(jp_files):
    jp_files["agency.txt"] = (
        "agency_id,agency_name,agency_url,agency_timezone,agency_lang,jp_note,jpx\n"
        "1234567890123,Kent,https://a.example.org,Asia/Tokyo,ja,x,y\n"
    )
    assert brief(jp_notices(jp_files, "v3")) == [("JPN_033", "agency.txt", 1, "jp_note", "jp_note")]
    assert brief(jp_notices(jp_files, "v4")) == [
        ("JPN_033", "agency.txt", 1, "jp_note", "jp_note"),
        ("JPN_033", "agency.txt", 1, "jpx", "jpx"),
    ]


@pytest.mark.parametrize("lang", ["en", "ja", "fr"])
def test_profile_variants_are_localised(jp_files, lang):
    del jp_files["fare_attributes.txt"]
    notices = jp_notices(jp_files, "v4", lang=lang)
    fare = next(n for n in notices if n["rule_id"] == "JPN_006")
    assert fare["message"] and "GTFS-JP V4'te" not in fare["message"]


JP_ROUTES = "route_id,agency_id,route_short_name,route_long_name,route_type\n"


@pytest.mark.parametrize("profile, edits, expected", [
    pytest.param("auto", {"routes.txt": JP_ROUTES + "R1,1234567890123,1,中央線,3\n"},
                 [("JPN_008", "R1", "routes.txt", 2, "route_long_name", None)], id="route name without kana"),
    pytest.param("auto", {"routes.txt": JP_ROUTES + "R1,1234567890123,1,中央線,3\n",
                          "translations.txt": "table_name,field_name,language,translation,record_id\n"
                                              "agency,agency_name,ja-Hrkt,けんと,1234567890123\n"
                                              "routes,route_long_name,ja-Hrkt,ちゅうおうせん,R1\n"},
                 [], id="route name with kana"),
    pytest.param("auto", {"routes.txt": JP_ROUTES + "R1,,1,,3\n"},
                 [("JPN_011", None, "routes.txt", None, "agency_id", "1")], id="route without agency_id"),
    pytest.param("v3", {"routes.txt": JP_ROUTES + "R1,1234567890123,1,,2\n"},
                 [("JPN_027", "R1", "routes.txt", 2, "route_type", "2")], id="rail route in the bus profile"),
    pytest.param("v4", {"routes.txt": JP_ROUTES + "R1,1234567890123,1,,2\n"}, [], id="rail route in v4"),
    pytest.param("v3", {"stops.txt": "stop_id,stop_name,stop_lat,stop_lon,location_type,zone_id\n"
                                     "S1,Merkez,41.0082,28.9784,0,Z1\nS2,Liman,41.0150,28.9700,0,\n",
                        "fare_rules.txt": "fare_id,route_id,origin_id\nF1,R1,Z1\n"},
                 [("JPN_031", "S2", "stops.txt", 3, "zone_id", None)], id="stop without zone on a zoned route"),
])
def test_route_rules(jp_files, profile, edits, expected):
    jp_files.update(edits)
    notices = [n for n in jp_notices(jp_files, profile) if n["rule_id"] in ("JPN_008", "JPN_011", "JPN_027", "JPN_031")]
    assert [(n["rule_id"], n["entity_id"], n["file"], n["line"], n["field"], n["observed_value"]) for n in notices] \
        == expected
    for n in notices:
        assert n["details"]["jp_profile"] == profile
    if expected and expected[0][0] == "JPN_031":
        assert notices[0]["details"]["example_route_ids"] == "R1"
        assert notices[0]["message"] == (
            "GTFS-JP: 'S2' durağı bölgeye bağlı ücret kullanılan hatlarda (R1) hizmet görüyor ancak zone_id eksik."
        )


def test_findings_past_the_cap(jp_files):
    # Stops without the location_type column and trips naming an office that office_jp.txt lacks, more of each than
    # the cap: under v4 the one summary counts every stop and nothing of it is lost; the trips' findings past the cap
    # are counted, each under its own key.
    n = CAP + 3
    jp_files["stops.txt"] = "stop_id,stop_name,stop_lat,stop_lon\n" + "".join(
        f"S{i},Yer,{35 + i * 1e-5:.5f},139.0\n" for i in range(1, n + 1))
    jp_files["office_jp.txt"] = "office_id,office_name\nO1,Eki\n"
    jp_files["trips.txt"] = "route_id,service_id,trip_id,jp_office_id\nR1,WD,T1,O1\n" + "".join(
        f"R1,WD,X{i},OX\n" for i in range(n))
    feed = make_feed(jp_files)
    v4, auto = (ok_report(json.loads(quellard.validate(feed, TODAY, json.dumps({"gtfs_jp_profile": profile}))))
                for profile in ("v4", "auto"))
    stops = [x for x in v4["notices"] if x["rule_id"] == "JPN_022" and x["file"] == "stops.txt"]
    assert [(x["observed_value"], x["details"]) for x in stops] == [
        (str(n), {"affected_records": str(n), "example_record_ids": "S1, S2, S3, S4, S5", "jp_profile": "v4"})]
    assert "JPN_022" not in v4["capped_totals"]
    assert_listed_within_bound(auto, {"JPN_002": (CAP, 3)})
