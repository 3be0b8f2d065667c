#include "config/reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/exit.h"
#include "base/log.h"
#include "base/messages.h"
#include "config/address.h"
#include "config/byte_scan.h"
#include "config/command_args.h"
#include "config/letter_case.h"
#include "config/model.h"
#include "config/text.h"
#include "msgbase/msgbase.h"
#include "port/port.h"

namespace {

constexpr const char* PIECE_SEPARATORS = "\t\n\f\v";

// The log level of a run whose configuration sets none, or none that is good.
constexpr uint8_t LOG_LEVEL_FALLBACK = 1;
// The line length at which the rewriter splits EchoArea lines when none is set.
constexpr uint16_t DEFAULT_MAX_LINE_LENGTH = 2047;
// MsgSize is given in kilobytes; the limit is that less some room for what follows the text.
constexpr uint32_t KILOBYTE = 1024;
constexpr uint32_t MSG_SIZE_ROOM = 20;
// The MsgSize of a run that sets none: no message is ever split.
constexpr uint32_t UNLIMITED_MSG_SIZE = 0xFFFFFFFFu;

// A configuration file that could not be read to its end; the line is the last one read.
constexpr const char* CONFIG_READ_FAILED = "!Unable to read config file `%s' after line %d";

constexpr const char* SAVESENT_WARNING = "WARNING! `SaveSent' is superceded by MSGFLAG and/or FILEFLAG\n";

// Takes the words of a line one by one. As with a tokenizer that ends each word by
// overwriting its separator, the one separator that ends a word is consumed with it; the
// rest of the line after a word therefore starts just past that separator.
class Words {
 public:
  explicit Words(std::string_view line) : line_(line) {}

  std::optional<std::string> next(const char* separators = WORD_SEPARATORS) {
    std::optional<std::string_view> word = next_view(separators);
    if (!word) return std::nullopt;
    return std::string(*word);
  }
  // The next word as a view into the line.
  std::optional<std::string_view> next_view(const char* separators = WORD_SEPARATORS) {
    if (separators == WORD_SEPARATORS) {
      while (pos_ < line_.size() && is_word_separator(line_[pos_])) ++pos_;
      if (pos_ >= line_.size()) return std::nullopt;
      const size_t start = pos_;
      pos_ = word_end(line_, pos_);
      const std::string_view word = line_.substr(start, pos_ - start);
      if (pos_ < line_.size()) ++pos_;  // the separator that ended the word
      return word;
    }
    return next_view_by([separators](char c) { return c != '\0' && std::strchr(separators, c) != nullptr; });
  }
  // The line from the start of `word` (a word this gave) to its end.
  std::string_view rest_from(std::string_view word) const {
    return line_.substr(static_cast<size_t>(word.data() - line_.data()));
  }

 private:
  template <typename Separates>
  std::optional<std::string_view> next_view_by(Separates separates) {
    while (pos_ < line_.size() && separates(line_[pos_])) ++pos_;
    if (pos_ >= line_.size()) return std::nullopt;
    const size_t start = pos_;
    while (pos_ < line_.size() && !separates(line_[pos_])) ++pos_;
    const std::string_view word = line_.substr(start, pos_ - start);
    if (pos_ < line_.size()) ++pos_;  // the separator that ended the word
    return word;
  }

