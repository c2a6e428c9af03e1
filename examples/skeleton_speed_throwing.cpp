// The skeleton's speed reading, written in C++ the way that breaks the interface:
// std::stol throws on a reply without a number, and the exception has nowhere to
// go. A C++ exception cannot cross into the host (each module has its own unwinder,
// if it has one at all), so a plug-in in C++ catches everything inside every slot.
//
// Built only for the validator's broken variant, as a DLL of its own that the
// variant imports. A statically linked C++ runtime leaves handles, memory and a TLS
// slot behind at every unload; this DLL pins itself on load, so that a host that
// reloads the variant pays for that once and the variant is judged on its one defect.
#include <windows.h>

#include <string>

extern "C" __declspec(dllexport) long SpeedInReply(const WCHAR* reply) {
  const std::wstring text = reply ? reply : L"";
  const std::size_t open = text.find(L"<speed>");
  const std::size_t close = text.find(L"</speed>");
  const std::size_t begin = open == std::wstring::npos ? text.size() : open + 7;
  return std::stol(text.substr(begin, close == std::wstring::npos || close < begin ? 0 : close - begin));
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  HMODULE self;
  if (reason == DLL_PROCESS_ATTACH) {
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(&SpeedInReply), &self);
  }
  return TRUE;
}
