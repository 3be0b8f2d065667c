#include "requests/text_utils.h"

#include <gtest/gtest.h>

namespace {

TEST(TqUtilsTest, SkipBlanksPassesBlanksAndTabsOnly) {
  EXPECT_EQ(3u, skip_blanks(" \t x"));
  EXPECT_EQ(0u, skip_blanks("\rx"));  // a line end is no blank here
  EXPECT_EQ(2u, skip_blanks("  "));
  EXPECT_EQ(0u, skip_blanks(""));
}

TEST(TqUtilsTest, FileBaseNameIsTheLastComponentInUpperCaseCutTo12) {
  const struct {
    const char* path;
    const char* base;
  } cases[] = {
      {"C:\\FIDO\\LISTS\\fido.na", "FIDO.NA"},
      {"/etc/fido/tarquel.hlp", "TARQUEL.HLP"},
      {"plain.txt", "PLAIN.TXT"},
      {"dir\\sub/mixed.lst", "MIXED.LST"},     // either separator, whichever comes last
      {"dir/sub\\mixed2.lst", "MIXED2.LST"},
      {"/srv/a_very_long_name.text", "A_VERY_LONG_"},
      {"dir/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.base, file_base_name(c.path)) << c.path;
}

TEST(TqUtilsTest, StripCommentCutsAtTheFirstSemicolonInPlace) {
  std::string line = "EchoArea X path ; a comment; more";
  EXPECT_EQ("EchoArea X path ", strip_comment(line));
  EXPECT_EQ("EchoArea X path ", line);
  std::string none = "no comment";
  EXPECT_EQ("no comment", strip_comment(none));
}

}  // namespace
