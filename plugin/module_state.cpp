#include "plugin/module_state.h"

#include <new>

namespace vex {
namespace {

// Made and ended by hand, not as a global object: the C runtime would end a global at
// process exit as well, where DllMain must touch nothing, and would keep a list of
// destructors for it.
alignas(ModuleState) unsigned char g_storage[sizeof(ModuleState)];
ModuleState* g_module = nullptr;

}  // namespace

ModuleState& Module() noexcept {
  return *g_module;
}

void OpenModule(const TimeFormat& time_format) noexcept {
  g_module = ::new (g_storage) ModuleState{};
  g_module->overlay.time_format = time_format;
}

void CloseModule() noexcept {
  if (!g_module) return;
  g_module->overlay.screen.release();
  g_module->~ModuleState();
  g_module = nullptr;
}

}  // namespace vex
