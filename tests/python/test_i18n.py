import hashlib
import json

import pytest

import quellard

from conftest import make_feed


def fatal_of(text):
    return json.loads(text)["Fatal"]


# The fatal error's message in each catalogue language, beside the Turkish one it replaces.
FATAL_PREFIXES = {
    "en": "The ZIP archive could not be opened: ",
    "fr": "L'archive ZIP n'a pas pu être ouverte : ",
    "ja": "ZIPアーカイブを開けませんでした：",
}


@pytest.mark.parametrize("lang", FATAL_PREFIXES)
def test_fatal_message_follows_language(lang):
    tr = fatal_of(quellard.validate(b"", 20240101, lang="tr"))
    found = fatal_of(quellard.validate(b"", 20240101, lang=lang))
    assert found["code"] == tr["code"] == "ZipUnreadable"
    assert found.get("params") == tr.get("params")
    params = found.get("params", {})
    assert params["variant"].startswith("archive")
    prefix = FATAL_PREFIXES[lang]
    assert found["message"].startswith(prefix)
    if params["variant"] == "archive":
        assert found["message"] == prefix + params.get("detail", "")
    assert found["message"] != tr["message"]
    assert "açılamadı" in tr["message"]


def test_fatal_message_is_english_by_default():
    assert fatal_of(quellard.validate(b"", 20240101)) == fatal_of(quellard.validate(b"", 20240101, lang="en"))


@pytest.mark.parametrize(
    "lang,count_phrase",
    [("ja", "の1行に"), ("fr", "sur 1 ligne ;"), ("en", "in 1 row;")],
)
def test_count_phrase_of_a_whitespace_summary_in_the_report_language(minimal_files, lang, count_phrase):
    minimal_files["stops.txt"] = minimal_files["stops.txt"].replace("41.0082", " 41.0082")
    report = json.loads(quellard.validate(make_feed(minimal_files), 20240101, lang=lang))["Ok"]
    [summary] = [n for n in report["notices"] if n["rule_id"] == "DQ_016"]
    assert count_phrase in summary["message"]
    assert summary["observed_value"] == "1 rows"


@pytest.mark.parametrize(
    "lang,headway",
    [("ja", "運行間隔は14401秒"), ("fr", "intervalle de 14401 s"), ("en", "headway of 14401 s")],
)
def test_headway_of_a_frequency_in_the_report_language(minimal_files, lang, headway):
    minimal_files["frequencies.txt"] = "trip_id,start_time,end_time,headway_secs\nT1,06:00:00,10:00:00,14401\n"
    report = json.loads(quellard.validate(make_feed(minimal_files), 20240101, lang=lang))["Ok"]
    [long_headway] = [n for n in report["notices"] if n["rule_id"] == "FRQ_006"]
    assert headway in long_headway["message"]
    assert long_headway["observed_value"] == "14401s (240dk)"


FLEX_HEADER = (
    "trip_id,arrival_time,departure_time,stop_id,stop_sequence,pickup_type,drop_off_type,"
    "start_pickup_drop_off_window,end_pickup_drop_off_window\n"
)

