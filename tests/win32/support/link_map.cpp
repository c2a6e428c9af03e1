#include "link_map.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace vextest {
namespace {

constexpr std::string_view kLldHeader = "Address  Size     Align Out     In      Symbol";

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

std::size_t Indentation(std::string_view text) {
  return std::min(text.find_first_not_of(' '), text.size());
}

std::string_view TrimmedLeft(std::string_view text) {
  return text.substr(Indentation(text));
}

std::string_view Trimmed(std::string_view text) {
  text = TrimmedLeft(text);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Splits off the first word; `rest` keeps its leading blanks, which lld's map uses
// for its columns.
std::string_view TakeWord(std::string_view& rest) {
  rest = TrimmedLeft(rest);
  const std::size_t end = std::min(rest.find(' '), rest.size());
  std::string_view word = rest.substr(0, end);
  rest = rest.substr(end);
  return word;
}

bool IsHexNumber(std::string_view word) {
  if (word.substr(0, 2) == "0x") word.remove_prefix(2);
  return !word.empty() && word.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// lld writes a symbol once for every input section that names it: each counts once.
class Collector {
 public:
  void Add(std::string_view name, std::string_view file, std::string_view referenced_by = {}) {
    MapSymbol symbol{std::string(name), std::string(file), std::string(referenced_by)};
    if (seen_.insert(std::make_tuple(symbol.name, symbol.file, symbol.referenced_by)).second) {
      symbols_.push_back(std::move(symbol));
    }
  }
  std::vector<MapSymbol> Take() { return std::move(symbols_); }

 private:
  std::set<std::tuple<std::string, std::string, std::string>> seen_;
  std::vector<MapSymbol> symbols_;
};

// --- GNU ld

enum class GnuPart { Archives, Skipped, MemoryMap };

// The headers of the map's parts, each alone on its line at the left margin.
bool IsGnuHeader(std::string_view line, GnuPart& part) {
  struct Header {
    std::string_view text;
    GnuPart part;
  };
  static constexpr Header kHeaders[] = {
      {"Archive member included to satisfy reference by file (symbol)", GnuPart::Archives},
      {"Allocating common symbols", GnuPart::Skipped},
      {"Discarded input sections", GnuPart::Skipped},
      {"Memory Configuration", GnuPart::Skipped},
      {"Linker script and memory map", GnuPart::MemoryMap},
      {"Cross Reference Table", GnuPart::Skipped},
  };
  for (const Header& header : kHeaders) {
    if (line == header.text) {
      part = header.part;
      return true;
    }
  }
  return false;
}

// "referrer (symbol)", or "(--whole-archive)" for a member taken whole.
void ReadGnuReason(std::string_view reason, std::string_view member, Collector& out) {
  reason = Trimmed(reason);
  if (reason.empty() || reason == "(--whole-archive)" || reason.back() != ')') return;
  const std::size_t open = reason.front() == '(' ? 0 : reason.find(" (");
  if (open == std::string_view::npos) return;
  const std::string_view referrer = reason.substr(0, open);
  const std::size_t name_at = reason.find('(', open) + 1;
  const std::string_view name = reason.substr(name_at, reason.size() - 1 - name_at);
  out.Add(name, member, referrer.empty() ? "the command line" : referrer);
}

// A member starts at the left margin; what pulled it follows on the same line, past
// column 30, or on the next one when the member's name is long.
void ReadGnuArchiveLine(std::string_view line, std::string& member, Collector& out) {
  if (line.empty()) return;
  if (line.front() != ' ') {
    const std::size_t gap = line.find("  ");
    member = std::string(line.substr(0, gap));
    if (gap != std::string_view::npos) ReadGnuReason(line.substr(gap), member, out);
    return;
  }
  if (!member.empty()) ReadGnuReason(line, member, out);
}

// Input sections sit one blank in and name their file after their address and size,
// on the section's line or, when the section's name is long, on the next; symbol
// lines give an address and a name; the linker script's assignments and patterns
// are neither.
class GnuMemoryMap {
 public:
  explicit GnuMemoryMap(Collector& out) : out_(out) {}

  void Read(std::string_view line) {
    if (line.empty()) return;
    if (line.front() != ' ') {  // an output section, LOAD or OUTPUT: no input file
      file_.clear();
      return;
    }
    std::string_view rest = line;
    const std::string_view first = TakeWord(rest);
    if (first.empty()) return;
    if (Indentation(line) == 1) {
      if (first.front() != '*') ReadInputSection(rest);  // not a pattern or fill
      return;
    }
    if (!IsHexNumber(first)) return;
    std::string_view after_address = rest;
    const std::string_view second = TakeWord(after_address);
    if (IsHexNumber(second)) {
      file_ = std::string(Trimmed(after_address));  // a long section name's second line
    } else {
      ReadSymbol(Trimmed(rest));
    }
  }

 private:
  void ReadInputSection(std::string_view rest) {
    const std::string_view address = TakeWord(rest);
    const std::string_view size = TakeWord(rest);
    // The name alone: the address, size and file follow on the next line.
    file_ = IsHexNumber(address) && IsHexNumber(size) ? std::string(Trimmed(rest)) : std::string();
  }

  void ReadSymbol(std::string_view name) {
    if (name.empty() || file_.empty()) return;
    if (name.find(" = ") != std::string_view::npos || name.rfind("PROVIDE", 0) == 0) return;
    out_.Add(name, file_);
  }

  Collector& out_;
  std::string file_;
};

std::vector<MapSymbol> ReadGnuLd(std::string_view map) {
  Collector out;
  GnuPart part = GnuPart::Skipped;
  std::string member;
  GnuMemoryMap memory_map(out);
  for (std::string_view line : Lines(map)) {
    if (IsGnuHeader(line, part)) continue;
    if (part == GnuPart::Archives) ReadGnuArchiveLine(line, member, out);
    if (part == GnuPart::MemoryMap) memory_map.Read(line);
  }
  return out.Take();
}

// --- lld

// lld writes C names as the object file has them, with the i686 underscore, and the
// import address entries as "__declspec(dllimport) name".
std::string_view SourceName(std::string_view name) {
  constexpr std::string_view kImport = "__declspec(dllimport) ";
  if (name.rfind(kImport, 0) == 0) name.remove_prefix(kImport.size());
  if (!name.empty() && name.front() == '_') name.remove_prefix(1);
  return name;
}

// After the address, size and alignment columns, the output section sits one blank
// further, an input section nine ("file:(section)") and a symbol seventeen.
std::vector<MapSymbol> ReadLld(std::string_view map) {
  constexpr std::size_t kInputSectionIndent = 9, kSymbolIndent = 17;
  Collector out;
  std::string file;
  for (std::string_view line : Lines(map)) {
    std::string_view rest = line;
    const std::string_view address = TakeWord(rest), size = TakeWord(rest), align = TakeWord(rest);
    if (!IsHexNumber(address) || !IsHexNumber(size) || align.empty()) continue;
    const std::size_t indent = Indentation(rest);
    const std::string_view text = Trimmed(rest);
    if (indent < kInputSectionIndent) {
      file.clear();
    } else if (indent < kSymbolIndent) {
      file = std::string(text.substr(0, text.rfind(":(")));
    } else if (!file.empty()) {
      out.Add(SourceName(text), file);
    }
  }
  return out.Take();
}

}  // namespace

MapFormat FormatOf(std::string_view map) {
  return map.rfind(kLldHeader, 0) == 0 ? MapFormat::Lld : MapFormat::GnuLd;
}

std::vector<MapSymbol> LinkedSymbols(std::string_view map) {
  return FormatOf(map) == MapFormat::Lld ? ReadLld(map) : ReadGnuLd(map);
}

}  // namespace vextest
