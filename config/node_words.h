// Reading the node words of an EchoArea line that the reader kept as text (see NodeText): the
// model makes an area's node list from them, and the index of links reads them for the areas
// whose lists were never made.
#ifndef TARQUEL_CONFIG_NODE_WORDS_H_
#define TARQUEL_CONFIG_NODE_WORDS_H_

#include <cstdint>
#include <string_view>

#include "config/model.h"

// Gives each node of a line's words, in the order of the words, to `take`. The reader keeps
// a line as text only when its words are plain (see plain_address_words: digits, the marks
// `:`, `/` and `.`, separators, no word ending in a mark), so reading them cannot fail, and
// they are read in one pass over the bytes: each number is gathered until the mark or
// separator after it, the way read_address reads the word relative to the node before it.
// A number over 65535 keeps its low 16 bits, as there.
template <typename Take>
void each_node(const NodeText& text, Take take) {
  const char* p = text.words.data();
  const char* const end = p + text.words.size();
  NodeAddress previous = text.has_start ? text.start : NodeAddress{};
  bool has_previous = text.has_start;
  while (p < end) {
    const char first = *p;
    if (first == ' ' || first == '\t' || first == '\n' || first == '\f' || first == '\v') {
      ++p;  // the reader's word separators
      continue;
    }
    // Without a node before it a word starts from 0:0/0.0, and a leading `.` is no mark of
    // "the same node" then.
    NodeAddress node = has_previous ? previous : NodeAddress{};
    const bool leading_dot = has_previous && first == '.';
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
    take(node);
    previous = node;
    has_previous = true;
  }
}

#endif  // TARQUEL_CONFIG_NODE_WORDS_H_
