// The layouts of the host's memory that the event bench sweeps: where the reply that
// the module reads lies, where the host's prepared texts lie that it copies the reply
// from, and where the host's stack stands when it calls the module. A folder path of
// another length moves all three, so one run's figure is a draw from them.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string_view>
#include <vector>

namespace vexbench {

struct Layout {
  std::size_t reply_page_offset;  // of the reply's first unit, 4 above a multiple of 8 as a heap gives it
  std::size_t text_line_offset;   // of each prepared text's first unit, in its 64-byte line
  std::size_t stack_shift;        // bytes below the host's usual stack
};

// The layouts swept: the reply at each of the eight places a heap's automation string
// can take in a 64-byte line, each at four places in a page (the last of them across
// the page's end); the prepared texts at each even place in a line; the stack moved
// by offsets that put its frames at other places in a page. Each place of each kind
// comes as often as the others, and with each of the others' in turn.
std::vector<Layout> SweptLayouts();

// Puts the system's automation-string allocator in a state in which the next string
// of `units` units is made at `page_offset` in some page, and keeps it so while it
// lives: the one string made there is freed, and every other made on the way is
// held, so that neither the string cache nor the heap under it (OANOCACHE=1) has
// anything else of that size to give. The host frees its reply before it makes the
// next one, so every reply after the first one goes back to the same place.
class SeatedReply {
 public:
  SeatedReply(std::size_t units, std::size_t page_offset);
  ~SeatedReply();
  SeatedReply(const SeatedReply&) = delete;
  SeatedReply& operator=(const SeatedReply&) = delete;

  // Where the string was made; null when no allocation reached the offset.
  const void* seat() const { return seat_; }

 private:
  const void* seat_ = nullptr;
  std::vector<BSTR> held_;
};

// Copies of texts, each beginning at `line_offset` (even) in a 64-byte line, that
// live as long as the arena.
class TextArena {
 public:
  TextArena(const std::vector<std::wstring_view>& texts, std::size_t line_offset);
  const std::vector<std::wstring_view>& texts() const { return copies_; }

 private:
  std::vector<wchar_t> units_;
  std::vector<std::wstring_view> copies_;
};

}  // namespace vexbench
