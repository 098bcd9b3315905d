// The main window's commands, settings, show/hide logic and Server button, driven through the
// real window on Qt's offscreen platform with the fake SMB server and service manager.
#include <gtest/gtest.h>

#include <QTimer>

#include "app/ProcessGlobals.h"
#include "platform/vcl/Native.h"
#include "platform/vcl/TrayIcon.h"
#include "settingsdb/Reestr.h"
#include "tests/common/fake_server.h"
#include "tests/common/message_box_recorder.h"
#include "tests/common/temp_folder.h"
#include "ui/frmInformationUnit.h"
#include "ui/frmMainUnit.h"
#include "ui/frmSendMessageUnit.h"

namespace {

using linuxsys::FakeServiceManager;
using linuxsys::ServiceControl;
using linuxsys::ServiceState;
using testsupport::Session;

// These are the settings folders that the main window and the information window read at start and
// write at exit.
const char16_t* kMain = u"./orvKestrow/Settings/frmMain/";
const char16_t* kInformation = u"./orvKestrow/Settings/frmInformation/";

// Shown and not iconified. Without a notification area (as here) hiding iconifies the window,
// so that the desktop's task list can bring it back; with one it withdraws it.
bool Showing(TForm* form) {
  QWidget* w = vcl::NativeWidget(form);
  return w->isVisible() && !w->isMinimized();
}

class MainWindow : public testing::Test {
 protected:
  // Only the server button's two hints need translations. They are checked in German, while other
  // captions stay English.
  static void SetUpTestSuite() {
    TheLanguage().LoadFromText(
        "SYSTEM===SISTEMA\nDisable Login===Anmelden sperren\nEnable Login===Anmelden "
        "erlauben\n");
  }

  void SetUp() override {
    // Every test gets its own settings database in a fresh temporary folder.
    SettingsDataFile = win32::Utf16FromUtf8(folder_.str() + "/orvRB.b");
    SettingsIndexFile = win32::Utf16FromUtf8(folder_.str() + "/orvRB.r");
    // What the delivered database holds (tools/reestr_make.cpp).
    Reestr db(Path(SettingsDataFile), Path(SettingsIndexFile), 0);
    // Each folder is written under its parent's path, which ends in a slash, starting from the
    // root.
    db.WriteValue(u"./", u"orvKestrow", nullptr, 0, Reestr::Folder, 0);
    db.WriteValue(u"./orvKestrow/", u"Settings", nullptr, 0, Reestr::Folder, 0);
    db.WriteValue(u"./orvKestrow/Settings/", u"frmMain", nullptr, 0, Reestr::Folder, 0);
    const std::int32_t off = 0;
    // Values are 4-byte binary; with Autorefresh and AutorefreshTime at zero the refresh timer
    // stays off.
    db.WriteValue(kMain, u"Autorefresh", &off, 4, Reestr::Binary, 0);
    db.WriteValue(kMain, u"AutorefreshTime", &off, 4, Reestr::Binary, 0);
    // The command line is a global, so it is cleared here and in TearDown to keep switches from
    // carrying over between tests.
    CommandLine.clear();
  }
  void TearDown() override {
    Close();
    CommandLine.clear();
    SettingsDataFile.clear();
    SettingsIndexFile.clear();
  }

  // The pointer refers into s and is valid only while s is alive and unchanged.
  static LPCWSTR Path(const std::u16string& s) { return reinterpret_cast<LPCWSTR>(s.c_str()); }

  void Open() {
    Application->CreateForm(frmMain);
    form_ = frmMain;
  }
  void Close() {
    if (!form_) return;
    Free(form_);
    form_ = nullptr;
    frmMain = nullptr;
  }

  std::int32_t Stored(const char16_t* folder, const char16_t* name) {
    // A new database object is opened on each read, so it sees what the window wrote when it was
    // freed. Every stored value must be 4 bytes long.
    Reestr db(Path(SettingsDataFile), Path(SettingsIndexFile), 0);
    std::int32_t value = 0, length = 0, type = 0;
    db.ReadValue(folder, name, &value, sizeof value, &length, &type, 0);
    EXPECT_EQ(length, 4);
    return value;
  }
  void Store(const char16_t* folder, const char16_t* name, std::int32_t value) {
    Reestr db(Path(SettingsDataFile), Path(SettingsIndexFile), 0);
    // Both window folders are created first so that a value can be written into either one.
    db.WriteValue(u"./orvKestrow/Settings/", u"frmMain", nullptr, 0, Reestr::Folder, 0);
    db.WriteValue(u"./orvKestrow/Settings/", u"frmInformation", nullptr, 0, Reestr::Folder, 0);
    db.WriteValue(folder, name, &value, 4, Reestr::Binary, 0);
  }

