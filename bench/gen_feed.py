#!/usr/bin/env python3
"""Writes a synthetic feed shaped like a city bus network; the same arguments and seed give the same bytes.

Routes are lines of stops a few hundred metres apart that wander across a city; where two lines pass within a few
tens of metres they share the stop (a transfer point). Trips run each line both ways through the service day at
street speeds, slower in the rush hours, on weekday, Saturday and Sunday calendars with a few holidays; every line
direction has a shape that passes through its stops.

    python3 bench/gen_feed.py --rows 2400000 -o feed.zip          # about 2.4 M stop_times rows
    python3 bench/gen_feed.py --trips 20000 --stop-times-per-trip 30 -o feed.zip
    python3 bench/gen_feed.py --rows 2400000 --real-world -o feed.zip  # with the defects of real feeds

--real-world keeps the network and adds what published feeds commonly carry: most trip headsigns and every tenth
stop name in capitals, coordinates and URLs padded with blanks in stops.txt and agency.txt, no shape_dist_traveled,
a few services known only from calendar_dates.txt with a handful of dates, and four agencies unless --agencies
says otherwise.

Shapes of feeds other than the city bus network (each option adds to the network; without them the bytes stay
the same):

    python3 bench/gen_feed.py --trips 2000 --routes 35 --fares 300 -o fares.zip        # GTFS-JP fares
    python3 bench/gen_feed.py --trips 6000 --transfers 20000 --dated-services -o rail.zip
    python3 bench/gen_feed.py --small -o small.zip                                      # a feed of a few KB
    python3 bench/gen_feed.py --metro --trips 2000 --routes 8 --stop-times-per-trip 42 --shapes 0 -o metro.zip
    python3 bench/gen_feed.py --trips 1400 --routes 90 --stop-times-per-trip 50 --fares 400 --shape-points 8 \
        --translations -o operator.zip                                                  # a GTFS-JP operator

--fares N gives every stop a zone of its own, writes agency_jp.txt, N fares in yen by distance band and one
fare_rules row for every route, origin zone and destination zone of the route (each line's stops both ways).
--transfers N adds N trip-to-trip transfers where two lines share a stop, each to the first trip of the other line
and the same service that leaves after the arrival. --dated-services drops calendar.txt: every service is the list
of its dates in calendar_dates.txt. --padded-ids writes every tenth trip id of trips.txt and every 25th stop id of
stops.txt with a trailing blank that the files naming them lack, as fixed-width exports do: every join on those ids
fails by white space alone, and the report withholds the findings that follow from it.

--metro makes the lines those of a metro: stations 0.8-1.6 km apart, trains at 30-40 km/h, every time on the half
minute and a stop_headsign on every row, so that long trips run over few stops. --translations writes a GTFS-JP translations.txt: every stop name,
route name and headsign in kana and in English, the stops by record id, the rest by the value they translate.
--ferry makes the lines those of ferries: piers 2-6 km apart, boats at 20-30 km/h, and the calls between the ends
given by their arrival alone, as ferry timetables print them (a finding on every such row).
--frequencies makes the timetable one of headways, as minibus networks publish it: every line runs one trip a
calendar and direction, a template that frequencies.txt repeats through the day (every 5 minutes in the rush hours,
every 10 to 20 at other times); --trips is then ignored.
--exceptions N gives every route its own weekday, Saturday and Sunday services and N calendar_dates.txt exceptions
among them (days off and extra days), as the operators of a national rail feed publish them.

--real-shapes draws shapes as published feeds have them, on the same network: every fourth shaped line turns into
an out-and-back spur halfway (the junction stop is passed going out and served coming back), every fourth ends in
a loop back to its last stop, and every fourth has one shape drawn out and back that trips of both directions
name. Shapes that pass a stop twice exercise locating stops along each trip's own path.
"""
import argparse
import bisect
import datetime
import math
import random
import zipfile

EPOCH = (2026, 1, 1, 0, 0, 0)  # fixed entry time, so that the archive is byte-for-byte reproducible
CENTRE = (41.015, 28.975)
M_PER_DEG_LAT = 111_320.0
M_PER_DEG_LON = M_PER_DEG_LAT * math.cos(math.radians(CENTRE[0]))
SHARE_RADIUS = 40.0  # a stop of another line this close is taken instead of a new one
START, END = "20260101", "20271231"
# Public holidays that fall on a weekday: weekday service removed, Sunday service added.
HOLIDAYS = ["20260101", "20260423", "20260501", "20260519", "20260715", "20261029", "20270101", "20270423",
            "20270519", "20270715", "20271029"]
