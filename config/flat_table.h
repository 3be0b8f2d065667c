// Flat tables of slots probed from a hash: the tag index, the index of links and the uplink
// lists keep their entries this way, so that a lookup is a step into one array.
#ifndef TARQUEL_CONFIG_FLAT_TABLE_H_
#define TARQUEL_CONFIG_FLAT_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "port/port.h"

// The size a table of slots grows to: `first_size` when it is empty, else twice its size.
inline size_t grown_size(size_t size, size_t first_size) { return size == 0 ? first_size : size * 2; }

// Makes a table of slots `size` slots large (a power of two, larger than it is) and puts every
// used slot in again, at the first free slot from its hash on.
template <typename Slots, typename Used, typename Hash>
void grow_flat_table(Slots& slots, size_t size, Used used, Hash hash) {
  Slots old;
  old.swap(slots);
  slots.assign(size, typename Slots::value_type{});
  const size_t mask = slots.size() - 1;
  for (const auto& slot : old) {
    if (!used(slot)) continue;
    size_t i = hash(slot) & mask;
    while (used(slots[i])) i = (i + 1) & mask;
    slots[i] = slot;
  }
}

// The slot of the entry that `matches`, or else the free slot where it would go: the first
// slot from `hash` on that is free or matches. The table has a free slot (no table is
// full).
template <typename Slots, typename Used, typename Matches>
size_t find_flat_slot(const Slots& slots, uint64_t hash, Used used, Matches matches) {
  const size_t mask = slots.size() - 1;
  size_t i = hash & mask;
  while (used(slots[i]) && !matches(slots[i])) i = (i + 1) & mask;
  return i;
}

// An allocator for tables that grow with the areas (a hub's run millions): their memory comes
// from port::reserve_memory, which maps a large table in huge pages where the system can, so
// that filling it faults a few times rather than once every 4 KB. The block's description
// stands just before the elements, so that the memory is given back as it was taken.
template <typename T>
struct LargeTableAllocator {
  using value_type = T;
  LargeTableAllocator() = default;
  template <typename U>
  LargeTableAllocator(const LargeTableAllocator<U>&) {}  // NOLINT: allocators convert implicitly

  static constexpr size_t HEADER = 64;  // a cache line, which keeps any element aligned
  static_assert(alignof(T) <= HEADER && sizeof(port::MemoryBlock) <= HEADER);

  size_t max_size() const { return (SIZE_MAX - HEADER) / sizeof(T); }
  T* allocate(size_t n) {
    const port::MemoryBlock block = port::reserve_memory(HEADER + n * sizeof(T));
    new (block.start) port::MemoryBlock(block);
    return reinterpret_cast<T*>(block.start + HEADER);
  }
  void deallocate(T* elements, size_t) {
    char* const start = reinterpret_cast<char*>(elements) - HEADER;
    port::release_memory(*std::launder(reinterpret_cast<port::MemoryBlock*>(start)));
  }
  template <typename U>
  bool operator==(const LargeTableAllocator<U>&) const {
    return true;
  }
};

// A table of slots in such memory.
template <typename T>
using LargeTable = std::vector<T, LargeTableAllocator<T>>;

#endif  // TARQUEL_CONFIG_FLAT_TABLE_H_
