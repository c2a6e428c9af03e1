#include "harness/import_patch.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "harness/pe_image.h"

namespace vex {
namespace {

void** FindEntry(HMODULE module, const char* function) {
  for (const ImportedModule& imported : PeImage(module).Imports()) {
    for (const ImportedFunction& candidate : imported.functions) {
      // An import by ordinal has no name and cannot match.
      if (candidate.name && std::strcmp(candidate.name, function) == 0) return candidate.entry;
    }
  }
  return nullptr;
}

void Write(void** entry, void* value) {
  DWORD old_protection;
  // The table may lie in a read-only page, so the page is opened for this one store and then gets
  // its former protection again.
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
  original_ = *entry_;
  Write(entry_, const_cast<void*>(replacement));
}

ImportPatch::ImportPatch(void** entry, const void* replacement) : entry_(entry), original_(*entry) {
  Write(entry_, const_cast<void*>(replacement));
}

ImportPatch::~ImportPatch() {
  if (entry_) Write(entry_, original_);
}

std::vector<std::unique_ptr<ImportPatch>> PatchImported(HMODULE module,
                                                        std::initializer_list<ImportHook> hooks) {
  std::vector<std::unique_ptr<ImportPatch>> patches;
  for (const ImportHook& hook : hooks) {
    if (ImportsFunction(module, hook.function))
      patches.push_back(std::make_unique<ImportPatch>(module, hook.function, hook.replacement));
  }
  return patches;
}

}  // namespace vex
