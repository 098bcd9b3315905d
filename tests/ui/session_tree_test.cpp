/*
 * Tests the main window's session tree. Each test loads a chosen session list into a fake server,
 * runs the refresh action, and reads back the node texts, the selected node's session record and
 * the status-bar total. The cases cover merging duplicate sessions into one node, sorting, keeping
 * the selection across refreshes, a failing enumeration, and the conditions that gate the refresh
 * timer. A new main form is built for each test, and the translation table is loaded once for the
 * suite.
 */
#include <gtest/gtest.h>

#include "platform/vcl/Native.h"
#include "platform/win32/messagebox.h"
#include "tests/common/fake_server.h"
#include "tests/common/message_box_recorder.h"
#include "ui/frmMainUnit.h"

namespace {

using testsupport::Session;

class SessionTree : public testing::Test {
 protected:
  // Translates the system word and the status-bar word, so the expected strings read "<SISTEMA>"
  // and "Gesamt: n".
  static void SetUpTestSuite() { TheLanguage().LoadFromText("SYSTEM===SISTEMA\nTotal===Gesamt\n"); }
  void SetUp() override { form_ = CreateFormInstance<TfrmMain>(nullptr); }
  void TearDown() override { Free(form_); }

  // The refresh action runs synchronously, so the tree reflects these sessions when this returns.
  void Refresh(std::vector<linuxsys::SmbSession> sessions) {
    server_.SetSessions(std::move(sessions));
    form_->actRefresh->Execute();
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (TTreeNode* n = form_->tvUsers->Items()->GetFirstNode(); n; n = n->GetNext())
      texts.push_back(n->Text());
    return texts;
  }
  const TConnectionInfo* SelectedRecord() const {
    TTreeNode* n = form_->tvUsers->Selected();
    // Each node's Data points at its session record; with nothing selected this yields null.
    return n ? static_cast<const TConnectionInfo*>(n->Data()) : nullptr;
  }
  TTreeNode* NodeOf(const std::string& user, const std::string& computer) const {
    for (TTreeNode* n = form_->tvUsers->Items()->GetFirstNode(); n; n = n->GetNext()) {
      auto* r = static_cast<const TConnectionInfo*>(n->Data());
      if (r->User == user && r->Computer == computer) return n;
    }
    return nullptr;
  }
  std::string Status() const { return form_->StatusBar->SimpleText(); }

  testsupport::FakeServer server_;
  testsupport::MessageBoxRecorder boxes_;
  TfrmMain* form_ = nullptr;
};

TEST_F(SessionTree, SessionsOfOneUserComputerAndTransportMergeIntoOneNode) {
  auto guest = Session("alice", "PC1", 0, 10, 1);
  guest.guest = true;
  // The expected 5, 100 and 1 match the three numeric columns combined as a sum (2+3+0), a maximum
  // (100, 50, 10) and a minimum (5, 40, 1).
  Refresh({Session("alice", "PC1", 2, 100, 5), Session("alice", "PC1", 3, 50, 40), guest});
  ASSERT_EQ(Texts(), std::vector<std::string>{"alice"});
  const TConnectionInfo* r = SelectedRecord();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Opens, 5u);
  EXPECT_EQ(r->Time, 100u);
  EXPECT_EQ(r->IdleTime, 1u);
  EXPECT_EQ(r->UserFlags, 1u) << "flags are combined";
  EXPECT_EQ(r->ClientType, "SMB3_11");
  EXPECT_EQ(Status(), "Gesamt: 1");
  EXPECT_EQ(form_->tvUsers->Selected()->ImageIndex(), 4);
}

TEST_F(SessionTree, AMergedNodeKeepsTheFirstSessionsClientType) {
  auto first = Session("alice", "PC1"), second = Session("alice", "PC1");
  first.clientType = "SMB2_10";
  second.clientType = "SMB3_11";
  // Both sessions merge, and the first session's client type wins over the later one's.
  Refresh({first, second});
  ASSERT_NE(SelectedRecord(), nullptr);
  EXPECT_EQ(SelectedRecord()->ClientType, "SMB2_10");
}

