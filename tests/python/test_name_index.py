import json

import pytest
import quellard

from conftest import make_feed, ok_report, require_records

TODAY = 20260315

FEED = {
    "agency.txt": "agency_id,agency_name,agency_url,agency_timezone\nA1,Kent,https://a.example.org,Europe/Istanbul\n",
    "stops.txt": "stop_id,stop_name,stop_lat,stop_lon\n"
    "S1,Merkez,41.0082,28.9784\nS2,Liman,41.0150,28.9700\nS3,,41.02,28.96\n",
    "routes.txt": "route_id,agency_id,route_short_name,route_long_name,route_type\n"
    "R1,A1,1,Merkez - Liman,3\nR2,A1,,Sahil Hattı,3\n",
    "trips.txt": "route_id,service_id,trip_id,trip_headsign,direction_id,shape_id\n"
    "R1,WD,T1,Liman,0,SH1\nR1,WD,T2,Merkez,1,SH1\nR2,WD,T3,,0,SH2\n",
    # T2 runs past midnight and stays at S2 for two rows; T3's rows are not in stop_sequence order.
    "stop_times.txt": "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
    "T1,08:00:00,08:00:00,S1,1\nT1,08:05:00,08:05:00,S2,2\n"
    "T2,25:10:00,25:10:00,S2,1\nT2,25:12:00,25:12:00,S2,2\nT2,25:20:00,25:20:00,S1,3\n"
    "T3,06:40:00,06:40:00,S3,2\nT3,06:30:00,06:30:00,S1,1\n",
    # Points of SH1 come in reverse sequence order.
    "shapes.txt": "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\n"
    "SH1,41.0150,28.9700,2\nSH1,41.0082,28.9784,1\nSH2,41.0082,28.9784,1\nSH2,41.02,28.96,2\n",
    "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
    "WD,1,1,1,1,1,0,0,20260101,20271231\n",
}

EXPECTED = (
    '{"stops":{"S1":"Merkez","S2":"Liman"},'
    '"routes":{"R1":"1","R2":"Sahil Hattı"},'
    '"trips":{"T1":"Liman","T2":"Merkez"},'
    '"trip_routes":{"T1":"R1","T2":"R1","T3":"R2"},'
    '"trip_directions":{"T1":"0","T2":"1","T3":"0"},'
    '"stop_coords":{"S1":[41.0082,28.9784],"S2":[41.015,28.97],"S3":[41.02,28.96]},'
    '"trip_first_dep":{"T1":"08:00","T2":"01:10","T3":"06:30"},'
    '"shape_routes":{"SH1":[["R1","Gidiş"],["R1","Dönüş"]],"SH2":[["R2","Gidiş"]]},'
    '"shape_coords":{"SH1":[[41.0082,28.9784],[41.015,28.97]],"SH2":[[41.0082,28.9784],[41.02,28.96]]},'
    '"trip_shapes":{"T1":"SH1","T2":"SH1","T3":"SH2"},'
    '"trip_stops":{"T1":["S1","S2"],"T2":["S2","S1"],"T3":["S1","S3"]},'
    '"shape_trips":{"SH1":"T1","SH2":"T3"},'
    '"route_shapes":{"R1":["SH1"],"R2":["SH2"]},'
    '"map_data_deferred":false}'
)

# The name-index map that stays empty when the validator of a file yields no typed records.
SOURCES = {
    "routes": "routes.txt",
    "stop_coords": "stops.txt",
    "trip_routes": "trips.txt",
    "trip_stops": "stop_times.txt",
    "shape_coords": "shapes.txt",
}


def name_index_text(text):
    """The name_index member of a result text exactly as written."""
    start = text.index('"name_index":') + len('"name_index":')
    _, end = json.JSONDecoder().raw_decode(text, start)
    return text[start:end]


def test_name_index_of_a_small_feed():
    text = quellard.validate(make_feed(FEED), TODAY, include_name_index=True)
    report = ok_report(text)
    require_records(report, "routes.txt")
    index = report["name_index"]
    unread = [SOURCES[k] for k in SOURCES if index[k] == {}]
    assert not unread, "no typed records from " + ", ".join(unread)
    assert name_index_text(text) == EXPECTED


# Without the index the run lets the stop_times rows and the shapes' points go early: the rest of the report must
# not tell the difference, with padded ids (whose known-id sets read the shapes) or without.
@pytest.mark.parametrize("padded", [False, True])
def test_the_name_index_changes_nothing_else(padded):
    files = dict(FEED)
    if padded:
        files["trips.txt"] = files["trips.txt"].replace(",SH2\n", ", SH2\n")
    feed = make_feed(files)
    with_index = ok_report(quellard.validate(feed, TODAY, include_name_index=True))
    without = ok_report(quellard.validate(feed, TODAY, include_name_index=False))
    assert ("DQ_016" in {n["rule_id"] for n in without["notices"]}) == padded
    with_index.pop("name_index")
    without.pop("name_index")
    assert without == with_index
