// Several processes on one database: busy writers that must all get the lock in time, writers
// killed at random moments or stopped at each step of a write, and the lock timeout.
// Each test starts its own processes and ends them; the figures they measure are printed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/files.h"
#include "platform/win32/handles.h"
#include "platform/win32/winerror.h"
#include "settingsdb/Reestr.h"
#include "settingsdb/ReestrDump.h"
#include "tests/settingsdb/ReestrFixtures.h"

namespace {

using fixture::Scratch;
using Clock = std::chrono::steady_clock;

// Runs the settings database under several processes at once and checks what survives. Forked
// writers report each finished operation through pipes, or their figures through files. The parent
// waits for them or kills them, then reopens the database and checks every value against what the
// reports prove was finished, and runs the inspector's tree check. Helpers build and check
// self-describing 512-byte patterns, a fixed step program for killed writers, and a table of write
// cases stopped at named steps. The lock tests fork a process that holds byte 0 of a file through
// the win32 layer, then time how long operations wait and see who is served first.
const std::u16string kSettings = u"./orvKestrow/Settings/";
// A one-byte value passed as the data of folder entries written with Reestr::Folder.
const std::uint8_t kOne = 1;

// Converts UTF-8 test names to the UTF-16 strings the database calls take, through the win32
// layer.
std::u16string U(const std::string& text) {
  return win32::Utf16FromUtf8(text);
}

using fixture::Outcome;

void PutInt(Reestr& db, const std::u16string& folder, const std::u16string& name,
            std::int32_t value) {
  // Stores the four bytes of the integer in native order as a Binary value, so GetInt can copy
  // them straight back.
  db.WriteValue(folder.c_str(), name.c_str(), &value, 4, Reestr::Binary, 0);
}

// Throws the database's code; a value of another length or type reads as a wrong value.
std::int32_t GetInt(Reestr& db, const std::u16string& folder, const std::u16string& name) {
  // The zeros are only seen when ReadValue leaves the outputs alone; it reports failure by
  // throwing.
  std::int32_t value = 0, length = 0, type = 0;
  db.ReadValue(folder.c_str(), name.c_str(), &value, sizeof value, &length, &type, 0);
  // A value of length 1 or of type Folder gives INT32_MIN. No test writes that value, so the
  // comparison that follows reports it as a mismatch.
  return length == 4 && type == Reestr::Binary ? value : INT32_MIN;
}

// The inspector's view: empty for a sound tree whose `prev` links all agree.
std::string TreeProblems(Reestr& db) {
  std::ostringstream out;
  // PrintReestr writes the inspector's listing to out and returns the first damage it found, if
  // any.
  auto damage = PrintReestr(db, out);
  // Damage is reported as the error's name plus the place it was found, for example "<name> at
  // <where>".
  if (damage) return std::string(ReestrErrorName(damage->code)) + " at " + damage->where;
  const std::string text = out.str();
  // Any "note: prev" line in an otherwise readable listing counts as a problem, and the whole
  // listing is returned so the failure message shows it.
  if (text.find("note: prev") != std::string::npos) return text;
  return {};
}

// Owns both ends of a close-on-exec pipe. After fork, each side closes the end it does not use, so
// the reader sees end-of-file once every writer has closed or died.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    // A test cannot run without its pipes, so failure aborts the process outright.
    if (::pipe2(fd, O_CLOEXEC) != 0) std::abort();
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    // Resetting to -1 makes each close idempotent, so an explicit close followed by the destructor
    // never closes a descriptor twice.
    if (fd[0] >= 0) ::close(fd[0]);
    fd[0] = -1;
  }
  void CloseWrite() {
    if (fd[1] >= 0) ::close(fd[1]);
    fd[1] = -1;
  }
  int r() const { return fd[0]; }
  int w() const { return fd[1]; }
};

bool WaitReadable(int fd, int milliseconds) {
  // Waits for one descriptor with POLLIN. The result is true when poll reports it ready within the
  // time, and false on timeout or error.
  pollfd p = {fd, POLLIN, 0};
  return ::poll(&p, 1, milliseconds) == 1;
}

// ---- several processes at once ----

// One writer's figures, written to a file the parent reads once the writer has ended.
struct WriterFigures {
  // Whole passes over all keys that the writer finished before the shared time budget ran out.
  std::int32_t rounds = 0;
  std::int32_t timeouts = 0;         // operations that failed with ecLockTimeout
  std::int32_t failures = 0;         // operations that failed with any other code
  std::int32_t wrong = 0;            // reads that gave another value than the one just written
  std::vector<std::int32_t> micros;  // each operation's duration
};

// Layout: five native-order int32s (rounds, timeouts, failures, wrong, number of durations), then
// that many int32 durations. For example, three durations give 20 + 12 = 32 bytes.
void SaveFigures(const std::filesystem::path& path, const WriterFigures& f) {
  std::ofstream out(path, std::ios::binary);
  const std::int32_t head[] = {f.rounds, f.timeouts, f.failures, f.wrong,
                               static_cast<std::int32_t>(f.micros.size())};
  out.write(reinterpret_cast<const char*>(head), sizeof head);
  out.write(reinterpret_cast<const char*>(f.micros.data()),
            static_cast<std::streamsize>(f.micros.size() * sizeof(std::int32_t)));
}

