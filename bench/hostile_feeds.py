#!/usr/bin/env python3
"""Builds small archives a careless or hostile publisher might send and validates each in a fresh process.

    PYTHONPATH=build python3 bench/hostile_feeds.py [--scale 0.1] [--only blocks,cal_one] [--cap-gib 8]

Each case is written into a temporary folder, then validated by a child process of its own (optionally under an
address-space cap, RLIMIT_AS), so that one case's pages and pools never count for the next. Printed per case: the
archive size, the wall time of the call, the child's peak resident memory (VmHWM), the report size and the
validation status (or the exception the call raised). `--scale` multiplies every count and cell size.
"""
import argparse
import datetime
import json
import os
import pathlib
import random
import re
import resource
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

ROOT = pathlib.Path(__file__).resolve().parent.parent

AGENCY = "agency_id,agency_name,agency_url,agency_timezone\nA1,Kent,https://a.example.org,Europe/Istanbul\n"
STOPS = ("stop_id,stop_name,stop_lat,stop_lon\n"
         "S1,Merkez,41.0082,28.9784\nS2,Liman,41.0150,28.9700\n")
ROUTES = "route_id,agency_id,route_short_name,route_type\nR1,A1,1,3\n"
CAL_HEADER = "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
ST_HEADER = "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
TWO_STOPS = "{t},08:00:00,08:00:00,S1,1\n{t},08:05:00,08:05:00,S2,2\n"


def base_files() -> dict:
    return {"agency.txt": AGENCY, "stops.txt": STOPS, "routes.txt": ROUTES,
            "trips.txt": "route_id,service_id,trip_id\nR1,WD,T1\n",
            "stop_times.txt": ST_HEADER + TWO_STOPS.format(t="T1"),
            "calendar.txt": CAL_HEADER + "WD,1,1,1,1,1,1,1,20260101,20271231\n"}


def write_zip(path: pathlib.Path, files: dict, level: int = 6) -> None:
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=level) as zf:
        for name, content in files.items():
            zf.writestr(name, content.encode("utf-8") if isinstance(content, str) else content)


def n(count: int, scale: float) -> int:
    return max(1, int(count * scale))


def unknown_ids(path, scale):
    """trips.txt of 1 M trips, each with its own unknown route_id and service_id."""
    files = base_files()
    rows = n(1_000_000, scale)
    files["trips.txt"] = "route_id,service_id,trip_id\n" + "".join(f"XR{i},XS{i},T{i}\n" for i in range(rows))
    write_zip(path, files)


def one_unknown_id(path, scale):
    """The same trips, all with one unknown route and one unknown service."""
    files = base_files()
    rows = n(1_000_000, scale)
    files["trips.txt"] = "route_id,service_id,trip_id\n" + "".join(f"XR,XS,T{i}\n" for i in range(rows))
    write_zip(path, files)


def binary_cell(path, scale):
    """A 100 MB cell of 0x00/0x01 bytes in one stop_times row."""
    files = base_files()
    size = n(100_000_000, scale)
    cell = os.urandom(size).translate(bytes(b & 1 for b in range(256)))
    files["stop_times.txt"] = (ST_HEADER + TWO_STOPS.format(t="T1")).encode() + b"T1," + cell + b",08:10:00,S1,3\n"
    write_zip(path, files)


def long_text_cell(path, scale):
    """A 500 MB stop_name cell of letters."""
    files = base_files()
    size = n(500_000_000, scale)
    cell = os.urandom(size).translate(bytes(b"abcd"[b & 3] for b in range(256)))
    files["stops.txt"] = STOPS.encode() + b"S3," + cell + b",41.0100,28.9750\n"
    write_zip(path, files, level=1)


