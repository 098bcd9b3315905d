// The window manager's frame around a top-level window, as the X server has it. Qt hears of a
// frame late, and when a window manager moves and resizes a window at once it may never hear
// of the move; the frame window itself tells both at once.
#pragma once

#include <xcb/xcb.h>

#include <QMargins>
#include <QRect>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace vcl {

class WindowFrame {
 public:
  // Watches the frame of a shown top-level widget; changed() runs when the window manager frames
  // the window, moves or resizes the frame, or changes its widths. Null where windows are not
  // X11 windows (Qt's offscreen platform, Wayland).
  static std::unique_ptr<WindowFrame> Watch(QWidget* window, std::function<void()> changed);
  ~WindowFrame();
  WindowFrame(const WindowFrame&) = delete;
  WindowFrame& operator=(const WindowFrame&) = delete;

  // Whether it watches the widget's native window as it is now (Qt makes a new one when a
  // shown window's flags change).
  bool Watches(const QWidget* window) const;
  // The frame's outer rectangle on the screen while the window is shown in a frame: from the
  // moment the window manager has framed, placed and mapped it.
  std::optional<QRect> Outer() const;
  // The frame's widths around the window then (_NET_FRAME_EXTENTS; none from a window manager
  // that does not tell).
  std::optional<QMargins> Widths() const;
  // Asks the window manager to put the frame's corner at a point and give the window an inner
  // size, whatever Qt believes the window's geometry to be.
  void MoveResize(const QPoint& frameCorner, const QSize& inner) const;

 private:
  class Events;
  friend class Events;
  WindowFrame(xcb_connection_t* connection, xcb_window_t window, std::function<void()> changed);
  bool Handle(const xcb_generic_event_t* event);
  void FindFrame();
  void ReadWidths();

  xcb_connection_t* FConnection;  // Qt's
  xcb_window_t FWindow, FRoot = XCB_NONE, FFrame = XCB_NONE;
  xcb_atom_t FExtentsAtom = XCB_NONE, FMoveResizeAtom = XCB_NONE;
  bool FMapped = false;
  QRect FOuter;
  std::optional<QMargins> FExtents;
  std::function<void()> FChanged;
};

}  // namespace vcl
