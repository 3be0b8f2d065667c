// Reading the echomail processor's configuration file: Address, NetArea, EchoArea and LogLevel
// lines, and the program's own directives (lines beginning with `#`, or App lines naming the
// program). After the last file, check_address_and_netmail and validate_config complete and
// check the model.
#ifndef TARQUEL_CONFIG_READER_H_
#define TARQUEL_CONFIG_READER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/command_args.h"
#include "config/model.h"

// A line is read with at most this many characters; a longer line is read in pieces, each a
// line of its own. EchoArea lines are the exception: they are read whole, however long. Lines
// the rewriter writes stay within this length all the same, so that a reader which takes
// every line in pieces (an older version, another tool) reads them as they were written.
constexpr size_t READ_LINE_MAX = 2047;

// The keywords in table order: the index of a keyword in KeywordTable is what the reader
// dispatches on and what the rewriter looks for. A keyword that begins another (SaveRequest,
// SaveRequests) comes after it, since the first keyword that is a prefix of a word wins.
enum Keyword : int {
  KEYWORD_SYSOP,
  KEYWORD_LOGLEVEL,
  KEYWORD_LOGFILE,
  KEYWORD_ALIAS,
  KEYWORD_PASSWORD,
  KEYWORD_RESCANLOCK,
  KEYWORD_QUERY,
  KEYWORD_FORWARD,
  KEYWORD_NOTIFYINCLUDE,
  KEYWORD_SAVEREQUESTS,
  KEYWORD_SAVEREQUEST,
  KEYWORD_SAVESENT,
  KEYWORD_KILLPASS,
  KEYWORD_HEADER,
  KEYWORD_TRAILER,
  KEYWORD_HELPFILE,
  KEYWORD_HELPTEXT,
  KEYWORD_INCLUDELIST,
  KEYWORD_CREATEPATH,
  KEYWORD_MAXLINELENGTH,
  KEYWORD_MSGSIZE,
  KEYWORD_MSGFLAG,
  KEYWORD_FILEFLAG,
  KEYWORD_GROUP,
  KEYWORD_ZONES,
  KEYWORD_AUTOLOCKS,
  KEYWORD_AUTOFLAGS,
  KEYWORD_ELIST,
  KEYWORD_UPLINK,
  KEYWORD_ENDGROUP,
  KEYWORD_USER,
  KEYWORD_INFO,
  KEYWORD_NODEFORMAT,
  KEYWORD_SORT,
  KEYWORD_INCLUDEPOINTS,
  KEYWORD_RESCANFILE,
  KEYWORD_RESCANCMD,
  KEYWORD_BLOCKINFO,
  KEYWORD_BLOCKEND,
  // The echomail processor's own keywords that the reader reads too.
  KEYWORD_ADDRESS,
  KEYWORD_NETAREA,
  KEYWORD_ECHOAREA,
  KEYWORD_SQUISH_LOGLEVEL,
  KEYWORD_COUNT
};

// One keyword of the table: the index it stands at, and its text.
struct KeywordEntry {
  Keyword keyword;
  const char* text;
};

inline constexpr KeywordEntry KeywordTable[KEYWORD_COUNT] = {
    {KEYWORD_SYSOP, "#Sysop"},
    {KEYWORD_LOGLEVEL, "#LogLevel"},
    {KEYWORD_LOGFILE, "#LogFile"},
    {KEYWORD_ALIAS, "#Alias"},
    {KEYWORD_PASSWORD, "#Password"},
    {KEYWORD_RESCANLOCK, "#RescanLock"},
    {KEYWORD_QUERY, "#Query"},
    {KEYWORD_FORWARD, "#Forward"},
    {KEYWORD_NOTIFYINCLUDE, "#NotifyInclude"},
    {KEYWORD_SAVEREQUESTS, "#SaveRequests"},
    {KEYWORD_SAVEREQUEST, "#SaveRequest"},
    {KEYWORD_SAVESENT, "#SaveSent"},
    {KEYWORD_KILLPASS, "#KillPass"},
    {KEYWORD_HEADER, "#Header"},
    {KEYWORD_TRAILER, "#Trailer"},
    {KEYWORD_HELPFILE, "#HelpFile"},
    {KEYWORD_HELPTEXT, "#HelpText"},
    {KEYWORD_INCLUDELIST, "#IncludeList"},
    {KEYWORD_CREATEPATH, "#CreatePath"},
    {KEYWORD_MAXLINELENGTH, "#MaxLineLength"},
    {KEYWORD_MSGSIZE, "#MsgSize"},
    {KEYWORD_MSGFLAG, "#MsgFlag"},
    {KEYWORD_FILEFLAG, "#FileFlag"},
    {KEYWORD_GROUP, "#Group"},
    {KEYWORD_ZONES, "#Zones"},
    {KEYWORD_AUTOLOCKS, "#AutoLocks"},
    {KEYWORD_AUTOFLAGS, "#AutoFlags"},
    {KEYWORD_ELIST, "#EList"},
    {KEYWORD_UPLINK, "#Uplink"},
    {KEYWORD_ENDGROUP, "#EndGroup"},
    {KEYWORD_USER, "#User"},
    {KEYWORD_INFO, "#Info"},
    {KEYWORD_NODEFORMAT, "#NodeFormat"},
    {KEYWORD_SORT, "#Sort"},
    {KEYWORD_INCLUDEPOINTS, "#IncludePoints"},
    {KEYWORD_RESCANFILE, "#RescanFile"},
    {KEYWORD_RESCANCMD, "#RescanCmd"},
    {KEYWORD_BLOCKINFO, "#BlockInfo"},
    {KEYWORD_BLOCKEND, "#BlockEnd"},
    {KEYWORD_ADDRESS, "Address"},
    {KEYWORD_NETAREA, "NetArea"},
    {KEYWORD_ECHOAREA, "EchoArea"},
    {KEYWORD_SQUISH_LOGLEVEL, "LogLevel"},
};

