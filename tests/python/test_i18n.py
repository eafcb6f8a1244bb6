import json

import pytest

import quellard

from conftest import make_feed


def fatal_of(text):
    return json.loads(text)["Fatal"]


def test_fatal_message_follows_language():
    en = fatal_of(quellard.validate(b"", 20240101))
    tr = fatal_of(quellard.validate(b"", 20240101, lang="tr"))
    assert en["code"] == tr["code"] == "ZipUnreadable"
    assert en.get("params") == tr.get("params")
    params = en.get("params", {})
    assert params["variant"].startswith("archive")
    assert en["message"].startswith("The ZIP archive could not be opened: ")
    if params["variant"] == "archive":
        assert en["message"] == "The ZIP archive could not be opened: " + params.get("detail", "")
    assert en["message"] != tr["message"]
    assert "açılamadı" in tr["message"]


def test_every_catalogue_language_localises_the_fatal_message():
    en = fatal_of(quellard.validate(b"", 20240101, lang="en"))
    for lang in ("ja", "fr"):
        other = fatal_of(quellard.validate(b"", 20240101, lang=lang))
        assert other["code"] == en["code"]
        assert other["message"] != fatal_of(quellard.validate(b"", 20240101, lang="tr"))["message"]


def test_french_fatal_message():
    en = fatal_of(quellard.validate(b"", 20240101, lang="en"))
    fr = fatal_of(quellard.validate(b"", 20240101, lang="fr"))
    assert fr["code"] == en["code"] == "ZipUnreadable"
    assert fr.get("params") == en.get("params")
    params = fr.get("params", {})
    assert fr["message"].startswith("L'archive ZIP n'a pas pu être ouverte : ")
    if params["variant"] == "archive":
        assert fr["message"] == "L'archive ZIP n'a pas pu être ouverte : " + params.get("detail", "")


def test_japanese_fatal_message():
    en = fatal_of(quellard.validate(b"", 20240101, lang="en"))
    ja = fatal_of(quellard.validate(b"", 20240101, lang="ja"))
    assert ja["code"] == en["code"] == "ZipUnreadable"
    assert ja.get("params") == en.get("params")
    params = ja.get("params", {})
    assert ja["message"].startswith("ZIPアーカイブを開けませんでした：")
    if params["variant"] == "archive":
        assert ja["message"] == "ZIPアーカイブを開けませんでした：" + params.get("detail", "")


@pytest.mark.parametrize(
    "lang,count_phrase",
    [("ja", "（1行）"), ("fr", "(1 ligne(s))"), ("en", "(1 rows)")],
)
def test_count_phrase_of_a_whitespace_summary_in_the_report_language(minimal_files, lang, count_phrase):
    minimal_files["stops.txt"] = minimal_files["stops.txt"].replace("41.0082", " 41.0082")
    report = json.loads(quellard.validate(make_feed(minimal_files), 20240101, lang=lang))["Ok"]
    [summary] = [n for n in report["notices"] if n["rule_id"] == "DQ_016"]
    assert count_phrase in summary["message"]
    assert summary["observed_value"] == "1 rows"


@pytest.mark.parametrize(
    "lang,headway",
    [("ja", "14401秒（240分）"), ("fr", "14401 s (240 min)"), ("en", "14401 s (240 min)")],
)
def test_headway_of_a_frequency_in_the_report_language(minimal_files, lang, headway):
    minimal_files["frequencies.txt"] = "trip_id,start_time,end_time,headway_secs\nT1,06:00:00,10:00:00,14401\n"
    report = json.loads(quellard.validate(make_feed(minimal_files), 20240101, lang=lang))["Ok"]
    [long_headway] = [n for n in report["notices"] if n["rule_id"] == "FRQ_006"]
    assert headway in long_headway["message"]
    assert long_headway["observed_value"] == "14401s (240dk)"
