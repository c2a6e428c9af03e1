#include "plugin/module_state.h"

namespace vex {
namespace {

ModuleState g_module;

}  // namespace

ModuleState& Module() noexcept { return g_module; }

}  // namespace vex
