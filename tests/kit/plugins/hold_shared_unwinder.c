/*
 * Linked into one build of the C host (examples/minimal_host.c): the process holds
 * libgcc_s_dw2-1.dll, MinGW's shared unwinder, from before main, as a program built
 * with MinGW's runtime DLLs does, and so does every host one of whose plug-ins was.
 * The DLL lies beside the program.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

/* Status 4: the host never ran, so no verdict about a plug-in may be drawn from it. */
__attribute__((constructor)) static void HoldSharedUnwinder(void) {
  if (!LoadLibraryW(L"libgcc_s_dw2-1.dll")) {
    fprintf(stderr, "neighbour_host: cannot load libgcc_s_dw2-1.dll (error %lu)\n", GetLastError());
    exit(4);
  }
}
