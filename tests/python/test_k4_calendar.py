from conftest import notices_of


def test_expired_calendar_counts_its_services(minimal_files):
    minimal_files["calendar.txt"] = (
        "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
        "WD,1,1,1,1,1,0,0,20250101,20260313\n"
        "WE,0,0,0,0,0,1,1,20250101,20260314\n"
    )
    got = [(n["observed_value"], n["line"], n["message"]) for n in notices_of(minimal_files, {"CAL_009"})]
    assert got == [("2", None, "Feed'deki tüm calendar.txt servislerinin end_date'i geçmişte kaldı (2 servis).")]
    assert notices_of(minimal_files, {"CAL_009"}, today=20260314) == []


def test_service_without_any_day(minimal_files):
    minimal_files["calendar.txt"] += "NEVER,0,0,0,0,0,0,0,20260101,20271231\n"
    got = [(n["entity_id"], n["line"], n["field"]) for n in notices_of(minimal_files, {"CAL_018"})]
    assert got == [("NEVER", 3, "monday|tuesday|wednesday|thursday|friday|saturday|sunday")]


def test_services_named_only_by_fares_or_booking_rules_are_in_use(minimal_files):
    minimal_files["calendar.txt"] += (
        "FARES,1,1,1,1,1,0,0,20260101,20271231\n"
        "BOOKED,1,1,1,1,1,0,0,20260101,20271231\n"
        "IDLE,1,1,1,1,1,0,0,20260101,20271231\n"
    )
    minimal_files["timeframes.txt"] = (
        "timeframe_group_id,start_time,end_time,service_id\nPEAK,07:00:00,09:00:00,FARES\n"
    )
    minimal_files["booking_rules.txt"] = (
        "booking_rule_id,booking_type,prior_notice_last_day,prior_notice_last_time,prior_notice_service_id\n"
        "B1,2,1,17:00:00,BOOKED\n"
    )
    assert [n["entity_id"] for n in notices_of(minimal_files, {"CAL_011"})] == ["IDLE"]
