// What one enumeration costs: against a private Samba with 20 real sessions (and the Samba tool
// calls it is made of), and the record building over the fake server with many sessions. Then
// on a busy server: NetSessionEnum and NetFileEnum with 1,000, 10,000 and 50,000 files held open
// (each with a byte-range lock), beside the smbstatus calls that list the same: its JSON (which
// needs time and memory growing with the square of the opens: it is run at 1,000 only), its text,
// and the JSON session list the calls read.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "platform/linux/samba_backend.h"
#include "platform/linux/samba_config.h"
#include "platform/linux/samba_fake_backend.h"
#include "platform/linux/subprocess.h"
#include "platform/win32/netapi.h"
#include "tests/support/private_samba.h"

namespace {

smbtest::PrivateSamba* g_samba = nullptr;

DWORD EnumFilesOnce() {
  LPBYTE buffer = nullptr;
  DWORD read = 0, total = 0;
  DWORD_PTR resume = 0;
  if (NetFileEnum(nullptr, nullptr, nullptr, 3, &buffer, MAX_PREFERRED_LENGTH, &read, &total,
                  &resume) != 0)
    return 0;
  NetApiBufferFree(buffer);
  return total;
}

DWORD EnumSessionsOnce() {
  LPBYTE buffer = nullptr;
  DWORD read = 0, total = 0, resume = 0;
  if (NetSessionEnum(nullptr, nullptr, nullptr, 502, &buffer, MAX_PREFERRED_LENGTH, &read, &total,
                     &resume) != 0)
    return 0;
  NetApiBufferFree(buffer);
  return total;
}

void UseSamba() {
  linuxsys::SetSambaConfigPath(g_samba->ConfigPath());
  linuxsys::SetSmbServerBackendForTesting(nullptr);
}

void BM_EnumSessions_RealSamba20(benchmark::State& state) {
  UseSamba();
  DWORD total = 0;
  for (auto _ : state) total = EnumSessionsOnce();
  state.counters["sessions"] = total;
  if (total != 20) state.SkipWithError("expected 20 sessions");
}
BENCHMARK(BM_EnumSessions_RealSamba20)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The first enumeration of a program that just started: no process I/O history yet.
void BM_FirstEnumSessions_RealSamba20(benchmark::State& state) {
  DWORD total = 0;
  for (auto _ : state) {
    UseSamba();
    total = EnumSessionsOnce();
  }
  state.counters["sessions"] = total;
}
BENCHMARK(BM_FirstEnumSessions_RealSamba20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

void BM_EnumOpenFiles_RealSamba20(benchmark::State& state) {
  UseSamba();
  for (auto _ : state) {
    LPBYTE buffer = nullptr;
    DWORD read = 0, total = 0;
    DWORD_PTR resume = 0;
    NetFileEnum(nullptr, nullptr, nullptr, 3, &buffer, MAX_PREFERRED_LENGTH, &read, &total,
                &resume);
    NetApiBufferFree(buffer);
    state.counters["files"] = total;
  }
}
BENCHMARK(BM_EnumOpenFiles_RealSamba20)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The Samba tool call an enumeration is made of.
void BM_SmbstatusJson_RealSamba20(benchmark::State& state) {
  for (auto _ : state) {
    auto r = linuxsys::RunProcess(
        {"smbstatus", "--configfile=" + g_samba->ConfigPath(), "--json", "--byterange"});
    benchmark::DoNotOptimize(r.out.size());
  }
}
BENCHMARK(BM_SmbstatusJson_RealSamba20)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The ping that tells an idle server from a stopped one (made only when there are no sessions).
void BM_SmbcontrolPing(benchmark::State& state) {
  for (auto _ : state) {
    auto r = linuxsys::RunProcess(
        {"smbcontrol", "--configfile=" + g_samba->ConfigPath(), "--timeout=2", "smbd", "ping"});
    benchmark::DoNotOptimize(r.out.size());
  }
}
BENCHMARK(BM_SmbcontrolPing)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// NetSessionEnum's own work (records and strings in one block) over the fake server.
void BM_NetSessionEnum_Fake(benchmark::State& state) {
  auto fake = std::make_unique<linuxsys::FakeSmbServerBackend>();
  fake->With([&](auto& s) {
    for (int i = 0; i < state.range(0); ++i) {
      linuxsys::SmbSession e;
      e.computer = "PC" + std::to_string(i % 2000);
      e.user = "user" + std::to_string(i % 700);
      e.clientType = "SMB3_11";
      e.transport = "TCP 192.0.2.1:445";
      s.sessions.push_back(e);
    }
  });
  linuxsys::SetSmbServerBackendForTesting(std::move(fake));
  for (auto _ : state) benchmark::DoNotOptimize(EnumSessionsOnce());
  state.SetItemsProcessed(state.iterations() * state.range(0));
  linuxsys::SetSmbServerBackendForTesting(nullptr);
}
BENCHMARK(BM_NetSessionEnum_Fake)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A tool run as the benchmark of its time.
void Tool(benchmark::State& state, std::vector<std::string> argv) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    linuxsys::RunOptions options;
    options.timeout = std::chrono::minutes(5);
    options.maxOutput = std::size_t(1) << 31;
    auto r = linuxsys::RunProcess(argv, options);
    if (!r.Succeeded()) state.SkipWithError(("failed: " + r.err).c_str());
    bytes = r.out.size();
  }
  state.counters["output_bytes"] = static_cast<double>(bytes);
}

