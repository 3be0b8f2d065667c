// Reading the echomail processor's configuration file: Address, NetArea, EchoArea and LogLevel
// lines, and the program's own directives (lines beginning with `#`, or App lines naming the
// program). After the last file, check_address_and_netmail and validate_config complete and
// check the model.
#ifndef TARQUEL_CONFIG_READER_H_
#define TARQUEL_CONFIG_READER_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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

// Reads one configuration file into the model. A file that cannot be opened stops the run
// with "!Unable to open config file `%s'", one that cannot be read to its end with "!Unable to
// read config file `%s' after line %d", each followed by the system's reason. The current group and the block values carry over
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

// Told what the reader takes from which line, so that a check of the configuration can report
// a problem with the file and line it stands on; a run has no observer. During each call the
// line is that of reading_file() and reading_line().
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
// Installs the observer for later reading (nullptr: none).
void set_read_observer(ReadObserver* observer);
// Whether the reader makes each area's node list as it reads the line, rather than keeping the
// node words as text until the list is needed (always so with an observer). Off after
// reset_reader.
void set_node_lists_at_once(bool at_once);
// The widest block of bytes that the check of an EchoArea line's node words looks at a time on
// this processor: 32 with the 16-byte instructions, else 8 (1, a byte at a time, in a build of
// the plain scans alone), within the limit below.
size_t node_block_size();
// Keeps that check to blocks of at most `bytes` (32, 8 or 1), as on a processor without the
// wider instructions, so that a test runs each path on one machine. No limit after
// reset_reader.
void limit_node_blocks(size_t bytes);
// The file being read (as named to read_config) and the number of its current line.
const std::string& reading_file();
int reading_line();

// Forgets the reader's state (current file, line, group, observer) for a new pass.
void reset_reader();

#endif  // TARQUEL_CONFIG_READER_H_
