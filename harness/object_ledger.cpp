/*
 * Books the objects that a watched module makes through its imports and strikes them off when it
 * gives them back. Each hook passes its call on through CallNext; a maker's result goes to Book,
 * while a releaser removes the entry with Unbook. Hooks are plain functions with no ledger to
 * refer to, so they share one process-wide Books under a mutex, and an ObjectLedger is what opens
 * and closes it. An entry is found by a key of group, handle and, for timers, window. Live drops
 * entries whose object the system has since taken away before it reports the rest, and Counts is
 * built on Live.
 */
#include "harness/object_ledger.h"

#include <objbase.h>

#include <cstddef>
#include <map>
#include <mutex>
#include <tuple>

namespace vex {
namespace {

// What gives an object back is told by its group: DeleteObject takes any GDI
// object, ReleaseDC only what GetDC handed out.
enum class Group { kHeap, kGdi, kWindowDc, kWindow, kTimer, kMenu, kIcon, kHook, kHandler };

// Maps a kind to the group under which it is keyed. Fonts, brushes, pens, bitmaps, regions,
// palettes and memory DCs take the default and share kGdi, because DeleteObject is handed a bare
// handle and cannot say which of them it is. A new kind that is not a GDI object needs its own
// case here, or it will be looked up and checked as one.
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

// The state behind the hooks. The lock guards every other field and is not recursive, so it must
// not be held across a CallNext: CreateWindowEx and DestroyWindow run window procedures, which may
// call SetTimer or GetDC and come back into Book on the same thread.
struct Books {
  std::mutex lock;
  std::map<Key, BookedObject> live;
  // The last serial given. Opening a new ledger clears the entries but not this number, so serials
  // go on rising from one ledger to the next; compare them for order only.
  std::uint64_t serials = 0;
  // True while a ledger exists. Book checks it under the lock, so a hook that runs after the
  // ledger has closed still makes its call but leaves no entry.
  bool active = false;
};

// The static is built on the first call, under the language's guarantee of a single thread-safe
// initialisation, so a hook may be the first to get here from any thread.
Books& books() {
  static Books b;
  return b;
}

// Turns the various handle and pointer types into the one integer type used in keys. Making and
// releasing must both go through the same conversion for the keys to match.
template <typename T>
std::uintptr_t Word(T value) {
  return (std::uintptr_t)(value);
}

// Enters an object under its key. A null handle means the maker failed, so it is dropped here and
// the hooks need no check of their own. The key owner is separate from object.owner: a heap block
// records its heap as owner but is keyed with 0, since most of the calls that free a block do not
// name a heap.
void Book(ObjectKind kind, std::uintptr_t handle, std::uintptr_t key_owner, const BookedObject& object) {
  if (!handle) return;
  Books& b = books();
  std::lock_guard<std::mutex> guard(b.lock);
  if (!b.active) return;
  // Assignment replaces an entry already under this key, so a handle value that the system hands
  // out again describes the newest object and is counted once.
  BookedObject& booked = b.live[Key{GroupOf(kind), handle, key_owner}] = object;
  // The hooks pass serial 0 and the real one is set here, under the lock, so no two entries share
  // a number. It is raised before use: the first object gets 1.
  booked.serial = ++b.serials;
}

// Books an object that needs nothing beyond kind, handle and maker, and hands the handle back
// unchanged so that a hook can return the result directly. CallNext stands in the argument, so the
// real call has finished before the lock is taken.
template <typename H>
H Made(H handle, ObjectKind kind, const char* by) {
  Book(kind, Word(handle), 0, {kind, Word(handle), 0, 0, nullptr, by, 0});
  return handle;
}

// Removes an entry if there is one. An unknown key erases nothing, which is what lets a module
// give back stock objects or things it made before the ledger opened. It does not look at active.
void Unbook(Group group, std::uintptr_t handle, std::uintptr_t key_owner = 0) {
  Books& b = books();
  std::lock_guard<std::mutex> guard(b.lock);
  b.live.erase(Key{group, handle, key_owner});
}

// --- Heap blocks

void* MadeBlock(void* block, std::uintptr_t heap, std::size_t bytes, const char* by) {
  Book(ObjectKind::kHeapBlock, Word(block), 0,
       {ObjectKind::kHeapBlock, Word(block), heap, bytes, nullptr, by, 0});
  return block;
}

// Freeing null is legal and common, so it is turned away before taking the lock. All allocators
// share the kHeap group, so the address alone finds the block whichever call made it.
void FreedBlock(const void* block) {
  if (block) Unbook(Group::kHeap, Word(block));
}

LPVOID WINAPI OnHeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  return MadeBlock(CallNext<OnHeapAlloc>(heap, flags, bytes), Word(heap), bytes, "HeapAlloc");
}

LPVOID WINAPI OnHeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T bytes) {
  LPVOID moved = CallNext<OnHeapReAlloc>(heap, flags, block, bytes);
  // A failed reallocation returns null and leaves the old block valid, so its entry must stay. On
  // success the old entry has to go before the new one is booked: a block grown in place from 32
  // to 64 bytes keeps its address, and the opposite order would erase the entry just made.
  if (moved) FreedBlock(block);
  return MadeBlock(moved, Word(heap), bytes, "HeapReAlloc");
}

