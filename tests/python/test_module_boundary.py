import inspect
import json
import os
import subprocess
import sys

import pytest

import quellard


def test_module_attributes():
    assert quellard.__version__ == "0.16.0"
    assert quellard.__all__ == ["validate", "__version__"]
    assert str(inspect.signature(quellard.validate)) == (
        "(feed, today, config_json='{}', include_name_index=False, lang='en')"
    )
    assert issubclass(quellard.PanicException, BaseException)
    assert not issubclass(quellard.PanicException, Exception)


class FakeNumpyBool:
    """Stands in for numpy.bool_ without importing numpy."""

    def __init__(self, v):
        self.v = v

    def __bool__(self):
        return self.v


FakeNumpyBool.__module__ = "numpy"
FakeNumpyBool.__name__ = "bool_"


class FakeNumpyBool2(FakeNumpyBool):
    pass


FakeNumpyBool2.__module__ = "numpy"
FakeNumpyBool2.__name__ = "bool"


class NoBool:
    pass


NoBool.__module__ = "numpy"
NoBool.__name__ = NoBool.__qualname__ = "bool_"


class Index:
    def __index__(self):
        return 20240101


BINDING_ERRORS = [
    ((b"", 1, "{}", False, "en", 6), {}, "validate() takes from 2 to 5 positional arguments but 6 were given"),
    ((b"",), {"tody": 1}, "validate() got an unexpected keyword argument 'tody'"),
    ((b"", 1), {"feed": b""}, "validate() got multiple values for argument 'feed'"),
    ((), {"today": 1}, "validate() missing 1 required positional argument: 'feed'"),
    ((b"",), {}, "validate() missing 1 required positional argument: 'today'"),
    ((), {}, "validate() missing 2 required positional arguments: 'feed' and 'today'"),
    ((), {"lang": "en"}, "validate() missing 2 required positional arguments: 'feed' and 'today'"),
]


@pytest.mark.parametrize("args,kwargs,text", BINDING_ERRORS)
def test_binding_errors(args, kwargs, text):
    with pytest.raises(TypeError) as exc:
        quellard.validate(*args, **kwargs)
    assert str(exc.value) == text
    assert not getattr(exc.value, "__notes__", None)


def test_non_text_keyword_is_unexpected():
    with pytest.raises(TypeError, match="unexpected keyword argument"):
        quellard.validate(b"", 1, **{"lang": "en", "x y": 1})


CONVERSION_ERRORS = [
    ((bytearray(b"x"), 20240101), {}, TypeError, "'bytearray' object is not an instance of 'bytes'", "feed"),
    ((memoryview(b"x"), 20240101), {}, TypeError, "'memoryview' object is not an instance of 'bytes'", "feed"),
    (("x", 20240101), {}, TypeError, "'str' object is not an instance of 'bytes'", "feed"),
    ((None, 20240101), {}, TypeError, "'None' is not an instance of 'bytes'", "feed"),
    ((b"", 2**32), {}, OverflowError, "number too large to fit in target type", "today"),
    ((b"", -1), {}, OverflowError, None, "today"),
    ((b"", 2**64), {}, OverflowError, None, "today"),
    ((b"", 20240101.0), {}, TypeError, None, "today"),
    ((b"", 1), {"config_json": None}, TypeError, "'None' is not an instance of 'str'", "config_json"),
    ((b"", 1), {"config_json": "\ud800"}, UnicodeEncodeError, None, "config_json"),
    ((b"", 1), {"include_name_index": 1}, TypeError, "'int' object is not an instance of 'bool'",
     "include_name_index"),
    ((b"", 1), {"include_name_index": NoBool()}, TypeError,
     "object of type '<class 'numpy.bool_'>' does not define a '__bool__' conversion", "include_name_index"),
    ((b"", 1), {"lang": 5}, TypeError, "'int' object is not an instance of 'str'", "lang"),
    # The first failing conversion wins, in parameter order.
    ((bytearray(), -1), {"lang": 5}, TypeError, "'bytearray' object is not an instance of 'bytes'", "feed"),
]


@pytest.mark.parametrize("args,kwargs,exc_type,text,param", CONVERSION_ERRORS)
def test_conversion_errors(args, kwargs, exc_type, text, param):
    with pytest.raises(exc_type) as exc:
        quellard.validate(*args, **kwargs)
    assert type(exc.value) is exc_type
    if text is not None:
        assert str(exc.value) == text
    assert exc.value.__notes__ == [f"while processing '{param}'"]


@pytest.mark.parametrize("lang", ["EN", "en ", "e", "", "de", "e\0n"])
def test_unknown_language(lang):
    with pytest.raises(ValueError) as exc:
        quellard.validate(b"", 1, config_json="not json", lang=lang)
    assert str(exc.value) == f"unknown language '{lang}'; expected tr, en, ja or fr"


@pytest.mark.parametrize(
    "today,flag",
    [(0, False), (2**32 - 1, True), (True, FakeNumpyBool(True)), (Index(), FakeNumpyBool2(False))],
)
def test_accepted_values(today, flag):
    out = quellard.validate(b"", today, include_name_index=flag)
    assert isinstance(out, str)
    assert set(json.loads(out)) <= {"Ok", "Fatal"}


