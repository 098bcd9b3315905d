// The file API under the settings database: creation dispositions, share modes within and
// across processes, the file pointer, end of file and byte-range locks.
#include "platform/win32/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/handles.h"
#include "platform/win32/lasterror.h"
#include "platform/win32/winerror.h"
#include "tests/settingsdb/ReestrFixtures.h"

namespace {

using fixture::Bytes;
using fixture::InChild;

// Access for handles that both read and write, which most tests use so that share modes and locks
// meet a handle that could change the file.
constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
// Share mode that lets later openers read and write; it leaves out delete sharing.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Gives every test its own scratch directory: Path turns a leaf name into the UTF-16 string
// CreateFileW takes, and FsPath gives the same file as a std::filesystem path for checking sizes
// and contents on disk.
class FilesTest : public ::testing::Test {
 protected:
  std::u16string Path(const std::string& leaf) const {
    return win32::Utf16FromUtf8((scratch_.dir() / leaf).string());
  }
  std::filesystem::path FsPath(const std::string& leaf) const { return scratch_.dir() / leaf; }
  // Passes no security attributes and no template; a failed open returns INVALID_HANDLE_VALUE and
  // leaves the reason in GetLastError.
  HANDLE Open(const std::string& leaf, DWORD access, DWORD share, DWORD disposition) const {
    return CreateFileW(Path(leaf).c_str(), access, share, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  fixture::Scratch scratch_;
};

// Closes a handle at the end of a scope.
struct Closer {
  HANDLE h;
  // INVALID_HANDLE_VALUE is skipped, so a Closer can wrap a handle before the test knows whether
  // the open worked.
  ~Closer() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

// One row per disposition, tried both on a missing file and on a file that already holds 5 bytes.
struct DispositionCase {
  const char* label;
  DWORD disposition;
  // Whether the test writes the 5-byte file before opening.
  bool exists;
  bool opens;
  // Last error expected right after the call, success included; OPEN_ALWAYS and CREATE_ALWAYS on
  // an existing file succeed yet report ERROR_ALREADY_EXISTS.
  DWORD lastError;
  std::size_t sizeAfter;  // the file held 5 bytes when it existed
};

class DispositionTest : public FilesTest, public ::testing::WithParamInterface<DispositionCase> {};

TEST_P(DispositionTest, OpensCreatesOrRefusesAsWindowsDoes) {
  const auto& c = GetParam();
  // Five bytes make sizeAfter tell the cases apart: 5 means left alone, 0 means truncated.
  if (c.exists) fixture::WriteAll(FsPath("f"), Bytes{1, 2, 3, 4, 5});
  HANDLE h = Open("f", kReadWrite, kShareAll, c.disposition);
  // Built before the ASSERT below, so the handle is still closed when that assertion ends the test
  // early.
  Closer closer{h};
  // Read before anything else can overwrite the last error; the success rows expect ERROR_SUCCESS,
  // so the call clears a stale code.
  EXPECT_EQ(GetLastError(), c.lastError);
  ASSERT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
  // A file that opened or already existed must be on disk, and its size shows whether it was
  // truncated; a refused open of a missing file must not have created one.
  if (c.opens || c.exists) {
    EXPECT_EQ(std::filesystem::file_size(FsPath("f")), c.sizeAfter);
  } else {
    EXPECT_FALSE(std::filesystem::exists(FsPath("f")));
  }
}

// The label names each instance; for example CreateAlwaysExisting expects the open to succeed, the
// last error to be ERROR_ALREADY_EXISTS and the 5-byte file to be cut to 0.
INSTANTIATE_TEST_SUITE_P(
    Dispositions, DispositionTest,
    ::testing::Values(
        DispositionCase{"CreateNewMissing", CREATE_NEW, false, true, ERROR_SUCCESS, 0},
        DispositionCase{"CreateNewExisting", CREATE_NEW, true, false, ERROR_FILE_EXISTS, 5},
        DispositionCase{"OpenExistingMissing", OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND,
                        0},
        DispositionCase{"OpenExistingExisting", OPEN_EXISTING, true, true, ERROR_SUCCESS, 5},
        DispositionCase{"OpenAlwaysMissing", OPEN_ALWAYS, false, true, ERROR_SUCCESS, 0},
        DispositionCase{"OpenAlwaysExisting", OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, 5},
        DispositionCase{"CreateAlwaysExisting", CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, 0},
        DispositionCase{"TruncateExistingExisting", TRUNCATE_EXISTING, true, true, ERROR_SUCCESS,
                        0},
        DispositionCase{"TruncateExistingMissing", TRUNCATE_EXISTING, false, false,
                        ERROR_FILE_NOT_FOUND, 0}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(FilesTest, MissingFolderAndDirectoryAreRefused) {
  // OPEN_ALWAYS, which creates a missing file, still cannot create a missing parent folder.
  EXPECT_EQ(Open("nowhere/f", kReadWrite, kShareAll, OPEN_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(Open("nowhere/f", kReadWrite, kShareAll, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  std::filesystem::create_directory(FsPath("dir"));
  // A directory is not opened as a file, even for reading only.
  EXPECT_EQ(Open("dir", GENERIC_READ, kShareAll, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A null path is refused as a bad argument rather than as a missing file.
  EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

struct ShareCase {
  const char* label;
  // Access and share mode of the handle opened first, then of the one that tries to join it.
  DWORD firstAccess, firstShare, secondAccess, secondShare;
  bool admitted;
};

class ShareModeTest : public FilesTest, public ::testing::WithParamInterface<ShareCase> {};

// The second open succeeds only if its access is within the first handle's share mode and its own
// share mode admits the first handle's access.
TEST_P(ShareModeTest, SecondOpenerMeetsTheFirstOnesShareMode) {
  const auto& c = GetParam();
  HANDLE first = Open("f", c.firstAccess, c.firstShare, OPEN_ALWAYS);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  HANDLE second = Open("f", c.secondAccess, c.secondShare, OPEN_EXISTING);
  // Captured at once, before the Closer and the EXPECT macros run.
  const DWORD error = GetLastError();
  Closer closeSecond{second};
  EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.admitted);
  if (!c.admitted) {
    EXPECT_EQ(error, ERROR_SHARING_VIOLATION);
  }
  // The first handle is closed here, not by a Closer, so the retry below runs without it.
  CloseHandle(first);
  // Once the first handle is closed nothing stands in the way.
  if (!c.admitted) {
    HANDLE later = Open("f", c.secondAccess, c.secondShare, OPEN_EXISTING);
    EXPECT_NE(later, INVALID_HANDLE_VALUE);
    Closer closeLater{later};
  }
}

// SecondDenyingWhatFirstHas: the first handle reads, the second shares only writing, so it would
// deny the read already granted and is refused; in SecondDenyingWhatFirstLacks it shares reading,
// which is all the first handle does, so it is admitted.
INSTANTIATE_TEST_SUITE_P(
    ShareModes, ShareModeTest,
    ::testing::Values(
        ShareCase{"NoSharingRefusesReader", kReadWrite, 0, GENERIC_READ, kShareAll, false},
        ShareCase{"NoSharingRefusesSharingWriter", kReadWrite, 0, kReadWrite, kShareAll, false},
        ShareCase{"SharingAdmitsSharing", kReadWrite, kShareAll, kReadWrite, kShareAll, true},
        ShareCase{"ReadSharingRefusesWriter", GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE,
                  kShareAll, false},
        ShareCase{"ReadSharingAdmitsReader", GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, kShareAll,
                  true},
        ShareCase{"SecondDenyingWhatFirstHas", GENERIC_READ, kShareAll, GENERIC_READ,
                  FILE_SHARE_WRITE, false},
        ShareCase{"SecondDenyingWhatFirstLacks", GENERIC_READ, kShareAll, GENERIC_READ,
                  FILE_SHARE_READ, true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(FilesTest, RefusedCreateAlwaysLeavesTheFileAlone) {
  fixture::WriteAll(FsPath("f"), Bytes{1, 2, 3});
  // Share mode 0 makes this handle exclusive.
  HANDLE holder = Open("f", kReadWrite, 0, OPEN_EXISTING);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  Closer closer{holder};
  EXPECT_EQ(Open("f", kReadWrite, kShareAll, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // The refused CREATE_ALWAYS must not have truncated the file on its way to the sharing check:
  // all 3 bytes remain.
  EXPECT_EQ(std::filesystem::file_size(FsPath("f")), 3u);
}

// The share mode holds against another process, and the record goes with the closed handle.
TEST_F(FilesTest, ShareModeHoldsAcrossProcesses) {
  // The child's result is 0 when it opened the file, 1 on a sharing violation and 2 on any other
  // failure, so a wrong error cannot pass as a refusal.
  auto childOpens = [&](DWORD share) {
    return InChild([&] {
      HANDLE h = Open("f", kReadWrite, share, OPEN_EXISTING);
      if (h != INVALID_HANDLE_VALUE) return 0;
      return GetLastError() == ERROR_SHARING_VIOLATION ? 1 : 2;
    });
  };
  // CREATE_NEW creates the file and holds it with no sharing.
  HANDLE exclusive = Open("f", kReadWrite, 0, CREATE_NEW);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  EXPECT_EQ(childOpens(kShareAll), 1);
  CloseHandle(exclusive);
  EXPECT_EQ(childOpens(kShareAll), 0);

  HANDLE shared = Open("f", kReadWrite, kShareAll, OPEN_EXISTING);
  ASSERT_NE(shared, INVALID_HANDLE_VALUE);
  EXPECT_EQ(childOpens(kShareAll), 0);
  // A child that asks for no sharing is refused, since it would deny the read and write access the
  // parent already holds.
  EXPECT_EQ(childOpens(0), 1);
  CloseHandle(shared);
}

TEST_F(FilesTest, PointerReadWriteAndEndOfFile) {
  HANDLE h = Open("f", kReadWrite, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Closer closer{h};
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(h, "abcdefgh", 8, &done, nullptr));
  EXPECT_EQ(done, 8u);
  // After 8 bytes are written the pointer is at 8; moving back 3 from there gives 5.
  EXPECT_EQ(SetFilePointer(h, -3, nullptr, FILE_CURRENT), 5u);
  char buffer[8] = {};
  // A read across the end succeeds with what there is; at the end it delivers nothing.
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &done, nullptr));
  // The read asked for 8 bytes from position 5 and got the last 3.
  EXPECT_EQ(std::string(buffer, done), "fgh");
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(done, 0u);
  // Seeking 0 from the end reports the size, 8.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), 8u);
  EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);

  // A seek before the start fails and leaves the pointer where it was.
  EXPECT_EQ(SetFilePointer(h, -10, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 2u);

  // With the pointer at 2 the file is cut to 2 bytes.
  ASSERT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(std::filesystem::file_size(FsPath("f")), 2u);
  // Seeking past the end is allowed; SetEndOfFile then grows the file to the pointer, 100 bytes.
  EXPECT_EQ(SetFilePointer(h, 100, nullptr, FILE_BEGIN), 100u);
  ASSERT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(std::filesystem::file_size(FsPath("f")), 100u);
  EXPECT_TRUE(FlushFileBuffers(h));

  // Past 4 GiB the high part carries the position; without it the call refuses.
  LONG high = 1;
  // With high = 1 the target is 2^32 + 16; the return is only the low 32 bits and high keeps the
  // upper part.
  EXPECT_EQ(SetFilePointer(h, 16, &high, FILE_BEGIN), 16u);
  EXPECT_EQ(high, 1);
  // A real position can equal INVALID_SET_FILE_POINTER in its low part, so success is told from
  // failure by the last error being NO_ERROR.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
  // The pointer now lies past 4 GiB, so a query with no high part cannot report it.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Each handle can do only what its access allows, and the refused calls leave the 3 bytes as they
// were.
TEST_F(FilesTest, HandleAccessIsEnforced) {
  fixture::WriteAll(FsPath("f"), Bytes{1, 2, 3});
  HANDLE reader = Open("f", GENERIC_READ, kShareAll, OPEN_EXISTING);
  HANDLE writer = Open("f", GENERIC_WRITE, kShareAll, OPEN_EXISTING);
  Closer closeReader{reader}, closeWriter{writer};
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  char byte = 0;
  DWORD done = 0;
  EXPECT_FALSE(WriteFile(reader, "x", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // SetEndOfFile needs write access, so a read-only handle is refused.
  EXPECT_FALSE(SetEndOfFile(reader));
  EXPECT_FALSE(ReadFile(writer, &byte, 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(fixture::ReadAll(FsPath("f")), (Bytes{1, 2, 3}));
}

// The LockFile arguments are the offset low and high parts, then the length low and high parts.
TEST_F(FilesTest, LocksExcludeOtherHandlesOfThisProcess) {
  HANDLE a = Open("f", kReadWrite, kShareAll, OPEN_ALWAYS);
  HANDLE b = Open("f", kReadWrite, kShareAll, OPEN_ALWAYS);
  Closer closeA{a}, closeB{b};
  ASSERT_TRUE(LockFile(a, 0, 0, 1, 0));
  // Locks belong to the handle, so a second handle of the same process is refused byte 0.
  EXPECT_FALSE(LockFile(b, 0, 0, 1, 0));
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  // Locks are not re-entrant: the holder itself is refused an overlapping range.
  EXPECT_FALSE(LockFile(a, 0, 0, 4, 0));
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  // Byte 1 touches a's byte 0 but does not overlap it, so b gets it.
  EXPECT_TRUE(LockFile(b, 1, 0, 1, 0));
  // Only the range as locked, through the handle that locked it, unlocks.
  EXPECT_FALSE(UnlockFile(b, 0, 0, 1, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
  // Bytes 0 and 1 cover a's lock but do not match it, so nothing is unlocked.
  EXPECT_FALSE(UnlockFile(a, 0, 0, 2, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
  EXPECT_TRUE(UnlockFile(a, 0, 0, 1, 0));
  // Once a has let go, b can take byte 0.
  EXPECT_TRUE(LockFile(b, 0, 0, 1, 0));
  // A range of length zero is refused as a bad argument.
  EXPECT_FALSE(LockFile(a, 0, 0, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(FilesTest, LocksExcludeOtherProcessesAndGoWithTheHandle) {
  HANDLE holder = Open("f", kReadWrite, kShareAll, OPEN_ALWAYS);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(LockFile(holder, 0, 0, 1, 0));
  // Child exit codes: 0 the child got byte 0, 1 a lock violation, 2 the open failed, 3 some other
  // lock error.
  auto childLocks = [&] {
    return InChild([&] {
      HANDLE h = Open("f", kReadWrite, kShareAll, OPEN_EXISTING);
      if (h == INVALID_HANDLE_VALUE) return 2;
      if (LockFile(h, 0, 0, 1, 0)) return 0;
      return GetLastError() == ERROR_LOCK_VIOLATION ? 1 : 3;
    });
  };
  EXPECT_EQ(childLocks(), 1);
  CloseHandle(holder);  // no UnlockFile: closing releases
  EXPECT_EQ(childLocks(), 0);
}

// ---- waiting for a lock ----

// A child process holding byte 0 of the file until the parent lets it go.
class LockHolder {
 public:
  // The ready pipe carries one byte from the child, 'L' or 'E'; the release pipe carries no data,
  // and the parent closing its write end is what ends the child.
  explicit LockHolder(const std::u16string& path) {
    int ready[2], release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) std::abort();
    // The child ends with _exit, so it runs no atexit handlers or static destructors of the test
    // process.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      HANDLE h =
          CreateFileW(path.c_str(), kReadWrite, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
      // 'L' only when both the open and the lock of byte 0 succeeded.
      const char ok = h != INVALID_HANDLE_VALUE && LockFile(h, 0, 0, 1, 0) ? 'L' : 'E';
      char byte;
      // The read blocks until the parent closes release_ and returns 0 at end of file; a write or
      // read error exits with 1.
      if (::write(ready[1], &ok, 1) != 1 || ::read(release[0], &byte, 1) < 0) ::_exit(1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    // Kept open for the child's life; closing it in Release is the only signal to let go.
    release_ = release[1];
    char ok = 0;
    // False if fork failed, the child reported 'E', or its end of the pipe closed without a byte.
    locked_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'L';
    ::close(ready[0]);
  }
  // Release also runs here, so the child does not outlive the test.
  ~LockHolder() { Release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool locked() const { return locked_; }
  // Closes the release pipe and waits until the child has exited; the tests expect byte 0 free
  // after that; pid_ = -1 turns a second call, as from the destructor, into nothing.
  void Release() {
    if (pid_ <= 0) return;
    ::close(release_);
    int status;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

// Polls until `count` lock requests wait on the file; false after ten seconds.
bool AwaitBlockedWaiters(const std::filesystem::path& path, int count) {
  for (int i = 0; i < 10000; ++i) {
    if (fixture::BlockedLockWaiters(path) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST_F(FilesTest, LockFileWaitTakesAFreeRangeAndRefusesItsOwn) {
  HANDLE a = Open("f", kReadWrite, kShareAll, OPEN_ALWAYS);
  HANDLE b = Open("f", kReadWrite, kShareAll, OPEN_ALWAYS);
  Closer closeA{a}, closeB{b};
  // LockFileWait takes the same range arguments as LockFile plus a timeout in milliseconds.
  ASSERT_TRUE(win32::LockFileWait(a, 0, 0, 1, 0, 60000));
  // Its own range is refused at once, not waited for.
  EXPECT_FALSE(win32::LockFileWait(a, 0, 0, 2, 0, 60000));
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  // With timeout 0 a range held by another handle fails at once with the same error LockFile
  // gives.
  EXPECT_FALSE(win32::LockFileWait(b, 0, 0, 1, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  EXPECT_TRUE(UnlockFile(a, 0, 0, 1, 0));
  EXPECT_TRUE(win32::LockFileWait(b, 0, 0, 1, 0, 0));
  // As with LockFile, a zero length is refused.
  EXPECT_FALSE(win32::LockFileWait(a, 0, 0, 0, 0, 10));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(win32::LockFileWait(INVALID_HANDLE_VALUE, 0, 0, 1, 0, 10));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FilesTest, LockFileWaitGetsTheRangeWhenTheHolderLetsGo) {
  fixture::WriteAll(FsPath("f"), Bytes{1});
  // The lock is held by another process, which only Release lets go.
  LockHolder holder(Path("f"));
  ASSERT_TRUE(holder.locked());
  HANDLE h = Open("f", kReadWrite, kShareAll, OPEN_EXISTING);
  Closer closer{h};
  // Releasing only after this process is seen waiting proves LockFileWait really blocked and then
  // woke, rather than finding the range already free.
  std::thread releaser([&] {
    EXPECT_TRUE(AwaitBlockedWaiters(FsPath("f"), 1));
    holder.Release();
  });
  // 60 seconds is only a ceiling; the releaser frees the range as soon as the wait shows up.
  EXPECT_TRUE(win32::LockFileWait(h, 0, 0, 1, 0, 60000));
  releaser.join();
  EXPECT_TRUE(UnlockFile(h, 0, 0, 1, 0));
}

TEST_F(FilesTest, LockFileWaitGivesUpAtItsDeadlineAndLeavesNoSignalBehind) {
  fixture::WriteAll(FsPath("f"), Bytes{1});
  LockHolder holder(Path("f"));
  ASSERT_TRUE(holder.locked());
  HANDLE h = Open("f", kReadWrite, kShareAll, OPEN_EXISTING);
  Closer closer{h};
  // win32::testing::LockViolationCount must grow by exactly one: a single violation for the whole
  // timed-out wait.
  const auto before = win32::testing::LockViolationCount();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(win32::LockFileWait(h, 0, 0, 1, 0, 150));
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  // The wait may run late, but must not return before its 150 ms are up.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  EXPECT_EQ(win32::testing::LockViolationCount(), before + 1);
  // No wake-up is left to cut a later wait of this thread short.
  const struct timespec pause = {0, 30 * 1000 * 1000};
  // nanosleep returns -1 when a signal handler interrupts it, so 0 shows the full 30 ms passed.
  EXPECT_EQ(::nanosleep(&pause, nullptr), 0);
  // The range it gave up is not left marked as waited for.
  holder.Release();
  // With timeout 0 the range is taken at once now that the holder is gone.
  EXPECT_TRUE(win32::LockFileWait(h, 0, 0, 1, 0, 0));
}

// A thread that blocks every signal still has its wait cut at the deadline.
TEST_F(FilesTest, LockFileWaitEndsInAThreadThatBlocksSignals) {
  fixture::WriteAll(FsPath("f"), Bytes{1});
  LockHolder holder(Path("f"));
  ASSERT_TRUE(holder.locked());
  // The wait runs in a forked child so that its signal mask and any hang cannot affect the test
  // process.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    HANDLE h =
        CreateFileW(Path("f").c_str(), kReadWrite, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    // Timed out means the call failed with a lock violation after its 100 ms deadline.
    const bool timedOut =
        !win32::LockFileWait(h, 0, 0, 1, 0, 100) && GetLastError() == ERROR_LOCK_VIOLATION;
    sigset_t pending;
    sigpending(&pending);
    ::_exit(timedOut && sigismember(&pending, SIGRTMAX - 5) == 0 ? 0 : 1);
  }
  int status = 0;
  // Up to 1000 polls 10 ms apart, about ten seconds, for the child to finish.
  for (int i = 0; i < 1000 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child still running is killed and reaped before the failure, so a hung wait cannot hang the
  // suite.
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "the wait did not end";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// Waiters get the range in the order they asked for it.
TEST_F(FilesTest, LockFileWaitServesWaitersInTurn) {
  constexpr int kWaiters = 4;
  HANDLE holder = Open("f", kReadWrite, kShareAll, OPEN_ALWAYS);
  Closer closeHolder{holder};
  // The holder takes byte 0 before any waiter starts, so every waiter has to queue.
  ASSERT_TRUE(LockFile(holder, 0, 0, 1, 0));
  // Each waiter writes its number here once it gets the range, so the bytes record the order of
  // service.
  int order[2];
  ASSERT_EQ(::pipe2(order, O_CLOEXEC), 0);
  std::vector<pid_t> waiters;
  for (int w = 0; w < kWaiters; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      HANDLE h =
          CreateFileW(Path("f").c_str(), kReadWrite, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
      if (!win32::LockFileWait(h, 0, 0, 1, 0, 60000)) ::_exit(1);
      // Digit '0' to '3' for waiters 0 to 3.
      const char me = static_cast<char>('0' + w);
      if (::write(order[1], &me, 1) != 1) ::_exit(2);
      ::_exit(UnlockFile(h, 0, 0, 1, 0) ? 0 : 3);
    }
    waiters.push_back(pid);
    // The next waiter is forked only after this one is seen blocked, which fixes the request order
    // at 0, 1, 2, 3.
    ASSERT_TRUE(AwaitBlockedWaiters(FsPath("f"), w + 1)) << "waiter " << w;
  }
  ::close(order[1]);
  // Freeing byte 0 starts the chain: each waiter takes the range, records itself and unlocks it.
  ASSERT_TRUE(UnlockFile(holder, 0, 0, 1, 0));
  for (pid_t pid : waiters) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  std::string served(kWaiters, ' ');
  // All waiters have exited, so the 4 bytes already sit in the pipe and one read returns them.
  EXPECT_EQ(::read(order[0], served.data(), served.size()), kWaiters);
  ::close(order[0]);
  EXPECT_EQ(served, "0123");
}

TEST_F(FilesTest, ClosedHandleIsInvalid) {
  HANDLE h = Open("f", kReadWrite, 0, CREATE_NEW);
  ASSERT_TRUE(CloseHandle(h));
  // A closed handle fails every call with ERROR_INVALID_HANDLE, even a plain pointer query.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(LockFile(h, 0, 0, 1, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetEndOfFile(h));
  // A closed no-sharing handle no longer refuses anyone.
  HANDLE again = Open("f", kReadWrite, 0, OPEN_EXISTING);
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  Closer closer{again};
}

}  // namespace
