/*
 * Tracks the window manager's frame around a top-level X11 window: its outer rectangle and the
 * _NET_FRAME_EXTENTS border widths. Watch makes a tracker only on X11 for a widget that has a
 * native window. Every live tracker sits in Events::Watched, and a single native event filter
 * serves them all: the first tracker installs it and the last one removes it. The filter feeds
 * each X event to Handle, which updates the state and returns true when the event concerned this
 * window; the tracker's callback then runs. MoveResize asks the window manager, through the root
 * window, to place the frame and size the window.
 */
#include "platform/vcl/WindowFrame.h"
#include "platform/vcl/XcbReply.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vcl {

namespace {

// A reply, or null; an error (the window went meanwhile) is dropped rather than reported to Qt.
template <class T, class Get, class Cookie>
Reply<T> Ask(xcb_connection_t* c, Get get, Cookie cookie) {
  xcb_generic_error_t* error = nullptr;
  Reply<T> reply(get(c, cookie, &error));
  std::free(error);
  return reply;
}

// only_if_exists is 0, so the server creates the atom if needed; with no reply the result is
// XCB_NONE.
xcb_atom_t Intern(xcb_connection_t* c, const char* name) {
  auto reply = Ask<xcb_intern_atom_reply_t>(
      c, xcb_intern_atom_reply,
      xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name));
  return reply ? reply->atom : XCB_NONE;
}

}  // namespace

// Every X event passes here before Qt handles it; a watched frame's go to its watcher.
class WindowFrame::Events : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // At most one frame takes an event, and the loop stops right after the callback. The callback
    // may destroy its WindowFrame and so erase it from Watched, which would leave this loop's
    // iterator invalid.
    for (WindowFrame* frame : Watched) {
      if (!frame->Handle(event)) continue;
      // The watcher may go with what the handler does.
      const std::function<void()> changed = frame->FChanged;
      if (changed) changed();
      break;
    }
    // Always false, so Qt still handles every event itself.
    return false;
  }
  static inline std::vector<WindowFrame*> Watched;
  static inline std::unique_ptr<Events> Instance;
};

std::unique_ptr<WindowFrame> WindowFrame::Watch(QWidget* window, std::function<void()> changed) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  // internalWinId is 0 until the widget has a native window, so calling this before the window
  // exists gives null.
  if (!x11 || !x11->connection() || !window->internalWinId()) return nullptr;
  return std::unique_ptr<WindowFrame>(new WindowFrame(
      x11->connection(), static_cast<xcb_window_t>(window->internalWinId()), std::move(changed)));
}

WindowFrame::WindowFrame(xcb_connection_t* connection, xcb_window_t window,
                         std::function<void()> changed)
    : FConnection(connection), FWindow(window), FChanged(std::move(changed)) {
  FExtentsAtom = Intern(FConnection, "_NET_FRAME_EXTENTS");
  FMoveResizeAtom = Intern(FConnection, "_NET_MOVERESIZE_WINDOW");
  // An empty list means no filter is installed yet; the destructor removes the filter when the
  // list empties again.
  if (Events::Watched.empty()) {
    Events::Instance = std::make_unique<Events>();
    QCoreApplication::instance()->installNativeEventFilter(Events::Instance.get());
  }
  Events::Watched.push_back(this);
  auto attributes =
      Ask<xcb_get_window_attributes_reply_t>(FConnection, xcb_get_window_attributes_reply,
                                             xcb_get_window_attributes(FConnection, FWindow));
  // Any state but unmapped counts as mapped; a failed query counts as unmapped.
  FMapped = attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
  FindFrame();
  ReadWidths();
}

WindowFrame::~WindowFrame() {
  auto& watched = Events::Watched;
  watched.erase(std::remove(watched.begin(), watched.end(), this), watched.end());
  if (watched.empty() && Events::Instance) {
    if (QCoreApplication::instance())
      QCoreApplication::instance()->removeNativeEventFilter(Events::Instance.get());
    Events::Instance.reset();
  }
}

bool WindowFrame::Watches(const QWidget* window) const {
  return window->internalWinId() == FWindow;
}

std::optional<QRect> WindowFrame::Outer() const {
  if (FFrame == XCB_NONE || !FMapped) return std::nullopt;
  return FOuter;
}

std::optional<QMargins> WindowFrame::Widths() const {
  if (FFrame == XCB_NONE || !FMapped) return std::nullopt;
  return FExtents;
}

