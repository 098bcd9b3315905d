// Forms on a real X server under a real window manager (openbox) with a panel at the bottom:
// the outer rectangle is the frame's, a window placed at the bottom right of the work area lies
// inside it, and the window manager's moves and resizes pass through WindowProc.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Native.h"
#include "tests/common/x11_desktop.h"

namespace testsupport {
void PrintTo(const XRectangleOnScreen& r, std::ostream* out) {
  *out << "(" << r.X << "," << r.Y << " " << r.Width << "x" << r.Height << ")";
}
}  // namespace testsupport

#ifdef __SANITIZE_ADDRESS__
// Qt's xcb start-up runs libxkbcommon-x11, whose strndup of an atom name reads past what strict
// string checks allow; that is the system library's, not ours.
extern "C" const char* __asan_default_options() {
  return "intercept_strndup=0";
}
#endif

namespace {

using testsupport::XRectangleOnScreen;
using namespace std::chrono_literals;

testsupport::X11Desktop* gDesktop = nullptr;

XRectangleOnScreen ToScreenRect(const RECT& r) {
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// Polls the event loop until the condition holds or a generous deadline passes.
bool WaitFor(const std::function<bool()>& done) {
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
       QThread::msleep(10)) {
    QCoreApplication::processEvents();
    if (done()) return true;
  }
  return done();
}

// Waits for the X server alone, the form hearing nothing meanwhile.
bool WaitForServer(const std::function<bool()>& done) {
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
       QThread::msleep(10))
    if (done()) return true;
  return done();
}

// Lets reports that are still on their way between the server, the window manager and Qt
// arrive, so that a check after it sees them.
void Drain() {
  for (auto end = std::chrono::steady_clock::now() + 500ms; std::chrono::steady_clock::now() < end;
       QThread::msleep(10))
    QCoreApplication::processEvents();
}

struct Report {
  UINT Msg;
  WPARAM Edge;
  RECT Rect;
};

// A sizeable tool window built like the program's main window: a bottom-aligned status bar of
// 19 pixels and a tree filling the rest.
class FormOnDesktop : public testing::Test {
 protected:
  static constexpr int kWidth = 165, kHeight = 429;

  FormOnDesktop() {
    form.reset(new TForm(static_cast<TComponent*>(nullptr)));
    form->SetCaption("Frame test");
    form->SetBorderStyle(bsSizeToolWin);
    form->SetBounds(0, 0, kWidth, kHeight);
    status = new TStatusBar(form.get());
    status->SetParent(form.get());
    status->SetAlign(alBottom);
    status->SetSimplePanel(true);
    tree = new TTreeView(form.get());
    tree->SetParent(form.get());
    tree->SetAlign(alClient);
    TWndMethod previous = form->WindowProc;
    form->WindowProc = [this, previous](TMessage& m) {
      if (m.Msg == WM_MOVING || m.Msg == WM_SIZING) {
        RECT* r = reinterpret_cast<RECT*>(m.LParam);
        reports.push_back({m.Msg, m.WParam, *r});
        if (hook) hook(m.Msg, *r);
      }
      previous(m);
    };
  }

  unsigned long Window() const { return vcl::NativeWidget(form.get())->winId(); }
  std::optional<XRectangleOnScreen> Frame() const { return gDesktop->FrameOf(Window()); }
  XRectangleOnScreen Outer() const {
    return {form->Left(), form->Top(), form->Width(), form->Height()};
  }
  // The window manager has framed the window, and the frame is where the form says it is.
  bool FramedAt(const XRectangleOnScreen& where) const {
    return gDesktop->FrameExtentsOf(Window()) && Frame() == where && Outer() == where;
  }
  void ShowAt(const XRectangleOnScreen& where) {
    form->SetBounds(where.X, where.Y, where.Width, where.Height);
    form->Show();
    ASSERT_TRUE(WaitFor([&] { return FramedAt(where); }))
        << "frame " << testing::PrintToString(Frame()) << ", form "
        << testing::PrintToString(Outer()) << ", wanted " << testing::PrintToString(where);
    Drain();
    reports.clear();
  }