def long_sequence_cell(path, scale):
    """A 500 MB stop_sequence cell of digits."""
    files = base_files()
    size = n(500_000_000, scale)
    cell = os.urandom(size).translate(bytes(b"0123"[b & 3] for b in range(256)))
    head = (ST_HEADER + TWO_STOPS.format(t="T1")).encode()
    files["stop_times.txt"] = head + b"T1,08:10:00,08:10:00,S1," + cell + b"\n"
    write_zip(path, files, level=1)


def wide_calendar(services: int):
    def build(path, scale):
        files = base_files()
        files["calendar.txt"] = CAL_HEADER + "".join(
            f"WD{i},1,1,1,1,1,1,1,00010101,99991231\n" for i in range(services))
        files["trips.txt"] = "route_id,service_id,trip_id\n" + "".join(f"R1,WD{i},T{i}\n" for i in range(services))
        files["stop_times.txt"] = ST_HEADER + "".join(TWO_STOPS.format(t=f"T{i}") for i in range(services))
        write_zip(path, files)
    build.__doc__ = f"{services} calendar service(s) 00010101-99991231, each used by a trip."
    return build


def century_services(count: int, used: bool, start_year: int):
    def build(path, scale):
        files = base_files()
        rng = random.Random(count)
        rows = n(count, scale)
        lines = []
        for i in range(rows):
            mask = ",".join(rng.choice("01") for _ in range(7))
            lines.append(f"S{i},{mask},{start_year:04d}0101,{start_year + 99:04d}1231\n")
        files["calendar.txt"] = CAL_HEADER + "".join(lines)
        if used:
            files["trips.txt"] = "route_id,service_id,trip_id\n" + "".join(f"R1,S{i},T{i}\n" for i in range(rows))
            files["stop_times.txt"] = ST_HEADER + "".join(TWO_STOPS.format(t=f"T{i}") for i in range(rows))
        write_zip(path, files)
    build.__doc__ = (f"{count} {'used' if used else 'unused'} services over 100 years from {start_year}, "
                     "random weekday masks.")
    return build


def long_block(trips: int, services: int, staggered: bool = False):
    def build(path, scale):
        files = base_files()
        rows = n(trips, scale)
        svc = max(1, min(services, rows))
        # Staggered: service i starts i days into the year, so that no two services share their dates.
        files["calendar.txt"] = CAL_HEADER + "".join(
            f"S{i},1,1,1,1,1,1,1,{20260101 + (i if staggered else 0) % 28 + 100 * ((i if staggered else 0) // 28)},"
            "20261231\n" for i in range(svc))
        files["trips.txt"] = "route_id,service_id,trip_id,block_id\n" + "".join(
            f"R1,S{i % svc},T{i},B1\n" for i in range(rows))
        files["stop_times.txt"] = ST_HEADER + "".join(
            f"T{i},10:00:00,10:00:00,S1,1\nT{i},10:10:00,10:10:00,S2,2\n" for i in range(rows))
        write_zip(path, files)
    build.__doc__ = (f"One block_id over {trips} trips 10:00-10:10 on {services} service(s) active every day" +
                     (", each from its own start date." if staggered else "."))
    return build


def raw_zip(path: pathlib.Path, files: list) -> None:
    """Writes (name, size, crc, deflated) entries by hand, so one compressed body serves many names."""
    with open(path, "wb") as out:
        central = []
        for name, size, crc, body in files:
            raw = name.encode()
            central.append((raw, size, crc, len(body), out.tell()))
            out.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0x21, crc, len(body), size, len(raw), 0))
            out.write(raw)
            out.write(body)
        start = out.tell()
        for raw, size, crc, packed, offset in central:
            out.write(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0x21, crc, packed, size,
                                  len(raw), 0, 0, 0, 0, 0, offset))
            out.write(raw)
        end = out.tell()
        out.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(central), len(central), end - start, start, 0))


