#include "config/node_words.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "config/address.h"
#include "config/byte_scan.h"
#include "config/text.h"

namespace {

// The plain reading: each word between separators by read_address, relative to the node
// before it (the start for the first, when there is one).
std::vector<NodeAddress> read_word_by_word(const NodeText& text) {
  std::vector<NodeAddress> nodes;
  const std::string_view words = text.words;
  NodeAddress previous = text.start;
  bool has_previous = text.has_start;
  size_t i = 0;
  while (i < words.size()) {
    if (is_word_separator(words[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < words.size() && !is_word_separator(words[end])) ++end;
    NodeAddress node;
    EXPECT_EQ(ADDRESS_READ_OK,
              read_address(words.substr(i, end - i), has_previous ? &previous : nullptr, &node).error);
    nodes.push_back(node);
    previous = node;
    has_previous = true;
    i = end;
  }
  return nodes;
}

std::vector<NodeAddress> read_in_one_pass(const NodeText& text) {
  std::vector<NodeAddress> nodes;
  each_node(text, [&](const NodeAddress& node) { nodes.push_back(node); });
  return nodes;
}

std::string show(const std::vector<NodeAddress>& nodes) {
  std::string out;
  for (const NodeAddress& node : nodes) out += format_address(node) + " ";
  return out;
}

// Every plain text read both ways, with and without a start address.
void expect_same_reading(const std::string& words) {
  ASSERT_TRUE(plain_address_words(words, SCAN_SCALAR)) << words;
  for (const bool has_start : {false, true}) {
    const NodeText text{words, NodeAddress{2, 5020, 1042, 7}, has_start, true};
    EXPECT_EQ(show(read_word_by_word(text)), show(read_in_one_pass(text)))
        << "'" << words << "' start " << has_start;
  }
}

TEST(NodeWordsTest, OddPlainWordsReadAsReadAddressReadsThem) {
  const char* const cases[] = {
      "",                                    // nothing
      " \t\n\f\v",                           // separators only
      "1:2:3",                               // a zone twice: the last one stands
      ".5",                                  // a point of the node before
      ".5 .6 7 .8",                          // points, then a node, then its point
      "5.6.7",                               // two points: the node is the number before the last mark
      "..1",                                 // marks without numbers
      "/5 :7 1::2 0",                        // a mark with no number before it gives 0
      "70000 65536/65537.99999 4294967297",  // numbers over 65535 keep their low 16 bits
      "99999999999999999999:1/2",            // and over 2^64
      "2:5020/1 2 3/4 .5 6:7/8.9 10",        // every form after every other
      "\t1\n2\f3\v4  5",                     // words after separators of every kind
      "00012:0003/0000.0001",                // leading zeros
  };
  for (const char* words : cases) expect_same_reading(words);
}

TEST(NodeWordsTest, GeneratedPlainTextsReadAsReadAddressReadsThem) {
  std::mt19937 random(26);
  const std::string bytes = "0123456789000111:/.:/. \t\n\f\v";
  for (int round = 0; round < 20000; ++round) {
    std::string words;
    const size_t length = random() % 40;
    for (size_t i = 0; i < length; ++i) words += bytes[random() % bytes.size()];
    // No word may end in a mark: a digit after each mark that stands before a separator or
    // at the end makes the text plain.
    std::string plain;
    for (size_t i = 0; i < words.size(); ++i) {
      plain += words[i];
      const bool mark = words[i] == ':' || words[i] == '/' || words[i] == '.';
      if (mark && (i + 1 == words.size() || is_word_separator(words[i + 1]))) {
        plain += static_cast<char>('0' + random() % 10);
      }
    }
    expect_same_reading(plain);
    if (HasFatalFailure() || HasFailure()) return;
  }
}

}  // namespace
