#!/usr/bin/env python3
"""Derives from a feed the stop_times.txt that a careless export gives: every row one cell short of the header.

    python3 bench/short_rows.py feed.zip --variant short -o short.zip      # the header names one column more at its end
    python3 bench/short_rows.py feed.zip --variant shifted -o shifted.zip  # ... one more after trip_id
    PYTHONPATH=build python3 bench/run.py short.zip shifted.zip --workers 8,1

`short` is a trailing empty cell left off every row (ARC_012 per row, nothing else); `shifted` puts every cell past
trip_id under the name of the column after its own, so that each row also carries findings of the cells it misplaces.
The other entries are copied as they are; the rows of stop_times.txt are not touched, only its header.
"""
import argparse
import shutil
import zipfile

EXTRA_COLUMN = "stop_headsign"


def new_header(header: bytes, variant: str) -> bytes:
    end = len(header.rstrip(b"\r\n"))
    names, terminator = header[:end].split(b","), header[end:]
    if variant == "short":
        names.append(EXTRA_COLUMN.encode())
    else:
        names.insert(names.index(b"trip_id") + 1, EXTRA_COLUMN.encode())
    return b",".join(names) + terminator


def derive(source: str, out: str, variant: str) -> None:
    with zipfile.ZipFile(source) as zin, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, allowZip64=True) as zout:
        for info in zin.infolist():
            if info.filename != "stop_times.txt":
                zout.writestr(info, zin.read(info))
                continue
            with zin.open(info) as src, zout.open(info, "w", force_zip64=True) as dst:
                dst.write(new_header(src.readline(), variant))
                shutil.copyfileobj(src, dst, 1 << 20)


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("feed")
    ap.add_argument("--variant", choices=("short", "shifted"), required=True)
    ap.add_argument("-o", "--out", required=True)
    a = ap.parse_args()
    derive(a.feed, a.out, a.variant)


if __name__ == "__main__":
    main()
