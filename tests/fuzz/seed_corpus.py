"""Writes the fuzzers' starting corpus.

    python3 tests/fuzz/seed_corpus.py DIR [FEEDS_DIR]               # archives, for zip_fuzz and k1_fuzz
    python3 tests/fuzz/seed_corpus.py --pipeline DIR [FEEDS_DIR]    # split feeds, for pipeline_fuzz

Inputs that once made a target fail are kept in tests/fuzz/regressions/ (archive/ for zip_fuzz and k1_fuzz,
pipeline/ for pipeline_fuzz) and always join the seeds. FEEDS_DIR, when given and present, holds more feeds as ZIP archives (the Python tests write every feed they build
there when QUELLARD_FEED_DUMP names it); each small one becomes a seed too.
"""
import hashlib
import io
import json
import os
import sys
import zipfile

# The files pipeline_fuzz reads, in the order of its input; keep in step with kFiles there.
PIPELINE_FILES = ["agency.txt", "stops.txt", "routes.txt", "trips.txt", "stop_times.txt", "calendar.txt",
                  "calendar_dates.txt", "shapes.txt", "frequencies.txt", "transfers.txt", "locations.geojson"]
SEPARATOR = b"\x1e"
# A larger seed only slows every mutation of it.
MAX_SEED = 65536


class Unseekable(io.RawIOBase):
    """Makes zipfile write data descriptors, as streaming writers do."""

    def __init__(self):
        self.buf = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.buf += b
        return len(b)


def archive(files, compression=zipfile.ZIP_DEFLATED, zip64=False, comment=b""):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", compression) as zf:
        zf.comment = comment
        for name, data in files.items():
            with zf.open(name, "w", force_zip64=zip64) as f:
                f.write(data)
    return buf.getvalue()


def streamed(files):
    out = Unseekable()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as zf:
        for name, data in files.items():
            zf.writestr(name, data)
    return bytes(out.buf)


def square(x, y, side):
    return [[[x, y], [x + side, y], [x + side, y + side], [x, y + side], [x, y]]]


def locations(features):
    return json.dumps({"type": "FeatureCollection", "features": features}).encode()


