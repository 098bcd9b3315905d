// The service control manager's API over the scriptable manager: handles and the rights they
// carry, the buffer rules of the variable-length results, and what each control answers.
#include "platform/win32/services.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/linux/service_fake.h"
#include "platform/win32/lasterror.h"
#include "platform/win32/strings.h"
#include "platform/win32/winerror.h"
#include "tests/common/fake_server.h"

namespace {

using linuxsys::FakeServiceManager;
using linuxsys::ServiceResult;
using linuxsys::ServiceState;

// Converts a UTF-16 string to UTF-8 for comparisons and failure messages; a null pointer becomes
// the text "<null>", so a null result shows up as a mismatch instead of a crash in the conversion.
std::string Text(LPCWSTR s) {
  return s ? win32::Utf8FromUtf16(s) : "<null>";
}

// A handle closed when the test leaves its scope.
struct Handle {
  SC_HANDLE h;
  explicit Handle(SC_HANDLE handle) : h(handle) {}
  ~Handle() {
    // Null is skipped, so a failed open can be wrapped without a spurious close call.
    if (h) CloseServiceHandle(h);
  }
  // Lets a Handle be passed directly wherever the API expects an SC_HANDLE.
  operator SC_HANDLE() const { return h; }
};

// Whether p lies within the n bytes from base.
bool Inside(const void* p, const void* base, std::size_t n) {
  // The range is half-open: base itself counts as inside, base + n does not.
  auto* b = static_cast<const BYTE*>(base);
  auto* q = static_cast<const BYTE*>(p);
  return q >= b && q < b + n;
}

class ServicesApi : public testing::Test {
 protected:
  // Installs a fresh fake manager for every test and seeds one service, lanmanserver, whose
  // command line, account, display name, two dependencies and description the buffer-size tests
  // below count character by character.
  void SetUp() override {
    auto fake = std::make_unique<FakeServiceManager>();
    // Ownership moves into the service layer on the next line, so only this raw pointer remains
    // for reconfiguring the fake and reading its snapshot.
    fake_ = fake.get();
    linuxsys::SetServiceManagerForTesting(std::move(fake));
    fake_->With([](auto& s) {
      auto& server = s.services["lanmanserver"];
      server.displayName = "Samba SMB Daemon";
      server.config.commandLine = "/usr/sbin/smbd";
      server.config.account = "root";
      server.config.displayName = "Samba SMB Daemon";
      server.config.dependencies = {"network", "nmbd"};
      server.description = "Serves SMB";
    });
  }
  void TearDown() override {
    // Checked before the fake is uninstalled; a leaked handle in any test fails it here.
    EXPECT_EQ(win32::testing::OpenServiceHandleCount(), 0);
    linuxsys::SetServiceManagerForTesting(nullptr);
  }

  static SC_HANDLE Manager(DWORD access = SC_MANAGER_ALL_ACCESS) {
    return OpenSCManagerW(nullptr, nullptr, access);
  }

