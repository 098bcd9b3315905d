/*
 * Builds panels, radio groups, labelled edits and a timer on Qt objects. Panels and radio groups
 * hang extra Qt children and hooks off the control's widget. The labelled edit forwards its
 * parent, bounds and visibility to its bound label.
 */
#include "platform/vcl/ExtCtrls.h"

#include "platform/vcl/Native.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

TCustomPanel::TCustomPanel(TComponent* owner) : TWinControl(owner, new QFrame) {
  auto* frame = static_cast<QFrame*>(vcl::NativeWidget(this));
  frame->setFrameShape(QFrame::StyledPanel);
  // The label ignores the mouse so that clicks reach the frame. The hook below keeps it sized to
  // fill the frame.
  FCaptionLabel = new QLabel(frame);
  FCaptionLabel->setAlignment(Qt::AlignCenter);
  FCaptionLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
  new vcl::EventHook(this, frame, [this, frame](QEvent* e) {
    if (e->type() == QEvent::Resize) FCaptionLabel->setGeometry(frame->rect());
    return false;
  });
}

void TCustomPanel::ApplyCaption() {
  TControl::ApplyCaption();
  FCaptionLabel->setText(vcl::ToQString(Caption()));
  // Lowering keeps the caption beneath the widgets of child controls.
  FCaptionLabel->lower();
}

TCustomRadioGroup::TCustomRadioGroup(TComponent* owner)
    : TCustomGroupBox(owner), FButtons(new QButtonGroup(vcl::NativeWidget(this))) {
  new QVBoxLayout(vcl::NativeWidget(this));
  // Every change to Items rebuilds all the buttons.
  FItems.OnChange = [this] { Rebuild(); };
  QObject::connect(FButtons, &QButtonGroup::idClicked, vcl::NativeWidget(this), [this](int id) {
    // The id is the item index, because Rebuild adds each button with its index as its id.
    FItemIndex = id;
    if (OnChange) OnChange(this);
    if (OnClick) OnClick(this);
  });
}

// Old buttons are removed and deleted, then one button per item is added in order. Only the button
// at FItemIndex starts checked, so -1 checks none.
void TCustomRadioGroup::Rebuild() {
  for (QAbstractButton* b : FButtons->buttons()) {
    FButtons->removeButton(b);
    delete b;
  }
  for (int i = 0; i < FItems.Count(); ++i) {
    auto* b = new QRadioButton(vcl::ToQString(FItems[i]), vcl::NativeWidget(this));
    vcl::NativeWidget(this)->layout()->addWidget(b);
    FButtons->addButton(b, i);
    b->setChecked(i == FItemIndex);
  }
}

void TCustomRadioGroup::SetItemIndex(int index) {
  FItemIndex = index;
  // An index with no button is still stored, but no button changes. OnChange is not fired from
  // here.
  if (QAbstractButton* b = FButtons->button(index)) b->setChecked(true);
}

TCustomLabeledEdit::TCustomLabeledEdit(TComponent* owner)
    : TCustomEdit(owner), FEditLabel(new TBoundLabel(this)) {
  FEditLabel->SetName("SubLabel");
  FEditLabel->Label()->setBuddy(vcl::NativeWidget(this));
}

void TCustomLabeledEdit::SetParent(TWinControl* parent) {
  TCustomEdit::SetParent(parent);
  FEditLabel->SetParent(parent);
}

void TCustomLabeledEdit::SetBounds(int left, int top, int width, int height) {
  TCustomEdit::SetBounds(left, top, width, height);
  // The label stands above the edit.
  const int h = FEditLabel->Label()->sizeHint().height();
  FEditLabel->SetBounds(left, top - h - 3, width, h);
}

void TCustomLabeledEdit::SetVisible(bool visible) {
  TCustomEdit::SetVisible(visible);
  FEditLabel->SetVisible(visible);
}

// The timer starts at once with the defaults (enabled, 1000 ms). The QTimer has no parent, so the
// destructor deletes it.
TTimer::TTimer(TComponent* owner) : TComponent(owner), FTimer(new QTimer) {
  QObject::connect(FTimer, &QTimer::timeout, FTimer, [this] {
    if (OnTimer) OnTimer(this);
  });
  Update();
}

TTimer::~TTimer() {
  delete FTimer;
}

void TTimer::SetEnabled(bool enabled) {
  FEnabled = enabled;
  Update();
}

void TTimer::SetInterval(unsigned milliseconds) {
  FInterval = milliseconds;
  Update();
}

void TTimer::Update() {
  // The framework's timer runs only while enabled with a non-zero interval.
  if (FEnabled && FInterval > 0) {
    // It restarts only when it is stopped or its interval differs, so setting the same values
    // again does not reset a running countdown.
    if (!FTimer->isActive() || FTimer->interval() != static_cast<int>(FInterval))
      FTimer->start(static_cast<int>(FInterval));
  } else {
    FTimer->stop();
  }
}
