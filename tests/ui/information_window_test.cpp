/*
 * Tests the information window, which shows one session's details in labels and lists that session
 * user's open resources from the fake SMB server. Each test of the first fixture makes a fresh
 * TfrmInformation and a TorvComputer for the local machine. Bind keeps a copy of a TConnectionInfo
 * in the fixture and hands its address to SetConnectionInfo, which fills the labels and enumerates
 * the open files. The helpers read the list column by column, deliver keys and click headers, and
 * the message-box recorder captures every error. The second fixture builds the main window, which
 * creates and owns the information window, to check placement, moving together and the Esc and Tab
 * keys.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTreeWidget>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Native.h"
#include "tests/common/fake_server.h"
#include "tests/common/message_box_recorder.h"
#include "ui/frmInformationUnit.h"
#include "ui/frmMainUnit.h"

namespace {

using testsupport::Session;

// One dictionary for the whole program run, as the program has.
void LoadTestDictionary() {
  // Each line maps a source text to its translation after "===". The tests expect translated label
  // and button captions, and English action captions, from this table.
  TheLanguage().LoadFromText("SYSTEM===SISTEMA\nUser===Benutzer\nClose===Schliessen\n");
}

// Access defaults to 1 and locks to 0, so most tests give only id, user and path. The row test
// shows how the mask turns into letters: 7 gives RWC, 5 gives RC, 3 gives RW and 0 gives nothing.
linuxsys::SmbOpenFile File(std::uint32_t id, std::string user, std::string path,
                           std::uint32_t access = 1, std::uint32_t locks = 0) {
  linuxsys::SmbOpenFile f;
  f.id = id;
  f.user = std::move(user);
  f.path = std::move(path);
  f.accessMask = access;
  f.locks = locks;
  return f;
}

// Client type and transport are fixed, and the computer defaults to PC1, so a test varies only
// what it checks.
TConnectionInfo Info(std::string user, std::string computer = "PC1") {
  TConnectionInfo info;
  info.User = std::move(user);
  info.Computer = std::move(computer);
  info.ClientType = "SMB3_11";
  info.Transport = "TCP";
  return info;
}

// The texts of one column, row by row as shown.
std::vector<std::string> ColumnTexts(TListView* list, int column) {
  std::vector<std::string> texts;
  for (int i = 0; i < list->ItemCount(); ++i) {
    TListItem* item = list->Item(i);
    // Column 0 is the item's caption and the others come from SubItems shifted by one, so column 3
    // reads SubItems()[2].
    texts.push_back(column == 0 ? item->Caption() : item->SubItems()[column - 1]);
  }
  return texts;
}

// A key as the keyboard delivers it, with the text it types.
void PressKey(TControl* control, int key) {
  QWidget* w = vcl::NativeWidget(control);
  // Only Tab and Escape are meant here: every key other than Tab gets the escape text.
  const QString text = key == Qt::Key_Tab ? QStringLiteral("\t") : QStringLiteral("\x1b");
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  // The press and the release go straight to the native widget, so the control that has focus does
  // not matter.
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(w, &release);
}

bool Activate(TForm* form) {
  form->Show();
  form->BringToFront();
  // Activation comes through the event loop, so events are pumped up to 100 times until the form
  // reports itself active.
  for (int i = 0; i < 100 && !form->Active(); ++i) Application->ProcessMessages();
  return form->Active();
}

void ClickHeader(TListView* list, int column) {
  // Emitting the header's signal directly acts like a user click without needing the window's
  // on-screen geometry.
  emit vcl::Native<QTreeWidget>(list)->header()->sectionClicked(column);
}

class InformationWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() { LoadTestDictionary(); }
  void SetUp() override {
    WCHAR* name = nullptr;
    // The buffer filled here is freed when owned goes out of scope at the end of SetUp, after the
    // computer has been built from it.
    Orv::GetLocalComputerUncName(name);
    std::unique_ptr<WCHAR[]> owned(name);
    computer_ = std::make_unique<Orv::TorvComputer>(owned.get(), nullptr);
    // The form has no owner, so TearDown must free it.
    form_ = CreateFormInstance<TfrmInformation>(nullptr);
  }
  void TearDown() override { Free(form_); }

  void SetFiles(std::vector<linuxsys::SmbOpenFile> files) {
    // With changes the fake's state in place, and the file list is replaced as a whole.
    server_.fake().With([&](auto& s) { s.files = std::move(files); });
  }
  void Bind(const TConnectionInfo& info) {
    // The form is given a pointer, so the info is kept in a member that outlives the argument;
    // each Bind overwrites this one object.
    info_ = info;
    form_->SetConnectionInfo(computer_.get(), &info_);
  }
  std::vector<std::string> Paths() const { return ColumnTexts(form_->lvResorces, 0); }
  bool CloseShown() const {
    // Close counts as shown only when the action and its toolbar button are both visible.
    return form_->ActionCloseF->Visible() && form_->ToolButton3->Visible();
  }

  // Tests change the server's state through With and read counters and closed ids through
  // Snapshot.
  testsupport::FakeServer server_;
  testsupport::MessageBoxRecorder boxes_;
  std::unique_ptr<Orv::TorvComputer> computer_;
  TConnectionInfo info_;
  TfrmInformation* form_ = nullptr;
};

// Times are seconds shown as hours:minutes:seconds with the hours left unbounded: 90061 is
// 25·3600+60+1, and 4000000000 is 1111111 hours plus 400 seconds, so 06:40. Flag bit 1 selects
// Guest and bit 2 selects NoEncryption, and 0x10 changes nothing. An empty user shows the
// translated system name in angle brackets.
TEST_F(InformationWindow, LabelsShowTheSession) {
  struct Case {
    std::string user;
    DWORD time, idle, flags;
    const char *userText, *connected, *idleText, *flagsText;
  };
  const Case cases[] = {
      {"alice", 90061, 0, 0, "alice", "25:01:01", "00:00:00", "NoGuest Encryption"},
      {"bob", 360000, 359999, 3, "bob", "100:00:00", "99:59:59", "Guest NoEncryption"},
      {"", 59, 3600, 1, "<SISTEMA>", "00:00:59", "01:00:00", "Guest Encryption"},
      {"x", 4000000000u, 61, 2 | 0x10, "x", "1111111:06:40", "00:01:01", "NoGuest NoEncryption"},
  };
  // All cases rebind the same form, so every label must be rewritten on each binding and keep
  // nothing from the one before.
  for (const Case& c : cases) {
    TConnectionInfo info = Info(c.user, "WS12");
    info.Time = c.time;
    info.IdleTime = c.idle;
    info.UserFlags = c.flags;
    info.Opens = 7;
    info.ClientType = "SMB2_10";
    info.Transport = "QUIC";
    Bind(info);
    EXPECT_EQ(form_->lUser->Caption(), c.userText);
    EXPECT_EQ(form_->lComputer->Caption(), "WS12");
    EXPECT_EQ(form_->lConnTime->Caption(), c.connected);
    EXPECT_EQ(form_->lIdle->Caption(), c.idleText);
    EXPECT_EQ(form_->lUserFlags->Caption(), c.flagsText);
    EXPECT_EQ(form_->lOpenRes->Caption(), "7");
    EXPECT_EQ(form_->lClientType->Caption(), "SMB2_10");
    EXPECT_EQ(form_->lTransport->Caption(), "QUIC");
  }
  EXPECT_TRUE(boxes_.boxes().empty());
}

TEST_F(InformationWindow, NoComputerOrNoSessionClearsTheListAndKeepsTheLabels) {
  SetFiles({File(1, "alice", "/srv/a")});
  Bind(Info("alice"));
  ASSERT_EQ(Paths().size(), 1u);
  const int calls = server_.fake().Snapshot().enumFilesCalls;

  // A null session empties the list and hides Close but leaves the labels as the last binding set
  // them.
  form_->SetConnectionInfo(computer_.get(), nullptr);
  EXPECT_TRUE(Paths().empty());
  EXPECT_FALSE(CloseShown());
  EXPECT_EQ(form_->lUser->Caption(), "alice");
  EXPECT_EQ(form_->ConnectionInfo(), nullptr);

  Bind(Info("alice"));
  // A null computer empties the list too. The counter below shows that neither null binding asked
  // the server for files, and only the Bind in between did.
  form_->SetConnectionInfo(nullptr, &info_);
  EXPECT_TRUE(Paths().empty());
  EXPECT_EQ(form_->Computer(), nullptr);
  EXPECT_EQ(server_.fake().Snapshot().enumFilesCalls, calls + 1) << "only the binding listed";
}

TEST_F(InformationWindow, RowsShowPathPermissionLettersLocksAndId) {
  SetFiles({File(11, "alice", "/srv/rwc", 7, 2), File(12, "alice", "/srv/rc", 5, 10),
            File(13, "alice", "/srv/none", 0, 0), File(4000000000u, "alice", "/srv/rw", 3, 1)});
  Bind(Info("alice"));
  // Rows keep the server's enumeration order. The id 4000000000 still fits in 32 bits and prints
  // unsigned.
  EXPECT_EQ(Paths(), (std::vector<std::string>{"/srv/rwc", "/srv/rc", "/srv/none", "/srv/rw"}));
  EXPECT_EQ(ColumnTexts(form_->lvResorces, 1), (std::vector<std::string>{"RWC", "RC", "", "RW"}));
  EXPECT_EQ(ColumnTexts(form_->lvResorces, 2), (std::vector<std::string>{"2", "10", "0", "1"}));
  EXPECT_EQ(ColumnTexts(form_->lvResorces, 3),
            (std::vector<std::string>{"11", "12", "13", "4000000000"}));
  // Each row carries the computer's entry for its resource.
  for (int i = 0; i < form_->lvResorces->ItemCount(); ++i) {
    // The row data points into the computer's FOpenFiles array at the same index as the row, so it
    // stays valid only until the next enumeration.
    auto* entry = static_cast<const FILE_INFO_3*>(form_->lvResorces->Item(i)->Data());
    EXPECT_EQ(entry, &computer_->FOpenFiles[static_cast<DWORD>(i)]);
  }
}

// Users match byte for byte: a different case, a trailing space or different bytes above ASCII
// give no match. The empty user matches only the file opened with an empty user, and an unknown
// user lists nothing.
TEST_F(InformationWindow, OnlyTheUsersResourcesCountedByExactBytes) {
  SetFiles({File(1, "alice", "/a1"), File(2, "Alice", "/A"), File(3, "alice ", "/blank"),
            File(4, "bob", "/b"), File(5, "", "/system"), File(6, "alice", "/a2"),
            File(7, "j\xc3\xb6rg", "/j1"), File(8, "J\xc3\x96RG", "/j2")});
  struct Case {
    std::string user;
    std::vector<std::string> paths;
  };
  for (const Case& c : {Case{"alice", {"/a1", "/a2"}}, Case{"", {"/system"}},
                        Case{"j\xc3\xb6rg", {"/j1"}}, Case{"carol", {}}}) {
    Bind(Info(c.user));
    EXPECT_EQ(Paths(), c.paths) << c.user;
  }
}

TEST_F(InformationWindow, EitherSessionOfOneUserListsTheResourcesOpenedFromBoth) {
  // The server lists opens by user; which client opened them is not compared.
  server_.SetSessions({Session("alice", "PC1", 1), Session("alice", "PC2", 1)});
  SetFiles({File(1, "alice", "/from-pc1"), File(2, "alice", "/from-pc2")});
  // Binding either of the user's two computers lists the files opened from both.
  for (const char* computer : {"PC1", "PC2"}) {
    Bind(Info("alice", computer));
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/from-pc1", "/from-pc2"})) << computer;
  }
}

TEST_F(InformationWindow, TheLastRowIsSelectedAndCloseShowsOnlyWithASelection) {
  // Before the first binding the list is empty, so nothing is selected and Close stays hidden.
  EXPECT_FALSE(CloseShown()) << "nothing to close before the first binding";
  SetFiles({File(1, "alice", "/a"), File(2, "alice", "/b"), File(3, "alice", "/c")});
  Bind(Info("alice"));
  ASSERT_NE(form_->lvResorces->Selected(), nullptr);
  EXPECT_EQ(form_->lvResorces->Selected()->Caption(), "/c");
  EXPECT_EQ(form_->lvResorces->SelectedCount(), 1);
  EXPECT_TRUE(CloseShown());

  // Close follows the selection: taking it away hides Close, and selecting any row, not only the
  // last one, shows it again.
  form_->lvResorces->SetSelected(nullptr);
  EXPECT_FALSE(CloseShown());
  form_->lvResorces->Item(0)->SetSelected(true);
  EXPECT_TRUE(CloseShown());

  // Rebinding to a user without files empties the list, which also hides Close.
  Bind(Info("bob"));
  EXPECT_TRUE(Paths().empty());
  EXPECT_FALSE(CloseShown());
}

TEST_F(InformationWindow, TheCloseButtonKeepsItsTranslationWhenItComesAndGoes) {
  // The button carries the translation while its action keeps English. The test checks that hiding
  // and showing Close through the alice, bob, alice bindings does not put the action's caption
  // back on the button.
  EXPECT_EQ(form_->ToolButton3->Caption(), "Schliessen");
  EXPECT_EQ(form_->ActionCloseF->Caption(), "Close") << "actions are not translated";
  SetFiles({File(1, "alice", "/a")});
  Bind(Info("alice"));
  Bind(Info("bob"));
  Bind(Info("alice"));
  EXPECT_TRUE(CloseShown());
  EXPECT_EQ(form_->ToolButton3->Caption(), "Schliessen");
}

TEST_F(InformationWindow, AColumnClickSortsOnceByTextWithOnlyAsciiLettersFolded) {
  // Locks sort as text, so "10" and "100" come before "2". The sort is stable: the two zero-lock
  // rows and the two rows with 9 keep their enumeration order.
  SetFiles({File(1, "alice", "b", 1, 9), File(2, "alice", "A", 1, 10), File(3, "alice", "a", 1, 2),
            File(4, "alice", "_x", 1, 100), File(5, "alice", "Z", 1, 9),
            File(6, "alice", "\xc3\xa9", 1, 0), File(7, "alice", "\xc3\x89", 1, 0)});
  Bind(Info("alice"));
  ClickHeader(form_->lvResorces, 2);  // "# Locks": numbers as text
  EXPECT_EQ(ColumnTexts(form_->lvResorces, 2),
            (std::vector<std::string>{"0", "0", "10", "100", "2", "9", "9"}));
  EXPECT_EQ(Paths(), (std::vector<std::string>{"\xc3\xa9", "\xc3\x89", "A", "_x", "a", "b", "Z"}))
      << "equal texts keep their order";

  // Only A to Z are folded to small letters, so "_x" sorts ahead of them. A and a compare equal
  // and keep their previous order. The two paths with bytes above ASCII sort last by raw byte,
  // which turns them around.
  ClickHeader(form_->lvResorces, 0);
  // '_' lies between the capitals and the small letters: only folded capitals go after it.
  const std::vector<std::string> byPath{"_x", "A", "a", "b", "Z", "\xc3\x89", "\xc3\xa9"};
  EXPECT_EQ(Paths(), byPath);
  ClickHeader(form_->lvResorces, 0);
  EXPECT_EQ(Paths(), byPath) << "a second click does not reverse";
  // The row selected by the binding (the last one enumerated) stays selected through both sorts.
  EXPECT_EQ(form_->lvResorces->Selected()->Caption(), "\xc3\x89") << "the selection moves along";

  form_->ActionRefresh->Execute();
  EXPECT_EQ(Paths(), (std::vector<std::string>{"b", "A", "a", "_x", "Z", "\xc3\xa9", "\xc3\x89"}))
      << "a refill comes in enumeration order";
}

TEST_F(InformationWindow, CloseClosesTheSelectedResourceAndRefills) {
  SetFiles({File(1, "alice", "/a"), File(2, "alice", "/b"), File(3, "alice", "/c"),
            File(4, "bob", "/d")});
  Bind(Info("alice"));
  // The button closes the row selected by the binding, id 3. The refill then selects its new last
  // row, /b.
  form_->ToolButton3->Click();  // the last row is the selected one
  auto state = server_.fake().Snapshot();
  EXPECT_EQ(state.closedFiles, std::vector<std::uint32_t>{3});
  EXPECT_EQ(Paths(), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(form_->lvResorces->Selected()->Caption(), "/b");

  form_->lvResorces->Item(0)->SetSelected(true);
  form_->ActionCloseF->Execute();
  state = server_.fake().Snapshot();
  EXPECT_EQ(state.closedFiles, (std::vector<std::uint32_t>{3, 1}));
  EXPECT_EQ(Paths(), std::vector<std::string>{"/b"});
  // Only the closed ids leave the server's list, so the other user's file is still one of the two
  // left.
  EXPECT_EQ(state.files.size(), 2u) << "bob's file stays open";
  EXPECT_TRUE(boxes_.boxes().empty());
}

TEST_F(InformationWindow, AFailingCloseShowsOneErrorAndLeavesTheListAsItWas) {
  SetFiles({File(1, "alice", "/a"), File(2, "alice", "/b")});
  Bind(Info("alice"));
  const int calls = server_.fake().Snapshot().enumFilesCalls;
  // The failing close produces a single error box with the caption Error. The list is neither
  // emptied nor refilled, since the enumeration counter is unchanged.
  server_.fake().With([](auto& s) { s.closeStatus = linuxsys::SmbStatus::kAccessDenied; });
  form_->ActionCloseF->Execute();
  ASSERT_EQ(boxes_.texts(), std::vector<std::string>{"!!: Failed to Close Resource!"});
  EXPECT_EQ(boxes_.boxes()[0].caption, "Error");
  EXPECT_EQ(Paths(), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(server_.fake().Snapshot().enumFilesCalls, calls) << "no refill after a failure";

  // A resource that went away meanwhile is a failure too; the next fill shows what is left.
  server_.fake().With([](auto& s) {
    s.closeStatus = linuxsys::SmbStatus::kOk;
    // The last file is removed from the server while its row is still listed and selected, so
    // closing it fails with the same message.
    s.files.pop_back();
  });
  boxes_.clear();
  form_->ActionCloseF->Execute();
  EXPECT_EQ(boxes_.texts(), std::vector<std::string>{"!!: Failed to Close Resource!"});
  form_->ActionRefresh->Execute();
  EXPECT_EQ(Paths(), std::vector<std::string>{"/a"});
}

TEST_F(InformationWindow, AFailingListShowsItsErrorWithTheNewSessionsLabels) {
  SetFiles({File(1, "alice", "/a"), File(2, "bob", "/b")});
  Bind(Info("alice"));
  // The enumeration fails only after the first binding has filled the list. The new binding still
  // writes its labels (3661 seconds shows as 01:01:01) before the error, and it leaves the list
  // empty with Close hidden.
  server_.fake().With([](auto& s) { s.enumFilesStatus = linuxsys::SmbStatus::kAccessDenied; });
  TConnectionInfo bob = Info("bob", "PC9");
  bob.Time = 3661;
  Bind(bob);
  EXPECT_EQ(boxes_.texts(), std::vector<std::string>{"!!: Getting list of Open Files failed!"});
  EXPECT_EQ(form_->lUser->Caption(), "bob");
  EXPECT_EQ(form_->lComputer->Caption(), "PC9");
  EXPECT_EQ(form_->lConnTime->Caption(), "01:01:01");
  EXPECT_TRUE(Paths().empty());
  EXPECT_FALSE(CloseShown());
  // The binding stays: Refresh tries again.
  server_.fake().With([](auto& s) { s.enumFilesStatus = linuxsys::SmbStatus::kOk; });
  form_->ActionRefresh->Execute();
  EXPECT_EQ(Paths(), std::vector<std::string>{"/b"});
}

// With no binding, Refresh only clears the list and Close asks the server nothing, so neither one
// shows a box.
TEST_F(InformationWindow, BeforeTheFirstBindingRefreshOnlyClearsAndCloseDoesNothing) {
  form_->ActionRefresh->Execute();
  form_->ActionCloseF->Execute();
  const auto state = server_.fake().Snapshot();
  EXPECT_EQ(state.enumFilesCalls, 0);
  EXPECT_TRUE(state.closedFiles.empty());
  EXPECT_TRUE(Paths().empty());
  EXPECT_TRUE(boxes_.boxes().empty());
}

TEST_F(InformationWindow, ResizingKeepsTheTopAndRightEdges) {
  // The bounds put the top at 200 and the right edge at 300+592=892.
  form_->SetBounds(300, 200, 592, 288);
  struct Case {
    WPARAM edge;
    RECT proposed, result;
  };
  // A drag of the top or right edge is pulled back to 200 and 892. Left and bottom changes that
  // keep the top and right where they are stay as proposed.
  const Case cases[] = {
      {WMSZ_TOP, {300, 150, 892, 488}, {300, 200, 892, 488}},
      {WMSZ_RIGHT, {300, 200, 950, 488}, {300, 200, 892, 488}},
      {WMSZ_TOPRIGHT, {300, 120, 990, 488}, {300, 200, 892, 488}},
      {WMSZ_LEFT, {250, 200, 892, 488}, {250, 200, 892, 488}},
      {WMSZ_BOTTOMLEFT, {320, 200, 892, 400}, {320, 200, 892, 400}},
  };
  for (const Case& c : cases) {
    RECT r = c.proposed;
    // Perform delivers the message at once, and the handler edits r in place.
    form_->Perform(WM_SIZING, c.edge, reinterpret_cast<LPARAM>(&r));
    EXPECT_EQ(r.left, c.result.left) << c.edge;
    EXPECT_EQ(r.top, c.result.top) << c.edge;
    EXPECT_EQ(r.right, c.result.right) << c.edge;
    EXPECT_EQ(r.bottom, c.result.bottom) << c.edge;
  }
}

TEST_F(InformationWindow, WithoutAMainWindowMovingAndTheKeysChangeNothing) {
  // With the global main window null, moving must leave the rectangle as it is, and the Esc and
  // Tab actions and Show and Hide must run without touching any main window.
  ASSERT_EQ(frmMain, nullptr);
  RECT r{10, 20, 602, 308};
  form_->Perform(WM_MOVING, 0, reinterpret_cast<LPARAM>(&r));
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 20);
  form_->actClose->Execute();
  form_->actSwitch->Execute();
  form_->Show();
  form_->Hide();
}

TEST_F(InformationWindow, TheDesign) {
  EXPECT_EQ(form_->Caption(), "Information");
  EXPECT_EQ(form_->BorderStyle(), bsSizeToolWin);
  // A zero set of border icons gives no window menu and no close box, so Esc through actClose is
  // the way to hide the window.
  EXPECT_EQ(form_->BorderIcons(), 0u) << "no window menu, no close box";
  EXPECT_EQ(form_->Width(), 592);
  EXPECT_EQ(form_->Height(), 288);
  EXPECT_FALSE(form_->Visible()) << "it starts hidden";
  EXPECT_EQ(form_->Panel1->Height(), 85);

  struct LabelCase {
    TLabel* label;
    const char* caption;
    int left, top;
    bool bold;
  };
  const LabelCase labels[] = {
      {form_->Label1, "Benutzer", 8, 8, false},
      {form_->Label2, "Computer", 8, 26, false},
      {form_->Label3, "Connected Time", 8, 45, false},
      {form_->Label4, "Open resources", 8, 64, false},
      {form_->Label5, "Idle Time", 288, 8, false},
      {form_->Label6, "User flags", 288, 26, false},
      {form_->Label7, "Client type", 288, 45, false},
      {form_->Label8, "Transport", 288, 64, false},
      {form_->lUser, "", 140, 8, true},
      {form_->lComputer, "", 140, 26, true},
      {form_->lConnTime, "", 140, 45, true},
      {form_->lOpenRes, "", 140, 64, true},
      {form_->lIdle, "", 388, 8, true},
      {form_->lUserFlags, "", 388, 26, true},
      {form_->lClientType, "", 388, 45, true},
      {form_->lTransport, "", 388, 64, true},
  };
  for (const LabelCase& l : labels) {
    EXPECT_EQ(l.label->Caption(), l.caption) << l.label->Name();
    EXPECT_EQ(l.label->Parent(), form_->Panel1) << l.label->Name();
    EXPECT_EQ(l.label->Left(), l.left) << l.label->Name();
    EXPECT_EQ(l.label->Top(), l.top) << l.label->Name();
    EXPECT_EQ(vcl::NativeWidget(l.label)->font().bold(), l.bold) << l.label->Name();
  }

  // The toolbar holds Refresh, a separator and Close, in that order. Close is the button whose
  // visibility CloseShown checks.
  ASSERT_EQ(form_->ToolBar1->ButtonCount(), 3);
  EXPECT_EQ(form_->ToolBar1->Buttons(0)->Action(), form_->ActionRefresh);
  EXPECT_EQ(form_->ToolBar1->Buttons(1)->Style(), tbsSeparator);
  EXPECT_EQ(form_->ToolBar1->Buttons(2)->Action(), form_->ActionCloseF);
  EXPECT_EQ(form_->ToolButton1->Caption(), "Refresh");

  TListView* list = form_->lvResorces;
  ASSERT_EQ(list->ColumnCount(), 4);
  const std::pair<const char*, int> columns[] = {
      {"Resource", 280}, {"Permissions", 75}, {"# Locks", 60}, {"Id", 50}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(list->Column(i)->Caption(), columns[i].first);
    EXPECT_EQ(list->Column(i)->Width(), columns[i].second);
  }
  auto* tree = vcl::Native<QTreeWidget>(list);
  // One row at a time can be selected and nothing can be edited. The sort tests rely on the header
  // staying visible.
  EXPECT_EQ(tree->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_EQ(tree->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(tree->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_FALSE(tree->isHeaderHidden());

  // Esc hides the window and Tab hands focus to the main window, as the second fixture shows.
  EXPECT_EQ(form_->actClose->ShortCut(), VK_ESCAPE);
  EXPECT_EQ(form_->actSwitch->ShortCut(), VK_TAB);
}

// With the program's main window, which owns the information window and moves with it.
class InformationWindowBesideTheMainWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() { LoadTestDictionary(); }
  void SetUp() override {
    // The session and file are set before the main window is created, so its creation already
    // binds the information window to the selected session.
    server_.SetSessions({Session("alice", "PC1", 1, 90061)});
    server_.fake().With([](auto& s) { s.files = {File(5, "alice", "/srv/a")}; });
    main_ = CreateFormInstance<TfrmMain>(nullptr);
    // The information window looks up its partner through this global, so it is set right after
    // creation and reset in TearDown.
    frmMain = main_;
    ASSERT_NE(frmInformation, nullptr) << "the main window makes the information window";
    form_ = frmInformation;
    // Placing the main window at x 700 and y 300 gives the placement checks known numbers.
    main_->SetBounds(700, 300, 165, 429);
  }
  void TearDown() override {
    // Only the main window is freed here. Resetting frmMain leaves the global null for later
    // tests, as the window-less test asserts.
    Free(main_);
    frmMain = nullptr;
  }

  testsupport::FakeServer server_;
  testsupport::MessageBoxRecorder boxes_;
  TfrmMain* main_ = nullptr;
  TfrmInformation* form_ = nullptr;
};

TEST_F(InformationWindowBesideTheMainWindow, IsBoundToTheSelectedSessionAndOwnedByTheMainWindow) {
  EXPECT_EQ(form_->Owner(), main_);
  EXPECT_EQ(form_->lUser->Caption(), "alice");
  EXPECT_EQ(form_->lConnTime->Caption(), "25:01:01");
  EXPECT_EQ(ColumnTexts(form_->lvResorces, 0), std::vector<std::string>{"/srv/a"});
  // Binding fills the window but does not show it, and the Information command stays unchecked.
  EXPECT_FALSE(form_->Visible());
  EXPECT_FALSE(main_->actInformation->Checked());
}

TEST_F(InformationWindowBesideTheMainWindow, ShowsAtTheMainWindowsLeftAndDragsItAlong) {
  main_->Show();
  main_->actInformation->Execute();
  ASSERT_TRUE(form_->Visible());
  // Shown, the window sits flush against the main window's left edge at the same top.
  EXPECT_EQ(form_->Left(), 700 - form_->Width());
  EXPECT_EQ(form_->Top(), 300);

  RECT r{100, 50, 100 + form_->Width(), 50 + form_->Height()};
  form_->Perform(WM_MOVING, 0, reinterpret_cast<LPARAM>(&r));
  // Moving the information window to (100, 50) puts the main window at 100 plus the information
  // window's width, at the same top and with its size unchanged.
  EXPECT_EQ(main_->Left(), 100 + form_->Width());
  EXPECT_EQ(main_->Top(), 50);
  EXPECT_EQ(main_->Width(), 165);
  EXPECT_EQ(main_->Height(), 429);
  EXPECT_EQ(r.left, 100) << "the window itself goes where it is dragged";
  form_->Hide();
  main_->Hide();
}

TEST_F(InformationWindowBesideTheMainWindow, EscHidesItThroughTheMainWindowsCommand) {
  main_->Show();
  main_->actInformation->Execute();
  ASSERT_TRUE(main_->actInformation->Checked());
  ASSERT_TRUE(Activate(form_));
  // Esc runs the main window's Information command, so the window is hidden and the command is
  // unchecked together.
  PressKey(form_->lvResorces, Qt::Key_Escape);
  EXPECT_FALSE(form_->Visible());
  EXPECT_FALSE(main_->actInformation->Checked());
  main_->Hide();
}

TEST_F(InformationWindowBesideTheMainWindow, TabGivesTheMainWindowTheFocusWhenItIsShown) {
  main_->actInformation->Execute();
  ASSERT_TRUE(Activate(form_));
  PressKey(form_->lvResorces, Qt::Key_Tab);
  Application->ProcessMessages();
  // While the main window is hidden, Tab leaves the focus where it is.
  EXPECT_TRUE(form_->Active()) << "a hidden main window does not take the focus";

  main_->Show();
  ASSERT_TRUE(Activate(form_));
  PressKey(form_->lvResorces, Qt::Key_Tab);
  // Activating the main window goes through the event loop, so events are pumped up to 100 times.
  for (int i = 0; i < 100 && !main_->Active(); ++i) Application->ProcessMessages();
  EXPECT_TRUE(main_->Active());
  form_->Hide();
  main_->Hide();
}

}  // namespace
