/*
 * Maps button kinds and speed-button state onto Qt widgets. TBitBtn::SetKind records the kind and,
 * when a native button exists, gives it a standard style icon. TSpeedButton wraps a QToolButton
 * and forwards its clicks to OnClick.
 */
#include "platform/vcl/Buttons.h"

#include "platform/vcl/Native.h"

#include <QApplication>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

TBitBtn::TBitBtn(TComponent* owner) : TButton(owner) {}

// OK and Yes share the OK icon, and Cancel and No share the cancel icon. bkCustom and any other
// kind keep SP_CustomBase, which clears the icon.
void TBitBtn::SetKind(TBitBtnKind kind) {
  FKind = kind;
  if (!Button()) return;
  QStyle::StandardPixmap icon = QStyle::SP_CustomBase;
  switch (kind) {
    case bkOK:
    case bkYes:
      icon = QStyle::SP_DialogOkButton;
      break;
    case bkCancel:
    case bkNo:
      icon = QStyle::SP_DialogCancelButton;
      break;
    case bkHelp:
      icon = QStyle::SP_DialogHelpButton;
      break;
    case bkClose:
      icon = QStyle::SP_DialogCloseButton;
      break;
    default:
      break;
  }
  Button()->setIcon(icon == QStyle::SP_CustomBase ? QIcon()
                                                  : QApplication::style()->standardIcon(icon));
}

TSpeedButton::TSpeedButton(TComponent* owner) : TGraphicControl(owner, new QToolButton) {
  QObject::connect(Button(), &QToolButton::clicked, Button(), [this] {
    if (OnClick) OnClick(this);
  });
}
QToolButton* TSpeedButton::Button() const {
  return static_cast<QToolButton*>(vcl::NativeWidget(this));
}
void TSpeedButton::SetFlat(bool flat) {
  if (Button()) Button()->setAutoRaise(flat);
}
bool TSpeedButton::Down() const {
  return Button() && Button()->isChecked();
}
// The button is made checkable first, since an uncheckable button ignores setChecked.
void TSpeedButton::SetDown(bool down) {
  if (!Button()) return;
  Button()->setCheckable(true);
  Button()->setChecked(down);
}
void TSpeedButton::ApplyCaption() {
  TControl::ApplyCaption();
  if (Button()) Button()->setText(vcl::ToQString(Caption()));
}
