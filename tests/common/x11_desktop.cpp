/*
 * Runs a throwaway X desktop for tests: Xvfb on the first free display, openbox from a fixed
 * configuration, a dock window standing for a panel with struts, and on request trayer and a
 * session bus, each a Process whose output goes to a log in the temporary folder. The constructor
 * starts them in that order and waits until openbox manages windows and publishes a work area
 * without the panel. Queries read EWMH and ICCCM properties through one Xlib connection, wrapping
 * requests on windows that may vanish in an ErrorTrap, and input is faked with XTEST. Every
 * failure throws with all the logs appended.
 */
#include "tests/common/x11_desktop.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/common/temp_folder.h"

#include <xcb/xcb.h>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The bound of each wait for a helper: the display number, openbox's readiness and work area, the
// tray selection taken and released, and the bus address.
constexpr auto kStartDeadline = 30s;

// Errors of requests about windows that may be gone are expected: they make the call fail
// instead of ending the process through Xlib's default handler.
class ErrorTrap {
 public:
  // XSync first, so errors of requests sent before the trap reach the previous handler and are not
  // counted as this trap's.
  explicit ErrorTrap(Display* display) : FDisplay(display) {
    XSync(FDisplay, False);
    gFailed = false;
    FPrevious = XSetErrorHandler(&ErrorTrap::Handle);
  }
  // Syncing before restoring makes errors of the trap's own requests arrive while its handler is
  // still in place.
  ~ErrorTrap() {
    XSync(FDisplay, False);
    XSetErrorHandler(FPrevious);
  }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  // Errors come back asynchronously; without the round trip, a failed request just sent would
  // still read as a success.
  bool Failed() {
    XSync(FDisplay, False);
    return gFailed;
  }

 private:
  static int Handle(Display*, XErrorEvent*) {
    gFailed = true;
    return 0;
  }
  // A plain Xlib handler gets no context, so the flag is shared by every trap and cleared whenever
  // one starts.
  static inline bool gFailed = false;
  Display* FDisplay;
  int (*FPrevious)(Display*, XErrorEvent*) = nullptr;
};

Atom AtomOf(Display* display, const char* name) {
  return XInternAtom(display, name, False);
}

// A property of 32-bit items (CARDINAL, WINDOW, ATOM): as many as it holds.
std::vector<long> LongsOf(Display* display, Window window, const char* name, Atom type) {
  Atom actualType = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> values;
  // Asks for at most 64 items and takes what arrived: _NET_WORKAREA on one desktop gives 4. A
  // missing property, another type or a format other than 32 gives an empty vector.
  if (XGetWindowProperty(display, window, AtomOf(display, name), 0, 64, False, type, &actualType,
                         &format, &count, &after, &data) == Success &&
      data && actualType == type && format == 32) {
    const long* items = reinterpret_cast<const long*>(data);  // Xlib hands 32-bit items as long
    values.assign(items, items + count);
  }
  if (data) XFree(data);
  return values;
}

// Replaces the whole property; with format 32 Xlib reads the items from an array of long, which
// the vector already is.
void SetLongs(Display* display, Window window, const char* name, Atom type,
              const std::vector<long>& values) {
  XChangeProperty(display, window, AtomOf(display, name), type, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(values.data()),
                  static_cast<int>(values.size()));
}

// A log that was never created, such as trayer's without a tray, reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Openbox with what it needs and nothing from a user's configuration.
constexpr const char* kOpenboxConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <resistance><strength>0</strength><screen_edge_strength>0</screen_edge_strength></resistance>
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <theme><name>Clearlooks</name><titleLayout>NLIMC</titleLayout></theme>
  <desktops><number>1</number></desktops>
  <margins><top>0</top><bottom>0</bottom><left>0</left><right>0</right></margins>
  <applications/>
</openbox_config>
)";

}  // namespace

