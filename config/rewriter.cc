#include "config/rewriter.h"

#include <errno.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "base/exit.h"
#include "base/format.h"
#include "base/log.h"
#include "base/messages.h"
#include "base/version.h"
#include "config/address.h"
#include "config/letter_case.h"
#include "config/reader.h"
#include "config/text.h"
#include "msgbase/msgbase.h"
#include "port/port.h"

namespace {

constexpr char CTRL_Z = 0x1A;
constexpr uint16_t LONGEST_LINE = 2048;
// The longest line the rewriter writes, whatever MaxLineLength says: what every reader takes in
// one piece, this one (which reads EchoArea lines whole) and those that take each line in
// pieces alike.
constexpr size_t LONGEST_WRITTEN_LINE = READ_LINE_MAX;
// The texts the rewrite formats: a heading with its date, the date, a point (".%u ").
constexpr size_t HEADING_MAX = 127;
constexpr size_t DATE_TEXT_MAX = 39;
constexpr size_t POINT_TEXT_MAX = 15;
// A new message base is named after the tag's first letters and digits; when that name is
// taken, the first of them and a number of three digits.
constexpr size_t BASE_NAME_MAX = 8;
constexpr size_t NUMBERED_STEM = 5;
constexpr unsigned NUMBERED_BASES = 1000;
// The new file is written in pieces of this size: the generated lines and short runs of old
// lines are gathered into one, and a run of old lines of DIRECT_RUN or more is written
// straight from the old file's buffer.
constexpr size_t IO_PIECE = size_t{1} << 20;
constexpr size_t DIRECT_RUN = size_t{64} << 10;

constexpr const char* DASHES = ";------------------------------------------------------------";
constexpr const char* ADDED_HEADING = "; Area(s) added by " TARQUEL_NAME_VERSION " (%s)";
constexpr const char* REMOVED_HEADING = ";- Area removed by " TARQUEL_NAME_VERSION " (%s)";
constexpr const char* REMOVED_PREFIX = ";- ";
constexpr const char* BIZARRE = "Bizarre";
// An Info line that no reader would take in one piece (a tag or group name of thousands of
// characters).
constexpr const char* INFO_TOO_LONG = "!Not enough room on configuration line for the Info line of area `%s'";
// A final rename that fails for another reason than denied access.
constexpr const char* REPLACE_FAILED = "!Unable to replace config file `%s' (new file kept as `%s')";
// A final rename refused for lack of access, before the stop that names the new file: what
// stands after the backups went back to their names, or when one of them could not.
constexpr const char* CONFIG_KEPT =
    "!Config file `%s' and its backups left as they were (new file kept as `%s')";
constexpr const char* CONFIG_KEPT_BACKUPS_NOT =
    "!Config file `%s' left as it was, but not all its backups got their names back (new file kept as `%s')";
// A stop on the way after which a backup could not get its name back.
constexpr const char* BACKUPS_NOT_PUT_BACK = "!Not all backups of config file `%s' got their names back";

// What the rewrite's temporary files are called: the configuration file's name, this, and six
// letters and digits (SQUISH.CFG.tq-a1B2c3), in the configuration's directory. Nothing else
// has such a name, so a run that holds the run lock may remove those a killed run left.
constexpr const char* TEMP_NAME_PART = ".tq-";
constexpr size_t TEMP_UNIQUE_LENGTH = 6;
constexpr const char* LEFTOVER_REMOVED = "-Removed temporary file `%s' left by an earlier run";

// Ends the run with a message, followed by the reason line for `path` when a file call failed
// with the system error `error` (0: none); an unfinished new file goes first (see
// RemovedAtStop), the old one stays.
[[noreturn]] void stop_with_reason(int error, const std::string& path, const std::string& text) {
  fatal_file_stop(error, path, "%s", text.c_str());
}

[[noreturn]] void stop(const char* format, ...) __attribute__((format(printf, 1, 2)));
void stop(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = vformat_cut(LOG_TEXT_MAX, format, args);
  va_end(args);
  stop_with_reason(0, "", text);
}

// The stop of a file that could not be opened, created, renamed or removed: the message names
// `named`, and the reason line follows for `failed_on`, the file that the failed call was made
// on, and the error that port::last_error gave.
[[noreturn]] void stop_file(int error, const std::string& failed_on, const char* message,
                            const std::string& named) {
  stop_with_reason(error, failed_on, format_cut(LOG_TEXT_MAX, message, named.c_str()));
}
// The same where the message names the file that the call failed on.
[[noreturn]] void stop_file(int error, const std::string& path, const char* message) {
  stop_file(error, path, message, path);
}

// What ends the path and flag words of an EchoArea line.
bool ends_word(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view program_name() { return message_text(TXT_PROGRAM_NAME); }
std::string_view info_word() { return keyword_text(KEYWORD_INFO) + 1; }  // without its `#`
std::string_view echoarea_word() { return keyword_text(KEYWORD_ECHOAREA); }

// The "App Tarquel Info TAG" start of an Info line.
std::string info_line_start(const AreaEntry& area) {
  std::string line = "App ";
  line += program_name();
  line += ' ';
  line += info_word();
  line += ' ';
  line += area.tag;
  return line;
}

// An Info line "App Tarquel Info TAG", then " @group" when `with_group`, then the locks when
// there are any; nothing when there is neither group nor locks to record.
void append_info_line(std::string& out, std::string_view prefix, const AreaEntry& area, bool with_group,
                      const std::string& locks) {
  if (!with_group && locks.empty()) return;
  std::string line(prefix);
  line += info_line_start(area);
  if (with_group) {
    line += " @";
    line += area.group->name;
  }
  if (!locks.empty()) {
    line += ' ';
    line += locks;
  }
  // `prefix` may begin with the line end of the line before.
  const size_t start = line.rfind('\n');
  if (line.size() - (start == std::string::npos ? 0 : start + 1) > LONGEST_WRITTEN_LINE) {
    stop(INFO_TOO_LONG, area.tag.c_str());
  }
  out += line;
}

// The line length at which EchoArea lines are split. No setting splits them later than the
// longest line a reader takes in one piece: a longer line would be read back with a node cut
// in two by a reader that takes lines in pieces.
size_t line_limit(Config& config) { return std::min<size_t>(config.MaxLineLength, LONGEST_WRITTEN_LINE); }

bool own_point(Config& config, const NodeAddress& node, const NodeAddress& base) {
  return !config.IncludePoints && node.point != 0 && node.zone == base.zone && node.net == base.net &&
         node.node == base.node;
}

std::string point_text(const NodeAddress& node) {
  return format_cut(POINT_TEXT_MAX, ".%u ", unsigned{node.point});
}

// The uplink that receives a passthrough area which is left with only that uplink as its
// node, when such areas are removed; else none.
UplinkEntry* removal_uplink(const Config& config, const AreaEntry& area) {
  if (!config.KillPass || !area.passthrough || area.nodes().size() != 1 || area.group == nullptr) {
    return nullptr;
  }
  for (UplinkEntry& uplink : area.group->uplinks) {
    if (uplink.address == area.nodes().front()) return &uplink;
  }
  return nullptr;
}

// Whether reading the new file back would give a kept area another group than it has. Its
// group came from the zone of its first node (or is the default group of an area without
// nodes) when the zone of its own address has none; once the first node changes, that no
// longer holds, so the group is written down. An area with an Info line of its own keeps it.
bool group_needs_info_line(Config& config, const AreaEntry& area) {
  if (area.group == nullptr || find_group_by_zone(config, area_own_address(config, area).zone) != nullptr)
    return false;
  const GroupEntry* derived = nullptr;
  if (area.nodes().empty()) derived = config.DefaultGroup;
  else if (!area.primary) derived = find_group_by_zone(config, area.nodes().front().zone);
  return derived != area.group;
}

// One line of the old file as it is copied: its text and its line end (empty for a last
// line without one). A Ctrl-Z cuts the line there; the line end stays when text is left
// before it, so that the next line does not run on.
struct CopiedLine {
  std::string_view text;
  std::string_view end;
};

// A line without its line end (LF or CR LF).
CopiedLine split_line_end(std::string_view raw) {
  size_t body = raw.size();
  if (body > 0 && raw[body - 1] == '\n') {
    --body;
    if (body > 0 && raw[body - 1] == '\r') --body;
  }
  return {raw.substr(0, body), raw.substr(body)};
}

CopiedLine copied_line(std::string_view raw) {
  CopiedLine line = split_line_end(raw);
  const size_t cut = line.text.find(CTRL_Z);
  if (cut != std::string_view::npos) {
    line.text = line.text.substr(0, cut);
    if (line.text.empty()) line.end = {};
  }
  return line;
}

// The longest keyword of the reader's table: whether a word is a keyword is decided by its
// first so many characters.
constexpr size_t longest_keyword() {
  size_t longest = 0;
  for (const KeywordEntry& entry : KeywordTable) {
    size_t length = 0;
    while (entry.text[length] != '\0') ++length;
    longest = std::max(longest, length);
  }
  return longest;
}
constexpr size_t KEYWORD_MAX = longest_keyword();

// Whether the reader takes `word` for the EchoArea keyword: keyword_index gives
// KEYWORD_ECHOAREA. Most words of a hub's file do not begin with "EchoArea" and are passed over
// at once.
bool is_echoarea_keyword(std::string_view word) {
  return starts_with_text(word, echoarea_word()) && keyword_index(word) == KEYWORD_ECHOAREA;
}

// The EchoArea line test: after blanks and tabs, a first word that the reader takes for the
// EchoArea keyword; the tag is the next word, as the reader takes it. Returns the tag's end,
// or npos.
size_t echoarea_tag(std::string_view text, std::string_view* tag) {
  const size_t i = skip_blanks(text);
  size_t j = i;
  while (j < text.size() && !is_word_separator(text[j]) && text[j] != '\r') ++j;
  if (j == i || !is_echoarea_keyword(text.substr(i, j - i))) return std::string_view::npos;
  while (j < text.size() && is_word_separator(text[j])) ++j;
  size_t k = j;
  while (k < text.size() && !is_word_separator(text[k]) && text[k] != '\r') ++k;
  *tag = text.substr(j, k - j);
  return k;
}

// The next word of `*rest` as the reader parts a line into words; `*rest` keeps what follows.
std::string_view next_word(std::string_view* rest) {
  size_t i = 0;
  while (i < rest->size() && is_word_separator((*rest)[i])) ++i;
  size_t j = i;
  while (j < rest->size() && !is_word_separator((*rest)[j])) ++j;
  const std::string_view word = rest->substr(i, j - i);
  rest->remove_prefix(j);
  return word;
}

// Finds the areas that the lines of the file name, as find_area does, but mostly without a
// lookup in the index, whose entries lie all over memory: the areas read from the file stand
// in AreaList in the order of their lines, and an Info line names the area of the EchoArea
// line next to it. So the area after the one found last is tried first, then the one found
// last, and only another tag is looked up. While no tag is listed twice, a listed area with
// the tag is the one find_area gives.
class AreaFinder {
 public:
  explicit AreaFinder(const Config& config) : config(config) {}
  AreaEntry* find(std::string_view tag) {
    const auto& areas = config.AreaList;
    if (unique_) {
      // The entries of the areas to come are fetched ahead: each lies elsewhere in memory, and
      // a long tag further away still.
      if (next_ + 2 * FETCH_AHEAD < areas.size()) {
        __builtin_prefetch(areas[next_ + 2 * FETCH_AHEAD].get());
        __builtin_prefetch(areas[next_ + FETCH_AHEAD]->tag.data());
      }
      if (next_ < areas.size() && same_text(areas[next_]->tag, tag)) return areas[next_++].get();
      if (next_ > 0 && same_text(areas[next_ - 1]->tag, tag)) return areas[next_ - 1].get();
    }
    AreaEntry* area = find_area(config, tag);
    if (area != nullptr) next_ = area->position + 1;
    return area;
  }

 private:
  static constexpr size_t FETCH_AHEAD = 8;
  const Config& config;
  const bool unique_ = config.area_index.size() == config.AreaList.size();
  size_t next_ = 0;  // the place in AreaList after the area found last
};

// The area named by an Info line (own or App form), or none. The line is taken as the reader
// takes it (prepare_line): passed over when empty or a comment; an App line for this program
// is the directive after the program's name, with a `#` before it and without its comment;
// any other line stands as it is. Only a word that begins with `#` can be the Info keyword,
// so most lines are passed over at their first word.
AreaEntry* info_area(std::string_view text, AreaFinder& finder) {
  const size_t i = skip_blanks(text);
  if (i >= text.size() || text[i] == '\r' || text[i] == '\n' || text[i] == ';') return nullptr;
  std::string_view rest = text.substr(i);
  if (starts_with_text(rest, "App")) {
    size_t j = skip_blanks(rest, 3);  // after "App"
    const std::string_view name = program_name();
    if (!starts_with_text(rest.substr(j), name)) return nullptr;
    j = skip_blanks(rest, j + name.size());
    rest = rest.substr(j);
    rest = rest.substr(0, rest.find(';'));
    // The directive's first word: the `#` and what follows it up to a separator. Only its
    // first KEYWORD_MAX characters decide which keyword it is.
    size_t end = 0;
    while (end < rest.size() && !is_word_separator(rest[end])) ++end;
    char keyword[KEYWORD_MAX];
    keyword[0] = '#';
    const size_t taken = std::min(end, KEYWORD_MAX - 1);
    std::memcpy(keyword + 1, rest.data(), taken);
    if (keyword_index(std::string_view(keyword, taken + 1)) != KEYWORD_INFO) return nullptr;
    rest.remove_prefix(end);
  } else {
    const std::string_view keyword = next_word(&rest);
    if (keyword.empty() || keyword[0] != '#' || keyword_index(keyword) != KEYWORD_INFO) return nullptr;
  }
  const std::string_view tag = next_word(&rest);
  return tag.empty() ? nullptr : finder.find(tag);
}

// Writes the new file: long runs of the old file's lines straight from its buffer, the
// generated lines and short runs gathered into pieces.
class Output {
 public:
  // `file` is the new file of the configuration `config_name`, made as `path`.
  Output(port::File& file, const std::string& path, const std::string& config_name)
      : file_(file), path_(path), config_name_(config_name) {}
  void add(std::string_view bytes) {
    if (bytes.size() >= DIRECT_RUN) {
      flush();
      write(bytes);
      return;
    }
    pending_ += bytes;
    if (pending_.size() >= IO_PIECE) flush();
  }
  void flush() {
    if (!pending_.empty()) write(pending_);
    pending_.clear();
  }

 private:
  // A run of megabytes goes in pieces of IO_PIECE too: the system may hold one write of many
  // megabytes up for far longer than the same bytes in pieces.
  void write(std::string_view bytes) {
    for (size_t at = 0; at < bytes.size(); at += IO_PIECE) {
      if (file_.write(bytes.substr(at, IO_PIECE)) != port::PORT_OK) {
        stop_file(port::last_error(), path_, message_text(TXT_NO_NEW_CONFIG), config_name_);
      }
    }
  }

  port::File& file_;
  const std::string& path_;
  const std::string& config_name_;
  std::string pending_;
};

// The message base of a new area: its path, made unique with the counter of this rewrite
// when a base of that name exists already, and created. `*created` tells whether the base
// is there now; one that could not be created is logged with the path and the reason.
std::string create_message_base(Config& config, const AreaEntry& area, uint16_t type, unsigned* counter,
                                bool* created) {
  const std::string directory = port::with_separator(*config.CreatePath);
  const std::string name = new_base_name(area.tag);
  auto exists = [type](const std::string& path) {
    // A symbolic link at one of the base's names makes the name taken: the new base is never
    // made through it.
    if (areaPathIsLinked(path, type)) return true;
    // Looked at only, never mended: the base at a name that is taken is not this run's. A
    // damaged base that cannot be opened takes its name all the same.
    AreaHandle* handle = openArea(path, AREA_OPEN_EXISTING | AREA_OPEN_LOOK_ONLY, type);
    if (handle == nullptr) return msgbaseError == MBE_BAD_FILE && !areaRepairNotes().empty();
    (void)closeArea(handle);
    return true;
  };
  // A tag without a letter or digit gives no name of its own: it takes a numbered one.
  std::string path = name.empty() ? std::string() : directory + name;
  int tries = 0;
  while (path.empty() || exists(path)) {
    if (++tries > static_cast<int>(NUMBERED_BASES))
      stop(message_text(TXT_NO_DIRECTORY), path.c_str());  // every number taken
    ++*counter;
    path = directory + name.substr(0, NUMBERED_STEM) + format_cut(3, "%03u", *counter % NUMBERED_BASES);
  }
  AreaHandle* handle = openArea(path, AREA_OPEN_CREATE_IF_ABSENT, type);
  *created = handle != nullptr;
  if (handle != nullptr) {
    (void)closeArea(handle);
    log_message(message_text(TXT_CREATED_BASE), path.c_str());
  } else {
    log_file_failure(msgbaseSystemError, path, message_text(TXT_NO_DIRECTORY), path.c_str());
  }
  return path;
}

// The nodes of a new area that do not fit on one line: as many lines as it takes, each `head`
// (the keyword, tag, path and flags) and nodes after one blank each, none longer than a reader
// takes. The first node of each further line is written relative to the own address, as on a
// line of its own. Writes all lines but the last, which it returns.
std::string write_new_area_lines(Config& config, std::string& out, const std::string& head,
                                 const NodeAddress& own, const AddressNodes& nodes,
                                 std::string_view line_end) {
  std::string current = head;
  bool node_on_line = false;
  const NodeAddress* previous = &own;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const bool full =
        config.NodeFormat == NODE_FORMAT_LONG || (config.NodeFormat == NODE_FORMAT_BRIEF && i == 0);
    std::string text = full ? format_address(nodes[i]) : format_address_relative(previous, nodes[i]);
    if (node_on_line && current.size() + 1 + text.size() > LONGEST_WRITTEN_LINE) {
      out += current;
      out += line_end;
      current = head;
      node_on_line = false;
      text = config.NodeFormat == NODE_FORMAT_LONG ? format_address(nodes[i])
                                                   : format_address_relative(&own, nodes[i]);
    }
    if (current.size() + 1 + text.size() > LONGEST_WRITTEN_LINE) stop("%s", message_text(TXT_LINE_TOO_SHORT));
    current += ' ';
    current += text;
    node_on_line = true;
    previous = &nodes[i];
  }
  return current;
}

// Appends the EchoArea line (and Info line) of an area that has none in the file. The line
// is written even when the message base could not be created: the links on it are what the
// requests were answered with, and the echo processor or the operator can create the base
// at the path it names. Such an area is not logged as created.
void write_new_area(Config& config, std::string& out, AreaEntry& area, std::string_view line_end,
                    unsigned* counter) {
  std::string line(echoarea_word());
  line += ' ';
  line += area.tag;
  line += ' ';
  std::string flags;
  if (config.NewAreaFlags) flags = *config.NewAreaFlags;
  else if (area.group && area.group->auto_flags) flags = *area.group->auto_flags;
  const uint16_t type = flags.find('$') != std::string::npos ? AREA_SQUISH : (AREA_DOTMSG | AREA_ECHO);
  if (!config.CreatePath) stop("%s", message_text(TXT_NO_CREATE_PATH));
  bool created = false;
  line += create_message_base(config, area, type, counter, &created);
  line += ' ';
  line += flags;

  const NodeAddress own = area_own_address(config, area);
  if (!area.nodes().empty()) {
    const std::string nodes = format_address_list(own, area.nodes(), config.NodeFormat);
    if (line.size() + 1 + nodes.size() <= LONGEST_WRITTEN_LINE) {
      line += ' ';
      line += nodes;
    } else {
      line = write_new_area_lines(config, out, line, own, area.nodes(), line_end);
    }
  }
  out += line;

  std::string locks;
  if (config.NewAreaLocks) locks = *config.NewAreaLocks;
  else if (area.group && area.group->auto_locks) locks = *area.group->auto_locks;
  append_info_line(out, line_end, area, area.group && area.group != find_group_by_zone(config, own.zone),
                   locks);
  out += line_end;
  if (created) log_message(message_text(TXT_CREATED_AREA), area.tag.c_str());
  area.state = AREA_WRITTEN;
}

// The directory part of a path ("" for the current directory).
std::string directory_of(std::string_view path) {
  return std::string(path.substr(0, port::base_name_start(path)));
}

// What the rotation of the backups has done so far, so that a replacement that fails on the
// way can put every name back on the file it had.
struct Rotation {
  BackupNames backups;
  std::string held;           // the old oldest backup, kept under a name of its own
  bool middle_moved = false;  // the middle backup is the oldest
  bool newest_moved = false;  // the newest backup is the middle one
  std::string copy;           // a copy of the old file being made, not yet the newest backup
  bool linked = false;        // the newest backup is a second name or a copy of the old file
};

// The start of the names of the rewrite's temporary files for `file_name`.
std::string temp_name_start(const std::string& file_name) {
  return file_name.substr(port::base_name_start(file_name)) + TEMP_NAME_PART;
}

// The name pattern of the rewrite's temporary files beside `file_name`, as the reason line of
// one that could not be made names it.
std::string temp_pattern(const std::string& file_name) {
  return directory_of(file_name) + temp_name_start(file_name) + "XXXXXX";
}

// Makes a temporary file of the rewrite beside `file_name`. Its path is given with the folder
// as the configuration's path has it (none where that has none), as every message names it.
// When it cannot be made, `*path` is the name pattern, for the reason line.
bool make_temp(const std::string& file_name, std::string* path, port::File* file) {
  std::string made;
  if (port::make_temp_file(directory_of(file_name), &made, file, temp_name_start(file_name)) !=
      port::PORT_OK) {
    *path = temp_pattern(file_name);
    return false;
  }
  *path = directory_of(file_name) + made.substr(port::base_name_start(made));
  return true;
}

// Gives every name back the file it had before the rotation, in the reverse order. Returns
// whether every name that was moved got its file back.
bool put_back(const Rotation& rotation) {
  const BackupNames& backups = rotation.backups;
  bool all_back = true;
  auto rename_back = [&](const std::string& from, const std::string& to) {
    if (port::rename_file(from, to) != port::PORT_OK) all_back = false;
  };
  if (!rotation.copy.empty()) (void)port::remove_file(rotation.copy);
  // The newest backup's name goes off the old file; the middle backup's renaming back does that
  // as well where there is one.
  if (rotation.linked && port::remove_file(backups.newest) != port::PORT_OK && !rotation.newest_moved) {
    all_back = false;
  }
  if (rotation.newest_moved) rename_back(backups.middle, backups.newest);
  if (rotation.middle_moved) rename_back(backups.oldest, backups.middle);
  if (!rotation.held.empty()) rename_back(rotation.held, backups.oldest);
  return all_back;
}

// Puts the names back before a stop, and says so when one of them could not get its file back.
void put_back_before_stop(const Rotation& rotation, const std::string& file_name) {
  if (!put_back(rotation)) log_message(BACKUPS_NOT_PUT_BACK, file_name.c_str());
}

// A replacement that cannot go on for another reason than denied access: the names are put
// back and the new file, whole and committed, stays under its temporary name for the operator.
// `error` is the system's reason of the call that failed, made on the file `failed_on`.
[[noreturn]] void replace_failed(const Rotation& rotation, const std::string& file_name,
                                 const std::string& temp_name, const std::string& failed_on, int error,
                                 RemovedAtStop& unfinished) {
  put_back_before_stop(rotation, file_name);
  unfinished.keep();
  fatal_file_stop(error, failed_on, REPLACE_FAILED, file_name.c_str(), temp_name.c_str());
}

// Sets the oldest backup aside under a new name of its own rather than deleting it, so that
// it can be put back until the new file is in place. Returns the name ("" when there is no
// oldest backup to keep).
std::string hold_oldest(const Rotation& rotation, const std::string& file_name, const std::string& temp_name,
                        RemovedAtStop& unfinished) {
  const std::string& oldest = rotation.backups.oldest;
  if (!port::file_exists(oldest)) {
    // Nothing to keep; whatever stands under the name (a directory) is passed over when it
    // cannot be removed for another reason than denied access.
    if (port::remove_file(oldest) == port::PORT_ACCESS_DENIED) {
      stop_file(port::last_error(), oldest, message_text(TXT_DENIED_REMOVING));
    }
    return "";
  }
  std::string held;
  {
    port::File place;
    if (!make_temp(file_name, &held, &place))
      replace_failed(rotation, file_name, temp_name, held, port::last_error(), unfinished);
  }
  const port::PortResult result = port::rename_file(oldest, held);
  if (result == port::PORT_OK) return held;
  const int error = port::last_error();
  (void)port::remove_file(held);
  if (result == port::PORT_ACCESS_DENIED) stop_file(error, oldest, message_text(TXT_DENIED_REMOVING));
  if (result != port::PORT_NOT_FOUND)
    replace_failed(rotation, file_name, temp_name, oldest, error, unfinished);
  return "";  // gone meanwhile
}

// Makes the newest backup a copy of the old file, for a file system without links: the copy is
// written under a temporary name, committed, and only then given the backup's name, so the
// backup is never a part of the file. Returns whether the copy failed for lack of access to
// rename it (`*error` the reason), after which the caller stops; any other failure stops here.
bool copy_to_newest(Rotation& rotation, const std::string& file_name, const std::string& temp_name,
                    int* error, RemovedAtStop& unfinished) {
  port::File copy;
  std::string copy_name;
  if (!make_temp(file_name, &copy_name, &copy)) {
    replace_failed(rotation, file_name, temp_name, copy_name, port::last_error(), unfinished);
  }
  rotation.copy = copy_name;
  (void)port::copy_permissions(file_name, copy);
  bool reading = false;
  if (port::copy_file_data(file_name, copy, &reading) != port::PORT_OK) {
    replace_failed(rotation, file_name, temp_name, reading ? file_name : copy_name, port::last_error(),
                   unfinished);
  }
  if (copy.sync() != port::PORT_OK)
    replace_failed(rotation, file_name, temp_name, copy_name, port::last_error(), unfinished);
  copy.close();
  const port::PortResult result = port::rename_file(rotation.copy, rotation.backups.newest);
  if (result == port::PORT_OK) {
    rotation.copy.clear();
    rotation.linked = true;
    return false;
  }
  *error = port::last_error();
  if (result != port::PORT_ACCESS_DENIED)
    replace_failed(rotation, file_name, temp_name, copy_name, *error, unfinished);
  return true;
}

// Rotates the backups and puts the new file in the old one's place. The old file gets its
// backup name as a second name before the new one is renamed over it, or, where the file
// system has no links, the backup is made as a copy of it, so the configuration file exists
// at every moment. A backup that does not exist is passed over; any other failure stops the
// run with every name put back on the file it had, so that a failed rewrite leaves the
// configuration file and its backups as they were.
void replace_config(const std::string& file_name, const std::string& temp_name, RemovedAtStop& unfinished) {
  Rotation rotation;
  rotation.backups = backup_names(file_name);
  const BackupNames& backups = rotation.backups;
  // A rename that does not happen for lack of access stops the run with the name of the file
  // that was to be moved; one that fails otherwise (not because there is nothing to move)
  // stops it as well, since going on would write over a backup that was not moved away.
  auto denied_renaming = [&](const std::string& moved, int error) {
    put_back_before_stop(rotation, file_name);
    stop_file(error, moved, message_text(TXT_DENIED_RENAMING));
  };
  auto rotate = [&](const std::string& from, const std::string& to, bool* moved) {
    const port::PortResult result = port::rename_file(from, to);
    if (result == port::PORT_OK) *moved = true;
    else if (result == port::PORT_ACCESS_DENIED) denied_renaming(from, port::last_error());
    else if (result != port::PORT_NOT_FOUND)
      replace_failed(rotation, file_name, temp_name, from, port::last_error(), unfinished);
  };

  rotation.held = hold_oldest(rotation, file_name, temp_name, unfinished);
  rotate(backups.middle, backups.oldest, &rotation.middle_moved);
  rotate(backups.newest, backups.middle, &rotation.newest_moved);

  port::PortResult result = port::link_file(file_name, backups.newest);
  if (result == port::PORT_EXISTS && port::remove_file(backups.newest) == port::PORT_OK) {
    result = port::link_file(file_name, backups.newest);
  }
  if (result == port::PORT_OK) {
    rotation.linked = true;
  } else {
    // A file system without links (or a link refused otherwise): the backup is a copy.
    std::string copy_name;
    int error = 0;
    if (copy_to_newest(rotation, file_name, temp_name, &error, unfinished)) {
      copy_name = rotation.copy;
      denied_renaming(copy_name, error);
    }
  }

  result = port::rename_file(temp_name, file_name);
  if (result == port::PORT_OK) {
    if (!rotation.held.empty()) (void)port::remove_file(rotation.held);
    return;
  }
  const int error = port::last_error();
  // The new file stays under its temporary name for the operator; the old file and its
  // backups keep or get back their own names.
  if (result == port::PORT_ACCESS_DENIED) {
    const bool all_back = put_back(rotation);
    unfinished.keep();
    log_message(all_back ? CONFIG_KEPT : CONFIG_KEPT_BACKUPS_NOT, file_name.c_str(), temp_name.c_str());
    fatal_file_stop(error, temp_name, message_text(TXT_DENIED_RENAMING), temp_name.c_str());
  }
  replace_failed(rotation, file_name, temp_name, temp_name, error, unfinished);
}

}  // namespace