// Gives false when the five-int head is short, when the count is negative, or when fewer durations
// follow than the head announces.
bool LoadFigures(const std::filesystem::path& path, WriterFigures& f) {
  std::ifstream in(path, std::ios::binary);
  std::int32_t head[5] = {};
  if (!in.read(reinterpret_cast<char*>(head), sizeof head) || head[4] < 0) return false;
  // Aggregate initialisation in field order; the vector is sized from the count and then filled by
  // the read below.
  f = {head[0], head[1], head[2], head[3], std::vector<std::int32_t>(head[4])};
  return static_cast<bool>(in.read(reinterpret_cast<char*>(f.micros.data()),
                                   static_cast<std::streamsize>(f.micros.size() * 4)));
}

// Eight writers that never pause: every operation gets the lock within its bound, so none
// fails with ecLockTimeout and no write is lost. Timeouts are counted, never retried.
TEST(ReestrReliability, BusyWritersAllGetTheLock) {
  // Each writer owns keys whose names carry its number, so no two writers ever touch the same key.
  constexpr int kWriters = 8;
  // Keys spread over the three folders by i % 3, which gives 20 keys per folder for each writer.
  constexpr int kKeys = 60;
  constexpr int kBatch = 10;
  const auto budget = std::chrono::milliseconds(3000);
  const std::u16string folders[] = {kSettings + u"frmMain/", kSettings + u"frmInformation/",
                                    kSettings + u"frmConnectionNotifyPopup/"};
  const std::u16string folderNames[] = {u"frmMain", u"frmInformation", u"frmConnectionNotifyPopup"};
  auto key = [](int p, int i) { return U("p" + std::to_string(p) + "key" + std::to_string(i)); };
  // Example: round 2, writer 3, key 7 gives 2003007, unique while writers and keys stay below
  // 1000.
  auto value = [](int round, int p, int i) { return round * 1000000 + p * 1000 + i; };

  Scratch scratch;
  // Every test starts from a fresh copy of the delivered index and data files in its own scratch
  // directory.
  scratch.Write(fixture::DeliveredIndex(), fixture::DeliveredData());
  {
    // The three folders are created once, before any fork, so writers only ever add keys. The
    // block closes this object before the children start.
    Reestr db(scratch.data(), scratch.index(), 1);
    for (const auto& name : folderNames) {
      db.WriteValue(kSettings.c_str(), name.c_str(), &kOne, 1, Reestr::Folder, 0);
    }
  }
  // One figures file per writer in the scratch directory, read by the parent after waitpid.
  auto figuresOf = [&](int p) { return scratch.dir() / ("writer" + std::to_string(p)); };
  const auto start = Clock::now();
  std::vector<pid_t> children;
  for (int p = 0; p < kWriters; ++p) {
    // The child falls through to the writer loop; the parent only records the pid and forks the
    // next one.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid > 0) {
      children.push_back(pid);
      continue;
    }
    WriterFigures f;
    // Every operation's duration is recorded, failed ones included. Outcome's result is treated as
    // success only when it is 0.
    auto timed = [&](const std::function<void()>& op) {
      const auto before = Clock::now();
      int code = Outcome(op);
      f.micros.push_back(static_cast<std::int32_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - before).count()));
      if (code == Reestr::ecLockTimeout) ++f.timeouts;
      if (code != 0 && code != Reestr::ecLockTimeout) ++f.failures;
      return code == 0;
    };
    try {
      do {
        // Each round opens a fresh object, so opening is exercised under contention as well.
        Reestr db(scratch.data(), scratch.index(), 1);
        for (int first = 0; first < kKeys; first += kBatch) {
          // A key whose write failed is not judged on read-back, because its stored value is then
          // from an earlier round.
          bool written[kBatch] = {};
          for (int i = first; i < first + kBatch; ++i) {
            written[i - first] =
                timed([&] { PutInt(db, folders[i % 3], key(p, i), value(f.rounds, p, i)); });
          }
          for (int i = first; i < first + kBatch; ++i) {
            std::int32_t got = 0;
            // Wrong only when both the write and the read succeeded and the value differs. Only
            // this writer writes these keys, so any other value is lost or foreign data.
            if (timed([&] { got = GetInt(db, folders[i % 3], key(p, i)); }) && written[i - first] &&
                got != value(f.rounds, p, i)) {
              ++f.wrong;
            }
          }
        }
        ++f.rounds;
      } while (Clock::now() - start < budget);
    } catch (Reestr::ErrorCode) {
      ++f.failures;  // the database would not open
    }
    // _exit skips atexit handlers and static destructors, so the child never runs the test
    // framework's shutdown.
    SaveFigures(figuresOf(p), f);
    ::_exit(0);
  }
  // A writer that crashed or exited non-zero fails here, before its figures are read.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  WriterFigures total;
  std::vector<std::int32_t> rounds;
  for (int p = 0; p < kWriters; ++p) {
    WriterFigures f;
    ASSERT_TRUE(LoadFigures(figuresOf(p), f)) << "writer " << p;
    rounds.push_back(f.rounds);
    total.timeouts += f.timeouts;
    total.failures += f.failures;
    total.wrong += f.wrong;
    total.micros.insert(total.micros.end(), f.micros.begin(), f.micros.end());
  }
  EXPECT_EQ(total.timeouts, 0) << "operations failed with ecLockTimeout";
  EXPECT_EQ(total.failures, 0);
  EXPECT_EQ(total.wrong, 0);

  // Every value must be the one from its writer's last finished round. Example: rounds[p] == 5
  // means round index 4 was the last.
  Reestr db(scratch.data(), scratch.index(), 1);
  for (int p = 0; p < kWriters; ++p) {
    // Guards the rounds[p] - 1 below, which would be -1 for a writer that finished no round.
    ASSERT_GT(rounds[p], 0) << "writer " << p;
    for (int i = 0; i < kKeys; ++i) {
      EXPECT_EQ(GetInt(db, folders[i % 3], key(p, i)), value(rounds[p] - 1, p, i))
          << "writer " << p << " key " << i;
    }
  }
  for (int f = 0; f < 3; ++f) {
    int keys = 0;
    // Counts the keys with i % 3 == f: 20 of the 60. Times eight writers, each folder must hold
    // 160 entries.
    for (int i = 0; i < kKeys; ++i) keys += i % 3 == f;
    EXPECT_EQ(db.CountEntries(folders[f].c_str()), kWriters * keys);
  }
  EXPECT_EQ(TreeProblems(db), "");

  std::sort(total.micros.begin(), total.micros.end());
  auto percentile = [&](double q) {
    if (total.micros.empty()) return 0.0;
    // Nearest-rank index q·(n−1), truncated. With 1001 samples, p99 is element 990 and q = 1.0 is
    // the maximum. Microseconds are divided by 1000 to print milliseconds.
    const auto at = static_cast<std::size_t>(q * static_cast<double>(total.micros.size() - 1));
    return total.micros[at] / 1000.0;
  };
  std::cout << "busy writers: " << kWriters << " writers, " << total.micros.size()
            << " operations in " << seconds << " s, " << total.timeouts
            << " ecLockTimeout failures; latency ms p50 " << percentile(0.5) << ", p99 "
            << percentile(0.99) << ", p99.9 " << percentile(0.999) << ", max " << percentile(1.0)
            << "; rounds per writer";
  for (int r : rounds) std::cout << ' ' << r;
  std::cout << '\n';
}

