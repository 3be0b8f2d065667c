#include "config/model.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ostream>

#include "base/log.h"
#include "base/messages.h"
#include "config/address.h"
#include "config/byte_scan.h"
#include "config/flat_table.h"
#include "config/letter_case.h"
#include "config/node_words.h"
#include "config/text.h"

namespace {

NodeAddress primary_address(const Config& config) {
  return config.AddressList.empty() ? NodeAddress{} : config.AddressList.front();
}

}  // namespace

void set_defaults(Config& config) {
  config = Config{};
  config.AliasList.push_back(message_text(TXT_PROGRAM_NAME));
  config.KillRequests = true;
  config.KillPass = true;
  config.Sort = true;
  config.LogLevel = LOG_LEVEL_UNSET;
  use_log_settings(&config);
}

std::ostream& operator<<(std::ostream& out, const AreaTag& tag) { return out << tag.view(); }

// The tag's hash, without regard to case: eight letters at a time, each word upper-cased at
// once (a byte from `a` to `z` loses its 0x20 bit) and mixed in.
uint64_t tag_hash(std::string_view tag) {
  const auto mix = [](uint64_t h, uint64_t word) {
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 29);
  };
  uint64_t h = tag.size() * 0x9E3779B97F4A7C15ull;
  size_t i = 0;
  for (; i + 8 <= tag.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, tag.data() + i, sizeof word);
    h = mix(h, upper_word(word));
  }
  if (i < tag.size()) {
    uint64_t word = 0;
    for (size_t k = 0; i + k < tag.size(); ++k)
      word |= uint64_t{static_cast<unsigned char>(tag[i + k])} << (8 * k);
    h = mix(h, upper_word(word));
  }
  // A product carries a bit of its factor only upwards: the last steps mix the high bits down
  // again, so that the low bits (the slot) depend on every letter.
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

namespace {

bool tag_slot_used(const TagIndex::Slot& slot) { return slot.area != 0; }

}  // namespace

size_t TagIndex::slot_of(const Areas& areas, std::string_view tag, uint32_t hash) const {
  return find_flat_slot(slots_, hash, tag_slot_used, [&](const Slot& slot) {
    return slot.hash == hash && same_text(tag, areas[slot.area - 1]->tag);
  });
}

AreaEntry* TagIndex::find(const Areas& areas, std::string_view tag, uint64_t full_hash) const {
  if (count_ == 0) return nullptr;
  const Slot& slot = slots_[slot_of(areas, tag, static_cast<uint32_t>(full_hash))];
  return slot.area == 0 ? nullptr : areas[slot.area - 1].get();
}

void TagIndex::insert(const Areas& areas, AreaEntry* area, uint64_t full_hash) {
  reserve(count_ + 1);
  const uint32_t hash = static_cast<uint32_t>(full_hash);
  Slot& slot = slots_[slot_of(areas, area->tag, hash)];
  if (slot.area != 0) return;  // the first area of a tag stays
  slot = Slot{hash, static_cast<uint32_t>(area->position + 1)};
  ++count_;
}

void TagIndex::prefetch(uint64_t hash) const {
  if (slots_.empty()) return;
  __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
}

void TagIndex::reserve(size_t count) {
  constexpr size_t FIRST_SIZE = 64;
  size_t size = slots_.size();
  while (count * 4 > size * 3) size = grown_size(size, FIRST_SIZE);
  if (size == slots_.size()) return;
  grow_flat_table(slots_, size, tag_slot_used, [](const Slot& slot) { return slot.hash; });
}

AreaEntry* find_area(const Config& config, std::string_view tag) {
  return config.area_index.find(config.AreaList, tag);
}

namespace {

// Lists an area whose tag's hash is known (upper case already).
AreaEntry* list_area(Config& config, std::unique_ptr<AreaEntry> area, uint64_t hash) {
  area->position = config.AreaList.size();
  AreaEntry* record = area.get();
  config.AreaList.push_back(std::move(area));
  // An area of the same tag listed before stays the one found.
  config.area_index.insert(config.AreaList, record, hash);
  if (config.links && config.links->made) config.links->add_area(*record);
  return record;
}

}  // namespace

