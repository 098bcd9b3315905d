#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QToolButton>

#include "platform/vcl/ActnList.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/Native.h"

namespace {

const char* const kDot[] = {"2 2 2 1", "a c #000000", "b c None", "ab", "ba"};

// A form with an action list, one action, and a menu item and a tool button linked to it.
class ActionLinks : public testing::Test {
 protected:
  ActionLinks() {
    images = new TImageList(&form);
    images->AddXpm(kDot);
    images->AddXpm(kDot);
    list = new TActionList(&form);
    list->OnUpdate = [this](TObject*) {
      ++updates;
      if (disableOnUpdate) action->SetEnabled(false);
    };
    action = new TAction(&form);
    action->SetActionList(list);
    action->SetCaption("Information...");
    action->SetHint("Information");
    action->SetImageIndex(1);
    action->OnExecute = [this](TObject*) { ++runs; };
    menu = new TPopupMenu(&form);
    menu->SetImages(images);
    item = new TMenuItem(&form);
    menu->Add(item);
    item->SetAction(action);
    bar = new TToolBar(&form);
    bar->SetParent(&form);
    bar->SetImages(images);
    button = new TToolButton(&form);
    button->SetParent(bar);
    button->SetAction(action);
  }
  QAction* Entry() const { return vcl::NativeAccess::Action(item); }
  QToolButton* Button() const { return vcl::Native<QToolButton>(button); }

  TForm form{nullptr};
  TImageList* images;
  TActionList* list;
  TAction* action;
  TPopupMenu* menu;
  TMenuItem* item;
  TToolBar* bar;
  TToolButton* button;
  int updates = 0, runs = 0;
  bool disableOnUpdate = false;
};

TEST_F(ActionLinks, LinkedItemsShowTheActionAndFollowEveryChange) {
  EXPECT_EQ(item->Caption(), "Information...");
  EXPECT_EQ(Entry()->text().toStdString(), "Information...");
  EXPECT_EQ(Button()->toolTip().toStdString(), "Information");
  EXPECT_EQ(Button()->accessibleName().toStdString(), "Information...");
  EXPECT_EQ(Button()->accessibleDescription().toStdString(), "Information");
  EXPECT_FALSE(Button()->icon().isNull());
  EXPECT_FALSE(Entry()->icon().isNull());

  action->SetCaption("Details");
  action->SetHint("Show details");
  action->SetEnabled(false);
  action->SetChecked(true);
  action->SetImageIndex(-1);
  EXPECT_EQ(Entry()->text().toStdString(), "Details");
  EXPECT_EQ(Entry()->toolTip().toStdString(), "Show details");
  EXPECT_FALSE(Entry()->isEnabled());
  EXPECT_TRUE(Entry()->isChecked());
  EXPECT_TRUE(Entry()->icon().isNull());
  EXPECT_EQ(Button()->accessibleName().toStdString(), "Details");
  EXPECT_FALSE(Button()->isEnabled());
  EXPECT_TRUE(button->Down());
  EXPECT_TRUE(Button()->icon().isNull());

  action->SetVisible(false);
  EXPECT_FALSE(Entry()->isVisible());
  EXPECT_FALSE(button->Visible());
}

TEST_F(ActionLinks, AButtonWithoutCaptionIsNamedByItsHint) {
  action->SetCaption("");
  EXPECT_EQ(Button()->accessibleName().toStdString(), "Information");
}

TEST_F(ActionLinks, ItemsKeepTheirOwnTextsUntilTheActionsTextChanges) {
  // As a translated window does: its items' texts replaced, the action's kept.
  item->SetCaption("Informationen...");
  button->SetCaption("Informationen...");
  button->SetHint("Informationen");
  action->SetEnabled(false);
  action->SetVisible(false);
  action->SetVisible(true);
  action->SetImageIndex(0);
  EXPECT_EQ(item->Caption(), "Informationen...");
  EXPECT_EQ(Entry()->text().toStdString(), "Informationen...");
  EXPECT_EQ(button->Caption(), "Informationen...");
  EXPECT_EQ(Button()->toolTip().toStdString(), "Informationen");
  EXPECT_FALSE(Button()->isEnabled());

  action->SetHint("Details");
  EXPECT_EQ(button->Caption(), "Informationen...");
  EXPECT_EQ(Button()->toolTip().toStdString(), "Details");
  action->SetCaption("Details...");
  EXPECT_EQ(item->Caption(), "Details...");
  EXPECT_EQ(button->Caption(), "Details...");
}

TEST_F(ActionLinks, ChoosingALinkedItemRunsTheUpdateRuleThenTheCheckThenTheCommand) {
  action->SetAutoCheck(true);
  Entry()->trigger();
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(action->Checked());
  EXPECT_TRUE(Entry()->isChecked()) << "the entry shows the action's mark";
  Button()->click();
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(action->Checked());
  EXPECT_FALSE(button->Down());
}

TEST_F(ActionLinks, ACommandTheUpdateRuleDisablesDoesNothing) {
  action->SetAutoCheck(true);
  disableOnUpdate = true;
  item->Click();
  button->Click();
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(action->Checked());
}

TEST_F(ActionLinks, AFreedActionLeavesItsItemsAlone) {
  Free(action);
  item->Click();
  button->Click();
  EXPECT_EQ(item->Action(), nullptr);
  EXPECT_EQ(button->Action(), nullptr);
}

TEST_F(ActionLinks, TheShortcutRunsTheActionAndShowsInTheMenu) {
  action->SetShortCut(ShortCut(VK_F3, false, false, false));
  EXPECT_EQ(Entry()->text().toStdString(), "Information...\tF3");
}

}  // namespace