// ---- updates in place cut short ----

// A 512-byte value that tells its generation and key, so a mix of two is seen in any byte.
std::vector<std::uint8_t> Pattern(std::uint32_t gen, std::uint32_t key) {
  // Bytes 0–3 hold gen and bytes 4–7 hold key, both little-endian. Every later byte depends on
  // gen, key and position. Example: gen 2, key 8, byte 8 is 62 + 56 + 8 = 126.
  std::vector<std::uint8_t> bytes(Reestr::kDataSize);
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<std::uint8_t>(gen >> (8 * i));
    bytes[4 + i] = static_cast<std::uint8_t>(key >> (8 * i));
  }
  for (std::size_t i = 8; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(gen * 31 + i * 7 + key);
  }
  return bytes;
}

// The generation a value holds, or nothing when it is not one whole pattern of that key.
std::optional<std::uint32_t> WholeGeneration(const std::vector<std::uint8_t>& bytes,
                                             std::uint32_t key) {
  // A value of any other length is never a whole pattern.
  if (bytes.size() != static_cast<std::size_t>(Reestr::kDataSize)) return std::nullopt;
  std::uint32_t gen = 0;
  for (int i = 0; i < 4; ++i) gen |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  // Rebuilds the pattern for the claimed generation and compares every byte. A value mixing two
  // generations fails, because its header and body disagree.
  if (Pattern(gen, key) != bytes) return std::nullopt;
  return gen;
}

// Whether the value area of the data slot at this offset crosses a page boundary.
bool ValueCrossesAPage(std::int64_t slot) {
  constexpr std::int64_t kPage = 4096;
  // The value area runs from the end of the slot's record to the slot's last byte; the two page
  // numbers are compared.
  const std::int64_t first = slot + Reestr::kRecordSize;
  const std::int64_t last = slot + Reestr::kSlotSize - 1;
  return first / kPage != last / kPage;
}