namespace {

// Whether the records of areas come out of blocks: not under the address sanitizer, which
// then sees each record as an allocation of its own.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool AREA_RECORD_BLOCKS = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool AREA_RECORD_BLOCKS = false;
#else
constexpr bool AREA_RECORD_BLOCKS = true;
#endif
#else
constexpr bool AREA_RECORD_BLOCKS = true;
#endif

// A hub reads up to millions of areas, each a record of its own: they are cut from blocks of
// many records, one allocation a block. The first block holds FIRST_BLOCK records and each
// later one as many as all before it, so that a hub's records take a few blocks, which
// port::reserve_memory maps in huge pages once they are large. A record given back goes to a
// list of free ones, which the next record is taken from first. Blocks are kept for the run.
struct AreaRecords {
  static constexpr size_t FIRST_BLOCK = 512;
  char* next = nullptr;  // in the newest block
  size_t left = 0;       // records not yet cut from it
  size_t cut = 0;        // records in all the blocks so far
  void* free = nullptr;  // the first record given back; each holds the next one
};
AreaRecords& area_records() {
  static AreaRecords* records = new AreaRecords;  // never destroyed: records outlive statics
  return *records;
}

}  // namespace

void* AreaEntry::operator new(size_t size) {
  if (!AREA_RECORD_BLOCKS || size != sizeof(AreaEntry)) return ::operator new(size);
  AreaRecords& records = area_records();
  if (records.free != nullptr) {
    void* record = records.free;
    std::memcpy(&records.free, record, sizeof records.free);
    return record;
  }
  if (records.left == 0) {
    const size_t count = std::max(AreaRecords::FIRST_BLOCK, records.cut);
    records.next = port::reserve_memory(sizeof(AreaEntry) * count).start;
    records.left = count;
    records.cut += count;
  }
  void* record = records.next;
  records.next += sizeof(AreaEntry);
  --records.left;
  return record;
}

void AreaEntry::operator delete(void* record, size_t size) {
  if (!AREA_RECORD_BLOCKS || size != sizeof(AreaEntry)) {
    ::operator delete(record);
    return;
  }
  AreaRecords& records = area_records();
  std::memcpy(record, &records.free, sizeof records.free);
  records.free = record;
}

AreaEntry* find_or_create_area(Config& config, std::string& tag) {
  make_upper(tag);
  return find_or_create_area(config, std::string_view(tag), tag_hash(tag));
}

AreaEntry* find_or_create_area(Config& config, std::string_view tag, uint64_t hash) {
  if (AreaEntry* area = config.area_index.find(config.AreaList, tag, hash)) return area;
  auto area = std::make_unique<AreaEntry>();
  area->tag = tag;
  make_upper(area->tag.data(), area->tag.size());
  area->group = config.BlockGroup;
  area->locks = config.BlockLocks;
  area->state = AREA_UNCHANGED;
  return list_area(config, std::move(area), hash);
}

AreaEntry* append_area(Config& config, std::unique_ptr<AreaEntry> area) {
  make_upper(area->tag.data(), area->tag.size());
  const uint64_t hash = tag_hash(area->tag);
  return list_area(config, std::move(area), hash);
}

NodeAddress area_own_address(const Config& config, const AreaEntry& area) {
  return area.primary ? *area.primary : primary_address(config);
}

namespace {

// Whether the area's links are in the index: it is listed and the index is made (its lists of
// the addresses wanted later are made from the areas as they stand then).
LinkIndex* index_of(const Config& config, const AreaEntry& area) {
  return area.position != AreaEntry::NOT_LISTED && config.links && config.links->made ? config.links.get()
                                                                                      : nullptr;
}

// Where insert_node_sorted puts `n`: the index after which it goes.
size_t sorted_place(const AddressNodes& nodes, const NodeAddress& n) {
  // p is an index into nodes, starting at the feed; q is the element after it (none when p
  // is the last). The new node always goes directly after p, which is never before the feed.
  size_t p = 0;
  const auto has_q = [&] { return p + 1 < nodes.size(); };
  const auto q = [&]() -> const NodeAddress& { return nodes[p + 1]; };

  enum Step { BY_NET, BY_NODE, BY_POINT } step;
  if (n.zone != nodes[p].zone) {
    // Skip the feed's own zone, then the zones below that of n.
    while (has_q() && q().zone == nodes[p].zone) ++p;
    while (has_q() && q().zone < n.zone) ++p;
    if (!has_q() || q().zone != n.zone) return p;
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
    if (!has_q() || q().net != n.net) return p;
    step = BY_NODE;
  }
  if (step == BY_NODE) {
    while (has_q() && q().node < n.node && q().net == n.net && q().zone == n.zone) ++p;
    if (!has_q() || q().node != n.node) return p;
  }
  while (has_q() && q().point < n.point && q().node == n.node && q().net == n.net && q().zone == n.zone) {
    ++p;
  }
  return p;
}

// The node list without the index: the list as insert_node_sorted and append_node make it.
void insert_sorted(AddressNodes& nodes, const NodeAddress& n) {
  if (nodes.empty()) {
    nodes.push_back(n);
    return;
  }
  const size_t p = sorted_place(nodes, n);
  nodes.insert(nodes.begin() + static_cast<std::ptrdiff_t>(p + 1), n);
}

}  // namespace

