"""Every language names the values the Turkish message of a finding names."""
import json
import re

import pytest

import quellard

from conftest import make_feed, ok_report

TODAY = 20260315


def notices_in(files, rule, lang):
    report = ok_report(json.loads(quellard.validate(make_feed(files), TODAY, lang=lang)))
    return [n for n in report["notices"] if n["rule_id"] == rule]


def conflicting_transfers(f):
    f["transfers.txt"] = (
        "from_stop_id,to_stop_id,from_trip_id,to_trip_id,transfer_type\nS1,S2,T1,T1,0\nS1,S2,T1,T1,1\n"
    )


def products_without_default(f):
    f["rider_categories.txt"] = (
        "rider_category_id,rider_category_name,is_default_fare_category\nADULT,Yetişkin,0\nCHILD,Çocuk,0\n"
    )
    f["fare_products.txt"] = "fare_product_id,fare_product_name,amount,currency\nP2,Tam,10.00,TRY\nP1,Tam,12.00,TRY\n"


def short_feed_window(f):
    f["feed_info.txt"] = (
        "feed_publisher_name,feed_publisher_url,feed_lang,feed_start_date,feed_end_date\n"
        "P,https://p.example.org,tr,20260101,20260103\n"
    )


def dashed_start_date(f):
    f["calendar.txt"] = f["calendar.txt"].replace("20260101", "2026-01-01")


def exception_date_with_letters(f):
    f["calendar_dates.txt"] = "service_id,date,exception_type\nWD,2026AB01,1\n"


def repeated_transfer_pair(f):
    f["transfers.txt"] = "from_stop_id,to_stop_id,transfer_type\nS1,S2,0\nS1,S2,0\n"


def shared_stop_code(f):
    f["stops.txt"] = f["stops.txt"].replace("S2,102,", "S2,101,")


def repeated_route_name(f):
    f["routes.txt"] += "R2,A1,1,3\n"


def repeated_stop(f):
    f["stops.txt"] += "S2,103,Liman,41.0150,28.9700,1\n"


def departure_past_every_hour(f):
    # Its seconds saturate at the latest time stored, which is no time the feed holds.
    f["stop_times.txt"] = f["stop_times.txt"].replace("08:05:00,S2", "4294967295:00:00,S2")


# The values each finding's Turkish names, which every language must name too.
CASES = [
    ("TRF_016", conflicting_transfers, ["2"], {"en": "first seen on line 2", "fr": "première occurrence : ligne 2"}),
    (
        "RCT_006",
        products_without_default,
        ["2", "ADULT, CHILD"],
        {"en": "each of 2 fare products needs exactly 1 default category"},
    ),
    ("FIN_020", short_feed_window, ["2", "2026-01-01", "2026-01-03"], {"en": "only 2 days (2026-01-01 → 2026-01-03)"}),
    # A count of one takes its noun in the singular.
    (
        "DQ_021",
        repeated_stop,
        ["stops.txt", "1"],
        {"en": "1 duplicate primary key was found", "fr": "1 clé primaire en double a été trouvée"},
    ),
    ("STM_045", departure_past_every_hour, ["4294967295:00:00"], {"en": "a departure time of 4294967295:00:00 —"}),
    # A cell that does not read as its type is worded by the kind of failure.
    ("CAL_003", dashed_start_date, ["start_date", "2026-01-01"], {"en": "expects a date as YYYYMMDD"}),
    ("CLD_002", exception_date_with_letters, ["2026AB01"], {"en": "has an invalid month", "fr": "mois non valide"}),
    ("TRF_012", repeated_transfer_pair, ["S1", "S2", "2"], {"en": "'S1' → 'S2' is repeated (first seen on line 2)"}),
    ("STP_039", shared_stop_code, ["101", "S1", "S2"], {"en": "used by both stop 'S1' and stop 'S2'"}),
    ("RTS_019", repeated_route_name, ["R1, R2"], {"en": "The name '1' is used by more than one route", "ja": "名前「1」"}),
]