// A child process with its output in a log file; stopped (TERM, then KILL) when it goes, and
// sent TERM by the kernel should the test process die without that.
class X11Desktop::Process {
 public:
  // passFd, when given, becomes descriptor 3 in the child, where Xvfb and dbus-daemon are told to
  // write their readiness report.
  Process(std::vector<std::string> argv, std::vector<std::string> env, const std::string& log,
          int passFd = -1) {
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The child reports a failed exec through this pipe; a successful one closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    // Taken before fork, so the child can tell whether its parent died before the death signal was
    // armed.
    const pid_t parent = getpid();
    FPid = fork();
    if (FPid == 0) {
      // Only async-signal-safe calls from here to exec.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      // The parent went before prctl took effect, so no SIGTERM would ever come: the child ends
      // instead of running unowned.
      if (getppid() != parent) _exit(127);
      const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      // dup2 leaves the copies open across exec (a descriptor that is 3 already is opened up).
      if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 ||
          (passFd >= 0 && (passFd == 3 ? fcntl(3, F_SETFD, 0) : dup2(passFd, 3)) < 0))
        _exit(127);
      execvpe(args[0], args.data(), envp.data());
      // errno is kept before anything can change it; the parent counts any bytes on the pipe as a
      // failed start.
      const int error = errno;
      (void)!write(report[1], &error, sizeof error);
      _exit(127);
    }
    close(report[1]);
    int error = 0;
    // The parent's copy of the write end is closed above, so read returns 0 once exec closes the
    // child's close-on-exec copy, and waits until then; a positive count means exec failed.
    const bool failed = FPid < 0 || read(report[0], &error, sizeof error) > 0;
    close(report[0]);
    if (failed) {
      // Reaps the child that ended with 127, so no zombie is left.
      if (FPid > 0) waitpid(FPid, nullptr, 0);
      FPid = -1;
      throw std::runtime_error("cannot start " + argv[0]);
    }
  }
  // Ten seconds for TERM to end the child, polled every 10 ms, then KILL and a blocking wait.
  ~Process() {
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    for (auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(10ms))
      if (waitpid(FPid, nullptr, WNOHANG) == FPid) return;
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // A child seen to have ended is reaped here and its pid forgotten, so the destructor sends no
  // signal to a pid that may have been reused.
  bool Running() {
    if (FPid > 0 && waitpid(FPid, nullptr, WNOHANG) == FPid) FPid = -1;
    return FPid > 0;
  }

 private:
  pid_t FPid = -1;
};

// Each step throws through Fail, so a desktop is either fully started or not built; members
// already made stop their processes as the exception unwinds.
X11Desktop::X11Desktop(X11DesktopOptions options)
    : FOptions(options), FFolder(std::make_unique<TempFolder>("kestrow-desktop")) {
  StartServer();
  StartWindowManager();
  // The panel once the window manager runs: one mapped while it starts may fall between its
  // look at the windows there and its taking over of new ones, and never be managed.
  WaitForDesktop(false);
  CreatePanel();
  WaitForDesktop(true);
  if (FOptions.Tray) StartTray();
}

X11Desktop::~X11Desktop() = default;

void X11Desktop::DisplayCloser::operator()(Display* display) const {
  XCloseDisplay(display);
}

std::string X11Desktop::Folder() const {
  return FFolder->str();
}

void X11Desktop::StartServer() {
  int fds[2];
  // fds[1] becomes Xvfb's descriptor 3; both ends close on exec, so only that copy reaches Xvfb.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  const std::string screen =
      std::to_string(FOptions.Width) + "x" + std::to_string(FOptions.Height) + "x24";
  // -displayfd: the server takes the first free display number and writes it when it accepts
  // connections.
  try {
    FServer = std::make_unique<Process>(
        std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten",
                                 "tcp", "-noreset"},
        std::vector<std::string>{"PATH=/usr/bin:/bin"}, *FFolder / "xvfb.log", fds[1]);
  } catch (...) {
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  // Closing the parent's write end lets read see end of file should Xvfb exit without writing.
  close(fds[1]);
  std::string number;
  // Collects characters until the newline: "1\n" gives display ":1". A poll timeout just retries;
  // end of file or an error stops with what was read so far.
  for (auto end = Clock::now() + kStartDeadline; Clock::now() < end;) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) Fail("Xvfb did not report a display");
  FDisplayName = ":" + number;
  FDisplay.reset(XOpenDisplay(FDisplayName.c_str()));
  if (!Connection()) Fail("cannot connect to " + FDisplayName);
  // The same for every client; Xlib keeps its own to itself.
  xcb_connection_t* c = xcb_connect(FDisplayName.c_str(), nullptr);
  if (!xcb_connection_has_error(c)) FResourceMask = xcb_get_setup(c)->resource_id_mask;
  xcb_disconnect(c);
  // A mask of 0 means the xcb connection failed, and EmbeddedInTray cannot compare clients without
  // it.
  if (!FResourceMask) Fail("cannot read the server's resource mask");
}

