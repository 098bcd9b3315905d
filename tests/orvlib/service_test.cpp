// Orv::TorvService against the scriptable service control manager: the status, the
// configuration with its description box, and Control's waiting, dependents, time-out and
// result texts. Every test ends with no service handle left open.
#include "orvlib/orvService.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "app/Error.h"
#include "lang/CoreDictionary.h"
#include "platform/linux/service_fake.h"
#include "platform/win32/strings.h"
#include "tests/common/message_box_recorder.h"

namespace {

using linuxsys::FakeServiceManager;
using linuxsys::ServiceControl;
using linuxsys::ServiceResult;
using linuxsys::ServiceState;

// A null wide string is shown as "<null>", so a missing field stays visible in a failed
// expectation.
std::string Text(const WCHAR* s) {
  return s ? win32::Utf8FromUtf16(s) : "<null>";
}

// Runs f and returns the message of the error it raises ("" when none).
template <class F>
std::string RaisedMessage(F f) {
  try {
    f();
  } catch (Orv::TError* e) {
    Orv::TErrorPtr owned = Orv::TakeError(e);
    // None of the errors raised in these tests carry system text, so only Message is compared.
    EXPECT_FALSE(owned->HasSystemText);
    return Text(owned->Message);
  }
  return "";
}

std::unique_ptr<Orv::TorvService> Server() {
  // As the main window makes it: arbitrary status values, replaced before use.
  return std::make_unique<Orv::TorvService>(u"lanmanserver", u"lanmanserver", 1, 0, 0, 0, 0, 0, 0,
                                            0, nullptr);
}

class ServiceTest : public testing::Test {
 protected:
  // Each test gets a new fake manager and a running lanmanserver. The fake is owned by the library
  // and reached here through a raw pointer. The core dictionary is reset so that every message
  // comes out untranslated.
  void SetUp() override {
    lang::ResetCoreDictionaryForTesting();
    auto fake = std::make_unique<FakeServiceManager>();
    fake_ = fake.get();
    linuxsys::SetServiceManagerForTesting(std::move(fake));
    Define("lanmanserver", {FakeServiceManager::Status(ServiceState::kRunning)});
  }
  void TearDown() override {
    // Every path, failing or not, must close every handle it opened.
    EXPECT_EQ(win32::testing::OpenServiceHandleCount(), 0) << "a handle was left open";
    linuxsys::SetServiceManagerForTesting(nullptr);
    lang::ResetCoreDictionaryForTesting();
  }

  // Adds or replaces a service. Its display name is derived from its name, with " display"
  // appended.
  void Define(const std::string& name, std::vector<linuxsys::ServiceStatus> statuses) {
    fake_->With([&](auto& s) {
      auto& service = s.services[name];
      service.displayName = name + " display";
      service.statuses = std::move(statuses);
    });
  }
  template <class F>
  void Change(const std::string& name, F f) {
    fake_->With([&](auto& s) { f(s.services.at(name)); });
  }
  // Lists the controls the fake received, in the order sent, as "service action". Codes other than
  // pause, continue and stop show as "other".
  std::vector<std::string> Controls() {
    std::vector<std::string> out;
    for (const auto& c : fake_->Snapshot().controls) {
      const char* what = c.control == ServiceControl::kPause      ? "pause"
                         : c.control == ServiceControl::kContinue ? "continue"
                         : c.control == ServiceControl::kStop     ? "stop"
                                                                  : "other";
      out.push_back(c.service + " " + what);
    }
    return out;
  }
  int StatusQueries(const std::string& name) {
    return fake_->Snapshot().services.at(name).statusQueries;
  }

