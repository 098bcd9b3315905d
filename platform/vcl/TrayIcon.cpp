#include "platform/vcl/TrayIcon.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QMouseEvent>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/vcl/Foreground.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/Native.h"
#include "platform/win32/window.h"

namespace vcl {

namespace {

// A handler chained into one of the application's events: the one it found there runs first.
// When the icon goes, the chain is undone, or, if someone chained after it, it only passes on.
struct ApplicationHook {
  TNotifyEvent Previous;
  std::function<void()> Handler;
};
struct HookCall {
  std::shared_ptr<ApplicationHook> Hook;
  void operator()(TObject* sender) const {
    const auto hook = Hook;  // a handler may undo the chain
    if (hook->Previous) hook->Previous(sender);
    if (hook->Handler) hook->Handler();
  }
};

std::shared_ptr<ApplicationHook> Chain(TNotifyEvent& event, std::function<void()> handler) {
  auto hook = std::make_shared<ApplicationHook>(ApplicationHook{event, std::move(handler)});
  event = HookCall{hook};
  return hook;
}

void Unchain(TNotifyEvent& event, const std::shared_ptr<ApplicationHook>& hook) {
  const auto* call = event.target<HookCall>();
  if (call && call->Hook == hook) {
    event = hook->Previous;
  } else {
    hook->Handler = nullptr;
  }
}

constexpr uint32_t kStructureNotify = XCB_EVENT_MASK_STRUCTURE_NOTIFY;

// Tells when an XEmbed system tray appears (its manager announces itself with MANAGER on the
// root window) or goes (the selection owner's window is destroyed).
class TrayHostWatch : public QAbstractNativeEventFilter {
 public:
  TrayHostWatch(const X11Screen& screen, std::function<void()> changed)
      : FConnection(screen.Connection), FRoot(screen.Root), FChanged(std::move(changed)) {
    FManager = Intern("MANAGER");
    FSelection = Intern(("_NET_SYSTEM_TRAY_S" + std::to_string(screen.Number)).c_str());
    Listen(FRoot);
    xcb_generic_error_t* error = nullptr;
    auto* owner = xcb_get_selection_owner_reply(
        FConnection, xcb_get_selection_owner(FConnection, FSelection), &error);
    std::free(error);
    if (owner) WatchOwner(owner->owner);
    std::free(owner);
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~TrayHostWatch() override {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7f) {
      case XCB_CLIENT_MESSAGE: {
        const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (m->window == FRoot && m->type == FManager && m->format == 32 &&
            m->data.data32[1] == FSelection) {
          WatchOwner(m->data.data32[2]);
          FChanged();
        }
        break;
      }
      case XCB_DESTROY_NOTIFY: {
        const auto* d = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
        if (FOwner != XCB_NONE && d->window == FOwner) {
          FOwner = XCB_NONE;
          FChanged();
        }
        break;
      }
      default:
        break;
    }
    return false;
  }

 private:
  xcb_atom_t Intern(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        FConnection,
        xcb_intern_atom(FConnection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
  }
  // Adds structure events of a window to what this client hears of it (Qt selects its own).
  void Listen(xcb_window_t window) {
    xcb_generic_error_t* error = nullptr;
    auto* a = xcb_get_window_attributes_reply(
        FConnection, xcb_get_window_attributes(FConnection, window), &error);
    std::free(error);
    if (!a) return;
    const uint32_t mask = a->your_event_mask | kStructureNotify;
    std::free(a);
    std::free(xcb_request_check(FConnection, xcb_change_window_attributes_checked(
                                                 FConnection, window, XCB_CW_EVENT_MASK, &mask)));
  }
  void WatchOwner(xcb_window_t owner) {
    FOwner = owner;
    if (owner != XCB_NONE) Listen(owner);
  }

  xcb_connection_t* FConnection;
  xcb_window_t FRoot, FOwner = XCB_NONE;
  xcb_atom_t FManager = XCB_NONE, FSelection = XCB_NONE;
  std::function<void()> FChanged;
};

// The mouse on the XEmbed icon: Qt reports a press; the menu waits for the release of the right
// button, a click for the release of the left one. A second right press soon after the first
// reaches the icon as a double click, which Qt does not report for the right button: it is a
// press all the same.
class ButtonRelease : public QObject {
 public:
  ButtonRelease(std::function<void(Qt::MouseButton, QPoint)> released,
                std::function<void()> rightPressedAgain)
      : FReleased(std::move(released)), FRightPressedAgain(std::move(rightPressedAgain)) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  bool eventFilter(QObject* target, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease) {
      const auto* m = static_cast<QMouseEvent*>(event);
      FReleased(m->button(), m->globalPosition().toPoint());
    } else if (event->type() == QEvent::MouseButtonDblClick &&
               static_cast<QMouseEvent*>(event)->button() == Qt::RightButton &&
               target->inherits("QSystemTrayIconSys")) {
      FRightPressedAgain();
    }
    return false;
  }

 private:
  std::function<void(Qt::MouseButton, QPoint)> FReleased;
  std::function<void()> FRightPressedAgain;
};

constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";

}  // namespace

struct TrayIconNative {
  explicit TrayIconNative(TTrayIcon* owner) : Owner(owner) {
    Recheck.setSingleShot(true);
    Recheck.setInterval(0);
    QObject::connect(&Recheck, &QTimer::timeout, &Recheck, [this] { Owner->UpdateMode(); });
    QObject::connect(&Icon, &QSystemTrayIcon::activated, &Icon,
                     [this](QSystemTrayIcon::ActivationReason reason) { Activated(reason); });
    Release = std::make_unique<ButtonRelease>(
        [this](Qt::MouseButton button, QPoint at) { Released(button, at); },
        [this] { MenuPending = true; });
    if (auto screen = QtX11Screen())
      TrayHost = std::make_unique<TrayHostWatch>(*screen, [this] { Recheck.start(); });
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
      Watcher = std::make_unique<QDBusServiceWatcher>(kWatcherService, bus,
                                                      QDBusServiceWatcher::WatchForOwnerChange);
      // A watcher that comes or goes makes or ends the notification area; Qt registers the
      // icon with a new one itself.
      QObject::connect(Watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, &Recheck,
                       qOverload<>(&QTimer::start));
    }
  }

