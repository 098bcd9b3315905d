/*
 * Implements the standard controls, each a framework control wrapped around one Qt widget made in
 * its constructor. Captions reach the widgets through each class's ApplyCaption. Text typed by the
 * user comes back through CaptionFromWidget, which keeps the control's text and the widget in
 * step. Memos keep CR LF line ends in their text while the widget holds bare line feeds. Buttons
 * and memos walk up their parents to the nearest form to set its modal result or press its default
 * button.
 */
#include "platform/vcl/StdCtrls.h"

#include "platform/vcl/Forms.h"
#include "platform/vcl/Native.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {

// Ampersands mark accelerators in captions, as they do in Qt.
QString CaptionText(const AnsiString& caption) {
  return vcl::ToQString(caption);
}

QString FromCrLf(const AnsiString& text) {
  QString s = vcl::ToQString(text);
  // The widget's lines end in bare line feeds, so each CR LF pair becomes one.
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return s;
}

AnsiString ToCrLf(const QString& text) {
  QString s = text;
  // Each line feed becomes CR LF, so text read back from the widget has the framework's line ends.
  s.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  return vcl::FromQString(s);
}

}  // namespace

TCustomLabel::TCustomLabel(TComponent* owner) : TGraphicControl(owner, new QLabel) {
  vcl::NativeWidget(this)->setProperty("vclLabel", true);
}
QLabel* TCustomLabel::Label() const {
  return static_cast<QLabel*>(vcl::NativeWidget(this));
}
void TCustomLabel::SetWordWrap(bool wrap) {
  if (Label()) Label()->setWordWrap(wrap);
}
void TCustomLabel::ApplyCaption() {
  TControl::ApplyCaption();
  if (Label()) Label()->setText(CaptionText(Caption()));
}

TButton::TButton(TComponent* owner) : TButtonControl(owner, new QPushButton) {
  QObject::connect(Button(), &QPushButton::clicked, Button(), [this] { Click(); });
}
QPushButton* TButton::Button() const {
  return static_cast<QPushButton*>(vcl::NativeWidget(this));
}
void TButton::SetDefault(bool isDefault) {
  FDefault = isDefault;
  if (Button()) Button()->setDefault(isDefault);
}
void TButton::Click() {
  // OnClick runs first. A button with a modal result then hands it to the nearest enclosing form;
  // with mrNone no form is looked for.
  if (OnClick) OnClick(this);
  if (FModalResult == mrNone) return;
  // Panels and group boxes on the way are passed over; only the first TForm up the chain gets the
  // result.
  for (TWinControl* p = Parent(); p; p = p->Parent()) {
    if (auto* form = dynamic_cast<TForm*>(p)) {
      form->SetModalResult(FModalResult);
      break;
    }
  }
}
void TButton::ApplyCaption() {
  TControl::ApplyCaption();
  if (Button()) Button()->setText(CaptionText(Caption()));
}

TCheckBox::TCheckBox(TComponent* owner) : TButtonControl(owner, new QCheckBox) {
  auto* box = static_cast<QCheckBox*>(vcl::NativeWidget(this));
  // The clicked signal reports only activation by the user, so SetChecked raises no OnClick.
  QObject::connect(box, &QCheckBox::clicked, box, [this] {
    if (OnClick) OnClick(this);
  });
}
bool TCheckBox::Checked() const {
  return vcl::NativeWidget(this) && static_cast<QCheckBox*>(vcl::NativeWidget(this))->isChecked();
}
void TCheckBox::SetChecked(bool checked) {
  if (vcl::NativeWidget(this))
    static_cast<QCheckBox*>(vcl::NativeWidget(this))->setChecked(checked);
}
void TCheckBox::ApplyCaption() {
  TControl::ApplyCaption();
  if (vcl::NativeWidget(this))
    static_cast<QCheckBox*>(vcl::NativeWidget(this))->setText(CaptionText(Caption()));
}

TRadioButton::TRadioButton(TComponent* owner) : TButtonControl(owner, new QRadioButton) {}
bool TRadioButton::Checked() const {
  return vcl::NativeWidget(this) &&
         static_cast<QRadioButton*>(vcl::NativeWidget(this))->isChecked();
}
void TRadioButton::SetChecked(bool checked) {
  if (vcl::NativeWidget(this))
    static_cast<QRadioButton*>(vcl::NativeWidget(this))->setChecked(checked);
}
void TRadioButton::ApplyCaption() {
  TControl::ApplyCaption();
  if (vcl::NativeWidget(this))
    static_cast<QRadioButton*>(vcl::NativeWidget(this))->setText(CaptionText(Caption()));
}

TCustomEdit::TCustomEdit(TComponent* owner, QWidget* widget) : TWinControl(owner, widget) {
  // Only line-edit widgets are hooked; a subclass that passes another widget gets no text-change
  // handling here.
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    QObject::connect(edit, &QLineEdit::textChanged, edit, [this](const QString& t) {
      // Stores the typed text as the caption, then sets the widget's accessible name from it and
      // reports OnChange.
      CaptionFromWidget(vcl::FromQString(t));
      if (vcl::NativeWidget(this)) vcl::NativeWidget(this)->setAccessibleName(t);
      if (OnChange) OnChange(this);
    });
  }
}
TCustomEdit::TCustomEdit(TComponent* owner) : TCustomEdit(owner, new QLineEdit) {}
QLineEdit* TCustomEdit::LineEdit() const {
  return qobject_cast<QLineEdit*>(vcl::NativeWidget(this));
}
void TCustomEdit::SetReadOnly(bool readOnly) {
  if (LineEdit()) LineEdit()->setReadOnly(readOnly);
}
void TCustomEdit::SetMaxLength(int length) {
  // Zero or a negative length means no limit of its own, given to the widget as 32767 characters.
  if (LineEdit()) LineEdit()->setMaxLength(length > 0 ? length : 32767);
}
void TCustomEdit::ApplyCaption() {
  TControl::ApplyCaption();
  // Set only when the text differs, so a caption that came from the widget is not written back to
  // it.
  if (LineEdit() && vcl::FromQString(LineEdit()->text()) != Caption())
    LineEdit()->setText(vcl::ToQString(Caption()));
}