@pytest.mark.parametrize("rule,change,values,phrases", CASES, ids=[c[0] for c in CASES])
def test_messages_name_what_the_turkish_names(minimal_files, rule, change, values, phrases):
    change(minimal_files)
    [tr] = notices_in(minimal_files, rule, "tr")
    for value in values:
        assert value in tr["message"]
    for lang in ("en", "ja", "fr"):
        [n] = notices_in(minimal_files, rule, lang)
        assert n["message"] != tr["message"]
        for value in values:
            assert value in n["message"], (lang, n["message"])
        if lang in phrases:
            assert phrases[lang] in n["message"]
        # The arguments stay out of the report.
        assert {k: v for k, v in n.items() if k not in ("title", "message", "remediation")} == {
            k: v for k, v in tr.items() if k not in ("title", "message", "remediation")
        }


def unreadable_max_age(f):
    f["rider_categories.txt"] = (
        "rider_category_id,rider_category_name,is_default_fare_category,min_age,max_age\nADULT,Yetişkin,1,18,x\n"
    )


def unreadable_end_time(f):
    f["timeframes.txt"] = "timeframe_group_id,start_time,end_time,service_id\nTF,06:00:00,25:xx:00,WD\n"


# Remedies that name the column of the finding, not its rule's other column, in every language as in Turkish.
REMEDY_CASES = [
    ("RCT_004", unreadable_max_age, "max_age", "min_age"),
    ("TFR_003", unreadable_end_time, "end_time", "start_time"),
]


def repeated_fare_rule(f):
    f["fare_attributes.txt"] = "fare_id,price,currency_type,payment_method,transfers\nF1,1.00,EUR,0,0\n"
    f["fare_rules.txt"] = "fare_id,route_id\nF1,R1\nF1,R1\n"


def repeated_service_date(f):
    f["calendar_dates.txt"] = "service_id,date,exception_type\nWD,20260316,2\nWD,20260316,2\n"


def repeated_area_stop(f):
    f["areas.txt"] = "area_id,area_name\nA1,Merkez\n"
    f["stop_areas.txt"] = "area_id,stop_id\nA1,S1\nA1,S1\n"


# Keys repeated in a file: the file's one finding is remedied in the file's own words, naming no other file.
DUPLICATE_KEY_CASES = [
    ("stops.txt", repeated_stop, ["stop_id"]),
    ("fare_rules.txt", repeated_fare_rule, []),
    ("calendar_dates.txt", repeated_service_date, ["(service_id, date)"]),
    ("stop_areas.txt", repeated_area_stop, ["(area_id, stop_id)"]),
]


@pytest.mark.parametrize("file,change,keys", DUPLICATE_KEY_CASES, ids=[c[0] for c in DUPLICATE_KEY_CASES])
def test_duplicate_key_remedies_name_their_file_and_key(minimal_files, file, change, keys):
    change(minimal_files)
    remedies = {}
    for lang in ("tr", "en", "ja", "fr"):
        [n] = [n for n in notices_in(minimal_files, "DQ_021", lang) if n["file"] == file]
        remedies[lang] = n["remediation"]
        assert set(re.findall(r"\w+\.txt", n["remediation"])) <= {file}, (lang, n["remediation"])
        for key in keys:
            assert key in n["remediation"], (lang, n["remediation"])
    for lang in ("en", "ja", "fr"):
        assert file in remedies[lang] and remedies[lang] != remedies["tr"], lang


@pytest.mark.parametrize("rule,change,column,other", REMEDY_CASES, ids=[c[0] for c in REMEDY_CASES])
def test_remedies_name_what_the_turkish_names(minimal_files, rule, change, column, other):
    change(minimal_files)
    [tr] = notices_in(minimal_files, rule, "tr")
    assert tr["remediation"].startswith(column)
    for lang in ("en", "ja", "fr"):
        [n] = notices_in(minimal_files, rule, lang)
        assert n["remediation"] != tr["remediation"], lang
        assert column in n["remediation"] and other not in n["remediation"], (lang, n["remediation"])
