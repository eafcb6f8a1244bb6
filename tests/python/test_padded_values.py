"""A typed cell padded with spaces is still its value: the report of a padded feed holds the findings of the
unpadded feed, and the padding is reported once per file by DQ_016, which counts what it suppressed."""
import csv
import io
import os
import subprocess
import sys
import zipfile

import pytest

from conftest import MINIMAL_FEED, report_of

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Free texts are stored trimmed anyway; identifiers keep their stored form and are not padded here.
TEXT_COLUMNS = {
    "agency_name", "stop_name", "stop_desc", "stop_code", "route_short_name", "route_long_name", "route_desc",
    "trip_headsign", "trip_short_name", "stop_headsign", "feed_publisher_name", "feed_version", "platform_code",
    "tts_stop_name", "level_name", "translation", "field_value", "organization_name", "fare_product_name",
    "fare_media_name", "rider_category_name", "table_name", "field_name", "signposted_as", "message",
    "location_group_name", "area_name", "network_name", "agency_official_name", "agency_address",
    "agency_president_pos", "agency_president_name", "office_name", "origin_stop", "via_stop", "destination_stop",
}

RICH_FEED = {
    "agency.txt": "agency_id,agency_name,agency_url,agency_timezone,agency_lang,agency_phone,agency_fare_url,"
    "agency_email\n"
    "A1,Kent,http://a.example.org,Europe/Istanbul,tr,+90 212 555 00 00,https://a.example.org/fares,"
    "info@a.example.org\n",
    "stops.txt": "stop_id,stop_name,stop_lat,stop_lon,location_type,parent_station,wheelchair_boarding,"
    "stop_timezone,stop_url,level_id\n"
    "ST,Merkez İstasyon,41.0080,28.9780,1,,1,Europe/Istanbul,https://a.example.org/st,\n"
    "S1,Merkez,41.0082,28.9784,0,ST,1,,,L0\n"
    "S2,Liman,41.0150,28.9700,0,,2,,,\n"
    "S3,Çarşı,41.0210,28.9600,0,,0,,,\n"
    "E1,Giriş,41.0081,28.9781,2,ST,,,,L0\n",
    "routes.txt": "route_id,agency_id,route_short_name,route_long_name,route_type,route_url,route_color,"
    "route_text_color,route_sort_order,continuous_pickup,continuous_drop_off\n"
    "R1,A1,1,Merkez - Çarşı,3,https://a.example.org/r1,FF0000,FFFFFF,1,1,1\n"
    "R2,A1,2,Liman - Merkez,700,,00FF00,FFFFFF,2,,\n",
    "trips.txt": "route_id,service_id,trip_id,direction_id,shape_id,wheelchair_accessible,bikes_allowed\n"
    "R1,WD,T1,0,SH1,1,1\nR1,WD,T2,1,,1,2\nR2,WE,T3,0,,0,0\n",
    "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence,pickup_type,drop_off_type,"
    "timepoint,shape_dist_traveled\n"
    "T1,08:00:00,08:00:00,S1,1,0,0,1,0\nT1,08:05:00,08:05:00,S2,2,0,0,1,900\n"
    "T1,08:12:00,08:12:00,S3,3,0,0,1,1800\n"
    "T2,09:00:00,09:00:00,S3,1,,,,\nT2,09:07:00,09:07:00,S2,2,,,,\nT2,09:12:00,09:12:00,S1,3,,,,\n"
    "T3,10:00:00,10:00:00,S1,1,,,,\nT3,10:10:00,10:10:00,S3,2,,,,\n",
    "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
    "WD,1,1,1,1,1,0,0,20260101,20271231\nWE,0,0,0,0,0,1,1,20260101,20271231\n",
    "calendar_dates.txt": "service_id,date,exception_type\nWD,20260501,2\nWE,20260501,1\n",
    "shapes.txt": "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence,shape_dist_traveled\n"
    "SH1,41.0082,28.9784,1,0\nSH1,41.0150,28.9700,2,900\nSH1,41.0210,28.9600,3,1800\n",
    "frequencies.txt": "trip_id,start_time,end_time,headway_secs,exact_times\n"
    "T2,09:00:00,12:00:00,600,0\nT3,10:00:00,11:00:00,30,1\n",
    "transfers.txt": "from_stop_id,to_stop_id,transfer_type,min_transfer_time\nS1,S2,2,120\n",
    "levels.txt": "level_id,level_index,level_name\nL0,0,Zemin\n",
    "pathways.txt": "pathway_id,from_stop_id,to_stop_id,pathway_mode,is_bidirectional,length,traversal_time,"
    "stair_count,max_slope,min_width\n"
    "P1,E1,S1,1,1,25.5,30,,0.05,1.5\nP2,S1,E1,2,0,10,20,-12,,1.2\n",
    "feed_info.txt": "feed_publisher_name,feed_publisher_url,feed_lang,default_lang,feed_start_date,feed_end_date,"
    "feed_version,feed_contact_email,feed_contact_url\n"
    "Kent,https://a.example.org,tr,en,20260101,20271231,v1,info@a.example.org,https://a.example.org/contact\n",
    "fare_attributes.txt": "fare_id,price,currency_type,payment_method,transfers,agency_id,transfer_duration\n"
    "F1,15.00,TRY,0,1,A1,3600\n",
    "fare_rules.txt": "fare_id,route_id\nF1,R1\n",
    "attributions.txt": "attribution_id,organization_name,is_producer,is_operator,is_authority,attribution_url,"
    "attribution_email\nAT1,Kent,1,0,0,https://a.example.org,info@a.example.org\n",
    "translations.txt": "table_name,field_name,language,translation,record_id\nstops,stop_name,en,Center,S1\n",
    "timeframes.txt": "timeframe_group_id,start_time,end_time,service_id\nTF1,06:00:00,10:00:00,WD\n",
    "fare_media.txt": "fare_media_id,fare_media_name,fare_media_type\nM1,Kart,2\n",
    "rider_categories.txt": "rider_category_id,rider_category_name,is_default_fare_category,eligibility_url,"
    "min_age,max_age\nRC1,Tam,1,https://a.example.org/tam,18,64\n",
    "fare_products.txt": "fare_product_id,fare_product_name,amount,currency,fare_media_id,rider_category_id\n"
    "FP1,Tek,15.00,TRY,M1,RC1\n",
    "fare_leg_rules.txt": "leg_group_id,fare_product_id,from_timeframe_group_id,rule_priority\nLG1,FP1,TF1,1\n",
    "fare_transfer_rules.txt": "from_leg_group_id,to_leg_group_id,fare_transfer_type,duration_limit,"
    "duration_limit_type,transfer_count\nLG1,LG1,0,3600,1,1\n",
    "booking_rules.txt": "booking_rule_id,booking_type,prior_notice_duration_min,info_url,phone_number\n"
    "BR1,1,30,https://a.example.org/book,+90 212 555 00 00\n",
}


