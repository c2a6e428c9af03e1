// The subject's speed reading written in C++ the way that breaks the interface:
// std::stoll throws on a reply without a number, and the exception has nowhere to
// go. A C++ exception cannot cross into the host (each module has its own unwinder,
// if it has one at all), so a plug-in in C++ catches everything inside every slot.
//
// Built only for the subject that takes its speeds from here, as a DLL of its own
// that the subject imports. A statically linked C++ runtime leaves handles, memory
// and a TLS slot behind at every unload; this DLL pins itself on load, so that a host
// that reloads the subject pays for that once and the subject is judged on its one
// defect.
#include <windows.h>

#include <string>

// The number between "<speed>" and "</speed>" of a reply of `length` characters.
extern "C" __declspec(dllexport) long long ReadSpeed(const WCHAR* text, UINT length) {
  const std::wstring reply = text ? std::wstring(text, length) : std::wstring();
  const std::size_t open = reply.find(L"<speed>");
  const std::size_t close = reply.find(L"</speed>");
  const std::size_t begin = open == std::wstring::npos ? reply.size() : open + 7;
  return std::stoll(reply.substr(begin, close == std::wstring::npos || close < begin ? 0 : close - begin));
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  HMODULE self;
  if (reason == DLL_PROCESS_ATTACH) {
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(&ReadSpeed), &self);
  }
  return TRUE;
}
