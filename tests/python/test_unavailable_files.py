import pytest

from conftest import MINIMAL_FEED, report_of

CALENDAR_ROW = "{},1,1,1,1,1,0,0,20260101,20271231\n"
JP_FILES = {
    "agency.txt": "agency_id,agency_name,agency_url,agency_timezone,agency_lang\n"
    "1234567890123,Kent,https://a.example.org,Asia/Tokyo,ja\n",
    "routes.txt": "route_id,agency_id,route_short_name,route_type\nR1,1234567890123,1,3\n",
    "agency_jp.txt": "agency_id,agency_zip_number\n1234567890123,1000001\n",
    "stops.txt": "stop_id,stop_name,stop_lat,stop_lon\nS1,東京駅,41.0082,28.9784\nS2,Liman,41.0150,28.9700\n",
}
TRANSLATION_HEADER = "table_name,field_name,language,translation,record_id\n"
FARES = "fare_id,price,currency_type,payment_method,transfers\nF1,1.00,EUR,0,0\n"
LEVELS = "level_id,level_index\nL1,0\n"

# A route whose one trip runs on a service of no day.
IDLE_SERVICE = {
    "routes.txt": MINIMAL_FEED["routes.txt"] + "R2,A1,2,3\n",
    "trips.txt": MINIMAL_FEED["trips.txt"] + "R2,IDLE,T2,1\n",
    "calendar.txt": MINIMAL_FEED["calendar.txt"] + "IDLE,0,0,0,0,0,0,0,20260101,20271231\n",
}

# A stop H where four routes end, beside a stop N of a fifth route, with transfers.txt naming neither.
HUB = {
    "stops.txt": MINIMAL_FEED["stops.txt"] + "H,103,Meydan,41.0100,28.9750,1\nN,104,Karsi,41.0101,28.9751,1\n",
    "routes.txt": "route_id,agency_id,route_short_name,route_type\n"
    + "".join(f"R{i},A1,{i},3\n" for i in range(1, 6)),
    "trips.txt": "route_id,service_id,trip_id\n" + "".join(f"R{i},WD,T{i}\n" for i in range(1, 6)),
    "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
    + "".join(f"T{i},08:00:00,08:00:00,S1,1\nT{i},08:05:00,08:05:00,H,2\n" for i in range(1, 5))
    + "T5,08:00:00,08:00:00,N,1\nT5,08:05:00,08:05:00,S2,2\n",
    "transfers.txt": "from_stop_id,to_stop_id,transfer_type\nS1,S2,0\n",
}
JP_TRIP = {
    **JP_FILES,
    "stop_times.txt": MINIMAL_FEED["stop_times.txt"],
    "translations.txt": TRANSLATION_HEADER.replace("record_id", "record_id,record_sub_id")
    + "stops,stop_name,ja-Hrkt,とうきょうえき,S1,\nroutes,route_short_name,ja-Hrkt,いち,R1,\n"
    "stop_times,stop_headsign,ja-Hrkt,とうきょう,T1,1\n",
}

