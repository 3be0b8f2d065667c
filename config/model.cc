#include "config/model.h"

#include <algorithm>
#include <cstddef>

#include "base/log.h"
#include "base/messages.h"
#include "config/letter_case.h"

Config config;

namespace {

NodeAddress primary_address() {
  return config.AddressList.empty() ? NodeAddress{} : config.AddressList.front();
}

}  // namespace

void set_defaults() {
  config = Config{};
  config.AliasList.push_back(message_text(TXT_PROGRAM_NAME));
  config.KillRequests = true;
  config.KillPass = true;
  config.Sort = true;
  config.LogLevel = LOG_LEVEL_UNSET;
  use_log_settings(&config);
}

AreaEntry* find_area(std::string_view tag) {
  const auto found = config.area_index.find(upper_copy(tag));
  return found == config.area_index.end() ? nullptr : found->second;
}

AreaEntry* find_or_create_area(std::string& tag) {
  make_upper(tag);
  if (AreaEntry* area = find_area(tag)) return area;
  auto area = std::make_unique<AreaEntry>();
  area->tag = tag;
  area->group = config.BlockGroup;
  area->locks = config.BlockLocks;
  area->state = AREA_UNCHANGED;
  return append_area(std::move(area));
}

AreaEntry* append_area(std::unique_ptr<AreaEntry> area) {
  make_upper(area->tag);
  area->position = config.AreaList.size();
  AreaEntry* record = area.get();
  config.AreaList.push_back(std::move(area));
  // emplace keeps an existing entry: the first area of a tag is the one found.
  config.area_index.emplace(record->tag, record);
  return record;
}

NodeAddress area_own_address(const AreaEntry& area) {
  return area.primary ? *area.primary : primary_address();
}

namespace {

void index_link(AreaEntry& area, const NodeAddress& node) {
  config.areas_by_node[address_key(node)].push_back(&area);
}

}  // namespace

void insert_node_sorted(AreaEntry& area, NodeAddress n) {
  index_link(area, n);
  AddressNodes& nodes = area.nodes;
  if (nodes.empty()) {
    nodes.push_back(n);
    return;
  }
  // p is an index into nodes, starting at the feed; q is the element after it (none when p
  // is the last). The new node always goes directly after p, which is never before the feed.
  size_t p = 0;
  const auto has_q = [&] { return p + 1 < nodes.size(); };
  const auto q = [&]() -> const NodeAddress& { return nodes[p + 1]; };
  const auto insert_after_p = [&] { nodes.insert(nodes.begin() + static_cast<std::ptrdiff_t>(p + 1), n); };

  enum Step { BY_NET, BY_NODE, BY_POINT } step;
  if (n.zone != nodes[p].zone) {
    // Skip the feed's own zone, then the zones below that of n.
    while (has_q() && q().zone == nodes[p].zone) ++p;
    while (has_q() && q().zone < n.zone) ++p;
    if (!has_q() || q().zone != n.zone) {
      insert_after_p();
      return;
    }
    step = BY_NET;
  } else if (n.net != nodes[p].net) {
    while (has_q() && q().net == nodes[p].net) ++p;
    step = BY_NET;
  } else if (n.node != nodes[p].node) {
    while (has_q() && q().node == nodes[p].node) ++p;
    step = BY_NODE;
  } else {
    step = BY_POINT;
  }

  if (step == BY_NET) {
    while (has_q() && q().net < n.net && q().zone == n.zone) ++p;
    if (!has_q() || q().net != n.net) {
      insert_after_p();
      return;
    }
    step = BY_NODE;
  }
  if (step == BY_NODE) {
    while (has_q() && q().node < n.node && q().net == n.net && q().zone == n.zone) ++p;
    if (!has_q() || q().node != n.node) {
      insert_after_p();
      return;
    }
  }
  while (has_q() && q().point < n.point && q().node == n.node && q().net == n.net && q().zone == n.zone) {
    ++p;
  }
  insert_after_p();
}

void append_node(AreaEntry& area, const NodeAddress& node) {
  const NodeAddress copy = node;  // the node may be an element of the same list
  index_link(area, copy);
  area.nodes.push_back(copy);
}

void remove_node(AreaEntry& area, size_t index) {
  const auto found = config.areas_by_node.find(address_key(area.nodes[index]));
  if (found != config.areas_by_node.end()) {
    std::vector<AreaEntry*>& areas = found->second;
    for (size_t i = 0; i < areas.size(); ++i) {
      if (areas[i] == &area) {
        areas[i] = areas.back();
        areas.pop_back();
        break;
      }
    }
  }
  area.nodes.erase(area.nodes.begin() + static_cast<std::ptrdiff_t>(index));
}

std::vector<AreaEntry*> areas_linked_to(const NodeAddress& node) {
  std::vector<AreaEntry*> areas;
  const auto found = config.areas_by_node.find(address_key(node));
  if (found == config.areas_by_node.end()) return areas;
  for (AreaEntry* area : found->second) {
    if (area->position != AreaEntry::NOT_LISTED) areas.push_back(area);
  }
  std::sort(areas.begin(), areas.end(),
            [](const AreaEntry* a, const AreaEntry* b) { return a->position < b->position; });
  areas.erase(std::unique(areas.begin(), areas.end()), areas.end());
  return areas;
}

GroupEntry* find_group_by_name(std::string_view name) {
  for (const auto& group : config.GroupList) {
    if (same_text(group->name, name)) return group.get();
  }
  return nullptr;
}

GroupEntry* find_group_by_zone(uint16_t zone) {
  for (const auto& group : config.GroupList) {
    const int count = group->zone_count < GroupEntry::MAX_ZONES ? group->zone_count : GroupEntry::MAX_ZONES;
    for (int i = 0; i < count; ++i) {
      if (group->zones[i] == zone) return group.get();
    }
  }
  return nullptr;
}

GroupEntry* find_group_by_zone_or_warn(uint16_t zone) {
  GroupEntry* group = find_group_by_zone(zone);
  if (group == nullptr) log_message(message_text(TXT_GROUP_UNKNOWN_ZONE), zone);
  return group;
}

NodeAddress own_address_for_group(const GroupEntry& group) {
  for (const NodeAddress& own : config.AddressList) {
    if (find_group_by_zone(own.zone) == &group) return own;
  }
  log_message(message_text(TXT_NO_OWN_ADDRESS_FOR_GROUP), group.name.c_str());
  return primary_address();
}
