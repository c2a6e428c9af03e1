# The same Win32 target with clang++ and lld. clang 14 does not parse Debian's
# "12-posix" GCC folder name, so scripts/bootstrap lays a symlink sysroot under
# build/ that presents it as "12". lld, not GNU ld: ld 2.40 mis-links clang's
# thread_local in a DLL that gets rebased.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VEXLORIN_CLANG_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build/clang-sysroot")
set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET i686-w64-mingw32)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET i686-w64-mingw32)
set(CMAKE_SYSROOT "${VEXLORIN_CLANG_SYSROOT}")
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_C_FLAGS_INIT "-pthread")
set(CMAKE_CXX_FLAGS_INIT "-pthread")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -pthread -fuse-ld=lld")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -pthread -fuse-ld=lld")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
