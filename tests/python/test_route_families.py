"""Whole-feed runs of the rule families that read routes.txt records, each on the smallest feed that shows it."""

import pytest

from conftest import report_of, require_records

ROUTES = "route_id,agency_id,route_short_name,route_type"
STOP_TIMES = "trip_id,arrival_time,departure_time,stop_id,stop_sequence"
AGENCY = "agency_id,agency_name,agency_url,agency_timezone"


def table(header, *rows):
    return header + "\n" + "".join(row + "\n" for row in rows)


def adding(*rows):
    """An edit that appends rows to the minimal feed's file."""
    return lambda text: text + "".join(row + "\n" for row in rows)


def edited_report(files, edits, config=None):
    for name, content in edits.items():
        files[name] = content(files.get(name, "")) if callable(content) else content
    report = report_of(files, config)
    require_records(report, "routes.txt")
    return report


def shown(notice):
    return (notice["entity_id"], notice["file"], notice["line"], notice["field"], notice["observed_value"],
            notice["expected_value"])


def case(name, edits, rule, expected, message=None, config=None):
    return pytest.param(edits, rule, expected, message, config, id=name)


def check(files, edits, rule, expected, message, config):
    found = [n for n in edited_report(files, edits, config)["notices"] if n["rule_id"] == rule]
    assert [shown(n) for n in found] == expected
    if message is not None:
        assert found[0]["message"] == message


# The per-route cross-references of K4: agencies, trips, Flex windows, continuous stopping and shapes.
@pytest.mark.parametrize("edits, rule, expected, message, config", [
    case("agency not defined",
         {"routes.txt": table(ROUTES, "R1,A9,1,3")},
         "RTS_002", [("R1", "routes.txt", 2, "agency_id", "A9", None)],
         "'A9' işletici kodu agency.txt'te tanımlı değil."),
    case("route without trips, named by its short name",
         {"routes.txt": adding("R2,A1,2,3")},
         "RTS_012", [("R2", "routes.txt", 3, "route_id", "R2", None)],
         "'2' kodlu hattın hiçbir seferi bulunmamaktadır."),
    case("continuous pickup on a route with a Flex window",
         {"routes.txt": table(ROUTES + ",continuous_pickup", "R1,A1,1,3,0"),
          "stop_times.txt": table(STOP_TIMES + ",start_pickup_drop_off_window,end_pickup_drop_off_window",
                                  "T1,,,S1,1,08:00:00,09:00:00", "T1,,,S2,2,08:00:00,09:00:00")},
         "RTS_028", [("R1", "routes.txt", 2, "continuous_pickup", "0", "1 or empty")],
         "'R1' hattının 'T1' seferinde Flex penceresi tanımlı — continuous_pickup=0 yasaktır."),
    case("no continuous stopping on a route with a Flex window",
         {"routes.txt": table(ROUTES + ",continuous_pickup,continuous_drop_off", "R1,A1,1,3,1,"),
          "stop_times.txt": table(STOP_TIMES + ",start_pickup_drop_off_window,end_pickup_drop_off_window",
                                  "T1,,,S1,1,08:00:00,09:00:00", "T1,,,S2,2,08:00:00,09:00:00")},
         "RTS_028", []),
    case("continuous drop-off on the route of a trip without shape",
         {"routes.txt": table(ROUTES + ",continuous_drop_off", "R1,A1,1,3,2")},
         "TRP_019", [("T1", "trips.txt", 2, "shape_id", None, None)],
         "trip_id 'T1' için continuous_pickup/drop_off aktif — shape_id zorunludur."),
    case("routes without agency_id among two agencies",
         {"agency.txt": table(AGENCY, "A1,Kent,https://a.example.org,Europe/Istanbul",
                              "A2,Deniz,https://b.example.org,Europe/Istanbul"),
          "routes.txt": table(ROUTES, "R1,,1,3", ",,2,3")},
         "AGN_011", [(None, "routes.txt", None, "agency_id", "1 routes", "dolu")],
         "Feed'de 2 işletici var; 1 hatta agency_id belirtilmemiş — hangi işleticinin çalıştırdığı belirlenemiyor."),
])
def test_route_cross_references(minimal_files, edits, rule, expected, message, config):
    check(minimal_files, edits, rule, expected, message, config)


