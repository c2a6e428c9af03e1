#include "harness/object_ledger.h"

#include <objbase.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include "harness/pe_image.h"

namespace vex {
namespace {

// What gives an object back is told by its group: DeleteObject takes any GDI
// object, ReleaseDC only what GetDC handed out.
enum class Group { kHeap, kGdi, kWindowDc, kWindow, kTimer, kMenu, kIcon, kHook, kHandler };

Group GroupOf(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::kHeapBlock: return Group::kHeap;
    case ObjectKind::kWindowDc: return Group::kWindowDc;
    case ObjectKind::kWindow: return Group::kWindow;
    case ObjectKind::kTimer: return Group::kTimer;
    case ObjectKind::kMenu: return Group::kMenu;
    case ObjectKind::kIcon: return Group::kIcon;
    case ObjectKind::kHook: return Group::kHook;
    case ObjectKind::kVectoredHandler: return Group::kHandler;
    default: return Group::kGdi;
  }
}

// A timer of a window is known by the window and its id; everything else by its
// handle alone.
using Key = std::tuple<Group, std::uintptr_t, std::uintptr_t>;

struct Books {
  std::mutex lock;
  std::map<Key, BookedObject> live;
  std::uint64_t serials = 0;
  bool active = false;
};

Books& books() {
  static Books b;
  return b;
}

template <typename T>
std::uintptr_t Word(T value) {
  return (std::uintptr_t)(value);
}

// Enters an object under its group, handle and key owner. The key owner is zero for everything but
// timers, while the record's own owner field may still name a heap or a window. A null handle is a
// failed creation and is ignored, which lets callers pass results on unchecked.
void Book(ObjectKind kind, std::uintptr_t handle, std::uintptr_t key_owner, const BookedObject& object) {
  if (!handle) return;
  Books& b = books();
  std::lock_guard<std::mutex> guard(b.lock);
  if (!b.active) return;
  // An entry with the same key is replaced, so a window's timer that is set again stays one entry,
  // with a fresh serial. Serials rise under the lock: a higher one was booked later.
  BookedObject& booked = b.live[Key{GroupOf(kind), handle, key_owner}] = object;
  booked.serial = ++b.serials;
}

template <typename H>
H Made(H handle, ObjectKind kind, const char* by) {
  Book(kind, Word(handle), 0, {kind, Word(handle), 0, 0, nullptr, by, 0});
  return handle;
}

// Erasing a key that is not there does nothing. That covers objects made before the ledger started
// or by a function that is not watched.
void Unbook(Group group, std::uintptr_t handle, std::uintptr_t key_owner = 0) {
  Books& b = books();
  std::lock_guard<std::mutex> guard(b.lock);
  b.live.erase(Key{group, handle, key_owner});
}

// --- Heap blocks

void* MadeBlock(void* block, std::uintptr_t heap, std::size_t bytes, const char* by) {
  // The record's owner is the heap, by which OnHeapDestroy finds its blocks; allocators without a
  // heap handle pass 0. The key leaves the heap out, so a block can be struck off by its address
  // alone, whichever watched function frees it.
  Book(ObjectKind::kHeapBlock, Word(block), 0,
       {ObjectKind::kHeapBlock, Word(block), heap, bytes, nullptr, by, 0});
  return block;
}

void FreedBlock(const void* block) {
  if (block) Unbook(Group::kHeap, Word(block));
}

LPVOID WINAPI OnHeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  return MadeBlock(HeapAlloc(heap, flags, bytes), Word(heap), bytes, "HeapAlloc");
}

LPVOID WINAPI OnHeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T bytes) {
  LPVOID moved = HeapReAlloc(heap, flags, block, bytes);
  // A failed reallocation leaves the old block valid and booked, and MadeBlock ignores the null.
  // On success the old entry goes and a new one comes even if the block stayed in place: growing
  // 16 bytes to 64 at one address leaves a single entry of 64 bytes with a new serial.
  if (moved) FreedBlock(block);
  return MadeBlock(moved, Word(heap), bytes, "HeapReAlloc");
}

BOOL WINAPI OnHeapFree(HANDLE heap, DWORD flags, LPVOID block) {
  // Struck off before the real free. Once the block is free, another thread may be given the same
  // address and book it, and striking off afterwards would erase that new entry.
  FreedBlock(block);
  return HeapFree(heap, flags, block);
}

