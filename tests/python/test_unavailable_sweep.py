"""Each file of a rich feed made unavailable in turn: no finding may speak of what it would have held."""
import json
import re

import pytest

from conftest import MINIMAL_FEED, report_of

AGENCY = "1234567890123"
SHAPE_HEADER = "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\n"
ZONE = {"type": "Polygon", "coordinates": [[[139.70, 35.60], [139.72, 35.60], [139.72, 35.62], [139.70, 35.62],
                                            [139.70, 35.60]]]}

# A GTFS-JP feed that reaches as many checks as a small feed can: stations with levels and pathways, shapes,
# frequencies, transfers, both fare models, flexible service with location groups and booking rules, kana
# readings, attributions and networks.
RICH_FEED = {
    "agency.txt": "agency_id,agency_name,agency_url,agency_timezone,agency_lang,agency_phone\n"
    f"{AGENCY},東京交通,https://a.example.org,Asia/Tokyo,ja,03-0000-0000\n",
    "agency_jp.txt": f"agency_id,agency_official_name,agency_zip_number,agency_address\n"
    f"{AGENCY},東京交通株式会社,1000001,東京都千代田区\n",
    "office_jp.txt": "office_id,office_name\nO1,本社営業所\n",
    "stops.txt": "stop_id,stop_code,stop_name,stop_lat,stop_lon,location_type,parent_station,level_id,"
    "wheelchair_boarding,platform_code\n"
    "ST1,,東京駅,35.6812,139.7671,1,,,1,\n"
    "S1,101,東京駅,35.6813,139.7670,0,ST1,L1,1,1\n"
    "S2,102,東京駅,35.6811,139.7672,0,ST1,L1,1,2\n"
    "E1,,東京駅入口,35.6810,139.7668,2,ST1,L0,1,\n"
    "S3,103,大手町,35.6848,139.7635,0,,,1,\n"
    "S4,104,神田,35.6918,139.7709,0,,,1,\n"
    "S5,105,日本橋,35.6820,139.7740,0,,,1,\n"
    "S6,106,三越前,35.6850,139.7730,0,,,1,\n",
    "levels.txt": "level_id,level_index,level_name\nL0,0,地上\nL1,-1,地下\n",
    "pathways.txt": "pathway_id,from_stop_id,to_stop_id,pathway_mode,is_bidirectional,traversal_time\n"
    "P1,E1,S1,1,1,60\nP2,S1,S2,1,1,30\n",
    "routes.txt": "route_id,agency_id,route_short_name,route_long_name,route_type,route_color,route_text_color,"
    "route_desc,route_url\n"
    f"R1,{AGENCY},1,東京神田線,3,FF0000,FFFFFF,都心,https://a.example.org/r1\n"
    f"R2,{AGENCY},2,日本橋線,3,0000FF,FFFFFF,都心,https://a.example.org/r2\n"
    f"R3,{AGENCY},3,予約線,3,00FF00,000000,予約,https://a.example.org/r3\n",
    "trips.txt": "route_id,service_id,trip_id,trip_headsign,direction_id,shape_id,wheelchair_accessible,"
    "bikes_allowed,jp_office_id\n"
    "R1,WD,T1,神田,0,SH1,1,1,O1\n"
    "R1,WD,T2,神田,0,SH1,1,1,O1\n"
    "R1,WD,T3,神田,0,SH1,1,1,O1\n"
    "R2,WE,T4,日本橋,0,,1,1,O1\n"
    "R3,WD,T5,予約,0,,1,1,O1\n",
    "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,location_group_id,stop_sequence,"
    "start_pickup_drop_off_window,end_pickup_drop_off_window,pickup_type,drop_off_type,pickup_booking_rule_id,"
    "drop_off_booking_rule_id\n"
    "T1,08:00:00,08:00:00,S1,,1,,,0,0,,\n"
    "T1,08:04:00,08:04:00,S3,,2,,,0,0,,\n"
    "T1,08:09:00,08:09:00,S4,,3,,,0,0,,\n"
    "T2,08:30:00,08:30:00,S1,,1,,,0,0,,\n"
    "T2,08:34:00,08:34:00,S3,,2,,,0,0,,\n"
    "T2,08:39:00,08:39:00,S4,,3,,,0,0,,\n"
    "T3,09:00:00,09:00:00,S1,,1,,,0,0,,\n"
    "T3,09:04:00,09:04:00,S3,,2,,,0,0,,\n"
    "T3,09:09:00,09:09:00,S4,,3,,,0,0,,\n"
    "T4,10:00:00,10:00:00,S2,,1,,,0,0,,\n"
    "T4,10:06:00,10:06:00,S5,,2,,,0,0,,\n"
    "T5,,,,LG1,1,07:00:00,19:00:00,2,2,B1,B1\n"
    "T5,,,,LG1,2,07:00:00,19:00:00,2,2,B1,B1\n",
    "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
    "WD,1,1,1,1,1,0,0,20260101,20271231\n"
    "WE,0,0,0,0,0,1,1,20260101,20271231\n",
    "calendar_dates.txt": "service_id,date,exception_type\nWD,20260320,2\nWE,20260320,1\n",
    "shapes.txt": SHAPE_HEADER + "SH1,35.6813,139.7670,1\nSH1,35.6848,139.7635,2\nSH1,35.6918,139.7709,3\n",
    "frequencies.txt": "trip_id,start_time,end_time,headway_secs,exact_times\nT3,09:00:00,12:00:00,1800,1\n",
    "transfers.txt": "from_stop_id,to_stop_id,transfer_type,min_transfer_time\nS1,S2,2,120\nS2,S1,2,120\n",
    "feed_info.txt": "feed_publisher_name,feed_publisher_url,feed_lang,feed_start_date,feed_end_date,feed_version,"
    "feed_contact_email\n東京交通,https://a.example.org,ja,20260101,20271231,1,info@example.org\n",
    "fare_attributes.txt": f"fare_id,price,currency_type,payment_method,transfers,agency_id\n"
    f"F1,210,JPY,0,0,{AGENCY}\n",
    "fare_rules.txt": "fare_id,route_id\nF1,R1\nF1,R2\n",
    "translations.txt": "table_name,field_name,language,translation,record_id\n"
    f"agency,agency_name,ja-Hrkt,とうきょうこうつう,{AGENCY}\n"
    f"agency,agency_name,en,Tokyo Transit,{AGENCY}\n"
    "stops,stop_name,ja-Hrkt,とうきょうえき,ST1\n"
    "stops,stop_name,ja-Hrkt,とうきょうえき,S1\n"
    "stops,stop_name,ja-Hrkt,とうきょうえき,S2\n"
    "stops,stop_name,ja-Hrkt,とうきょうえきいりぐち,E1\n"
    "stops,stop_name,ja-Hrkt,おおてまち,S3\n"
    "stops,stop_name,ja-Hrkt,かんだ,S4\n"
    "stops,stop_name,ja-Hrkt,にほんばし,S5\n"
    "stops,stop_name,ja-Hrkt,みつこしまえ,S6\n"
    "stops,stop_name,en,Tokyo,S1\n"
    "routes,route_long_name,ja-Hrkt,とうきょうかんだせん,R1\n"
    "routes,route_long_name,ja-Hrkt,にほんばしせん,R2\n"
    "routes,route_long_name,ja-Hrkt,よやくせん,R3\n",
    "attributions.txt": "attribution_id,route_id,organization_name,is_operator\nAT1,R1,東京交通,1\n",
    "location_groups.txt": "location_group_id,location_group_name\nLG1,予約区域\n",
    "location_group_stops.txt": "location_group_id,stop_id\nLG1,S5\nLG1,S6\n",
    "booking_rules.txt": "booking_rule_id,booking_type,prior_notice_duration_min,message\nB1,1,30,予約してください\n",
    "networks.txt": "network_id,network_name\nN1,都心\n",
    "route_networks.txt": "network_id,route_id\nN1,R1\nN1,R2\n",
    "areas.txt": "area_id,area_name\nA1,東京\nA2,神田\n",
    "stop_areas.txt": "area_id,stop_id\nA1,S1\nA1,S3\nA2,S4\n",
    "fare_media.txt": "fare_media_id,fare_media_name,fare_media_type\nM1,カード,2\n",
    "rider_categories.txt": "rider_category_id,rider_category_name,is_default_fare_category\nADULT,大人,1\n",
    "fare_products.txt": "fare_product_id,fare_product_name,amount,currency,fare_media_id,rider_category_id\n"
    "P1,普通,210,JPY,M1,ADULT\n",
    "timeframes.txt": "timeframe_group_id,start_time,end_time,service_id\nDAY,00:00:00,24:00:00,WD\n",
    "fare_leg_rules.txt": "leg_group_id,network_id,from_area_id,to_area_id,from_timeframe_group_id,fare_product_id\n"
    "G1,N1,A1,A2,DAY,P1\n",
    "fare_transfer_rules.txt": "from_leg_group_id,to_leg_group_id,fare_transfer_type,duration_limit,"
    "duration_limit_type,fare_product_id\nG1,G1,0,3600,1,P1\n",
    "locations.geojson": json.dumps({"type": "FeatureCollection", "features": [
        {"type": "Feature", "id": "Z1", "properties": {"stop_name": "区域"}, "geometry": ZONE}]}),
}