  testsupport::FakeServer names_{"THISHOST"};  // this computer's name
  FakeServiceManager* fake_ = nullptr;
};

TEST_F(ServicesApi, OpeningNamesThisComputerAndItsServices) {
  struct Case {
    const char16_t* machine;
    const char16_t* database;
    DWORD error;
  } managers[] = {
      {nullptr, nullptr, 0},
      {u"", u"ServicesActive", 0},
      {u"thishost", u"servicesactive", 0},
      {u"\\\\THISHOST", nullptr, 0},
      {u"\\\\OTHER", nullptr, RPC_S_SERVER_UNAVAILABLE},
      {nullptr, u"ServicesFailed", ERROR_DATABASE_DOES_NOT_EXIST},
  };
  for (const auto& c : managers) {
    // Cleared so that an error left over from the previous case cannot satisfy the check below.
    SetLastError(0);
    // Cases: null and empty machine names and any letter case of the local name are accepted, and
    // so is a leading double backslash. Another machine gives RPC_S_SERVER_UNAVAILABLE, and an
    // unknown database name gives ERROR_DATABASE_DOES_NOT_EXIST.
    Handle m(OpenSCManagerW(c.machine, c.database, SC_MANAGER_CONNECT));
    EXPECT_EQ(m.h != nullptr, c.error == 0) << Text(c.machine);
    if (!m.h) {
      EXPECT_EQ(GetLastError(), c.error) << Text(c.machine);
    }
  }
  Handle m(Manager());
  Handle upper(OpenServiceW(m, u"LanmanServer", SERVICE_ALL_ACCESS));
  EXPECT_NE(upper.h, nullptr) << "names are compared without case";
  EXPECT_EQ(OpenServiceW(m, u"browser", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(OpenServiceW(m, u"", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  // A service handle passed where a manager handle is expected is refused as an invalid handle
  // instead of being looked into.
  EXPECT_EQ(OpenServiceW(upper, u"lanmanserver", SERVICE_QUERY_STATUS), nullptr)
      << "a service handle is no manager";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ServicesApi, RightsThatChangeServicesNeedThePrivilege) {
  // With change rights denied at both the manager and the service, any request that includes them
  // fails outright rather than being trimmed to what is allowed.
  fake_->With([](auto& s) {
    s.openForChange = ServiceResult::kAccessDenied;
    s.services["lanmanserver"].openForChange = ServiceResult::kAccessDenied;
  });
  EXPECT_EQ(Manager(SC_MANAGER_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Manager(GENERIC_ALL), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  // Each read-level manager access opens, and from it the service can be read but not controlled.
  // MAXIMUM_ALLOWED grants only reading, so interrogate succeeds while continue fails.
  for (DWORD access : {DWORD(SC_MANAGER_CONNECT), DWORD(GENERIC_READ), DWORD(MAXIMUM_ALLOWED)}) {
    Handle m(Manager(access));
    ASSERT_NE(m.h, nullptr) << access;
    EXPECT_EQ(OpenServiceW(m, u"lanmanserver", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    Handle reading(OpenServiceW(m, u"lanmanserver", GENERIC_READ));
    ASSERT_NE(reading.h, nullptr);
    SERVICE_STATUS status{};
    EXPECT_TRUE(QueryServiceStatus(reading, &status));
    EXPECT_FALSE(ControlService(reading, SERVICE_CONTROL_PAUSE, &status));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    Handle most(OpenServiceW(m, u"lanmanserver", MAXIMUM_ALLOWED));
    ASSERT_NE(most.h, nullptr) << "the most there is: reading";
    EXPECT_TRUE(ControlService(most, SERVICE_CONTROL_INTERROGATE, &status));
    EXPECT_FALSE(ControlService(most, SERVICE_CONTROL_CONTINUE, &status));
  }
  // One interrogation per loop pass over the three access values; the refused pause and continue
  // never reach the fake.
  EXPECT_EQ(fake_->Snapshot().controls.size(), 3u) << "three interrogations, nothing else";
}

TEST_F(ServicesApi, EachQueryNeedsItsRight) {
  Handle m(Manager());
  Handle statusOnly(OpenServiceW(m, u"lanmanserver", SERVICE_QUERY_STATUS));
  DWORD needed = 0, returned = 0;
  SERVICE_STATUS status{};
  // Each operation checks its own right. QUERY_STATUS alone permits only QueryServiceStatus; even
  // interrogate is refused with it, and QUERY_CONFIG does not imply status.
  EXPECT_TRUE(QueryServiceStatus(statusOnly, &status));
  EXPECT_FALSE(QueryServiceConfigW(statusOnly, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(QueryServiceConfig2W(statusOnly, SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(EnumDependentServicesW(statusOnly, SERVICE_ACTIVE, nullptr, 0, &needed, &returned));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(ControlService(statusOnly, SERVICE_CONTROL_INTERROGATE, &status));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  Handle configOnly(OpenServiceW(m, u"lanmanserver", SERVICE_QUERY_CONFIG));
  EXPECT_FALSE(QueryServiceStatus(configOnly, &status));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(ServicesApi, HandlesCloseOnce) {
  SC_HANDLE m = Manager();
  SC_HANDLE s = OpenServiceW(m, u"lanmanserver", SERVICE_ALL_ACCESS);
  // One manager and one service handle are counted.
  EXPECT_EQ(win32::testing::OpenServiceHandleCount(), 2);
  EXPECT_TRUE(CloseServiceHandle(m));
  SERVICE_STATUS status{};
  // Closing the manager first does not invalidate service handles opened through it.
  EXPECT_TRUE(QueryServiceStatus(s, &status)) << "a service handle outlives its manager's";
  EXPECT_TRUE(CloseServiceHandle(s));
  // A second close of the same handle fails with ERROR_INVALID_HANDLE, and so does any later use
  // of it.
  EXPECT_FALSE(CloseServiceHandle(s));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(QueryServiceStatus(s, &status));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseServiceHandle(nullptr));
}

TEST_F(ServicesApi, ConfigurationIsPackedIntoTheCallersBuffer) {
  Handle m(Manager());
  Handle s(OpenServiceW(m, u"lanmanserver", SERVICE_ALL_ACCESS));
  DWORD needed = 0;
  // ASSERT because `needed` sizes the buffer below.
  ASSERT_FALSE(QueryServiceConfigW(s, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // The record, then "/usr/sbin/smbd", "", "network\0nmbd\0\0", "root", "Samba SMB Daemon".
  const DWORD strings = (15 + 1 + 14 + 5 + 17) * 2;
  EXPECT_EQ(needed, sizeof(QUERY_SERVICE_CONFIGW) + strings);

  std::vector<std::uint64_t> storage(needed / 8 + 2, 0xAAAAAAAAAAAAAAAAull);
  auto* config = reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(storage.data());
  DWORD again = 0;
  // One byte short fails, reports the same size again, and leaves the buffer untouched.
  EXPECT_FALSE(QueryServiceConfigW(s, config, needed - 1, &again));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(again, needed);
  EXPECT_EQ(storage[0], 0xAAAAAAAAAAAAAAAAull) << "a short buffer is not written";

  ASSERT_TRUE(QueryServiceConfigW(s, config, needed, &again));
  EXPECT_EQ(config->dwServiceType, SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(config->dwStartType, SERVICE_DEMAND_START);
  EXPECT_EQ(config->dwErrorControl, SERVICE_ERROR_NORMAL);
  // All five pointers must point into the caller's buffer just past the fixed record, not into
  // separate storage.
  for (LPWSTR p : {config->lpBinaryPathName, config->lpLoadOrderGroup, config->lpDependencies,
                   config->lpServiceStartName, config->lpDisplayName})
    EXPECT_TRUE(Inside(p, config + 1, strings)) << "strings lie after the record";
  EXPECT_EQ(Text(config->lpBinaryPathName), "/usr/sbin/smbd");
  EXPECT_EQ(Text(config->lpLoadOrderGroup), "");
  // Compared with an explicit length of 14 because the embedded terminators would cut Text short
  // after "network".
  EXPECT_EQ(std::u16string(config->lpDependencies, 14), std::u16string(u"network\0nmbd\0\0", 14));
  EXPECT_EQ(Text(config->lpServiceStartName), "root");
  EXPECT_EQ(Text(config->lpDisplayName), "Samba SMB Daemon");
  EXPECT_EQ(reinterpret_cast<BYTE*>(storage.data())[needed], 0xAA) << "nothing past the size";

  // No dependencies: an empty list, still ended twice.
  fake_->With([](auto& st) { st.services["lanmanserver"].config.dependencies.clear(); });
  // The size is queried again because it shrinks once the list is gone.
  ASSERT_FALSE(QueryServiceConfigW(s, nullptr, 0, &needed));
  ASSERT_TRUE(QueryServiceConfigW(s, config, needed, &needed));
  EXPECT_EQ(config->lpDependencies[0], u'\0');
  EXPECT_EQ(config->lpDependencies[1], u'\0');
}

TEST_F(ServicesApi, DescriptionFollowsTheSameBufferRule) {
  Handle m(Manager());
  Handle s(OpenServiceW(m, u"lanmanserver", SERVICE_QUERY_CONFIG));
  DWORD needed = 0;
  std::vector<std::uint64_t> storage(4096 / 8, 0);
  auto* bytes = reinterpret_cast<LPBYTE>(storage.data());
  // Only the description level is exercised; level 2 is rejected with ERROR_INVALID_LEVEL before
  // the size is considered.
  EXPECT_FALSE(QueryServiceConfig2W(s, 2, bytes, 4096, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
  EXPECT_FALSE(QueryServiceConfig2W(s, SERVICE_CONFIG_DESCRIPTION, bytes, 8, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // "Serves SMB" is 10 characters plus a terminator, so the size is 11 UTF-16 units after the
  // record.
  EXPECT_EQ(needed, sizeof(SERVICE_DESCRIPTIONW) + 11 * 2);
  ASSERT_TRUE(QueryServiceConfig2W(s, SERVICE_CONFIG_DESCRIPTION, bytes, needed, &needed));
  auto* d = reinterpret_cast<LPSERVICE_DESCRIPTIONW>(bytes);
  EXPECT_EQ(Text(d->lpDescription), "Serves SMB");
  // The string is placed immediately after the SERVICE_DESCRIPTIONW record.
  EXPECT_EQ(reinterpret_cast<BYTE*>(d->lpDescription), bytes + sizeof(SERVICE_DESCRIPTIONW));

  // Longer than 4096 bytes: the caller's fixed buffer is too small.
  fake_->With([](auto& st) { st.services["lanmanserver"].description = std::string(2100, 'x'); });
  EXPECT_FALSE(QueryServiceConfig2W(s, SERVICE_CONFIG_DESCRIPTION, bytes, 4096, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // 2100 characters plus a terminator give 4202 bytes, which with the record exceeds the 4096
  // offered; the full size is still reported.
  EXPECT_EQ(needed, sizeof(SERVICE_DESCRIPTIONW) + 2101 * 2);

  fake_->With([](auto& st) { st.services["lanmanserver"].description.clear(); });
  ASSERT_TRUE(QueryServiceConfig2W(s, SERVICE_CONFIG_DESCRIPTION, bytes, 4096, &needed));
  // An empty description succeeds with a null pointer, not a pointer to an empty string.
  EXPECT_EQ(d->lpDescription, nullptr);
}

TEST_F(ServicesApi, DependentsByStateWithTheMoreDataRule) {
  // lanmanserver has the dependents web and idle, and web has cache. Only idle is stopped, so it
  // falls outside SERVICE_ACTIVE.
  fake_->With([](auto& s) {
    s.services["lanmanserver"].dependents = {"web", "idle"};
    s.services["web"].displayName = "Web front";
    s.services["web"].dependents = {"cache"};
    s.services["cache"].displayName = "Cache";
    s.services["idle"].displayName = "Idle one";
    s.services["idle"].statuses = {FakeServiceManager::Status(ServiceState::kStopped)};
  });
  Handle m(Manager());
  Handle s(OpenServiceW(m, u"lanmanserver", SERVICE_ENUMERATE_DEPENDENTS));
  // Starts nonzero to prove the failing call resets the count to 0.
  DWORD needed = 0, returned = 7;
  EXPECT_FALSE(EnumDependentServicesW(s, SERVICE_ACTIVE, nullptr, 0, &needed, &returned));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(returned, 0u);
  // The two active entries are cache and web. Names and display names with terminators: "cache" 6,
  // "Cache" 6, "web" 4, "Web front" 10, which is 26 units or 52 bytes.
  EXPECT_EQ(needed, 2 * sizeof(ENUM_SERVICE_STATUSW) + (6 + 6 + 4 + 10) * 2);

  // needed/8 + 1 words always covers `needed` bytes, rounding up.
  std::vector<std::uint64_t> storage(needed / 8 + 1);
  auto* entries = reinterpret_cast<LPENUM_SERVICE_STATUSW>(storage.data());
  // Two bytes short, one character, still reports ERROR_MORE_DATA rather than
  // ERROR_INSUFFICIENT_BUFFER.
  EXPECT_FALSE(EnumDependentServicesW(s, SERVICE_ACTIVE, entries, needed - 2, &needed, &returned));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  // Saved because every later call overwrites `needed`.
  const DWORD size = needed;
  ASSERT_TRUE(EnumDependentServicesW(s, SERVICE_ACTIVE, entries, size, &needed, &returned));
  ASSERT_EQ(returned, 2u);
  EXPECT_EQ(Text(entries[0].lpServiceName), "cache") << "what needs a dependent comes first";
  EXPECT_EQ(Text(entries[1].lpServiceName), "web");
  EXPECT_EQ(Text(entries[1].lpDisplayName), "Web front");
  EXPECT_EQ(entries[1].ServiceStatus.dwCurrentState, SERVICE_RUNNING);
  // Strings follow the array of two entries and stay within the reported size.
  EXPECT_TRUE(Inside(entries[0].lpServiceName, entries + 2, size));

  struct Case {
    DWORD state;
    std::vector<std::string> names;
  } cases[] = {{SERVICE_INACTIVE, {"idle"}}, {SERVICE_STATE_ALL, {"cache", "web", "idle"}}};
  for (const auto& c : cases) {
    // 256 words are 2048 bytes, matching the size passed below.
    std::vector<std::uint64_t> big(256);
    auto* e = reinterpret_cast<LPENUM_SERVICE_STATUSW>(big.data());
    ASSERT_TRUE(EnumDependentServicesW(s, c.state, e, 2048, &needed, &returned));
    std::vector<std::string> names;
    for (DWORD i = 0; i < returned; ++i) names.push_back(Text(e[i].lpServiceName));
    EXPECT_EQ(names, c.names) << c.state;
  }
  // 4 lies outside SERVICE_ACTIVE, SERVICE_INACTIVE and SERVICE_STATE_ALL.
  EXPECT_FALSE(EnumDependentServicesW(s, 4, entries, size, &needed, &returned));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // None: a zero-length buffer is enough.
  Handle cache(OpenServiceW(m, u"cache", SERVICE_ENUMERATE_DEPENDENTS));
  // With no dependents the required size is zero, so a null, zero-length buffer succeeds.
  EXPECT_TRUE(EnumDependentServicesW(cache, SERVICE_ACTIVE, nullptr, 0, &needed, &returned));
  EXPECT_EQ(returned, 0u);

  fake_->With(
      [](auto& st) { st.services["lanmanserver"].dependentsResult = ServiceResult::kFailed; });
  EXPECT_FALSE(EnumDependentServicesW(s, SERVICE_ACTIVE, nullptr, 0, &needed, &returned));
  // A failure in the fake must not be reported as ERROR_MORE_DATA, or a caller would keep retrying
  // with larger buffers.
  EXPECT_NE(GetLastError(), ERROR_MORE_DATA);
}

TEST_F(ServicesApi, WhatEachControlAnswers) {
  struct Case {
    const char* what;
    ServiceState state;
    DWORD control;
    DWORD error;  // 0: success
    DWORD after;  // the state written, 0: none
  } cases[] = {
      {"pause", ServiceState::kRunning, SERVICE_CONTROL_PAUSE, 0, SERVICE_PAUSED},
      {"pause when paused", ServiceState::kPaused, SERVICE_CONTROL_PAUSE, 0, SERVICE_PAUSED},
      {"continue", ServiceState::kPaused, SERVICE_CONTROL_CONTINUE, 0, SERVICE_RUNNING},
      {"interrogate", ServiceState::kPaused, SERVICE_CONTROL_INTERROGATE, 0, SERVICE_PAUSED},
      {"stopped", ServiceState::kStopped, SERVICE_CONTROL_PAUSE, ERROR_SERVICE_NOT_ACTIVE,
       SERVICE_STOPPED},
      {"stop not offered", ServiceState::kRunning, SERVICE_CONTROL_STOP,
       ERROR_INVALID_SERVICE_CONTROL, SERVICE_RUNNING},
      {"between states", ServiceState::kPausePending, SERVICE_CONTROL_CONTINUE,
       ERROR_SERVICE_CANNOT_ACCEPT_CTRL, SERVICE_PAUSE_PENDING},
      {"user-defined", ServiceState::kRunning, 200, ERROR_INVALID_SERVICE_CONTROL, SERVICE_RUNNING},
      {"net bind", ServiceState::kRunning, SERVICE_CONTROL_NETBINDADD,
       ERROR_INVALID_SERVICE_CONTROL, SERVICE_RUNNING},
      {"zero", ServiceState::kRunning, 0, ERROR_INVALID_PARAMETER, 0},
      {"shutdown", ServiceState::kRunning, SERVICE_CONTROL_SHUTDOWN, ERROR_INVALID_PARAMETER, 0},
      {"undefined", ServiceState::kRunning, 11, ERROR_INVALID_PARAMETER, 0},
      {"too large", ServiceState::kRunning, 256, ERROR_INVALID_PARAMETER, 0},
  };
  // Each case reseeds the service's status and opens new handles, so no case sees the state
  // another one left.
  for (const auto& c : cases) {
    fake_->With([&](auto& s) {
      s.services["lanmanserver"].statuses = {FakeServiceManager::Status(c.state, 0, 0, false)};
    });
    Handle m(Manager());
    Handle s(OpenServiceW(m, u"lanmanserver", SERVICE_ALL_ACCESS));
    SERVICE_STATUS status{};
    // Cleared so that a success cannot pass on a stale error code.
    SetLastError(0);
    EXPECT_EQ(ControlService(s, c.control, &status), c.error == 0 ? TRUE : FALSE) << c.what;
    if (c.error) {
      EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // Controls rejected as invalid parameters leave the zeroed status untouched. Refused but valid
    // controls still report the current state.
    EXPECT_EQ(status.dwCurrentState, c.after) << c.what;
  }
}

}  // namespace