// Creates the folders on every call; the run folder is owner-only, as the XDG base directory
// specification requires of XDG_RUNTIME_DIR.
std::vector<std::string> X11Desktop::Environment() const {
  // The desktop's programs read nothing of the user's: a home and XDG folders of their own.
  const std::string home = *FFolder / "home";
  for (const char* sub : {"", "/config", "/data", "/cache", "/xdg", "/run"})
    std::filesystem::create_directories(home + sub);
  std::filesystem::permissions(home + "/run", std::filesystem::perms::owner_all);
  return {"DISPLAY=" + FDisplayName,
          "PATH=/usr/bin:/bin",
          "HOME=" + home,
          "XDG_CONFIG_HOME=" + home + "/config",
          "XDG_CONFIG_DIRS=" + home + "/xdg",
          "XDG_DATA_HOME=" + home + "/data",
          "XDG_CACHE_HOME=" + home + "/cache",
          "XDG_RUNTIME_DIR=" + home + "/run"};
}

// The configuration is written before openbox starts; its readiness is awaited by WaitForDesktop,
// not here.
void X11Desktop::StartWindowManager() {
  const std::string rc = *FFolder / "openbox-rc.xml";
  std::ofstream(rc) << kOpenboxConfig;
  FWindowManager =
      std::make_unique<Process>(std::vector<std::string>{"openbox", "--config-file", rc},
                                Environment(), *FFolder / "openbox.log");
}

// Ready means an owner of _NET_SYSTEM_TRAY_S0 exists; a trayer that exits first fails at once
// instead of at the deadline.
void X11Desktop::StartTray() {
  if (FTray) return;
  // A dock of its own size at the top right, clear of the panel; no strut, so the work area
  // stays what the panel leaves.
  FTray = std::make_unique<Process>(
      std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype",
                               "request", "--height", "24", "--SetDockType", "true",
                               "--SetPartialStrut", "false", "--transparent", "false"},
      Environment(), *FFolder / "trayer.log");
  for (auto end = Clock::now() + kStartDeadline; Clock::now() < end;
       std::this_thread::sleep_for(20ms)) {
    if (!FTray->Running()) Fail("trayer stopped");
    if (TrayOwner()) return;
  }
  Fail("trayer did not take the tray selection");
}

// Returns only once the server has dropped the tray selection, so the tray is seen gone when it
// returns.
void X11Desktop::StopTray() {
  FTray.reset();
  // The selection goes with the owner's window when the server has cleaned up after it.
  for (auto end = Clock::now() + kStartDeadline; Clock::now() < end && TrayOwner();
       std::this_thread::sleep_for(20ms)) {
  }
  if (TrayOwner()) Fail("the tray selection outlived trayer");
}

// Returns the same address on every call; a second call starts nothing.
std::string X11Desktop::StartSessionBus() {
  const std::string socket = *FFolder / "session-bus";
  const std::string address = "unix:path=" + socket;
  if (FSessionBus) return address;
  const std::string config = *FFolder / "session-bus.conf";
  std::ofstream(config)
      << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>)"
      << address << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
  // --print-address: it writes its address once it accepts connections.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  try {
    FSessionBus = std::make_unique<Process>(
        std::vector<std::string>{"dbus-daemon", "--nofork", "--nopidfile",
                                 "--config-file=" + config, "--print-address=3"},
        Environment(), *FFolder / "session-bus.log", fds[1]);
  } catch (...) {
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  close(fds[1]);
  std::string printed;
  for (auto end = Clock::now() + kStartDeadline; Clock::now() < end;) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    printed += c;
  }
  close(fds[0]);
  // Only that something was printed matters, as proof the daemon listens; the returned address is
  // the one written into its configuration.
  if (printed.empty()) Fail("dbus-daemon did not report its address");
  return address;
}

