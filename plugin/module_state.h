// The state that exists once per loaded module and is shared by every plug-in
// object it hands out. Zero or empty at load; the host's calls never overlap, so
// nothing here is locked.
#pragma once

#include <string>

#include "core/governor.h"
#include "core/status_line.h"
#include "plugin/event_scratch.h"
#include "plugin/screen.h"

namespace vex {

struct ModuleState {
  GovernorSettings settings;
  GovernorState state;
  std::string status_line;  // the line drawn last, in the ANSI code page
  ScreenDc screen;
  TimeFormat time_format;   // read from the regional settings at load
  EventScratch scratch;     // the texts of the event in progress
};

ModuleState& Module() noexcept;

}  // namespace vex
