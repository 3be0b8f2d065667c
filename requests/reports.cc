#include "requests/reports.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "base/messages.h"
#include "config/address.h"
#include "config/letter_case.h"
#include "port/port.h"
#include "requests/request_state.h"
#include "requests/text_utils.h"
#include "requests/uplink.h"

namespace {

// A list file that is named but not there: an attachment of it would reach the node as an
// empty promise.
constexpr const char* NO_LIST_FILE = "*Unable to find list file `%s'";

// The texts of the report of the areas available from uplinks.
constexpr const char* AVAIL_HEADING = "\r\r                Echomail Uplink Areas\r";
constexpr const char* AVAIL_UPLINK = "\rAreas of uplink %s for group %s\r\r";
constexpr const char* AVAIL_TOTAL = "\rTotal: %d  Carried: %d\r";
constexpr const char* AVAIL_NO_LIST = "The area list of this uplink is not available.\r";
constexpr const char* AVAIL_NO_UPLINK = "\rNo uplink of your groups offers areas.\r";
constexpr const char* AVAIL_LEGEND =
    "\r`*' : carried by this system\r"
    "The other areas are requested from the uplink when you link them.\r";

// The start of a line of the report of uplink areas: its mark and two blanks before the tag.
constexpr std::string_view CARRIED_MARK = "*  ";
constexpr std::string_view OFFERED_MARK = "   ";

// Whether a request body can name the tag so that it is requested: a word with a wildcard
// is a pattern and ALL stands for every area, so neither is ever forwarded.
bool can_be_requested(std::string_view tag) {
  return tag.find_first_of("*?") == std::string::npos && !same_text(tag, message_text(TXT_ALL));
}

// One uplink of the user's groups, with the tags of its list file.
struct OfferingUplink {
  const GroupEntry* group;
  const UplinkEntry* uplink;
  bool group_allows;                     // the user holds the group's AutoLocks keys
  std::shared_ptr<const ReadList> list;  // null: the file is not readable
};

}  // namespace

bool list_file_to_send(RequestState& state, const GroupEntry& group) {
  if (!group.elist || !state.config.IncludeList) return false;
  if (port::file_exists(*group.elist)) return true;
  log_message(NO_LIST_FILE, group.elist->c_str());
  return false;
}

void report_active_areas(RequestState& state, ReplyText* reply, const NodeAddress& address) {
  const std::string text = format_address(address);
  reply_printf(reply, message_text(TXT_ACTIVE_HEADING), text.c_str());
  // The areas linked to the address, in AreaList order, once each, from the index of links:
  // the same lines as a walk of every area's nodes, without the walk.
  const LinkIndex& index = link_index(state.config, address);
  const uint64_t key = address_key(address);
  int count = 0;
  ReplyLines lines(reply);
  // The lines of the areas stand far apart in the index's text: the walk asks for those a
  // few areas ahead before it copies them.
  constexpr size_t AHEAD = 8;
  const std::vector<uint32_t>& linked = index.of(address);
  uint32_t last = UINT32_MAX;
  for (size_t i = 0; i < linked.size(); ++i) {
    if (i + AHEAD < linked.size())
      __builtin_prefetch(index.lines.data() + index.line_starts[linked[i + AHEAD]]);
    const uint32_t position = linked[i];
    if (position == last) continue;  // a node twice in one area's list: once
    last = position;
    lines.add(index.feed_keys[position] == key ? '*' : ' ', index.line(position));
    ++count;
  }
  lines.finish();
  reply_printf(reply, message_text(TXT_TOTAL), count);
  reply_printf(reply, "%s", message_text(TXT_ACTIVE_LEGEND));
}

void report_query(RequestState& state, ReplyText* reply, const NodeAddress& address,
                  const GroupEntry& group) {
  const std::string text = format_address(address);
  reply_printf(reply, message_text(TXT_QUERY_HEADING), text.c_str());
  const KeySet keys = state.current_user ? state.current_user->keys : 0;
  const LinkIndex& index = link_index(state.config, address);
  // The areas the address is linked to, in ascending order, merged with the walk of every
  // area: an area stands there once per time the address is in its list.
  const std::vector<uint32_t>& linked = index.of(address);
  size_t next = 0;
  int total = 0;
  int active = 0;
  const std::vector<AreaFields::Entry>& areas = state.area_fields.of(state.config);
  ReplyLines lines(reply);
  for (uint32_t position = 0; position < areas.size(); ++position) {
    int times = 0;
    while (next < linked.size() && linked[next] <= position) times += linked[next++] == position;
    if (areas[position].group != &group) continue;
    active += times;
    if (times > 0 || keys_allow(keys, areas[position].locks)) {
      lines.add(times > 0 ? '*' : ' ', index.line(position));
      ++total;
    }
  }
  lines.finish();
  reply_printf(reply, message_text(TXT_TOTAL_ACTIVE), total, active);
  reply_printf(reply, message_text(TXT_QUERY_LEGEND), text.c_str());
}

