"""Calendars of any length cost what their rows cost: one spanning more than eleven years is seen through eleven
years around the day of the run, a shorter one is kept whole."""
import datetime
import json

import pytest
import quellard

from conftest import make_feed

TODAY = 20260315
HEADER = "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"


def metrics_of(files):
    return json.loads(quellard.validate(make_feed(files), TODAY))["Ok"]["metrics"]


def plus_days(yyyymmdd, days):
    d = datetime.date(yyyymmdd // 10000, yyyymmdd // 100 % 100, yyyymmdd % 100) + datetime.timedelta(days=days)
    return d.year * 10000 + d.month * 100 + d.day


@pytest.mark.parametrize(
    "start, end, first, last",
    [
        # Ten years and more up to eleven: every date stays.
        (20200101, 20291231, 20200101, 20291231),
        (20200101, 20301231, 20200101, 20301231),
        # An open-ended service: eleven years from its start, which lies within five and a half years of today.
        (20240101, 20991231, 20240101, plus_days(20240101, 4017)),
        # A service from year 1 to 9999: the eleven years centred on today.
        (10101, 99991231, plus_days(TODAY, -2009), plus_days(TODAY, 2008)),
    ],
    ids=["ten-years", "eleven-years", "open-ended", "year-1-to-9999"],
)
def test_long_calendars_are_seen_through_eleven_years(minimal_files, quiet_env, start, end, first, last):
    minimal_files["calendar.txt"] = HEADER + f"WD,1,1,1,1,1,1,1,{start:08},{end:08}\n"
    metrics = metrics_of(minimal_files)
    assert (metrics["service_start_date"], metrics["service_end_date"]) == (first, last)


def test_many_services_spanning_every_year_used_by_trips(minimal_files, quiet_env):
    # 100 services from year 1 to 9999, each running one trip; the services keep the same eleven years.
    n = 100
    minimal_files["calendar.txt"] = HEADER + "".join(f"X{i},1,1,1,1,1,1,1,00010101,99991231\n" for i in range(n))
    minimal_files["trips.txt"] += "".join(f"R1,X{i},TX{i},1\n" for i in range(n))
    minimal_files["stop_times.txt"] += "".join(
        f"TX{i},09:00:00,09:00:00,S1,1\nTX{i},09:05:00,09:05:00,S2,2\n" for i in range(n)
    )
    metrics = metrics_of(minimal_files)
    assert metrics["active_service_days"] == 4018
    assert metrics["service_start_date"] == plus_days(TODAY, -2009)
