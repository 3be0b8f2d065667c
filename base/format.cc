/*
 * Both ways of formatting rest on vsnprintf: cut texts go through a fixed stack buffer, whole
 * texts are measured before they are written.
 */
#include "base/format.h"

#include <algorithm>
#include <cstdio>

std::string vformat_cut(size_t max, const char* format, va_list args) {
  char buffer[FORMAT_CUT_MAX + 1];
  const size_t size = std::min(max, FORMAT_CUT_MAX) + 1;
  const int n = std::vsnprintf(buffer, size, format, args);
  if (n < 0) return std::string();
  // With max 3 and "abcdef", n is the uncut 6 and size is 4, so 3 characters are kept.
  return std::string(buffer, std::min(static_cast<size_t>(n), size - 1));
}

std::string format_cut(size_t max, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat_cut(max, format, args);
  va_end(args);
  return text;
}

std::string format_whole(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // Measuring uses up args, so the writing pass needs its own copy.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (n > 0) {
    text.resize(static_cast<size_t>(n));
    std::vsnprintf(text.data(), text.size() + 1, format, again);
  }
  va_end(again);
  return text;
}
