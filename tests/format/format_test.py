"""Every C and C++ source of the project is as clang-format (with the repository's
.clang-format) would write it, so that a change stays formatted. One case per file
that is not; writes its cases as GoogleTest XML for the tally.

usage: format_test.py RESULT_XML SOURCE_DIR CLANG_FORMAT
"""
import pathlib
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts" / "lib"))
from gtest_xml import write_cases  # noqa: E402

SUFFIXES = (".c", ".cpp", ".h")


def sources(source_dir):
    listed = subprocess.run(["git", "-C", str(source_dir), "ls-files", "-co", "--exclude-standard", "-z"],
                            capture_output=True, check=True).stdout.decode().split("\0")
    return [name for name in listed
            if name.endswith(SUFFIXES) and not name.startswith("third_party/") and (source_dir / name).is_file()]


def judge(clang_format, source_dir, name):
    result = subprocess.run([clang_format, "--dry-run", "-Werror", str(source_dir / name)],
                            capture_output=True, text=True)
    if result.returncode == 0:
        return None
    first = next((line for line in result.stderr.splitlines() if "error:" in line), result.stderr.strip())
    return f"not formatted (clang-format -i {name}): {first}"


def main():
    result_xml, source_dir, clang_format = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), sys.argv[3]
    names = sources(source_dir)
    with ThreadPoolExecutor() as pool:
        reasons = list(pool.map(lambda name: judge(clang_format, source_dir, name), names))
    unformatted = [(name, reason) for name, reason in zip(names, reasons) if reason]
    cases = unformatted or [("every_source_is_formatted", None)]
    write_cases(result_xml, "Format", cases)
    for name, reason in unformatted:
        print(f"FAIL {name}: {reason}")
    print(f"{len(names) - len(unformatted)} of {len(names)} sources formatted")
    return 1 if unformatted else 0


sys.exit(main())
