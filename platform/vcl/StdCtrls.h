// Standard controls: labels, buttons, check and radio buttons, edits, memos, group boxes,
// static texts, list and combo boxes.
#pragma once

#include "platform/vcl/Controls.h"

class QLabel;
class QPushButton;
class QCheckBox;
class QRadioButton;
class QLineEdit;
class QPlainTextEdit;
class QGroupBox;
class QListWidget;
class QComboBox;

class TCustomLabel : public TGraphicControl {
 public:
  explicit TCustomLabel(TComponent* owner);
  void SetWordWrap(bool wrap);

 protected:
  QLabel* Label() const;
  void ApplyCaption() override;
};

class TLabel : public TCustomLabel {
 public:
  using TCustomLabel::TCustomLabel;
};

class TButtonControl : public TWinControl {
 public:
  using TWinControl::TWinControl;
};

// A push button. In a form, Enter presses its default button and Esc its cancel button; a
// button with a modal result closes the modal form with that result when pressed.
class TButton : public TButtonControl {
 public:
  explicit TButton(TComponent* owner);
  bool Default() const { return FDefault; }
  void SetDefault(bool isDefault);
  bool Cancel() const { return FCancel; }
  void SetCancel(bool isCancel) { FCancel = isCancel; }
  void SetModalResult(TModalResult result) { FModalResult = result; }
  TModalResult ModalResult() const { return FModalResult; }
  void Click();

 protected:
  QPushButton* Button() const;
  void ApplyCaption() override;

 private:
  TModalResult FModalResult = mrNone;
  bool FDefault = false, FCancel = false;
};

class TCheckBox : public TButtonControl {
 public:
  explicit TCheckBox(TComponent* owner);
  bool Checked() const;
  void SetChecked(bool checked);

 protected:
  void ApplyCaption() override;
};

class TRadioButton : public TButtonControl {
 public:
  explicit TRadioButton(TComponent* owner);
  bool Checked() const;
  void SetChecked(bool checked);

 protected:
  void ApplyCaption() override;
};

// An edit's Text is what it holds; it follows the user's typing.
class TCustomEdit : public TWinControl {
 public:
  explicit TCustomEdit(TComponent* owner);
  void SetReadOnly(bool readOnly);
  void SetMaxLength(int length);
  TNotifyEvent OnChange;

 protected:
  TCustomEdit(TComponent* owner, QWidget* widget);
  QLineEdit* LineEdit() const;
  void ApplyCaption() override;
};

class TEdit : public TCustomEdit {
 public:
  using TCustomEdit::TCustomEdit;
};

// A memo's Text is its whole content, the lines separated by CR LF.
class TCustomMemo : public TWinControl {
 public:
  explicit TCustomMemo(TComponent* owner);
  std::vector<AnsiString> Lines() const;
  void SetLines(const std::vector<AnsiString>& lines);
  void SetReadOnly(bool readOnly);
  // Without WantReturns, Enter is the form's (its default button) and Ctrl+Enter breaks the line.
  bool WantReturns() const { return FWantReturns; }
  void SetWantReturns(bool want) { FWantReturns = want; }
  TNotifyEvent OnChange;

 protected:
  QPlainTextEdit* Editor() const;
  void ApplyCaption() override;

 private:
  bool FWantReturns = true;
};

class TMemo : public TCustomMemo {
 public:
  using TCustomMemo::TCustomMemo;
};

class TCustomGroupBox : public TWinControl {
 public:
  explicit TCustomGroupBox(TComponent* owner);

 protected:
  QGroupBox* GroupBox() const;
  void ApplyCaption() override;
};

class TGroupBox : public TCustomGroupBox {
 public:
  using TCustomGroupBox::TCustomGroupBox;
};

class TCustomStaticText : public TWinControl {
 public:
  explicit TCustomStaticText(TComponent* owner);

 protected:
  void ApplyCaption() override;
};

class TStaticText : public TCustomStaticText {
 public:
  using TCustomStaticText::TCustomStaticText;
};

class TCustomListBox : public TWinControl {
 public:
  explicit TCustomListBox(TComponent* owner);
  TStrings& Items() { return FItems; }
  int ItemIndex() const;
  void SetItemIndex(int index);

 protected:
  QListWidget* List() const;
  virtual void ItemsChanged();
  TStrings FItems;
};

class TListBox : public TCustomListBox {
 public:
  using TCustomListBox::TCustomListBox;
};

class TComboBox : public TWinControl {
 public:
  explicit TComboBox(TComponent* owner);
  TStrings& Items() { return FItems; }
  int ItemIndex() const;
  void SetItemIndex(int index);
  TNotifyEvent OnChange;

 protected:
  QComboBox* Combo() const;

 private:
  TStrings FItems;
};
