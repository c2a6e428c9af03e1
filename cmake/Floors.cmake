# The source folders are floors, ordered by what they may use:
#
#   core      portable rules, no <windows.h>
#   abi       the two interfaces as data
#   win       a thin Win32 layer that knows nothing of the plug-in
#   settings  the settings file and dialog, on the settings they are given
#   plugin    the plug-in object, boundary and host channel
#   module    DllMain, the export, the resource
#   --- the DLL ends here; above it, the outside of a plug-in
#   replay    the replay model (scenarios, what-if), portable
#   harness   what drives a plug-in from outside: its library, import patches, the
#             virtual clock, the string ledger, the stack probe, the console
#   validation what the checks of `zvhost validate` stand on and what runs them: the
#             probe, the checking host, the log, the protocol, the runner
#   validator the checks of `zvhost validate`, for any plug-in, and their table
#   host      zvhost, the reference host; tests, benchmarks and fuzzers above all
#
# Headers are included by floor and name ("core/reply.h"). The repository root is on
# no include path: each floor's target publishes a folder that holds one link, named
# after the floor, to that floor alone. A target therefore sees exactly the floors it
# links, and an include that runs upward fails to compile.
set(VEXLORIN_FLOOR_INCLUDES "${PROJECT_BINARY_DIR}/floors")

# vex_floor(TARGET FLOOR [INTERFACE]): TARGET publishes the headers of folder FLOOR.
function(vex_floor target floor)
  set(base "${VEXLORIN_FLOOR_INCLUDES}/${floor}")
  if(NOT EXISTS "${base}/${floor}")
    file(MAKE_DIRECTORY "${base}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${floor}" "${base}/${floor}" SYMBOLIC)
  endif()
  if(ARGV2 STREQUAL "INTERFACE")
    target_include_directories(${target} INTERFACE "${base}")
  else()
    target_include_directories(${target} PUBLIC "${base}")
  endif()
endfunction()

# The code that runs inside the DLL lives in someone else's process, which may load
# and unload it for ever: no C++ exceptions and no RTTI, so that nothing of the C++
# runtime's unwinder comes along (it leaves handles, memory and a TLS slot behind at
# every unload). Thread-safe statics would need the runtime's guard functions. 32-bit
# Windows unwinds through the chain of frame handlers on the stack, not through
# tables, so the DWARF unwind tables would only be weight. Each function in a section
# of its own lets the link leave out what the DLL never calls. The DLL starts without
# the C runtime's start-up code (module/CMakeLists.txt), so nothing would run a global
# object's constructor or destructor: clang refuses to compile one.
function(vex_module_code target)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti -fno-threadsafe-statics
                                           -fno-asynchronous-unwind-tables -fno-unwind-tables
                                           -ffunction-sections -fdata-sections)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -Wglobal-constructors -Wexit-time-destructors)
  endif()
endfunction()