# Flexible service, the GTFS-JP side files and the typed columns the rich feed leaves out.
FLEX_JP_FEED = dict(RICH_FEED, **{
    "agency.txt": "agency_id,agency_name,agency_url,agency_timezone,agency_lang,agency_phone,agency_fare_url,"
    "agency_email,cemv_support\n"
    "A1,Kent,http://a.example.org,Asia/Tokyo,ja,+81 3 5555 0000,https://a.example.org/fares,info@a.example.org,1\n",
    "stops.txt": "stop_id,stop_name,stop_lat,stop_lon,location_type,parent_station,wheelchair_boarding,level_id,"
    "stop_access\n"
    "ST,Merkez İstasyon,41.0080,28.9780,1,,1,,\nS1,Merkez,41.0082,28.9784,0,ST,1,L0,1\n"
    "S2,Liman,41.0150,28.9700,0,,2,,\nS3,Çarşı,41.0210,28.9600,0,,0,,\nE1,Giriş,41.0081,28.9781,2,ST,,L0,\n",
    "routes.txt": "route_id,agency_id,route_short_name,route_long_name,route_type,route_color,route_text_color,"
    "cemv_support\nR1,A1,1,Merkez - Çarşı,3,FF0000,FFFFFF,1\nR2,A1,2,Liman - Merkez,715,00FF00,FFFFFF,\n",
    "trips.txt": "route_id,service_id,trip_id,direction_id,shape_id,wheelchair_accessible,bikes_allowed,cars_allowed,"
    "safe_duration_factor,safe_duration_offset,jp_office_id,jp_pattern_id\n"
    "R1,WD,T1,0,SH1,1,1,1,1.5,60,O1,P1\nR1,WD,T2,1,,1,2,0,,,O1,P1\nR2,WE,T3,0,,0,0,2,,,O1,P1\n",
    "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,location_group_id,stop_sequence,pickup_type,"
    "drop_off_type,timepoint,shape_dist_traveled,start_pickup_drop_off_window,end_pickup_drop_off_window,"
    "pickup_booking_rule_id,drop_off_booking_rule_id\n"
    "T1,08:00:00,08:00:00,S1,,1,0,0,1,0,,,,\nT1,08:05:00,08:05:00,S2,,2,0,0,1,900,,,,\n"
    "T1,08:12:00,08:12:00,S3,,3,0,0,1,1800,,,,\n"
    "T2,,,,LG1,1,2,1,,,09:00:00,11:00:00,BR1,BR1\nT2,,,,LG1,2,1,2,,,09:00:00,11:00:00,BR1,BR1\n"
    "T3,10:00:00,10:00:00,S1,,1,,,,,,,,\nT3,10:10:00,10:10:00,S3,,2,,,,,,,,\n",
    "location_groups.txt": "location_group_id,location_group_name\nLG1,Bölge\n",
    "location_group_stops.txt": "location_group_id,stop_id\nLG1,S2\nLG1,S3\n",
    "booking_rules.txt": "booking_rule_id,booking_type,prior_notice_duration_min,prior_notice_duration_max,"
    "prior_notice_last_day,prior_notice_last_time,prior_notice_start_day,prior_notice_start_time,"
    "prior_notice_service_id,message,booking_url,info_url,phone_number\n"
    "BR1,1,30,600,,,,,,Arayın,https://a.example.org/b,https://a.example.org/i,+90 212 555 00 00\n"
    "BR2,2,,,1,17:00:00,7,08:00:00,WD,Arayın,,,\n",
    "attributions.txt": "attribution_id,organization_name,is_producer,is_operator,is_authority,attribution_url,"
    "attribution_email,attribution_phone\n"
    "AT1,Kent,1,0,0,https://a.example.org,info@a.example.org,+90 212 555 00 00\n",
    "fare_attributes.txt": "fare_id,price,currency_type,payment_method,transfers,agency_id,transfer_duration,"
    "ic_price\nF1,210,JPY,0,1,A1,3600,209\n",
    "agency_jp.txt": "agency_id,agency_official_name,agency_zip_number,agency_address,agency_president_pos,"
    "agency_president_name\nA1,Kent Ulaşım,1000001,Tokyo,Başkan,Ad\n",
    "office_jp.txt": "office_id,office_name,office_url,office_phone\nO1,Ofis,https://a.example.org/o,03-5555-0000\n",
    "routes_jp.txt": "route_id,route_update_date,origin_stop,via_stop,destination_stop\nR1,20240101,Merkez,,Çarşı\n",
    "pattern_jp.txt": "jp_pattern_id,route_update_date,origin_stop,via_stop,destination_stop\n"
    "P1,20240101,Merkez,,Çarşı\n",
    "areas.txt": "area_id,area_name\nAR1,Merkez\n",
    "stop_areas.txt": "area_id,stop_id\nAR1,S1\n",
    "networks.txt": "network_id,network_name\nN1,Kent\n",
    "route_networks.txt": "network_id,route_id\nN1,R1\n",
    "translations.txt": "table_name,field_name,language,translation,record_id,record_sub_id,field_value\n"
    "stops,stop_name,en,Center,S1,,\nstops,stop_name,ja-Hrkt,めるけず,,,Merkez\n",
})


