"""The release as a stranger gets it: both zips and SHA256SUMS packed from this build's
programs, as scripts/release packs them, then checked as they are read on Windows.
The sums check where they lie; every text reads right in Notepad (CR LF, UTF-8 with a
byte-order mark or plain ASCII, no line over 78 columns, no file named that the zip
does not hold, code shown as written); the programs import Windows' own DLLs alone;
the kit's zvhost.exe validates the kit's two plug-ins under Wine, and the kit's
examples build with the lines KIT.txt gives, the C++ plug-in so built passing every
check. Writes its cases as GoogleTest XML for the tally.

usage: release_test.py RESULT_XML SOURCE_DIR BIN_DIR WORK_DIR VERSION OBJDUMP
       (WINE: the wine to use; run inside the tests' Wine session and X server)
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import zipfile

scripts = pathlib.Path(__file__).resolve().parents[2] / "scripts"
sys.path.insert(0, str(scripts / "lib"))
sys.path.insert(0, str(scripts))
from gtest_xml import write_cases  # noqa: E402
import user_guide  # noqa: E402

# The DLLs every Windows since 2000 has in its system folder: a program that imports
# anything else needs a file the user has to find (a compiler's runtime DLL, say).
SYSTEM_DLLS = {"advapi32.dll", "comctl32.dll", "comdlg32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll",
               "ntdll.dll", "ole32.dll", "oleaut32.dll", "shell32.dll", "user32.dll", "version.dll",
               "winmm.dll", "ws2_32.dll"}
TEXTS = (".txt", ".c", ".cpp", ".h", ".pas", ".def")
GUIDES = {"README.txt": "readme", "KIT.txt": "kit"}
WIDTH = 78
PACK_TIME = "1798070400"  # any time after 1980 will do; the release takes the commit's


def run(command, cwd=None):
    done = subprocess.run(command, cwd=cwd, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    return done.returncode, done.stdout + done.stderr


def pack(source_dir, bin_dir, out, version):
    shutil.rmtree(out, ignore_errors=True)
    status, output = run([sys.executable, str(scripts / "pack.py"), str(source_dir), str(bin_dir), str(out),
                          version, PACK_TIME])
    if status:
        raise RuntimeError(f"pack.py failed:\n{output}")
    return sorted(path.name for path in out.iterdir())


def unpack(archive, folder):
    with zipfile.ZipFile(archive) as zip_file:
        zip_file.extractall(folder)
        return zip_file.namelist()


def sums_check(folder, sums, present):
    """sha256sum -c in FOLDER, and the sums list exactly the files PRESENT."""
    status, output = run(["sha256sum", "--strict", "-c", sums], cwd=folder)
    if status:
        return f"sha256sum -c {sums} in {folder.name}/ failed:\n{output}"
    listed = sorted(line.split("  ", 1)[1] for line in (folder / sums).read_text().splitlines())
    return "" if listed == sorted(present) else f"{sums} lists {listed}; beside it are {sorted(present)}"


def line_ends(data):
    bare = len(re.findall(rb"(?<!\r)\n|\r(?!\n)", data))
    if bare or not data.endswith(b"\r\n"):
        return f"{bare} lines do not end in CR LF" + ("" if data.endswith(b"\r\n") else ", nor does the last")
    return ""


def encoding(data):
    if data.isascii():
        return ""
    if not data.startswith(b"\xef\xbb\xbf"):
        first = re.search(rb"[\x80-\xff]", data).start()
        return f"UTF-8 beyond ASCII (at byte {first}) without a byte-order mark: an ANSI Notepad garbles it"
    try:
        data.decode("utf-8")
    except UnicodeDecodeError as error:
        return f"not UTF-8: {error}"
    return ""


def width(text):
    long = [(number, len(line)) for number, line in enumerate(text.splitlines(), 1) if len(line) > WIDTH]
    return "" if not long else f"{len(long)} lines over {WIDTH} columns, the first line {long[0][0]} " \
        f"({long[0][1]} columns), the longest {max(columns for _, columns in long)}"


def repository_names(source_dir):
    """What names a file or folder of the sources: the tracked paths, the names of
    the tracked files that have an extension, the top folders (build/ and dist/
    too, which the build and the release make)."""
    listed = subprocess.run(["git", "-C", str(source_dir), "ls-files", "-z"], capture_output=True, check=True)
    paths = [name for name in listed.stdout.decode().split("\0") if name]
    files = set(paths) | {pathlib.PurePath(path).name for path in paths if "." in path.rsplit("/", 1)[-1][1:]}
    folders = {path.split("/", 1)[0] for path in paths if "/" in path} | {"build", "dist"}
    return files, folders


def foreign_names(text, zip_names, repository):
    """The files and folders of the sources that TEXT names and the zip does not hold."""
    files, folders = repository
    held = set(zip_names) | {name.rsplit("/", 1)[-1] for name in zip_names} | \
        {name.split("/", 1)[0] for name in zip_names if "/" in name}
    text = text.replace("\\", "/")
    found = [name for name in files - held
             if re.search(rf"(?<![\w./-]){re.escape(name)}(?![\w/-]|\.\w)", text)]
    found += [name + "/" for name in folders - held if re.search(rf"(?<![\w./-]){re.escape(name)}/", text)]
    return sorted(found)


def code_spans(markdown):
    """The code spans of Markdown's prose: a fenced block's backticks pair with none."""
    prose = re.sub(r"^```.*?^```", "", markdown, flags=re.M | re.S)
    return user_guide.CODE_SPAN.findall(prose)


def spans_as_written(text, markdown):
    """The code spans of the guide's Markdown that the text does not show as written."""
    flat = " ".join(text.split())
    return [span for span in code_spans(markdown) if " ".join(span.split()) not in flat]


