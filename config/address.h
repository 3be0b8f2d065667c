// Text forms of node addresses and access keys.
#ifndef TARQUEL_CONFIG_ADDRESS_H_
#define TARQUEL_CONFIG_ADDRESS_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/model.h"

// What reading an address gave: the address, or why parse_address would stop the run; and the
// length of the text once cut at its `@` and stripped of trailing white space.
enum AddressReadError { ADDRESS_READ_OK, ADDRESS_DEFINITION_ERROR, ADDRESS_ILLEGAL_CHAR };
struct AddressRead {
  AddressReadError error;
  char illegal;  // the character, for ADDRESS_ILLEGAL_CHAR
  size_t length;
};
// Reads an address as parse_address does, without stopping the run and without copying.
AddressRead read_address(std::string_view text, const NodeAddress* default_address, NodeAddress* out);

// Reads an address. The text is cut at its first `@` (a domain is ignored) and its trailing
// white space removed (the caller's text changes). With a default, parts not written come
// from it and a leading `.` keeps the default's node number; without one they are 0.
// A malformed address stops the run ("*Address definition error `%s'" or
// "*Illegal char `%c' in address `%s'").
void parse_address(std::string& text, const NodeAddress* default_address, NodeAddress* out);
// The same for a text that the caller does not need back.
NodeAddress parse_address(std::string_view text, const NodeAddress* default_address);

// A command-line node: a user record whose only address is the parsed text.
std::unique_ptr<UserEntry> new_node_request(std::string_view text, const NodeAddress* default_address);

// "zone:net/node", with ".point" when the point is not 0.
std::string format_address(const NodeAddress& address);
// The shortest text that parse_address reads back as `address` given `previous` as default.
std::string format_address_relative(const NodeAddress* previous, const NodeAddress& address);

// The text of an address list in a node format: each address relative to the one before it,
// the first relative to `own` (SHORT); the first in full and the rest relative (BRIEF); every
// address in full (LONG). Addresses are separated by one blank.
std::string format_address_list(const NodeAddress& own, const AddressNodes& list, uint8_t node_format);

// Reads a key text (letters without regard to case, digits 1-6, ranges with `-`). No text
// (a setting that is not set) gives the empty set. Illegal characters are logged and skipped.
KeySet parse_keys(std::string_view text);
KeySet parse_keys(const std::optional<std::string>& text);
// The keys of a set in key order, A-Z then 1-6.
std::string format_keys(KeySet keys);

#endif  // TARQUEL_CONFIG_ADDRESS_H_
