// Small text utilities.
#ifndef TARQUEL_REQUESTS_TEXT_UTILS_H_
#define TARQUEL_REQUESTS_TEXT_UTILS_H_

#include <string>
#include <string_view>

// The position of the first character that is neither blank nor tab (the size if none).
size_t skip_blanks(std::string_view text);
// The last component of a path (after the last `\` or `/`), at most 12 characters, in
// upper case: the name under which an attached file arrives. A new string on each call.
std::string file_base_name(std::string_view path);
// Cuts the line at its first `;` and returns it.
std::string& strip_comment(std::string& line);

#endif  // TARQUEL_REQUESTS_TEXT_UTILS_H_
