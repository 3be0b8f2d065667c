// Cost of the configuration's byte scans at each tier, on a hub's text: 100,000 EchoArea lines
// of about fifty links each, written relative to the one before as a rewrite writes them
// (about 23 MB). Each benchmark takes the tier as its argument (0 the reference, 1 eight bytes
// in an integer, 2 the 16-byte instructions) and skips a tier that this build lacks. Throughput is in bytes of the text per second.
//   LineFeeds: every line end of the text, as the reader finds them.
//   WordEnds:  every word of the text, as the reader and the node lists take them.
//   NodeWords: the check of each line's node words.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "config/byte_scan.h"

namespace {

constexpr int AREAS = 100000;
constexpr int LINKS = 50;

// The text, and where each line's node words begin and end.
struct HubText {
  std::string text;
  std::vector<std::string_view> node_words;
};

const HubText& hub_text() {
  static const HubText hub = [] {
    HubText made;
    std::mt19937 random(1);
    std::vector<size_t> starts;
    std::vector<size_t> ends;
    for (int area = 0; area < AREAS; ++area) {
      made.text +=
          "EchoArea FIDO.AREA." + std::to_string(area) + " areas/F" + std::to_string(1000000 + area) + " -$";
      if (area % 2 == 1) made.text += " -p1:100/50";
      starts.push_back(made.text.size() + 1);
      unsigned net = 280;
      unsigned node = 1;
      for (int link = 0; link < LINKS; ++link) {
        made.text += ' ';
        const unsigned step = random() % 16;
        if (step == 0) {
          net += 1 + random() % 3;
          node = 1 + random() % 40;
          made.text += std::to_string(net) + "/" + std::to_string(node);
        } else if (step == 1) {
          made.text += std::to_string(node) + "." + std::to_string(1 + random() % 9);
        } else {
          node += 1 + random() % 20;
          made.text += std::to_string(node);
        }
      }
      ends.push_back(made.text.size());
      made.text += '\n';
    }
    for (size_t i = 0; i < starts.size(); ++i) {
      made.node_words.push_back(std::string_view(made.text).substr(starts[i], ends[i] - starts[i]));
    }
    return made;
  }();
  return hub;
}

// The tier of the benchmark's argument, or none (the benchmark skipped) where this build lacks
// it.
bool tier_of(benchmark::State& state, ScanTier* tier) {
  *tier = static_cast<ScanTier>(state.range(0));
  state.SetLabel(scan_tier_name(*tier));
  if (*tier > best_scan_tier()) {
    state.SkipWithError("tier not run here");
    return false;
  }
  return true;
}

void BM_LineFeeds(benchmark::State& state) {
  ScanTier tier;
  if (!tier_of(state, &tier)) return;
  const std::string_view text = hub_text().text;
  for (auto _ : state) {
    bool cut = false;
    size_t lines = 0;
    for (size_t from = 0; from < text.size(); ++lines) {
      const size_t feed = line_feed_noting_cut(text, from, &cut, tier);
      from = feed == std::string_view::npos ? text.size() : feed + 1;
    }
    benchmark::DoNotOptimize(lines);
    benchmark::DoNotOptimize(cut);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_WordEnds(benchmark::State& state) {
  ScanTier tier;
  if (!tier_of(state, &tier)) return;
  const std::string_view text = hub_text().text;
  for (auto _ : state) {
    size_t words = 0;
    size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && (text[i] == ' ' || text[i] == '\n')) ++i;
      if (i >= text.size()) break;
      i = word_end(text, i, tier);
      ++words;
    }
    benchmark::DoNotOptimize(words);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_NodeWords(benchmark::State& state) {
  ScanTier tier;
  if (!tier_of(state, &tier)) return;
  const HubText& hub = hub_text();
  size_t bytes = 0;
  for (const std::string_view words : hub.node_words) bytes += words.size();
  for (auto _ : state) {
    size_t plain = 0;
    for (const std::string_view words : hub.node_words) plain += plain_address_words(words, tier) ? 1 : 0;
    benchmark::DoNotOptimize(plain);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

BENCHMARK(BM_LineFeeds)->DenseRange(SCAN_SCALAR, SCAN_SSE2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordEnds)->DenseRange(SCAN_SCALAR, SCAN_SSE2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NodeWords)->DenseRange(SCAN_SCALAR, SCAN_SSE2)->Unit(benchmark::kMillisecond);

}  // namespace