FARE_ATTRIBUTES = "fare_id,price,currency_type,payment_method,transfers\nF1,5.00,TRY,0,0\n"
ZONED_STOPS = (
    "stop_id,stop_name,stop_lat,stop_lon,zone_id\nS1,Merkez,41.0082,28.9784,A\nS2,Liman,41.0150,28.9700,B\n"
)


# fare_rules.txt against the routes: routes no rule names, and zone pairs that a route's trips connect.
@pytest.mark.parametrize("edits, rule, expected, message, config", [
    case("route named by no fare rule",
         {"routes.txt": adding("R2,A1,2,3", "R3,A1,3,3"), "fare_attributes.txt": FARE_ATTRIBUTES,
          "fare_rules.txt": "fare_id,route_id\nF1,R1\n"},
         "FRL_008", [(None, "fare_rules.txt", None, "route_id", "R2, R3", None)],
         "Şu hatlar için fare_rules.txt'te ücret kuralı tanımlı değil: R2, R3."),
    case("zone pair of a route that no rule prices",
         {"stops.txt": ZONED_STOPS, "fare_attributes.txt": FARE_ATTRIBUTES,
          "fare_rules.txt": "fare_id,route_id,origin_id,destination_id\nF1,R1,B,A\n"},
         "FRL_009", [(None, "fare_rules.txt", None, "route_id|origin_id|destination_id", "1", "0")],
         "Seferlerin gerçekten bağladığı 1 kalkış-varış bölge çifti için ücret kuralı yok "
         "(örnekler: route_id=R1, origin_id=A, destination_id=B)."),
    case("zone pair priced for the route",
         {"stops.txt": ZONED_STOPS, "fare_attributes.txt": FARE_ATTRIBUTES,
          "fare_rules.txt": "fare_id,route_id,origin_id,destination_id\nF1,R1,A,B\n"},
         "FRL_009", []),
])
def test_fare_rules_over_routes(minimal_files, edits, rule, expected, message, config):
    check(minimal_files, edits, rule, expected, message, config)


CONTACTLESS_FARES = {
    "fare_media.txt": "fare_media_id,fare_media_name,fare_media_type\nM3,Kart,3\n",
    "fare_products.txt": "fare_product_id,fare_media_id,amount,currency\nP1,M3,5.00,TRY\n",
    "fare_leg_rules.txt": "leg_group_id,network_id,fare_product_id\nL1,N1,P1\n",
}