  std::string_view line_;
  size_t pos_ = 0;
};

// The configuration text being read, as the model keeps it (none outside read_config); where
// the line being read begins in it is reader.kept_line_start (npos for a piece of a long line):
// an EchoArea line that lies in it may leave its node words there to be read when they are
// needed.
std::string_view kept_text(const ConfigReader& reader) {
  return reader.kept_entry != nullptr ? reader.kept_entry->bytes.text() : std::string_view();
}

// Notes that the line being read names `area`, for the rewrite.
void note_area_line(ConfigReader& reader, AreaEntry* area, bool info) {
  if (reader.kept_entry != nullptr && reader.kept_line_start != std::string_view::npos) {
    reader.kept_entry->area_lines.push_back(AreaLine{area, reader.kept_line_start, info});
  }
}

// Logs a message that ends in "(%s: %3d)" with the current file name and line number.
template <typename... Args>
void complain(ConfigReader& reader, const char* format, const Args&... args) {
  log_message(format, args..., reader.file_name.c_str(), reader.line_number);
}

template <typename... Args>
[[noreturn]] void complain_fatal(ConfigReader& reader, const char* format, const Args&... args) {
  fatal_stop(format, args..., reader.file_name.c_str(), reader.line_number);
}

// "*Missing parameter for %s": the directive word without its `#` (the echomail processor's
// keywords NetArea and EchoArea have none to drop); a fatal stop.
[[noreturn]] void missing(ConfigReader& reader, std::string_view word) {
  if (!word.empty() && word[0] == '#') word.remove_prefix(1);
  complain_fatal(reader, message_text(TXT_MISSING_PARAMETER), std::string(word).c_str());
}

std::string required_word(ConfigReader& reader, Words& words, std::string_view keyword) {
  std::optional<std::string> word = words.next();
  if (!word) missing(reader, keyword);
  return *word;
}

std::string_view required_view(ConfigReader& reader, Words& words, std::string_view keyword) {
  std::optional<std::string_view> word = words.next_view();
  if (!word) missing(reader, keyword);
  return *word;
}

GroupEntry* current_group_or_stop(ConfigReader& reader, std::string_view keyword) {
  if (reader.current_group == nullptr) {
    complain_fatal(reader, message_text(TXT_MISPLACED_GROUP), std::string(keyword).c_str());
  }
  return reader.current_group;
}

// Whether the next word is `value`, without regard to case.
bool next_word_is(Words& words, const char* value) {
  const std::optional<std::string> word = words.next();
  return word && same_text(*word, value);
}

// An address read with the primary address as its default, once there is one.
NodeAddress parse_from_primary(ConfigReader& reader, std::string_view text) {
  if (reader.config.AddressList.empty()) return parse_address(text, nullptr);
  const NodeAddress primary = reader.config.AddressList.front();
  return parse_address(text, &primary);
}

// A decimal number as the C library reads it: leading blanks, a sign, digits.
long read_number(const std::string& word) { return std::strtol(word.c_str(), nullptr, 10); }

// A text of several words: the first word, then the rest of the line split only at tabs
// and line ends, each piece after one blank. A text longer than the usual 155 characters is
// kept whole: a rescan command cut short would run something the operator never wrote.
std::optional<std::string> several_words(Words& words) {
  std::optional<std::string> text = words.next();
  if (!text) return std::nullopt;
  while (std::optional<std::string> piece = words.next(PIECE_SEPARATORS)) {
    *text += ' ';
    *text += *piece;
  }
  return text;
}

void set_log_level(ConfigReader& reader, Words& words, std::string_view keyword) {
  std::optional<std::string> word = words.next();
  if (!word) {
    reader.config.LogLevel = LOG_LEVEL_FALLBACK;
    complain(reader, message_text(TXT_MISSING_PARAMETER), std::string(keyword).c_str());
    return;
  }
  const uint8_t level = static_cast<uint8_t>(read_number(*word));
  if (level > LOG_LEVEL_MAX) {
    reader.config.LogLevel = LOG_LEVEL_FALLBACK;
    complain(reader, message_text(TXT_BAD_PARAMETER), std::string(keyword).c_str());
  } else {
    reader.config.LogLevel = level;
  }
}

void add_flags(ConfigReader& reader, Words& words, std::string_view keyword, uint16_t* flags) {
  while (std::optional<std::string> word = words.next()) {
    if ((*word)[0] == ';') break;
    switch ((*word)[0]) {
      case 'P':
      case 'p': *flags |= ATTR_PRIVATE; break;
      case 'C':
      case 'c': *flags |= ATTR_CRASH; break;
      case 'K':
      case 'k': *flags |= ATTR_KILL_SENT; break;
      case 'H':
      case 'h': *flags |= ATTR_HOLD; break;
      default:
        complain(reader, message_text(TXT_BAD_FLAG), std::string(keyword).c_str(), word->c_str());
        break;
    }
  }
}

void read_address_line(ConfigReader& reader, Words& words) {
  while (std::optional<std::string> word = words.next()) {
    if ((*word)[0] == ';') break;
    reader.config.AddressList.push_back(parse_from_primary(reader, *word));
  }
}

void read_netarea_line(ConfigReader& reader, Words& words, std::string_view keyword) {
  if (reader.config.NetmailPath) return;  // only the first NetArea counts, and -N comes first
  required_word(reader, words, keyword);  // the tag is passed over
  std::string path = required_word(reader, words, keyword);
  uint16_t type = AREA_DOTMSG;
  if (std::optional<std::string> flag = words.next(); flag && (*flag)[0] == '-' && flag->size() > 1) {
    if ((*flag)[1] == '$') type = AREA_SQUISH;
    else if ((*flag)[1] == 'f' || (*flag)[1] == 'F') type = AREA_DOTMSG;
  }
  if (type == AREA_DOTMSG) path = port::with_separator(path);
  reader.config.NetmailType = type;
  reader.config.NetmailPath = path;
  if (reader.observer) reader.observer->setting_read(KEYWORD_NETAREA);
}

// The tier of the check of node words: the best this processor has whose blocks are within the
// reader's limit.
ScanTier node_words_tier(const ConfigReader& reader) {
  ScanTier tier = best_scan_tier();
  while (tier > SCAN_SCALAR && node_words_block_size(tier) > reader.node_block_limit) {
    tier = static_cast<ScanTier>(tier - 1);
  }
  return tier;
}

void read_echoarea_line(ConfigReader& reader, Words& words, std::string_view keyword) {
  const std::string_view tag = required_view(reader, words, keyword);
  // The hash taken for the slot asked for ahead, when it was of this very word.
  const uint64_t hash = tag.data() == reader.this_tag.data() && tag.size() == reader.this_tag.size()
                            ? reader.this_tag_hash
                            : tag_hash(tag);
  AreaEntry* area = find_or_create_area(reader.config, tag, hash);
  note_area_line(reader, area, false);
  if (reader.observer) reader.observer->echo_area_read(*area);
  // The path, which the model does not keep. A line without one names the area only; it
  // still gets its group from the zone of its own address below.
  const bool has_path = words.next_view().has_value();

  std::optional<std::string_view> word;
  while (has_path && (word = words.next_view()) && (*word)[0] == '-') {
    if (*word == "-0") {
      area->passthrough = true;
    } else if (word->size() >= 2 && ((*word)[1] == 'p' || (*word)[1] == 'P')) {
      // Most areas of a hub that use -p use the same few: the address of the last one read
      // serves again for the same text.
      const std::string_view text = word->substr(2);
      if (text != reader.primary_text || reader.config.AddressList.size() != reader.primary_addresses) {
        NodeAddress primary = parse_address(text, nullptr);
        bool matched = true;
        if (primary.zone == 0) {
          matched = false;
          for (const NodeAddress& own : reader.config.AddressList) {
            if (own.net == primary.net && own.node == primary.node) {
              primary.zone = own.zone;
              matched = true;
              break;
            }
          }
        }
        reader.primary_text.assign(text);
        reader.primary_addresses = reader.config.AddressList.size();
        reader.primary = primary;
        reader.primary_matched = matched;
      }
      if (!reader.primary_matched) log_message(message_text(TXT_PRIMARY_NOT_AKA), area->tag.c_str());
      area->primary = reader.primary;
    }
    // Every other flag belongs to the echomail processor.
  }

  std::optional<NodeAddress> previous;
  if (area->primary) previous = area->primary;
  else if (!reader.config.AddressList.empty()) previous = reader.config.AddressList.front();
  if (area->group == nullptr && previous) area->group = find_group_by_zone(reader.config, previous->zone);
  if (!word) return;

  // The node words. Each is checked here, so that a malformed one stops the run as it always
  // did; when all are plain addresses the list itself is made when the area's nodes are first
  // needed, unless something watches each node as it is read or the line is not part of the
  // kept text.
  const NodeText text{words.rest_from(*word), previous.value_or(NodeAddress{}), previous.has_value(),
                      reader.config.Sort};
  const std::string_view kept = kept_text(reader);
  const bool keep = reader.observer == nullptr && !reader.node_lists_at_once && !kept.empty() &&
                    text.words.data() >= kept.data() &&
                    text.words.data() + text.words.size() <= kept.data() + kept.size();
  if (keep && plain_address_words(text.words, node_words_tier(reader))) {
    NodeAddress first;
    (void)read_address(*word, previous ? &*previous : nullptr, &first);
    defer_node_text(reader.config, *area, text, first);
    return;
  }
  // Any other line's nodes go into the list one by one, so that a malformed node stops the
  // run with the nodes before it in the list, as always.
  for (; word; word = words.next_view()) {
    NodeAddress node;
    if (read_address(*word, previous ? &*previous : nullptr, &node).error != ADDRESS_READ_OK) {
      node = parse_address(*word, previous ? &*previous : nullptr);  // stops with the message
    }
    if (reader.config.Sort) insert_node_sorted(reader.config, *area, node);
    else append_node(reader.config, *area, node);
    if (reader.observer) reader.observer->area_node_read(*area, node);
    previous = node;
  }
}

void read_user_line(ConfigReader& reader, Words& words, std::string_view keyword) {
  auto user = std::make_unique<UserEntry>();
  user->addresses.push_back(parse_from_primary(reader, required_word(reader, words, keyword)));
  std::optional<std::string> password = words.next();
  if (!password && reader.observer == nullptr) missing(reader, keyword);
  user->password = password.value_or(std::string());
  bool named = false;
  while (std::optional<std::string> word = words.next()) {
    if ((*word)[0] == '@') {
      user->addresses.push_back(parse_address(std::string_view(*word).substr(1), nullptr));
    } else if ((*word)[0] == '#') {
      user->name = blanks_for_underscores(word->substr(1));
      named = true;
    } else {
      user->keys = parse_keys(std::string_view(*word));
    }
  }
  if (!named) user->name = message_text(TXT_SYSOP_NAME);
  if (reader.observer) reader.observer->user_read(*user);
  reader.config.UserList.push_back(std::move(user));
}

void read_zones(ConfigReader& reader, Words& words, std::string_view keyword) {
  GroupEntry* group = current_group_or_stop(reader, keyword);
  while (std::optional<std::string> word = words.next()) {
    if (group->zone_count >= GroupEntry::MAX_ZONES) {
      complain(reader, message_text(TXT_MAX_ZONES), group->name.c_str());
      return;
    }
    group->zones[group->zone_count++] = static_cast<uint16_t>(read_number(*word));
    if (group->zone_count == GroupEntry::MAX_ZONES) {
      complain(reader, message_text(TXT_MAX_ZONES), group->name.c_str());
      return;
    }
  }
}

void read_info(ConfigReader& reader, Words& words, std::string_view keyword) {
  std::string tag = required_word(reader, words, keyword);
  AreaEntry* area = find_or_create_area(reader.config, tag);
  note_area_line(reader, area, true);
  if (reader.observer) reader.observer->info_read(*area);
  while (std::optional<std::string> word = words.next()) {
    if ((*word)[0] == '@') {
      const std::string name = word->substr(1);
      area->group = find_group_by_name(reader.config, name);
      if (area->group == nullptr) {
        complain(reader, message_text(TXT_GROUP_UNKNOWN_DEFINING), name.c_str(), area->tag.c_str());
      }
    } else {
      area->locks = parse_keys(std::string_view(*word));
    }
  }
}

void read_block_info(ConfigReader& reader, Words& words) {
  while (std::optional<std::string> word = words.next()) {
    if ((*word)[0] == '@') {
      const std::string name = word->substr(1);
      reader.config.BlockGroup = find_group_by_name(reader.config, name);
      if (reader.config.BlockGroup == nullptr)
        complain(reader, message_text(TXT_GROUP_UNKNOWN_BLOCK), name.c_str());
    } else {
      reader.config.BlockLocks = parse_keys(std::string_view(*word));
    }
  }
}

void set_text(ConfigReader& reader, Words& words, std::string_view keyword,
              std::optional<std::string>* setting, Keyword which) {
  *setting = required_word(reader, words, keyword);
  if (reader.observer) reader.observer->setting_read(which);
}

void set_keys(ConfigReader& reader, Words& words, std::string_view keyword, KeySet* setting) {
  *setting = parse_keys(std::string_view(required_word(reader, words, keyword)));
}

// The lines of a group block: #Group opens it, #Zones, #AutoLocks, #AutoFlags, #EList and
// #Uplink describe the group it is in, #EndGroup closes it.
void read_group_line(ConfigReader& reader, Keyword index, Words& words, std::string_view keyword) {
  switch (index) {
    case KEYWORD_GROUP: {
      auto group = std::make_unique<GroupEntry>();
      group->name = required_word(reader, words, keyword);
      if (std::optional<std::string> mark = words.next(); mark && (*mark)[0] == '*') {
        reader.config.DefaultGroup = group.get();
      }
      reader.current_group = group.get();
      if (reader.observer) reader.observer->group_line_read(KEYWORD_GROUP, *group);
      reader.config.GroupList.push_back(std::move(group));
      break;
    }
    case KEYWORD_ZONES: read_zones(reader, words, keyword); break;
    case KEYWORD_AUTOLOCKS: {
      GroupEntry* group = current_group_or_stop(reader, keyword);
      group->auto_locks = required_word(reader, words, keyword);
      break;
    }
    case KEYWORD_AUTOFLAGS: {
      GroupEntry* group = current_group_or_stop(reader, keyword);
      group->auto_flags = blanks_for_underscores(required_word(reader, words, keyword));
      break;
    }
    case KEYWORD_ELIST: {
      GroupEntry* group = current_group_or_stop(reader, keyword);
      group->elist = required_word(reader, words, keyword);
      if (reader.observer) reader.observer->group_line_read(KEYWORD_ELIST, *group);
      break;
    }
    case KEYWORD_UPLINK: {
      GroupEntry* group = current_group_or_stop(reader, keyword);
      UplinkEntry uplink;
      std::string address = required_word(reader, words, keyword);
      uplink.address = parse_address(address, nullptr);
      uplink.password = required_word(reader, words, keyword);
      uplink.list_file = required_word(reader, words, keyword);
      // An optional fourth word, written as the name word of #User, names the uplink's area
      // manager. Any other fourth word is passed over, as it always was; a `#` with no name
      // after it would address the requests to nobody.
      if (std::optional<std::string> name = words.next(); name && (*name)[0] == '#') {
        if (name->size() == 1) missing(reader, keyword);
        uplink.robot_name = blanks_for_underscores(name->substr(1));
      }
      group->uplinks.push_back(std::move(uplink));
      if (reader.observer) reader.observer->group_line_read(KEYWORD_UPLINK, *group);
      break;
    }
    case KEYWORD_ENDGROUP: reader.current_group = nullptr; break;
    default: break;
  }
}

// #NodeFormat LONG or BRIEF; any other word leaves the format as it is.
void read_node_format(ConfigReader& reader, Words& words) {
  std::optional<std::string> word = words.next();
  if (!word) {
    complain(reader, message_text(TXT_NODEFORMAT_PARAMETER));
  } else if (same_text(*word, "LONG")) {
    reader.config.NodeFormat = NODE_FORMAT_LONG;
  } else if (same_text(*word, "BRIEF")) {
    reader.config.NodeFormat = NODE_FORMAT_BRIEF;
  }
}

// The keyword of a line's first word; none for any other word, which is passed over: a word
// with our `#` is logged as an instruction we do not know, any other word is one of the
// echomail processor's own keywords.
std::optional<Keyword> line_keyword(ConfigReader& reader, std::string_view word) {
  const int index = keyword_index(word);
  if (index >= 0) return static_cast<Keyword>(index);
  if (word[0] == '#') {
    complain(reader, "-Unrecognised Tarquel Instruction: `%s' (%s: %3d)",
             std::string(word.substr(1)).c_str());
  }
  return std::nullopt;
}

// A text setting that a whole line gives: the first word and the pieces after it.
void set_several_words(ConfigReader& reader, Words& words, std::string_view keyword,
                       std::optional<std::string>* setting) {
  std::optional<std::string> text = several_words(words);
  if (!text) missing(reader, keyword);
  *setting = std::move(*text);
}

// The run's log: #LogLevel, #LogFile, and the echomail processor's LogLevel, which counts only
// while no good level of our own is set.
void read_log_setting(ConfigReader& reader, Keyword index, Words& words, std::string_view keyword) {
  switch (index) {
    case KEYWORD_LOGLEVEL: set_log_level(reader, words, keyword); break;
    case KEYWORD_SQUISH_LOGLEVEL:
      if (reader.config.LogLevel > LOG_LEVEL_MAX) set_log_level(reader, words, keyword);
      break;
    case KEYWORD_LOGFILE: set_text(reader, words, keyword, &reader.config.LogFile, KEYWORD_LOGFILE); break;
    default: break;
  }
}

// The names and texts the run uses: #Sysop, #Alias, #Header, #Trailer, #HelpFile,
// #HelpText, #CreatePath, #RescanFile and #RescanCmd.
void read_text_setting(ConfigReader& reader, Keyword index, Words& words, std::string_view keyword) {
  switch (index) {
    case KEYWORD_SYSOP: set_several_words(reader, words, keyword, &reader.config.Sysop); break;
    case KEYWORD_ALIAS: reader.config.AliasList.push_back(required_word(reader, words, keyword)); break;
    case KEYWORD_HEADER: set_text(reader, words, keyword, &reader.config.Header, KEYWORD_HEADER); break;
    case KEYWORD_TRAILER: set_text(reader, words, keyword, &reader.config.Trailer, KEYWORD_TRAILER); break;
    case KEYWORD_HELPFILE: set_text(reader, words, keyword, &reader.config.HelpFile, KEYWORD_HELPFILE); break;
    case KEYWORD_HELPTEXT: set_text(reader, words, keyword, &reader.config.HelpText, KEYWORD_HELPTEXT); break;
    case KEYWORD_CREATEPATH:
      if (!reader.config.CreatePath)
        set_text(reader, words, keyword, &reader.config.CreatePath, KEYWORD_CREATEPATH);
      break;
    case KEYWORD_RESCANFILE:
      set_text(reader, words, keyword, &reader.config.RescanFile, KEYWORD_RESCANFILE);
      break;
    case KEYWORD_RESCANCMD: set_several_words(reader, words, keyword, &reader.config.RescanCmd); break;
    default: break;
  }
}

// The keys that commands ask of a user: #RescanLock, #Query, #Forward, #NotifyInclude.
void read_keys_setting(ConfigReader& reader, Keyword index, Words& words, std::string_view keyword) {
  switch (index) {
    case KEYWORD_RESCANLOCK: set_keys(reader, words, keyword, &reader.config.RescanLock); break;
    case KEYWORD_QUERY: set_keys(reader, words, keyword, &reader.config.Query); break;
    case KEYWORD_FORWARD: set_keys(reader, words, keyword, &reader.config.Forward); break;
    case KEYWORD_NOTIFYINCLUDE: set_keys(reader, words, keyword, &reader.config.NotifyInclude); break;
    default: break;
  }
}

// The settings that a word turns on or off (or its presence turns on): #SaveRequests,
// #SaveSent, #KillPass, #IncludeList, #Sort, #IncludePoints.
void read_switch_setting(ConfigReader& reader, Keyword index, Words& words) {
  switch (index) {
    case KEYWORD_SAVEREQUESTS:
    case KEYWORD_SAVEREQUEST: reader.config.KillRequests = next_word_is(words, "OFF"); break;
    case KEYWORD_SAVESENT:
      port::write_stdout(SAVESENT_WARNING);
      if (!next_word_is(words, "ON")) reader.config.MsgFlag |= ATTR_KILL_SENT;
      break;
    case KEYWORD_KILLPASS:
      if (next_word_is(words, "OFF")) reader.config.KillPass = false;
      break;
    case KEYWORD_INCLUDELIST: reader.config.IncludeList = !next_word_is(words, "OFF"); break;
    case KEYWORD_SORT: {
      std::optional<std::string> word = words.next();
      if (word && starts_with_text(*word, "Off")) reader.config.Sort = false;
      break;
    }
    case KEYWORD_INCLUDEPOINTS: reader.config.IncludePoints = true; break;
    default: break;
  }
}

// How the messages the run writes are made: #MaxLineLength, #MsgSize, #MsgFlag, #FileFlag.
void read_message_setting(ConfigReader& reader, Keyword index, Words& words, std::string_view keyword) {
  switch (index) {
    case KEYWORD_MAXLINELENGTH:
      reader.config.MaxLineLength = static_cast<uint16_t>(read_number(required_word(reader, words, keyword)));
      break;
    case KEYWORD_MSGSIZE: {
      const uint32_t kilobytes = static_cast<uint32_t>(read_number(required_word(reader, words, keyword)));
      reader.config.MsgSize = static_cast<int32_t>(kilobytes * KILOBYTE - MSG_SIZE_ROOM);
      break;
    }
    case KEYWORD_MSGFLAG: add_flags(reader, words, keyword, &reader.config.MsgFlag); break;
    case KEYWORD_FILEFLAG: add_flags(reader, words, keyword, &reader.config.FileFlag); break;
    default: break;
  }
}

// Parses one prepared line: its first word names what the line sets, and the reader of that
// kind of line takes the words after it.
void parse_line(ConfigReader& reader, std::string_view text) {
  Words words(text);
  const std::optional<std::string_view> first = words.next_view();
  if (!first) return;
  const std::string_view keyword = *first;
  const std::optional<Keyword> index = line_keyword(reader, keyword);
  if (!index) return;
  switch (*index) {
    case KEYWORD_LOGLEVEL:
    case KEYWORD_SQUISH_LOGLEVEL:
    case KEYWORD_LOGFILE: read_log_setting(reader, *index, words, keyword); break;
    case KEYWORD_SYSOP:
    case KEYWORD_ALIAS:
    case KEYWORD_HEADER:
    case KEYWORD_TRAILER:
    case KEYWORD_HELPFILE:
    case KEYWORD_HELPTEXT:
    case KEYWORD_CREATEPATH:
    case KEYWORD_RESCANFILE:
    case KEYWORD_RESCANCMD: read_text_setting(reader, *index, words, keyword); break;
    case KEYWORD_RESCANLOCK:
    case KEYWORD_QUERY:
    case KEYWORD_FORWARD:
    case KEYWORD_NOTIFYINCLUDE: read_keys_setting(reader, *index, words, keyword); break;
    case KEYWORD_SAVEREQUESTS:
    case KEYWORD_SAVEREQUEST:
    case KEYWORD_SAVESENT:
    case KEYWORD_KILLPASS:
    case KEYWORD_INCLUDELIST:
    case KEYWORD_SORT:
    case KEYWORD_INCLUDEPOINTS: read_switch_setting(reader, *index, words); break;
    case KEYWORD_MAXLINELENGTH:
    case KEYWORD_MSGSIZE:
    case KEYWORD_MSGFLAG:
    case KEYWORD_FILEFLAG: read_message_setting(reader, *index, words, keyword); break;
    case KEYWORD_PASSWORD:
    case KEYWORD_USER: read_user_line(reader, words, keyword); break;
    case KEYWORD_GROUP:
    case KEYWORD_ZONES:
    case KEYWORD_AUTOLOCKS:
    case KEYWORD_AUTOFLAGS:
    case KEYWORD_ELIST:
    case KEYWORD_UPLINK:
    case KEYWORD_ENDGROUP: read_group_line(reader, *index, words, keyword); break;
    case KEYWORD_INFO: read_info(reader, words, keyword); break;
    case KEYWORD_NODEFORMAT: read_node_format(reader, words); break;
    case KEYWORD_BLOCKINFO: read_block_info(reader, words); break;
    case KEYWORD_BLOCKEND:
      reader.config.BlockGroup = nullptr;
      reader.config.BlockLocks = 0;
      break;
    case KEYWORD_ADDRESS: read_address_line(reader, words); break;
    case KEYWORD_NETAREA: read_netarea_line(reader, words, keyword); break;
    case KEYWORD_ECHOAREA: read_echoarea_line(reader, words, keyword); break;
    case KEYWORD_COUNT: break;  // no keyword has this index
  }
}

// The text of a line to parse, as prepare_line gives it: a view into the line itself, or
// for an App line the directive made in `scratch`.
std::optional<std::string_view> prepared_text(std::string_view line, std::string* scratch) {
  const size_t i = skip_blanks(line);
  if (i >= line.size() || line[i] == '\r' || line[i] == '\n' || line[i] == ';') return std::nullopt;
  const std::string_view text = line.substr(i);
  if (!starts_with_text(text, "App")) return text;
  size_t j = skip_blanks(text, 3);  // after "App"
  const std::string_view name = message_text(TXT_PROGRAM_NAME);
  if (!starts_with_text(text.substr(j), name)) return std::nullopt;
  j = skip_blanks(text, j + name.size());
  std::string directive = "#";
  directive += text.substr(j);
  *scratch = strip_comment(directive);
  return std::string_view(*scratch);
}

// Whether a line is an EchoArea line: its first word, once the line is prepared, is the
// EchoArea keyword.
bool is_echoarea_line(std::string_view line) {
  std::string scratch;
  const std::optional<std::string_view> text = prepared_text(line, &scratch);
  if (!text) return false;
  Words words(*text);
  const std::optional<std::string_view> first = words.next_view();
  return first && keyword_index(*first) == KEYWORD_ECHOAREA;
}

// Whether `line` begins with a first word that is the EchoArea keyword itself, in any letter
// case, which parse_line would give to read_echoarea_line: then the rest of the line, from
// just past the keyword's one separator (as Words takes it). Most lines of a hub's file are
// such lines, and they go straight to read_echoarea_line.
// Whether keyword_index takes the word EchoArea for its own keyword: no keyword before it in
// the table is a prefix of it (compared without regard to case).
constexpr bool echoarea_is_its_own_keyword() {
  const std::string_view echoarea = keyword_text(KEYWORD_ECHOAREA);
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  for (int i = 0; i < KEYWORD_ECHOAREA; ++i) {
    const std::string_view text = KeywordTable[i].text;
    if (text.size() > echoarea.size()) continue;
    bool prefix = true;
    for (size_t k = 0; k < text.size(); ++k) prefix = prefix && upper(text[k]) == upper(echoarea[k]);
    if (prefix) return false;
  }
  return true;
}

std::optional<std::string_view> plain_echoarea_line(std::string_view line) {
  constexpr std::string_view keyword = keyword_text(KEYWORD_ECHOAREA);
  constexpr bool taken_as_itself = echoarea_is_its_own_keyword();
  size_t i = skip_blanks(line);
  const std::string_view text = line.substr(i);
  if (!taken_as_itself || text.size() <= keyword.size() || !is_word_separator(text[keyword.size()]) ||
      !same_text(text.substr(0, keyword.size()), keyword)) {
    return std::nullopt;
  }
  return text;
}

// When `text` begins with an EchoArea line that goes straight to its reader, asks for its
// tag's place in the index while the line before it is read: a hub's index is too large to be
// at hand, and the lookup would otherwise wait for it.
void prefetch_area_of(ConfigReader& reader, std::string_view text) {
  const std::optional<std::string_view> line = plain_echoarea_line(text);
  if (!line) return;
  Words words(*line);
  (void)words.next_view();  // the keyword
  const std::optional<std::string_view> tag = words.next_view();
  if (!tag) return;
  reader.next_tag = *tag;
  reader.next_tag_hash = tag_hash(*tag);
  reader.config.area_index.prefetch(reader.next_tag_hash);
}

// Parses one line of the file: `line` is its text without its line end, `length` its length
// as a text-mode read gives it (a CR LF end counts as one character).
void read_line_text(ConfigReader& reader, std::string_view line, size_t length) {
  if (const std::optional<std::string_view> echoarea = plain_echoarea_line(line)) {
    ++reader.line_number;
    Words words(*echoarea);
    const std::string_view keyword = *words.next_view();
    read_echoarea_line(reader, words, keyword);
    return;
  }
  std::string scratch;
  // An EchoArea line is read whole, however long: its nodes are the area's links, and a
  // rewrite writes back every node that was read. Any other line longer than the line
  // buffer is read in pieces, each a line of its own.
  if (length <= READ_LINE_MAX || is_echoarea_line(line)) {
    ++reader.line_number;
    if (const std::optional<std::string_view> text = prepared_text(line, &scratch)) parse_line(reader, *text);
    return;
  }
  // Pieces are no lines of the file: the rewrite looks at such a file line by line.
  reader.kept_line_start = std::string_view::npos;
  if (reader.kept_entry != nullptr) reader.kept_entry->lines_complete = false;
  for (size_t start = 0; start < length; start += READ_LINE_MAX) {
    ++reader.line_number;
    const std::string_view piece =
        start < line.size() ? line.substr(start, READ_LINE_MAX) : std::string_view();
    if (const std::optional<std::string_view> text = prepared_text(piece, &scratch))
      parse_line(reader, *text);
  }
}

}  // namespace

