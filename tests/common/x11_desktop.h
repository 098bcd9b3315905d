// A private X desktop for integration tests: Xvfb on a free display, openbox as the window
// manager with a private configuration, and a dock of our own that reserves a strip of the
// screen as a panel would; on request a system tray (trayer, an XEmbed notification area) at the
// top right. Everything is stopped and removed when the object goes; should the test process die
// first, the kernel stops the servers (make the desktop on a thread that lives as long as it,
// the main thread).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;  // Xlib's Display; its header stays out of the tests' headers

namespace testsupport {

class TempFolder;

enum class ScreenEdge { Left, Right, Top, Bottom };

struct X11DesktopOptions {
  int Width = 1024;
  int Height = 768;
  ScreenEdge PanelEdge = ScreenEdge::Bottom;
  int PanelSize = 40;  // 0: no panel
  bool Tray = false;   // a system tray from the start (StartTray)
};

struct XRectangleOnScreen {
  int X = 0, Y = 0, Width = 0, Height = 0;
  int Right() const { return X + Width; }
  int Bottom() const { return Y + Height; }
  bool Contains(const XRectangleOnScreen& r) const {
    return r.X >= X && r.Y >= Y && r.Right() <= Right() && r.Bottom() <= Bottom();
  }
  bool operator==(const XRectangleOnScreen&) const = default;
};

// The widths of a window manager's frame around a window.
struct FrameExtents {
  int Left = 0, Right = 0, Top = 0, Bottom = 0;
  bool operator==(const FrameExtents&) const = default;
};

class X11Desktop {
 public:
  // Throws std::runtime_error (with the servers' logs) when the desktop does not come up.
  explicit X11Desktop(X11DesktopOptions options = {});
  ~X11Desktop();
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  // ":N", for DISPLAY.
  const std::string& DisplayName() const { return FDisplayName; }
  // The harness's own connection, for the test's look at the screen (main thread only).
  _XDisplay* Connection() const { return FDisplay.get(); }
  // A folder of the desktop's own, removed with it.
  std::string Folder() const;

  // What _NET_WORKAREA says now.
  XRectangleOnScreen WorkArea() const;
  // The rectangle the panel reserves.
  XRectangleOnScreen PanelRect() const;

  // The outer rectangle of a top-level window on the screen: the window manager's frame (the
  // ancestor that is a child of the root), borders included. Empty while it is not mapped.
  std::optional<XRectangleOnScreen> FrameOf(unsigned long window) const;
  // Where a window itself is on the screen, and its size.
  std::optional<XRectangleOnScreen> GeometryOf(unsigned long window) const;
  // _NET_FRAME_EXTENTS of a window: left, right, top, bottom as the window manager set them.
  std::optional<FrameExtents> FrameExtentsOf(unsigned long window) const;

  // Whether the window manager still has a window: until it has withdrawn it (ICCCM's WM_STATE
  // gone or Withdrawn) and given it back to the root, the window is not to be shown again.
  bool Managed(unsigned long window) const;
  // Asks the window manager, as a pager does, to move and/or resize a window
  // (_NET_MOVERESIZE_WINDOW): x/y place the frame's top-left corner, width/height are the
  // window's inner size.
  void RequestMoveResize(unsigned long window, std::optional<int> x, std::optional<int> y,
                         std::optional<int> width, std::optional<int> height) const;

  // A session bus of the desktop's own (dbus-daemon on a socket in its folder, no services
  // started on demand); returns its address, for DBUS_SESSION_BUS_ADDRESS. StopSessionBus ends it.
  std::string StartSessionBus();
  void StopSessionBus();

  // ICCCM's WM_STATE of a window: 1 normal, 3 iconic, 0 withdrawn; none while it has none.
  std::optional<long> WmState(unsigned long window) const;
  // _NET_ACTIVE_WINDOW (0: none).
  unsigned long ActiveWindow() const;
  // Asks the window manager to activate a window as a task list does (_NET_ACTIVE_WINDOW from
  // a pager): raised, given the focus, restored if iconified.
  void RequestActivate(unsigned long window) const;

  // The requests to activate a window (_NET_ACTIVE_WINDOW messages to the root window) that
  // clients sent since the last call, with their source: 1 an application, 2 a pager or task
  // list. The first call starts the recording.
  struct ActivationRequest {
    unsigned long Window;
    long Source;
  };
  std::vector<ActivationRequest> TakeActivationRequests();

  // The system tray: trayer, a dock at the top right of the screen. StartTray returns once it
  // owns the tray selection (_NET_SYSTEM_TRAY_S0); StopTray ends it.
  void StartTray();
  void StopTray();
  // The tray selection's owner (0: no tray).
  unsigned long TrayOwner() const;
  // Whether a window is embedded in the tray: shown, in a window of the client that owns the
  // tray selection (the tray's socket).
  bool EmbeddedInTray(unsigned long window) const;

  // The colour on the screen at a point, as 0xRRGGBB.
  unsigned long PixelAt(int x, int y) const;

  // The pointer, through XTEST as a user moves it: buttons 1 left, 3 right. A click is a press
  // and a release at a point; a double click two in quick succession.
  void MovePointer(int x, int y) const;
  // The innermost window under the pointer (0: the root).
  unsigned long WindowUnderPointer() const;
  void Press(int x, int y, unsigned button) const;
  void Release(unsigned button) const;
  void Click(int x, int y, unsigned button, int count = 1) const;
  // A key pressed and released through XTEST, named by its keysym ("Down", "Return", "a"); it
  // goes to whatever has the keyboard (the focused window, or a menu that grabbed it).
  void TypeKey(const char* keysym) const;
  // Asks the window manager to iconify a window, as its minimise button does (ICCCM's
  // WM_CHANGE_STATE).
  void RequestIconify(unsigned long window) const;

 private:
  class Process;
  std::vector<std::string> Environment() const;
  void StartServer();
  void StartWindowManager();
  void CreatePanel();
  // Until the window manager runs and, withPanel, the work area leaves the panel out.
  void WaitForDesktop(bool withPanel);
  std::string Logs() const;
  [[noreturn]] void Fail(const std::string& what) const;

  struct DisplayCloser {
    void operator()(_XDisplay* display) const;
  };

  // Torn down in reverse: our connection (and with it the panel), the session bus, the tray, the
  // window manager, the server, the folder.
  X11DesktopOptions FOptions;
  std::unique_ptr<TempFolder> FFolder;
  std::unique_ptr<Process> FServer;
  std::unique_ptr<Process> FWindowManager;
  std::unique_ptr<Process> FTray;
  std::unique_ptr<Process> FSessionBus;
  std::string FDisplayName;
  std::unique_ptr<_XDisplay, DisplayCloser> FDisplay;
  unsigned long FPanel = 0;
  bool FRecordingActivations = false;
  // Which bits of a resource id tell one client's from another's.
  unsigned long FResourceMask = 0;
};

// Another X client's window, for tests that need one: the body of a program of its own (a
// test's main runs it when started for that). The window names its process (_NET_WM_PID), its id
// goes to standard output in hex, and it stays until standard input closes. Returns the exit
// code.
int RunOtherClientWindow();

}  // namespace testsupport
