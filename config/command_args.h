// What the command line named: the mode, the area tags, the node addresses and the switches
// that the modes and the validation of the configuration use.
#ifndef TARQUEL_CONFIG_COMMAND_ARGS_H_
#define TARQUEL_CONFIG_COMMAND_ARGS_H_

#include <memory>
#include <string>
#include <vector>

#include "config/model.h"

// The mode a run carries out; RUN_NONE when no command word was given.
enum RunMode : int {
  RUN_NONE = -1,
  RUN_AUTO = 0,
  RUN_NOTIFY = 1,
  RUN_DELETE = 2,
  RUN_ADD = 3,
  RUN_CREATE = 4,
  // CHECK: read and validate the configuration and report what would trouble a run. It is
  // no entry of the command-word table (see parse_command_line).
  RUN_CHECK = 5,
};

// What the command line named besides the mode.
struct CommandLine {
  // The area list: absent (no area, all_areas false), ALL_AREAS (all_areas), or the tags in
  // the order given, duplicates kept. Each entry carries only its tag.
  bool all_areas = false;
  std::vector<std::unique_ptr<AreaEntry>> areas;
  // The node list: absent, ALL_NODES (all_nodes), or the nodes in the order given. After
  // validation each entry holds the data of the configured user with its address.
  bool all_nodes = false;
  std::vector<std::unique_ptr<UserEntry>> nodes;
  bool mail_changes = false;   // -M
  bool rescan_added = false;   // -R
  bool second_config = false;  // -Q
  std::string second_config_path;
  // The files to attach (-A), in the order of the switches.
  StringList attachment_list;

  bool has_areas() const { return all_areas || !areas.empty(); }
  bool has_nodes() const { return all_nodes || !nodes.empty(); }
};

#endif  // TARQUEL_CONFIG_COMMAND_ARGS_H_
