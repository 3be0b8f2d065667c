// Reading the command line: the command word, area tags, node addresses and switches.
#ifndef TARQUEL_RUN_COMMAND_LINE_H_
#define TARQUEL_RUN_COMMAND_LINE_H_

#include <string>
#include <string_view>

#include "config/command_args.h"

// The configuration path when neither -C nor SQUISH names one.
constexpr const char* DEFAULT_CONFIG_PATH = "SQUISH.CFG";

// Reads the arguments after the program name, left to right, each once. Fills `config_path`
// (SQUISH, else "SQUISH.CFG", replaced by -C), the command line record, the attachment list
// and the settings that switches set. Returns the mode of the last command word, or RUN_NONE.
// CHECK is the command word only where it cannot be an area tag: when it is the first
// argument that is no switch and no command word follows anywhere; it is then no area of the
// list and the mode is RUN_CHECK. Everywhere else CHECK is the area tag it always was, so
// that every command line with a command word means what it meant before.
RunMode parse_command_line(Config& config, CommandLine& command_line, int argc, char** argv,
                           std::string* config_path);
// The index of a command word (any case) in AUTO, NOTIFY, DELETE, ADD, CREATE, or -1. CHECK
// is not in the table.
int command_index(std::string_view word);
void add_area_argument(CommandLine& command_line, const std::string& argument);
void add_node_argument(CommandLine& command_line, const std::string& argument);

#endif  // TARQUEL_RUN_COMMAND_LINE_H_
