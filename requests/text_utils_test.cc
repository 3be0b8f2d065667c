/*
 * Checks with a table of paths how file_base_name picks, shortens and upper-cases the last
 * component.
 */
#include "requests/text_utils.h"

#include <gtest/gtest.h>

namespace {

TEST(TqUtilsTest, FileBaseNameIsTheLastComponentInUpperCaseCutTo12) {
  const struct {
    const char* path;
    const char* base;
  } cases[] = {
      {"C:\\FIDO\\LISTS\\fido.na", "FIDO.NA"},
      {"/etc/fido/tarquel.hlp", "TARQUEL.HLP"},
      {"plain.txt", "PLAIN.TXT"},
      {"dir\\sub/mixed.lst", "MIXED.LST"},  // either separator, whichever comes last
      {"dir/sub\\mixed2.lst", "MIXED2.LST"},
      {"/srv/a_very_long_name.text", "A_VERY_LONG_"},
      {"dir/", ""},
  };
  // The cut ignores the extension, so the long name loses ".text" entirely, and a path ending in a
  // separator gives an empty name.
  for (const auto& c : cases) EXPECT_EQ(c.base, file_base_name(c.path)) << c.path;
}

}  // namespace