std::string rewrite_date() {
  const std::tm t = port::local_time(port::now());
  return format_cut(DATE_TEXT_MAX, "%02d %s %04d  %02d:%02d:%02d", t.tm_mday,
                    port::month_abbreviation(t.tm_mon), t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
}

std::string new_base_name(std::string_view tag) {
  std::string name;
  for (char c : tag) {
    if (name.size() == BASE_NAME_MAX) break;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) name += c;
  }
  return name;
}

BackupNames backup_names(std::string_view file_name) {
  const size_t base = port::base_name_start(file_name);
  const size_t dot = file_name.rfind('.');
  std::string stem(file_name);
  std::string extension;
  if (dot != std::string_view::npos && dot >= base) {
    stem = file_name.substr(0, dot);
    extension = file_name.substr(dot + 1);
  }
  BackupNames names;
  names.newest = stem + ".!" + extension.substr(0, 2);
  names.middle = stem + ".!!" + extension.substr(0, 1);
  names.oldest = stem + ".!!!";
  return names;
}

namespace {

// The prefix of a regenerated EchoArea line: keyword, tag, path and flags as written in the
// old line, ending in a blank.
std::string echoarea_prefix(std::string_view line, size_t after_tag) {
  size_t p = skip_blanks(line, after_tag < line.size() ? after_tag : line.size());
  while (p < line.size() && !ends_word(line[p])) ++p;  // the path
  p = skip_blanks(line, p);
  while (p < line.size() && line[p] == '-') {
    while (p < line.size() && !ends_word(line[p])) ++p;
    p = skip_blanks(line, p);
  }
  std::string prefix(line.substr(0, p));
  if (p == 0 || !is_blank(line[p - 1])) prefix += ' ';
  return prefix;
}

// A text commented out as the removed area's lines are: behind REMOVED_PREFIX, on as many
// lines as it takes to keep each within what a reader takes, cut at blanks where there are
// any. Every line but the last ends with `line_end`.
void append_comment_lines(std::string& out, std::string_view text, std::string_view line_end) {
  const size_t room = LONGEST_WRITTEN_LINE - std::strlen(REMOVED_PREFIX);
  while (text.size() > room) {
    size_t cut = text.rfind(' ', room);
    if (cut == std::string_view::npos || cut == 0) cut = room;
    out += REMOVED_PREFIX;
    out += text.substr(0, cut);
    out += line_end;
    text = text.substr(cut);
    if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  }
  out += REMOVED_PREFIX;
  out += text;
}

// The comment block that replaces the line of a passthrough area left with only its uplink:
// the heading, the line with its feed, and the area's Info line, all commented out.
void write_removed_area(Config& config, std::string& out, const AreaEntry& area,
                        const std::string& line_with_feed, std::string_view line_end) {
  out += format_cut(HEADING_MAX, REMOVED_HEADING, rewrite_date().c_str());
  out += line_end;
  append_comment_lines(out, line_with_feed, line_end);
  out += line_end;
  log_message(message_text(TXT_REMOVED_PASSTHROUGH), area.tag.c_str());
  const std::string locks = format_keys(area.locks);
  append_info_line(out, REMOVED_PREFIX, area,
                   area.group != find_group_by_zone(config, area.nodes().front().zone), locks);
  out += line_end;
}

// The lines of an area's nodes after its feed, which `current` holds already when it was
// written (`node_on_line`). Each node is written relative to the node before it on the same
// line, and the first node of a new line relative to the own address `base`; own points are
// gathered in `points` for a line of their own.
void write_node_lines(Config& config, std::string& out, const AreaEntry& area, const NodeAddress& base,
                      const std::string& prefix, std::string current, bool node_on_line,
                      std::vector<std::string>* points, std::string_view line_end) {
  NodeAddress previous = node_on_line ? area.nodes().front() : base;
  for (size_t i = 1; i < area.nodes().size(); ++i) {
    const NodeAddress node = area.nodes()[i];
    if (own_point(config, node, base)) {
      points->push_back(point_text(node));
      continue;
    }
    const bool full = config.NodeFormat == NODE_FORMAT_LONG;
    std::string text = full ? format_address(node) : format_address_relative(&previous, node);
    if (current.size() + 1 + text.size() > line_limit(config)) {
      if (!node_on_line) {
        if (config.MaxLineLength == LONGEST_LINE) stop("%s", BIZARRE);
        config.MaxLineLength = LONGEST_LINE;
      } else {
        out += current;
        out += line_end;
        current = prefix;
        node_on_line = false;
        text = full ? format_address(node) : format_address_relative(&base, node);
      }
      // The first node of a line goes on it whatever MaxLineLength says, but never beyond what
      // a reader takes: a node that does not fit after the prefix fits nowhere.
      if (current.size() + text.size() > LONGEST_WRITTEN_LINE) stop("%s", BIZARRE);
    }
    if (node_on_line) current += ' ';
    current += text;
    node_on_line = true;
    previous = node;
  }
  if (node_on_line) {
    out += current;
    out += line_end;
  }
}

// The own points of an area, each ".%u " of `points`, after the prefix, with the last blank
// left out: on one line however long MaxLineLength is, but on further lines with the same
// prefix where one line would be longer than a reader takes.
void write_points_lines(std::string& out, const std::string& prefix, const std::vector<std::string>& points,
                        std::string_view line_end) {
  if (points.empty()) return;
  std::string current = prefix;
  bool point_on_line = false;
  for (const std::string& point : points) {
    // Each point is written with its blank; the last blank of a line is taken off.
    if (point_on_line && current.size() + point.size() - 1 > LONGEST_WRITTEN_LINE) {
      current.pop_back();
      out += current;
      out += line_end;
      current = prefix;
      point_on_line = false;
    }
    if (current.size() + point.size() - 1 > LONGEST_WRITTEN_LINE)
      stop("%s", message_text(TXT_LINE_TOO_SHORT));
    current += point;
    point_on_line = true;
  }
  current.pop_back();
  out += current;
  out += line_end;
}

}  // namespace

