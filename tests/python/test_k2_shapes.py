from conftest import report_of

HEADER = "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence,shape_dist_traveled\n"


def of_shapes(report, rule):
    return [n for n in report["notices"] if n["file"] == "shapes.txt" and n["rule_id"] == rule]


def test_points_and_their_row_findings(minimal_files):
    minimal_files["shapes.txt"] = HEADER + (
        "SH,41.0082,28.9784,1,0\n"
        "SH,91.5,28.97,2,100\n"
        "SH,41.0150,28.9700,2,-0.5\n"
        "SH2, 41.01 ,28.97,1,\n"
    )
    report = report_of(minimal_files)
    assert report["metrics"]["shape_count"] == 2
    [lat] = of_shapes(report, "SHP_002")
    assert (lat["entity_id"], lat["line"], lat["observed_value"]) == ("SH", 3, "91.5")
    assert lat["message"] == "shape_pt_lat 91.5 değeri [-90, 90] aralığı dışında."
    [seq] = of_shapes(report, "SHP_008")
    assert (seq["line"], seq["message"]) == (4, "shape_id 'SH' için shape_pt_sequence 2 yineleniyor.")
    [dist] = of_shapes(report, "SHP_021")
    assert (dist["observed_value"], dist["message"]) == ("-0.5", "shape_dist_traveled negatif olamaz.")
    [padded] = of_shapes(report, "DQ_016")
    assert (padded["field"], padded["line"]) == ("shape_pt_lat", 5)


def test_header_without_points(minimal_files):
    minimal_files["shapes.txt"] = HEADER + "\n"
    report = report_of(minimal_files)
    [empty] = of_shapes(report, "ARC_009")
    assert empty["severity"] == "INFO"
    assert empty["message"] == "'shapes.txt' dosyasında başlık satırı var ama veri satırı yok."
    assert report["metrics"]["shape_count"] == 0


def test_csv_content_findings(minimal_files):
    minimal_files["shapes.txt"] = HEADER + (
        "SH,41,29,1,\n"
        ",, ,,\n"
        '"S\tH",41,29,2,\n'
        "SH\x01,41,29,3,\n"
        "SH,41,29,4,5,6\n"
    )
    report = report_of(minimal_files)
    [blank] = of_shapes(report, "ARC_018")
    assert (blank["line"], blank["message"]) == (3, "'shapes.txt' 3. satırı tamamen boş.")
    [tab] = of_shapes(report, "ARC_030")
    assert (tab["line"], tab["observed_value"]) == (4, "U+0009")
    [control] = of_shapes(report, "ARC_021")
    assert (control["line"], control["observed_value"]) == (5, "U+0001")
    assert of_shapes(report, "ARC_012")
