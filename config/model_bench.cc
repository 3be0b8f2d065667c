// Cost of the area lookups on a hub-sized model: find_area and find_or_create_area with
// 1,000 and 100,000 configured areas. Neither may depend on the number of areas.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/log.h"
#include "config/model.h"
#include "tests/test_model.h"

namespace {

std::string tag_of(int i) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "FIDO.AREA.%06d", i);
  return buffer;
}

// A fresh model at its defaults for one benchmark, given back by the log when it goes.
using BenchModel = test::TestModel;

// Fills the model with `count` areas; returns their tags as a request would write them (mixed
// case).
std::vector<std::string> make_areas(Config& config, int count) {
  std::vector<std::string> requested;
  requested.reserve(count);
  for (int i = 0; i < count; ++i) {
    std::string tag = tag_of(i);
    find_or_create_area(config, tag);
    std::string asked = "fido.Area." + tag.substr(10);
    requested.push_back(asked);
  }
  return requested;
}

void BM_FindAreaHit(benchmark::State& state) {
  BenchModel model;
  const std::vector<std::string> tags = make_areas(model.config, static_cast<int>(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(find_area(model.config, tags[i]));
    i = (i + 7919) % tags.size();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_FindAreaMiss(benchmark::State& state) {
  BenchModel model;
  make_areas(model.config, static_cast<int>(state.range(0)));
  const std::string missing = "NOT.CONFIGURED.ANYWHERE";
  for (auto _ : state) benchmark::DoNotOptimize(find_area(model.config, missing));
  state.SetItemsProcessed(state.iterations());
}

// An existing area: the usual case of every EchoArea line after the first mention and of
// every link request.
void BM_FindOrCreateExisting(benchmark::State& state) {
  BenchModel model;
  const std::vector<std::string> tags = make_areas(model.config, static_cast<int>(state.range(0)));
  size_t i = 0;
  std::string tag;
  for (auto _ : state) {
    tag = tags[i];
    benchmark::DoNotOptimize(find_or_create_area(model.config, tag));
    i = (i + 7919) % tags.size();
  }
  state.SetItemsProcessed(state.iterations());
}

// A new area each time, on top of the configured ones.
void BM_FindOrCreateNew(benchmark::State& state) {
  BenchModel model;
  make_areas(model.config, static_cast<int>(state.range(0)));
  int next = 0;
  std::string tag;
  for (auto _ : state) {
    tag = "new.area." + std::to_string(next++);
    benchmark::DoNotOptimize(find_or_create_area(model.config, tag));
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_FindAreaHit)->Arg(1000)->Arg(100000);
BENCHMARK(BM_FindAreaMiss)->Arg(1000)->Arg(100000);
BENCHMARK(BM_FindOrCreateExisting)->Arg(1000)->Arg(100000);
BENCHMARK(BM_FindOrCreateNew)->Arg(1000)->Arg(100000);

}  // namespace
