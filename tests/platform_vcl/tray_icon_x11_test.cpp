// The notification-area icon and foreground activation on a real X server: Xvfb, openbox and
// trayer (an XEmbed system tray), the mouse through XTEST, and another program's window made by
// a child process with Xlib.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QMenu>
#include <QThread>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/vcl/Forms.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/Native.h"
#include "platform/vcl/TrayIcon.h"
#include "platform/win32/lasterror.h"
#include "platform/win32/window.h"
#include "platform/win32/winerror.h"
#include "tests/common/x11_desktop.h"

#ifdef __SANITIZE_ADDRESS__
// Qt's xcb start-up runs libxkbcommon-x11, whose strndup of an atom name reads past what strict
// string checks allow; that is the system library's, not ours.
extern "C" const char* __asan_default_options() {
  return "intercept_strndup=0";
}
#endif

extern char** environ;

namespace {

using namespace std::chrono_literals;

testsupport::X11Desktop* gDesktop = nullptr;
TForm* gMainForm = nullptr;
constexpr const char* kForeignWindowSwitch = "--foreign-window";
// ICCCM's WM_STATE values.
constexpr long kNormalState = 1, kIconicState = 3;

bool WaitFor(const std::function<bool()>& done) {
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
       QThread::msleep(10)) {
    QCoreApplication::processEvents();
    if (done()) return true;
  }
  return done();
}

// Lets what is on its way between the server, the window manager and Qt arrive.
void Drain() {
  for (auto end = std::chrono::steady_clock::now() + 500ms; std::chrono::steady_clock::now() < end;
       QThread::msleep(10))
    QCoreApplication::processEvents();
}

// One colour each, so that the screen tells which one the tray shows.
#define SOLID_XPM(colour)                                                                   \
  {                                                                                         \
    "16 16 1 1", "x c " colour, "xxxxxxxxxxxxxxxx", "xxxxxxxxxxxxxxxx", "xxxxxxxxxxxxxxxx", \
        "xxxxxxxxxxxxxxxx", "xxxxxxxxxxxxxxxx", "xxxxxxxxxxxxxxxx", "xxxxxxxxxxxxxxxx",     \
        "xxxxxxxxxxxxxxxx", "xxxxxxxxxxxxxxxx", "xxxxxxxxxxxxxxxx", "xxxxxxxxxxxxxxxx",     \
        "xxxxxxxxxxxxxxxx", "xxxxxxxxxxxxxxxx", "xxxxxxxxxxxxxxxx", "xxxxxxxxxxxxxxxx",     \
        "xxxxxxxxxxxxxxxx"                                                                  \
  }
const char* const kRedXpm[] = SOLID_XPM("#C00000");
const char* const kBlueXpm[] = SOLID_XPM("#0000C0");
constexpr unsigned long kRed = 0xC00000, kBlue = 0x0000C0;

// The window Qt made for the icon in the tray (none while no tray shows it).
QWidget* IconWidget() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (std::strcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0 && w->isVisible())
      return w;
  return nullptr;
}

bool IconInTray() {
  QWidget* w = IconWidget();
  return w && gDesktop->EmbeddedInTray(w->winId());
}

unsigned long MainWindow() {
  return vcl::NativeWidget(gMainForm)->winId();
}

// Shown and in its frame: the window manager has it and shows it.
bool MainShown() {
  return gDesktop->FrameOf(MainWindow()) && gDesktop->WmState(MainWindow()) == kNormalState;
}

// Minimises and restores the application, each step carried out by the window manager before
// the next (one that came after the restore would leave the window iconified).
void MinimizeAndRestore() {
  Application->Minimize();
  EXPECT_TRUE(WaitFor([] {
    return !gDesktop->Managed(MainWindow()) || gDesktop->WmState(MainWindow()) == kIconicState;
  }));
  Drain();  // and Qt has heard of it
  Application->Restore();
  EXPECT_TRUE(WaitFor(MainShown));
  Drain();  // a late word of the iconified state would undo the next minimise's request
}