BOOL WINAPI OnHeapFree(HANDLE heap, DWORD flags, LPVOID block) {
  // The entry goes before the memory does. Once the real free has run, another thread can be given
  // the same address and book it, and a later erase would strike off that new block instead.
  FreedBlock(block);
  return CallNext<OnHeapFree>(heap, flags, block);
}

// A private heap takes its blocks with it.
BOOL WINAPI OnHeapDestroy(HANDLE heap) {
  {
    // The inner scope releases the lock before the heap is destroyed. The entries go first for the
    // same reason as in OnHeapFree: the addresses may be reused as soon as the heap is gone.
    Books& b = books();
    std::lock_guard<std::mutex> guard(b.lock);
    for (auto at = b.live.begin(); at != b.live.end();) {
      // Blocks are keyed by address and not by heap, so this has to walk all the entries and
      // compare the heap recorded as owner.
      const bool of_heap = std::get<0>(at->first) == Group::kHeap && at->second.owner == Word(heap);
      // erase returns the iterator after the removed entry; the erased one must not be advanced.
      at = of_heap ? b.live.erase(at) : std::next(at);
    }
  }
  return CallNext<OnHeapDestroy>(heap);
}

// With movable memory the value returned is a handle and not an address. LocalFree and
// LocalReAlloc take that same value, so it serves as the key either way; the global heap works
// alike.
HLOCAL WINAPI OnLocalAlloc(UINT flags, SIZE_T bytes) {
  return MadeBlock(CallNext<OnLocalAlloc>(flags, bytes), 0, bytes, "LocalAlloc");
}

HLOCAL WINAPI OnLocalReAlloc(HLOCAL block, SIZE_T bytes, UINT flags) {
  HLOCAL moved = CallNext<OnLocalReAlloc>(block, bytes, flags);
  if (moved) FreedBlock(block);
  return MadeBlock(moved, 0, bytes, "LocalReAlloc");
}

HLOCAL WINAPI OnLocalFree(HLOCAL block) {
  FreedBlock(block);
  return CallNext<OnLocalFree>(block);
}

HGLOBAL WINAPI OnGlobalAlloc(UINT flags, SIZE_T bytes) {
  return MadeBlock(CallNext<OnGlobalAlloc>(flags, bytes), 0, bytes, "GlobalAlloc");
}

HGLOBAL WINAPI OnGlobalReAlloc(HGLOBAL block, SIZE_T bytes, UINT flags) {
  HGLOBAL moved = CallNext<OnGlobalReAlloc>(block, bytes, flags);
  if (moved) FreedBlock(block);
  return MadeBlock(moved, 0, bytes, "GlobalReAlloc");
}

HGLOBAL WINAPI OnGlobalFree(HGLOBAL block) {
  FreedBlock(block);
  return CallNext<OnGlobalFree>(block);
}

LPVOID WINAPI OnCoTaskMemAlloc(SIZE_T bytes) {
  return MadeBlock(CallNext<OnCoTaskMemAlloc>(bytes), 0, bytes, "CoTaskMemAlloc");
}

LPVOID WINAPI OnCoTaskMemRealloc(LPVOID block, SIZE_T bytes) {
  LPVOID moved = CallNext<OnCoTaskMemRealloc>(block, bytes);
  if (moved) FreedBlock(block);
  return MadeBlock(moved, 0, bytes, "CoTaskMemRealloc");
}

void WINAPI OnCoTaskMemFree(LPVOID block) {
  FreedBlock(block);
  CallNext<OnCoTaskMemFree>(block);
}

// The C runtime's allocator: the module's own runtime, whichever DLL it imports it
// from, which its calls go on to.

