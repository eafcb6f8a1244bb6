"""Archives that are damaged, careless or built to hurt: read one way by every stage, in bounded memory, and never
reported as sound."""
import io
import json
import os
import struct
import subprocess
import sys
import warnings
import zipfile
import zlib

import pytest

import quellard

from conftest import MINIMAL_FEED, make_feed, report_of

TODAY = 20260315
STOP_TIMES_HEADER = "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"


def run(feed):
    return json.loads(quellard.validate(feed, TODAY, lang="tr"))


def fatal_of(feed):
    result = run(feed)
    assert list(result) == ["Fatal"], str(result)[:2000]
    return result["Fatal"]


def local_header(raw, data, crc, size):
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0, crc, len(data), size, len(raw), 0) + raw + data


def central_record(raw, data, crc, size, offset):
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0, crc, len(data), size, len(raw), 0, 0,
                       0, 0, 0, offset) + raw


def assemble(entries, count=None):
    """A stored archive of (name, bytes, local header offset or None) with the directory count `count` (the true
    count when None; wrapped at 16 bits, no ZIP64 record); entries with an offset share an earlier local header."""
    local, central = bytearray(), bytearray()
    for name, data, offset in entries:
        raw, crc = name.encode(), zlib.crc32(data)
        if offset is None:
            offset = len(local)
            local += local_header(raw, data, crc, len(data))
        central += central_record(raw, data, crc, len(data), offset)
    n = (len(entries) if count is None else count) & 0xFFFF
    eocd = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, n, n, len(central), len(local), 0)
    return bytes(local + central + eocd)


def feed_entries(files=None):
    return [(name, content.encode(), None) for name, content in (files or MINIMAL_FEED).items()]


def test_records_that_share_a_local_header_make_the_archive_unreadable():
    entries = feed_entries()
    entries += [(f"extra{i}.txt", entries[0][1], 0) for i in range(1100)]  # all point at agency.txt's header
    fatal = fatal_of(assemble(entries))
    assert (fatal["code"], fatal["params"]["variant"]) == ("ZipUnreadable", "archive")
    assert fatal["params"]["detail"] == "entries 'agency.txt' and 'extra0.txt' share the local header at offset 0"


def test_entries_whose_data_overlap_make_the_archive_unreadable():
    feed = bytearray(make_feed(MINIMAL_FEED, zipfile.ZIP_STORED))
    # The second entry's local header is moved one byte back, into the first entry's data.
    directory = feed.index(struct.pack("<I", 0x02014B50))
    second = feed.index(struct.pack("<I", 0x02014B50), directory + 4)
    offset = struct.unpack_from("<I", feed, second + 42)[0]
    struct.pack_into("<I", feed, second + 42, offset - 1)
    feed[offset - 1:offset - 1 + 4] = struct.pack("<I", 0x04034B50)
    fatal = fatal_of(bytes(feed))
    assert fatal["code"] == "ZipUnreadable"
    assert fatal["params"]["detail"] == f"entries 'agency.txt' and 'stops.txt' overlap at offset {offset - 1}"


@pytest.mark.parametrize(
    "padding, count, outcome",
    [(70000, None, "Ok"), (100001, None, "Fatal"), (70000, 65535, "Ok"), (100001 - 6, 65535, "Fatal")],
    ids=["70000", "100001", "70000-count-65535", "100001-count-65535"],
)
def test_directory_is_read_past_a_wrapped_count(padding, count, outcome):
    # The feed files come after the first 65,535 records; the count says 70,000 + 6 (or more) modulo 65,536, or
    # 65,535 with no record of the true count.
    entries = [(f"junk/{i}.dat", b"", None) for i in range(padding)] + feed_entries()
    result = run(assemble(entries, count))
    assert list(result) == [outcome]
    if outcome == "Ok":
        assert result["Ok"]["validation_status"] == "COMPLETE"
    else:
        assert result["Fatal"]["params"]["variant"] == "zip_entries"