  std::vector<Report> reports;
  std::function<void(UINT, RECT&)> hook;
  // Last, so that it goes first: its procedure refers to the members above.
  struct FreeForm {
    void operator()(TForm* f) const { Free(f); }
  };
  std::unique_ptr<TForm, FreeForm> form;
  TStatusBar* status = nullptr;
  TTreeView* tree = nullptr;
};

TEST_F(FormOnDesktop, PlacedAtTheBottomRightOfTheWorkAreaLiesWhollyInsideIt) {
  const XRectangleOnScreen area = gDesktop->WorkArea();
  ASSERT_EQ(Screen->WorkAreaWidth(), area.Width);
  ASSERT_EQ(Screen->WorkAreaHeight(), area.Height);
  // As the program places its main window: the work area's size, not its position.
  form->SetLeft(Screen->WorkAreaWidth() - form->Width());
  form->SetTop(Screen->WorkAreaHeight() - form->Height());
  const XRectangleOnScreen wanted{area.Width - kWidth, area.Height - kHeight, kWidth, kHeight};
  EXPECT_EQ(Outer(), wanted);
  form->Show();

  ASSERT_TRUE(WaitFor([&] { return FramedAt(wanted); }))
      << "frame " << testing::PrintToString(Frame()) << ", form " << testing::PrintToString(Outer())
      << ", wanted " << testing::PrintToString(wanted);
  Drain();
  const auto frame = Frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame, wanted);
  EXPECT_EQ(Outer(), wanted);
  EXPECT_TRUE(area.Contains(*frame));

  // The client window and the status bar at its bottom, as the X server and Qt see them.
  const auto client = gDesktop->GeometryOf(Window());
  ASSERT_TRUE(client);
  EXPECT_TRUE(area.Contains(*client)) << testing::PrintToString(*client);
  QWidget* bar = vcl::NativeWidget(status);
  const QPoint barBottom = bar->mapToGlobal(QPoint(0, bar->height()));  // exclusive
  EXPECT_EQ(bar->height(), 19);
  EXPECT_EQ(bar->width(), form->ClientWidth());
  EXPECT_LE(barBottom.y(), area.Bottom());
  EXPECT_EQ(barBottom.y(), client->Bottom());
  for (const Report& r : reports)
    ADD_FAILURE() << "the program's own placement was reported as the window manager's: "
                  << (r.Msg == WM_MOVING ? "WM_MOVING " : "WM_SIZING ")
                  << testing::PrintToString(ToScreenRect(r.Rect));
  std::cout << "work area " << testing::PrintToString(area) << ", frame "
            << testing::PrintToString(*frame) << ", client " << testing::PrintToString(*client)
            << ", status bar bottom " << barBottom.y() << "\n";
}