void* __cdecl OnMalloc(std::size_t bytes) {
  return MadeBlock(CallNext<OnMalloc>(bytes), 0, bytes, "malloc");
}

void* __cdecl OnCalloc(std::size_t count, std::size_t size) {
  // Ten elements of 16 bytes are booked as one block of 160. When calloc returns null the product
  // is discarded along with it.
  return MadeBlock(CallNext<OnCalloc>(count, size), 0, count * size, "calloc");
}

void* __cdecl OnRealloc(void* block, std::size_t bytes) {
  void* moved = CallNext<OnRealloc>(block, bytes);
  // In Microsoft's runtime realloc(p, 0) frees p and returns null, so null with a size of 0 also
  // ends the old entry. Null with a size such as 64 means failure, and p stays booked.
  // realloc(nullptr, 64) has no old entry and simply books the new block.
  if (moved || bytes == 0) FreedBlock(block);
  return MadeBlock(moved, 0, bytes, "realloc");
}

void __cdecl OnFree(void* block) {
  FreedBlock(block);
  CallNext<OnFree>(block);
}

// If the real operator throws, the exception leaves before MadeBlock is called and nothing is
// booked.
void* __cdecl OnNew(std::size_t bytes) {
  return MadeBlock(CallNext<OnNew>(bytes), 0, bytes, "operator new");
}

void* __cdecl OnNewArray(std::size_t bytes) {
  return MadeBlock(CallNext<OnNewArray>(bytes), 0, bytes, "operator new[]");
}

void __cdecl OnDelete(void* block) {
  FreedBlock(block);
  CallNext<OnDelete>(block);
}

void __cdecl OnDeleteArray(void* block) {
  FreedBlock(block);
  CallNext<OnDeleteArray>(block);
}

// --- GDI objects