// A private heap takes its blocks with it.
BOOL WINAPI OnHeapDestroy(HANDLE heap) {
  {
    Books& b = books();
    std::lock_guard<std::mutex> guard(b.lock);
    for (auto at = b.live.begin(); at != b.live.end();) {
      const bool of_heap = std::get<0>(at->first) == Group::kHeap && at->second.owner == Word(heap);
      at = of_heap ? b.live.erase(at) : std::next(at);
    }
  }
  return HeapDestroy(heap);
}

HLOCAL WINAPI OnLocalAlloc(UINT flags, SIZE_T bytes) {
  return MadeBlock(LocalAlloc(flags, bytes), 0, bytes, "LocalAlloc");
}

HLOCAL WINAPI OnLocalReAlloc(HLOCAL block, SIZE_T bytes, UINT flags) {
  HLOCAL moved = LocalReAlloc(block, bytes, flags);
  if (moved) FreedBlock(block);
  return MadeBlock(moved, 0, bytes, "LocalReAlloc");
}

HLOCAL WINAPI OnLocalFree(HLOCAL block) {
  // A block that the system allocated for the module, as FormatMessage does with
  // FORMAT_MESSAGE_ALLOCATE_BUFFER, was not booked, and Unbook then finds nothing to erase.
  FreedBlock(block);
  return LocalFree(block);
}

HGLOBAL WINAPI OnGlobalAlloc(UINT flags, SIZE_T bytes) {
  return MadeBlock(GlobalAlloc(flags, bytes), 0, bytes, "GlobalAlloc");
}

HGLOBAL WINAPI OnGlobalReAlloc(HGLOBAL block, SIZE_T bytes, UINT flags) {
  HGLOBAL moved = GlobalReAlloc(block, bytes, flags);
  if (moved) FreedBlock(block);
  return MadeBlock(moved, 0, bytes, "GlobalReAlloc");
}

HGLOBAL WINAPI OnGlobalFree(HGLOBAL block) {
  FreedBlock(block);
  return GlobalFree(block);
}

LPVOID WINAPI OnCoTaskMemAlloc(SIZE_T bytes) {
  return MadeBlock(CoTaskMemAlloc(bytes), 0, bytes, "CoTaskMemAlloc");
}

LPVOID WINAPI OnCoTaskMemRealloc(LPVOID block, SIZE_T bytes) {
  LPVOID moved = CoTaskMemRealloc(block, bytes);
  if (moved) FreedBlock(block);
  return MadeBlock(moved, 0, bytes, "CoTaskMemRealloc");
}

void WINAPI OnCoTaskMemFree(LPVOID block) {
  FreedBlock(block);
  CoTaskMemFree(block);
}

// The C runtime's allocator: the module's own runtime, whichever DLL it imports it
// from, so each call goes on to the function its import table held.
enum CrtFunction { kMalloc, kCalloc, kRealloc, kFree, kNew, kNewArray, kDelete, kDeleteArray, kCrtFunctions };
const void* g_crt[kCrtFunctions];

template <typename F>
F Crt(CrtFunction function) {
  return reinterpret_cast<F>(const_cast<void*>(g_crt[function]));
}

using AllocateProc = void*(__cdecl*)(std::size_t);
using FreeProc = void(__cdecl*)(void*);

void* __cdecl OnMalloc(std::size_t bytes) {
  return MadeBlock(Crt<AllocateProc>(kMalloc)(bytes), 0, bytes, "malloc");
}

void* __cdecl OnCalloc(std::size_t count, std::size_t size) {
  using CallocProc = void*(__cdecl*)(std::size_t, std::size_t);
  // calloc returns null when the product overflows, and null is not booked, so a wrapped size does
  // not reach the books.
  return MadeBlock(Crt<CallocProc>(kCalloc)(count, size), 0, count * size, "calloc");
}

void* __cdecl OnRealloc(void* block, std::size_t bytes) {
  using ReallocProc = void*(__cdecl*)(void*, std::size_t);
  void* moved = Crt<ReallocProc>(kRealloc)(block, bytes);
  // In the Windows runtimes, realloc to zero bytes frees the block and returns null, so a null
  // result with a size of zero still strikes the old block off. With any other size null means
  // failure, and the old block stays booked.
  if (moved || bytes == 0) FreedBlock(block);
  return MadeBlock(moved, 0, bytes, "realloc");
}

void __cdecl OnFree(void* block) {
  FreedBlock(block);
  Crt<FreeProc>(kFree)(block);
}

void* __cdecl OnNew(std::size_t bytes) {
  return MadeBlock(Crt<AllocateProc>(kNew)(bytes), 0, bytes, "operator new");
}

void* __cdecl OnNewArray(std::size_t bytes) {
  return MadeBlock(Crt<AllocateProc>(kNewArray)(bytes), 0, bytes, "operator new[]");
}

