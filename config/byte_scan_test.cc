#include "config/byte_scan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <string_view>

namespace {

constexpr size_t NPOS = std::string_view::npos;

// A copy of a text in a heap block of exactly its size, so that a read past its end is a
// fault that the address sanitizer reports.
class ExactBuffer {
 public:
  explicit ExactBuffer(std::string_view text) : size_(text.size()), bytes_(new char[text.size()]) {
    if (size_ > 0) text.copy(bytes_.get(), size_);
  }
  std::string_view view() const { return std::string_view(bytes_.get(), size_); }
  void set(size_t at, char c) { bytes_[at] = c; }

 private:
  size_t size_;
  std::unique_ptr<char[]> bytes_;
};

// The text with its control bytes and bytes above 0x7E written as \xNN, for messages.
std::string shown(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", byte);
      out += code;
    }
  }
  return out;
}

// The disagreements found by a test: how many, and the first few described.
class Misses {
 public:
  void note(const std::string& what) {
    if (count_++ < 10) examples_ += what + "\n";
  }
  size_t count() const { return count_; }
  const std::string& examples() const { return examples_; }

 private:
  size_t count_ = 0;
  std::string examples_;
};

// The tiers that this processor runs.
const std::vector<ScanTier>& tiers() {
  static const std::vector<ScanTier> all = scan_tiers();
  return all;
}

// A description of a scan of `text` from `from` at `tier`, for a disagreement.
std::string scanned(ScanTier tier, std::string_view text, size_t from) {
  return std::string(scan_tier_name(tier)) + ", " + std::to_string(text.size()) + " bytes from " +
         std::to_string(from) + " `" + shown(text) + "': ";
}

// Each scan at every tier against the reference, on `text` from `from`.
void compare_line_feeds(std::string_view text, size_t from, Misses* misses) {
  bool reference_cut = false;
  const size_t reference = line_feed_noting_cut(text, from, &reference_cut, SCAN_SCALAR);
  for (const ScanTier tier : tiers()) {
    bool cut = false;
    const size_t feed = line_feed_noting_cut(text, from, &cut, tier);
    if (feed != reference || cut != reference_cut) {
      misses->note(scanned(tier, text, from) + "line feed " + std::to_string(feed) + (cut ? " cut" : "") +
                   ", want " + std::to_string(reference) + (reference_cut ? " cut" : ""));
    }
  }
}

void compare_word_ends(std::string_view text, size_t from, Misses* misses) {
  const size_t reference = word_end(text, from, SCAN_SCALAR);
  for (const ScanTier tier : tiers()) {
    const size_t end = word_end(text, from, tier);
    if (end != reference) {
      misses->note(scanned(tier, text, from) + "word end " + std::to_string(end) + ", want " +
                   std::to_string(reference));
    }
  }
}

// The node words are those of the text from `from` on.
void compare_node_words(std::string_view text, size_t from, Misses* misses) {
  const bool reference = plain_address_words(text.substr(from), SCAN_SCALAR);
  for (const ScanTier tier : tiers()) {
    const bool plain = plain_address_words(text.substr(from), tier);
    if (plain != reference) {
      misses->note(scanned(tier, text, from) + "plain words " + (plain ? "true" : "false") + ", want " +
                   (reference ? "true" : "false"));
    }
  }
}

void compare_tiers(std::string_view text, size_t from, Misses* misses) {
  compare_line_feeds(text, from, misses);
  compare_word_ends(text, from, misses);
  compare_node_words(text, from, misses);
}

// `size` bytes of `pattern` over and over.
std::string repeated(std::string_view pattern, size_t size) {
  std::string out;
  while (out.size() < size) out += pattern.substr(0, size - out.size());
  return out;
}

// `size` bytes of node words that are plain addresses, with every separator between them.
std::string plain_node_words(size_t size) {
  std::string out = repeated("2:280/1 5\t17.3\f281/40\v.2 3:1/0.7\n60  ", size);
  if (!out.empty() && (out.back() == ':' || out.back() == '/' || out.back() == '.')) out.back() = '9';
  return out;
}

