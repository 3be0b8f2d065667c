/*
 * Tests a tag against the rules in a fixed order and returns the first one broken as a constant
 * text; logging repeats that test and shows the tag in caret form.
 */
#include "config/area_tag.h"

#include "base/log.h"

namespace {

constexpr unsigned char FIRST_PRINTABLE = 0x20;
constexpr unsigned char DEL = 0x7F;
// Caret notation: ^@ for 0x00 ... ^_ for 0x1F, ^? for DEL.
constexpr unsigned char CARET_OFFSET = 0x40;

bool is_control(unsigned char c) { return c < FIRST_PRINTABLE || c == DEL; }

static_assert(AREA_TAG_MAX == 99, "the text of a too long tag names the limit");

}  // namespace

const char* area_tag_problem(std::string_view tag) {
  // Comes first because tag[0] below needs a character.
  if (tag.empty()) return "empty";
  if (tag.size() > AREA_TAG_MAX) return "longer than 99 characters";
  if (tag[0] == ';') return "begins with `;'";
  if (tag[0] == '-') return "begins with `-'";
  for (const char c : tag) {
    if (c == ' ') return "holds a blank";
    if (is_control(static_cast<unsigned char>(c))) return "holds a control character";
  }
  return nullptr;
}

std::string printable_tag(std::string_view tag) {
  std::string out;
  for (const char c : tag) {
    const auto u = static_cast<unsigned char>(c);
    if (is_control(u)) {
      out += '^';
      // 0x1A + 0x40 gives 0x5A, `Z'; DEL + 0x40 would give 0xBF, outside ASCII.
      out += u == DEL ? '?' : static_cast<char>(u + CARET_OFFSET);
    } else {
      out += c;
    }
  }
  return out;
}

void log_invalid_tag(std::string_view tag) {
  const char* problem = area_tag_problem(tag);
  if (problem == nullptr) return;
  // A zero byte is ^@ by now, so c_str() cuts nothing off.
  log_message(INVALID_TAG_TEXT, printable_tag(tag).c_str(), problem);
}