// The icon of a program: the image list, its menu and a record of what it reports.
class TrayIconTest : public testing::Test {
 protected:
  TrayIconTest() {
    gDesktop->StartTray();
    // Every test starts with the main form shown, the application not minimised.
    if (Application->Minimized()) Application->Restore();
    gMainForm->Show();
    EXPECT_TRUE(WaitFor(MainShown)) << "the main form is not shown";

    images = new TImageList(nullptr);
    images->AddXpm(kBlueXpm);
    images->AddXpm(kRedXpm);
    menu = new TPopupMenu(nullptr);
    for (const char* caption : {"Show/Hide", "-", "Exit"}) {
      auto* item = new TMenuItem(menu);
      item->SetCaption(caption);
      item->OnClick = [this, caption](TObject*) { chosen.push_back(caption); };
      menu->Add(item);
    }
    icon = new TTrayIcon(nullptr);
    icon->SetIcons(images);
    icon->SetIconIndex(1);
    icon->SetHint("Tray test");
    icon->SetPopupMenu(menu);
    icon->SetHide(true);
    icon->SetRestoreOnDblClick(true);
    icon->OnClick = [this](TObject*) { events.push_back("click"); };
    icon->OnDblClick = [this](TObject*) { events.push_back("dblclick"); };
    icon->OnMinimize = [this](TObject*) {
      events.push_back("minimize");
      minimizedThen = Application->Minimized();
      mainVisibleThen = vcl::NativeWidget(gMainForm)->isVisible();
    };
    icon->OnRestore = [this](TObject*) {
      events.push_back("restore");
      minimizedThen = Application->Minimized();
      mainVisibleThen = vcl::NativeWidget(gMainForm)->isVisible();
    };
  }
  ~TrayIconTest() override {
    // Restored while the icon still decides how: without it the hidden windows would be
    // iconified first.
    if (Application->Minimized()) Application->Restore();
    EXPECT_TRUE(WaitFor(MainShown));
    Free(icon);
    Free(menu);
    Free(images);
  }

  void ShowIcon() {
    icon->SetVisible(true);
    ASSERT_TRUE(WaitFor(IconInTray)) << "the icon is not in the tray";
  }

  // The middle of the icon on the screen, once the pointer is there: the tray may still be
  // laying out its icons.
  std::pair<int, int> IconCentre() const {
    std::pair<int, int> at{0, 0};
    EXPECT_TRUE(WaitFor([&] {
      QWidget* w = IconWidget();
      const auto g = w ? gDesktop->GeometryOf(w->winId()) : std::nullopt;
      if (!g) return false;
      at = {g->X + g->Width / 2, g->Y + g->Height / 2};
      gDesktop->MovePointer(at.first, at.second);
      return gDesktop->WindowUnderPointer() == w->winId();
    })) << "the pointer does not come to rest on the icon";
    return at;
  }

  QMenu* NativeMenu() const { return vcl::NativeAccess::Menu(menu); }

  TImageList* images = nullptr;
  TPopupMenu* menu = nullptr;
  TTrayIcon* icon = nullptr;
  std::vector<std::string> events, chosen;
  bool minimizedThen = false, mainVisibleThen = false;
};

TEST_F(TrayIconTest, TheTrayShowsTheImageOfTheIndexAndTheHint) {
  ShowIcon();
  const auto [x, y] = IconCentre();
  EXPECT_TRUE(WaitFor([&] { return gDesktop->PixelAt(x, y) == kRed; }))
      << std::hex << gDesktop->PixelAt(x, y);
  icon->SetIconIndex(0);
  EXPECT_TRUE(WaitFor([&] { return gDesktop->PixelAt(x, y) == kBlue; }))
      << std::hex << gDesktop->PixelAt(x, y);
  EXPECT_EQ(IconWidget()->toolTip().toStdString(), "Tray test");
}

