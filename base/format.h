// Formatting printf-style into a string: cut at a length, or whole.
#ifndef TARQUEL_BASE_FORMAT_H_
#define TARQUEL_BASE_FORMAT_H_

#include <cstdarg>
#include <cstddef>
#include <string>

// The longest text format_cut makes; a longer `max` is taken as this.
constexpr size_t FORMAT_CUT_MAX = 1023;

// The formatted text, cut after `max` characters, as a fixed buffer of `max` + 1 characters
// would hold it; empty when the format cannot be applied.
std::string format_cut(size_t max, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::string vformat_cut(size_t max, const char* format, va_list args);
// The whole formatted text, however long; empty when the format cannot be applied.
std::string format_whole(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif  // TARQUEL_BASE_FORMAT_H_
