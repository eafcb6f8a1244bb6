"""Reading a report from Python, as README.md shows it; test_help_and_types.py runs it and has mypy check it."""
import json
import sys
from typing import Any, Dict, List

import quellard

SEVERITIES = ["CRITICAL", "HIGH", "MEDIUM", "LOW", "INFO"]


def summary(feed: bytes, today: int) -> List[str]:
    """The status, the verdict, the three most severe findings, and the first of them in Japanese."""
    result: Dict[str, Any] = json.loads(quellard.validate(feed, today, lang="en"))
    if "Fatal" in result:
        return ["fatal: %s: %s" % (result["Fatal"]["code"], result["Fatal"]["message"])]
    report = result["Ok"]
    lines = ["status: " + report["validation_status"]]
    if report["validation_status"] == "PARTIAL":
        lines.append("unavailable: " + ", ".join(report["partial"]["unavailable_files"]))
    r1 = report["reports"]["r1"]
    lines.append("publishable: %s (%d blocking)" % (r1["publishable"], len(r1["blocker_notice_ids"])))
    worst = sorted(report["notices"], key=lambda n: SEVERITIES.index(n["severity"]))[:3]
    lines += ["%s %s %s" % (n["severity"], n["rule_id"], n["message"]) for n in worst]
    if worst:
        # Notice ids do not depend on the language: the same finding, worded in Japanese.
        ja = json.loads(quellard.validate(feed, today, lang="ja"))["Ok"]["notices"]
        lines.append("ja: " + next(n["message"] for n in ja if n["id"] == worst[0]["id"]))
    return lines


if __name__ == "__main__":
    with open(sys.argv[1], "rb") as f:
        print("\n".join(summary(f.read(), int(sys.argv[2]))))
