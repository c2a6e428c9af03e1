// Redirects one import of a loaded module, found by the imported function's name.
//
// Under Wine kernel32's functions resolve into kernelbase, so an entry cannot be
// found by comparing addresses; the name in the import table is reliable.
#pragma once

#include <windows.h>

#include <initializer_list>
#include <memory>
#include <vector>

namespace vex {

class ImportPatch {
 public:
  // Throws when the module imports no function of that name.
  ImportPatch(HMODULE module, const char* function, const void* replacement);
  // One entry of an import address table, found by the caller.
  ImportPatch(void** entry, const void* replacement);
  ~ImportPatch();
  // The module has been unloaded with the patch in place: there is nothing left to
  // put back.
  void Abandon() { entry_ = nullptr; }
  ImportPatch(const ImportPatch&) = delete;
  ImportPatch& operator=(const ImportPatch&) = delete;

  // What the entry held before: the function itself, or the stand-in of a watcher
  // patched in earlier, which a stand-in passes its calls on to.
  const void* original() const noexcept { return original_; }

 private:
  void** entry_;
  void* original_;
};

// Whether the module imports the function by name.
bool ImportsFunction(HMODULE module, const char* function);

struct ImportHook {
  const char* function;
  const void* replacement;
};

// Patches each hook's function that the module imports and leaves out the others: a
// module imports only what its code calls.
std::vector<std::unique_ptr<ImportPatch>> PatchImported(HMODULE module,
                                                        std::initializer_list<ImportHook> hooks);

}  // namespace vex
