#!/usr/bin/env python3
"""Writes a zip archive whose bytes depend only on the files put in it.

    make_zip.py <archive.zip> <mtime-seconds> <name>=<file> [<name>=<file>...]

Entries are written in the order given, each with the given time (at least
1980-01-01, the earliest a zip holds), the same permissions and no extra
fields, so the same inputs always give the same archive.
"""
import sys
import time
import zipfile


def main(argv):
    if len(argv) < 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    out, mtime = argv[1], max(int(argv[2]), 315532800)
    stamp = time.gmtime(mtime)[:6]
    with zipfile.ZipFile(out, "w") as archive:
        for pair in argv[3:]:
            name, _, path = pair.partition("=")
            if not name or not path:
                print(f"make_zip: bad entry {pair!r}", file=sys.stderr)
                return 2
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0  # MS-DOS: no Unix owner or mode bits
            info.external_attr = 0x20  # FILE_ATTRIBUTE_ARCHIVE
            with open(path, "rb") as f:
                archive.writestr(info, f.read(), compresslevel=9)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
