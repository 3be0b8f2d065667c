/*
 * Links and unlinks the current user's addresses in an area's node list, in memory. Both
 * operations look for a match between two address lists, and mark the area AREA_CHANGED only when
 * they alter its nodes.
 */
#include "requests/link.h"

#include "base/log.h"
#include "requests/request_state.h"

const NodeAddress* find_node(const AddressNodes& nodes, const NodeAddress& address) {
  for (const NodeAddress& node : nodes) {
    if (node == address) return &node;
  }
  return nullptr;
}

bool user_is_linked(RequestState& state, const AreaEntry& area) {
  if (state.current_user == nullptr) return false;
  for (const NodeAddress& node : area.nodes()) {
    if (find_node(state.current_user->addresses, node)) return true;
  }
  return false;
}

void add_area_node(RequestState& state, AreaEntry& area, const NodeAddress& address) {
  if (state.config.Sort) insert_node_sorted(state.config, area, address);
  else append_node(state.config, area, address);
}

AreaResult link_area(RequestState& state, AreaEntry& area) {
  const NodeAddress* chosen = nullptr;
  if (state.current_user) {
    for (const NodeAddress& address : state.current_user->addresses) {
      const GroupEntry* group = find_group_by_zone_or_warn(state.config, address.zone);
      if (group == nullptr) continue;
      if (group == area.group) {
        chosen = &address;
        break;
      }
    }
  }
  // Without a user the loop is skipped and chosen is still null, so this return also guards the
  // use of current_user->keys below.
  if (chosen == nullptr) return TXT_AREA_WRONG_GROUP;
  if (find_node(area.nodes(), *chosen)) return TXT_AREA_ALREADY_ACTIVE;
  if (!keys_allow(state.current_user->keys, area.locks)) return TXT_AREA_LOCKED;
  add_area_node(state, area, *chosen);
  area.state = AREA_CHANGED;
  return TXT_AREA_ADDED;
}

AreaResult unlink_area(RequestState& state, AreaEntry& area) {
  if (state.current_user == nullptr) return TXT_AREA_NOT_ACTIVE;
  // The area's order decides, not the user's: with nodes 2:250/2, 2:280/1, 2:250/1 and a user
  // holding 2:250/1 and 2:250/2, index 0 goes first. Returning at once means the shifted indexes
  // are not used again.
  for (size_t i = 0; i < area.nodes().size(); ++i) {
    if (find_node(state.current_user->addresses, area.nodes()[i])) {
      area.state = AREA_CHANGED;
      remove_node(state.config, area, i);
      return i == 0 ? TXT_AREA_DELETED_FEED : TXT_AREA_DELETED;
    }
  }
  return TXT_AREA_NOT_ACTIVE;
}
