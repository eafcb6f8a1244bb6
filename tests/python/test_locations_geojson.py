import io
import json
import warnings
import zipfile

import pytest

from conftest import report_of


def square(x, y, side):
    return [[[x, y], [x + side, y], [x + side, y + side], [x, y + side], [x, y]]]


def feature(fid, coordinates, **extra):
    item = {"type": "Feature", "properties": {}, "id": fid, "geometry": {"type": "Polygon", "coordinates": coordinates}}
    item.update(extra)
    return item


def geojson(features):
    return json.dumps({"type": "FeatureCollection", "features": features}, indent=1)


def loc_findings(report):
    return [n for n in report["notices"] if n["file"] == "locations.geojson"]


def test_feature_and_polygon_findings(minimal_files):
    untyped = feature("a", square(28.9, 41.0, 0.01))
    del untyped["type"]
    minimal_files["locations.geojson"] = geojson([
        5,                                                                             # 1
        untyped,                                                                       # 2
        feature("a", [[[0, 0], [0.01, 0], [0.01, 0.01], [2e-8, 0]]]),                  # 3 open ring
        feature("b", [[[0, 0], [0.01, 0.01], [0.01, 0], [0, 0.01], [0, 0]]]),          # 4 bow-tie
        feature("c", square(0, 0, 1)),                                                 # 5 a degree square
    ])
    found = {n["rule_id"]: n for n in loc_findings(report_of(minimal_files))}
    assert sorted(found) == ["LOC_002", "LOC_003", "LOC_004", "LOC_006", "LOC_007", "LOC_008", "LOC_009", "LOC_011"]
    for rule in ("LOC_002", "LOC_003", "LOC_009"):
        assert found[rule]["line"] == 1
    assert found["LOC_008"]["line"] in (1, 2)  # one per file after de-duplication

    dup = found["LOC_007"]
    assert (dup["line"], dup["field"], dup["observed_value"]) == (3, "id", '"a"')
    assert "özellik 2 ve 3" in dup["message"]

    open_ring = found["LOC_004"]
    assert open_ring["line"] == 3
    assert open_ring["message"] == ("'locations.geojson' özellik 3 Polygon ring'i kapalı değil — ilk nokta [0,0] son "
                                    "nokta [0.00000002,0] ile eşleşmiyor.")

    crossing = found["LOC_011"]
    assert (crossing["line"], crossing["observed_value"]) == (4, "dış ring kendini kesiyor")

    large = found["LOC_006"]
    assert (large["line"], large["field"], large["observed_value"]) == (5, "coordinates", "12309km²")
    assert "(~12309km²)" in large["message"]


def test_a_usable_zone_stands_in_for_stops(minimal_files):
    del minimal_files["stops.txt"]
    minimal_files["locations.geojson"] = geojson([feature("z1", square(28.9, 41.0, 0.01))])
    report = report_of(minimal_files)
    assert not [n for n in report["notices"] if n["rule_id"] == "ARC_004" and n["entity_id"] == "stops.txt"]
    assert "locations.geojson" not in report.get("partial", {}).get("unavailable_files", [])
    assert not loc_findings(report)


def test_byte_order_mark_makes_the_file_unreadable(minimal_files):
    minimal_files["locations.geojson"] = b"\xef\xbb\xbf" + geojson([feature("z1", square(28.9, 41.0, 0.01))]).encode()
    report = report_of(minimal_files)
    [unreadable] = loc_findings(report)
    assert unreadable["rule_id"] == "LOC_012"
    assert unreadable["message"].endswith("expected value at line 1 column 1")
    assert unreadable["observed_value"] == "expected value at line 1 column 1"
    assert "locations.geojson" in report["partial"]["unavailable_files"]


def test_a_file_without_rings_leaves_stops_required(minimal_files):
    del minimal_files["stops.txt"]
    minimal_files["locations.geojson"] = geojson([])
    report = report_of(minimal_files)
    assert [n["rule_id"] for n in loc_findings(report)] == ["LOC_005"]
    assert any(n["rule_id"] == "ARC_004" and n["entity_id"] == "stops.txt" for n in report["notices"])
    assert "locations.geojson" in report["partial"]["unavailable_files"]


@pytest.mark.parametrize("last_readable", [True, False])
def test_of_two_copies_the_last_is_read(minimal_files, last_readable):
    readable = geojson([feature("z1", square(28.9, 41.0, 0.01))]).encode()
    unreadable = b"\xef\xbb\xbf" + readable
    first, last = (unreadable, readable) if last_readable else (readable, unreadable)
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as zf, warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the duplicate name is the point
        for name, text in minimal_files.items():
            zf.writestr(name, text)
        zf.writestr("locations.geojson", first)
        zf.writestr("locations.geojson", last)
    report = report_of(buf.getvalue())
    assert [n["rule_id"] for n in loc_findings(report)] == ([] if last_readable else ["LOC_012"])
    unavailable = report.get("partial", {}).get("unavailable_files", [])
    assert ("locations.geojson" in unavailable) is not last_readable