HFONT WINAPI OnCreateFontA(int h, int w, int e, int o, int weight, DWORD i, DWORD u, DWORD s, DWORD set,
                           DWORD out, DWORD clip, DWORD quality, DWORD pitch, LPCSTR face) {
  // A GDI entry holds only the kind, the handle and the maker's name; the arguments are passed on
  // and not kept.
  return Made(CallNext<OnCreateFontA>(h, w, e, o, weight, i, u, s, set, out, clip, quality, pitch, face),
              ObjectKind::kFont, "CreateFontA");
}
HFONT WINAPI OnCreateFontW(int h, int w, int e, int o, int weight, DWORD i, DWORD u, DWORD s, DWORD set,
                           DWORD out, DWORD clip, DWORD quality, DWORD pitch, LPCWSTR face) {
  return Made(CallNext<OnCreateFontW>(h, w, e, o, weight, i, u, s, set, out, clip, quality, pitch, face),
              ObjectKind::kFont, "CreateFontW");
}
HFONT WINAPI OnCreateFontIndirectA(const LOGFONTA* font) {
  return Made(CallNext<OnCreateFontIndirectA>(font), ObjectKind::kFont, "CreateFontIndirectA");
}
HFONT WINAPI OnCreateFontIndirectW(const LOGFONTW* font) {
  return Made(CallNext<OnCreateFontIndirectW>(font), ObjectKind::kFont, "CreateFontIndirectW");
}
HFONT WINAPI OnCreateFontIndirectExW(const ENUMLOGFONTEXDVW* font) {
  return Made(CallNext<OnCreateFontIndirectExW>(font), ObjectKind::kFont, "CreateFontIndirectExW");
}
HBRUSH WINAPI OnCreateSolidBrush(COLORREF color) {
  return Made(CallNext<OnCreateSolidBrush>(color), ObjectKind::kBrush, "CreateSolidBrush");
}
HBRUSH WINAPI OnCreateHatchBrush(int hatch, COLORREF color) {
  return Made(CallNext<OnCreateHatchBrush>(hatch, color), ObjectKind::kBrush, "CreateHatchBrush");
}
HBRUSH WINAPI OnCreatePatternBrush(HBITMAP bitmap) {
  // The brush gets an entry of its own and the bitmap keeps its own: the module still has to
  // delete both.
  return Made(CallNext<OnCreatePatternBrush>(bitmap), ObjectKind::kBrush, "CreatePatternBrush");
}
HBRUSH WINAPI OnCreateBrushIndirect(const LOGBRUSH* brush) {
  return Made(CallNext<OnCreateBrushIndirect>(brush), ObjectKind::kBrush, "CreateBrushIndirect");
}
HPEN WINAPI OnCreatePen(int style, int width, COLORREF color) {
  return Made(CallNext<OnCreatePen>(style, width, color), ObjectKind::kPen, "CreatePen");
}
HPEN WINAPI OnCreatePenIndirect(const LOGPEN* pen) {
  return Made(CallNext<OnCreatePenIndirect>(pen), ObjectKind::kPen, "CreatePenIndirect");
}
HPEN WINAPI OnExtCreatePen(DWORD style, DWORD width, const LOGBRUSH* brush, DWORD count,
                           const DWORD* dashes) {
  return Made(CallNext<OnExtCreatePen>(style, width, brush, count, dashes), ObjectKind::kPen, "ExtCreatePen");
}
HBITMAP WINAPI OnCreateBitmap(int width, int height, UINT planes, UINT bits, const void* data) {
  return Made(CallNext<OnCreateBitmap>(width, height, planes, bits, data), ObjectKind::kBitmap,
              "CreateBitmap");
}
HBITMAP WINAPI OnCreateCompatibleBitmap(HDC dc, int width, int height) {
  return Made(CallNext<OnCreateCompatibleBitmap>(dc, width, height), ObjectKind::kBitmap,
              "CreateCompatibleBitmap");
}
HBITMAP WINAPI OnCreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits,
                                const BITMAPINFO* info, UINT usage) {
  return Made(CallNext<OnCreateDIBitmap>(dc, header, init, bits, info, usage), ObjectKind::kBitmap,
              "CreateDIBitmap");
}
HBITMAP WINAPI OnCreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                                  DWORD offset) {
  // The pixel memory that comes with the section is not counted, since bytes is kept for heap
  // blocks only. DeleteObject on the bitmap ends the entry.
  return Made(CallNext<OnCreateDIBSection>(dc, info, usage, bits, section, offset), ObjectKind::kBitmap,
              "CreateDIBSection");
}
HRGN WINAPI OnCreateRectRgn(int left, int top, int right, int bottom) {
  return Made(CallNext<OnCreateRectRgn>(left, top, right, bottom), ObjectKind::kRegion, "CreateRectRgn");
}
HRGN WINAPI OnCreateRectRgnIndirect(const RECT* rect) {
  return Made(CallNext<OnCreateRectRgnIndirect>(rect), ObjectKind::kRegion, "CreateRectRgnIndirect");
}
HRGN WINAPI OnCreateEllipticRgn(int left, int top, int right, int bottom) {
  return Made(CallNext<OnCreateEllipticRgn>(left, top, right, bottom), ObjectKind::kRegion,
              "CreateEllipticRgn");
}
HRGN WINAPI OnCreateRoundRectRgn(int left, int top, int right, int bottom, int width, int height) {
  return Made(CallNext<OnCreateRoundRectRgn>(left, top, right, bottom, width, height), ObjectKind::kRegion,
              "CreateRoundRectRgn");
}
HPALETTE WINAPI OnCreatePalette(const LOGPALETTE* palette) {
  return Made(CallNext<OnCreatePalette>(palette), ObjectKind::kPalette, "CreatePalette");
}
HDC WINAPI OnCreateCompatibleDC(HDC dc) {
  return Made(CallNext<OnCreateCompatibleDC>(dc), ObjectKind::kMemoryDc, "CreateCompatibleDC");
}
HDC WINAPI OnCreateDCA(LPCSTR driver, LPCSTR device, LPCSTR port, const DEVMODEA* mode) {
  return Made(CallNext<OnCreateDCA>(driver, device, port, mode), ObjectKind::kMemoryDc, "CreateDCA");
}
HDC WINAPI OnCreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR port, const DEVMODEW* mode) {
  return Made(CallNext<OnCreateDCW>(driver, device, port, mode), ObjectKind::kMemoryDc, "CreateDCW");
}
BOOL WINAPI OnDeleteObject(HGDIOBJ object) {
  // One erase serves every kind in the GDI group. It comes before the real call because handle
  // values are reused, and another thread could book the same value in between.
  Unbook(Group::kGdi, Word(object));
  return CallNext<OnDeleteObject>(object);
}
BOOL WINAPI OnDeleteDC(HDC dc) {
  // Memory DCs are in the same group as the other GDI objects. A DC from GetDC is in kWindowDc, so
  // it is not touched here and leaves through OnReleaseDC.
  Unbook(Group::kGdi, Word(dc));
  return CallNext<OnDeleteDC>(dc);
}

// --- USER objects

