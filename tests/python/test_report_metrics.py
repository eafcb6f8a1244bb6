import json

import quellard

from conftest import make_feed, ok_report

TODAY = 20240315


def metrics_of(files):
    text = quellard.validate(make_feed(files), TODAY)
    result = json.loads(text)
    return text, ok_report(result)["metrics"]


def test_one_weekday_service_over_a_year(minimal_files):
    minimal_files["calendar.txt"] = (
        "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
        "WD,1,1,1,1,1,0,0,20240101,20241231\n"
    )
    minimal_files["feed_info.txt"] = (
        "feed_publisher_name,feed_publisher_url,feed_lang,feed_start_date,feed_end_date,feed_version\n"
        "Kent,https://kent.example.org,tr,20240101,x,1\n"
    )
    text, m = metrics_of(minimal_files)
    assert (m["stop_count"], m["route_count"], m["trip_count"], m["shape_count"]) == (2, 1, 1, 0)
    assert (m["feed_start_date"], m["feed_end_date"]) == (20240101, None)
    assert (m["is_gtfs_jp"], m["gtfs_jp_profile"]) == (False, None)
    assert m["active_service_days"] == 262
    assert '"avg_daily_trips":1.0,' in text
    assert (m["service_start_date"], m["service_end_date"]) == (20240101, 20241231)
    names = [s["name"] for s in m["file_stats"]]
    assert names == sorted(names) and "feed_info.txt" in names