TEST_F(TrayIconTest, AVisibleIconInTheTrayHasMinimisingHideTheWindows) {
  EXPECT_TRUE(TTrayIcon::TrayAvailable());
  Drain();
  EXPECT_FALSE(IconInTray()) << "an icon not yet visible is in the tray";
  // Until the icon shows, minimising may not hide the windows: nothing would bring them back.
  EXPECT_TRUE(Application->MinimizeToTaskbar());
  ShowIcon();
  EXPECT_FALSE(Application->MinimizeToTaskbar());
  icon->SetHide(false);
  EXPECT_TRUE(Application->MinimizeToTaskbar());
  icon->SetHide(true);
  EXPECT_FALSE(Application->MinimizeToTaskbar());

  icon->SetVisible(false);
  EXPECT_TRUE(WaitFor([] { return !IconWidget(); })) << "the hidden icon stays in the tray";
  EXPECT_TRUE(Application->MinimizeToTaskbar());
}

TEST_F(TrayIconTest, RightButtonsReleaseOpensTheMenuAndChoosingAnEntryRunsIt) {
  ShowIcon();
  const auto [x, y] = IconCentre();
  gDesktop->Press(x, y, 3);
  Drain();
  EXPECT_FALSE(NativeMenu()->isVisible()) << "the menu opened on the press";
  gDesktop->Release(3);
  ASSERT_TRUE(WaitFor([&] { return NativeMenu()->isVisible(); })) << "no menu on the release";
  EXPECT_TRUE(events.empty());

  // The entry "Exit", as the user clicks it.
  QAction* exit = vcl::NativeAccess::Action(menu->Items(2));
  ASSERT_TRUE(WaitFor([&] { return !NativeMenu()->actionGeometry(exit).isEmpty(); }));
  const QPoint at = NativeMenu()->mapToGlobal(NativeMenu()->actionGeometry(exit).center());
  gDesktop->Click(at.x(), at.y(), 1);
  EXPECT_TRUE(WaitFor([&] { return !chosen.empty(); })) << "choosing the entry ran nothing";
  EXPECT_EQ(chosen, std::vector<std::string>{"Exit"});
  EXPECT_TRUE(WaitFor([&] { return !NativeMenu()->isVisible(); }));
}

TEST_F(TrayIconTest, TheMenuOpensAgainAfterAnEntryWasChosenByTheKeyboard) {
  ShowIcon();
  for (int round = 0; round < 2; ++round) {
    const auto [x, y] = IconCentre();
    gDesktop->Click(x, y, 3);
    ASSERT_TRUE(WaitFor([&] { return NativeMenu()->isVisible(); })) << "no menu, round " << round;
    gDesktop->TypeKey("Down");
    gDesktop->TypeKey("Return");
    ASSERT_TRUE(WaitFor([&] { return !NativeMenu()->isVisible(); }));
  }
  EXPECT_EQ(chosen, (std::vector<std::string>{"Show/Hide", "Show/Hide"}));
}

struct ClickCase {
  const char* Name;
  int Clicks;
  bool Minimized;  // before the clicks
  std::vector<std::string> Events;
};
void PrintTo(const ClickCase& c, std::ostream* out) {
  *out << c.Name;
}

class TrayIconClicks : public TrayIconTest, public testing::WithParamInterface<ClickCase> {};