HDC MadeWindowDc(HDC dc, HWND window, const char* by) {
  Book(ObjectKind::kWindowDc, Word(dc), 0,
       {ObjectKind::kWindowDc, Word(dc), Word(window), 0, nullptr, by, 0});
  return dc;
}
HDC WINAPI OnGetDC(HWND window) {
  return MadeWindowDc(CallNext<OnGetDC>(window), window, "GetDC");
}
HDC WINAPI OnGetWindowDC(HWND window) {
  return MadeWindowDc(CallNext<OnGetWindowDC>(window), window, "GetWindowDC");
}
HDC WINAPI OnGetDCEx(HWND window, HRGN clip, DWORD flags) {
  return MadeWindowDc(CallNext<OnGetDCEx>(window, clip, flags), window, "GetDCEx");
}
int WINAPI OnReleaseDC(HWND window, HDC dc) {
  Unbook(Group::kWindowDc, Word(dc));
  return CallNext<OnReleaseDC>(window, dc);
}
HWND WINAPI OnCreateWindowExA(DWORD extended, LPCSTR type, LPCSTR caption, DWORD style, int x, int y,
                              int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                              LPVOID parameter) {
  // The window procedure runs during this call, before the window is booked. A timer set in
  // WM_CREATE therefore has a lower serial than its window: 1 for the timer, then 2 for the
  // window.
  return Made(CallNext<OnCreateWindowExA>(extended, type, caption, style, x, y, width, height, parent, menu,
                                          instance, parameter),
              ObjectKind::kWindow, "CreateWindowExA");
}
HWND WINAPI OnCreateWindowExW(DWORD extended, LPCWSTR type, LPCWSTR caption, DWORD style, int x, int y,
                              int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                              LPVOID parameter) {
  return Made(CallNext<OnCreateWindowExW>(extended, type, caption, style, x, y, width, height, parent, menu,
                                          instance, parameter),
              ObjectKind::kWindow, "CreateWindowExW");
}
HWND WINAPI OnCreateDialogParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC procedure,
                                 LPARAM init) {
  return Made(CallNext<OnCreateDialogParamA>(instance, name, owner, procedure, init), ObjectKind::kWindow,
              "CreateDialogParamA");
}
HWND WINAPI OnCreateDialogParamW(HINSTANCE instance, LPCWSTR name, HWND owner, DLGPROC procedure,
                                 LPARAM init) {
  return Made(CallNext<OnCreateDialogParamW>(instance, name, owner, procedure, init), ObjectKind::kWindow,
              "CreateDialogParamW");
}
HWND WINAPI OnCreateDialogIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA dialog, HWND owner,
                                         DLGPROC procedure, LPARAM init) {
  return Made(CallNext<OnCreateDialogIndirectParamA>(instance, dialog, owner, procedure, init),
              ObjectKind::kWindow, "CreateDialogIndirectParamA");
}
HWND WINAPI OnCreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialog, HWND owner,
                                         DLGPROC procedure, LPARAM init) {
  return Made(CallNext<OnCreateDialogIndirectParamW>(instance, dialog, owner, procedure, init),
              ObjectKind::kWindow, "CreateDialogIndirectParamW");
}
BOOL WINAPI OnDestroyWindow(HWND window) {
  const BOOL destroyed = CallNext<OnDestroyWindow>(window);
  // Unlike the other releases this one waits for the result, because DestroyWindow fails for a
  // window of another thread, which then still exists. Child windows destroyed along with this one
  // keep their entries until Live finds them gone.
  if (destroyed) Unbook(Group::kWindow, Word(window));
  return destroyed;
}