// The busy server's benchmarks for `opens` files held open.
void RegisterBusy(int opens) {
  const std::string n = std::to_string(opens);
  const std::string conf = "--configfile=" + g_samba->ConfigPath();
  auto timed = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
  };
  timed(benchmark::RegisterBenchmark(("NetSessionEnum/opens:" + n).c_str(),
                                     [opens](benchmark::State& state) {
                                       UseSamba();
                                       DWORD total = 0;
                                       for (auto _ : state) total = EnumSessionsOnce();
                                       state.counters["sessions"] = total;
                                       if (total == 0) state.SkipWithError("no sessions");
                                       (void)opens;
                                     }));
  timed(benchmark::RegisterBenchmark(("NetFileEnum/opens:" + n).c_str(),
                                     [opens](benchmark::State& state) {
                                       UseSamba();
                                       DWORD total = 0;
                                       for (auto _ : state) total = EnumFilesOnce();
                                       state.counters["files"] = total;
                                       if (total < static_cast<DWORD>(opens))
                                         state.SkipWithError("files missing");
                                     }));
  // What the calls read beside the locking database: the session list.
  timed(benchmark::RegisterBenchmark(("smbstatus_json_p/opens:" + n).c_str(), Tool,
                                     std::vector<std::string>{"smbstatus", conf, "--json", "-p"}));
  // The opens (with the sessions' uids) and the byte-range locks, as smbstatus lists them.
  timed(benchmark::RegisterBenchmark(("smbstatus_text_L/opens:" + n).c_str(), Tool,
                                     std::vector<std::string>{"smbstatus", conf, "-L"}));
  timed(benchmark::RegisterBenchmark(("smbstatus_text_LB/opens:" + n).c_str(), Tool,
                                     std::vector<std::string>{"smbstatus", conf, "-L", "-B"}));
  if (opens <= 1000) {
    timed(
        benchmark::RegisterBenchmark(("smbstatus_json_L/opens:" + n).c_str(), Tool,
                                     std::vector<std::string>{"smbstatus", conf, "--json", "-L"}));
    timed(benchmark::RegisterBenchmark(
        ("smbstatus_json_LB/opens:" + n).c_str(), Tool,
        std::vector<std::string>{"smbstatus", conf, "--json", "-L", "-B"}));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  try {
    smbtest::PrivateSamba samba;
    for (int i = 0; i < 20; ++i) {
      auto& client = samba.Connect(samba.Users()[i % 2]);
      client.Open(samba.CreateFile("file" + std::to_string(i) + ".txt"));
    }
    g_samba = &samba;
    // One reporter for every run: the library's own may be set up only once.
    benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_None);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int opens : {1000, 10000, 50000}) {
      auto& load = samba.HoldOpen(opens, 1, "load" + std::to_string(opens));
      benchmark::ClearRegisteredBenchmarks();
      RegisterBusy(opens);
      benchmark::RunSpecifiedBenchmarks(&reporter);
      load.Release();
    }
    g_samba = nullptr;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}