std::optional<RemovalRequest> rewrite_echoarea_line(Config& config, std::string& out, AreaEntry& area,
                                                    std::string_view line, size_t after_tag,
                                                    std::string_view line_end) {
  const NodeAddress base = area_own_address(config, area);
  const std::string prefix = echoarea_prefix(line, after_tag);
  area.state = AREA_WRITTEN;
  if (area.nodes().empty()) {
    // The blank put after the flags is left out where the line would otherwise be longer
    // than a reader takes; a prefix longer than that as the old line wrote it is not written.
    std::string_view line_alone = prefix;
    const bool blank_added = line.substr(0, prefix.size()) != prefix;
    if (line_alone.size() > LONGEST_WRITTEN_LINE && blank_added) line_alone.remove_suffix(1);
    if (line_alone.size() > LONGEST_WRITTEN_LINE) stop("%s", message_text(TXT_LINE_TOO_SHORT));
    out += line_alone;
    out += line_end;
    return std::nullopt;
  }

  // The feed first; own points go on a line of their own, so a point that is not on the
  // line is never the reference of a relative address.
  std::vector<std::string> points;
  std::string current = prefix;
  bool node_on_line = false;
  const NodeAddress feed = area.nodes().front();
  if (own_point(config, feed, base)) {
    points.push_back(point_text(feed));
  } else {
    const std::string text =
        config.NodeFormat == NODE_FORMAT_SHORT ? format_address_relative(&base, feed) : format_address(feed);
    if (prefix.size() + text.size() > line_limit(config)) {
      if (config.MaxLineLength == LONGEST_LINE) stop("%s", message_text(TXT_LINE_TOO_SHORT));
      config.MaxLineLength = LONGEST_LINE;
      // Even a line of the longest length must be one that every reader takes whole.
      if (prefix.size() + text.size() > LONGEST_WRITTEN_LINE) stop("%s", message_text(TXT_LINE_TOO_SHORT));
    }
    current += text;
    node_on_line = true;
  }

  if (UplinkEntry* uplink = removal_uplink(config, area)) {
    write_removed_area(config, out, area, current, line_end);
    return RemovalRequest{area.group, area.tag.str(), uplink};
  }

  write_node_lines(config, out, area, base, prefix, std::move(current), node_on_line, &points, line_end);
  write_points_lines(out, prefix, points, line_end);
  return std::nullopt;
}