STREETS = ["Cumhuriyet", "Atatürk", "İstiklal", "Gazi", "Bağdat", "Barbaros", "Mimar Sinan", "Fevzi Paşa",
           "Millet", "Vatan", "Ordu", "Kennedy", "Halaskargazi", "Büyükdere", "Rıhtım", "İnönü", "Mithatpaşa",
           "Kazım Karabekir", "Necatibey", "Hürriyet", "Yıldız", "Çırağan", "Dolmabahçe", "Şehitler", "Fatih"]
# Readings in kana, a syllable per letter of the name's words, and the name in plain Latin letters.
KANA = "あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわん"
LATIN = str.maketrans("çğıöşüÇĞİÖŞÜ", "cgiosuCGIOSU")
# The headways of --frequencies: (from, until, seconds between departures).
HEADWAYS = [(5 * 3600, 7 * 3600, 600), (7 * 3600, 10 * 3600, 300), (10 * 3600, 16 * 3600, 900),
            (16 * 3600, 20 * 3600, 300), (20 * 3600, 23 * 3600, 1200)]
KINDS = ["Cd.", "Sk.", "Blv.", "Meydanı", "Çarşı", "Okulu", "Camii", "Parkı", "Hastanesi", "Köprüsü"]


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


def to_latlon(x, y):
    return CENTRE[0] + y / M_PER_DEG_LAT, CENTRE[1] + x / M_PER_DEG_LON


class Network:
    """Stops on a plane in metres around the centre, with a grid for finding a nearby stop of another line."""

    def __init__(self):
        self.stops = []  # (x, y, name)
        self.lines = []  # per stop: the set of lines through it
        self.grid = {}

    def cell(self, x, y):
        return int(math.floor(x / SHARE_RADIUS)), int(math.floor(y / SHARE_RADIUS))

    def place(self, x, y, line, rng):
        cx, cy = self.cell(x, y)
        best, best_d = None, SHARE_RADIUS
        for gx in (cx - 1, cx, cx + 1):
            for gy in (cy - 1, cy, cy + 1):
                for s in self.grid.get((gx, gy), ()):
                    if line in self.lines[s]:
                        continue
                    d = math.hypot(self.stops[s][0] - x, self.stops[s][1] - y)
                    if d < best_d:
                        best, best_d = s, d
        if best is not None:
            self.lines[best].add(line)
            return best
        s = len(self.stops)
        name = f"{STREETS[rng.randrange(len(STREETS))]} {KINDS[rng.randrange(len(KINDS))]} {s + 1}"
        self.stops.append((x, y, name))
        self.lines.append({line})
        self.grid.setdefault((cx, cy), []).append(s)
        return s


def draw_line(net, line, n_stops, spacing, rng):
    """The stops of one line: a walk with gentle turns across the city, from a stop of an earlier line (so that
    the network is one piece) or, for the first line, from the edge of the city."""
    if net.stops:
        x, y = net.stops[rng.randrange(len(net.stops))][:2]
        angle = math.atan2(y, x)
    else:
        angle = rng.random() * 2 * math.pi
        x, y = 6_000 * math.cos(angle), 6_000 * math.sin(angle)
    if math.hypot(x, y) < 3_000:
        angle = rng.random() * 2 * math.pi
    heading = angle + math.pi + (rng.random() - 0.5) * 1.2  # roughly towards the centre
    stops = []
    for k in range(n_stops):
        if k:
            heading += rng.gauss(0.0, 0.2)
            step = spacing[0] + rng.random() * (spacing[1] - spacing[0])
            x += step * math.cos(heading)
            y += step * math.sin(heading)
        s = net.place(x, y, line, rng)
        if s in stops:  # the walk came back onto itself: a fresh stop here instead
            s = len(net.stops)
            net.stops.append((x, y, f"{net.stops[stops[-1]][2]} Karşı"))
            net.lines.append({line})
        stops.append(s)
        x, y = net.stops[s][0], net.stops[s][1]
    return stops


