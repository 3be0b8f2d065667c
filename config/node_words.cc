#include "config/node_words.h"

#include "config/text.h"

namespace {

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

}  // namespace

size_t node_keys(const NodeText& text, uint64_t* out) {
  uint64_t* at = out;
  const char* p = text.words.data();
  const char* const end = p + text.words.size();
  NodeAddress previous = text.start;
  bool has_previous = text.has_start;
  while (p < end) {
    if (is_word_separator(*p)) {
      ++p;  // the reader's word separators
      continue;
    }
    previous = read_word(p, end, previous, has_previous);
    has_previous = true;
    *at++ = address_key(previous);
  }
  return static_cast<size_t>(at - out);
}