// A thread's timer is known by the id SetTimer makes; a window's by the id it is
// given, which SetTimer may be given again to reset it.
UINT_PTR WINAPI OnSetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure) {
  const UINT_PTR made = CallNext<OnSetTimer>(window, id, elapse, procedure);
  // The key has to match what KillTimer will later be given. SetTimer(window, 7) is keyed by 7 and
  // the window, so setting it again replaces the entry instead of adding a second. With no window
  // the id passed in does not name the new timer, so the returned id is the key and the owner is
  // 0.
  const std::uintptr_t key = window ? id : made;
  if (made) {
    Book(ObjectKind::kTimer, key, Word(window),
         {ObjectKind::kTimer, key, Word(window), 0, reinterpret_cast<const void*>(procedure), "SetTimer", 0});
  }
  return made;
}
BOOL WINAPI OnKillTimer(HWND window, UINT_PTR id) {
  // The window is the third part of the key, so timer 7 of one window does not end timer 7 of
  // another.
  Unbook(Group::kTimer, id, Word(window));
  return CallNext<OnKillTimer>(window, id);
}
HMENU WINAPI OnCreateMenu() {
  return Made(CallNext<OnCreateMenu>(), ObjectKind::kMenu, "CreateMenu");
}
HMENU WINAPI OnCreatePopupMenu() {
  return Made(CallNext<OnCreatePopupMenu>(), ObjectKind::kMenu, "CreatePopupMenu");
}
HMENU WINAPI OnLoadMenuA(HINSTANCE instance, LPCSTR name) {
  return Made(CallNext<OnLoadMenuA>(instance, name), ObjectKind::kMenu, "LoadMenuA");
}
HMENU WINAPI OnLoadMenuW(HINSTANCE instance, LPCWSTR name) {
  return Made(CallNext<OnLoadMenuW>(instance, name), ObjectKind::kMenu, "LoadMenuW");
}
BOOL WINAPI OnDestroyMenu(HMENU menu) {
  // A menu attached to a window is destroyed with it, without coming through here; StillThere
  // catches that with IsMenu.
  Unbook(Group::kMenu, Word(menu));
  return CallNext<OnDestroyMenu>(menu);
}
HICON WINAPI OnCreateIconIndirect(PICONINFO icon) {
  // The system copies the mask and colour bitmaps into the icon, so those the module passed in
  // stay booked until it deletes them itself.
  return Made(CallNext<OnCreateIconIndirect>(icon), ObjectKind::kIcon, "CreateIconIndirect");
}
HICON WINAPI OnCopyIcon(HICON icon) {
  return Made(CallNext<OnCopyIcon>(icon), ObjectKind::kIcon, "CopyIcon");
}
BOOL WINAPI OnDestroyIcon(HICON icon) {
  Unbook(Group::kIcon, Word(icon));
  return CallNext<OnDestroyIcon>(icon);
}

// Keeps the hook procedure along with the handle, so that a hook still in place can be traced to
// the code it would call.
HHOOK MadeHook(HHOOK hook, HOOKPROC procedure, const char* by) {
  Book(ObjectKind::kHook, Word(hook), 0,
       {ObjectKind::kHook, Word(hook), 0, 0, reinterpret_cast<const void*>(procedure), by, 0});
  return hook;
}
HHOOK WINAPI OnSetWindowsHookExA(int type, HOOKPROC procedure, HINSTANCE module, DWORD thread) {
  return MadeHook(CallNext<OnSetWindowsHookExA>(type, procedure, module, thread), procedure,
                  "SetWindowsHookExA");
}
HHOOK WINAPI OnSetWindowsHookExW(int type, HOOKPROC procedure, HINSTANCE module, DWORD thread) {
  return MadeHook(CallNext<OnSetWindowsHookExW>(type, procedure, module, thread), procedure,
                  "SetWindowsHookExW");
}
BOOL WINAPI OnUnhookWindowsHookEx(HHOOK hook) {
  Unbook(Group::kHook, Word(hook));
  return CallNext<OnUnhookWindowsHookEx>(hook);
}

// Serves both exception and continue handlers. They share a kind and a group and are told apart by
// handle, and by made_by in a report.
PVOID MadeHandler(PVOID handle, PVECTORED_EXCEPTION_HANDLER handler, const char* by) {
  Book(ObjectKind::kVectoredHandler, Word(handle), 0,
       {ObjectKind::kVectoredHandler, Word(handle), 0, 0, reinterpret_cast<const void*>(handler), by, 0});
  return handle;
}
PVOID WINAPI OnAddVectoredExceptionHandler(ULONG first, PVECTORED_EXCEPTION_HANDLER handler) {
  return MadeHandler(CallNext<OnAddVectoredExceptionHandler>(first, handler), handler,
                     "AddVectoredExceptionHandler");
}
ULONG WINAPI OnRemoveVectoredExceptionHandler(PVOID handle) {
  Unbook(Group::kHandler, Word(handle));
  return CallNext<OnRemoveVectoredExceptionHandler>(handle);
}
PVOID WINAPI OnAddVectoredContinueHandler(ULONG first, PVECTORED_EXCEPTION_HANDLER handler) {
  return MadeHandler(CallNext<OnAddVectoredContinueHandler>(first, handler), handler,
                     "AddVectoredContinueHandler");
}
ULONG WINAPI OnRemoveVectoredContinueHandler(PVOID handle) {
  Unbook(Group::kHandler, Word(handle));
  return CallNext<OnRemoveVectoredContinueHandler>(handle);
}

