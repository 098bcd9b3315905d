/*
 * Passes the edit mask to the line edit as its Qt input mask.
 */
#include "platform/vcl/Mask.h"

#include "platform/vcl/Native.h"

#include <QLineEdit>

void TCustomMaskEdit::SetEditMask(const AnsiString& mask) {
  if (LineEdit()) LineEdit()->setInputMask(vcl::ToQString(mask));
}
