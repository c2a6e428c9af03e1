#include "harness/early_load.h"

#include <cwchar>

namespace vex {
namespace {

// ntdll's DLL notifications, declared here: the SDK's headers leave them out.
struct LoaderName {
  USHORT length;  // in bytes
  USHORT maximum_length;
  const wchar_t* buffer;
};

struct LoadedNotice {
  ULONG flags;
  const LoaderName* full_name;
  const LoaderName* base_name;
  void* base;
  ULONG image_size;
};

constexpr ULONG kReasonLoaded = 1;

using NoticeCallback = void(CALLBACK*)(ULONG reason, const LoadedNotice* notice, void* context);
using RegisterProc = LONG(NTAPI*)(ULONG flags, NoticeCallback callback, void* context, void** cookie);
using UnregisterProc = LONG(NTAPI*)(void* cookie);

template <typename Proc>
Proc NtdllFunction(const char* name) {
  return reinterpret_cast<Proc>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

std::wstring BaseName(const std::wstring& path) {
  return path.substr(path.find_last_of(L"\\/") + 1);
}

struct Watch {
  std::wstring base_name;  // the module's file name, which its notice carries
  const ModuleReady* ready;
  HMODULE taken = nullptr;
};

// Wine tells of a module once its imports are bound, right before its entry point
// runs; a loader that tells earlier gets a `ready` that declines, and the module is
// taken after the load instead.
void CALLBACK OnLoaded(ULONG reason, const LoadedNotice* notice, void* context) {
  auto& watch = *static_cast<Watch*>(context);
  if (reason != kReasonLoaded || watch.taken || !notice->base_name) return;
  const std::wstring name(notice->base_name->buffer, notice->base_name->length / sizeof(wchar_t));
  if (_wcsicmp(name.c_str(), watch.base_name.c_str()) != 0) return;
  const auto module = static_cast<HMODULE>(notice->base);
  if ((*watch.ready)(module)) watch.taken = module;
}

// The registration lasts for one load.
class LoadNotices {
 public:
  explicit LoadNotices(Watch& watch) {
    const auto enroll = NtdllFunction<RegisterProc>("LdrRegisterDllNotification");
    unenroll_ = NtdllFunction<UnregisterProc>("LdrUnregisterDllNotification");
    if (!enroll || !unenroll_ || enroll(0, OnLoaded, &watch, &cookie_) != 0) cookie_ = nullptr;
  }
  ~LoadNotices() {
    if (cookie_) unenroll_(cookie_);
  }
  LoadNotices(const LoadNotices&) = delete;
  LoadNotices& operator=(const LoadNotices&) = delete;

 private:
  UnregisterProc unenroll_ = nullptr;
  void* cookie_ = nullptr;
};

}  // namespace

EarlyLoad LoadBeforeEntry(const std::wstring& path, DWORD flags, const ModuleReady& ready) {
  Watch watch{BaseName(path), &ready};
  EarlyLoad load;
  {
    const LoadNotices notices(watch);
    load.module = LoadLibraryExW(path.c_str(), nullptr, flags);
    load.error = GetLastError();
  }
  if (!load.module) return load;
  load.before_entry = watch.taken == load.module;
  if (!load.before_entry) ready(load.module);
  return load;
}

}  // namespace vex
