/*
 * Lists the DLLs and the named functions that a loaded 32-bit module imports, by walking the
 * import descriptors in its mapped image. Locations in those tables are offsets from the module's
 * base, which At turns into pointers. Function names are copied into strings.
 */
#include "module_imports.h"

namespace vexbench {
namespace {

template <typename T>
const T* At(HMODULE module, DWORD rva) {
  // The handle is the image's base address; the cast to BYTE makes the offset count bytes rather
  // than whole T objects.
  return reinterpret_cast<const T*>(reinterpret_cast<const BYTE*>(module) + rva);
}

const IMAGE_DATA_DIRECTORY& ImportDirectory(HMODULE module) {
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  const auto* nt = At<IMAGE_NT_HEADERS32>(module, static_cast<DWORD>(dos->e_lfanew));
  return nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
}

// A descriptor without a name table (old linkers bound the address table in place)
// names nothing once the loader has filled its addresses in.
void AddFunctionNames(HMODULE module, const IMAGE_IMPORT_DESCRIPTOR& descriptor,
                      std::vector<std::string>& functions) {
  if (!descriptor.OriginalFirstThunk) return;
  for (const auto* name = At<IMAGE_THUNK_DATA32>(module, descriptor.OriginalFirstThunk);
       name->u1.AddressOfData; ++name) {
    // With the top bit set the entry holds a number, not an offset: 0x80000010 is ordinal 16.
    if (IMAGE_SNAP_BY_ORDINAL32(name->u1.Ordinal)) continue;
    functions.emplace_back(
        reinterpret_cast<const char*>(At<IMAGE_IMPORT_BY_NAME>(module, name->u1.AddressOfData)->Name));
  }
}

}  // namespace

ModuleImports ImportsOf(HMODULE module) {
  ModuleImports imports;
  const IMAGE_DATA_DIRECTORY& directory = ImportDirectory(module);
  // Without this test, offset 0 would have the DOS header read as descriptors.
  if (!directory.VirtualAddress) return imports;
  for (const auto* descriptor = At<IMAGE_IMPORT_DESCRIPTOR>(module, directory.VirtualAddress);
       descriptor->Name; ++descriptor) {
    imports.dlls.emplace_back(At<char>(module, descriptor->Name));
    AddFunctionNames(module, *descriptor, imports.functions);
  }
  return imports;
}

}  // namespace vexbench
