#include <algorithm>
#include <memory>
#include <vector>

#include "config/flat_table.h"
#include "config/model.h"
#include "config/node_words.h"

namespace {

// Spreads the bits of an address key over the whole word, for the table's slot.
uint64_t mix_key(uint64_t key) {
  key ^= key >> 33;
  key *= 0xFF51AFD7ED558CCDull;
  key ^= key >> 33;
  return key;
}

bool list_slot_used(const LinkIndex::ListSlot& slot) { return slot.list != 0; }

// Gives each node of an area's list, or of its lines' words while the list is not made (`text`
// and `more` then hold them), to `take`, in list order.
template <typename Take>
void each_area_node(const NodeText& text, const std::vector<NodeText>& more, const AddressNodes& nodes,
                    Take take) {
  if (!text.words.empty()) {
    each_node(text, take);
    for (const NodeText& line : more) each_node(line, take);
  } else {
    for (const NodeAddress& node : nodes) take(node);
  }
}

// The keys a pass looks for, each with its list: a table of its own, a few times larger than
// the keys, so that it stays in the cache and a node that is not wanted (almost every one) is
// told apart at its first slot.
class PassKeys {
 public:
  void reserve(size_t count) {
    size_t size = 16;
    while (size < count * 4) size *= 2;
    slots_.assign(size, Slot{});
    mask_ = size - 1;
  }
  void insert(uint64_t key, uint32_t list) {
    size_t i = mix_key(key) & mask_;
    while (slots_[i].list != 0) i = (i + 1) & mask_;
    slots_[i] = Slot{key, list};
  }
  // 1 + the index of the key's list, 0 when the key is not looked for.
  uint32_t find(uint64_t key) const {
    size_t i = mix_key(key) & mask_;
    while (slots_[i].list != 0 && slots_[i].key != key) i = (i + 1) & mask_;
    return slots_[i].list;
  }

 private:
  struct Slot {
    uint64_t key = 0;
    uint32_t list = 0;
  };
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

}  // namespace

void LinkIndex::want(uint64_t key) {
  if ((lists.size() + 1) * 2 > slots.size()) {
    constexpr size_t FIRST_SLOTS = 256;
    grow_flat_table(slots, grown_size(slots.size(), FIRST_SLOTS), list_slot_used,
                    [](const ListSlot& slot) { return mix_key(slot.key); });
  }
  ListSlot& slot = slots[slot_of(key)];
  if (slot.list != 0) return;  // made or pending already
  lists.emplace_back();
  slot = ListSlot{key, static_cast<uint32_t>(lists.size()), true};
  pending.push_back(key);
}

void LinkIndex::update(const std::vector<std::unique_ptr<AreaEntry>>& areas) {
  if (made && pending.empty()) return;
  PassKeys keys;
  keys.reserve(pending.size());
  for (const uint64_t key : pending) keys.insert(key, slots[slot_of(key)].list);
  const bool make_lines = !made;
  if (make_lines) {
    feed_keys.reserve(areas.size());
    line_starts.reserve(areas.size() + 1);
    line_starts.push_back(0);
  }
  // The areas are records of their own, far apart in memory, and each tag is a block of its
  // own: the pass asks for the records a few steps ahead, and for their tags nearer.
  constexpr size_t AHEAD = 16;
  constexpr size_t TAG_AHEAD = 8;
  const size_t count = areas.size();
  for (size_t i = 0; i < count; ++i) {
    if (i + AHEAD < count) __builtin_prefetch(areas[i + AHEAD].get());
    if (make_lines && i + TAG_AHEAD < count) __builtin_prefetch(areas[i + TAG_AHEAD]->tag.data());
    const AreaEntry& area = *areas[i];
    if (make_lines) add_area_line(area);
    if (pending.empty()) continue;
    const uint32_t position = static_cast<uint32_t>(area.position);
    each_area_node(area.node_text_, area.more_node_text_, area.nodes_, [&](const NodeAddress& node) {
      const uint32_t list = keys.find(address_key(node));
      if (list != 0) lists[list - 1].push_back(position);
    });
  }
  for (const uint64_t key : pending) slots[slot_of(key)].pending = false;
  pending.clear();
  made = true;
}

void LinkIndex::add_area_line(const AreaEntry& area) {
  // Areas are listed in order, each once; the lines and feeds are kept by position.
  lines += area.passthrough ? '=' : ' ';
  lines += ' ';
  lines += area.tag;
  line_starts.push_back(static_cast<uint32_t>(lines.size()));
  feed_keys.push_back(area.feed() ? address_key(*area.feed()) : NO_FEED);
}

void LinkIndex::add_area(const AreaEntry& area) {
  add_area_line(area);
  // Positions go in ascending order: an area listed last has the highest, so each new link
  // goes at the end of its node's list.
  const uint32_t position = static_cast<uint32_t>(area.position);
  each_area_node(area.node_text_, area.more_node_text_, area.nodes_, [&](const NodeAddress& node) {
    if (std::vector<uint32_t>* list = find_list(address_key(node))) list->push_back(position);
  });
}

void LinkIndex::add_link(const AreaEntry& area, const NodeAddress& node) {
  std::vector<uint32_t>* list = find_list(address_key(node));
  if (list == nullptr) return;  // not wanted, or its list is made later from the areas
  const uint32_t position = static_cast<uint32_t>(area.position);
  list->insert(std::upper_bound(list->begin(), list->end(), position), position);
}

void LinkIndex::remove_link(const AreaEntry& area, const NodeAddress& node) {
  std::vector<uint32_t>* list = find_list(address_key(node));
  if (list == nullptr) return;
  const uint32_t position = static_cast<uint32_t>(area.position);
  const auto at = std::lower_bound(list->begin(), list->end(), position);
  if (at != list->end() && *at == position) list->erase(at);
}

void LinkIndex::set_feed(const AreaEntry& area) {
  feed_keys[area.position] = area.feed() ? address_key(*area.feed()) : NO_FEED;
}

const std::vector<uint32_t>& LinkIndex::of(const NodeAddress& node) const {
  const std::vector<uint32_t>* found = find_list(address_key(node));
  return found == nullptr ? no_areas : *found;
}

size_t LinkIndex::slot_of(uint64_t key) const {
  return find_flat_slot(slots, mix_key(key), list_slot_used,
                        [key](const ListSlot& slot) { return slot.key == key; });
}

const std::vector<uint32_t>* LinkIndex::find_list(uint64_t key) const {
  if (slots.empty()) return nullptr;
  const ListSlot& slot = slots[slot_of(key)];
  return slot.list == 0 || slot.pending ? nullptr : &lists[slot.list - 1];
}

std::vector<uint32_t>* LinkIndex::find_list(uint64_t key) {
  return const_cast<std::vector<uint32_t>*>(static_cast<const LinkIndex*>(this)->find_list(key));
}

void want_links(Config& config, const NodeAddress& node) {
  if (!config.links) config.links = std::make_unique<LinkIndex>();
  config.links->want(address_key(node));
}

const LinkIndex& link_index(Config& config, const NodeAddress& node) {
  want_links(config, node);
  config.links->update(config.AreaList);
  return *config.links;
}

std::vector<AreaEntry*> areas_linked_to(Config& config, const NodeAddress& node) {
  std::vector<AreaEntry*> areas;
  link_index(config, node).each_area_of(node, [&](uint32_t position) {
    areas.push_back(config.AreaList[position].get());
  });
  return areas;
}
