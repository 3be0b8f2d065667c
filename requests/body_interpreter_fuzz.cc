// Fuzz target for the body interpreter: the input is the body of an accepted request, carried
// out against a small configuration built in code for each input (two groups, one with an
// uplink whose list offers areas this system does not carry, areas with locks, a passthrough
// area, two users). Whatever the bytes, the interpreter must neither crash, nor read or write
// out of bounds, nor stop the run: no body is a reason for a fatal stop, so one counts as a
// fault here (the exit function aborts). After each body the model is checked: the result
// tells of a change exactly when some area was changed, and no area lists a node twice.
//
// Input: the first byte chooses the circumstances, the rest is the body.
//   bits 0-4: the request flags the subject switches gave (query, list, help, rescan,
//             unlinked)
//   bit 5:    the request comes from the user without keys (else from the one with keys A-C)
//   bit 6:    node lists are kept in the order given (Sort off)
//   bit 7:    replies are split at 200 bytes (else never)
//
// Replies and uplink requests that reach the netmail area (a *.MSG directory in the work
// directory) are removed after each input, and so is the rescan batch file. Screen output
// goes to /dev/null unless TARQUEL_FUZZ_SHOW is set.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/exit.h"
#include "base/log.h"
#include "config/model.h"
#include "reply/reply_writer.h"
#include "requests/body_interpreter.h"
#include "requests/request_state.h"
#include "tests/fuzz_util.h"
#include "tests/test_model.h"

namespace {

std::string work_dir;
std::string netmail_dir;
std::string list_file;
std::string rescan_file;

void stop_is_a_fault(int status) {
  std::fprintf(stderr, "fatal stop in the body interpreter (exit status %d)\n", status);
  abort();
}

void put_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

GroupEntry* add_group(Config& config, const char* name, uint16_t zone) {
  auto group = std::make_unique<GroupEntry>();
  group->name = name;
  group->zone_count = 1;
  group->zones[0] = zone;
  GroupEntry* raw = group.get();
  config.GroupList.push_back(std::move(group));
  return raw;
}

UserEntry* add_user(Config& config, AddressNodes addresses, KeySet keys, const char* name) {
  auto user = std::make_unique<UserEntry>();
  user->addresses = std::move(addresses);
  user->password = "Secret";
  user->keys = keys;
  user->name = name;
  UserEntry* raw = user.get();
  config.UserList.push_back(std::move(user));
  return raw;
}

void add_area(Config& config, std::string tag, GroupEntry* group, AddressNodes nodes, KeySet locks = 0,
              bool passthrough = false) {
  AreaEntry* area = find_or_create_area(config, tag);
  area->group = group;
  for (const NodeAddress& node : nodes) append_node(config, *area, node);  // in the order given
  area->locks = locks;
  area->passthrough = passthrough;
}

// The model of a small hub, as a configuration file would give it after validation.
void build_model(RequestState& state, uint8_t form) {
  Config& config = state.config;
  config.LogLevel = 6;
  config.AddressList = {{2, 280, 50, 0}, {1, 100, 50, 0}};
  config.NetmailPath = netmail_dir + "/";
  config.NetmailType = 1;
  config.Sysop = "Joe Sysop";
  config.RescanFile = rescan_file;
  config.RescanLock = 1u << 1;  // B
  config.Query = 0;
  config.Forward = 1u << 0;  // A
  config.MsgSize = (form & 0x80) ? 200 : static_cast<int32_t>(0xFFFFFFFFu);
  config.MaxLineLength = 79;
  config.Sort = !(form & 0x40);
  config.MsgFlag = 0x0100;
  config.FileFlag = 0x0110;

  GroupEntry* fido = add_group(config, "Fido", 2);
  GroupEntry* other = add_group(config, "Other", 1);
  config.DefaultGroup = fido;
  fido->auto_locks = "C";
  UplinkEntry uplink;
  uplink.address = {2, 280, 1, 0};
  uplink.password = "UpPass";
  uplink.list_file = list_file;
  fido->uplinks.push_back(uplink);

  UserEntry* keyed = add_user(config, {{2, 280, 7, 0}, {1, 100, 7, 0}}, 0x7, "Paul Point");  // A, B, C
  UserEntry* plain = add_user(config, {{2, 280, 8, 0}}, 0, "Otto Other");
  state.current_user = (form & 0x20) ? plain : keyed;
  state.reply_origin = config.AddressList.front();

  add_area(config, "FIDO.TEST", fido, {{2, 280, 1, 0}, {2, 280, 8, 0}});
  add_area(config, "FIDO.CHAT", fido, {{2, 280, 1, 0}, {2, 280, 7, 0}, {2, 280, 8, 0}});
  add_area(config, "FIDO.LOCKED", fido, {{2, 280, 1, 0}}, 1u << 0);
  add_area(config, "FIDO.PASS", fido, {{2, 280, 7, 0}}, 0, true);
  add_area(config, "FIDO.EMPTY", fido, {});
  add_area(config, "OTHER.NEWS", other, {{1, 100, 1, 0}, {1, 100, 7, 0}});
  add_area(config, "LOST.AREA", nullptr, {{3, 1, 1, 0}});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  work_dir = fuzz::make_work_dir("tqfuzzbody");
  netmail_dir = work_dir + "/netmail";
  list_file = work_dir + "/uplink.lst";
  rescan_file = work_dir + "/rescan.bat";
  std::filesystem::create_directory(netmail_dir);
  put_file(list_file, "FIDO.NEW    A new area\nFIDO.OTHER\n  fido.lower spaced\nFIDO.TEST\n");
  if (getenv("TARQUEL_FUZZ_SHOW") == nullptr) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
  }
  set_exit_function(stop_is_a_fault);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 1) return 0;
  const uint8_t form = input[0];
  const std::string_view body(reinterpret_cast<const char*>(input) + 1, size - 1);

  // Each input runs on a model, a writer and a request state of its own, as a run would.
  bool wrote = false;
  {
    test::TestModel model;
    Config& config = model.config;
    uint16_t& exit_flags = model.exit_flags;
    ReplyWriter writer{config, exit_flags};
    RequestState state{config, writer};
    build_model(state, form);
    open_netmail(writer);
    ReplyText* reply = create_reply(writer, {2, 280, 7, 0}, {2, 280, 50, 0}, "Paul Point", 0,
                                    "Echomail Change Requests", nullptr, "", 0x0100);
    RequestFlags flags = form & 0x1F;
    const RequestFlags before = flags;
    const int result = process_body(state, reply, body, &flags);
    if ((flags & before) != before) abort();  // flags are only ever added
    // The result says whether links changed, and every change is marked on its area; no
    // area ever lists a node twice (the model starts without duplicates).
    bool changed = false;
    for (const auto& area : config.AreaList) {
      if (area->state == AREA_CHANGED) changed = true;
      for (size_t i = 0; i < area->nodes().size(); ++i) {
        for (size_t j = i + 1; j < area->nodes().size(); ++j) {
          if (area->nodes()[i] == area->nodes()[j]) abort();
        }
      }
    }
    if (((result & 1) != 0) != changed) abort();
    discard_reply_text(reply);
    delete reply;
    wrote = writer.netmail_area->highMessage != 0;
  }  // the request state goes, then the writer, which closes the netmail area, then the model
     // with the log and the exit flags: nothing of this input stays behind for the next one

  if (wrote) {
    std::error_code error;
    std::filesystem::remove_all(netmail_dir, error);
    std::filesystem::create_directory(netmail_dir, error);
  }
  std::remove(rescan_file.c_str());
  return 0;
}
