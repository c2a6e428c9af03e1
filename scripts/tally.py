"""Adds up the test results of every build folder into one closing line.

Each GoogleTest program writes results/<program>.xml; a fuzz run writes
results/<target>.fuzz (one line: "passed" or "failed"). A CTest program that
crashed before it wrote its XML counts as one failure through CTest's own log.
"""
import pathlib
import re
import sys
import xml.etree.ElementTree as ElementTree

passed = failed = skipped = 0
for folder in map(pathlib.Path, sys.argv[1:]):
    results = folder / "results"
    written = set()
    for xml in sorted(results.glob("*.xml")):
        root = ElementTree.parse(xml).getroot()
        disabled = int(root.get("disabled", 0))
        # A case that skipped itself (GTEST_SKIP) ran nothing: it is no pass.
        skipped_itself = sum(int(suite.get("skipped", 0)) for suite in root.iter("testsuite"))
        skipped += disabled + skipped_itself
        tests = int(root.get("tests", 0)) - disabled - skipped_itself
        bad = int(root.get("failures", 0)) + int(root.get("errors", 0))
        passed += tests - bad
        failed += bad
        written.add(xml.stem)
    for fuzz in sorted(results.glob("*.fuzz")):
        if fuzz.read_text().strip() == "passed":
            passed += 1
        else:
            failed += 1
    log = folder / "Testing" / "Temporary" / "LastTestsFailed.log"
    if log.exists():
        for line in log.read_text().splitlines():
            name = re.sub(r"^\d+:", "", line).strip()
            if name and name not in written and not name.startswith("wine_session"):
                failed += 1
print(f"{passed} passed, {failed} failed" + (f", {skipped} skipped" if skipped else ""))
sys.exit(1 if failed else 0)
