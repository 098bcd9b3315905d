/*
 * Builds the session information window in code and fills it: a panel of captions and bold values,
 * a toolbar with Refresh and Close, and a report list of open files. SetConnectionInfo is the one
 * entry point for data; it fills the labels, has the bound computer enumerate its open files and
 * lists those under the session's user name. Refresh and a successful Close both end by calling it
 * again with the same pair. A hooked window procedure and FormShow keep this window against the
 * main window's left side, and dragging it drags the main window along.
 */
#include "ui/frmInformationUnit.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <type_traits>

#include "app/Error.h"
#include "ui/FormDesign.h"
#include "ui/frmMainUnit.h"

// The destructor resets this to null only when it points at the window being destroyed, so another
// instance going away leaves it alone.
TfrmInformation* frmInformation = nullptr;

namespace {

TLabel* MakeLabel(TComponent* owner, TWinControl* parent, const char* name, const char* caption,
                  int left, int top, int width, bool bold) {
  TLabel* label = MakeComponent<TLabel>(owner, parent, name);
  label->SetBounds(left, top, width, 16);
  label->SetCaption(caption);
  if (bold) label->SetFontStyle(fsBold);
  return label;
}

// Seconds as hours, minutes and seconds; the hours are not taken modulo a day.
AnsiString Duration(DWORD seconds) {
  // 32 bytes hold any DWORD: the largest, 4294967295 seconds, is 1193046 hours, 13 characters in
  // all. For example 90061 seconds is 25 hours with 61 left, which is 1 minute and 1 second:
  // 25:01:01.
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", static_cast<unsigned>(seconds / 3600),
                static_cast<unsigned>(seconds % 3600 / 60), static_cast<unsigned>(seconds % 60));
  return text;
}

// The letters come in the fixed order R, W, C; any other bit is ignored, so bits with none of the
// three give an empty string. Read with write gives RW.
AnsiString Permissions(DWORD bits) {
  AnsiString letters;
  if (bits & PERM_FILE_READ) letters += 'R';
  if (bits & PERM_FILE_WRITE) letters += 'W';
  if (bits & PERM_FILE_CREATE) letters += 'C';
  return letters;
}

