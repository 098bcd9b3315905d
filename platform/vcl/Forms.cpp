#include "platform/vcl/Forms.h"

#include "platform/vcl/ControlWindow.h"
#include "platform/vcl/Foreground.h"
#include "platform/vcl/Native.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/WindowFrame.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QEventLoop>
#include <QFileInfo>
#include <QFont>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "platform/win32/messagebox.h"
#include "platform/win32/strings.h"

TApplication* Application = nullptr;
TScreen* Screen = nullptr;

namespace {

// Messages posted to a window from any thread travel as Qt events to this dispatcher, which
// lives on the main thread and looks the window up again when the event arrives.
class PostedMessage : public QEvent {
 public:
  static QEvent::Type Kind() {
    static const int kind = QEvent::registerEventType();
    return static_cast<QEvent::Type>(kind);
  }
  PostedMessage(HWND window, UINT message, WPARAM w, LPARAM l)
      : QEvent(Kind()), Window(window), Message(message), W(w), L(l) {}
  HWND Window;
  UINT Message;
  WPARAM W;
  LPARAM L;
};

class Dispatcher : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() != PostedMessage::Kind()) return QObject::event(e);
    auto* m = static_cast<PostedMessage*>(e);
    SendMessageW(m->Window, m->Message, m->W, m->L);
    return true;
  }
};

Dispatcher* TheDispatcher() {
  static Dispatcher* d = nullptr;
  if (!d) d = new Dispatcher;  // created on the main thread by the first window
  return d;
}

class FormWindow : public vcl::ControlWindow {
 public:
  FormWindow(TForm* form, Dispatcher* dispatcher) : ControlWindow(form), FDispatcher(dispatcher) {}
  void SetHandle(HWND h) { FHandle = h; }
  TForm* Form() const { return static_cast<TForm*>(FControl); }

  void Post(UINT message, WPARAM w, LPARAM l) override {
    QCoreApplication::postEvent(FDispatcher, new PostedMessage(FHandle, message, w, l));
  }
  LRESULT Send(UINT message, WPARAM w, LPARAM l) override {
    return Form() ? Form()->Perform(message, w, l) : 0;
  }
  LONG GetLong(int index) override { return index == GWL_EXSTYLE ? FExStyle : 0; }
  LONG SetLong(int index, LONG value) override {
    if (index != GWL_EXSTYLE) return 0;
    LONG old = FExStyle;
    FExStyle = value;
    return old;
  }
  BOOL Show(int command) override {
    TForm* form = Form();
    if (!form) return FALSE;
    BOOL was = form->Visible();
    if (command == SW_HIDE) {
      form->Hide();
    } else if (command == SW_SHOWNA || command == SW_SHOWNOACTIVATE) {
      QWidget* w = vcl::NativeWidget(form);
      w->setAttribute(Qt::WA_ShowWithoutActivating, true);
      form->Show();
      w->setAttribute(Qt::WA_ShowWithoutActivating, false);
    } else {
      form->Show();
    }
    return was;
  }
  BOOL SetForeground() override {
    if (!Form()) return FALSE;
    Form()->BringToFront();
    return TRUE;
  }

 private:
  Dispatcher* FDispatcher;
  HWND FHandle = nullptr;
  LONG FExStyle = 0;
};

