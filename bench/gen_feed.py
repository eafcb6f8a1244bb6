#!/usr/bin/env python3
"""Writes a synthetic, valid feed archive of a chosen size; the same arguments and seed give the same bytes.

    python3 bench/gen_feed.py --stops 5000 --trips 20000 --stop-times-per-trip 30 --shapes 200 -o feed.zip
"""
import argparse
import random
import zipfile

EPOCH = (2026, 1, 1, 0, 0, 0)  # fixed entry time, so that the archive is byte-for-byte reproducible


def write_entry(zf, name, lines, compress):
    info = zipfile.ZipInfo(name, date_time=EPOCH)
    info.compress_type = zipfile.ZIP_DEFLATED if compress else zipfile.ZIP_STORED
    info.external_attr = 0o644 << 16
    with zf.open(info, "w", force_zip64=True) as f:
        chunk = []
        size = 0
        for line in lines:
            chunk.append(line)
            size += len(line)
            if size >= 1 << 20:
                f.write("".join(chunk).encode("utf-8"))
                chunk, size = [], 0
        if chunk:
            f.write("".join(chunk).encode("utf-8"))


def hms(seconds):
    return f"{seconds // 3600:02d}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--stops", type=int, default=1000)
    ap.add_argument("--trips", type=int, default=2000)
    ap.add_argument("--stop-times-per-trip", type=int, default=20)
    ap.add_argument("--shapes", type=int, default=0, help="number of shapes (one per route at most)")
    ap.add_argument("--shape-points", type=int, default=200, help="points per shape")
    ap.add_argument("--routes", type=int, default=0, help="default: one per 50 trips, at least 1")
    ap.add_argument("--agencies", type=int, default=1)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--store", action="store_true", help="store entries uncompressed")
    ap.add_argument("-o", "--out", default="bench_feed.zip")
    a = ap.parse_args()
    if a.stops < 2 or a.trips < 1 or a.stop_times_per_trip < 2:
        ap.error("need at least 2 stops, 1 trip and 2 stop times per trip")

    rng = random.Random(a.seed)
    n_routes = a.routes or max(1, a.trips // 50)
    n_shapes = min(a.shapes, n_routes)
    compress = not a.store

    # Stops scattered over a city-sized box.
    stops = [(41.0 + rng.random() * 0.3, 28.7 + rng.random() * 0.5) for _ in range(a.stops)]
    # Each route runs along a fixed sequence of stops; trips of a route share it.
    patterns = [rng.sample(range(a.stops), min(a.stop_times_per_trip, a.stops)) for _ in range(n_routes)]

    with zipfile.ZipFile(a.out, "w", allowZip64=True) as zf:
        write_entry(zf, "agency.txt", ["agency_id,agency_name,agency_url,agency_timezone,agency_lang\n"] + [
            f"A{i},Agency {i},https://agency{i}.example.org,Europe/Istanbul,tr\n" for i in range(a.agencies)
        ], compress)
        write_entry(zf, "stops.txt", ["stop_id,stop_name,stop_lat,stop_lon\n"] + [
            f"S{i},Stop {i},{lat:.6f},{lon:.6f}\n" for i, (lat, lon) in enumerate(stops)
        ], compress)
        write_entry(zf, "routes.txt", ["route_id,agency_id,route_short_name,route_long_name,route_type\n"] + [
            f"R{r},A{r % a.agencies},{r + 1},Route {r + 1},3\n" for r in range(n_routes)
        ], compress)
        write_entry(zf, "calendar.txt", [
            "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n",
            "WD,1,1,1,1,1,0,0,20260101,20271231\n",
            "WE,0,0,0,0,0,1,1,20260101,20271231\n",
        ], compress)

        trips = []
        for t in range(a.trips):
            r = t % n_routes
            shape = f",SH{r}" if r < n_shapes else ","
            trips.append((r, f"R{r},{'WD' if t % 3 else 'WE'},T{t},{t % 2}{shape}\n"))
        write_entry(zf, "trips.txt", ["route_id,service_id,trip_id,direction_id,shape_id\n"] +
                    [line for _, line in trips], compress)

        def stop_times():
            yield "trip_id,arrival_time,departure_time,stop_id,stop_sequence,shape_dist_traveled\n"
            for t in range(a.trips):
                r = t % n_routes
                pattern = patterns[r]
                clock = 5 * 3600 + (t * 137) % (18 * 3600)
                dist = 0.0
                rows = []
                for seq in range(a.stop_times_per_trip):
                    stop = pattern[seq % len(pattern)]
                    time = hms(clock)
                    rows.append(f"T{t},{time},{time},S{stop},{seq + 1},{dist:.1f}\n")
                    clock += 60 + rng.randrange(120)
                    dist += 300.0 + rng.randrange(500)
                yield "".join(rows)

        write_entry(zf, "stop_times.txt", stop_times(), compress)

        if n_shapes:
            def shape_rows():
                yield "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence,shape_dist_traveled\n"
                for s in range(n_shapes):
                    lat, lon = stops[patterns[s][0]]
                    rows = []
                    for k in range(a.shape_points):
                        lat += (rng.random() - 0.5) * 0.002
                        lon += (rng.random() - 0.5) * 0.002
                        rows.append(f"SH{s},{lat:.6f},{lon:.6f},{k + 1},{k * 50.0:.1f}\n")
                    yield "".join(rows)

            write_entry(zf, "shapes.txt", shape_rows(), compress)

        write_entry(zf, "feed_info.txt", [
            "feed_publisher_name,feed_publisher_url,feed_lang,feed_version\n",
            f"Bench,https://bench.example.org,tr,seed-{a.seed}\n",
        ], compress)
    print(a.out)


if __name__ == "__main__":
    main()