void __cdecl OnDelete(void* block) {
  FreedBlock(block);
  Crt<FreeProc>(kDelete)(block);
}

void __cdecl OnDeleteArray(void* block) {
  FreedBlock(block);
  Crt<FreeProc>(kDeleteArray)(block);
}

// --- GDI objects

HFONT WINAPI OnCreateFontA(int h, int w, int e, int o, int weight, DWORD i, DWORD u, DWORD s, DWORD set,
                           DWORD out, DWORD clip, DWORD quality, DWORD pitch, LPCSTR face) {
  return Made(CreateFontA(h, w, e, o, weight, i, u, s, set, out, clip, quality, pitch, face),
              ObjectKind::kFont, "CreateFontA");
}
HFONT WINAPI OnCreateFontW(int h, int w, int e, int o, int weight, DWORD i, DWORD u, DWORD s, DWORD set,
                           DWORD out, DWORD clip, DWORD quality, DWORD pitch, LPCWSTR face) {
  return Made(CreateFontW(h, w, e, o, weight, i, u, s, set, out, clip, quality, pitch, face),
              ObjectKind::kFont, "CreateFontW");
}
HFONT WINAPI OnCreateFontIndirectA(const LOGFONTA* font) {
  return Made(CreateFontIndirectA(font), ObjectKind::kFont, "CreateFontIndirectA");
}
HFONT WINAPI OnCreateFontIndirectW(const LOGFONTW* font) {
  return Made(CreateFontIndirectW(font), ObjectKind::kFont, "CreateFontIndirectW");
}
HFONT WINAPI OnCreateFontIndirectExW(const ENUMLOGFONTEXDVW* font) {
  return Made(CreateFontIndirectExW(font), ObjectKind::kFont, "CreateFontIndirectExW");
}
HBRUSH WINAPI OnCreateSolidBrush(COLORREF color) {
  return Made(CreateSolidBrush(color), ObjectKind::kBrush, "CreateSolidBrush");
}
HBRUSH WINAPI OnCreateHatchBrush(int hatch, COLORREF color) {
  return Made(CreateHatchBrush(hatch, color), ObjectKind::kBrush, "CreateHatchBrush");
}
HBRUSH WINAPI OnCreatePatternBrush(HBITMAP bitmap) {
  return Made(CreatePatternBrush(bitmap), ObjectKind::kBrush, "CreatePatternBrush");
}
HBRUSH WINAPI OnCreateBrushIndirect(const LOGBRUSH* brush) {
  return Made(CreateBrushIndirect(brush), ObjectKind::kBrush, "CreateBrushIndirect");
}
HPEN WINAPI OnCreatePen(int style, int width, COLORREF color) {
  return Made(CreatePen(style, width, color), ObjectKind::kPen, "CreatePen");
}
HPEN WINAPI OnCreatePenIndirect(const LOGPEN* pen) {
  return Made(CreatePenIndirect(pen), ObjectKind::kPen, "CreatePenIndirect");
}
HPEN WINAPI OnExtCreatePen(DWORD style, DWORD width, const LOGBRUSH* brush, DWORD count,
                           const DWORD* dashes) {
  return Made(ExtCreatePen(style, width, brush, count, dashes), ObjectKind::kPen, "ExtCreatePen");
}
HBITMAP WINAPI OnCreateBitmap(int width, int height, UINT planes, UINT bits, const void* data) {
  return Made(CreateBitmap(width, height, planes, bits, data), ObjectKind::kBitmap, "CreateBitmap");
}
HBITMAP WINAPI OnCreateCompatibleBitmap(HDC dc, int width, int height) {
  return Made(CreateCompatibleBitmap(dc, width, height), ObjectKind::kBitmap, "CreateCompatibleBitmap");
}
HBITMAP WINAPI OnCreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits,
                                const BITMAPINFO* info, UINT usage) {
  return Made(CreateDIBitmap(dc, header, init, bits, info, usage), ObjectKind::kBitmap, "CreateDIBitmap");
}
HBITMAP WINAPI OnCreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                                  DWORD offset) {
  return Made(CreateDIBSection(dc, info, usage, bits, section, offset), ObjectKind::kBitmap,
              "CreateDIBSection");
}
HRGN WINAPI OnCreateRectRgn(int left, int top, int right, int bottom) {
  return Made(CreateRectRgn(left, top, right, bottom), ObjectKind::kRegion, "CreateRectRgn");
}
HRGN WINAPI OnCreateRectRgnIndirect(const RECT* rect) {
  return Made(CreateRectRgnIndirect(rect), ObjectKind::kRegion, "CreateRectRgnIndirect");
}
HRGN WINAPI OnCreateEllipticRgn(int left, int top, int right, int bottom) {
  return Made(CreateEllipticRgn(left, top, right, bottom), ObjectKind::kRegion, "CreateEllipticRgn");
}
HRGN WINAPI OnCreateRoundRectRgn(int left, int top, int right, int bottom, int width, int height) {
  return Made(CreateRoundRectRgn(left, top, right, bottom, width, height), ObjectKind::kRegion,
              "CreateRoundRectRgn");
}
HPALETTE WINAPI OnCreatePalette(const LOGPALETTE* palette) {
  return Made(CreatePalette(palette), ObjectKind::kPalette, "CreatePalette");
}
HDC WINAPI OnCreateCompatibleDC(HDC dc) {
  return Made(CreateCompatibleDC(dc), ObjectKind::kMemoryDc, "CreateCompatibleDC");
}
HDC WINAPI OnCreateDCA(LPCSTR driver, LPCSTR device, LPCSTR port, const DEVMODEA* mode) {
  // A device DC is booked as a memory DC, since DeleteDC gives back both.
  return Made(CreateDCA(driver, device, port, mode), ObjectKind::kMemoryDc, "CreateDCA");
}
HDC WINAPI OnCreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR port, const DEVMODEW* mode) {
  return Made(CreateDCW(driver, device, port, mode), ObjectKind::kMemoryDc, "CreateDCW");
}
BOOL WINAPI OnDeleteObject(HGDIOBJ object) {
  Unbook(Group::kGdi, Word(object));
  return DeleteObject(object);
}
BOOL WINAPI OnDeleteDC(HDC dc) {
  Unbook(Group::kGdi, Word(dc));
  return DeleteDC(dc);
}

