// Cost of the index pass on a hub-sized model: areas whose links are kept as text, about 50
// a line written the way a hub's lines are (nets in ascending order, the nodes of a net after
// it), and the ~110 addresses of a run's requesting users wanted, a third of all links. Also
// the reading of the words alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "config/model.h"
#include "config/node_words.h"
#include "tests/test_model.h"

namespace {

constexpr uint16_t USERS = 150;

NodeAddress user(uint32_t i) {
  return NodeAddress{2, static_cast<uint16_t>(281 + i % 12), static_cast<uint16_t>(100 + i), 0};
}

// The node words of `count` lines, each relative to the own address 2:280/50.
std::vector<std::string> make_lines(size_t count) {
  std::mt19937 random(7);
  std::vector<std::string> lines;
  lines.reserve(count);
  for (size_t a = 0; a < count; ++a) {
    std::vector<bool> linked(USERS);
    for (int k = 0; k < 45; ++k) linked[random() % USERS] = true;
    std::string line = "1";
    if (random() % 3 == 0) line += " 50." + std::to_string(1 + random() % 9);
    for (uint16_t net = 281; net < 293; ++net) {
      bool first = true;
      for (uint32_t i = net - 281; i < USERS; i += 12) {
        if (!linked[i]) continue;
        line += ' ';
        if (first) line += std::to_string(net) + '/';
        line += std::to_string(100 + i);
        first = false;
      }
    }
    for (uint16_t net = 300; net < 307; ++net) {
      if (random() % 2) line += ' ' + std::to_string(net) + '/' + std::to_string(503 + random() % 300);
    }
    lines.push_back(line);
  }
  return lines;
}

struct Hub {
  test::TestModel model;
  std::vector<std::string> lines;
  explicit Hub(size_t count) : lines(make_lines(count)) {
    for (size_t a = 0; a < count; ++a) {
      std::string tag = "FIDO.AREA." + std::to_string(a);
      AreaEntry* area = find_or_create_area(model.config, tag);
      defer_node_text(model.config, *area, NodeText{lines[a], NodeAddress{2, 280, 50, 0}, true, true},
                      NodeAddress{2, 280, 1, 0});
    }
  }
};

void BM_IndexPass(benchmark::State& state) {
  Hub hub(static_cast<size_t>(state.range(0)));
  size_t links = 0;
  for (auto _ : state) {
    hub.model.config.links.reset();
    for (uint32_t i = 0; i < 110; ++i) want_links(hub.model.config, user(i));
    const LinkIndex& index = link_index(hub.model.config, user(0));
    benchmark::DoNotOptimize(index.lists.data());
  }
  for (const std::string& line : hub.lines)
    links += static_cast<size_t>(std::count(line.begin(), line.end(), ' ')) + 1;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * links));
}
BENCHMARK(BM_IndexPass)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ReadNodeKeys(benchmark::State& state) {
  const std::vector<std::string> lines = make_lines(20000);
  size_t links = 0;
  std::vector<uint64_t> keys;
  for (auto _ : state) {
    links = 0;
    for (const std::string& line : lines) {
      const NodeText text{line, NodeAddress{2, 280, 50, 0}, true, true};
      if (keys.size() < max_node_keys(text)) keys.resize(max_node_keys(text));
      links += node_keys(text, keys.data());
      benchmark::DoNotOptimize(keys.data());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * links));
}
BENCHMARK(BM_ReadNodeKeys)->Unit(benchmark::kMillisecond);

}  // namespace
