// Move-only owners, one per (handle kind, release function) pair.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <type_traits>
#include <utility>

#include "core/check.h"

namespace vex {

// Whether one value may be held by two owners, each holding a reference of its own
// (a counted COM-style reference), as its traits say with `counted`.
template <typename Traits, typename = void>
struct holds_counted : std::false_type {};
template <typename Traits>
struct holds_counted<Traits, std::void_t<decltype(Traits::counted)>> : std::bool_constant<Traits::counted> {};

template <typename Traits>
class unique_any {
 public:
  using pointer = typename Traits::type;

  unique_any() noexcept = default;
  explicit unique_any(pointer value) noexcept : value_(value) {}
  unique_any(unique_any&& other) noexcept : value_(other.release()) {}
  unique_any& operator=(unique_any&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  unique_any(const unique_any&) = delete;
  unique_any& operator=(const unique_any&) = delete;
  ~unique_any() { reset(); }

  pointer get() const noexcept { return value_; }
  explicit operator bool() const noexcept { return value_ != Traits::invalid(); }

  // A reset to the handle it holds would close the handle it then keeps: a misuse,
  // which traps in a checked build and leaves the owner as it was in another. A
  // counted reference is the exception: the caller hands it a reference of its own,
  // and the old one is released.
  void reset(pointer value = Traits::invalid()) noexcept {
    const bool to_its_own = !holds_counted<Traits>::value && value != Traits::invalid() && value == value_;
    VEX_CHECK(!to_its_own);
    if (to_its_own) return;
    pointer old = std::exchange(value_, value);
    if (old != Traits::invalid()) Traits::close(old);
  }
  pointer release() noexcept { return std::exchange(value_, Traits::invalid()); }

  // For an out parameter that the callee fills without looking at it: the old value
  // is released first.
  pointer* put() noexcept {
    reset();
    return &value_;
  }
  // For an in-out location whose callee releases the old value itself, as a host's
  // RunAction does with its reply location.
  pointer* address() noexcept { return &value_; }

 private:
  pointer value_ = Traits::invalid();
};

struct bstr_traits {
  using type = BSTR;
  static type invalid() noexcept { return nullptr; }
  static void close(type value) noexcept { SysFreeString(value); }
};
using unique_bstr = unique_any<bstr_traits>;

struct hfile_traits {
  using type = HANDLE;
  static type invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(type value) noexcept { CloseHandle(value); }
};
// Files and snapshots, which fail with INVALID_HANDLE_VALUE.
using unique_hfile = unique_any<hfile_traits>;

struct handle_traits : hfile_traits {
  static type invalid() noexcept { return nullptr; }
};
// Kernel handles whose failure value is null: processes, threads, events.
using unique_handle = unique_any<handle_traits>;

struct find_traits : hfile_traits {
  static void close(type value) noexcept { FindClose(value); }
};
// A directory search of FindFirstFileW.
using unique_find = unique_any<find_traits>;

struct hfont_traits {
  using type = HFONT;
  static type invalid() noexcept { return nullptr; }
  static void close(type value) noexcept { DeleteObject(value); }
};
using unique_hfont = unique_any<hfont_traits>;

struct screen_dc_traits {
  using type = HDC;
  static type invalid() noexcept { return nullptr; }
  static void close(type value) noexcept { ReleaseDC(nullptr, value); }
};
// The device context of the whole screen, from GetDC(NULL).
using unique_screen_dc = unique_any<screen_dc_traits>;

struct local_text_traits {
  using type = wchar_t*;
  static type invalid() noexcept { return nullptr; }
  static void close(type value) noexcept { LocalFree(value); }
};
// A text the system allocated for the caller from the local heap, as FormatMessage
// does with FORMAT_MESSAGE_ALLOCATE_BUFFER.
using unique_local_text = unique_any<local_text_traits>;

struct hmodule_traits {
  using type = HMODULE;
  static type invalid() noexcept { return nullptr; }
  static void close(type value) noexcept { FreeLibrary(value); }
};
using unique_hmodule = unique_any<hmodule_traits>;

// A counted COM-style reference: Release through the object's own table.
template <typename Interface>
struct com_traits {
  using type = Interface*;
  static constexpr bool counted = true;
  static type invalid() noexcept { return nullptr; }
  static void close(type value) noexcept { value->lpVtbl->Release(value); }
};
template <typename Interface>
using unique_com = unique_any<com_traits<Interface>>;

struct hwnd_traits {
  using type = HWND;
  static type invalid() noexcept { return nullptr; }
  static void close(type value) noexcept { DestroyWindow(value); }
};
// A window this thread created; destroyed on this thread.
using unique_hwnd = unique_any<hwnd_traits>;

}  // namespace vex