def shape_points(net, stops, per_segment, rng, passed=()):
    """Points of a shape through the stops, with bends between them; returns points and each stop's distance.
    The places of `passed` (indices into `stops`) are driven through without a stop and get no distance."""
    pts = []
    stop_dist = []
    dist = 0.0
    prev = None
    for k, s in enumerate(stops):
        x, y = net.stops[s][0], net.stops[s][1]
        if prev is not None:
            px, py = prev
            dx, dy = x - px, y - py
            seg = math.hypot(dx, dy) or 1.0
            nx, ny = -dy / seg, dx / seg
            for j in range(1, per_segment + 1):
                f = j / (per_segment + 1)
                off = (rng.random() - 0.5) * 16.0  # the street bends a few metres off the straight line
                qx, qy = px + dx * f + nx * off, py + dy * f + ny * off
                lx, ly = pts[-1][0], pts[-1][1]
                dist += math.hypot(qx - lx, qy - ly)
                pts.append((qx, qy, dist))
            lx, ly = pts[-1][0], pts[-1][1]
            dist += math.hypot(x - lx, y - ly)
        pts.append((x, y, dist))
        if k not in passed:
            stop_dist.append(dist)
        prev = (x, y)
    return pts, stop_dist


def real_shapes(net, routes, n_shaped, rng):
    """The lines of --real-shapes: every fourth shaped line from the second on turns into an out-and-back spur
    halfway (its stop at the junction passed going out and served coming back), every fourth from the third ends
    in a loop that comes back to its last stop, and every fourth from the fourth has one shape drawn out and back
    for both directions. Returns, per (route, direction), the route's path (stops and places passed) and the
    indices of the places passed, and the lines whose two directions share the shape of direction 0."""
    paths, shared = {}, set()
    for r in range(n_shaped):
        stops = routes[r]["stops"]
        kind = r % 4
        path, passed = list(stops), ()
        if kind == 1 and len(stops) >= 3:
            m = len(stops) // 2
            (x0, y0), (x1, y1) = net.stops[stops[m - 1]][:2], net.stops[stops[m]][:2]
            heading = math.atan2(y1 - y0, x1 - x0) + math.pi / 2 * rng.choice((-1, 1))
            length = rng.uniform(400, 900)
            tip = len(net.stops)
            net.stops.append((x1 + length * math.cos(heading), y1 + length * math.sin(heading),
                              f"{net.stops[stops[m]][2]} Uç"))
            net.lines.append({r})
            routes[r]["stops"] = stops[:m] + [tip] + stops[m:]
            path, passed = stops[:m] + [stops[m], tip] + stops[m:], (m,)
        elif kind == 2:
            x, y = net.stops[stops[-1]][:2]
            (px, py) = net.stops[stops[-2]][:2]
            heading = math.atan2(y - py, x - px)
            side = rng.uniform(350, 600)
            loop = []
            for turn in range(3):
                x += side * math.cos(heading)
                y += side * math.sin(heading)
                heading += math.pi / 2
                loop.append(len(net.stops))
                net.stops.append((x, y, f"{net.stops[stops[-1]][2]} Döngü {turn + 1}"))
                net.lines.append({r})
            routes[r]["stops"] = path = stops + loop + [stops[-1]]
        elif kind == 3:
            shared.add(r)
        paths[(r, 0)] = (path, passed)
        rev = path[::-1]
        paths[(r, 1)] = (rev, tuple(len(path) - 1 - k for k in passed))
    return paths, shared


def kana_reading(name):
    return "　".join("".join(KANA[ord(c) * 7 % len(KANA)] for c in word) for word in name.split())


