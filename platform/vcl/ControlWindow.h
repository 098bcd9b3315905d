// The window object behind a windowed control's handle, so that a handle leads back to its
// control (a form made inside another window finds its parent this way).
#pragma once

#include "platform/vcl/Controls.h"
#include "platform/win32/window.h"

namespace vcl {

class ControlWindow : public win32::WindowObject {
 public:
  explicit ControlWindow(TWinControl* control) : FControl(control) {}
  TWinControl* Control() const { return FControl; }
  void Detach() { FControl = nullptr; }

  void Post(UINT, WPARAM, LPARAM) override {}
  LRESULT Send(UINT, WPARAM, LPARAM) override { return 0; }
  LONG GetLong(int) override { return 0; }
  LONG SetLong(int, LONG) override { return 0; }
  BOOL Show(int command) override;
  BOOL SetForeground() override { return FALSE; }

 protected:
  TWinControl* FControl;
};

// The control behind a handle, or null.
TWinControl* ControlOfHandle(HWND handle);

}  // namespace vcl
