"""The release's two zips and the sums beside them, made the same way every time.

  pack.py SOURCE_DIR BIN_DIR OUT_DIR VERSION TIME

writes into OUT_DIR, from the sources in SOURCE_DIR and the programs built into BIN_DIR:
  Vexlorin-VERSION-win32.zip      the plug-in: Vexlorin.dll, README.txt, LICENSE.txt,
                                  CHANGELOG.txt, SHA256SUMS.txt
  Vexlorin-kit-VERSION-win32.zip  the kit: zvhost.exe, ZVPluginIntf.h, ZVPluginIntf.pas,
                                  examples/ (the examples' sources and their builds),
                                  KIT.txt, SCENARIOS.txt and scenarios/ (zvhost's
                                  replay), LICENSE.txt, CHANGELOG.txt, SHA256SUMS.txt
  SHA256SUMS                      the hashes of the two zips, as sha256sum writes them
Each zip's SHA256SUMS.txt holds the hash of each of its other files, so that they can
be checked in the unpacked folder, the DLL on its own long after the zip is gone. The
zips' entries have a fixed order, the time TIME (seconds since 1970, UTC) and fixed
attributes; the texts have CR LF line ends, as Notepad reads them.
"""
import hashlib
import pathlib
import sys
import time
import zipfile

import user_guide


def crlf(path):
    text = path.read_text(encoding="utf-8").replace("\r\n", "\n")
    return text.replace("\n", "\r\n").encode("utf-8")


def with_sums(entries):
    # sha256sum -c reads CR LF lines too; no byte-order mark, which it would not read.
    sums = "".join(f"{hashlib.sha256(data).hexdigest()}  {name}\r\n" for name, data in entries)
    return entries + [("SHA256SUMS.txt", sums.encode("ascii"))]


def plugin_entries(source, binaries, readme, changelog):
    return with_sums([
        ("Vexlorin.dll", (binaries / "Vexlorin.dll").read_bytes()),
        ("README.txt", user_guide.notepad_text(user_guide.guide("readme", readme))),
        ("LICENSE.txt", crlf(source / "LICENSE")),
        ("CHANGELOG.txt", changelog),
    ])


def kit_entries(source, binaries, readme, changelog):
    examples = sorted(path for path in (source / "examples").iterdir() if path.name != "CMakeLists.txt")
    return with_sums([
        ("zvhost.exe", (binaries / "zvhost.exe").read_bytes()),
        ("ZVPluginIntf.h", crlf(source / "abi" / "ZVPluginIntf.h")),
        ("ZVPluginIntf.pas", crlf(source / "abi" / "ZVPluginIntf.pas")),
        *[(f"examples/{path.name}", crlf(path)) for path in examples],
        ("examples/SkeletonPlugIn.dll", (binaries / "SkeletonPlugIn.dll").read_bytes()),
        ("examples/CppPlugIn.dll", (binaries / "CppPlugIn.dll").read_bytes()),
        ("examples/minimal_host.exe", (binaries / "minimal_host.exe").read_bytes()),
        ("KIT.txt", user_guide.notepad_text(user_guide.guide("kit", readme))),
        ("SCENARIOS.txt", user_guide.notepad_text(user_guide.guide("scenarios", scenarios_guide(source)))),
        *[(f"scenarios/{path.name}", crlf(path)) for path in bundled_scenarios(source)],
        ("LICENSE.txt", crlf(source / "LICENSE")),
        ("CHANGELOG.txt", changelog),
    ])


def scenarios_guide(source):
    return (source / "host" / "scenarios" / "README.md").read_text(encoding="utf-8")


def bundled_scenarios(source):
    return sorted((source / "host" / "scenarios").glob("*.txt"))


def write_zip(archive, seconds, entries):
    # A zip stores local times of two-second grain and no zone; the commit's UTC time
    # is taken as it is, so the date does not depend on the machine's zone.
    stamp = time.gmtime(int(seconds))[:6]
    with zipfile.ZipFile(archive, "w") as zip_file:
        for name, data in entries:
            entry = zipfile.ZipInfo(name, date_time=stamp)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.create_system = 0  # MS-DOS: no Unix permissions recorded
            entry.external_attr = 0x20  # the archive bit, as Windows writes it
            zip_file.writestr(entry, data, compresslevel=9)


def main():
    if len(sys.argv) != 6:
        sys.exit("usage: pack.py SOURCE_DIR BIN_DIR OUT_DIR VERSION TIME")
    source, binaries, out = map(pathlib.Path, sys.argv[1:4])
    version, seconds = sys.argv[4:6]
    readme = (source / "README.md").read_text(encoding="utf-8")
    try:
        changelog = user_guide.notepad_text(
            user_guide.guide("changelog", (source / "CHANGELOG.md").read_text(encoding="utf-8")))
        zips = {
            f"Vexlorin-{version}-win32.zip": plugin_entries(source, binaries, readme, changelog),
            f"Vexlorin-kit-{version}-win32.zip": kit_entries(source, binaries, readme, changelog),
        }
    except user_guide.TooWide as error:
        sys.exit(f"pack.py: {error}")
    out.mkdir(parents=True, exist_ok=True)
    sums = ""
    for name, entries in zips.items():
        write_zip(out / name, seconds, entries)
        sums += f"{hashlib.sha256((out / name).read_bytes()).hexdigest()}  {name}\n"
    (out / "SHA256SUMS").write_text(sums, encoding="ascii")


main()
