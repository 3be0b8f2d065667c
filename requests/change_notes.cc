/*
 * Gathers formatted lines in a map under each node's address key, then copies one node's lines
 * into a reply and erases its entry. A second append for the same address therefore adds nothing
 * until new notes come.
 */
#include "requests/change_notes.h"

#include <cstdarg>
#include <map>
#include <string>
#include <vector>

#include "base/format.h"

namespace {

// The longest note.
constexpr size_t NOTE_MAX = 511;

}  // namespace

void add_note(ChangeNotes& notes, const NodeAddress& address, const char* format, ...) {
  va_list args;
  va_start(args, format);
  notes[address_key(address)].push_back(vformat_cut(NOTE_MAX, format, args));
  va_end(args);
}

bool has_notes(const ChangeNotes& notes, const NodeAddress& address) {
  const auto it = notes.find(address_key(address));
  return it != notes.end() && !it->second.empty();
}

void append_notes(ChangeNotes& notes, ReplyText* reply, const NodeAddress& address) {
  // A lookup with find leaves the map as it is, where operator[] would create an empty entry.
  const auto it = notes.find(address_key(address));
  if (it == notes.end()) return;
  for (const std::string& line : it->second) reply_append(reply, line);
  notes.erase(it);
}