void report_available(RequestState& state, ReplyText* reply) {
  reply_printf(reply, "%s", AVAIL_HEADING);
  if (state.current_user == nullptr) return;
  // The uplinks in the order a forwarded request tries them: the groups of the user's
  // addresses in order, each group's uplinks in definition order.
  std::vector<const GroupEntry*> groups;
  for (const NodeAddress& address : state.current_user->addresses) {
    const GroupEntry* group = find_group_by_zone(state.config, address.zone);
    if (group != nullptr && std::find(groups.begin(), groups.end(), group) == groups.end()) {
      groups.push_back(group);
    }
  }
  const KeySet keys = state.current_user->keys;
  std::vector<OfferingUplink> uplinks;
  for (const GroupEntry* group : groups) {
    const bool allows = keys_allow(keys, parse_keys(group->auto_locks));
    for (const UplinkEntry& uplink : group->uplinks) {
      uplinks.push_back({group, &uplink, allows, uplink_list_tags(state, uplink.list_file)});
    }
  }
  if (uplinks.empty()) {
    reply_printf(reply, "%s", AVAIL_NO_UPLINK);
    return;
  }
  const bool may_forward = keys_allow(keys, state.config.Forward);
  for (size_t u = 0; u < uplinks.size(); ++u) {
    const OfferingUplink& offer = uplinks[u];
    const std::string address = format_address(offer.uplink->address);
    reply_printf(reply, AVAIL_UPLINK, address.c_str(), offer.group->name.c_str());
    if (offer.list == nullptr) {
      reply_printf(reply, "%s", AVAIL_NO_LIST);
      continue;
    }
    int total = 0;
    int carried = 0;
    ReplyLines lines(reply);
    const ReadList& list = *offer.list;
    for (size_t t = 0; t < list.size(); ++t) {
      const std::string_view tag = list.tag(t);
      if (const AreaEntry* area = find_area(state.config, tag)) {
        if (!keys_allow(keys, area->locks)) continue;
        lines.add(CARRIED_MARK, area->tag);
        ++total;
        ++carried;
        continue;
      }
      if (!may_forward || !can_be_requested(tag)) continue;
      // A request goes to the first uplink that lists the tag, and is refused when the
      // user lacks that group's AutoLocks keys.
      size_t first = 0;
      while (!uplinks[first].list || !uplinks[first].list->contains(tag)) ++first;
      if (first != u || !offer.group_allows) continue;
      lines.add(OFFERED_MARK, tag);
      ++total;
    }
    lines.finish();
    reply_printf(reply, AVAIL_TOTAL, total, carried);
  }
  reply_printf(reply, "%s", AVAIL_LEGEND);
}

void report_list(RequestState& state, ReplyText* reply, const NodeAddress& address, const GroupEntry* group) {
  if (group == nullptr) return;
  reply_printf(reply, "%s", message_text(TXT_LIST_HEADING));
  if (list_file_to_send(state, *group)) {
    const std::string text = format_address(address);
    const std::string base = file_base_name(*group->elist);
    reply_printf(reply, message_text(TXT_LIST_ATTACHED), group->name.c_str(), text.c_str(), base.c_str());
    send_file_attach(state.writer, *state.current_user, state.reply_origin, *group->elist);
  } else {
    reply_printf(reply, message_text(TXT_LIST_NOT_AVAILABLE), group->name.c_str());
  }
  const std::string own = format_address(own_address_for_group(state.config, *group));
  reply_printf(reply, message_text(TXT_LIST_ENQUIRIES),
               state.config.Sysop ? state.config.Sysop->c_str() : message_text(TXT_SYSOP_NAME), own.c_str());
}
