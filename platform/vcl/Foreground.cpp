#include "platform/vcl/Foreground.h"
#include "platform/vcl/XcbReply.h"

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/vcl/ControlWindow.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Native.h"
#include "platform/win32/window.h"

namespace vcl {

namespace {

// The top-level widget behind one of our handles: a form's, or the main form's for the hidden
// application window.
QWidget* WidgetOf(HWND window) {
  if (Application && window == Application->Handle())
    return Application->MainForm() ? NativeWidget(Application->MainForm()) : nullptr;
  TWinControl* control = ControlOfHandle(window);
  QWidget* w = control ? NativeWidget(control) : nullptr;
  return w ? w->window() : nullptr;
}

// The registered form whose top-level widget a predicate accepts.
HWND FindForm(const std::function<bool(QWidget*)>& match) {
  return win32::FindRegisteredWindow([&](win32::WindowObject& object) {
    auto* window = dynamic_cast<ControlWindow*>(&object);
    QWidget* w = window && window->Control() ? NativeWidget(window->Control()) : nullptr;
    return w && w->isWindow() && match(w);
  });
}

// Qt forgets that a window it hides was active, yet keeps it as its focus window until it is
// sure the focus has left (a moment later); focused again before then, the window is never made
// active again. On the X server's word that one of our windows has the focus, the widgets catch
// up once Qt has had its say.
class FocusRepair : public QAbstractNativeEventFilter {
 public:
  FocusRepair() { QCoreApplication::instance()->installNativeEventFilter(this); }
  ~FocusRepair() override {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
  }
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_FOCUS_IN) return false;
    const auto* focus = reinterpret_cast<const xcb_focus_in_event_t*>(event);
    if (focus->detail == XCB_NOTIFY_DETAIL_POINTER) return false;
    QTimer::singleShot(0, qApp, [] {
      QWindow* window = QGuiApplication::focusWindow();
      if (!window || QApplication::activeWindow()) return;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowHandle() == window && w->isVisible()) QApplication::setActiveWindow(w);
    });
    return false;
  }
};

// Under X11 the window manager keeps the active window (EWMH) and activates on request.
class X11DesktopFocus : public win32::DesktopFocus {
 public:
  explicit X11DesktopFocus(const X11Screen& screen)
      : FConnection(screen.Connection), FRoot(screen.Root) {
    FActive = Intern("_NET_ACTIVE_WINDOW");
    FPid = Intern("_NET_WM_PID");
  }

  HWND ActiveWindow() override {
    const auto active = Cardinal(FRoot, FActive, XCB_ATOM_WINDOW);
    if (!active || !*active) return nullptr;
    if (HWND ours = FindForm([&](QWidget* w) { return w->internalWinId() == *active; }))
      return ours;
    return win32::NativeWindowHandle(*active);
  }

  bool Activate(HWND window) override {
    xcb_window_t target = XCB_NONE;
    if (auto native = win32::NativeWindowOf(window)) {
      target = static_cast<xcb_window_t>(*native);
    } else {
      QWidget* w = WidgetOf(window);
      // A hidden window is no window manager's to activate; an iconified one is.
      if (!w || !w->isVisible()) return false;
      target = static_cast<xcb_window_t>(w->winId());
    }
    const auto active = Cardinal(FRoot, FActive, XCB_ATOM_WINDOW);
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = target;
    m.type = FActive;
    // Source 2, a pager or task list: the user asked for it, so window managers do not hold
    // it back as focus stealing. No timestamp (we have no user event of our own to name).
    m.data.data32[0] = 2;
    m.data.data32[1] = XCB_CURRENT_TIME;
    m.data.data32[2] = active.value_or(XCB_NONE);
    xcb_send_event(FConnection, 0, FRoot,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&m));
    xcb_flush(FConnection);
    return true;
  }

  std::optional<DWORD> ProcessOfNativeWindow(std::uint64_t nativeWindow) override {
    const auto window = static_cast<xcb_window_t>(nativeWindow);
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_window_attributes_reply_t> exists(xcb_get_window_attributes_reply(
        FConnection, xcb_get_window_attributes(FConnection, window), &error));
    std::free(error);
    if (!exists) return std::nullopt;
    return static_cast<DWORD>(Cardinal(window, FPid, XCB_ATOM_CARDINAL).value_or(0));
  }

 private:
  xcb_atom_t Intern(const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        FConnection,
        xcb_intern_atom(FConnection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : XCB_NONE;
  }

  // One 32-bit item of a property; nullopt when the window or the property is not there.
  std::optional<uint32_t> Cardinal(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        FConnection, xcb_get_property(FConnection, 0, window, property, type, 0, 1), &error));
    std::free(error);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
      return std::nullopt;
    return *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
  }

  xcb_connection_t* FConnection;  // Qt's
  xcb_window_t FRoot;
  xcb_atom_t FActive, FPid;
  FocusRepair FRepair;
};

// Elsewhere (Qt's offscreen platform, Wayland) Qt's own notion: no other program's windows.
class QtDesktopFocus : public win32::DesktopFocus {
 public:
  HWND ActiveWindow() override {
    QWidget* active = QApplication::activeWindow();
    return active ? FindForm([&](QWidget* w) { return w == active; }) : nullptr;
  }
  bool Activate(HWND window) override {
    QWidget* w = win32::NativeWindowOf(window) ? nullptr : WidgetOf(window);
    if (!w || !w->isVisible()) return false;
    w->raise();
    w->activateWindow();
    return true;
  }
  std::optional<DWORD> ProcessOfNativeWindow(std::uint64_t) override { return std::nullopt; }
};

}  // namespace

std::optional<X11Screen> QtX11Screen() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection()) return std::nullopt;
  // Qt opens the screen DISPLAY names (":0.1": screen 1).
  char* host = nullptr;
  int display = 0, number = 0;
  if (!xcb_parse_display(nullptr, &host, &display, &number)) number = 0;
  std::free(host);
  auto roots = xcb_setup_roots_iterator(xcb_get_setup(x11->connection()));
  for (int i = 0; i < number && roots.rem > 1; ++i) xcb_screen_next(&roots);
  return X11Screen{x11->connection(), number, roots.data->root};
}

void InstallDesktopFocus() {
  if (auto screen = QtX11Screen())
    win32::SetDesktopFocus(std::make_unique<X11DesktopFocus>(*screen));
  else
    win32::SetDesktopFocus(std::make_unique<QtDesktopFocus>());
}

void RemoveDesktopFocus() {
  win32::SetDesktopFocus(nullptr);
}

}  // namespace vcl