@pytest.mark.parametrize("file", ["stop_times.txt", "trips.txt"])
def test_a_name_that_occurs_twice_is_read_from_one_copy(file, quiet_env):
    files = dict(MINIMAL_FEED)
    if file == "stop_times.txt":
        first = files[file]
        second = "stop_sequence,stop_id,trip_id,arrival_time,departure_time\n1,S1,T1,08:00:00,08:00:00\n" \
                 "2,S2,T1,08:05:00,08:05:00\n"
    else:
        first = "trip_id,service_id,route_id\nT1,WD,R1\n"
        second = files[file]
    buf = io.BytesIO()
    with warnings.catch_warnings(), zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as zf:
        warnings.simplefilter("ignore")  # the duplicate name is the point
        for name, content in files.items():
            zf.writestr(name, first if name == file else content)
        zf.writestr(file, second)
    report = report_of(buf.getvalue())
    alone = report_of(make_feed(dict(files, **{file: second})))
    # Read as one file, the copy K1 classified (the later one): the findings are those of that copy alone.
    def serious(r):
        return sorted((n["rule_id"], n["line"]) for n in r["notices"] if n["severity"] in ("CRITICAL", "HIGH"))
    assert serious(report) == serious(alone)
    assert report["metrics"]["trip_count"] == 1


def test_a_second_locations_geojson_replaces_the_first(quiet_env):
    def locations(fid):
        square = [[[28.9, 41.0], [28.91, 41.0], [28.91, 41.01], [28.9, 41.01], [28.9, 41.0]]]
        return json.dumps({"type": "FeatureCollection", "features": [
            {"type": "Feature", "id": fid, "properties": {}, "geometry": {"type": "Polygon", "coordinates": square}}]})
    files = dict(MINIMAL_FEED)
    files["stop_times.txt"] = STOP_TIMES_HEADER.replace("\n", ",location_id\n") + \
        "T1,08:00:00,08:00:00,S1,1,\nT1,08:05:00,08:05:00,,2,z1\n"
    buf = io.BytesIO()
    with warnings.catch_warnings(), zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as zf:
        warnings.simplefilter("ignore")
        for name, content in files.items():
            zf.writestr(name, content)
        zf.writestr("locations.geojson", "{not json")
        zf.writestr("locations.geojson", locations("z1"))
        zf.writestr("locations.geojson", locations("z2"))
    report = report_of(buf.getvalue())
    assert [n["entity_id"] for n in report["notices"] if n["rule_id"] == "XFL_025"] == ["z1"]
    assert "locations.geojson" not in report.get("partial", {}).get("unavailable_files", [])


def test_an_unknown_file_is_read_for_its_header_only(quiet_env):
    files = dict(MINIMAL_FEED)
    files["notes.txt"] = "a" * (16 << 20)  # one line of 16 MiB, no line end
    report = report_of(make_feed(files))
    assert [n["observed_value"] for n in report["notices"] if n["file"] == "notes.txt"] == [
        "notes.txt", f"{16 << 20} bytes"]


# Unknown files are read ahead side by side; each keeps the findings of its own bytes, in archive order.
UNKNOWN_ENTRIES = {
    "a_lone_cr.txt": b"x,y\r1,2\n",
    "b_not_utf8.txt": b"x,y\n\xff\xfe\n",
    "c_cr_at_end.txt": b"x,y\r",
    "d_plain.txt": b"x,y\n1,2\n",
}


def test_many_unknown_files_keep_their_own_findings(quiet_env):
    files = dict(MINIMAL_FEED)
    for k in range(70):  # more than one batch read ahead
        files.update({f"{k:02d}{name}": data for name, data in UNKNOWN_ENTRIES.items()})
    report = report_of(make_feed(files))
    found = [(n["file"], n["rule_id"], n["observed_value"]) for n in report["notices"]
             if n["file"] and n["file"][:2].isdigit()]
    expected = []
    for k in range(70):
        for name, data in UNKNOWN_ENTRIES.items():
            file = f"{k:02d}{name}"
            if b"\r" in data:
                expected.append((file, "ARC_026", "CR not followed by LF"))
            expected += [(file, "ARC_011", f"{len(data)} bytes"), (file, "ARC_007", file)]
    assert sorted(found) == sorted(expected)