def text_cases(zip_name, entries, folder, readme, repository):
    cases = []
    for name in (name for name in entries if name.endswith(TEXTS)):
        data = (folder / name).read_bytes()
        label = f"{zip_name}/{name}"
        cases.append((f"{label} ends its lines in CR LF", line_ends(data)))
        cases.append((f"{label} is ASCII or UTF-8 with a byte-order mark", encoding(data)))
        if not name.endswith(".txt"):
            continue
        text = data.decode("utf-8-sig")
        if name != "SHA256SUMS.txt":  # lines as sha256sum writes them: a hash cannot be wrapped
            cases.append((f"{label} has no line over {WIDTH} columns", width(text)))
        foreign = foreign_names(text, entries, repository)
        cases.append((f"{label} names no file the zip does not hold",
                      "" if not foreign else f"it names {', '.join(foreign)}"))
        if name in GUIDES:
            missing = spans_as_written(text, user_guide.source(GUIDES[name], readme))
            cases.append((f"{label} shows the README's code as written",
                          "" if not missing else f"it lacks {len(missing)} code spans as written, "
                          f"the first `{missing[0]}`"))
    return cases


def opening_first(folder, readme):
    """README.txt begins, under its title, with the README's opening paragraph."""
    opening = readme.split("\n\n")[1]
    text = (folder / "README.txt").read_text(encoding="utf-8-sig").replace("\r\n", "\n")
    first = text.split("\n\n")[1]
    if first.split() != opening.replace("`", "").split():
        return f"its first paragraph is:\n{first}\nnot the README's opening:\n{opening}"
    return ""


# What a Windows user needs first, in the order of doing it: install, a worked
# example, where the file is, uninstall.
QUICK_START = ("Quick start", "into its plug-in folder", "to 30 and the second (the minimum speed) to 20,000",
               "now reads 30, 20 and 10", "To uninstall")
FIRST_SCREEN = 20  # lines of a Notepad window


def quick_start_first(folder):
    """README.txt's first screen is the quick start, its steps in order."""
    text = (folder / "README.txt").read_text(encoding="utf-8-sig").replace("\r\n", "\n")
    screen = " ".join(" ".join(text.split("\n")[:FIRST_SCREEN]).split())
    at = [screen.find(step) for step in QUICK_START]
    missing = [step for step, place in zip(QUICK_START, at) if place < 0]
    if missing:
        return f"its first {FIRST_SCREEN} lines lack \"{missing[0]}\""
    return "" if at == sorted(at) else f"its first {FIRST_SCREEN} lines hold the quick start's steps out of order"


def status_line_kept(readme):
    """The status line, whose *Time* field the screen shows with its asterisks, is
    among the code spans the guide is held to: a guard that the case above still
    has its point."""
    spans = code_spans(user_guide.source("readme", readme))
    return "" if any("*Time*=" in span for span in spans) else "no code span of the guide holds *Time*="


def imports(objdump, program):
    status, output = run([objdump, "-p", str(program)])
    if status:
        return f"{objdump} -p failed: {output}"
    foreign = [name for name in re.findall(r"DLL Name: (\S+)", output) if name.lower() not in SYSTEM_DLLS]
    return "" if not foreign else f"it imports {', '.join(foreign)}, which Windows does not have"


