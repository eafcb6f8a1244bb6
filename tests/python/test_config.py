import json
import re

import pytest

import quellard

CONFIG_ERRORS = [
    ("", "JSON parse hatası: EOF while parsing a value at line 1 column 0"),
    ("[]", "JSON parse hatası: invalid type: sequence, expected a map at line 1 column 0"),
    ('{"a": 1}\n}', "JSON parse hatası: trailing characters at line 2 column 1"),
    ("[" * 128 + "]" * 128, "JSON parse hatası: recursion limit exceeded at line 1 column 128"),
    ('{"zeta": 1, "alpha": 2, "max_speed_bus_kmh": "x"}', "Bilinmeyen config anahtarları: alpha, zeta"),
    ('{"max_file_rows": 10}', "Bilinmeyen config anahtarları: max_file_rows"),
    # A key holding U+0000 reaches Python whole.
    ('{"a\\u0000b": 1}', "Bilinmeyen config anahtarları: a\x00b"),
    ('{"min_transfer_time_sec": 1e2}', "'min_transfer_time_sec' için u32 bekleniyor, alınan: 100.0"),
    ('{"min_transfer_time_sec": 4294967296}', "'min_transfer_time_sec' değeri u32 sınırını aşıyor: 4294967296"),
    ('{"max_speed_bus_kmh": 59.999}', "'max_speed_bus_kmh' aralık dışı: 59.999 (beklenen 60-200)"),
    ('{"source_url": 1.5}', "'source_url' için string veya null bekleniyor, alınan: 1.5"),
    (
        '{"gtfs_jp_profile": "V3"}',
        "'gtfs_jp_profile' parse hatası (auto, v3 veya v4 bekleniyor): "
        "unknown variant `V3`, expected one of `auto`, `v3`, `v4`",
    ),
    (
        '{"calendar_override_rules": [["R1", ["WK"], ["HOL"], 20241224]]}',
        "'calendar_override_rules' parse hatası: invalid length 4, expected struct CalendarOverrideRule with 5 elements",
    ),
    (
        '{"calendar_override_rules": [["R1", ["WK"], ["HOL"], 20240230, 20240301]]}',
        "calendar_override_rules[0]: start_date '20240230' geçerli takvim tarihi değil (YYYYMMDD, 2000-2099)",
    ),
    ('{"disabled_rule_ids": ["STP_001", "  "]}', "disabled_rule_ids[1] boş olamaz"),
]


@pytest.mark.parametrize("config,text", CONFIG_ERRORS)
def test_configuration_errors_raise_value_error(config, text):
    with pytest.raises(ValueError) as exc:
        quellard.validate(b"", 20240101, config_json=config)
    assert type(exc.value) is ValueError
    assert str(exc.value) == text


@pytest.mark.parametrize("lang", ["tr", "en", "ja", "fr"])
def test_configuration_error_text_is_turkish_in_every_language(lang):
    with pytest.raises(ValueError, match="^Bilinmeyen config anahtarları: x$"):
        quellard.validate(b"", 20240101, config_json='{"x": 1}', lang=lang)


@pytest.mark.parametrize(
    "ids,variant,rule_id",
    [
        (["XYZ_999"], "disabled_rule_unknown", "XYZ_999"),
        (["  STP_001\t"], "disabled_rule_spec", "STP_001"),
    ],
)
@pytest.mark.parametrize("key", ["disabled_rule_ids", "disabled_rule_ids_gtfs_jp"])
def test_disabled_rule_that_cannot_be_disabled_is_fatal(key, ids, variant, rule_id):
    out = json.loads(quellard.validate(b"", 20240101, config_json=json.dumps({key: ids})))
    fatal = out["Fatal"]
    assert fatal["code"] == "InvalidInput"
    assert fatal["params"] == {"rule_id": rule_id, "variant": variant}


def test_disabled_quality_rule_lets_the_run_go_on():
    out = json.loads(quellard.validate(b"", 20240101, config_json='{"disabled_rule_ids": ["ARC_002"]}'))
    assert out["Fatal"]["code"] == "ZipUnreadable"


def test_help_lists_every_key_the_parser_takes_with_the_default_and_range_it_holds_to():
    # The list help() shows is made from the parser's tables: each key takes its default and the ends of its range,
    # and refuses a value just past either end.
    doc = quellard.validate.__doc__.split("\nConfiguration:", 1)[1]
    keys = re.findall(r"^  (\w+) \(([^,]+), default (.+?)(?:, (\S+) to (\S+))?\)$", doc, re.M)
    assert len(keys) == 39 and {"max_speed_bus_kmh", "stop_far_from_shape_m", "calendar_override_rules"} <= {
        k[0] for k in keys}
    for key, kind, default, lowest, highest in keys:
        taken = [json.loads(default)]
        refused = []
        if lowest:
            step = 1 if kind == "integer" else 0.001
            taken += [json.loads(lowest), json.loads(highest)]
            refused += [json.loads(lowest) - step, json.loads(highest) + step]
        for value in taken:
            assert "Fatal" in json.loads(quellard.validate(b"", 20240101, config_json=json.dumps({key: value})))
        for value in refused:
            with pytest.raises(ValueError, match=f"'{key}'"):
                quellard.validate(b"", 20240101, config_json=json.dumps({key: value}))