TEST(ByteScanTest, ReferencesAndEveryTierFollowTheRules) {
  const struct {
    const char* text;
    size_t from;
    size_t feed;
    bool cut;
  } lines[] = {
      {"", 0, NPOS, false},
      {"abc", 0, NPOS, false},
      {"ab\ncd\n", 0, 2, false},
      {"ab\ncd\n", 3, 5, false},
      {"ab\ncd\n", 6, NPOS, false},
      {"a\x1A"
       "b\nc",
       0, 3, true},               // a Ctrl-Z before the line feed
      {"ab\n\x1A", 0, 2, false},  // one after it does not count
      {"\x1A"
       "ab\ncd",
       1, 3, false},              // nor one before the start
      {"ab\x1A", 0, NPOS, true},  // a Ctrl-Z in a last line without a line feed
      {"ab\r\ncd", 0, 3, false},  // a carriage return is no line end here
  };
  for (const auto& c : lines) {
    for (const ScanTier tier : scan_tiers()) {
      bool cut = false;
      EXPECT_EQ(c.feed, line_feed_noting_cut(c.text, c.from, &cut, tier))
          << scan_tier_name(tier) << shown(c.text);
      EXPECT_EQ(c.cut, cut) << scan_tier_name(tier) << " `" << shown(c.text) << "' from " << c.from;
    }
  }
  for (const ScanTier tier : scan_tiers()) {
    bool cut = true;  // a cut noted before stays noted
    EXPECT_EQ(1u, line_feed_noting_cut("a\nb", 0, &cut, tier));
    EXPECT_TRUE(cut);
  }

  const struct {
    const char* text;
    size_t from;
    size_t end;
  } words[] = {
      {"", 0, 0},
      {"word", 0, 4},
      {"ab cd", 0, 2},
      {"ab\tcd", 0, 2},
      {"ab\ncd", 0, 2},
      {"ab\fcd", 0, 2},
      {"ab\vcd", 0, 2},
      {"ab\rcd", 0, 5},
      {"ab cd", 2, 2},
      {"ab cd ef", 3, 5},
      {"ab", 2, 2},
      {"a\x80\xFF"
       "b c",
       0, 4},  // bytes above 0x7F are part of a word
  };
  for (const auto& c : words) {
    for (const ScanTier tier : scan_tiers()) {
      EXPECT_EQ(c.end, word_end(c.text, c.from, tier))
          << scan_tier_name(tier) << " `" << shown(c.text) << "'";
    }
  }

  const struct {
    const char* text;
    bool plain;
  } nodes[] = {
      {"", true},
      {" \t", true},                  // separators only
      {"2:280/1 5 17.3 .2", true},    // a word may begin with a mark
      {"2:280/1\t5\n6\f7\v8", true},  // every separator
      {"2:280/ 5", false},            // a word that ends in a mark
      {"2:280/1 5.", false},          // also at the end of the text
      {"/", false},
      {"2:280/1\r", false},        // a carriage return is no separator
      {"2:280/1@fidonet", false},  // a domain
      {"1 x", false},
      {"1 \x80", false},
  };
  for (const auto& c : nodes) {
    for (const ScanTier tier : scan_tiers()) {
      EXPECT_EQ(c.plain, plain_address_words(c.text, tier))
          << scan_tier_name(tier) << " `" << shown(c.text) << "'";
    }
  }
  EXPECT_FALSE(plain_address_words(std::string_view("1 \0 2", 5)));  // a NUL is no address byte
}

// Each byte value at each position of texts whose sizes reach past two of the widest blocks
// and of a few larger ones, each text in a buffer of its exact size (made by `background` for
// each size), scanned from its start and from the position of the byte.
Misses each_byte_at_each_position(std::string (*background)(size_t),
                                  void (*compare)(std::string_view, size_t, Misses*)) {
  std::vector<size_t> sizes;
  for (size_t size = 0; size <= 130; ++size) sizes.push_back(size);
  for (const size_t size : {191, 192, 193, 255, 256, 257}) sizes.push_back(size);
  Misses misses;
  for (const size_t size : sizes) {
    const std::string text = background(size);
    ExactBuffer buffer(text);
    for (size_t at = 0; at < size; ++at) {
      for (int value = 0; value < 256; ++value) {
        buffer.set(at, static_cast<char>(value));
        compare(buffer.view(), 0, &misses);
        compare(buffer.view(), at, &misses);
      }
      buffer.set(at, text[at]);
    }
  }
  return misses;
}

