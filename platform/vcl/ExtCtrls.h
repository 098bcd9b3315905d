// Panels, radio groups, labelled edits and timers.
#pragma once

#include "platform/vcl/StdCtrls.h"

class QTimer;
class QButtonGroup;

class TCustomPanel : public TWinControl {
 public:
  explicit TCustomPanel(TComponent* owner);

 protected:
  void ApplyCaption() override;

 private:
  // A child of the panel's frame, kept under the child controls and sized to the frame.
  QLabel* FCaptionLabel;
};

class TPanel : public TCustomPanel {
 public:
  using TCustomPanel::TCustomPanel;
};

// A group box of radio buttons, one per entry of Items.
class TCustomRadioGroup : public TCustomGroupBox {
 public:
  explicit TCustomRadioGroup(TComponent* owner);
  TStrings& Items() { return FItems; }
  int ItemIndex() const { return FItemIndex; }
  void SetItemIndex(int index);
  TNotifyEvent OnChange;

 private:
  void Rebuild();
  // Changing these strings rebuilds the buttons through OnChange.
  TStrings FItems;
  // -1 means no item is selected.
  int FItemIndex = -1;
  // A child of the group box widget, with each button's id equal to its item index.
  QButtonGroup* FButtons;
};

class TRadioGroup : public TCustomRadioGroup {
 public:
  using TCustomRadioGroup::TCustomRadioGroup;
};

// The label bound to a labelled edit: owned by the edit, not by the form.
class TBoundLabel : public TCustomLabel {
 public:
  using TCustomLabel::TCustomLabel;

 private:
  friend class TCustomLabeledEdit;
};

class TCustomLabeledEdit : public TCustomEdit {
 public:
  explicit TCustomLabeledEdit(TComponent* owner);
  TBoundLabel* EditLabel() const { return FEditLabel; }
  void SetParent(TWinControl* parent) override;
  void SetBounds(int left, int top, int width, int height) override;
  void SetVisible(bool visible) override;

 private:
  // Created with the edit as its owner. The edit's SetParent, SetBounds and SetVisible carry over
  // to it.
  TBoundLabel* FEditLabel;
};

class TLabeledEdit : public TCustomLabeledEdit {
 public:
  using TCustomLabeledEdit::TCustomLabeledEdit;
};

class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* owner);
  ~TTimer() override;
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool enabled);
  unsigned Interval() const { return FInterval; }
  void SetInterval(unsigned milliseconds);
  TNotifyEvent OnTimer;

 private:
  // Starts or stops the QTimer to match FEnabled and FInterval. An interval of zero stops it.
  void Update();
  QTimer* FTimer;
  bool FEnabled = true;
  // In milliseconds, and applied when the constructor runs.
  unsigned FInterval = 1000;
};
