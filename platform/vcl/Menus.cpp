/*
 * Mirrors menu items and pop-up menus onto Qt actions and menus: each item owns its QAction and,
 * once it has sub-items, a QMenu for them. AttachTo carries the pop-up menu down the item tree, so
 * images come from that menu's image list. Setting a caption rebuilds the action's text with the
 * shortcut's name, and a triggered action runs Click.
 */
#include "platform/vcl/Menus.h"

#include <QAction>
#include <QFont>
#include <QKeySequence>
#include <QMenu>

#include "platform/vcl/ImgList.h"
#include "platform/vcl/Native.h"

TMenuItem::TMenuItem(TComponent* owner) : TComponent(owner), FNative(new QAction) {
  // The action being triggered is the entry being chosen, which runs the linked action or OnClick.
  QObject::connect(FNative, &QAction::triggered, FNative, [this] { Click(); });
}

TMenuItem::~TMenuItem() {
  delete FSubMenu;
  delete FNative;
}

void TMenuItem::SetCaption(const AnsiString& caption) {
  FCaption = caption;
  FNative->setSeparator(caption == "-");
  // A separator is a line only (some styles would write its text as a heading).
  QString text = caption == "-" ? QString() : vcl::ToQString(caption);
  // The shortcut's text stands right of the caption; the action's own shortcut does the work.
  if (FShortCut) text += QLatin1Char('\t') + vcl::ToQString(ShortCutToText(FShortCut));
  FNative->setText(text);
}

void TMenuItem::SetHint(const AnsiString& hint) {
  FHint = hint;
  FNative->setStatusTip(vcl::ToQString(hint));
  FNative->setToolTip(vcl::ToQString(hint));
}

void TMenuItem::SetChecked(bool checked) {
  FChecked = checked;
  // Once checkable, the entry stays checkable when unchecked, so its mark can come back later.
  FNative->setCheckable(checked || FNative->isCheckable());
  FNative->setChecked(checked);
}

void TMenuItem::SetDefault(bool isDefault) {
  FDefault = isDefault;
  QFont f = FNative->font();
  f.setBold(isDefault);
  FNative->setFont(f);
}

void TMenuItem::SetEnabled(bool enabled) {
  FEnabled = enabled;
  FNative->setEnabled(enabled);
}

void TMenuItem::SetVisible(bool visible) {
  FVisible = visible;
  FNative->setVisible(visible);
}

void TMenuItem::SetImageIndex(int index) {
  FImageIndex = index;
  ShowImage();
}

void TMenuItem::SetShortCut(TShortCut shortCut) {
  FShortCut = shortCut;
  // The caption carries the shortcut's text, so it is rebuilt.
  SetCaption(FCaption);
}

void TMenuItem::ShowImage() {
  // An item not yet in a pop-up menu has no image list and shows no image.
  FNative->setIcon(vcl::IconOf(FMenu ? FMenu->Images() : nullptr, FImageIndex));
}

void TMenuItem::ActionChanged(const TAction& action) {
  FShortCut = action.ShortCut();
  // The entry shows the shortcut beside a caption of its own too.
  SetCaption(TakeCaption(action) ? action.Caption() : Caption());
  if (TakeHint(action)) SetHint(action.Hint());
  SetImageIndex(action.ImageIndex());
  SetChecked(action.Checked());
  SetEnabled(action.Enabled());
  SetVisible(action.Visible());
}

void TMenuItem::AttachTo(TPopupMenu* menu, QMenu* native) {
  FMenu = menu;
  // With a null menu the action is not added again: only the image is refreshed and the menu
  // passed on to the sub-items. SetImages relies on this to refresh every entry.
  if (native) native->addAction(FNative);
  ShowImage();
  for (TMenuItem* item : FItems) item->AttachTo(menu, FSubMenu);
}

void TMenuItem::Add(TMenuItem* item) {
  if (!FSubMenu) {
    FSubMenu = new QMenu;
    FNative->setMenu(FSubMenu);
  }
  FItems.push_back(item);
  item->AttachTo(FMenu, FSubMenu);
}

void TMenuItem::Click() {
  if (TAction* action = LinkedAction()) {
    // The action decides; a check entry shows the action's mark, not Qt's own toggle.
    action->Execute();
    // The item is refreshed from the action only if executing it left the item linked to that same
    // action.
    if (LinkedAction() == action) ActionChanged(*action);
    return;
  }
  if (OnClick) OnClick(this);
}

TPopupMenu::TPopupMenu(TComponent* owner) : TComponent(owner), FNative(new QMenu) {}

TPopupMenu::~TPopupMenu() {
  delete FNative;
}

void TPopupMenu::Add(TMenuItem* item) {
  FItems.push_back(item);
  item->AttachTo(this, FNative);
}

void TPopupMenu::SetImages(TImageList* images) {
  FImages = images;
  for (TMenuItem* item : FItems) item->AttachTo(this, nullptr);
}

void TPopupMenu::Popup(int x, int y) {
  FNative->popup(QPoint(x, y));
}