// --- USER objects

HDC MadeWindowDc(HDC dc, HWND window, const char* by) {
  // The window goes into the record and not into the key: StillThere asks whether that window
  // still exists, while OnReleaseDC finds the entry by the DC alone. A null window, which means
  // the whole screen, is recorded as 0.
  Book(ObjectKind::kWindowDc, Word(dc), 0,
       {ObjectKind::kWindowDc, Word(dc), Word(window), 0, nullptr, by, 0});
  return dc;
}
HDC WINAPI OnGetDC(HWND window) {
  return MadeWindowDc(GetDC(window), window, "GetDC");
}
HDC WINAPI OnGetWindowDC(HWND window) {
  return MadeWindowDc(GetWindowDC(window), window, "GetWindowDC");
}
HDC WINAPI OnGetDCEx(HWND window, HRGN clip, DWORD flags) {
  return MadeWindowDc(GetDCEx(window, clip, flags), window, "GetDCEx");
}
int WINAPI OnReleaseDC(HWND window, HDC dc) {
  Unbook(Group::kWindowDc, Word(dc));
  return ReleaseDC(window, dc);
}
HWND WINAPI OnCreateWindowExA(DWORD extended, LPCSTR type, LPCSTR caption, DWORD style, int x, int y,
                              int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                              LPVOID parameter) {
  return Made(
      CreateWindowExA(extended, type, caption, style, x, y, width, height, parent, menu, instance, parameter),
      ObjectKind::kWindow, "CreateWindowExA");
}
HWND WINAPI OnCreateWindowExW(DWORD extended, LPCWSTR type, LPCWSTR caption, DWORD style, int x, int y,
                              int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                              LPVOID parameter) {
  return Made(
      CreateWindowExW(extended, type, caption, style, x, y, width, height, parent, menu, instance, parameter),
      ObjectKind::kWindow, "CreateWindowExW");
}
HWND WINAPI OnCreateDialogParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC procedure,
                                 LPARAM init) {
  return Made(CreateDialogParamA(instance, name, owner, procedure, init), ObjectKind::kWindow,
              "CreateDialogParamA");
}
HWND WINAPI OnCreateDialogParamW(HINSTANCE instance, LPCWSTR name, HWND owner, DLGPROC procedure,
                                 LPARAM init) {
  return Made(CreateDialogParamW(instance, name, owner, procedure, init), ObjectKind::kWindow,
              "CreateDialogParamW");
}
HWND WINAPI OnCreateDialogIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA dialog, HWND owner,
                                         DLGPROC procedure, LPARAM init) {
  return Made(CreateDialogIndirectParamA(instance, dialog, owner, procedure, init), ObjectKind::kWindow,
              "CreateDialogIndirectParamA");
}
HWND WINAPI OnCreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialog, HWND owner,
                                         DLGPROC procedure, LPARAM init) {
  return Made(CreateDialogIndirectParamW(instance, dialog, owner, procedure, init), ObjectKind::kWindow,
              "CreateDialogIndirectParamW");
}
BOOL WINAPI OnDestroyWindow(HWND window) {
  // Here the real call comes first, because DestroyWindow fails for a window of another thread,
  // and that window then stays live and booked. Child windows go with their parent without a call
  // of the module's; StillThere finds them out.
  const BOOL destroyed = DestroyWindow(window);
  if (destroyed) Unbook(Group::kWindow, Word(window));
  return destroyed;
}

