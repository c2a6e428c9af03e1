/* What the skeleton plug-in's files share. */
#ifndef SKELETON_PLUGIN_H
#define SKELETON_PLUGIN_H

#include <windows.h>

#include "ZVPluginIntf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The texts of one event, kept in the object (see skeleton_plugin.c). */
typedef struct EventTexts {
  HostText list; /* the reply to GetDownloadIDsList */
  HostText info; /* the reply to the latest request after it */
  HostText id;   /* the ID being asked about */
} EventTexts;

/* One event: the downloads' speeds, and StopAll or StartAll as they call for. */
void GovernDownloads(IZVInterface* host, EventTexts* texts, BOOL* stopped);

/* The settings window, modal on the calling thread. */
void ShowSkeletonSettings(void);

#ifdef __cplusplus
}
#endif

#endif
