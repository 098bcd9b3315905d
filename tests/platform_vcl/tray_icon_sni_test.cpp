// The notification-area icon as a StatusNotifierItem: a private session bus (dbus-daemon) with
// a StatusNotifierWatcher of the test's own that records the item's registration and, as a
// desktop's host would, asks it to activate and to show its menu. Xvfb and openbox with no
// XEmbed tray, so that the bus is the icon's only way onto the desktop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMenu>
#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Forms.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/Native.h"
#include "platform/vcl/TrayIcon.h"
#include "tests/common/x11_desktop.h"

#ifdef __SANITIZE_ADDRESS__
// Turns off ASan's strndup check for the read that libxkbcommon-x11 makes during Qt's xcb
// start-up.
extern "C" const char* __asan_default_options() {
  return "intercept_strndup=0";
}
#endif

namespace {

using namespace std::chrono_literals;

// main sets these before any test runs, and every test uses them: the desktop, the private bus
// address and a main form that lives for the whole run.
testsupport::X11Desktop* gDesktop = nullptr;
std::string gBusAddress;
TForm* gMainForm = nullptr;

constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// Runs the main thread's events every 10 ms for up to 30 seconds, so the item's D-Bus traffic and
// the icon's events get delivered. The condition is checked once more after the deadline.
bool WaitFor(const std::function<bool()>& done) {
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
       QThread::msleep(10)) {
    QCoreApplication::processEvents();
    if (done()) return true;
  }
  return done();
}

// The watcher's object: registrations are recorded, a host is said to be there.
class WatcherObject : public QDBusVirtualObject {
 public:
  // The same interface description is returned whatever path is asked for.
  QString introspect(const QString&) const override {
    return QStringLiteral(R"(<interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
  <signal name="StatusNotifierHostUnregistered"/>
</interface>
)");
  }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    // The interface name is compared with kWatcherService because the watcher's service and
    // interface share that name.
    if (message.interface() == kWatcherService &&
        message.member() == "RegisterStatusNotifierItem") {
      const QString item = message.arguments().value(0).toString();
      {
        // handleMessage runs on the watcher's thread while Registrations is read from the main
        // thread, so both take the lock.
        QMutexLocker lock(&Lock);
        Registered.push_back({item, message.service()});
      }
      // The reply is empty. The watcher emits no StatusNotifierItemRegistered signal, so the item
      // learns of success only from this reply.
      connection.send(message.createReply());
      return true;
    }
    if (message.interface() == "org.freedesktop.DBus.Properties" && message.member() == "Get") {
      // Argument 0 of Properties.Get is the interface name and argument 1 is the property name.
      // GetAll ignores its interface argument.
      const QString name = message.arguments().value(1).toString();
      connection.send(message.createReply(QVariant::fromValue(QDBusVariant(Property(name)))));
      return true;
    }
    if (message.interface() == "org.freedesktop.DBus.Properties" && message.member() == "GetAll") {
      QVariantMap all;
      for (const char* name :
           {"IsStatusNotifierHostRegistered", "ProtocolVersion", "RegisteredStatusNotifierItems"})
        all.insert(name, Property(name));
      connection.send(message.createReply(all));
      return true;
    }
    return false;
  }

  struct Registration {
    QString Item;    // as the item gave it: a bus name of its connection
    QString Sender;  // its connection's unique name
  };
  // Returns a copy made under the lock, so the caller may go through it while new registrations
  // arrive.
  std::vector<Registration> Registrations() {
    QMutexLocker lock(&Lock);
    return Registered;
  }

 private:
  // A host is always reported as registered, and the protocol version is always 0. Any other name,
  // even an unknown one, gets the list of registered item names.
  QVariant Property(const QString& name) {
    if (name == "IsStatusNotifierHostRegistered") return true;
    if (name == "ProtocolVersion") return 0;
    QStringList items;
    QMutexLocker lock(&Lock);
    for (const auto& r : Registered) items << r.Item;
    return items;
  }
  QMutex Lock;
  std::vector<Registration> Registered;
};