def kit_validates(kit, plugin):
    """The command KIT.txt gives, in the unpacked KIT folder, on PLUGIN (a path from
    there): every check passes."""
    wine = os.environ.get("WINE", "wine")
    status, listing = run([wine, str(kit / "zvhost.exe"), "validate", "--list"], cwd=kit)
    checks = len([line for line in listing.splitlines() if line.strip()])
    status, output = run([wine, str(kit / "zvhost.exe"), "validate", plugin], cwd=kit)
    lines = [line for line in output.replace("\r", "").splitlines() if not line.startswith("PASS ")]
    if status or lines != [f"{checks} passed, 0 failed"]:
        return f"exit status {status}; lines other than PASS:\n" + "\n".join(lines)
    return ""


def help_names_held(kit, repository):
    """zvhost's help, and the validator's, name no file of the sources the kit lacks."""
    wine = os.environ.get("WINE", "wine")
    kit_names = [path.relative_to(kit).as_posix() for path in kit.rglob("*") if path.is_file()]
    for command in (["--help"], ["validate", "--help"]):
        status, output = run([wine, str(kit / "zvhost.exe"), *command], cwd=kit)
        foreign = foreign_names(output, kit_names, repository)
        if foreign:
            return f"zvhost {' '.join(command)} names {', '.join(foreign)}"
    return ""


# What the lines of KIT.txt build, by the source each names: the examples in their
# folder, and "your plug-in", plugin.c beside the header.
BUILDS = {"skeleton_plugin.c": "SkeletonPlugIn.dll", "minimal_host.c": "minimal_host.exe",
          "cpp_plugin.cpp": "CppPlugIn.dll", "plugin.c": "Plugin.dll"}
# One line for each compiler and program; Microsoft's cl does not run here.
COMPILERS = ["clang", "clang++", "i686-w64-mingw32-g++-win32", "i686-w64-mingw32-gcc", "i686-w64-mingw32-gcc",
             "i686-w64-mingw32-gcc"]


def build_lines(kit_text):
    """The commands of KIT.txt's code blocks that build a program with a compiler that
    runs here, continuation lines joined: the compiler's line and the program it builds."""
    commands = re.sub(r"\\\r?\n\s*", "", kit_text).splitlines()
    return [(line.strip(), program) for line in commands if line.startswith("    ") and not line.split()[0] == "cl"
            for source, program in BUILDS.items() if re.search(rf"(?<![\w.]){re.escape(source)}\b", line)]


def debian_clang_additions(compiler, source_dir):
    """What KIT.txt tells a user of Debian's clang 14 to add: for C, GCC's win32
    folder of libgcc; for C++, a sysroot of GCC's win32 thread model, which
    scripts/bootstrap lays out."""
    if compiler == "clang":
        return " -L/usr/lib/gcc/i686-w64-mingw32/12-win32"
    sysroot = source_dir / "build" / "clang-sysroot-win32"
    if not (sysroot / "lib" / "gcc").is_dir():
        raise RuntimeError(f"no clang sysroot in {sysroot} (scripts/bootstrap lays it out)")
    return f" --sysroot={sysroot}"


def own_plugin_folder(kit, copy):
    """A plug-in's folder as KIT.txt's general lines find it: plugin.c (the kit's C
    skeleton gathered into one file), plugin.def as KIT.txt describes it, and the
    header copied beside them."""
    folder = copy / "plugin"
    folder.mkdir()
    shutil.copy(kit / "ZVPluginIntf.h", folder)
    sources = ["skeleton_plugin.c", "skeleton_events.c", "skeleton_configure.c"]
    for name in sources + ["skeleton_plugin.h"]:
        shutil.copy(kit / "examples" / name, folder)
    (folder / "plugin.c").write_text("".join(f'#include "{name}"\n' for name in sources))
    (folder / "plugin.def").write_text("EXPORTS\nRegisterPlugIn\n")
    return folder