// --- The watched imports, by name, by ordinal (told by the address their DLL gives
// the name) and through GetProcAddress

const WatchedImport kWatched[] = {
    Watched<OnHeapAlloc>("HeapAlloc"),
    Watched<OnHeapReAlloc>("HeapReAlloc"),
    Watched<OnHeapFree>("HeapFree"),
    Watched<OnHeapDestroy>("HeapDestroy"),
    Watched<OnLocalAlloc>("LocalAlloc"),
    Watched<OnLocalReAlloc>("LocalReAlloc"),
    Watched<OnLocalFree>("LocalFree"),
    Watched<OnGlobalAlloc>("GlobalAlloc"),
    Watched<OnGlobalReAlloc>("GlobalReAlloc"),
    Watched<OnGlobalFree>("GlobalFree"),
    Watched<OnCoTaskMemAlloc>("CoTaskMemAlloc"),
    Watched<OnCoTaskMemRealloc>("CoTaskMemRealloc"),
    Watched<OnCoTaskMemFree>("CoTaskMemFree"),
    Watched<OnMalloc>("malloc"),
    Watched<OnCalloc>("calloc"),
    Watched<OnRealloc>("realloc"),
    Watched<OnFree>("free"),
    Watched<OnNew>("??2@YAPAXI@Z"),
    Watched<OnNewArray>("??_U@YAPAXI@Z"),
    Watched<OnDelete>("??3@YAXPAX@Z"),
    Watched<OnDeleteArray>("??_V@YAXPAX@Z"),
    Watched<OnCreateFontA>("CreateFontA"),
    Watched<OnCreateFontW>("CreateFontW"),
    Watched<OnCreateFontIndirectA>("CreateFontIndirectA"),
    Watched<OnCreateFontIndirectW>("CreateFontIndirectW"),
    Watched<OnCreateFontIndirectExW>("CreateFontIndirectExW"),
    Watched<OnCreateSolidBrush>("CreateSolidBrush"),
    Watched<OnCreateHatchBrush>("CreateHatchBrush"),
    Watched<OnCreatePatternBrush>("CreatePatternBrush"),
    Watched<OnCreateBrushIndirect>("CreateBrushIndirect"),
    Watched<OnCreatePen>("CreatePen"),
    Watched<OnCreatePenIndirect>("CreatePenIndirect"),
    Watched<OnExtCreatePen>("ExtCreatePen"),
    Watched<OnCreateBitmap>("CreateBitmap"),
    Watched<OnCreateCompatibleBitmap>("CreateCompatibleBitmap"),
    Watched<OnCreateDIBitmap>("CreateDIBitmap"),
    Watched<OnCreateDIBSection>("CreateDIBSection"),
    Watched<OnCreateRectRgn>("CreateRectRgn"),
    Watched<OnCreateRectRgnIndirect>("CreateRectRgnIndirect"),
    Watched<OnCreateEllipticRgn>("CreateEllipticRgn"),
    Watched<OnCreateRoundRectRgn>("CreateRoundRectRgn"),
    Watched<OnCreatePalette>("CreatePalette"),
    Watched<OnCreateCompatibleDC>("CreateCompatibleDC"),
    Watched<OnCreateDCA>("CreateDCA"),
    Watched<OnCreateDCW>("CreateDCW"),
    Watched<OnDeleteObject>("DeleteObject"),
    Watched<OnDeleteDC>("DeleteDC"),
    Watched<OnGetDC>("GetDC"),
    Watched<OnGetWindowDC>("GetWindowDC"),
    Watched<OnGetDCEx>("GetDCEx"),
    Watched<OnReleaseDC>("ReleaseDC"),
    Watched<OnCreateWindowExA>("CreateWindowExA"),
    Watched<OnCreateWindowExW>("CreateWindowExW"),
    Watched<OnCreateDialogParamA>("CreateDialogParamA"),
    Watched<OnCreateDialogParamW>("CreateDialogParamW"),
    Watched<OnCreateDialogIndirectParamA>("CreateDialogIndirectParamA"),
    Watched<OnCreateDialogIndirectParamW>("CreateDialogIndirectParamW"),
    Watched<OnDestroyWindow>("DestroyWindow"),
    Watched<OnSetTimer>("SetTimer"),
    Watched<OnKillTimer>("KillTimer"),
    Watched<OnCreateMenu>("CreateMenu"),
    Watched<OnCreatePopupMenu>("CreatePopupMenu"),
    Watched<OnLoadMenuA>("LoadMenuA"),
    Watched<OnLoadMenuW>("LoadMenuW"),
    Watched<OnDestroyMenu>("DestroyMenu"),
    Watched<OnCreateIconIndirect>("CreateIconIndirect"),
    Watched<OnCopyIcon>("CopyIcon"),
    Watched<OnDestroyIcon>("DestroyIcon"),
    Watched<OnSetWindowsHookExA>("SetWindowsHookExA"),
    Watched<OnSetWindowsHookExW>("SetWindowsHookExW"),
    Watched<OnUnhookWindowsHookEx>("UnhookWindowsHookEx"),
    Watched<OnAddVectoredExceptionHandler>("AddVectoredExceptionHandler"),
    Watched<OnRemoveVectoredExceptionHandler>("RemoveVectoredExceptionHandler"),
    Watched<OnAddVectoredContinueHandler>("AddVectoredContinueHandler"),
    Watched<OnRemoveVectoredContinueHandler>("RemoveVectoredContinueHandler"),
};