namespace {

// Whether `name` (in the directory of `file_name`) is a temporary file of a rewrite of
// `file_name`: exactly its name, TEMP_NAME_PART and six letters and digits.
bool is_leftover(std::string_view name, std::string_view file_name) {
  const std::string start = temp_name_start(std::string(file_name));
  if (name.size() != start.size() + TEMP_UNIQUE_LENGTH || name.substr(0, start.size()) != start) return false;
  for (const char c : name.substr(start.size())) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Removes the temporary files that an earlier rewrite of `file_name`, killed on the way, left
// beside it; each removal is logged. Only called under the run lock, so no rewrite is making
// such a file meanwhile.
void remove_leftovers(const std::string& file_name) {
  const std::string directory = directory_of(file_name);
  std::vector<port::DirEntry> entries;
  if (port::list_directory(directory + "*", false, &entries) != port::PORT_OK) return;
  for (const port::DirEntry& entry : entries) {
    if (entry.directory || !is_leftover(entry.name, file_name)) continue;
    const std::string path = directory + entry.name;
    if (port::remove_file(path) == port::PORT_OK) log_message(LEFTOVER_REMOVED, path.c_str());
  }
}

// The old file: the reader's copy while the file is still what was read, else the file read
// whole anew.
struct OldFile {
  FileBytes read;
  const KeptText* kept = nullptr;  // the reader's copy, when the file is still what was read
  std::string_view text() const { return kept != nullptr ? kept->bytes.text() : read.text(); }
};

// The file's bytes are compared with the reader's copy in pieces of this size.
constexpr size_t COMPARE_PIECE = size_t{1} << 20;

// The text the reader kept of the file, when the file (its version `now`, read from where `in`
// stands: its start) still holds those bytes. A kept text whose version vouches that the file
// is unchanged is taken without reading the file. Otherwise the file is read through a small
// buffer and compared with the kept text of its length, so that no second copy of a large
// file is made. None when neither shows the bytes the same, and `in` is back at its start.
const KeptText* kept_copy(Config& config, SharedFile& in, const port::FileVersion& now,
                          const std::string& file_name) {
  const uint64_t length = now.size;
  const KeptText* found = nullptr;
  for (const KeptText& kept : config.texts) {
    if (kept.bytes.size != length || length == 0) continue;
    if (unchanged_since(kept.version, now)) return &kept;
    if (found == nullptr) found = &kept;
  }
  if (found == nullptr) return nullptr;
  const std::string_view text = found->bytes.text();
  const std::unique_ptr<char[]> piece = std::make_unique_for_overwrite<char[]>(COMPARE_PIECE);
  size_t done = 0;
  bool same = true;
  for (;;) {
    size_t got = 0;
    const port::PortResult result = in.file.read_raw(piece.get(), COMPARE_PIECE, &got);
    if (result != port::PORT_OK && result != port::PORT_SHORT)
      stop_file(port::last_error(), file_name, message_text(TXT_NO_EXISTING_CONFIG));
    same = done + got <= text.size() && std::memcmp(piece.get(), text.data() + done, got) == 0;
    done += got;
    if (!same || result == port::PORT_SHORT) break;
  }
  if (same && done == text.size()) return found;
  if (in.file.seek(0) != port::PORT_OK)
    stop_file(port::last_error(), file_name, message_text(TXT_NO_EXISTING_CONFIG));
  return nullptr;
}

OldFile read_old_config(Config& config, const std::string& file_name) {
  SharedFile in;
  if (!open_shared(config.sharing_flag, file_name, "rb", port::SHARE_DENY_NONE, &in)) {
    stop_file(port::last_error(), file_name, message_text(TXT_NO_EXISTING_CONFIG));
  }
  port::FileVersion now;
  if (in.file.version(&now) != port::PORT_OK)
    stop_file(port::last_error(), file_name, message_text(TXT_NO_EXISTING_CONFIG));
  OldFile old;
  old.kept = kept_copy(config, in, now, file_name);
  if (old.kept == nullptr && !read_file_bytes(in.file, &old.read)) {
    stop_file(port::last_error(), file_name, message_text(TXT_NO_EXISTING_CONFIG));
  }
  return old;
}

// What the rewrite does with a line that it does not copy as it stands, or may not.
enum LineKind : uint8_t {
  LINE_CUT,       // copied up to its Ctrl-Z
  LINE_ECHOAREA,  // an EchoArea line of an area that is changed or written already
  LINE_INFO,      // an Info line of such an area
};

// Such a line: where it stands in the old file (with its line end), and, once the lines
// that take its place are made, where they end in the generated text.
struct MarkedLine {
  size_t start = 0;
  size_t size = 0;
  LineKind kind = LINE_CUT;
  AreaEntry* area = nullptr;
  size_t after_tag = 0;
  size_t generated_end = 0;
};

// What the lines of the old file are, found before anything is written: every EchoArea line
// must name an area that was read, and an Info line is left out only for an area whose lines
// the rewrite writes itself (a removed one or a new one), so every other area keeps its group
// and locks. Every line that is not marked is copied byte for byte; an untouched area is
// only looked up.
struct OldLines {
  std::string_view text;
  std::string line_end;  // of the rewriter's own lines
  bool had_ctrl_z = false;
  std::vector<MarkedLine> marked;                  // in the order of the file
  std::unordered_set<const AreaEntry*> in_file;    // marked areas with an EchoArea line
  std::unordered_set<const AreaEntry*> with_info;  // marked areas with an Info line

  bool writes_own_info(const Config& config, const AreaEntry& area) const {
    return area.state != AREA_UNCHANGED && (!in_file.count(&area) || removal_uplink(config, area) != nullptr);
  }
};

// The line end of the rewriter's own lines: CR LF when the old file's first line ends so.
std::string line_end_of(std::string_view text) {
  const size_t lf = text.find('\n');
  return lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
}

// What one line (its text, without its line end) names: the area of an EchoArea line, with
// the tag and where it ends, or the area of an Info line; none for any other line. An EchoArea
// line of a tag that was not read names no area.
struct NamedArea {
  AreaEntry* area = nullptr;
  LineKind kind = LINE_CUT;
  std::string_view tag;
  size_t after_tag = 0;
};

NamedArea area_named(std::string_view text, AreaFinder& finder) {
  NamedArea named;
  const size_t after_tag = echoarea_tag(text, &named.tag);
  if (after_tag != std::string_view::npos) {
    named.area = finder.find(named.tag);
    named.kind = LINE_ECHOAREA;
    named.after_tag = after_tag;
  } else if ((named.area = info_area(text, finder)) != nullptr) {
    named.kind = LINE_INFO;
  }
  return named;
}

// Marks `line` as the line of the area it names, when that area changed.
void mark_changed_area(const NamedArea& named, MarkedLine* line, OldLines* file) {
  if (named.area == nullptr || named.area->state == AREA_UNCHANGED) return;
  line->kind = named.kind;
  line->area = named.area;
  line->after_tag = named.after_tag;
  (named.kind == LINE_ECHOAREA ? file->in_file : file->with_info).insert(named.area);
}

OldLines classify_lines(Config& config, std::string_view old) {
  OldLines file;
  file.text = old;
  file.line_end = line_end_of(old);
  AreaFinder finder(config);
  // The first Ctrl-Z at or after the line looked at (npos for none).
  size_t ctrl_z = old.find(CTRL_Z);
  file.had_ctrl_z = ctrl_z != std::string_view::npos;
  for (size_t start = 0; start < old.size();) {
    const size_t lf = old.find('\n', start);
    const size_t end = lf == std::string_view::npos ? old.size() : lf + 1;
    const std::string_view raw = old.substr(start, end - start);
    MarkedLine line{start, end - start, LINE_CUT, nullptr, 0, 0};
    const bool cut = ctrl_z < end;
    if (cut) ctrl_z = old.find(CTRL_Z, end);
    const std::string_view text = cut ? copied_line(raw).text : split_line_end(raw).text;
    const NamedArea named = area_named(text, finder);
    if (named.kind == LINE_ECHOAREA && named.area == nullptr) {
      stop(message_text(TXT_AREA_CREATED_BY_OTHER), std::string(named.tag).c_str());
    }
    mark_changed_area(named, &line, &file);
    if (cut || line.area != nullptr) file.marked.push_back(line);
    start = end;
  }
  return file;
}

// The same marks for a file that is still the text the reader kept, found from the lines the
// reader noted for each area rather than by looking at every line of the file: only the lines
// of the areas that changed are looked at, each to make sure that it is the line the reader
// took it for. None when that cannot be done so (a line read in pieces, a Ctrl-Z in the file,
// or a noted line that is not what the classification takes it for): the caller classifies
// every line then.
std::optional<OldLines> classify_noted_lines(Config& config, const KeptText& kept) {
  const std::string_view old = kept.bytes.text();
  if (!kept.lines_complete || kept.has_ctrl_z) return std::nullopt;
  OldLines file;
  file.text = old;
  file.line_end = line_end_of(old);
  AreaFinder finder(config);
  for (const AreaLine& noted : kept.area_lines) {
    AreaEntry* area = noted.area;
    if (area->state == AREA_UNCHANGED) continue;
    const size_t lf = old.find('\n', noted.start);
    const size_t end = lf == std::string_view::npos ? old.size() : lf + 1;
    const std::string_view text = split_line_end(old.substr(noted.start, end - noted.start)).text;
    const NamedArea named = area_named(text, finder);
    if (named.area != area || (named.kind == LINE_INFO) != noted.info) return std::nullopt;
    MarkedLine line{noted.start, end - noted.start, LINE_CUT, nullptr, 0, 0};
    mark_changed_area(named, &line, &file);
    file.marked.push_back(line);
  }
  return file;
}

// The lines that take the place of a marked line: copied as they stand up to a Ctrl-Z, except
// the EchoArea lines of changed areas (regenerated, their removal requests gathered in
// `rewritten`), the further lines of areas written already, and the Info lines of areas that
// get new ones.
void generate_line(Config& config, std::string& out, const OldLines& file, const MarkedLine& marked,
                   RewriteResult* rewritten) {
  const CopiedLine line = copied_line(file.text.substr(marked.start, marked.size));
  bool copy = true;
  if (marked.kind == LINE_ECHOAREA) {
    if (marked.area->state == AREA_WRITTEN) {
      copy = false;
    } else if (marked.area->state == AREA_CHANGED) {
      AreaEntry& area = *marked.area;
      const bool kept = removal_uplink(config, area) == nullptr;
      if (std::optional<RemovalRequest> removal =
              rewrite_echoarea_line(config, out, area, line.text, marked.after_tag, file.line_end)) {
        rewritten->removals.push_back(std::move(*removal));
      }
      if (kept && !file.with_info.count(&area) && group_needs_info_line(config, area)) {
        append_info_line(out, "", area, true, format_keys(area.locks));
        out += file.line_end;
      }
      copy = false;
    }
  } else if (marked.kind == LINE_INFO) {
    copy = !file.writes_own_info(config, *marked.area);
  }
  if (copy) {
    out += line.text;
    out += line.end;
  }
}

// The block of new areas at the end: a heading, then each area still AREA_CHANGED (one that
// has no line in the file) with its new message base.
void write_new_areas(Config& config, std::string& out, const std::string& line_end,
                     RewriteResult* rewritten) {
  unsigned counter = 10000;
  bool heading = false;
  for (const auto& area : config.AreaList) {
    if (area->state != AREA_CHANGED) continue;
    if (!heading) {
      out += line_end;
      out += DASHES;
      out += line_end;
      out += format_cut(HEADING_MAX, ADDED_HEADING, rewrite_date().c_str());
      out += line_end;
      out += DASHES;
      out += line_end;
      heading = true;
    }
    write_new_area(config, out, *area, line_end, &counter);
    ++rewritten->new_areas;
  }
}

// Everything of the new file that is not copied from the old one, in the order of the file:
// the lines that take the place of each marked line (each one's end noted in it), then the
// new areas and the Ctrl-Z that ends a file which had one. All of it is made before the first
// byte is written, so that what the rewrite logs, creates or stops for comes before any
// write, whatever the size of the file.
std::string generate(Config& config, OldLines& file, RewriteResult* rewritten) {
  std::string out;
  for (MarkedLine& marked : file.marked) {
    generate_line(config, out, file, marked, rewritten);
    marked.generated_end = out.size();
  }
  write_new_areas(config, out, file.line_end, rewritten);
  if (file.had_ctrl_z) out += CTRL_Z;
  return out;
}

// Writes the new file: each run of lines between marked ones straight from the old file, each
// marked line's replacement, then the end of the generated text.
void write_new_file(Output& output, const OldLines& file, std::string_view generated) {
  size_t copied = 0;  // in the old file
  size_t generated_from = 0;
  for (const MarkedLine& marked : file.marked) {
    output.add(file.text.substr(copied, marked.start - copied));
    output.add(generated.substr(generated_from, marked.generated_end - generated_from));
    copied = marked.start + marked.size;
    generated_from = marked.generated_end;
  }
  output.add(file.text.substr(copied));
  output.add(generated.substr(generated_from));
  output.flush();
}

}  // namespace

void remove_rewrite_leftovers(const std::string& config_name) {
  std::string file_name;
  (void)port::resolve_links(config_name, &file_name);
  remove_leftovers(file_name);
}

RewriteResult rewrite_config(Config& config, const std::string& config_name, const RewriteOptions& options) {
  // A configuration that is a symbolic link: the file it points to is rewritten in its own
  // directory, with its backups beside it, and the link stays.
  std::string file_name;
  (void)port::resolve_links(config_name, &file_name);
  if (options.run_lock_held) remove_rewrite_leftovers(config_name);
  // A file that nobody may write is the operator's protection: it is left as it is, even
  // where this run (as the superuser) could replace it.
  if (port::write_protected(file_name)) stop_file(EACCES, file_name, message_text(TXT_DENIED_RENAMING));

  RewriteResult rewritten;
  const OldFile old = read_old_config(config, file_name);
  std::optional<OldLines> noted;
  if (old.kept != nullptr && options.noted_lines_allowed) noted = classify_noted_lines(config, *old.kept);
  rewritten.took_noted_lines = noted.has_value();
  OldLines file = noted ? std::move(*noted) : classify_lines(config, old.text());

  port::File temp;
  std::string temp_name;
  if (!make_temp(file_name, &temp_name, &temp)) {
    stop_file(port::last_error(), temp_name, message_text(TXT_NO_NEW_CONFIG), file_name);
  }
  RemovedAtStop unfinished(temp_name);
  (void)port::copy_permissions(file_name, temp);  // a file holding passwords stays as private
  {
    // Other tasks that lock the new file's first bytes wait until it is written.
    port::RegionLock lock(temp, 0, 2 * static_cast<uint64_t>(old.text().size()), config.sharing_flag);
    const std::string generated = generate(config, file, &rewritten);
    Output output(temp, temp_name, file_name);
    write_new_file(output, file, generated);
  }
  if (temp.sync() != port::PORT_OK) {
    stop_file(port::last_error(), temp_name, message_text(TXT_NO_NEW_CONFIG), file_name);
  }
  temp.close();

  replace_config(file_name, temp_name, unfinished);
  unfinished.keep();
  (void)port::sync_directory(directory_of(file_name));
  return rewritten;
}
