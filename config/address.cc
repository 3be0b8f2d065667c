#include "config/address.h"

#include "base/exit.h"
#include "base/format.h"
#include "base/log.h"
#include "base/messages.h"
#include "config/letter_case.h"
#include "config/text.h"

namespace {

// The keys in key order: the letters are keys 0-25, the digits 1-6 keys 26-31.
constexpr char KEY_CHARACTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456";
constexpr int LETTER_KEYS = 26;
constexpr int KEY_COUNT = 32;

// The longest text of an address ("65535:65535/65535.65535" has 23 characters).
constexpr size_t ADDRESS_TEXT_MAX = 31;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The position of a key character in the key order A-Z, 1-6, or -1.
int key_position(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '1' && c <= '6') return LETTER_KEYS + (c - '1');
  return -1;
}

}  // namespace

namespace {

// Reads a text of digits and the marks `:`, `/` and `.` ending in a digit (the form of almost
// every node word) in one pass, as the full reading below would; false for any other text.
bool read_plain_address(std::string_view text, const NodeAddress* default_address, NodeAddress* out) {
  if (text.empty() || !is_digit(text.back())) return false;
  NodeAddress node = default_address ? *default_address : NodeAddress{};
  const bool leading_dot = default_address != nullptr && text[0] == '.';
  uint16_t v = 0;
  bool point_follows = false;
  for (const char c : text) {
    if (is_digit(c)) {
      v = static_cast<uint16_t>(v * 10u + static_cast<unsigned>(c - '0'));
      continue;
    }
    switch (c) {
      case ':': node.zone = v; break;
      case '/': node.net = v; break;
      case '.':
        node.node = leading_dot ? default_address->node : v;
        point_follows = true;
        break;
      default: return false;
    }
    v = 0;
  }
  if (point_follows) {
    node.point = v;
  } else {
    node.node = v;
    node.point = 0;
  }
  *out = node;
  return true;
}

}  // namespace

AddressRead read_address(std::string_view text, const NodeAddress* default_address, NodeAddress* out) {
  if (read_plain_address(text, default_address, out)) return AddressRead{ADDRESS_READ_OK, '\0', text.size()};
  const size_t at = text.find('@');
  if (at != std::string_view::npos) text = text.substr(0, at);
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  AddressRead result{ADDRESS_READ_OK, '\0', text.size()};

  bool leading_dot = false;
  if (default_address) {
    *out = *default_address;
    leading_dot = !text.empty() && text[0] == '.';
  } else {
    *out = NodeAddress{};
  }

  size_t i = 0;
  bool point_follows = false;
  for (;;) {
    while (i < text.size() && is_white_space(text[i])) ++i;
    if (i >= text.size()) {
      result.error = ADDRESS_DEFINITION_ERROR;
      return result;
    }
    uint16_t v = 0;
    while (i < text.size() && is_digit(text[i])) {
      v = static_cast<uint16_t>(v * 10u + static_cast<unsigned>(text[i] - '0'));
      ++i;
    }
    const char c = i < text.size() ? text[i] : '\0';
    if (c == ':') {
      out->zone = v;
    } else if (c == '/') {
      out->net = v;
    } else if (c == '.') {
      out->node = leading_dot ? default_address->node : v;
      point_follows = true;
    } else if (c == '\0' || is_white_space(c)) {
      if (point_follows) {
        out->point = v;
      } else {
        out->node = v;
        out->point = 0;
      }
      return result;
    } else {
      result.error = ADDRESS_ILLEGAL_CHAR;
      result.illegal = c;
      return result;
    }
    ++i;
    // After `:`, `/` or `.` the text must go on.
    if (i >= text.size()) {
      result.error = ADDRESS_DEFINITION_ERROR;
      return result;
    }
  }
}

