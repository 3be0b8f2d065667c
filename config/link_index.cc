#include <algorithm>
#include <memory>
#include <vector>

#include "config/flat_table.h"
#include "config/model.h"
#include "config/node_words.h"

std::unique_ptr<LinkIndex> LinkIndex::make(const std::vector<std::unique_ptr<AreaEntry>>& areas) {
  auto index = std::make_unique<LinkIndex>();
  index->feed_keys.reserve(areas.size());
  index->line_starts.reserve(areas.size() + 1);
  index->line_starts.push_back(0);
  for (const auto& area : areas) index->add_area(*area);
  return index;
}

void LinkIndex::add_area(const AreaEntry& area) {
  const uint32_t position = static_cast<uint32_t>(area.position);
  // Areas are listed in order, each once; the lines and feeds are kept by position.
  lines += area.passthrough ? '=' : ' ';
  lines += ' ';
  lines += area.tag;
  line_starts.push_back(static_cast<uint32_t>(lines.size()));
  feed_keys.push_back(NO_FEED);
  // Positions go in ascending order: an area listed last has the highest, so each new link
  // goes at the end of its node's list.
  const auto take = [this, position](const NodeAddress& node) {
    list_of(address_key(node)).push_back(position);
  };
  if (!area.node_text_.words.empty()) {
    each_node(area.node_text_, take);
    for (const NodeText& text : area.more_node_text_) each_node(text, take);
  } else {
    for (const NodeAddress& node : area.nodes_) take(node);
  }
  set_feed(area);
}

void LinkIndex::add_link(const AreaEntry& area, const NodeAddress& node) {
  std::vector<uint32_t>& list = list_of(address_key(node));
  const uint32_t position = static_cast<uint32_t>(area.position);
  list.insert(std::upper_bound(list.begin(), list.end(), position), position);
}

void LinkIndex::remove_link(const AreaEntry& area, const NodeAddress& node) {
  const std::vector<uint32_t>* found = find_list(address_key(node));
  if (found == nullptr) return;
  std::vector<uint32_t>& list = lists[static_cast<size_t>(found - lists.data())];
  const uint32_t position = static_cast<uint32_t>(area.position);
  const auto at = std::lower_bound(list.begin(), list.end(), position);
  if (at != list.end() && *at == position) list.erase(at);
}

void LinkIndex::set_feed(const AreaEntry& area) {
  feed_keys[area.position] = area.feed() ? address_key(*area.feed()) : NO_FEED;
}

const std::vector<uint32_t>& LinkIndex::of(const NodeAddress& node) const {
  const std::vector<uint32_t>* found = find_list(address_key(node));
  return found == nullptr ? no_areas : *found;
}

namespace {

// Spreads the bits of an address key over the whole word, for the table's slot.
uint64_t mix_key(uint64_t key) {
  key ^= key >> 33;
  key *= 0xFF51AFD7ED558CCDull;
  key ^= key >> 33;
  return key;
}

}  // namespace

namespace {

bool list_slot_used(const LinkIndex::ListSlot& slot) { return slot.list != 0; }

}  // namespace

size_t LinkIndex::slot_of(uint64_t key) const {
  return find_flat_slot(slots, mix_key(key), list_slot_used,
                        [key](const ListSlot& slot) { return slot.key == key; });
}

const std::vector<uint32_t>* LinkIndex::find_list(uint64_t key) const {
  if (slots.empty()) return nullptr;
  const ListSlot& slot = slots[slot_of(key)];
  return slot.list == 0 ? nullptr : &lists[slot.list - 1];
}

std::vector<uint32_t>& LinkIndex::list_of(uint64_t key) {
  if ((lists.size() + 1) * 2 > slots.size()) {
    constexpr size_t FIRST_SLOTS = 256;
    grow_flat_table(slots, grown_size(slots.size(), FIRST_SLOTS), list_slot_used,
                    [](const ListSlot& slot) { return mix_key(slot.key); });
  }
  ListSlot& slot = slots[slot_of(key)];
  if (slot.list == 0) {
    lists.emplace_back();
    slot = ListSlot{key, static_cast<uint32_t>(lists.size())};
  }
  return lists[slot.list - 1];
}

const LinkIndex& link_index(Config& config) {
  if (!config.links) config.links = LinkIndex::make(config.AreaList);
  return *config.links;
}

std::vector<AreaEntry*> areas_linked_to(Config& config, const NodeAddress& node) {
  std::vector<AreaEntry*> areas;
  link_index(config).each_area_of(
      node, [&](uint32_t position) { areas.push_back(config.AreaList[position].get()); });
  return areas;
}
