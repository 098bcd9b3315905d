// Menu items and pop-up menus. An item is a component of its form and an entry of its menu; the
// caption "-" makes it a separator. An item linked to an action shows the action's state and
// follows its changes; clicking it executes the action.
#pragma once

#include "platform/vcl/ActnList.h"
#include "platform/vcl/Classes.h"

class QAction;
class QMenu;
namespace vcl {
class NativeAccess;
}
class TImageList;
class TPopupMenu;

class TMenuItem : public TComponent, private TActionLink {
 public:
  explicit TMenuItem(TComponent* owner);
  ~TMenuItem() override;

  const AnsiString& Caption() const { return FCaption; }
  void SetCaption(const AnsiString& caption);
  const AnsiString& Hint() const { return FHint; }
  void SetHint(const AnsiString& hint);
  bool Checked() const { return FChecked; }
  void SetChecked(bool checked);
  bool Default() const { return FDefault; }
  void SetDefault(bool isDefault);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool enabled);
  bool Visible() const { return FVisible; }
  void SetVisible(bool visible);
  int ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int index);
  TShortCut ShortCut() const { return FShortCut; }
  void SetShortCut(TShortCut shortCut);
  // Links the item to an action (null unlinks): it takes the action's caption, hint, image,
  // check mark, enabled and visible state now and whenever they change.
  TAction* Action() const { return LinkedAction(); }
  void SetAction(TAction* action) { Link(action); }

  // Sub-items: appended to this item's submenu (or to the menu this item stands for).
  void Add(TMenuItem* item);
  int Count() const { return static_cast<int>(FItems.size()); }
  TMenuItem* Items(int i) const { return FItems.at(static_cast<size_t>(i)); }
  // What choosing the entry does: the linked action's execution, else OnClick.
  void Click();

  TNotifyEvent OnClick;

 private:
  friend class TPopupMenu;
  friend class vcl::NativeAccess;
  void ActionChanged(const TAction& action) override;
  void AttachTo(TPopupMenu* menu, QMenu* native);
  void ShowImage();

  QAction* FNative;
  QMenu* FSubMenu = nullptr;  // its own submenu, made on the first Add
  TPopupMenu* FMenu = nullptr;
  std::vector<TMenuItem*> FItems;
  AnsiString FCaption, FHint;
  bool FChecked = false, FDefault = false, FEnabled = true, FVisible = true;
  int FImageIndex = -1;
  TShortCut FShortCut = 0;
};

class TPopupMenu : public TComponent {
 public:
  explicit TPopupMenu(TComponent* owner);
  ~TPopupMenu() override;
  void Add(TMenuItem* item);
  int Count() const { return static_cast<int>(FItems.size()); }
  TMenuItem* Items(int i) const { return FItems.at(static_cast<size_t>(i)); }
  TImageList* Images() const { return FImages; }
  void SetImages(TImageList* images);
  // Shows the menu at a point of the screen.
  void Popup(int x, int y);

 private:
  friend class TMenuItem;
  friend class vcl::NativeAccess;
  QMenu* FNative;
  std::vector<TMenuItem*> FItems;
  TImageList* FImages = nullptr;
};