# The cross-file checks of routes against stop_times, network files and the contactless fares.
@pytest.mark.parametrize("edits, rule, expected, message, config", [
    case("route whose trips have no stop times",
         {"routes.txt": adding("R2,A1,2,3"), "trips.txt": adding("R2,WD,T2,1")},
         "XFL_012", [("R2", "routes.txt", 3, "route_id", "R2", None)],
         "route_id 'R2' için tüm seferlerin stop_times.txt kaydı yok; rota fiilen hizmet vermiyor."),
    case("network_id beside networks.txt",
         {"routes.txt": table(ROUTES + ",network_id", "R1,A1,1,3,N1"),
          "networks.txt": "network_id,network_name\nN1,Kent Ağı\n"},
         "XFL_019", [(None, "routes.txt", None, "network_id", None, None)],
         "routes.txt'te network_id tanımlı VE networks.txt dosyası da mevcut — ağ tanımı iki yerde çakışıyor."),
    case("network_id beside route_networks.txt",
         {"routes.txt": table(ROUTES + ",network_id", "R1,A1,1,3,N1"),
          "networks.txt": "network_id,network_name\nN1,Kent Ağı\n",
          "route_networks.txt": "network_id,route_id\nN1,R1\n"},
         "XFL_019", [(None, "routes.txt", None, "network_id", None, None)],
         "routes.txt'te network_id tanımlı VE route_networks.txt dosyası da mevcut — ağ tanımı iki yerde çakışıyor."),
    case("route refusing contactless payment inside a contactless network",
         dict(CONTACTLESS_FARES, **{"routes.txt": table(ROUTES + ",network_id,cemv_support", "R1,A1,1,3,N1,2")}),
         "XFL_027", [("R1", "routes.txt", None, "cemv_support", None, None)],
         "'R1' route'unda cEMV bayragi ile Fares v2 bilgisi farkli; GTFS precedence geregi Fares v2 bilgisi "
         "gecerlidir."),
    case("route refusing contactless payment outside the contactless network",
         dict(CONTACTLESS_FARES, **{"routes.txt": table(ROUTES + ",network_id,cemv_support", "R1,A1,1,3,N2,2")}),
         "XFL_027", []),
    case("contactless route without contactless fare media",
         {"routes.txt": table(ROUTES + ",cemv_support", "R1,A1,1,3,1"),
          "fare_products.txt": "fare_product_id,amount,currency\nP1,5.00,TRY\n"},
         "XFL_029", [(None, "", None, None, None, None)],
         "route_cemv_support=1 var ve Fares v2 kullaniliyor ama hic contactless fare media (fare_media_type=3) yok."),
])
def test_routes_across_files(minimal_files, edits, rule, expected, message, config):
    check(minimal_files, edits, rule, expected, message, config)


def test_in_seat_transfer_between_vehicle_kinds(minimal_files):
    edits = {
        "routes.txt": adding("R2,A1,2,2"),
        "trips.txt": adding("R2,WD,T2,1"),
        "stop_times.txt": adding("T2,08:10:00,08:10:00,S2,1", "T2,08:15:00,08:15:00,S1,2"),
        "transfers.txt": "from_stop_id,to_stop_id,from_trip_id,to_trip_id,transfer_type\nS2,S2,T1,T2,4\n",
    }
    # The report carries one aggregate for the feed; the route types of the pair come as its example.
    [mixed] = [n for n in edited_report(minimal_files, edits)["notices"] if n["rule_id"] == "TRF_019"]
    assert shown(mixed) == (None, "transfers.txt", None, "route_type", "1", "from_trip_id ve to_trip_id aynı route_type")
    assert mixed["details"] == {"affected_transfers": "1", "example_route_types": "from=3, to=2"}
    assert mixed["message"] == "transfers.txt içinde 1 in-seat aktarmada route_type uyumsuz."


SIX_AGENCIES = table(AGENCY, *("A%d,Kent %d,https://a%d.example.org,Europe/Istanbul" % (i, i, i) for i in range(1, 7)))


# The data-quality steps over routes: agency_id, route_desc and route_url.
@pytest.mark.parametrize("edits, rule, expected, message, config", [
    case("route without description",
         {}, "DQ_003", [("R1", "routes.txt", 2, "route_desc", "R1", None)],
         "'R1' (1) hattında route_desc alanı boş; kullanıcılar hat hakkında ek bilgi alamıyor."),
    case("description of blanks, route named by its long name",
         {"routes.txt": "route_id,agency_id,route_long_name,route_desc,route_type\nR1,A1,Sahil,  ,3\n"},
         "DQ_003", [("R1", "routes.txt", 2, "route_desc", "R1", None)],
         "'R1' (Sahil) hattında route_desc alanı boş; kullanıcılar hat hakkında ek bilgi alamıyor."),
    case("route with a description",
         {"routes.txt": table(ROUTES + ",route_desc", "R1,A1,1,3,Sahil yolu")}, "DQ_003", []),
    case("route without url",
         {}, "DQ_004", [("R1", "routes.txt", 2, "route_url", "R1", None)],
         "'R1' (1) hattında route_url alanı boş; yolcular hat web sayfasına yönlendirilemiyor."),
    case("route with a url, however malformed",
         {"routes.txt": table(ROUTES + ",route_url", "R1,A1,1,3,hat-1")}, "DQ_004", []),
    case("route without agency_id in a one-agency feed",
         {"routes.txt": table(ROUTES, "R1,,1,3")},
         "RTS_025", [("R1", "routes.txt", 2, "agency_id", None, None)],
         "'1' hattında agency_id boş — önerilen alan; tek işletici olsa bile doldurulması iyi uygulamadır."),
    case("six agencies and no route naming one",
         {"agency.txt": SIX_AGENCIES, "routes.txt": table(ROUTES, "R1,,1,3")},
         "DQ_012", [(None, "agency.txt", None, None, None, None)],
         "Feed'de 6 işletici var ancak hiçbir rotada agency_id atanmamış."),
    case("six agencies and a route naming one",
         {"agency.txt": SIX_AGENCIES, "routes.txt": table(ROUTES, "R1,A1,1,3", "R2,,2,3")},
         "DQ_012", []),
])
def test_route_data_quality(minimal_files, edits, rule, expected, message, config):
    check(minimal_files, edits, rule, expected, message, config)


