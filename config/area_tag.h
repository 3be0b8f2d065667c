// What may be an area tag: a tag that enters the model from the command line, a request or an
// uplink's list file ends up on an EchoArea line of the configuration, and from then on every
// run reads that line back. A tag that the reader would not read back as the same one word
// would break the configuration for every later run, so it is refused where it comes in.
#ifndef TARQUEL_CONFIG_AREA_TAG_H_
#define TARQUEL_CONFIG_AREA_TAG_H_

#include <cstddef>
#include <string>
#include <string_view>

// The longest tag a new area may have: the longest word a request body holds, so that every
// tag the system takes can also be named in a request, and its EchoArea line stays far within
// the line the reader reads whole.
constexpr size_t AREA_TAG_MAX = 99;

// Logged when a tag is refused: the tag (control characters shown as ^X) and the reason.
constexpr const char* INVALID_TAG_TEXT = "*Area tag `%s' refused: %s";

// Why `tag` cannot be an area tag, or null when it can. Refused are: the empty tag, a tag
// longer than AREA_TAG_MAX, a tag holding a blank or a control character (0x00-0x1F, among
// them the tab, the line ends and Ctrl-Z, or DEL 0x7F), and a tag that begins with `;` (the
// rest of the line would be a comment) or `-` (a flag of the line, a switch of the command
// line, an unlink in a request).
const char* area_tag_problem(std::string_view tag);
inline bool is_valid_tag(std::string_view tag) { return area_tag_problem(tag) == nullptr; }

// The tag as a log line shows it: each control character as ^ and a letter (^Z for 0x1A, ^?
// for DEL), so that the line stays one line of plain text.
std::string printable_tag(std::string_view tag);

// Logs INVALID_TAG_TEXT for a tag that is_valid_tag refuses.
void log_invalid_tag(std::string_view tag);

#endif  // TARQUEL_CONFIG_AREA_TAG_H_
