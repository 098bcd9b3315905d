// Bitmap buttons and speed buttons.
#pragma once

#include "platform/vcl/StdCtrls.h"

class QToolButton;

// bkCustom is the default and shows no icon.
enum TBitBtnKind { bkCustom, bkOK, bkCancel, bkHelp, bkYes, bkNo, bkClose };

class TBitBtn : public TButton {
 public:
  explicit TBitBtn(TComponent* owner);
  void SetKind(TBitBtnKind kind);
  TBitBtnKind Kind() const { return FKind; }

 private:
  TBitBtnKind FKind = bkCustom;
};

// A QToolButton that SetDown can hold pressed.
class TSpeedButton : public TGraphicControl {
 public:
  explicit TSpeedButton(TComponent* owner);
  void SetFlat(bool flat);
  bool Down() const;
  void SetDown(bool down);

 protected:
  // Null once the native widget is gone; every setter checks it.
  QToolButton* Button() const;
  void ApplyCaption() override;
};