CALENDAR = "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date"
STOPS_WITH_URL = "stop_id,stop_name,stop_lat,stop_lon,stop_url"


# Route and trip quality: service days, web addresses shared with agencies and stops, long names.
@pytest.mark.parametrize("edits, rule, expected, message, config", [
    case("route whose trips run on no day",
         {"calendar.txt": table(CALENDAR, "WD,0,0,0,0,0,0,0,20260101,20271231")},
         "RTS_016", [("R1", "routes.txt", None, None, None, None)],
         "'1' hattının hiçbir seferinde aktif takvim günü yok."),
    case("route url equal to the agency url",
         {"routes.txt": table(ROUTES + ",route_url", "R1,A1,1,3,https://a.example.org")},
         "RTS_020", [("R1", "routes.txt", 2, "route_url", "https://a.example.org", None)],
         "'1' hattının route_url değeri acente URL'siyle aynı: 'https://a.example.org'."),
    case("route url that differs from the agency url by a slash",
         {"routes.txt": table(ROUTES + ",route_url", "R1,A1,1,3,https://a.example.org/")}, "RTS_020", []),
    case("long name repeating the short name",
         {"routes.txt": "route_id,agency_id,route_short_name,route_long_name,route_type\nR1,A1,10,Hat 10-Ekspres,3\n"},
         "RTS_022", [("R1", "routes.txt", 2, "route_long_name", "Hat 10-Ekspres", None)],
         "'R1' hattının uzun adı 'Hat 10-Ekspres', kısa adı '10' zaten içeriyor."),
    case("long name holding the short name inside a number",
         {"routes.txt": "route_id,agency_id,route_short_name,route_long_name,route_type\nR1,A1,10,Hat 100,3\n"},
         "RTS_022", []),
    case("stop url equal to a route url once normalised",
         {"routes.txt": table(ROUTES + ",route_url", "R1,A1,1,3,https://kent.example.org/hat/1"),
          "stops.txt": table(STOPS_WITH_URL, "S1,Merkez,41.0082,28.9784,HTTPS://Kent.Example.org:443/hat/1",
                             "S2,Liman,41.0150,28.9700,https://kent.example.org/hat/1/")},
         "STP_035", [("S1", "stops.txt", 2, "stop_url", "HTTPS://Kent.Example.org:443/hat/1", None)],
         "'S1' durağının stop_url değeri bir hat URL'siyle aynı; 1 durak aynı URL'yi kullanıyor: "
         "'HTTPS://Kent.Example.org:443/hat/1'."),
    case("route without any shaped trip",
         {}, "RTS_017", [("R1", "routes.txt", 2, "route_id", None, None)],
         "'1' hattının hiçbir seferinde shape_id tanımlı değil — harita gösterimi kısıtlı."),
    case("route with a shaped trip",
         {"trips.txt": "route_id,service_id,trip_id,shape_id\nR1,WD,T1,SH1\n",
          "shapes.txt": "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\nSH1,41.0082,28.9784,1\n"
                        "SH1,41.0150,28.9700,2\n"},
         "RTS_017", []),
])
def test_route_and_trip_quality(minimal_files, edits, rule, expected, message, config):
    check(minimal_files, edits, rule, expected, message, config)


