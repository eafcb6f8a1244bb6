"""Validates a feed folder or ZIP and prints the verdict, counts by severity and the first findings."""
import collections
import datetime
import io
import json
import pathlib
import sys
import zipfile

import quellard


def feed_bytes(path: pathlib.Path) -> bytes:
    if path.is_file():
        return path.read_bytes()
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as zf:
        for f in sorted(path.iterdir()):
            zf.write(f, f.name)
    return buf.getvalue()


def main() -> int:
    path = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "samples/minimal")
    today = int(datetime.date.today().strftime("%Y%m%d"))
    result = json.loads(quellard.validate(feed_bytes(path), today, lang="en"))
    if "Fatal" in result:
        fatal = result["Fatal"]
        print(f"fatal: {fatal['code']}: {fatal['message']}")
        return 0
    report = result["Ok"]
    notices = report["notices"]
    print(f"status: {report['validation_status']}")
    print(f"publishable: {report.get('reports', {}).get('r1', {}).get('publishable', 'n/a')}")
    counts = collections.Counter(n["severity"] for n in notices)
    for sev in ("CRITICAL", "HIGH", "MEDIUM", "LOW", "INFO"):
        print(f"{sev:9} {counts.get(sev, 0)}")
    for n in notices[:10]:
        where = f"{n['file'] or ''}:{n['line'] or ''}"
        print(f"  {n['rule_id']:8} {n['severity']:8} {where:24} {n['message']}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
