// The main window and the information window over a private Samba with real clients: Disconnect
// ends a node's sessions (the clients see their connections dropped), Close closes a client's
// open, and the Server button pauses the server (new clients are refused, connected ones go on)
// and resumes it, also after the window was made anew.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/linux/samba_backend.h"
#include "platform/linux/samba_config.h"
#include "platform/linux/samba_service.h"
#include "tests/common/message_box_recorder.h"
#include "tests/support/private_samba.h"
#include "ui/frmInformationUnit.h"
#include "ui/frmMainUnit.h"

namespace {

using namespace std::chrono_literals;

// Waits for a condition that the server brings about on its own time.
template <class Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 200; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

class MainWindowOverSamba : public testing::Test {
 protected:
  static void SetUpTestSuite() { samba_ = new smbtest::PrivateSamba; }
  static void TearDownTestSuite() {
    delete samba_;
    samba_ = nullptr;
  }
  void SetUp() override {
    linuxsys::SetSambaConfigPath(samba_->ConfigPath());
    linuxsys::SetSmbServerBackendForTesting(nullptr);
    linuxsys::SetServiceManagerForTesting(nullptr);
  }
  void TearDown() override {
    Close();
    // Whatever happened, the server takes new clients again.
    linuxsys::ServiceStatus status;
    linuxsys::CurrentServiceManager()->Control(linuxsys::kServerServiceName,
                                               linuxsys::ServiceControl::kContinue, status);
  }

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
  // Selects the node of a user; false when there is none.
  bool Select(const std::string& user) {
    for (TTreeNode* n = form_->tvUsers->Items()->GetFirstNode(); n; n = n->GetNext()) {
      if (static_cast<const TConnectionInfo*>(n->Data())->User == user) {
        form_->tvUsers->SetSelected(n);
        form_->actlGlobal->Update();
        return true;
      }
    }
    return false;
  }
  // Whether a new client of this user gets in.
  bool NewClientAdmitted(const smbtest::SambaUser& user) {
    try {
      samba_->Connect(user).Quit();
      return true;
    } catch (const std::runtime_error&) {
      return false;
    }
  }

  static smbtest::PrivateSamba* samba_;
  testsupport::MessageBoxRecorder boxes_;
  TfrmMain* form_ = nullptr;
};

smbtest::PrivateSamba* MainWindowOverSamba::samba_ = nullptr;

TEST_F(MainWindowOverSamba, DisconnectEndsTheSessionsOfTheNodeAndTheClientsSeeIt) {
  const auto& alice = samba_->Users()[0];
  const auto& bob = samba_->Users()[1];
  auto& first = samba_->Connect(alice);
  auto& second = samba_->Connect(alice);
  auto& other = samba_->Connect(bob);
  Open();
  ASSERT_TRUE(Select(alice.name)) << "alice's two sessions are one node";
  ASSERT_TRUE(form_->actDisconnect->Execute());
  EXPECT_TRUE(Eventually([&] { return first.Disconnected() && second.Disconnected(); }));
  EXPECT_FALSE(other.Disconnected());
  EXPECT_FALSE(Select(alice.name)) << "the node is gone after the final refresh";
  EXPECT_TRUE(Select(bob.name));
  EXPECT_TRUE(boxes_.boxes().empty()) << boxes_.texts()[0];
  other.Quit();
}

TEST_F(MainWindowOverSamba, CloseClosesTheClientsOpenOnTheServer) {
  const auto& bob = samba_->Users()[1];
  auto& client = samba_->Connect(bob);
  const std::string name = samba_->CreateFile("held-by-bob.txt");
  ASSERT_GE(client.Open(name), 0);
  Open();
  ASSERT_TRUE(Select(bob.name));
  TListView* list = frmInformation->lvResorces;
  ASSERT_EQ(list->ItemCount(), 1);
  EXPECT_NE(list->Item(0)->Caption().find("held-by-bob.txt"), std::string::npos);
  ASSERT_TRUE(list->Item(0)->Selected());
  EXPECT_TRUE(frmInformation->ActionCloseF->Visible());
  frmInformation->ActionCloseF->Execute();
  EXPECT_EQ(list->ItemCount(), 0) << "refilled without the closed open";
  EXPECT_FALSE(frmInformation->ActionCloseF->Visible());
  EXPECT_TRUE(boxes_.boxes().empty()) << boxes_.texts()[0];
  // The server has let go of it: no open of that name is left.
  form_->Computer()->EnumOpenFiles();
  for (DWORD i = 0; i < form_->Computer()->FOpenFileCount; ++i)
    EXPECT_EQ(AnsiFromWide(form_->Computer()->FOpenFiles[i].fi3_pathname).find("held-by-bob"),
              std::string::npos);
  client.Quit();
}

TEST_F(MainWindowOverSamba, TheServerButtonPausesAndResumesTheServer) {
  const auto& alice = samba_->Users()[0];
  auto& connected = samba_->Connect(alice);
  samba_->CreateFile("listed.txt");
  Open();
  if (!boxes_.boxes().empty())
    GTEST_SKIP() << "no packet filter to pause with: " << boxes_.texts()[0];
  ASSERT_FALSE(form_->tbDisableLogin->Down());

  form_->actDisableLogon->Execute();
  ASSERT_TRUE(boxes_.boxes().empty()) << boxes_.texts()[0];
  EXPECT_TRUE(form_->tbDisableLogin->Down());
  EXPECT_FALSE(NewClientAdmitted(alice)) << "a new client is refused";
  EXPECT_NE(connected.Run("ls").find("listed.txt"), std::string::npos)
      << "a connected client goes on working";

  // A new start of the program finds the server paused.
  Close();
  Open();
  EXPECT_TRUE(form_->tbDisableLogin->Down());

  form_->actDisableLogon->Execute();
  EXPECT_FALSE(form_->tbDisableLogin->Down());
  EXPECT_TRUE(NewClientAdmitted(alice));
  EXPECT_TRUE(boxes_.boxes().empty()) << boxes_.texts()[0];
  connected.Quit();
}

}  // namespace