// Two writers update 512-byte values whose slots cross a page boundary and are killed at random
// moments: every value reads back whole, the old one or the new one.
TEST(ReestrReliability, KilledUpdatesInPlaceLeaveOldOrNewValues) {
  constexpr int kRounds = 250;
  constexpr int kKeys = 80;
  constexpr std::uint32_t kRoundGens = 1000000;
  const std::u16string folder = kSettings + u"Blobs/";
  auto name = [](int k) { return U("b" + std::to_string(k)); };
  Scratch scratch;
  scratch.Write(fixture::DeliveredIndex(), fixture::DeliveredData());
  // Only these keys are updated later. Their values are the ones a torn page write would split.
  std::vector<int> keys;  // the keys at page-crossing slots
  {
    Reestr db(scratch.data(), scratch.index(), 1);
    db.WriteValue(kSettings.c_str(), u"Blobs", &kOne, 1, Reestr::Folder, 0);
    for (int k = 0; k < kKeys; ++k) {
      const auto bytes = Pattern(0, static_cast<std::uint32_t>(k));
      db.WriteValue(folder.c_str(), name(k).c_str(), bytes.data(), Reestr::kDataSize,
                    Reestr::Binary, 0);
      // Settings and Blobs take the first two slots.
      if (ValueCrossesAPage(std::int64_t{Reestr::kSlotSize} * (2 + k))) keys.push_back(k);
    }
  }
  // With too few page-crossing keys the test would prove little, so it stops here.
  ASSERT_GE(keys.size(), 8u);
  // Per key, the last generation known to have finished; generation 0 is the one written during
  // setup.
  std::map<int, std::uint32_t> expected;
  for (int k : keys) expected[k] = 0;
  // A fixed seed makes the kill delays, and so the run, repeatable.
  std::mt19937 random(777);
  std::uniform_int_distribution<int> firstDelay(0, 4000), secondDelay(0, 1500);
  int kills = 0, torn = 0, wrong = 0, landed = 0, updates = 0;
  const auto start = Clock::now();
  for (int round = 1; round <= kRounds; ++round) {
    Pipe reports[2];
    pid_t pids[2];
    for (int c = 0; c < 2; ++c) {
      pids[c] = ::fork();
      ASSERT_GE(pids[c], 0);
      if (pids[c] > 0) {
        // The parent keeps only the read end, so the read loop after the kills ends at
        // end-of-file.
        reports[c].CloseWrite();
        continue;
      }
      reports[c].CloseRead();
      try {
        Reestr db(scratch.data(), scratch.index(), 1);
        // Generations start at round·1000000 + 1, so no round reuses an earlier round's values or
        // the setup's generation 0. Each pass over the keys bumps gen by one.
        for (std::uint32_t gen = round * kRoundGens + 1;; ++gen) {
          // Child 0 takes even indices and child 1 odd ones, so each key has exactly one writer.
          for (std::size_t i = c; i < keys.size(); i += 2) {
            const auto k = static_cast<std::uint32_t>(keys[i]);
            const auto bytes = Pattern(gen, k);
            db.WriteValue(folder.c_str(), name(keys[i]).c_str(), bytes.data(), Reestr::kDataSize,
                          Reestr::Binary, 0);
            // Reported only after WriteValue returns, so a reported generation is one that
            // finished.
            const std::uint32_t done[2] = {k, gen};
            if (::write(reports[c].w(), done, sizeof done) != sizeof done) ::_exit(3);
          }
        }
      } catch (Reestr::ErrorCode) {
        ::_exit(2);
      }
    }
    // Both kills must land after child 0 has finished at least one write; child 1 is not waited
    // for.
    ASSERT_TRUE(WaitReadable(reports[0].r(), 30000)) << "the writer never finished a write";
    std::this_thread::sleep_for(std::chrono::microseconds(firstDelay(random)));
    ::kill(pids[0], SIGKILL);
    std::this_thread::sleep_for(std::chrono::microseconds(secondDelay(random)));
    ::kill(pids[1], SIGKILL);
    for (pid_t pid : pids) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      // A writer that exited by itself (2: database error, 3: pipe failure) means the kill proved
      // nothing, so the test stops.
      ASSERT_TRUE(WIFSIGNALED(status)) << "a writer ended with status " << status;
      ++kills;
    }
    // What each key may hold now: its last finished value, or the one the kill interrupted.
    std::map<int, std::uint32_t> next;
    // With no report this round, the interrupted update can only have been the round's first
    // generation.
    for (int k : keys) next[k] = round * kRoundGens + 1;
    for (auto& pipe : reports) {
      std::uint32_t done[2];
      // Reads (key, generation) pairs until end-of-file. Both children are dead and the parent
      // closed its write ends, so the loop ends.
      while (::read(pipe.r(), done, sizeof done) == sizeof done) {
        expected[static_cast<int>(done[0])] = done[1];
        next[static_cast<int>(done[0])] = done[1] + 1;
        ++updates;
      }
    }
    Reestr db(scratch.data(), scratch.index(), 1);
    for (int k : keys) {
      std::vector<std::uint8_t> bytes(Reestr::kDataSize);
      std::int32_t length = 0, type = 0;
      ASSERT_EQ(Outcome([&] {
                  db.ReadValue(folder.c_str(), name(k).c_str(), bytes.data(),
                               static_cast<DWORD>(bytes.size()), &length, &type, 0);
                }),
                0)
          << "round " << round << " key " << k;
      const auto gen = WholeGeneration(bytes, static_cast<std::uint32_t>(k));
      // A torn value is counted and then replaced with a whole pattern of the next generation, so
      // later rounds start from a known value.
      if (!gen || length != Reestr::kDataSize) {
        ++torn;
        // Go on from whatever the key holds now.
        const auto whole = Pattern(next[k], static_cast<std::uint32_t>(k));
        db.WriteValue(folder.c_str(), name(k).c_str(), whole.data(), Reestr::kDataSize,
                      Reestr::Binary, 0);
        expected[k] = next[k];
        continue;
      }
      // Example: the last report for a key says 1000005. Then 1000006 counts as an interrupted
      // update that landed, 1000005 is the old value, and anything else is wrong.
      if (*gen == next[k]) {
        ++landed;
        expected[k] = *gen;
      } else if (*gen != expected[k]) {
        ++wrong;
        expected[k] = *gen;
      }
    }
    // The tree is checked after every round, so damage is caught in the round that caused it.
    ASSERT_EQ(TreeProblems(db), "") << "round " << round;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::cout << "torn updates: " << kills << " writers killed during " << updates
            << " finished updates of " << keys.size() << " page-crossing 512-byte values, " << torn
            << " values torn, " << wrong << " neither old nor new, " << landed
            << " interrupted updates found whole, " << seconds << " s\n";
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(wrong, 0);
}