# Each case: the files it changes, the rule, the text of the finding looked at, and what the English text must say
# that the Turkish says.
CATALOGUE_CASES = {
    "ARC_013 of a file read whole": (
        {"stops.txt": "stop_id,stop_name,stop_lat,stop_lon\nS1,Merkez,41.0082,28.9784\nS2,\"Liman,41.0150,28.9700\n"},
        "ARC_013", "message", "the rest of the record could not be read",
    ),
    "ARC_013 of a streamed file": (
        {"trips.txt": "route_id,service_id,trip_id\nR1,WD,T1\nR1,WD,\"T2\n"},
        "ARC_013", "message", "the rest of the record could not be read",
    ),
    "STM_051 of an empty pickup_type": (
        {"stop_times.txt": FLEX_HEADER + "T1,,,S1,1,,2,08:00:00,09:00:00\n"},
        "STM_051", "message", "pickup_type=0 is forbidden",
    ),
    "STM_051 of pickup_type 3": (
        {"stop_times.txt": FLEX_HEADER + "T1,,,S1,1,3,2,08:00:00,09:00:00\n"},
        "STM_051", "message", "pickup_type=3 is forbidden",
    ),
    "STM_052 of an empty drop_off_type": (
        {"stop_times.txt": FLEX_HEADER + "T1,,,S1,1,2,,08:00:00,09:00:00\n"},
        "STM_052", "message", "the GTFS reference counts the empty value as 0",
    ),
    "LOC_012 of a root without a text type": (
        {"locations.geojson": "[1, 2]"}, "LOC_012", "message", "must be 'FeatureCollection'; none was found.",
    ),
    "LOC_012 of a root without features": (
        {"locations.geojson": '{"type": "FeatureCollection"}'}, "LOC_012", "message",
        "The 'features' array of 'locations.geojson' is missing or invalid.",
    ),
    "LOC_012 of another root type": (
        {"locations.geojson": '{"type": "featurecollection"}'}, "LOC_012", "message",
        "must be 'FeatureCollection'; found: 'featurecollection'.",
    ),
    "LOC_012 of a document that is no JSON": (
        {"locations.geojson": "{"}, "LOC_012", "message", "not be read as a valid GeoJSON document: EOF while parsing",
    ),
    "LOC_012 of a file that cannot be read": (
        {"locations.geojson": b"\0" * (17 << 20)}, "LOC_012", "message", "decompression guard tripped.",
    ),
    "ARC_013 of a header too long to read": (
        # Hex digits, so that the header passes the compression ratio guard.
        {"trips.txt": "route_id,service_id,trip_id," + hashlib.shake_256(b"h").hexdigest(8 << 20) + "\nR1,WD,T1,\n"},
        "ARC_013", "message", "the header row does not end within the first 16 MiB",
    ),
    "CAL_006 of a dates-only service": (
        {
            "calendar.txt": "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,"
            "end_date\nWD,0,0,0,0,0,0,0,20260101,20271231\n",
            "calendar_dates.txt": "service_id,date,exception_type\nWD,20260316,1\n",
        },
        "CAL_006", "remediation", "no action is needed",
    ),
    "DQ_019 of a route description": (
        {"routes.txt": "route_id,agency_id,route_short_name,route_long_name,route_desc,route_type\n"
         "R1,A1,1,Merkez Hattı,merkez ile liman arası,3\n"},
        "DQ_019", "remediation", "Write the route description in title case",
    ),
    "FLJ_004 of a join rule without to_stop_id": (
        {"networks.txt": "network_id,network_name\nN1,Ag\n",
         "fare_leg_join_rules.txt": "from_network_id,to_network_id,from_stop_id,to_stop_id\nN1,N1,S1,\n"},
        "FLJ_004", "remediation", "Fill in both stop fields together, or leave both empty.",
    ),
}

# Letters of Turkish that neither English nor Japanese texts have; French keeps its own ç and ü.
TURKISH_LETTERS = {"en": "çğıİöşüÇĞÖŞÜ", "ja": "çğıİöşüÇĞÖŞÜ", "fr": "ğıİşĞŞ"}
SENTENCE_ENDS = {"en": ".", "ja": "。", "fr": "."}


@pytest.mark.parametrize("case", CATALOGUE_CASES)
def test_catalogue_texts_say_all_the_turkish_says(minimal_files, case):
    files, rule, text, says = CATALOGUE_CASES[case]
    minimal_files.update(files)
    feed = make_feed(minimal_files)

    def finding(lang):
        notices = json.loads(quellard.validate(feed, 20260315, lang=lang))["Ok"]["notices"]
        [found] = [n for n in notices if n["rule_id"] == rule]
        return found

    turkish = finding("tr")
    for lang in ("en", "ja", "fr"):
        found = finding(lang)
        assert (found.get("observed_value"), found.get("expected_value")) == (
            turkish.get("observed_value"), turkish.get("expected_value")), lang
        assert found[text].endswith(SENTENCE_ENDS[lang]), (lang, found[text])
        assert not set(found[text]) & set(TURKISH_LETTERS[lang]), (lang, found[text])
        if lang == "en":
            assert says in found[text], found[text]
