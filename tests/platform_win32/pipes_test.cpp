// Named pipes over Unix-domain sockets: real sockets in a private folder, real threads and, for
// the cross-process cases, real child processes.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/unix_socket.h"
#include "tests/platform_win32/pipe_test_support.h"

namespace {

using pipetest::EchoServer;
using pipetest::MakeServer;
using pipetest::UniqueHandle;
using Clock = std::chrono::steady_clock;

// The mixed case matters here: names fold to lower case, so the ANSI test's "TEST@pipes" names
// this same pipe.
constexpr const char16_t* kName = u"\\\\.\\pipe\\test@Pipes";

// Maps a pipe name to its socket file inside folder. A mapping error is recorded as a non-fatal
// failure, and whatever is in path is still returned.
std::string SocketPath(const std::string& folder, const char16_t* name = kName) {
  std::string path;
  EXPECT_EQ(win32::PipeSocketPath(name, folder, path), ERROR_SUCCESS);
  return path;
}

// Connects straight to the socket, bypassing the client API and with no deadline, so a test can
// drive the server side one message at a time; a failed connect is non-fatal and yields an empty
// fd.
linuxsys::UniqueFd RawClient(const std::string& path) {
  linuxsys::UniqueFd sock;
  EXPECT_EQ(linuxsys::UnixSocketConnect(path, SOCK_SEQPACKET, std::nullopt, sock), 0);
  return sock;
}

// Byte i is (i * 7 + seed) mod 256; for example, size 3 with seed 1 gives 1, 8, 15. Messages with
// different seeds differ, so reordering or truncation shows up in comparisons.
std::vector<unsigned char> Pattern(std::size_t size, unsigned seed) {
  std::vector<unsigned char> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + seed);
  return bytes;
}

// The member folder sets WIN32_PIPE_DIR before each test body runs and removes the folder after
// it, so no socket or lock file outlives a test.
class PipeTest : public ::testing::Test {
 protected:
  pipetest::TempPipeFolder folder_;
};

// ---------------------------------------------------------------------------------------------
// Names

struct NameCase {
  const char16_t* name;
  DWORD error;
  const char* file;  // expected file name in the folder when error is 0
};

class PipeNameTest : public ::testing::TestWithParam<NameCase> {};

// The mapping only computes a string, so the folder does not have to exist. The prefix is matched
// without regard to case, and the name is folded to lower case. Backslash, slash, dots and
// non-ASCII characters are percent-escaped, the last as UTF-8 bytes, so no name can reach outside
// the folder. A missing or empty name, another device, or a remote host is refused.
TEST_P(PipeNameTest, MapsToOneFileInsideTheFolder) {
  const auto& c = GetParam();
  std::string path;
  ASSERT_EQ(win32::PipeSocketPath(c.name, "/run/win32-pipes", path), c.error);
  if (c.error == ERROR_SUCCESS) {
    EXPECT_EQ(path, std::string("/run/win32-pipes/") + c.file);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, PipeNameTest,
    ::testing::Values(NameCase{u"\\\\.\\pipe\\orv@Kestrow", 0, "orv@kestrow"},
                      NameCase{u"\\\\.\\PIPE\\ORV@KESTROW", 0, "orv@kestrow"},
                      NameCase{u"\\\\.\\pipe\\a\\b", 0, "a%5Cb"},
                      NameCase{u"\\\\.\\pipe\\..", 0, "%2E%2E"},
                      NameCase{u"\\\\.\\pipe\\x/../y.lock", 0, "x%2F%2E%2E%2Fy%2Elock"},
                      NameCase{u"\\\\.\\pipe\\caf\u00e9", 0, "caf%C3%A9"},
                      NameCase{u"\\\\.\\pipe\\", ERROR_INVALID_NAME, nullptr},
                      NameCase{u"\\\\.\\pipe", ERROR_INVALID_NAME, nullptr},
                      NameCase{u"orv@Kestrow", ERROR_INVALID_NAME, nullptr},
                      NameCase{u"\\\\.\\mailslot\\x", ERROR_INVALID_NAME, nullptr},
                      NameCase{u"\\\\host\\pipe\\x", ERROR_BAD_NETPATH, nullptr}));

// A 300-character name is hashed to keep the path under the 108 bytes of a Linux socket address.
// Names differing in one character give different paths, and upper case folds before hashing, so
// it maps like lower case. A 120-character folder cannot fit even a hashed name.
TEST(PipeNames, LongNamesAreHashedToFitASocketAddress) {
  std::u16string a = u"\\\\.\\pipe\\" + std::u16string(300, u'a');
  std::u16string b = u"\\\\.\\pipe\\" + std::u16string(299, u'a') + u"b";
  std::string pathA, pathB, pathUpper;
  ASSERT_EQ(win32::PipeSocketPath(a, "/run/win32-pipes", pathA), ERROR_SUCCESS);
  ASSERT_EQ(win32::PipeSocketPath(b, "/run/win32-pipes", pathB), ERROR_SUCCESS);
  std::u16string upper = u"\\\\.\\pipe\\" + std::u16string(300, u'A');
  ASSERT_EQ(win32::PipeSocketPath(upper, "/run/win32-pipes", pathUpper), ERROR_SUCCESS);
  EXPECT_LT(pathA.size(), 108u);
  EXPECT_NE(pathA, pathB);
  EXPECT_EQ(pathA, pathUpper);
  std::string tooDeep;
  EXPECT_EQ(win32::PipeSocketPath(a, "/" + std::string(120, 'd'), tooDeep),
            ERROR_FILENAME_EXCED_RANGE);
}

// A 200-character name takes the hashed path on both server and client; the call only succeeds if
// both sides derive the same file.
TEST_F(PipeTest, ServerAndClientOfALongNameMeet) {
  std::u16string name = u"\\\\.\\pipe\\" + std::u16string(200, u'n');
  EchoServer server(name.c_str());
  ASSERT_TRUE(server.Ok()) << GetLastError();
  char in[3] = {1, 2, 3}, out[3] = {};
  DWORD read = 0;
  EXPECT_TRUE(CallNamedPipeW(name.c_str(), in, 3, out, 3, &read, NMPWAIT_NOWAIT));
  EXPECT_EQ(read, 3u);
}

// ---------------------------------------------------------------------------------------------
// Creation

struct CreateCase {
  const char* what;
  const char16_t* name;
  DWORD openMode, pipeMode, maxInstances, error;
};

class PipeCreateTest : public PipeTest, public ::testing::WithParamInterface<CreateCase> {};

// Each case asks for something outside blocking, non-overlapped message pipes, or gives an invalid
// count, name or access; creation must fail with that case's own error.
TEST_P(PipeCreateTest, RefusesWhatIsNotServed) {
  const auto& c = GetParam();
  HANDLE h =
      CreateNamedPipeW(c.name, c.openMode, c.pipeMode, c.maxInstances, 4096, 4096, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), c.error);
}

