// Flat tables of slots probed from a hash: the tag index, the index of links and the uplink
// lists keep their entries this way, so that a lookup is a step into one array.
#ifndef TARQUEL_CONFIG_FLAT_TABLE_H_
#define TARQUEL_CONFIG_FLAT_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

// The size a table of slots grows to: `first_size` when it is empty, else twice its size.
inline size_t grown_size(size_t size, size_t first_size) { return size == 0 ? first_size : size * 2; }

// Makes a table of slots `size` slots large (a power of two, larger than it is) and puts every
// used slot in again, at the first free slot from its hash on.
template <typename Slot, typename Used, typename Hash>
void grow_flat_table(std::vector<Slot>& slots, size_t size, Used used, Hash hash) {
  std::vector<Slot> old;
  old.swap(slots);
  slots.assign(size, Slot{});
  const size_t mask = slots.size() - 1;
  for (const Slot& slot : old) {
    if (!used(slot)) continue;
    size_t i = hash(slot) & mask;
    while (used(slots[i])) i = (i + 1) & mask;
    slots[i] = slot;
  }
}

// The slot of the entry that `matches`, or else the free slot where it would go: the first
// slot from `hash` on that is free or matches. The table has a free slot (it is at most half
// full).
template <typename Slot, typename Used, typename Matches>
size_t find_flat_slot(const std::vector<Slot>& slots, uint64_t hash, Used used, Matches matches) {
  const size_t mask = slots.size() - 1;
  size_t i = hash & mask;
  while (used(slots[i]) && !matches(slots[i])) i = (i + 1) & mask;
  return i;
}

#endif  // TARQUEL_CONFIG_FLAT_TABLE_H_