# Each case: files added to the minimal feed, the file made unreadable (None in `files` means that the readable
# feed lacks it), the rule that speaks of that file's rows while it reads and says nothing once it cannot be read,
# and the skipped check that says so.
CASES = {
    "CAL_011 services of an unread trips.txt": (
        {"calendar.txt": MINIMAL_FEED["calendar.txt"] + CALENDAR_ROW.format("IDLE")},
        "trips.txt", "CAL_011", "K4::calendar::service_usage",
    ),
    "ATR_012 trip of an unread trips.txt": (
        {"attributions.txt": "attribution_id,trip_id,organization_name,is_producer\nAT1,T9,Kent,1\n"},
        "trips.txt", "ATR_012", "K4::attributions::trip_reference",
    ),
    "SAR_001 area of an unread areas.txt": (
        {"areas.txt": "area_id\nA1\n", "stop_areas.txt": "area_id,stop_id\nA9,S1\n"},
        "areas.txt", "SAR_001", "K4::fares_v2::area_reference",
    ),
    "FPD_004 medium of an unread fare_media.txt": (
        {
            "fare_media.txt": "fare_media_id,fare_media_type\nM1,2\n",
            "fare_products.txt": "fare_product_id,fare_media_id,amount,currency\nP1,M9,1.00,EUR\n",
        },
        "fare_media.txt", "FPD_004", "K4::fares_v2::fare_media_reference",
    ),
    "TFR_002 service of an unread calendar.txt": (
        {"timeframes.txt": "timeframe_group_id,start_time,end_time,service_id\nPEAK,07:00:00,09:00:00,NONE\n"},
        "calendar.txt", "TFR_002", "K4::fares_v2::service_reference",
    ),
    "FRL_001 fare of an unread fare_attributes.txt": (
        {"fare_attributes.txt": FARES, "fare_rules.txt": "fare_id,route_id\nF9,R1\n"},
        "fare_attributes.txt", "FRL_001", "K4::fare_rules::fare_reference",
    ),
    "FRL_002 route of an unread routes.txt": (
        {"fare_attributes.txt": FARES, "fare_rules.txt": "fare_id,route_id\nF1,R9\n"},
        "routes.txt", "FRL_002", "K4::fare_rules::route_reference",
    ),
    "FAR_008 agency of an unread agency.txt": (
        {"fare_attributes.txt": "fare_id,price,currency_type,payment_method,transfers,agency_id\nF1,1.00,EUR,0,0,A9\n"},
        "agency.txt", "FAR_008", "K4::fare_attributes::agency_reference",
    ),
    "RTS_002 agency of an unread agency.txt": (
        {"routes.txt": MINIMAL_FEED["routes.txt"] + "R2,A9,2,3\n"},
        "agency.txt", "RTS_002", "K4::routes::agency_reference",
    ),
    "TRP_003 service of an unread calendar.txt": (
        {"trips.txt": MINIMAL_FEED["trips.txt"] + "R1,NONE,T2,1\n"},
        "calendar.txt", "TRP_003", "K4::trips::service_reference",
    ),
    "BKR_015 service of an unread calendar.txt": (
        {
            "booking_rules.txt": "booking_rule_id,booking_type,prior_notice_last_day,prior_notice_last_time,"
            "prior_notice_service_id\nB1,2,1,17:00:00,NONE\n"
        },
        "calendar.txt", "BKR_015", "K4::booking_rules::service_reference",
    ),
    "CAL_018 added days of an unread calendar_dates.txt": (
        {
            "calendar.txt": MINIMAL_FEED["calendar.txt"] + "NEVER,0,0,0,0,0,0,0,20260101,20271231\n",
            "calendar_dates.txt": "service_id,date,exception_type\nWD,20260316,2\n",
        },
        "calendar_dates.txt", "CAL_018", "K4::calendar::never_running",
    ),
    "TRP_026 trip of a service whose days an unread calendar.txt holds": (
        IDLE_SERVICE, "calendar.txt", "TRP_026", "K6::TRP_026",
    ),
    "RTS_016 route of a service whose days an unread calendar.txt holds": (
        IDLE_SERVICE, "calendar.txt", "RTS_016", "K6::RTS_016",
    ),
    "SHP_018 shape of an unread trips.txt": (
        {"shapes.txt": "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\n"
         "SH9,41.0082,28.9784,1\nSH9,41.0150,28.9700,2\n"},
        "trips.txt", "SHP_018", "K5::shape_geometry::SHP_018",
    ),
    "DQ_010 agency of an unread routes.txt": (
        {"agency.txt": MINIMAL_FEED["agency.txt"] + "A2,Deniz,https://b.example.org,Europe/Istanbul\n"},
        "routes.txt", "DQ_010", "K6::DQ_010",
    ),
    "CLD_004 an unread calendar.txt is not an absent one": (
        {"calendar.txt": None, "calendar_dates.txt": "service_id,date,exception_type\nOTHER,20260316,1\n"},
        "calendar.txt", "CLD_004", "K4::calendar_dates::trip_services",
    ),
    "XFL_006 removals of a service an unread calendar.txt may define": (
        {"calendar_dates.txt": "service_id,date,exception_type\nX,20260316,2\n"},
        "calendar.txt", "XFL_006", "K4::xfl::removal_only_services",
    ),
    "STP_015 level of an unread levels.txt": (
        {
            "levels.txt": LEVELS,
            "stops.txt": "stop_id,stop_name,stop_lat,stop_lon,level_id\n"
            "S1,Merkez,41.0082,28.9784,L9\nS2,Liman,41.0150,28.9700,\n",
        },
        "levels.txt", "STP_015", "K4::stops::level_reference",
    ),
    "TRN_004 record of an unread levels.txt": (
        {"levels.txt": LEVELS, "translations.txt": TRANSLATION_HEADER + "levels,level_name,en,Ground,L9\n"},
        "levels.txt", "TRN_004", "K4::translations::record_reference",
    ),
    "XFL_014 record of an unread levels.txt": (
        {"levels.txt": LEVELS, "translations.txt": TRANSLATION_HEADER + "levels,level_name,en,Ground,L9\n"},
        "levels.txt", "XFL_014", "K4::xfl::translation_records",
    ),
    "XFL_016 an unread feed_info.txt is not an absent one": (
        {
            "feed_info.txt": None,
            "translations.txt": "table_name,field_name,language,translation\nfeed_info,feed_publisher_name,en,City\n",
        },
        "feed_info.txt", "XFL_016", "K4::xfl::feed_info_translation",
    ),
    "PTH_003 endpoint of an unread stops.txt": (
        {"pathways.txt": "pathway_id,from_stop_id,to_stop_id,pathway_mode,is_bidirectional\nP1,S1,S9,1,0\n"},
        "stops.txt", "PTH_003", "K4::xfl::pathway_endpoints",
    ),
    "TRF_008 route of an unread routes.txt": (
        {"transfers.txt": "from_stop_id,to_stop_id,transfer_type,from_route_id\nS1,S2,0,R9\n"},
        "routes.txt", "TRF_008", "K4::transfers::route_reference",
    ),
    "JPN_001 reading in an unread translations.txt": (
        {**JP_FILES, "translations.txt": TRANSLATION_HEADER + "stops,stop_name,en,Tokyo,S1\n"},
        "translations.txt", "JPN_001", "K4::gtfs_jp::kana_readings",
    ),
    "JPN_019 reading of a stop in an unread stops.txt": (
        {**JP_TRIP, "translations.txt": JP_TRIP["translations.txt"] + "stops,stop_name,ja-Hrkt,なし,S9,\n"},
        "stops.txt", "JPN_019", "K4::gtfs_jp::kana_translation_targets",
    ),
    "JPN_019 reading of a route in an unread routes.txt": (
        {**JP_TRIP, "translations.txt": JP_TRIP["translations.txt"] + "routes,route_short_name,ja-Hrkt,なし,R9,\n"},
        "routes.txt", "JPN_019", "K4::gtfs_jp::kana_translation_targets",
    ),
    "JPN_019 reading of a stop time in an unread stop_times.txt": (
        {**JP_TRIP, "translations.txt": JP_TRIP["translations.txt"] + "stop_times,stop_headsign,ja-Hrkt,なし,T1,9\n"},
        "stop_times.txt", "JPN_019", "K4::gtfs_jp::kana_translation_targets",
    ),
    "VAT_002 transfers of an unread transfers.txt": (HUB, "transfers.txt", "VAT_002", "K6::VAT_002"),
    "VAT_007 transfers of an unread transfers.txt": (HUB, "transfers.txt", "VAT_007", "K6::VAT_007"),
    "STP_020 stop of an unread location_group_stops.txt": (
        {
            "stops.txt": MINIMAL_FEED["stops.txt"] + "S3,103,Kule,41.02,28.96,1\n",
            "location_groups.txt": "location_group_id,location_group_name\nG1,Bolge\n",
            "location_group_stops.txt": "location_group_id,stop_id\nG1,S1\n",
        },
        "location_group_stops.txt", "STP_020", "K6::STP_020",
    ),
    "JPN_004 an unread translations.txt is not an absent one": (
        {**JP_FILES, "translations.txt": None},
        "translations.txt", "JPN_004", "K4::gtfs_jp::translations_present",
    ),
}


