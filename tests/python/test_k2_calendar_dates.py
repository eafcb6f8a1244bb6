from conftest import report_of

HEADER = "service_id,date,exception_type\n"


def of_dates(report, rule):
    return [n for n in report["notices"] if n["file"] == "calendar_dates.txt" and n["rule_id"] == rule]


def test_row_findings_of_a_feed_without_calendar(minimal_files):
    del minimal_files["calendar.txt"]
    minimal_files["calendar_dates.txt"] = HEADER + (
        "WD,20260316,1\n"
        "\n"
        "WD,20260230,1\n"
        "WD,19991231,1\n"
        "WD,20260317,3\n"
    )
    report = report_of(minimal_files)
    [date] = of_dates(report, "CLD_002")
    assert (date["line"], date["message"]) == (3, "'20260230' takvimde olmayan tarih.")
    [year] = of_dates(report, "CLD_005")
    assert (year["line"], year["observed_value"], year["expected_value"]) == (4, "1999-12-31", "2000–2099")
    # CLD_003 reaches the report as a file-level aggregate.
    [kind] = of_dates(report, "CLD_003")
    assert kind["details"]["example_lines"] == "5"


def test_many_exceptions_of_one_service(minimal_files):
    rows = "".join("WD,202603%02d,2\n" % day for day in range(1, 32))
    rows += "".join("WD,202604%02d,1\n" % day for day in range(1, 31))
    minimal_files["calendar_dates.txt"] = HEADER + rows
    [many] = of_dates(report_of(minimal_files), "CLD_006")
    assert (many["entity_id"], many["observed_value"]) == ("WD", "61")
    assert many["message"] == "'WD' servisinin 61 istisna günü var; bu çok fazla olabilir."


def test_quote_and_whitespace_findings_at_the_end(minimal_files):
    minimal_files["calendar_dates.txt"] = HEADER + 'WD,"20260316"x,1\nWD ,20260317,1\n'
    report = report_of(minimal_files)
    [quotes] = of_dates(report, "ARC_033")
    assert quotes["line"] == 2
    assert quotes["observed_value"] == "1 rows · kapanış tırnağından sonra karakter var"
    [padded] = of_dates(report, "DQ_016")
    assert (padded["line"], padded["field"]) == (3, "service_id")
