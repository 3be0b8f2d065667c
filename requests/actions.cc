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
std::vector<AreaEntry*> command_line_area_records(CommandLine& line) {
  return list_records(line.all_areas, config.AreaList, line.areas);
}

// Logs a result with the tag and, with mail changes, notes it for the node.
void record_result(AreaResult result, const AreaEntry& area, const UserEntry* node, bool mail_changes) {
  if (result < AREA_RESULT_FIRST || result > AREA_RESULT_LAST) program_error(PROGRAM_ERROR_ACTION_RESULT);
  const char* text = message_text(result);
  log_message(text, area.tag.c_str());
  if (mail_changes && node) {
    add_note(node->addresses.front(), text + 1, area.tag.c_str());
    add_note(node->addresses.front(), "\r");
  }
}

// Sends each node that has notes its "Changes to echomail" message.
void send_notes(const std::vector<UserEntry*>& nodes) {
  for (UserEntry* node : nodes) {
    const NodeAddress& address = node->addresses.front();
    if (!has_notes(address)) continue;
    current_user = node;
    reply_origin = origin_for_node(address);
    ReplyText* note = begin_changes_note(address, node->name, reply_origin);
    append_notes(note, address);
    reply_include(note, nullptr, text_or_null(config.Trailer), TXT_NO_TRAILER_FILE);
    send_reply(note);
  }
}

}  // namespace

std::vector<UserEntry*> command_line_node_records(CommandLine& line) {
  return list_records(line.all_nodes, config.UserList, line.nodes);
}

NodeAddress origin_for_node(const NodeAddress& node) {
  if (GroupEntry* group = find_group_by_zone(node.zone)) return own_address_for_group(*group);
  for (const NodeAddress& own : config.AddressList) {
    if (find_group_by_zone(own.zone) == nullptr) return own;
  }
  return config.AddressList.front();
}

int change_links(bool mail_changes, bool rescan_added, CommandLine& line, LinkOperation operation) {
  const bool deleting = operation == &unlink_area;
  const std::vector<UserEntry*> nodes = command_line_node_records(line);
  if (nodes.empty() && deleting) fatal_stop_text(TXT_NEED_AREAS_AND_NODES);

  int changed = 0;
  for (AreaEntry* record : command_line_area_records(line)) {
    AreaEntry* area = find_area(record->tag);
    if (nodes.empty()) {
      if (area) {
        log_message(message_text(TXT_NEED_NODE_FOR_AREA), record->tag.c_str());
        continue;
      }
      // Requested from an uplink for the system itself; no note, as no node is named.
      current_user = nullptr;
      const AreaResult result = forward_to_uplink(record->tag);
      AreaEntry* target = find_area(record->tag);
      if (!target) target = record;
      record_result(result, *target, nullptr, false);
      if (area_result_changes(result)) changed = LINKS_CHANGED;
      if (rescan_added) record_result(rescan_area(*target), *target, nullptr, false);
      continue;
    }
    for (UserEntry* node : nodes) {
      current_user = node;
      AreaResult result;
      if (area) {
        result = operation(*area);
      } else if (deleting) {
        log_message(message_text(TXT_NON_EXISTENT_AREA), record->tag.c_str());
        break;
      } else {
        result = forward_to_uplink(record->tag);
        area = find_area(record->tag);
        if (!area) area = record;  // no group: every later node gets "wrong group"
      }
      record_result(result, *area, node, mail_changes);
      if (area_result_changes(result)) changed = LINKS_CHANGED;
      if (rescan_added) record_result(rescan_area(*area), *area, node, mail_changes);
    }
  }
  send_uplink_requests();
  if (mail_changes && !nodes.empty()) send_notes(nodes);
  free_notes();
  return changed;
}

int create_areas(bool mail_changes, CommandLine& line) {
  if (!config.CreatePath) fatal_stop_text(TXT_NO_CREATE_PATH);
  const std::vector<UserEntry*> nodes = command_line_node_records(line);
  int created = 0;
  std::unordered_set<std::string> new_tags;
  std::vector<std::unique_ptr<AreaEntry>> kept;
  for (auto& record : line.areas) {
    // A tag named twice on one command line is created once: two areas of one tag would
    // give the file two new EchoArea lines for it and two message bases.
    const std::string upper = upper_copy(record->tag);
    if (find_area(record->tag) || new_tags.count(upper)) {
      log_message(message_text(TXT_AREA_EXISTS), record->tag.c_str());
      continue;  // the record is freed with the list
    }
    new_tags.insert(upper);
    record->state = AREA_CHANGED;
    record->group = nodes.empty() ? nullptr : find_group_by_zone(nodes.front()->addresses.front().zone);
    for (UserEntry* node : nodes) {
      const NodeAddress* taken = nullptr;
      for (const NodeAddress& address : node->addresses) {
        if (find_group_by_zone(address.zone) == record->group) {
          taken = &address;
          break;
        }
      }
      if (!taken) continue;
      if (mail_changes)
        add_note(node->addresses.front(), message_text(TXT_NEW_AREA_ADDED), record->tag.c_str());
      // A node named twice is linked once.
      if (!find_node(record->nodes(), *taken)) add_area_node(*record, *taken);
    }
    created = LINKS_CHANGED;
    kept.push_back(std::move(record));
  }
  line.areas.clear();
  if (mail_changes) send_notes(nodes);
  free_notes();
  for (auto& record : kept) append_area(std::move(record));
  return created;
}
