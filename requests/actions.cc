#include "requests/actions.h"

#include <unordered_set>

#include "base/exit.h"
#include "base/log.h"
#include "base/messages.h"
#include "config/letter_case.h"
#include "config/text.h"
#include "reply/reply_writer.h"
#include "requests/change_notes.h"
#include "requests/request_state.h"
#include "requests/rescan.h"
#include "requests/uplink.h"

namespace {

// The records of a command-line list: every configured one when the list is ALL (or `*`),
// else the named ones.
template <typename Entry>
std::vector<Entry*> list_records(bool all, const std::vector<std::unique_ptr<Entry>>& configured,
                                 const std::vector<std::unique_ptr<Entry>>& named) {
  const std::vector<std::unique_ptr<Entry>>& list = all ? configured : named;
  std::vector<Entry*> records;
  records.reserve(list.size());
  for (const auto& entry : list) records.push_back(entry.get());
  return records;
}

// The areas the command line names, as records carrying the tag: the named ones, or every
// configured area for ALL.
std::vector<AreaEntry*> command_line_area_records(RequestState& state, CommandLine& line) {
  return list_records(line.all_areas, state.config.AreaList, line.areas);
}

// Logs a result with the tag and, with mail changes, notes it for the node.
void record_result(RequestState& state, AreaResult result, const AreaEntry& area, const UserEntry* node,
                   bool mail_changes) {
  if (result < AREA_RESULT_FIRST || result > AREA_RESULT_LAST) program_error(PROGRAM_ERROR_ACTION_RESULT);
  const char* text = message_text(result);
  log_message(text, area.tag.c_str());
  if (mail_changes && node) {
    add_note(state.notes, node->addresses.front(), text + 1, area.tag.c_str());
    add_note(state.notes, node->addresses.front(), "\r");
  }
}

// Sends each node that has notes its "Changes to echomail" message.
void send_notes(RequestState& state, const std::vector<UserEntry*>& nodes) {
  for (UserEntry* node : nodes) {
    const NodeAddress& address = node->addresses.front();
    if (!has_notes(state.notes, address)) continue;
    state.current_user = node;
    state.reply_origin = origin_for_node(state, address);
    ReplyText* note = begin_changes_note(state.writer, address, node->name, state.reply_origin);
    append_notes(state.notes, note, address);
    reply_include(note, nullptr, text_or_null(state.config.Trailer), TXT_NO_TRAILER_FILE);
    send_reply(note);
  }
}

}  // namespace

std::vector<UserEntry*> command_line_node_records(RequestState& state, CommandLine& line) {
  return list_records(line.all_nodes, state.config.UserList, line.nodes);
}

NodeAddress origin_for_node(RequestState& state, const NodeAddress& node) {
  if (GroupEntry* group = find_group_by_zone(state.config, node.zone))
    return own_address_for_group(state.config, *group);
  for (const NodeAddress& own : state.config.AddressList) {
    if (find_group_by_zone(state.config, own.zone) == nullptr) return own;
  }
  return state.config.AddressList.front();
}

int change_links(RequestState& state, bool mail_changes, bool rescan_added, CommandLine& line,
                 LinkOperation operation) {
  const bool deleting = operation == &unlink_area;
  const std::vector<UserEntry*> nodes = command_line_node_records(state, line);
  if (nodes.empty() && deleting) fatal_stop_text(TXT_NEED_AREAS_AND_NODES);

  int changed = 0;
  for (AreaEntry* record : command_line_area_records(state, line)) {
    AreaEntry* area = find_area(state.config, record->tag);
    if (nodes.empty()) {
      if (area) {
        log_message(message_text(TXT_NEED_NODE_FOR_AREA), record->tag.c_str());
        continue;
      }
      // Requested from an uplink for the system itself; no note, as no node is named.
      state.current_user = nullptr;
      const AreaResult result = forward_to_uplink(state, record->tag.str());
      AreaEntry* target = find_area(state.config, record->tag);
      if (!target) target = record;
      record_result(state, result, *target, nullptr, false);
      if (area_result_changes(result)) changed = LINKS_CHANGED;
      if (rescan_added) record_result(state, rescan_area(state, *target), *target, nullptr, false);
      continue;
    }
    for (UserEntry* node : nodes) {
      state.current_user = node;
      AreaResult result;
      if (area) {
        result = operation(state, *area);
      } else if (deleting) {
        log_message(message_text(TXT_NON_EXISTENT_AREA), record->tag.c_str());
        break;
      } else {
        result = forward_to_uplink(state, record->tag.str());
        area = find_area(state.config, record->tag);
        if (!area) area = record;  // no group: every later node gets "wrong group"
      }
      record_result(state, result, *area, node, mail_changes);
      if (area_result_changes(result)) changed = LINKS_CHANGED;
      if (rescan_added) record_result(state, rescan_area(state, *area), *area, node, mail_changes);
    }
  }
  send_uplink_requests(state);
  if (mail_changes && !nodes.empty()) send_notes(state, nodes);
  state.notes.clear();
  return changed;
}

int create_areas(RequestState& state, bool mail_changes, CommandLine& line) {
  if (!state.config.CreatePath) fatal_stop_text(TXT_NO_CREATE_PATH);
  const std::vector<UserEntry*> nodes = command_line_node_records(state, line);
  int created = 0;
  std::unordered_set<std::string> new_tags;
  std::vector<std::unique_ptr<AreaEntry>> kept;
  for (auto& record : line.areas) {
    // A tag named twice on one command line is created once: two areas of one tag would
    // give the file two new EchoArea lines for it and two message bases.
    const std::string upper = upper_copy(record->tag);
    if (find_area(state.config, record->tag) || new_tags.count(upper)) {
      log_message(message_text(TXT_AREA_EXISTS), record->tag.c_str());
      continue;  // the record is freed with the list
    }
    new_tags.insert(upper);
    record->state = AREA_CHANGED;
    record->group =
        nodes.empty() ? nullptr : find_group_by_zone(state.config, nodes.front()->addresses.front().zone);
    for (UserEntry* node : nodes) {
      const NodeAddress* taken = nullptr;
      for (const NodeAddress& address : node->addresses) {
        if (find_group_by_zone(state.config, address.zone) == record->group) {
          taken = &address;
          break;
        }
      }
      if (!taken) continue;
      if (mail_changes)
        add_note(state.notes, node->addresses.front(), message_text(TXT_NEW_AREA_ADDED), record->tag.c_str());
      // A node named twice is linked once.
      if (!find_node(record->nodes(), *taken)) add_area_node(state, *record, *taken);
    }
    created = LINKS_CHANGED;
    kept.push_back(std::move(record));
  }
  line.areas.clear();
  if (mail_changes) send_notes(state, nodes);
  state.notes.clear();
  for (auto& record : kept) append_area(state.config, std::move(record));
  return created;
}