TEST_P(TrayIconClicks, ReportWhatTheLeftButtonDid) {
  const ClickCase& c = GetParam();
  ShowIcon();
  if (c.Minimized) {
    Application->Minimize();
    ASSERT_TRUE(WaitFor([] { return !gDesktop->Managed(MainWindow()); }));
    events.clear();
  }
  const auto [x, y] = IconCentre();
  gDesktop->Click(x, y, 1, c.Clicks);
  EXPECT_TRUE(WaitFor([&] { return events.size() >= c.Events.size(); }));
  Drain();
  EXPECT_EQ(events, c.Events);
  if (c.Events.back() == "restore") {
    // Reported after the application was restored and its window shown.
    EXPECT_FALSE(minimizedThen);
    EXPECT_TRUE(mainVisibleThen);
    EXPECT_FALSE(Application->Minimized());
    EXPECT_TRUE(WaitFor(MainShown));
    // And made the foreground window.
    EXPECT_TRUE(WaitFor([] { return gDesktop->ActiveWindow() == MainWindow(); }))
        << std::hex << gDesktop->ActiveWindow() << " is active, not " << MainWindow();
  } else {
    EXPECT_EQ(Application->Minimized(), c.Minimized);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, TrayIconClicks,
    testing::Values(ClickCase{"Single", 1, false, {"click"}},
                    ClickCase{"DoubleWhileShown", 2, false, {"click", "dblclick", "restore"}},
                    ClickCase{"DoubleWhileMinimized", 2, true, {"click", "dblclick", "restore"}}),
    [](const testing::TestParamInfo<ClickCase>& info) { return std::string(info.param.Name); });

TEST_F(TrayIconTest, WithoutRestoreOnDblClickADoubleClickRestoresNothing) {
  icon->SetRestoreOnDblClick(false);
  ShowIcon();
  Application->Minimize();
  events.clear();
  const auto [x, y] = IconCentre();
  gDesktop->Click(x, y, 1, 2);
  EXPECT_TRUE(WaitFor([&] { return events.size() >= 2; }));
  Drain();
  EXPECT_EQ(events, (std::vector<std::string>{"click", "dblclick"}));
  EXPECT_TRUE(Application->Minimized());
}

struct MinimizeCase {
  const char* Name;
  std::function<void()> Minimize;
};
void PrintTo(const MinimizeCase& c, std::ostream* out) {
  *out << c.Name;
}

class TrayIconMinimizing : public TrayIconTest, public testing::WithParamInterface<MinimizeCase> {};

TEST_P(TrayIconMinimizing, HidesTheWindowsLeavesTheIconAndReportsOnMinimize) {
  ShowIcon();
  GetParam().Minimize();
  ASSERT_TRUE(WaitFor([&] { return !events.empty(); })) << "no OnMinimize";
  EXPECT_EQ(events, std::vector<std::string>{"minimize"});
  EXPECT_TRUE(minimizedThen);
  EXPECT_FALSE(mainVisibleThen) << "reported before the windows were hidden";
  // Hidden: the window manager lets go of the window (no task list shows it), the icon stays.
  EXPECT_TRUE(WaitFor([] { return !gDesktop->Managed(MainWindow()); }));
  Drain();
  EXPECT_TRUE(IconInTray());
  EXPECT_EQ(events.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, TrayIconMinimizing,
    testing::Values(MinimizeCase{"Application", [] { Application->Minimize(); }},
                    MinimizeCase{"WindowManager", [] { gDesktop->RequestIconify(MainWindow()); }}),
    [](const testing::TestParamInfo<MinimizeCase>& info) { return std::string(info.param.Name); });

TEST_F(TrayIconTest, WithoutATrayMinimisingIconifiesAndTheTaskListRestores) {
  ShowIcon();
  gDesktop->StopTray();
  ASSERT_TRUE(WaitFor([] { return !TTrayIcon::TrayAvailable(); }));
  EXPECT_TRUE(WaitFor([] { return Application->MinimizeToTaskbar(); }))
      << "no tray, yet minimising would hide the windows";

  Application->Minimize();
  EXPECT_EQ(events, std::vector<std::string>{"minimize"});
  // Iconified: still the window manager's, so its task list can bring it back.
  EXPECT_TRUE(WaitFor([] { return gDesktop->WmState(MainWindow()) == kIconicState; }))
      << "WM_STATE " << gDesktop->WmState(MainWindow()).value_or(-1);
  EXPECT_TRUE(gDesktop->Managed(MainWindow()));

  gDesktop->RequestActivate(MainWindow());
  ASSERT_TRUE(WaitFor([&] { return events.size() == 2; })) << "no OnRestore";
  EXPECT_EQ(events[1], "restore");
  EXPECT_FALSE(minimizedThen);
  EXPECT_TRUE(WaitFor(MainShown));
  EXPECT_FALSE(Application->Minimized());

  // A tray again: the icon goes into it and minimising hides again.
  gDesktop->StartTray();
  EXPECT_TRUE(WaitFor(IconInTray)) << "the icon did not come back into the new tray";
  EXPECT_TRUE(WaitFor([] { return !Application->MinimizeToTaskbar(); }));
}

TEST_F(TrayIconTest, ATrayThatGoesWhileMinimisedLeavesTheWindowsIconified) {
  ShowIcon();
  Application->Minimize();
  ASSERT_TRUE(WaitFor([] { return !gDesktop->Managed(MainWindow()); }));
  gDesktop->StopTray();
  // Hidden windows with no icon left would be lost to the user: they become iconified.
  EXPECT_TRUE(WaitFor([] { return gDesktop->WmState(MainWindow()) == kIconicState; }))
      << "WM_STATE " << gDesktop->WmState(MainWindow()).value_or(-1);
  EXPECT_TRUE(Application->Minimized());
  gDesktop->RequestActivate(MainWindow());
  EXPECT_TRUE(WaitFor([&] { return !events.empty() && events.back() == "restore"; }));
  EXPECT_TRUE(WaitFor(MainShown));
}

TEST_F(TrayIconTest, HandlersSetOnTheApplicationBeforeAndAfterAreKept) {
  std::vector<std::string> seen;
  Free(icon);
  Application->OnMinimize = [&](TObject*) { seen.push_back("before"); };
  icon = new TTrayIcon(nullptr);
  icon->OnMinimize = [&](TObject*) { seen.push_back("icon"); };
  // In the tray, so that minimising hides the window: no iconify to race the window manager.
  icon->SetIcons(images);
  icon->SetIconIndex(1);
  ShowIcon();
  MinimizeAndRestore();
  EXPECT_EQ(seen, (std::vector<std::string>{"before", "icon"}));

  // Gone, the icon hands back the handler it found.
  Free(icon);
  icon = nullptr;
  seen.clear();
  MinimizeAndRestore();
  EXPECT_EQ(seen, std::vector<std::string>{"before"});

  // Someone chains after the icon: when it goes, their handler and the first one still run.
  icon = new TTrayIcon(nullptr);
  icon->OnMinimize = [&](TObject*) { seen.push_back("icon"); };
  TNotifyEvent chained = Application->OnMinimize;
  Application->OnMinimize = [&, chained](TObject* s) {
    chained(s);
    seen.push_back("after");
  };
  Free(icon);
  icon = nullptr;
  seen.clear();
  MinimizeAndRestore();
  EXPECT_EQ(seen, (std::vector<std::string>{"before", "after"}));
  Application->OnMinimize = nullptr;
}

// ---- Foreground activation against another program's window

// A window of another process, made with Xlib by a child of this test; it goes with the object.
class ForeignWindow {
 public:
  ForeignWindow() {
    // Close-on-exec: no other child may hold the input open, or this one would never end.
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    char* argv[] = {self.data(), const_cast<char*>(kForeignWindowSwitch), nullptr};
    const int spawned = posix_spawn(&FPid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    FStdin = in[1];
    if (spawned != 0) {
      close(out[0]);
      throw std::runtime_error("cannot start the other program");
    }
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    FWindow = std::stoul(line.empty() ? "0" : line, nullptr, 16);
  }
  ~ForeignWindow() { End(); }
  // The program ends (its window with it).
  void End() {
    if (FStdin >= 0) close(FStdin);
    FStdin = -1;
    if (FPid > 0) waitpid(FPid, nullptr, 0);
    FPid = -1;
  }
  unsigned long Window() const { return FWindow; }
  pid_t Pid() const { return FPid; }

 private:
  pid_t FPid = -1;
  int FStdin = -1;
  unsigned long FWindow = 0;
};

class Foreground : public testing::Test {
 protected:
  Foreground() {
    if (Application->Minimized()) Application->Restore();
    gMainForm->Show();
    EXPECT_TRUE(WaitFor(MainShown));
    other = std::make_unique<ForeignWindow>();
    EXPECT_NE(other->Window(), 0u);
    // The window manager gives the new window the focus; a task list would, too.
    EXPECT_TRUE(WaitFor([&] { return gDesktop->FrameOf(other->Window()).has_value(); }));
    gDesktop->RequestActivate(other->Window());
    EXPECT_TRUE(WaitFor([&] { return gDesktop->ActiveWindow() == other->Window(); }));
  }
  std::unique_ptr<ForeignWindow> other;
};

TEST_F(Foreground, AnotherProgramsWindowHasAHandleOfItsOwnWithItsProcess) {
  HWND foreground = GetForegroundWindow();
  ASSERT_NE(foreground, nullptr);
  EXPECT_FALSE(win32::LookupWindow(foreground)) << "another program's window is registered";
  EXPECT_EQ(win32::NativeWindowOf(foreground), other->Window());
  EXPECT_TRUE(IsWindow(foreground));
  DWORD process = 0;
  const DWORD thread = GetWindowThreadProcessId(foreground, &process);
  EXPECT_EQ(process, static_cast<DWORD>(other->Pid()));
  EXPECT_NE(thread, GetCurrentThreadId());
  EXPECT_EQ(thread, static_cast<DWORD>(other->Pid()));

  // Ours: the form's handle, our process and the thread that made it.
  DWORD ourProcess = 0;
  EXPECT_EQ(GetWindowThreadProcessId(gMainForm->Handle(), &ourProcess), GetCurrentThreadId());
  EXPECT_EQ(ourProcess, static_cast<DWORD>(getpid()));

  other->End();
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(foreground); })) << "the window outlived its program";
  SetLastError(0);
  EXPECT_EQ(GetWindowThreadProcessId(foreground, &process), 0u);
  EXPECT_EQ(process, 0u);
  EXPECT_EQ(GetLastError(), 1400u);  // ERROR_INVALID_WINDOW_HANDLE
}

