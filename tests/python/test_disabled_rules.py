import json

import pytest

import quellard

SPEC_MSG = "disabled_rule_ids: '{}' bir Spec kuralı; yayın kararı bu kurallara dayandığı için kapatılamaz."
UNKNOWN_MSG = "disabled_rule_ids: '{}' bilinen bir kural kimliği değil."


@pytest.mark.parametrize(
    "config,rule_id,variant,message",
    [
        ({"disabled_rule_ids": ["STP_001"]}, "STP_001", "disabled_rule_spec", SPEC_MSG),
        ({"disabled_rule_ids": ["ARC_005"]}, "ARC_005", "disabled_rule_unknown", UNKNOWN_MSG),
        ({"disabled_rule_ids": ["dq_005b"]}, "dq_005b", "disabled_rule_unknown", UNKNOWN_MSG),
        # Checked before the feed is opened, so also for a feed that is not GTFS-JP.
        ({"disabled_rule_ids_gtfs_jp": ["TRF_003"]}, "TRF_003", "disabled_rule_spec", SPEC_MSG),
        # The first list decides, whatever the second holds.
        ({"disabled_rule_ids": ["XYZ_999"], "disabled_rule_ids_gtfs_jp": ["STP_001"]}, "XYZ_999",
         "disabled_rule_unknown", UNKNOWN_MSG),
    ],
)
def test_refused_disabled_rules(config, rule_id, variant, message, capfd):
    out = json.loads(quellard.validate(b"", 20240101, json.dumps(config), lang="tr"))
    assert out == {
        "Fatal": {
            "code": "InvalidInput",
            "message": message.format(rule_id),
            "params": {"rule_id": rule_id, "variant": variant},
        }
    }
    # Refused before any stage ran.
    assert "[timing]" not in capfd.readouterr().err


@pytest.mark.parametrize("ids", [["ARC_006"], ["DQ_005b", "OPR_001"], ["JPN_026"]])
def test_accepted_disabled_rules_reach_the_feed(ids):
    config = json.dumps({"disabled_rule_ids": ids, "disabled_rule_ids_gtfs_jp": ids})
    out = json.loads(quellard.validate(b"", 20240101, config, lang="tr"))
    # The empty feed itself is what stops the run.
    assert out["Fatal"]["code"] == "ZipUnreadable"