def test_a_bomb_among_unknown_files_ends_the_run_as_read_in_turn(quiet_env):
    files = dict(MINIMAL_FEED)
    files.update({f"n{k}.txt": "a,b\n" for k in range(5)})
    files["n5.txt"] = bytes(40 << 20)  # zeros: past the ratio once past 16 MiB
    files.update({f"n{k}.txt": "a,b\n" for k in range(6, 9)})
    fatal = fatal_of(make_feed(files))
    assert fatal["code"] == "DecompressionLimit"
    assert fatal["params"]["file"] == "n5.txt"


def with_crc(feed, name, crc):
    """`feed` with the CRC-32 of `name` changed in its local header and directory record."""
    feed = bytearray(feed)
    raw = name.encode()
    for signature, at in ((0x04034B50, 14), (0x02014B50, 16)):
        start = 0
        while (start := feed.find(struct.pack("<I", signature), start)) >= 0:
            name_at = start + (30 if signature == 0x04034B50 else 46)
            if feed[name_at:name_at + len(raw)] == raw:
                struct.pack_into("<I", feed, start + at, crc)
            start += 4
    return bytes(feed)


@pytest.mark.parametrize("file", ["trips.txt", "stop_times.txt", "shapes.txt", "calendar_dates.txt"])
def test_a_damaged_streamed_file_ends_the_run(file):
    files = dict(MINIMAL_FEED)
    files.setdefault("shapes.txt", "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\nSH,41.0,29.0,1\n")
    files.setdefault("calendar_dates.txt", "service_id,date,exception_type\nWD,20260101,2\n")
    fatal = fatal_of(with_crc(make_feed(files), file, 0x12345678))
    assert (fatal["code"], fatal["params"]["variant"], fatal["params"]["file"]) == ("ZipUnreadable", "entry_read", file)
    assert fatal["params"]["detail"].startswith(f"CRC-32 mismatch in '{file}'")


def test_a_hole_far_into_stop_times_ends_the_run():
    rows = "".join(f"T{i},08:{i % 60:02d}:00,08:{i % 60:02d}:00,S{i % 977},{i}\n" for i in range(700000))
    files = dict(MINIMAL_FEED, **{"stop_times.txt": STOP_TIMES_HEADER + rows})
    assert len(files["stop_times.txt"]) > 24 << 20
    feed = bytearray(make_feed(files))
    info = zipfile.ZipFile(io.BytesIO(bytes(feed))).getinfo("stop_times.txt")
    hole = info.header_offset + 30 + len("stop_times.txt") + info.compress_size * 9 // 10
    feed[hole:hole + 4096] = bytes(4096)
    fatal = fatal_of(bytes(feed))
    assert (fatal["code"], fatal["params"]["variant"], fatal["params"]["file"]) == (
        "ZipUnreadable", "entry_read", "stop_times.txt")


def test_a_damaged_unknown_file_ends_the_run_as_read_in_turn():
    # Read ahead by the fast inflater, whose failure is read again through the guard: the error is the guard's.
    files = dict(MINIMAL_FEED)
    files.update({f"n{k}.txt": "a,b\n" * (k + 1) * 5000 for k in range(4)})
    fatal = fatal_of(with_crc(make_feed(files), "n2.txt", 0x12345678))
    assert (fatal["code"], fatal["params"]["variant"], fatal["params"]["file"]) == (
        "ZipUnreadable", "entry_read", "n2.txt")
    assert fatal["params"]["detail"].startswith("CRC-32 mismatch in 'n2.txt'")


