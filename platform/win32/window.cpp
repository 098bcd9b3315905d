/*
 * Keeps one process-wide table, guarded by one mutex, of registered window objects with the thread
 * that registered each, the installed DesktopFocus, and the AttachThreadInput pairs. Each
 * Windows-shaped call looks a handle up, copies the shared_ptr out and calls the window after the
 * lock is dropped. Registered handles are even, issued from 0x10010 upward by 2. Other programs'
 * windows get odd handles (their id shifted left, low bit set), so the low bit decides which path
 * resolves a handle. The thread and process of a foreign window come from the focus object's
 * process lookup.
 */
#include "platform/win32/window.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/lasterror.h"
#include "platform/win32/winerror.h"

namespace win32 {

namespace {

// Thread is GetCurrentThreadId at registration, reported as the owner by GetWindowThreadProcessId
// and checked by SetActiveWindow.
struct Entry {
  std::shared_ptr<WindowObject> Window;
  DWORD Thread;
};

struct Windows {
  std::mutex lock;
  std::map<std::uintptr_t, Entry> byHandle;
  // Even values; odd ones stand for windows that are not ours.
  std::uintptr_t next = 0x10010;
  std::shared_ptr<DesktopFocus> focus;
  // AttachThreadInput's pairs, as (attached, attached to).
  std::set<std::pair<DWORD, DWORD>> attached;
};

// Never deleted, so calls made late in process exit still find the table and its mutex.
Windows& All() {
  static Windows* windows = new Windows;
  return *windows;
}

std::shared_ptr<DesktopFocus> Focus() {
  auto& w = All();
  std::lock_guard guard(w.lock);
  return w.focus;
}

// Returns a copy, so the caller keeps its own reference to the window once the lock is released.
std::optional<Entry> LookupEntry(HWND window) {
  auto& w = All();
  std::lock_guard guard(w.lock);
  auto it = w.byHandle.find(reinterpret_cast<std::uintptr_t>(window));
  if (it == w.byHandle.end()) return std::nullopt;
  return it->second;
}

}  // namespace

HWND RegisterWindow(std::shared_ptr<WindowObject> window) {
  const DWORD thread = GetCurrentThreadId();
  auto& w = All();
  std::lock_guard guard(w.lock);
  // Handles are never reused: with 0x10010 and 0x10012 issued, the next is 0x10014 even if both
  // were unregistered.
  std::uintptr_t h = w.next;
  w.next += 2;
  w.byHandle.emplace(h, Entry{std::move(window), thread});
  return reinterpret_cast<HWND>(h);
}

void UnregisterWindow(HWND window) {
  std::shared_ptr<WindowObject> gone;  // released outside the lock
  auto& w = All();
  std::lock_guard guard(w.lock);
  auto it = w.byHandle.find(reinterpret_cast<std::uintptr_t>(window));
  if (it == w.byHandle.end()) return;
  // gone was declared before the guard, so the last reference drops after the mutex unlocks; a
  // window destructor that calls back into this table then cannot deadlock on the non-recursive
  // mutex.
  gone = std::move(it->second.Window);
  w.byHandle.erase(it);
}

std::shared_ptr<WindowObject> LookupWindow(HWND window) {
  auto entry = LookupEntry(window);
  return entry ? entry->Window : nullptr;
}

HWND FindRegisteredWindow(const std::function<bool(WindowObject&)>& match) {
  std::vector<std::pair<std::uintptr_t, std::shared_ptr<WindowObject>>> all;
  {
    auto& w = All();
    std::lock_guard guard(w.lock);
    for (const auto& [handle, entry] : w.byHandle) all.emplace_back(handle, entry.Window);
  }
  // The predicate runs on a snapshot, so it may call back into the table; a window unregistered
  // meanwhile can still match.
  for (const auto& [handle, window] : all)
    if (match(*window)) return reinterpret_cast<HWND>(handle);
  return nullptr;
}

HWND NativeWindowHandle(std::uint64_t nativeWindow) {
  // Example: native id 0x3A00005 becomes 0x740000B.
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(nativeWindow << 1 | 1));
}

std::optional<std::uint64_t> NativeWindowOf(HWND window) {
  const auto value = reinterpret_cast<std::uintptr_t>(window);
  // Even values, null included, are never native ids.
  if (!(value & 1)) return std::nullopt;
  return static_cast<std::uint64_t>(value >> 1);
}

void SetDesktopFocus(std::unique_ptr<DesktopFocus> focus) {
  std::shared_ptr<DesktopFocus> gone;
  auto& w = All();
  std::lock_guard guard(w.lock);
  gone = std::move(w.focus);
  w.focus = std::move(focus);
}

}  // namespace win32

