// Cost of the Squish driver on large bases (1,000 and 10,000 messages): opening a base and
// stepping through it, the request scanner's walk by number with its identifier lookups, a
// new message outside lockArea, and a deletion with a new message to keep the size.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "msgbase/msgbase.h"
#include "tests/temp_dir.h"

namespace {

uint32_t add(AreaHandle* area, int i) {
  MessageHandle* msg = openMessage(area, MSG_CREATE, 0);
  if (msg == nullptr) return 0;
  MessageHeader h{};
  std::strcpy(h.toName, "All");
  std::strcpy(h.fromName, "Bench");
  const std::string text = "Message " + std::to_string(i) + "\r" + std::string(200, 't');
  const char* control = "\x01MSGID: 2:5020/1 12345678";
  writeMessage(msg, 0, &h, text.data(), text.size(), text.size(), std::strlen(control) + 1, control);
  closeMessage(msg);
  return area->messageCount;
}

// A base of `count` messages, made once per size; returns its base name.
std::string base_of(int count) {
  static std::map<int, std::string> bases;
  auto found = bases.find(count);
  if (found != bases.end()) return found->second;
  static LibraryInit init{};
  openLibrary(&init);
  // The bases live to the end of the program, and go with it.
  static test::TempDir dir("tqbench");
  const std::string base = dir.file("base" + std::to_string(count));
  AreaHandle* area = openArea(base, AREA_OPEN_CREATE, AREA_SQUISH);
  lockArea(area);
  for (int i = 0; i < count; ++i) add(area, i);
  unlockArea(area);
  closeArea(area);
  bases[count] = base;
  return base;
}

void BM_OpenAndStep(benchmark::State& state) {
  const std::string base = base_of(static_cast<int>(state.range(0)));
  MessageHeader header;
  for (auto _ : state) {
    AreaHandle* area = openArea(base, AREA_OPEN_EXISTING, AREA_SQUISH);
    for (MessageHandle* msg; (msg = openMessage(area, MSG_READ, NUM_NEXT)) != nullptr;) {
      readMessage(msg, &header, 0, 0, nullptr, 0, nullptr);
      closeMessage(msg);
    }
    closeArea(area);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenAndStep)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The scanner's walk: by number, each message's identifier, and the bound looked up again
// for every message.
void BM_ScanByNumber(benchmark::State& state) {
  const std::string base = base_of(static_cast<int>(state.range(0)));
  char text[4096];
  char control[2048];
  MessageHeader header;
  for (auto _ : state) {
    AreaHandle* area = openArea(base, AREA_OPEN_EXISTING, AREA_SQUISH);
    const uint32_t highest = numberToId(area, area->highMessage);
    for (uint32_t n = 1; idToNumber(area, highest, ID_AT_OR_BELOW) >= n; ++n) {
      MessageHandle* msg = openMessage(area, MSG_READ, n);
      if (msg == nullptr) continue;
      benchmark::DoNotOptimize(numberToId(area, area->currentMessage));
      readMessage(msg, &header, 0, sizeof text, text, sizeof control, control);
      closeMessage(msg);
    }
    closeArea(area);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ScanByNumber)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_AddUnlocked(benchmark::State& state) {
  const std::string base = base_of(static_cast<int>(state.range(0)));
  AreaHandle* area = openArea(base, AREA_OPEN_EXISTING, AREA_SQUISH);
  int i = 0;
  for (auto _ : state) {
    add(area, i++);
    state.PauseTiming();
    killMessage(area, area->messageCount);
    state.ResumeTiming();
  }
  closeArea(area);
}
BENCHMARK(BM_AddUnlocked)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_KillUnlocked(benchmark::State& state) {
  const std::string base = base_of(static_cast<int>(state.range(0)));
  AreaHandle* area = openArea(base, AREA_OPEN_EXISTING, AREA_SQUISH);
  int i = 0;
  for (auto _ : state) {
    killMessage(area, area->messageCount / 2);
    state.PauseTiming();
    add(area, i++);
    state.ResumeTiming();
  }
  closeArea(area);
}
BENCHMARK(BM_KillUnlocked)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
