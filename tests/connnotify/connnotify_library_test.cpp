// The real orvConnNotify shared object, loaded with dlopen as the router loads it, talking to a
// pipe server of this test.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/strings.h"
#include "tests/connnotify/notifier_host.h"

namespace {

using notifytest::kListenerPipe;
using notifytest::Listener;
using notifytest::LoadedNotifier;

// Owns a NUL-terminated copy of a UTF-16 string so the library's records can be given a writable
// LPWSTR; any record that points into it must not outlive the Text.
struct Text {
  explicit Text(std::u16string s) : units(s.begin(), s.end()) { units.push_back(0); }
  LPWSTR get() { return units.data(); }
  std::vector<char16_t> units;
};

// The text of a 2048-byte UTF-16LE message: up to its NUL, which must be inside.
std::string Decode(const std::vector<unsigned char>& bytes) {
  std::u16string text;
  // Reads the bytes as little-endian pairs, low byte first: 0x58 0x00 gives u'X'. A trailing odd
  // byte is skipped because i + 1 must stay inside the buffer.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (unit == 0) return win32::Utf8FromUtf16(text);
    text += unit;
  }
  // Reaching this point means no pair was zero; the failure is recorded but the test goes on with
  // an empty string.
  ADD_FAILURE() << "no terminator in the message";
  return {};
}

// folder_ is declared before notifier_, so it is built first and its path is ready for the
// notifier's initializer; they are destroyed in reverse order.
class NotifierLibraryTest : public ::testing::Test {
 protected:
  pipetest::TempPipeFolder folder_;
  LoadedNotifier notifier_{folder_.Path()};
};

TEST(NotifierLibraryExports, ExactlyTheTwoEntryPoints) {
  // nm's dynamic, defined-only listing holds the symbols the shared object exports, one per line,
  // with the name after the last space.
  std::string command = std::string("nm -D --defined-only '") + CONNNOTIFY_LIBRARY + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> nm(::popen(command.c_str(), "r"), ::pclose);
  ASSERT_TRUE(nm);
  std::set<std::string> symbols;
  char line[1024];
  while (std::fgets(line, sizeof line, nm.get())) {
    std::string text(line);
    auto last = text.find_last_of(' ');
    // Takes everything after the last space up to the last character that is not CR or LF. For
    // "0000000000001130 T AddConnectNotify\n" the last space is at 18 and the 'y' is at 34, so 16
    // characters are kept.
    symbols.insert(text.substr(last + 1, text.find_last_not_of("\r\n") - last));
  }
  EXPECT_EQ(symbols, (std::set<std::string>{"AddConnectNotify", "CancelConnectNotify"}));
}

// The Pre and Post of one Add share a single info, so Post keeps context 1. The Cancel uses a
// fresh info and is numbered 2. An operation status of 2250 appears in hex as "(8ca)"; the Pre
// lines show no status at all.
TEST_F(NotifierLibraryTest, EventsArriveAsWholeMessagesNumberedFromOne) {
  ASSERT_TRUE(notifier_.Ok()) << notifier_.Error();
  pipetest::EchoServer server(kListenerPipe);
  ASSERT_TRUE(server.Ok());

  Text local(u"X:"), remote(u"\\\\host\\docs");
  NOTIFYADD add{};
  add.dwAddFlags = CONNECT_UPDATE_PROFILE;
  add.NetResource = {0, RESOURCETYPE_DISK, 0, 0, local.get(), remote.get(), nullptr, nullptr};
  NOTIFYINFO info{NOTIFY_PRE, 0, nullptr};
  EXPECT_EQ(notifier_.Add(&info, &add), WN_SUCCESS);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(info.lpContext), 1u);
  info.dwNotifyStatus = NOTIFY_POST;
  EXPECT_EQ(notifier_.Add(&info, &add), WN_SUCCESS);

  NOTIFYCANCEL cancel{local.get(), nullptr, 1, FALSE};
  NOTIFYINFO cancelInfo{NOTIFY_PRE, 0, nullptr};
  EXPECT_EQ(notifier_.Cancel(&cancelInfo, &cancel), WN_SUCCESS);
  cancelInfo.dwNotifyStatus = NOTIFY_POST;
  cancelInfo.dwOperationStatus = 2250;
  EXPECT_EQ(notifier_.Cancel(&cancelInfo, &cancel), WN_SUCCESS);

  auto messages = server.WaitForMessages(4);
  ASSERT_EQ(messages.size(), 4u);
  // Every message has a fixed size of 2048 bytes, which is 1024 UTF-16 units, however short its
  // text.
  for (const auto& m : messages) EXPECT_EQ(m.size(), 2048u);
  EXPECT_EQ(Decode(messages[0]),
            "Pre-Add:Context=1, AddFlags=UpdateProfile (1), Scope=0, Type=Disk, "
            "DisplayType=Generic, Usage=(0), LocalName=X:, RemoteName=\\\\host\\docs");
  EXPECT_EQ(Decode(messages[1]),
            "Post-Add (0):Context=1, AddFlags=UpdateProfile (1), Scope=0, Type=Disk, "
            "DisplayType=Generic, Usage=(0), LocalName=X:, RemoteName=\\\\host\\docs");
  EXPECT_EQ(Decode(messages[2]),
            "Pre-Cancel:Context=2, Name=X:, Flags=PersistentCancel, Force=FALSE");
  EXPECT_EQ(Decode(messages[3]),
            "Post-Cancel (8ca):Context=2, Name=X:, Flags=PersistentCancel, Force=FALSE");
}

