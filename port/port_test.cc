// What the platform layer does alike on every system, tested on real files: the same cases,
// and where a system's answer differs by design (the sharing modes of Windows are its own),
// the case says what each gives.
#include "port/port.h"

#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "port/port_test_util.h"

namespace port {
namespace {

using port_test::read_bytes;
using port_test::write_bytes;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

class SharedPortTest : public port_test::ScratchTest {};

TEST_F(SharedPortTest, OpenModes) {
  const std::string path = dir_.file("f.dat");
  File file;
  EXPECT_EQ(PORT_NOT_FOUND, open_file(path, OPEN_READ, SHARE_DENY_NONE, &file));
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(PORT_NOT_FOUND,
            open_file(dir_.file("missing/f.dat"), OPEN_WRITE | OPEN_CREATE, SHARE_DENY_NONE, &file));

  ASSERT_EQ(PORT_OK,
            open_file(path, OPEN_READ | OPEN_WRITE | OPEN_CREATE | OPEN_EXCLUSIVE, SHARE_DENY_NONE, &file));
  ASSERT_EQ(PORT_OK, file.write("hello world"));
  file.close();
  EXPECT_EQ(PORT_EXISTS, open_file(path, OPEN_WRITE | OPEN_CREATE | OPEN_EXCLUSIVE, SHARE_DENY_NONE, &file));
  EXPECT_EQ("hello world", read_bytes(path));

  // Append: every write at the end, whatever the position.
  ASSERT_EQ(PORT_OK, open_file(path, OPEN_READ | OPEN_APPEND, SHARE_DENY_NONE, &file));
  ASSERT_EQ(PORT_OK, file.seek(0));
  ASSERT_EQ(PORT_OK, file.write("!"));
  uint64_t at = 0;
  ASSERT_EQ(PORT_OK, file.tell(&at));
  EXPECT_EQ(12u, at);
  file.close();
  EXPECT_EQ("hello world!", read_bytes(path));

  // Plain write without truncation overwrites in place.
  ASSERT_EQ(PORT_OK, open_file(path, OPEN_WRITE, SHARE_DENY_NONE, &file));
  ASSERT_EQ(PORT_OK, file.write("J"));
  file.close();
  EXPECT_EQ("Jello world!", read_bytes(path));

  // Read only: writing fails and nothing changes.
  ASSERT_EQ(PORT_OK, open_file(path, OPEN_READ, SHARE_DENY_NONE, &file));
  EXPECT_NE(PORT_OK, file.write("x"));
  std::string got;
  EXPECT_EQ(PORT_SHORT, file.read(100, &got));
  EXPECT_EQ("Jello world!", got);
  file.close();

  ASSERT_EQ(PORT_OK, open_file(path, OPEN_WRITE | OPEN_TRUNCATE, SHARE_DENY_NONE, &file));
  file.close();
  EXPECT_EQ("", read_bytes(path));
  ASSERT_EQ(PORT_OK,
            open_file(path, OPEN_WRITE | OPEN_CREATE | OPEN_TRUNCATE | OPEN_APPEND, SHARE_DENY_NONE, &file));
  ASSERT_EQ(PORT_OK, file.write("one"));
  ASSERT_EQ(PORT_OK, file.seek(0));
  ASSERT_EQ(PORT_OK, file.write("two"));
  file.close();
  EXPECT_EQ("onetwo", read_bytes(path));

  // A directory does not open as a file.
  EXPECT_EQ(PORT_FAILED, open_file(dir_.path(), OPEN_READ, SHARE_DENY_NONE, &file));
  EXPECT_EQ(EISDIR, last_error());
  EXPECT_FALSE(file.is_open());
}

// The sharing modes between two open files: what a second open gets while the first is held.
// Windows also refuses a deny-write or deny-all open while another open may write (its share
// modes look at the access of the opens there already); the emulation of POSIX systems looks
// only at the sharing locks that opens took.
TEST_F(SharedPortTest, SharingModesBetweenOpens) {
  const std::string path = make("shared.dat", "data");
  constexpr unsigned R = OPEN_READ;
  constexpr unsigned W = OPEN_READ | OPEN_WRITE;
#if defined(_WIN32)
  constexpr bool WINDOWS = true;
#else
  constexpr bool WINDOWS = false;
#endif
  const struct {
    unsigned first_flags;
    Share first;
    unsigned second_flags;
    Share second;
    PortResult expected;
  } cases[] = {
      {R, SHARE_DENY_ALL, R, SHARE_DENY_NONE, PORT_LOCKED},
      {R, SHARE_DENY_ALL, W, SHARE_DENY_NONE, PORT_LOCKED},
      {W, SHARE_DENY_ALL, R, SHARE_DENY_WRITE, PORT_LOCKED},
      {W, SHARE_DENY_ALL, W, SHARE_DENY_ALL, PORT_LOCKED},
      {R, SHARE_DENY_WRITE, R, SHARE_DENY_NONE, PORT_OK},
      {R, SHARE_DENY_WRITE, R, SHARE_DENY_WRITE, PORT_OK},
      {R, SHARE_DENY_WRITE, W, SHARE_DENY_NONE, PORT_LOCKED},
      {R, SHARE_DENY_WRITE, OPEN_WRITE | OPEN_APPEND, SHARE_DENY_NONE, PORT_LOCKED},
      {R, SHARE_DENY_WRITE, W, SHARE_DENY_WRITE, PORT_LOCKED},
      {R, SHARE_DENY_WRITE, R, SHARE_DENY_ALL, PORT_LOCKED},
      {W, SHARE_DENY_NONE, W, SHARE_DENY_NONE, PORT_OK},
      {R, SHARE_DENY_NONE, R, SHARE_DENY_WRITE, PORT_OK},
      {W, SHARE_DENY_NONE, W, SHARE_DENY_WRITE, WINDOWS ? PORT_LOCKED : PORT_OK},
      {W, SHARE_DENY_NONE, R, SHARE_DENY_ALL, WINDOWS ? PORT_LOCKED : PORT_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "first " << c.first_flags << "/" << c.first << ", second "
                                    << c.second_flags << "/" << c.second);
    File first;
    ASSERT_EQ(PORT_OK, open_file(path, c.first_flags, c.first, &first));
    File second;
    EXPECT_EQ(c.expected, open_file(path, c.second_flags, c.second, &second));
    EXPECT_EQ(c.expected == PORT_OK, second.is_open());
    if (c.expected == PORT_LOCKED) {
      EXPECT_EQ(EAGAIN, last_error());
    }
    // Closing the holder gives the file free again.
    first.close();
    second.close();
    EXPECT_EQ(PORT_OK, open_file(path, c.second_flags, c.second, &second));
  }
  // The ordinary open of a system without file sharing asks for no sharing mode. On POSIX
  // systems it also looks at no sharing lock; on Windows the share modes of other opens bind it
  // as they bind every open.
  File holder;
  ASSERT_EQ(PORT_OK, open_file(path, W, SHARE_DENY_ALL, &holder));
  File plain;
  EXPECT_EQ(WINDOWS ? PORT_LOCKED : PORT_OK, open_file(path, W | OPEN_NO_SHARING, SHARE_DENY_ALL, &plain));
  holder.close();
  plain.close();
  ASSERT_EQ(PORT_OK, open_file(path, W | OPEN_NO_SHARING, SHARE_DENY_ALL, &plain));
  File other;
  EXPECT_EQ(WINDOWS ? PORT_LOCKED : PORT_OK, open_file(path, W, SHARE_DENY_WRITE, &other));
  EXPECT_EQ(PORT_OK, open_file(path, W, SHARE_DENY_NONE, &other));
}

TEST_F(SharedPortTest, RefusedOpenLeavesFileAlone) {
  const std::string path = make("keep.dat", "precious");
  File holder;
  ASSERT_EQ(PORT_OK, open_file(path, OPEN_READ, SHARE_DENY_WRITE, &holder));
  File writer;
  EXPECT_EQ(PORT_LOCKED, open_file(path, OPEN_WRITE | OPEN_TRUNCATE, SHARE_DENY_NONE, &writer));
  EXPECT_EQ(PORT_LOCKED, open_file(path, OPEN_WRITE | OPEN_CREATE | OPEN_TRUNCATE, SHARE_DENY_NONE, &writer));
  EXPECT_EQ("precious", read_bytes(path));
}

TEST_F(SharedPortTest, ZeroLengthLockCoversNothing) {
  const std::string path = make("zero.dat", "abc");
  File a;
  ASSERT_EQ(PORT_OK, open_file(path, OPEN_READ | OPEN_WRITE, SHARE_DENY_WRITE, &a));
  EXPECT_EQ(PORT_OK, a.lock_region(0, 0));
  File b;
  ASSERT_EQ(PORT_OK, open_file(path, OPEN_READ, SHARE_DENY_NONE, &b));
  EXPECT_EQ(PORT_OK, b.lock_region(0, 100, true));
  b.close();
  // Unlocking no bytes keeps the sharing mode: a writer is still refused.
  EXPECT_EQ(PORT_OK, a.unlock_region(0, 0));
  File writer;
  EXPECT_EQ(PORT_LOCKED, open_file(path, OPEN_WRITE, SHARE_DENY_NONE, &writer));
}

TEST_F(SharedPortTest, LengthSyncSeekTellTruncate) {
  const std::string path = dir_.file("len.dat");
  File file;
  ASSERT_EQ(PORT_OK, open_file(path, OPEN_READ | OPEN_WRITE | OPEN_CREATE, SHARE_DENY_NONE, &file));
  uint64_t value = 99;
  ASSERT_EQ(PORT_OK, file.length(&value));
  EXPECT_EQ(0u, value);
  ASSERT_EQ(PORT_OK, file.write("0123456789"));
  EXPECT_EQ(PORT_OK, file.sync());
  ASSERT_EQ(PORT_OK, file.length(&value));
  EXPECT_EQ(10u, value);
  ASSERT_EQ(PORT_OK, file_size(path, &value));
  EXPECT_EQ(10u, value);
  ASSERT_EQ(PORT_OK, file.seek(4));
  std::string got;
  ASSERT_EQ(PORT_OK, file.read(3, &got));
  EXPECT_EQ("456", got);
  ASSERT_EQ(PORT_OK, file.tell(&value));
  EXPECT_EQ(7u, value);
  ASSERT_EQ(PORT_OK, file.seek_end(&value));
  EXPECT_EQ(10u, value);
  // A cut leaves the position where it was.
  ASSERT_EQ(PORT_OK, file.seek(8));
  ASSERT_EQ(PORT_OK, file.truncate(6));
  ASSERT_EQ(PORT_OK, file.tell(&value));
  EXPECT_EQ(8u, value);
  ASSERT_EQ(PORT_OK, file.length(&value));
  EXPECT_EQ(6u, value);
  EXPECT_EQ("012345", read_bytes(path));
  EXPECT_EQ(PORT_NOT_FOUND, file_size(dir_.file("nothing"), &value));
}

// Pieces written at a position land back to back there; the file's own position does not move.
TEST_F(SharedPortTest, WriteAtKeepsThePosition) {
  const std::string path = make("at.dat", "0123456789");
  File file;
  ASSERT_EQ(PORT_OK, open_file(path, OPEN_READ | OPEN_WRITE, SHARE_DENY_NONE, &file));
  ASSERT_EQ(PORT_OK, file.seek(2));
  ASSERT_EQ(PORT_OK, file.write_at(8, {"ab", "", "cde"}));
  uint64_t at = 0;
  ASSERT_EQ(PORT_OK, file.tell(&at));
  EXPECT_EQ(2u, at);
  ASSERT_EQ(PORT_OK, file.write("X"));
  EXPECT_EQ("01X34567abcde", read_bytes(path));
  // After a line read ahead, too.
  std::string line;
  ASSERT_EQ(PORT_OK, file.seek(0));
  ASSERT_EQ(PORT_OK, file.read_line(&line, false));
  ASSERT_EQ(PORT_OK, file.write_at(0, {"Z"}));
  ASSERT_EQ(PORT_OK, file.tell(&at));
  EXPECT_EQ(13u, at);
  EXPECT_EQ("Z1X34567abcde", read_bytes(path));
}

TEST_F(SharedPortTest, DeleteAndRename) {
  const std::string a = make("a.txt", "A");
  const std::string b = make("b.txt", "B");
  ASSERT_EQ(PORT_OK, rename_file(a, b));  // replaces the existing target
  EXPECT_FALSE(file_exists(a));
  EXPECT_EQ("A", read_bytes(b));
  EXPECT_EQ(PORT_NOT_FOUND, rename_file(a, b));
  ASSERT_EQ(PORT_OK, remove_file(b));
  EXPECT_FALSE(file_exists(b));
  EXPECT_EQ(PORT_NOT_FOUND, remove_file(b));
  EXPECT_EQ(PORT_FAILED, remove_file(dir_.path()));  // a directory is no file
}

TEST_F(SharedPortTest, MakeDirectory) {
  EXPECT_EQ(PORT_OK, make_directory(dir_.file("one")));
  EXPECT_TRUE(directory_exists(dir_.file("one")));
  EXPECT_EQ(PORT_EXISTS, make_directory(dir_.file("one")));
  EXPECT_EQ(PORT_OK, make_directory(dir_.path() + "\\one\\two"));
  EXPECT_TRUE(directory_exists(dir_.file("one/two")));
  EXPECT_EQ(PORT_NOT_FOUND, make_directory(dir_.file("none/three")));
  EXPECT_FALSE(file_exists(dir_.file("one")));
  EXPECT_EQ(EISDIR, last_error());
  EXPECT_TRUE(directory_readable(dir_.file("one")));
  EXPECT_FALSE(directory_readable(dir_.file("none")));
  EXPECT_EQ(ENOENT, last_error());
  EXPECT_EQ(PORT_OK, directory_writable(dir_.file("one")));
  EXPECT_EQ(PORT_NOT_FOUND, directory_writable(dir_.file("none")));
  write_bytes(dir_.file("plain"), "x");
  EXPECT_EQ(PORT_FAILED, directory_writable(dir_.file("plain")));
  EXPECT_EQ(ENOTDIR, last_error());
}

TEST_F(SharedPortTest, MakeTempFileInGivenDirectory) {
  ASSERT_EQ(PORT_OK, make_directory(dir_.file("cfg")));
  std::string first, second;
  File f1, f2;
  ASSERT_EQ(PORT_OK, make_temp_file(dir_.file("cfg"), &first, &f1));
  ASSERT_EQ(PORT_OK, make_temp_file(dir_.path() + "\\cfg\\", &second, &f2));
  EXPECT_NE(first, second);
  for (const std::string* p : {&first, &second}) {
    EXPECT_EQ(native_path(dir_.file("cfg/")), p->substr(0, base_name_start(*p))) << *p;
    const std::string name = p->substr(base_name_start(*p));
    ASSERT_EQ(8u, name.size()) << name;
    EXPECT_EQ("tq", name.substr(0, 2));
    EXPECT_TRUE(std::all_of(name.begin() + 2, name.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    })) << name;
    EXPECT_TRUE(file_exists(*p));
  }
  ASSERT_EQ(PORT_OK, f1.write("temp"));
  ASSERT_EQ(PORT_OK, f1.seek(0));
  std::string got;
  EXPECT_EQ(PORT_SHORT, f1.read(10, &got));
  EXPECT_EQ("temp", got);
  EXPECT_NE(PORT_OK, make_temp_file(dir_.file("nowhere"), &got, &f1));
}

TEST_F(SharedPortTest, CopyFileData) {
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  const std::string from = make("SQUISH.CFG", bytes);
  std::string copy_name;
  File copy;
  ASSERT_EQ(PORT_OK, make_temp_file(dir_.path(), &copy_name, &copy, "SQUISH.CFG.tq-"));
  const std::string name = copy_name.substr(base_name_start(copy_name));
  EXPECT_EQ(20u, name.size()) << name;
  EXPECT_EQ(0u, name.find("SQUISH.CFG.tq-")) << name;
  bool from_failed = true;
  ASSERT_EQ(PORT_OK, copy_file_data(from, copy, &from_failed));
  EXPECT_FALSE(from_failed);
  copy.close();
  EXPECT_EQ(bytes, read_bytes(copy_name));
  EXPECT_EQ(PORT_NOT_FOUND, copy_file_data(dir_.file("missing"), copy, &from_failed));
  EXPECT_TRUE(from_failed);
}

TEST(SharedWildcardTest, Matches) {
  const struct {
    const char* pattern;
    const char* name;
    bool ignore_case;
    bool expected;
  } cases[] = {
      {"*.msg", "1.msg", false, true},
      {"*.msg", "1.MSG", false, false},
      {"*.msg", "1.MSG", true, true},
      {"*.msg", ".msg", false, true},
      {"*.msg", "1.msg.bak", false, false},
      {"?.msg", "12.msg", false, false},
      {"??.msg", "12.msg", false, true},
      {"*", "", false, true},
      {"a*b*c", "axxbyyc", false, true},
      {"a*b*c", "axxbyy", false, false},
      {"*.sq?", "area.sqd", false, true},
      {"tq*", "TQABC", true, true},
      {"", "x", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, wildcard_match(c.pattern, c.name, c.ignore_case))
        << c.pattern << " ~ " << c.name << " ignore_case " << c.ignore_case;
  }
}

// Where a base name starts: after the last separator of either kind, and on Windows also after
// the colon of a drive ("C:name" names "name" in the current directory of drive C).
TEST(SharedPathTest, SeparatorsAndBaseNames) {
#if defined(_WIN32)
  EXPECT_EQ("c\\net\\mail\\", native_path("c/net\\mail/"));
  EXPECT_EQ("\\a\\b", native_path("/a/b"));
  constexpr bool WINDOWS = true;
#else
  EXPECT_EQ("c/net/mail/", native_path("c\\net\\mail\\"));
  EXPECT_EQ("/a/b", native_path("/a/b"));
  constexpr bool WINDOWS = false;
#endif
  EXPECT_EQ("mail/", with_separator("mail"));
  EXPECT_EQ("mail/", with_separator("mail/"));
  EXPECT_EQ("mail\\", with_separator("mail\\"));
  EXPECT_EQ("", with_separator(""));
  const struct {
    const char* path;
    size_t start;
  } cases[] = {{"SQUISH.CFG", 0},
               {"/etc/SQUISH.CFG", 5},
               {"x:\\sq\\SQUISH.CFG", 6},
               {"a/b\\c", 4},
               {"dir/", 4},
               {"", 0},
               {"C:SQUISH.CFG", WINDOWS ? 2u : 0u},
               {"C:", WINDOWS ? 2u : 0u},
               {"\\\\server\\share\\SQUISH.CFG", 15},
               {"1:name", 0}};
  for (const auto& c : cases) EXPECT_EQ(c.start, base_name_start(c.path)) << c.path;
}

// A word of a batch line is one word to the system's command interpreter and runs nothing:
// a tag with the interpreter's own characters cannot start another command.
TEST(SharedCommandWordTest, QuotesWhatTheInterpreterWouldTakeApart) {
  const struct {
    const char* word;
    const char* posix;
    const char* windows;
  } cases[] = {
      {"FIDO.TEST", "FIDO.TEST", "FIDO.TEST"},
      {"2:280/7.1@fidonet", "2:280/7.1@fidonet", "2:280/7.1@fidonet"},
      {"A+B=C,D_E-F", "A+B=C,D_E-F", "A+B=C,D_E-F"},
      {"IT'S", "'IT'\\''S'", "IT^'S"},
      {"A&calc", "'A&calc'", "A^&calc"},
      {"A|B>C<D^E", "'A|B>C<D^E'", "A^|B^>C^<D^^E"},
      {"\"X\"&Y", "'\"X\"&Y'", "^\"X^\"^&Y"},
      {"50%PATH%", "'50%PATH%'", "50%%PATH%%"},
      {"$(rm)`x`;!", "'$(rm)`x`;!'", "^$^(rm^)^`x^`^;^!"},
  };
  for (const auto& c : cases) {
#if defined(_WIN32)
    EXPECT_EQ(c.windows, command_word(c.word)) << c.word;
#else
    EXPECT_EQ(c.posix, command_word(c.word)) << c.word;
#endif
  }
}

TEST_F(SharedPortTest, ReadLineTextAndBinary) {
  // The last line ends in a CR without LF: only a CR LF pair is a line end in text mode.
  const std::string path = make("lines.txt", "one\r\ntwo\nthree\r\r\nlast\r");
  for (const bool text : {true, false}) {
    SCOPED_TRACE(text ? "text" : "binary");
    File file;
    ASSERT_EQ(PORT_OK, open_file(path, OPEN_READ, SHARE_DENY_NONE, &file));
    std::vector<std::string> lines;
    std::string line;
    while (file.read_line(&line, text) == PORT_OK) lines.push_back(line);
    EXPECT_EQ("", line);
    if (text) {
      EXPECT_THAT(lines, ElementsAre("one\n", "two\n", "three\r\n", "last\r"));
    } else {
      EXPECT_THAT(lines, ElementsAre("one\r\n", "two\n", "three\r\r\n", "last\r"));
    }
    EXPECT_EQ(PORT_SHORT, file.read_line(&line, text));
  }
}

TEST_F(SharedPortTest, ReadLineAcrossBufferAndPositionAfterIt) {
  // The CR of a CR LF at the end of one read-ahead chunk, the LF at the start of the next.
  const std::string long_line = std::string(4095, 'x') + "\r\n";
  const std::string path = make("long.txt", long_line + "second\r\nthird\r\n");
  File file;
  ASSERT_EQ(PORT_OK, open_file(path, OPEN_READ | OPEN_WRITE, SHARE_DENY_NONE, &file));
  std::string line;
  ASSERT_EQ(PORT_OK, file.read_line(&line, true));
  EXPECT_EQ(std::string(4095, 'x') + "\n", line);
  ASSERT_EQ(PORT_OK, file.read_line(&line, true));
  EXPECT_EQ("second\n", line);
  // The position is just past the lines read, for tell, read and write alike.
  uint64_t at = 0;
  ASSERT_EQ(PORT_OK, file.tell(&at));
  EXPECT_EQ(long_line.size() + 8, at);
  ASSERT_EQ(PORT_OK, file.write("THIRD"));
  file.close();
  EXPECT_EQ(long_line + "second\r\nTHIRD\r\n", read_bytes(path));
}

// An equal version proves an unchanged file only when the file's modification time lies clearly
// (more than the coarsest time stamps' granularity) before the moment the version was taken.
TEST_F(SharedPortTest, AVersionIsSettledOnlyWhenItsModificationTimeIsClearlyOlder) {
  constexpr int64_t MOMENT = int64_t{1700000000} * 1000000000;
  constexpr int64_t SECOND = 1000000000;
  const struct {
    const char* what;
    int64_t modified;
    int64_t changed;
    bool settled;
  } cases[] = {
      {"both an hour old", MOMENT - 3600 * SECOND, MOMENT - 3600 * SECOND, true},
      {"just past the granularity", MOMENT - TIME_STAMP_GRANULARITY_NS - 1,
       MOMENT - TIME_STAMP_GRANULARITY_NS - 1, true},
      {"at the granularity", MOMENT - TIME_STAMP_GRANULARITY_NS, MOMENT - 3600 * SECOND, false},
      // Copied keeping its modification time, or given other permissions: a later write
      // still gives it another modification time.
      {"changed a moment ago", MOMENT - 3600 * SECOND, MOMENT - SECOND / 100, true},
      {"modified in the same tick", MOMENT, MOMENT, false},
      {"times in the future", MOMENT + 3600 * SECOND, MOMENT + 3600 * SECOND, false},
  };
  for (const auto& c : cases) {
    FileVersion version;
    version.modified_ns = c.modified;
    version.changed_ns = c.changed;
    EXPECT_EQ(c.settled, settled_at(version, MOMENT)) << c.what;
  }
  int64_t now = 0;
  ASSERT_EQ(PORT_OK, clock_ns(&now));
  FileVersion fresh;
  ASSERT_EQ(PORT_OK, file_version(make("fresh.cfg", "x"), &fresh));
  EXPECT_FALSE(settled_at(fresh, now));  // a file written just now
  EXPECT_NEAR(static_cast<double>(fresh.changed_ns), static_cast<double>(now), 60.0 * SECOND);
  EXPECT_NEAR(static_cast<double>(port::now()), static_cast<double>(now / SECOND), 60.0);
}

TEST(SharedTimeTest, LocalTimeAndMonths) {
  EXPECT_STREQ("Jan", month_abbreviation(0));
  EXPECT_STREQ("Dec", month_abbreviation(11));
  EXPECT_STREQ("Jan", month_abbreviation(12));
  init_time_zone();
  const std::tm t = local_time(EARLIEST_TIME + 200 * 86400);
  EXPECT_EQ(80, t.tm_year);
  EXPECT_EQ(6, t.tm_mon);  // July 1980, whatever the zone
  // A day of the year is the day of UTC moved by at most the zone's offset.
  const long offset = timezone_seconds();
  EXPECT_LE(offset < 0 ? -offset : offset, 14 * 3600);
  EXPECT_TRUE(daylight_flag() == 0 || daylight_flag() == 1);
}

}  // namespace
}  // namespace port