// The socket file is removed along with the daemon, whether or not the daemon deleted it itself.
void X11Desktop::StopSessionBus() {
  FSessionBus.reset();
  std::filesystem::remove(*FFolder / "session-bus");
}

// 0 (None) when nobody holds the tray selection of screen 0.
unsigned long X11Desktop::TrayOwner() const {
  const Atom selection = AtomOf(Connection(), "_NET_SYSTEM_TRAY_S0");
  return XGetSelectionOwner(Connection(), selection);
}

// True when the window is viewable and its parent, not the root, belongs to the tray owner's
// client. With a mask of 0x1FFFFF, owner 0x1400003 and parent 0x1400021 both keep 0x1400000 and
// match.
bool X11Desktop::EmbeddedInTray(unsigned long window) const {
  const Window owner = TrayOwner();
  if (!owner) return false;
  ErrorTrap trap(Connection());
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  const bool queried = XQueryTree(Connection(), window, &root, &parent, &children, &count);
  if (children) XFree(children);
  XWindowAttributes a;
  if (!queried || trap.Failed() || parent == root ||
      !XGetWindowAttributes(Connection(), window, &a) || a.map_state != IsViewable)
    return false;
  // Windows of one client share the bits above the server's resource mask.
  return (parent & ~FResourceMask) == (owner & ~FResourceMask);
}

// The first item of WM_STATE, the ICCCM state; nullopt for a window that is gone or has no such
// property.
std::optional<long> X11Desktop::WmState(unsigned long window) const {
  ErrorTrap trap(Connection());
  const auto state = LongsOf(Connection(), window, "WM_STATE", AtomOf(Connection(), "WM_STATE"));
  if (trap.Failed() || state.empty()) return std::nullopt;
  return state[0];
}