// ---- writers killed at random moments ----

// The writer's deterministic program: step seq of every run.
struct Step {
  enum Kind { TopLevel, Folder, Key } kind;
  std::u16string folder;
  std::u16string name;
  std::int32_t value;
};

// Example: seq 37 gives decade 3 and k = 7, so key "k17" in folder F3 with value run·100000 + 37.
// Folders repeat every 80 steps, so keys are later overwritten with newer values.
Step StepAt(int run, int seq) {
  const std::string decade = std::to_string(seq / 10 % 8);
  const int k = seq % 10;
  if (k == 0) return {Step::TopLevel, u"./", U("T" + decade), 0};
  if (k == 1) return {Step::Folder, kSettings, U("F" + decade), 0};
  return {Step::Key, kSettings + U("F" + decade + "/"), U("k" + std::to_string(seq % 20)),
          run * 100000 + seq};
}

void Apply(Reestr& db, const Step& step) {
  switch (step.kind) {
    case Step::TopLevel:
      // Top-level folders are written with no data, while folders under kSettings get the one-byte
      // kOne.
      db.WriteValue(step.folder.c_str(), step.name.c_str(), nullptr, 0, Reestr::Folder, 0);
      break;
    case Step::Folder:
      db.WriteValue(step.folder.c_str(), step.name.c_str(), &kOne, 1, Reestr::Folder, 0);
      break;
    case Step::Key:
      PutInt(db, step.folder, step.name, step.value);
      break;
  }
}

// Runs the program until killed, telling the parent after each step that has finished.
[[noreturn]] void Writer(const Scratch& scratch, int run, int reportFd) {
  constexpr int kSteps = 100000;
  constexpr int kBatch = 50;
  try {
    for (int seq = 0; seq < kSteps;) {
      // The object is reopened every 50 steps, so kills also land during opening.
      Reestr db(scratch.data(), scratch.index(), 0);
      for (int end = seq + kBatch; seq < end; ++seq) {
        Apply(db, StepAt(run, seq));
        std::int32_t done = seq;
        // The step number is sent only after Apply has returned, so every reported step finished.
        if (::write(reportFd, &done, sizeof done) != sizeof done) ::_exit(3);
      }
    }
  } catch (Reestr::ErrorCode) {
    ::_exit(2);
  }
  ::_exit(0);
}

TEST(ReestrReliability, KilledWritersLeaveASoundDatabase) {
  constexpr int kKills = 200;
  constexpr int kMaxRuns = 400;
  Scratch scratch;
  std::mt19937 random(4242);
  std::uniform_int_distribution<int> delay(0, 6000);  // microseconds after the first step
  // What must be there: "folder\nname" -> value (0 for folders), from the finished steps.
  std::map<std::u16string, std::int32_t> expected;
  int kills = 0, runs = 0, stepsDone = 0, inFlightLanded = 0, inFlightLost = 0;
  const auto start = Clock::now();
  for (; kills < kKills && runs < kMaxRuns; ++runs) {
    // Every fifth run starts over from the delivered files and forgets what was expected. The runs
    // in between pile onto the same database, so old values must survive new kills.
    if (runs % 5 == 0) {
      scratch.Write(fixture::DeliveredIndex(), fixture::DeliveredData());
      expected.clear();
    }
    Pipe reports;
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      reports.CloseRead();
      Writer(scratch, runs, reports.w());
    }
    reports.CloseWrite();
    ASSERT_TRUE(WaitReadable(reports.r(), 30000)) << "the writer never finished a step";
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A writer that ran out of steps before the kill is checked all the same.
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "the writer failed with status " << status;
    // Only writers that really died by the signal count towards kKills.
    kills += WIFSIGNALED(status);

    int finished = 0;
    std::int32_t seq;
    while (::read(reports.r(), &seq, sizeof seq) == sizeof seq) {
      // Reports must be exactly 0, 1, 2…, so finished is both a count and the next step's number.
      ASSERT_EQ(seq, finished) << "steps reported out of order";
      ++finished;
    }
    stepsDone += finished;
    auto id = [](const Step& s) { return s.folder + u"\n" + s.name; };
    for (int i = 0; i < finished; ++i) {
      const Step s = StepAt(runs, i);
      // Later runs restart at seq 0 with a new run number, so their entries overwrite the expected
      // values of earlier runs.
      expected[id(s)] = s.kind == Step::Key ? s.value : 0;
    }
    // The step after the last report: either the kill interrupted it or it never started.
    const Step inFlight = StepAt(runs, finished);

    // The database opens, and every finished step reads back; the step the kill interrupted
    // is either wholly there or not at all.
    std::unique_ptr<Reestr> db;
    // Opening goes through Outcome, so a database that fails to open shows up as a code with the
    // run number.
    ASSERT_EQ(Outcome([&] { db = std::make_unique<Reestr>(scratch.data(), scratch.index(), 1); }),
              0)
        << "run " << runs;
    for (const auto& [where, value] : expected) {
      const auto cut = where.find(u'\n');
      const std::u16string folder = where.substr(0, cut), name = where.substr(cut + 1);
      std::int32_t got = 0, length = 0, type = 0;
      std::uint8_t bytes[4] = {};
      int code = Outcome(
          [&] { db->ReadValue(folder.c_str(), name.c_str(), bytes, 4, &length, &type, 0); });
      ASSERT_EQ(code, 0) << "run " << runs << " lost " << win32::Utf8FromUtf16(name);
      // Folders are recorded as 0 and only need to be readable.
      if (value == 0) continue;
      std::memcpy(&got, bytes, 4);
      // An overwrite that the kill interrupted may have landed; its new value is accepted and
      // adopted for later runs.
      if (id(inFlight) == where && got == inFlight.value) {
        expected[where] = got;
        continue;
      }
      ASSERT_EQ(got, value) << "run " << runs << " key " << win32::Utf8FromUtf16(name);
    }
    // Taken for every folder step, and for key steps that would create a key not yet expected; a
    // read that succeeds counts as landed.
    if (inFlight.kind != Step::Key || expected.count(id(inFlight)) == 0) {
      // A new entry: either linked or not, never half.
      std::uint8_t bytes[4];
      std::int32_t length = 0, type = 0;
      int code = Outcome([&] {
        db->ReadValue(inFlight.folder.c_str(), inFlight.name.c_str(), bytes, 4, &length, &type, 0);
      });
      if (code == 0) {
        ++inFlightLanded;
        expected[id(inFlight)] = inFlight.kind == Step::Key ? inFlight.value : 0;
        if (inFlight.kind == Step::Key) {
          std::int32_t got;
          std::memcpy(&got, bytes, 4);
          EXPECT_EQ(got, inFlight.value);
        }
      } else {
        ++inFlightLost;
      }
    }
    ASSERT_EQ(TreeProblems(*db), "") << "run " << runs;
  }
  EXPECT_GE(kills, kKills);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::cout << "crash safety: " << kills << " writers killed in " << runs << " runs, " << stepsDone
            << " finished steps all read back, " << inFlightLanded << " interrupted new entries"
            << " found whole and " << inFlightLost << " absent, " << seconds << " s\n";
}

