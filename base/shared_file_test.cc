#include "base/shared_file.h"

#include <gtest/gtest.h>

#include <string>

#include "port/port.h"
#include "tests/test_util.h"
#if !defined(_WIN32)
#include "tests/faulty_file_system.h"
#endif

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

// A file is read whole, byte for byte, at sizes on both sides of the one where its room comes
// from a mapping of the system; on POSIX systems also when the system refuses every mapping
// (ordinary memory) and when it refuses every hint about memory.
TEST(SharedFileReadTest, ReadsEveryByteWhereverItsRoomComesFrom) {
  test::TempDir dir;
  const std::string path = dir.file("squish.cfg");
  uint32_t state = 12345;
  std::string all(port::LARGE_MEMORY * 2 + 77, '\0');
  for (char& c : all) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  enum Refusal { NONE, MAPPING, HINT };
  for (const Refusal refusal : {NONE, MAPPING, HINT}) {
#if defined(_WIN32)
    if (refusal != NONE) continue;
#else
    test::FaultyFileSystem fs;
    if (refusal == MAPPING) fs.fail(test::CALL_MMAP, ENOMEM, "", 0, 0);
    if (refusal == HINT) fs.fail(test::CALL_MADVISE, EINVAL, "", 0, 0);
#endif
    for (const size_t size : {size_t{0}, size_t{1}, port::LARGE_MEMORY - 1, port::LARGE_MEMORY, all.size()}) {
      SCOPED_TRACE(testing::Message() << "refusal " << refusal << " size " << size);
      const std::string bytes = all.substr(0, size);
      test::write_file(path, bytes);
      SharedFile file;
      ASSERT_TRUE(open_shared(false, path, "rb", port::SHARE_DENY_NONE, &file));
      FileBytes read;
      ASSERT_TRUE(read_file_bytes(file.file, &read));
      EXPECT_EQ(size, read.size);
      EXPECT_TRUE(read.text() == bytes);
      // Room for one byte more than the file holds, so the end shows in the first read.
      EXPECT_EQ(refusal != MAPPING && size + 1 >= port::LARGE_MEMORY, read.bytes.mapped());
    }
  }
}

}  // namespace