TCustomMemo::TCustomMemo(TComponent* owner) : TWinControl(owner, new QPlainTextEdit) {
  // Tab moves on to the next control, as in the framework's memos; it types no tab.
  Editor()->setTabChangesFocus(true);
  QObject::connect(Editor(), &QPlainTextEdit::textChanged, Editor(), [this] {
    // Stored in CR LF form, so it compares equal in ApplyCaption's check.
    CaptionFromWidget(ToCrLf(Editor()->toPlainText()));
    if (OnChange) OnChange(this);
  });
  new vcl::EventHook(this, Editor(), [this](QEvent* e) {
    // With FWantReturns set, or for any other event, the editor handles the key as usual.
    if (FWantReturns || e->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(e);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    // Ctrl+Enter still breaks the line when the memo takes no returns.
    if (key->modifiers() & Qt::ControlModifier) {
      Editor()->insertPlainText(QStringLiteral("\n"));
      return true;
    }
    // Not the editor's: the form presses its default button.
    for (TWinControl* p = Parent(); p; p = p->Parent()) {
      if (auto* form = dynamic_cast<TForm*>(p)) {
        form->PressDefaultButton();
        break;
      }
    }
    // The key is consumed even when no form or default button is found.
    return true;
  });
}
QPlainTextEdit* TCustomMemo::Editor() const {
  return static_cast<QPlainTextEdit*>(vcl::NativeWidget(this));
}
// Splits the text at each CR LF pair: "a\r\n\r\nb" gives "a", "", "b". A trailing pair adds no
// empty last line, and empty text gives no lines.
std::vector<AnsiString> TCustomMemo::Lines() const {
  std::vector<AnsiString> lines;
  const AnsiString& text = Text();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == AnsiString::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}
void TCustomMemo::SetLines(const std::vector<AnsiString>& lines) {
  AnsiString text;
  // Pairs go between lines only, so the text gets no trailing line break.
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\r\n" : "") + lines[i];
  SetText(text);
}
void TCustomMemo::SetReadOnly(bool readOnly) {
  if (Editor()) Editor()->setReadOnly(readOnly);
}
void TCustomMemo::ApplyCaption() {
  TControl::ApplyCaption();
  // Compared in CR LF form, so a caption the editor itself produced is not set back into it, which
  // would replace its document.
  if (Editor() && ToCrLf(Editor()->toPlainText()) != Caption())
    Editor()->setPlainText(FromCrLf(Caption()));
}

TCustomGroupBox::TCustomGroupBox(TComponent* owner) : TWinControl(owner, new QGroupBox) {}
QGroupBox* TCustomGroupBox::GroupBox() const {
  return static_cast<QGroupBox*>(vcl::NativeWidget(this));
}
void TCustomGroupBox::ApplyCaption() {
  TControl::ApplyCaption();
  if (GroupBox()) GroupBox()->setTitle(CaptionText(Caption()));
}

TCustomStaticText::TCustomStaticText(TComponent* owner) : TWinControl(owner, new QLabel) {
  static_cast<QLabel*>(vcl::NativeWidget(this))->setFrameShape(QFrame::NoFrame);
}
void TCustomStaticText::ApplyCaption() {
  TControl::ApplyCaption();
  if (vcl::NativeWidget(this))
    static_cast<QLabel*>(vcl::NativeWidget(this))->setText(CaptionText(Caption()));
}

TCustomListBox::TCustomListBox(TComponent* owner) : TWinControl(owner, new QListWidget) {
  // Any change of the item strings rebuilds the whole list from them.
  FItems.OnChange = [this] { ItemsChanged(); };
}
QListWidget* TCustomListBox::List() const {
  return static_cast<QListWidget*>(vcl::NativeWidget(this));
}
int TCustomListBox::ItemIndex() const {
  // -1 when there is no widget or no current row.
  return List() ? List()->currentRow() : -1;
}
void TCustomListBox::SetItemIndex(int index) {
  if (List()) List()->setCurrentRow(index);
}
void TCustomListBox::ItemsChanged() {
  if (!List()) return;
  List()->clear();
  for (const auto& s : FItems.Items()) List()->addItem(vcl::ToQString(s));
}

TComboBox::TComboBox(TComponent* owner) : TWinControl(owner, new QComboBox) {
  // Each change of the strings clears the combo box and refills it in full.
  FItems.OnChange = [this] {
    if (!Combo()) return;
    Combo()->clear();
    for (const auto& s : FItems.Items()) Combo()->addItem(vcl::ToQString(s));
  };
  // qOverload picks the int form of the signal; the index itself is not passed on to OnChange.
  QObject::connect(Combo(), qOverload<int>(&QComboBox::currentIndexChanged), Combo(), [this](int) {
    if (OnChange) OnChange(this);
  });
}
QComboBox* TComboBox::Combo() const {
  return static_cast<QComboBox*>(vcl::NativeWidget(this));
}
int TComboBox::ItemIndex() const {
  return Combo() ? Combo()->currentIndex() : -1;
}
void TComboBox::SetItemIndex(int index) {
  if (Combo()) Combo()->setCurrentIndex(index);
}
