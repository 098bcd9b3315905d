/*
 * Ties actions to their clients and to the Qt event loop. Each link sits in its action's FLinks.
 * Setters call Changed, which calls ActionChanged on every link, and each side clears the other on
 * destruction. The shortcut and the idle hook are QObjects, deleted when they are replaced or when
 * their owner goes.
 */
#include "platform/vcl/ActnList.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QKeySequence>
#include <QShortcut>
#include <QWidget>
#include <algorithm>

#include "platform/vcl/Controls.h"
#include "platform/vcl/Native.h"

TActionLink::~TActionLink() {
  Link(nullptr);
}

void TActionLink::Link(TAction* action) {
  // Relinking the same action is a no-op and does not repeat ActionChanged.
  if (FAction == action) return;
  if (FAction) {
    auto& links = FAction->FLinks;
    links.erase(std::remove(links.begin(), links.end(), this), links.end());
  }
  FAction = action;
  // The client takes the new action's texts on its first ActionChanged.
  FCaptionTaken = FHintTaken = false;
  if (FAction) {
    FAction->FLinks.push_back(this);
    ActionChanged(*FAction);
  }
}

bool TActionLink::TakeCaption(const TAction& action) {
  // A client that replaced the caption with its own text gets false on later notices, until the
  // action's caption itself changes.
  if (FCaptionTaken && FTakenCaption == action.Caption()) return false;
  FCaptionTaken = true;
  FTakenCaption = action.Caption();
  return true;
}

bool TActionLink::TakeHint(const TAction& action) {
  if (FHintTaken && FTakenHint == action.Hint()) return false;
  FHintTaken = true;
  FTakenHint = action.Hint();
  return true;
}

TAction::TAction(TComponent* owner)
    : TComponent(owner), FShortcutObject(std::make_unique<vcl::QtObjectRef>()) {}

TAction::~TAction() {
  // Links are detached, not destroyed; a later Link call finds FAction null.
  for (TActionLink* link : FLinks) link->FAction = nullptr;
  delete FShortcutObject->Object.data();
}

void TAction::Changed() {
  // A client may unlink itself while it is told.
  const auto links = FLinks;
  // Each link is checked against the live list, so one removed by an earlier client is skipped.
  for (TActionLink* link : links)
    if (std::find(FLinks.begin(), FLinks.end(), link) != FLinks.end()) link->ActionChanged(*this);
}

void TAction::SetCaption(const AnsiString& caption) {
  // Unlike SetEnabled, SetChecked and SetVisible, the text, image and shortcut setters notify even
  // when the value is unchanged.
  FCaption = caption;
  Changed();
}
void TAction::SetHint(const AnsiString& hint) {
  FHint = hint;
  Changed();
}
void TAction::SetEnabled(bool enabled) {
  if (FEnabled == enabled) return;
  FEnabled = enabled;
  Changed();
}
void TAction::SetChecked(bool checked) {
  if (FChecked == checked) return;
  FChecked = checked;
  Changed();
}
void TAction::SetVisible(bool visible) {
  if (FVisible == visible) return;
  FVisible = visible;
  Changed();
}
void TAction::SetImageIndex(int index) {
  FImageIndex = index;
  Changed();
}

void TAction::SetShortCut(TShortCut shortCut) {
  FShortCut = shortCut;
  delete FShortcutObject->Object.data();
  // The scope is the nearest owner that is a window: the action's form.
  QWidget* scope = nullptr;
  // Finds the first owner that is a TControl with a native widget; a null widget keeps the walk
  // going.
  for (TComponent* c = Owner(); c && !scope; c = c->Owner())
    if (auto* control = dynamic_cast<TControl*>(c)) scope = vcl::NativeWidget(control);
  const int key = vcl::ToQtKey(shortCut);
  if (key && scope) {
    auto* shortcut = new QShortcut(QKeySequence(key), scope);
    shortcut->setContext(Qt::WindowShortcut);
    // The shortcut is the connection's context, so deleting it drops the lambda that captures
    // this.
    QObject::connect(shortcut, &QShortcut::activated, shortcut, [this] { Execute(); });
    FShortcutObject->Object = shortcut;
  }
  Changed();
}

bool TAction::Execute() {
  // The update rule can disable the action before the enabled check.
  if (FActionList) FActionList->Update();
  if (!FEnabled) return false;
  if (FAutoCheck) SetChecked(!FChecked);
  if (OnExecute) OnExecute(this);
  return true;
}

TActionList::TActionList(TComponent* owner)
    : TComponent(owner), FIdleHook(std::make_unique<vcl::QtObjectRef>()) {
  // The update rule runs whenever the application is idle, as the framework does.
  if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
    auto* hook = new QObject;
    // aboutToBlock fires whenever the event loop is about to wait for events.
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, hook,
                     [this] { Update(); });
    FIdleHook->Object = hook;
  }
}

TActionList::~TActionList() {
  delete FIdleHook->Object.data();
}

void TActionList::Update() {
  if (OnUpdate) OnUpdate(this);
}