# The findings that name a file's unavailability: unreadable, not valid UTF-8, not ended, without a required column.
CAUSES = {"ARC_002", "ARC_003", "ARC_004", "ARC_013", "ARC_025", "LOC_012"}
# Facts of the archive entry itself, which hold whether or not its rows can be read.
ENTRY_FACTS = {"ARC_006", "ARC_011"}
PROFILES = ["auto", "v3"]


def without_column(text, column):
    """The CSV text without the column (no cell of the fixture holds a comma)."""
    rows = [line.split(",") for line in text.split("\n")]
    at = rows[0].index(column)
    return "\n".join(",".join(cells[:at] + cells[at + 1:]) if cells != [""] else "" for cells in rows)


def unreadable(name, text):
    """The file made unusable: invalid UTF-8 in a CSV file, a text that is not JSON for the geojson."""
    return "{not json" if name.endswith(".geojson") else text.encode() + b"X\xff\n"


def key(n, with_entity=True):
    # A row whose id column is gone is named by its line alone, so the column case leaves the entity out.
    return (n["rule_id"], n["file"], n["entity_id"] if with_entity else None, n["field"], n["line"])


def report(files, profile):
    return report_of(files, config={"gtfs_jp_profile": profile})


@pytest.fixture(scope="module")
def baselines():
    return {profile: report(RICH_FEED, profile)["notices"] for profile in PROFILES}


