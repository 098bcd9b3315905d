/*
 * Connects the framework's controls to Qt widgets. Each TControl reaches its widget through a
 * QtObjectRef, which also lists the event hooks installed on that widget. Most setters store the
 * value in a field, then apply it to the widget when one exists, so a control without a widget
 * still keeps its properties. TWinControl keeps an ordered list of child controls, moves their
 * widgets into its client widget, and re-runs AlignControls whenever a child is inserted, removed,
 * shown, hidden or realigned, and whenever it is resized. A handle is made on first request and
 * leads back to the control through ControlWindow until the control is destroyed.
 */
#include "platform/vcl/Controls.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFont>
#include <QMenu>
#include <QPalette>
#include <QRegularExpression>

#include "platform/vcl/ControlWindow.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/Native.h"

namespace vcl {

// Making the target the QObject parent lets Qt delete the hook with its widget. Recording the hook
// in the owner's Hooks lets ~TControl reach every hook before it deletes the widget.
EventHook::EventHook(TControl* owner, QObject* target, Handler handler)
    : QObject(target), FHandler(std::move(handler)) {
  target->installEventFilter(this);
  if (owner) owner->FWidget->Hooks.emplace_back(this);
}

bool EventHook::eventFilter(QObject* watched, QEvent* event) {
  // Only events for the watched widget reach the handler, and a true result stops the event there.
  // With no handler, every event goes on to the widget.
  if (watched == parent() && FHandler) return FHandler(event);
  return false;
}

QColor ToQColor(TColor color) {
  // A set top bit marks a system colour. Any other value is 0x00BBGGRR: clSkyBlue 0x00F0CAA6 gives
  // red 0xA6, green 0xCA and blue 0xF0.
  if (color & 0x80000000u) {
    // System colours: the nearest role of the application palette.
    switch (color) {
      case clWindow:
        return QApplication::palette().color(QPalette::Base);
      case clInfoBk:
        return QApplication::palette().color(QPalette::ToolTipBase);
      case clWindowText:
        return QApplication::palette().color(QPalette::WindowText);
      // clBtnFace, and any system colour not listed, takes the palette's Window role.
      default:
        return QApplication::palette().color(QPalette::Window);
    }
  }
  return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

QWidget* NativeAccess::Widget(const TControl* control) {
  return control->Widget();
}

// Returns the visibility from before the call. Every command except SW_HIDE shows the control, and
// once the window is detached the call does nothing and returns FALSE.
BOOL ControlWindow::Show(int command) {
  if (!FControl) return FALSE;
  const BOOL was = FControl->Visible();
  FControl->SetVisible(command != SW_HIDE);
  return was;
}

// Null for an unknown handle and for a handle whose window object is not a ControlWindow.
TWinControl* ControlOfHandle(HWND handle) {
  auto window = std::dynamic_pointer_cast<ControlWindow>(win32::LookupWindow(handle));
  return window ? window->Control() : nullptr;
}

}  // namespace vcl

// The widget may be null, and every accessor below checks for that.
TControl::TControl(TComponent* owner, QWidget* widget)
    : TComponent(owner), FWidget(std::make_unique<vcl::QtObjectRef>()) {
  FWidget->Object = widget;
}

TControl::~TControl() {
  // While the parent is being destroyed, its child list is left alone.
  if (FParent && !FParent->Destroying()) FParent->RemoveControl(this);
  // What the widget does while it goes (hiding, closing) must not reach this control.
  // Deleting one hook tells the widget, whose other hooks hear it: disarm them all first.
  for (auto& hook : FWidget->Hooks)
    if (auto* h = static_cast<vcl::EventHook*>(hook.data())) h->Disarm();
  // Hooks are deleted only after every one of them has been disarmed.
  for (auto& hook : FWidget->Hooks) delete hook.data();
  delete FWidget->Object.data();  // already gone when its parent widget went first
}

QWidget* TControl::Widget() const {
  return static_cast<QWidget*>(FWidget->Object.data());
}

void TControl::SetName(const AnsiString& name) {
  TComponent::SetName(name);
  if (Widget()) Widget()->setObjectName(vcl::ToQString(name));
}

// Giving the same parent again is a no-op, so a control is not listed twice through this path.
void TControl::SetParent(TWinControl* parent) {
  if (parent == FParent) return;
  if (FParent) FParent->RemoveControl(this);
  FParent = parent;
  if (FParent) FParent->InsertControl(this);
}

void TControl::SetCaption(const AnsiString& caption) {
  FCaption = caption;
  ApplyCaption();
}

void TControl::ApplyCaption() {
  ApplyAccessibleName();
}

void TControl::ApplyAccessibleName() {
  if (!Widget()) return;
  QString name = vcl::ToQString(FCaption.empty() ? FHint : FCaption);
  // An accelerator mark is not part of what is read out.
  name.remove(QRegularExpression(QStringLiteral("&(?!&)")));
  Widget()->setAccessibleName(name);
}

void TControl::SetHint(const AnsiString& hint) {
  FHint = hint;
  if (!Widget()) return;
  // With ShowHint off, the tooltip is cleared, but the accessible description still carries the
  // hint.
  Widget()->setToolTip(FShowHint ? vcl::ToQString(hint) : QString());
  Widget()->setAccessibleDescription(vcl::ToQString(hint));
  ApplyAccessibleName();
}

void TControl::SetShowHint(bool show) {
  FShowHint = show;
  // Re-applies the stored hint so the tooltip follows the new flag.
  SetHint(FHint);
}

int TControl::Left() const {
  return Widget() ? Widget()->x() : 0;
}
int TControl::Top() const {
  return Widget() ? Widget()->y() : 0;
}
int TControl::Width() const {
  return Widget() ? Widget()->width() : 0;
}
int TControl::Height() const {
  return Widget() ? Widget()->height() : 0;
}
int TControl::ClientWidth() const {
  return Widget() ? Widget()->contentsRect().width() : 0;
}
int TControl::ClientHeight() const {
  return Widget() ? Widget()->contentsRect().height() : 0;
}

// Negative sizes are clamped to zero. An aligned control sends its parent back through
// AlignControls, which keeps only the new height (top and bottom) or width (left and right) and
// places the rest.
void TControl::SetBounds(int left, int top, int width, int height) {
  if (!Widget()) return;
  Widget()->setGeometry(left, top, std::max(0, width), std::max(0, height));
  if (FParent && FAlign != alNone) FParent->AlignControls();
}

void TControl::SetVisible(bool visible) {
  FVisible = visible;
  if (Widget()) Widget()->setVisible(visible);
  // Always realigns, because a hidden aligned control gives up its space.
  if (FParent) FParent->AlignControls();
}

void TControl::SetEnabled(bool enabled) {
  FEnabled = enabled;
  if (Widget()) Widget()->setEnabled(enabled);
}

void TControl::SetAlign(TAlign align) {
  FAlign = align;
  if (FParent) FParent->AlignControls();
}

void TControl::SetColor(TColor color) {
  FColor = color;
  if (!Widget()) return;
  QPalette p = Widget()->palette();
  p.setColor(QPalette::Window, vcl::ToQColor(color));
  p.setColor(QPalette::Base, vcl::ToQColor(color));
  Widget()->setPalette(p);
  Widget()->setAutoFillBackground(true);
}

void TControl::SetFontStyle(TFontStyles style) {
  FFontStyle = style;
  if (!Widget()) return;
  QFont f = Widget()->font();
  f.setBold(style & fsBold);
  f.setItalic(style & fsItalic);
  f.setUnderline(style & fsUnderline);
  Widget()->setFont(f);
}

// Any other cursor gets the arrow. The value is not stored.
void TControl::SetCursor(TCursor cursor) {
  if (!Widget()) return;
  Widget()->setCursor(cursor == crHandPoint   ? Qt::PointingHandCursor
                      : cursor == crHourGlass ? Qt::WaitCursor
                                              : Qt::ArrowCursor);
}

void TControl::SetPopupMenu(TPopupMenu* menu) {
  FPopupMenu = menu;
  QWidget* widget = Widget();
  if (!widget) return;
  widget->setContextMenuPolicy(menu ? Qt::CustomContextMenu : Qt::DefaultContextMenu);
  // Drops the earlier connection so at most one popup handler stays connected. A null menu
  // restores the widget's default context menu.
  QObject::disconnect(widget, &QWidget::customContextMenuRequested, nullptr, nullptr);
  if (menu) {
    QObject::connect(widget, &QWidget::customContextMenuRequested, widget,
                     [this, widget](const QPoint& at) {
                       const QPoint global = widget->mapToGlobal(at);
                       // FPopupMenu is read when the menu is requested, so the current menu is the
                       // one shown.
                       if (FPopupMenu) FPopupMenu->Popup(global.x(), global.y());
                     });
  }
}

void TControl::Repaint() {
  if (Widget()) Widget()->repaint();
}

TGraphicControl::TGraphicControl(TComponent* owner, QWidget* widget) : TControl(owner, widget) {
  if (widget) widget->setFocusPolicy(Qt::NoFocus);
}

TWinControl::TWinControl(TComponent* owner, QWidget* widget) : TControl(owner, widget) {
  if (widget) {
    new vcl::EventHook(this, widget, [this](QEvent* e) {
      // Returning false lets the widget handle its own resize as usual.
      if (e->type() == QEvent::Resize) AlignControls();
      return false;
    });
  }
}

TWinControl::~TWinControl() {
  // Children whose destructors run later find no parent and skip RemoveControl.
  for (TControl* c : FControls) c->FParent = nullptr;
  if (FHandle) {
    // Anything still holding this window object sees a null control from then on.
    if (auto w = std::dynamic_pointer_cast<vcl::ControlWindow>(win32::LookupWindow(FHandle)))
      w->Detach();
    win32::UnregisterWindow(FHandle);
  }
}

HWND TWinControl::Handle() const {
  if (!FHandle)
    FHandle =
        win32::RegisterWindow(std::make_shared<vcl::ControlWindow>(const_cast<TWinControl*>(this)));
  return FHandle;
}

// There is no duplicate check, and the list order is the order in which AlignControls places
// children of the same alignment.
void TWinControl::InsertControl(TControl* control) {
  FControls.push_back(control);
  if (QWidget* w = control->Widget()) {
    w->setParent(ClientWidget());
    // Reparenting a widget hides it in Qt, so the control's stored visibility is applied again.
    w->setVisible(control->Visible());
  }
  AlignControls();
}

void TWinControl::RemoveControl(TControl* control) {
  FControls.erase(std::remove(FControls.begin(), FControls.end(), control), FControls.end());
  AlignControls();
}

// The rectangle r shrinks with each placed control. With contentsRect 0,0 200x100, a top child 20
// high goes to 0,0 200x20 (r top 20), and a bottom child 10 high goes to y 99+1-10=90 (r bottom
// 89). An alClient child then gets 0,20 200x70.
void TWinControl::AlignControls() {
  QWidget* client = ClientWidget();
  if (!client) return;
  QRect r = client->contentsRect();
  for (TAlign pass : {alTop, alBottom, alLeft, alRight, alClient}) {
    for (TControl* c : FControls) {
      QWidget* w = c->Widget();
      if (!w || c->Align() != pass || !c->Visible()) continue;
      switch (pass) {
        case alTop: {
          int h = w->height();
          w->setGeometry(r.left(), r.top(), r.width(), h);
          r.setTop(r.top() + h);
          break;
        }
        case alBottom: {
          int h = w->height();
          w->setGeometry(r.left(), r.bottom() + 1 - h, r.width(), h);
          r.setBottom(r.bottom() - h);
          break;
        }
        case alLeft: {
          int wd = w->width();
          w->setGeometry(r.left(), r.top(), wd, r.height());
          r.setLeft(r.left() + wd);
          break;
        }
        case alRight: {
          int wd = w->width();
          w->setGeometry(r.right() + 1 - wd, r.top(), wd, r.height());
          r.setRight(r.right() - wd);
          break;
        }
        case alClient:
          // Each alClient child gets the same remaining rectangle.
          w->setGeometry(r);
          break;
        default:
          break;
      }
    }
  }
}

bool TWinControl::Focused() const {
  return Widget() && Widget()->hasFocus();
}
void TWinControl::SetFocus() {
  if (Widget()) Widget()->setFocus();
}