void read_node_words(const NodeText& text, AddressNodes* out) {
  each_node(text, [out](const NodeAddress& node) { out->push_back(node); });
}

void AreaEntry::make_nodes() const {
  std::vector<NodeText> pending;
  pending.swap(more_node_text_);
  pending.insert(pending.begin(), node_text_);
  node_text_ = NodeText{};
  for (const NodeText& text : pending) {
    if (text.sorted) {
      each_node(text, [this](const NodeAddress& node) { insert_sorted(nodes_, node); });
    } else {
      each_node(text, [this](const NodeAddress& node) { nodes_.push_back(node); });
    }
  }
}

void defer_node_text(Config& config, AreaEntry& area, const NodeText& text, const NodeAddress& first) {
  if (!area.feed_) area.feed_ = first;  // the area has no nodes yet
  if (index_of(config, area) || !area.nodes_.empty()) {
    // Read after the index was made, or for an area whose list is made already (an earlier
    // line of it was read at once): into the list at once, so that the index sees each node
    // and an area's words are kept as text only while it has no list.
    AddressNodes nodes;
    read_node_words(text, &nodes);
    for (const NodeAddress& node : nodes) {
      if (text.sorted) insert_node_sorted(config, area, node);
      else append_node(config, area, node);
    }
    return;
  }
  if (area.node_text_.words.empty()) area.node_text_ = text;
  else area.more_node_text_.push_back(text);
}

void AreaEntry::note_feed(LinkIndex* index) {
  if (nodes_.empty()) feed_.reset();
  else feed_ = nodes_.front();
  if (index != nullptr) index->set_feed(*this);
}

void insert_node_sorted(Config& config, AreaEntry& area, NodeAddress n) {
  (void)area.nodes();
  insert_sorted(area.nodes_, n);
  LinkIndex* index = index_of(config, area);
  if (index != nullptr) index->add_link(area, n);
  area.note_feed(index);
}

void append_node(Config& config, AreaEntry& area, const NodeAddress& node) {
  (void)area.nodes();
  const NodeAddress copy = node;  // the node may be an element of the same list
  area.nodes_.push_back(copy);
  LinkIndex* index = index_of(config, area);
  if (index != nullptr) index->add_link(area, copy);
  area.note_feed(index);
}

void remove_node(Config& config, AreaEntry& area, size_t index) {
  (void)area.nodes();
  const NodeAddress gone = area.nodes_[index];
  area.nodes_.erase(area.nodes_.begin() + static_cast<std::ptrdiff_t>(index));
  LinkIndex* links = index_of(config, area);
  if (links != nullptr) links->remove_link(area, gone);
  area.note_feed(links);
}

void set_nodes(Config& config, AreaEntry& area, AddressNodes nodes) {
  (void)area.nodes();
  LinkIndex* index = index_of(config, area);
  if (index) {
    for (const NodeAddress& node : area.nodes_) index->remove_link(area, node);
  }
  area.nodes_ = std::move(nodes);
  if (index) {
    for (const NodeAddress& node : area.nodes_) index->add_link(area, node);
  }
  area.note_feed(index);
}

GroupEntry* find_group_by_name(const Config& config, std::string_view name) {
  for (const auto& group : config.GroupList) {
    if (same_text(group->name, name)) return group.get();
  }
  return nullptr;
}

GroupEntry* find_group_by_zone(const Config& config, uint16_t zone) {
  for (const auto& group : config.GroupList) {
    const int count = group->zone_count < GroupEntry::MAX_ZONES ? group->zone_count : GroupEntry::MAX_ZONES;
    for (int i = 0; i < count; ++i) {
      if (group->zones[i] == zone) return group.get();
    }
  }
  return nullptr;
}

GroupEntry* find_group_by_zone_or_warn(const Config& config, uint16_t zone) {
  GroupEntry* group = find_group_by_zone(config, zone);
  if (group == nullptr) log_message(message_text(TXT_GROUP_UNKNOWN_ZONE), zone);
  return group;
}

NodeAddress own_address_for_group(const Config& config, const GroupEntry& group) {
  for (const NodeAddress& own : config.AddressList) {
    if (find_group_by_zone(config, own.zone) == &group) return own;
  }
  log_message(message_text(TXT_NO_OWN_ADDRESS_FOR_GROUP), group.name.c_str());
  return primary_address(config);
}