// A thread's timer is known by the id SetTimer makes; a window's by the id it is
// given, which SetTimer may be given again to reset it.
UINT_PTR WINAPI OnSetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure) {
  const UINT_PTR made = SetTimer(window, id, elapse, procedure);
  // SetTimer(w, 1, ...) is booked as id 1 of w, whatever nonzero value it returns, and another
  // window's timer 1 is a separate entry. With a null window and a returned id of 4711 the key is
  // 4711 with owner 0, which KillTimer(null, 4711) matches.
  const std::uintptr_t key = window ? id : made;
  if (made) {
    Book(ObjectKind::kTimer, key, Word(window),
         {ObjectKind::kTimer, key, Word(window), 0, reinterpret_cast<const void*>(procedure), "SetTimer", 0});
  }
  return made;
}
BOOL WINAPI OnKillTimer(HWND window, UINT_PTR id) {
  Unbook(Group::kTimer, id, Word(window));
  return KillTimer(window, id);
}
HMENU WINAPI OnCreateMenu() {
  return Made(CreateMenu(), ObjectKind::kMenu, "CreateMenu");
}
HMENU WINAPI OnCreatePopupMenu() {
  return Made(CreatePopupMenu(), ObjectKind::kMenu, "CreatePopupMenu");
}
HMENU WINAPI OnLoadMenuA(HINSTANCE instance, LPCSTR name) {
  return Made(LoadMenuA(instance, name), ObjectKind::kMenu, "LoadMenuA");
}
HMENU WINAPI OnLoadMenuW(HINSTANCE instance, LPCWSTR name) {
  return Made(LoadMenuW(instance, name), ObjectKind::kMenu, "LoadMenuW");
}
BOOL WINAPI OnDestroyMenu(HMENU menu) {
  Unbook(Group::kMenu, Word(menu));
  return DestroyMenu(menu);
}
HICON WINAPI OnCreateIconIndirect(PICONINFO icon) {
  return Made(CreateIconIndirect(icon), ObjectKind::kIcon, "CreateIconIndirect");
}
HICON WINAPI OnCopyIcon(HICON icon) {
  return Made(CopyIcon(icon), ObjectKind::kIcon, "CopyIcon");
}
BOOL WINAPI OnDestroyIcon(HICON icon) {
  Unbook(Group::kIcon, Word(icon));
  return DestroyIcon(icon);
}

HHOOK MadeHook(HHOOK hook, HOOKPROC procedure, const char* by) {
  Book(ObjectKind::kHook, Word(hook), 0,
       {ObjectKind::kHook, Word(hook), 0, 0, reinterpret_cast<const void*>(procedure), by, 0});
  return hook;
}
HHOOK WINAPI OnSetWindowsHookExA(int type, HOOKPROC procedure, HINSTANCE module, DWORD thread) {
  return MadeHook(SetWindowsHookExA(type, procedure, module, thread), procedure, "SetWindowsHookExA");
}
HHOOK WINAPI OnSetWindowsHookExW(int type, HOOKPROC procedure, HINSTANCE module, DWORD thread) {
  return MadeHook(SetWindowsHookExW(type, procedure, module, thread), procedure, "SetWindowsHookExW");
}
BOOL WINAPI OnUnhookWindowsHookEx(HHOOK hook) {
  Unbook(Group::kHook, Word(hook));
  return UnhookWindowsHookEx(hook);
}