def feed_of(files):
    return {name: text for name, text in {**MINIMAL_FEED, **files}.items() if text is not None}


def unreadable(text):
    """The file with invalid UTF-8 in its first data row, which makes it unavailable."""
    return (text or "id\n").encode() + b"X\xff\n"


@pytest.mark.parametrize("case", CASES)
def test_a_check_says_nothing_of_an_unreadable_file(case):
    files, file, rule, check = CASES[case]
    readable = report_of(feed_of(files))
    assert [n for n in readable["notices"] if n["rule_id"] == rule], "the fixture does not trigger " + rule
    assert check not in readable.get("partial", {}).get("skipped_checks", [])

    report = report_of(feed_of({**files, file: unreadable(files.get(file, MINIMAL_FEED.get(file)))}))
    assert report["validation_status"] == "PARTIAL"
    assert report["partial"]["unavailable_files"] == [file]
    assert [n for n in report["notices"] if n["rule_id"] == rule] == []
    assert report["partial"]["skipped_checks"].count(check) == 1


# Each case: a feed whose file lacks a required column, the rules that would speak of the cells it cannot show,
# and the skipped check that names the silence.
COLUMN_CASES = {
    "kana readings in a translations.txt of the older layout": (
        {**JP_FILES, "translations.txt": "trans_id,lang,translation\n東京駅,ja-Hrkt,とうきょうえき\n"},
        ("translations.txt", "table_name"), {"JPN_001", "JPN_008", "JPN_010"}, "K4::gtfs_jp::kana_readings",
    ),
    "the rows of a stop_times.txt without trip_id are unknown, not absent": (
        {"stop_times.txt": "arrival_time,departure_time,stop_id,stop_sequence\n08:00:00,08:00:00,S1,1\n"},
        ("stop_times.txt", "trip_id"), {"ARC_035", "STP_020", "XFL_002"}, "K6::remaining_analytics",
    ),
    "services of a trips.txt without service_id": (
        {"trips.txt": "route_id,trip_id\nR1,T1\n"},
        ("trips.txt", "service_id"), {"CAL_011", "TRP_026"}, "K4::calendar::service_usage",
    ),
    "the currency of a fare_products.txt without currency is unknown, not invalid": (
        {"fare_products.txt": "fare_product_id,amount\nFP1,1.50\n"},
        ("fare_products.txt", "currency"), {"FPD_003", "FPD_007"}, "K2::fare_products::currency",
    ),
}


