"""Two builds of the same sources give the same DLL: the sources are copied to another
folder, the DLL is built there with the same toolchain into another build folder, and
the two files are compared byte for byte. Writes its case as GoogleTest XML for the tally.

usage: reproducible_test.py RESULT_XML SOURCE_DIR BUILT_DLL TOOLCHAIN_FILE WORK_DIR
"""
import filecmp
import os
import pathlib
import shutil
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts" / "lib"))
from gtest_xml import write_cases  # noqa: E402


def source_files(source_dir):
    listed = subprocess.run(["git", "-C", str(source_dir), "ls-files", "-co", "--exclude-standard", "-z"],
                            capture_output=True, check=True).stdout
    return [name for name in listed.decode().split("\0") if name and (source_dir / name).is_file()]


def copy_sources(source_dir, copy_dir):
    for name in source_files(source_dir):
        target = copy_dir / name
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(source_dir / name, target)
    # The clang toolchain finds its sysroot beside the sources, where the bootstrap laid it.
    sysroot = source_dir / "build" / "clang-sysroot"
    if sysroot.exists():
        (copy_dir / "build").mkdir(exist_ok=True)
        os.symlink(sysroot, copy_dir / "build" / "clang-sysroot")


def rebuilt_dll(source_dir, toolchain, work_dir):
    shutil.rmtree(work_dir, ignore_errors=True)
    copy_dir, build_dir = work_dir / "sources", work_dir / "build"
    copy_sources(source_dir, copy_dir)
    toolchain_in_copy = copy_dir / pathlib.Path(toolchain).relative_to(source_dir)
    subprocess.run(["cmake", "-S", str(copy_dir), "-B", str(build_dir), f"-DCMAKE_TOOLCHAIN_FILE={toolchain_in_copy}",
                    "-DCMAKE_BUILD_TYPE=RelWithDebInfo"], check=True, capture_output=True)
    subprocess.run(["cmake", "--build", str(build_dir), "-j", str(os.cpu_count()), "--target", "Vexlorin"],
                   check=True, capture_output=True)
    return build_dir / "bin" / "Vexlorin.dll"


def differences(first, second):
    a, b = first.read_bytes(), second.read_bytes()
    if len(a) != len(b):
        return f"{len(a)} bytes against {len(b)}"
    offsets = [i for i in range(len(a)) if a[i] != b[i]]
    return f"{len(offsets)} bytes differ, the first at offset {offsets[0]:#x}" if offsets else ""


def main():
    result_xml, source_dir, built, toolchain, work_dir = map(pathlib.Path, sys.argv[1:6])
    name = "TwoBuildsInOtherFoldersGiveTheSameDll"
    try:
        rebuilt = rebuilt_dll(source_dir, toolchain, work_dir)
        reason = "" if filecmp.cmp(built, rebuilt, shallow=False) else \
            f"{built} and {rebuilt} differ: {differences(built, rebuilt)}"
    except subprocess.CalledProcessError as error:
        reason = f"the second build failed: {error.stderr.decode(errors='replace')[-2000:]}"
    write_cases(result_xml, "Release", [(name, reason)])
    print(reason or f"{built.name}: the same bytes from {work_dir}")
    return 1 if reason else 0


sys.exit(main())
