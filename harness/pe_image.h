// A loaded module's PE image, read in place: its headers, data directories, import
// descriptors and export directory. Inside an image every address is relative (an
// RVA) to the module's base, which is what its HMODULE is.
//
// Only images that the loader has mapped are read, so the headers are taken as valid.
#pragma once

#include <windows.h>

#include <optional>
#include <vector>

namespace vex {

struct ImportedFunction {
  const char* name;  // null for an import by ordinal, or one whose name is gone
  WORD ordinal;      // of an import by ordinal; 0 for one by name
  void** entry;      // its slot in the import address table
  bool bound;        // the loader has written the function's address into the entry
};

// One import descriptor: a DLL and what the module takes from it.
struct ImportedModule {
  const char* name;  // as the linker wrote it, such as "KERNEL32.dll"
  std::vector<ImportedFunction> functions;
};

struct ExportedFunction {
  DWORD ordinal;
  DWORD rva;
};

struct ExportedName {
  const char* name;
  DWORD ordinal;  // of the function the name stands for
};

struct ExportDirectory {
  const char* module_name;  // the name the directory gives the module
  // The table's entries that hold a function, in ordinal order. An entry of 0 is a
  // gap in the ordinals (lld leaves ordinal 0 empty) and no export.
  std::vector<ExportedFunction> functions;
  std::vector<ExportedName> names;  // in the directory's (alphabetical) order
};

class PeImage {
 public:
  explicit PeImage(HMODULE module) noexcept : base_(reinterpret_cast<BYTE*>(module)) {}

  const IMAGE_NT_HEADERS32& Headers() const;
  // IMAGE_DIRECTORY_ENTRY_IMPORT, IMAGE_DIRECTORY_ENTRY_EXPORT, ...; one the image
  // lacks is all zero.
  const IMAGE_DATA_DIRECTORY& Directory(int entry) const;

  std::vector<ImportedModule> Imports() const;
  // Nothing when the module exports nothing.
  std::optional<ExportDirectory> Exports() const;

 private:
  template <typename T>
  T* At(DWORD rva) const {
    return reinterpret_cast<T*>(base_ + rva);
  }
  std::vector<ImportedFunction> FunctionsOf(const IMAGE_IMPORT_DESCRIPTOR& descriptor) const;

  BYTE* base_;
};

}  // namespace vex
