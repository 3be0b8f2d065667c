#include "base/shared_file.h"

#include <gtest/gtest.h>

#include <string>

#include "port/port.h"
#include "tests/test_util.h"

namespace {

// A stream in text mode writes each line feed as the platform's text line end; one in binary
// mode, and a CR already in the text, stay as they are. Appending keeps what the file held.
TEST(SharedFileWriteTest, TextModeWritesThePlatformsLineEnd) {
  const std::string end(port::TEXT_LINE_END);
  struct Case {
    const char* mode;
    std::string expected;
  } cases[] = {
      {"a",
       "old\n"
       "one" +
           end + "two\r" + end + end + "last"},
      {"at",
       "old\n"
       "one" +
           end + "two\r" + end + end + "last"},
      {"ab", "old\none\ntwo\r\n\nlast"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    test::TempDir dir;
    const std::string path = dir.file("batch.txt");
    test::write_file(path, "old\n");
    for (const bool sharing : {false, true}) {
      if (sharing && !port::sharing_supported()) continue;
      SharedFile stream;
      test::write_file(path, "old\n");
      ASSERT_TRUE(open_shared(sharing, path, c.mode, port::SHARE_DENY_ALL, &stream));
      ASSERT_EQ(stream.write("one\ntwo\r\n\n"), port::PORT_OK);
      ASSERT_EQ(stream.write("last"), port::PORT_OK);
      stream.file.close();
      EXPECT_EQ(test::read_file(path), c.expected) << "sharing " << sharing;
    }
  }
}

}  // namespace
