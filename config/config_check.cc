#include "config/config_check.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/exit.h"
#include "base/format.h"
#include "base/log.h"
#include "base/messages.h"
#include "config/address.h"
#include "config/command_args.h"
#include "config/model.h"
#include "config/reader.h"
#include "msgbase/msgbase.h"
#include "port/port.h"

namespace {

// Where something was read: a file of the check's list and a line of it.
struct Source {
  uint16_t file = 0;
  int line = 0;
};

// One node on one area, as a key of the set of nodes read.
struct AreaNode {
  size_t area;  // the area's place in AreaList
  uint64_t node;
  bool operator==(const AreaNode&) const = default;
};
struct AreaNodeHash {
  size_t operator()(const AreaNode& key) const {
    return std::hash<uint64_t>()(key.node * 0x9E3779B97F4A7C15ull ^ key.area);
  }
};

// What the check is doing: the reader's messages are problems as they come; the messages of
// validation wait until the check knows which of them it reports itself with their line.
enum class Phase { READING, VALIDATING, CHECKING };

class ConfigCheck : public ReadObserver, public MessageSink {
 public:
  ConfigCheck(Config& config, const ConfigReader& reader) : config(config), reader_(reader) {}

  // The check's result: CHECK_PROBLEMS_FOUND, and EXIT_FATAL after a stop.
  uint16_t exit_flags = 0;

  // Reader notes.
  void setting_read(Keyword keyword) override { settings_[keyword] = here(); }
  void user_read(const UserEntry& user) override {
    if (user.password.empty()) {
      problem(format_whole("User %s has no password", format_address(user.addresses.front()).c_str()),
              here());
    }
  }
  void group_line_read(Keyword keyword, const GroupEntry& group) override {
    if (keyword == KEYWORD_ELIST) elists_[&group] = here();
    if (keyword == KEYWORD_UPLINK) uplinks_[&group].push_back(here());
  }
  void echo_area_read(const AreaEntry& area) override {
    const Source source = here();
    const auto [first, fresh] = areas_.emplace(&area, source);
    if (!fresh) {
      problem(format_whole("Area `%s' is configured again (first in %s: %d)", area.tag.c_str(),
                           files_[first->second.file].c_str(), first->second.line),
              source);
    }
  }
  void info_read(const AreaEntry& area) override { infos_.emplace(&area, here()); }
  void area_node_read(const AreaEntry& area, const NodeAddress& node) override {
    const Source source = here();
    if (!nodes_.emplace(AreaNode{area.position, address_key(node)}, source).second) {
      problem(format_whole("Node %s is listed twice on area `%s'", format_address(node).c_str(),
                           area.tag.c_str()),
              source);
    }
  }

  // A message of the log, in place of the log file and the screen.
  void message(char severity, const char* text) override {
    if (exit_flags & EXIT_FATAL) {
      // The stop and its end line: first what validation said before it.
      for (const std::string& waiting : held_) write_line(waiting);
      held_.clear();
      write_line(text);
      return;
    }
    if (severity == ' ') return;  // a trace line without severity is no problem
    if (phase_ == Phase::VALIDATING) {
      held_.emplace_back(text);
      return;
    }
    count_problem();
    if (phase_ == Phase::READING) {
      // What the reader says is about the line it reads; a message that does not name that
      // line itself (an illegal key) gets its file and line as any other problem.
      const Source source = here();
      const std::string where = location(&source);
      const std::string_view said(text);
      if (said.size() < where.size() || said.substr(said.size() - where.size()) != where) {
        write_line(std::string(said) + where);
        return;
      }
    }
    write_line(text);
  }

  void set_phase(Phase phase) { phase_ = phase; }

  void check_all(const std::string& config_path) {
    check_groups();
    check_netmail();
    check_readable(KEYWORD_HEADER, config.Header, "Header");
    check_readable(KEYWORD_TRAILER, config.Trailer, "Trailer");
    check_readable(KEYWORD_HELPFILE, config.HelpFile, "HelpFile");
    check_readable(KEYWORD_HELPTEXT, config.HelpText, "HelpText");
    check_lists();
    if (config.CreatePath)
      check_directory(*config.CreatePath, "CreatePath", setting_source(KEYWORD_CREATEPATH));
    if (config.RescanFile) {
      const std::string& file = *config.RescanFile;
      check_directory(file.substr(0, port::base_name_start(file)), "Rescan batch",
                      setting_source(KEYWORD_RESCANFILE));
    }
    check_own_addresses();
    write_found();
    if (problems_ == 0) {
      write_line(format_whole("No problems found in `%s'", config_path.c_str()));
    } else {
      write_line(format_whole("%u problem%s found in `%s'", problems_, problems_ == 1 ? "" : "s",
                              config_path.c_str()));
    }
  }