@pytest.mark.parametrize("case", COLUMN_CASES)
def test_a_check_says_nothing_of_a_column_the_header_lacks(case):
    files, (file, column), rules, check = COLUMN_CASES[case]
    report = report_of(feed_of(files))
    causes = [(n["file"], n["field"]) for n in report["notices"] if n["rule_id"] == "ARC_025"]
    assert (file, column) in causes
    assert [n["rule_id"] for n in report["notices"] if n["rule_id"] in rules] == []
    assert report["validation_status"] == "PARTIAL"
    assert report["partial"]["unavailable_files"] == []
    assert report["partial"]["skipped_checks"].count(check) == 1


# Each case: a feed whose file lacks one required column, a rule of a check that reads other columns of that file
# (or of another file beside it) and still speaks, and the check that reads the lacking column and is skipped.
OTHER_COLUMN_CASES = {
    "FIN_013 fares without agency_id, in a fare_attributes.txt without transfers": (
        {"fare_attributes.txt": "fare_id,price,currency_type,payment_method\nF1,1.00,EUR,0\n"},
        ("fare_attributes.txt", "transfers"), "FIN_013", "K2::fare_attributes::transfers",
    ),
    "ATR_012 trip of a trips.txt without service_id": (
        {
            "trips.txt": "route_id,trip_id\nR1,T1\n",
            "attributions.txt": "attribution_id,trip_id,organization_name,is_producer\nAT1,T9,Kent,1\n",
        },
        ("trips.txt", "service_id"), "ATR_012", "K4::calendar::service_usage",
    ),
    "TRP_003 service of a calendar.txt without monday": (
        {
            "calendar.txt": "service_id,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
            "WD,1,1,1,1,1,1,20260101,20271231\n",
            "trips.txt": MINIMAL_FEED["trips.txt"] + "R1,NONE,T2,1\n",
        },
        ("calendar.txt", "monday"), "TRP_003", "K4::calendar",
    ),
    "RTS_002 agency of an agency.txt without agency_timezone": (
        {
            "agency.txt": "agency_id,agency_name,agency_url\nA1,Kent,https://a.example.org\n",
            "routes.txt": MINIMAL_FEED["routes.txt"] + "R2,A9,2,3\n",
        },
        ("agency.txt", "agency_timezone"), "RTS_002", "K4::agency",
    ),
}


@pytest.mark.parametrize("case", OTHER_COLUMN_CASES)
def test_a_lacking_column_silences_only_the_checks_that_read_it(case):
    files, (file, column), rule, skipped = OTHER_COLUMN_CASES[case]
    report = report_of(feed_of(files))
    assert (file, column) in [(n["file"], n["field"]) for n in report["notices"] if n["rule_id"] == "ARC_025"]
    assert [n for n in report["notices"] if n["rule_id"] == rule], rule + " went silent"
    assert report["validation_status"] == "PARTIAL"
    assert report["partial"]["unavailable_files"] == []
    assert report["partial"]["skipped_checks"].count(skipped) == 1