def repeated(row, n):
    return row * n


ROUTES_HEADER = "route_id,agency_id,route_short_name,route_type\n"
TRIPS_HEADER = "route_id,service_id,trip_id\n"


def long_trip(rows, dist=False):
    """stop_times.txt of trip T1 calling at S1 and S2 in turn, `rows` rows long, and of T2 calling at S3 and S4."""
    header = STOP_TIMES_HEADER.rstrip("\n") + (",shape_dist_traveled\n" if dist else "\n")
    return header + "".join(f"T1,08:00:00,08:00:00,S{1 + k % 2},{k + 1}" + (f",{k * 5000}\n" if dist else "\n")
                            for k in range(rows)) + \
        ("" if dist else "T2,09:00:00,09:00:00,S3,1\nT2,09:05:00,09:05:00,S4,2\n")


FOUR_STOPS = MINIMAL_FEED["stops.txt"] + "S3,103,Iskele,41.0100,28.9750,1\nS4,104,Carsi,41.0120,28.9760,1\n"
TRANSFERS_HEADER = "from_stop_id,to_stop_id,from_trip_id,to_trip_id,transfer_type\n"
SHAPES_HEADER = "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence,shape_dist_traveled\n"
# Shapes whose largest distance is 900 and 2,000,000: T1's rows of long_trip(400) reach 1,995,000.
TWO_SHAPES = SHAPES_HEADER + "SH1,41.0082,28.9784,1,0\nSH1,41.0150,28.9700,2,900\n" \
    "SH2,41.0082,28.9784,1,0\nSH2,41.0150,28.9700,2,2000000\n"


