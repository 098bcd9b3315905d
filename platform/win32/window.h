// Window handles. The window layer registers each of its windows here, so that the
// Windows-shaped calls on an HWND (posting a message, styles, showing) reach it. Posting is safe
// from any thread; the window receives the message on its own thread.
//
// Foreground activation asks the desktop: the window layer installs a DesktopFocus that knows
// the active window and asks the window manager to change it. Other programs' windows have
// handles too (NativeWindowHandle): odd values, where registered handles are even.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/win32/wintypes.h"

inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWL_STYLE = -16;
inline constexpr LONG WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr LONG WS_EX_TOPMOST = 0x00000008;
inline constexpr LONG WS_EX_APPWINDOW = 0x00040000;

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_SIZING = 0x0214;
inline constexpr UINT WM_MOVING = 0x0216;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;
// WM_SIZING's wParam: the edge or corner being dragged.
inline constexpr WPARAM WMSZ_LEFT = 1;
inline constexpr WPARAM WMSZ_RIGHT = 2;
inline constexpr WPARAM WMSZ_TOP = 3;
inline constexpr WPARAM WMSZ_TOPLEFT = 4;
inline constexpr WPARAM WMSZ_TOPRIGHT = 5;
inline constexpr WPARAM WMSZ_BOTTOM = 6;
inline constexpr WPARAM WMSZ_BOTTOMLEFT = 7;
inline constexpr WPARAM WMSZ_BOTTOMRIGHT = 8;
inline constexpr WPARAM SC_CLOSE = 0xF060;
inline constexpr WPARAM SC_MINIMIZE = 0xF020;
inline constexpr WPARAM SC_RESTORE = 0xF120;

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;

struct RECT {
  LONG left, top, right, bottom;
};

namespace win32 {

class WindowObject {
 public:
  virtual ~WindowObject() = default;
  // Called on any thread; delivers later on the window's thread.
  virtual void Post(UINT message, WPARAM wParam, LPARAM lParam) = 0;
  // Called on the window's thread.
  virtual LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam) = 0;
  virtual LONG GetLong(int index) = 0;
  virtual LONG SetLong(int index, LONG value) = 0;
  virtual BOOL Show(int command) = 0;
  virtual BOOL SetForeground() = 0;
};

// The registering thread owns the window (GetWindowThreadProcessId).
HWND RegisterWindow(std::shared_ptr<WindowObject> window);
void UnregisterWindow(HWND window);
std::shared_ptr<WindowObject> LookupWindow(HWND window);
// The first registered window the predicate accepts (called without the table's lock held).
HWND FindRegisteredWindow(const std::function<bool(WindowObject&)>& match);

// A handle that stands for a window of the desktop that is not registered here (under X11 its
// window id), and back.
HWND NativeWindowHandle(std::uint64_t nativeWindow);
std::optional<std::uint64_t> NativeWindowOf(HWND window);

// The desktop's side of foreground activation. Called on the thread that runs the windows.
class DesktopFocus {
 public:
  virtual ~DesktopFocus() = default;
  // The desktop's active top-level window: a registered handle, a NativeWindowHandle for any
  // other window, null when none is active.
  virtual HWND ActiveWindow() = 0;
  // Asks the desktop to activate a window as a task list does: raised, restored if iconified,
  // given the focus. False when it cannot be asked (the window is not shown, or unknown).
  virtual bool Activate(HWND window) = 0;
  // For a window that is not ours: nullopt when it does not exist, else the process its owner
  // names (0: it names none).
  virtual std::optional<DWORD> ProcessOfNativeWindow(std::uint64_t nativeWindow) = 0;
};
// Null removes it; without one there is no active window and only our own windows are raised.
void SetDesktopFocus(std::unique_ptr<DesktopFocus> focus);

}  // namespace win32

BOOL IsWindow(HWND window);
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LONG GetWindowLongW(HWND window, int index);
LONG SetWindowLongW(HWND window, int index, LONG value);
BOOL ShowWindow(HWND window, int command);

// Foreground activation. Thread ids are the kernel's (a process's main thread has the process
// id). X11 has no input queue per thread: one focus for the display, given by the window
// manager. AttachThreadInput therefore joins nothing; it checks that both threads exist and
// differ and records the pair, and SetActiveWindow accepts the windows of a thread attached to
// the caller's, as on Windows. What takes the focus past the window manager's focus-stealing
// rule is SetForegroundWindow, which asks as a task list does.
DWORD GetCurrentThreadId();
HWND GetForegroundWindow();
// Another program's window: its process as its _NET_WM_PID names it and that process's main
// thread; 0 when it names none.
DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId);
BOOL AttachThreadInput(DWORD idAttach, DWORD idAttachTo, BOOL attach);
// Returns the previously active window of the caller's (or an attached) thread, or null.
HWND SetActiveWindow(HWND window);
BOOL SetForegroundWindow(HWND window);
