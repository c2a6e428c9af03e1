#include "harness/file_opens.h"

#include <cstdio>
#include <cwctype>
#include <mutex>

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

// --- kernel32's

HANDLE WINAPI OnCreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                            DWORD disposition, DWORD flags, HANDLE model) {
  Note(name);
  return CallNext<OnCreateFileW>(name, access, share, security, disposition, flags, model);
}
HANDLE WINAPI OnCreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                            DWORD disposition, DWORD flags, HANDLE model) {
  Note(name);
  return CallNext<OnCreateFileA>(name, access, share, security, disposition, flags, model);
}
HANDLE WINAPI OnCreateFile2(LPCWSTR name, DWORD access, DWORD share, DWORD disposition, void* parameters) {
  Note(name);
  return CallNext<OnCreateFile2>(name, access, share, disposition, parameters);
}
HFILE WINAPI OnOpenFile(LPCSTR name, LPOFSTRUCT found, UINT style) {
  Note(name);
  return CallNext<OnOpenFile>(name, found, style);
}
HFILE WINAPI OnLcreat(LPCSTR name, int attributes) {
  Note(name);
  return CallNext<OnLcreat>(name, attributes);
}
HFILE WINAPI OnLopen(LPCSTR name, int mode) {
  Note(name);
  return CallNext<OnLopen>(name, mode);
}
BOOL WINAPI OnCopyFileW(LPCWSTR from, LPCWSTR to, BOOL fail_if_there) {
  Note(to);
  return CallNext<OnCopyFileW>(from, to, fail_if_there);
}
BOOL WINAPI OnCopyFileA(LPCSTR from, LPCSTR to, BOOL fail_if_there) {
  Note(to);
  return CallNext<OnCopyFileA>(from, to, fail_if_there);
}
BOOL WINAPI OnCopyFileExW(LPCWSTR from, LPCWSTR to, LPPROGRESS_ROUTINE progress, LPVOID data, LPBOOL cancel,
                          DWORD flags) {
  Note(to);
  return CallNext<OnCopyFileExW>(from, to, progress, data, cancel, flags);
}
BOOL WINAPI OnMoveFileW(LPCWSTR from, LPCWSTR to) {
  Note(to);
  return CallNext<OnMoveFileW>(from, to);
}
BOOL WINAPI OnMoveFileA(LPCSTR from, LPCSTR to) {
  Note(to);
  return CallNext<OnMoveFileA>(from, to);
}
BOOL WINAPI OnMoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  Note(to);
  return CallNext<OnMoveFileExW>(from, to, flags);
}
BOOL WINAPI OnMoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
  Note(to);
  return CallNext<OnMoveFileExA>(from, to, flags);
}
BOOL WINAPI OnReplaceFileW(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID exclude,
                           LPVOID reserved) {
  Note(replaced);
  Note(backup);
  return CallNext<OnReplaceFileW>(replaced, replacement, backup, flags, exclude, reserved);
}
BOOL WINAPI OnWritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file) {
  NoteProfile(file);
  return CallNext<OnWritePrivateProfileStringW>(section, key, value, file);
}
BOOL WINAPI OnWritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  NoteProfile(file);
  return CallNext<OnWritePrivateProfileStringA>(section, key, value, file);
}
BOOL WINAPI OnWritePrivateProfileSectionW(LPCWSTR section, LPCWSTR lines, LPCWSTR file) {
  NoteProfile(file);
  return CallNext<OnWritePrivateProfileSectionW>(section, lines, file);
}
BOOL WINAPI OnWritePrivateProfileSectionA(LPCSTR section, LPCSTR lines, LPCSTR file) {
  NoteProfile(file);
  return CallNext<OnWritePrivateProfileSectionA>(section, lines, file);
}
BOOL WINAPI OnWritePrivateProfileStructW(LPCWSTR section, LPCWSTR key, LPVOID data, UINT size, LPCWSTR file) {
  NoteProfile(file);
  return CallNext<OnWritePrivateProfileStructW>(section, key, data, size, file);
}
BOOL WINAPI OnWritePrivateProfileStructA(LPCSTR section, LPCSTR key, LPVOID data, UINT size, LPCSTR file) {
  NoteProfile(file);
  return CallNext<OnWritePrivateProfileStructA>(section, key, data, size, file);
}

// --- the C runtime's, called by the caller's convention. _open and its kin take
// their last argument only for a new file: it is passed on as it lies.

