#include "harness/file_opens.h"

#include <cstdio>
#include <cwctype>
#include <mutex>
#include <tuple>

namespace vex {
namespace {

struct Names {
  std::mutex lock;
  bool active = false;
  std::vector<std::wstring> full_paths;  // lower case
};

Names& names() {
  static Names n;
  return n;
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

void NoteFullPath(const std::wstring& full_path) {
  Names& n = names();
  std::lock_guard<std::mutex> guard(n.lock);
  if (n.active) n.full_paths.push_back(Lower(full_path));
}

void Note(const wchar_t* name) {
  if (name) NoteFullPath(FullPathOf(name));
}

std::wstring Wide(const char* name) {
  const int length = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
  if (length <= 0) return L"";
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, name, -1, wide.data(), length);
  wide.pop_back();
  return wide;
}

void Note(const char* name) {
  if (name) Note(Wide(name).c_str());
}

// A profile named without a folder is the Windows directory's (WritePrivateProfileString).
void NoteProfile(const wchar_t* name) {
  if (!name) return;
  const std::wstring given(name);
  if (given.find_first_of(L"\\/") != std::wstring::npos) return Note(name);
  wchar_t windows[MAX_PATH];
  const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  if (length && length < MAX_PATH) NoteFullPath(std::wstring(windows, length) + L"\\" + given);
}

void NoteProfile(const char* name) {
  if (name) NoteProfile(Wide(name).c_str());
}

enum class Naming { kFile, kProfile };

template <typename Text>
void NoteAs(Naming naming, Text name) {
  if (naming == Naming::kProfile) {
    NoteProfile(name);
  } else {
    Note(name);
  }
}

// A stand-in that notes argument kAt as a file's name and passes the call on, in
// the convention of the system's functions or of the C runtime's. kRow tells apart
// the stand-ins of functions of the same type: each has its own function to call.
template <int kRow, std::size_t kAt, Naming kNaming, typename Result, typename... Arguments>
Result WINAPI System(Arguments... arguments) {
  NoteAs(kNaming, std::get<kAt>(std::forward_as_tuple(arguments...)));
  return CallNext<System<kRow, kAt, kNaming, Result, Arguments...>>(arguments...);
}
template <int kRow, std::size_t kAt, typename Result, typename... Arguments>
Result __cdecl Runtime(Arguments... arguments) {
  Note(std::get<kAt>(std::forward_as_tuple(arguments...)));
  return CallNext<Runtime<kRow, kAt, Result, Arguments...>>(arguments...);
}

constexpr Naming kFile = Naming::kFile;
constexpr Naming kProfile = Naming::kProfile;
using SA = LPSECURITY_ATTRIBUTES;

// The C runtime's _open and its kin take their last argument only for a new file: it
// is passed on as it lies, the caller's to remove.
const WatchedImport kWatched[] = {
    Watched<System<1, 0, kFile, HANDLE, LPCWSTR, DWORD, DWORD, SA, DWORD, DWORD, HANDLE>>("CreateFileW"),
    Watched<System<2, 0, kFile, HANDLE, LPCSTR, DWORD, DWORD, SA, DWORD, DWORD, HANDLE>>("CreateFileA"),
    Watched<System<3, 0, kFile, HANDLE, LPCWSTR, DWORD, DWORD, DWORD, void*>>("CreateFile2"),
    Watched<System<4, 0, kFile, HFILE, LPCSTR, LPOFSTRUCT, UINT>>("OpenFile"),
    Watched<System<5, 0, kFile, HFILE, LPCSTR, int>>("_lcreat"),
    Watched<System<6, 0, kFile, HFILE, LPCSTR, int>>("_lopen"),
    Watched<System<7, 1, kFile, BOOL, LPCWSTR, LPCWSTR, BOOL>>("CopyFileW"),
    Watched<System<8, 1, kFile, BOOL, LPCSTR, LPCSTR, BOOL>>("CopyFileA"),
    Watched<System<9, 1, kFile, BOOL, LPCWSTR, LPCWSTR, LPPROGRESS_ROUTINE, LPVOID, LPBOOL, DWORD>>(
        "CopyFileExW"),
    Watched<System<10, 1, kFile, BOOL, LPCWSTR, LPCWSTR>>("MoveFileW"),
    Watched<System<11, 1, kFile, BOOL, LPCSTR, LPCSTR>>("MoveFileA"),
    Watched<System<12, 1, kFile, BOOL, LPCWSTR, LPCWSTR, DWORD>>("MoveFileExW"),
    Watched<System<13, 1, kFile, BOOL, LPCSTR, LPCSTR, DWORD>>("MoveFileExA"),
    Watched<System<14, 0, kFile, BOOL, LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID>>("ReplaceFileW"),
    Watched<System<15, 3, kProfile, BOOL, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR>>("WritePrivateProfileStringW"),
    Watched<System<16, 3, kProfile, BOOL, LPCSTR, LPCSTR, LPCSTR, LPCSTR>>("WritePrivateProfileStringA"),
    Watched<System<17, 2, kProfile, BOOL, LPCWSTR, LPCWSTR, LPCWSTR>>("WritePrivateProfileSectionW"),
    Watched<System<18, 2, kProfile, BOOL, LPCSTR, LPCSTR, LPCSTR>>("WritePrivateProfileSectionA"),
    Watched<System<19, 4, kProfile, BOOL, LPCWSTR, LPCWSTR, LPVOID, UINT, LPCWSTR>>(
        "WritePrivateProfileStructW"),
    Watched<System<20, 4, kProfile, BOOL, LPCSTR, LPCSTR, LPVOID, UINT, LPCSTR>>(
        "WritePrivateProfileStructA"),
    Watched<Runtime<21, 0, FILE*, const char*, const char*>>("fopen"),
    Watched<Runtime<22, 0, FILE*, const wchar_t*, const wchar_t*>>("_wfopen"),
    Watched<Runtime<23, 0, FILE*, const char*, const char*, int>>("_fsopen"),
    Watched<Runtime<24, 0, FILE*, const wchar_t*, const wchar_t*, int>>("_wfsopen"),
    Watched<Runtime<25, 1, int, FILE**, const char*, const char*>>("fopen_s"),
    Watched<Runtime<26, 1, int, FILE**, const wchar_t*, const wchar_t*>>("_wfopen_s"),
    Watched<Runtime<27, 0, FILE*, const char*, const char*, FILE*>>("freopen"),
    Watched<Runtime<28, 0, FILE*, const wchar_t*, const wchar_t*, FILE*>>("_wfreopen"),
    Watched<Runtime<29, 0, int, const char*, int, int>>("_open"),
    Watched<Runtime<30, 0, int, const wchar_t*, int, int>>("_wopen"),
    Watched<Runtime<31, 0, int, const char*, int, int, int>>("_sopen"),
    Watched<Runtime<32, 0, int, const wchar_t*, int, int, int>>("_wsopen"),
    Watched<Runtime<33, 0, int, const char*, int>>("_creat"),
    Watched<Runtime<34, 0, int, const wchar_t*, int>>("_wcreat"),
};

}  // namespace

std::wstring FullPathOf(const std::wstring& name) {
  wchar_t full[MAX_PATH * 4];
  const DWORD length = GetFullPathNameW(name.c_str(), static_cast<DWORD>(std::size(full)), full, nullptr);
  return length && length < std::size(full) ? std::wstring(full, length) : name;
}

FileOpens::FileOpens() : watch_(kWatched) {
  Names& n = names();
  std::lock_guard<std::mutex> guard(n.lock);
  n.full_paths.clear();
  n.active = true;
}

FileOpens::~FileOpens() {
  Names& n = names();
  std::lock_guard<std::mutex> guard(n.lock);
  n.active = false;
}

bool FileOpens::Named(const std::wstring& full_path) const {
  const std::wstring wanted = Lower(full_path);
  Names& n = names();
  std::lock_guard<std::mutex> guard(n.lock);
  for (const std::wstring& named : n.full_paths) {
    if (named == wanted) return true;
  }
  return false;
}

}  // namespace vex
