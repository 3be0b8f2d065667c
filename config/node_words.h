// Reading the node words of an EchoArea line that the reader kept as text (see NodeText): the
// model makes an area's node list from them, and the index of links reads them for the areas
// whose lists were never made.
//
// A hub's lines hold tens of millions of such words, so the reading has tiers as the byte
// scans do (see config/byte_scan.h): SCAN_SCALAR reads one byte at a time and is the
// reference; SCAN_SWAR and SCAN_SSE2 find where the words start 64 bytes at a time (eight
// bytes in an integer, or 16-byte vectors) and read each word of up to seven bytes and at most
// one mark from one eight-byte load, without a branch on its form. A longer word, or one with
// two marks or more, is read the reference's way. Every tier gives the reference's nodes for
// every plain text.
#ifndef TARQUEL_CONFIG_NODE_WORDS_H_
#define TARQUEL_CONFIG_NODE_WORDS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "config/byte_scan.h"
#include "config/model.h"

// The address of an address key (the inverse of address_key).
inline NodeAddress address_of_key(uint64_t key) {
  return NodeAddress{static_cast<uint16_t>(key >> 48), static_cast<uint16_t>(key >> 32),
                     static_cast<uint16_t>(key >> 16), static_cast<uint16_t>(key)};
}

namespace node_words {

// Reads the word at `p` (not a separator) relative to `previous` (none when !has_previous),
// the way read_address reads it, and leaves `p` at the separator or end after it. Each number
// is gathered until the mark or separator after it; a number over 65535 keeps its low 16 bits.
inline NodeAddress read_word(const char*& p, const char* end, const NodeAddress& previous,
                             bool has_previous) {
  // Without a node before it a word starts from 0:0/0.0, and a leading `.` is no mark of "the
  // same node" then.
  NodeAddress node = has_previous ? previous : NodeAddress{};
  const bool leading_dot = has_previous && *p == '.';
  bool point_follows = false;
  uint32_t value = 0;  // taken modulo 65536 where it is stored
  for (; p < end; ++p) {
    const uint32_t digit = static_cast<uint32_t>(static_cast<unsigned char>(*p)) - '0';
    if (digit < 10) {
      value = value * 10 + digit;
      continue;
    }
    const char c = *p;
    if (c == ':') {
      node.zone = static_cast<uint16_t>(value);
    } else if (c == '/') {
      node.net = static_cast<uint16_t>(value);
    } else if (c == '.') {
      node.node = leading_dot ? previous.node : static_cast<uint16_t>(value);
      point_follows = true;
    } else {
      break;  // a separator ends the word
    }
    value = 0;
  }
  if (point_follows) {
    node.point = static_cast<uint16_t>(value);
  } else {
    node.node = static_cast<uint16_t>(value);
    node.point = 0;
  }
  return node;
}

inline bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\v'; }

// The reference: every word by read_word.
template <typename Take>
void each_key_by_bytes(const char* p, const char* end, NodeAddress previous, bool has_previous, Take take) {
  while (p < end) {
    if (is_separator(*p)) {
      ++p;
      continue;
    }
    previous = read_word(p, end, previous, has_previous);
    has_previous = true;
    take(address_key(previous));
  }
}

}  // namespace node_words

// The most nodes a line's words can hold: each word is a byte at least, with a separator
// after it.
inline size_t max_node_keys(const NodeText& text) { return text.words.size() / 2 + 1; }

// Writes the address key of each node of a line's words, in the order of the words, to `out`,
// reading them at `tier` (or the best tier of the build below it), and gives back how many it
// wrote. The reader keeps a line as text only when its words are plain (see
// plain_address_words: digits, the marks `:`, `/` and `.`, separators, no word ending in a
// mark), so reading them cannot fail: each word is read relative to the node before it (the
// start for the first, when there is one), the way read_address reads it. A number over 65535
// keeps its low 16 bits, as there. REQUIRES: `out` has room for max_node_keys(text) keys.
size_t node_keys(const NodeText& text, ScanTier tier, uint64_t* out);

// The same, each node as an address to `take`, at the best tier.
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
  const size_t count = node_keys(text, best_scan_tier(), keys);
  for (size_t i = 0; i < count; ++i) take(address_of_key(keys[i]));
}

#endif  // TARQUEL_CONFIG_NODE_WORDS_H_
