// The program itself on a real desktop (Xvfb, openbox, a panel and trayer's system tray) over a
// private Samba: its main window opens at the bottom right of the work area, its icon sits in
// the tray, the icon's menu hides and shows the window and ends the program, and the
// information window stays glued to the main window while the window manager moves it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/common/temp_folder.h"
#include "tests/common/x11_desktop.h"
#include "tests/support/private_samba.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::X11Desktop;
using testsupport::XRectangleOnScreen;

class Spawned {
 public:
  Spawned(std::vector<std::string> argv, std::vector<std::string> env, const std::string& log) {
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Spawned() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;
  pid_t Pid() const { return pid_; }
  // The exit code once the process has ended by itself, waiting for it up to a bound.
  std::optional<int> ExitCode(std::chrono::seconds within) {
    for (auto end = std::chrono::steady_clock::now() + within;; std::this_thread::sleep_for(50ms)) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > end) return std::nullopt;
    }
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

// The program's windows come and go while the test walks the tree: a window gone in between is
// no error of the test's.
int IgnoreXErrors(Display*, XErrorEvent*) {
  return 0;
}

bool Eventually(const std::function<bool()>& condition, std::chrono::seconds within = 20s) {
  for (auto end = std::chrono::steady_clock::now() + within;; std::this_thread::sleep_for(50ms)) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
  }
}