FILE* __cdecl OnFopen(const char* name, const char* mode) {
  Note(name);
  return CallNext<OnFopen>(name, mode);
}
FILE* __cdecl OnWfopen(const wchar_t* name, const wchar_t* mode) {
  Note(name);
  return CallNext<OnWfopen>(name, mode);
}
FILE* __cdecl OnFsopen(const char* name, const char* mode, int share) {
  Note(name);
  return CallNext<OnFsopen>(name, mode, share);
}
FILE* __cdecl OnWfsopen(const wchar_t* name, const wchar_t* mode, int share) {
  Note(name);
  return CallNext<OnWfsopen>(name, mode, share);
}
int __cdecl OnFopenS(FILE** file, const char* name, const char* mode) {
  Note(name);
  return CallNext<OnFopenS>(file, name, mode);
}
int __cdecl OnWfopenS(FILE** file, const wchar_t* name, const wchar_t* mode) {
  Note(name);
  return CallNext<OnWfopenS>(file, name, mode);
}
FILE* __cdecl OnFreopen(const char* name, const char* mode, FILE* file) {
  Note(name);
  return CallNext<OnFreopen>(name, mode, file);
}
FILE* __cdecl OnWfreopen(const wchar_t* name, const wchar_t* mode, FILE* file) {
  Note(name);
  return CallNext<OnWfreopen>(name, mode, file);
}
int __cdecl OnOpen(const char* name, int flags, int permissions) {
  Note(name);
  return CallNext<OnOpen>(name, flags, permissions);
}
int __cdecl OnWopen(const wchar_t* name, int flags, int permissions) {
  Note(name);
  return CallNext<OnWopen>(name, flags, permissions);
}
int __cdecl OnSopen(const char* name, int flags, int share, int permissions) {
  Note(name);
  return CallNext<OnSopen>(name, flags, share, permissions);
}
int __cdecl OnWsopen(const wchar_t* name, int flags, int share, int permissions) {
  Note(name);
  return CallNext<OnWsopen>(name, flags, share, permissions);
}
int __cdecl OnCreat(const char* name, int permissions) {
  Note(name);
  return CallNext<OnCreat>(name, permissions);
}
int __cdecl OnWcreat(const wchar_t* name, int permissions) {
  Note(name);
  return CallNext<OnWcreat>(name, permissions);
}

const WatchedImport kWatched[] = {
    Watched<OnCreateFileW>("CreateFileW"),
    Watched<OnCreateFileA>("CreateFileA"),
    Watched<OnCreateFile2>("CreateFile2"),
    Watched<OnOpenFile>("OpenFile"),
    Watched<OnLcreat>("_lcreat"),
    Watched<OnLopen>("_lopen"),
    Watched<OnCopyFileW>("CopyFileW"),
    Watched<OnCopyFileA>("CopyFileA"),
    Watched<OnCopyFileExW>("CopyFileExW"),
    Watched<OnMoveFileW>("MoveFileW"),
    Watched<OnMoveFileA>("MoveFileA"),
    Watched<OnMoveFileExW>("MoveFileExW"),
    Watched<OnMoveFileExA>("MoveFileExA"),
    Watched<OnReplaceFileW>("ReplaceFileW"),
    Watched<OnWritePrivateProfileStringW>("WritePrivateProfileStringW"),
    Watched<OnWritePrivateProfileStringA>("WritePrivateProfileStringA"),
    Watched<OnWritePrivateProfileSectionW>("WritePrivateProfileSectionW"),
    Watched<OnWritePrivateProfileSectionA>("WritePrivateProfileSectionA"),
    Watched<OnWritePrivateProfileStructW>("WritePrivateProfileStructW"),
    Watched<OnWritePrivateProfileStructA>("WritePrivateProfileStructA"),
    Watched<OnFopen>("fopen"),
    Watched<OnWfopen>("_wfopen"),
    Watched<OnFsopen>("_fsopen"),
    Watched<OnWfsopen>("_wfsopen"),
    Watched<OnFopenS>("fopen_s"),
    Watched<OnWfopenS>("_wfopen_s"),
    Watched<OnFreopen>("freopen"),
    Watched<OnWfreopen>("_wfreopen"),
    Watched<OnOpen>("_open"),
    Watched<OnWopen>("_wopen"),
    Watched<OnSopen>("_sopen"),
    Watched<OnWsopen>("_wsopen"),
    Watched<OnCreat>("_creat"),
    Watched<OnWcreat>("_wcreat"),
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