VALID_LOCATIONS = locations([
    {"type": "Feature", "id": "zone1", "properties": {"stop_name": "Merkez"},
     "geometry": {"type": "Polygon", "coordinates": square(28.97, 41.0, 0.01)}},
    {"type": "Feature", "id": "zone2", "properties": {},
     "geometry": {"type": "MultiPolygon", "coordinates": [square(28.99, 41.02, 0.005), square(29.0, 41.03, 0.005)]}},
])
# Each broken in its own way: open ring, crossing ring, wrong types, a bare array, cut-off text.
BROKEN_LOCATIONS = [
    locations([{"type": "Feature", "id": "a", "properties": {},
                "geometry": {"type": "Polygon", "coordinates": [[[0, 0], [0.01, 0], [0.01, 0.01], [2e-8, 0]]]}},
               {"type": "Feature", "id": "a", "properties": {},
                "geometry": {"type": "Polygon", "coordinates": [[[0, 0], [0.01, 0.01], [0.01, 0], [0, 0.01], [0, 0]]]}},
               5, {"id": 7, "geometry": {"type": "Point", "coordinates": [1, 2]}}]),
    b"[1, [2, [3]], {\"type\": \"FeatureCollection\"}]",
    VALID_LOCATIONS[: len(VALID_LOCATIONS) // 2],
]

FEED = {
    "agency.txt": b"agency_id,agency_name,agency_url,agency_timezone\nA1,Kent,https://a.example.org,Europe/Istanbul\n",
    "stops.txt": b"stop_id,stop_code,stop_name,stop_lat,stop_lon,location_type,parent_station\n"
                 b"S1,101,Merkez,41.0082,28.9784,0,\nS2,102,Liman,41.0150,28.9700,0,\nS3,,Gar,41.02,28.96,1,\n",
    "routes.txt": b"route_id,agency_id,route_short_name,route_long_name,route_type\nR1,A1,1,Merkez - Liman,3\n",
    "trips.txt": b"route_id,service_id,trip_id,shape_id,block_id\nR1,WD,T1,SH1,B1\nR1,WE,T2,SH1,B1\n",
    "stop_times.txt": b"trip_id,arrival_time,departure_time,stop_id,stop_sequence,shape_dist_traveled\n"
                      b"T1,08:00:00,08:00:00,S1,1,0\nT1,08:05:00,08:06:00,S2,2,1.2\n"
                      b"T2,25:10:00,25:10:00,S2,1,0\nT2,25:20:00,25:21:00,S1,2,1.2\n",
    "calendar.txt": b"service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
                    b"WD,1,1,1,1,1,0,0,20260101,20271231\nWE,0,0,0,0,0,1,1,20260101,20271231\n",
    "calendar_dates.txt": b"service_id,date,exception_type\nWD,20260501,2\nWE,20260501,1\n",
    "shapes.txt": b"shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence,shape_dist_traveled\n"
                  b"SH1,41.0082,28.9784,1,0\nSH1,41.0120,28.9740,2,0.6\nSH1,41.0150,28.9700,3,1.2\n",
    "frequencies.txt": b"trip_id,start_time,end_time,headway_secs,exact_times\nT1,06:00:00,09:00:00,600,0\n",
    "transfers.txt": b"from_stop_id,to_stop_id,transfer_type,min_transfer_time\nS1,S2,2,120\n",
}


def archive_seeds():
    small = {
        "agency.txt": b"agency_name,agency_url,agency_timezone\nA,https://a.example,Europe/Istanbul\n",
        "stops.txt": b"stop_id,stop_name\nS1,Merkez\n" * 20,
        "gtfs/routes.txt": b"route_id,route_type\nR1,3\n",
        "docs/": b"",
    }
    seeds = {
        "deflate.zip": archive(small),
        "stored.zip": archive(small, zipfile.ZIP_STORED),
        "zip64.zip": archive(small, zip64=True),
        "comment.zip": archive(small, comment=b"PK\x05\x06 not a record"),
        "descriptor.zip": streamed(small),
        "empty.zip": archive({}),
        "locations.zip": archive(dict(FEED, **{"locations.geojson": VALID_LOCATIONS})),
    }
    # Stored as well, so that a mutation inside the text reaches the reader (k1_fuzz keeps stored entries' CRC-32).
    seeds["locations-stored.zip"] = archive({"locations.geojson": VALID_LOCATIONS}, zipfile.ZIP_STORED)
    for i, broken in enumerate(BROKEN_LOCATIONS):
        seeds[f"locations-broken-{i}.zip"] = archive(dict(FEED, **{"locations.geojson": broken}))
        seeds[f"locations-broken-stored-{i}.zip"] = archive({"locations.geojson": broken}, zipfile.ZIP_STORED)
    return seeds


def split_feed(files):
    """A feed in pipeline_fuzz's input form; files it does not read are left out."""
    present = sum(1 << i for i, name in enumerate(PIPELINE_FILES) if name in files)
    texts = [files.get(name, b"").replace(SEPARATOR, b"") + SEPARATOR for name in PIPELINE_FILES]
    return present.to_bytes(2, "little") + b"".join(texts)


def files_of(path):
    """The entries of a feed archive by their base name, or None when it cannot be read."""
    try:
        with zipfile.ZipFile(path) as zf:
            return {os.path.basename(i.filename): zf.read(i) for i in zf.infolist() if not i.is_dir()}
    except Exception:  # a deliberately damaged archive: the archive fuzzers take it as it is
        return None


def pipeline_seeds():
    seeds = {"feed": split_feed(FEED), "locations": split_feed(dict(FEED, **{"locations.geojson": VALID_LOCATIONS}))}
    for i, broken in enumerate(BROKEN_LOCATIONS):
        seeds[f"locations-broken-{i}"] = split_feed(dict(FEED, **{"locations.geojson": broken}))
    return seeds


def main(args):
    pipeline = args[:1] == ["--pipeline"]
    if pipeline:
        args = args[1:]
    target, feeds = args[0], args[1] if len(args) > 1 else None
    os.makedirs(target, exist_ok=True)
    seeds = pipeline_seeds() if pipeline else archive_seeds()
    # Inputs that once made a target fail, kept so that every run replays them first.
    regressions = os.path.join(os.path.dirname(os.path.abspath(__file__)), "regressions",
                               "pipeline" if pipeline else "archive")
    for name in sorted(os.listdir(regressions)):
        with open(os.path.join(regressions, name), "rb") as f:
            seeds["regression-" + name] = f.read()
    if feeds and os.path.isdir(feeds):
        for name in sorted(os.listdir(feeds)):
            path = os.path.join(feeds, name)
            if pipeline:
                files = files_of(path)
                if files and any(f in files for f in PIPELINE_FILES):
                    seeds["feed-" + name] = split_feed(files)
            else:
                with open(path, "rb") as f:
                    seeds["feed-" + name] = f.read()
    written = set()
    for name, data in seeds.items():
        if len(data) > MAX_SEED:
            continue
        digest = hashlib.sha256(data).hexdigest()
        if digest in written:
            continue
        written.add(digest)
        with open(os.path.join(target, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1:])
