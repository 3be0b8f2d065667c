#include <algorithm>
#include <bit>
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

// The address keys of an area's nodes, in list order, read from its lines' words while its
// list is not made (`text` and `more` then hold them), into `keys` (grown as needed); gives
// back how many.
size_t area_keys(const NodeText& text, const std::vector<NodeText>& more, const AddressNodes& nodes,
                 std::vector<uint64_t>& keys) {
  if (text.words.empty()) {
    if (keys.size() < nodes.size()) keys.resize(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) keys[i] = address_key(nodes[i]);
    return nodes.size();
  }
  size_t most = max_node_keys(text);
  for (const NodeText& line : more) most += max_node_keys(line);
  if (keys.size() < most) keys.resize(most);
  size_t count = node_keys(text, keys.data());
  for (const NodeText& line : more) count += node_keys(line, keys.data() + count);
  return count;
}

// The keys a pass looks for in a table where each has a slot of its own: the slot of a key is
// the top bits of the key times a multiplier, one found by trying a few for which no two keys
// share a slot. A lookup is then one slot and one comparison, with no branch on whether the
// key is there: a slot holds its key's stream, or the sink, and a key that is not in the
// table never equals the key of its slot (a free slot holds a key that belongs elsewhere).
class PerfectKeys {
 public:
  // A table of a few thousand slots at most stays in the nearest cache; beyond that the keys
  // are looked up in the index's own table of lists.
  static constexpr size_t MOST_SLOTS = size_t{1} << 14;

  // Finds a table for `keys` (none empty); false when none of the tries fits them.
  bool build(const std::vector<uint64_t>& keys) {
    constexpr int TRIES = 256;
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    for (size_t size = 64; size <= MOST_SLOTS; size *= 2) {
      if (size < keys.size() * 8) continue;
      const int bits = std::countr_zero(size);
      std::vector<uint32_t> taken(size, 0);
      for (int attempt = 1; attempt <= TRIES; ++attempt) {
        seed += 0x9E3779B97F4A7C15ull;
        const uint64_t multiplier = mix_key(seed) | 1;
        bool fits = true;
        for (const uint64_t key : keys) {
          uint32_t& mark = taken[(key * multiplier) >> (64 - bits)];
          if (mark == static_cast<uint32_t>(attempt)) {
            fits = false;
            break;
          }
          mark = static_cast<uint32_t>(attempt);
        }
        if (!fits) continue;
        multiplier_ = multiplier;
        shift_ = 64 - bits;
        slots_.assign(size, Slot{keys[0], static_cast<uint32_t>(keys.size())});
        for (uint32_t i = 0; i < keys.size(); ++i) slots_[slot_of(keys[i])] = Slot{keys[i], i};
        return true;
      }
    }
    return false;
  }
  struct Slot {
    uint64_t key;
    uint32_t stream;  // the index of the key in `keys`; for a free slot, the number of keys
  };
  // The slot of a key is slots()[(key * multiplier()) >> shift()].
  const Slot* slots() const { return slots_.data(); }
  uint64_t multiplier() const { return multiplier_; }
  int shift() const { return shift_; }

 private:
  size_t slot_of(uint64_t key) const { return static_cast<size_t>((key * multiplier_) >> shift_); }
  std::vector<Slot> slots_;
  uint64_t multiplier_ = 1;
  int shift_ = 63;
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

template <typename Take>
void LinkIndex::pass(const std::vector<std::unique_ptr<AreaEntry>>& areas, bool make_lines, Take take) {
  std::vector<uint64_t> keys(256);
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
    const size_t found = area_keys(area.node_text_, area.more_node_text_, area.nodes_, keys);
    take(static_cast<uint32_t>(area.position), keys.data(), found);
  }
}

void LinkIndex::update(const std::vector<std::unique_ptr<AreaEntry>>& areas) {
  if (made && pending.empty()) return;
  const bool make_lines = !made;
  if (make_lines) {
    feed_keys.reserve(areas.size());
    line_starts.reserve(areas.size() + 1);
    line_starts.push_back(0);
  }
  PerfectKeys perfect;
  if (pending.empty()) {
    for (const auto& area : areas) add_area_line(*area);
  } else if (perfect.build(pending)) {
    // The positions found go to one buffer, each with the index of its key, written whether
    // the key was found or not and moved past only when it was; the buffer goes to the lists
    // when an area might not fit in it any more.
    std::vector<std::vector<uint32_t>*> targets;
    for (const uint64_t key : pending) targets.push_back(&lists[slots[slot_of(key)].list - 1]);
    constexpr size_t FOUND_ROOM = size_t{1} << 15;
    std::vector<uint64_t> found(FOUND_ROOM);
    size_t used = 0;
    // Handing over counts each list's positions first, so that each list grows once.
    std::vector<uint32_t> counts(targets.size() + 1);
    std::vector<uint32_t*> ends(targets.size() + 1);
    const auto hand_over = [&] {
      std::fill(counts.begin(), counts.end(), 0);
      for (size_t i = 0; i < used; ++i) ++counts[found[i] >> 32];
      for (size_t t = 0; t < targets.size(); ++t) {
        const size_t had = targets[t]->size();
        targets[t]->resize(had + counts[t]);
        ends[t] = targets[t]->data() + had;
      }
      for (size_t i = 0; i < used; ++i) *ends[found[i] >> 32]++ = static_cast<uint32_t>(found[i]);
      used = 0;
    };
    const PerfectKeys::Slot* const table = perfect.slots();
    const uint64_t multiplier = perfect.multiplier();
    const int shift = perfect.shift();
    pass(areas, make_lines, [&](uint32_t position, const uint64_t* keys, size_t count) {
      if (found.size() - used < count) {
        hand_over();
        if (found.size() < count) found.resize(count);
      }
      uint64_t* const out = found.data();
      size_t at = used;
      for (size_t k = 0; k < count; ++k) {
        const uint64_t key = keys[k];
        const PerfectKeys::Slot& slot = table[(key * multiplier) >> shift];
        out[at] = (static_cast<uint64_t>(slot.stream) << 32) | position;
        at += slot.key == key;
      }
      used = at;
    });
    hand_over();
    for (std::vector<uint32_t>* list : targets) list->shrink_to_fit();
  } else {
    // Too many keys for a table of their own: each node is looked up in the index's table of
    // lists, where the keys of this pass are the ones still pending.
    pass(areas, make_lines, [&](uint32_t position, const uint64_t* keys, size_t count) {
      for (size_t k = 0; k < count; ++k) {
        const ListSlot& slot = slots[slot_of(keys[k])];
        if (slot.pending) lists[slot.list - 1].push_back(position);
      }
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
  std::vector<uint64_t> keys;
  const size_t count = area_keys(area.node_text_, area.more_node_text_, area.nodes_, keys);
  for (size_t i = 0; i < count; ++i) {
    if (std::vector<uint32_t>* list = find_list(keys[i])) list->push_back(position);
  }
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
