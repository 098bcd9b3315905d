// The desktop's active window for the Windows-shaped foreground calls: installed by the
// application object. Under X11 the window manager's _NET_ACTIVE_WINDOW; elsewhere Qt's notion of
// the active window.
#pragma once

#include <xcb/xcb.h>

#include <optional>

namespace vcl {

// Qt's X11 connection and the screen it opened; none off X11.
struct X11Screen {
  xcb_connection_t* Connection;
  int Number;
  xcb_window_t Root;
};
std::optional<X11Screen> QtX11Screen();

void InstallDesktopFocus();
void RemoveDesktopFocus();

}  // namespace vcl
