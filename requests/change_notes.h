// Change notes of the command-line actions: lines gathered per node while an action runs,
// sent as one "Changes to echomail" message per node at its end.
#ifndef TARQUEL_REQUESTS_CHANGE_NOTES_H_
#define TARQUEL_REQUESTS_CHANGE_NOTES_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "config/model.h"
#include "reply/reply_writer.h"

// The notes of each node in the order they were added, by the node's address key: looking a
// node's notes up does not walk the notes of every other node.
using ChangeNotes = std::map<uint64_t, std::vector<std::string>>;

// Formats a line (at most 511 characters) and appends it as a note for the address.
void add_note(ChangeNotes& notes, const NodeAddress& address, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
bool has_notes(const ChangeNotes& notes, const NodeAddress& address);
// Appends the notes of the address to the reply as they stand, in order, and removes them.
void append_notes(ChangeNotes& notes, ReplyText* reply, const NodeAddress& address);

#endif  // TARQUEL_REQUESTS_CHANGE_NOTES_H_