def unknown_entries(path, scale):
    """1,000 unknown entries of 16 MiB - 1 zeros."""
    size = (16 << 20) - 1
    zeros = bytes(size)
    packer = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = packer.compress(zeros) + packer.flush()
    crc = zlib.crc32(zeros)
    entries = []
    for name, content in base_files().items():
        data = content.encode()
        p = zlib.compressobj(6, zlib.DEFLATED, -15)
        entries.append((name, len(data), zlib.crc32(data), p.compress(data) + p.flush()))
    entries += [(f"extra_{i:04d}.txt", size, crc, body) for i in range(n(1000, scale))]
    raw_zip(path, entries)


def blank_trips(path, scale):
    """4.19 M blank trips rows (every field empty)."""
    files = base_files()
    files["trips.txt"] = "route_id,service_id,trip_id\nR1,WD,T1\n" + ",,\n" * n(4_190_000, scale)
    write_zip(path, files)


def bad_stop_times(path, scale):
    """stop_times.txt of 1 M rows, each with an unreadable arrival and departure time, over 50,000 known trips."""
    files = base_files()
    trips = n(50_000, scale)
    files["trips.txt"] = "route_id,service_id,trip_id\n" + "".join(f"R1,WD,T{t}\n" for t in range(trips))
    files["stop_times.txt"] = ST_HEADER + "".join(
        f"T{i // 20},8:0x:00,8:0x:00,S{1 + i % 2},{i % 20 + 1}\n" for i in range(20 * trips))
    write_zip(path, files)


def long_stop_times(trips: int) -> bytes:
    """A clean stop_times.txt of 20 rows per trip over trips.txt's T0..T{trips-1}."""
    return (ST_HEADER + "".join(
        f"T{i // 20},08:{i % 20:02d}:00,08:{i % 20:02d}:00,S{1 + i % 2},{i % 20 + 1}\n" for i in range(20 * trips))
    ).encode()


def with_trips(files: dict, trips: int) -> dict:
    files["trips.txt"] = "route_id,service_id,trip_id\n" + "".join(f"R1,WD,T{t}\n" for t in range(trips))
    return files


def clean_stop_times(path, scale):
    """The clean stop_times.txt of 2 M rows that unclosed_quote and flipped_bit damage: what they cost is set
    against it."""
    trips = n(100_000, scale)
    files = with_trips(base_files(), trips)
    files["stop_times.txt"] = long_stop_times(trips)
    write_zip(path, files)


