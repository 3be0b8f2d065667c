// Reading the node words of an EchoArea line that the reader kept as text (see NodeText): the
// model makes an area's node list from them, and the index of links reads them for the areas
// whose lists were never made.
#ifndef TARQUEL_CONFIG_NODE_WORDS_H_
#define TARQUEL_CONFIG_NODE_WORDS_H_

#include <string_view>

#include "config/address.h"
#include "config/byte_scan.h"
#include "config/model.h"
#include "config/text.h"

// Gives each node of a line's words, in the order of the words, to `take`. The words were
// checked when the line was read, so reading them cannot fail.
template <typename Take>
void each_node(const NodeText& text, Take take) {
  const std::string_view words = text.words;
  NodeAddress previous = text.start;
  bool has_previous = text.has_start;
  size_t i = 0;
  while (i < words.size()) {
    while (i < words.size() && is_word_separator(words[i])) ++i;  // the reader's separators
    if (i >= words.size()) break;
    const size_t start = i;
    i = word_end(words, i);
    NodeAddress node;
    (void)read_address(words.substr(start, i - start), has_previous ? &previous : nullptr, &node);
    take(node);
    previous = node;
    has_previous = true;
  }
}

#endif  // TARQUEL_CONFIG_NODE_WORDS_H_