// The watcher on a thread and a connection of its own: the item's calls to it may block the
// main thread, as they would with a watcher in another process.
class Watcher : public QThread {
 public:
  // Blocks until run has connected and registered the object and the service name. The watcher is
  // therefore on the bus once the constructor returns.
  Watcher() {
    start();
    FReady.acquire();
  }
  // quit ends exec in run. The object and service are then unregistered on the watcher's own
  // thread before wait returns.
  ~Watcher() override {
    quit();
    wait();
  }
  // FObject points at an object on run's stack, so this is valid only between construction and
  // destruction.
  std::vector<WatcherObject::Registration> Registrations() { return FObject->Registrations(); }
  // Looks the connection up by its name, which lets calls go out as the watcher's even from the
  // main thread.
  QDBusConnection Connection() const { return QDBusConnection(FName); }

 protected:
  void run() override {
    {
      // The connection is made on this thread, so the watcher's messages are handled here in exec
      // and not on the main thread.
      QDBusConnection bus =
          QDBusConnection::connectToBus(QString::fromStdString(gBusAddress), FName);
      WatcherObject object;
      FObject = &object;
      bus.registerVirtualObject(kWatcherPath, &object);
      bus.registerService(kWatcherService);
      FReady.release();
      exec();
      bus.unregisterService(kWatcherService);
      bus.unregisterObject(kWatcherPath);
    }
    // The inner scope has already destroyed the local connection object, so the named connection
    // can now be disconnected.
    QDBusConnection::disconnectFromBus(FName);
  }

 private:
  const QString FName = QStringLiteral("watcher");
  WatcherObject* FObject = nullptr;
  QSemaphore FReady;
};

// A one-colour 16 by 16 XPM image that gives the icon a picture.
const char* const kBlueXpm[] = {"16 16 1 1",        "x c #0000C0",      "xxxxxxxxxxxxxxxx",
                                "xxxxxxxxxxxxxxxx", "xxxxxxxxxxxxxxxx", "xxxxxxxxxxxxxxxx",
                                "xxxxxxxxxxxxxxxx", "xxxxxxxxxxxxxxxx", "xxxxxxxxxxxxxxxx",
                                "xxxxxxxxxxxxxxxx", "xxxxxxxxxxxxxxxx", "xxxxxxxxxxxxxxxx",
                                "xxxxxxxxxxxxxxxx", "xxxxxxxxxxxxxxxx", "xxxxxxxxxxxxxxxx",
                                "xxxxxxxxxxxxxxxx", "xxxxxxxxxxxxxxxx", "xxxxxxxxxxxxxxxx"};

class StatusNotifierItem : public testing::Test {
 protected:
  // The watcher is created first and on the bus before the icon exists. The main form is restored
  // and shown so that each test starts with the application not minimised.
  StatusNotifierItem() : watcher(std::make_unique<Watcher>()) {
    if (Application->Minimized()) Application->Restore();
    gMainForm->Show();
    images = new TImageList(nullptr);
    images->AddXpm(kBlueXpm);
    menu = new TPopupMenu(nullptr);
    for (const char* caption : {"Show/Hide", "-", "Exit"}) {
      auto* item = new TMenuItem(menu);
      item->SetCaption(caption);
      // Each entry records its own caption, so the test can tell which entry ran.
      item->OnClick = [this, caption](TObject*) { chosen.push_back(caption); };
      menu->Add(item);
    }
    icon = new TTrayIcon(nullptr);
    icon->SetIcons(images);
    icon->SetHint("Item test");
    icon->SetPopupMenu(menu);
    icon->OnClick = [this](TObject*) { events.push_back("click"); };
    icon->OnDblClick = [this](TObject*) { events.push_back("dblclick"); };
    icon->OnMinimize = [this](TObject*) { events.push_back("minimize"); };
    icon->OnRestore = [this](TObject*) {
      events.push_back("restore");
      // Records whether the application was still minimised when OnRestore ran. The value starts
      // true, so if OnRestore never runs, a check for false fails.
      minimizedThen = Application->Minimized();
    };
  }
  ~StatusNotifierItem() override {
    if (Application->Minimized()) Application->Restore();
    // The icon is freed before the menu and images it uses. The watcher is a member, so it is
    // destroyed only after this body, once the icon is gone.
    Free(icon);
    Free(menu);
    Free(images);
  }

