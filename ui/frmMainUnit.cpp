/*
 * Runs the main window that lists the sessions open on this computer's shares as a tree, one node
 * per user, client computer and transport, and acts on the selected one. The constructor builds
 * the controls, actions and menus in code, then hooks the window procedure, opens the local
 * computer and loads the optional hot-key library. FormCreate reads the settings, places the
 * window and fills the tree, and FormDestroy writes the settings back. RefreshSessions asks the
 * computer object for its sessions and rebuilds the tree, whose nodes point at records owned in
 * FRecords, so every refresh frees each record pointer taken before it. Hiding and showing go
 * through actShow and actHide, which keep FHidden in step, and the hot-key routine reaches them by
 * a posted message that the window-procedure hook turns into actShowHide.
 */
#include "ui/frmMainUnit.h"

#include <string_view>
#include <type_traits>

#include "app/Error.h"
#include "app/ProcessGlobals.h"
#include "app/SystemBinding.h"
#include "orvlib/orvService.h"
#include "platform/vcl/TrayIcon.h"
#include "platform/win32/window.h"
#include "settingsdb/Reestr.h"
#include "ui/FormDesign.h"
#include "ui/GlobalImages.h"
#include "ui/frmInformationUnit.h"
#include "ui/frmSendMessageUnit.h"

// Read by PostShowHideMessage, which posts nothing while it is null.
TfrmMain* frmMain = nullptr;