TEST_F(Foreground, SetForegroundWindowTakesTheFocusFromAnotherProgramAndGivesItBack) {
  // The user works in the other program's window: the window manager would hold a program's own
  // request back as focus stealing.
  const auto frame = gDesktop->GeometryOf(other->Window());
  ASSERT_TRUE(frame);
  gDesktop->Click(frame->X + 20, frame->Y + 20, 1);
  gDesktop->TakeActivationRequests();
  ASSERT_TRUE(SetForegroundWindow(gMainForm->Handle()));
  // Asked as a task list asks, which window managers carry out whoever is busy elsewhere (openbox
  // would let a program's own request through too).
  std::vector<testsupport::X11Desktop::ActivationRequest> requests;
  EXPECT_TRUE(WaitFor([&] {
    for (const auto& r : gDesktop->TakeActivationRequests()) requests.push_back(r);
    return !requests.empty();
  }));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Window, MainWindow());
  EXPECT_EQ(requests[0].Source, 2);
  EXPECT_TRUE(WaitFor([] { return gDesktop->ActiveWindow() == MainWindow(); }))
      << std::hex << gDesktop->ActiveWindow() << " is active, not " << MainWindow();
  EXPECT_TRUE(WaitFor([] { return GetForegroundWindow() == gMainForm->Handle(); }));
  EXPECT_TRUE(WaitFor([] { return gMainForm->Active(); })) << "the form's widgets are not active";

  HWND theirs = win32::NativeWindowHandle(other->Window());
  ASSERT_TRUE(SetForegroundWindow(theirs));
  EXPECT_TRUE(WaitFor([&] { return gDesktop->ActiveWindow() == other->Window(); }));

  // The hidden application window stands for the main form.
  ASSERT_TRUE(SetForegroundWindow(Application->Handle()));
  EXPECT_TRUE(WaitFor([] { return gDesktop->ActiveWindow() == MainWindow(); }));
}

