/*
 * Redirects a loaded 32-bit module's imported functions by overwriting entries of its import
 * address table. FindEntry walks the PE headers in memory to the entry; ImportPatch keeps the old
 * pointer, writes the replacement and puts the old one back when destroyed. The module must
 * therefore stay loaded for as long as a patch on it lives.
 */
#include "host/import_patch.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace vex {
namespace {

template <typename T>
T* At(HMODULE module, DWORD rva) {
  return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(module) + rva);
}

void** FindEntry(HMODULE module, const char* function) {
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(module);
  auto* nt = At<IMAGE_NT_HEADERS32>(module, static_cast<DWORD>(dos->e_lfanew));
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (!imports.VirtualAddress) return nullptr;
  for (auto* descriptor = At<IMAGE_IMPORT_DESCRIPTOR>(module, imports.VirtualAddress); descriptor->Name;
       ++descriptor) {
    // The loader has overwritten FirstThunk's table with addresses, so names are read from
    // OriginalFirstThunk; both tables advance together, index for index.
    auto* names = At<IMAGE_THUNK_DATA32>(module, descriptor->OriginalFirstThunk);
    auto* addresses = At<void*>(module, descriptor->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++addresses) {
      // An import by ordinal has no name to compare.
      if (IMAGE_SNAP_BY_ORDINAL32(names->u1.Ordinal)) continue;
      auto* by_name = At<IMAGE_IMPORT_BY_NAME>(module, names->u1.AddressOfData);
      // The DLL's name is not compared: the first import with this exact, case-sensitive name
      // wins.
      if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), function) == 0) return addresses;
    }
  }
  return nullptr;
}

void Write(void** entry, void* value) {
  DWORD old_protection;
  // The table may lie in a read-only page, where a plain store would fault.
  VirtualProtect(entry, sizeof *entry, PAGE_READWRITE, &old_protection);
  *entry = value;
  VirtualProtect(entry, sizeof *entry, old_protection, &old_protection);
}

}  // namespace

bool ImportsFunction(HMODULE module, const char* function) {
  return FindEntry(module, function) != nullptr;
}

ImportPatch::ImportPatch(HMODULE module, const char* function, const void* replacement)
    : entry_(FindEntry(module, function)) {
  if (!entry_) throw std::runtime_error(std::string("the module does not import ") + function);
  // Must be read before the write, or the destructor would restore the replacement.
  original_ = *entry_;
  Write(entry_, const_cast<void*>(replacement));
}

ImportPatch::~ImportPatch() {
  Write(entry_, original_);
}

std::vector<std::unique_ptr<ImportPatch>> PatchImported(HMODULE module,
                                                        std::initializer_list<ImportHook> hooks) {
  std::vector<std::unique_ptr<ImportPatch>> patches;
  for (const ImportHook& hook : hooks) {
    // ImportPatch throws for a function that is not imported; asking first makes such hooks
    // optional.
    if (ImportsFunction(module, hook.function))
      patches.push_back(std::make_unique<ImportPatch>(module, hook.function, hook.replacement));
  }
  return patches;
}

}  // namespace vex
