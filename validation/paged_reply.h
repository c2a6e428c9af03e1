// A reply laid out as a strict host may lay it: on pages of its own, its terminating
// zero the last two bytes of the last page, and the page after it never committed,
// so that a plug-in that reads or writes past the end of the text faults at the
// byte it touched, inside the call that did it. Once the reply is released (the
// plug-in's SysFreeString, or the host's release of a text the plug-in handed back
// in a reply location), its pages are decommitted and a later read faults too.
//
// The string ledger books each reply as the host's text given to the plug-in and
// keeps its free from the allocator (StringLedger::BookPaged). Pages are never
// reused while the check's process runs, so an address in them is always the
// reply's: a fault there says which reply, and what became of it.
#pragma once

#include <optional>
#include <string>

#include "abi/ZVPluginIntf.h"
#include "validation/probed_plugin.h"

namespace vex::validate {

// `request` names it in a finding: "GetDownloadInfoByID(\"12\") (request 3 of an
// event against 100 downloads)". Only for a plug-in whose every free the ledger
// sees: an unwatched SysFreeString would hand these pages to the heap.
HostText LayPagedReply(const std::wstring& text, const std::string& request);

// What a fault that left a call says about a paged reply, when its address lies in
// one or right after one: "HandleEvent read 2 bytes past the end of the reply to
// ...". Nothing otherwise.
std::optional<std::string> PagedReplyFault(const CallResult& call, const std::string& slot);
// Whether the fault that left the call touched a paged reply that had been released
// (and not memory past a reply's end).
bool FaultedOnReleasedReply(const CallResult& call);

}  // namespace vex::validate