namespace {

// A node stands for one user, client computer and transport.
struct NodeKey {
  // Views, not copies: a key is valid only while the strings it points into live, which is why
  // RefreshSessions stores keys built from the record's own fields.
  std::string_view user, computer, transport;
  bool operator==(const NodeKey&) const = default;
};

struct NodeKeyHash {
  // Combines the three field hashes in order, mixing each into the running seed with shifts; equal
  // keys always hash alike, as the defaulted equality requires.
  size_t operator()(const NodeKey& k) const {
    std::hash<std::string_view> h;
    size_t seed = h(k.user);
    for (auto part : {k.computer, k.transport})
      seed ^= h(part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
  }
};

// WriteSettings creates the folder entries frmMain and frmInformation under this folder by name
// before writing into the two paths below, so those paths must stay its subfolders of exactly
// those names.
constexpr const char16_t* kSettingsFolder = u"./orvKestrow/Settings/";
constexpr const char16_t* kMainFolder = u"./orvKestrow/Settings/frmMain/";
constexpr const char16_t* kInformationFolder = u"./orvKestrow/Settings/frmInformation/";

// The switches of the command line: exact, case-sensitive, anywhere in it.
bool HasSwitch(const char* name) {
  return CommandLine.find(name) != std::string::npos;
}

// One 4-byte little-endian value of the settings database.
std::int32_t ReadInt(Reestr& db, const char16_t* folder, const char16_t* name) {
  // Bytes the read does not fill stay zero, so a short value reads as its low bytes with zeros
  // above.
  std::uint8_t bytes[4] = {};
  std::int32_t length = 0, type = 0;
  db.ReadValue(folder, name, bytes, sizeof bytes, &length, &type, 0);
  // The top byte is widened to unsigned before its shift, keeping the shift out of the sign bit of
  // int; for example bytes 2C 01 00 00 give 0x12C, that is 300.
  return static_cast<std::int32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 |
                                   static_cast<std::uint32_t>(bytes[3]) << 24);
}

void WriteInt(Reestr& db, const char16_t* folder, const char16_t* name, std::uint32_t value) {
  // The inverse of ReadInt, lowest byte first: 429 (0x1AD) is written as AD 01 00 00.
  const std::uint8_t bytes[4] = {
      static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  db.WriteValue(folder, name, bytes, 4, Reestr::Binary, 0);
}

// The Server service of this computer. The status given here is replaced by the first query.
std::unique_ptr<Orv::TorvService> NewServerService() {
  return std::make_unique<Orv::TorvService>(u"lanmanserver", u"lanmanserver", 1,
                                            SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0,
                                            0, nullptr);
}

// Compares only the fields that identify a node, not the counts and times that change between
// refreshes; UserFlags here are the flags merged over all of the node's sessions.
bool SameSelection(const TConnectionInfo& a, const TConnectionInfo& b) {
  return a.Computer == b.Computer && a.User == b.User && a.UserFlags == b.UserFlags &&
         a.ClientType == b.ClientType && a.Transport == b.Transport;
}

}  // namespace

TfrmMain::TfrmMain(TComponent* owner) : TVCLOrvLangForm(owner) {
  BuildDesign();
  // The design is complete: its texts are translated before the construction steps run.
  InitLanguage();
  // A tree has no caption of its own; this is the name a screen reader announces for it.
  tvUsers->SetCaption(TranslateText("Connected users"));

  // 1. Fields and the settings paths.
  FSettingsDataFile = SettingsDataFile;
  FSettingsIndexFile = SettingsIndexFile;
  // 2. The window procedure's hook.
  FOldWindowProc = WindowProc;
  // Every message now passes through HookWindowProc, which ends by handing it to the saved
  // procedure; the destructor puts the saved one back.
  WindowProc = [this](TMessage& m) { HookWindowProc(m); };
  // 3. The icon's hint.
  TrayIcon->SetHint(Caption());
  // 4. This computer under its own name; a failure here ends the program's start.
  WCHAR* name = nullptr;
  Orv::GetLocalComputerUncName(name);
  // Takes over the buffer so it is freed with delete[] at the end of the constructor.
  std::unique_ptr<WCHAR[]> ownedName(name);
  FComputer = std::make_unique<Orv::TorvComputer>(ownedName.get(), nullptr);
  // 5. The session windows.
  frmInformation = CreateFormInstance<TfrmInformation>(this);
  frmSendMessage = CreateFormInstance<TfrmSendMessage>(this);
  // 6.
  UpdateServerButton();
  // 7.
  actShowIPPorts->SetVisible(IsWindowsXPOrLater());
  tbOpenIPPorts->SetVisible(IsWindowsXPOrLater());
  // 9. The hot-key library, when there is one; without it there is no global hot key.
  FHotkeysLibrary = LoadLibraryA("orvHotkeys.dll");
  if (FHotkeysLibrary) {
    FEnableHotkeys =
        reinterpret_cast<TEnableHotkeys>(GetProcAddress(FHotkeysLibrary, "EnableHotkeys"));
    FDisableHotkeys =
        reinterpret_cast<TDisableHotkeys>(GetProcAddress(FHotkeysLibrary, "DisableHotkeys"));
  }
  // 10.
  FHotkeyCallback = &TfrmMain::PostShowHideMessage;
}

void TfrmMain::BuildDesign() {
  SetName("frmMain");
  SetCaption("Orv | Kestrow?");
  SetBorderStyle(bsSizeToolWin);
  SetFont("MS Sans Serif", -11);
  SetBounds(0, 0, 165, 429);

  // Both image lists are filled before any action, menu or control refers to their indices.
  imlGlobal = MakeComponent<TImageList>(this, nullptr, "imlGlobal");
  FillGlobalImages(imlGlobal);
  imlTray = MakeComponent<TImageList>(this, nullptr, "imlTray");
  FillTrayImages(imlTray);
  // The program's icon in task lists and window frames is the tray's picture.
  if (Application) Application->SetIcon(imlTray, 1);

  actlGlobal = MakeComponent<TActionList>(this, nullptr, "actlGlobal");
  // The action list's update event recomputes the enabled states and the refresh timer; see
  // actlGlobalUpdate.
  actlGlobal->OnUpdate = [this](TObject* s) { actlGlobalUpdate(s); };
  auto action = [this](TAction*& a, const char* name, const char* caption, const char* hint,
                       TShortCut shortCut, int image, void (TfrmMain::*execute)(TObject*)) {
    a = MakeComponent<TAction>(this, nullptr, name);
    a->SetActionList(actlGlobal);
    a->SetCaption(caption);
    a->SetHint(hint);
    a->SetShortCut(shortCut);
    a->SetImageIndex(image);
    // The member-function pointer is captured by value, so each action calls its own handler on
    // this form.
    a->OnExecute = [this, execute](TObject* s) { (this->*execute)(s); };
  };
  action(actRefresh, "actRefresh", "Refresh", "Refresh", VK_F5, -1, &TfrmMain::actRefreshExecute);
  action(actSendMessage, "actSendMessage", "Send Message", "Send Message", scCtrl | 'M', -1,
         &TfrmMain::actSendMessageExecute);
  action(actDisconnect, "actDisconnect", "Disconnect", "Disconnect", VK_DELETE, -1,
         &TfrmMain::actDisconnectExecute);
  action(actInformation, "actInformation", "Information...", "Information", VK_F3, 3,
         &TfrmMain::actInformationExecute);
  // AutoCheck flips Checked before the execute handler runs, so actInformationExecute reads the
  // new state.
  actInformation->SetAutoCheck(true);
  action(actShowIPPorts, "actShowIPPorts", "Open IP ports", "Open IP ports", scCtrl | 'P', 13,
         &TfrmMain::actShowIPPortsExecute);
  action(actOptions, "actOptions", "Options...", "", 0, -1, &TfrmMain::actOptionsExecute);
  action(actExit, "actExit", "Exit", "Exit", 0, -1, &TfrmMain::actExitExecute);
  action(actDisableLogon, "actDisableLogon", "Pause / Resume Server service",
         "Pause / Resume Server service", 0, 8, &TfrmMain::actDisableLogonExecute);
  action(actViewConnLog, "actViewConnLog", "Connection Log", "Connection Log", 0, 12,
         &TfrmMain::actViewConnLogExecute);
  action(actAbout, "actAbout", "About...", "About", 0, 2, &TfrmMain::actAboutExecute);
  action(actShowHide, "actShowHide", "Show/Hide", "Show/Hide", 0, -1,
         &TfrmMain::actShowHideExecute);
  action(actShow, "actShow", "Show", "Show", 0, -1, &TfrmMain::actShowExecute);
  action(actHide, "actHide", "Hide", "Hide", VK_ESCAPE, -1, &TfrmMain::actHideExecute);
  // Tab brings the information window to the front while it is visible.
  action(actSwitch, "actSwitch", "actSwitch", "", VK_TAB, -1, &TfrmMain::actSwitchExecute);

  timerRefresh = MakeComponent<TTimer>(this, nullptr, "timerRefresh");
  // Starts disabled; actlGlobalUpdate turns it on from the refresh settings.
  timerRefresh->SetEnabled(false);
  timerRefresh->OnTimer = [this](TObject* s) { timerRefreshTimer(s); };

  // The menus: "-" is a separator.
  auto menu = [this](TPopupMenu*& m, const char* name,
                     std::initializer_list<std::pair<const char*, TAction*>> entries) {
    m = MakeComponent<TPopupMenu>(this, nullptr, name);
    m->SetImages(imlGlobal);
    // Items are named after their menu and a running count, such as pmnuTrayItem1 and
    // pmnuTrayItem2, so every name stays unique within the form.
    int n = 0;
    for (auto [caption, a] : entries) {
      auto* item = MakeComponent<TMenuItem>(
          this, nullptr, (std::string(name) + "Item" + std::to_string(++n)).c_str());
      // An entry with an action takes its caption and image from it; an entry without one shows
      // its own caption.
      if (a)
        item->SetAction(a);
      else
        item->SetCaption(caption);
      m->Add(item);
    }
  };
  menu(pmnuTray, "pmnuTray", {{nullptr, actShowHide}, {"-", nullptr}, {nullptr, actExit}});
  // Item 0 is the Show/Hide entry.
  pmnuTray->Items(0)->SetDefault(true);
  menu(pmnuActions, "pmnuActions",
       {{nullptr, actRefresh},
        {nullptr, actSendMessage},
        {nullptr, actDisconnect},
        {"-", nullptr},
        {nullptr, actInformation},
        {nullptr, actShowIPPorts},
        {"-", nullptr},
        {nullptr, actOptions},
        {"-", nullptr},
        {nullptr, actExit}});
  menu(pmnuUser, "pmnuUser",
       {{nullptr, actSendMessage},
        {nullptr, actDisconnect},
        {"-", nullptr},
        {nullptr, actInformation}});

  ToolBar = MakeComponent<TToolBar>(this, this, "ToolBar");
  ToolBar->SetAlign(alTop);
  ToolBar->SetFlat(true);
  ToolBar->SetShowHint(true);
  ToolBar->SetCursor(crHandPoint);
  ToolBar->SetImages(imlGlobal);
  tbtnActions = MakeComponent<TToolButton>(this, ToolBar, "tbtnActions");
  tbtnActions->SetImageIndex(7);
  tbtnActions->SetStyle(tbsDropDown);
  tbtnActions->SetDropdownMenu(pmnuActions);
  tbtnActions->SetCaption("Actions");
  ToolButton1 = MakeComponent<TToolButton>(this, ToolBar, "ToolButton1");
  ToolButton1->SetAction(actInformation);
  tbDisableLogin = MakeComponent<TToolButton>(this, ToolBar, "tbDisableLogin");
  tbDisableLogin->SetAction(actDisableLogon);
  ToolButton2 = MakeComponent<TToolButton>(this, ToolBar, "ToolButton2");
  ToolButton2->SetAction(actViewConnLog);
  tbOpenIPPorts = MakeComponent<TToolButton>(this, ToolBar, "tbOpenIPPorts");
  tbOpenIPPorts->SetAction(actShowIPPorts);
  tbtnHelp = MakeComponent<TToolButton>(this, ToolBar, "tbtnHelp");
  tbtnHelp->SetAction(actAbout);

  Label1 = MakeComponent<TLabel>(this, this, "Label1");
  Label1->SetAlign(alTop);
  Label1->SetHeight(13);
  Label1->SetColor(clSkyBlue);

  StatusBar = MakeComponent<TStatusBar>(this, this, "StatusBar");
  StatusBar->SetAlign(alBottom);
  StatusBar->SetSimplePanel(true);

  // The tree, aligned alClient, fills the space left by the top-aligned toolbar and label and the
  // bottom-aligned status bar.
  tvUsers = MakeComponent<TTreeView>(this, this, "tvUsers");
  tvUsers->SetAlign(alClient);
  tvUsers->SetReadOnly(true);
  tvUsers->SetShowLines(false);
  tvUsers->SetShowRoot(false);
  tvUsers->SetHideSelection(false);
  tvUsers->SetHotTrack(true);
  // Right-click selects the node first, so the popup's actions work on the node under the cursor.
  tvUsers->SetRightClickSelect(true);
  tvUsers->SetShowHint(true);
  tvUsers->SetIndent(19);
  tvUsers->SetSortType(stText);
  tvUsers->SetImages(imlGlobal);
  tvUsers->SetPopupMenu(pmnuUser);
  // Each change of selection hands the node's record to the information window.
  tvUsers->OnChange = [this](TObject* s, TTreeNode* n) { tvUsersChange(s, n); };
  tvUsers->OnDblClick = [this](TObject* s) { tvUsersDblClick(s); };

  TrayIcon = MakeComponent<TTrayIcon>(this, nullptr, "TrayIcon");
  TrayIcon->SetIcons(imlTray);
  TrayIcon->SetIconIndex(1);
  TrayIcon->SetPopupMenu(pmnuTray);
  TrayIcon->SetHide(true);
  TrayIcon->SetRestoreOnDblClick(true);
  TrayIcon->OnMinimize = [this](TObject* s) { TrayIconMinimize(s); };
  TrayIcon->OnRestore = [this](TObject* s) { TrayIconRestore(s); };
  TrayIcon->OnClick = [this](TObject* s) { TrayIconClick(s); };
  TrayIcon->SetVisible(true);

  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnActivate = [this](TObject* s) { FormActivate(s); };
  OnDestroy = [this](TObject* s) { FormDestroy(s); };
}

TfrmMain::~TfrmMain() {
  // The hot key is released while the library is still loaded, since its entry points cannot be
  // called once it is freed.
  ReleaseHotkeys();
  // The pointers are cleared only when the library is really freed.
  if (FHotkeysLibrary && FreeLibrary(FHotkeysLibrary)) {
    FHotkeysLibrary = nullptr;
    FEnableHotkeys = nullptr;
    FDisableHotkeys = nullptr;
  }
  // Detached first so that no change event raised while the tree empties reaches the information
  // window.
  tvUsers->OnChange = nullptr;
  ClearTree();
  // The session windows go with this window; nothing may reach them from here on.
  if (frmInformation) frmInformation->SetConnectionInfo(nullptr, nullptr);
  FComputer.reset();
  if (FOldWindowProc) WindowProc = FOldWindowProc;
}

void TfrmMain::FormCreate(TObject*) {
  // The settings are skipped when the command line holds -%pi; the fields then keep their
  // defaults, and with a zero shortcut no hot key is registered.
  if (!HasSwitch("-%pi")) ReadSettings();
  // Bottom right of the work area: its size is used, not its position.
  SetLeft(Screen->WorkAreaWidth() - Width());
  // For example a 1920 by 1040 work area and a 165 by 429 window give left 1755 and top 611.
  SetTop(Screen->WorkAreaHeight() - Height());
  actRefresh->Execute();  // the first fill of the tree
  // Runs after ReadSettings so the shortcut read from the settings is the one registered.
  ApplyShowHideShortCut();
}

void TfrmMain::ReadSettings() {
  // The first value that cannot be read ends the reading; what was read stays.
  try {
    Reestr db(reinterpret_cast<LPCWSTR>(FSettingsDataFile.c_str()),
              reinterpret_cast<LPCWSTR>(FSettingsIndexFile.c_str()), 0);
    // Each value goes to the window as read, with no range check.
    SetHeight(ReadInt(db, kMainFolder, u"Height"));
    SetWidth(ReadInt(db, kMainFolder, u"Width"));
    // Any value above zero turns periodic refresh on; zero and negative values leave it off.
    FAutorefresh = ReadInt(db, kMainFolder, u"Autorefresh") > 0;
    FAutorefreshTime = ReadInt(db, kMainFolder, u"AutorefreshTime");
    // Only the low 16 bits are kept: a stored 0x00014048 gives 0x4048.
    FShowHideShortCut = static_cast<WORD>(ReadInt(db, kMainFolder, u"ShowHideShortCut") & 0xFFFF);
    frmInformation->SetHeight(ReadInt(db, kInformationFolder, u"Height"));
    frmInformation->SetWidth(ReadInt(db, kInformationFolder, u"Width"));
  } catch (Reestr::ErrorCode) {
  }
}

void TfrmMain::FormDestroy(TObject*) {
  WriteSettings();
}

void TfrmMain::WriteSettings() {
  // The first write that fails ends the writing silently.
  try {
    Reestr db(reinterpret_cast<LPCWSTR>(FSettingsDataFile.c_str()),
              reinterpret_cast<LPCWSTR>(FSettingsIndexFile.c_str()), 0);
    // A folder entry carries a single zero byte as its value.
    const std::uint8_t folder = 0;
    // Each folder entry is written before the values under it, on every save.
    db.WriteValue(kSettingsFolder, u"frmMain", &folder, 1, Reestr::Folder, 0);
    WriteInt(db, kMainFolder, u"Height", static_cast<std::uint32_t>(Height()));
    WriteInt(db, kMainFolder, u"Width", static_cast<std::uint32_t>(Width()));
    WriteInt(db, kMainFolder, u"ShowHideShortCut", FShowHideShortCut);
    db.WriteValue(kSettingsFolder, u"frmInformation", &folder, 1, Reestr::Folder, 0);
    WriteInt(db, kInformationFolder, u"Height",
             static_cast<std::uint32_t>(frmInformation->Height()));
    WriteInt(db, kInformationFolder, u"Width", static_cast<std::uint32_t>(frmInformation->Width()));
  } catch (Reestr::ErrorCode) {
  }
}

void TfrmMain::FormActivate(TObject*) {
  // "-%hide" (the autorun start) leaves only the icon, once.
  if (FHideSwitchDone || !HasSwitch("-%hide")) return;
  Application->Minimize();
  // Minimizing and then hiding the application window takes the program off the taskbar, leaving
  // the tray icon; FHidden records it for show/hide.
  ShowWindow(Application->Handle(), SW_HIDE);
  FHidden = true;
  FHideSwitchDone = true;
}

void TfrmMain::HookWindowProc(TMessage& m) {
  switch (m.Msg) {
    case WM_SYSCOMMAND:
      if (m.WParam == SC_CLOSE) {
        // The close box, the window menu and Alt+F4 hide the window; only Exit ends the program.
        m.Result = actHide->Execute();
        // Returning before FOldWindowProc keeps the default handler from closing the window.
        return;
      }
      break;
    case WM_SIZING:
    case WM_MOVING:
      if (frmInformation) {
        // LParam points at the rectangle the window is being moved or sized to, so the information
        // window follows it live, docked to its left edge at the same top: with a left of 800 and
        // an information width of 300, its left becomes 500.
        const RECT* r = reinterpret_cast<const RECT*>(m.LParam);
        frmInformation->SetLeft(r->left - frmInformation->Width());
        frmInformation->SetTop(r->top);
      }
      break;
    case WM_SHOWHIDEHOTKEY:
      // The posted message is handled here on the window's own thread, so the show/hide action
      // runs on the same thread as the rest of the UI.
      actShowHide->Execute();
      break;
    default:
      break;
  }
  // Every message except the close command still reaches the saved procedure, so moving, sizing
  // and the hot-key message keep their default handling too.
  FOldWindowProc(m);
}

void TfrmMain::ApplyShowHideShortCut() {
  if (FEnableHotkeys && FShowHideShortCut != 0) {
    // Bits 0x1FFF are the key, 0x4000 goes to ctrl, 0x8000 to alt and 0x2000 to shift: 0x4048
    // registers key 0x48 with ctrl only.
    FEnableHotkeys(FHotkeyCallback, FShowHideShortCut & 0x1FFF,
                   (FShowHideShortCut & 0x4000) ? 1 : 0, (FShowHideShortCut & 0x8000) ? 1 : 0,
                   (FShowHideShortCut & 0x2000) ? 1 : 0);
  }
  // The action gets the same shortcut even without the library; a zero shortcut registers no
  // global hot key and leaves the action without one.
  actShowHide->SetShortCut(FShowHideShortCut);
}

void TfrmMain::ReleaseHotkeys() {
  // Does nothing when the library or its entry point is missing.
  if (FDisableHotkeys) FDisableHotkeys();
}

void TfrmMain::PostShowHideMessage() {
  // Static, so the library can call it without an object; posting rather than calling moves the
  // work from the library's thread onto the window's.
  if (frmMain) PostMessageW(frmMain->Handle(), WM_SHOWHIDEHOTKEY, 0, 0);
}

const TConnectionInfo* TfrmMain::SelectedInfo() const {
  TTreeNode* node = tvUsers->Selected();
  // The pointer is valid only until the next refresh, which frees every record.
  return node ? static_cast<const TConnectionInfo*>(node->Data()) : nullptr;
}

void TfrmMain::actRefreshExecute(TObject*) {
  RefreshSessions();
}

void TfrmMain::actSendMessageExecute(TObject*) {
  if (const TConnectionInfo* info = SelectedInfo())
    frmSendMessage->SendMessageTo(FComputer.get(), info);
}

void TfrmMain::actDisconnectExecute(TObject*) {
  const TConnectionInfo* selected = SelectedInfo();
  if (!selected) return;
  // The refresh below destroys the record itself.
  const TConnectionInfo copy = *selected;
  // Refreshing first loads the current session list, so the match below is made against live
  // entries.
  actRefresh->Execute();
  try {
    // Ending one session of a client and user ends all of them: the node's other entries are
    // gone with the first, and asking again would report the success as a failure.
    bool ended = false;
    // The loop stops at the first entry whose user, client and transport all match; if none
    // matches, nothing is ended and the tree is just refreshed again.
    for (DWORD i = 0; i < FComputer->FSessionCount && !ended; ++i) {
      const SESSION_INFO_502 entry = FComputer->FSessions[i];
      if (AnsiFromWide(entry.sesi502_username) == copy.User &&
          AnsiFromWide(entry.sesi502_cname) == copy.Computer &&
          AnsiFromWide(entry.sesi502_transport) == copy.Transport) {
        FComputer->DeleteSession(entry);
        ended = true;
      }
    }
  } catch (Orv::TError* e) {
    // On failure the tree keeps the state from the first refresh.
    ShowError(e);
    return;
  }
  actRefresh->Execute();
}

void TfrmMain::actInformationExecute(TObject*) {
  // Checked has already been flipped by AutoCheck, so a double-click on a node toggles the window
  // just as the button does.
  if (actInformation->Checked()) {
    frmInformation->Show();
    frmInformation->Repaint();
  } else {
    frmInformation->Hide();
  }
}

void TfrmMain::actShowIPPortsExecute(TObject*) {
  // The local computer window arrives with its own change.
}

void TfrmMain::actOptionsExecute(TObject*) {
  // The options window arrives with its own change.
}

void TfrmMain::actExitExecute(TObject*) {
  Application->Terminate();
}

void TfrmMain::actDisableLogonExecute(TObject*) {
  try {
    // A fresh service object per click, so the decision rests on the state queried just now.
    auto service = NewServerService();
    service->QueryStatus();
    service->QueryConfig();
    const SERVICE_STATUS& status = service->FStatus;
    // Only a service that accepts pause and continue is touched: running pauses, paused continues,
    // and any other state, stopped included, is left as it is.
    if (status.dwControlsAccepted & SERVICE_ACCEPT_PAUSE_CONTINUE) {
      if (status.dwCurrentState == SERVICE_RUNNING)
        service->Control(SERVICE_CONTROL_PAUSE, FALSE, 10000);
      else if (status.dwCurrentState == SERVICE_PAUSED)
        service->Control(SERVICE_CONTROL_CONTINUE, FALSE, 10000);
    }
  } catch (Orv::TError* e) {
    ShowError(e);
  }
  // Runs after an error too, so the button reflects whatever state the service reached.
  UpdateServerButton();
}

void TfrmMain::UpdateServerButton() {
  try {
    auto service = NewServerService();
    service->QueryStatus();
    // Paused, stopped and every other state count as not running: the button stays down and offers
    // to enable login.
    const bool running = service->FStatus.dwCurrentState == SERVICE_RUNNING;
    tbDisableLogin->SetDown(!running);
    tbDisableLogin->SetHint(FLanguage->Translate(running ? "Disable Login" : "Enable Login"));
    tbDisableLogin->SetImageIndex(running ? 11 : 8);
  } catch (Orv::TError* e) {
    ShowError(e);
  }
}

void TfrmMain::actViewConnLogExecute(TObject*) {
  // The connection log window arrives with its own change.
}

void TfrmMain::actAboutExecute(TObject*) {
  // The about window arrives with its own change.
}

void TfrmMain::actShowHideExecute(TObject*) {
  // FHidden alone picks the direction, so the tray, the menu and the hot key all toggle from the
  // same state.
  if (FHidden)
    actShow->Execute();
  else
    actHide->Execute();
}

void TfrmMain::actShowExecute(TObject*) {
  // The tree is refreshed before the window reappears, so the list shown is fresh.
  actRefresh->Execute();
  Application->Restore();
  ShowWindow(Application->Handle(), SW_SHOW);
  // To the foreground, past the rule that keeps programs from taking the focus.
  HWND foreground = GetForegroundWindow();
  const DWORD theirs = GetWindowThreadProcessId(foreground, nullptr);
  const DWORD ours = GetCurrentThreadId();
  // Attaching this thread's input to the foreground window's thread lets SetForegroundWindow
  // succeed; when the foreground belongs to this thread, or the attach fails, the window is shown
  // without being pushed forward.
  if (theirs != ours && AttachThreadInput(ours, theirs, TRUE)) {
    SetActiveWindow(foreground);
    ShowWindow(Application->Handle(), SW_SHOWNA);
    SetForegroundWindow(Application->Handle());
    // Detached again at once so the two threads stop sharing input state.
    AttachThreadInput(ours, theirs, FALSE);
  }
  UpdateServerButton();
  FHidden = false;
}

void TfrmMain::actHideExecute(TObject*) {
  // A second hide does nothing, so the close box, Esc and the tray can all call it.
  if (FHidden) return;
  Application->Minimize();
  ShowWindow(Application->Handle(), SW_HIDE);
  FHidden = true;
}

void TfrmMain::actSwitchExecute(TObject*) {
  if (frmInformation->Visible()) frmInformation->BringToFront();
}

void TfrmMain::actlGlobalUpdate(TObject*) {
  // 1. Nothing selected: the information window goes.
  bool enabled = true;
  if (tvUsers->Items()->Count() == 0 || !tvUsers->Selected()) {
    if (actInformation->Checked()) {
      actInformation->SetChecked(false);
      frmInformation->Hide();
    }
    enabled = false;
  }
  // 2.
  actInformation->SetEnabled(enabled);
  actDisconnect->SetEnabled(enabled);
  actSendMessage->SetEnabled(enabled);
  // 3. While a dialog of this window is open, the window cannot be hidden by any route.
  const bool canHide = !frmSendMessage->Visible();
  actShow->SetEnabled(canHide);
  actHide->SetEnabled(canHide);
  actShowHide->SetEnabled(canHide);
  // 4. The refresh timer runs exactly while periodic refresh is on with a period above zero.
  if (FAutorefresh && FAutorefreshTime > 0) {
    // Seconds to milliseconds: a period of 30 sets 30000.
    timerRefresh->SetInterval(static_cast<unsigned>(FAutorefreshTime) * 1000);
    timerRefresh->SetEnabled(true);
  } else {
    timerRefresh->SetEnabled(false);
  }
}

void TfrmMain::timerRefreshTimer(TObject*) {
  // Only while this window is the active one.
  if (Active()) actRefresh->Execute();
}

void TfrmMain::tvUsersChange(TObject*, TTreeNode* node) {
  if (!frmInformation) return;
  frmInformation->SetConnectionInfo(FComputer.get(),
                                    node ? static_cast<TConnectionInfo*>(node->Data()) : nullptr);
}

void TfrmMain::tvUsersDblClick(TObject*) {
  actInformation->Execute();
}

void TfrmMain::TrayIconMinimize(TObject*) {
  // Hides only a window that is shown and not already hidden.
  if (Visible() && !FHidden) actHide->Execute();
}

void TfrmMain::TrayIconRestore(TObject*) {
  // Restore toggles, like actShowHide, rather than only showing.
  if (FHidden)
    actShow->Execute();
  else
    actHide->Execute();
}

void TfrmMain::TrayIconClick(TObject*) {
  Application->BringToFront();
}

AnsiString TfrmMain::NodeText(const TConnectionInfo& info) const {
  // A session with no user name is shown as the translated SYSTEM in angle brackets.
  if (!info.User.empty()) return info.User;
  return "<" + FLanguage->Translate("SYSTEM") + ">";
}

void TfrmMain::ClearTree() {
  // The nodes go first, since each holds a raw pointer to a record that the next line frees.
  tvUsers->Items()->Clear();
  FRecords.clear();
}

void TfrmMain::RefreshSessions() {
  // 1. Remember the selected user.
  if (TTreeNode* selected = tvUsers->Selected()) {
    const auto* info = static_cast<const TConnectionInfo*>(selected->Data());
    FLastSelection.Computer = info->Computer;
    FLastSelection.User = info->User;
    FLastSelection.UserFlags = info->UserFlags;
    FLastSelection.ClientType = info->ClientType;
    FLastSelection.Transport = info->Transport;
  }
  // 2. Empty the tree with its records.
  ClearTree();
  // 3. The sessions.
  try {
    FComputer->EnumSessions();
  } catch (Orv::TError* e) {
    // On failure the tree stays empty, as it was cleared above.
    ShowError(e);
    return;
  }
  // 4. One node per user, computer and transport; the first node of a key absorbs the rest.
  std::unordered_map<NodeKey, TConnectionInfo*, NodeKeyHash> nodes;
  // Sized for the case of one node per session.
  nodes.reserve(FComputer->FSessionCount);
  tvUsers->Items()->BeginUpdate();
  for (DWORD i = 0; i < FComputer->FSessionCount; ++i) {
    const SESSION_INFO_502& entry = FComputer->FSessions[i];
    // Converted once per entry; the lookup key below views these locals only for the duration of
    // find.
    AnsiString user = AnsiFromWide(entry.sesi502_username);
    AnsiString computer = AnsiFromWide(entry.sesi502_cname);
    AnsiString transport = AnsiFromWide(entry.sesi502_transport);
    auto found = nodes.find(NodeKey{user, computer, transport});
    if (found != nodes.end()) {
      TConnectionInfo& into = *found->second;
      // Two sessions of one key with opens 2 and 3, times 100 and 40, and idle times 40 and 5
      // merge into opens 5, time 100 and idle time 5, with their flags OR'd together.
      into.Opens += entry.sesi502_num_opens;
      into.Time = std::max(into.Time, entry.sesi502_time);
      into.IdleTime = std::min(into.IdleTime, entry.sesi502_idle_time);
      into.UserFlags |= entry.sesi502_user_flags;
      continue;
    }
    auto record = std::make_unique<TConnectionInfo>();
    record->Computer = std::move(computer);
    record->User = std::move(user);
    record->Opens = entry.sesi502_num_opens;
    record->Time = entry.sesi502_time;
    record->IdleTime = entry.sesi502_idle_time;
    record->UserFlags = entry.sesi502_user_flags;
    // The client type comes only from the first session of the key.
    record->ClientType = AnsiFromWide(entry.sesi502_cltype_name);
    record->Transport = std::move(transport);
    TTreeNode* node = tvUsers->Items()->AddObject(nullptr, NodeText(*record), record.get());
    node->SetImageIndex(4);
    node->SetSelectedIndex(4);
    // The key views the record's own strings, which live as long as the record.
    nodes.emplace(NodeKey{record->User, record->Computer, record->Transport}, record.get());
    // The vector owns the record through unique_ptr, so its address stays fixed as the vector
    // grows, and the node's data and the map's value stay valid until ClearTree.
    FRecords.push_back(std::move(record));
  }
  tvUsers->Items()->EndUpdate();
  // 5. Select the first node.
  if (TTreeNode* first = tvUsers->Items()->GetFirstNode()) tvUsers->SetSelected(first);
  // 6. The status line.
  StatusBar->SetSimpleText(TranslateText("Total") + ": " +
                           std::to_string(tvUsers->Items()->Count()));
  // 7. Reselect the remembered user.
  for (TTreeNode* node = tvUsers->Items()->GetFirstNode(); node; node = node->GetNext()) {
    // All five fields must match, so a user whose merged flags or first client type changed is not
    // reselected and the first node stays selected.
    if (SameSelection(*static_cast<const TConnectionInfo*>(node->Data()), FLastSelection)) {
      tvUsers->SetSelected(node);
      break;
    }
  }
}
