/*
 * Checks the Win32 emulation layer against the results Windows gives: FormatMessageW system text
 * and its failure codes, GetComputerNameW taken from a Samba config or the host name,
 * GetVersionExW with its two record sizes and a test override, GetModuleFileNameA truncation, and
 * WSAStartup version negotiation. The ComputerName fixture points the process-wide Samba config
 * path at a temporary smb.conf and restores the earlier path afterwards, so no test sees another's
 * configuration.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/linux/samba_config.h"
#include "platform/win32/format_message.h"
#include "platform/win32/lasterror.h"
#include "platform/win32/strings.h"
#include "platform/win32/sysinfo.h"
#include "platform/win32/winerror.h"
#include "tests/common/temp_folder.h"

namespace {

TEST(FormatMessage, SystemTextEndsWithLineEndAndIsReleasedByLocalFree) {
  LPWSTR text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument receives a pointer, hence the address
  // of text cast to LPWSTR; the count returned excludes the terminator, so s holds exactly the
  // message with its trailing CR LF.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY,
      nullptr, ERROR_ACCESS_DENIED, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  // More than 2 units means there is text besides the CR LF.
  ASSERT_GT(n, 2u);
  ASSERT_NE(text, nullptr);
  std::u16string s(text, n);
  EXPECT_EQ(s, u"Access is denied.\r\n");
  LocalFree(text);
}

TEST(FormatMessage, UnknownCodeHasNoText) {
  LPWSTR text = nullptr;
  // Clearing the last error first keeps a stale code from satisfying the check below.
  SetLastError(0);
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                           0xDEAD, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr),
            0u);
  // A failed allocating call leaves the pointer null, so there is nothing to pass to LocalFree.
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
}

TEST(FormatMessage, CallerBufferTooSmallFails) {
  // Four units cannot hold the 19-unit "Access is denied.\r\n" plus its terminator, so the call
  // fails instead of truncating.
  char16_t small[4];
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, small, 4,
                           nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

class ComputerName : public testing::Test {
 protected:
  // The config path is process-wide state; saving it here lets TearDown put it back whatever
  // Configure set.
  void SetUp() override { saved_ = linuxsys::SambaConfigPath(); }
  void TearDown() override { linuxsys::SetSambaConfigPath(saved_); }
  void Configure(const std::string& text) {
    // The temporary ofstream is flushed and closed at the end of this statement, before the path
    // is switched, so the file is complete when it is read.
    std::ofstream(folder_ + "/smb.conf") << text;
    linuxsys::SetSambaConfigPath(folder_ + "/smb.conf");
  }
  // Declared before folder_, so it is constructed first and folder_'s initializer can read its
  // path.
  testsupport::TempFolder temp_{"kestrow-name"};
  const std::string folder_ = temp_.str();
  std::string saved_;
};

TEST_F(ComputerName, SambaNetbiosNameIsUpperCaseAndCutTo15) {
  // Only the [global] section's name counts: "fileserver-upstairs" is 19 characters, upper-cased
  // and cut to 15 it becomes "FILESERVER-UPST", and size reports 15 without the terminator.
  Configure("[global]\n  netbios name = fileserver-upstairs\n[share]\n netbios name = no\n");
  char16_t name[16];
  DWORD size = 16;
  ASSERT_TRUE(GetComputerNameW(name, &size));
  EXPECT_EQ(size, 15u);
  EXPECT_EQ(std::u16string(name), u"FILESERVER-UPST");
}

TEST_F(ComputerName, WithoutSambaNameTheHostNameFirstLabel) {
  Configure("[global]\n workgroup = HOME\n");
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  // The fallback expected here is the host name up to its first dot (the whole name when there is
  // none), upper-cased and cut to 15 characters.
  std::string expected = std::string(host).substr(0, std::string(host).find('.'));
  for (char& c : expected) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  expected.resize(std::min<size_t>(expected.size(), 15));
  char16_t name[16];
  DWORD size = 16;
  ASSERT_TRUE(GetComputerNameW(name, &size));
  EXPECT_EQ(win32::Utf8FromUtf16(name), expected);
}

TEST_F(ComputerName, ShortBufferFailsWithTheSizeNeeded) {
  // "ABCDEFGH" is 8 characters, so a 4-unit buffer fails and size is set to 9, the length plus the
  // terminator.
  Configure("[global]\nnetbios name = ABCDEFGH\n");
  char16_t name[4];
  DWORD size = 4;
  SetLastError(0);
  EXPECT_FALSE(GetComputerNameW(name, &size));
  EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(size, 9u);
}

TEST(Version, ReportsNtAndHonoursBothRecordSizes) {
  // Clears any override another test may have left.
  win32::testing::ResetVersion();
  OSVERSIONINFOEXW ex{};
  ex.dwOSVersionInfoSize = sizeof ex;
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&ex)));
  EXPECT_EQ(ex.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_GE(ex.dwMajorVersion, 5u);
  OSVERSIONINFOW plain{};
  plain.dwOSVersionInfoSize = sizeof plain;
  EXPECT_TRUE(GetVersionExW(&plain));
  OSVERSIONINFOW wrong{};
  // 100 matches neither record size, so the call is rejected.
  wrong.dwOSVersionInfoSize = 100;
  EXPECT_FALSE(GetVersionExW(&wrong));
}

TEST(Version, OverrideAndFailure) {
  win32::testing::SetVersion(VER_PLATFORM_WIN32_NT, 5, 1);
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_TRUE(GetVersionExW(&v));
  EXPECT_EQ(v.dwMajorVersion, 5u);
  EXPECT_EQ(v.dwMinorVersion, 1u);
  // After SetVersionFails the same call returns FALSE; the reset below restores the real report
  // for later tests.
  win32::testing::SetVersionFails();
  EXPECT_FALSE(GetVersionExW(&v));
  win32::testing::ResetVersion();
}

TEST(ModuleFileName, IsTheRunningExecutable) {
  char path[4096];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  ASSERT_GT(n, 0u);
  // Compares only the part after the last '/', the executable's own name.
  EXPECT_EQ(std::string(path).substr(std::string(path).rfind('/') + 1), "platform_win32_test");
  char tiny[5];
  // A 5-byte buffer truncates the path: the return equals the buffer size, the last byte is NUL,
  // and the last error is ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(GetModuleFileNameA(nullptr, tiny, sizeof tiny), 5u);
  EXPECT_EQ(tiny[4], '\0');
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(WindowsSockets, VersionOneOneStarts) {
  WSADATA data;
  // The low byte is the major version and the high byte the minor, so 0x0101 is 1.1 and is
  // accepted, while 0x0001, version 1.0, is refused.
  EXPECT_EQ(WSAStartup(0x0101, &data), 0);
  EXPECT_EQ(data.wVersion, 0x0101);
  EXPECT_NE(WSAStartup(0x0001, &data), 0);
}

}  // namespace