def is_typed(column):
    return not column.endswith("_id") and column != "parent_station" and column not in TEXT_COLUMNS


def rewrite(text, pad):
    """The CSV text written again, every non-blank typed cell padded (leading, both sides or trailing) when `pad`."""
    rows = list(csv.reader(io.StringIO(text)))
    header = rows[0]
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(header)
    for k, row in enumerate(rows[1:]):
        cells = []
        for i, cell in enumerate(row):
            if pad and i < len(header) and is_typed(header[i]) and cell.strip():
                cell = ("  " + cell, " " + cell + " ", cell + "  ")[(k + i) % 3]
            cells.append(cell)
        writer.writerow(cells)
    return out.getvalue()


def report(files, pad, name_index=False):
    texts = {name: rewrite(text, pad) if name.endswith(".txt") else text for name, text in files.items()}
    return report_of(texts, lang="en", name_index=name_index)


def finding_keys(notices):
    """Each finding as (rule, entity, file, line, field, observed value); DQ_016, the byte sizes and the stored
    agency_url that AGN_015 quotes left out."""
    keys = []
    for n in notices:
        if n["rule_id"] == "DQ_016":
            continue
        observed = None if n["rule_id"] in ("ARC_011", "AGN_015") else n.get("observed_value")
        keys.append((n["rule_id"], n.get("entity_id"), n.get("file"), n.get("line"), n.get("field"), observed))
    return sorted(keys, key=repr)


