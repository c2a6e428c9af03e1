"""The README's slot table tells what the header's slot list says: for every slot of
IZVAddIn the bytes it removes, and RunAction's. Writes its cases as GoogleTest XML.

usage: documented_slots_test.py RESULT_XML SOURCE_DIR
"""
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts" / "lib"))
from gtest_xml import write_cases  # noqa: E402


def header_slots(header, macro):
    """{name: bytes} from `#define MACRO(SLOT) SLOT(name, bytes) ...`, in order."""
    found = re.search(rf"#define {macro}\(SLOT\)((?:[^\n]*\\\n)*[^\n]*)", header)
    return dict((name, int(count)) for name, count in re.findall(r"SLOT\((\w+), (\d+)\)", found.group(1)))


def readme_addin_slots(readme):
    """{name: bytes} from the rows of the IZVAddIn table: | slot | `Name`, ... | stack | pops |."""
    section = readme.split("### IZVAddIn", 1)[1].split("\n### ", 1)[0]
    slots = {}
    for row in re.findall(r"^\|\s*\d+(?:–\d+)?\s*\|(.*)\|\s*(\d+)\s*\|\s*$", section, re.M):
        for name in re.findall(r"`(\w+)`", row[0].split("|")[0]):
            slots[name] = int(row[1])
    return slots


def main():
    result_xml, source_dir = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    header = (source_dir / "abi" / "ZVPluginIntf.h").read_text(encoding="utf-8")
    readme = (source_dir / "README.md").read_text(encoding="utf-8")
    addin = header_slots(header, "ZV_ADDIN_SLOTS")
    documented = readme_addin_slots(readme)
    cases = []
    for name, count in addin.items():
        told = documented.get(name)
        cases.append((f"readme_tells_{name}", None if told == count else
                      f"README says {name} removes {told} bytes; the header says {count}"))
    run_action = re.search(r"`RunAction\([^`]*\)`, stdcall, (\d+) bytes", readme)
    count = header_slots(header, "ZV_INTERFACE_SLOTS")["RunAction"]
    cases.append(("readme_tells_RunAction", None if run_action and int(run_action.group(1)) == count else
                  f"README does not say RunAction removes {count} bytes"))
    write_cases(result_xml, "DocumentedSlots", cases)
    for name, reason in cases:
        print(f"{'FAIL' if reason else 'ok  '} {name}" + (f": {reason}" if reason else ""))
    return 1 if any(reason for _, reason in cases) else 0


sys.exit(main())
