// Reads the link map written beside the DLL (GNU ld's -Map, or lld's), to tell what
// the link really pulled in: the symbols each input file brought into the output, and
// the symbols that made GNU ld take an archive member.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vextest {

enum class MapFormat { GnuLd, Lld };

// lld's map starts with its column header; anything else is taken for GNU ld's.
MapFormat FormatOf(std::string_view map);

struct MapSymbol {
  // As C and C++ source names it: demangled, without the leading underscore that the
  // i686 ABI adds to every C name (lld shows it, GNU ld does not).
  std::string name;
  // The input file it came from, "archive(member)" in GNU ld's map, the member's or
  // the object's name alone in lld's. An archive member GNU ld took for a reference
  // is given with that member, the symbol being the reference.
  std::string file;
  // Empty when the file defines the symbol; otherwise the file whose reference made
  // the linker take this member.
  std::string referenced_by;
};

// Every symbol the map shows as linked: defined in an input section that went into
// the output, or the reference that pulled an archive member in. Section names,
// LOAD lines and discarded input sections are not pulls and give nothing.
std::vector<MapSymbol> LinkedSymbols(std::string_view map);

}  // namespace vextest