@pytest.mark.parametrize("lang", ["tr", "en", "ja", "fr"])
@pytest.mark.parametrize("feed", [b"", b"PK\x03\x04garbage", bytes(range(256)) * 10, b"\xff" * 100])
def test_any_bytes_give_one_json_object(feed, lang):
    out = quellard.validate(feed, 20240101, lang=lang)
    assert isinstance(out, str)
    parsed = json.loads(out)
    assert len(parsed) == 1 and next(iter(parsed)) in ("Ok", "Fatal")


def test_fatal_envelope_shape():
    parsed = json.loads(quellard.validate(b"", 20240101, lang="tr"))
    fatal = parsed["Fatal"]
    assert list(fatal)[:2] == ["code", "message"]
    assert fatal["code"] == "ZipUnreadable"
    if "params" in fatal:
        assert fatal["params"] and list(fatal["params"]) == sorted(fatal["params"])


def _run_child(code, env):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=120)


def test_gtfs_quiet_set_on_import_only_when_absent():
    env = {k: v for k, v in os.environ.items() if k != "GTFS_QUIET"}
    # Both views: os.environ and the process environment that the stage timers read.
    code = (
        "import ctypes, os, quellard; v = ctypes.CDLL(None).getenv; v.restype = ctypes.c_char_p; "
        "print(repr(os.environ['GTFS_QUIET']), repr(v(b'GTFS_QUIET').decode()))"
    )
    assert _run_child(code, env).stdout.strip() == "'1' '1'"
    assert _run_child(code, {**env, "GTFS_QUIET": "0"}).stdout.strip() == "'0' '0'"
    assert _run_child(code, {**env, "GTFS_QUIET": ""}).stdout.strip() == "'' ''"


@pytest.mark.parametrize(
    "remove",
    ['del os.environ["GTFS_QUIET"]', 'os.environ.pop("GTFS_QUIET", None)', 'os.unsetenv("GTFS_QUIET")'],
)
def test_timing_lines_follow_gtfs_quiet(remove):
    env = {k: v for k, v in os.environ.items() if k != "GTFS_QUIET"}
    res = _run_child(f"import os, quellard; {remove}; quellard.validate(b'', 20240101)", env)
    assert res.returncode == 0, res.stderr
    lines = [l for l in res.stderr.splitlines() if l.startswith("[timing] ")]
    # An unreadable archive stops after K1: exactly one line.
    assert len(lines) == 1 and lines[0].startswith("[timing] K1-parse: ") and lines[0].endswith("ms")


def test_no_timing_lines_while_gtfs_quiet_is_set():
    env = {k: v for k, v in os.environ.items() if k != "GTFS_QUIET"}
    assert "[timing]" not in _run_child("import quellard; quellard.validate(b'', 20240101)", env).stderr




@pytest.mark.parametrize("lang", ["tr", "ja"])
def test_long_report_of_many_byte_characters_reads_whole(minimal_files, lang):
    # Thousands of findings quoting a Turkish name make the report's parts longer than a mebibyte each, so the text
    # is decoded in pieces cut between characters; every character must come through as it was written.
    from conftest import make_feed

    headsign = "ŞİŞLİ MERKEZ ÇAĞLAYAN"
    # Each trip also lacks stop times: two findings a trip, within the bound of the whole list.
    rows = "".join(f"R1,WD,T{i},{headsign}\n" for i in range(1, 4901))
    minimal_files["trips.txt"] = "route_id,service_id,trip_id,trip_headsign\n" + rows
    result = json.loads(quellard.validate(make_feed(minimal_files), 20260315, "{}", False, lang))["Ok"]
    quoted = [n for n in result["notices"] if n["rule_id"] == "DQ_018" and n["entity_type"] == "Trip"]
    assert len(quoted) >= 4900
    assert {n["observed_value"] for n in quoted} == {headsign}
    assert len({n["title"] for n in quoted}) == 1
    assert all(headsign in n["message"] for n in quoted) or lang == "ja"
    assert "\ufffd" not in json.dumps(result, ensure_ascii=False)


@pytest.mark.parametrize(
    "headsign",
    ["CAFÉ CRÈME", "ŞİŞLİ MERKEZ", "GARE 🚌 NORD", "CAFÉ THEN ŞİŞLİ", "🚌 THEN CAFÉ"],
    ids=["latin1", "wide", "astral", "latin1-then-wide", "astral-first"],
)
@pytest.mark.parametrize("trips", [4900, 400], ids=["long", "mid"])
def test_long_reports_made_one_after_another_read_whole(minimal_files, headsign, trips):
    # The str of a long report is made in room the heap keeps from call to call, as wide as its widest character
    # (that of a report under a mebibyte too, when its wide characters make the str one); whether the caller holds
    # the strs of earlier calls or lets them go, each must come through as the first did.
    from conftest import make_feed

    rows = "".join(f"R1,WD,T{i},{headsign}\n" for i in range(1, trips + 1))
    minimal_files["trips.txt"] = "route_id,service_id,trip_id,trip_headsign\n" + rows
    feed = make_feed(minimal_files)
    first = quellard.validate(feed, 20260315)
    size = len(first.encode())
    assert size > 1 << 20 if trips == 4900 else 1 << 18 < size < 1 << 20
    held = [first]
    for call in range(6):
        text = quellard.validate(feed, 20260315)
        assert text == first
        if call % 2 == 0:
            held.append(text)
    quoted = {n["observed_value"] for n in json.loads(held[-1])["Ok"]["notices"] if n["rule_id"] == "DQ_018"}
    assert headsign in quoted