  // Shows the icon and waits for it to register; returns its bus name.
  QString ShowAndRegister() {
    // Showing the icon is what makes it register, through the main thread's event loop.
    icon->SetVisible(true);
    EXPECT_TRUE(WaitFor([&] { return !watcher->Registrations().empty(); }))
        << "the item did not register with the watcher";
    // If no registration came, this gives an empty name, which the tests check with isEmpty.
    return watcher->Registrations().empty() ? QString() : watcher->Registrations().back().Item;
  }

  // As a host calls the item: Activate or ContextMenu at a point of the screen.
  void CallItem(const QString& item, const char* method) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(item, "/StatusNotifierItem", kItemInterface, method);
    // Two int32 screen coordinates follow the method name. The call is sent without waiting from
    // the watcher's connection, as a host in another process would send it, and its reply is never
    // read.
    call << 500 << 300;
    watcher->Connection().asyncCall(call);
  }

  // Declared first, so the watcher is constructed before the other members and destroyed after
  // them.
  std::unique_ptr<Watcher> watcher;
  TImageList* images = nullptr;
  TPopupMenu* menu = nullptr;
  TTrayIcon* icon = nullptr;
  std::vector<std::string> events, chosen;
  bool minimizedThen = true;
};

TEST_F(StatusNotifierItem, RegistersWithTheWatcherAndMinimisingHidesWindows) {
  const QString item = ShowAndRegister();
  ASSERT_FALSE(item.isEmpty());
  // Registered under a name that its own connection holds, a connection of this process.
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  // The item's bus name must belong to the connection that sent the registration, and that
  // connection must belong to this process.
  const auto owner = bus->serviceOwner(item);
  ASSERT_TRUE(owner.isValid()) << item.toStdString();
  EXPECT_EQ(owner.value(), watcher->Registrations().back().Sender);
  EXPECT_EQ(bus->servicePid(item).value(), static_cast<uint>(getpid()));
  EXPECT_EQ(watcher->Registrations().size(), 1u);
  EXPECT_TRUE(TTrayIcon::TrayAvailable());
  // While a watcher is there, minimising hides the windows instead of leaving them in the task
  // list.
  EXPECT_FALSE(Application->MinimizeToTaskbar());
  EXPECT_FALSE(gDesktop->TrayOwner()) << "an XEmbed tray where none should be";
}

TEST_F(StatusNotifierItem, ActivationIsAClickAndARestoreRequest) {
  const QString item = ShowAndRegister();
  Application->Minimize();
  // Minimize reports OnMinimize before it returns, so the check needs no wait.
  ASSERT_EQ(events, std::vector<std::string>{"minimize"});
  events.clear();
  CallItem(item, "Activate");
  EXPECT_TRUE(WaitFor([&] { return events.size() >= 3; }));
  // One Activate call must give a click, a double click and a restore, in that order. The
  // application is no longer minimised by the time OnRestore runs.
  EXPECT_EQ(events, (std::vector<std::string>{"click", "dblclick", "restore"}));
  EXPECT_FALSE(minimizedThen);
  EXPECT_FALSE(Application->Minimized());
}