size_t node_block_size(const ConfigReader& reader) { return node_words_block_size(node_words_tier(reader)); }

namespace {

// The keywords by their first letter (upper case), each group in table order, with their
// lengths: a word is compared only with the keywords that can begin it. Made at compile time.
struct KeywordsByLetter {
  struct Entry {
    int index = 0;
    std::string_view text;
  };
  std::array<Entry, KEYWORD_COUNT> entries{};
  std::array<uint8_t, 257> start{};  // where the group of each first letter begins in `entries`
};
constexpr KeywordsByLetter keywords_by_letter() {
  KeywordsByLetter table;
  size_t n = 0;
  for (int letter = 0; letter < 256; ++letter) {
    table.start[letter] = static_cast<uint8_t>(n);
    for (int i = 0; i < KEYWORD_COUNT; ++i) {
      const std::string_view text = KeywordTable[i].text;
      if (static_cast<unsigned char>(upper_char(text[0])) == letter) table.entries[n++] = {i, text};
    }
  }
  table.start[256] = static_cast<uint8_t>(n);
  return table;
}
constexpr KeywordsByLetter KEYWORDS_BY_LETTER = keywords_by_letter();

}  // namespace

int keyword_index(std::string_view word) {
  if (word.empty()) return -1;
  const unsigned letter = static_cast<unsigned char>(upper_char(word[0]));
  for (size_t i = KEYWORDS_BY_LETTER.start[letter]; i < KEYWORDS_BY_LETTER.start[letter + 1]; ++i) {
    const KeywordsByLetter::Entry& entry = KEYWORDS_BY_LETTER.entries[i];
    if (starts_with_text(word, entry.text)) return entry.index;
  }
  return -1;
}

