// Small text utilities.
#ifndef TARQUEL_REQUESTS_TEXT_UTILS_H_
#define TARQUEL_REQUESTS_TEXT_UTILS_H_

#include <string>
#include <string_view>

// The last component of a path (after the last `\` or `/`), at most 12 characters, in
// upper case: the name under which an attached file arrives. A new string on each call.
std::string file_base_name(std::string_view path);

#endif  // TARQUEL_REQUESTS_TEXT_UTILS_H_