def dq016_by_file(notices):
    return {n["file"]: n for n in notices if n["rule_id"] == "DQ_016"}


def load_sample():
    folder = os.path.join(ROOT, "samples", "minimal")
    return {name: open(os.path.join(folder, name), encoding="utf-8").read() for name in sorted(os.listdir(folder))}


def load_generated(tmp_path):
    out = tmp_path / "generated.zip"
    generator = os.path.join(ROOT, "bench", "gen_feed.py")
    subprocess.run([sys.executable, generator, "--trips", "40", "--stop-times-per-trip", "8", "--shape-points", "2",
                    "-o", str(out)], check=True, capture_output=True)
    with zipfile.ZipFile(out) as zf:
        return {name: zf.read(name).decode("utf-8") for name in zf.namelist()}


def kept_values(result):
    """What the report says of the records' values: the name index and the metrics, counts of notices, scores and
    byte sizes left out."""
    metrics = {k: v for k, v in result["metrics"].items() if not k.endswith(("notice_count", "score"))}
    metrics["file_stats"] = [{k: v for k, v in f.items() if k != "bytes"} for f in metrics["file_stats"]]
    return metrics, result["name_index"]


@pytest.mark.parametrize("feed", ["sample", "generated", "rich", "flex_jp"])
def test_padding_typed_cells_changes_no_finding(feed, tmp_path):
    files = {"sample": load_sample, "rich": lambda: dict(RICH_FEED), "flex_jp": lambda: dict(FLEX_JP_FEED)}.get(
        feed, lambda: load_generated(tmp_path))()
    plain, padded = report(files, False, name_index=True), report(files, True, name_index=True)
    assert finding_keys(padded["notices"]) == finding_keys(plain["notices"])
    assert kept_values(padded) == kept_values(plain)
    # Every padded file is reported for its padding, and no derivative outlives the suppression.
    padded_files = {name for name, text in files.items()
                    if name.endswith(".txt") and rewrite(text, True) != rewrite(text, False)}
    assert set(dq016_by_file(padded["notices"])) == padded_files
    assert not any((n.get("details") or {}).get("whitespace_derived") for n in padded["notices"])


