"""Writes a few small archives of the shapes feeds come in, as the fuzzer's starting corpus."""
import io
import os
import sys
import zipfile


class Unseekable(io.RawIOBase):
    """Makes zipfile write data descriptors, as streaming writers do."""

    def __init__(self):
        self.buf = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.buf += b
        return len(b)


def archive(files, compression=zipfile.ZIP_DEFLATED, zip64=False, comment=b""):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", compression) as zf:
        zf.comment = comment
        for name, data in files.items():
            with zf.open(name, "w", force_zip64=zip64) as f:
                f.write(data)
    return buf.getvalue()


def streamed(files):
    out = Unseekable()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as zf:
        for name, data in files.items():
            zf.writestr(name, data)
    return bytes(out.buf)


def main(target):
    os.makedirs(target, exist_ok=True)
    feed = {
        "agency.txt": b"agency_name,agency_url,agency_timezone\nA,https://a.example,Europe/Istanbul\n",
        "stops.txt": b"stop_id,stop_name\nS1,Merkez\n" * 20,
        "gtfs/routes.txt": b"route_id,route_type\nR1,3\n",
        "docs/": b"",
    }
    seeds = {
        "deflate.zip": archive(feed),
        "stored.zip": archive(feed, zipfile.ZIP_STORED),
        "zip64.zip": archive(feed, zip64=True),
        "comment.zip": archive(feed, comment=b"PK\x05\x06 not a record"),
        "descriptor.zip": streamed(feed),
        "empty.zip": archive({}),
    }
    for name, data in seeds.items():
        with open(os.path.join(target, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
