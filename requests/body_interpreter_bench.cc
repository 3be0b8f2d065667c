// Cost of a request body on a hub-sized model: 20,000 areas with 200 links each, a user
// with three addresses, and a body of 16,383 characters. A body full of ALL words walks the
// areas once per form of ALL, so it must cost about as much as a body holding each form
// once; a body of single tags must not depend on the number of areas.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "base/exit.h"
#include "base/log.h"
#include "config/model.h"
#include "reply/reply_writer.h"
#include "requests/body_interpreter.h"
#include "requests/request_state.h"
#include "tests/test_model.h"

namespace {

constexpr int AREAS = 20000;
constexpr int LINKS = 200;
constexpr size_t BODY_MAX = 16383;

// A run's model, writer and request state, made afresh for each benchmark; the log and the
// fatal stop use them for as long as they live.
struct Hub : test::TestModel {
  ReplyWriter writer{config, exit_flags};
  RequestState requests{config, writer};
};

UserEntry* make_hub(Hub& hub) {
  Config& config = hub.config;
  config.MsgSize = -1;
  config.AddressList = {{2, 280, 50, 0}};
  auto group = std::make_unique<GroupEntry>();
  group->name = "Fido";
  group->zone_count = 1;
  group->zones[0] = 2;
  GroupEntry* fido = group.get();
  config.GroupList.push_back(std::move(group));
  for (int i = 0; i < AREAS; ++i) {
    std::string tag = "FIDO.AREA." + std::to_string(i);
    AreaEntry* area = find_or_create_area(config, tag);
    area->group = fido;
    for (int n = 1; n <= LINKS; ++n) append_node(config, *area, {2, 281, static_cast<uint16_t>(n), 0});
  }
  auto user = std::make_unique<UserEntry>();
  user->addresses = {{2, 280, 7, 0}, {2, 280, 8, 0}, {2, 280, 9, 0}};
  user->name = "Paul Point";
  hub.requests.current_user = user.get();
  config.UserList.push_back(std::move(user));
  return hub.requests.current_user;
}

// A body of `word` lines up to the size of a read body.
std::string body_of(const std::string& word) {
  std::string body;
  while (body.size() + word.size() + 1 <= BODY_MAX) body += word + "\r";
  return body;
}

// The results are also echoed on the screen; the benchmark measures the work, not the
// terminal, so the screen goes to /dev/null while a body is carried out.
class QuietScreen {
 public:
  QuietScreen() {
    std::fflush(stdout);
    saved_ = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
  }
  ~QuietScreen() {
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
  }

 private:
  int saved_ = -1;
};

void run_body(benchmark::State& state, const std::string& body) {
  Hub hub;
  make_hub(hub);
  for (auto _ : state) {
    QuietScreen quiet;
    ReplyText* reply = create_reply(hub.writer, {2, 280, 7, 0}, {2, 280, 50, 0}, "Paul Point", 0,
                                    "Echomail Change Requests", nullptr, "", 0x0100);
    RequestFlags flags = 0;
    benchmark::DoNotOptimize(process_body(hub.requests, reply, body, &flags));
    discard_reply_text(reply);
    delete reply;
    // Undo the links so that every iteration does the same work.
    for (const auto& area : hub.config.AreaList) {
      AddressNodes nodes = area->nodes();
      nodes.resize(LINKS);
      set_nodes(hub.config, *area, std::move(nodes));
    }
  }
}

void BM_BodyOfOneAllAndOneMinusAll(benchmark::State& state) { run_body(state, "ALL\r-ALL\r"); }

void BM_BodyFullOfAllWords(benchmark::State& state) {
  std::string body;
  while (body.size() + 10 <= BODY_MAX) body += "ALL\r-ALL\r";
  run_body(state, body);
}

void BM_BodyFullOfTags(benchmark::State& state) { run_body(state, body_of("+FIDO.AREA.12345")); }

BENCHMARK(BM_BodyOfOneAllAndOneMinusAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BodyFullOfAllWords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BodyFullOfTags)->Unit(benchmark::kMillisecond);

}  // namespace
