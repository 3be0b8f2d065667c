// Comparing and converting texts without regard to letter case. Tags, keywords, names and
// passwords are compared this way throughout; only ASCII letters have a case here.
#ifndef TARQUEL_CONFIG_LETTER_CASE_H_
#define TARQUEL_CONFIG_LETTER_CASE_H_

#include <string>
#include <string_view>

inline char upper_char(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline void make_upper(std::string& text) {
  for (char& c : text) c = upper_char(c);
}

inline std::string upper_copy(std::string_view text) {
  std::string out(text);
  make_upper(out);
  return out;
}

// Whether the texts are equal without regard to case.
inline bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (upper_char(a[i]) != upper_char(b[i])) return false;
  }
  return true;
}

// Whether `text` begins with `prefix` without regard to case.
inline bool starts_with_text(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && same_text(text.substr(0, prefix.size()), prefix);
}

#endif  // TARQUEL_CONFIG_LETTER_CASE_H_
