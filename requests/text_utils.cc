#include "requests/text_utils.h"

#include "config/letter_case.h"

namespace {

// The most characters of an attached file's name as it arrives: 8, a dot and 3.
constexpr size_t ATTACHED_NAME_MAX = 12;

}  // namespace

std::string file_base_name(std::string_view path) {
  // Paths from the configuration may use either separator, also mixed.
  const size_t cut = path.find_last_of("\\/");
  std::string name(cut == std::string_view::npos ? path : path.substr(cut + 1));
  if (name.size() > ATTACHED_NAME_MAX) name.resize(ATTACHED_NAME_MAX);
  make_upper(name);
  return name;
}
