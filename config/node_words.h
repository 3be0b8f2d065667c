// Reading the node words of an EchoArea line that the reader kept as text (see NodeText): the
// model makes an area's node list from them, and the index of links reads them for the areas
// whose lists were never made.
//
// A hub's lines hold tens of millions of such words. They are read one byte at a time, each
// number gathered until the mark or separator after it: reading each short word from one
// eight-byte load without a branch on its form took more instructions than the bytes did, and
// was slower on a hub's lines.
#ifndef TARQUEL_CONFIG_NODE_WORDS_H_
#define TARQUEL_CONFIG_NODE_WORDS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "config/model.h"

// The address of an address key (the inverse of address_key).
inline NodeAddress address_of_key(uint64_t key) {
  return NodeAddress{static_cast<uint16_t>(key >> 48), static_cast<uint16_t>(key >> 32),
                     static_cast<uint16_t>(key >> 16), static_cast<uint16_t>(key)};
}

// The most nodes a line's words can hold: each word is a byte at least, with a separator
// after it.
inline size_t max_node_keys(const NodeText& text) { return text.words.size() / 2 + 1; }

// Writes the address key of each node of a line's words, in the order of the words, to `out`,
// and gives back how many it wrote. The reader keeps a line as text only when its words are plain (see
// plain_address_words: digits, the marks `:`, `/` and `.`, separators, no word ending in a
// mark), so reading them cannot fail: each word is read relative to the node before it (the
// start for the first, when there is one), the way read_address reads it. A number over 65535
// keeps its low 16 bits, as there. REQUIRES: `out` has room for max_node_keys(text) keys.
size_t node_keys(const NodeText& text, uint64_t* out);

// The same, each node as an address to `take`.
template <typename Take>
void each_node(const NodeText& text, Take take) {
  constexpr size_t ON_STACK = 256;
  uint64_t keys_on_stack[ON_STACK];
  std::vector<uint64_t> keys_on_heap;
  uint64_t* keys = keys_on_stack;
  if (max_node_keys(text) > ON_STACK) {
    keys_on_heap.resize(max_node_keys(text));
    keys = keys_on_heap.data();
  }
  const size_t count = node_keys(text, keys);
  for (size_t i = 0; i < count; ++i) take(address_of_key(keys[i]));
}

#endif  // TARQUEL_CONFIG_NODE_WORDS_H_