  void Activated(QSystemTrayIcon::ActivationReason reason) {
    // An XEmbed icon reports the press of a button; a StatusNotifierItem host's request comes
    // with no button of ours down.
    const Qt::MouseButtons down = QGuiApplication::mouseButtons();
    switch (reason) {
      case QSystemTrayIcon::Trigger:
        if (down & Qt::LeftButton) {
          ClickPending = true;
        } else {
          Owner->Click();
          Owner->DblClick();
        }
        break;
      case QSystemTrayIcon::DoubleClick:
        ClickPending = false;
        Owner->DblClick();
        break;
      case QSystemTrayIcon::Context:
        if (down & Qt::RightButton) {
          MenuPending = true;
        } else {
          const QPoint at = QCursor::pos();
          Owner->ShowMenu(at.x(), at.y());
        }
        break;
      default:
        break;
    }
  }

  void Released(Qt::MouseButton button, QPoint at) {
    if (button == Qt::RightButton && MenuPending) {
      MenuPending = false;
      Owner->ShowMenu(at.x(), at.y());
    } else if (button == Qt::LeftButton && ClickPending) {
      ClickPending = false;
      Owner->Click();
    }
  }

  TTrayIcon* Owner;
  QSystemTrayIcon Icon;
  QTimer Recheck;
  std::unique_ptr<ButtonRelease> Release;
  std::unique_ptr<TrayHostWatch> TrayHost;
  std::unique_ptr<QDBusServiceWatcher> Watcher;
  bool ClickPending = false, MenuPending = false;
  std::shared_ptr<ApplicationHook> MinimizeHook, RestoreHook;
};

}  // namespace vcl

namespace {

// Set for the life of a scope.
class Flag {
 public:
  explicit Flag(bool& flag) : FFlag(flag), FWas(flag) { FFlag = true; }
  ~Flag() { FFlag = FWas; }
  Flag(const Flag&) = delete;
  Flag& operator=(const Flag&) = delete;

 private:
  bool& FFlag;
  bool FWas;
};

}  // namespace

TTrayIcon::TTrayIcon(TComponent* owner)
    : TComponent(owner), FNative(std::make_unique<vcl::TrayIconNative>(this)) {
  if (Application) {
    FPreviousMinimizeToTaskbar = Application->MinimizeToTaskbar();
    FNative->MinimizeHook = vcl::Chain(Application->OnMinimize, [this] { ApplicationMinimized(); });
    FNative->RestoreHook = vcl::Chain(Application->OnRestore, [this] { ApplicationRestored(); });
  }
  UpdateMode();
}

TTrayIcon::~TTrayIcon() {
  if (Application) {
    vcl::Unchain(Application->OnMinimize, FNative->MinimizeHook);
    vcl::Unchain(Application->OnRestore, FNative->RestoreHook);
    Application->SetMinimizeToTaskbar(FPreviousMinimizeToTaskbar);
  }
}

bool TTrayIcon::TrayAvailable() {
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void TTrayIcon::SetVisible(bool visible) {
  FVisible = visible;
  ApplyIcon();
  FNative->Icon.setVisible(visible);
  UpdateMode();
}

void TTrayIcon::SetHint(const AnsiString& hint) {
  FHint = hint;
  FNative->Icon.setToolTip(vcl::ToQString(hint));
}

void TTrayIcon::SetIcons(TImageList* icons) {
  FIcons = icons;
  ApplyIcon();
}

void TTrayIcon::SetIconIndex(int index) {
  FIconIndex = index;
  ApplyIcon();
}

void TTrayIcon::ApplyIcon() {
  FNative->Icon.setIcon(vcl::IconOf(FIcons, FIconIndex));
}

void TTrayIcon::SetPopupMenu(TPopupMenu* menu) {
  FPopupMenu = menu;
}

void TTrayIcon::SetHide(bool hide) {
  FHide = hide;
  UpdateMode();
}

void TTrayIcon::SetRestoreOnDblClick(bool restore) {
  FRestoreOnDblClick = restore;
}

void TTrayIcon::UpdateMode() {
  // Hidden windows come back only through a visible icon in a notification area.
  if (Application) Application->SetMinimizeToTaskbar(!(FHide && FVisible && TrayAvailable()));
}

void TTrayIcon::Click() {
  if (OnClick) OnClick(this);
}

void TTrayIcon::DblClick() {
  if (OnDblClick) OnDblClick(this);
  if (FRestoreOnDblClick) Restore();
}

void TTrayIcon::ShowMenu(int x, int y) {
  if (FPopupMenu) FPopupMenu->Popup(x, y);
}

void TTrayIcon::Restore() {
  {
    Flag requesting(FRequesting);
    if (Application) Application->Restore();
  }
  ReportRestored();
}

void TTrayIcon::ApplicationMinimized() {
  if (FReporting) return;
  Flag reporting(FReporting);
  if (OnMinimize) OnMinimize(this);
}

void TTrayIcon::ApplicationRestored() {
  if (FRequesting || FReporting) return;
  ReportRestored();
}

void TTrayIcon::ReportRestored() {
  if (Application) SetForegroundWindow(Application->Handle());
  if (FReporting) return;
  Flag reporting(FReporting);
  if (OnRestore) OnRestore(this);
}