 private:
  Source here() {
    const std::string& file = reader_.file_name;
    if (files_.empty() || files_.back() != file) {
      // Two files at most: the configuration and the one of -Q.
      uint16_t index = 0;
      while (index < files_.size() && files_[index] != file) ++index;
      if (index == files_.size()) files_.push_back(file);
      current_file_ = index;
    }
    return Source{current_file_, reader_.line_number};
  }

  const Source* setting_source(Keyword keyword) const {
    const auto found = settings_.find(keyword);
    return found == settings_.end() ? nullptr : &found->second;
  }

  // " (file: line)" as the reader's messages end; a value from the command line has no line.
  std::string location(const Source* source) const {
    if (source == nullptr) return " (command line)";
    return format_whole(" (%s: %3d)", files_[source->file].c_str(), source->line);
  }

  void count_problem() {
    ++problems_;
    exit_flags |= CHECK_PROBLEMS_FOUND;
  }

  void problem(const std::string& text, const Source& source) { problem(text, &source); }
  // While reading, a problem is written as it is found, in the order of the lines; the checks
  // after reading gather theirs and write them in the order of the lines at the end.
  void problem(const std::string& text, const Source* source) {
    count_problem();
    if (phase_ != Phase::CHECKING) {
      write_line(text + location(source));
      return;
    }
    found_.push_back(Found{source ? *source : Source{UINT16_MAX, 0}, text + location(source)});
  }

  void write_found() {
    std::stable_sort(found_.begin(), found_.end(), [](const Found& a, const Found& b) {
      return a.source.file != b.source.file ? a.source.file < b.source.file : a.source.line < b.source.line;
    });
    for (const Found& found : found_) write_line(found.text);
    found_.clear();
  }

  static void write_line(std::string_view text) {
    std::string line(text);
    line += '\n';
    port::write_stdout(line);
  }

  // Areas that validation left without a group, at their first EchoArea line, or, for an area
  // that only #Info lines name, at the first of those; the warning validation logged for each
  // of them is this report's line.
  void check_groups() {
    std::unordered_set<std::string> reported;
    for (const auto& area : config.AreaList) {
      if (area->group != nullptr) continue;
      const std::string text = format_whole("Group unknown for area `%s'", area->tag.c_str());
      if (const auto found = areas_.find(area.get()); found != areas_.end()) {
        problem(text, found->second);
      } else if (const auto info = infos_.find(area.get()); info != infos_.end()) {
        problem(text + " (no EchoArea line)", info->second);
      } else {
        count_problem();  // no line of the files named it
        found_.push_back(Found{Source{UINT16_MAX, 0}, text + " (no EchoArea line)"});
      }
      reported.insert(format_cut(LOG_TEXT_MAX, message_text(TXT_GROUP_UNKNOWN_AREA) + 1, area->tag.c_str()));
    }
    for (const std::string& text : held_) {
      if (reported.count(text) == 0) {
        count_problem();
        found_.push_back(Found{Source{UINT16_MAX, 0}, text});
      }
    }
    held_.clear();
  }

  // The netmail area opened as a run opens it: an existing area, nothing created; a *.MSG
  // directory must also take new messages.
  void check_netmail() {
    const Source* source = setting_source(KEYWORD_NETAREA);
    const std::string& path = *config.NetmailPath;
    LibraryInit init;
    init.reserved = 0;
    init.defaultZone = config.AddressList.front().zone;
    if (openLibrary(&init) != 0) return;  // a run stops on it: program error 2
    // Looked at only: a damaged Squish base is reported with what a run would mend, and
    // nothing in it is written.
    AreaHandle* area = openArea(path, AREA_OPEN_EXISTING | AREA_OPEN_LOOK_ONLY, config.NetmailType);
    if (area == nullptr) {
      const int error = msgbaseSystemError;
      const std::vector<std::string>& notes = areaRepairNotes();
      problem(format_whole("Netmail area `%s' cannot be opened: %s", path.c_str(),
                           error != 0      ? port::error_text(error).c_str()
                           : notes.empty() ? "not a message area"
                                           : notes.back().c_str()),
              source);
    } else {
      for (const std::string& note : areaRepairNotes()) {
        problem(
            format_whole("Netmail base `%s' needs mending, which a run does: %s", path.c_str(), note.c_str()),
            source);
      }
      (void)closeArea(area);
      if (config.NetmailType == AREA_DOTMSG) {
        std::string directory = path;
        if (directory.size() > 1 && port::is_separator(directory.back())) directory.pop_back();
        if (port::directory_writable(directory) != port::PORT_OK) {
          problem(format_whole("Netmail area `%s' cannot be written: %s", path.c_str(),
                               port::error_text(port::last_error()).c_str()),
                  source);
        }
      }
    }
    closeLibrary();
  }