PVOID MadeHandler(PVOID handle, PVECTORED_EXCEPTION_HANDLER handler, const char* by) {
  // Exception handlers and continue handlers share one kind and one group; the handle keeps them
  // apart.
  Book(ObjectKind::kVectoredHandler, Word(handle), 0,
       {ObjectKind::kVectoredHandler, Word(handle), 0, 0, reinterpret_cast<const void*>(handler), by, 0});
  return handle;
}
PVOID WINAPI OnAddVectoredExceptionHandler(ULONG first, PVECTORED_EXCEPTION_HANDLER handler) {
  return MadeHandler(AddVectoredExceptionHandler(first, handler), handler, "AddVectoredExceptionHandler");
}
ULONG WINAPI OnRemoveVectoredExceptionHandler(PVOID handle) {
  Unbook(Group::kHandler, Word(handle));
  return RemoveVectoredExceptionHandler(handle);
}
PVOID WINAPI OnAddVectoredContinueHandler(ULONG first, PVECTORED_EXCEPTION_HANDLER handler) {
  return MadeHandler(AddVectoredContinueHandler(first, handler), handler, "AddVectoredContinueHandler");
}
ULONG WINAPI OnRemoveVectoredContinueHandler(PVOID handle) {
  Unbook(Group::kHandler, Word(handle));
  return RemoveVectoredContinueHandler(handle);
}

// --- The watched imports

struct Watched {
  const char* name;
  const void* stand_in;
  int crt = -1;  // a C runtime function: its slot in g_crt
};

template <typename F>
const void* Address(F function) {
  return reinterpret_cast<const void*>(function);
}

const Watched kWatched[] = {
    {"HeapAlloc", Address(OnHeapAlloc)},
    {"HeapReAlloc", Address(OnHeapReAlloc)},
    {"HeapFree", Address(OnHeapFree)},
    {"HeapDestroy", Address(OnHeapDestroy)},
    {"LocalAlloc", Address(OnLocalAlloc)},
    {"LocalReAlloc", Address(OnLocalReAlloc)},
    {"LocalFree", Address(OnLocalFree)},
    {"GlobalAlloc", Address(OnGlobalAlloc)},
    {"GlobalReAlloc", Address(OnGlobalReAlloc)},
    {"GlobalFree", Address(OnGlobalFree)},
    {"CoTaskMemAlloc", Address(OnCoTaskMemAlloc)},
    {"CoTaskMemRealloc", Address(OnCoTaskMemRealloc)},
    {"CoTaskMemFree", Address(OnCoTaskMemFree)},
    {"malloc", Address(OnMalloc), kMalloc},
    {"calloc", Address(OnCalloc), kCalloc},
    {"realloc", Address(OnRealloc), kRealloc},
    {"free", Address(OnFree), kFree},
    {"??2@YAPAXI@Z", Address(OnNew), kNew},
    {"??_U@YAPAXI@Z", Address(OnNewArray), kNewArray},
    {"??3@YAXPAX@Z", Address(OnDelete), kDelete},
    {"??_V@YAXPAX@Z", Address(OnDeleteArray), kDeleteArray},
    {"CreateFontA", Address(OnCreateFontA)},
    {"CreateFontW", Address(OnCreateFontW)},
    {"CreateFontIndirectA", Address(OnCreateFontIndirectA)},
    {"CreateFontIndirectW", Address(OnCreateFontIndirectW)},
    {"CreateFontIndirectExW", Address(OnCreateFontIndirectExW)},
    {"CreateSolidBrush", Address(OnCreateSolidBrush)},
    {"CreateHatchBrush", Address(OnCreateHatchBrush)},
    {"CreatePatternBrush", Address(OnCreatePatternBrush)},
    {"CreateBrushIndirect", Address(OnCreateBrushIndirect)},
    {"CreatePen", Address(OnCreatePen)},
    {"CreatePenIndirect", Address(OnCreatePenIndirect)},
    {"ExtCreatePen", Address(OnExtCreatePen)},
    {"CreateBitmap", Address(OnCreateBitmap)},
    {"CreateCompatibleBitmap", Address(OnCreateCompatibleBitmap)},
    {"CreateDIBitmap", Address(OnCreateDIBitmap)},
    {"CreateDIBSection", Address(OnCreateDIBSection)},
    {"CreateRectRgn", Address(OnCreateRectRgn)},
    {"CreateRectRgnIndirect", Address(OnCreateRectRgnIndirect)},
    {"CreateEllipticRgn", Address(OnCreateEllipticRgn)},
    {"CreateRoundRectRgn", Address(OnCreateRoundRectRgn)},
    {"CreatePalette", Address(OnCreatePalette)},
    {"CreateCompatibleDC", Address(OnCreateCompatibleDC)},
    {"CreateDCA", Address(OnCreateDCA)},
    {"CreateDCW", Address(OnCreateDCW)},
    {"DeleteObject", Address(OnDeleteObject)},
    {"DeleteDC", Address(OnDeleteDC)},
    {"GetDC", Address(OnGetDC)},
    {"GetWindowDC", Address(OnGetWindowDC)},
    {"GetDCEx", Address(OnGetDCEx)},
    {"ReleaseDC", Address(OnReleaseDC)},
    {"CreateWindowExA", Address(OnCreateWindowExA)},
    {"CreateWindowExW", Address(OnCreateWindowExW)},
    {"CreateDialogParamA", Address(OnCreateDialogParamA)},
    {"CreateDialogParamW", Address(OnCreateDialogParamW)},
    {"CreateDialogIndirectParamA", Address(OnCreateDialogIndirectParamA)},
    {"CreateDialogIndirectParamW", Address(OnCreateDialogIndirectParamW)},
    {"DestroyWindow", Address(OnDestroyWindow)},
    {"SetTimer", Address(OnSetTimer)},
    {"KillTimer", Address(OnKillTimer)},
    {"CreateMenu", Address(OnCreateMenu)},
    {"CreatePopupMenu", Address(OnCreatePopupMenu)},
    {"LoadMenuA", Address(OnLoadMenuA)},
    {"LoadMenuW", Address(OnLoadMenuW)},
    {"DestroyMenu", Address(OnDestroyMenu)},
    {"CreateIconIndirect", Address(OnCreateIconIndirect)},
    {"CopyIcon", Address(OnCopyIcon)},
    {"DestroyIcon", Address(OnDestroyIcon)},
    {"SetWindowsHookExA", Address(OnSetWindowsHookExA)},
    {"SetWindowsHookExW", Address(OnSetWindowsHookExW)},
    {"UnhookWindowsHookEx", Address(OnUnhookWindowsHookEx)},
    {"AddVectoredExceptionHandler", Address(OnAddVectoredExceptionHandler)},
    {"RemoveVectoredExceptionHandler", Address(OnRemoveVectoredExceptionHandler)},
    {"AddVectoredContinueHandler", Address(OnAddVectoredContinueHandler)},
    {"RemoveVectoredContinueHandler", Address(OnRemoveVectoredContinueHandler)},
};