// Going through unsigned char keeps bytes above 127 at 128 to 255 instead of negative; only A to Z
// move, so 'Q' becomes 'q'.
unsigned char FoldAscii(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

// Only the letters A to Z meet their small forms; every other byte is compared by its value.
int CompareFolded(const AnsiString& a, const AnsiString& b) {
  // Returns -1, 0 or 1. When one string is a prefix of the other the shorter sorts first, so
  // "Plan" comes before "plan.txt"; UTF-8 bytes, all above 127, sort after every ASCII character.
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = FoldAscii(a[i]), y = FoldAscii(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// Column 0 is the caption and column n is sub item n - 1; a row without that sub item gives an
// empty string, which sorts before any text.
AnsiString ColumnText(TListItem* item, int column) {
  if (column == 0) return item->Caption();
  const int sub = column - 1;
  return sub < item->SubItems().Count() ? item->SubItems()[sub] : AnsiString();
}

}  // namespace

TfrmInformation::TfrmInformation(TComponent* owner) : TVCLOrvLangForm(owner) {
  SetName("frmInformation");
  SetCaption("Information");
  SetBorderStyle(bsSizeToolWin);
  SetBorderIcons(0);
  SetFont("MS Sans Serif", -11);
  SetBounds(0, 0, 592, 288);

  Panel1 = MakeComponent<TPanel>(this, this, "Panel1");
  Panel1->SetHeight(85);
  Panel1->SetAlign(alTop);
  // Captions at x 8 and 288, the bold values at x 140 and 388.
  Label1 = MakeLabel(this, Panel1, "Label1", "User", 8, 8, 128, false);
  Label2 = MakeLabel(this, Panel1, "Label2", "Computer", 8, 26, 128, false);
  Label3 = MakeLabel(this, Panel1, "Label3", "Connected Time", 8, 45, 128, false);
  Label4 = MakeLabel(this, Panel1, "Label4", "Open resources", 8, 64, 128, false);
  Label5 = MakeLabel(this, Panel1, "Label5", "Idle Time", 288, 8, 96, false);
  Label6 = MakeLabel(this, Panel1, "Label6", "User flags", 288, 26, 96, false);
  Label7 = MakeLabel(this, Panel1, "Label7", "Client type", 288, 45, 96, false);
  Label8 = MakeLabel(this, Panel1, "Label8", "Transport", 288, 64, 96, false);
  lUser = MakeLabel(this, Panel1, "lUser", "", 140, 8, 144, true);
  lComputer = MakeLabel(this, Panel1, "lComputer", "", 140, 26, 144, true);
  lConnTime = MakeLabel(this, Panel1, "lConnTime", "", 140, 45, 144, true);
  lOpenRes = MakeLabel(this, Panel1, "lOpenRes", "", 140, 64, 144, true);
  lIdle = MakeLabel(this, Panel1, "lIdle", "", 388, 8, 196, true);
  lUserFlags = MakeLabel(this, Panel1, "lUserFlags", "", 388, 26, 196, true);
  lClientType = MakeLabel(this, Panel1, "lClientType", "", 388, 45, 196, true);
  lTransport = MakeLabel(this, Panel1, "lTransport", "", 388, 64, 196, true);

  // The Refresh and Cancel pictures sit at 0 and 1, the numbers ActionRefresh and ActionCloseF ask
  // for below.
  ImageList1 = MakeComponent<TImageList>(this, nullptr, "ImageList1");
  ImageList1->AddStock(TStockImage::Refresh);  // 0
  ImageList1->AddStock(TStockImage::Cancel);   // 1

  ActionList1 = MakeComponent<TActionList>(this, nullptr, "ActionList1");
  ActionRefresh = MakeComponent<TAction>(this, nullptr, "ActionRefresh");
  ActionRefresh->SetActionList(ActionList1);
  ActionRefresh->SetCaption("Refresh");
  ActionRefresh->SetImageIndex(0);
  ActionRefresh->OnExecute = [this](TObject* s) { ActionRefreshExecute(s); };
  ActionCloseF = MakeComponent<TAction>(this, nullptr, "ActionCloseF");
  ActionCloseF->SetActionList(ActionList1);
  ActionCloseF->SetCaption("Close");
  ActionCloseF->SetImageIndex(1);
  ActionCloseF->OnExecute = [this](TObject* s) { ActionCloseFExecute(s); };
  // Two actions are captioned Close: ActionCloseF closes the selected files on the server, while
  // this one, on Escape, hands over to the main window's information action.
  actClose = MakeComponent<TAction>(this, nullptr, "actClose");
  actClose->SetActionList(ActionList1);
  actClose->SetCaption("Close");
  actClose->SetShortCut(VK_ESCAPE);
  actClose->OnExecute = [this](TObject* s) { actCloseExecute(s); };
  actSwitch = MakeComponent<TAction>(this, nullptr, "actSwitch");
  actSwitch->SetActionList(ActionList1);
  actSwitch->SetCaption("actSwitch");
  actSwitch->SetShortCut(VK_TAB);
  actSwitch->OnExecute = [this](TObject* s) { actSwitchExecute(s); };

  ToolBar1 = MakeComponent<TToolBar>(this, this, "ToolBar1");
  ToolBar1->SetAlign(alTop);
  ToolBar1->SetFlat(true);
  ToolBar1->SetImages(ImageList1);
  ToolBar1->SetShowCaptions(true);
  ToolBar1->SetList(true);
  ToolButton1 = MakeComponent<TToolButton>(this, ToolBar1, "ToolButton1");
  ToolButton1->SetAction(ActionRefresh);
  ToolButton2 = MakeComponent<TToolButton>(this, ToolBar1, "ToolButton2");
  ToolButton2->SetStyle(tbsSeparator);
  ToolButton3 = MakeComponent<TToolButton>(this, ToolBar1, "ToolButton3");
  ToolButton3->SetAction(ActionCloseF);

  lvResorces = MakeComponent<TListView>(this, this, "lvResorces");
  lvResorces->SetAlign(alClient);
  lvResorces->SetViewStyle(vsReport);
  lvResorces->SetReadOnly(true);
  lvResorces->SetRowSelect(true);
  lvResorces->SetHideSelection(false);
  lvResorces->SetMultiSelect(false);
  const struct {
    const char* caption;
    int width;
  } columns[] = {{"Resource", 280}, {"Permissions", 75}, {"# Locks", 60}, {"Id", 0}};
  for (const auto& c : columns) {
    TListColumn* column = lvResorces->AddColumn();
    column->SetCaption(c.caption);
    if (c.width) column->SetWidth(c.width);
  }
  lvResorces->OnChange = [this](TObject* s, TListItem* i, TItemChange c) {
    lvResorcesChange(s, i, c);
  };
  lvResorces->OnColumnClick = [this](TObject* s, TListColumn* c) { lvResorcesColumnClick(s, c); };
  lvResorces->OnCompare = [this](TObject* s, TListItem* a, TListItem* b, int d, int& r) {
    lvResorcesCompare(s, a, b, d, r);
  };

  OnShow = [this](TObject* s) { FormShow(s); };

  InitLanguage();

  // No row, so nothing to close.
  ActionCloseF->SetVisible(false);
  // Saved before the hook replaces it, because the hook forwards every message to it and the
  // destructor puts it back.
  FOldWindowProc = WindowProc;
  WindowProc = [this](TMessage& m) { HookWindowProc(m); };
}

// Restores the saved procedure first, so messages stop going to the hook, whose lambda captures
// this.
TfrmInformation::~TfrmInformation() {
  WindowProc = FOldWindowProc;
  if (frmInformation == this) frmInformation = nullptr;
}

// With either argument null it returns right after clearing the list and storing the nulls, so the
// labels keep the previous session's text. Otherwise the labels are filled before the enumeration,
// so a failing EnumOpenFiles leaves correct details above an empty list.
void TfrmInformation::SetConnectionInfo(Orv::TorvComputer* computer, const TConnectionInfo* info) {
  // 1. The rows point into the computer's list of open files: they go before anything else.
  lvResorces->ClearItems();
  FComputer = computer;
  FConnectionInfo = info;
  if (!computer || !info) return;
  // 2.-8. The session's details.
  lUser->SetCaption(info->User.empty() ? "<" + TranslateText("SYSTEM") + ">" : info->User);
  lComputer->SetCaption(info->Computer);
  lOpenRes->SetCaption(std::to_string(info->Opens));
  lConnTime->SetCaption(Duration(info->Time));
  lIdle->SetCaption(Duration(info->IdleTime));
  AnsiString flags = info->UserFlags & SESS_GUEST ? "Guest " : "NoGuest ";
  flags += info->UserFlags & SESS_NOENCRYPTION ? "NoEncryption" : "Encryption";
  lUserFlags->SetCaption(flags);
  lClientType->SetCaption(info->ClientType);
  lTransport->SetCaption(info->Transport);
  // 9. The resources open on this computer.
  lvResorces->ClearItems();
  try {
    FComputer->EnumOpenFiles();
  } catch (Orv::TError* e) {
    ShowError(e);
    return;
  }
  // 10. Those of this user name, whichever client computer opened them.
  for (DWORD i = 0; i < FComputer->FOpenFileCount; ++i) {
    FILE_INFO_3& entry = FComputer->FOpenFiles[i];
    // Compared byte for byte after conversion, so the match is case-sensitive.
    if (AnsiFromWide(entry.fi3_username) != info->User) continue;
    TListItem* item = lvResorces->AddItem();
    item->SetCaption(AnsiFromWide(entry.fi3_pathname));
    item->SubItems().Add(Permissions(entry.fi3_permissions));
    item->SubItems().Add(std::to_string(entry.fi3_num_locks));
    item->SubItems().Add(std::to_string(entry.fi3_id));
    // The row keeps the address of the entry in FComputer->FOpenFiles; ActionCloseFExecute reads
    // fi3_id through it.
    item->SetData(&entry);
    item->SetSelected(true);
  }
}

// Closes each selected row's file by its id, then rebinds to list what is still open; the rebind
// comes after the loop because it clears the rows the loop reads. A failure stops at that file:
// earlier ones stay closed, the error is shown and the list is not reloaded.
void TfrmInformation::ActionCloseFExecute(TObject*) {
  if (!FComputer) return;
  try {
    for (int i = 0; i < lvResorces->ItemCount(); ++i) {
      TListItem* item = lvResorces->Item(i);
      if (item->Selected())
        FComputer->CloseOpenFile(static_cast<const FILE_INFO_3*>(item->Data())->fi3_id);
    }
    SetConnectionInfo(FComputer, FConnectionInfo);
  } catch (Orv::TError* e) {
    ShowError(e);
  }
}

void TfrmInformation::ActionRefreshExecute(TObject*) {
  SetConnectionInfo(FComputer, FConnectionInfo);
}

void TfrmInformation::lvResorcesChange(TObject*, TListItem*, TItemChange) {
  ActionCloseF->SetVisible(lvResorces->Selected() != nullptr);
}

// Remembers the clicked column's index and sorts again; a column not found leaves the previous
// index.
void TfrmInformation::lvResorcesColumnClick(TObject*, TListColumn* column) {
  for (int i = 0; i < lvResorces->ColumnCount(); ++i)
    if (lvResorces->Column(i) == column) FSortColumn = i;
  lvResorces->AlphaSort();
}

void TfrmInformation::lvResorcesCompare(TObject*, TListItem* item1, TListItem* item2, int,
                                        int& compare) {
  compare = CompareFolded(ColumnText(item1, FSortColumn), ColumnText(item2, FSortColumn));
}

// Puts this window's right edge on the main window's left edge at the same top: with the main
// window at left 700 and this one 592 wide, it goes to left 108.
void TfrmInformation::FormShow(TObject*) {
  if (!frmMain) return;
  SetBounds(frmMain->Left() - Width(), frmMain->Top(), Width(), Height());
}

// While moving, the main window goes to the proposed left plus this width: dragging to left 100
// with width 592 puts it at 692. Every message then goes on to the saved procedure, a sizing
// rectangle as changed here.
void TfrmInformation::HookWindowProc(TMessage& message) {
  if (message.Msg == WM_SIZING) {
    // Only the left and bottom edges move: the top right corner stays at the main window.
    auto* r = reinterpret_cast<RECT*>(message.LParam);
    r->top = Top();
    r->right = Left() + Width();
  } else if (message.Msg == WM_MOVING && frmMain) {
    const auto* r = reinterpret_cast<const RECT*>(message.LParam);
    frmMain->SetBounds(r->left + Width(), r->top, frmMain->Width(), frmMain->Height());
  }
  FOldWindowProc(message);
}

void TfrmInformation::actCloseExecute(TObject*) {
  if (frmMain) frmMain->actInformation->Execute();
}

// Only while the main window is visible, so a hidden main window stays hidden.
void TfrmInformation::actSwitchExecute(TObject*) {
  if (frmMain && frmMain->Visible()) frmMain->BringToFront();
}
