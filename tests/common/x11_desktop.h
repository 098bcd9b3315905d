// A private X desktop for integration tests: Xvfb on a free display, openbox as the window
// manager with a private configuration, and a dock of our own that reserves a strip of the
// screen as a panel would. Everything is stopped and removed when the object goes; should the
// test process die first, the kernel stops the servers (make the desktop on a thread that
// lives as long as it, the main thread).
#pragma once

#include <memory>
#include <optional>
#include <string>

struct _XDisplay;  // Xlib's Display; its header stays out of the tests' headers

namespace testsupport {

class TempFolder;

enum class ScreenEdge { Left, Right, Top, Bottom };

struct X11DesktopOptions {
  int Width = 1024;
  int Height = 768;
  ScreenEdge PanelEdge = ScreenEdge::Bottom;
  int PanelSize = 40;  // 0: no panel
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

 private:
  class Process;
  void StartServer();
  void StartWindowManager();
  void CreatePanel();
  void WaitForDesktop();
  std::string Logs() const;
  [[noreturn]] void Fail(const std::string& what) const;

  struct DisplayCloser {
    void operator()(_XDisplay* display) const;
  };

  // Torn down in reverse: our connection (and with it the panel), the window manager, the
  // server, the folder.
  X11DesktopOptions FOptions;
  std::unique_ptr<TempFolder> FFolder;
  std::unique_ptr<Process> FServer;
  std::unique_ptr<Process> FWindowManager;
  std::string FDisplayName;
  std::unique_ptr<_XDisplay, DisplayCloser> FDisplay;
  unsigned long FPanel = 0;
};

}  // namespace testsupport
