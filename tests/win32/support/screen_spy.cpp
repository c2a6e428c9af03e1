/*
 * Three replacements for the module's imports note each call in one global record and hand it on
 * to the real API, text drawing only if asked to; the accessors read that record. A new spy resets
 * it, so two cannot be used side by side.
 */
#include "screen_spy.h"

namespace vextest {
namespace {

struct Record {
  std::vector<TextOutCall> drawn;
  int taken = 0;
  int released = 0;
  HDC last = nullptr;
  bool pass_through = true;
};

Record g_record;

BOOL WINAPI SpyTextOutA(HDC dc, int x, int y, LPCSTR text, int count) {
  // A negative count cast to size_t would be a huge length, so it is stored with an empty text;
  // the count itself is kept as passed.
  g_record.drawn.push_back(
      {dc, x, y, std::string(text, static_cast<std::size_t>(count > 0 ? count : 0)), count});
  return g_record.pass_through ? TextOutA(dc, x, y, text, count) : TRUE;
}

HDC WINAPI SpyGetDC(HWND window) {
  HDC dc = GetDC(window);
  // Only contexts of the whole screen (null window) are counted, here and in SpyReleaseDC.
  if (!window) {
    ++g_record.taken;
    g_record.last = dc;
  }
  return dc;
}

int WINAPI SpyReleaseDC(HWND window, HDC dc) {
  if (!window) ++g_record.released;
  return ReleaseDC(window, dc);
}

}  // namespace

ScreenSpy::ScreenSpy(HMODULE module, bool pass_through)
    : text_out_(module, "TextOutA", reinterpret_cast<const void*>(SpyTextOutA)),
      get_dc_(module, "GetDC", reinterpret_cast<const void*>(SpyGetDC)),
      release_dc_(module, "ReleaseDC", reinterpret_cast<const void*>(SpyReleaseDC)) {
  // Record{} sets pass_through back to true, so the argument is stored after the reset.
  g_record = Record{};
  g_record.pass_through = pass_through;
}

ScreenSpy::~ScreenSpy() = default;

const std::vector<TextOutCall>& ScreenSpy::drawn() const {
  return g_record.drawn;
}
int ScreenSpy::contexts_taken() const {
  return g_record.taken;
}
int ScreenSpy::contexts_released() const {
  return g_record.released;
}
HDC ScreenSpy::last_context() const {
  return g_record.last;
}

}  // namespace vextest
