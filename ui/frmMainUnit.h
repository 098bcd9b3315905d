// The main window: the users connected to this computer's shares, the commands on them, the
// notification-area icon and the show/hide logic.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "lang/VCLOrvLangClasses.h"
#include "orvlib/orvComputer.h"
#include "platform/vcl/ActnList.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/win32/library.h"
#include "ui/ConnectionInfo.h"

class TTrayIcon;

// Posted to the main window by the global hot key's routine.
inline constexpr UINT WM_SHOWHIDEHOTKEY = WM_APP + 1;

// The hot-key library's entry points.
using TEnableHotkeys = int (*)(void (*callback)(), int key, int ctrl, int alt, int shift);
using TDisableHotkeys = int (*)();

class TfrmMain : public TVCLOrvLangForm {
 public:
  explicit TfrmMain(TComponent* owner);
  ~TfrmMain() override;

  // Rebuilds the session tree from the computer's sessions.
  void RefreshSessions();
  // Hands the show/hide shortcut to the hot-key library and to actShowHide.
  void ApplyShowHideShortCut();
  void ReleaseHotkeys();
  // The routine the hot-key library calls, on any thread.
  static void PostShowHideMessage();
  // Shows the Server service's state on its button.
  void UpdateServerButton();

  TImageList* imlGlobal;
  TImageList* imlTray;
  TActionList* actlGlobal;
  TAction* actRefresh;
  TAction* actSendMessage;
  TAction* actDisconnect;
  TAction* actInformation;
  TAction* actShowIPPorts;
  TAction* actOptions;
  TAction* actExit;
  TAction* actDisableLogon;
  TAction* actViewConnLog;
  TAction* actAbout;
  TAction* actShowHide;
  TAction* actShow;
  TAction* actHide;
  TAction* actSwitch;
  TTimer* timerRefresh;
  TToolBar* ToolBar;
  TToolButton* tbtnActions;
  TToolButton* ToolButton1;
  TToolButton* tbDisableLogin;
  TToolButton* ToolButton2;
  TToolButton* tbOpenIPPorts;
  TToolButton* tbtnHelp;
  TLabel* Label1;
  TTreeView* tvUsers;
  TStatusBar* StatusBar;
  TPopupMenu* pmnuTray;
  TPopupMenu* pmnuActions;
  TPopupMenu* pmnuUser;
  TTrayIcon* TrayIcon;

  // Periodic refresh and the hot key, set from the settings and by the options window.
  bool FAutorefresh = false;
  int FAutorefreshTime = 0;  // seconds
  WORD FShowHideShortCut = 0;

  Orv::TorvComputer* Computer() const { return FComputer.get(); }
  const TConnectionInfo& LastSelection() const { return FLastSelection; }
  bool Hidden() const { return FHidden; }

 private:
  void BuildDesign();
  void FormCreate(TObject* sender);
  void FormActivate(TObject* sender);
  void FormDestroy(TObject* sender);
  void HookWindowProc(TMessage& message);
  void ReadSettings();
  void WriteSettings();

  void actRefreshExecute(TObject* sender);
  void actSendMessageExecute(TObject* sender);
  void actDisconnectExecute(TObject* sender);
  void actInformationExecute(TObject* sender);
  void actShowIPPortsExecute(TObject* sender);
  void actOptionsExecute(TObject* sender);
  void actExitExecute(TObject* sender);
  void actDisableLogonExecute(TObject* sender);
  void actViewConnLogExecute(TObject* sender);
  void actAboutExecute(TObject* sender);
  void actShowHideExecute(TObject* sender);
  void actShowExecute(TObject* sender);
  void actHideExecute(TObject* sender);
  void actSwitchExecute(TObject* sender);
  void actlGlobalUpdate(TObject* sender);
  void timerRefreshTimer(TObject* sender);
  void tvUsersChange(TObject* sender, TTreeNode* node);
  void tvUsersDblClick(TObject* sender);
  void TrayIconMinimize(TObject* sender);
  void TrayIconRestore(TObject* sender);
  void TrayIconClick(TObject* sender);

  AnsiString NodeText(const TConnectionInfo& info) const;
  const TConnectionInfo* SelectedInfo() const;
  void ClearTree();

  bool FHideSwitchDone = false;
  bool FHidden = false;
  std::u16string FSettingsDataFile, FSettingsIndexFile;
  TWndMethod FOldWindowProc;
  HMODULE FHotkeysLibrary = nullptr;
  TEnableHotkeys FEnableHotkeys = nullptr;
  TDisableHotkeys FDisableHotkeys = nullptr;
  void (*FHotkeyCallback)() = nullptr;
  std::unique_ptr<Orv::TorvComputer> FComputer;
  TConnectionInfo FLastSelection;
  // The records of the tree's nodes, owned here and freed with their nodes.
  std::vector<std::unique_ptr<TConnectionInfo>> FRecords;
};

extern TfrmMain* frmMain;
