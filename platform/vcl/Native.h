// The Qt side of the window framework: for the framework's own sources and for tests that look
// at the real widgets. The system's code never includes this header; it sees only the
// framework's classes.
#pragma once

#include <QColor>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "platform/vcl/Controls.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/ShortCut.h"

class QAction;
class QMenu;

namespace vcl {

// ANSI (the locale's character set) to Qt and back; bytes that do not convert become U+FFFD /
// "?" so that a window never loses a whole text to one bad byte.
QString ToQString(const AnsiString& text);
AnsiString FromQString(const QString& text);
QColor ToQColor(TColor color);
// The Qt key sequence of a shortcut code (0: none, or a key Qt has no name for).
int ToQtKey(TShortCut shortCut);

// Calls a function of a control on chosen events of one of its widgets; removed with the widget,
// or before the control's widget goes, so that no event reaches a half-destroyed control.
class EventHook : public QObject {
 public:
  using Handler = std::function<bool(QEvent*)>;
  EventHook(TControl* owner, QObject* target, Handler handler);
  // From now on the hook calls nothing (its control is going).
  void Disarm() { FHandler = nullptr; }
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Handler FHandler;
};

// A Qt object that may be destroyed by its Qt parent before its framework owner lets go of it.
struct QtObjectRef {
  QPointer<QObject> Object;
  // For a control's widget: the event hooks that call the control.
  std::vector<QPointer<QObject>> Hooks;
};

// Accessibility: forms announce themselves as frames or dialogs (the role is this property of
// the form's widget), a label without text is decoration and is not announced.
inline constexpr const char* kAccessibleRoleProperty = "vclAccessibleRole";
void InstallAccessibility();

class NativeAccess {
 public:
  static QWidget* Widget(const TControl* control);
  static QIcon Icon(const TImageList* images, int index);
  static QMenu* Menu(const TPopupMenu* menu) { return menu->FNative; }
  static QAction* Action(const TMenuItem* item) { return item->FNative; }
};

inline QWidget* NativeWidget(const TControl* control) {
  return control ? NativeAccess::Widget(control) : nullptr;
}
template <class W>
W* Native(const TControl* control) {
  return qobject_cast<W*>(NativeWidget(control));
}
// The image of an index of a list; an index outside it, or no list, gives no image.
inline QIcon IconOf(const TImageList* images, int index) {
  return images ? NativeAccess::Icon(images, index) : QIcon();
}

}  // namespace vcl