// Whether an object is still there, for those that the system can take away
// without a call of the module's.
bool StillThere(const BookedObject& object) {
  switch (GroupOf(object.kind)) {
    // GetObjectType returns 0 for a handle that is no longer a GDI object.
    case Group::kGdi: return GetObjectType(reinterpret_cast<HGDIOBJ>(object.handle)) != 0;
    case Group::kWindow: return IsWindow(reinterpret_cast<HWND>(object.handle));
    case Group::kWindowDc:
    // Window DCs and timers both last no longer than their window. Those without one, such as a
    // screen DC or a thread's timer, count as there until the module releases them.
    case Group::kTimer: return !object.owner || IsWindow(reinterpret_cast<HWND>(object.owner));
    case Group::kMenu: return IsMenu(reinterpret_cast<HMENU>(object.handle));
    // Heap blocks, icons, message hooks and vectored handlers are not checked here, so their
    // entries stay until a release call, HeapDestroy or Forget removes them.
    default: return true;
  }
}

}  // namespace

// The rows must stand in the order of ObjectKind, because the kind is the index: kFont is 1, so
// its plural is row 1, column 1, "fonts". A kind added in the middle of the enum needs its row at
// the same place. kCount is not a valid argument.
const char* ObjectKindName(ObjectKind kind, bool plural) {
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

// Opens the books first and patches the imports second, so that the first call to reach a hook is
// already booked. Entries left by an earlier ledger are cleared here, since the destructor keeps
// them. The scope ends the lock before Watch starts.
ObjectLedger::ObjectLedger(HMODULE module) : watch_(kWatched) {
  {
    Books& b = books();
    std::lock_guard<std::mutex> guard(b.lock);
    b.live.clear();
    b.active = true;
  }
  watch_.Watch(module);
}

// Only closes the books. The member watch_ is destroyed after this body, so a hook may still run
// in between; it then finds active false and books nothing.
ObjectLedger::~ObjectLedger() {
  Books& b = books();
  std::lock_guard<std::mutex> guard(b.lock);
  b.active = false;
}

// Leaves active and the entries alone, so Live can still be asked afterwards what the module left
// behind.
void ObjectLedger::ModuleUnloaded() {
  watch_.ModuleUnloaded();
}

// Returns copies, so the caller can go through them and call Forget without upsetting the map.
// They come in key order, by group, then handle, then owner; sort by serial for the order in which
// they were made. Although const, it removes dead entries from the shared books.
std::vector<BookedObject> ObjectLedger::Live() const {
  Books& b = books();
  std::lock_guard<std::mutex> guard(b.lock);
  std::vector<BookedObject> live;
  for (auto at = b.live.begin(); at != b.live.end();) {
    if (!StillThere(at->second)) {
      // Removing the entry, rather than just skipping it, means a handle value reused later by
      // something else is not taken for this object.
      at = b.live.erase(at);
      continue;
    }
    live.push_back(at->second);
    ++at;
  }
  return live;
}

// Goes through Live, so objects that have vanished are not counted. Two heap blocks of 16 and 32
// bytes give 2 objects and 48 bytes at the heap block index; other kinds add 0 bytes.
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
  // Rebuilds the key exactly as Book made it. Only timers carry their owner in the key; passing
  // the owner of a heap block or a window DC would look under a key that does not exist and leave
  // the entry in place.
  Unbook(GroupOf(object.kind), object.handle, timer ? object.owner : 0);
}

}  // namespace vex
