// Forms, the application object and the screen.
#pragma once

#include <memory>
#include <new>
#include <vector>

#include "platform/vcl/Controls.h"
#include "platform/win32/window.h"

class QApplication;
class QEvent;
class QEventLoop;
class TButton;
class TImageList;
namespace vcl {
class WindowFrame;
}

enum TBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TFormStyle { fsNormal, fsStayOnTop };
enum TCloseAction { caNone, caHide, caFree, caMinimize };
enum TPosition { poDesigned, poScreenCenter, poDesktopCenter, poDefault };
// The buttons of a window's title bar, combined as a set of bits.
enum TBorderIcon : unsigned { biSystemMenu = 1, biMinimize = 2, biMaximize = 4, biHelp = 8 };
using TBorderIcons = unsigned;

struct TMessage {
  UINT Msg;
  WPARAM WParam;
  LPARAM LParam;
  LRESULT Result;
};
using TWndMethod = std::function<void(TMessage&)>;
using TCloseEvent = std::function<void(TObject* sender, TCloseAction& action)>;

// A top-level window, or, made with a parent window's handle, a window living inside another.
// Left, Top, Width and Height are the window's outer rectangle on the screen, frame included;
// ClientWidth and ClientHeight its inner size. Moves and resizes that the window manager makes
// pass through WindowProc as WM_MOVING / WM_SIZING with the proposed outer rectangle (lParam
// points to a RECT), which the procedure may change before it is applied.
class TForm : public TWinControl {
 public:
  explicit TForm(TComponent* owner);
  explicit TForm(std::nullptr_t) : TForm(static_cast<TComponent*>(nullptr)) {}
  explicit TForm(HWND parentWindow);
  ~TForm() override;

  void SetBorderStyle(TBorderStyle style);
  TBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetFormStyle(TFormStyle style);
  // Without biSystemMenu the window has no close box and no window menu.
  TBorderIcons BorderIcons() const { return FBorderIcons; }
  void SetBorderIcons(TBorderIcons icons);
  // Where the window goes each time it is shown.
  TPosition Position() const { return FPosition; }
  void SetPosition(TPosition position) { FPosition = position; }
  // Shows the form modal to every other window of the program and returns once ModalResult is
  // set (a button with a modal result, Esc on a cancel button, closing it: mrCancel).
  TModalResult ShowModal();
  bool Modal() const { return FModalLoop != nullptr; }
  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult result);
  // Enter and Esc in the form: the default or cancel button is pressed when one is visible and
  // enabled. Return whether one was.
  bool PressDefaultButton();
  bool PressCancelButton();
  void SetFont(const AnsiString& name, int height);
  void SetClientSize(int width, int height);
  void SetVisible(bool visible) override;
  // The control that has the focus when the form is activated.
  TWinControl* ActiveControl() const { return FActiveControl; }
  void SetActiveControl(TWinControl* control);
  void Close();
  bool Active() const;
  void BringToFront();
  // Sends a message through WindowProc, as the window system would.
  LRESULT Perform(UINT message, WPARAM wParam, LPARAM lParam);

  int Left() const override;
  int Top() const override;
  int Width() const override;
  int Height() const override;
  int ClientWidth() const override;
  int ClientHeight() const override;
  void SetBounds(int left, int top, int width, int height) override;

  // Every message of the window passes through WindowProc; a hook keeps the previous value and
  // passes on what it does not handle.
  TWndMethod WindowProc;
  void DefaultWindowProc(TMessage& message);

  TNotifyEvent OnCreate, OnDestroy, OnActivate, OnDeactivate, OnShow, OnHide;
  TCloseEvent OnClose;

  void BeforeDestruction() override;
  // The framework's creation step after construction and loading: OnCreate.
  virtual void DoCreate();

 protected:
  void ApplyCaption() override;

 private:
  void Register();
  void ApplyWindowFlags();
  bool HandleEvent(QEvent* e);
  void FrameChanged();
  void ApplyOuterBounds();
  // The outer rectangle on the screen and the frame's widths, once the window manager has
  // framed the shown window.
  bool CurrentFrame(RECT& outer, RECT& widths) const;
  // The frame's widths as known, or as guessed before the window manager has framed the window.
  RECT FrameWidths() const;

  TButton* FindButton(bool cancel) const;

  TBorderStyle FBorderStyle = bsSizeable;
  TBorderIcons FBorderIcons = biSystemMenu | biMinimize | biMaximize;
  TPosition FPosition = poDesigned;
  TModalResult FModalResult = mrNone;
  QEventLoop* FModalLoop = nullptr;
  TFormStyle FFormStyle = fsNormal;
  bool FEmbedded = false;
  bool FDestroyReported = false;
  TWinControl* FActiveControl = nullptr;
  // The outer rectangle as the program set it or the window manager last left it.
  RECT FBounds{0, 0, 0, 0};
  // The frame's left, top, right and bottom widths as last seen, once the window manager has
  // framed the window.
  RECT FFrame{0, 0, 0, 0};
  bool FFramed = false;
  // Where the window was and what we asked for since (the frame's corner and the inner size),
  // while our changes are on their way through the X server and the window manager: reports of
  // those states are not its moves.
  std::vector<RECT> FPending;
  // Set while we change the geometry ourselves: Qt reports that synchronously.
  bool FApplying = false;
  // The frame as the X server has it (null off X11).
  std::unique_ptr<vcl::WindowFrame> FWindowFrame;
};