def hms(seconds):
    return f"{seconds // 3600:02d}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--rows", type=int, default=0, help="about this many stop_times rows (sets --trips)")
    ap.add_argument("--trips", type=int, default=2000)
    ap.add_argument("--stop-times-per-trip", type=int, default=30, help="stops of a line")
    ap.add_argument("--routes", type=int, default=0, help="default: one per 100 trips, at least 1")
    ap.add_argument("--shapes", type=int, default=-1, help="shapes for this many lines (default all, 0 none)")
    ap.add_argument("--shape-points", type=int, default=3, help="shape points between two stops")
    ap.add_argument("--stops", type=int, default=0, help="ignored: the stops follow from the lines")
    ap.add_argument("--agencies", type=int, default=0, help="default 1 (4 with --real-world)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--store", action="store_true", help="store entries uncompressed")
    ap.add_argument("--real-world", action="store_true", help="add the defects that published feeds carry")
    ap.add_argument("--fares", type=int, default=0, help="GTFS-JP fares: this many fare_attributes rows")
    ap.add_argument("--transfers", type=int, default=0, help="this many trip-to-trip transfers")
    ap.add_argument("--dated-services", action="store_true", help="services from calendar_dates.txt alone")
    ap.add_argument("--exceptions", type=int, default=0,
                    help="services of each route's own, and this many calendar_dates.txt exceptions among them")
    ap.add_argument("--small", action="store_true", help="a feed of a few KB (2 routes, 6 trips of 6 stops)")
    ap.add_argument("--padded-ids", action="store_true",
                    help="every tenth trip id in trips.txt and every 25th stop id in stops.txt padded with a blank")
    ap.add_argument("--real-shapes", action="store_true",
                    help="shapes that pass a stop twice: spurs, loops, one shape for both directions")
    ap.add_argument("--metro", action="store_true", help="metro lines: stations far apart, times on the half minute")
    ap.add_argument("--ferry", action="store_true",
                    help="ferry lines: piers far apart, boats at 20-30 km/h, the calls between the ends by arrival alone")
    ap.add_argument("--frequencies", action="store_true",
                    help="one trip a line, calendar and direction, repeated by headways in frequencies.txt")
    ap.add_argument("--translations", action="store_true", help="translations.txt: names in kana and in English")
    ap.add_argument("-o", "--out", default="bench_feed.zip")
    a = ap.parse_args()
    if a.small:
        a.trips, a.stop_times_per_trip, a.routes, a.shape_points = 6, 6, a.routes or 2, 1
    per_trip = a.stop_times_per_trip
    if per_trip < 2:
        ap.error("need at least 2 stop times per trip")
    n_trips = max(1, a.rows // per_trip) if a.rows else a.trips
    if n_trips < 1:
        ap.error("need at least 1 trip")
    if a.exceptions and a.dated_services:
        ap.error("--exceptions needs calendar.txt: not with --dated-services")

    rng = random.Random(a.seed)
    real = a.real_world
    a.agencies = a.agencies or (4 if real else 1)
    # The defects draw from a generator of their own, so that the network is the plain one.
    defects = random.Random(a.seed * 7919 + 13)
    caps_share, event_every, url_every = 0.55, 40, 9
    n_routes = a.routes or max(1, n_trips // 100)
    n_shaped = n_routes if a.shapes < 0 else min(a.shapes, n_routes)
    compress = not a.store

    # Lines: every twentieth a tram with wider stop spacing, the rest buses.
    net = Network()
    routes = []
    for r in range(n_routes):
        tram = r % 20 == 7 and not a.metro and not a.ferry
        short = f"M{r + 1}" if a.metro else f"F{r + 1}" if a.ferry else f"T{r // 20 + 1}" if tram else f"{10 + r // 3}{'ABC'[r % 3] if r % 3 else ''}"
        agency = r % a.agencies
        route_id = f"{agency + 1}:{short}"
        spacing = (800, 1600) if a.metro else (2000, 6000) if a.ferry else (450, 700) if tram else (250, 480)
        stops = draw_line(net, r, per_trip, spacing, rng)
        speed = (rng.uniform(30, 40) if a.metro else rng.uniform(20, 30) if a.ferry else rng.uniform(20, 26) if tram else rng.uniform(15, 23)) / 3.6
        routes.append(dict(id=route_id, short=short, agency=agency, tram=tram, stops=stops, speed=speed))

    # Drawn from a generator of their own, so that the network is the plain one.
    paths, shared_shape = real_shapes(net, routes, n_shaped, random.Random(a.seed * 104729 + 7)) \
        if a.real_shapes else ({}, set())
    stop_ids = [f"{100001 + 7 * s}" for s in range(len(net.stops))]
    # A stop's own fare zone, as Japanese bus operators price between stops.
    zone = (lambda s: f",Z{s + 1:05d}") if a.fares else (lambda s: "")
    zone_col = ",zone_id" if a.fares else ""

    with zipfile.ZipFile(a.out, "w", allowZip64=True) as zf:
        pad = " " if real else ""  # exported from fixed-width columns
        write_entry(zf, "agency.txt", [
            "agency_id,agency_name,agency_url,agency_timezone,agency_lang,agency_phone\n"] + [
            f"{i + 1},Şehir Hatları {i + 1},https://www.transit{i + 1}.example.org{pad},Europe/Istanbul,tr,"
            f"+90 212 555 {1000 + i:04d}\n" for i in range(a.agencies)
        ], compress)

        # The ids as the defining file writes them: with --padded-ids some carry a trailing blank that the files
        # referring to them do not, so that the joins fail only by white space.
        def stop_cell(s):
            return stop_ids[s] + (" " if a.padded_ids and s % 25 == 24 else "")

        def stop_rows():
            if not real:
                yield f"stop_id,stop_code,stop_name,stop_lat,stop_lon,location_type,wheelchair_boarding{zone_col}\n"
                for s, (x, y, name) in enumerate(net.stops):
                    lat, lon = to_latlon(x, y)
                    yield f"{stop_cell(s)},{s + 1:05d},{name},{lat:.6f},{lon:.6f},0,{1 + s % 2}{zone(s)}\n"
                return
            yield ("stop_id,stop_code,stop_name,stop_lat,stop_lon,stop_url,location_type,wheelchair_boarding"
                   f"{zone_col}\n")
            for s, (x, y, name) in enumerate(net.stops):
                lat, lon = to_latlon(x, y)
                url = f" https://www.transit1.example.org/durak/{s + 1:05d} " if s % url_every == 0 else ""
                name = name.upper() if s % 10 == 3 else name
                yield f"{stop_cell(s)},{s + 1:05d},{name}, {lat:.6f}, {lon:.6f},{url},0,{1 + s % 2}{zone(s)}\n"

        write_entry(zf, "stops.txt", stop_rows(), compress)

        def route_rows():
            yield ("route_id,agency_id,route_short_name,route_long_name,route_desc,route_type,route_url,"
                   "route_color,route_text_color\n")
            for r in routes:
                ends = f"{net.stops[r['stops'][0]][2]} - {net.stops[r['stops'][-1]][2]}"
                yield (f"{r['id']},{r['agency'] + 1},{r['short']},{ends},"
                       f"Hat {r['short']}: {len(r['stops'])} durak,{1 if a.metro else 4 if a.ferry else 0 if r['tram'] else 3},"
                       f"https://www.transit{r['agency'] + 1}.example.org/hat/{r['short']},"
                       f"{'E30613' if r['tram'] else '1D4F91'},FFFFFF\n")

        write_entry(zf, "routes.txt", route_rows(), compress)

        # With --exceptions every route runs services of its own, as the operators of a national rail feed do.
        kinds = [("HI", "1,1,1,1,1,0,0"), ("CT", "0,0,0,0,0,1,0"), ("PZ", "0,0,0,0,0,0,1")]
        service_ids = [f"{r['short']}-{k}" for r in routes for k, _ in kinds] if a.exceptions else [k for k, _ in kinds]
        if not a.dated_services:
            week = dict(kinds)
            write_entry(zf, "calendar.txt", [
                "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"] + [
                f"{sid},{week[sid[-2:]]},{START},{END}\n" for sid in service_ids], compress)
        days = [d for d in HOLIDAYS if datetime.date(int(d[:4]), int(d[4:6]), int(d[6:])).weekday() < 5]
        # Extra services (real world): known only from calendar_dates.txt, each on one to three dates.
        events = [(f"EK{k + 1}", sorted(f"2026{defects.randrange(1, 13):02d}{defects.randrange(1, 29):02d}"
                                        for _ in range(defects.randrange(1, 4)))) for k in range(12 if real else 0)]
        if a.dated_services:
            # Every day of the calendar under the one service that runs on it; a weekday holiday runs Sundays'.
            holidays = set(days)
            first = datetime.date(int(START[:4]), int(START[4:6]), int(START[6:]))
            span = (datetime.date(int(END[:4]), int(END[4:6]), int(END[6:])) - first).days + 1
            dated = []
            for n in range(span):
                day = first + datetime.timedelta(days=n)
                d = day.strftime("%Y%m%d")
                sid = "PZ" if d in holidays or day.weekday() == 6 else "CT" if day.weekday() == 5 else "HI"
                dated.append(f"{sid},{d},1\n")
        elif a.exceptions:
            # Each service's own days off and extra days, spread over the calendar, drawn from a generator of
            # their own so that the network is the plain one.
            pick = random.Random(a.seed * 15485863 + 3)
            first = datetime.date(int(START[:4]), int(START[4:6]), int(START[6:]))
            span = (datetime.date(int(END[:4]), int(END[4:6]), int(END[6:])) - first).days + 1
            runs_on = {"HI": range(5), "CT": (5,), "PZ": (6,)}
            dated = []
            for k, sid in enumerate(service_ids):
                share = a.exceptions // len(service_ids) + (1 if k < a.exceptions % len(service_ids) else 0)
                for n in sorted(pick.sample(range(span), min(share, span))):
                    day = first + datetime.timedelta(days=n)
                    dated.append(f"{sid},{day.strftime('%Y%m%d')},{2 if day.weekday() in runs_on[sid[-2:]] else 1}\n")
        else:
            dated = [line for d in days for line in (f"HI,{d},2\n", f"PZ,{d},1\n")]
        write_entry(zf, "calendar_dates.txt", ["service_id,date,exception_type\n"] + dated + [
            f"{sid},{d},1\n" for sid, dates in events for d in sorted(set(dates))], compress)

        # Trips: each line's share split over the calendars and both directions, spread through the day.
        trips = []  # (trip_id, route index, direction, start seconds)
        per_route = [n_trips // n_routes + (1 if r < n_trips % n_routes else 0) for r in range(n_routes)]
        for r, count in enumerate(per_route):
            if a.frequencies:
                for service, _ in kinds:
                    service = f"{routes[r]['short']}-{service}" if a.exceptions else service
                    for direction in (0, 1):
                        start = HEADWAYS[0][0] + 600 * direction
                        trips.append((f"{routes[r]['short']}_{service}_{direction}", r, direction, start))
                continue
            shares = [("HI", count * 60 // 100), ("CT", count * 23 // 100)]
            shares.append(("PZ", count - shares[0][1] - shares[1][1]))
            for service, n in shares:
                service = f"{routes[r]['short']}-{service}" if a.exceptions else service
                for direction in (0, 1):
                    k = n // 2 + (n % 2 if direction == 0 else 0)
                    if k == 0:
                        continue
                    first, last = 5 * 3600 + 1800 * direction, 23 * 3600 + 30 * 60
                    gap = (last - first) / k
                    for i in range(k):
                        start = int(first + i * gap) + rng.randrange(-30, 31)
                        if a.metro:
                            start -= start % 30
                        hhmm = hms(start)[:5].replace(":", "")
                        trip_id = f"{routes[r]['short']}_{service}_{direction}_{hhmm}_{i + 1}"
                        trips.append((trip_id, r, direction, max(start, 4 * 3600)))

        shapes = {}  # (route, direction) -> (points, stop distances)
        for r in range(n_shaped):
            for direction in (0, 1):
                stops = routes[r]["stops"] if direction == 0 else routes[r]["stops"][::-1]
                if (r, direction) in paths:
                    stops, passed = paths[(r, direction)]
                    if r in shared_shape:
                        if direction == 1:
                            continue
                        # Out and back: direction 1 is served on the way back.
                        pts, dist = shape_points(net, stops + stops[::-1][1:], a.shape_points, rng)
                        shapes[(r, 0)] = (pts, dist[:len(stops)])
                        shapes[(r, 1)] = (pts, dist[len(stops) - 1:])
                        continue
                    shapes[(r, direction)] = shape_points(net, stops, a.shape_points, rng, passed)
                    continue
                shapes[(r, direction)] = shape_points(net, stops, a.shape_points, rng)

        service_of = {}  # trip id -> the service trips.txt gives it

        def shape_id(r, direction):
            return f"{routes[r]['id'].split(':')[1]}_{0 if r in shared_shape else direction}"

        def trip_rows():
            yield ("route_id,service_id,trip_id,trip_headsign,direction_id,shape_id,wheelchair_accessible,"
                   "bikes_allowed\n")
            for t, (trip_id, r, direction, _) in enumerate(trips):
                route = routes[r]
                last = route["stops"][-1] if direction == 0 else route["stops"][0]
                shape = shape_id(r, direction) if (r, direction) in shapes else ""
                service, headsign = trip_id.split('_')[1], net.stops[last][2]
                if real:
                    if defects.random() < caps_share:
                        headsign = headsign.upper()
                    if t % event_every == event_every - 1:
                        service = events[t // event_every % len(events)][0]
                service_of[trip_id] = service
                trip_cell = trip_id + (" " if a.padded_ids and t % 10 == 9 else "")
                yield (f"{route['id']},{service},{trip_cell},{headsign},{direction},{shape},"
                       f"1,{2 if route['tram'] else 1}\n")

        write_entry(zf, "trips.txt", trip_rows(), compress)

        # Segment lengths along each line (straight between stops when the line has no shape).
        seg_len = {}
        for r, route in enumerate(routes):
            for direction in (0, 1):
                stops = route["stops"] if direction == 0 else route["stops"][::-1]
                if (r, direction) in shapes:
                    d = shapes[(r, direction)][1]
                else:
                    d = [0.0]
                    for p, q in zip(stops, stops[1:]):
                        d.append(d[-1] + math.hypot(net.stops[q][0] - net.stops[p][0],
                                                    net.stops[q][1] - net.stops[p][1]))
                seg_len[(r, direction)] = (stops, d)

        visits = {}  # with --transfers, a stop of two lines or more -> [(route, service, arrival, departure, trip)]

        def stop_time_rows():
            yield ("trip_id,arrival_time,departure_time,stop_id,stop_sequence,pickup_type,drop_off_type,"
                   + ("" if real else "shape_dist_traveled,") + "timepoint" + (",stop_headsign" if a.metro else "")
                   + "\n")
            for trip_id, r, direction, start in trips:
                route = routes[r]
                stops, dist = seg_len[(r, direction)]
                rush = 6 <= start // 3600 <= 9 or 16 <= start // 3600 <= 19
                speed = route["speed"] * (0.85 if rush and not route["tram"] and not a.metro else 1.0)
                clock = start
                rows = []
                last = len(stops) - 1
                # A metro names the direction on every row, by the line's last station.
                towards = f",{net.stops[stops[-1]][2]} yönü" if a.metro else ""
                for k, s in enumerate(stops):
                    if k:
                        run = max(30, int((dist[k] - dist[k - 1]) / speed))
                        clock += run - run % 30 if a.metro else run
                    arrive = clock
                    if 0 < k < last:
                        clock += (0, 30)[rng.randrange(2)] if a.metro else (0, 10, 20, 30)[rng.randrange(4)]
                    if a.transfers and len(net.lines[s]) > 1:
                        visits.setdefault(s, []).append((r, service_of[trip_id], arrive, clock, trip_id))
                    shaped = f"{dist[k]:.1f}" if (r, direction) in shapes else ""
                    shaped = "" if real else shaped + ","
                    # A ferry timetable prints the calls between the ends by arrival alone.
                    leaves = "" if a.ferry and 0 < k < last else hms(clock)
                    rows.append(f"{trip_id},{hms(arrive)},{leaves},{stop_ids[s]},{k + 1},"
                                f"{1 if k == last else 0},{1 if k == 0 else 0},{shaped}"
                                f"{1 if k % 5 == 0 or k == last else 0}{towards}\n")
                yield "".join(rows)

        write_entry(zf, "stop_times.txt", stop_time_rows(), compress)

        if a.frequencies:
            write_entry(zf, "frequencies.txt", ["trip_id,start_time,end_time,headway_secs,exact_times\n"] + [
                f"{trip_id},{hms(max(begin, start))},{hms(end)},{headway},0\n"
                for trip_id, _, _, start in trips for begin, end, headway in HEADWAYS if end > start], compress)

        if shapes:
            def shape_rows():
                yield "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence" + ("" if real else ",shape_dist_traveled") + "\n"
                for (r, direction), (pts, _) in shapes.items():
                    if r in shared_shape and direction == 1:
                        continue
                    sid = shape_id(r, direction)
                    rows = []
                    for k, (x, y, d) in enumerate(pts):
                        lat, lon = to_latlon(x, y)
                        rows.append(f"{sid},{lat:.6f},{lon:.6f},{k + 1}" + ("" if real else f",{d:.1f}") + "\n")
                    yield "".join(rows)

            write_entry(zf, "shapes.txt", shape_rows(), compress)

        # Transfers at the stops where three lines or more meet: a timed change between them.
        shared = [s for s in range(len(net.stops)) if len(net.lines[s]) > 2]
        hops = []  # (stop, from route, to route, from trip, to trip)
        for s in sorted(visits):
            by_line = {}
            for v in visits[s]:
                by_line.setdefault((v[0], v[1]), []).append(v)
            for calls in by_line.values():
                calls.sort(key=lambda v: v[3])
            for (r, service), arrivals in sorted(by_line.items()):
                for (r2, service2), departures in sorted(by_line.items()):
                    if r2 == r or service2 != service:
                        continue
                    leaves = [v[3] for v in departures]
                    for v in arrivals:
                        k = bisect.bisect_left(leaves, v[2] + 120)
                        if k < len(leaves):
                            hops.append((s, r, r2, v[4], departures[k][4]))
        step = len(hops) / a.transfers if a.transfers else 0
        hops = [hops[int(i * step)] for i in range(min(a.transfers, len(hops)))]
        if hops:
            write_entry(zf, "transfers.txt", [
                "from_stop_id,to_stop_id,from_route_id,to_route_id,from_trip_id,to_trip_id,transfer_type,"
                "min_transfer_time\n"] + [
                f"{stop_ids[s]},{stop_ids[s]},,,,,2,{120 + 60 * (s % 3)}\n" for s in shared] + [
                f"{stop_ids[s]},{stop_ids[s]},{routes[r]['id']},{routes[r2]['id']},{t1},{t2},1,\n"
                for s, r, r2, t1, t2 in hops], compress)
        elif shared:  # a small network may have none, and an agency leaves an empty file out
            write_entry(zf, "transfers.txt", ["from_stop_id,to_stop_id,transfer_type,min_transfer_time\n"] + [
                f"{stop_ids[s]},{stop_ids[s]},2,{120 + 60 * (s % 3)}\n" for s in shared
            ], compress)

        if a.fares:
            write_entry(zf, "agency_jp.txt", [
                "agency_id,agency_official_name,agency_zip_number,agency_address,agency_president_pos,"
                "agency_president_name\n"] + [
                f"{i + 1},Şehir Hatları {i + 1} A.Ş.,1000001,Merkez Mah. {i + 1},Genel Müdür,Ad Soyad {i + 1}\n"
                for i in range(a.agencies)], compress)
            # Fares by distance band, the longest ride of any line in the top band.
            longest = max(seg_len[(r, 0)][1][-1] for r in range(n_routes)) or 1.0
            band = longest / a.fares + 1e-9
            # Each agency its own fares, so that a rule never sells one agency's fare on another's route.
            fare_id = (lambda ag, k: f"F{k + 1:03d}") if a.agencies == 1 else (lambda ag, k: f"{ag + 1}:F{k + 1:03d}")
            write_entry(zf, "fare_attributes.txt", [
                "fare_id,price,currency_type,payment_method,transfers,agency_id\n"] + [
                f"{fare_id(ag, k)},{180 + 10 * k},JPY,0,0,{ag + 1}\n"
                for ag in range(a.agencies) for k in range(a.fares)], compress)

            def fare_rows():
                yield "fare_id,route_id,origin_id,destination_id\n"
                for r, route in enumerate(routes):
                    stops, dist = seg_len[(r, 0)]
                    rows = []
                    for i, si in enumerate(stops):
                        for j, sj in enumerate(stops):
                            if i != j:
                                k = min(a.fares - 1, int(abs(dist[j] - dist[i]) / band))
                                rows.append(f"{fare_id(route['agency'], k)},{route['id']},Z{si + 1:05d},"
                                            f"Z{sj + 1:05d}\n")
                    yield "".join(rows)

            write_entry(zf, "fare_rules.txt", fare_rows(), compress)

        if a.translations:
            def translation_rows():
                yield "table_name,field_name,language,translation,record_id,record_sub_id,field_value\n"
                for s, (_, _, name) in enumerate(net.stops):
                    for lang, text in (("ja", name), ("ja-Hrkt", kana_reading(name)), ("en", name.translate(LATIN))):
                        yield f"stops,stop_name,{lang},{text},{stop_ids[s]},,\n"
                for r in routes:
                    ends = f"{net.stops[r['stops'][0]][2]} - {net.stops[r['stops'][-1]][2]}"
                    for lang, text in (("ja-Hrkt", kana_reading(ends)), ("en", ends.translate(LATIN))):
                        yield f"routes,route_long_name,{lang},{text},{r['id']},,\n"
                # Headsigns by the text they translate, once each.
                for name in sorted({net.stops[r["stops"][end]][2] for r in routes for end in (0, -1)}):
                    for lang, text in (("ja-Hrkt", kana_reading(name)), ("en", name.translate(LATIN))):
                        yield f"trips,trip_headsign,{lang},{text},,,{name}\n"

            write_entry(zf, "translations.txt", translation_rows(), compress)

        write_entry(zf, "feed_info.txt", [
            "feed_publisher_name,feed_publisher_url,feed_lang,feed_start_date,feed_end_date,feed_version,"
            "feed_contact_email\n",
            f"Bench,https://bench.example.org,tr,{START},{END},seed-{a.seed},gtfs@bench.example.org\n",
        ], compress)
    print(a.out)


if __name__ == "__main__":
    main()