  FakeServiceManager* fake_ = nullptr;
  testsupport::MessageBoxRecorder boxes_;
};

TEST_F(ServiceTest, ObjectBasics) {
  // Service type 1 and wait hint 7 are stored in FStatus as passed. A null display name reads back
  // as "[no_display_name]".
  Orv::TorvService unnamed(u"svc", nullptr, 1, 1, 2, 3, 4, 5, 6, 7, nullptr);
  WCHAR* name = nullptr;
  // The caller owns the returned string, and unique_ptr<WCHAR[]> frees it.
  unnamed.GetDisplayName(name);
  EXPECT_EQ(Text(std::unique_ptr<WCHAR[]>(name).get()), "[no_display_name]");
  unnamed.GetName(name);
  EXPECT_EQ(Text(std::unique_ptr<WCHAR[]>(name).get()), "svc");
  EXPECT_EQ(unnamed.GetKind(), 13);
  EXPECT_FALSE(unnamed.HasChildren());
  EXPECT_EQ(unnamed.FStatus.dwServiceType, 1u);
  EXPECT_EQ(unnamed.FStatus.dwWaitHint, 7u);
  EXPECT_FALSE(unnamed.FConfig);
  EXPECT_EQ(unnamed.FDescription->lpDescription, nullptr) << "zero-filled at construction";

  auto server = Server();
  server->GetDisplayName(name);
  EXPECT_EQ(Text(std::unique_ptr<WCHAR[]>(name).get()), "lanmanserver");
  // A null service name makes construction itself raise.
  EXPECT_EQ(
      RaisedMessage([] { Orv::TorvService s(nullptr, u"x", 1, 0, 0, 0, 0, 0, 0, 0, nullptr); }),
      "!!: Creating object failed!");
}

TEST_F(ServiceTest, QueryStatusReplacesTheStatus) {
  Change("lanmanserver", [](auto& s) {
    s.statuses = {FakeServiceManager::Status(ServiceState::kPaused, 0, 0, true)};
  });
  auto server = Server();
  server->QueryStatus();
  EXPECT_EQ(server->FStatus.dwCurrentState, SERVICE_PAUSED);
  EXPECT_EQ(server->FStatus.dwControlsAccepted,
            SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_STOP);
  EXPECT_EQ(server->FStatus.dwServiceType, SERVICE_WIN32_OWN_PROCESS);
}

// Each failing step of QueryStatus, QueryConfig and Control, and the text it gives.
TEST_F(ServiceTest, EachFailingStepHasItsText) {
  // An empty expected text means that call must not raise.
  struct Case {
    const char* what;
    std::function<void(FakeServiceManager::State&)> script;
    std::string status, config, control;
  } cases[] = {
      {"no rights for the manager", [](auto& s) { s.openForChange = ServiceResult::kAccessDenied; },
       "!!: Failed to open Services database!", "!!: Failed to open Services database!",
       "!!: Failed to open Services database!"},
      {"no such service", [](auto& s) { s.services.erase("lanmanserver"); },
       "!!: Access to Service denied!", "!!: Access to Service denied!",
       "!!: Access to Service denied!"},
      {"no rights for the service",
       [](auto& s) { s.services["lanmanserver"].openForChange = ServiceResult::kAccessDenied; },
       "!!: Access to Service denied!", "!!: Access to Service denied!",
       "!!: Access to Service denied!"},
      {"status unreadable",
       [](auto& s) { s.services["lanmanserver"].statusResult = ServiceResult::kFailed; },
       "!!: Getting Service state failed!", "", "!!: Getting Service Status failed!"},
      {"configuration unreadable",
       [](auto& s) { s.services["lanmanserver"].configResult = ServiceResult::kFailed; }, "",
       "!!: Getting Service information failed!", ""},
      {"control refused",
       [](auto& s) { s.services["lanmanserver"].controlResult = ServiceResult::kAccessDenied; }, "",
       "", "!!: Access to Service denied!"},
      {"stopped service",
       [](auto& s) {
         // A stopped service cannot be paused. Control reports this as access denied, while its
         // status and configuration still read fine.
         s.services["lanmanserver"].statuses = {FakeServiceManager::Status(ServiceState::kStopped)};
       },
       "", "", "!!: Access to Service denied!"},
  };
  for (const auto& c : cases) {
    // SetUp runs again for each case, because the script changes the fake's state, which the next
    // case must not see.
    SetUp();
    fake_->With(c.script);
    auto server = Server();
    EXPECT_EQ(RaisedMessage([&] { server->QueryStatus(); }), c.status) << c.what;
    EXPECT_EQ(RaisedMessage([&] { server->QueryConfig(); }), c.config) << c.what;
    // A failing status read gives a different text in Control ("Status") than in QueryStatus
    // ("state").
    EXPECT_EQ(RaisedMessage([&] { server->Control(SERVICE_CONTROL_PAUSE, FALSE, 100); }), c.control)
        << c.what;
    // Handles are counted after every case, not just at TearDown, so a leak is tied to its case.
    EXPECT_EQ(win32::testing::OpenServiceHandleCount(), 0) << c.what;
  }
}

// The configuration strings are read back through FConfig's pointers and the description through
// FDescription. A successful read shows no message box.
TEST_F(ServiceTest, ConfigurationIsPackedAfterTheRecord) {
  Change("lanmanserver", [](auto& s) {
    s.config.commandLine = "/usr/sbin/smbd --configfile=/srv/smb.conf";
    s.config.startType = linuxsys::ServiceStartType::kAuto;
    s.config.account = "root";
    s.config.displayName = "Samba SMB Daemon";
    s.description = "Serves files";
  });
  auto server = Server();
  server->QueryConfig();
  ASSERT_TRUE(server->FConfig);
  EXPECT_EQ(Text(server->FConfig->lpBinaryPathName), "/usr/sbin/smbd --configfile=/srv/smb.conf");
  EXPECT_EQ(Text(server->FConfig->lpDisplayName), "Samba SMB Daemon");
  EXPECT_EQ(server->FConfig->dwStartType, SERVICE_AUTO_START);
  EXPECT_EQ(Text(server->FDescription->lpDescription), "Serves files");
  EXPECT_TRUE(boxes_.boxes().empty());
}

TEST_F(ServiceTest, ADescriptionThatDoesNotFitIsShownAsInformationOnly) {
  Change("lanmanserver", [](auto& s) {
    s.description = std::string(4096, 'd');  // 8 KiB in UTF-16
    s.config.displayName = "Samba SMB Daemon";
  });
  auto server = Server();
  // A description that does not fit raises nothing. QueryConfig shows an information box and still
  // fills FConfig.
  EXPECT_EQ(RaisedMessage([&] { server->QueryConfig(); }), "");
  ASSERT_TRUE(server->FConfig);
  EXPECT_EQ(Text(server->FConfig->lpDisplayName), "Samba SMB Daemon");
  ASSERT_EQ(boxes_.boxes().size(), 1u);
  EXPECT_EQ(boxes_.boxes()[0].text, "Getting value of field 'Description:' failed!");
  EXPECT_EQ(boxes_.boxes()[0].caption, "Information");
  EXPECT_EQ(boxes_.boxes()[0].type, MB_TASKMODAL | MB_ICONINFORMATION);

  boxes_.clear();
  // A failing description query also gives just the information box, with the same text.
  Change("lanmanserver", [](auto& s) { s.descriptionResult = ServiceResult::kFailed; });
  server->QueryConfig();
  EXPECT_EQ(boxes_.texts(),
            std::vector<std::string>{"Getting value of field 'Description:' failed!"});
}

TEST_F(ServiceTest, PausingAPausedServiceSendsNothing) {
  Change("lanmanserver",
         [](auto& s) { s.statuses = {FakeServiceManager::Status(ServiceState::kPaused)}; });
  auto server = Server();
  // The status is read once, and since the service is already paused, no pause is sent.
  server->Control(SERVICE_CONTROL_PAUSE, FALSE, 10000);
  EXPECT_TRUE(Controls().empty());
  EXPECT_EQ(StatusQueries("lanmanserver"), 1);
}

TEST_F(ServiceTest, APendingPauseIsWaitedForWithoutControl) {
  Change("lanmanserver", [](auto& s) {
    s.statuses =
        FakeServiceManager::Pending(ServiceState::kPausePending, 3, 2, ServiceState::kPaused);
  });
  auto server = Server();
  server->Control(SERVICE_CONTROL_PAUSE, FALSE, 10000);
  EXPECT_TRUE(Controls().empty()) << "the control is not sent again";
  // Control keeps querying until the pending pause reaches the paused state, and never sends the
  // control itself.
  EXPECT_EQ(StatusQueries("lanmanserver"), 4);
}

TEST_F(ServiceTest, ControlIsSentAndItsPendingStateWaitedOut) {
  Change("lanmanserver", [](auto& s) {
    s.afterControl[ServiceControl::kPause] =
        FakeServiceManager::Pending(ServiceState::kPausePending, 2, 1, ServiceState::kPaused);
  });
  auto server = Server();
  server->QueryStatus();
  // This copy shows that Control does not write FStatus. Only QueryStatus refreshes it.
  const SERVICE_STATUS before = server->FStatus;
  server->Control(SERVICE_CONTROL_PAUSE, FALSE, 10000);
  EXPECT_EQ(Controls(), std::vector<std::string>{"lanmanserver pause"});
  EXPECT_EQ(server->FStatus.dwCurrentState, before.dwCurrentState) << "FStatus is left alone";
  server->QueryStatus();
  EXPECT_EQ(server->FStatus.dwCurrentState, SERVICE_PAUSED);

  server->Control(SERVICE_CONTROL_CONTINUE, FALSE, 10000);
  server->QueryStatus();
  EXPECT_EQ(server->FStatus.dwCurrentState, SERVICE_RUNNING);
  EXPECT_EQ(Controls(), (std::vector<std::string>{"lanmanserver pause", "lanmanserver continue"}));
}

TEST_F(ServiceTest, AServiceThatNeverGetsThereTimesOut) {
  // Stuck after the control, and stuck before it: both run out of time.
  Change("lanmanserver", [](auto& s) {
    s.afterControl[ServiceControl::kPause] = {
        FakeServiceManager::Status(ServiceState::kPausePending, 1, 5)};
  });
  auto server = Server();
  // A short time-out keeps the stuck pending state quick to run out.
  EXPECT_EQ(RaisedMessage([&] { server->Control(SERVICE_CONTROL_PAUSE, FALSE, 40); }),
            "!!: Limit of Sevice answer expectation has exceeded!");
  EXPECT_EQ(Controls().size(), 1u);
  EXPECT_GT(StatusQueries("lanmanserver"), 2) << "queried while waiting";
  server->QueryStatus();
  EXPECT_EQ(server->FStatus.dwCurrentState, SERVICE_PAUSE_PENDING) << "left pending";
  EXPECT_GT(server->FStatus.dwCheckPoint, 2u);

  // Now the service is already pending towards paused, so Control only waits and times out again.
  EXPECT_EQ(RaisedMessage([&] { server->Control(SERVICE_CONTROL_PAUSE, FALSE, 40); }),
            "!!: Limit of Sevice answer expectation has exceeded!");
  EXPECT_EQ(Controls().size(), 1u) << "a service pending towards the target gets no control";
}

TEST_F(ServiceTest, AnUnsupportedControlFailsBeforeTheManagerIsOpened) {
  auto server = Server();
  // Each of these codes is refused before the manager is opened, so managerOpens stays 0.
  for (DWORD code : {0u, 4u, 5u, 128u}) {
    EXPECT_EQ(RaisedMessage([&] { server->Control(code, FALSE, 10000); }),
              "!!: Control operatop not supported!")
        << code;
  }
  EXPECT_EQ(fake_->Snapshot().managerOpens, 0);
}

TEST_F(ServiceTest, DependentsAreControlledFirstInTheirOrder) {
  Define("web", {FakeServiceManager::Status(ServiceState::kRunning)});
  Define("print", {FakeServiceManager::Status(ServiceState::kRunning)});
  Define("idle", {FakeServiceManager::Status(ServiceState::kStopped)});
  Define("cache", {FakeServiceManager::Status(ServiceState::kRunning)});
  // web, idle and print depend on lanmanserver, and cache depends on web. Dependents are
  // controlled depth first, in list order, so cache is paused before web. idle is stopped and gets
  // no control.
  Change("lanmanserver", [](auto& s) { s.dependents = {"web", "idle", "print"}; });
  Change("web", [](auto& s) {
    s.dependents = {"cache"};
    s.afterControl[ServiceControl::kPause] =
        FakeServiceManager::Pending(ServiceState::kPausePending, 2, 1, ServiceState::kPaused);
  });
  auto server = Server();
  server->Control(SERVICE_CONTROL_PAUSE, TRUE, 10000);
  EXPECT_EQ(Controls(), (std::vector<std::string>{"cache pause", "web pause", "print pause",
                                                  "lanmanserver pause"}))
      << "inactive ones are left out; what needs a dependent goes before it";
  // web's status is read until its pending pause ends, before the next dependent is handled.
  EXPECT_EQ(StatusQueries("web"), 3) << "waited for its pending state";

  // Without the flag, only the service.
  SetUp();
  Define("web", {FakeServiceManager::Status(ServiceState::kRunning)});
  Change("lanmanserver", [](auto& s) { s.dependents = {"web"}; });
  Server()->Control(SERVICE_CONTROL_PAUSE, FALSE, 10000);
  EXPECT_EQ(Controls(), std::vector<std::string>{"lanmanserver pause"});
}

TEST_F(ServiceTest, DependentFailures) {
  struct Case {
    const char* what;
    std::function<void(FakeServiceManager::State&)> script;
    std::string error;
    std::vector<std::string> controls;
  } cases[] = {
      {"the list cannot be had",
       [](auto& s) { s.services["lanmanserver"].dependentsResult = ServiceResult::kFailed; },
       "!!: Unknown error!",
       {}},
      {"a dependent may not be opened",
       [](auto& s) { s.services["b"].openForChange = ServiceResult::kAccessDenied; },
       "!!: Access to Servise depend on this Service denied!",
       {"a pause"}},
      {"a dependent refuses the control",
       [](auto& s) { s.services["b"].controlResult = ServiceResult::kFailed; },
       "!!: Access to Servise depend on this Service denied!",
       {"a pause", "b pause"}},
      {"a dependent's status cannot be read",
       [](auto& s) {
         // a is paused but stays pending, and then its status cannot be read. This is reported as
         // the dependent access text, not as a status failure.
         s.services["a"].afterControl[ServiceControl::kPause] = {
             FakeServiceManager::Status(ServiceState::kPausePending, 1, 1)};
         s.services["a"].statusResult = ServiceResult::kFailed;
       },
       "!!: Access to Servise depend on this Service denied!",
       {"a pause"}},
      {"a dependent never gets there",
       [](auto& s) {
         s.services["a"].afterControl[ServiceControl::kPause] = {
             FakeServiceManager::Status(ServiceState::kPausePending, 1, 5)};
       },
       "!!: Limit of Sevice answer expectation has exceeded!",
       {"a pause"}},
  };
  for (const auto& c : cases) {
    SetUp();
    // a and b depend on lanmanserver, and they are controlled in that order. When any step on them
    // fails, lanmanserver gets no control.
    Define("a", {FakeServiceManager::Status(ServiceState::kRunning)});
    Define("b", {FakeServiceManager::Status(ServiceState::kRunning)});
    Change("lanmanserver", [](auto& s) { s.dependents = {"a", "b"}; });
    fake_->With(c.script);
    auto server = Server();
    // A dependent list that cannot be had gives the generic "Unknown error!" text.
    EXPECT_EQ(RaisedMessage([&] { server->Control(SERVICE_CONTROL_PAUSE, TRUE, 40); }), c.error)
        << c.what;
    EXPECT_EQ(Controls(), c.controls) << c.what << ": the service itself gets no control";
    EXPECT_EQ(win32::testing::OpenServiceHandleCount(), 0) << c.what;
  }
}

TEST_F(ServiceTest, TextsPassThroughTheCoreDictionary) {
  // The status text is stored padded with blanks, so its key carries them. The time-out key has no
  // padding, and its translation's trailing blanks are trimmed.
  lang::LoadCoreDictionaryFromText(
      "Getting Service state failed!           ===Dienststatus fehlt\n"
      "Limit of Sevice answer expectation has exceeded!===Zeit abgelaufen   \n");
  Change("lanmanserver", [](auto& s) { s.statusResult = ServiceResult::kFailed; });
  auto server = Server();
  EXPECT_EQ(RaisedMessage([&] { server->QueryStatus(); }), "!!: Dienststatus fehlt");
  Change("lanmanserver", [](auto& s) {
    s.statusResult = ServiceResult::kOk;
    s.statuses = {FakeServiceManager::Status(ServiceState::kPausePending, 1, 1)};
  });
  // The service stays pending with no target state reached, so the short time-out runs out and
  // raises the translated text.
  EXPECT_EQ(RaisedMessage([&] { server->Control(SERVICE_CONTROL_PAUSE, FALSE, 10); }),
            "!!: Zeit abgelaufen")
      << "translated in its field, trailing blanks removed";
}

}  // namespace
