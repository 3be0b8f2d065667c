#include "requests/uplink.h"

#include <cstring>
#include <memory>
#include <unordered_map>

#include "base/exit.h"
#include "base/log.h"
#include "base/messages.h"
#include "config/address.h"
#include "config/area_tag.h"
#include "config/flat_table.h"
#include "config/letter_case.h"
#include "config/model.h"
#include "config/text.h"
#include "port/port.h"
#include "reply/reply_writer.h"
#include "requests/request_state.h"

namespace {

// Lines of an uplink list file are read in pieces of at most this many characters.
constexpr size_t LIST_PIECE = 199;

// An uplink list file that could not be read to its end.
constexpr const char* UPLINK_LIST_READ_FAILED = "!Unable to read uplink list file `%s'";

std::string_view first_word(std::string_view piece) {
  constexpr std::string_view separators = WORD_SEPARATORS;
  const size_t start = piece.find_first_not_of(separators);
  if (start == std::string_view::npos) return {};
  const size_t end = piece.find_first_of(separators, start);
  return piece.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// The list file as it is now: the kept copy while the file stays as it was read, else the
// file read anew (and kept, when its version is known). Null when the file cannot be opened
// (logged).
std::shared_ptr<const ReadList> current_list(RequestState& state, const std::string& list_file) {
  std::unordered_map<std::string, std::shared_ptr<const ReadList>>& lists = state.uplink_lists.lists;
  port::FileVersion version;
  const bool known = port::file_version(list_file, &version) == port::PORT_OK;
  if (known) {
    const auto it = lists.find(list_file);
    if (it != lists.end() && it->second->version == version) return it->second;
  }
  SharedFile file;
  if (!open_shared(state.config.sharing_flag, list_file, "r", port::SHARE_DENY_WRITE, &file)) {
    log_file_failure(port::last_error(), list_file, message_text(TXT_NO_UPLINK_LIST), list_file.c_str());
    return nullptr;
  }
  auto list = std::make_shared<ReadList>();
  list->version = version;
  std::string line;
  LineRead got;
  while ((got = file.read_line(&line)) == LineRead::LINE) {
    for (size_t start = 0; start < line.size(); start += LIST_PIECE) {
      const std::string_view word = first_word(std::string_view(line).substr(start, LIST_PIECE));
      // A first word that could not stand as a tag on an EchoArea line (a comment, a word
      // with a control character such as Ctrl-Z in it) lists no area.
      if (!is_valid_tag(word)) continue;
      list->insert(word);
    }
  }
  // A list read only in part would answer the tags of its lost part as unknown, and be kept
  // for the rest of the run: nothing is answered on it, the run stops with the request left.
  if (got == LineRead::FAILED) {
    fatal_file_stop(port::last_error(), list_file, UPLINK_LIST_READ_FAILED, list_file.c_str());
  }
  if (known) lists.insert_or_assign(list_file, list);
  return list;
}

}  // namespace

void free_unsent_uplink_requests(Config& config) {
  for (const auto& group : config.GroupList) {
    for (UplinkEntry& uplink : group->uplinks) {
      if (uplink.pending_request == nullptr) continue;
      discard_reply_text(uplink.pending_request);
      delete uplink.pending_request;
      uplink.pending_request = nullptr;
    }
  }
}

bool uplink_lists_area(RequestState& state, const std::string& tag, const std::string& list_file) {
  const std::shared_ptr<const ReadList> list = current_list(state, list_file);
  return list != nullptr && list->contains(tag);
}

std::shared_ptr<const ReadList> uplink_list_tags(RequestState& state, const std::string& list_file) {
  return current_list(state, list_file);
}

void add_uplink_request(RequestState& state, GroupEntry& group, const std::string& tag, UplinkEntry& uplink,
                        char sign) {
  const NodeAddress origin = own_address_for_group(state.config, group);
  if (uplink.pending_request == nullptr) {
    // The uplink's area manager acts only on netmail to a name of its own.
    const std::string_view robot =
        uplink.robot_name ? std::string_view(*uplink.robot_name) : message_text(TXT_PROGRAM_NAME);
    uplink.pending_request =
        create_reply(state.writer, uplink.address, origin, robot, 0, uplink.password,
                     state.config.Sysop ? state.config.Sysop->c_str() : message_text(TXT_SYSOP_NAME), "",
                     state.config.MsgFlag);
  }
  if (sign == '-') reply_printf(uplink.pending_request, "-%s\r", tag.c_str());
  else reply_printf(uplink.pending_request, "%s\r", tag.c_str());
}

void send_uplink_requests(RequestState& state) {
  for (const auto& group : state.config.GroupList) {
    for (UplinkEntry& uplink : group->uplinks) {
      if (uplink.pending_request) {
        send_reply(uplink.pending_request);
        uplink.pending_request = nullptr;
        // send_reply returns once the request is in the netmail area (a failure stops the run).
        state.writer.exit_flags |= EXIT_UPLINK;
      }
    }
  }
}

void send_removal_requests(RequestState& state, const std::vector<RemovalRequest>& removals) {
  for (const RemovalRequest& removal : removals) {
    add_uplink_request(state, *removal.group, removal.tag, *removal.uplink, '-');
  }
  send_uplink_requests(state);
}

AreaResult forward_to_uplink(RequestState& state, const std::string& tag) {
  // The area would be created with this tag: one the configuration cannot hold is no area
  // that any uplink supplies.
  if (!is_valid_tag(tag)) return TXT_AREA_UNKNOWN;
  const AddressNodes& sequence =
      state.current_user ? state.current_user->addresses : state.config.AddressList;
  for (const NodeAddress& address : sequence) {
    GroupEntry* group = find_group_by_zone_or_warn(state.config, address.zone);
    if (group == nullptr) continue;
    for (UplinkEntry& uplink : group->uplinks) {
      if (!uplink_lists_area(state, tag, uplink.list_file)) continue;
      const KeySet needed = parse_keys(group->auto_locks);
      if (state.current_user && !keys_allow(state.current_user->keys, needed)) return TXT_AREA_LOCKED;
      add_uplink_request(state, *group, tag, uplink, '+');
      std::string new_tag = tag;
      AreaEntry* area = find_or_create_area(state.config, new_tag);
      area->group = group;
      add_area_node(state, *area, uplink.address);
      if (state.current_user) add_area_node(state, *area, address);
      area->state = AREA_CHANGED;
      return TXT_AREA_REQUESTED;
    }
  }
  return TXT_AREA_UNKNOWN;
}