TEST_F(SessionTree, OtherComputerOrTransportIsAnotherNodeAndNodesSortByText) {
  Refresh({Session("carol", "PC1"), Session("alice", "PC1"), Session("alice", "PC2"),
           Session("alice", "PC1", 0, 0, 0, "QUIC"), Session("Bob", "PC3")});
  // "Bob" sorts between "alice" and "carol", so the order ignores case; plain byte order would put
  // it first.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"alice", "alice", "alice", "Bob", "carol"}));
  EXPECT_EQ(Status(), "Gesamt: 5");
}

TEST_F(SessionTree, EmptyUserNameIsTheTranslatedSystemWord) {
  Refresh({Session("", "PC1"), Session("zed", "PC1")});
  EXPECT_EQ(Texts(), (std::vector<std::string>{"<SISTEMA>", "zed"}));
}

TEST_F(SessionTree, NoSessionsMeansEmptyTreeNothingSelectedAndTotalZero) {
  Refresh({});
  EXPECT_TRUE(Texts().empty());
  EXPECT_EQ(form_->tvUsers->Selected(), nullptr);
  EXPECT_EQ(Status(), "Gesamt: 0");
}

TEST_F(SessionTree, ReselectsTheSameUserFromTheSameComputer) {
  Refresh({Session("alice", "PC1"), Session("alice", "PC2"), Session("bob", "PC3")});
  form_->tvUsers->SetSelected(NodeOf("alice", "PC2"));
  // The list order is reversed; the selection follows the user and computer, not the position.
  Refresh({Session("bob", "PC3"), Session("alice", "PC2"), Session("alice", "PC1")});
  ASSERT_NE(SelectedRecord(), nullptr);
  EXPECT_EQ(SelectedRecord()->User, "alice");
  EXPECT_EQ(SelectedRecord()->Computer, "PC2");
}

TEST_F(SessionTree, DisconnectedSelectionFallsBackToTheFirstNode) {
  Refresh({Session("alice", "PC1"), Session("bob", "PC3")});
  form_->tvUsers->SetSelected(NodeOf("bob", "PC3"));
  Refresh({Session("carol", "PC4"), Session("alice", "PC1")});
  // The remembered node is gone, so the first node is chosen. That is "alice" after sorting, even
  // though "carol" came first in the list.
  EXPECT_EQ(SelectedRecord()->User, "alice");
}

TEST_F(SessionTree, SelectionMemoryTellsNodesApartByTransportAndUserFlags) {
  auto overQuic = Session("alice", "PC1", 0, 0, 0, "QUIC");
  Refresh({Session("alice", "PC1"), overQuic, Session("bob", "PC3")});
  for (TTreeNode* n = form_->tvUsers->Items()->GetFirstNode(); n; n = n->GetNext())
    if (static_cast<const TConnectionInfo*>(n->Data())->Transport == "QUIC")
      form_->tvUsers->SetSelected(n);
  // Only the transport tells the two "alice" nodes apart, and the QUIC one is selected again.
  Refresh({overQuic, Session("alice", "PC1"), Session("bob", "PC3")});
  ASSERT_NE(SelectedRecord(), nullptr);
  EXPECT_EQ(SelectedRecord()->Transport, "QUIC");

  // The same user whose flags changed is not the remembered selection.
  form_->tvUsers->SetSelected(NodeOf("bob", "PC3"));
  auto bobAsGuest = Session("bob", "PC3", 0, 0, 0, "TCP", true);
  // Bob now comes as a guest, so his record no longer matches and the first node is selected.
  Refresh({Session("alice", "PC1"), bobAsGuest});
  EXPECT_EQ(SelectedRecord()->User, "alice");
}

TEST_F(SessionTree, SelectionMemorySurvivesAnEmptyTree) {
  Refresh({Session("alice", "PC1"), Session("bob", "PC3")});
  form_->tvUsers->SetSelected(NodeOf("bob", "PC3"));
  // Refreshes that leave the tree empty do not clear the remembered selection.
  Refresh({});
  Refresh({});
  Refresh({Session("alice", "PC1"), Session("bob", "PC3")});
  EXPECT_EQ(SelectedRecord()->User, "bob");
}