TEST_F(StatusNotifierItem, ContextMenuOpensTheMenuAndChoosingAnEntryRunsIt) {
  const QString item = ShowAndRegister();
  QMenu* native = vcl::NativeAccess::Menu(menu);
  CallItem(item, "ContextMenu");
  ASSERT_TRUE(WaitFor([&] { return native->isVisible(); })) << "no menu";
  QAction* showHide = vcl::NativeAccess::Action(menu->Items(0));
  // The menu is laid out only after it shows. Until then the entry has no geometry to aim at.
  ASSERT_TRUE(WaitFor([&] { return !native->actionGeometry(showHide).isEmpty(); }));
  const QPoint at = native->mapToGlobal(native->actionGeometry(showHide).center());
  // The pointer is moved again until the X server reports the menu's window under it, so that the
  // click lands on the menu.
  ASSERT_TRUE(WaitFor([&] {
    gDesktop->MovePointer(at.x(), at.y());
    return gDesktop->WindowUnderPointer() == native->winId();
  }));
  gDesktop->Click(at.x(), at.y(), 1);
  EXPECT_TRUE(WaitFor([&] { return !chosen.empty(); })) << "choosing the entry ran nothing";
  EXPECT_EQ(chosen, std::vector<std::string>{"Show/Hide"});
  // Opening the menu and choosing from it must not be reported as a click on the icon.
  EXPECT_TRUE(events.empty());
}

TEST_F(StatusNotifierItem, AWatcherThatGoesLeavesMinimisingToTheTaskListUntilOneComes) {
  ShowAndRegister();
  ASSERT_FALSE(Application->MinimizeToTaskbar());
  // Destroying the watcher ends its thread, which releases the watcher's service name. The item is
  // then expected to fall back to minimising into the task list.
  watcher.reset();
  EXPECT_TRUE(WaitFor([] { return Application->MinimizeToTaskbar(); }))
      << "no watcher, yet minimising would hide the windows";
  EXPECT_FALSE(TTrayIcon::TrayAvailable());

  // A new watcher knows nothing of the item until it registers again.
  watcher = std::make_unique<Watcher>();
  // The new watcher starts with no registrations, so this waits for the item to register again on
  // its own.
  EXPECT_TRUE(WaitFor([&] { return !watcher->Registrations().empty(); }))
      << "the item did not register with the new watcher";
  EXPECT_TRUE(WaitFor([] { return !Application->MinimizeToTaskbar(); }));
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs neither the desktop nor the bus.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  std::unique_ptr<testsupport::X11Desktop> desktop;
  try {
    desktop = std::make_unique<testsupport::X11Desktop>(testsupport::X11DesktopOptions{});
    // Starts a private session bus and returns its address. If the bus or the desktop fails to
    // start, main returns 1.
    gBusAddress = desktop->StartSessionBus();
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  setenv("DISPLAY", desktop->DisplayName().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  // sessionBus() then connects to the private bus, which is also where the watcher is and what the
  // first test queries.
  setenv("DBUS_SESSION_BUS_ADDRESS", gBusAddress.c_str(), 1);
  // No desktop of the user's decides Qt's platform theme: the generic one, which speaks
  // StatusNotifierItem when a watcher is there.
  unsetenv("XDG_CURRENT_DESKTOP");
  unsetenv("DESKTOP_SESSION");
  unsetenv("QT_QPA_PLATFORMTHEME");
  const std::string runtime = desktop->Folder() + "/qt-runtime";
  std::filesystem::create_directory(runtime);
  // Owner-only permissions, as Qt requires of XDG_RUNTIME_DIR.
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  gDesktop = desktop.get();
  int result;
  {
    // The application is destroyed at the end of this scope, before the desktop it runs on is torn
    // down.
    TApplication application(argc, argv);
    // A single main form serves every test. The fixtures show and restore it, and it is never
    // freed before the application goes.
    application.CreateForm(gMainForm);
    gMainForm->SetCaption("Main form");
    gMainForm->SetBounds(100, 100, 300, 200);
    result = RUN_ALL_TESTS();
  }
  gDesktop = nullptr;
  return result;
}