std::optional<std::string> prepare_line(std::string_view line) {
  std::string scratch;
  const std::optional<std::string_view> text = prepared_text(line, &scratch);
  if (!text) return std::nullopt;
  return std::string(*text);
}

void read_config(ConfigReader& reader, const std::string& file_name) {
  SharedFile file;
  if (!open_shared(reader.config.sharing_flag, file_name, "r", port::SHARE_DENY_WRITE, &file)) {
    fatal_file_stop(port::last_error(), file_name, message_text(TXT_NO_CONFIG_FILE), file_name.c_str());
  }
  reader.file_name = file_name;
  reader.line_number = 0;
  // The file is read whole first and kept, with its version: the node words of its EchoArea
  // lines stay in it until they are needed, and a rewrite of a file still as read starts from it.
  FileBytes text;
  KeptVersion version;
  const bool whole = read_file_kept(file.file, &text, &version);
  const int error = whole ? 0 : port::last_error();
  file.file.close();
  // A file that cannot be read to its end is not taken for a shorter one: the areas and users
  // of its lost part would be answered as unknown. The stop names the last whole line read.
  if (!whole) {
    const std::string_view read = text.text();
    reader.line_number = static_cast<int>(std::count(read.begin(), read.end(), '\n'));  // whole lines
    fatal_file_stop(error, file_name, CONFIG_READ_FAILED, file_name.c_str(), reader.line_number);
  }
  const std::string_view all = text.text();
  reader.config.texts.push_back(KeptText{std::move(text), {}, true, false, version});
  reader.kept_entry = &reader.config.texts.back();
  // Room in the tag index and AreaList for as many areas as the file has lines, so that
  // neither is made anew again and again as it fills (a file with more still reads: they grow
  // as before; room that fewer areas leave unused is never touched). A large file's lines are judged from its start,
  // counted, and a piece of its middle for the rest: the start holds the settings and users,
  // whose lines are shorter than the EchoArea lines after them.
  constexpr size_t SAMPLE = size_t{1} << 17;
  const auto lines_in = [&all](size_t from, size_t length) {
    return static_cast<size_t>(std::count(all.begin() + static_cast<std::ptrdiff_t>(from),
                                          all.begin() + static_cast<std::ptrdiff_t>(from + length), '\n'));
  };
  size_t lines_judged = 0;
  if (all.size() <= 3 * SAMPLE) {
    lines_judged = lines_in(0, all.size()) + 1;
  } else {
    const size_t rest = all.size() - SAMPLE;
    lines_judged =
        lines_in(0, SAMPLE) + lines_in(SAMPLE + rest / 2 - SAMPLE / 2, SAMPLE) * (rest / SAMPLE + 1);
    lines_judged += lines_judged / 8;  // what a judgement may miss
  }
  reader.config.area_index.reserve(reader.config.AreaList.size() + lines_judged);
  reader.config.AreaList.reserve(reader.config.AreaList.size() + lines_judged);
  reader.kept_entry->area_lines.reserve(lines_judged);
  bool cut = false;
  for (size_t start = 0; start < all.size();) {
    const size_t lf = line_feed_noting_cut(all, start, &cut);
    const size_t end = lf == std::string_view::npos ? all.size() : lf;
    std::string_view line = all.substr(start, end - start);
    size_t length = line.size();
    if (lf != std::string_view::npos) {
      ++length;  // the line end, one character however it is written
      if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
        --length;
      }
    }
    reader.this_tag = reader.next_tag;
    reader.this_tag_hash = reader.next_tag_hash;
    reader.next_tag = {};
    if (lf != std::string_view::npos) prefetch_area_of(reader, all.substr(lf + 1));
    reader.kept_line_start = start;
    read_line_text(reader, line, length);
    start = lf == std::string_view::npos ? all.size() : lf + 1;
  }
  reader.kept_entry->has_ctrl_z = cut;
  reader.kept_entry = nullptr;
  reader.kept_line_start = std::string_view::npos;
}