def test_padded_coordinates_are_coordinates(minimal_files):
    plain = report(minimal_files, False, name_index=True)
    minimal_files["stops.txt"] = (
        "stop_id,stop_code,stop_name,stop_lat,stop_lon,wheelchair_boarding\n"
        "S1,101,Merkez,  41.0082, 28.9784,1\nS2,102,Liman,  41.0150, 28.9700,1\n"
    )
    assert "DQ_005c" not in {n["rule_id"] for n in plain["notices"]}
    padded = report(minimal_files, False, name_index=True)
    rules = {n["rule_id"] for n in padded["notices"]}
    assert "DQ_005c" not in rules
    assert not rules & {"STP_006", "STP_007"}
    assert finding_keys(padded["notices"]) == finding_keys(plain["notices"])
    assert padded["name_index"]["stop_coords"] == plain["name_index"]["stop_coords"]
    stops = dq016_by_file(padded["notices"])["stops.txt"]["details"]
    assert int(stops["suppressed_derivative_count"]) > 0
    assert set(stops["suppressed_derivative_rules"].split(", ")) == {"STP_004", "STP_005"}


@pytest.mark.parametrize("url, reported, insecure", [
    (" https://a.example/", False, False),
    ("https://a.example/  ", False, False),
    (" notaurl ", True, False),  # still no URL once trimmed: reported as before
    # The insecure scheme is judged on the stored text: a leading space hides it, a trailing one does not.
    (" http://ulasim.example.org", False, False),
    ("http://ulasim.example.org ", False, True),
])
def test_padded_agency_url(minimal_files, url, reported, insecure):
    minimal_files["agency.txt"] = f"agency_id,agency_name,agency_url,agency_timezone\nA1,Kent,{url},Europe/Istanbul\n"
    notices = report(minimal_files, False)["notices"]
    agn_015 = [n["observed_value"] for n in notices if n["rule_id"] == "AGN_015"]
    assert agn_015 == ([url] if insecure else [])
    agn_003 = [n for n in notices if n["rule_id"] == "AGN_003"]
    agency = dq016_by_file(notices)["agency.txt"]["details"] or {}
    if reported:
        assert [n["observed_value"] for n in agn_003] == [url]
        assert "AGN_003" not in agency.get("suppressed_derivative_rules", "")
    else:
        assert agn_003 == []
        assert "AGN_003" in agency["suppressed_derivative_rules"].split(", ")


@pytest.mark.parametrize("name, key", [("pattern_jp.txt", "jp_pattern_id,route_update_date\nP1"),
                                       ("routes_jp.txt", "route_id,route_update_date\nR1")])
@pytest.mark.parametrize("date, suppressed", [(" 20240101", True), ("2024-01-01 ", False)])
def test_padded_gtfs_jp_update_date(minimal_files, name, key, date, suppressed):
    minimal_files[name] = f"{key},{date}\n"
    notices = report(minimal_files, False)["notices"]
    jpn_016 = [n for n in notices if n["rule_id"] == "JPN_016"]
    details = dq016_by_file(notices)[name]["details"] or {}
    if suppressed:
        assert jpn_016 == []
        assert "JPN_016" in details["suppressed_derivative_rules"].split(", ")
    else:
        assert [n["observed_value"] for n in jpn_016] == [date]


def test_padded_identifier_keeps_its_stored_form(minimal_files):
    # The service " WD" is not WD: the trip loses its calendar, and every finding that follows is the padding's.
    minimal_files["trips.txt"] = "route_id,service_id,trip_id,wheelchair_accessible\nR1, WD,T1,1\n"
    notices = report(minimal_files, False)["notices"]
    trips = dq016_by_file(notices)["trips.txt"]["details"]
    assert trips["identity_whitespace_fields"] == "service_id"
    assert "TRP_003" in trips["suppressed_derivative_rules"].split(", ")
    assert "TRP_003" not in {n["rule_id"] for n in notices}


