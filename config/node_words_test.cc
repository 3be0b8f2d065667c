#include "config/node_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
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

std::vector<NodeAddress> read_as_keys(const NodeText& text) {
  std::vector<uint64_t> keys(max_node_keys(text));
  keys.resize(node_keys(text, keys.data()));
  std::vector<NodeAddress> nodes;
  for (const uint64_t key : keys) nodes.push_back(address_of_key(key));
  return nodes;
}

std::vector<NodeAddress> read_as_addresses(const NodeText& text) {
  std::vector<NodeAddress> nodes;
  each_node(text, [&](const NodeAddress& node) { nodes.push_back(node); });
  return nodes;
}

std::string show(const std::vector<NodeAddress>& nodes) {
  std::string out;
  for (const NodeAddress& node : nodes) out += format_address(node) + " ";
  return out;
}

// Every plain text read word by word and in one pass (as keys and as addresses), with and without a start address.
// The text is read from a copy of its own, so that the sanitizers see any byte read past it.
void expect_same_reading(const std::string& words) {
  ASSERT_TRUE(plain_address_words(words, SCAN_SCALAR)) << words;
  const std::unique_ptr<char[]> copy(new char[words.size() + 1]);
  std::copy(words.begin(), words.end(), copy.get());
  const std::string_view exact(copy.get(), words.size());
  for (const bool has_start : {false, true}) {
    const NodeText text{exact, NodeAddress{2, 5020, 1042, 7}, has_start, true};
    const std::string expected = show(read_word_by_word(text));
    EXPECT_EQ(expected, show(read_as_keys(text))) << "'" << words << "' start " << has_start;
    EXPECT_EQ(expected, show(read_as_addresses(text))) << "'" << words << "' start " << has_start;
  }
}

TEST(NodeWordsTest, OddPlainWordsReadAsReadAddressReadsThem) {
  const char* const cases[] = {
      "",                                     // nothing
      " \t\n\f\v",                            // separators only
      "1:2:3",                                // a zone twice: the last one stands
      ".5",                                   // a point of the node before
      ".5 .6 7 .8",                           // points, then a node, then its point
      "5.6.7",                                // two points: the node is the number before the last mark
      "..1",                                  // marks without numbers
      "/5 :7 1::2 0",                         // a mark with no number before it gives 0
      "70000 65536/65537.99999 4294967297",   // numbers over 65535 keep their low 16 bits
      "99999999999999999999:1/2",             // and over 2^64
      "2:5020/1 2 3/4 .5 6:7/8.9 10",         // every form after every other
      "\t1\n2\f3\v4  5",                      // words after separators of every kind
      "00012:0003/0000.0001",                 // leading zeros
      "1234/5678 12345/6 1/23456 1234.5678",  // numbers of four digits and of five
      "0/0 0.0 .0 0:0 0",                     // zeros in every place
      ".5.6 5.6.7 /1/2 1:2.3",                // two marks in words of up to seven bytes
      "1234567 12345678 123456789",           // words of seven, eight and nine bytes
  };
  for (const char* words : cases) expect_same_reading(words);
  // A hub's line: words in blocks of 64 bytes, some across the blocks' ends, and separator
  // runs of every length up to over a block.
  std::string line = "1 50.6 .8";
  for (int net = 281; net < 300; ++net) {
    line += " " + std::to_string(net) + "/100";
    for (int node = 101; node < 110; node += 2) line += " " + std::to_string(node);
  }
  expect_same_reading(line);
  for (size_t blanks = 1; blanks < 80; blanks += 7)
    expect_same_reading("1/2" + std::string(blanks, ' ') + line);
}

TEST(NodeWordsTest, GeneratedPlainTextsReadAsReadAddressReadsThem) {
  std::mt19937 random(26);
  const std::string bytes = "0123456789000111:/.:/. \t\n\f\v       ";
  for (int round = 0; round < 20000; ++round) {
    std::string words;
    // Short texts, and texts of several blocks.
    const size_t length = round % 2 == 0 ? random() % 40 : random() % 300;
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