// Each dlopen'ed copy keeps its own counter. a and c come from the first copy and get 1 and 2,
// while b from the second copy gets 1. No server runs, so every call returns at once.
TEST_F(NotifierLibraryTest, EachLoadedCopyCountsOnItsOwn) {
  LoadedNotifier second(folder_.Path());
  ASSERT_TRUE(notifier_.Ok() && second.Ok());
  NOTIFYADD add{};
  NOTIFYINFO a{NOTIFY_PRE, 0, nullptr}, b{NOTIFY_PRE, 0, nullptr}, c{NOTIFY_PRE, 0, nullptr};
  notifier_.Add(&a, &add);
  second.Add(&b, &add);
  notifier_.Add(&c, &add);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.lpContext), 1u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.lpContext), 1u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(c.lpContext), 2u);
}

// Each 5000-unit name alone overflows the 1024-unit message. The text is cut to 1023 units plus
// the NUL, and since it is all ASCII it decodes to 1023 UTF-8 bytes. A Post call with a null
// context prints Context=0 and does not draw a new number.
TEST_F(NotifierLibraryTest, AVeryLongNameStillGivesOneTerminatedMessage) {
  ASSERT_TRUE(notifier_.Ok()) << notifier_.Error();
  pipetest::EchoServer server(kListenerPipe);
  Text remote(std::u16string(5000, u'n')), comment(std::u16string(5000, u'c'));
  NOTIFYADD add{};
  add.NetResource.lpRemoteName = remote.get();
  add.NetResource.lpComment = comment.get();
  NOTIFYINFO info{NOTIFY_POST, 0, nullptr};
  EXPECT_EQ(notifier_.Add(&info, &add), WN_SUCCESS);
  auto messages = server.WaitForMessages(1);
  ASSERT_EQ(messages.size(), 1u);
  ASSERT_EQ(messages[0].size(), 2048u);
  std::string text = Decode(messages[0]);
  EXPECT_EQ(text.size(), 1023u);
  EXPECT_EQ(text.rfind("Post-Add (0):Context=0, AddFlags=(0), Scope=0, Type=Any, ", 0), 0u);
}

// Null records give WN_SUCCESS. When the add record is null, info is left alone and no context
// number is assigned.
TEST_F(NotifierLibraryTest, NullRecordsAreIgnored) {
  ASSERT_TRUE(notifier_.Ok()) << notifier_.Error();
  NOTIFYINFO info{NOTIFY_PRE, 0, nullptr};
  EXPECT_EQ(notifier_.Add(nullptr, nullptr), WN_SUCCESS);
  EXPECT_EQ(notifier_.Add(&info, nullptr), WN_SUCCESS);
  EXPECT_EQ(notifier_.Cancel(nullptr, nullptr), WN_SUCCESS);
  EXPECT_EQ(info.lpContext, nullptr);
}

class NotifierHoldTest : public NotifierLibraryTest,
                         public ::testing::WithParamInterface<Listener> {};