TEST_F(FormOnDesktop, WidthAndHeightAreOuterClientWidthAndHeightInner) {
  EXPECT_EQ(form->Width(), kWidth);
  EXPECT_EQ(form->Height(), kHeight);
  ShowAt({200, 150, kWidth, kHeight});
  const auto extents = gDesktop->FrameExtentsOf(Window());
  const auto client = gDesktop->GeometryOf(Window());
  ASSERT_TRUE(extents && client);
  ASSERT_GT(extents->Top, 0) << "openbox gave the window no title bar";
  EXPECT_EQ(form->Width(), kWidth);
  EXPECT_EQ(form->Height(), kHeight);
  EXPECT_EQ(form->ClientWidth(), kWidth - extents->Left - extents->Right);
  EXPECT_EQ(form->ClientHeight(), kHeight - extents->Top - extents->Bottom);
  EXPECT_EQ(form->ClientWidth(), client->Width);
  EXPECT_EQ(form->ClientHeight(), client->Height);

  // New bounds while hidden: the outer size is what was set, the inner leaves the frame out,
  // and showing again frames it so. (Shown again before the window manager has let go of it, a
  // window may stay unmanaged: ICCCM's withdrawal race, which Qt does not wait out.)
  form->Hide();
  ASSERT_TRUE(WaitFor([&] { return !gDesktop->Managed(Window()); }));
  const XRectangleOnScreen again{300, 100, 200, 300};
  form->SetBounds(again.X, again.Y, again.Width, again.Height);
  EXPECT_EQ(Outer(), again);
  EXPECT_EQ(form->ClientWidth(), again.Width - extents->Left - extents->Right);
  EXPECT_EQ(form->ClientHeight(), again.Height - extents->Top - extents->Bottom);
  form->Show();
  EXPECT_TRUE(WaitFor([&] { return FramedAt(again); }))
      << "frame " << testing::PrintToString(Frame()) << ", form "
      << testing::PrintToString(Outer());

  // The inner size set directly: the frame comes on top of it.
  form->SetClientSize(180, 350);
  const XRectangleOnScreen sized{again.X, again.Y, 180 + extents->Left + extents->Right,
                                 350 + extents->Top + extents->Bottom};
  EXPECT_EQ(Outer(), sized);
  EXPECT_TRUE(WaitFor([&] { return FramedAt(sized); }))
      << "frame " << testing::PrintToString(Frame()) << ", form "
      << testing::PrintToString(Outer());
  EXPECT_EQ(form->ClientWidth(), 180);
  EXPECT_EQ(form->ClientHeight(), 350);
}

TEST_F(FormOnDesktop, WindowManagersMoveIsProposedThroughWmMovingAndTheHookWins) {
  const XRectangleOnScreen start{200, 150, kWidth, kHeight};
  ShowAt(start);
  // The hook pins the window's top: it may only move sideways.
  hook = [&](UINT msg, RECT& r) {
    if (msg != WM_MOVING) return;
    const int height = r.bottom - r.top;
    r.top = start.Y;
    r.bottom = start.Y + height;
  };
  gDesktop->RequestMoveResize(Window(), 60, 90, std::nullopt, std::nullopt);

  const XRectangleOnScreen pinned{60, start.Y, kWidth, kHeight};
  EXPECT_TRUE(WaitFor([&] { return !reports.empty() && FramedAt(pinned); }))
      << "frame " << testing::PrintToString(Frame()) << ", form " << testing::PrintToString(Outer())
      << ", reports " << reports.size();
  Drain();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0].Msg, WM_MOVING);
  EXPECT_EQ(ToScreenRect(reports[0].Rect), (XRectangleOnScreen{60, 90, kWidth, kHeight}));
  // Applying the hook's rectangle is the program's own move: not reported again.
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_EQ(Frame(), pinned);
  EXPECT_EQ(Outer(), pinned);
}

struct ResizeCase {
  const char* Name;
  int DLeft, DTop, DWidth, DHeight;  // of the outer rectangle
  WPARAM Edge;
};
void PrintTo(const ResizeCase& c, std::ostream* out) {
  *out << c.Name;
}

class WindowManagersResize : public FormOnDesktop,
                             public testing::WithParamInterface<ResizeCase> {};

