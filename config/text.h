// Small text helpers shared by the configuration reader and rewriter and the request modules:
// blanks and the separators of words, and the texts of optional settings.
#ifndef TARQUEL_CONFIG_TEXT_H_
#define TARQUEL_CONFIG_TEXT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// A blank or a tab: what separates the words of a subject and the parts of a line.
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The position of the first character at or after `from` that is neither blank nor tab (the
// size when there is none).
inline size_t skip_blanks(std::string_view text, size_t from = 0) {
  while (from < text.size() && is_blank(text[from])) ++from;
  return from;
}

// The position of the first blank or tab at or after `from` (the size when there is none).
inline size_t skip_to_blank(std::string_view text, size_t from = 0) {
  while (from < text.size() && !is_blank(text[from])) ++from;
  return from;
}

// The white space of the C library: blank, tab, line feed, vertical tab, form feed, carriage
// return.
inline bool is_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// What separates the words of a configuration line for the reader (a carriage return does
// not), and of a line of an uplink's list file.
constexpr const char* WORD_SEPARATORS = " \t\n\f\v";
inline bool is_word_separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\v'; }

// The text with every `_` replaced by a blank (a value that holds blanks is written with
// underscores in a line or an argument).
inline std::string blanks_for_underscores(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '_') c = ' ';
  }
  return out;
}

// Cuts the line at its first `;` and returns it.
inline std::string& strip_comment(std::string& line) {
  const size_t semicolon = line.find(';');
  if (semicolon != std::string::npos) line.resize(semicolon);
  return line;
}

// The text of a setting, or null when it is not set.
inline const char* text_or_null(const std::optional<std::string>& setting) {
  return setting ? setting->c_str() : nullptr;
}

#endif  // TARQUEL_CONFIG_TEXT_H_
