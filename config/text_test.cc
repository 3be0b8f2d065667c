#include "config/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

TEST(ConfigTextTest, SkipBlanksPassesBlanksAndTabsOnly) {
  EXPECT_EQ(3u, skip_blanks(" \t x"));
  EXPECT_EQ(0u, skip_blanks("\rx"));  // a line end is no blank here
  EXPECT_EQ(2u, skip_blanks("  "));
  EXPECT_EQ(0u, skip_blanks(""));
  EXPECT_EQ(5u, skip_blanks("ab  \tc", 2));
  EXPECT_EQ(2u, skip_blanks("a b", 1));  // from a blank
  EXPECT_EQ(9u, skip_blanks("abc", 9));  // a start past the end stays where it is
}

TEST(ConfigTextTest, SkipToBlankStopsAtBlankOrTabOnly) {
  EXPECT_EQ(4u, skip_to_blank("pass\tQ"));
  EXPECT_EQ(6u, skip_to_blank("a\rb\nc-"));  // line ends and dashes are no blanks
  EXPECT_EQ(4u, skip_to_blank("x  y", 3));
  EXPECT_EQ(1u, skip_to_blank("x  y", 1));  // at a blank already
  EXPECT_EQ(0u, skip_to_blank(""));
}

TEST(ConfigTextTest, SeparatorsAndWhiteSpace) {
  for (char c : std::string_view(" \t\n\f\v")) {
    EXPECT_TRUE(is_word_separator(c)) << int{c};
    EXPECT_TRUE(is_white_space(c)) << int{c};
  }
  EXPECT_FALSE(is_word_separator('\r'));  // the reader keeps a carriage return in a word
  EXPECT_TRUE(is_white_space('\r'));
  EXPECT_FALSE(is_word_separator('\0'));
  EXPECT_FALSE(is_white_space('\0'));
  EXPECT_EQ(std::string_view(" \t\n\f\v"), WORD_SEPARATORS);
}

TEST(ConfigTextTest, BlanksForUnderscoresAndTextOfASetting) {
  EXPECT_EQ("-$ -0  x", blanks_for_underscores("-$_-0__x"));
  EXPECT_EQ("", blanks_for_underscores(""));
  EXPECT_EQ(nullptr, text_or_null(std::nullopt));
  const std::optional<std::string> set = std::string("HEADER.TXT");
  EXPECT_STREQ("HEADER.TXT", text_or_null(set));
}

TEST(ConfigTextTest, StripCommentCutsAtTheFirstSemicolonInPlace) {
  std::string line = "EchoArea X path ; a comment; more";
  EXPECT_EQ("EchoArea X path ", strip_comment(line));
  EXPECT_EQ("EchoArea X path ", line);
  std::string none = "no comment";
  EXPECT_EQ("no comment", strip_comment(none));
}

}  // namespace