def cell_of(text, row, column):
    rows = list(csv.reader(io.StringIO(text)))
    return rows[1 + row][rows[0].index(column)]


def with_cell(text, row, column, value):
    """The CSV text with the cell of data row `row` in `column` set to `value`."""
    rows = list(csv.reader(io.StringIO(text)))
    rows[1 + row][rows[0].index(column)] = value
    out = io.StringIO()
    csv.writer(out, lineterminator="\n").writerows(rows)
    return out.getvalue()


# Valid values off the beaten track: signed numbers and an extended route type.
@pytest.mark.parametrize("name, column, value", [
    ("fare_products.txt", "amount", "-1.50"),  # a product that takes money off
    ("levels.txt", "level_index", "-1"),
    ("pathways.txt", "max_slope", "-0.05"),
    ("pathways.txt", "stair_count", "-12"),
    ("fare_transfer_rules.txt", "transfer_count", "-1"),
    ("routes.txt", "route_type", "715"),
])
def test_padded_unusual_valid_value(name, column, value):
    files = dict(RICH_FEED, **{name: with_cell(RICH_FEED[name], 0, column, value)})
    plain = report(files, False)
    files[name] = with_cell(files[name], 0, column, " " + value + " ")
    padded = report(files, False)
    assert finding_keys(padded["notices"]) == finding_keys(plain["notices"])
    assert name in dq016_by_file(padded["notices"])


# Rules whose findings the report sums up in one notice: a padded valid cell beside a broken one is not counted
# with it, it is counted under DQ_016.
@pytest.mark.parametrize("name, column, padded_row, broken_row, broken, rule", [
    ("frequencies.txt", "exact_times", 0, 1, "2", "FRQ_007"),
    ("stops.txt", "stop_lat", 1, 2, "north", "STP_004"),
    ("stops.txt", "stop_lon", 1, 2, "east", "STP_005"),
    ("transfers.txt", "min_transfer_time", 0, 1, "soon", "TRF_005"),
])
def test_padded_cell_beside_a_summed_up_finding(name, column, padded_row, broken_row, broken, rule):
    text = RICH_FEED[name] + ("S2,S3,2,60\n" if name == "transfers.txt" else "")
    files = dict(RICH_FEED, **{name: with_cell(text, broken_row, column, broken)})
    plain = report(files, False)
    files[name] = with_cell(files[name], padded_row, column, "  " + cell_of(files[name], padded_row, column))
    padded = report(files, False)
    assert finding_keys(padded["notices"]) == finding_keys(plain["notices"])
    assert rule in dq016_by_file(padded["notices"])[name]["details"]["suppressed_derivative_rules"].split(", ")


def with_row_again(text, column, first, second):
    """The CSV text with its first data row given again: `column` holds `first` in the row and `second` in its copy."""
    rows = list(csv.reader(io.StringIO(text)))
    at = rows[0].index(column)
    copy = list(rows[1])
    rows[1][at], copy[at] = first, second
    rows.insert(2, copy)
    out = io.StringIO()
    csv.writer(out, lineterminator="\n").writerows(rows)
    return out.getvalue()


# The rich feed, publishable, with the fares v2 areas and networks and the flexible location groups.
KEYS_FEED = dict(RICH_FEED, **{name: FLEX_JP_FEED[name] for name in (
    "areas.txt", "stop_areas.txt", "networks.txt", "route_networks.txt", "location_groups.txt",
    "location_group_stops.txt")})


