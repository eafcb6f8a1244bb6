import json

import pytest

from conftest import MINIMAL_FEED, report_of

JP_FILES = {
    "agency.txt": "agency_id,agency_name,agency_url,agency_timezone,agency_lang\n"
    "1234567890123,Kent,https://a.example.org,Asia/Tokyo,ja\n",
    "routes.txt": "route_id,agency_id,route_short_name,route_type\nR1,1234567890123,1,3\n",
    "agency_jp.txt": "agency_id,agency_zip_number\n1234567890123,1000001\n",
}

TRANSFER_STOPS = (
    "stop_id,stop_name,stop_lat,stop_lon,location_type,parent_station\n"
    "S1,Merkez,41.0082,28.9784,0,\nS2,Liman,41.0150,28.9700,0,\n"
    "ST,Gar,41.0100,28.9750,1,\nSU,Terminal,41.0110,28.9760,1,\n"
    "N1,Dugum,41.0101,28.9751,3,ST\nN2,Dugum,41.0102,28.9752,3,ST\n"
)

PATHWAY_STOPS = (
    "stop_id,stop_name,stop_lat,stop_lon,location_type,parent_station,stop_access\n"
    "S1,Merkez,41.0082,28.9784,0,,\nS2,Liman,41.0150,28.9700,0,,\n"
    "ST,Gar,41.0100,28.9750,1,,\nSU,Terminal,41.0110,28.9760,1,,\n"
    "P1,Peron,41.0101,28.9751,0,ST,\nP2,Peron,41.0102,28.9752,0,ST,\n"
    "B1,Alan,41.0101,28.9751,4,P1,\nB2,Alan,41.0102,28.9752,4,P2,\n"
    "A1,Sokak,41.0103,28.9753,0,,1\nA2,Sokak,41.0104,28.9754,0,,1\n"
)

PATHWAY_HEADER = "pathway_id,from_stop_id,to_stop_id,pathway_mode,is_bidirectional\n"

# Two booking rules without their id, each with a bad booking_url, info_url and phone_number.
IDLESS_BOOKING_RULES = {
    "booking_rules.txt": "booking_rule_id,booking_type,booking_url,info_url,phone_number\n"
    ",0,ftp://a.example.org,nota url,ara bizi\n"
    ",0,ftp://b.example.org,nota url,ara bizi\n"
}

