"""The floors hold: a header of a floor that a target may not use does not compile
there, one it may use does, no include climbs out of its folder, the portable rules
include no Windows header, and in a floor that lists its files lowest first no file
includes one listed after it. Writes its cases as GoogleTest XML for the tally.

usage: floor_test.py RESULT_XML SOURCE_DIR COMPILER [COMPILER_ARG...] -- FLOOR=INCLUDE_DIRS ...
  FLOOR=INCLUDE_DIRS names a floor's target and its include folders (";"-separated),
  as the build gives them to the floor's own sources.
"""
import pathlib
import re
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts" / "lib"))
from gtest_xml import write_cases  # noqa: E402

# A header of each floor, and the floors each floor may use, lowest first.
HEADERS = {
    "core": "core/governor.h",
    "abi": "abi/ZVPluginIntf.h",
    "win": "win/unique.h",
    "settings": "settings/settings_file.h",
    "plugin": "plugin/module_state.h",
    "replay": "replay/scenario.h",
    "harness": "harness/import_patch.h",
    "validation": "validation/probed_plugin.h",
    "validator": "validator/checks.h",
    "host": "host/timeline.h",
}
MAY_USE = {
    "core": {"core"},
    "win": {"core", "win"},
    "settings": {"core", "win", "settings"},
    "plugin": {"core", "abi", "win", "settings", "plugin"},
    "replay": {"core", "replay"},
    "harness": {"core", "abi", "win", "harness"},
    "validation": {"core", "abi", "win", "harness", "validation"},
    "validator": {"core", "abi", "win", "harness", "validation", "validator"},
    "host": {"core", "abi", "win", "settings", "replay", "harness", "validation", "validator", "host"},
}
DLL_FLOORS = ["core", "win", "settings", "plugin", "module"]
# Floors whose CMakeLists.txt lists their files lowest first: a file there includes
# only the files of its folder listed before it.
ORDERED_FLOORS = ["validation", "validator"]
OUTSIDE_FLOORS = ["replay", "harness", "validation", "validator", "host"]


def compiles(compiler, include_dirs, header, work):
    probe = work / f"probe-{abs(hash((tuple(include_dirs), header)))}.cpp"
    probe.write_text(f'#include <windows.h>\n#include "{header}"\n')
    flags = [f"-I{folder}" for folder in include_dirs if folder]
    result = subprocess.run(compiler + ["-std=c++17", "-fsyntax-only", *flags, str(probe)],
                            capture_output=True, text=True)
    return result.returncode == 0, result.stderr


def judge(compiler, floor, include_dirs, other, work):
    header = HEADERS[other]
    allowed = other in MAY_USE[floor]
    ok, errors = compiles(compiler, include_dirs, header, work)
    name = f"{floor}_{'uses' if allowed else 'cannot_use'}_{other}"
    if allowed and not ok:
        return name, f"{header} does not compile for {floor}:\n{errors[-2000:]}"
    if not allowed and ok:
        return name, f"{header} compiles for {floor}, which may not use {other}"
    if not allowed and "No such file" not in errors and "not found" not in errors:
        return name, f"{header} fails for {floor} for another reason than a missing file:\n{errors[-2000:]}"
    return name, None


def include_cases(compiler, floors, work):
    pairs = [(floor, include_dirs, other) for floor, include_dirs in floors.items() for other in HEADERS]
    with ThreadPoolExecutor() as pool:
        return list(pool.map(lambda pair: judge(compiler, *pair, work), pairs))


def listed_in_order(cmake_text):
    """The names without extension of the files the floor's add_library lists, lowest first."""
    call = re.search(r"^\s*add_library\(([^)]*)\)", cmake_text, re.M)
    words = call.group(1).split() if call else []
    names = [pathlib.PurePath(word).stem for word in words if word.endswith((".cpp", ".h"))]
    return list(dict.fromkeys(names))


def includes_of_higher_files(source_dir, floor):
    """The files of FLOOR its CMakeLists.txt does not list, and their includes of files listed after them."""
    rank = {name: i for i, name in enumerate(listed_in_order((source_dir / floor / "CMakeLists.txt")
                                                               .read_text(encoding="utf-8")))}
    wrong = []
    for path in sorted((source_dir / floor).glob("*.[ch]*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        if path.stem not in rank:
            wrong.append(f"{path.name} is not listed in {floor}/CMakeLists.txt")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            included = re.match(rf'\s*#\s*include\s*"{floor}/([^"]+)\.h"', line)
            higher = included and included.group(1) != path.stem and \
                rank.get(included.group(1), len(rank)) > rank[path.stem]
            if higher:
                wrong.append(f"{floor}/{path.name}:{number} includes {floor}/{included.group(1)}.h, "
                             "which is listed after it")
    return wrong


def source_cases(source_dir):
    sources = [path for floor in DLL_FLOORS + ["abi"] + OUTSIDE_FLOORS
               for path in sorted((source_dir / floor).glob("*.[ch]*")) if path.suffix in (".h", ".cpp")]
    climbing = [f"{path.relative_to(source_dir)}:{number}"
                for path in sources
                for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1)
                if re.match(r'\s*#\s*include\s*"[^"]*\.\./', line)]
    yield "no_include_climbs_out_of_its_folder", ("climbs: " + ", ".join(climbing)) if climbing else None
    windows = [f"{path.relative_to(source_dir)}:{number}"
               for path in sorted((source_dir / "core").glob("*"))
               for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1)
               if re.match(r"\s*#\s*include\s*<(windows|winbase|windef|oleauto)\.h>", line, re.I)]
    yield "core_includes_no_windows_header", ("includes: " + ", ".join(windows)) if windows else None
    # A floor is one target: its folder's CMakeLists.txt makes exactly one.
    targets = {floor: len(re.findall(r"^\s*add_(?:library|executable)\(", (source_dir / floor / "CMakeLists.txt")
                                     .read_text(encoding="utf-8"), re.M))
               for floor in DLL_FLOORS + ["abi"] + OUTSIDE_FLOORS}
    several = [f"{floor} makes {count}" for floor, count in targets.items() if count != 1]
    yield "each_floor_is_one_target", ("; ".join(several)) if several else None
    for floor in ORDERED_FLOORS:
        wrong = includes_of_higher_files(source_dir, floor)
        yield f"{floor}_files_include_only_files_below_them", ("; ".join(wrong)) if wrong else None


def main():
    separator = sys.argv.index("--")
    result_xml, source_dir, compiler = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), sys.argv[3:separator]
    floors = dict(argument.split("=", 1) for argument in sys.argv[separator + 1:])
    floors = {floor: include_dirs.split(";") for floor, include_dirs in floors.items()}
    with tempfile.TemporaryDirectory() as work:
        cases = list(include_cases(compiler, floors, pathlib.Path(work))) + list(source_cases(source_dir))
    write_cases(result_xml, "Floors", cases)
    for name, reason in cases:
        print(f"{'FAIL' if reason else 'ok  '} {name}" + (f": {reason}" if reason else ""))
    return 1 if any(reason for _, reason in cases) else 0


sys.exit(main())