void WindowFrame::FindFrame() {
  // The frame is the window's ancestor that is a child of the root.
  xcb_window_t at = FWindow;
  // Walks up the tree. Example: window W inside frame F, whose parent is the root: the first pass
  // moves to F, and the second sees the root as parent and stops with at = F.
  for (;;) {
    auto tree = Ask<xcb_query_tree_reply_t>(FConnection, xcb_query_tree_reply,
                                            xcb_query_tree(FConnection, at));
    if (!tree) {
      FFrame = XCB_NONE;
      return;
    }
    FRoot = tree->root;
    if (tree->parent == tree->root || tree->parent == XCB_NONE) break;
    at = tree->parent;
  }
  // The loop never moved up, so the window is itself a child of the root.
  if (at == FWindow) {
    FFrame = XCB_NONE;  // not (or no longer) framed
    return;
  }
  // The event mask is set only when the frame changes, so finding the same frame again sends no
  // request.
  if (at != FFrame) {
    // Its moves and resizes come to us from now on; its geometry is read after, so that none
    // is missed.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    std::free(xcb_request_check(FConnection, xcb_change_window_attributes_checked(
                                                 FConnection, at, XCB_CW_EVENT_MASK, &mask)));
  }
  auto geometry = Ask<xcb_get_geometry_reply_t>(FConnection, xcb_get_geometry_reply,
                                                xcb_get_geometry(FConnection, at));
  if (!geometry) {
    FFrame = XCB_NONE;
    return;
  }
  FFrame = at;
  // The border counts on both sides: a width of 800 with border 1 gives 802.
  FOuter = QRect(geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
                 geometry->height + 2 * geometry->border_width);
}

void WindowFrame::ReadWidths() {
  auto property = Ask<xcb_get_property_reply_t>(
      FConnection, xcb_get_property_reply,
      xcb_get_property(FConnection, 0, FWindow, FExtentsAtom, XCB_ATOM_CARDINAL, 0, 4));
  // Only exactly four 32-bit values (16 bytes) are accepted; anything else clears the widths.
  if (property && property->format == 32 && xcb_get_property_value_length(property.get()) == 16) {
    // left, right, top, bottom
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(property.get()));
    // QMargins takes left, top, right, bottom, hence the order v[0], v[2], v[1], v[3].
    FExtents = QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]),
                        static_cast<int>(v[3]));
  } else {
    FExtents.reset();
  }
}

bool WindowFrame::Handle(const xcb_generic_event_t* event) {
  // The high bit marks events sent by a client; masking it lets those match too.
  switch (event->response_type & 0x7f) {
    case XCB_CONFIGURE_NOTIFY: {
      const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
      if (FFrame == XCB_NONE || e->window != FFrame) return false;
      FOuter = QRect(e->x, e->y, e->width + 2 * e->border_width, e->height + 2 * e->border_width);
      return true;
    }
    case XCB_REPARENT_NOTIFY: {
      const auto* e = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
      // A new parent means a new frame or none, so both the frame and the widths are read again.
      if (e->window != FWindow) return false;
      FindFrame();
      ReadWidths();
      return true;
    }
    case XCB_MAP_NOTIFY: {
      // The window manager has placed the window and shows it (or shows it again in the frame
      // it kept, after it was minimized, say).
      const auto* e = reinterpret_cast<const xcb_map_notify_event_t*>(event);
      if (e->window != FWindow) return false;
      FMapped = true;
      FindFrame();
      ReadWidths();
      return true;
    }
    case XCB_UNMAP_NOTIFY: {
      // A hidden window has no frame; the one it had may be on its way out.
      const auto* e = reinterpret_cast<const xcb_unmap_notify_event_t*>(event);
      // Checking FMapped means a repeated unmap reports no change.
      if (e->window != FWindow || !FMapped) return false;
      FMapped = false;
      FFrame = XCB_NONE;
      return true;
    }
    case XCB_PROPERTY_NOTIFY: {
      const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
      if (e->window != FWindow || e->atom != FExtentsAtom) return false;
      ReadWidths();
      return true;
    }
    case XCB_DESTROY_NOTIFY: {
      const auto* e = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
      // Unlike an unmap, this leaves FMapped as it is; the frame is found again on the next
      // reparent or map.
      if (FFrame == XCB_NONE || e->window != FFrame) return false;
      FFrame = XCB_NONE;
      return true;
    }
    default:
      return false;
  }
}

void WindowFrame::MoveResize(const QPoint& frameCorner, const QSize& inner) const {
  // FRoot is known only after FindFrame got a tree reply; until then nothing is sent.
  if (FRoot == XCB_NONE) return;
  xcb_client_message_event_t m{};
  m.response_type = XCB_CLIENT_MESSAGE;
  m.format = 32;
  m.window = FWindow;
  m.type = FMoveResizeAtom;
  // North-west gravity (the point is the frame's corner), all four values, from the
  // application.
  m.data.data32[0] = XCB_GRAVITY_NORTH_WEST | (0xFu << 8) | (1u << 12);
  // Negative coordinates keep their bits through the unsigned cast.
  m.data.data32[1] = static_cast<uint32_t>(frameCorner.x());
  m.data.data32[2] = static_cast<uint32_t>(frameCorner.y());
  // A zero or negative size is sent as 1.
  m.data.data32[3] = static_cast<uint32_t>(std::max(1, inner.width()));
  m.data.data32[4] = static_cast<uint32_t>(std::max(1, inner.height()));
  // Sent to the root with the substructure masks, so that the window manager, which listens there,
  // receives it. The flush sends it now, as nothing waits on a reply.
  xcb_send_event(FConnection, 0, FRoot,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&m));
  xcb_flush(FConnection);
}

}  // namespace vcl