def speaking(notices, baseline, file, column):
    """The findings beyond the causes that speak of what `file` would hold: one the readable feed does not give,
    or, with the whole file unreadable, one on that file or whose message names it."""
    whole = column is None
    known = {key(n, whole) for n in baseline}
    named = re.compile(r"(?<![\w.])" + re.escape(file))
    found = []
    for n in notices:
        if n["rule_id"] in ENTRY_FACTS or (n["file"] == file and n["rule_id"] in CAUSES):
            continue
        if key(n, whole) not in known or (whole and (n["file"] == file or named.search(n["message"] or ""))):
            found.append((n["rule_id"], n["file"], n["entity_id"], n["field"], n["line"], n["message"]))
    return found


@pytest.mark.parametrize("profile", PROFILES)
@pytest.mark.parametrize("file", RICH_FEED)
def test_no_finding_speaks_of_an_unavailable_file(baselines, profile, file):
    text = RICH_FEED[file]
    got = report({**RICH_FEED, file: unreadable(file, text)}, profile)
    assert got["partial"]["unavailable_files"] == [file] or file.endswith(".geojson")
    assert speaking(got["notices"], baselines[profile], file, None) == []

    if not file.endswith(".txt"):
        return
    for column in text.split("\n")[0].split(","):
        got = report({**RICH_FEED, file: without_column(text, column)}, profile)
        if not any(n["rule_id"] == "ARC_025" and n["file"] == file and n["field"] == column for n in got["notices"]):
            continue  # an optional column: its absence is data, judged as the checks judge it
        # Only the checks that read the column are skipped; a column no check reads leaves the report complete.
        skipped = got.get("partial", {}).get("skipped_checks", [])
        assert got["validation_status"] == ("PARTIAL" if skipped else "COMPLETE"), column
        assert speaking(got["notices"], baselines[profile], file, column) == [], column