# Ids repeated thousands of times: each id is judged once, whatever its records, and still judged as one record of
# it would be. (rule, the entity ids, or observed values where there is none, it must name; files)
REPEATED_IDS = {
    "a route listed again and again, whose trip never runs": (
        "XFL_012", ["R1"],
        {"routes.txt": ROUTES_HEADER + repeated("R1,A1,1,3\n", 4000),
         "trips.txt": TRIPS_HEADER + repeated("R1,WD,TX\n", 4000)}),
    "a route listed again and again, one of whose trips runs": (
        "XFL_012", [],
        {"routes.txt": ROUTES_HEADER + repeated("R1,A1,1,3\n", 4000),
         "trips.txt": TRIPS_HEADER + repeated("R1,WD,TX\n", 4000) + "R1,WD,T1\n"}),
    "two routes listed in turn, one served and one not": (
        "XFL_012", ["R2"],
        {"routes.txt": ROUTES_HEADER + repeated("R1,A1,1,3\nR2,A1,2,3\n", 2000),
         "trips.txt": TRIPS_HEADER + repeated("R2,WD,TX\nR1,WD,TY\n", 2000) + "R1,WD,T1\n"}),
    "transfers from a long trip at stops only another trip calls at, in turn": (
        "XFL_021", ["S3", "S4"],
        {"stops.txt": FOUR_STOPS, "trips.txt": TRIPS_HEADER + "R1,WD,T1\nR1,WD,T2\n", "stop_times.txt": long_trip(400),
         "transfers.txt": TRANSFERS_HEADER + repeated("S3,S1,T1,T1,1\nS4,S2,T1,T1,1\n", 2000)}),
    "transfers from a long trip at stops it calls at, in turn": (
        "XFL_021", [],
        {"stops.txt": FOUR_STOPS, "trips.txt": TRIPS_HEADER + "R1,WD,T1\nR1,WD,T2\n", "stop_times.txt": long_trip(400),
         "transfers.txt": TRANSFERS_HEADER + repeated("S1,S2,T1,T1,1\nS2,S1,T1,T1,1\n", 2000)}),
    "a long trip listed again and again on a shape of another scale": (
        "STM_024", ["T1"],
        {"trips.txt": "route_id,service_id,trip_id,shape_id\n" + repeated("R1,WD,T1,SH1\n", 4000),
         "stop_times.txt": long_trip(400, dist=True), "shapes.txt": TWO_SHAPES}),
    "a long trip listed again and again on a shape of its own scale": (
        "STM_024", [],
        {"trips.txt": "route_id,service_id,trip_id,shape_id\n" + repeated("R1,WD,T1,SH2\n", 4000),
         "stop_times.txt": long_trip(400, dist=True), "shapes.txt": TWO_SHAPES}),
    "a long trip listed again and again beyond its shape's end": (
        "SHP_025", ["T1"],
        {"trips.txt": "route_id,service_id,trip_id,shape_id\n" + repeated("R1,WD,T1,SH1\n", 4000),
         "stop_times.txt": long_trip(400, dist=True), "shapes.txt": TWO_SHAPES}),
    "a long trip listed again and again within its shape's end": (
        "SHP_025", [],
        {"trips.txt": "route_id,service_id,trip_id,shape_id\n" + repeated("R1,WD,T1,SH2\n", 4000),
         "stop_times.txt": long_trip(400, dist=True), "shapes.txt": TWO_SHAPES}),
    "a long trip listed on each shape in turn, beyond one's end": (
        "SHP_025", ["T1"],
        {"trips.txt": "route_id,service_id,trip_id,shape_id\n" + repeated("R1,WD,T1,SH2\nR1,WD,T1,SH1\n", 2000),
         "stop_times.txt": long_trip(400, dist=True), "shapes.txt": TWO_SHAPES}),
    # On SH1 the rows past 900 all fall at its end, by S2; on SH2 both stops fall far from where their rows put them.
    "a long trip listed again and again with rows far from their stop": (
        "SHP_024", ["S1"],
        {"trips.txt": "route_id,service_id,trip_id,shape_id\n" + repeated("R1,WD,T1,SH1\n", 4000),
         "stop_times.txt": long_trip(400, dist=True), "shapes.txt": TWO_SHAPES}),
    "a long trip listed on each shape in turn, with rows far from their stop on both": (
        "SHP_024", ["S1", "S2"],
        {"trips.txt": "route_id,service_id,trip_id,shape_id\n" + repeated("R1,WD,T1,SH1\nR1,WD,T1,SH2\n", 2000),
         "stop_times.txt": long_trip(400, dist=True), "shapes.txt": TWO_SHAPES}),
    # The last row has no stop_sequence: its trip is judged by its own rows. Carsi (S4) is passed on the way, Liman
    # (S2) is where it ends.
    "a trip listed again and again, headed in turn for its end and for a stop it passes": (
        "TRP_020", ["T1"],
        {"stops.txt": FOUR_STOPS,
         "stop_times.txt": STOP_TIMES_HEADER + "".join(f"T1,08:00:00,08:00:00,S1,{k}\n" for k in range(1, 400)) +
         "T1,09:00:00,09:00:00,S4,400\nT1,09:05:00,09:05:00,S2,401\nT1,09:10:00,09:10:00,S3,\n",
         "trips.txt": "route_id,service_id,trip_id,trip_headsign\n" + repeated("R1,WD,T1,Liman\nR1,WD,T1,Carsi\n", 2000)}),
    "a trip listed again and again in a block, and another in its time": (
        "TRP_022", ["T1"],
        {"stop_times.txt": STOP_TIMES_HEADER + "T1,08:00:00,08:00:00,S1,1\n" +
         "".join(f"T1,,,S{1 + k % 2},{k}\n" for k in range(2, 400)) + "T1,10:00:00,10:00:00,S2,400\n"
         "T3,08:30:00,08:30:00,S1,1\nT3,09:30:00,09:30:00,S2,2\n",
         "trips.txt": "route_id,service_id,trip_id,block_id\n" + repeated("R1,WD,T1,B1\n", 4000) + "R1,WD,T3,B1\n"}),
    "a trip listed again and again between two zones that no rule prices": (
        "FRL_009", ["1"],
        {"stops.txt": "stop_id,stop_name,stop_lat,stop_lon,zone_id\nS1,Merkez,41.0082,28.9784,A\n"
                      "S2,Liman,41.0150,28.9700,B\n",
         "trips.txt": TRIPS_HEADER + repeated("R1,WD,T1\n", 4000),
         "fare_attributes.txt": "fare_id,price,currency_type,payment_method,transfers\nF1,5.00,TRY,0,0\n",
         "fare_rules.txt": "fare_id,route_id,origin_id,destination_id\nF1,R1,B,A\n"}),
}