# A key padded on both rows, or on one of them, is still given twice: keys are judged trimmed, and the repeat
# makes the feed unpublishable where an unpadded one does.
@pytest.mark.parametrize("feed, name, column, rules, publishable", [
    (KEYS_FEED, "agency.txt", "agency_id", {"AGN_010"}, False),
    (KEYS_FEED, "stops.txt", "stop_id", {"STP_001", "DQ_021"}, False),
    (KEYS_FEED, "routes.txt", "route_id", {"RTS_001", "DQ_021"}, False),
    (KEYS_FEED, "trips.txt", "trip_id", {"TRP_001", "DQ_021"}, False),
    (KEYS_FEED, "calendar.txt", "service_id", {"CAL_001"}, False),
    (KEYS_FEED, "pathways.txt", "pathway_id", {"PTH_001"}, False),
    (KEYS_FEED, "levels.txt", "level_id", {"LVL_001"}, False),
    (KEYS_FEED, "fare_attributes.txt", "fare_id", {"FAR_001"}, False),
    (KEYS_FEED, "areas.txt", "area_id", {"ARS_001"}, False),
    (KEYS_FEED, "networks.txt", "network_id", {"NET_001"}, False),
    (KEYS_FEED, "rider_categories.txt", "rider_category_id", {"RCT_001"}, False),
    (KEYS_FEED, "fare_media.txt", "fare_media_id", {"FMD_001"}, False),
    (KEYS_FEED, "fare_products.txt", "fare_product_id", {"FPD_001"}, False),
    (KEYS_FEED, "booking_rules.txt", "booking_rule_id", {"BKR_019"}, False),
    (KEYS_FEED, "transfers.txt", "from_stop_id", {"TRF_012"}, False),
    (KEYS_FEED, "location_groups.txt", "location_group_id", {"DQ_021"}, True),
    (KEYS_FEED, "attributions.txt", "attribution_id", {"DQ_021"}, True),
    (KEYS_FEED, "route_networks.txt", "route_id", {"DQ_021"}, True),
    (KEYS_FEED, "stop_areas.txt", "area_id", {"DQ_021"}, True),
    (KEYS_FEED, "calendar_dates.txt", "service_id", {"DQ_021"}, True),
    (FLEX_JP_FEED, "office_jp.txt", "office_id", {"JPN_014"}, None),
    (FLEX_JP_FEED, "pattern_jp.txt", "jp_pattern_id", {"JPN_017"}, None),
])
@pytest.mark.parametrize("padding", ["both", "one"])
def test_padded_key_given_twice_is_a_duplicate(feed, name, column, rules, publishable, padding):
    key = cell_of(feed[name], 0, column)
    first = " " + key if padding == "both" else key
    files = dict(feed, **{name: with_row_again(feed[name], column, first, " " + key)})
    result = report_of(files)
    assert rules <= {n["rule_id"] for n in result["notices"] if n.get("file") == name}
    assert name in dq016_by_file(result["notices"])
    if publishable is not None:
        assert result["reports"]["r1"]["publishable"] is publishable


# The flexible GTFS-JP feed with every fares v2 reference, and attributions and transfers that name routes and trips.
REFS_FEED = dict(FLEX_JP_FEED, **{
    "fare_leg_rules.txt": "leg_group_id,network_id,from_area_id,to_area_id,fare_product_id,from_timeframe_group_id,"
    "to_timeframe_group_id,rule_priority\nLG1,N1,AR1,AR1,FP1,TF1,TF1,1\n",
    "fare_transfer_rules.txt": "from_leg_group_id,to_leg_group_id,fare_product_id,fare_transfer_type,duration_limit,"
    "duration_limit_type,transfer_count\nLG1,LG1,FP1,0,3600,1,1\n",
    "transfers.txt": "from_stop_id,to_stop_id,from_route_id,to_route_id,from_trip_id,to_trip_id,transfer_type,"
    "min_transfer_time\nS1,S2,R1,R2,T1,T3,2,120\n",
    "fare_leg_join_rules.txt": "from_network_id,to_network_id,from_stop_id,to_stop_id\nN1,N1,S1,S2\n",
    "attributions.txt": "attribution_id,agency_id,route_id,trip_id,organization_name,is_producer\n"
    "AT1,A1,,,Kent,1\nAT2,,R1,,Kent,1\nAT3,,,T1,Kent,1\n",
})


