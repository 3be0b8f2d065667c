#include "requests/text_utils.h"

#include "config/letter_case.h"

size_t skip_blanks(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  return i;
}

std::string file_base_name(std::string_view path) {
  // Paths from the configuration may use either separator, also mixed.
  const size_t cut = path.find_last_of("\\/");
  std::string name(cut == std::string_view::npos ? path : path.substr(cut + 1));
  if (name.size() > 12) name.resize(12);
  make_upper(name);
  return name;
}

std::string& strip_comment(std::string& line) {
  const size_t semicolon = line.find(';');
  if (semicolon != std::string::npos) line.resize(semicolon);
  return line;
}
