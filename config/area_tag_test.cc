#include "config/area_tag.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/exit.h"
#include "base/log.h"
#include "config/letter_case.h"
#include "config/model.h"
#include "config/reader.h"
#include "tests/test_model.h"
#include "tests/test_util.h"

namespace {

using ::testing::HasSubstr;

// A model at its defaults for each test, which the log reads its settings from (no log file:
// messages are only shown), and exit flags of its own for the fatal stop.
class AreaTagTest : public ::testing::Test, protected test::TestModel {
 protected:
};

TEST_F(AreaTagTest, RefusedTagsAndTheirReasons) {
  struct Case {
    std::string tag;
    const char* problem;  // null: a good tag
  };
  const std::vector<Case> cases = {
      {"FIDO.TEST", nullptr},
      {"a", nullptr},
      {std::string(99, 'X'), nullptr},
      {"A;B", nullptr},          // only a leading `;` starts a comment
      {"A-B", nullptr},          // only a leading `-` is a flag
      {"+PLUS%S#@\"", nullptr},  // what the reader takes as one word
      {"\x80\xFF\x8D", nullptr},
      {"", "empty"},
      {std::string(100, 'X'), "longer than 99 characters"},
      {"MY TAG", "holds a blank"},
      {"TAG ", "holds a blank"},
      {";TAG", "begins with `;'"},
      {"-TAG", "begins with `-'"},
      {"EVIL\x1ATAG", "holds a control character"},
      {"A\tB", "holds a control character"},
      {"A\rB", "holds a control character"},
      {"A\nB", "holds a control character"},
      {"A\x01", "holds a control character"},
      {std::string("A\0B", 3), "holds a control character"},
      {"DEL\x7F", "holds a control character"},
  };
  for (const Case& c : cases) {
    const char* problem = area_tag_problem(c.tag);
    if (c.problem == nullptr) {
      EXPECT_EQ(nullptr, problem) << c.tag;
      EXPECT_TRUE(is_valid_tag(c.tag)) << c.tag;
    } else {
      ASSERT_NE(nullptr, problem) << printable_tag(c.tag);
      EXPECT_STREQ(c.problem, problem) << printable_tag(c.tag);
      EXPECT_FALSE(is_valid_tag(c.tag)) << printable_tag(c.tag);
    }
  }
}

TEST_F(AreaTagTest, PrintableTagShowsControlCharactersInCaretForm) {
  EXPECT_EQ("EVIL^ZTAG", printable_tag("EVIL\x1ATAG"));
  EXPECT_EQ("^@^A^I^M^J^[^_^?", printable_tag(std::string("\0\x01\t\r\n\x1B\x1F\x7F", 8)));
  EXPECT_EQ("MY TAG \x80\xFF", printable_tag("MY TAG \x80\xFF"));
}

// Every tag that is taken, written on an EchoArea line as the rewriter writes it, is read back
// by the reader as that same one tag, and the line's nodes after it stay its nodes.
TEST_F(AreaTagTest, EveryGoodTagReadsBackFromAnEchoAreaLine) {
  test::TempDir dir;
  const std::vector<std::string> tags = {
      "FIDO.TEST", "A;B", "A-B", "+PLUS%S#@\"", "\x80\xFF\x8D", "ECHOAREA", std::string(99, 'Q')};
  std::string text = "Address 2:280/50\n";
  for (const std::string& tag : tags) {
    ASSERT_TRUE(is_valid_tag(tag)) << tag;
    text += "EchoArea " + tag + " echo/x 2:280/1 8\n";
  }
  test::write_file(dir.file("SQUISH.CFG"), text);
  ConfigReader reader(config);
  read_config(reader, dir.file("SQUISH.CFG"));
  ASSERT_EQ(tags.size(), config.AreaList.size());
  for (size_t i = 0; i < tags.size(); ++i) {
    EXPECT_EQ(upper_copy(tags[i]), config.AreaList[i]->tag);
    EXPECT_EQ(2u, config.AreaList[i]->nodes().size()) << tags[i];
  }
}

TEST_F(AreaTagTest, RefusalIsLoggedWithTheTagAndTheReason) {
  testing::internal::CaptureStdout();
  log_invalid_tag("EVIL\x1ATAG");
  log_invalid_tag("GOOD.TAG");  // nothing for a good tag
  const std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_EQ("Area tag `EVIL^ZTAG' refused: holds a control character\n", shown);
}

}  // namespace
