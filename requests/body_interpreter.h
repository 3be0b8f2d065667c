// The body of an accepted request: a sequence of words, each a command. +TAG or TAG links,
// -TAG unlinks, ^TAG links and rescans, a tag no area has is requested from an uplink, and
// % words ask for reports. A tag with `*` or `?` in it is a pattern that stands for every
// matching area. Every outcome is logged and written as a line of the reply.
#ifndef TARQUEL_REQUESTS_BODY_INTERPRETER_H_
#define TARQUEL_REQUESTS_BODY_INTERPRETER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/model.h"
#include "reply/reply_writer.h"
#include "requests/link.h"
#include "requests/request_state.h"

// What a request asks for, from subject switches and % commands.
constexpr uint16_t REQUEST_QUERY = 0x01;
constexpr uint16_t REQUEST_LIST = 0x02;
constexpr uint16_t REQUEST_HELP = 0x04;
constexpr uint16_t REQUEST_RESCAN = 0x08;
constexpr uint16_t REQUEST_UNLINKED = 0x10;
// %AVAIL: the areas the uplinks of the user's groups offer.
constexpr uint16_t REQUEST_AVAIL = 0x20;
using RequestFlags = uint16_t;

// The longest word of a body; a longer run of characters is read as several words.
constexpr size_t BODY_WORD_MAX = 99;

// Carries out the commands of a body for `current_user`; % commands are ORed into `flags`.
// The body ends at its first NUL or at a word beginning with "---". Each form of ALL (link,
// link and rescan, unlink) is carried out at most once per body; a repeat is passed over.
// A pattern (a tag with `*` or `?`, matched without regard to case) links every configured
// area it matches whose locks the user's keys hold, or unlinks every one it matches that the
// user is linked to, each in AreaList order and reported as its own tag would be; it is never
// forwarded, and one that finds no such area is reported once as unknown. Patterns of one
// form act on an area at most once per body.
// Returns the OR of the reported results: LINKS_CHANGED when some area's links changed or an
// area was requested from an uplink. Gathered uplink requests are sent at the end.
int process_body(RequestState& state, ReplyText* reply, std::string_view body, RequestFlags* flags);
// Reads the next word at `position` (kludge lines at a word start are passed over) into
// `word`, at most `capacity` characters; returns the position after it. The text ends at its
// first NUL; an empty word means the text holds no further word.
size_t next_body_word(std::string* word, size_t capacity, std::string_view text, size_t position);
// The bit of a % command (any case), or 0 after logging it as unknown.
RequestFlags body_command_bit(std::string_view word);
// Logs an area result with the tag and appends it as a reply line; LINKS_CHANGED for a
// change, else 0.
int report_area_result(ReplyText* reply, const AreaEntry& area, AreaResult result);

#endif  // TARQUEL_REQUESTS_BODY_INTERPRETER_H_