  // Whether a file can be opened for reading; the reason when it cannot.
  static bool readable(const std::string& name, std::string* reason) {
    port::File file;
    if (port::open_file(name, port::OPEN_READ, port::SHARE_DENY_NONE, &file) == port::PORT_OK) return true;
    const int error = port::last_error();
    *reason = error != 0 ? port::error_text(error) : "not a file";
    return false;
  }

  void check_file(const std::string& name, const char* what, const Source* source) {
    std::string reason;
    if (!readable(name, &reason)) {
      problem(format_whole("%s file `%s' cannot be read: %s", what, name.c_str(), reason.c_str()), source);
    }
  }

  void check_readable(Keyword keyword, const std::optional<std::string>& setting, const char* what) {
    if (setting) check_file(*setting, what, setting_source(keyword));
  }

  // Each group's area list (#EList) and each uplink's list of areas.
  void check_lists() {
    for (const auto& group : config.GroupList) {
      if (group->elist) {
        const auto found = elists_.find(group.get());
        check_file(*group->elist, "EList", found == elists_.end() ? nullptr : &found->second);
      }
      const auto lines = uplinks_.find(group.get());
      for (size_t i = 0; i < group->uplinks.size(); ++i) {
        const Source* source =
            lines != uplinks_.end() && i < lines->second.size() ? &lines->second[i] : nullptr;
        check_file(group->uplinks[i].list_file, "Uplink list", source);
      }
    }
  }

  void check_directory(const std::string& path, const char* what, const Source* source) {
    if (port::directory_writable(path) != port::PORT_OK) {
      problem(format_whole("%s directory `%s' cannot be written: %s", what, path.empty() ? "." : path.c_str(),
                           port::error_text(port::last_error()).c_str()),
              source);
    }
  }

  // An own address among an area's links: the area's echomail would go back to this system.
  void check_own_addresses() {
    // Every own address is wanted first, so that one pass over the areas finds all their links.
    for (const NodeAddress& own : config.AddressList) want_links(config, own);
    std::unordered_set<uint64_t> seen;
    for (const NodeAddress& own : config.AddressList) {
      if (!seen.insert(address_key(own)).second) continue;
      for (const AreaEntry* area : areas_linked_to(config, own)) {
        const auto found = nodes_.find(AreaNode{area->position, address_key(own)});
        problem(format_whole("Own address %s is linked to area `%s'", format_address(own).c_str(),
                             area->tag.c_str()),
                found == nodes_.end() ? nullptr : &found->second);
      }
    }
  }

  // A problem found after reading: where it stands (no file: after all others) and its line.
  struct Found {
    Source source;
    std::string text;
  };

  Config& config;
  const ConfigReader& reader_;
  Phase phase_ = Phase::READING;
  std::vector<Found> found_;
  unsigned problems_ = 0;
  std::vector<std::string> files_;
  uint16_t current_file_ = 0;
  std::vector<std::string> held_;
  std::unordered_map<int, Source> settings_;
  std::unordered_map<const GroupEntry*, Source> elists_;
  std::unordered_map<const GroupEntry*, std::vector<Source>> uplinks_;
  std::unordered_map<const AreaEntry*, Source> areas_;
  std::unordered_map<const AreaEntry*, Source> infos_;  // the first #Info line of each area
  std::unordered_map<AreaNode, Source, AreaNodeHash> nodes_;
};

// While a check goes on, the log's messages go to it and a fatal stop reports its flags; both
// are given back when it ends (also when a test's exit function returns by throwing).
class CheckInUse {
 public:
  explicit CheckInUse(ConfigCheck& check) {
    set_message_sink(&check);
    use_exit_flags(&check.exit_flags);
  }
  ~CheckInUse() {
    set_message_sink(nullptr);
    use_exit_flags(nullptr);
  }
  CheckInUse(const CheckInUse&) = delete;
  CheckInUse& operator=(const CheckInUse&) = delete;
};

}  // namespace

uint16_t check_configuration(Config& config, CommandLine& command_line, const std::string& config_path) {
  ConfigReader reader(config);
  ConfigCheck check(config, reader);
  const CheckInUse in_use(check);
  reader.observer = &check;
  read_config(reader, config_path);
  if (command_line.second_config) read_config(reader, command_line.second_config_path);
  reader.observer = nullptr;
  check.set_phase(Phase::VALIDATING);
  check_address_and_netmail(config);
  validate_config(config, command_line);
  check.set_phase(Phase::CHECKING);
  check.check_all(config_path);
  return check.exit_flags;
}