// Whether every entry of the table stands at the index of its keyword and has a text: an
// entry left out or put in the wrong place would make the reader dispatch a keyword to
// another keyword's handler.
constexpr bool keyword_table_in_order() {
  for (int i = 0; i < KEYWORD_COUNT; ++i) {
    if (KeywordTable[i].keyword != i || KeywordTable[i].text == nullptr) return false;
  }
  return true;
}
static_assert(keyword_table_in_order(), "KeywordTable must list every keyword at its index");

// The text of a keyword.
constexpr const char* keyword_text(Keyword keyword) { return KeywordTable[keyword].text; }

class ReadObserver;

// The reader of a run's configuration files: the model it fills, the settings a check of the
// configuration or a test gives it, where it is, and what carries over from one file to the
// next (the current group, the block values, the last -p flag). One reader reads the files of
// a run, one after the other; the caller owns it.
struct ConfigReader {
  explicit ConfigReader(Config& model) : config(model) {}
  ConfigReader(const ConfigReader&) = delete;
  ConfigReader& operator=(const ConfigReader&) = delete;

  Config& config;

  // Told what the reader takes from which line (nullptr: none; a run has none).
  ReadObserver* observer = nullptr;
  // Whether each area's node list is made as its line is read, rather than keeping the node
  // words as text until the list is needed (always so with an observer).
  bool node_lists_at_once = false;
  // The widest block the check of node words may use (32, 8 or 1), as on a processor without
  // the wider instructions, so that a test runs each path on one machine; none by default.
  size_t node_block_limit = SIZE_MAX;

  // The file being read (as named to read_config) and the number of its current line.
  std::string file_name;
  int line_number = 0;

  // The reader's own state between lines and files.
  GroupEntry* current_group = nullptr;
  // The tag of the EchoArea line after the one being read, and its hash; and those of the
  // line being read, taken as the next one while the line before it was read.
  std::string_view next_tag;
  uint64_t next_tag_hash = 0;
  std::string_view this_tag;
  uint64_t this_tag_hash = 0;
  // The text of the last -p flag read, how many own addresses there were then, its address
  // and whether its zone was found (among the own addresses, when the text gives none).
  std::string primary_text;
  size_t primary_addresses = 0;
  NodeAddress primary{};
  bool primary_matched = true;
  // The kept text of the file being read, and where the line being read starts in it (npos
  // while a line is read in pieces: such lines are not noted).
  KeptText* kept_entry = nullptr;
  size_t kept_line_start = std::string_view::npos;
};

// Reads one configuration file into the reader's model. A file that cannot be opened stops the
// run with "!Unable to open config file `%s'", one that cannot be read to its end with "!Unable
// to read config file `%s' after line %d", each followed by the system's reason. The current
// group and the block values carry over from one file to the next.
void read_config(ConfigReader& reader, const std::string& file_name);

// The text of a line to parse, or none when the line is passed over (empty line, comment,
// App line for another program). App lines naming the program become `#` directives.
std::optional<std::string> prepare_line(std::string_view line);

// The index of the first keyword (in table order) that is a prefix of `word`, compared
// without regard to case over the keyword's length; -1 when none is.
int keyword_index(std::string_view word);

// Validation after the last file comes in two halves, with the opening of the netmail area
// (which sets the sharing flag) between them.
// The first half: stops the run when no own address or no netmail area is configured.
void check_address_and_netmail(const Config& config);
// The second half: completes and checks the rest of the model (and the command line's nodes,
// by resolve_command_line_nodes). Stops the run when the model cannot serve.
void validate_config(Config& config, CommandLine& command_line);

// Completes each command-line node from the primary address and gives it the data of the
// first configured user with that address.
void resolve_command_line_nodes(const Config& config, CommandLine& command_line);

// Told what the reader takes from which line, so that a check of the configuration can report
// a problem with the file and line it stands on. During each call the line is the reader's
// file_name and line_number.
class ReadObserver {
 public:
  virtual ~ReadObserver() = default;
  // A setting that names a file or directory took its value from this line: the keyword is
  // that of its directive (#LogFile, #Header, #Trailer, #HelpFile, #HelpText, #CreatePath,
  // #RescanFile, NetArea).
  virtual void setting_read(Keyword keyword) = 0;
  // A #User or #Password line made `user`. With an observer a line without a password makes
  // a user with an empty one, so that the check can report it and read on; a run stops there.
  virtual void user_read(const UserEntry& user) = 0;
  // A #Group, #EList or #Uplink line of `group` (#Uplink: its last uplink).
  virtual void group_line_read(Keyword keyword, const GroupEntry& group) = 0;
  // An EchoArea line for `area`, then each node that the line links to it.
  virtual void echo_area_read(const AreaEntry& area) = 0;
  virtual void area_node_read(const AreaEntry& area, const NodeAddress& node) = 0;
  // An #Info line (or its App form) for `area`; the line makes the area when no line before it
  // named the area.
  virtual void info_read(const AreaEntry& area) = 0;
};

// The widest block of bytes that the check of an EchoArea line's node words looks at a time on
// this processor: 32 with the 16-byte instructions, else 8 (1, a byte at a time, in a build of
// the plain scans alone), within the reader's node_block_limit.
size_t node_block_size(const ConfigReader& reader);

#endif  // TARQUEL_CONFIG_READER_H_
