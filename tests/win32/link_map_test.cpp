// What the DLL's link pulled in, read from the map the link writes beside it. The C++
// exception machinery (the personality routine, the unwinder, __cxa_throw) drags a
// statically linked runtime into the DLL, and that runtime leaves a thread, an event,
// memory and a TLS slot behind at every unload: a host that reloads its plug-ins runs
// out of TLS slots and dies. The map shows it for both linkers, GNU ld and lld.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/files.h"
#include "harness/plugin_library.h"
#include "link_map.h"
#include "temp_dir.h"

namespace vextest {
namespace {

// One rule for names the link must not contain. `whole_family` picks how `name` is compared: as a
// prefix when true, as the entire symbol when false. `what` is the wording that goes into the
// failure message.
struct Forbidden {
  std::string_view name;
  bool whole_family;  // every name that starts so
  const char* what;
};

// Names are written as C source spells them, without the extra underscore that lld puts before C
// names on i686. They match only because LinkedSymbols is expected to remove it:
// `___gxx_personality_v0` in an lld map must arrive here as `__gxx_personality_v0`.
constexpr Forbidden kForbidden[] = {
    {"__gxx_personality_", true, "the C++ exception personality"},
    {"_Unwind_", true, "the unwinder"},
    {"__cxa_throw", false, "a C++ throw"},
};

// Returns the first matching entry of the static table, so the pointer stays valid for the whole
// run, or null when the name is allowed.
const Forbidden* ForbiddenAs(std::string_view name) {
  for (const Forbidden& forbidden : kForbidden) {
    // `rfind` with position 0 can match only at the start, which makes it a prefix test.
    // `_Unwind_SetGR` matches `_Unwind_`, while `vex::RaiseWithout_Unwind_()` does not, though it
    // contains the same text further on.
    if (forbidden.whole_family ? name.rfind(forbidden.name, 0) == 0 : name == forbidden.name)
      return &forbidden;
  }
  return nullptr;
}

// One line per forbidden symbol the link took: what it is and where it came from.
std::vector<std::string> ForbiddenPulls(const std::vector<MapSymbol>& symbols) {
  // Lines keep the order of `symbols` and nothing is merged here. The lld case writes each symbol
  // twice and expects one line for it, so repeats have to be gone by the time LinkedSymbols
  // returns.
  std::vector<std::string> pulls;
  for (const MapSymbol& symbol : symbols) {
    const Forbidden* forbidden = ForbiddenAs(symbol.name);
    if (!forbidden) continue;
    std::string line = symbol.name + " (" + forbidden->what + "): ";
    // An empty `referenced_by` means the map gave only the place of definition. GNU ld's list of
    // archive members also gives the object that asked for the symbol, and that is the more useful
    // lead: it names the code that caused the pull.
    line += symbol.referenced_by.empty()
                ? "defined by " + symbol.file
                : "referenced by " + symbol.referenced_by + ", pulls in " + symbol.file;
    pulls.push_back(line);
  }
  return pulls;
}

// Each line starts with its own break and indent, so the result can follow a heading directly, and
// an empty list adds nothing to it.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return text;
}

// `pulls` holds the exact lines expected, in map order; an empty list means that the excerpt must
// yield no pull at all.
struct MapCase {
  const char* name;
  const char* map;
  std::vector<std::string> pulls;
};

// Excerpts in the two linkers' layouts, as they write them for the DLL.
TEST(LinkMap, NamesWhatALinkReallyPulledAndNothingElse) {
  // The cases with empty `pulls` guard against false alarms. `_Unwind_table_end__ = .` would match
  // the `_Unwind_` prefix, so it is LinkedSymbols that must leave out such assignments, along with
  // discarded sections and names that occur only inside section names.
  const MapCase cases[] = {
      {"GNU ld: a member taken for a reference, the reason on the next line",
       "Archive member included to satisfy reference by file (symbol)\n"
       "\n"
       "/usr/lib/gcc/i686-w64-mingw32/12-posix/libstdc++.a(eh_personality.o)\n"
       "                              CMakeFiles/Vexlorin.dir/objects.a(Vexlorin.cpp.obj) "
       "(__gxx_personality_v0)\n"
       "\n"
       "Linker script and memory map\n",
       {"__gxx_personality_v0 (the C++ exception personality): referenced by "
        "CMakeFiles/Vexlorin.dir/objects.a(Vexlorin.cpp.obj), pulls in "
        "/usr/lib/gcc/i686-w64-mingw32/12-posix/libstdc++.a(eh_personality.o)"}},
      {"GNU ld: a short member with its reason on the same line",
       "Archive member included to satisfy reference by file (symbol)\n"
       "\n"
       "libgcc_eh.a(unwind-dw2.o)     libstdc++.a(eh_personality.o) (_Unwind_SetGR)\n",
       {"_Unwind_SetGR (the unwinder): referenced by libstdc++.a(eh_personality.o), pulls in "
        "libgcc_eh.a(unwind-dw2.o)"}},
      {"GNU ld: symbols defined by input sections, one with its file on a second line",
       "Linker script and memory map\n"
       "\n"
       ".text           0x71381000    0x37a00\n"
       " *(.text)\n"
       " .text          0x71393a40     0x2750 /usr/lib/gcc/libgcc_eh.a(unwind-dw2.o)\n"
       "                0x71395cf0                _Unwind_RaiseException\n"
       " *fill*         0x7139378c        0x4 \n"
       " .text$__cxa_throw\n"
       "                0x713a4410       0x50 /usr/lib/gcc/libstdc++.a(eh_throw.o)\n"
       "                0x713a4410                __cxa_throw\n",
       {"_Unwind_RaiseException (the unwinder): defined by /usr/lib/gcc/libgcc_eh.a(unwind-dw2.o)",
        "__cxa_throw (a C++ throw): defined by /usr/lib/gcc/libstdc++.a(eh_throw.o)"}},
      {"GNU ld: archives on the command line, discarded sections and section names are no pulls",
       "Archive member included to satisfy reference by file (symbol)\n"
       "\n"
       "CMakeFiles/Vexlorin.dir/objects.a(Vexlorin.cpp.obj)\n"
       "                              (--whole-archive)\n"
       "\n"
       "Discarded input sections\n"
       "\n"
       " .text          0x00000000       0x20 /usr/lib/gcc/libstdc++.a(eh_personality.o)\n"
       "                0x00000000                __gxx_personality_v0\n"
       "\n"
       "Linker script and memory map\n"
       "\n"
       "LOAD /usr/lib/gcc/libstdc++.a\n"
       "LOAD /usr/lib/gcc/libgcc_eh.a\n"
       ".text           0x71381000    0x37a00\n"
       " .text$_ZL17parse_lsda_headerP15_Unwind_ContextPKhP16lsda_header_info\n"
       "                0x713a4410       0xd0 CMakeFiles/Vexlorin.dir/objects.a(Vexlorin.cpp.obj)\n"
       "                0x713a4410                vex::RaiseWithout_Unwind_()\n"
       "                0x713a4420                RegisterPlugIn@4\n"
       "                0x713a44e0                _Unwind_table_end__ = .\n",
       {}},
      {"lld: symbols of members, each written many times, C names with the i686 underscore",
       "Address  Size     Align Out     In      Symbol\n"
       "00001000 00035304  4096 .text\n"
       "0000b330 00000250    16         unwind-dw2.o:(.text)\n"
       "0000b330 00000000     0                 __Unwind_RaiseException\n"
       "0000b330 00000000     0                 __Unwind_RaiseException\n"
       "00035160 00000630    16         eh_personality.o:(.text$__gxx_personality_v0)\n"
       "00035160 00000000     0                 ___gxx_personality_v0\n"
       "00035160 00000000     0                 ___gxx_personality_v0\n",
       {"_Unwind_RaiseException (the unwinder): defined by unwind-dw2.o",
        "__gxx_personality_v0 (the C++ exception personality): defined by eh_personality.o"}},
      {"lld: section names and empty sections of a member are no pulls",
       "Address  Size     Align Out     In      Symbol\n"
       "00001000 00035304  4096 .text\n"
       "00002ad8 00000000     4         eh_personality.o:(.text)\n"
       "00031ec0 000000d0    16         "
       "eh_personality.o:(.text$_ZL17parse_lsda_headerP15_Unwind_ContextPKhP16lsda_header_info)\n"
       "000014b0 000000cf    16         Vexlorin.cpp.obj:(.text)\n"
       "00001520 00000000     0                 _RegisterPlugIn@4\n"
       "0003be1c 00000000     0                 __declspec(dllimport) _TlsAlloc@0\n",
       {}},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The vectors are compared whole, so a missing, extra or reordered line fails. EXPECT lets the
    // remaining cases run after a failure, and the trace tells which one it was.
    EXPECT_EQ(ForbiddenPulls(LinkedSymbols(c.map)), c.pulls);
  }
}

#ifdef __clang__
// Taken from the compiler and not from the map, so that the format found in the file can be
// checked against something independent of it.
constexpr MapFormat kThisLinker = MapFormat::Lld;
#else
constexpr MapFormat kThisLinker = MapFormat::GnuLd;
#endif

// Turns the format into text so that a mismatch prints linker names.
const char* NameOf(MapFormat format) {
  return format == MapFormat::Lld ? "lld" : "GNU ld";
}

// An empty list of pulls proves something only if the map was found, has the expected format and
// was really parsed. The ASSERTs establish this in turn and end the test at the first that does
// not hold.
TEST(LinkMap, OfTheDllShowsNoExceptionPersonalityUnwinderOrThrow) {
  const std::optional<std::string> map_file = vex::ReadWholeFile(vex::ProgramDirectory() + L"Vexlorin.map");
  ASSERT_TRUE(map_file) << "the link writes it beside the DLL";
  // Dereferenced only after the ASSERT above, which leaves the test when the file could not be
  // read.
  const std::string& map = *map_file;
  ASSERT_STREQ(NameOf(FormatOf(map)), NameOf(kThisLinker)) << "the map of this build's linker";
  const std::vector<MapSymbol> symbols = LinkedSymbols(map);
  // A parse that found nothing would also report no forbidden symbols and pass. The export must be
  // in every good map, so its presence rules that out; for lld it also shows that
  // `_RegisterPlugIn@4` lost its leading underscore.
  ASSERT_TRUE(std::any_of(symbols.begin(), symbols.end(),
                          [](const MapSymbol& symbol) { return symbol.name == "RegisterPlugIn@4"; }))
      << "the map is read: it shows the DLL's own export among " << symbols.size() << " symbols";
  const std::vector<std::string> pulls = ForbiddenPulls(symbols);
  EXPECT_TRUE(pulls.empty()) << pulls.size() << " forbidden symbols in the link:" << Joined(pulls);
}

}  // namespace
}  // namespace vextest