// Creates a form as the framework does: construct (the design), load, OnCreate.
template <class T, class... Args>
T* CreateFormInstance(TComponent* owner, Args&&... args) {
  std::unique_ptr<T> form(new T(owner, std::forward<Args>(args)...));
  TComponentLoader::Load(form.get());
  form->DoCreate();
  return form.release();
}

class TApplication : public TComponent {
 public:
  TApplication(int& argc, char** argv);
  ~TApplication() override;

  void Initialize() {}
  const AnsiString& Title() const { return FTitle; }
  void SetTitle(const AnsiString& title) { FTitle = title; }
  // The hidden application window.
  HWND Handle() const { return FHandle; }
  LONG ExStyle() const { return FExStyle; }

  // The program-wide variable refers to the form from the start of its constructor on, so code
  // reached from the constructor or OnCreate can use it; it is null again if creation fails.
  template <class T>
  void CreateForm(T*& reference) {
    void* memory = ::operator new(sizeof(T));
    reference = static_cast<T*>(memory);
    T* form;
    try {
      form = ::new (memory) T(this);
    } catch (...) {
      reference = nullptr;
      ::operator delete(memory);
      throw;
    }
    std::unique_ptr<T> owned(form);
    if (!FMainForm) FMainForm = form;
    try {
      TComponentLoader::Load(form);
      form->DoCreate();
    } catch (...) {
      if (FMainForm == form) FMainForm = nullptr;
      reference = nullptr;
      throw;
    }
    owned.release();
  }
  TForm* MainForm() const { return FMainForm; }
  // A form going tells the application, which forgets it.
  void FormDestroyed(TForm* form);
  void SetShowMainForm(bool show) { FShowMainForm = show; }
  void Run();
  void Terminate();
  bool Terminated() const { return FTerminated; }
  void ProcessMessages();
  // Minimising hides every shown window (where a notification-area icon is the way back) or,
  // with SetMinimizeToTaskbar, iconifies them, so the desktop's task list brings them back.
  void Minimize();
  void Restore();
  bool Minimized() const { return FMinimized; }
  // Changed while minimised, the windows go over to the other way.
  void SetMinimizeToTaskbar(bool iconify);
  // The program's icon: every window's, and what task lists show for it.
  void SetIcon(TImageList* images, int index);
  bool MinimizeToTaskbar() const { return FMinimizeToTaskbar; }
  void BringToFront();
  // Reported after the application was minimised or restored (also when the window manager
  // iconified or restored the main form).
  TNotifyEvent OnMinimize, OnRestore;

 private:
  friend class ApplicationWindow;
  std::unique_ptr<QApplication> FQt;
  AnsiString FTitle;
  HWND FHandle = nullptr;
  LONG FExStyle = 0;
  TForm* FMainForm = nullptr;
  bool FShowMainForm = true;
  bool FTerminated = false;
  bool FMinimized = false;
  bool FMinimizeToTaskbar = false;
  std::vector<std::unique_ptr<vcl::QtObjectRef>> FHiddenByMinimize;
};

class TScreen {
 public:
  TCursor Cursor() const { return FCursor; }
  void SetCursor(TCursor cursor);
  int Width() const;
  int Height() const;
  // The part of the screen that panels and docks leave to windows.
  int WorkAreaLeft() const;
  int WorkAreaTop() const;
  int WorkAreaWidth() const;
  int WorkAreaHeight() const;

 private:
  TCursor FCursor = crDefault;
};

extern TApplication* Application;
extern TScreen* Screen;
