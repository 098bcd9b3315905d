// Visual controls. A control owns its native widget; a windowed control holds child controls and
// arranges those that are aligned to its edges. The native side is reached only from the
// framework's own sources (platform/vcl/Native.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/vcl/Classes.h"
#include "platform/win32/wintypes.h"

class QWidget;
namespace vcl {
class EventHook;
class NativeAccess;
struct QtObjectRef;
}  // namespace vcl

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
using TColor = std::uint32_t;  // 0x00BBGGRR
inline constexpr TColor clSkyBlue = 0x00F0CAA6;
inline constexpr TColor clWindow = 0x80000005;
inline constexpr TColor clBtnFace = 0x8000000F;
inline constexpr TColor clWindowText = 0x80000008;
inline constexpr TColor clBlack = 0x00000000;
inline constexpr TColor clWhite = 0x00FFFFFF;
inline constexpr TColor clInfoBk = 0x80000018;

enum TCursor { crDefault = 0, crHandPoint = -21, crHourGlass = -11 };

// Font styles, combined as a set of bits.
enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4 };
using TFontStyles = unsigned;

// The result a modal form closes with.
using TModalResult = int;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = 1;
inline constexpr TModalResult mrCancel = 2;

class TWinControl;
class TPopupMenu;

class TControl : public TComponent {
 public:
  ~TControl() override;
  void SetName(const AnsiString& name) override;

  TWinControl* Parent() const { return FParent; }
  virtual void SetParent(TWinControl* parent);

  // Caption and Text are one property of the framework; each control shows it its own way.
  const AnsiString& Caption() const { return FCaption; }
  void SetCaption(const AnsiString& caption);
  const AnsiString& Text() const { return Caption(); }
  void SetText(const AnsiString& text) { SetCaption(text); }
  const AnsiString& Hint() const { return FHint; }
  void SetHint(const AnsiString& hint);
  bool ShowHint() const { return FShowHint; }
  void SetShowHint(bool show);

  // The control's rectangle in its parent (a form's: on the screen, frame included).
  virtual int Left() const;
  virtual int Top() const;
  virtual int Width() const;
  virtual int Height() const;
  void SetLeft(int v) { SetBounds(v, Top(), Width(), Height()); }
  void SetTop(int v) { SetBounds(Left(), v, Width(), Height()); }
  void SetWidth(int v) { SetBounds(Left(), Top(), v, Height()); }
  void SetHeight(int v) { SetBounds(Left(), Top(), Width(), v); }
  virtual void SetBounds(int left, int top, int width, int height);
  // The inner size: what the control's children can use.
  virtual int ClientWidth() const;
  virtual int ClientHeight() const;

  bool Visible() const { return FVisible; }
  virtual void SetVisible(bool visible);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  bool Enabled() const { return FEnabled; }
  virtual void SetEnabled(bool enabled);
  TAlign Align() const { return FAlign; }
  void SetAlign(TAlign align);
  TColor Color() const { return FColor; }
  void SetColor(TColor color);
  void SetCursor(TCursor cursor);
  TFontStyles FontStyle() const { return FFontStyle; }
  void SetFontStyle(TFontStyles style);
  TPopupMenu* PopupMenu() const { return FPopupMenu; }
  void SetPopupMenu(TPopupMenu* menu);
  void Repaint();

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;

 protected:
  TControl(TComponent* owner, QWidget* widget);
  // Shows the caption on the widget; the default makes it the accessible name only.
  virtual void ApplyCaption();
  // The name a screen reader announces: the caption, or the hint where there is no caption.
  virtual void ApplyAccessibleName();
  // Text read back from the widget when the user can edit it.
  void CaptionFromWidget(const AnsiString& text) { FCaption = text; }

 private:
  friend class TWinControl;
  friend class vcl::EventHook;
  friend class vcl::NativeAccess;
  QWidget* Widget() const;
  std::unique_ptr<vcl::QtObjectRef> FWidget;
  TWinControl* FParent = nullptr;
  AnsiString FCaption;
  AnsiString FHint;
  bool FShowHint = true;
  bool FVisible = true;
  bool FEnabled = true;
  TAlign FAlign = alNone;
  TColor FColor = clBtnFace;
  TFontStyles FFontStyle = 0;
  TPopupMenu* FPopupMenu = nullptr;
};

// A control that draws itself inside its parent (a label, a speed button, a tool button); it
// never takes the keyboard focus.
class TGraphicControl : public TControl {
 protected:
  TGraphicControl(TComponent* owner, QWidget* widget);
};

class TWinControl : public TControl {
 public:
  ~TWinControl() override;

  int ControlCount() const { return static_cast<int>(FControls.size()); }
  TControl* Controls(int i) const { return FControls.at(static_cast<size_t>(i)); }
  // Places the aligned children: top, bottom, left, right, then the one that fills the rest.
  void AlignControls();
  bool Focused() const;
  void SetFocus();
  // The window handle of the control, made on first use; a form can be made inside it.
  HWND Handle() const;

 protected:
  TWinControl(TComponent* owner, QWidget* widget);
  // A control whose handle stands for more (a form's) registers its own window object.
  void AssignHandle(HWND handle) { FHandle = handle; }
  virtual void InsertControl(TControl* control);
  virtual void RemoveControl(TControl* control);

 private:
  friend class TControl;
  friend class vcl::NativeAccess;
  // Where child widgets go.
  QWidget* ClientWidget() const { return Widget(); }
  std::vector<TControl*> FControls;
  mutable HWND FHandle = nullptr;
};
