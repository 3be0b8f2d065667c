// Reading the echomail processor's configuration file: Address, NetArea, EchoArea and LogLevel
// lines, and the program's own directives (lines beginning with `#`, or App lines naming the
// program). After the last file, check_address_and_netmail and validate_config complete and
// check the model.
#ifndef TARQUEL_CONFIG_READER_H_
#define TARQUEL_CONFIG_READER_H_

#include <optional>
#include <string>
#include <string_view>

// The number of keywords and their order: the index is what the dispatcher switches on.
constexpr int KEYWORD_COUNT = 43;
extern const char* const KeywordTable[KEYWORD_COUNT];

// Reads one configuration file into the model. A file that cannot be opened stops the run
// with "!Unable to open config file `%s'". The current group and the block values carry over
// from one file to the next.
void read_config(const std::string& file_name);

// The text of a line to parse, or none when the line is passed over (empty line, comment,
// App line for another program). App lines naming the program become `#` directives.
std::optional<std::string> prepare_line(std::string_view line);

// The index of the first keyword (in table order) that is a prefix of `word`, compared
// without regard to case over the keyword's length; -1 when none is.
int keyword_index(std::string_view word);

// Validation after the last file comes in two halves, with the opening of the netmail area
// (which sets the sharing flag) between them.
// The first half: stops the run when no own address or no netmail area is configured.
void check_address_and_netmail();
// The second half: completes and checks the rest of the model. Stops the run when the model
// cannot serve.
void validate_config();

// Completes each command-line node from the primary address and gives it the data of the
// first configured user with that address.
void resolve_command_line_nodes();

// Forgets the reader's state (current file, line, group) for a new run.
void reset_reader();

#endif  // TARQUEL_CONFIG_READER_H_