// ---- writers stopped at each step of a write ----

struct StopCase {
  const char* label;
  // Builds the starting files in a scratch directory. It is called once for the uninterrupted
  // reference and once per stop step.
  std::function<void(const Scratch&)> prepare;
  std::function<void(Reestr&)> write;
  // Names passed to settingsdb::testing::StopAt, in the order the test tries them.
  std::vector<const char*> steps;
};

std::vector<StopCase> StopCases() {
  const std::u16string blobs = kSettings + u"Blobs/";
  // Settings and Blobs take the first two slots; b8 the eleventh, whose value crosses a page.
  auto withBlobs = [blobs](const Scratch& scratch) {
    scratch.Write(fixture::DeliveredIndex(), fixture::DeliveredData());
    Reestr db(scratch.data(), scratch.index(), 1);
    db.WriteValue(kSettings.c_str(), u"Blobs", &kOne, 1, Reestr::Folder, 0);
    for (int k = 0; k < 10; ++k) {
      const auto bytes = Pattern(1, static_cast<std::uint32_t>(k));
      db.WriteValue(blobs.c_str(), U("b" + std::to_string(k)).c_str(), bytes.data(),
                    Reestr::kDataSize, Reestr::Binary, 0);
    }
  };
  using fixture::Cat;
  using fixture::HeaderBytes;
  using fixture::RecordBytes;
  using fixture::SlotBytes;
  // Each case pairs a starting database with one write and the step names at which that write is
  // stopped.
  return {
      {"UpdateOfAPageCrossingValue",
       withBlobs,
       [blobs](Reestr& db) {
         const auto bytes = Pattern(2, 8);
         db.WriteValue(blobs.c_str(), u"b8", bytes.data(), Reestr::kDataSize, Reestr::Binary, 0);
       },
       {"journal-half", "journal", "torn", "update", "applied"}},
      {"NewTopLevelFolder",
       [](const Scratch& scratch) {
         scratch.Write(fixture::DeliveredIndex(), fixture::DeliveredData());
       },
       [](Reestr& db) { db.WriteValue(u"./", u"Other", nullptr, 0, Reestr::Folder, 0); },
       {"journal", "record", "link", "header", "applied"}},
      {"NewEntryFromTheFreeSlotList",
       [](const Scratch& scratch) {
         // Hand-built index and data files from the fixture's byte builders.
         scratch.Write(
             Cat({HeaderBytes(1, 1580), RecordBytes({.name = u"orvKestrow", .child = 0})}),
             Cat({fixture::DeliveredData(), SlotBytes({.name = u"gone"}), fixture::Le32(790)}));
       },
       [](Reestr& db) {
         db.WriteValue(kSettings.c_str(), u"frmMain", &kOne, 1, Reestr::Folder, 0);
       },
       {"free-list", "header", "record", "link", "applied"}},
      {"FirstFolderOfAnEmptyDatabase",
       [](const Scratch& scratch) {
         scratch.Write(Cat({HeaderBytes(0), RecordBytes({.name = u"stale"})}),
                       SlotBytes({.name = u"stale"}));
       },
       [](Reestr& db) { db.WriteValue(u"./", u"orvKestrow", nullptr, 0, Reestr::Folder, 0); },
       {"reset", "record", "header", "applied"}},
  };
}

