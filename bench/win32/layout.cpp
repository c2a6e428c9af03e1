#include "bench/win32/layout.h"

#include <oleauto.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace vexbench {
namespace {

constexpr std::size_t kLine = 64;
constexpr std::size_t kPage = 4096;

// A heap hands out blocks at multiples of 8 and an automation string's units follow
// its 4-byte length.
constexpr std::size_t kReplyLineOffsets[] = {4, 12, 20, 28, 36, 44, 52, 60};
// The first line at the page's start, in its middle, near its end, and the last one,
// from which the reply runs on into the next page.
constexpr std::size_t kReplyLines[] = {0, 0x840, 0xC80, 0xFC0};
constexpr std::size_t kStackShifts[] = {0, 0x10 + 0x400, 0x28 + 0x800, 0x38 + 0xC00};

// Enough for every multiple of 8 in a page to come up once however the heap lays
// blocks of the reply's size out, with room for a few blocks it places elsewhere.
constexpr std::size_t kMostTries = 2 * kPage / 8;
// Strings of the reply's size and of the next cache bucket's, which the cache hands
// out when the reply's own bucket is empty: more than it keeps of each.
constexpr std::size_t kDrained = 16;
constexpr std::size_t kBucketBytes = 16;

std::size_t PageOffsetOf(const void* address) {
  return reinterpret_cast<std::uintptr_t>(address) % kPage;
}

}  // namespace

std::vector<Layout> SweptLayouts() {
  std::vector<Layout> layouts;
  const std::size_t lines = std::size(kReplyLines), shifts = std::size(kStackShifts);
  for (std::size_t o = 0; o < std::size(kReplyLineOffsets); ++o) {
    for (std::size_t l = 0; l < lines; ++l) {
      const std::size_t index = layouts.size();
      // An odd step over the 32 even places of a line reaches each of them once.
      const std::size_t text_offset = (index * 2 * 13) % kLine;
      layouts.push_back({kReplyLines[l] + kReplyLineOffsets[o], text_offset, kStackShifts[(l + o) % shifts]});
    }
  }
  return layouts;
}

SeatedReply::SeatedReply(std::size_t units, std::size_t page_offset) {
  const auto make = [](std::size_t length) { return SysAllocStringLen(nullptr, static_cast<UINT>(length)); };
  // The strings tried are held rather than freed: a heap would merge them with the
  // seat once it is freed, and the cache would keep them before it.
  for (std::size_t i = 0; i < kMostTries && !seat_; ++i) {
    BSTR text = make(units);
    if (!text) break;
    if (PageOffsetOf(text) == page_offset) {
      seat_ = text;
    } else {
      held_.push_back(text);
    }
  }
  for (std::size_t i = 0; i < kDrained; ++i) {
    held_.push_back(make(units));
    held_.push_back(make(units + kBucketBytes / sizeof(wchar_t)));
  }
  if (seat_) SysFreeString(static_cast<BSTR>(const_cast<void*>(seat_)));
}

SeatedReply::~SeatedReply() {
  for (BSTR text : held_) SysFreeString(text);
}

TextArena::TextArena(const std::vector<std::wstring_view>& texts, std::size_t line_offset) {
  std::size_t stride = 0;
  for (std::wstring_view text : texts)
    stride = std::max(stride, text.size() * sizeof(wchar_t) + sizeof(wchar_t));
  stride = (stride + kLine - 1) / kLine * kLine;
  units_.resize((texts.size() * stride + 2 * kLine) / sizeof(wchar_t));
  const auto base = reinterpret_cast<std::uintptr_t>(units_.data());
  const std::size_t first = ((kLine - base % kLine) % kLine + line_offset) / sizeof(wchar_t);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    wchar_t* at = units_.data() + first + i * (stride / sizeof(wchar_t));
    std::memcpy(at, texts[i].data(), texts[i].size() * sizeof(wchar_t));
    copies_.emplace_back(at, texts[i].size());
  }
}

}  // namespace vexbench
