// The command line: the command word, area tags, node addresses and switches.
#ifndef TARQUEL_RUN_COMMAND_LINE_H_
#define TARQUEL_RUN_COMMAND_LINE_H_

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
  bool mail_changes = false;  // -M
  bool rescan_added = false;  // -R
  bool second_config = false; // -Q
  std::string second_config_path;

  bool has_areas() const { return all_areas || !areas.empty(); }
  bool has_nodes() const { return all_nodes || !nodes.empty(); }
};

// The process-wide command line.
extern CommandLine command_line;

// The configuration path when neither -C nor SQUISH names one.
constexpr const char* DEFAULT_CONFIG_PATH = "SQUISH.CFG";

// Reads the arguments after the program name, left to right, each once. Fills `config_path`
// (SQUISH, else "SQUISH.CFG", replaced by -C), the command line record, the attachment list
// and the settings that switches set. Returns the mode of the last command word, or RUN_NONE.
RunMode parse_command_line(int argc, char** argv, std::string* config_path);
// The index of a command word (any case) in AUTO, NOTIFY, DELETE, ADD, CREATE, or -1.
int command_index(std::string_view word);
void add_area_argument(const std::string& argument);
void add_node_argument(const std::string& argument);

#endif  // TARQUEL_RUN_COMMAND_LINE_H_
