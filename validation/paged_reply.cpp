/*
 * Places each reply so that its terminating zero touches a page that is never committed, and
 * records it by address. LayPagedReply claims the pages, fills them and books the text with the
 * string ledger, handing over TakeBack as the function that releases it. TakeBack decommits the
 * pages but keeps the record, with who released them. After a call has faulted, PagedReplyFault
 * and FaultedOnReleasedReply look the address up in those records.
 */
#include "validation/paged_reply.h"

#include <windows.h>

#include <cstring>
#include <map>
#include <stdexcept>

#include "harness/string_ledger.h"
#include "harness/system_text.h"
#include "validation/check_log.h"
#include "validation/log_text.h"

namespace vex::validate {
namespace {

// Address space is reserved in large pieces and handed out in order: a reservation
// of its own for every reply would take the allocation granularity (64 KiB) each.
constexpr std::size_t kReservation = 64u << 20;

struct Reply {
  const char* base;  // its first committed page
  const char* end;   // right after its terminating zero: the page nobody may touch
  std::string request;
  bool released = false;
  Party released_by = Party::kModule;
};

// Entries are never removed, so a released reply can still be named. Both pointers are null until
// the first reservation.
struct Pages {
  std::map<const char*, Reply> replies;  // by base
  char* free = nullptr;                  // the next unused page of the reservation
  char* limit = nullptr;
};

Pages& pages() {
  static Pages p;
  return p;
}

std::size_t PageSize() {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  return system.dwPageSize;
}

// `bytes` and the page after them, from the reservation.
char* Claim(std::size_t bytes) {
  Pages& p = pages();
  const std::size_t needed = bytes + PageSize();
  // When too little is left, the rest of the old reservation is abandoned, not freed, so earlier
  // replies keep their addresses.
  if (!p.free || static_cast<std::size_t>(p.limit - p.free) < needed) {
    // A reply too large for the usual piece gets a reservation of its exact size.
    const std::size_t size = needed > kReservation ? needed : kReservation;
    p.free = static_cast<char*>(VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS));
    if (!p.free) throw std::runtime_error("no address space for a reply: " + SystemMessage(GetLastError()));
    p.limit = p.free + size;
  }
  char* base = p.free;
  if (!VirtualAlloc(base, bytes, MEM_COMMIT, PAGE_READWRITE))
    throw std::runtime_error("no memory for a reply: " + SystemMessage(GetLastError()));
  // Moves on only after the commit succeeded; after a failure the next claim starts at the same
  // page.
  p.free += needed;
  return base;
}

// The last base at or below the address is the only candidate. The uncommitted page counts as part
// of the reply: with 4 KiB pages, a one-page reply at 0x10000 answers for addresses up to 0x11FFF.
const Reply* ReplyAt(const void* address) {
  const auto* at = static_cast<const char*>(address);
  const std::map<const char*, Reply>& replies = pages().replies;
  auto after = replies.upper_bound(at);
  if (after == replies.begin()) return nullptr;
  const Reply& reply = std::prev(after)->second;
  return at < reply.end + PageSize() ? &reply : nullptr;
}

void TakeBack(const void* text, Party by) {
  Reply* reply = const_cast<Reply*>(ReplyAt(text));
  // A second release changes nothing, so the record keeps the first party.
  if (!reply || reply->released) return;
  // Decommitting keeps the addresses reserved. Releasing them would let a later allocation land
  // there, and a stale read would no longer fault.
  VirtualFree(const_cast<char*>(reply->base), static_cast<SIZE_T>(reply->end - reply->base), MEM_DECOMMIT);
  reply->released = true;
  reply->released_by = by;
  Log().Line(std::string("  the reply to ") + reply->request + " at " + Hex(text) + " released by the " +
             (by == Party::kModule ? "plug-in" : "host") + ": its pages decommitted");
}

std::string Released(const Reply& reply) {
  return reply.released_by == Party::kModule
             ? "after releasing it"
             : "after the host had released it (the plug-in handed it back in a reply location)";
}

}  // namespace

HostText LayPagedReply(const std::wstring& text, const std::string& request) {
  const std::size_t characters = (text.size() + 1) * sizeof(wchar_t);
  const std::size_t page = PageSize();
  // For "12" the characters take 6 bytes and the prefix 4, which makes one page of 4096. The text
  // then starts at offset 4090 and its prefix at 4086.
  const std::size_t bytes = (sizeof(DWORD) + characters + page - 1) / page * page;
  char* const base = Claim(bytes);
  char* const end = base + bytes;
  char* const first = end - characters;
  const DWORD prefix = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  // Copied bytewise, since the prefix need not lie on a multiple of four.
  std::memcpy(first - sizeof prefix, &prefix, sizeof prefix);
  std::memcpy(first, text.c_str(), characters);
  // Recorded before the ledger learns of it, as TakeBack finds the reply only through this map.
  pages().replies[base] = {base, end, request};
  const auto reply = reinterpret_cast<HostText>(first);
  StringLedger::BookPaged(reply, TakeBack);
  return reply;
}

std::optional<std::string> PagedReplyFault(const CallResult& call, const std::string& slot) {
  const std::optional<FaultedAccess> access = AccessViolationOf(call);
  if (!access) return std::nullopt;
  const void* address = access->address;
  const Reply* reply = ReplyAt(address);
  if (!reply) return std::nullopt;
  const std::string did = access->wrote ? " wrote " : " read ";
  const std::string where = " (at " + Hex(address) + ", " + call.escape->place + ")";
  const auto* at = static_cast<const char*>(address);
  // Tested before the release, so a touch beyond the end is told as an overrun even when the reply
  // has been released. The first byte after the zero counts as byte 1.
  if (at >= reply->end) {
    const std::size_t past = static_cast<std::size_t>(at - reply->end) + 1;
    return slot + did + "past the end of the reply to " + reply->request + ": byte " + std::to_string(past) +
           " after its terminating zero" + where +
           "; a reply is its length and its zero, and a host's memory may end right there, so read no "
           "further than SysStringLen and the zero after it";
  }
  // The pages of a live reply can be read and written, so neither finding explains a fault inside
  // them.
  if (!reply->released) return std::nullopt;
  return slot + did + "the reply to " + reply->request + " " + Released(*reply) + where +
         ": a released text is gone, and its memory may be anybody's, so copy what is still needed "
         "before SysFreeString";
}

}  // namespace vex::validate

namespace vex::validate {

bool FaultedOnReleasedReply(const CallResult& call) {
  const std::optional<FaultedAccess> access = AccessViolationOf(call);
  if (!access) return false;
  const Reply* reply = ReplyAt(access->address);
  // The bound leaves out the page after the reply, in step with the order of tests in
  // PagedReplyFault.
  return reply && reply->released && static_cast<const char*>(access->address) < reply->end;
}

}  // namespace vex::validate