  // The sessions are swapped on the fake server before the refresh command runs, so the tree shows
  // exactly this list.
  void Refresh(std::vector<linuxsys::SmbSession> sessions) {
    server_.SetSessions(std::move(sessions));
    form_->actRefresh->Execute();
  }
  void SetServer(std::vector<linuxsys::ServiceStatus> statuses) {
    // The fake service manager reports these statuses for the server service in turn.
    server_.services().With(
        [&](auto& s) { s.services["lanmanserver"].statuses = std::move(statuses); });
  }
  std::vector<ServiceControl> ControlsSent() {
    std::vector<ServiceControl> out;
    // The kinds of control sent are returned in the order they were sent, and their other fields
    // are dropped.
    for (const auto& c : server_.services().Snapshot().controls) out.push_back(c.control);
    return out;
  }

  testsupport::TempFolder folder_{"kestrow-main"};
  testsupport::FakeServer server_;
  testsupport::MessageBoxRecorder boxes_;
  TfrmMain* form_ = nullptr;
};

TEST_F(MainWindow, SettingsWrittenAtExitAreReadAtTheNextStart) {
  Open();
  form_->SetBounds(form_->Left(), form_->Top(), 200, 300);
  frmInformation->SetBounds(0, 0, 500, 250);
  form_->FShowHideShortCut = scCtrl | scAlt | 'K';
  // Settings are written only when the window is freed, so the values are read after Close.
  Close();
  EXPECT_EQ(Stored(kMain, u"Width"), 200);
  EXPECT_EQ(Stored(kMain, u"Height"), 300);
  EXPECT_EQ(Stored(kMain, u"ShowHideShortCut"), scCtrl | scAlt | 'K');
  EXPECT_EQ(Stored(kInformation, u"Width"), 500);
  EXPECT_EQ(Stored(kInformation, u"Height"), 250);

  Open();
  EXPECT_EQ(form_->Width(), 200);
  EXPECT_EQ(form_->Height(), 300);
  EXPECT_EQ(frmInformation->Width(), 500);
  EXPECT_EQ(frmInformation->Height(), 250);
  EXPECT_EQ(form_->actShowHide->ShortCut(), scCtrl | scAlt | 'K');
  EXPECT_TRUE(boxes_.boxes().empty());
}

TEST_F(MainWindow, PiKeepsTheDesignSizeAndStillSavesAtExit) {
  Store(kMain, u"Height", 300);
  Store(kMain, u"Width", 200);
  Store(kMain, u"ShowHideShortCut", scCtrl | 'K');
  // The -%pi switch is found anywhere on the command line. The window then keeps its design size
  // of 165 by 429, a zero shortcut and no timer, yet it still saves at exit, which overwrites the
  // stored Ctrl+K with 0.
  CommandLine = "x -%pi y";
  Open();
  EXPECT_EQ(form_->Width(), 165);
  EXPECT_EQ(form_->Height(), 429);
  EXPECT_EQ(form_->FShowHideShortCut, 0);
  EXPECT_FALSE(form_->timerRefresh->Enabled());
  form_->SetBounds(form_->Left(), form_->Top(), 170, 400);
  Close();
  EXPECT_EQ(Stored(kMain, u"Width"), 170);
  EXPECT_EQ(Stored(kMain, u"Height"), 400);
  EXPECT_EQ(Stored(kMain, u"ShowHideShortCut"), 0);
}

TEST_F(MainWindow, SettingsStopAtTheFirstValueThatIsMissing) {
  // Height is read first and Width second. The missing Width ends the reading, so the later
  // autorefresh and shortcut values keep their defaults.
  Store(kMain, u"Height", 300);  // no Width, so nothing after it is read
  Store(kMain, u"Autorefresh", 1);
  Store(kMain, u"AutorefreshTime", 5);
  Store(kMain, u"ShowHideShortCut", scCtrl | 'K');
  Open();
  EXPECT_EQ(form_->Height(), 300);
  EXPECT_EQ(form_->Width(), 165);
  EXPECT_FALSE(form_->FAutorefresh);
  EXPECT_EQ(form_->FShowHideShortCut, 0);
  EXPECT_TRUE(boxes_.boxes().empty());
}

TEST_F(MainWindow, WithoutTheProgramsFoldersNothingIsSavedAndNothingComplains) {
  { Reestr db(Path(SettingsDataFile), Path(SettingsIndexFile), 0); }
  std::filesystem::remove(folder_.str() + "/orvRB.b");
  std::filesystem::remove(folder_.str() + "/orvRB.r");
  Open();
  Close();
  EXPECT_TRUE(boxes_.boxes().empty());
}

TEST_F(MainWindow, OpensAtTheBottomRightOfTheWorkArea) {
  Open();
  // The window opens at the bottom right of the screen's work area.
  EXPECT_EQ(form_->Left(), Screen->WorkAreaWidth() - form_->Width());
  EXPECT_EQ(form_->Top(), Screen->WorkAreaHeight() - form_->Height());
}

TEST_F(MainWindow, HideSwitchHidesAtTheFirstActivationOnly) {
  CommandLine = "-%hide";
  Open();
  form_->Show();
  // The first activation applies -%hide by minimizing the application. The activation after Show
  // does not hide again, because only the first one counts.
  form_->OnActivate(form_);
  EXPECT_TRUE(form_->Hidden());
  EXPECT_TRUE(Application->Minimized());
  EXPECT_FALSE(Showing(form_));
  form_->actShowHide->Execute();
  EXPECT_FALSE(form_->Hidden());
  EXPECT_TRUE(Showing(form_));
  form_->OnActivate(form_);
  EXPECT_FALSE(form_->Hidden()) << "a later activation does not hide again";
}

TEST_F(MainWindow, TheCloseBoxAndTheHotKeyMessageHideAndShow) {
  Open();
  form_->Show();
  // The close box hides the window instead of quitting.
  form_->Perform(WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(form_->Hidden());
  EXPECT_FALSE(Application->Terminated()) << "only Exit ends the program";
  // The hotkey message is posted, so it only takes effect when the loop is pumped on the next
  // line.
  PostMessageW(form_->Handle(), WM_SHOWHIDEHOTKEY, 0, 0);
  Application->ProcessMessages();
  EXPECT_FALSE(form_->Hidden());
  EXPECT_TRUE(Showing(form_));
  form_->TrayIcon->OnRestore(form_->TrayIcon);  // the icon's double-click toggles
  EXPECT_TRUE(form_->Hidden());
  form_->TrayIcon->OnRestore(form_->TrayIcon);
  EXPECT_FALSE(form_->Hidden());
}

TEST_F(MainWindow, WhileTheSendMessageDialogIsOpenNothingHidesTheWindow) {
  Open();
  form_->Show();
  Refresh({Session("alice", "WS12")});
  bool checked = false;
  // Executing the send-message command blocks in the dialog's own loop, so this timer runs while
  // the dialog is open. Every way of hiding is tried there, and then the dialog is cancelled so
  // that Execute can return.
  QTimer::singleShot(0, [&] {
    form_->actlGlobal->Update();
    EXPECT_FALSE(form_->actHide->Execute());
    form_->Perform(WM_SHOWHIDEHOTKEY, 0, 0);
    form_->Perform(WM_SYSCOMMAND, SC_CLOSE, 0);
    form_->TrayIcon->OnRestore(form_->TrayIcon);
    EXPECT_FALSE(form_->Hidden());
    checked = true;
    frmSendMessage->PressCancelButton();
  });
  form_->actSendMessage->Execute();
  EXPECT_TRUE(checked);
  // Cancelling sends no message to the server.
  EXPECT_TRUE(server_.fake().Snapshot().messages.empty());
  form_->actlGlobal->Update();
  EXPECT_TRUE(form_->actHide->Execute()) << "the dialog is closed again";
  EXPECT_TRUE(form_->Hidden());
}

TEST_F(MainWindow, AnEmptyTreeUnchecksInformationAndHidesItsWindow) {
  Open();
  Refresh({Session("alice", "PC1")});
  form_->actlGlobal->Update();
  ASSERT_TRUE(form_->actInformation->Execute());
  EXPECT_TRUE(form_->actInformation->Checked());
  EXPECT_TRUE(frmInformation->Visible());
  // Refreshing to an empty tree unchecks Information and hides its window, and Update then
  // disables every command that needs a selected node.
  Refresh({});
  form_->actlGlobal->Update();
  EXPECT_FALSE(form_->actInformation->Checked());
  EXPECT_FALSE(frmInformation->Visible());
  EXPECT_FALSE(form_->actInformation->Enabled());
  EXPECT_FALSE(form_->actDisconnect->Enabled());
  EXPECT_FALSE(form_->actSendMessage->Enabled());
}

TEST_F(MainWindow, TheTreesDoubleClickTogglesTheInformationWindow) {
  Open();
  Refresh({Session("alice", "PC1")});
  // Each double-click runs the Information command, so a second one hides the window again and
  // unchecks it.
  form_->tvUsers->OnDblClick(form_->tvUsers);
  EXPECT_TRUE(frmInformation->Visible());
  form_->tvUsers->OnDblClick(form_->tvUsers);
  EXPECT_FALSE(frmInformation->Visible());
  EXPECT_FALSE(form_->actInformation->Checked());
}

TEST_F(MainWindow, TheRefreshTimerRunsOnlyWithAPeriodAboveZero) {
  struct Case {
    bool autorefresh;
    int seconds;
    bool enabled;
  } cases[] = {{true, 0, false}, {false, 5, false}, {true, 5, true}, {true, -1, false}};
  Open();
  for (const auto& c : cases) {
    form_->FAutorefresh = c.autorefresh;
    form_->FAutorefreshTime = c.seconds;
    form_->actlGlobal->Update();
    EXPECT_EQ(form_->timerRefresh->Enabled(), c.enabled) << c.autorefresh << " " << c.seconds;
    if (c.enabled) {
      // The interval is in milliseconds: 5 seconds gives 5000.
      EXPECT_EQ(form_->timerRefresh->Interval(), c.seconds * 1000u);
    }
  }
}

TEST_F(MainWindow, TheServerButtonShowsAndTogglesTheServersState) {
  Open();
  EXPECT_FALSE(form_->tbDisableLogin->Down());
  EXPECT_EQ(form_->tbDisableLogin->Hint(), "Anmelden sperren");
  EXPECT_EQ(form_->tbDisableLogin->ImageIndex(), 11);

  // Each press sends one control, pause and then continue, and the button's down state, hint and
  // image follow the state that results.
  form_->actDisableLogon->Execute();
  EXPECT_EQ(ControlsSent(), std::vector<ServiceControl>{ServiceControl::kPause});
  EXPECT_TRUE(form_->tbDisableLogin->Down());
  EXPECT_EQ(form_->tbDisableLogin->Hint(), "Anmelden erlauben");
  EXPECT_EQ(form_->tbDisableLogin->ImageIndex(), 8);

  form_->actDisableLogon->Execute();
  EXPECT_EQ(ControlsSent(),
            (std::vector<ServiceControl>{ServiceControl::kPause, ServiceControl::kContinue}));
  EXPECT_FALSE(form_->tbDisableLogin->Down());
  EXPECT_TRUE(boxes_.boxes().empty());
}

TEST_F(MainWindow, AStoppedOrPendingServerShowsTheButtonDownAndGetsNoControl) {
  for (ServiceState state : {ServiceState::kStopped, ServiceState::kPausePending}) {
    // The fake reports a stopped or pause-pending server. Both show the button down, and pressing
    // it sends no control.
    SetServer({FakeServiceManager::Status(state)});
    Open();
    EXPECT_TRUE(form_->tbDisableLogin->Down());
    EXPECT_EQ(form_->tbDisableLogin->Hint(), "Anmelden erlauben");
    form_->actDisableLogon->Execute();
    Close();
  }
  EXPECT_TRUE(ControlsSent().empty());
}

TEST_F(MainWindow, WithoutTheRightsTheServiceErrorIsShownAndTheButtonStays) {
  Open();
  boxes_.clear();
  server_.services().With(
      [](auto& s) { s.openForChange = linuxsys::ServiceResult::kAccessDenied; });
  // Refused access gives two identical error boxes, the button stays up, and no control is sent.
  form_->actDisableLogon->Execute();
  ASSERT_EQ(boxes_.texts(), (std::vector<std::string>{"!!: Failed to open Services database!",
                                                      "!!: Failed to open Services database!"}));
  EXPECT_EQ(boxes_.boxes()[0].caption, "Error");
  EXPECT_FALSE(form_->tbDisableLogin->Down());
  EXPECT_TRUE(ControlsSent().empty());
}

TEST_F(MainWindow, DisconnectEndsEveryMergedSessionOfTheNode) {
  Open();
  // The two sessions of one user from PC1 become one node, and the PC3 session gets a node of its
  // own.
  Refresh({Session("alice", "PC1", 1), Session("bob", "PC2"), Session("alice", "PC1", 2),
           Session("alice", "PC3")});
  for (TTreeNode* n = form_->tvUsers->Items()->GetFirstNode(); n; n = n->GetNext()) {
    auto* r = static_cast<const TConnectionInfo*>(n->Data());
    if (r->User == "alice" && r->Computer == "PC1") form_->tvUsers->SetSelected(n);
  }
  form_->actlGlobal->Update();
  ASSERT_TRUE(form_->actDisconnect->Execute());
  // One request ends both of the node's sessions; a second one would find none and fail.
  auto state = server_.fake().Snapshot();
  ASSERT_EQ(state.endedSessions.size(), 1u);
  EXPECT_EQ(state.endedSessions[0].client, "PC1");
  EXPECT_EQ(state.endedSessions[0].user, "alice");
  std::vector<std::string> left;
  for (TTreeNode* n = form_->tvUsers->Items()->GetFirstNode(); n; n = n->GetNext()) {
    auto* r = static_cast<const TConnectionInfo*>(n->Data());
    left.push_back(r->User + "@" + r->Computer);
  }
  // The remaining nodes are listed by user and then computer, whatever order the sessions came in.
  EXPECT_EQ(left, (std::vector<std::string>{"alice@PC3", "bob@PC2"}));
  EXPECT_TRUE(boxes_.boxes().empty());
}

TEST_F(MainWindow, AFailingDisconnectShowsOneErrorAndStops) {
  Open();
  Refresh({Session("alice", "PC1"), Session("alice", "PC1")});
  form_->actlGlobal->Update();
  server_.fake().With([](auto& s) { s.endStatus = linuxsys::SmbStatus::kAccessDenied; });
  const int before = server_.fake().Snapshot().enumSessionsCalls;
  form_->actDisconnect->Execute();
  ASSERT_EQ(boxes_.texts().size(), 1u);
  // The first box begins with the failure text, and the command shows only that one box.
  EXPECT_EQ(boxes_.texts()[0].rfind("!!: Failed to Close Session!", 0), 0u) << boxes_.texts()[0];
  // The command itself enumerates sessions once; a failure adds no final refresh.
  EXPECT_EQ(server_.fake().Snapshot().enumSessionsCalls, before + 1) << "no refresh after it";
}

TEST_F(MainWindow, TheInformationWindowFollowsTheSelection) {
  Open();
  Refresh({Session("alice", "PC1", 0, 90061), Session("bob", "PC2")});
  // After a refresh the first node is selected and bound to the information window, so 90061
  // seconds shows as 25:01:01.
  EXPECT_EQ(frmInformation->lUser->Caption(), "alice");
  EXPECT_EQ(frmInformation->lConnTime->Caption(), "25:01:01");
  form_->tvUsers->SetSelected(form_->tvUsers->Items()->GetFirstNode()->GetNext());
  EXPECT_EQ(frmInformation->lUser->Caption(), "bob");
}

TEST_F(MainWindow, DraggingEitherWindowMovesTheOther) {
  Open();
  RECT proposed{400, 200, 400 + form_->Width(), 200 + form_->Height()};
  form_->Perform(WM_MOVING, 0, reinterpret_cast<LPARAM>(&proposed));
  // Dragging the main window to (400, 200) puts the information window flush against its left edge
  // at the same top.
  EXPECT_EQ(frmInformation->Left(), 400 - frmInformation->Width());
  EXPECT_EQ(frmInformation->Top(), 200);
  RECT theirs{100, 50, 100 + frmInformation->Width(), 50 + frmInformation->Height()};
  frmInformation->Perform(WM_MOVING, 0, reinterpret_cast<LPARAM>(&theirs));
  EXPECT_EQ(form_->Left(), 100 + frmInformation->Width());
  EXPECT_EQ(form_->Top(), 50);
}

TEST_F(MainWindow, TheToolBarButtonsAreTheActions) {
  Open();
  struct Case {
    TToolButton* button;
    TAction* action;
  } cases[] = {{form_->ToolButton1, form_->actInformation},
               {form_->tbDisableLogin, form_->actDisableLogon},
               {form_->ToolButton2, form_->actViewConnLog},
               {form_->tbOpenIPPorts, form_->actShowIPPorts},
               {form_->tbtnHelp, form_->actAbout}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.button->Action(), c.action) << c.button->Name();
    // Each button takes its caption from its action, so the button and the action cannot show
    // different texts.
    EXPECT_EQ(c.button->Caption(), c.action->Caption()) << c.button->Name();
  }
  EXPECT_EQ(form_->ToolButton1->Hint(), "Information");
  EXPECT_EQ(form_->pmnuTray->Items(0)->Action(), form_->actShowHide);
  // The tray menu's first entry is the default one, the show/hide command.
  EXPECT_TRUE(form_->pmnuTray->Items(0)->Default());
  EXPECT_EQ(form_->pmnuTray->Items(1)->Caption(), "-");
  EXPECT_EQ(form_->pmnuActions->Count(), 10);
  EXPECT_EQ(form_->pmnuUser->Count(), 4);
  EXPECT_EQ(form_->TrayIcon->Hint(), form_->Caption());
}

}  // namespace
