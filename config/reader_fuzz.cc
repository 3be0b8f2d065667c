// Fuzz target for the configuration reader: the input is a whole configuration file. It is
// read and, when it names a netmail area, validated (which opens that area). Whatever the
// bytes, the reader must neither crash nor read or write out of bounds: a malformed line ends
// in a logged complaint or a fatal stop, never in anything worse.
//
// A fatal stop is a legitimate outcome (a malformed address, a missing parameter, no users):
// the exit function throws back into the harness, which counts it as a finished run.
//
// After reading, the model is checked for what every model must hold (see check_model), and
// its links are compared with those of a reading that makes every node list at once: the node lists kept as text until needed, and the index
// of links made from that text, must hold exactly what reading the lists at once gives.
//
// The reader writes no files, but the log does: a LogFile directive would make every later
// message open and append to a file the input names. Each "LogFile" of the input (any case)
// is therefore defused before reading, so that no run writes outside the work directory. For
// the same reason the netmail area a NetArea line names is replaced by one in the work
// directory before validation. Screen output goes to /dev/null unless TARQUEL_FUZZ_SHOW is
// set (to see the messages of a run while reproducing it).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/exit.h"
#include "base/log.h"
#include "config/command_args.h"
#include "config/model.h"
#include "config/reader.h"
#include "msgbase/msgbase.h"
#include "tests/fuzz_util.h"
#include "tests/test_model.h"

namespace {

std::string work_dir;
std::string config_path;
std::string netmail_dir;

struct FatalStop {
  int status;
};

void throw_fatal_stop(int status) { throw FatalStop{status}; }

void check(bool condition) {
  if (!condition) abort();
}

bool is_listed_group(const Config& config, const GroupEntry* group) {
  if (group == nullptr) return true;
  for (const auto& listed : config.GroupList) {
    if (listed.get() == group) return true;
  }
  return false;
}

// What every reader's model must hold, however the file read: each area found by its tag
// (the first of that tag), tags in upper case, groups that are listed groups, zone counts
// within their table.
void check_model(Config& config) {
  check(config.area_index.size() <= config.AreaList.size());
  for (const auto& area : config.AreaList) {
    const AreaEntry* found = find_area(config, area->tag);
    check(found != nullptr && found->tag == area->tag);
    for (const char c : area->tag) check(!(c >= 'a' && c <= 'z'));
    check(is_listed_group(config, area->group));
    (void)area_own_address(config, *area);
  }
  check(is_listed_group(config, config.DefaultGroup));
  check(is_listed_group(config, config.BlockGroup));
  for (const auto& group : config.GroupList) {
    check(group->zone_count <= GroupEntry::MAX_ZONES);
    (void)own_address_for_group(config, *group);
  }
  for (const auto& user : config.UserList) check(!user->addresses.empty());
}

// The links of the model: for a few of the nodes linked, the areas the index gives with the
// feed marked (asked first, so that for node lists never made the index comes from their
// text), then every area's node list.
std::string links_summary(Config& config) {
  constexpr size_t NODES_ASKED = 8;
  std::vector<NodeAddress> asked;
  for (const auto& area : config.AreaList) {
    if (asked.size() < NODES_ASKED && area->feed()) asked.push_back(*area->feed());
  }
  // The first half wanted ahead, made in one pass; each of the others in a pass of its own.
  for (size_t i = 0; i < asked.size() / 2; ++i) want_links(config, asked[i]);
  std::string out;
  for (const NodeAddress& node : asked) {
    const LinkIndex& links = link_index(config, node);
    for (const uint32_t position : links.of(node)) {
      out += std::to_string(position);
      out += links.feed_keys[position] == address_key(node) ? "* " : " ";
    }
    out += '\n';
  }
  for (const auto& area : config.AreaList) {
    for (const NodeAddress& node : area->nodes()) out += std::to_string(address_key(node)) + ' ';
    out += '\n';
  }
  return out;
}

// Reads the file once or twice as the run does; whether the reading ended in a stop.
bool read_as_a_run(ConfigReader& reader, size_t size) {
  try {
    read_config(reader, config_path);
    // An input of odd length is read a second time, as a second configuration file is:
    // the current group and the block values carry over, areas and users are met again.
    if (size % 2 == 1) read_config(reader, config_path);
  } catch (const FatalStop&) {
    return true;
  }
  return false;
}

void put_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Replaces the last letter of every "LogFile" (any case) so that no directive names a log.
void defuse_log_file(std::string* text) {
  static const char word[] = "logfile";
  const size_t n = sizeof word - 1;
  for (size_t i = 0; i + n <= text->size(); ++i) {
    size_t k = 0;
    while (k < n && ((*text)[i + k] | 0x20) == word[k]) ++k;
    if (k == n) (*text)[i + n - 1] = '_';
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  work_dir = fuzz::make_work_dir("tqfuzzcfg");
  config_path = work_dir + "/squish.cfg";
  netmail_dir = work_dir + "/netmail";
  std::filesystem::create_directory(netmail_dir);
  if (getenv("TARQUEL_FUZZ_SHOW") == nullptr) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
  }
  set_exit_function(throw_fatal_stop);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  std::string text(reinterpret_cast<const char*>(input), size);
  defuse_log_file(&text);
  put_file(config_path, text);

  // The node lists read at once, by a run's model and reader of their own.
  std::string at_once;
  bool stopped_at_once = false;
  {
    test::TestModel model;
    ConfigReader reader(model.config);
    reader.node_lists_at_once = true;
    stopped_at_once = read_as_a_run(reader, size);
    at_once = links_summary(model.config);
  }

  test::TestModel model;
  Config& config = model.config;
  ConfigReader reader(config);
  const bool stopped = read_as_a_run(reader, size);
  check(stopped == stopped_at_once);
  check(links_summary(config) == at_once);
  try {
    if (stopped) throw FatalStop{128};
    if (config.NetmailPath) {
      // Type 2 (Squish) names a base that is not there: that stop is tried as well.
      config.NetmailPath = config.NetmailType == 2 ? work_dir + "/nobase" : netmail_dir + "/";
    }
    check_address_and_netmail(config);
    // The netmail area is opened as the run opens it (without the writer above this layer):
    // one that does not open stops the run.
    LibraryInit init{};
    init.defaultZone = config.AddressList.front().zone;
    check(openLibrary(&init) == 0);
    AreaHandle* netmail =
        openArea(*config.NetmailPath, AREA_OPEN_EXISTING | AREA_OPEN_LIST_LATER, config.NetmailType);
    if (netmail == nullptr) {
      closeLibrary();
      throw FatalStop{128};
    }
    config.sharing_flag = init.multitasking != 0;
    (void)closeArea(netmail);
    closeLibrary();
    CommandLine command_line;
    validate_config(config, command_line);
  } catch (const FatalStop&) {
  }
  check_model(config);  // after a stop too: what was read so far stays sound
  return 0;
}
