#include "requests/reports.h"

#include "base/log.h"
#include "base/messages.h"
#include "config/address.h"
#include "port/port.h"
#include "requests/request_state.h"
#include "requests/text_utils.h"

namespace {

// One area line: the text of "%c%c %s" (mark, passthrough sign, tag), then its own "\r".
// Built directly rather than formatted, as a report of a hub's areas has thousands of them;
// the two appends are the same as the formatted ones, so a split falls where it would.
void area_line(ReplyText* reply, char mark, const AreaEntry& area) {
  std::string line;
  line.reserve(area.tag.size() + 3);
  line += mark;
  line += area.passthrough ? '=' : ' ';
  line += ' ';
  line += area.tag;
  reply_append(reply, line);
  reply_append(reply, "\r");
}

// A list file that is named but not there: an attachment of it would reach the node as an
// empty promise.
constexpr const char* NO_LIST_FILE = "*Unable to find list file `%s'";

}  // namespace

bool list_file_to_send(const GroupEntry& group) {
  if (!group.elist || !config.IncludeList) return false;
  if (port::file_exists(*group.elist)) return true;
  log_message(NO_LIST_FILE, group.elist->c_str());
  return false;
}

void report_active_areas(ReplyText* reply, const NodeAddress& address) {
  const std::string text = format_address(address);
  reply_printf(reply, message_text(TXT_ACTIVE_HEADING), text.c_str());
  // The areas linked to the address, in AreaList order, from the index of links: the same
  // lines as a walk of every area's nodes, without the walk.
  int count = 0;
  for (const AreaEntry* area : areas_linked_to(address)) {
    area_line(reply, area->nodes.front() == address ? '*' : ' ', *area);
    ++count;
  }
  reply_printf(reply, message_text(TXT_TOTAL), count);
  reply_printf(reply, "%s", message_text(TXT_ACTIVE_LEGEND));
}

void report_query(ReplyText* reply, const NodeAddress& address, const GroupEntry& group) {
  const std::string text = format_address(address);
  reply_printf(reply, message_text(TXT_QUERY_HEADING), text.c_str());
  const KeySet keys = current_user ? current_user->keys : 0;
  int total = 0;
  int active = 0;
  for (const auto& area : config.AreaList) {
    if (area->group != &group) continue;
    char mark = ' ';
    for (const NodeAddress& node : area->nodes) {
      if (node == address) {
        mark = '*';
        ++active;
      }
    }
    if (mark == '*' || keys_allow(keys, area->locks)) {
      area_line(reply, mark, *area);
      ++total;
    }
  }
  reply_printf(reply, message_text(TXT_TOTAL_ACTIVE), total, active);
  reply_printf(reply, message_text(TXT_QUERY_LEGEND), text.c_str());
}

void report_list(ReplyText* reply, const NodeAddress& address, const GroupEntry* group) {
  if (group == nullptr) return;
  reply_printf(reply, "%s", message_text(TXT_LIST_HEADING));
  if (list_file_to_send(*group)) {
    const std::string text = format_address(address);
    const std::string base = file_base_name(*group->elist);
    reply_printf(reply, message_text(TXT_LIST_ATTACHED), group->name.c_str(), text.c_str(), base.c_str());
    send_file_attach(*current_user, reply_origin, *group->elist);
  } else {
    reply_printf(reply, message_text(TXT_LIST_NOT_AVAILABLE), group->name.c_str());
  }
  const std::string own = format_address(own_address_for_group(*group));
  reply_printf(reply, message_text(TXT_LIST_ENQUIRIES),
               config.Sysop ? config.Sysop->c_str() : message_text(TXT_SYSOP_NAME), own.c_str());
}