void parse_address(std::string& text, const NodeAddress* default_address, NodeAddress* out) {
  const AddressRead read = read_address(text, default_address, out);
  text.resize(read.length);
  if (read.error == ADDRESS_DEFINITION_ERROR) fatal_stop(message_text(TXT_ADDRESS_ERROR), text.c_str());
  if (read.error == ADDRESS_ILLEGAL_CHAR) {
    fatal_stop(message_text(TXT_ILLEGAL_ADDRESS_CHAR), read.illegal, text.c_str());
  }
}

NodeAddress parse_address(std::string_view text, const NodeAddress* default_address) {
  NodeAddress out;
  if (read_address(text, default_address, &out).error == ADDRESS_READ_OK) return out;
  std::string copy(text);  // for the message, which names the text as it was cut
  parse_address(copy, default_address, &out);
  return out;
}

std::unique_ptr<UserEntry> new_node_request(std::string_view text, const NodeAddress* default_address) {
  auto user = std::make_unique<UserEntry>();
  user->addresses.push_back(parse_address(text, default_address));
  return user;
}

std::string format_address(const NodeAddress& a) {
  if (a.point != 0) {
    return format_cut(ADDRESS_TEXT_MAX, "%u:%u/%u.%u", unsigned{a.zone}, unsigned{a.net}, unsigned{a.node},
                      unsigned{a.point});
  }
  return format_cut(ADDRESS_TEXT_MAX, "%u:%u/%u", unsigned{a.zone}, unsigned{a.net}, unsigned{a.node});
}

std::string format_address_relative(const NodeAddress* previous, const NodeAddress& a) {
  std::string out;
  if (previous == nullptr || previous->zone != a.zone) {
    out = format_cut(ADDRESS_TEXT_MAX, "%u:%u/%u", unsigned{a.zone}, unsigned{a.net}, unsigned{a.node});
  } else if (previous->net != a.net) {
    out = format_cut(ADDRESS_TEXT_MAX, "%u/%u", unsigned{a.net}, unsigned{a.node});
  } else if (previous->node != a.node || a.point == 0) {
    // The node number alone also resets the point, so it is written even when it is the
    // previous one's: an empty text would not read back.
    out = format_cut(ADDRESS_TEXT_MAX, "%u", unsigned{a.node});
  }
  if (a.point != 0) out += format_cut(ADDRESS_TEXT_MAX, ".%u", unsigned{a.point});
  return out;
}

std::string format_address_list(const NodeAddress& own, const AddressNodes& list, uint8_t node_format) {
  std::string out;
  const NodeAddress* previous = &own;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ' ';
    const bool full = node_format == NODE_FORMAT_LONG || (node_format == NODE_FORMAT_BRIEF && i == 0);
    out += full ? format_address(list[i]) : format_address_relative(previous, list[i]);
    previous = &list[i];
  }
  return out;
}

KeySet parse_keys(std::string_view text) {
  KeySet keys = 0;
  const std::string upper = upper_copy(text);
  for (char c : upper) {
    const int k = key_position(c);
    if (k >= 0) {
      keys |= KeySet{1} << k;
    } else if (c != '-') {
      log_message(message_text(TXT_ILLEGAL_KEY), c, upper.c_str());
    }
  }
  // Ranges: every key from the character before a `-` to the one after it. A range whose
  // ends are not both keys adds nothing.
  size_t from = 0;
  for (;;) {
    const size_t dash = upper.find('-', from);
    if (dash == std::string::npos) break;
    if (dash > 0 && dash + 1 < upper.size()) {
      const int first = key_position(upper[dash - 1]);
      const int last = key_position(upper[dash + 1]);
      if (first >= 0 && last >= 0) {
        for (int k = first; k <= last; ++k) keys |= KeySet{1} << k;
      }
    }
    from = dash + 2;
    if (from >= upper.size()) break;
  }
  return keys;
}

KeySet parse_keys(const std::optional<std::string>& text) {
  return text ? parse_keys(std::string_view(*text)) : 0;
}

std::string format_keys(KeySet keys) {
  std::string out;
  for (int k = 0; k < KEY_COUNT; ++k) {
    if (keys & (KeySet{1} << k)) out += KEY_CHARACTERS[k];
  }
  return out;
}
