// The state that exists once per loaded module and is shared by every plug-in object
// it hands out. It lives from DLL_PROCESS_ATTACH to DLL_PROCESS_DETACH and starts
// zero or empty at every load; the host's calls never overlap in time, so nothing
// here is locked (a call the host makes from inside RunAction is nested, not
// overlapping: plugin/event_in_progress.h).
#pragma once

#include "core/buffer.h"
#include "core/governor.h"
#include "core/status_line.h"
#include "plugin/event_in_progress.h"
#include "plugin/event_scratch.h"
#include "plugin/status_overlay.h"

namespace vex {

struct ModuleState {
  GovernorSettings settings;
  GovernorState state;
  StatusOverlay overlay;     // the status line, the screen it is drawn on, its time format
  EventScratch scratch;      // the texts of the event in progress
  EventInProgress event;     // whether an event runs, and whether the host let go of it
  WideText failure_message;  // the last failure handed to the host, kept until the next
};

// The state of the loaded module; valid between OpenModule and CloseModule.
ModuleState& Module() noexcept;

// At load: a fresh state with the loading thread's time format.
void OpenModule(const TimeFormat& time_format) noexcept;

// At unload by FreeLibrary: gives back the memory and texts the state still holds.
// The screen context is let go without ReleaseDC: DllMain must not call into user32,
// and a host that unloads without detaching has already lost track of the plug-in.
void CloseModule() noexcept;

}  // namespace vex