unsigned long X11Desktop::ActiveWindow() const {
  const auto active =
      LongsOf(Connection(), DefaultRootWindow(Connection()), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  return active.empty() ? 0 : static_cast<unsigned long>(active[0]);
}

// l[2] passes the currently active window as the requester's own active one.
void X11Desktop::RequestActivate(unsigned long window) const {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = AtomOf(Connection(), "_NET_ACTIVE_WINDOW");
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;  // from a pager or task list
  e.xclient.data.l[1] = CurrentTime;
  e.xclient.data.l[2] = static_cast<long>(ActiveWindow());
  XSendEvent(Connection(), DefaultRootWindow(Connection()), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(Connection());
}

// Returns 0 also when the image cannot be read, the same as a black pixel.
unsigned long X11Desktop::PixelAt(int x, int y) const {
  XImage* image =
      XGetImage(Connection(), DefaultRootWindow(Connection()), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0;
  const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;  // a 24-bit TrueColor screen
  XDestroyImage(image);
  return pixel;
}

// Screen -1 is the current one; the flush sends the motion at once instead of with the next
// request.
void X11Desktop::MovePointer(int x, int y) const {
  XTestFakeMotionEvent(Connection(), -1, x, y, CurrentTime);
  XFlush(Connection());
}

// Descends from the root through the child holding the pointer until none is left, giving the
// deepest window; 0 over the bare root or when a window vanished on the way.
unsigned long X11Desktop::WindowUnderPointer() const {
  ErrorTrap trap(Connection());
  Window at = DefaultRootWindow(Connection()), found = 0;
  for (;;) {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, x = 0, y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(Connection(), at, &root, &child, &rx, &ry, &x, &y, &mask) || !child) break;
    found = at = child;
  }
  return trap.Failed() ? 0 : found;
}

// Listening starts on the first call, so requests sent before it are never seen. Each call drains
// every queued event, drops all but _NET_ACTIVE_WINDOW messages and returns those received since
// the previous call.
std::vector<X11Desktop::ActivationRequest> X11Desktop::TakeActivationRequests() {
  const Window root = DefaultRootWindow(Connection());
  if (!FRecordingActivations) {
    // Messages sent to the root for its window manager reach whoever listens to its children.
    XSelectInput(Connection(), root, SubstructureNotifyMask);
    XSync(Connection(), False);
    FRecordingActivations = true;
  }
  XSync(Connection(), False);
  const Atom active = AtomOf(Connection(), "_NET_ACTIVE_WINDOW");
  std::vector<ActivationRequest> requests;
  while (XPending(Connection())) {
    XEvent e;
    XNextEvent(Connection(), &e);
    if (e.type == ClientMessage && e.xclient.message_type == active)
      requests.push_back({e.xclient.window, e.xclient.data.l[0]});
  }
  return requests;
}

void X11Desktop::Press(int x, int y, unsigned button) const {
  MovePointer(x, y);
  XTestFakeButtonEvent(Connection(), button, True, CurrentTime);
  XFlush(Connection());
}

void X11Desktop::Release(unsigned button) const {
  XTestFakeButtonEvent(Connection(), button, False, CurrentTime);
  XFlush(Connection());
}

// count 2 is a double click: the clicks go out back to back with no pause between them.
void X11Desktop::Click(int x, int y, unsigned button, int count) const {
  for (int i = 0; i < count; ++i) {
    Press(x, y, button);
    Release(button);
  }
}

// A keysym with no key on the keymap throws; XSync waits until the server has the press and the
// release.
void X11Desktop::TypeKey(const char* keysym) const {
  const KeyCode code = XKeysymToKeycode(Connection(), XStringToKeysym(keysym));
  if (!code) throw std::runtime_error(std::string("no key for ") + keysym);
  XTestFakeKeyEvent(Connection(), code, True, 0);
  XTestFakeKeyEvent(Connection(), code, False, 0);
  XSync(Connection(), False);
}

void X11Desktop::RequestIconify(unsigned long window) const {
  XIconifyWindow(Connection(), window, DefaultScreen(Connection()));
  XFlush(Connection());
}

// Bottom is the fallback: on a 1024x768 screen a 30-pixel bottom panel is {0, 738, 1024, 30}.
XRectangleOnScreen X11Desktop::PanelRect() const {
  const int size = FOptions.PanelSize, w = FOptions.Width, h = FOptions.Height;
  switch (FOptions.PanelEdge) {
    case ScreenEdge::Left:
      return {0, 0, size, h};
    case ScreenEdge::Right:
      return {w - size, 0, size, h};
    case ScreenEdge::Top:
      return {0, 0, w, size};
    case ScreenEdge::Bottom:
      break;
  }
  return {0, h - size, w, size};
}

void X11Desktop::CreatePanel() {
  // With no panel size there is no panel, and WaitForDesktop expects the whole screen as work
  // area.
  if (FOptions.PanelSize <= 0) return;
  const XRectangleOnScreen r = PanelRect();
  Window root = DefaultRootWindow(Connection());
  FPanel = XCreateSimpleWindow(Connection(), root, r.X, r.Y, static_cast<unsigned>(r.Width),
                               static_cast<unsigned>(r.Height), 0, 0, 0x404040);
  XStoreName(Connection(), FPanel, "panel");
  XSizeHints hints{};
  // User-specified position and size, so the window manager keeps the dock where it is asked to
  // be.
  hints.flags = USPosition | USSize;
  hints.x = r.X;
  hints.y = r.Y;
  hints.width = r.Width;
  hints.height = r.Height;
  XSetWMNormalHints(Connection(), FPanel, &hints);
  SetLongs(Connection(), FPanel, "_NET_WM_WINDOW_TYPE", XA_ATOM,
           {static_cast<long>(AtomOf(Connection(), "_NET_WM_WINDOW_TYPE_DOCK"))});
  // left, right, top, bottom; then the start and end of each along its edge.
  std::vector<long> partial(12, 0);
  const long size = FOptions.PanelSize;
  switch (FOptions.PanelEdge) {
    case ScreenEdge::Left:
      partial[0] = size, partial[4] = 0, partial[5] = FOptions.Height - 1;
      break;
    case ScreenEdge::Right:
      partial[1] = size, partial[6] = 0, partial[7] = FOptions.Height - 1;
      break;
    case ScreenEdge::Top:
      partial[2] = size, partial[8] = 0, partial[9] = FOptions.Width - 1;
      break;
    case ScreenEdge::Bottom:
      partial[3] = size, partial[10] = 0, partial[11] = FOptions.Width - 1;
      break;
  }
  // The four edge widths go into the older _NET_WM_STRUT, and all twelve values into
  // _NET_WM_STRUT_PARTIAL.
  SetLongs(Connection(), FPanel, "_NET_WM_STRUT", XA_CARDINAL,
           std::vector<long>(partial.begin(), partial.begin() + 4));
  SetLongs(Connection(), FPanel, "_NET_WM_STRUT_PARTIAL", XA_CARDINAL, partial);
  XMapWindow(Connection(), FPanel);
  XFlush(Connection());
}

// Waits for openbox to manage windows and, with withPanel, for _NET_WORKAREA to leave out the
// panel: a 30-pixel bottom panel on 1024x768 expects {0, 0, 1024, 738}. Openbox exiting fails at
// once.
void X11Desktop::WaitForDesktop(bool withPanel) {
  Window root = DefaultRootWindow(Connection());
  XRectangleOnScreen expected{0, 0, FOptions.Width, FOptions.Height};
  const XRectangleOnScreen panel = PanelRect();
  if (FOptions.PanelSize > 0 && withPanel) {
    switch (FOptions.PanelEdge) {
      case ScreenEdge::Left:
        expected.X = panel.Right(), expected.Width -= panel.Width;
        break;
      case ScreenEdge::Right:
        expected.Width -= panel.Width;
        break;
      case ScreenEdge::Top:
        expected.Y = panel.Bottom(), expected.Height -= panel.Height;
        break;
      case ScreenEdge::Bottom:
        expected.Height -= panel.Height;
        break;
    }
  }
  bool managed = false;
  // The first remap of the panel comes a second after the wait began, each later one a second
  // after the last.
  auto remap = Clock::now() + 1s;
  for (auto end = Clock::now() + kStartDeadline; Clock::now() < end;
       std::this_thread::sleep_for(20ms)) {
    if (!FWindowManager->Running()) Fail("openbox stopped");
    // Once seen running, openbox is not checked again; only the work area is.
    if (!managed) {
      // The check window names itself: the window manager runs (not a stale property).
      const auto check = LongsOf(Connection(), root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
      if (check.empty()) continue;
      ErrorTrap trap(Connection());
      const auto self = LongsOf(Connection(), static_cast<Window>(check[0]),
                                "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
      // A stale property left on the root would name a window that is gone or does not point at
      // itself; the trap turns the first case into a failed check.
      managed = !trap.Failed() && !self.empty() && self[0] == check[0];
    }
    if (managed && (!withPanel || WorkArea() == expected)) return;
    // A window manager still starting may have let the panel through unmanaged (mapped before it
    // takes over new windows): mapped anew, the panel is its to manage.
    if (managed && withPanel && FPanel && Clock::now() >= remap) {
      XUnmapWindow(Connection(), FPanel);
      XMapWindow(Connection(), FPanel);
      XFlush(Connection());
      remap = Clock::now() + 1s;
    }
  }
  const auto now = WorkArea();
  Fail(managed ? "_NET_WORKAREA does not leave the panel out: " + std::to_string(now.X) + "," +
                     std::to_string(now.Y) + " " + std::to_string(now.Width) + "x" +
                     std::to_string(now.Height)
               : "openbox did not start");
}

// The first desktop's rectangle; an all-zero one when the property is missing or short.
XRectangleOnScreen X11Desktop::WorkArea() const {
  const auto area =
      LongsOf(Connection(), DefaultRootWindow(Connection()), "_NET_WORKAREA", XA_CARDINAL);
  if (area.size() < 4) return {};
  return {static_cast<int>(area[0]), static_cast<int>(area[1]), static_cast<int>(area[2]),
          static_cast<int>(area[3])};
}

// Climbs to the window's ancestor directly below the root, the window manager's frame, so x and y
// are in root coordinates and borders count in the size; nullopt when unmapped or gone.
std::optional<XRectangleOnScreen> X11Desktop::FrameOf(unsigned long window) const {
  ErrorTrap trap(Connection());
  Window at = window;
  for (;;) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(Connection(), at, &root, &parent, &children, &count)) return std::nullopt;
    if (children) XFree(children);
    if (parent == root) break;
    at = parent;
  }
  XWindowAttributes a;
  if (!XGetWindowAttributes(Connection(), at, &a) || trap.Failed() || a.map_state != IsViewable)
    return std::nullopt;
  return XRectangleOnScreen{a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
}

// The client area alone: its origin translated into root coordinates, its size without frame or
// border.
std::optional<XRectangleOnScreen> X11Desktop::GeometryOf(unsigned long window) const {
  ErrorTrap trap(Connection());
  XWindowAttributes a;
  int x = 0, y = 0;
  Window child = 0;
  if (!XGetWindowAttributes(Connection(), window, &a) ||
      !XTranslateCoordinates(Connection(), window, a.root, 0, 0, &x, &y, &child) || trap.Failed())
    return std::nullopt;
  return XRectangleOnScreen{x, y, a.width, a.height};
}

// Left, right, top and bottom, as _NET_FRAME_EXTENTS orders them; anything but four items is
// nullopt.
std::optional<FrameExtents> X11Desktop::FrameExtentsOf(unsigned long window) const {
  ErrorTrap trap(Connection());
  const auto e = LongsOf(Connection(), window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  if (trap.Failed() || e.size() != 4) return std::nullopt;
  return FrameExtents{static_cast<int>(e[0]), static_cast<int>(e[1]), static_cast<int>(e[2]),
                      static_cast<int>(e[3])};
}

// False only once the window is withdrawn or has no WM_STATE and is a direct child of the root
// again, or when it is gone.
bool X11Desktop::Managed(unsigned long window) const {
  ErrorTrap trap(Connection());
  const Atom wmState = AtomOf(Connection(), "WM_STATE");
  const auto state = LongsOf(Connection(), window, "WM_STATE", wmState);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  const bool queried = XQueryTree(Connection(), window, &root, &parent, &children, &count);
  if (children) XFree(children);
  if (trap.Failed() || !queried) return false;
  // Let go of: withdrawn, and given back to the root.
  return (!state.empty() && state[0] != WithdrawnState) || parent != root;
}

// Asking for x and y only gives flags 1 | 1<<8 | 1<<9 | 2<<12 = 8961; values not given are sent as
// 0 with their bits cleared.
void X11Desktop::RequestMoveResize(unsigned long window, std::optional<int> x, std::optional<int> y,
                                   std::optional<int> width, std::optional<int> height) const {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = AtomOf(Connection(), "_NET_MOVERESIZE_WINDOW");
  e.xclient.format = 32;
  // The gravity (north-west: x/y is the frame's corner), which values are given, and the
  // source: 2, a pager, whose requests the window manager carries out as they are.
  long flags = NorthWestGravity | (2L << 12);
  if (x) flags |= 1L << 8;
  if (y) flags |= 1L << 9;
  if (width) flags |= 1L << 10;
  if (height) flags |= 1L << 11;
  e.xclient.data.l[0] = flags;
  e.xclient.data.l[1] = x.value_or(0);
  e.xclient.data.l[2] = y.value_or(0);
  e.xclient.data.l[3] = width.value_or(0);
  e.xclient.data.l[4] = height.value_or(0);
  XSendEvent(Connection(), DefaultRootWindow(Connection()), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(Connection());
}

// A window of another client, carrying its own pid in _NET_WM_PID. Its id goes to standard output
// in hex, and it stays until standard input reaches end of file; returns 1 when DISPLAY names no
// reachable server.
int RunOtherClientWindow() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  const Window w =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 300, 200, 200, 150, 0, 0, 0xFFFFFF);
  XStoreName(display, w, "another program");
  SetLongs(display, w, "_NET_WM_PID", XA_CARDINAL, {static_cast<long>(getpid())});
  XMapWindow(display, w);
  XSync(display, False);
  std::printf("%lx\n", w);
  std::fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  XCloseDisplay(display);
  return 0;
}

// One section per helper in a fixed order; helpers never started give empty sections.
std::string X11Desktop::Logs() const {
  return "--- xvfb.log\n" + ReadFile(*FFolder / "xvfb.log") + "--- openbox.log\n" +
         ReadFile(*FFolder / "openbox.log") + "--- trayer.log\n" +
         ReadFile(*FFolder / "trayer.log") + "--- session-bus.log\n" +
         ReadFile(*FFolder / "session-bus.log");
}

void X11Desktop::Fail(const std::string& what) const {
  throw std::runtime_error("X11Desktop: " + what + "\n" + Logs());
}

}  // namespace testsupport
