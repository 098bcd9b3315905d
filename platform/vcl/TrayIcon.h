// The program's icon in the desktop's notification area, with its hint, its pop-up menu and
// the application's minimising into it. Over StatusNotifierItem (D-Bus) when the desktop has a
// watcher for it, else the XEmbed system tray.
#pragma once

#include <memory>

#include "platform/vcl/Classes.h"

class TImageList;
class TPopupMenu;
namespace vcl {
class NativeAccess;
struct TrayIconNative;
}  // namespace vcl

// With Hide on, minimising the application hides its windows and leaves the icon; a restore
// request (a left double-click with RestoreOnDblClick, or the application restored another way:
// the window manager's task list, a call of TApplication::Restore) restores it, shows its window
// and makes it the foreground window, then OnRestore is reported; the double-click reports it
// also when the application was not minimised. Nothing is reported from inside an OnMinimize or
// OnRestore handler. While the desktop has no notification area, or the icon is not
// visible, minimising iconifies the windows instead, so that the desktop's task list brings them
// back. The pop-up menu opens on the release of the right button.
class TTrayIcon : public TComponent {
 public:
  explicit TTrayIcon(TComponent* owner);
  ~TTrayIcon() override;

  bool Visible() const { return FVisible; }
  void SetVisible(bool visible);
  const AnsiString& Hint() const { return FHint; }
  void SetHint(const AnsiString& hint);
  TImageList* Icons() const { return FIcons; }
  void SetIcons(TImageList* icons);
  int IconIndex() const { return FIconIndex; }
  void SetIconIndex(int index);
  TPopupMenu* PopupMenu() const { return FPopupMenu; }
  void SetPopupMenu(TPopupMenu* menu);
  bool Hide() const { return FHide; }
  void SetHide(bool hide);
  bool RestoreOnDblClick() const { return FRestoreOnDblClick; }
  void SetRestoreOnDblClick(bool restore);

  // Whether the desktop has a notification area now.
  static bool TrayAvailable();
  // What a restore request does (restore, show, foreground, OnRestore).
  void Restore();

  // OnMinimize: the application was minimised. OnRestore: see above. OnClick: a single left
  // click; OnDblClick: a left double-click (before the restore it asks for). A
  // StatusNotifierItem host has no double-click: its activation counts as both.
  TNotifyEvent OnMinimize, OnRestore, OnClick, OnDblClick;

 private:
  friend struct vcl::TrayIconNative;
  friend class vcl::NativeAccess;
  void ApplyIcon();
  void UpdateMode();
  void Click();
  void DblClick();
  void ShowMenu(int x, int y);
  void ApplicationMinimized();
  void ApplicationRestored();
  void ReportRestored();

  std::unique_ptr<vcl::TrayIconNative> FNative;
  bool FVisible = false;
  bool FHide = true;
  bool FRestoreOnDblClick = true;
  AnsiString FHint;
  TImageList* FIcons = nullptr;
  int FIconIndex = 0;
  TPopupMenu* FPopupMenu = nullptr;
  // The application's setting before this icon took it over, put back when it goes.
  bool FPreviousMinimizeToTaskbar = false;
  // A restore this component asks for is reported once, by itself.
  bool FRequesting = false;
  // No report is made from inside a report's handler.
  bool FReporting = false;
};
