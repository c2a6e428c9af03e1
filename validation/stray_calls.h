// After FreeLibrary, what the plug-in left with the system (a timer-queue timer, a
// registered wait, a pool timer or work item) may call its code on a thread of the
// system's pool, at any moment. The unload check lets that come due and tells each
// call; in any other check's process such a thread is ended where it called, the
// call is noted, and the check goes on to a verdict of its own.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace vex::validate {

// The plug-in's image from `begin` to `end` is unloaded: from now on, a call there on
// a thread other than this one is stray (where the DLL is loaded again at the same
// place, the code is there and nothing faults).
void NoteUnloadedImage(std::uintptr_t begin, std::uintptr_t end);

// "2 calls into the unloaded image on threads of the system's, each thread ended,
// the first at 0x10001234"; empty when there were none.
std::string StrayCallsSeen();

}  // namespace vex::validate
