// Actions: commands with a caption, hint, shortcut, image, check mark and enabled state, run by
// their shortcut, a linked menu entry or button, or from code; and the action list whose update
// rule runs before each execution and whenever the application is idle.
#pragma once

#include <memory>
#include <vector>

#include "platform/vcl/Classes.h"
#include "platform/vcl/ShortCut.h"

namespace vcl {
struct QtObjectRef;
}
class TAction;
class TActionList;

// The side of a menu item or button that an action keeps up to date.
class TActionLink {
 public:
  TActionLink() = default;
  TActionLink(const TActionLink&) = delete;
  TActionLink& operator=(const TActionLink&) = delete;
  virtual ~TActionLink();

 protected:
  void Link(TAction* action);
  TAction* LinkedAction() const { return FAction; }
  // The action's state changed (or the link was just made).
  virtual void ActionChanged(const TAction& action) = 0;
  // Whether the action's caption (hint) differs from what this client took last; a client
  // keeps a text of its own, such as a translation, until the action's text changes.
  bool TakeCaption(const TAction& action);
  bool TakeHint(const TAction& action);

 private:
  friend class TAction;
  TAction* FAction = nullptr;
  AnsiString FTakenCaption, FTakenHint;
  bool FCaptionTaken = false, FHintTaken = false;
};

class TAction : public TComponent {
 public:
  explicit TAction(TComponent* owner);
  ~TAction() override;

  const AnsiString& Caption() const { return FCaption; }
  void SetCaption(const AnsiString& caption);
  const AnsiString& Hint() const { return FHint; }
  void SetHint(const AnsiString& hint);
  TShortCut ShortCut() const { return FShortCut; }
  // The shortcut works anywhere in the form that owns the action.
  void SetShortCut(TShortCut shortCut);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool enabled);
  bool Checked() const { return FChecked; }
  void SetChecked(bool checked);
  bool AutoCheck() const { return FAutoCheck; }
  void SetAutoCheck(bool autoCheck) { FAutoCheck = autoCheck; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool visible);
  int ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int index);
  TActionList* ActionList() const { return FActionList; }
  void SetActionList(TActionList* list) { FActionList = list; }

  // Update rule first, then the check mark of a check command, then the command if enabled.
  // Returns whether it ran.
  bool Execute();
  TNotifyEvent OnExecute;

 private:
  friend class TActionLink;
  void Changed();
  AnsiString FCaption, FHint;
  TShortCut FShortCut = 0;
  bool FEnabled = true, FChecked = false, FAutoCheck = false, FVisible = true;
  int FImageIndex = -1;
  TActionList* FActionList = nullptr;
  std::vector<TActionLink*> FLinks;
  std::unique_ptr<vcl::QtObjectRef> FShortcutObject;
};

class TActionList : public TComponent {
 public:
  explicit TActionList(TComponent* owner);
  ~TActionList() override;
  void Update();
  TNotifyEvent OnUpdate;

 private:
  std::unique_ptr<vcl::QtObjectRef> FIdleHook;
};