def examples_build(kit, source_dir, work):
    """Each build line of KIT.txt in a copy of the unpacked kit of its own, from
    which the examples' builds are removed; returns the reason they did not build,
    and where each line built its program."""
    commands = build_lines((kit / "KIT.txt").read_text(encoding="utf-8-sig"))
    compilers = sorted(command.split()[0] for command, _ in commands)
    if compilers != COMPILERS:
        return f"KIT.txt's build lines are not one for each compiler and program: {commands}", []
    built = []
    for number, (command, program) in enumerate(commands):
        copy = work / f"kit-build-{number}"
        shutil.rmtree(copy, ignore_errors=True)
        shutil.copytree(kit, copy)
        for shipped in BUILDS.values():
            (copy / "examples" / shipped).unlink(missing_ok=True)
        folder = own_plugin_folder(kit, copy) if program == "Plugin.dll" else copy / "examples"
        compiler = command.split()[0]
        if compiler.startswith("clang"):
            command += debian_clang_additions(compiler, source_dir)
        status, output = run(["sh", "-c", command], cwd=folder)
        if status:
            return f"`{command}` in {folder.name} failed:\n{output}", built
        if not (folder / program).exists():
            return f"`{command}` built no {program}", built
        built.append((compiler, folder / program))
    return "", built


def same_files(first, second, names):
    differ = [name for name in names if (first / name).read_bytes() != (second / name).read_bytes()]
    return "" if not differ else f"packed twice, {', '.join(differ)} differ"


def release_cases(source_dir, bin_dir, work, version, objdump):
    readme = (source_dir / "README.md").read_text(encoding="utf-8")
    first, second = work / "first", work / "second"
    dist = pack(source_dir, bin_dir, first, version)
    cases = [("the release packed twice is the same bytes", same_files(first, second, pack(source_dir, bin_dir,
                                                                                          second, version)))]
    zips = [name for name in dist if name.endswith(".zip")]
    cases.append(("SHA256SUMS checks the zips beside it", sums_check(first, "SHA256SUMS", zips)))
    repository = repository_names(source_dir)
    folders = {}
    for zip_name in zips:
        folder = folders[zip_name] = work / "unpacked" / zip_name[:-len(".zip")]
        shutil.rmtree(folder, ignore_errors=True)
        entries = unpack(first / zip_name, folder)
        others = [name for name in entries if name != "SHA256SUMS.txt"]
        cases.append((f"{zip_name}: SHA256SUMS.txt checks the files beside it",
                      sums_check(folder, "SHA256SUMS.txt", others)))
        cases += text_cases(zip_name, entries, folder, readme, repository)
        cases += [(f"{zip_name}/{name} imports Windows' own DLLs alone", imports(objdump, folder / name))
                  for name in entries if name.endswith((".exe", ".dll"))]
    plugin = folders[f"Vexlorin-{version}-win32.zip"]
    kit = folders[f"Vexlorin-kit-{version}-win32.zip"]
    cases.append(("README.txt begins with what the plug-in does", opening_first(plugin, readme)))
    cases.append(("README.txt's first screen is the quick start", quick_start_first(plugin)))
    cases.append(("the guide's code spans hold the status line's *Time*=", status_line_kept(readme)))
    for plugin in ("SkeletonPlugIn.dll", "CppPlugIn.dll"):
        cases.append((f"the kit's zvhost.exe passes the kit's {plugin} under Wine",
                       kit_validates(kit, f"examples\\{plugin}")))
    reason, built = examples_build(kit, source_dir, work)
    cases.append(("the kit's examples and a plug-in of one's own build with the lines KIT.txt gives", reason))
    built_here = {"CppPlugIn.dll": "the C++ example", "Plugin.dll": "the skeleton in one plugin.c"}
    for compiler, program in built:
        if program.name in built_here:
            cases.append((f"{built_here[program.name]} built with KIT.txt's {compiler} line passes every check",
                          kit_validates(kit, str(program))))
    cases.append(("zvhost's help names only files the kit holds", help_names_held(kit, repository)))
    return cases


def main():
    result_xml = pathlib.Path(sys.argv[1])
    source_dir, bin_dir, work = map(pathlib.Path, sys.argv[2:5])
    version, objdump = sys.argv[5:7]
    try:
        cases = release_cases(source_dir, bin_dir, work, version, objdump)
    except (RuntimeError, KeyError, OSError, subprocess.CalledProcessError) as error:
        cases = [("the release can be packed and unpacked", f"{type(error).__name__}: {error}")]
    write_cases(result_xml, "Release", cases)
    for name, reason in cases:
        print(f"{'FAIL' if reason else 'PASS'} {name}" + (f": {reason}" if reason else ""))
    failed = sum(1 for _, reason in cases if reason)
    print(f"release_tests: {len(cases) - failed} passed, {failed} failed")
    return 1 if failed else 0


sys.exit(main())
