#include "requests/change_notes.h"

#include <cstdarg>
#include <map>
#include <string>
#include <vector>

#include "base/format.h"

namespace {

// The notes of each node in the order they were added. Kept by address so that looking a
// node's notes up does not walk the notes of every other node.
struct AddressLess {
  bool operator()(const NodeAddress& a, const NodeAddress& b) const {
    if (a.zone != b.zone) return a.zone < b.zone;
    if (a.net != b.net) return a.net < b.net;
    if (a.node != b.node) return a.node < b.node;
    return a.point < b.point;
  }
};
std::map<NodeAddress, std::vector<std::string>, AddressLess> notes;

// The longest note.
constexpr size_t NOTE_MAX = 511;

}  // namespace

void add_note(const NodeAddress& address, const char* format, ...) {
  va_list args;
  va_start(args, format);
  notes[address].push_back(vformat_cut(NOTE_MAX, format, args));
  va_end(args);
}

bool has_notes(const NodeAddress& address) {
  const auto it = notes.find(address);
  return it != notes.end() && !it->second.empty();
}

void append_notes(ReplyText* reply, const NodeAddress& address) {
  const auto it = notes.find(address);
  if (it == notes.end()) return;
  for (const std::string& line : it->second) reply_append(reply, line);
  notes.erase(it);
}

void free_notes() { notes.clear(); }