// A writer stopped at any step leaves the database as it was before the write, once the next
// operation has played its journal back; the header count always matches the top-level chain;
// and the write done again gives the same files as one never interrupted.
TEST(ReestrReliability, WriterStoppedAtAnyStepLeavesTheDatabaseAsItWas) {
  for (const StopCase& c : StopCases()) {
    // The reference: the same write done without interruption, compared with each stopped run
    // after its redo.
    Scratch whole;
    c.prepare(whole);
    {
      Reestr db(whole.data(), whole.index(), 1);
      c.write(db);
    }
    for (const char* step : c.steps) {
      SCOPED_TRACE(std::string(c.label) + " stopped at " + step);
      Scratch scratch;
      c.prepare(scratch);
      // Snapshot of both files before the write; replaying the journal must restore them byte for
      // byte.
      const fixture::Bytes index = scratch.Index(), data = scratch.Data();
      // The stop happens in a child, so the test process keeps running. The child's status must
      // show that the step was reached.
      const int status = fixture::InChild([&] {
        settingsdb::testing::StopAt(step);
        Reestr db(scratch.data(), scratch.index(), 1);
        c.write(db);
        return 0;
      });
      ASSERT_EQ(status, settingsdb::testing::kStopped) << "the write never reached the step";
      const auto journal = scratch.dir() / "orvRB.b-journal";
      EXPECT_TRUE(std::filesystem::exists(journal));

      Reestr db(scratch.data(), scratch.index(), 1);
      // The first operation after the stop plays the journal back. The journal is then expected to
      // be gone and the files unchanged.
      const std::int32_t topLevel = db.CountEntries(u"./");
      EXPECT_FALSE(std::filesystem::exists(journal));
      EXPECT_EQ(scratch.Index(), index);
      EXPECT_EQ(scratch.Data(), data);
      // The header count is read under the database lock and compared with the number of top-level
      // entries.
      db.Lock();
      EXPECT_EQ(db.InspectHeader().count, topLevel);
      db.Unlock();
      EXPECT_EQ(TreeProblems(db), "");

      // Redoing the write on the restored files must give files identical to the uninterrupted
      // reference.
      c.write(db);
      EXPECT_EQ(scratch.Index(), whole.Index());
      EXPECT_EQ(scratch.Data(), whole.Data());
    }
  }
}

// ---- the lock timeout ----

// Another process holding byte 0 of one file until told to let go.
class Holder {
 public:
  // The pipes are members, created before fork, so parent and child share them. The child writes
  // 'L' once it holds byte 0, or 'E' if opening or locking failed.
  explicit Holder(const char16_t* path) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ready_.CloseRead();
      release_.CloseWrite();
      HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
      const char ok = h != INVALID_HANDLE_VALUE && LockFile(h, 0, 0, 1, 0) ? 'L' : 'E';
      if (::write(ready_.w(), &ok, 1) != 1) ::_exit(1);
      // Waits until the parent closes its write end, which makes the pipe readable, or until 60
      // seconds pass. The lock goes with the process when it exits.
      WaitReadable(release_.r(), 60000);
      ::_exit(0);
    }
    ready_.CloseWrite();
    release_.CloseRead();
    char ok = 0;
    // locked_ is true only when fork succeeded and the child reported 'L' within 30 seconds.
    locked_ =
        pid_ > 0 && WaitReadable(ready_.r(), 30000) && ::read(ready_.r(), &ok, 1) == 1 && ok == 'L';
  }
  ~Holder() { Release(); }
  bool locked() const { return locked_; }
  void Release() {
    if (pid_ <= 0) return;
    // Closing the write end wakes the child. waitpid then guarantees the lock is gone before
    // Release returns, and pid_ = -1 makes a second call do nothing.
    release_.CloseWrite();
    int status;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  int releaseFd() const { return release_.w(); }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
  Pipe ready_, release_;
};

class LockTimeoutTest : public ::testing::Test {
 protected:
  void SetUp() override { scratch_.Write(fixture::DeliveredIndex(), fixture::DeliveredData()); }

  // Whether some other handle can take byte 0 of the file right now.
  bool Free(const char16_t* path) {
    HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    // True only when a separate handle opened the file and took byte 0 at that moment.
    const bool free = h != INVALID_HANDLE_VALUE && LockFile(h, 0, 0, 1, 0);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return free;
  }

  // Runs op against a held lock; returns its outcome and the seconds it took.
  int TimedOutcome(const std::function<void()>& op, double& seconds) {
    const auto start = Clock::now();
    int code = Outcome(op);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return code;
  }

  Scratch scratch_;
};

// The operation waits out its bound of about two seconds, no less, before it gives up.
constexpr double kLockBound = 1.95;