# Each case: the files it changes, the configuration, and the findings of one rule that must all stand in the
# report, as (line, field). Every case gives two or more findings of one rule that differ only by field or line.
CASES = {
    "TFR_006 start and end time": (
        {"timeframes.txt": "timeframe_group_id,start_time,end_time,service_id\nJ,24:00:01,25:00:00,WD\n"},
        {},
        "TFR_006",
        [(2, "start_time"), (2, "end_time")],
    ),
    "TFR_003 start and end time": (
        {"timeframes.txt": "timeframe_group_id,start_time,end_time,service_id\nJ,8:00,9:00,WD\n"},
        {},
        "TFR_003",
        [(2, "start_time"), (2, "end_time")],
    ),
    "JPN_020 office url and phone": (
        {**JP_FILES, "office_jp.txt": "office_id,office_name,office_url,office_phone\nO1,本社,ftp://bad,abc\n"},
        {"gtfs_jp_profile": "v3"},
        "JPN_020",
        [(2, "office_url"), (2, "office_phone")],
    ),
    # Rules keyed by entity: a row without the entity's id is a finding of its own.
    "TRP_031 two trips without route_id": (
        {"trips.txt": "route_id,service_id,trip_id\n,WD,T1\n,WD,T2\n"},
        {},
        "TRP_031",
        [(2, "route_id"), (3, "route_id")],
    ),
    "LVL_008 two levels without level_id": (
        {"levels.txt": "level_id,level_index\n,0\n,1\n"},
        {},
        "LVL_008",
        [(2, "level_id"), (3, "level_id")],
    ),
    "BKR_020 two booking rules without id": (IDLESS_BOOKING_RULES, {}, "BKR_020", [(2, "booking_url"), (3, "booking_url")]),
    "BKR_021 two booking rules without id": (IDLESS_BOOKING_RULES, {}, "BKR_021", [(2, "info_url"), (3, "info_url")]),
    "BKR_022 two booking rules without id": (
        IDLESS_BOOKING_RULES,
        {},
        "BKR_022",
        [(2, "phone_number"), (3, "phone_number")],
    ),
    "TRP_034 factor and offset": (
        {
            "trips.txt": "route_id,service_id,trip_id,safe_duration_factor,safe_duration_offset\n"
            "R1,WD,T1,1e999,nan\n"
        },
        {},
        "TRP_034",
        [(2, "safe_duration_factor"), (2, "safe_duration_offset")],
    ),
    "BKR_001 two forms on two lines of one id": (
        {
            "booking_rules.txt": "booking_rule_id,booking_type,prior_notice_duration_min,prior_notice_duration_max,"
            "prior_notice_last_day,prior_notice_start_day,prior_notice_start_time\n"
            "BR,0,,,1,,\n"
            "BR,1,30,60,,2,08:00:00\n"
        },
        {},
        "BKR_001",
        [(2, "prior_notice_last_day"), (3, "prior_notice_start_day")],
    ),
    "BKR_001 two forms on one line": (
        {
            "booking_rules.txt": "booking_rule_id,booking_type,prior_notice_last_day,prior_notice_start_day,"
            "prior_notice_start_time\nBR,0,1,2,08:00:00\n"
        },
        {},
        "BKR_001",
        [(2, "prior_notice_last_day"), (2, "prior_notice_start_day")],
    ),
    "BKR_023 integer columns": (
        {
            "booking_rules.txt": "booking_rule_id,booking_type,prior_notice_duration_min,prior_notice_duration_max\n"
            "BR,1,abc,x\n"
        },
        {},
        "BKR_023",
        [(2, "prior_notice_duration_min"), (2, "prior_notice_duration_max")],
    ),
    "BKR_025 start and last time": (
        {
            "booking_rules.txt": "booking_rule_id,booking_type,prior_notice_last_day,prior_notice_last_time,"
            "prior_notice_start_day,prior_notice_start_time\nBR,2,1,9:00,2,8:00\n"
        },
        {},
        "BKR_025",
        [(2, "prior_notice_start_time"), (2, "prior_notice_last_time")],
    ),
    "RCT_004 min and max age": (
        {
            "rider_categories.txt": "rider_category_id,rider_category_name,is_default_fare_category,min_age,max_age\n"
            "RC,Cocuk,1,abc,-1\n"
        },
        {},
        "RCT_004",
        [(2, "min_age"), (2, "max_age")],
    ),
    "CAL_002 day columns": (
        {
            "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
            "WD,2,x,1,1,1,1,1,20260101,20271231\n"
        },
        {},
        "CAL_002",
        [(2, "monday"), (2, "tuesday")],
    ),
    "CAL_025 empty day columns": (
        {
            "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
            "WD,,1,1,1,1,1,,20260101,20271231\n"
        },
        {},
        "CAL_025",
        [(2, "monday"), (2, "sunday")],
    ),
    "STP_003 name and latitude": (
        {
            "stops.txt": "stop_id,stop_name,stop_lat,stop_lon\n"
            "S1,Merkez,41.0082,28.9784\nS2,,95,28.9700\n"
        },
        {},
        "STP_003",
        [(3, "stop_name"), (3, "stop_lat")],
    ),
    "STM_058 both window ends": (
        {
            "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence,"
            "start_pickup_drop_off_window,end_pickup_drop_off_window\n"
            "T1,08:00:00,08:00:00,S1,1,,\nT1,08:05:00,08:05:00,S2,2,8:00,9:00\n"
        },
        {},
        "STM_058",
        [(3, "start_pickup_drop_off_window"), (3, "end_pickup_drop_off_window")],
    ),
    "DQ_018 long name and description": (
        {
            "routes.txt": "route_id,agency_id,route_short_name,route_long_name,route_desc,route_type\n"
            "R1,A1,1,MERKEZ HATTI,SAHIL YOLU,3\n"
        },
        {},
        "DQ_018",
        [(2, "route_long_name"), (2, "route_desc")],
    ),
    "DQ_018 stop headsigns without an id": (
        {
            "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence,stop_headsign\n"
            "T1,08:00:00,08:00:00,S1,1,LIMAN YONU\nT1,08:05:00,08:05:00,S2,2,SAHIL YONU\n"
        },
        {},
        "DQ_018",
        [(2, "stop_headsign"), (3, "stop_headsign")],
    ),
    "TRF_003 both stops unknown": (
        {"transfers.txt": "from_stop_id,to_stop_id,transfer_type\nX1,X2,0\n"},
        {},
        "TRF_003",
        [(2, "from_stop_id"), (2, "to_stop_id")],
    ),
    "TRF_021 both stops generic nodes": (
        {"stops.txt": TRANSFER_STOPS, "transfers.txt": "from_stop_id,to_stop_id,transfer_type\nN1,N2,0\n"},
        {},
        "TRF_021",
        [(2, "from_stop_id"), (2, "to_stop_id")],
    ),
    "TRF_015 both stops stations": (
        {
            "stops.txt": TRANSFER_STOPS,
            "transfers.txt": "from_stop_id,to_stop_id,from_trip_id,to_trip_id,transfer_type\nST,SU,T1,T2,4\n",
        },
        {},
        "TRF_015",
        [(2, "from_stop_id"), (2, "to_stop_id")],
    ),
    "TRF_014 both trips without stop times": (
        {
            "trips.txt": "route_id,service_id,trip_id\nR1,WD,T1\nR1,WD,T2\nR1,WD,T3\n",
            "transfers.txt": "from_stop_id,to_stop_id,from_trip_id,to_trip_id,transfer_type\nS1,S2,T2,T3,4\n",
        },
        {},
        "TRF_014",
        [(2, "from_trip_id"), (2, "to_trip_id")],
    ),
    "TRF_017 and XFL_020 both route fields": (
        {
            "routes.txt": "route_id,agency_id,route_short_name,route_type\nR1,A1,1,3\nR2,A1,2,3\n",
            "trips.txt": "route_id,service_id,trip_id\nR1,WD,T1\nR1,WD,T2\n",
            "transfers.txt": "from_stop_id,to_stop_id,from_trip_id,to_trip_id,from_route_id,to_route_id,"
            "transfer_type\nS1,S2,T1,T2,R2,R2,0\n",
        },
        {},
        ("TRF_017", "XFL_020"),
        [(2, "from_route_id"), (2, "to_route_id")],
    ),
    "XFL_021 both stops off their trips": (
        {
            "stops.txt": TRANSFER_STOPS,
            "trips.txt": "route_id,service_id,trip_id\nR1,WD,T1\nR1,WD,T2\n",
            "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
            "T1,08:00:00,08:00:00,S1,1\nT1,08:05:00,08:05:00,S2,2\n"
            "T2,09:00:00,09:00:00,S1,1\nT2,09:05:00,09:05:00,S2,2\n",
            "transfers.txt": "from_stop_id,to_stop_id,from_trip_id,to_trip_id,transfer_type\nST,SU,T1,T2,0\n",
        },
        {},
        "XFL_021",
        [(2, "from_stop_id"), (2, "to_stop_id")],
    ),
    "PTH_026 both ends stations": (
        {"stops.txt": PATHWAY_STOPS, "pathways.txt": PATHWAY_HEADER + "W1,ST,SU,1,1\n"},
        {},
        "PTH_026",
        [(2, "from_stop_id"), (2, "to_stop_id")],
    ),
    "PTH_030 both ends platforms with boarding areas": (
        {"stops.txt": PATHWAY_STOPS, "pathways.txt": PATHWAY_HEADER + "W1,P1,P2,1,1\n"},
        {},
        "PTH_030",
        [(2, "from_stop_id"), (2, "to_stop_id")],
    ),
    "PTH_031 both ends street-accessed": (
        {"stops.txt": PATHWAY_STOPS, "pathways.txt": PATHWAY_HEADER + "W1,A1,A2,1,1\n"},
        {},
        "PTH_031",
        [(2, "from_stop_id"), (2, "to_stop_id")],
    ),
    "JPN_021 readings named by field_value": (
        {
            **JP_FILES,
            "translations.txt": "table_name,field_name,language,translation,field_value\n"
            "stops,stop_name,ja-Hrkt,めるけず,Merkez\n"
            "stops,stop_name,ja-Hrkt,,Liman\n"
            "stops,stop_name,ja-Hrkt,りまん,Liman\n"
            "stops,stop_name,ja-Hrkt,健人,Kent\n"
            "stops,stop_name,ja-Hrkt,めるけず,Merkez\n"
            "stops,stop_name,ja-Hrkt,漢字,Kanji\n",
        },
        {"gtfs_jp_profile": "v3"},
        "JPN_021",
        [(3, "translation"), (5, "translation"), (7, "translation")],
    ),
    "JPN_021 a reading that contradicts the first and holds no kana": (
        {
            **JP_FILES,
            "translations.txt": "table_name,field_name,language,translation,record_id\n"
            "stops,stop_name,ja-Hrkt,めいん,S1\n"
            "stops,stop_name,ja-Hrkt,港,S1\n",
        },
        {"gtfs_jp_profile": "v3"},
        "JPN_021",
        [(3, "translation"), (3, "translation")],
    ),
    "JPN_019 targets without record_id": (
        {
            **JP_FILES,
            "translations.txt": "table_name,field_name,language,translation,field_value,record_sub_id\n"
            "stops,stop_nam,ja-Hrkt,めるけず,Merkez,\n"
            "stops,stop_name,ja-Hrkt,めるけず,Merkez,\n"
            "routes,route_nam,ja-Hrkt,いち,1,\n"
            "stop_times,stop_headsign,ja-Hrkt,りまん,Liman,3\n",
        },
        {"gtfs_jp_profile": "v3"},
        "JPN_019",
        [(2, "record_id|record_sub_id|field_name"), (4, "record_id|record_sub_id|field_name"),
         (5, "record_id|record_sub_id|field_name")],
    ),
}


