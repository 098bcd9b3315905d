/*
 * Describes the framework's forms and labels to screen readers through Qt's accessibility factory.
 * InstallAccessibility registers Factory, which Qt asks for each object. A widget carrying the
 * accessible-role property gets FormAccessible, and a QLabel flagged with vclLabel gets
 * LabelAccessible. For anything else Factory returns null, leaving the object to other factories
 * or Qt's defaults.
 */
#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>

#include "platform/vcl/Native.h"

namespace {

// A window: its role comes from the form (frame or dialog), its name is its title.
class FormAccessible : public QAccessibleWidget {
 public:
  explicit FormAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Window) {}
  QAccessible::Role role() const override {
    const QVariant r = widget()->property(vcl::kAccessibleRoleProperty);
    // The property holds a QAccessible::Role stored as an int; without it the role is Window.
    return r.isValid() ? static_cast<QAccessible::Role>(r.toInt()) : QAccessible::Window;
  }
  QString text(QAccessible::Text t) const override {
    // An explicit accessible name wins; otherwise the title names the window.
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
      return widget()->windowTitle();
    return QAccessibleWidget::text(t);
  }
};

// A label: static text, or, without any text, decoration that a screen reader passes over.
class LabelAccessible : public QAccessibleWidget {
 public:
  explicit LabelAccessible(QLabel* l) : QAccessibleWidget(l, QAccessible::StaticText) {}
  // Recomputed on each call, so a label that later gains text turns into static text without a new
  // interface.
  bool Decorative() const { return static_cast<QLabel*>(widget())->text().isEmpty(); }
  QAccessible::Role role() const override {
    return Decorative() ? QAccessible::NoRole : QAccessible::StaticText;
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    // Marked invisible as well as NoRole, so assistive tools skip it.
    if (Decorative()) s.invisible = true;
    return s;
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) {
      const QString name = widget()->accessibleName();
      return name.isEmpty() ? static_cast<QLabel*>(widget())->text() : name;
    }
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* Factory(const QString&, QObject* object) {
  auto* w = qobject_cast<QWidget*>(object);
  if (!w) return nullptr;
  // The role property is tested first, so a form never gets the label interface.
  if (w->property(vcl::kAccessibleRoleProperty).isValid()) return new FormAccessible(w);
  // Only labels marked vclLabel get this interface; other labels keep Qt's default.
  if (auto* label = qobject_cast<QLabel*>(w); label && label->property("vclLabel").toBool())
    return new LabelAccessible(label);
  return nullptr;
}

}  // namespace

namespace vcl {

void InstallAccessibility() {
  QAccessible::installFactory(Factory);
}

}  // namespace vcl