const Watched* WatchedByName(const char* name) {
  for (const Watched& w : kWatched) {
    if (std::strcmp(w.name, name) == 0) return &w;
  }
  return nullptr;
}

// An import by ordinal names no function: the exporting DLL tells which it is, by
// the address it gives a watched name.
const Watched* WatchedAt(HMODULE exporter, const void* address) {
  if (!exporter) return nullptr;
  for (const Watched& w : kWatched) {
    // GetProcAddress gives null for a name this DLL does not export, which cannot match the
    // address of a function that was found.
    if (reinterpret_cast<const void*>(GetProcAddress(exporter, w.name)) == address) return &w;
  }
  return nullptr;
}

// The stand-in for a watched function the module found at `real`; a C runtime
// function goes on to the runtime the module uses.
const void* StandIn(const Watched& watched, const void* real) {
  if (watched.crt >= 0) {
    if (!g_crt[watched.crt]) g_crt[watched.crt] = real;
    if (g_crt[watched.crt] != real) return nullptr;  // another runtime's: not booked
  }
  return watched.stand_in;
}

using GetProcAddressProc = FARPROC(WINAPI*)(HMODULE, LPCSTR);
GetProcAddressProc g_next_get_proc_address = GetProcAddress;

FARPROC WINAPI OnGetProcAddress(HMODULE module, LPCSTR name) {
  const FARPROC found = g_next_get_proc_address(module, name);
  if (!found || !books().active) return found;
  const auto* address = reinterpret_cast<const void*>(found);
  // GetProcAddress takes an ordinal in the low 16 bits of the name pointer. Ordinal 17 arrives as
  // the pointer value 17, which must not be read as a string, and 17 >> 16 is 0.
  const bool by_ordinal = (reinterpret_cast<ULONG_PTR>(name) >> 16) == 0;
  const Watched* watched = by_ordinal ? WatchedAt(module, address) : WatchedByName(name);
  const void* stand_in = watched ? StandIn(*watched, address) : nullptr;
  return stand_in ? reinterpret_cast<FARPROC>(const_cast<void*>(stand_in)) : found;
}

// Decides what one import table entry is to hold; null leaves it as it is. GetProcAddress is dealt
// with ahead of the table of watched functions because it makes no object and is replaced for the
// addresses it hands out.
const void* ReplacementFor(const ImportedModule& from, const ImportedFunction& function) {
  const void* real = *function.entry;
  if (function.name && std::strcmp(function.name, "GetProcAddress") == 0) return Address(OnGetProcAddress);
  const Watched* watched =
      function.name ? WatchedByName(function.name) : WatchedAt(GetModuleHandleA(from.name), real);
  return watched ? StandIn(*watched, real) : nullptr;
}

