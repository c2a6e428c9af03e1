/*
 * The skeleton plug-in's work on each event: the host's command channel in use.
 *
 * Every RunAction is stdcall with four arguments: the address of our reply location,
 * the host, the action, the parameters. The action and parameters are lent to the
 * host; the reply location holds null or a text we own, which the host frees and
 * replaces with its reply; we then own the reply.
 */
#include <windows.h>

#include <oleauto.h>
#include <stdlib.h>
#include <wchar.h>

#include "ZVPluginIntf.h"
#include "skeleton_plugin.h"

/* A text argument only has to be laid out as an automation string: its length in
   bytes, the characters, a zero. A constant in read-only memory will do and costs
   no allocation; the host must neither change nor free it. */
#define LENT_TEXT(name, literal)                 \
  static const struct {                          \
    DWORD bytes;                                 \
    WCHAR text[sizeof(literal) / sizeof(WCHAR)]; \
  } name = {sizeof(literal) - sizeof(WCHAR), literal}
#define LEND(constant) ((HostText)(constant).text)

LENT_TEXT(kGetDownloadIDsList, L"GetDownloadIDsList");
LENT_TEXT(kGetDownloadInfoByID, L"GetDownloadInfoByID");
LENT_TEXT(kStopAll, L"StopAll");
LENT_TEXT(kStartAll, L"StartAll");
LENT_TEXT(kEveryDownload, L"3");

/* Below this total speed (and above 0) the plug-in stops everything. */
enum { kSlowTotal = 1000 };
/* No download runs faster; a larger number in a reply is a broken reply. */
#define kFastestSpeed 1000000000L

static void Ask(IZVInterface* host, HostText* reply, HostText action, HostText parameters) {
  host->lpVtbl->RunAction(reply, host, action, parameters);
}

/* The speed in an info reply ("...<speed>1500</speed>..."); 0 when there is none.
   Any text may come back, the null pointer included: read it with care. */
static long SpeedInReply(const WCHAR* reply) {
  const WCHAR* at;
  long speed;
  if (!reply) return 0;
  at = wcsstr(reply, L"<speed>");
  if (!at) return 0;
  speed = wcstol(at + 7, NULL, 10);
  return speed >= 0 && speed <= kFastestSpeed ? speed : 0; /* a speed nobody has is none */
}

void GovernDownloads(IZVInterface* host, EventTexts* texts, BOOL* stopped) {
  LONGLONG total = 0;
  const WCHAR* rest;
  Ask(host, &texts->list, LEND(kGetDownloadIDsList), LEND(kEveryDownload));
  /* "12 15 ": each ID is followed by one space. */
  for (rest = texts->list; rest && *rest;) {
    const WCHAR* end = rest;
    while (*end && *end != L' ') ++end;
    if (end > rest) {
      texts->id = SysAllocStringLen(rest, (UINT)(end - rest));
      Ask(host, &texts->info, LEND(kGetDownloadInfoByID), texts->id);
      total += SpeedInReply(texts->info);
      SysFreeString(texts->id);
      texts->id = NULL;
    }
    rest = *end ? end + 1 : end;
  }
  /* The replies to StopAll and StartAll are released unread: by the next reply into
     the same location or by the event's end. */
  if (*stopped) {
    Ask(host, &texts->info, LEND(kStartAll), NULL);
    *stopped = FALSE;
  } else if (total > 0 && total < kSlowTotal) {
    Ask(host, &texts->info, LEND(kStopAll), NULL);
    *stopped = TRUE;
  }
}
