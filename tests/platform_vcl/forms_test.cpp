/*
 * Checks forms and controls on Qt's offscreen platform. CreateForm must set the program-wide
 * variable before the constructor runs, and must null it when construction throws. Without a frame
 * the outer and client sizes are the same. A form built on another control's handle becomes that
 * control's child. WindowProc sees what Perform sends. The tests also check which accessibility
 * roles, names and first focus forms and controls give. The tests share only the application
 * object and the global form pointers, and each test sets those pointers back itself.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QWidget>
#include <stdexcept>

#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Native.h"

namespace {

// CreateForm is handed these variables by reference. The recording form reads gRecording from
// inside its own construction, so the test can tell whether the variable already pointed at the
// new object by then.
class TRecordingForm;
TRecordingForm* gRecording = nullptr;
bool gSawItselfInConstructor = false;
bool gSawItselfInOnCreate = false;

// Looks at the program-wide variable from its constructor and its creation event.
class TRecordingForm : public TForm {
 public:
  explicit TRecordingForm(TComponent* owner) : TForm(owner) {
    // This is true only if CreateForm stored the new object's address in gRecording before the
    // constructor body ran.
    gSawItselfInConstructor = gRecording == this;
    OnCreate = [this](TObject*) { gSawItselfInOnCreate = gRecording == this; };
  }
};

class TFailingForm : public TForm {
 public:
  // The constructor always throws, so no TFailingForm is ever fully built.
  explicit TFailingForm(TComponent* owner) : TForm(owner) { throw std::runtime_error("design"); }
};
TFailingForm* gFailing = nullptr;

TEST(FormCreation, TheProgramWideVariableIsSetBeforeTheConstructorRuns) {
  Application->CreateForm(gRecording);
  EXPECT_TRUE(gSawItselfInConstructor);
  EXPECT_TRUE(gSawItselfInOnCreate);
  Free(gRecording);
  gRecording = nullptr;
}

TEST(FormCreation, AFailedConstructionLeavesTheVariableNull) {
  // The variable starts out non-null and is never dereferenced, so the test can see that
  // CreateForm writes null into it when the constructor throws.
  gFailing = reinterpret_cast<TFailingForm*>(0x1);
  EXPECT_THROW(Application->CreateForm(gFailing), std::runtime_error);
  EXPECT_EQ(gFailing, nullptr);
}

TEST(FormSizes, OuterAndClientSizeWithoutAFrameAreEqual) {
  // Qt's offscreen platform draws no frame; the window-manager case runs under Xvfb.
  TForm form(nullptr);
  form.SetBounds(10, 20, 165, 429);
  EXPECT_EQ(form.Left(), 10);
  EXPECT_EQ(form.Top(), 20);
  EXPECT_EQ(form.Width(), 165);
  EXPECT_EQ(form.Height(), 429);
  // With no frame the client size equals the outer size. SetClientSize(200, 100) therefore also
  // makes Width 200.
  EXPECT_EQ(form.ClientWidth(), 165);
  EXPECT_EQ(form.ClientHeight(), 429);
  form.SetClientSize(200, 100);
  EXPECT_EQ(form.Width(), 200);
  EXPECT_EQ(form.ClientHeight(), 100);
}

TEST(FormInsideAWindow, LivesInTheGivenControlAndIsPlacedInItsCoordinates) {
  TForm host(nullptr);
  host.SetBounds(0, 0, 300, 200);
  auto* panel = new TPanel(&host);
  panel->SetParent(&host);
  panel->SetBounds(8, 16, 249, 57);
  // The form is built from the panel's handle rather than from an owner. It becomes a child widget
  // of the panel and not a window of its own, and its bounds are taken in the panel's coordinates.
  // Its origin (0, 0) therefore maps to the panel's (8, 16) in the host.
  TForm inner(panel->Handle());
  EXPECT_EQ(vcl::NativeWidget(&inner)->parentWidget(), vcl::NativeWidget(panel));
  EXPECT_FALSE(vcl::NativeWidget(&inner)->isWindow());
  inner.SetBounds(0, 0, panel->Width(), panel->Height());
  EXPECT_EQ(inner.Width(), 249);
  EXPECT_EQ(inner.ClientHeight(), 57);
  host.Show();
  inner.Show();
  EXPECT_EQ(vcl::NativeWidget(&inner)->mapTo(vcl::NativeWidget(&host), QPoint(0, 0)),
            QPoint(8, 16));
  host.Hide();
}

TEST(FormInsideAWindow, AnUnknownHandleGivesATopLevelWindow) {
  // A handle that belongs to no control gives an ordinary top-level window rather than a failure.
  TForm form(reinterpret_cast<HWND>(0x7FFF0000));
  EXPECT_TRUE(vcl::NativeWidget(&form)->isWindow());
}

TEST(FormMessages, ProposedRectanglesPassThroughTheProcedureHook) {
  TForm form(nullptr);
  std::vector<UINT> seen;
  TWndMethod old = form.WindowProc;
  // The hook records each message and rewrites the proposed top edge before passing the message
  // on. Because Perform goes through WindowProc, r is changed in place: {1,2,3,4} comes back with
  // top 0. Exactly one message, WM_SIZING, is seen.
  form.WindowProc = [&](TMessage& m) {
    seen.push_back(m.Msg);
    if (m.Msg == WM_SIZING) reinterpret_cast<RECT*>(m.LParam)->top = 0;
    old(m);
  };
  RECT r{1, 2, 3, 4};
  form.Perform(WM_SIZING, WMSZ_TOP, reinterpret_cast<LPARAM>(&r));
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(seen, std::vector<UINT>{WM_SIZING});
}

struct RoleCase {
  TBorderStyle style;
  QAccessible::Role role;
};

class FormRole : public testing::TestWithParam<RoleCase> {};

// Every border style except bsDialog gives the Window role, and bsDialog gives Dialog. The caption
// becomes the accessible name.
TEST_P(FormRole, WindowsAreFramesAndDialogsDialogsNeverFillers) {
  TForm form(nullptr);
  form.SetBorderStyle(GetParam().style);
  form.SetCaption("Options");
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(vcl::NativeWidget(&form));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->role(), GetParam().role);
  EXPECT_EQ(a->text(QAccessible::Name).toStdString(), "Options");
}

INSTANTIATE_TEST_SUITE_P(Styles, FormRole,
                         testing::Values(RoleCase{bsSizeable, QAccessible::Window},
                                         RoleCase{bsSizeToolWin, QAccessible::Window},
                                         RoleCase{bsNone, QAccessible::Window},
                                         RoleCase{bsDialog, QAccessible::Dialog}));

TEST(ControlAccessibility, ALabelWithoutTextIsDecorationAndOneWithTextIsRead) {
  TForm form(nullptr);
  auto* strip = new TLabel(&form);
  strip->SetParent(&form);
  strip->SetColor(clSkyBlue);
  auto* label = new TLabel(&form);
  label->SetParent(&form);
  label->SetCaption("Hot Key");
  form.Show();
  QAccessibleInterface* s = QAccessible::queryAccessibleInterface(vcl::NativeWidget(strip));
  QAccessibleInterface* l = QAccessible::queryAccessibleInterface(vcl::NativeWidget(label));
  ASSERT_TRUE(s && l);
  // A label with only a colour and no caption is reported as invisible with NoRole, so a screen
  // reader skips it. A label with a caption is StaticText named by that caption.
  EXPECT_TRUE(s->state().invisible);
  EXPECT_EQ(s->role(), QAccessible::NoRole);
  EXPECT_FALSE(l->state().invisible);
  EXPECT_EQ(l->role(), QAccessible::StaticText);
  EXPECT_EQ(l->text(QAccessible::Name).toStdString(), "Hot Key");
  form.Hide();
}

TEST(ControlAccessibility, TheFirstFocusSkipsToolButtonsAndGoesToTheFirstWindowedControl) {
  TForm form(nullptr);
  auto* bar = new TToolBar(&form);
  bar->SetParent(&form);
  bar->SetAlign(alTop);
  auto* button = new TToolButton(&form);
  button->SetParent(bar);
  auto* tree = new TTreeView(&form);
  tree->SetParent(&form);
  tree->SetAlign(alClient);
  form.Show();
  form.BringToFront();
  // Focus arrives through the event loop, so the loop runs up to 50 times until the tree has it.
  // The failure message names the focused widget's class and whether the form is active.
  for (int i = 0; i < 50 && !tree->Focused(); ++i) Application->ProcessMessages();
  QWidget* f = QApplication::focusWidget();
  EXPECT_TRUE(tree->Focused()) << (f ? f->metaObject()->className() : "none") << " "
                               << form.Active();
  form.Hide();
}

}  // namespace
