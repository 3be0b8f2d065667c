// Change notes of the command-line actions: lines gathered per node while an action runs,
// sent as one "Changes to echomail" message per node at its end.
#ifndef TARQUEL_REQUESTS_CHANGE_NOTES_H_
#define TARQUEL_REQUESTS_CHANGE_NOTES_H_

#include "config/model.h"
#include "reply/reply_writer.h"

// Formats a line (at most 511 characters) and appends it as a note for the address.
void add_note(const NodeAddress& address, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool has_notes(const NodeAddress& address);
// Appends the notes of the address to the reply as they stand, in order, and removes them.
void append_notes(ReplyText* reply, const NodeAddress& address);
void free_notes();

#endif  // TARQUEL_REQUESTS_CHANGE_NOTES_H_
