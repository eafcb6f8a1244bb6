import io
import json
import struct
import zipfile
import zlib

import pytest

import quellard

from conftest import RECORD_COUNTS, make_feed, ok_report, report_of

TODAY = 20260315
REQUIRED = ["agency.txt", "stops.txt", "routes.txt", "trips.txt", "stop_times.txt"]
K1_RULES = {"ARC_004", "ARC_007", "ARC_008", "ARC_023", "ARC_024", "ARC_027", "ARC_031", "ARC_035", "ARC_036",
            "LOC_012"}


def run(feed):
    if isinstance(feed, dict):
        feed = make_feed(feed)
    return json.loads(quellard.validate(feed, TODAY, lang="tr"))


def fatal_of(feed):
    result = run(feed)
    assert list(result) == ["Fatal"], result
    return result["Fatal"]


def k1_findings(report):
    """(rule, entity id, observed) of the archive-level findings; the report orders notices its own way."""
    found = [n for n in report["notices"] if n["rule_id"] in K1_RULES]
    return sorted((n["rule_id"], n["entity_id"] or "", n["observed_value"] or "") for n in found)


def findings(*items):
    return sorted((rule, entity or "", observed or "") for rule, entity, observed in items)


def archive(entries):
    """A deflated archive of (ZipInfo or name, bytes) pairs."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as zf:
        for info, data in entries:
            zf.writestr(info, data)
    return buf.getvalue()


def stored_archive(names):
    """A stored archive of empty entries, assembled directly: quick for very many entries."""
    local, central = bytearray(), bytearray()
    for name in names:
        raw = name.encode()
        offset = len(local)
        local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0, 0, 0, 0, len(raw), 0) + raw
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0, 0, 0, 0, len(raw), 0, 0, 0, 0,
                               0, offset) + raw
    count = len(names)
    tail = b""
    if count > 0xFFFF:
        zip64_at = len(local) + len(central)
        tail = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, len(central), len(local))
        tail += struct.pack("<IIQI", 0x07064B50, 0, zip64_at, 1)
        count = 0xFFFF
    eocd = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), len(local), 0)
    return bytes(local + central + tail + eocd)


def test_empty_input_cannot_be_opened():
    fatal = fatal_of(b"")
    assert fatal["code"] == "ZipUnreadable"
    assert fatal["params"]["variant"] == "archive"
    assert fatal["message"] == "ZIP arşivi açılamadı: " + fatal["params"]["detail"]


def test_damaged_directory_is_diagnosed(minimal_files):
    feed = bytearray(make_feed(minimal_files))
    eocd = feed.rfind(b"PK\x05\x06")
    feed[eocd + 16:eocd + 20] = struct.pack("<I", len(feed) + 100)
    fatal = fatal_of(bytes(feed))
    assert fatal["code"] == "ZipUnreadable"
    assert fatal["params"]["variant"] == "archive.cd_signature"
    assert fatal["params"]["cd_offset"] == str(len(feed) + 100)
    assert fatal["params"]["eocd"] == str(eocd)
    assert fatal["message"].endswith(". Kütüphane hatası: " + fatal["params"]["detail"])


@pytest.mark.parametrize("count, refused", [(100000, False), (100001, True)])
def test_entry_limit_names_the_limit(count, refused):
    result = run(stored_archive([f"d/{i}" for i in range(count)]))
    if not refused:
        assert "Ok" in result
        return
    fatal = result["Fatal"]
    assert fatal["code"] == "ResourceLimit"
    assert fatal["message"] == "ZIP merkezi dizini 100000 girdilik güvenlik sınırını aşıyor."
    assert fatal["params"] == {"variant": "zip_entries", "limit": "100000"}


@pytest.mark.parametrize("last, refused", [(256, False), (257, True)])
def test_name_metadata_limit(last, refused):
    names = [f"d{i:03}/".ljust(65535, "x") for i in range(256)] + ["e/".ljust(last, "y")]
    result = run(stored_archive(names))
    if not refused:
        assert "Ok" in result
        return
    assert result["Fatal"]["code"] == "ResourceLimit"
    assert result["Fatal"]["message"] == "ZIP merkezi dizini 16777216 bayt metadata sınırını aşıyor."
    assert result["Fatal"]["params"] == {"variant": "zip_metadata", "limit": "16777216"}


def test_nothing_but_stray_files_leaves_every_required_file_unavailable():
    report = report_of({"readme.md": "hello", "notes.txt": "a,b\n1,2\n"})
    assert report["validation_status"] == "PARTIAL"
    assert report["partial"]["unavailable_files"] == REQUIRED
    assert report["partial"]["root_structural_errors"] == []
    assert k1_findings(report) == findings(
        ("ARC_007", "readme.md", "readme.md"),
        ("ARC_007", "notes.txt", "notes.txt"),
        *[("ARC_004", f, f) for f in REQUIRED],
        ("ARC_008", None, None),
    )


def test_feed_in_one_top_folder_is_read_from_there(minimal_files):
    report = report_of({"gtfs/": b"", **{"gtfs/" + k: v for k, v in minimal_files.items()}})
    assert report["partial"]["root_structural_errors"] == ["GTFS dosyaları ZIP kökünde değil; kök öneki 'gtfs/'"]
    assert report["partial"]["unavailable_files"] == []
    assert k1_findings(report) == findings(*[("ARC_024", "gtfs/" + k, "gtfs/" + k) for k in minimal_files])
    assert sorted(s["name"] for s in report["metrics"]["file_stats"]) == sorted(minimal_files)


def test_backslash_names_share_the_top_folder(minimal_files):
    report = report_of({"gtfs\\" + k: v for k, v in minimal_files.items()})
    assert report["partial"]["root_structural_errors"] == ["GTFS dosyaları ZIP kökünde değil; kök öneki 'gtfs/'"]
    assert k1_findings(report) == findings(*[("ARC_024", "gtfs\\" + k, "gtfs\\" + k) for k in minimal_files])
    assert sorted(s["name"] for s in report["metrics"]["file_stats"]) == sorted(minimal_files)


def test_top_folder_without_every_required_file_is_not_a_root(minimal_files):
    del minimal_files["routes.txt"]
    report = report_of({"gtfs/" + k: v for k, v in minimal_files.items()})
    assert report["partial"]["root_structural_errors"] == [
        "GTFS .txt dosyaları birden fazla/derin alt dizinde bulundu; kök keşfi güvenli değil"
    ]
    assert report["partial"]["unavailable_files"] == REQUIRED
    assert report["metrics"]["file_stats"] == []
    assert k1_findings(report) == findings(
        *[("ARC_024", "gtfs/" + k, "gtfs/" + k) for k in minimal_files],
        *[("ARC_004", f, f) for f in REQUIRED],
        ("ARC_008", None, None),
    )


CLASSIFIED = [
    ("__MACOSX/._stops.txt", []),
    ("__MACOSX", []),
    ("readme.md", [("ARC_007", "readme.md", "readme.md")]),
    ("docs/readme.md", []),
    ("docs/", []),
    ("old/Stops.CSV", [("ARC_007", "old/Stops.CSV", "old/Stops.CSV")]),
    ("old\\routes.bak", [("ARC_007", "old\\routes.bak", "old\\routes.bak")]),
    ("old/stops", []),
    ("STOPS.TXT", [("ARC_007", "STOPS.TXT", "STOPS.TXT")]),
    ("nested.zip", [("ARC_023", "nested.zip", "nested.zip")]),
    ("x/nested.zip", [("ARC_023", "x/nested.zip", "x/nested.zip")]),
    ("deep/er/notes.txt", [("ARC_024", "deep/er/notes.txt", "deep/er/notes.txt")]),
]


@pytest.mark.parametrize("name, expected", CLASSIFIED)
def test_entry_classification(minimal_files, name, expected):
    report = report_of({**minimal_files, name: b"x"})
    assert k1_findings(report) == findings(*expected)


def test_unix_mode_without_owner_read(minimal_files):
    unix = zipfile.ZipInfo("feed_info.txt")
    unix.create_system = 3
    unix.external_attr = 0o100200 << 16
    dos = zipfile.ZipInfo("levels.txt")
    dos.create_system = 0
    dos.external_attr = 0x01  # read-only: still readable by the owner
    entries = list(minimal_files.items()) + [(unix, "feed_publisher_name\n"), (dos, "level_id\n")]
    assert k1_findings(report_of(archive(entries))) == findings(("ARC_027", "feed_info.txt", "100200"))


def test_feed_level_findings_after_the_scan(minimal_files):
    del minimal_files["calendar.txt"]
    del minimal_files["stops.txt"]
    minimal_files["agency.txt"] = "agency_name,agency_url,agency_timezone\n"
    minimal_files["translations.txt"] = "table_name,field_name,language,translation\n"
    report = report_of(minimal_files)
    assert k1_findings(report) == findings(
        ("ARC_004", "stops.txt", "stops.txt"),
        ("ARC_035", "agency.txt", "agency.txt"),
        ("ARC_008", None, None),
        ("ARC_031", None, None),
    )
    assert report["partial"]["unavailable_files"] == ["stops.txt"]


def streamed_archive(files):
    """An archive written as a stream: every entry has a data descriptor."""

    class Sink(io.RawIOBase):
        def __init__(self):
            self.data = bytearray()

        def writable(self):
            return True

        def write(self, b):
            self.data += b
            return len(b)

    sink = Sink()
    with zipfile.ZipFile(sink, "w", zipfile.ZIP_DEFLATED) as zf:
        for name, content in files.items():
            zf.writestr(name, content)
    return bytes(sink.data)


def test_data_descriptor_that_contradicts_the_directory(minimal_files):
    feed = streamed_archive(minimal_files)
    assert k1_findings(report_of(feed)) == []
    damaged = bytearray(feed)
    at = damaged.find(b"PK\x07\x08")
    damaged[at + 4:at + 8] = b"\0\0\0\0"
    report = report_of(bytes(damaged))
    assert k1_findings(report) == findings(("ARC_036", None, "1"))
    assert [n["message"] for n in report["notices"] if n["rule_id"] == "ARC_036"] == [
        "ZIP arşivinde 1 girdinin akış başlığı merkez diziniyle çelişiyor; arşivi akıştan okuyan araçlar dosyayı "
        "açamaz."
    ]


def erase_second_local_header(feed):
    second = feed.find(b"PK\x03\x04", 1)
    feed[second:second + 4] = b"XXXX"


def break_crc_of_the_first_entry(feed):
    at = feed.find(b"PK\x01\x02")  # central record of agency.txt, the first entry
    feed[at + 16:at + 20] = struct.pack("<I", 1)


@pytest.mark.parametrize("damage, variant, params, message", [
    pytest.param(erase_second_local_header, "entry_index", {"index": "1"}, "ZIP dosyası okunamadı (index 1): ",
                 id="entry whose local header is gone"),
    pytest.param(break_crc_of_the_first_entry, "entry_read", {"file": "agency.txt"}, "'agency.txt' okunamadı: ",
                 id="crc mismatch of a feed file"),
])
def test_damaged_entry_ends_the_run(minimal_files, damage, variant, params, message):
    feed = bytearray(make_feed(minimal_files))
    damage(feed)
    fatal = fatal_of(bytes(feed))
    assert fatal["code"] == "ZipUnreadable"
    assert fatal["params"]["variant"] == variant
    assert {key: fatal["params"][key] for key in params} == params
    assert fatal["message"] == message + fatal["params"]["detail"]


BOMB = b"\0" * (17 << 20)  # compresses far beyond 100:1


def test_unreadable_locations_geojson_is_a_finding(minimal_files):
    report = report_of({**minimal_files, "locations.geojson": BOMB})
    assert k1_findings(report) == findings(("LOC_012", "locations.geojson", "decompression guard tripped"))
    assert report["partial"]["unavailable_files"] == ["locations.geojson"]


def test_bomb_in_a_feed_file_ends_the_run(minimal_files):
    fatal = fatal_of({**minimal_files, "feed_info.txt": BOMB})
    assert fatal["code"] == "DecompressionLimit"
    assert fatal["params"]["variant"] == "ratio"
    assert fatal["params"]["file"] == "feed_info.txt"
    assert fatal["params"]["cap"] == "100"
    assert int(fatal["params"]["decompressed"]) > 16777216
    compressed = zlib.compressobj(6, zlib.DEFLATED, -15)
    assert fatal["params"]["compressed"] == str(len(compressed.compress(BOMB) + compressed.flush()))


SHAPES = "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\nSH1,41.0082,28.9784,1\nSH1,41.0150,28.9700,2\n"
CALENDAR_DATES = "service_id,date,exception_type\nWD,20260320,2\n"
# A row more for each file, so that the copy read shows in its row count.
EXTRA_ROW = {
    "agency.txt": "A2,Baska,https://b.example.org,Europe/Istanbul\n",
    "stops.txt": "S3,103,Kule,41.02,28.96,1\n",
    "routes.txt": "R2,A1,2,3\n",
    "calendar.txt": "WE,0,0,0,0,0,1,1,20260101,20271231\n",
    "trips.txt": "R1,WD,T2,1\n",
    "stop_times.txt": "T1,08:09:00,08:09:00,S1,3\n",
    "shapes.txt": "SH1,41.0210,28.9600,3\n",
    "calendar_dates.txt": "WD,20260321,2\n",
}


# The record counts of files with one record per row (shapes.txt counts shapes, not points).
ROW_RECORDS = {name: metric for name, metric in RECORD_COUNTS.items() if name != "shapes.txt"}


def with_duplicate_entry(files, name, first, second):
    """An archive of `files` where `name` is stored twice: `first`, then `second`."""
    import warnings

    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as zf, warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the duplicate name is the point
        for other, text in files.items():
            if other != name:
                zf.writestr(other, text)
        zf.writestr(name, first)
        zf.writestr(name, second)
    return buf.getvalue()


# Of a name stored twice, every stage reads the copy K1 classifies: the last. Its size, its rows, and its
# unreadability alone speak for the file.
@pytest.mark.parametrize("name", list(EXTRA_ROW))
@pytest.mark.parametrize("copies", ["readable", "damaged_last", "damaged_first"])
def test_a_name_stored_twice_is_read_from_one_copy(minimal_files, name, copies):
    files = dict(minimal_files, **{"shapes.txt": SHAPES, "calendar_dates.txt": CALENDAR_DATES})
    text = files[name].encode()
    longer = text + EXTRA_ROW[name].encode()
    damaged = text.replace(b"\n", b"\xff\n", 1)
    first, second = {"readable": (text, longer), "damaged_last": (text, damaged),
                     "damaged_first": (damaged, longer)}[copies]
    report = ok_report(run(with_duplicate_entry(files, name, first, second)))
    of_file = [n for n in report["notices"] if n.get("file") == name]
    stats = {s["name"]: s for s in report["metrics"]["file_stats"]}
    if copies == "damaged_last":
        assert "ARC_002" in {n["rule_id"] for n in of_file}
        assert name in report["partial"]["unavailable_files"]
        # Nothing is claimed about the rows of the copy that could not be read.
        assert not [n for n in of_file if not n["rule_id"].startswith("ARC_")]
        assert name not in stats or stats[name]["rows"] == 0
        if name in ROW_RECORDS:
            assert report["metrics"][ROW_RECORDS[name]] == 0
    else:
        assert "ARC_002" not in {n["rule_id"] for n in of_file}
        assert [n["observed_value"] for n in of_file if n["rule_id"] == "ARC_011"] == [f"{len(longer)} bytes"]
        assert stats[name]["rows"] == longer.count(b"\n") - 1
        if name in ROW_RECORDS:
            assert report["metrics"][ROW_RECORDS[name]] == longer.count(b"\n") - 1