TEST_F(SessionTree, FailingEnumerationShowsOneBoxEmptiesTheTreeAndKeepsTheStatus) {
  Refresh({Session("alice", "PC1"), Session("bob", "PC3")});
  form_->tvUsers->SetSelected(NodeOf("bob", "PC3"));
  boxes_.clear();
  server_.fake().With([](auto& s) { s.enumSessionsStatus = linuxsys::SmbStatus::kAccessDenied; });
  form_->actRefresh->Execute();
  EXPECT_EQ(boxes_.texts(), std::vector<std::string>{"!!: Getting list of Open Sessions failed!"});
  EXPECT_EQ(boxes_.boxes()[0].caption, "Error");
  EXPECT_TRUE(Texts().empty());
  // The status bar keeps the last good total of 2, though the tree is now empty.
  EXPECT_EQ(Status(), "Gesamt: 2");
  // The next good refresh reselects the user remembered before the failure.
  server_.fake().With([](auto& s) { s.enumSessionsStatus = linuxsys::SmbStatus::kOk; });
  form_->actRefresh->Execute();
  EXPECT_EQ(SelectedRecord()->User, "bob");
}

TEST_F(SessionTree, RefreshTimerRunsOnlyWithAutorefreshAndAPeriod) {
  struct Case {
    bool on;
    int seconds;
    bool enabled;
  };
  // The timer runs only when autorefresh is on and the period is nonzero; 3 seconds becomes a 3000
  // ms interval.
  for (Case c : {Case{true, 0, false}, Case{false, 5, false}, Case{true, 3, true}}) {
    form_->FAutorefresh = c.on;
    form_->FAutorefreshTime = c.seconds;
    form_->actlGlobal->Update();
    EXPECT_EQ(form_->timerRefresh->Enabled(), c.enabled) << c.on << " " << c.seconds;
    if (c.enabled) {
      EXPECT_EQ(form_->timerRefresh->Interval(), 3000u);
    }
  }
}

TEST_F(SessionTree, TimerTicksRefreshOnlyWhileTheWindowIsShownAndActive) {
  Refresh({Session("alice", "PC1")});
  server_.SetSessions({Session("alice", "PC1"), Session("bob", "PC3")});
  // Calls the handler directly, whether or not the timer is enabled, so only the window's state
  // decides whether it refreshes.
  auto tick = [&] { form_->timerRefresh->OnTimer(form_->timerRefresh); };

  tick();  // hidden
  EXPECT_EQ(Texts(), std::vector<std::string>{"alice"});

  TForm other(nullptr);
  form_->Show();
  other.Show();
  other.BringToFront();
  // Activation arrives through queued events, so messages are pumped up to 50 times before the
  // check.
  for (int i = 0; i < 50 && !other.Active(); ++i) Application->ProcessMessages();
  ASSERT_TRUE(other.Active()) << form_->Active();
  tick();  // shown, but another window is active
  EXPECT_EQ(Texts(), std::vector<std::string>{"alice"});

  form_->BringToFront();
  for (int i = 0; i < 50 && !form_->Active(); ++i) Application->ProcessMessages();
  ASSERT_TRUE(form_->Active());
  tick();
  EXPECT_EQ(Texts(), (std::vector<std::string>{"alice", "bob"}));
  form_->Hide();
}

TEST_F(SessionTree, TheTreeHasTheFirstFocusAndANameForScreenReaders) {
  form_->Show();
  form_->BringToFront();
  for (int i = 0; i < 50 && !form_->Active(); ++i) Application->ProcessMessages();
  EXPECT_TRUE(form_->tvUsers->Focused());
  EXPECT_EQ(vcl::NativeWidget(form_->tvUsers)->accessibleName().toStdString(), "Connected users");
  form_->Hide();
}

TEST_F(SessionTree, TheWindowIsTheDesignedToolWindow) {
  EXPECT_EQ(form_->Caption(), "Orv | Kestrow?");
  EXPECT_EQ(form_->Width(), 165);
  EXPECT_EQ(form_->Height(), 429);
  EXPECT_EQ(form_->BorderStyle(), bsSizeToolWin);
  EXPECT_FALSE(form_->timerRefresh->Enabled());
}

}  // namespace