// However the listener behaves, the host gets its thread back (how soon is the benchmark's
// business), with its errno untouched and the operation allowed.
TEST_P(NotifierHoldTest, TheHostGetsItsThreadBack) {
  ASSERT_TRUE(notifier_.Ok()) << notifier_.Error();
  notifytest::ListenerOfKind listener(GetParam(), folder_.Path());
  ASSERT_TRUE(listener.Ok());
  Text remote(u"\\\\host\\docs");
  NOTIFYADD add{};
  add.NetResource.lpRemoteName = remote.get();
  NOTIFYINFO info{NOTIFY_PRE, 0, nullptr};
  // An arbitrary value placed in errno shows whether the call changes it.
  errno = 4321;
  DWORD result = notifier_.Add(&info, &add);
  EXPECT_EQ(errno, 4321);
  EXPECT_EQ(result, WN_SUCCESS);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(info.lpContext), 1u);
  // Only this listener keeps what it read; it reads exactly one message, the Pre-Add numbered 1.
  if (GetParam() == Listener::ReadsNeverAnswers) {
    auto messages = listener.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(Decode(messages[0]).rfind("Pre-Add:Context=1, ", 0), 0u);
  }
}

// The name generator turns each Listener into the test's name suffix.
INSTANTIATE_TEST_SUITE_P(Listeners, NotifierHoldTest,
                         ::testing::Values(Listener::None, Listener::NeverAccepts, Listener::Busy,
                                           Listener::AcceptsNeverReads, Listener::ReadsNeverAnswers,
                                           Listener::Answers),
                         [](const auto& info) { return notifytest::ListenerName(info.param); });

// ---------------------------------------------------------------------------------------------
// A host thread cancelled during a call. The host is a child process, so that a host killed by
// the library is a failed test and not a lost test run.

struct CancelCase {
  const char* what;
  bool cancelCall;    // CancelConnectNotify, otherwise AddConnectNotify
  bool hostDisabled;  // the host thread runs with cancellation disabled
};

// What the host saw; the child's exit code.
enum HostOutcome {
  kHostOk = 0,
  kNoLibrary = 10,
  kNoListener,
  kNoThread,
  kNeverInTheCall,
  kNotCancelled,     // the thread ended some other way than by its cancellation
  kCancelledInCall,  // the cancellation cut the call short instead of waiting for its end
  kStateChanged,     // the call left the thread's cancel state other than it found it
  kCancelledAnyway,  // cancelled although the host had cancellation disabled
};

// Shared between the test thread and the host thread through atomics. tid is published so the test
// can watch the host, stateAfter stays -1 until the call returns, and release lets a host that has
// cancellation disabled leave its loop.
struct HostThread {
  const LoadedNotifier* notifier;
  const CancelCase* param;
  std::atomic<pid_t> tid{0};
  std::atomic<bool> returned{false};
  std::atomic<int> stateAfter{-1};
  std::atomic<bool> release{false};
};

void* RunHostThread(void* arg) {
  auto& host = *static_cast<HostThread*>(arg);
  // Disabled before the call, so the library runs with the host's cancellation already off.
  if (host.param->hostDisabled) ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  host.tid = ::gettid();
  Text name(u"X:");
  NOTIFYINFO info{NOTIFY_PRE, 0, nullptr};
  if (host.param->cancelCall) {
    NOTIFYCANCEL cancel{name.get(), nullptr, 0, FALSE};
    host.notifier->Cancel(&info, &cancel);
  } else {
    NOTIFYADD add{};
    add.NetResource.lpLocalName = name.get();
    host.notifier->Add(&info, &add);
  }
  host.returned = true;
  // Reads the cancel state without changing it: setting DISABLE returns the old state, which is
  // then put back.
  int state = -1;
  ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
  ::pthread_setcancelstate(state, nullptr);
  host.stateAfter = state;
  // usleep is a cancellation point: an enabled host ends here at the latest.
  while (!host.release) ::usleep(1000);
  return nullptr;
}