def five_stop_routes(route_types):
    """Routes of the given types whose one trip each serves the same five stops."""
    stops = table("stop_id,stop_name,stop_lat,stop_lon", *("S%d,Durak %d,41.0%d,29.0" % (i, i, i) for i in range(1, 6)))
    routes = table(ROUTES, *("R%d,A1,%d,%d" % (i, i, t) for i, t in enumerate(route_types, 1)))
    trips = table("route_id,service_id,trip_id,shape_id",
                  *("R%d,WD,T%d,SH1" % (i, i) for i in range(1, len(route_types) + 1)))
    stop_times = table(STOP_TIMES, *("T%d,08:0%d:00,08:0%d:00,S%d,%d" % (t, s, s, s, s)
                                     for t in range(1, len(route_types) + 1) for s in range(1, 6)))
    shapes = "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\nSH1,41.01,29.0,1\nSH1,41.05,29.0,2\n"
    return {"stops.txt": stops, "routes.txt": routes, "trips.txt": trips, "stop_times.txt": stop_times,
            "shapes.txt": shapes}


# Network structure: duplicate routes of one type, one shape drawn for many routes.
@pytest.mark.parametrize("edits, rule, expected, message, config", [
    case("two routes of one type over the same stops",
         five_stop_routes([3, 3]), "VAT_001", [("R1", "routes.txt", None, "route_id", "Jaccard=100%", None)],
         "'1' (route_id 'R1') ve '2' (route_id 'R2') hatları %100 oranda aynı durağı paylaşıyor — muhtemel kopya hat."),
    case("two routes of different types over the same stops",
         five_stop_routes([3, 0]), "VAT_001", []),
    case("one shape for every route",
         five_stop_routes([3, 3, 0]), "VAT_008", [("SH1", "trips.txt", None, None, "100% (3 routes)", "≤1 routes")],
         "'SH1' shape'i 3 hatta (100%) kullanılıyor — olası yanlış shape ataması."),
    case("one shape for two routes",
         five_stop_routes([3, 3]), "VAT_008", []),
])
def test_network_structure(minimal_files, edits, rule, expected, message, config):
    check(minimal_files, edits, rule, expected, message, config)


# One kilometre along a meridian, in degrees of latitude, as the great-circle distance measures it.
KM = 1 / (6371 * 0.017453292519943295)


@pytest.mark.parametrize("route_type, limit", [
    (3, 120), (11, 120), (700, 120), (0, 100), (906, 100), (1, 150), (400, 150), (2, 300), (12, 300), (117, 300),
    (4, 80), (1200, 80), (5, 30), (1400, 30),
])
def test_speed_limit_follows_the_route_type(minimal_files, route_type, limit):
    # Two one-minute hops of 5.5 km: 330 km/h, over every limit and under the physically impossible speed.
    edits = {
        "stops.txt": table("stop_id,stop_name,stop_lat,stop_lon",
                           *("%s,Durak %s,%.9f,29.0" % (s, s, 41 + i * 5.5 * KM) for i, s in enumerate("ABC"))),
        "routes.txt": table(ROUTES, "R1,A1,1,%d" % route_type),
        "stop_times.txt": table(STOP_TIMES, "T1,08:00:00,08:00:00,A,1", "T1,08:01:00,08:01:00,B,2",
                                "T1,08:02:00,08:02:00,C,3"),
    }
    [fast] = [n for n in edited_report(minimal_files, edits)["notices"] if n["rule_id"] == "OPR_008"]
    assert (fast["observed_value"], fast["expected_value"]) == ("330.0 km/h", "≤ %d km/h" % limit)