void resolve_command_line_nodes(const Config& config, CommandLine& command_line) {
  const NodeAddress primary = config.AddressList.front();
  for (auto& node : command_line.nodes) {
    NodeAddress& a = node->addresses.front();
    if (a.zone == 0) {
      a.zone = primary.zone;
      if (a.net == 0) {
        a.net = primary.net;
        if (a.node == 0) {
          a.node = primary.node;
          if (a.point == 0) fatal_stop_text(TXT_ADDRESS_ZERO);
        }
      }
    }
  }
  for (auto& node : command_line.nodes) {
    const NodeAddress wanted = node->addresses.front();
    const UserEntry* found = nullptr;
    for (const auto& user : config.UserList) {
      for (const NodeAddress& address : user->addresses) {
        if (address == wanted) {
          found = user.get();
          break;
        }
      }
      if (found) break;
    }
    if (found == nullptr) fatal_stop_text(TXT_CMDLINE_NODE_UNKNOWN);
    // The node's address sequence: the named address, then the user's addresses after it.
    AddressNodes sequence;
    bool after = false;
    for (const NodeAddress& address : found->addresses) {
      if (!after && address == wanted) after = true;
      if (after) sequence.push_back(address);
    }
    node->addresses = std::move(sequence);
    node->password = found->password;
    node->keys = found->keys;
    node->name = found->name;
  }
}