TEST_P(WindowManagersResize, IsProposedThroughWmSizingAndTheHookWins) {
  const ResizeCase c = GetParam();
  const XRectangleOnScreen start{300, 150, kWidth, kHeight};
  ShowAt(start);
  const int clientWidth = form->ClientWidth(), clientHeight = form->ClientHeight();
  // The hook keeps the top and right edges where they are; the size is the window manager's.
  hook = [&](UINT msg, RECT& r) {
    if (msg != WM_SIZING) return;
    const int width = r.right - r.left, height = r.bottom - r.top;
    r.right = start.Right();
    r.left = r.right - width;
    r.top = start.Y;
    r.bottom = r.top + height;
  };
  gDesktop->RequestMoveResize(Window(), start.X + c.DLeft, start.Y + c.DTop, clientWidth + c.DWidth,
                              clientHeight + c.DHeight);

  const XRectangleOnScreen proposed{start.X + c.DLeft, start.Y + c.DTop, kWidth + c.DWidth,
                                    kHeight + c.DHeight};
  const XRectangleOnScreen kept{start.Right() - proposed.Width, start.Y, proposed.Width,
                                proposed.Height};
  EXPECT_TRUE(WaitFor([&] { return !reports.empty() && FramedAt(kept); }))
      << "frame " << testing::PrintToString(Frame()) << ", form " << testing::PrintToString(Outer())
      << ", reports " << reports.size();
  Drain();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0].Msg, WM_SIZING);
  EXPECT_EQ(reports[0].Edge, c.Edge);
  EXPECT_EQ(ToScreenRect(reports[0].Rect), proposed);
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_EQ(Frame(), kept);
  EXPECT_EQ(Outer(), kept);
  EXPECT_EQ(form->ClientWidth(), clientWidth + c.DWidth);
  EXPECT_EQ(form->ClientHeight(), clientHeight + c.DHeight);
}

INSTANTIATE_TEST_SUITE_P(Edges, WindowManagersResize,
                         testing::Values(ResizeCase{"BottomRight", 0, 0, 40, 30, WMSZ_BOTTOMRIGHT},
                                         ResizeCase{"Left", -40, 0, 40, 0, WMSZ_LEFT},
                                         ResizeCase{"Top", 0, -30, 0, 30, WMSZ_TOP},
                                         ResizeCase{"TopLeft", -20, -30, 20, 30, WMSZ_TOPLEFT}),
                         [](const testing::TestParamInfo<ResizeCase>& info) {
                           return std::string(info.param.Name);
                         });

TEST_F(FormOnDesktop, ProgramsOwnMovesAndResizesAreNotTheWindowManagers) {
  ShowAt({200, 150, kWidth, kHeight});
  // Each change is made before the form has heard of the one before it: the window manager has
  // carried that out, and its reports reach the form only after the next change is asked for
  // (Qt would fold them into a later report if that were there already).
  const std::vector<XRectangleOnScreen> steps{{320, 150, kWidth, kHeight},
                                              {320, 100, kWidth, kHeight},
                                              {320, 100, 200, kHeight},
                                              {250, 120, 210, 400}};
  for (const XRectangleOnScreen& step : steps) {
    form->SetBounds(step.X, step.Y, step.Width, step.Height);
    EXPECT_EQ(Outer(), step);
    QCoreApplication::processEvents();
    EXPECT_TRUE(WaitForServer([&] { return Frame() == step; }))
        << "frame " << testing::PrintToString(Frame()) << ", wanted "
        << testing::PrintToString(step);
  }
  const XRectangleOnScreen last = steps.back();
  EXPECT_TRUE(WaitFor([&] { return FramedAt(last); }))
      << "frame " << testing::PrintToString(Frame()) << ", form "
      << testing::PrintToString(Outer());
  Drain();
  EXPECT_EQ(Frame(), last);
  EXPECT_EQ(Outer(), last);
  for (const Report& r : reports)
    ADD_FAILURE() << (r.Msg == WM_MOVING ? "WM_MOVING " : "WM_SIZING ")
                  << testing::PrintToString(ToScreenRect(r.Rect));
}

}  // namespace

// The desktop comes up before the application object connects to it; listing the tests needs
// neither.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  std::unique_ptr<testsupport::X11Desktop> desktop;
  try {
    desktop = std::make_unique<testsupport::X11Desktop>();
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
  gDesktop = desktop.get();
  int result;
  {
    TApplication application(argc, argv);
    result = RUN_ALL_TESTS();
  }
  gDesktop = nullptr;
  return result;
}
