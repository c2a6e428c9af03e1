"""The release's files, made the same way every time.

  pack.py crlf SOURCE TARGET            a text file with CR LF line ends
  pack.py zip ARCHIVE TIME FILE...      a zip of the files, by their names, in the order
                                        given, each dated TIME (seconds since 1970, UTC),
                                        with fixed attributes and compression
"""
import pathlib
import sys
import time
import zipfile


def crlf(source, target):
    text = pathlib.Path(source).read_text(encoding="utf-8").replace("\r\n", "\n")
    pathlib.Path(target).write_bytes(text.replace("\n", "\r\n").encode("utf-8"))


def pack(archive, seconds, files):
    # A zip stores local times of two-second grain and no zone; the commit's UTC time
    # is taken as it is, so the date does not depend on the machine's zone.
    stamp = time.gmtime(int(seconds))[:6]
    with zipfile.ZipFile(archive, "w") as zip_file:
        for path in map(pathlib.Path, files):
            entry = zipfile.ZipInfo(path.name, date_time=stamp)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.create_system = 0  # MS-DOS: no Unix permissions recorded
            entry.external_attr = 0x20  # the archive bit, as Windows writes it
            zip_file.writestr(entry, path.read_bytes(), compresslevel=9)


def main():
    if sys.argv[1] == "crlf":
        crlf(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "zip":
        pack(sys.argv[2], sys.argv[3], sys.argv[4:])
    else:
        sys.exit("usage: see the top of pack.py")


main()
