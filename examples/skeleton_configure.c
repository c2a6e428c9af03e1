/*
 * The skeleton plug-in's settings, shown modally by Configure.
 *
 * It has nothing to set yet, so a message box does: MB_TASKMODAL disables every
 * top-level window of the calling thread while it is up (the interface hands
 * Configure no owner window), and enables them again before it returns, so that the
 * host's window is active again afterwards. Its loop runs on the host's thread and
 * dispatches the host's messages too; a WM_QUIT ends it and is posted again for the
 * host's own loop. A plug-in with settings of its own makes a window of its own and
 * does the same: disables the thread's windows, runs its loop until the window is
 * gone, enables them, and posts a WM_QUIT it took.
 */
#include <windows.h>

#include "skeleton_plugin.h"

void ShowSkeletonSettings(void) {
  MessageBoxW(NULL, L"Nothing to set yet.", L"Skeleton plug-in", MB_OK | MB_ICONINFORMATION | MB_TASKMODAL);
}
