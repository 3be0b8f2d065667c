#include "base/format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FormatTest, FormatCutKeepsAtMostMaxCharacters) {
  EXPECT_EQ("2:280/50", format_cut(31, "%u:%u/%u", 2u, 280u, 50u));
  EXPECT_EQ("abc", format_cut(3, "%s", "abcdef"));
  EXPECT_EQ("abcdef", format_cut(6, "%s", "abcdef"));
  EXPECT_EQ("", format_cut(0, "%s", "abcdef"));
  // A NUL that the format writes is part of the text.
  EXPECT_EQ(std::string("a\0b", 3), format_cut(10, "a%cb", 0));
  // No text is longer than FORMAT_CUT_MAX, whatever the caller asks for.
  const std::string long_text(3000, 'x');
  EXPECT_EQ(std::string(FORMAT_CUT_MAX, 'x'), format_cut(5000, "%s", long_text.c_str()));
}

TEST(FormatTest, FormatWholeIsNeverCut) {
  const std::string long_text(3000, 'y');
  EXPECT_EQ("<" + long_text + ">", format_whole("<%s>", long_text.c_str()));
  EXPECT_EQ("", format_whole("%s", ""));
  EXPECT_EQ("007", format_whole("%03u", 7u));
}

}  // namespace
