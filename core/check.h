// The checks of misuse that stop a program, in the DLL as in the tests.
#pragma once

// Whether a misuse that the code can tell stops the program: a Result's value read
// when it failed or its failure when it succeeded (core/result.h), an owner reset to
// the handle it holds (win/unique.h). The build defines VEX_CHECKED to 1 for every
// target, the DLL's own code included: the shipped DLL is the build that is tested,
// and every Result access the code makes stands behind its ok() test, so the
// optimiser proves each such check true and drops it, while an access that lacks the
// test traps, in the tests and in a host, instead of reading the wrong member of the
// union. Compiled without the build's definition, the checks follow NDEBUG.
#if !defined(VEX_CHECKED)
#if defined(NDEBUG)
#define VEX_CHECKED 0
#else
#define VEX_CHECKED 1
#endif
#endif

// Stops the program when `condition` is false, in a checked build. The DLL has no C
// runtime start-up and no abort(): the trap instruction needs neither.
#if VEX_CHECKED
#define VEX_CHECK(condition) ((condition) ? static_cast<void>(0) : __builtin_trap())
#else
#define VEX_CHECK(condition) static_cast<void>(0)
#endif