// Line feeds and Ctrl-Zs among the words of a line.
TEST(ByteScanTest, LineFeedsAgreeWithTheReferenceForEveryByteAtEveryPosition) {
  const Misses misses = each_byte_at_each_position(
      [](size_t size) { return repeated("EchoArea FIDO.TAG c:\\echo\\tag -$ 2:280/1 ", size); },
      compare_line_feeds);
  EXPECT_EQ(0u, misses.count()) << misses.examples();
}

// Each separator, and every other byte, in a long word.
TEST(ByteScanTest, WordEndsAgreeWithTheReferenceForEveryByteAtEveryPosition) {
  const Misses misses = each_byte_at_each_position(
      [](size_t size) {
        return repeated("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz\r\x1A", size);
      },
      compare_word_ends);
  EXPECT_EQ(0u, misses.count()) << misses.examples();
}

// Each byte among plain node words; and each mark before each separator (and a carriage
// return) and at the very end, so that a word ends in a mark at every block edge.
TEST(ByteScanTest, NodeWordsAgreeWithTheReferenceForEveryByteAtEveryPosition) {
  Misses misses = each_byte_at_each_position(plain_node_words, compare_node_words);
  for (size_t size = 0; size <= 257; ++size) {
    const std::string words = plain_node_words(size);
    for (size_t at = 0; at < size; ++at) {
      for (const char mark : {':', '/', '.'}) {
        for (const char separator : {' ', '\t', '\n', '\f', '\v', '\r'}) {
          std::string text = words;
          text[at] = mark;
          if (at + 1 < size) text[at + 1] = separator;
          const ExactBuffer buffer(text);
          compare_node_words(buffer.view(), 0, &misses);
          if (at > 0) compare_node_words(buffer.view(), at - 1, &misses);
        }
      }
    }
  }
  EXPECT_EQ(0u, misses.count()) << misses.examples();
}

// Random texts of every size up to a few hundred bytes, scanned from every start: node words
// (plain ones with a byte or two changed, so that both answers come often) and texts thick with
// separators, line feeds, Ctrl-Zs, carriage returns and marks.
TEST(ByteScanTest, EveryTierAgreesWithTheReferenceOnRandomTextsFromEveryStart) {
  std::mt19937 random(20240611);
  const std::string_view thick = "0123456789:/.:/. \t\n\f\v\r\x1A\x1A\n\nab@\x80\xFF\x09\x0D";
  const std::string_view node_bytes = "0123456789:/. \t\f\v\n\r";
  Misses misses;
  for (size_t size = 0; size <= 300; ++size) {
    for (int round = 0; round < 4; ++round) {
      std::string text(size, ' ');
      if (round % 2 == 0) {
        for (char& c : text) c = thick[random() % thick.size()];
      } else {
        text = plain_node_words(size + 40).substr(random() % 40, size);
        for (int change = 0; size > 0 && change < round / 2 + 1; ++change) {
          text[random() % size] = node_bytes[random() % node_bytes.size()];
        }
      }
      const ExactBuffer buffer(text);
      for (size_t from = 0; from <= size; ++from) compare_tiers(buffer.view(), from, &misses);
    }
  }
  EXPECT_EQ(0u, misses.count()) << misses.examples();
}

TEST(ByteScanTest, TiersAndTheirBlocks) {
  const std::vector<ScanTier> tiers = scan_tiers();
  ASSERT_FALSE(tiers.empty());
  EXPECT_EQ(SCAN_SCALAR, tiers.front());
  EXPECT_EQ(best_scan_tier(), tiers.back());
  for (size_t i = 1; i < tiers.size(); ++i) {
    EXPECT_LT(node_words_block_size(tiers[i - 1]), node_words_block_size(tiers[i]));
  }
  EXPECT_EQ(1u, node_words_block_size(SCAN_SCALAR));
}

}  // namespace