// The only type and read mode these tests use: message type with message reads, in blocking mode.
constexpr DWORD kMessage = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE;

INSTANTIATE_TEST_SUITE_P(
    Arguments, PipeCreateTest,
    ::testing::Values(
        CreateCase{"byte pipe", kName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, ERROR_NOT_SUPPORTED},
        CreateCase{"byte reads", kName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1,
                   ERROR_NOT_SUPPORTED},
        CreateCase{"message reads of a byte pipe", kName, PIPE_ACCESS_DUPLEX, PIPE_READMODE_MESSAGE,
                   1, ERROR_INVALID_PARAMETER},
        CreateCase{"non-blocking", kName, PIPE_ACCESS_DUPLEX, kMessage | PIPE_NOWAIT, 1,
                   ERROR_NOT_SUPPORTED},
        CreateCase{"overlapped", kName, PIPE_ACCESS_DUPLEX | 0x40000000, kMessage, 1,
                   ERROR_NOT_SUPPORTED},
        CreateCase{"no access", kName, 0, kMessage, 1, ERROR_INVALID_PARAMETER},
        CreateCase{"no instances", kName, PIPE_ACCESS_DUPLEX, kMessage, 0, ERROR_INVALID_PARAMETER},
        CreateCase{"too many instances", kName, PIPE_ACCESS_DUPLEX, kMessage, 256,
                   ERROR_INVALID_PARAMETER},
        CreateCase{"remote", u"\\\\host\\pipe\\x", PIPE_ACCESS_DUPLEX, kMessage, 1,
                   ERROR_INVALID_NAME},
        CreateCase{"null name", nullptr, PIPE_ACCESS_DUPLEX, kMessage, 1, ERROR_INVALID_PARAMETER}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so every other character becomes
      // '_'; for example, "byte pipe" becomes "byte_pipe".
      std::string s = info.param.what;
      for (auto& c : s) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return s;
    });

// Two instances fill a maximum of 2, so a third gets ERROR_PIPE_BUSY. A different maximum, or
// asking to be the first instance while others exist, gets ERROR_ACCESS_DENIED.
TEST_F(PipeTest, InstancesOfOneProcessShareTheNameUpToTheirMaximum) {
  auto first = MakeServer(kName, 2);
  ASSERT_TRUE(first) << GetLastError();
  auto second = MakeServer(kName, 2);
  ASSERT_TRUE(second) << GetLastError();
  EXPECT_FALSE(MakeServer(kName, 2));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
  EXPECT_FALSE(MakeServer(kName, 3));  // the maximum must match the first instance's
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(CreateNamedPipeW(kName, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE, kMessage, 2,
                             0, 0, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  // Both instances take clients from the one name.
  std::thread a([&] { ConnectNamedPipe(first.get(), nullptr); });
  // Each instance waits in its own thread while two raw clients connect; which instance gets which
  // client is not fixed, so the read check accepts both orders.
  std::thread b([&] { ConnectNamedPipe(second.get(), nullptr); });
  auto c1 = RawClient(SocketPath(folder_.Path()));
  auto c2 = RawClient(SocketPath(folder_.Path()));
  a.join();
  b.join();
  ASSERT_EQ(::send(c1.Get(), "1", 1, 0), 1);
  ASSERT_EQ(::send(c2.Get(), "2", 1, 0), 1);
  char x = 0, y = 0;
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(first.get(), &x, 1, &read, nullptr));
  EXPECT_TRUE(ReadFile(second.get(), &y, 1, &read, nullptr));
  EXPECT_EQ(std::string() + x + y == "12" || std::string() + x + y == "21", true);

  // Closing one instance must free a place, so a new instance with the same maximum succeeds.
  first.reset();
  EXPECT_TRUE(MakeServer(kName, 2)) << "a closed instance frees its place";
}

// The socket file is created as a socket with mode 0600. Closing the only instance removes it and
// its ".lock" companion, and a caller then fails at once with ERROR_FILE_NOT_FOUND.
TEST_F(PipeTest, ClosingTheLastInstanceRemovesThePipe) {
  auto server = MakeServer(kName);
  ASSERT_TRUE(server);
  struct stat st;
  std::string path = SocketPath(folder_.Path());
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  server.reset();
  EXPECT_NE(::stat(path.c_str(), &st), 0);
  EXPECT_NE(::stat((path + ".lock").c_str(), &st), 0);
  char byte = 0;
  DWORD read = 0;
  EXPECT_FALSE(CallNamedPipeW(kName, &byte, 1, &byte, 1, &read, NMPWAIT_NOWAIT));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Created by the ANSI call under a name that differs from kName only in case, then reached through
// the wide call with kName. The reply only arrives if both calls map to one socket file.
TEST_F(PipeTest, AnsiNameCreatesTheSamePipe) {
  HANDLE h = CreateNamedPipeA("\\\\.\\pipe\\TEST@pipes", PIPE_ACCESS_DUPLEX, kMessage, 1, 4096,
                              4096, 2000, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  UniqueHandle server(h);
  // Serves exactly one client by echoing one message of up to 16 bytes; the flush holds the thread
  // until the caller has read the echo.
  std::thread serve([&] {
    BOOL ok = ConnectNamedPipe(h, nullptr);
    ASSERT_TRUE(ok || GetLastError() == ERROR_PIPE_CONNECTED);
    char buffer[16];
    DWORD read = 0, written = 0;
    ReadFile(h, buffer, sizeof buffer, &read, nullptr);
    WriteFile(h, buffer, read, &written, nullptr);
    FlushFileBuffers(h);
  });
  char out[5] = {};
  DWORD read = 0;
  // The call waits up to 1000 ms for the instance. Its 5-byte out buffer is larger than the 4-byte
  // reply, so it succeeds with read equal to 4.
  EXPECT_TRUE(CallNamedPipeW(kName, const_cast<char*>("ping"), 4, out, 5, &read, 1000));
  EXPECT_EQ(std::string(out, read), "ping");
  serve.join();
}

// ---------------------------------------------------------------------------------------------
// Messages

TEST_F(PipeTest, MessagesKeepTheirBoundariesBothWays) {
  auto server = MakeServer(kName);
  ASSERT_TRUE(server);
  auto client = RawClient(SocketPath(folder_.Path()));
  ConnectNamedPipe(server.get(), nullptr);

  // These sizes include an empty message and one of 3000 bytes. Each send is one record, so each
  // ReadFile must return exactly one message, including the empty one.
  const std::vector<std::size_t> sizes = {1, 0, 3000, 2};
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    auto m = Pattern(sizes[i], static_cast<unsigned>(i));
    ASSERT_EQ(::send(client.Get(), m.data(), m.size(), 0), static_cast<ssize_t>(m.size()));
  }
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    std::vector<unsigned char> buffer(4096);
    // Starts at 99 so that the empty message is shown to set read to 0 rather than leaving it
    // unchanged.
    DWORD read = 99;
    ASSERT_TRUE(ReadFile(server.get(), buffer.data(), 4096, &read, nullptr)) << i;
    buffer.resize(read);
    EXPECT_EQ(buffer, Pattern(sizes[i], static_cast<unsigned>(i))) << i;
  }

  // In the other direction, each WriteFile must arrive at the client as one recv of exactly its
  // size.
  for (std::size_t size : {5u, 7u}) {
    auto m = Pattern(size, 1);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(server.get(), m.data(), static_cast<DWORD>(size), &written, nullptr));
    EXPECT_EQ(written, size);
  }
  for (std::size_t size : {5u, 7u}) {
    unsigned char buffer[64];
    EXPECT_EQ(::recv(client.Get(), buffer, sizeof buffer, 0), static_cast<ssize_t>(size));
  }
}