void check_address_and_netmail(const Config& config) {
  if (config.AddressList.empty()) fatal_stop_text(TXT_NO_LOCAL_ADDRESS);
  if (!config.NetmailPath) fatal_stop_text(TXT_NO_NETMAIL_PATH);
}

void validate_config(Config& config, CommandLine& command_line) {
  if (!config.Sysop) config.Sysop = message_text(TXT_SYSOP_NAME);
  if (config.UserList.empty()) fatal_stop_text(TXT_NO_USERS);
  if (config.LogLevel > LOG_LEVEL_MAX) config.LogLevel = LOG_LEVEL_FALLBACK;
  if (config.MaxLineLength == 0) config.MaxLineLength = DEFAULT_MAX_LINE_LENGTH;
  if (!command_line.all_nodes && !command_line.nodes.empty())
    resolve_command_line_nodes(config, command_line);
  for (const auto& area : config.AreaList) {
    if (area->group != nullptr) continue;
    if (area->nodes().empty()) {
      area->group = config.DefaultGroup;
    } else {
      area->group =
          find_group_by_zone(config, area->primary ? area->primary->zone : area->nodes().front().zone);
    }
    if (area->group == nullptr) log_message(message_text(TXT_GROUP_UNKNOWN_AREA), area->tag.c_str());
  }
  if (config.MsgSize == 0) config.MsgSize = static_cast<int32_t>(UNLIMITED_MSG_SIZE);
  // Every message the program writes is local; a file-attach message carries the file.
  config.MsgFlag |= ATTR_LOCAL;
  config.FileFlag |= ATTR_LOCAL | ATTR_FILE;
}