// Whether an object is still there, for those that the system can take away
// without a call of the module's.
bool StillThere(const BookedObject& object) {
  switch (GroupOf(object.kind)) {
    case Group::kGdi: return GetObjectType(reinterpret_cast<HGDIOBJ>(object.handle)) != 0;
    case Group::kWindow: return IsWindow(reinterpret_cast<HWND>(object.handle));
    // A window DC or a timer goes with its window; one without a window counts as there until the
    // module gives it back.
    case Group::kWindowDc:
    case Group::kTimer: return !object.owner || IsWindow(reinterpret_cast<HWND>(object.owner));
    case Group::kMenu: return IsMenu(reinterpret_cast<HMENU>(object.handle));
    default: return true;
  }
}

}  // namespace

const char* ObjectKindName(ObjectKind kind, bool plural) {
  // The rows are indexed by the kind's number, so a new ObjectKind needs its row at the same
  // place. Row 1 gives "font" or, with plural set, "fonts".
  static const char* const kNames[kObjectKinds][2] = {
      {"heap block", "heap blocks"},
      {"font", "fonts"},
      {"brush", "brushes"},
      {"pen", "pens"},
      {"bitmap", "bitmaps"},
      {"region", "regions"},
      {"palette", "palettes"},
      {"memory DC", "memory DCs"},
      {"window DC", "window DCs"},
      {"window", "windows"},
      {"timer", "timers"},
      {"menu", "menus"},
      {"icon", "icons"},
      {"message hook", "message hooks"},
      {"vectored exception handler", "vectored exception handlers"},
  };
  return kNames[static_cast<std::size_t>(kind)][plural ? 1 : 0];
}

ObjectLedger::ObjectLedger(HMODULE module) {
  {
    Books& b = books();
    std::lock_guard<std::mutex> guard(b.lock);
    b.live.clear();
    b.active = true;
  }
  // The last module may have used another C runtime, and an address kept from it would make
  // StandIn refuse the new one.
  for (const void*& crt : g_crt) crt = nullptr;
  g_next_get_proc_address = GetProcAddress;
  for (const ImportedModule& imported : PeImage(module).Imports()) {
    for (const ImportedFunction& function : imported.functions) {
      const void* replacement = ReplacementFor(imported, function);
      if (!replacement) continue;
      patches_.push_back(std::make_unique<ImportPatch>(function.entry, replacement));
      // A watcher patched in earlier (the string ledger's) keeps its own lookups.
      if (replacement == Address(OnGetProcAddress))
        g_next_get_proc_address =
            reinterpret_cast<GetProcAddressProc>(const_cast<void*>(patches_.back()->original()));
    }
  }
}

ObjectLedger::~ObjectLedger() {
  patches_.clear();
  Books& b = books();
  std::lock_guard<std::mutex> guard(b.lock);
  b.active = false;
}

// To be called once the module is unloaded and before the ledger is destroyed: the import table is
// gone by then, and the destructor would otherwise write to its former addresses. The books stay
// open, so Live can still tell what was left behind.
void ObjectLedger::ModuleUnloaded() {
  for (const std::unique_ptr<ImportPatch>& patch : patches_) patch->Abandon();
}

// Reads the books and clears them of vanished objects in one pass, which a const method can do
// because the table is not a member. The result is in key order, by group and then handle, so age
// has to be read from serial.
std::vector<BookedObject> ObjectLedger::Live() const {
  Books& b = books();
  std::lock_guard<std::mutex> guard(b.lock);
  std::vector<BookedObject> live;
  for (auto at = b.live.begin(); at != b.live.end();) {
    if (!StillThere(at->second)) {
      at = b.live.erase(at);
      continue;
    }
    live.push_back(at->second);
    ++at;
  }
  return live;
}

// Sizes are recorded for heap blocks alone, and other kinds add 0. Two blocks of 16 and 32 bytes
// give 2 objects and 48 bytes. The lock is not recursive and Live takes it, so it must not be held
// here.
ObjectCounts ObjectLedger::Counts() const {
  ObjectCounts counts;
  for (const BookedObject& object : Live()) {
    ObjectCount& count = counts[static_cast<std::size_t>(object.kind)];
    ++count.objects;
    count.bytes += object.bytes;
  }
  return counts;
}

void ObjectLedger::Forget(const BookedObject& object) {
  const bool timer = object.kind == ObjectKind::kTimer;
  // The key must be put together as Book did it. The record of a heap block or window DC can have
  // an owner too, but its key holds 0, and passing the owner would miss the entry. The object
  // itself is left alone.
  Unbook(GroupOf(object.kind), object.handle, timer ? object.owner : 0);
}

}  // namespace vex