@pytest.mark.parametrize("case", list(REPEATED_IDS))
def test_repeated_ids_are_judged_once_per_id(case, quiet_env):
    rule, named, files = REPEATED_IDS[case]
    notices = [n for n in report_of(dict(MINIMAL_FEED, **files))["notices"] if n["rule_id"] == rule]
    assert sorted({n["entity_id"] or n["observed_value"] for n in notices}) == named


def zip64_archive(entries):
    """A ZIP64 archive of deflated (name, bytes, declared size) entries: the records state the declared sizes."""
    local, central = bytearray(), bytearray()
    for name, data, declared in entries:
        raw, crc = name.encode(), zlib.crc32(data)
        packer = zlib.compressobj(6, zlib.DEFLATED, -15)
        body = packer.compress(data) + packer.flush()
        offset = len(local)
        extra = struct.pack("<HHQQ", 1, 16, declared, len(body))
        local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 8, 0, 0, crc, 0xFFFFFFFF, 0xFFFFFFFF, len(raw),
                             len(extra)) + raw + extra + body
        extra = struct.pack("<HHQQQ", 1, 24, declared, len(body), offset)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, 8, 0, 0, crc, 0xFFFFFFFF, 0xFFFFFFFF,
                               len(raw), len(extra), 0, 0, 0, 0, 0xFFFFFFFF) + raw + extra
    n, start = len(entries), len(local)
    record = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, n, n, len(central), start)
    locator = struct.pack("<IIQI", 0x07064B50, 0, start + len(central), 1)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    return bytes(local + central + record + locator + end)


VALIDATE_IN_CHILD = r"""
import sys
import quellard
print(quellard.validate(open(sys.argv[1], "rb").read(), 20260315))
"""


# A stop_times.txt of 24 MiB, more than its start and the few pieces the inflate keeps out, whose records state
# another size: over the archive total cap by that size, its read was waited for while nobody took its pieces.
@pytest.mark.parametrize("declared", [17 << 30, 11 << 30])
def test_a_stop_times_size_that_lies_ends_the_run(declared, tmp_path):
    rows = "".join(f"T1,08:00:00,08:00:00,S{1 + k % 2},{k + 1}\n" for k in range(700_000))
    text = (STOP_TIMES_HEADER + rows).encode()
    files = [(name, content.encode(), len(content.encode())) for name, content in MINIMAL_FEED.items()
             if name != "stop_times.txt"]
    feed = tmp_path / "feed.zip"
    feed.write_bytes(zip64_archive(files + [("stop_times.txt", text, declared)]))
    # In a child, so that a run that waits for ever fails the test instead of holding the suite.
    child = subprocess.run([sys.executable, "-c", VALIDATE_IN_CHILD, str(feed)], capture_output=True, text=True,
                           env=dict(os.environ, GTFS_QUIET="1"), timeout=120)
    assert child.returncode == 0, child.stderr[-300:]
    fatal = json.loads(child.stdout)["Fatal"]
    assert (fatal["code"], fatal["params"]["variant"]) == ("ZipUnreadable", "entry_read")
    assert fatal["params"]["detail"] == f"'stop_times.txt' yields {len(text)} bytes but its central directory " \
                                        f"records {declared}"
