/*
 * Wraps a QSpinBox as an integer edit and reports each value change to OnChange, whether the user
 * typed it, stepped it or SetValue set it.
 */
#include "platform/vcl/CSpin.h"

#include "platform/vcl/Native.h"

#include <QSpinBox>

TCSpinEdit::TCSpinEdit(TComponent* owner) : TWinControl(owner, new QSpinBox) {
  QObject::connect(SpinBox(), qOverload<int>(&QSpinBox::valueChanged), SpinBox(), [this](int) {
    if (OnChange) OnChange(this);
  });
}
QSpinBox* TCSpinEdit::SpinBox() const {
  return static_cast<QSpinBox*>(vcl::NativeWidget(this));
}
// Without a native spin box, reads give 0 and setters do nothing.
int TCSpinEdit::Value() const {
  return SpinBox() ? SpinBox()->value() : 0;
}
void TCSpinEdit::SetValue(int value) {
  if (SpinBox()) SpinBox()->setValue(value);
}
void TCSpinEdit::SetMinValue(int value) {
  if (SpinBox()) SpinBox()->setMinimum(value);
}
void TCSpinEdit::SetMaxValue(int value) {
  if (SpinBox()) SpinBox()->setMaximum(value);
}
