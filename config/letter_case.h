// Comparing and converting texts without regard to letter case. Tags, keywords, names and
// passwords are compared this way throughout; only ASCII letters have a case here.
#ifndef TARQUEL_CONFIG_LETTER_CASE_H_
#define TARQUEL_CONFIG_LETTER_CASE_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

constexpr char upper_char(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Eight bytes at a time, read from memory in any byte order: the letters `a` to `z` among
// them made upper case, every other byte as it is (as upper_char does each).
inline uint64_t upper_word(uint64_t word) {
  constexpr uint64_t ONES = 0x0101010101010101ull;
  constexpr uint64_t HIGH = 0x8080808080808080ull;
  const uint64_t low7 = word & ~HIGH;
  const uint64_t from_a = low7 + ONES * (0x80 - 'a');
  const uint64_t past_z = low7 + ONES * (0x80 - 'z' - 1);
  const uint64_t lower = from_a & ~past_z & ~word & HIGH;
  return word ^ (lower >> 2);
}

// Upper-cases the `size` bytes at `text` in place.
inline void make_upper(char* text, size_t size) {
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, text + i, sizeof word);
    word = upper_word(word);
    std::memcpy(text + i, &word, sizeof word);
  }
  for (; i < size; ++i) text[i] = upper_char(text[i]);
}

inline void make_upper(std::string& text) { make_upper(text.data(), text.size()); }

inline std::string upper_copy(std::string_view text) {
  std::string out(text);
  make_upper(out);
  return out;
}

// Whether the texts are equal without regard to case.
inline bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  size_t i = 0;
  for (; i + 8 <= a.size(); i += 8) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a.data() + i, sizeof x);
    std::memcpy(&y, b.data() + i, sizeof y);
    if (x != y && upper_word(x) != upper_word(y)) return false;
  }
  for (; i < a.size(); ++i) {
    if (upper_char(a[i]) != upper_char(b[i])) return false;
  }
  return true;
}

// Whether `text` begins with `prefix` without regard to case.
inline bool starts_with_text(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && same_text(text.substr(0, prefix.size()), prefix);
}

#endif  // TARQUEL_CONFIG_LETTER_CASE_H_
