// ReadValue and WriteValue in a folder of 100, 1,000 and 10,000 keys. Every operation walks the
// folder's chain from the disk, so the key read or rewritten is the last one, the longest walk.
// A write also journals the slot it overwrites and flushes the journal and the data file.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "settingsdb/Reestr.h"
#include "tests/settingsdb/ReestrFixtures.h"

namespace {

using fixture::Bytes;

constexpr char16_t kFolder[] = u"./orvKestrow/Settings/Bench/";

std::u16string KeyName(int i) {
  return win32::Utf16FromUtf8("key" + std::to_string(i));
}

// The delivered database with "Bench" in Settings holding `keys` 4-byte values, laid out by hand:
// writing them one by one would take longer than the measurement.
void LayOut(const fixture::Scratch& scratch, int keys) {
  Bytes data =
      fixture::Cat({fixture::SlotBytes({.name = u"Settings", .child = 790}),
                    fixture::SlotBytes({.name = u"Bench", .child = 1580, .length = 1}, {1})});
  data.reserve(static_cast<std::size_t>(keys + 2) * Reestr::kSlotSize);
  for (int i = 0; i < keys; ++i) {
    const std::int32_t at = (i + 2) * Reestr::kSlotSize;
    const Bytes slot = fixture::SlotBytes({.type = Reestr::Binary,
                                           .name = KeyName(i),
                                           .prev = i == 0 ? -1 : at - Reestr::kSlotSize,
                                           .next = i + 1 == keys ? -1 : at + Reestr::kSlotSize,
                                           .length = 4},
                                          fixture::Le32(i));
    data.insert(data.end(), slot.begin(), slot.end());
  }
  scratch.Write(fixture::DeliveredIndex(), data);
}

void BM_ReadValue(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  fixture::Scratch scratch;
  LayOut(scratch, keys);
  Reestr db(scratch.data(), scratch.index(), 1);
  const std::u16string last = KeyName(keys - 1);
  for (auto _ : state) {
    std::int32_t value = 0, length = 0, type = 0;
    db.ReadValue(kFolder, last.c_str(), &value, sizeof value, &length, &type, 0);
    if (value != keys - 1) state.SkipWithError("wrong value");
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_WriteValue(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  fixture::Scratch scratch;
  LayOut(scratch, keys);
  Reestr db(scratch.data(), scratch.index(), 1);
  const std::u16string last = KeyName(keys - 1);
  std::int32_t value = 0;
  for (auto _ : state) {
    ++value;
    db.WriteValue(kFolder, last.c_str(), &value, sizeof value, Reestr::Binary, 0);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ReadValue)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteValue)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