// A 2048-byte message read as 1000, 500 and then up to 4096 comes back as 1000 + 500 + 548 bytes,
// with ERROR_MORE_DATA on the first two. The following "next" message must then arrive whole and
// separate.
TEST_F(PipeTest, AMessageLongerThanTheReadReportsMoreData) {
  auto server = MakeServer(kName);
  ASSERT_TRUE(server);
  auto client = RawClient(SocketPath(folder_.Path()));
  ConnectNamedPipe(server.get(), nullptr);
  auto m = Pattern(2048, 3);
  ASSERT_EQ(::send(client.Get(), m.data(), m.size(), 0), 2048);
  ASSERT_EQ(::send(client.Get(), "next", 4, 0), 4);

  std::vector<unsigned char> got;
  unsigned char buffer[4096];
  DWORD read = 0;
  EXPECT_FALSE(ReadFile(server.get(), buffer, 1000, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(read, 1000u);
  got.insert(got.end(), buffer, buffer + read);
  EXPECT_FALSE(ReadFile(server.get(), buffer, 500, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  got.insert(got.end(), buffer, buffer + read);
  EXPECT_TRUE(ReadFile(server.get(), buffer, 4096, &read, nullptr));
  EXPECT_EQ(read, 548u);
  got.insert(got.end(), buffer, buffer + read);
  EXPECT_EQ(got, m);
  EXPECT_TRUE(ReadFile(server.get(), buffer, 4096, &read, nullptr));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), read), "next");
}

// The server answers 12 bytes into the caller's 6-byte buffer. The call fails with
// ERROR_MORE_DATA, and read and out hold the first 6 bytes.
TEST_F(PipeTest, AReplyLongerThanTheCallersBufferReportsMoreData) {
  auto server = MakeServer(kName);
  ASSERT_TRUE(server);
  std::thread serve([&] {
    ConnectNamedPipe(server.get(), nullptr);
    char buffer[16];
    DWORD read = 0, written = 0;
    ReadFile(server.get(), buffer, sizeof buffer, &read, nullptr);
    WriteFile(server.get(), "a long reply", 12, &written, nullptr);
    FlushFileBuffers(server.get());
  });
  char out[6] = {};
  DWORD read = 0;
  EXPECT_FALSE(CallNamedPipeW(kName, const_cast<char*>("q"), 1, out, 6, &read, 2000));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(read, 6u);
  EXPECT_EQ(std::string(out, 6), "a long");
  serve.join();
}

// ---------------------------------------------------------------------------------------------
// Connecting, disconnecting, closing

TEST_F(PipeTest, AClientThatCameBeforeTheWaitIsReportedAndUsable) {
  // A client that connected and sent data before ConnectNamedPipe makes the wait return FALSE with
  // ERROR_PIPE_CONNECTED, yet the instance is fully connected and its data is readable.
  auto server = MakeServer(kName);
  ASSERT_TRUE(server);
  auto client = RawClient(SocketPath(folder_.Path()));
  ASSERT_EQ(::send(client.Get(), "early", 5, 0), 5);
  EXPECT_FALSE(ConnectNamedPipe(server.get(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
  char buffer[16];
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(server.get(), buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "early");
  // Waiting again while the client is still connected says so too.
  EXPECT_FALSE(ConnectNamedPipe(server.get(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
}

// The client connects only once the waiting thread is seen blocked in poll, so this covers the
// wait being woken rather than the early-client path. The result starts at -1 so it cannot already
// look like TRUE or FALSE.
TEST_F(PipeTest, AClientThatComesDuringTheWaitConnectsIt) {
  auto server = MakeServer(kName);
  ASSERT_TRUE(server);
  std::promise<pid_t> tid;
  std::atomic<BOOL> result{-1};
  std::thread wait([&] {
    tid.set_value(::gettid());
    result = ConnectNamedPipe(server.get(), nullptr);
  });
  ASSERT_TRUE(pipetest::WaitUntilInPoll(tid.get_future().get()));
  auto client = RawClient(SocketPath(folder_.Path()));
  wait.join();
  EXPECT_EQ(result, TRUE);
}

// The instance moves through listening, connected, disconnected and connected again. Reads and
// writes while listening fail with ERROR_PIPE_LISTENING. Disconnecting keeps the data already
// written readable and then shows end of stream. Once the client goes away, reads get
// ERROR_BROKEN_PIPE and writes get ERROR_NO_DATA.
TEST_F(PipeTest, DisconnectEndsTheClientAndTheInstanceServesTheNext) {
  auto server = MakeServer(kName);
  ASSERT_TRUE(server);
  char buffer[16];
  DWORD read = 0, written = 0;
  EXPECT_FALSE(ReadFile(server.get(), buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_LISTENING);

  auto first = RawClient(SocketPath(folder_.Path()));
  ConnectNamedPipe(server.get(), nullptr);
  ASSERT_TRUE(WriteFile(server.get(), "bye", 3, &written, nullptr));
  ASSERT_TRUE(DisconnectNamedPipe(server.get()));
  EXPECT_EQ(::recv(first.Get(), buffer, sizeof buffer, 0), 3) << "written data stays readable";
  EXPECT_EQ(::recv(first.Get(), buffer, sizeof buffer, 0), 0);
  EXPECT_FALSE(WriteFile(server.get(), "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_LISTENING);

  auto second = RawClient(SocketPath(folder_.Path()));
  ASSERT_EQ(::send(second.Get(), "two", 3, 0), 3);
  ConnectNamedPipe(server.get(), nullptr);
  EXPECT_TRUE(ReadFile(server.get(), buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "two");

  second.Reset();  // the client goes away
  EXPECT_FALSE(ReadFile(server.get(), buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  EXPECT_FALSE(WriteFile(server.get(), "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
}

// Ownership is released so the test can close the handle itself while another thread is blocked
// waiting on it. The wait must end with ERROR_OPERATION_ABORTED, and the closed handle is then
// invalid.
TEST_F(PipeTest, ClosingTheHandleEndsAWaitInAnotherThread) {
  HANDLE raw = MakeServer(kName).release();
  ASSERT_NE(raw, nullptr);
  std::promise<pid_t> tid;
  DWORD error = 0;
  BOOL result = TRUE;
  std::thread wait([&] {
    tid.set_value(::gettid());
    result = ConnectNamedPipe(raw, nullptr);
    error = GetLastError();
  });
  ASSERT_TRUE(pipetest::WaitUntilInPoll(tid.get_future().get()));
  EXPECT_TRUE(CloseHandle(raw));
  wait.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(error, ERROR_OPERATION_ABORTED);
  EXPECT_FALSE(DisconnectNamedPipe(raw));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Flush must block until the client has received every written message. The sleeps only give a
// flush that returns too early time to be caught; they cannot prove it would never do so.
TEST_F(PipeTest, FlushReturnsOnceTheClientHasReadWhatWasWritten) {
  auto server = MakeServer(kName);
  ASSERT_TRUE(server);
  auto client = RawClient(SocketPath(folder_.Path()));
  ConnectNamedPipe(server.get(), nullptr);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(server.get(), "one", 3, &written, nullptr));
  ASSERT_TRUE(WriteFile(server.get(), "two", 3, &written, nullptr));
  std::atomic<bool> flushed{false};
  std::thread flush([&] {
    EXPECT_TRUE(FlushFileBuffers(server.get()));
    flushed = true;
  });
  char buffer[8];
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(flushed) << "returned before anything was read";
  EXPECT_EQ(::recv(client.Get(), buffer, sizeof buffer, 0), 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(flushed) << "returned with a message still unread";
  EXPECT_EQ(::recv(client.Get(), buffer, sizeof buffer, 0), 3);
  flush.join();
  EXPECT_TRUE(flushed);
}

// An inbound instance refuses to write and an outbound one refuses to read, both with
// ERROR_ACCESS_DENIED. The outbound check runs with no client connected.
TEST_F(PipeTest, InboundAndOutboundInstancesOnlyGoOneWay) {
  HANDLE in = CreateNamedPipeW(kName, PIPE_ACCESS_INBOUND, kMessage, 1, 0, 0, 0, nullptr);
  ASSERT_NE(in, INVALID_HANDLE_VALUE);
  UniqueHandle inbound(in);
  auto client = RawClient(SocketPath(folder_.Path()));
  ConnectNamedPipe(in, nullptr);
  DWORD written = 0;
  EXPECT_FALSE(WriteFile(in, "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  inbound.reset();

  HANDLE out = CreateNamedPipeW(kName, PIPE_ACCESS_OUTBOUND, kMessage, 1, 0, 0, 0, nullptr);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  UniqueHandle outbound(out);
  char buffer[4];
  DWORD read = 0;
  EXPECT_FALSE(ReadFile(out, buffer, 4, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// ---------------------------------------------------------------------------------------------
// CallNamedPipeW

TEST_F(PipeTest, CallNamedPipeEchoesThroughAListenerLikeServer) {
  // The echo server disconnects after each reply, so each of the three rounds is a new connection
  // on the same single instance.
  EchoServer server(kName);
  ASSERT_TRUE(server.Ok());
  for (unsigned round = 0; round < 3; ++round) {
    auto in = Pattern(2048, round);
    std::vector<unsigned char> out(2048);
    DWORD read = 0;
    ASSERT_TRUE(CallNamedPipeW(kName, in.data(), 2048, out.data(), 2048, &read, NMPWAIT_NOWAIT))
        << GetLastError();
    EXPECT_EQ(read, 2048u);
    EXPECT_EQ(out, in);
  }
  EXPECT_EQ(server.WaitForMessages(3).size(), 3u);
}

// With no socket file, the call must return at once even with NMPWAIT_WAIT_FOREVER, and it resets
// read from 7 to 0.
TEST_F(PipeTest, CallNamedPipeWithoutServerFailsAtOnce) {
  char byte = 0;
  DWORD read = 7;
  // Waiting forever for a pipe that does not exist would hang here.
  EXPECT_FALSE(CallNamedPipeW(kName, &byte, 1, &byte, 1, &read, NMPWAIT_WAIT_FOREVER));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(read, 0u);

  // Argument errors come before any connection: a remote name gives ERROR_BAD_NETPATH and a null
  // input buffer gives ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(CallNamedPipeW(u"\\\\host\\pipe\\x", &byte, 1, &byte, 1, &read, 1));
  EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
  EXPECT_FALSE(CallNamedPipeW(kName, nullptr, 1, &byte, 1, &read, 1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// The server is busy with one client while a second calls: the second waits in the queue, is
// connected before the server's next wait, and is served.
TEST_F(PipeTest, ACallThatFindsTheServerBusyIsQueuedAndServed) {
  // The server thread holds the first client until the second caller is blocked in poll, so the
  // second connect lands while the instance is busy. After disconnecting, the next wait finds that
  // queued client and reports ERROR_PIPE_CONNECTED.
  auto server = MakeServer(kName);
  ASSERT_TRUE(server);
  std::promise<pid_t> secondTid;
  std::promise<void> firstRead;
  DWORD secondWait = 0;
  std::vector<std::string> served;
  std::thread serve([&] {
    for (int client = 0; client < 2; ++client) {
      BOOL ok = ConnectNamedPipe(server.get(), nullptr);
      if (client == 1) secondWait = ok ? 0 : GetLastError();
      char buffer[64];
      DWORD read = 0, written = 0;
      ReadFile(server.get(), buffer, sizeof buffer, &read, nullptr);
      served.emplace_back(buffer, read);
      if (client == 0) {
        firstRead.set_value();
        // Busy until the second caller is blocked waiting for its reply.
        pipetest::WaitUntilInPoll(secondTid.get_future().get());
      }
      WriteFile(server.get(), buffer, read, &written, nullptr);
      FlushFileBuffers(server.get());
      DisconnectNamedPipe(server.get());
    }
  });
  char out1[8], out2[8];
  DWORD read1 = 0, read2 = 0;
  BOOL ok1 = FALSE, ok2 = FALSE;
  std::thread first(
      [&] { ok1 = CallNamedPipeW(kName, const_cast<char*>("first"), 5, out1, 8, &read1, 5000); });
  // The second caller starts only after the server has read "first", so the served order is fixed
  // as first, then second.
  firstRead.get_future().wait();
  std::thread second([&] {
    secondTid.set_value(::gettid());
    ok2 = CallNamedPipeW(kName, const_cast<char*>("second"), 6, out2, 8, &read2, 5000);
  });
  first.join();
  second.join();
  serve.join();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
  EXPECT_EQ(std::string(out2, read2), "second");
  EXPECT_EQ(secondWait, ERROR_PIPE_CONNECTED);
  EXPECT_EQ(served, (std::vector<std::string>{"first", "second"}));
}

// Busy for longer than the caller may wait: the caller gives up within the bound, and its
// message still reaches the server afterwards.
TEST_F(PipeTest, ACallGivesUpOnABusyServerButItsMessageArrives) {
  // The raw holder keeps the single instance busy, so the no-wait call times out with
  // ERROR_SEM_TIMEOUT. Its connection and message stay queued; after the holder is dropped, the
  // next wait finds that connection and reads "late".
  auto server = MakeServer(kName);
  ASSERT_TRUE(server);
  auto holder = RawClient(SocketPath(folder_.Path()));
  ConnectNamedPipe(server.get(), nullptr);  // busy with holder, never serving the caller

  char out[8];
  DWORD read = 0;
  // How long it holds the caller is the notifier benchmark's measure; here: it returns.
  EXPECT_FALSE(CallNamedPipeW(kName, const_cast<char*>("late"), 4, out, 8, &read, NMPWAIT_NOWAIT));
  EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);

  ASSERT_TRUE(DisconnectNamedPipe(server.get()));
  EXPECT_FALSE(ConnectNamedPipe(server.get(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
  char buffer[8];
  EXPECT_TRUE(ReadFile(server.get(), buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "late");
}

// Raw connects, each with a 20 ms deadline, fill the listen queue until one fails; the cap of 100
// stops the loop if the queue never fills. A call then gets ERROR_PIPE_BUSY instead of timing out.
TEST_F(PipeTest, AFullQueueMakesTheCallerGiveUp) {
  auto server = MakeServer(kName);
  ASSERT_TRUE(server);
  std::vector<linuxsys::UniqueFd> queued;
  std::string path = SocketPath(folder_.Path());
  // Fill the queue; the kernel takes one connection more than the queue length.
  for (;;) {
    linuxsys::UniqueFd sock;
    int e = linuxsys::UnixSocketConnect(path, SOCK_SEQPACKET,
                                        Clock::now() + std::chrono::milliseconds(20), sock);
    if (e != 0) break;
    queued.push_back(std::move(sock));
    ASSERT_LT(queued.size(), 100u);
  }
  EXPECT_GE(queued.size(), static_cast<std::size_t>(win32::kPipeQueueLength));
  char byte = 0;
  DWORD read = 0;
  EXPECT_FALSE(CallNamedPipeW(kName, &byte, 1, &byte, 1, &read, NMPWAIT_NOWAIT));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
}

struct SilentCase {
  const char* what;
  bool accepts;
};

class SilentServerTest : public PipeTest, public ::testing::WithParamInterface<SilentCase> {};

// The worst case for a caller that must not be held: a server that never answers. The call
// returns; how long it took is measured by the notifier benchmark.
TEST_P(SilentServerTest, CallReturnsAndSaysTheServerDidNotAnswer) {
  // Two kinds of server: one that accepts and reads but never replies, and one whose instance
  // exists but never waits. In both, the call must end with ERROR_SEM_TIMEOUT, and the accepting
  // one must still receive the message.
  std::unique_ptr<EchoServer> silent;
  UniqueHandle idle;
  if (GetParam().accepts) {
    silent = std::make_unique<EchoServer>(kName, true);
    ASSERT_TRUE(silent->Ok());
  } else {
    idle = MakeServer(kName);  // exists, never waits for a client
    ASSERT_TRUE(idle);
  }
  std::vector<unsigned char> buffer(2048, 0x41);
  DWORD read = 0;
  EXPECT_FALSE(
      CallNamedPipeW(kName, buffer.data(), 2048, buffer.data(), 2048, &read, NMPWAIT_NOWAIT));
  EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
  if (silent) {
    EXPECT_EQ(silent->WaitForMessages(1).size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, SilentServerTest,
                         ::testing::Values(SilentCase{"AcceptsAndNeverAnswers", true},
                                           SilentCase{"NeverAccepts", false}),
                         [](const auto& info) { return std::string(info.param.what); });

// A thread cancelled during a call: the call runs to its end, as no Windows call is a
// cancellation point, and the cancellation takes effect at the thread's next one.
TEST_F(PipeTest, ACancelledCallerFinishesTheCallFirst) {
#ifdef __SANITIZE_ADDRESS__
  // AddressSanitizer's thread teardown trips over the stack a cancellation unwound (a sanitizer
  // limitation); the notifier's library test cancels a host thread in a process of its own.
  GTEST_SKIP() << "thread cancellation is not checked under AddressSanitizer";
#endif
  EchoServer silent(kName, true);
  ASSERT_TRUE(silent.Ok());
  // Shared with the raw thread: tid and returned are atomics because the test polls them, while
  // error is read only after the join.
  struct Caller {
    std::atomic<pid_t> tid{0};
    std::atomic<bool> returned{false};
    DWORD error = 0;
  } caller;
  // A lambda without captures converts to the plain function pointer that pthread_create takes.
  auto body = [](void* arg) -> void* {
    auto& c = *static_cast<Caller*>(arg);
    c.tid = ::gettid();
    char byte = 'x';
    DWORD read = 0;
    CallNamedPipeW(kName, &byte, 1, &byte, 1, &read, NMPWAIT_NOWAIT);
    c.error = GetLastError();
    c.returned = true;
    for (;;) ::usleep(1000);  // a cancellation point
  };
  pthread_t thread;
  ASSERT_EQ(::pthread_create(&thread, nullptr, body, &caller), 0);
  // Once the server has the byte, the call is past connecting and sending and is waiting for a
  // reply that never comes.
  EXPECT_EQ(silent.WaitForMessages(1).size(), 1u);
  while (caller.tid == 0) ::usleep(100);
  // Only a thread seen in poll before it returned proves that the cancellation arrives during the
  // call, not after it.
  bool inCall = pipetest::WaitUntilInPoll(caller.tid) && !caller.returned;
  ::pthread_cancel(thread);
  void* result = nullptr;
  ::pthread_join(thread, &result);
  ASSERT_TRUE(inCall) << "the call ended before the cancellation came";
  EXPECT_TRUE(caller.returned);
  EXPECT_EQ(caller.error, ERROR_SEM_TIMEOUT);
  // The call's own timeout error was recorded, and the thread still ended as cancelled, at the
  // usleep loop.
  EXPECT_EQ(result, PTHREAD_CANCELED);
}

// ---------------------------------------------------------------------------------------------
// What a client trusts: a folder that passes the server's checks, a socket entry that is no link

// A listener at the pipe's name in folder, made by hand: it counts who reaches it.
class BareListener {
 public:
  // A plain socket listening with mode 0600 and a backlog of 4. Nothing accepts on it until
  // Reached, so a caller connects and sends but never gets a reply.
  explicit BareListener(const std::string& path) {
    ok_ = linuxsys::UnixSocketListen(path, SOCK_SEQPACKET, 0600, 4, sock_) == 0;
  }
  bool Ok() const { return ok_; }
  // The first message of the first caller that connected, or nullopt when none did.
  std::optional<std::string> Reached() {
    // Takes one connection from the queue; if accept fails, nobody reached the listener.
    linuxsys::UniqueFd client(::accept4(sock_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client) return std::nullopt;
    char buffer[64];
    // MSG_DONTWAIT keeps a connected client that sent nothing from blocking this call; that case
    // yields an empty string.
    ssize_t n = ::recv(client.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
    return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  }

 private:
  bool ok_ = false;
  linuxsys::UniqueFd sock_;
};

// Calls with a short time-out (nobody answers) and returns the error.
DWORD CallWithSecret() {
  // The 50 ms timeout keeps calls short: when the folder is trusted, the listener never answers,
  // so the call ends with ERROR_SEM_TIMEOUT.
  char out[8];
  DWORD read = 0;
  if (CallNamedPipeW(kName, const_cast<char*>("secret"), 6, out, 8, &read, 50)) return 0;
  return GetLastError();
}

struct FolderCase {
  const char* what;
  mode_t mode;
  uid_t owner;     // 0: the test's own user
  bool asSymlink;  // the pipe folder is a link to a folder of that mode
  bool trusted;
};

class PipeFolderTest : public PipeTest, public ::testing::WithParamInterface<FolderCase> {};

// The listener is bound in the real folder before any chown, so binding still works.
// WIN32_PIPE_DIR may point at a link to that folder. In a trusted case the secret must reach the
// listener; otherwise the call must be refused before anything is sent.
TEST_P(PipeFolderTest, AClientUsesOnlyAFolderTheServerWouldUse) {
  const auto& param = GetParam();
  if (param.owner != 0 && ::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give a folder away";
  }
  std::string real = folder_.Path() + "/real";
  ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(real.c_str(), param.mode), 0);
  std::string folder = real;
  if (param.asSymlink) {
    folder = folder_.Path() + "/link";
    ASSERT_EQ(::symlink(real.c_str(), folder.c_str()), 0);
  }
  ::setenv("WIN32_PIPE_DIR", folder.c_str(), 1);
  BareListener listener(SocketPath(real));
  ASSERT_TRUE(listener.Ok());
  if (param.owner != 0) {
    ASSERT_EQ(::chown(real.c_str(), param.owner, param.owner), 0);
  }

  DWORD error = CallWithSecret();
  auto reached = listener.Reached();
  if (param.trusted) {
    EXPECT_EQ(error, ERROR_SEM_TIMEOUT);
    EXPECT_EQ(reached, "secret");
  } else {
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    EXPECT_EQ(reached, std::nullopt) << "the message went to an untrusted folder";
  }
}

// Only a folder owned by the test's user passes, and only if no one else can write to it, unless
// it is 01777 with the sticky bit. A link fails even when its target would pass.
INSTANTIATE_TEST_SUITE_P(Folders, PipeFolderTest,
                         ::testing::Values(FolderCase{"Private", 0700, 0, false, true},
                                           FolderCase{"SharedWithStickyBit", 01777, 0, false, true},
                                           FolderCase{"GroupWritable", 0770, 0, false, false},
                                           FolderCase{"WorldWritable", 0777, 0, false, false},
                                           FolderCase{"OfAnotherUser", 0700, 65534, false, false},
                                           FolderCase{"SharedOfAnotherUser", 01777, 65534, false,
                                                      false},
                                           FolderCase{"ALinkToAGoodFolder", 0700, 0, true, false}),
                         [](const auto& info) { return std::string(info.param.what); });

// Whoever may write into the folder cannot send a caller elsewhere with a link at the pipe's name.
TEST_F(PipeTest, ALinkAtThePipesNameLeadsNowhere) {
  // The socket path of kName becomes a link to a decoy listener in another folder. The client must
  // refuse it with ERROR_ACCESS_DENIED rather than follow it.
  std::string elsewhere = folder_.Path() + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  std::string decoyPath = elsewhere + "/decoy";
  BareListener decoy(decoyPath);
  ASSERT_TRUE(decoy.Ok());
  ASSERT_EQ(::symlink(decoyPath.c_str(), SocketPath(folder_.Path()).c_str()), 0);

  EXPECT_EQ(CallWithSecret(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(decoy.Reached(), std::nullopt) << "the message followed the link";
}

// ---------------------------------------------------------------------------------------------
// Leftovers and other processes

// A forked child running body; killed and reaped should the test end without waiting for it.
class Child {
 public:
  // The child runs body and leaves through _exit, so the destructors and atexit handlers copied
  // from the parent never run in it. If fork fails, pid_ is negative and Started is false.
  explicit Child(const std::function<int()>& body) : pid_(::fork()) {
    if (pid_ == 0) ::_exit(body());
  }
  ~Child() { Kill(); }
  bool Started() const { return pid_ > 0; }
  // Blocks until the child ends. An exit by signal is reported as 200, and clearing pid_ makes the
  // destructor's Kill a no-op.
  int ExitCode() {
    int status = -1;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
  }
  // Kills the child with SIGKILL and reaps it so no zombie is left; this does nothing if the child
  // was already reaped or never started.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

// A child tells its parent it is ready (1) or failed (0).
class ReadyPipe {
 public:
  ReadyPipe() {
    // If pipe fails, both ends are marked -1, so Wait's read fails and reports not ready.
    if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~ReadyPipe() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  // Only a byte of 1 counts as ready for Wait; a child reports a failed setup with 0.
  void Signal(bool ok) {
    char byte = ok ? 1 : 0;
    [[maybe_unused]] auto n = ::write(fds_[1], &byte, 1);
  }
  bool Wait() {
    char byte = 0;
    return ::read(fds_[0], &byte, 1) == 1 && byte == 1;
  }

 private:
  int fds_[2];
};

// Runs body as user nobody (its result is the exit code).
std::function<int()> AsUser(uid_t user, std::function<int()> body) {
  // setgid comes before setuid because once the user ID is dropped the group can no longer be
  // changed. Code 100 marks that failure apart from body's own codes.
  return [user, body] {
    if (::setgid(user) != 0 || ::setuid(user) != 0) return 100;
    return body();
  };
}

struct LeftoverCase {
  const char* what;
  bool kill;  // a real server process killed; otherwise a bare socket file with no lock
};

class LeftoverTest : public PipeTest, public ::testing::WithParamInterface<LeftoverCase> {};

// A leftover socket file, from a server killed by SIGKILL or from a closed listener, must read as
// no server. Callers fail at once with ERROR_FILE_NOT_FOUND, and a new server can take the name.
TEST_P(LeftoverTest, ASocketLeftBehindNeverStopsANewServer) {
  std::string path = SocketPath(folder_.Path());
  if (GetParam().kill) {
    ReadyPipe ready;
    Child server([&] {
      ready.Signal(CreateNamedPipeW(kName, PIPE_ACCESS_DUPLEX, kMessage, 1, 0, 0, 0, nullptr) !=
                   INVALID_HANDLE_VALUE);
      // The child waits here until the parent kills it; the return only gives the lambda an int
      // type.
      for (;;) ::pause();
      return 0;
    });
    ASSERT_TRUE(server.Started());
    ASSERT_TRUE(ready.Wait());
    server.Kill();
  } else {
    linuxsys::UniqueFd stale;
    ASSERT_EQ(linuxsys::UnixSocketListen(path, SOCK_SEQPACKET, 0600, 1, stale), 0);
    stale.Reset();  // the file stays, nobody listens
  }
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0) << "the leftover socket is there";

  char byte = 'x';
  DWORD read = 0;
  EXPECT_FALSE(CallNamedPipeW(kName, &byte, 1, &byte, 1, &read, NMPWAIT_NOWAIT));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << "a leftover is no server";

  EchoServer server(kName);
  ASSERT_TRUE(server.Ok()) << GetLastError();
  EXPECT_TRUE(CallNamedPipeW(kName, &byte, 1, &byte, 1, &read, NMPWAIT_NOWAIT)) << GetLastError();
}

INSTANTIATE_TEST_SUITE_P(Leftovers, LeftoverTest,
                         ::testing::Values(LeftoverCase{"KilledServer", true},
                                           LeftoverCase{"BareSocket", false}),
                         [](const auto& info) { return std::string(info.param.what); });

// The child process holds the name's only instance, so creating one here fails with
// ERROR_PIPE_BUSY. The child changes the first byte, so "ask" comes back as "Csk".
TEST_F(PipeTest, ALiveServerInAnotherProcessKeepsItsNameAndServes) {
  ReadyPipe ready;
  Child other([&] {
    HANDLE h = CreateNamedPipeW(kName, PIPE_ACCESS_DUPLEX, kMessage, 1, 0, 0, 0, nullptr);
    ready.Signal(h != INVALID_HANDLE_VALUE);
    BOOL connected = ConnectNamedPipe(h, nullptr);
    if (!connected && GetLastError() != ERROR_PIPE_CONNECTED) return 2;
    char buffer[32];
    DWORD read = 0, written = 0;
    ReadFile(h, buffer, sizeof buffer, &read, nullptr);
    buffer[0] = 'C';
    WriteFile(h, buffer, read, &written, nullptr);
    FlushFileBuffers(h);
    return 0;
  });
  ASSERT_TRUE(other.Started());
  ASSERT_TRUE(ready.Wait());

  EXPECT_FALSE(MakeServer(kName));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);

  char out[8] = {};
  DWORD read = 0;
  EXPECT_TRUE(CallNamedPipeW(kName, const_cast<char*>("ask"), 3, out, 8, &read, 5000));
  EXPECT_EQ(std::string(out, read), "Csk");
  EXPECT_EQ(other.ExitCode(), 0);
}

struct OtherUserCase {
  const char* what;
  mode_t socketMode;  // 0: as the server made it
  DWORD error;        // what the other user's call fails with
};

class OtherUserTest : public PipeTest, public ::testing::WithParamInterface<OtherUserCase> {};

// The intruder's result depends on the socket file's mode. At 0600 its connect is denied. At 0666
// it connects, but the server drops it, so the call sees ERROR_BROKEN_PIPE. Either way only the
// owner's message is served.
TEST_P(OtherUserTest, AnotherUserIsRefusedAndTheServerNeverSeesIt) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run a client as another user";
  }
  auto server = MakeServer(kName);
  ASSERT_TRUE(server);
  std::string path = SocketPath(folder_.Path());
  if (GetParam().socketMode) {
    ASSERT_EQ(::chmod(path.c_str(), GetParam().socketMode), 0);
  }

  // The child starts first, so the serving thread never exists in it.
  Child intruder(AsUser(65534, [] {
    char out[16];
    DWORD read = 0;
    if (CallNamedPipeW(kName, const_cast<char*>("intruder"), 8, out, 16, &read, 5000)) return 0;
    return static_cast<int>(GetLastError());
  }));
  ASSERT_TRUE(intruder.Started());
  std::vector<std::string> served;
  std::thread serve([&] {
    BOOL ok = ConnectNamedPipe(server.get(), nullptr);
    if (!ok && GetLastError() != ERROR_PIPE_CONNECTED) return;
    char buffer[32];
    DWORD read = 0, written = 0;
    ReadFile(server.get(), buffer, sizeof buffer, &read, nullptr);
    served.emplace_back(buffer, read);
    WriteFile(server.get(), buffer, read, &written, nullptr);
    FlushFileBuffers(server.get());
  });

  // The child's exit status keeps only the low 8 bits of the error; both expected codes are below
  // 256.
  EXPECT_EQ(static_cast<DWORD>(intruder.ExitCode()), GetParam().error);

  char out[16];
  DWORD read = 0;
  EXPECT_TRUE(CallNamedPipeW(kName, const_cast<char*>("owner"), 5, out, 16, &read, 5000));
  serve.join();
  EXPECT_EQ(served, std::vector<std::string>{"owner"});
}

INSTANTIATE_TEST_SUITE_P(
    Users, OtherUserTest,
    ::testing::Values(OtherUserCase{"SocketAsCreated", 0, ERROR_ACCESS_DENIED},
                      // Even with the file opened to all, the server checks who connected.
                      OtherUserCase{"SocketOpenedToAll", 0666, ERROR_BROKEN_PIPE}),
    [](const auto& info) { return std::string(info.param.what); });

// One unprivileged user listens at the pipe's socket path with mode 0666. A client running as a
// different user must refuse to send, with ERROR_ACCESS_DENIED. The ready pipe makes sure the
// socket exists before the client starts.
TEST_F(PipeTest, AClientSendsNothingToAServerOfAnotherUser) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run processes as other users";
  }
  std::string path = SocketPath(folder_.Path());
  ReadyPipe ready;
  // Another unprivileged user takes the name with a socket anyone may connect to.
  Child squatter(AsUser(65533, [&] {
    linuxsys::UniqueFd sock;
    ready.Signal(linuxsys::UnixSocketListen(path, SOCK_SEQPACKET, 0666, 4, sock) == 0);
    for (;;) ::pause();
    return 0;
  }));
  ASSERT_TRUE(squatter.Started());
  ASSERT_TRUE(ready.Wait());
  Child client(AsUser(65534, [] {
    char out[16];
    DWORD read = 0;
    if (CallNamedPipeW(kName, const_cast<char*>("secret"), 6, out, 16, &read, 1000)) return 0;
    return static_cast<int>(GetLastError());
  }));
  int code = client.ExitCode();
  EXPECT_EQ(static_cast<DWORD>(code), ERROR_ACCESS_DENIED);
}

// In a root without /proc (a bare chroot) the client connects by the name, after the same checks.
TEST_F(PipeTest, WithoutProcTheNameIsUsedAfterTheSameChecks) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root for a mount namespace";
  }
  std::string elsewhere = folder_.Path() + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  BareListener decoy(elsewhere + "/decoy");
  BareListener listener(SocketPath(folder_.Path()));
  ASSERT_TRUE(decoy.Ok() && listener.Ok());
  std::string linked = SocketPath(folder_.Path(), u"\\\\.\\pipe\\linked");
  ASSERT_EQ(::symlink((elsewhere + "/decoy").c_str(), linked.c_str()), 0);

  Child client([] {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
      return 100;
    }
    if (::access("/proc/self/fd", F_OK) == 0) return 101;
    char out[8];
    DWORD read = 0;
    if (CallNamedPipeW(u"\\\\.\\pipe\\linked", const_cast<char*>("lost"), 4, out, 8, &read, 50) ||
        GetLastError() != ERROR_ACCESS_DENIED) {
      return 102;
    }
    return CallWithSecret() == ERROR_SEM_TIMEOUT ? 0 : 103;
  });
  ASSERT_TRUE(client.Started());
  EXPECT_EQ(client.ExitCode(), 0);
  // The checks run in the parent after the child exits: the listener must hold the secret, and the
  // decoy must have had no connection.
  EXPECT_EQ(listener.Reached(), "secret");
  EXPECT_EQ(decoy.Reached(), std::nullopt);
}

}  // namespace