TEST_F(Foreground, TheMainWindowsShowSequenceTakesTheForeground) {
  // As the main window's Show command does it, from behind another program's window.
  HWND foreground = GetForegroundWindow();
  const DWORD theirs = GetWindowThreadProcessId(foreground, nullptr);
  const DWORD ours = GetCurrentThreadId();
  ASSERT_NE(theirs, ours);
  ASSERT_TRUE(AttachThreadInput(ours, theirs, TRUE));
  EXPECT_EQ(SetActiveWindow(foreground), foreground) << "the attached thread's active window";
  ShowWindow(Application->Handle(), SW_SHOWNA);
  EXPECT_TRUE(SetForegroundWindow(Application->Handle()));
  EXPECT_TRUE(AttachThreadInput(ours, theirs, FALSE));
  EXPECT_TRUE(WaitFor([] { return gDesktop->ActiveWindow() == MainWindow(); }));

  // Detached, the other thread's windows are not ours to activate any more.
  SetLastError(0);
  EXPECT_EQ(SetActiveWindow(foreground), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(gDesktop->ActiveWindow(), MainWindow());
}

TEST_F(Foreground, AttachThreadInputWantsTwoLiveThreads) {
  const DWORD ours = GetCurrentThreadId();
  const DWORD theirs = static_cast<DWORD>(other->Pid());
  DWORD gone = 0;
  std::ifstream("/proc/sys/kernel/pid_max") >> gone;  // ids are below it
  struct Case {
    const char* Name;
    DWORD From, To;
  };
  for (const Case& c : {Case{"itself", ours, ours}, Case{"no thread", ours, 0},
                        Case{"a thread that does not exist", ours, gone}}) {
    SetLastError(0);
    EXPECT_FALSE(AttachThreadInput(c.From, c.To, TRUE)) << c.Name;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.Name;
  }
  SetLastError(0);
  EXPECT_FALSE(AttachThreadInput(ours, theirs, FALSE)) << "detached what was never attached";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(AttachThreadInput(ours, theirs, TRUE));
  EXPECT_TRUE(AttachThreadInput(ours, theirs, FALSE));
  EXPECT_FALSE(AttachThreadInput(ours, theirs, FALSE)) << "detached twice";
}

}  // namespace

// The desktop comes up before the application object connects to it; listing the tests needs
// neither. Started with kForeignWindowSwitch, the program is the other program of the
// foreground tests.
int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], kForeignWindowSwitch) == 0)
    return testsupport::RunOtherClientWindow();
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  std::unique_ptr<testsupport::X11Desktop> desktop;
  try {
    desktop = std::make_unique<testsupport::X11Desktop>(testsupport::X11DesktopOptions{});
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  setenv("DISPLAY", desktop->DisplayName().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  const std::string runtime = desktop->Folder() + "/qt-runtime";
  std::filesystem::create_directory(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // The XEmbed tray: no session bus, so no StatusNotifierItem watcher of the user's is asked.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  gDesktop = desktop.get();
  int result;
  {
    TApplication application(argc, argv);
    application.CreateForm(gMainForm);
    gMainForm->SetCaption("Main form");
    gMainForm->SetBounds(100, 100, 300, 200);
    result = RUN_ALL_TESTS();
  }
  gDesktop = nullptr;
  return result;
}
