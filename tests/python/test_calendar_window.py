"""Calendars of any length cost what their rows cost: one spanning more than eleven years whose rows cover millions
of days is seen through eleven years around the day of the run, the others are kept whole; the service span of the
report stays exact."""
import datetime
import json

import pytest
import quellard

from conftest import make_feed

TODAY = 20260315
HEADER = "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"


def metrics_of(files):
    return json.loads(quellard.validate(make_feed(files), TODAY))["Ok"]["metrics"]


def days_between(a, b):
    as_date = lambda n: datetime.date(n // 10000, n // 100 % 100, n % 100)
    return (as_date(b) - as_date(a)).days + 1


@pytest.mark.parametrize(
    "start, end",
    [(20200101, 20291231), (20200101, 20301231), (20240101, 20991231), (10101, 99991231)],
    ids=["ten-years", "eleven-years", "open-ended", "year-1-to-9999"],
)
def test_service_span_is_exact_whatever_the_length(minimal_files, quiet_env, start, end):
    minimal_files["calendar.txt"] = HEADER + f"WD,1,1,1,1,1,1,1,{start:08},{end:08}\n"
    metrics = metrics_of(minimal_files)
    assert (metrics["service_start_date"], metrics["service_end_date"]) == (start, end)
    assert metrics["active_service_days"] == days_between(start, end)
    assert metrics["avg_daily_trips"] == 1.0


def test_open_ended_weekday_calendar_with_exceptions(minimal_files, quiet_env):
    # Monday to Friday until 2099; the first Monday is taken out, a Saturday and a day after the range are added.
    minimal_files["calendar.txt"] = HEADER + "WD,1,1,1,1,1,0,0,20240101,20991231\n"
    minimal_files["calendar_dates.txt"] = (
        "service_id,date,exception_type\nWD,20240101,2\nWD,20240106,1\nWD,21000104,1\n"
    )
    weekdays = sum(
        1
        for n in range(days_between(20240101, 20991231))
        if (datetime.date(2024, 1, 1) + datetime.timedelta(days=n)).weekday() < 5
    )
    metrics = metrics_of(minimal_files)
    assert metrics["service_start_date"] == 20240102
    assert metrics["service_end_date"] == 21000104
    assert metrics["active_service_days"] == weekdays - 1 + 2
    # Trips per day come from the same eleven years the calendar keeps, on both sides of the division.
    assert metrics["avg_daily_trips"] == 1.0


def test_many_services_spanning_every_year_used_by_trips(minimal_files, quiet_env):
    # 100 services from year 1 to 9999, each running one trip and each missing its first day; one of them also
    # misses its last day, which the others still run.
    n = 100
    minimal_files["calendar.txt"] = HEADER + "".join(f"X{i},1,1,1,1,1,1,1,00010101,99991231\n" for i in range(n))
    minimal_files["calendar_dates.txt"] = (
        "service_id,date,exception_type\n" + "".join(f"X{i},00010101,2\n" for i in range(n)) + "X0,99991231,2\n"
    )
    minimal_files["trips.txt"] += "".join(f"R1,X{i},TX{i},1\n" for i in range(n))
    minimal_files["stop_times.txt"] += "".join(
        f"TX{i},09:00:00,09:00:00,S1,1\nTX{i},09:05:00,09:05:00,S2,2\n" for i in range(n)
    )
    metrics = metrics_of(minimal_files)
    assert metrics["active_service_days"] == days_between(10101, 99991231) - 1
    assert (metrics["service_start_date"], metrics["service_end_date"]) == (10102, 99991231)


def test_far_future_service_names_the_calendar_end(minimal_files, quiet_env):
    minimal_files["calendar.txt"] = HEADER + "WD,1,1,1,1,1,1,1,20240101,20991231\n"
    report = json.loads(quellard.validate(make_feed(minimal_files), TODAY))["Ok"]
    assert [n["observed_value"] for n in report["notices"] if n["rule_id"] == "CAL_016"] == ["20991231"]


def findings_of(files):
    report = json.loads(quellard.validate(make_feed(files), TODAY))["Ok"]
    return {(n["rule_id"], n["entity_id"]) for n in report["notices"]}


def test_open_ended_calendar_judges_an_old_service_as_a_short_calendar_does(minimal_files, quiet_env):
    # A real feed's open-ended service beside one that ended years ago: the old service keeps its days, so it is
    # judged as expired, not as a service that never runs.
    def with_end(end):
        files = dict(minimal_files)
        files["calendar.txt"] = HEADER + f"WD,1,1,1,1,1,0,0,20150101,{end}\nOLD,1,1,1,1,1,0,0,20100101,20151231\n"
        files["trips.txt"] += "R1,OLD,T2,1\n"
        files["stop_times.txt"] += "T2,09:00:00,09:00:00,S1,1\nT2,09:05:00,09:05:00,S2,2\n"
        return {f for f in findings_of(files) if "OLD" in (f[1] or "") or f[0] == "OPR_011"}

    assert with_end("20991231") == with_end("20191231")