// Reading with a null buffer of size 0 still needs the lock, so it must time out. The index file
// must be left unlocked afterwards, and the same read must succeed once the holder lets go.
TEST_F(LockTimeoutTest, HeldDataFileGivesLockTimeoutAfterItsBound) {
  Reestr db(scratch_.data(), scratch_.index(), 1);
  Holder holder(scratch_.data());
  ASSERT_TRUE(holder.locked());
  double seconds = 0;
  std::int32_t length, type;
  int code = TimedOutcome(
      [&] { db.ReadValue(u"./", u"orvKestrow", nullptr, 0, &length, &type, 0); }, seconds);
  EXPECT_EQ(code, Reestr::ecLockTimeout);
  EXPECT_GE(seconds, kLockBound);
  EXPECT_LT(seconds, 10.0);
  EXPECT_TRUE(Free(scratch_.index())) << "the index lock was left held";
  std::cout << "lock timeout: data file held, " << seconds << " s\n";
  holder.Release();
  EXPECT_EQ(Outcome([&] { db.ReadValue(u"./", u"orvKestrow", nullptr, 0, &length, &type, 0); }), 0);
}

TEST_F(LockTimeoutTest, HeldIndexFileGivesLockTimeoutAndFreesTheDataFile) {
  Reestr db(scratch_.data(), scratch_.index(), 1);
  Holder holder(scratch_.index());
  ASSERT_TRUE(holder.locked());
  double seconds = 0;
  int code =
      TimedOutcome([&] { db.WriteValue(u"./", u"Other", nullptr, 0, Reestr::Folder, 0); }, seconds);
  EXPECT_EQ(code, Reestr::ecLockTimeout);
  EXPECT_GE(seconds, kLockBound);
  EXPECT_TRUE(Free(scratch_.data())) << "the data lock was left held";
  EXPECT_EQ(scratch_.Index(), fixture::DeliveredIndex());
  std::cout << "lock timeout: index file held, " << seconds << " s\n";
}

TEST_F(LockTimeoutTest, TwoObjectsInOneProcessExcludeEachOther) {
  // Two objects on the same files in one process must exclude each other while one of them holds
  // the lock.
  Reestr a(scratch_.data(), scratch_.index(), 1);
  Reestr b(scratch_.data(), scratch_.index(), 1);
  a.Lock();
  double seconds = 0;
  EXPECT_EQ(TimedOutcome([&] { b.CountEntries(u"./"); }, seconds), Reestr::ecLockTimeout);
  EXPECT_GE(seconds, kLockBound);
  a.Unlock();
  // Once a has unlocked, b succeeds; the delivered files hold one top-level entry.
  EXPECT_EQ(b.CountEntries(u"./"), 1);
}

// A lock let go while the operation waits for it is taken, and the operation succeeds.
TEST_F(LockTimeoutTest, LockReleasedInTimeIsTaken) {
  Reestr db(scratch_.data(), scratch_.index(), 1);
  Holder holder(scratch_.data());
  ASSERT_TRUE(holder.locked());
  std::thread releaser([&] {
    // Once the operation is queued for byte 0.
    for (int i = 0; i < 10000 && fixture::BlockedLockWaiters(scratch_.dataPath()) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    holder.Release();
  });
  std::int32_t length, type;
  int code = Outcome([&] { db.ReadValue(u"./", u"orvKestrow", nullptr, 0, &length, &type, 0); });
  releaser.join();
  EXPECT_EQ(code, 0);
}

// A holder that lets go and at once asks again queues behind the process already waiting.
TEST_F(LockTimeoutTest, LockLetGoGoesToTheProcessWaiting) {
  Pipe order, locked, go;
  // Both children write one letter to the same pipe; the order of the letters is the order in
  // which they got the lock.
  auto mark = [&](char who) {
    if (::write(order.w(), &who, 1) != 1) ::_exit(3);
  };
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    Reestr db(scratch_.data(), scratch_.index(), 1);
    db.Lock();
    char byte = 'L';
    // Reports that it holds the lock, then waits for 'g' before letting go and asking again at
    // once.
    if (::write(locked.w(), &byte, 1) != 1 || ::read(go.r(), &byte, 1) != 1) ::_exit(2);
    db.Unlock();
    db.Lock();
    mark('H');
    db.Unlock();
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_TRUE(WaitReadable(locked.r(), 30000) && ::read(locked.r(), &byte, 1) == 1);
  pid_t waiter = ::fork();
  ASSERT_GE(waiter, 0);
  if (waiter == 0) {
    Reestr db(scratch_.data(), scratch_.index(), 1);
    db.Lock();
    mark('W');
    db.Unlock();
    ::_exit(0);
  }
  // 'g' is sent only once the waiter is blocked on the data file, so it is queued before the
  // holder asks again.
  for (int i = 0; i < 10000 && fixture::BlockedLockWaiters(scratch_.dataPath()) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(::write(go.w(), "g", 1), 1);
  for (pid_t pid : {holder, waiter}) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  // The parent's write end must be closed before reading; the two bytes are read after both
  // children have exited.
  order.CloseWrite();
  // The third byte stays zero, so EXPECT_STREQ sees a terminated "WH" when the waiter was served
  // first.
  char served[3] = {};
  EXPECT_EQ(::read(order.r(), served, 2), 2);
  EXPECT_STREQ(served, "WH");
}

}  // namespace