class ProgramOnDesktop : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    XSetErrorHandler(IgnoreXErrors);
    samba_ = new smbtest::PrivateSamba;
  }
  static void TearDownTestSuite() {
    delete samba_;
    samba_ = nullptr;
  }

  void SetUp() override {
    testsupport::X11DesktopOptions options;
    options.Tray = true;
    desktop_ = std::make_unique<X11Desktop>(options);
    x_ = desktop_->Connection();
    samba_->Connect(samba_->Users().at(0));
    fs::create_directories(temp_.path() / "run");
    fs::permissions(temp_.path() / "run", fs::perms::owner_all);
    // No session bus: the icon goes to the XEmbed tray.
    std::vector<std::string> env{"DISPLAY=" + desktop_->DisplayName(),
                                 "SMB_CONF=" + samba_->ConfigPath(),
                                 "XDG_RUNTIME_DIR=" + (temp_.path() / "run").string(),
                                 "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + temp_.str()};
    // A sanitizer build's program reports as the test was told to (its suppressions).
    // libxkbcommon-x11 hands strndup an unterminated buffer, longer than the length it gives:
    // the strict check of that interceptor would stop the program before its first window.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) {
        std::string setting = std::string(name) + "=" + value;
        if (std::string_view(name) == "ASAN_OPTIONS") setting += ":intercept_strndup=0";
        env.push_back(setting);
      }
    }
    program_ = std::make_unique<Spawned>(std::vector<std::string>{KESTROW_PROGRAM}, env,
                                         temp_ / "program.log");
  }
  void TearDown() override {
    program_.reset();
    desktop_.reset();
  }

  std::string Log() const {
    std::ifstream in(temp_ / "program.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::optional<std::string> Title(Window w) const {
    char* name = nullptr;
    if (!XFetchName(x_, w, &name) || !name) return std::nullopt;
    std::string title = name;
    XFree(name);
    return title;
  }
  std::optional<long> Pid(Window w) const {
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<long> pid;
    if (XGetWindowProperty(x_, w, XInternAtom(x_, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                           &type, &format, &count, &after, &data) == Success &&
        data && count == 1)
      pid = *reinterpret_cast<long*>(data);
    if (data) XFree(data);
    return pid;
  }
  // Every window of the program's process, anywhere below the root.
  std::vector<Window> ProgramWindows() const {
    std::vector<Window> found, pending{DefaultRootWindow(x_)};
    while (!pending.empty()) {
      Window at = pending.back();
      pending.pop_back();
      if (Pid(at) == program_->Pid()) found.push_back(at);
      Window root, parent, *children = nullptr;
      unsigned count = 0;
      if (XQueryTree(x_, at, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) pending.push_back(children[i]);
        if (children) XFree(children);
      }
    }
    return found;
  }
  Window ProgramWindow(const std::string& title) const {
    for (Window w : ProgramWindows())
      if (Title(w) == title) return w;
    return 0;
  }
  Window TrayIconWindow() const {
    for (Window w : ProgramWindows())
      if (desktop_->EmbeddedInTray(w)) return w;
    return 0;
  }
  bool Viewable(Window w) const {
    XWindowAttributes a;
    return w && XGetWindowAttributes(x_, w, &a) && a.map_state == IsViewable;
  }
  // A mapped menu of the program: an override-redirect window shown on top.
  Window OpenMenu() const {
    for (Window w : ProgramWindows()) {
      XWindowAttributes a;
      if (XGetWindowAttributes(x_, w, &a) && a.override_redirect && a.map_state == IsViewable &&
          a.width > 20 && a.height > 20 && !desktop_->EmbeddedInTray(w))
        return w;
    }
    return 0;
  }
  void RightClickTrayIcon() {
    const auto icon = desktop_->GeometryOf(TrayIconWindow());
    ASSERT_TRUE(icon);
    desktop_->Click(icon->X + icon->Width / 2, icon->Y + icon->Height / 2, 3);
  }
  // Chooses an entry of the icon's menu by the keyboard, as a user may: Down to the first entry
  // (Show/Hide), Up to the last (Exit), then Return.
  void ChooseFromTrayMenu(bool last) {
    RightClickTrayIcon();
    Window menu = 0;
    ASSERT_TRUE(Eventually([&] { return (menu = OpenMenu()) != 0; })) << "no menu";
    // The menu opens under the pointer; away from it, no entry is under the mouse, and Down
    // goes to the first entry, Up to the last.
    const XRectangleOnScreen area = desktop_->WorkArea();
    desktop_->MovePointer(area.X + area.Width / 2, area.Bottom() - 5);
    desktop_->TypeKey(last ? "Up" : "Down");
    desktop_->TypeKey("Return");
    ASSERT_TRUE(Eventually([&] { return !Viewable(menu); }));
  }

  static smbtest::PrivateSamba* samba_;
  testsupport::TempFolder temp_{"kestrow-x11"};
  std::unique_ptr<X11Desktop> desktop_;
  Display* x_ = nullptr;
  std::unique_ptr<Spawned> program_;
};

smbtest::PrivateSamba* ProgramOnDesktop::samba_ = nullptr;

TEST_F(ProgramOnDesktop, OpensAtTheBottomRightWithItsIconInTheTray) {
  Window main = 0;
  ASSERT_TRUE(Eventually([&] { return Viewable(main = ProgramWindow("Orv | Kestrow?")); }))
      << "no main window";
  EXPECT_FALSE(ProgramWindow("Error")) << "the session list could not be read";
  ASSERT_TRUE(Eventually([&] { return TrayIconWindow() != 0; })) << "no icon in the tray";
  // Outer size as designed, wholly inside the work area, at its bottom right.
  const XRectangleOnScreen area = desktop_->WorkArea();
  std::optional<XRectangleOnScreen> frame;
  ASSERT_TRUE(Eventually([&] {
    frame = desktop_->FrameOf(main);
    return frame && frame->Right() == area.Right() && frame->Bottom() == area.Bottom();
  })) << "frame "
      << (frame ? frame->X : -1) << "," << (frame ? frame->Y : -1);
  EXPECT_EQ(frame->Width, 165);
  EXPECT_EQ(frame->Height, 429);
  EXPECT_TRUE(area.Contains(*frame));
}

TEST_F(ProgramOnDesktop, TheIconsMenuHidesShowsAndEndsTheProgram) {
  Window main = 0;
  ASSERT_TRUE(Eventually([&] { return Viewable(main = ProgramWindow("Orv | Kestrow?")); }));
  ASSERT_TRUE(Eventually([&] { return TrayIconWindow() != 0; }));

  ChooseFromTrayMenu(false);  // Show/Hide: hidden, only the icon left
  EXPECT_TRUE(Eventually([&] { return !Viewable(main); })) << "still shown";
  EXPECT_NE(TrayIconWindow(), 0u);

  ChooseFromTrayMenu(false);  // Show/Hide again: back, and active
  EXPECT_TRUE(Eventually([&] { return Viewable(main); })) << "not shown again";
  EXPECT_TRUE(Eventually([&] { return desktop_->ActiveWindow() == main; }));

  ChooseFromTrayMenu(true);  // Exit
  auto code = program_->ExitCode(20s);
  EXPECT_EQ(code, 0) << Log();
}

TEST_F(ProgramOnDesktop, TheInformationWindowStaysGluedWhileTheMainWindowMoves) {
  Window main = 0;
  ASSERT_TRUE(Eventually([&] { return Viewable(main = ProgramWindow("Orv | Kestrow?")); }));
  std::optional<XRectangleOnScreen> inner;
  ASSERT_TRUE(Eventually([&] {
    inner = desktop_->GeometryOf(main);
    return inner && desktop_->FrameOf(main) &&
           desktop_->FrameOf(main)->Bottom() == desktop_->WorkArea().Bottom();
  }));
  // A double click on the first user (below the tool bar and the strip) opens the window.
  desktop_->Click(inner->X + 40, inner->Y + 26 + 13 + 10, 1, 2);
  Window info = 0;
  ASSERT_TRUE(Eventually([&] { return Viewable(info = ProgramWindow("Information")); }))
      << "no information window";
  auto glued = [&] {
    const auto m = desktop_->FrameOf(main), i = desktop_->FrameOf(info);
    return m && i && i->Right() == m->X && i->Y == m->Y;
  };
  EXPECT_TRUE(Eventually(glued)) << "not beside the main window";

  // The window manager moves the main window, as a drag does.
  desktop_->RequestMoveResize(main, 600, 100, std::nullopt, std::nullopt);
  EXPECT_TRUE(Eventually([&] {
    const auto m = desktop_->FrameOf(main);
    return m && m->X == 600 && m->Y == 100 && glued();
  })) << "the information window did not follow";
}

}  // namespace
