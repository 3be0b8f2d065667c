#include "run/command_line.h"

#include <string_view>

#include "base/exit.h"
#include "base/log.h"
#include "base/messages.h"
#include "config/address.h"
#include "config/area_tag.h"
#include "config/letter_case.h"
#include "config/text.h"
#include "msgbase/msgbase.h"
#include "port/port.h"

namespace {

constexpr const char* COMMAND_WORDS[] = {"AUTO", "NOTIFY", "DELETE", "ADD", "CREATE"};
// The command word of a check, taken as one only where no other command word is given.
constexpr const char* CHECK_WORD = "CHECK";

// The characters that make an argument an area tag rather than a node address.
constexpr std::string_view AREA_CHARACTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ_-";

void read_switch(Config& config, CommandLine& command_line, const std::string& argument,
                 std::string* config_path) {
  const char letter = argument.size() > 1 ? argument[1] : '\0';
  const std::string value = argument.size() > 2 ? argument.substr(2) : std::string();
  switch (letter) {
    case 'A':
    case 'a': command_line.attachment_list.push_back(value); break;
    case 'C':
    case 'c': *config_path = value; break;
    case 'F':
    case 'f': config.NewAreaFlags = blanks_for_underscores(value); break;
    case 'L':
    case 'l': config.NewAreaLocks = blanks_for_underscores(value); break;
    case 'M':
    case 'm': command_line.mail_changes = true; break;
    case 'N':
    case 'n':
      if (!value.empty() && value[0] == '$') {
        config.NetmailPath = value.substr(1);
        config.NetmailType = AREA_SQUISH;
      } else {
        config.NetmailPath = value;
        config.NetmailType = AREA_DOTMSG;
      }
      break;
    case 'P':
    case 'p': config.CreatePath = value; break;
    case 'Q':
    case 'q':
      command_line.second_config = true;
      command_line.second_config_path = value;
      break;
    case 'R':
    case 'r': command_line.rescan_added = true; break;
    default: log_message(message_text(TXT_UNKNOWN_CMDLINE_SWITCH), argument.substr(1).c_str()); break;
  }
}

}  // namespace

int command_index(std::string_view word) {
  const std::string upper = upper_copy(word);
  for (int i = 0; i < static_cast<int>(std::size(COMMAND_WORDS)); ++i) {
    if (upper == COMMAND_WORDS[i]) return i;
  }
  return -1;
}

void add_area_argument(CommandLine& command_line, const std::string& argument) {
  if (command_line.all_areas) return;
  if (upper_copy(argument) == message_text(TXT_ALL)) {
    command_line.areas.clear();
    command_line.all_areas = true;
    return;
  }
  // A tag the configuration could not hold is refused here, before it can reach an
  // EchoArea line: CREATE, ADD and DELETE all take their tags from this list.
  if (!is_valid_tag(argument)) {
    log_invalid_tag(argument);
    return;
  }
  auto area = std::make_unique<AreaEntry>();
  area->tag = argument;
  command_line.areas.push_back(std::move(area));
}

void add_node_argument(CommandLine& command_line, const std::string& argument) {
  if (command_line.all_nodes) return;
  if (argument == "*") {
    command_line.nodes.clear();
    command_line.all_nodes = true;
    return;
  }
  command_line.nodes.push_back(new_node_request(argument, nullptr));
}

RunMode parse_command_line(Config& config, CommandLine& command_line, int argc, char** argv,
                           std::string* config_path) {
  bool found = false;
  const std::string from_environment = port::get_environment("SQUISH", &found);
  *config_path = found ? from_environment : DEFAULT_CONFIG_PATH;

  RunMode mode = RUN_NONE;
  bool words_seen = false;   // an argument that is no switch came
  bool check_first = false;  // ... and the first of them is CHECK
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (!argument.empty() && (argument[0] == '-' || argument[0] == '/')) {
      read_switch(config, command_line, argument, config_path);
      continue;
    }
    if (!words_seen) {
      words_seen = true;
      check_first = upper_copy(argument) == CHECK_WORD;
    }
    const int index = command_index(argument);
    if (index >= 0) {
      mode = static_cast<RunMode>(index);
      continue;
    }
    const std::string upper = upper_copy(argument);
    // A node address may carry a domain after `@` (2:5/6.7@fidonet); its letters do not make
    // the argument a tag, so the part before the `@` decides when there is one.
    const size_t at = upper.find('@');
    const std::string_view decides =
        at == std::string::npos || at == 0 ? std::string_view(upper) : std::string_view(upper).substr(0, at);
    if (decides.find_first_of(AREA_CHARACTERS) != std::string::npos) {
      add_area_argument(command_line, upper);
    } else {
      add_node_argument(command_line, upper);
    }
  }
  // A CHECK in front with no command word after it: the line means a check, and the word is
  // no area (it is the first of the list, unless ALL has emptied the list since).
  if (mode == RUN_NONE && check_first) {
    if (!command_line.all_areas && !command_line.areas.empty()) {
      command_line.areas.erase(command_line.areas.begin());
    }
    mode = RUN_CHECK;
  }
  return mode;
}