@pytest.mark.parametrize("case", CASES)
def test_findings_of_one_record_stand_apart(case):
    files, config, rules, expected = CASES[case]
    notices = report_of({**MINIMAL_FEED, **files}, config)["notices"]
    for rule in (rules,) if isinstance(rules, str) else rules:
        found = sorted((n["line"], n["field"]) for n in notices if n["rule_id"] == rule)
        assert found == sorted(expected), rule


SHAPE_HEADER = "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence,shape_dist_traveled\n"

# Each case: the files it changes (None removes one) and the entities of one rule's findings that must all stand in
# the report. These rules make one finding per entity and give it no line.
ENTITY_CASES = {
    "XFL_031 two location groups clash with stops": (
        {"location_groups.txt": "location_group_id,location_group_name\nS1,Merkez\nS2,Liman\n"},
        "XFL_031",
        ["S1", "S2"],
    ),
    "XFL_031 one id clashing with a stop as a location group and as a locations.geojson id": (
        {
            "location_groups.txt": "location_group_id,location_group_name\nS1,Merkez\n",
            "locations.geojson": json.dumps({"type": "FeatureCollection", "features": [{
                "type": "Feature", "id": "S1", "properties": {},
                "geometry": {"type": "Polygon", "coordinates": [[[28.9, 41.0], [28.91, 41.0], [28.91, 41.01],
                                                                 [28.9, 41.01], [28.9, 41.0]]]},
            }]}),
        },
        "XFL_031",
        ["S1", "S1"],
    ),
    "STM_024 two shapes in metres, stop times in km": (
        {
            "trips.txt": "route_id,service_id,trip_id,shape_id\nR1,WD,T1,SH1\nR1,WD,T2,SH2\n",
            "shapes.txt": SHAPE_HEADER + "SH1,41.0082,28.9784,1,0\nSH1,41.0150,28.9700,2,1000\n"
            "SH2,41.0082,28.9784,1,0\nSH2,41.0150,28.9700,2,1000\n",
            "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence,shape_dist_traveled\n"
            "T1,08:00:00,08:00:00,S1,1,0\nT1,08:05:00,08:05:00,S2,2,1.0\n"
            "T2,09:00:00,09:00:00,S1,1,0\nT2,09:05:00,09:05:00,S2,2,1.0\n",
        },
        "STM_024",
        ["T1", "T2"],
    ),
    "CLD_004 two services missing from calendar_dates.txt": (
        {
            "calendar.txt": None,
            "calendar_dates.txt": "service_id,date,exception_type\nA,20260316,1\n",
            "trips.txt": "route_id,service_id,trip_id\nR1,A,T1\nR1,B,T2\nR1,C,T3\n",
            "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
            + "".join(f"{t},08:00:00,08:00:00,S1,1\n{t},08:05:00,08:05:00,S2,2\n" for t in ("T1", "T2", "T3")),
        },
        "CLD_004",
        ["B", "C"],
    ),
}


@pytest.mark.parametrize("case", ENTITY_CASES)
def test_findings_of_entities_without_a_line_stand_apart(case):
    files, rule, expected = ENTITY_CASES[case]
    feed = {name: text for name, text in {**MINIMAL_FEED, **files}.items() if text is not None}
    found = sorted(n["entity_id"] for n in report_of(feed)["notices"] if n["rule_id"] == rule)
    assert found == expected
