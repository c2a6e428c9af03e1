#include "harness/pe_image.h"

#include <cstdint>

namespace vex {

const IMAGE_NT_HEADERS32& PeImage::Headers() const {
  return *At<const IMAGE_NT_HEADERS32>(static_cast<DWORD>(At<const IMAGE_DOS_HEADER>(0)->e_lfanew));
}

// The optional header holds only as many directories as it says; the rest are absent.
const IMAGE_DATA_DIRECTORY& PeImage::Directory(int entry) const {
  static const IMAGE_DATA_DIRECTORY kAbsent{};
  const IMAGE_OPTIONAL_HEADER32& optional = Headers().OptionalHeader;
  if (entry < 0 || static_cast<DWORD>(entry) >= optional.NumberOfRvaAndSizes) return kAbsent;
  return optional.DataDirectory[entry];
}

std::vector<ImportedModule> PeImage::Imports() const {
  std::vector<ImportedModule> modules;
  const IMAGE_DATA_DIRECTORY& directory = Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
  if (!directory.VirtualAddress) return modules;
  // The descriptors end with one that is all zero.
  for (auto* descriptor = At<const IMAGE_IMPORT_DESCRIPTOR>(directory.VirtualAddress); descriptor->Name;
       ++descriptor) {
    modules.push_back({At<const char>(descriptor->Name), FunctionsOf(*descriptor)});
  }
  return modules;
}

// The names come from the lookup table (OriginalFirstThunk): once the loader has bound
// the imports, the address table (FirstThunk) beside it holds addresses instead. An
// image without a lookup table (as some linkers write them) is read through its
// address table, which holds the names only while the image is mapped without its
// references resolved; once bound, an entry holds an address beyond the image, and
// what it imported can no longer be told.
std::vector<ImportedFunction> PeImage::FunctionsOf(const IMAGE_IMPORT_DESCRIPTOR& descriptor) const {
  std::vector<ImportedFunction> functions;
  const bool has_lookup = descriptor.OriginalFirstThunk != 0;
  auto* lookup =
      At<const IMAGE_THUNK_DATA32>(has_lookup ? descriptor.OriginalFirstThunk : descriptor.FirstThunk);
  void** entry = At<void*>(descriptor.FirstThunk);
  const DWORD image_size = Headers().OptionalHeader.SizeOfImage;
  for (; lookup->u1.AddressOfData; ++lookup, ++entry) {
    const DWORD written = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(*entry));
    if (!has_lookup && !IMAGE_SNAP_BY_ORDINAL32(written) && written >= image_size) {
      functions.push_back({nullptr, 0, entry, true});
      continue;
    }
    const bool bound = has_lookup && written != lookup->u1.AddressOfData;
    if (IMAGE_SNAP_BY_ORDINAL32(lookup->u1.Ordinal)) {
      functions.push_back({nullptr, static_cast<WORD>(IMAGE_ORDINAL32(lookup->u1.Ordinal)), entry, bound});
    } else {
      const auto* by_name = At<const IMAGE_IMPORT_BY_NAME>(lookup->u1.AddressOfData);
      functions.push_back({reinterpret_cast<const char*>(by_name->Name), 0, entry, bound});
    }
  }
  return functions;
}

std::optional<ExportDirectory> PeImage::Exports() const {
  const IMAGE_DATA_DIRECTORY& directory = Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
  if (!directory.VirtualAddress) return std::nullopt;
  const auto& exports = *At<const IMAGE_EXPORT_DIRECTORY>(directory.VirtualAddress);
  ExportDirectory result{At<const char>(exports.Name), {}, {}};
  const DWORD* functions = At<const DWORD>(exports.AddressOfFunctions);
  for (DWORD index = 0; index < exports.NumberOfFunctions; ++index) {
    if (functions[index]) result.functions.push_back({exports.Base + index, functions[index]});
  }
  const DWORD* names = At<const DWORD>(exports.AddressOfNames);
  const WORD* indexes = At<const WORD>(exports.AddressOfNameOrdinals);
  for (DWORD i = 0; i < exports.NumberOfNames; ++i)
    result.names.push_back({At<const char>(names[i]), exports.Base + indexes[i]});
  return result;
}

}  // namespace vex