namespace {

// Kept local to this file; winerror.h does not define it.
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;

// A thread of this machine, of any process: the kernel lists each under /proc by its id.
bool ThreadExists(DWORD thread) {
  struct stat s;
  return thread != 0 && stat(("/proc/" + std::to_string(thread)).c_str(), &s) == 0;
}

bool Attached(DWORD a, DWORD b) {
  auto& w = win32::All();
  std::lock_guard guard(w.lock);
  // Order does not matter here: a pair recorded as (a, b) also answers for (b, a).
  return w.attached.count({a, b}) || w.attached.count({b, a});
}

// The thread of a window, registered or not; 0 when unknown.
DWORD ThreadOf(HWND window, DWORD* process) {
  if (process) *process = 0;
  if (auto entry = win32::LookupEntry(window)) {
    // A registered window always belongs to this process.
    if (process) *process = static_cast<DWORD>(getpid());
    return entry->Thread;
  }
  auto native = win32::NativeWindowOf(window);
  auto focus = win32::Focus();
  if (!native || !focus) return 0;
  const auto pid = focus->ProcessOfNativeWindow(*native);
  // A window that is gone (nullopt) or names no process (0) yields 0, which callers treat as an
  // invalid handle.
  if (!pid || !*pid) return 0;
  if (process) *process = *pid;
  return *pid;  // its main thread: the kernel gives it the process's id
}

}  // namespace

BOOL IsWindow(HWND window) {
  if (win32::LookupWindow(window)) return TRUE;
  auto native = win32::NativeWindowOf(window);
  auto focus = win32::Focus();
  // The optional tests as true whenever it holds a value, so a foreign window whose owner names no
  // process (0) still counts as a window.
  return native && focus && focus->ProcessOfNativeWindow(*native) ? TRUE : FALSE;
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto w = win32::LookupWindow(window);
  // Only registered windows take messages; native handles fail here.
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  w->Post(message, wParam, lParam);
  return TRUE;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto w = win32::LookupWindow(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return w->Send(message, wParam, lParam);
}

LONG GetWindowLongW(HWND window, int index) {
  auto w = win32::LookupWindow(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return w->GetLong(index);
}

LONG SetWindowLongW(HWND window, int index, LONG value) {
  auto w = win32::LookupWindow(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return w->SetLong(index, value);
}

BOOL ShowWindow(HWND window, int command) {
  auto w = win32::LookupWindow(window);
  // Fails without setting the last error, unlike the calls above.
  return w ? w->Show(command) : FALSE;
}

DWORD GetCurrentThreadId() {
  // The kernel's id, so it matches the /proc entries ThreadExists checks.
  return static_cast<DWORD>(gettid());
}

HWND GetForegroundWindow() {
  auto focus = win32::Focus();
  return focus ? focus->ActiveWindow() : nullptr;
}

DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId) {
  DWORD process = 0;
  const DWORD thread = ThreadOf(window, &process);
  if (processId) *processId = process;
  // A foreign window naming no process fails here though IsWindow accepts it.
  if (!thread) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return thread;
}

BOOL AttachThreadInput(DWORD idAttach, DWORD idAttachTo, BOOL attach) {
  if (idAttach == idAttachTo || !ThreadExists(idAttach) || !ThreadExists(idAttachTo)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& w = win32::All();
  std::lock_guard guard(w.lock);
  if (attach) {
    // Detaching must name the pair in the order it was attached, since erase looks up only
    // (idAttach, idAttachTo), while Attached accepts either order.
    w.attached.emplace(idAttach, idAttachTo);
    return TRUE;
  }
  if (!w.attached.erase({idAttach, idAttachTo})) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

HWND SetActiveWindow(HWND window) {
  const DWORD self = GetCurrentThreadId();
  const DWORD thread = ThreadOf(window, nullptr);
  if (!thread) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // Only windows of the caller's input state: its own thread's, or an attached thread's.
  if (thread != self && !Attached(self, thread)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  HWND active = GetForegroundWindow();
  const DWORD activeThread = active ? ThreadOf(active, nullptr) : 0;
  // previous is the active window only if it belongs to the caller's thread or an attached one; a
  // foreign active window gives null.
  HWND previous =
      activeThread == self || (activeThread && Attached(self, activeThread)) ? active : nullptr;
  // An already active window is not activated again, but previous is still returned.
  if (window != active) SetForegroundWindow(window);
  return previous;
}

BOOL SetForegroundWindow(HWND window) {
  auto w = win32::LookupWindow(window);
  // Unknown even handles fail at once; odd ones go to the desktop, which decides whether they
  // exist.
  if (!w && !win32::NativeWindowOf(window)) return FALSE;
  if (auto focus = win32::Focus(); focus && focus->Activate(window)) return TRUE;
  // Without the desktop's help our own window is raised as well as the window layer can.
  return w ? w->SetForeground() : FALSE;
}