class QtMessageBoxPresenter : public win32::MessageBoxPresenter {
 public:
  int Present(HWND, const std::u16string& text, const std::u16string& caption, UINT type) override {
    QMessageBox box;
    box.setWindowTitle(QString::fromUtf16(caption.data(), static_cast<qsizetype>(caption.size())));
    box.setText(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
    switch (type & 0xF0) {
      case MB_ICONERROR:
        box.setIcon(QMessageBox::Critical);
        break;
      case MB_ICONWARNING:
        box.setIcon(QMessageBox::Warning);
        break;
      case MB_ICONINFORMATION:
        box.setIcon(QMessageBox::Information);
        break;
      case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
      default:
        box.setIcon(QMessageBox::NoIcon);
        break;
    }
    // Task- and system-modal boxes block every window of the program.
    box.setWindowModality(Qt::ApplicationModal);
    switch (type & 0x0F) {
      case MB_OKCANCEL:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
      case MB_YESNO:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
      default:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    box.setAccessibleName(box.windowTitle());
    switch (box.exec()) {
      case QMessageBox::Cancel:
        return IDCANCEL;
      case QMessageBox::Yes:
        return IDYES;
      case QMessageBox::No:
        return IDNO;
      default:
        return IDOK;
    }
  }
};

class ApplicationWindowObject : public win32::WindowObject {
 public:
  void Post(UINT, WPARAM, LPARAM) override {}
  LRESULT Send(UINT, WPARAM, LPARAM) override { return 0; }
  LONG GetLong(int index) override {
    return index == GWL_EXSTYLE && Application ? Application->ExStyle() : 0;
  }
  LONG SetLong(int index, LONG value) override;
  BOOL Show(int command) override {
    if (!Application) return FALSE;
    if (command == SW_HIDE)
      Application->Minimize();
    else if (command != SW_SHOWNA && command != SW_SHOWNOACTIVATE)
      Application->Restore();
    return TRUE;
  }
  BOOL SetForeground() override {
    if (Application) Application->BringToFront();
    return TRUE;
  }
};

}  // namespace

class ApplicationWindow {
 public:
  static LONG SetExStyle(LONG value) {
    LONG old = Application->FExStyle;
    Application->FExStyle = value;
    return old;
  }
};

LONG ApplicationWindowObject::SetLong(int index, LONG value) {
  if (index != GWL_EXSTYLE || !Application) return 0;
  return ApplicationWindow::SetExStyle(value);
}

// ---- TForm

namespace {

RECT RectOf(const QRect& r) {
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool IsEmpty(const RECT& frame) {
  return !frame.left && !frame.top && !frame.right && !frame.bottom;
}

// The frame widths the window manager gave the last framed window: the best guess for a window
// it has not framed yet.
RECT gLastFrame{0, 0, 0, 0};

// The window's own rectangle inside a frame: what we ask the window system for, whatever the
// window manager makes of the frame.
RECT InnerOf(const RECT& outer, const RECT& widths) {
  return {outer.left + widths.left, outer.top + widths.top, outer.right - widths.right,
          outer.bottom - widths.bottom};
}

// Whether a reported rectangle is one the window passes through on its way to what we asked
// for: each request may arrive as a move and a resize of its own, so any position and any size
// of those states.
bool OnItsWay(const std::vector<RECT>& pending, const RECT& r) {
  bool position = false, size = false;
  for (const RECT& p : pending) {
    position = position || (p.left == r.left && p.top == r.top);
    size = size || (p.right - p.left == r.right - r.left && p.bottom - p.top == r.bottom - r.top);
  }
  return position && size;
}

QWidget* NewFormWidget(HWND parentWindow) {
  if (TWinControl* parent = vcl::ControlOfHandle(parentWindow))
    return new QWidget(vcl::NativeWidget(parent));
  return new QWidget(nullptr, Qt::Window);
}

}  // namespace

TForm::TForm(TComponent* owner) : TWinControl(owner, new QWidget(nullptr, Qt::Window)) {
  Register();
}

TForm::TForm(HWND parentWindow) : TWinControl(nullptr, NewFormWidget(parentWindow)) {
  FEmbedded = !vcl::NativeWidget(this)->isWindow();
  FBorderStyle = FEmbedded ? bsNone : bsSizeable;
  Register();
}

void TForm::Register() {
  QWidget* w = vcl::NativeWidget(this);
  w->setAttribute(Qt::WA_QuitOnClose, false);
  w->setProperty(vcl::kAccessibleRoleProperty, static_cast<int>(QAccessible::Window));
  auto window = std::make_shared<FormWindow>(this, TheDispatcher());
  HWND handle = win32::RegisterWindow(window);
  window->SetHandle(handle);
  AssignHandle(handle);
  WindowProc = [this](TMessage& m) { DefaultWindowProc(m); };
  new vcl::EventHook(this, w, [this](QEvent* e) { return HandleEvent(e); });
  ApplyWindowFlags();
  TControl::SetVisible(false);
  FBounds = RectOf(w->geometry());  // the toolkit's default until the window is given its own
}

TForm::~TForm() {
  if (Application) Application->FormDestroyed(this);
  // Messages that arrive from now on find no form.
  if (auto w = std::dynamic_pointer_cast<vcl::ControlWindow>(win32::LookupWindow(Handle())))
    w->Detach();
}

void TForm::BeforeDestruction() {
  if (FDestroyReported) return;
  FDestroyReported = true;
  if (OnDestroy) OnDestroy(this);
}

void TForm::DoCreate() {
  if (OnCreate) OnCreate(this);
}

void TForm::ApplyCaption() {
  TControl::ApplyCaption();
  vcl::NativeWidget(this)->setWindowTitle(vcl::ToQString(Caption()));
}

void TForm::ApplyWindowFlags() {
  QWidget* w = vcl::NativeWidget(this);
  w->setProperty(
      vcl::kAccessibleRoleProperty,
      static_cast<int>(FBorderStyle == bsDialog ? QAccessible::Dialog : QAccessible::Window));
  if (FEmbedded) return;  // a window inside another has no frame of its own
  Qt::WindowFlags flags = Qt::Window;
  switch (FBorderStyle) {
    case bsNone:
      flags |= Qt::FramelessWindowHint;
      break;
    case bsToolWindow:
    case bsSizeToolWin:
      flags = Qt::Tool;
      break;
    case bsDialog:
      flags = Qt::Dialog;
      break;
    default:
      break;
  }
  if (!(FBorderIcons & biSystemMenu))
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;  // no close box
  if (Application && (Application->ExStyle() & WS_EX_TOOLWINDOW)) flags |= Qt::Tool;
  if (FFormStyle == fsStayOnTop) flags |= Qt::WindowStaysOnTopHint;
  const bool visible = w->isVisible();
  w->setWindowFlags(flags);
  if (FBorderStyle == bsSizeable || FBorderStyle == bsSizeToolWin) {
    w->setMinimumSize(0, 0);
    w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
  if (visible) w->show();
}

void TForm::SetBorderStyle(TBorderStyle style) {
  FBorderStyle = style;
  ApplyWindowFlags();
}

void TForm::SetBorderIcons(TBorderIcons icons) {
  FBorderIcons = icons;
  ApplyWindowFlags();
}

TModalResult TForm::ShowModal() {
  QWidget* w = vcl::NativeWidget(this);
  FModalResult = mrNone;
  w->setWindowModality(Qt::ApplicationModal);
  Show();
  BringToFront();
  QEventLoop loop;
  FModalLoop = &loop;
  if (FModalResult == mrNone) loop.exec();
  FModalLoop = nullptr;
  Hide();
  w->setWindowModality(Qt::NonModal);
  return FModalResult;
}

void TForm::SetModalResult(TModalResult result) {
  FModalResult = result;
  if (FModalLoop && result != mrNone) FModalLoop->quit();
}

TButton* TForm::FindButton(bool cancel) const {
  std::vector<const TWinControl*> pending{this};
  while (!pending.empty()) {
    const TWinControl* c = pending.back();
    pending.pop_back();
    for (int i = 0; i < c->ControlCount(); ++i) {
      TControl* child = c->Controls(i);
      if (auto* b = dynamic_cast<TButton*>(child)) {
        if ((cancel ? b->Cancel() : b->Default()) && b->Visible() && b->Enabled()) return b;
      } else if (auto* w = dynamic_cast<TWinControl*>(child)) {
        pending.push_back(w);
      }
    }
  }
  return nullptr;
}

bool TForm::PressDefaultButton() {
  TButton* b = FindButton(false);
  if (b) b->Click();
  return b != nullptr;
}

bool TForm::PressCancelButton() {
  TButton* b = FindButton(true);
  if (b) b->Click();
  return b != nullptr;
}

void TForm::SetFormStyle(TFormStyle style) {
  FFormStyle = style;
  ApplyWindowFlags();
}

void TForm::SetFont(const AnsiString& name, int height) {
  QFont f(vcl::ToQString(name));
  if (height < 0)
    f.setPixelSize(-height);
  else if (height > 0)
    f.setPixelSize(height);
  vcl::NativeWidget(this)->setFont(f);
}

int TForm::Left() const {
  return FEmbedded ? TControl::Left() : FBounds.left;
}
int TForm::Top() const {
  return FEmbedded ? TControl::Top() : FBounds.top;
}
int TForm::Width() const {
  return FEmbedded ? TControl::Width() : FBounds.right - FBounds.left;
}
int TForm::Height() const {
  return FEmbedded ? TControl::Height() : FBounds.bottom - FBounds.top;
}
// A window's inner size follows its outer rectangle at once; the widget catches up when the
// window system has made the change.
int TForm::ClientWidth() const {
  if (FEmbedded) return vcl::NativeWidget(this)->width();
  const RECT m = FrameWidths();
  return std::max(0, int(FBounds.right - FBounds.left - m.left - m.right));
}
int TForm::ClientHeight() const {
  if (FEmbedded) return vcl::NativeWidget(this)->height();
  const RECT m = FrameWidths();
  return std::max(0, int(FBounds.bottom - FBounds.top - m.top - m.bottom));
}

void TForm::SetBounds(int left, int top, int width, int height) {
  width = std::max(0, width);
  height = std::max(0, height);
  if (FEmbedded) {
    TControl::SetBounds(left, top, width, height);
    return;
  }
  FBounds = {left, top, left + width, top + height};
  ApplyOuterBounds();
}

void TForm::SetClientSize(int width, int height) {
  const RECT m = FrameWidths();
  SetBounds(Left(), Top(), width + m.left + m.right, height + m.top + m.bottom);
}

RECT TForm::FrameWidths() const {
  // Until the window manager has framed this window, guess the frame of the last one it framed.
  return FBorderStyle == bsNone ? RECT{0, 0, 0, 0} : FFramed ? FFrame : gLastFrame;
}

void TForm::ApplyOuterBounds() {
  QWidget* w = vcl::NativeWidget(this);
  const RECT m = FrameWidths();
  const QRect inner(int(FBounds.left + m.left), int(FBounds.top + m.top),
                    std::max(0, int(FBounds.right - FBounds.left - m.left - m.right)),
                    std::max(0, int(FBounds.bottom - FBounds.top - m.top - m.bottom)));
  const bool shown = w->isVisible();
  RECT outer{}, widths{};
  // A hidden window's last request is what the window manager will frame when it is shown.
  if (!shown) FPending.clear();
  if (shown && FPending.empty() && CurrentFrame(outer, widths))
    FPending.push_back(InnerOf(outer, widths));
  FPending.push_back(RectOf(inner));
  FApplying = true;
  // A window without a sizeable border keeps the size the program gives it: the window manager
  // learns it as the window's least and greatest size.
  if (FBorderStyle != bsSizeable && FBorderStyle != bsSizeToolWin) {
    w->setMinimumSize(inner.size());
    w->setMaximumSize(inner.size());
  }
  QWindow* window = w->windowHandle();
  if (shown && window) {
    // The window's own rectangle in one request; the widget would split a change and take the
    // other half from what it last heard of the window.
    const bool unchanged = window->geometry() == inner;
    window->setGeometry(inner);
    // Qt skips a change to where it believes the window is, and the window manager may have
    // moved it without Qt hearing of it: then the window manager is asked directly.
    if (unchanged && FWindowFrame && FFramed && CurrentFrame(outer, widths) && !(outer == FBounds))
      FWindowFrame->MoveResize(QPoint(FBounds.left, FBounds.top), inner.size());
  } else {
    // Taken up when the window is shown.
    w->setGeometry(inner);
  }
  FApplying = false;
}

bool TForm::CurrentFrame(RECT& outer, RECT& widths) const {
  QWidget* w = vcl::NativeWidget(this);
  if (!w->isVisible()) return false;
  const QRect inner = w->geometry(), qtOuter = w->frameGeometry();
  const QMargins qtWidths(inner.left() - qtOuter.left(), inner.top() - qtOuter.top(),
                          qtOuter.right() - inner.right(), qtOuter.bottom() - inner.bottom());
  QRect o = qtOuter;
  QMargins m = qtWidths;
  if (FWindowFrame) {
    // On X11 the frame window tells where the frame is, and the window manager its widths; what
    // Qt has may be old or made up of a frame still being built.
    const auto frame = FWindowFrame->Outer();
    const auto frameWidths = FWindowFrame->Widths();
    if (!frame || !frameWidths) return false;
    o = *frame;
    m = *frameWidths;
  }
  // A window with a border has none until the window manager has framed it (a window manager
  // also clears the widths of a window it lets go of).
  if (m.isNull() && FBorderStyle != bsNone) return false;
  outer = RectOf(o);
  widths = {m.left(), m.top(), m.right(), m.bottom()};
  return true;
}

void TForm::FrameChanged() {
  if (FEmbedded || FApplying) return;
  RECT outer{}, frame{};
  if (!CurrentFrame(outer, frame)) {
    // Until the window manager has framed the window, what is reported is our own request.
    FFramed = false;
    return;
  }
  if (!FFramed || !(frame == FFrame)) {
    // Newly framed (or the frame changed): the outer rectangle stays what it was meant to be.
    FFramed = true;
    FFrame = frame;
    if (!IsEmpty(frame)) gLastFrame = frame;
    ApplyOuterBounds();
    return;
  }
  const RECT now = outer;
  if (now == FBounds) {
    FPending.clear();
    return;
  }
  if (OnItsWay(FPending, InnerOf(now, frame))) return;
  FPending.clear();
  // The window manager moved or resized the window: the procedure may change the rectangle.
  RECT proposed = now;
  const bool sized = now.right - now.left != FBounds.right - FBounds.left ||
                     now.bottom - now.top != FBounds.bottom - FBounds.top;
  if (sized) {
    const bool left = now.left != FBounds.left, top = now.top != FBounds.top;
    const bool right = now.right != FBounds.right, bottom = now.bottom != FBounds.bottom;
    WPARAM edge = WMSZ_BOTTOMRIGHT;
    if (top && left)
      edge = WMSZ_TOPLEFT;
    else if (top && right)
      edge = WMSZ_TOPRIGHT;
    else if (bottom && left)
      edge = WMSZ_BOTTOMLEFT;
    else if (bottom && right)
      edge = WMSZ_BOTTOMRIGHT;
    else if (left)
      edge = WMSZ_LEFT;
    else if (right)
      edge = WMSZ_RIGHT;
    else if (top)
      edge = WMSZ_TOP;
    else if (bottom)
      edge = WMSZ_BOTTOM;
    Perform(WM_SIZING, edge, reinterpret_cast<LPARAM>(&proposed));
  } else {
    Perform(WM_MOVING, 0, reinterpret_cast<LPARAM>(&proposed));
  }
  // The window is where the window manager put it; the procedure's change is ours to make.
  FBounds = now;
  if (!(proposed == now))
    SetBounds(proposed.left, proposed.top, proposed.right - proposed.left,
              proposed.bottom - proposed.top);
}

void TForm::SetVisible(bool visible) {
  QWidget* w = vcl::NativeWidget(this);
  const bool showing = visible && !w->isVisible();
  // Window flags take effect when the window is mapped; a shown window keeps its own.
  if (showing) {
    ApplyWindowFlags();
    if (!FEmbedded && (FPosition == poScreenCenter || FPosition == poDesktopCenter) && Screen) {
      FBounds = {(Screen->Width() - Width()) / 2, (Screen->Height() - Height()) / 2,
                 (Screen->Width() + Width()) / 2, (Screen->Height() + Height()) / 2};
    }
    if (!FEmbedded) ApplyOuterBounds();
  }
  TControl::SetVisible(visible);
  if (visible) AlignControls();
  if (showing && FActiveControl) FActiveControl->SetFocus();
}

void TForm::SetActiveControl(TWinControl* control) {
  FActiveControl = control;
  if (control && vcl::NativeWidget(this)->isVisible()) control->SetFocus();
}

void TForm::Close() {
  TCloseAction action = caHide;
  if (OnClose) OnClose(this, action);
  if (action == caNone) return;
  if (FModalLoop) {
    SetModalResult(mrCancel);
    return;
  }
  if (Application && Application->MainForm() == this) {
    Application->Terminate();
    return;
  }
  if (action == caMinimize)
    vcl::NativeWidget(this)->showMinimized();
  else
    Hide();
}

bool TForm::Active() const {
  return vcl::NativeWidget(this)->isActiveWindow();
}

void TForm::BringToFront() {
  vcl::NativeWidget(this)->raise();
  vcl::NativeWidget(this)->activateWindow();
}

LRESULT TForm::Perform(UINT message, WPARAM wParam, LPARAM lParam) {
  TMessage m{message, wParam, lParam, 0};
  if (WindowProc) WindowProc(m);
  return m.Result;
}

void TForm::DefaultWindowProc(TMessage& message) {
  if (message.Msg == WM_SYSCOMMAND && (message.WParam & 0xFFF0) == SC_CLOSE)
    Close();
  else if (message.Msg == WM_CLOSE)
    Close();
}

bool TForm::HandleEvent(QEvent* e) {
  switch (e->type()) {
    case QEvent::Close:
      // The close box is a system command; what it does is the window procedure's choice.
      e->ignore();
      Perform(WM_SYSCOMMAND, SC_CLOSE, 0);
      return true;
    case QEvent::WindowActivate:
      if (OnActivate) OnActivate(this);
      return false;
    case QEvent::WindowDeactivate:
      if (OnDeactivate) OnDeactivate(this);
      return false;
    case QEvent::Show:
      if (OnShow) OnShow(this);
      if (!FEmbedded && (!FWindowFrame || !FWindowFrame->Watches(vcl::NativeWidget(this))))
        FWindowFrame = vcl::WindowFrame::Watch(vcl::NativeWidget(this), [this] { FrameChanged(); });
      FrameChanged();
      return false;
    case QEvent::Hide:
      if (OnHide) OnHide(this);
      // A modal form hidden from outside ends its modal loop: nothing may wait on an unseen form.
      if (FModalLoop && FModalResult == mrNone) SetModalResult(mrCancel);
      return false;
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(e);
      if (key->modifiers() & ~Qt::KeypadModifier) return false;
      if (key->key() == Qt::Key_Escape) return PressCancelButton();
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) return PressDefaultButton();
      return false;
    }
    case QEvent::WindowStateChange:
      // The window manager iconified or restored the main form: that minimises or restores the
      // application, as its minimise box does.
      if (Application && Application->MainForm() == this && !FEmbedded) {
        const bool iconic = vcl::NativeWidget(this)->isMinimized();
        if (iconic && !Application->Minimized())
          Application->Minimize();
        else if (!iconic && Application->Minimized() && Application->MinimizeToTaskbar())
          Application->Restore();
      }
      return false;
    case QEvent::Move:
    case QEvent::Resize:
      FrameChanged();
      return false;
    default:
      return false;
  }
}

// ---- TApplication

TApplication::TApplication(int& argc, char** argv) : TComponent(nullptr) {
  FQt = std::make_unique<QApplication>(argc, argv);
  FQt->setQuitOnLastWindowClosed(false);
  // The default title is the executable's file name without its extension.
  FTitle = vcl::FromQString(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
  Application = this;
  static TScreen screen;
  Screen = &screen;
  FHandle = win32::RegisterWindow(std::make_shared<ApplicationWindowObject>());
  win32::SetMessageBoxPresenter(std::make_unique<QtMessageBoxPresenter>());
  vcl::InstallDesktopFocus();
  vcl::InstallAccessibility();
}

TApplication::~TApplication() {
  DestroyComponents();  // the forms go while Qt is still there
  win32::SetMessageBoxPresenter(nullptr);
  vcl::RemoveDesktopFocus();
  win32::UnregisterWindow(FHandle);
  Application = nullptr;
  FQt.reset();
}

void TApplication::Run() {
  if (FTerminated) return;
  if (FMainForm && FShowMainForm) FMainForm->Show();
  FQt->exec();
}

void TApplication::Terminate() {
  FTerminated = true;
  // The message loop ends, whatever the windows say: Qt's quit() would first ask every shown
  // window to close and give up when one (a form that hides itself instead) refuses.
  QCoreApplication::exit(0);
}

void TApplication::ProcessMessages() {
  QCoreApplication::processEvents();
}

void TApplication::Minimize() {
  if (FMinimized) return;
  FMinimized = true;
  FHiddenByMinimize.clear();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // Windows the window manager does not manage (a notification-area icon's) stay.
    if (w->windowFlags() & Qt::BypassWindowManagerHint) continue;
    if ((w->isVisible() || w->isMinimized()) && w->isWindow()) {
      FHiddenByMinimize.push_back(std::make_unique<vcl::QtObjectRef>());
      FHiddenByMinimize.back()->Object = w;
      if (FMinimizeToTaskbar)
        w->setWindowState(w->windowState() | Qt::WindowMinimized);
      else
        w->hide();
    }
  }
  if (OnMinimize) OnMinimize(this);
}

void TApplication::SetMinimizeToTaskbar(bool iconify) {
  if (iconify == FMinimizeToTaskbar) return;
  FMinimizeToTaskbar = iconify;
  if (!FMinimized) return;
  // Windows minimised the other way go over, so that none is left without its way back.
  for (auto& ref : FHiddenByMinimize) {
    if (auto* w = qobject_cast<QWidget*>(ref->Object.data())) {
      if (iconify) {
        w->setWindowState(w->windowState() | Qt::WindowMinimized);
        w->show();
      } else {
        w->hide();
      }
    }
  }
}

void TApplication::Restore() {
  if (!FMinimized) return;
  FMinimized = false;
  for (auto& ref : FHiddenByMinimize) {
    if (auto* w = qobject_cast<QWidget*>(ref->Object.data())) {
      w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
      w->show();
    }
  }
  FHiddenByMinimize.clear();
  if (OnRestore) OnRestore(this);
}

void TApplication::SetIcon(TImageList* images, int index) {
  QApplication::setWindowIcon(vcl::IconOf(images, index));
}

void TApplication::FormDestroyed(TForm* form) {
  if (FMainForm == form) FMainForm = nullptr;
}

void TApplication::BringToFront() {
  if (FMainForm) FMainForm->BringToFront();
}

// ---- TScreen

void TScreen::SetCursor(TCursor cursor) {
  FCursor = cursor;
  while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
  if (cursor == crHourGlass)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else if (cursor == crHandPoint)
    QApplication::setOverrideCursor(Qt::PointingHandCursor);
}

namespace {
// The primary screen's whole rectangle, or the part panels leave (its work area).
QRect ScreenRect(bool workArea) {
  QScreen* s = QGuiApplication::primaryScreen();
  return !s ? QRect() : workArea ? s->availableGeometry() : s->geometry();
}
}  // namespace

int TScreen::Width() const {
  return ScreenRect(false).width();
}
int TScreen::Height() const {
  return ScreenRect(false).height();
}
int TScreen::WorkAreaLeft() const {
  return ScreenRect(true).left();
}
int TScreen::WorkAreaTop() const {
  return ScreenRect(true).top();
}
int TScreen::WorkAreaWidth() const {
  return ScreenRect(true).width();
}
int TScreen::WorkAreaHeight() const {
  return ScreenRect(true).height();
}