def unclosed_quote(path, scale):
    """An open quote that never closes 4 MiB into a stop_times.txt of 2 M rows."""
    trips = n(100_000, scale)
    text = long_stop_times(trips)
    at = text.index(b"\n", min(4 << 20, len(text) // 2)) + 1
    files = with_trips(base_files(), trips)
    files["stop_times.txt"] = text[:at] + b'T0,08:00:00,08:00:00,"S1,99\n' + text[at:]
    write_zip(path, files)


def flipped_bit(path, scale):
    """One flipped bit 1 MiB into the deflated stop_times.txt of 2 M rows (the CRC no longer matches)."""
    trips = n(100_000, scale)
    files = with_trips(base_files(), trips)
    files["stop_times.txt"] = long_stop_times(trips)
    write_zip(path, files)
    data = bytearray(path.read_bytes())
    with zipfile.ZipFile(path) as zf:
        info = zf.getinfo("stop_times.txt")
    # The entry's data starts past its local header, whose name and extra lengths sit at offsets 26 and 28.
    start = info.header_offset + 30 + int.from_bytes(data[info.header_offset + 26:info.header_offset + 28], "little") \
        + int.from_bytes(data[info.header_offset + 28:info.header_offset + 30], "little")
    data[start + min(info.compress_size // 2, 1 << 20)] ^= 0x10
    path.write_bytes(bytes(data))


def long_route_id(path, scale):
    """A 100 MB route_id, defined in routes.txt and named by trips.txt."""
    files = base_files()
    rid = os.urandom(n(100_000_000, scale)).translate(bytes(b"abcd"[b & 3] for b in range(256))).decode()
    files["routes.txt"] = ROUTES + f"{rid},A1,2,3\n"
    files["trips.txt"] = f"route_id,service_id,trip_id\nR1,WD,T1\n{rid},WD,T2\n"
    files["stop_times.txt"] = ST_HEADER + TWO_STOPS.format(t="T1") + TWO_STOPS.format(t="T2")
    write_zip(path, files, level=1)


def long_shape_id(path, scale):
    """A 100 MB shape_id, defined in shapes.txt and named by trips.txt."""
    files = base_files()
    sid = os.urandom(n(100_000_000, scale)).translate(bytes(b"abcd"[b & 3] for b in range(256))).decode()
    files["shapes.txt"] = ("shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\n"
                           f"{sid},41.0082,28.9784,1\n{sid},41.0150,28.9700,2\n")
    files["trips.txt"] = f"route_id,service_id,trip_id,shape_id\nR1,WD,T1,{sid}\n"
    write_zip(path, files, level=1)


def long_agency_name(path, scale):
    """A 100 MB agency_name."""
    files = base_files()
    name = os.urandom(n(100_000_000, scale)).translate(bytes(b"abcd"[b & 3] for b in range(256))).decode()
    files["agency.txt"] = f"agency_id,agency_name,agency_url,agency_timezone\nA1,{name},https://a.example.org,Europe/Istanbul\n"
    write_zip(path, files, level=1)


def unknown_shape_ids(path, scale):
    """1 M trips, each naming its own unknown shape_id."""
    files = base_files()
    rows = n(1_000_000, scale)
    files["trips.txt"] = "route_id,service_id,trip_id,shape_id\n" + "".join(f"R1,WD,T{i},XSH{i}\n" for i in range(rows))
    write_zip(path, files)


def override_rules(path, scale):
    """100,000 identical calendar override rules over 2000-2099 (in the configuration) on the minimal feed."""
    write_zip(path, base_files())


override_rules.config = lambda scale: json.dumps({"calendar_override_rules": [
    ["R1", ["WD"], ["HOL"], 20000101, 20991231]] * n(100_000, scale)})


def known_ids(path, scale):
    """1 M trips rows on the known route and service, each its own trip: what one_unknown_id is set against."""
    files = base_files()
    files["trips.txt"] = "route_id,service_id,trip_id\n" + "".join(f"R1,WD,T{i}\n" for i in range(n(1_000_000, scale)))
    write_zip(path, files)


def identical_unknown_rows(path, scale):
    """1 M identical trips rows naming an unknown route and service: de-duplication folds them to a few."""
    files = base_files()
    files["trips.txt"] = "route_id,service_id,trip_id\n" + "XR,XS,TX\n" * n(1_000_000, scale)
    write_zip(path, files)


def identical_known_rows(path, scale):
    """The same identical rows with the known route and service."""
    files = base_files()
    files["trips.txt"] = "route_id,service_id,trip_id\n" + "R1,WD,TX\n" * n(1_000_000, scale)
    write_zip(path, files)


def repeated_route_rows(path, scale):
    """routes.txt and trips.txt of 40,000 identical rows each: one route whose trips never run, listed 40,000 times."""
    files = base_files()
    files["routes.txt"] = ROUTES + "R1,A1,1,3\n" * (n(40_000, scale) - 1)
    files["trips.txt"] = "route_id,service_id,trip_id\n" + "R1,WD,TX\n" * n(40_000, scale)
    write_zip(path, files)


def long_trip(rows: int, dist: bool = False) -> str:
    """stop_times.txt of one trip T1 of `rows` rows calling at S1 and S2 in turn."""
    header = ST_HEADER.rstrip("\n") + (",shape_dist_traveled\n" if dist else "\n")
    return header + "".join(f"T1,08:00:00,08:00:00,S{1 + k % 2},{k + 1}" + (f",{k * 5000}\n" if dist else "\n")
                            for k in range(rows))


def transfers_on_a_long_trip(path, scale):
    """40,000 transfers.txt rows from one trip of 40,000 stop_times rows, in turn at two stops only another trip calls at."""
    files = base_files()
    files["stops.txt"] = STOPS + "S3,Iskele,41.0100,28.9750\nS4,Carsi,41.0120,28.9760\n"
    files["trips.txt"] += "R1,WD,T2\n"
    files["stop_times.txt"] = long_trip(n(40_000, scale)) + "T2,09:00:00,09:00:00,S3,1\nT2,09:05:00,09:05:00,S4,2\n"
    files["transfers.txt"] = "from_stop_id,to_stop_id,from_trip_id,to_trip_id,transfer_type\n" + "".join(
        f"S{3 + k % 2},S1,T1,T1,1\n" for k in range(n(40_000, scale)))
    write_zip(path, files)


def repeated_long_trip(path, scale):
    """trips.txt naming one trip of 40,000 stop_times rows 40,000 times, on a shape whose distances are far shorter."""
    files = base_files()
    files["trips.txt"] = "route_id,service_id,trip_id,shape_id\n" + "R1,WD,T1,SH1\n" * n(40_000, scale)
    files["stop_times.txt"] = long_trip(n(40_000, scale), dist=True)
    files["shapes.txt"] = ("shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence,shape_dist_traveled\n"
                           "SH1,41.0082,28.9784,1,0\nSH1,41.0150,28.9700,2,900\n")
    write_zip(path, files)


def frequency_rows(path, scale):
    """100,000 frequencies.txt rows of unknown trips, each with a headway too short."""
    files = base_files()
    files["frequencies.txt"] = "trip_id,start_time,end_time,headway_secs\n" + "".join(
        f"X{i},08:00:00,09:00:00,30\n" for i in range(n(100_000, scale)))
    write_zip(path, files)


# One row each file's checks refuse several ways; repeated 100,000 times it compresses to kilobytes.
BAD_ROWS = {
    "agency.txt": ("agency_id,agency_name,agency_url,agency_timezone", "A9,,notaurl,Mars/Base"),
    "stops.txt": ("stop_id,stop_name,stop_lat,stop_lon", "P,,abc,def"),
    "routes.txt": ("route_id,agency_id,route_short_name,route_type", "Q,AX,,9999"),
    "trips.txt": ("route_id,service_id,trip_id", "RX,SX,TX"),
    "stop_times.txt": ("trip_id,arrival_time,departure_time,stop_id,stop_sequence", "TX,25:xx,zz,SX,q"),
    "calendar_dates.txt": ("service_id,date,exception_type", "WD,2026013x,7"),
    "frequencies.txt": ("trip_id,start_time,end_time,headway_secs", "TX,08:00:00,07:00:00,0"),
    "attributions.txt": ("attribution_id,organization_name,is_producer", "AT0,,x"),
}


def repeated_rows(*names):
    def build(path, scale):
        files = base_files()
        for name in names:
            header, row = BAD_ROWS[name]
            kept = files.get(name, header + "\n") if name not in ("stop_times.txt",) else files[name]
            files[name] = kept + (row + "\n") * n(100_000, scale)
        write_zip(path, files, level=9)
    build.__doc__ = f"one bad row repeated 100,000 times in {', '.join(names)}"
    return build


WIDE_FILES = ("agency.txt", "stops.txt", "routes.txt", "trips.txt", "calendar.txt", "stop_times.txt", "shapes.txt",
              "fare_rules.txt", "fare_attributes.txt", "frequencies.txt", "transfers.txt", "feed_info.txt", "levels.txt",
              "pathways.txt", "translations.txt", "attributions.txt", "calendar_dates.txt", "areas.txt",
              "stop_areas.txt", "networks.txt")


def wide_headers(distinct: bool):
    def build(path, scale):
        count = n(1_500_000 if distinct else 5_000_000, scale)
        extra = ",".join(f"c{i}" for i in range(count)) if distinct else ",".join(["x"] * count)
        files = base_files()
        for name in WIDE_FILES:
            header, rest = files.get(name, "a\n1\n").split("\n", 1)
            files[name] = f"{header},{extra}\n{rest}"
        write_zip(path, files, level=9)
    build.__doc__ = (f"{len(WIDE_FILES)} files whose headers each name "
                     + ("1.5 M columns of their own" if distinct else "one column 5 M times"))
    return build


def generated_feed(scale: float) -> pathlib.Path:
    """The generated city network of 2.4 M stop_times rows (made once, kept beside the temporary folder)."""
    rows = n(2_400_000, scale)
    path = pathlib.Path(tempfile.gettempdir()) / f"quellard-bench-city-{rows}.zip"
    if not path.exists():
        subprocess.run([sys.executable, str(ROOT / "bench" / "gen_feed.py"), "--rows", str(rows), "-o", str(path)],
                       check=True, capture_output=True)
    return path


def city_feed(path, scale):
    """The generated city network of 2.4 M stop_times rows, as it is: what swapped_columns is set against."""
    path.write_bytes(generated_feed(scale).read_bytes())


def swapped_columns(path, scale):
    """The generated city network with stop_id and stop_sequence swapped in every stop_times row."""
    with zipfile.ZipFile(generated_feed(scale)) as zf:
        files = {name: zf.read(name) for name in zf.namelist()}
    lines = files["stop_times.txt"].split(b"\n")
    header = lines[0].rstrip(b"\r").split(b",")
    a, b = header.index(b"stop_id"), header.index(b"stop_sequence")
    out = [lines[0]]
    for line in lines[1:]:
        if not line:
            continue
        cells = line.split(b",")
        cells[a], cells[b] = cells[b], cells[a]
        out.append(b",".join(cells))
    files["stop_times.txt"] = b"\n".join(out) + b"\n"
    write_zip(path, files, level=6)


def plausible_feed(coherent: bool):
    def build(path, scale):
        rng = random.Random(7)
        stops, trips, per_trip = n(100_000, scale), n(100_000, scale), 20
        shapes, shape_points = n(10_000, scale), 300
        transfers = n(1_000_000, scale)
        side = int(stops ** 0.5) + 1
        # A grid of stops 300 m apart; a coherent trip walks along a row of it, a random one jumps anywhere.
        lat = [41.0 + (i // side) * 0.0027 for i in range(stops)]
        lon = [28.9 + (i % side) * 0.0036 for i in range(stops)]
        files = base_files()
        files["stops.txt"] = "stop_id,stop_name,stop_lat,stop_lon\n" + "".join(
            f"S{i},Durak {i},{lat[i]:.6f},{lon[i]:.6f}\n" for i in range(stops))
        files["routes.txt"] = ROUTES
        files["trips.txt"] = "route_id,service_id,trip_id,shape_id\n" + "".join(
            f"R1,WD,T{t},SH{t % shapes}\n" for t in range(trips))
        st = [ST_HEADER]
        for t in range(trips):
            if coherent:
                first = ((t % shapes) * per_trip) % (stops - per_trip)
                seq = range(first, first + per_trip)
            else:
                seq = [rng.randrange(stops) for _ in range(per_trip)]
            for k, s in enumerate(seq):
                clock = f"{6 + (t % 16):02d}:{k * 2:02d}:00"
                st.append(f"T{t},{clock},{clock},S{s},{k + 1}\n")
        files["stop_times.txt"] = "".join(st)
        sh = ["shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\n"]
        for s in range(shapes):
            first = (s * per_trip) % (stops - per_trip)
            for p in range(shape_points):
                if coherent:
                    i = first + p * (per_trip - 1) // (shape_points - 1)
                    sh.append(f"SH{s},{lat[i]:.6f},{lon[i]:.6f},{p + 1}\n")
                else:
                    sh.append(f"SH{s},{41.0 + rng.random() * 0.8:.6f},{28.9 + rng.random() * 0.8:.6f},{p + 1}\n")
        files["shapes.txt"] = "".join(sh)
        tr = ["from_stop_id,to_stop_id,transfer_type,min_transfer_time\n"]
        for k in range(transfers):
            a = rng.randrange(stops)
            b = min(stops - 1, a + 1) if coherent else rng.randrange(stops)
            tr.append(f"S{a},S{b},2,{60 + k % 240}\n")
        files["transfers.txt"] = "".join(tr)
        write_zip(path, files, level=6)
    build.__doc__ = ("100k stops, 2 M stop_times, 3 M shape points, 1 M transfers, "
                     + ("along the lines" if coherent else "stops and transfers at random"))
    return build


CASES = {
    "unknown_ids": unknown_ids,
    "one_unknown_id": one_unknown_id,
    "binary_cell": binary_cell,
    "long_stop_name": long_text_cell,
    "long_stop_sequence": long_sequence_cell,
    "cal_one": wide_calendar(1),
    "cal_two": wide_calendar(2),
    "cal_10k_used": century_services(10_000, True, 2000),
    "cal_30k_used": century_services(30_000, True, 2000),
    "cal_100k_unused": century_services(100_000, False, 1),
    "block_100_services": long_block(60_000, 100),
    "block_1000_services": long_block(10_000, 1000),
    "block_one_service": long_block(60_000, 1),
    "block_100_starts": long_block(60_000, 100, staggered=True),
    "unknown_entries": unknown_entries,
    "blank_trips": blank_trips,
    "bad_stop_times": bad_stop_times,
    "clean_stop_times": clean_stop_times,
    "unclosed_quote": unclosed_quote,
    "flipped_bit": flipped_bit,
    "long_route_id": long_route_id,
    "long_shape_id": long_shape_id,
    "long_agency_name": long_agency_name,
    "unknown_shape_ids": unknown_shape_ids,
    "override_rules": override_rules,
    "known_ids": known_ids,
    "identical_unknown_rows": identical_unknown_rows,
    "identical_known_rows": identical_known_rows,
    "repeated_route_rows": repeated_route_rows,
    "transfers_long_trip": transfers_on_a_long_trip,
    "repeated_long_trip": repeated_long_trip,
    "frequency_rows": frequency_rows,
    "wide_headers": wide_headers(False),
    "wide_distinct_headers": wide_headers(True),
    "repeat_attributions": repeated_rows("attributions.txt"),
    "repeat_stop_times": repeated_rows("stop_times.txt"),
    "repeat_all": repeated_rows(*BAD_ROWS),
    "city_feed": city_feed,
    "swapped_columns": swapped_columns,
    "coherent_feed": plausible_feed(True),
    "random_feed": plausible_feed(False),
}


def child(args) -> int:
    """Validates one archive in this process; prints one JSON line."""
    if args.cap_gib:
        cap = int(args.cap_gib * (1 << 30))
        resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
    sys.path.insert(0, args.build)
    import quellard

    feed = pathlib.Path(args.child).read_bytes()
    config = pathlib.Path(args.config[1:]).read_text() if args.config.startswith("@") else args.config
    if args.timings:
        os.environ.pop("GTFS_QUIET", None)
        os.unsetenv("GTFS_QUIET")
    start = time.perf_counter()
    try:
        result = quellard.validate(feed, args.today, config_json=config, include_name_index=False)
        error = None
    except BaseException as e:  # noqa: BLE001  (the panic exception and MemoryError are both results here)
        result, error = "", f"{type(e).__name__}: {str(e)[:60]}"
    wall = time.perf_counter() - start
    # VmHWM, not ru_maxrss: Linux carries ru_maxrss over exec from the parent, which held the generated archive.
    with open("/proc/self/status") as status:
        peak = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmHWM:"))
    capped = None
    if error:
        status = error
    else:
        # The report may be far too large to load again; its status and capped_totals are found by pattern.
        found = re.search(r'"validation_status":"(\w+)"', result[:4096]) or re.match(r'\{"(\w+)"', result)
        status = found.group(1) if found else result[:60]
        totals = re.search(r'"capped_totals":(\{[^{}]*\})', result)
        capped = sum(json.loads(totals.group(1)).values()) if totals else None
    print(json.dumps(dict(wall=wall, size=len(result), status=status, peak=peak, capped=capped)))
    return 0


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--scale", type=float, default=1.0, help="multiply every count and cell size by this")
    ap.add_argument("--only", default="", help="comma-separated case names (default: all); --list shows them")
    ap.add_argument("--list", action="store_true", help="print the cases and exit")
    ap.add_argument("--cap-gib", type=float, default=0.0, help="address-space cap of each child in GiB (0: none)")
    ap.add_argument("--timings", action="store_true", help="print the ten slowest timing lines of each case")
    ap.add_argument("--keep", help="write the archives into this folder and keep them")
    ap.add_argument("--today", type=int, default=int(datetime.date.today().strftime("%Y%m%d")))
    ap.add_argument("--config", default="{}")
    ap.add_argument("--build", default=str(ROOT / "build"))
    ap.add_argument("--child", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        return child(args)
    if args.list:
        for name, build in CASES.items():
            print(f"{name:20} {build.__doc__}")
        return 0
    names = [c for c in args.only.split(",") if c] or list(CASES)
    unknown = [c for c in names if c not in CASES]
    if unknown:
        ap.error(f"unknown case(s): {', '.join(unknown)}")
    with tempfile.TemporaryDirectory() as tmp:
        folder = pathlib.Path(args.keep or tmp)
        folder.mkdir(parents=True, exist_ok=True)
        print(f"{'case':20} {'archive':>10} {'time s':>8} {'peak MB':>8} {'report MB':>10} {'capped':>9}  status")
        for name in names:
            path = folder / f"{name}.zip"
            CASES[name](path, args.scale)
            # A case that needs a configuration of its own brings it; the others take --config.
            config = CASES[name].config(args.scale) if hasattr(CASES[name], "config") else args.config
            config_path = folder / f"{name}.json"
            config_path.write_text(config)
            cmd = [sys.executable, __file__, "--child", str(path), "--today", str(args.today), "--config",
                   "@" + str(config_path), "--build", args.build, "--cap-gib", str(args.cap_gib)]
            cmd += ["--timings"] if args.timings else []
            done = subprocess.run(cmd, capture_output=True, text=True)
            out, err = done.stdout, done.stderr
            try:
                row = json.loads((out.strip().splitlines() or [""])[-1])
            except ValueError:
                row = dict(wall=float("nan"), size=0, peak=0, status=f"exit {done.returncode}: {err.strip()[-80:]}")
            print(f"{name:20} {path.stat().st_size / 1e6:>8.2f}MB {row['wall']:>8.2f} {row['peak'] / 2**20:>8.0f} "
                  f"{row['size'] / 1e6:>10.2f} {str(row.get('capped', '')):>9}  "
                  f"{row['status']}", flush=True)
            if args.timings and err:
                timing = re.compile(r"^\[timing\] (.+): (\d+)ms$")
                lines = [m.groups() for m in map(timing.match, err.splitlines()) if m]
                slowest = sorted(lines, key=lambda t: -int(t[1]))[:10]
                sys.stdout.write("".join(f"    {ms:>7} ms  {stage}\n" for stage, ms in slowest))
            if not args.keep:
                path.unlink()
                config_path.unlink()
    return 0


if __name__ == "__main__":
    sys.exit(main())