int CancelAHostThreadInsideACall(const std::string& folder, const CancelCase& param) {
  LoadedNotifier notifier(folder);
  if (!notifier.Ok()) return kNoLibrary;
  notifytest::ListenerOfKind listener(Listener::AcceptsNeverReads, folder);
  if (!listener.Ok()) return kNoListener;
  HostThread host;
  host.notifier = &notifier;
  host.param = &param;
  pthread_t thread;
  if (::pthread_create(&thread, nullptr, RunHostThread, &host) != 0) return kNoThread;
  while (host.tid == 0) ::usleep(100);
  // Blocked waiting for the answer that never comes, its connection taken.
  while (listener.Accepted() == 0 && !host.returned) ::usleep(100);
  // inCall requires that the host is blocked in poll and that the call has not returned.
  bool inCall = pipetest::WaitUntilInPoll(host.tid) && !host.returned;
  ::pthread_cancel(thread);
  // Only a host with cancellation disabled is released; an enabled host must end through the
  // pending cancellation at its usleep.
  host.release = param.hostDisabled;
  void* result = nullptr;
  ::pthread_join(thread, &result);
  // The checks run in order: the host was really in the call, the call ran to its end, the cancel
  // state survived, and then the thread ended the way the case expects.
  if (!inCall) return kNeverInTheCall;
  if (!host.returned) return kCancelledInCall;
  int expectedState = param.hostDisabled ? PTHREAD_CANCEL_DISABLE : PTHREAD_CANCEL_ENABLE;
  if (host.stateAfter != expectedState) return kStateChanged;
  if (param.hostDisabled) return result == PTHREAD_CANCELED ? kCancelledAnyway : kHostOk;
  return result == PTHREAD_CANCELED ? kHostOk : kNotCancelled;
}

class NotifierCancelTest : public NotifierLibraryTest,
                           public ::testing::WithParamInterface<CancelCase> {};

// The cancellation waits for the call to end and then takes effect where the host allows it.
TEST_P(NotifierCancelTest, TheHostLivesAndItsThreadEndsAfterTheCall) {
  // In the child, _exit carries the outcome as its exit code and skips the atexit handlers and
  // static destructors it inherited from the parent.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(CancelAHostThreadInsideACall(folder_.Path(), GetParam()));
  int status = 0;
  pid_t reaped = 0;
  // Polls up to 3000 times at 10 ms intervals, about 30 s in all, before calling the host hung.
  for (int i = 0; i < 3000 && reaped == 0; ++i) {
    reaped = ::waitpid(child, &status, WNOHANG);
    if (reaped == 0) ::usleep(10000);
  }
  // The hung child is killed and then reaped, so no zombie outlives the test.
  if (reaped == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the host hangs";
  }
  ASSERT_FALSE(WIFSIGNALED(status)) << "the host died of signal " << WTERMSIG(status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kHostOk);
}

// Three cases: a cancel during Add, a cancel during Cancel, and a host whose cancellation is
// disabled during Add.
INSTANTIATE_TEST_SUITE_P(Hosts, NotifierCancelTest,
                         ::testing::Values(CancelCase{"InAdd", false, false},
                                           CancelCase{"InCancel", true, false},
                                           CancelCase{"HostWithCancellationDisabled", false, true}),
                         [](const auto& info) { return std::string(info.param.what); });

// One thread calls Add and the other calls Cancel, 300 times each. Both draw on the same counter,
// so the 600 contexts must be distinct. A set of size 600 whose smallest value is 1 and largest is
// 600 is exactly 1 to 600.
TEST_F(NotifierLibraryTest, ConcurrentCallsOfTheRealLibraryGetDistinctContexts) {
  ASSERT_TRUE(notifier_.Ok()) << notifier_.Error();
  constexpr int kEach = 300;  // no server: each call fails at once
  // Each thread pushes only into its own vector, so the two vectors need no lock.
  std::vector<std::uintptr_t> seen[2];
  auto run = [&](int which) {
    for (int i = 0; i < kEach; ++i) {
      NOTIFYINFO info{NOTIFY_PRE, 0, nullptr};
      NOTIFYADD add{};
      NOTIFYCANCEL cancel{};
      if (which == 0) {
        notifier_.Add(&info, &add);
      } else {
        notifier_.Cancel(&info, &cancel);
      }
      seen[which].push_back(reinterpret_cast<std::uintptr_t>(info.lpContext));
    }
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  std::set<std::uintptr_t> all(seen[0].begin(), seen[0].end());
  all.insert(seen[1].begin(), seen[1].end());
  EXPECT_EQ(all.size(), 2u * kEach);
  EXPECT_EQ(*all.begin(), 1u);
  EXPECT_EQ(*all.rbegin(), 2u * kEach);
}

}  // namespace