# A padded reference to another file's id is the padding's finding alone: reported once, as DQ_016 of its file.
@pytest.mark.parametrize("name, column, row", [
    ("routes.txt", "agency_id", 0),
    ("stops.txt", "parent_station", 1),
    ("stops.txt", "level_id", 1),
    ("trips.txt", "jp_office_id", 0),
    ("trips.txt", "jp_pattern_id", 0),
    ("stop_times.txt", "stop_id", 5),
    ("stop_times.txt", "location_group_id", 3),
    ("stop_times.txt", "pickup_booking_rule_id", 3),
    ("stop_times.txt", "drop_off_booking_rule_id", 3),
    ("frequencies.txt", "trip_id", 0),
    ("transfers.txt", "from_route_id", 0),
    ("transfers.txt", "to_route_id", 0),
    ("transfers.txt", "from_trip_id", 0),
    ("fare_attributes.txt", "agency_id", 0),
    ("fare_rules.txt", "fare_id", 0),
    ("timeframes.txt", "service_id", 0),
    ("fare_products.txt", "fare_media_id", 0),
    ("fare_products.txt", "rider_category_id", 0),
    ("fare_leg_rules.txt", "network_id", 0),
    ("fare_leg_rules.txt", "from_area_id", 0),
    ("fare_leg_rules.txt", "to_area_id", 0),
    ("fare_leg_rules.txt", "fare_product_id", 0),
    ("fare_leg_rules.txt", "from_timeframe_group_id", 0),
    ("fare_leg_rules.txt", "to_timeframe_group_id", 0),
    ("fare_transfer_rules.txt", "fare_product_id", 0),
    ("fare_leg_join_rules.txt", "from_network_id", 0),
    ("fare_leg_join_rules.txt", "to_network_id", 0),
    ("fare_leg_join_rules.txt", "from_stop_id", 0),
    ("fare_leg_join_rules.txt", "to_stop_id", 0),
    ("booking_rules.txt", "prior_notice_service_id", 1),
    ("location_group_stops.txt", "location_group_id", 0),
    ("location_group_stops.txt", "stop_id", 0),
    ("stop_areas.txt", "area_id", 0),
    ("stop_areas.txt", "stop_id", 0),
    ("route_networks.txt", "network_id", 0),
    ("route_networks.txt", "route_id", 0),
    ("agency_jp.txt", "agency_id", 0),
    ("routes_jp.txt", "route_id", 0),
    ("translations.txt", "record_id", 0),
    ("attributions.txt", "agency_id", 0),
    ("attributions.txt", "route_id", 1),
    ("attributions.txt", "trip_id", 2),
])
def test_padded_reference_is_only_its_padding(name, column, row):
    plain = report_of(REFS_FEED)
    files = dict(REFS_FEED, **{name: with_cell(REFS_FEED[name], row, column, " " + cell_of(REFS_FEED[name], row, column))})
    padded = report_of(files)
    assert finding_keys(padded["notices"]) == finding_keys(plain["notices"])
    assert name in dq016_by_file(padded["notices"])


# A key padded where it is defined joins the clean references to it: they are its padding's findings, counted
# under the DQ_016 of the defining file.
@pytest.mark.parametrize("name, column, rule", [
    ("levels.txt", "level_id", "STP_015"),
    ("fare_media.txt", "fare_media_id", "FPD_004"),
    ("timeframes.txt", "timeframe_group_id", "FLG_005"),
    ("areas.txt", "area_id", "SAR_001"),
    ("location_groups.txt", "location_group_id", "XFL_022"),
])
def test_padded_defining_key_joins_its_references(name, column, rule):
    plain = report_of(REFS_FEED)
    files = dict(REFS_FEED, **{name: with_cell(REFS_FEED[name], 0, column, " " + cell_of(REFS_FEED[name], 0, column))})
    padded = report_of(files)
    assert finding_keys(padded["notices"]) == finding_keys(plain["notices"])
    assert rule in dq016_by_file(padded["notices"])[name]["details"]["suppressed_derivative_rules"].split(", ")
