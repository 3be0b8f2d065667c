#include "reply/msgid_serial.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/exit.h"
#include "base/log.h"
#include "config/model.h"
#include "port/port.h"
#if !defined(_WIN32)
#include "tests/child_run.h"  // forked children with the fault double of the POSIX seam
#include "tests/faulty_file_system.h"
#endif
#include "tests/test_model.h"
#include "tests/test_util.h"

namespace {

using ::testing::ElementsAre;

// The clock of the runs below, and how far above it serials go on after a damaged file.
constexpr std::time_t CLOCK = 0x60000000;
constexpr uint32_t DAMAGED_FILE_LEAD = 1u << 24;

// A model at its defaults for the log, exit flags of its own for the fatal stop, the serials
// of the run, and what was logged, kept by the test in place of the log and the screen.
class MsgidSerialTest : public ::testing::Test, protected test::TestModel, public MessageSink {
 protected:
  ~MsgidSerialTest() override { set_message_sink(nullptr); }
  void SetUp() override { set_message_sink(this); }
  void message(char severity, const char* text) override {
    logged.push_back(std::string(1, severity) + " " + text);
  }

  test::TempDir dir_;
  const std::string path_ = dir_.file("tarquel.msgid");
  MsgidSerials serials;
  std::vector<std::string> logged;  // what was logged, as severity, blank and text
};

// The file's text for `serial`.
std::string serial_text(uint32_t serial) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x\n", serial);
  return text;
}

// One run that writes `count` messages at the clock `now` with the serial file at `path`.
std::vector<uint32_t> run_of_serials(const std::string& path, std::time_t now, int count = 30) {
  MsgidSerials run;
  use_serial_file(run, path);
  std::vector<uint32_t> serials;
  uint32_t serial = 0;
  for (int i = 0; i < count; ++i) serials.push_back(serial = next_msgid_serial(run, serial, now));
  release_msgid_serials(run);
  return serials;
}

bool share_a_serial(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  return std::any_of(a.begin(), a.end(),
                     [&](uint32_t s) { return std::find(b.begin(), b.end(), s) != b.end(); });
}

// A regular expression that matches `text` literally.
std::string literal(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (std::strchr("\\^$.|?*+()[]{}", c)) out += '\\';
    out += c;
  }
  return out;
}

TEST_F(MsgidSerialTest, SerialFileLivesBesideTheConfiguration) {
  EXPECT_EQ("/etc/squish/tarquel.msgid", serial_file_for("/etc/squish/squish.cfg"));
  EXPECT_EQ("C:\\SQUISH\\tarquel.msgid", serial_file_for("C:\\SQUISH\\SQUISH.CFG"));
  EXPECT_EQ("tarquel.msgid", serial_file_for("SQUISH.CFG"));
}

TEST_F(MsgidSerialTest, NextSerialIsTheLargerOfTheClockAndTheLastPlusOne) {
  const std::string& path = path_;
  const struct {
    const char* file;   // before; nullptr: no file
    uint32_t previous;  // the serial before in this run, 0 for the first
    std::time_t now;
    uint32_t expected;
  } cases[] = {
      {nullptr, 0, 1000, 1000},             // a new file: the clock
      {"000003e8\n", 0, 1000, 1001},        // a run in the same second as the last
      {"000003e8\n", 0, 5000, 5000},        // the clock has gone past it
      {"00001388\n", 0, 1000, 5001},        // a clock set back
      {"000003e8\n", 2000, 1000, 2001},     // within a run: the one before plus one
      {"00000fa0\n", 2000, 1000, 4001},     // another run took serials meanwhile
      {"FFFFFFF0\n", 0, 1000, 0xfffffff1},  // upper-case digits; far ahead of the clock
  };
  for (const auto& c : cases) {
    use_serial_file(serials, "");  // closes the file, which Windows removes only once closed
    test::remove_file(path);
    if (c.file) test::write_file(path, c.file);
    use_serial_file(serials, path);
    EXPECT_EQ(c.expected, next_msgid_serial(serials, c.previous, c.now)) << (c.file ? c.file : "none");
    // The file names the end of the first block, 4,096 serials, or the last serial there is.
    char text[16];
    std::snprintf(text, sizeof text, "%08x\n",
                  static_cast<unsigned>(std::min<uint64_t>(c.expected + 4095ull, 0xfffffffe)));
    EXPECT_EQ(text, test::read_file(path));
  }
  // Without a file: the clock, then one more each time, as within a run.
  use_serial_file(serials, "");
  EXPECT_EQ(7u, next_msgid_serial(serials, 0, 7));
  EXPECT_EQ(8u, next_msgid_serial(serials, 7, 7));
}

uint32_t serial_in(const std::string& path) {
  return static_cast<uint32_t>(std::stoul(test::read_file(path), nullptr, 16));
}

// Serials are taken in blocks: while a run goes on, the file never names a serial below one
// the run gave out, so another run cannot take it; at its end the run gives back what it did
// not use, unless another run has taken serials since.
TEST_F(MsgidSerialTest, BlocksOfSerialsAreGivenBackAtTheEnd) {
  const std::string path = dir_.file("tarquel.msgid");
  use_serial_file(serials, path);
  uint32_t serial = 0;
  for (int i = 0; i < 100; ++i) {
    const uint32_t next = next_msgid_serial(serials, serial, 1000);
    ASSERT_EQ(i == 0 ? 1000u : serial + 1, next);
    serial = next;
    ASSERT_GE(serial_in(path), serial) << "after serial " << i;
  }
  EXPECT_GT(serial_in(path), serial);  // the block reaches beyond the last serial given
  release_msgid_serials(serials);
  EXPECT_EQ(serial, serial_in(path));

  // Another run took serials while this one held a block: its mark stays, and this run's
  // next serial comes after it.
  serial = next_msgid_serial(serials, serial, 1000);
  serial = next_msgid_serial(serials, serial, 1000);
  test::write_file(path, "00010000\n");
  release_msgid_serials(serials);
  EXPECT_EQ("00010000\n", test::read_file(path));
  EXPECT_EQ(0x10001u, next_msgid_serial(serials, serial, 1000));
}

#if !defined(_WIN32)  // fork
// Two processes taking serials at the same moment from one file never take the same one.
TEST_F(MsgidSerialTest, TwoRunsAtOnceTakeDifferentSerials) {
  const std::string path = dir_.file("tarquel.msgid");
  constexpr int PER_PROCESS = 300;
  const std::string child_out = dir_.file("child");
  const pid_t pid = fork();
  if (pid == 0) {
    use_serial_file(serials, path);
    std::string out;
    uint32_t serial = 0;
    for (int i = 0; i < PER_PROCESS; ++i)
      out += std::to_string(serial = next_msgid_serial(serials, serial, 1000)) + "\n";
    test::write_file(child_out, out);
    _exit(0);
  }
  use_serial_file(serials, path);
  std::vector<uint32_t> mine;
  uint32_t serial = 0;
  for (int i = 0; i < PER_PROCESS; ++i) mine.push_back(serial = next_msgid_serial(serials, serial, 1000));
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
  std::set<uint32_t> all(mine.begin(), mine.end());
  const std::string theirs = test::read_file(child_out);
  size_t start = 0, count = 0;
  std::vector<uint32_t> child;
  for (size_t lf; (lf = theirs.find('\n', start)) != std::string::npos; start = lf + 1, ++count) {
    child.push_back(static_cast<uint32_t>(std::stoul(theirs.substr(start, lf - start))));
    all.insert(child.back());
  }
  EXPECT_EQ(static_cast<size_t>(PER_PROCESS), count);
  EXPECT_TRUE(std::is_sorted(child.begin(), child.end()));
  EXPECT_EQ(static_cast<size_t>(2 * PER_PROCESS), all.size()) << "a serial was taken twice";
}
#endif

// A damaged file is logged with its path and what is wrong, and serials go on far above the
// clock, and above the serial its digits may still name: the run right after one whose serials
// ran ahead of the clock repeats none of them. The file is sound again afterwards.
TEST_F(MsgidSerialTest, DamagedFileIsLoggedAndNoSerialOfTheRunBeforeRepeats) {
  const char* const FORM = "not a serial of eight hexadecimal digits and a line feed";
  const struct {
    std::string bytes;
    const char* wrong;
    uint32_t first;  // the first serial after it
  } cases[] = {
      {"", "empty", CLOCK + DAMAGED_FILE_LEAD},
      {"junk\n", FORM, CLOCK + DAMAGED_FILE_LEAD},
      {"ffffffff\n", "ffffffff, after which no serial is left", CLOCK + DAMAGED_FILE_LEAD},
      {std::string(9, '\0'), FORM, CLOCK + DAMAGED_FILE_LEAD},  // what a disk may leave after a crash
      {"6000001d", FORM, CLOCK + DAMAGED_FILE_LEAD},            // no line feed
      {"6000001d\r\n", FORM, CLOCK + DAMAGED_FILE_LEAD},
      {"6000001d\n6000001d\n", FORM, CLOCK + DAMAGED_FILE_LEAD},
      {"7fffffff and more\n", FORM, 0x80000000},  // the digits name a serial above the clock
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    test::remove_file(path_);
    const std::vector<uint32_t> first = run_of_serials(path_, CLOCK);
    ASSERT_EQ(serial_text(CLOCK + 29), test::read_file(path_));
    test::write_file(path_, c.bytes);
    logged.clear();
    const std::vector<uint32_t> second = run_of_serials(path_, CLOCK);
    EXPECT_EQ(c.first, second.front());
    EXPECT_FALSE(share_a_serial(first, second));
    char said[200];
    std::snprintf(said, sizeof said, "! MSGID serial file `%s' is damaged (%s) - serials go on from %x",
                  path_.c_str(), c.wrong, c.first);
    EXPECT_THAT(logged, ElementsAre(said));
    EXPECT_EQ(serial_text(second.back()), test::read_file(path_));
    // Read as sound by the next run.
    logged.clear();
    EXPECT_EQ(second.back() + 1, run_of_serials(path_, CLOCK, 1).front());
    EXPECT_THAT(logged, ElementsAre());
  }
}

// Where the file cannot be used, the run stops with the reason before it has a serial: from
// the clock alone it would repeat those of the run before, which ran ahead of the clock. The
// file never names less than it did. (Windows has neither the symbolic link nor the fault
// double of the POSIX seam that some cases need: it runs the others.)
TEST_F(MsgidSerialTest, UnusableFileStopsTheRunBeforeItHasASerial) {
  namespace fs = std::filesystem;
  const std::string elsewhere = dir_.file("elsewhere");
  const std::string unusable = "Unable to use MSGID serial file `" + path_ + "' - Tarquel aborted\n";
#if defined(_WIN32)
  using Fault = std::function<void()>;  // none
#else
  using Fault = std::function<void(test::FaultyFileSystem&)>;
#endif
  const struct {
    const char* kind;
    std::function<void()> make;  // in the test, after the first run
    Fault fail;                  // in the run
    std::string said;            // on the screen, before the end line
  } cases[] = {
#if !defined(_WIN32)
    {"symbolic link",
     [&] {
       ASSERT_EQ(0, ::rename(path_.c_str(), elsewhere.c_str()));
       ASSERT_EQ(0, ::symlink("elsewhere", path_.c_str()));
     },
     nullptr, unusable + "System error on `" + path_ + "': Too many levels of symbolic links\n"},
#endif
    {"directory",
     [&] {
       ASSERT_TRUE(test::remove_file(path_));
       ASSERT_TRUE(test::make_dir(path_));
     },
     nullptr, unusable + "System error on `" + path_ + "': Is a directory\n"},
    // As the user of the run; a run as root shows it only through the file seam.
    {"not writable",
     [&] {
       std::error_code error;
       fs::permissions(path_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                       fs::perm_options::replace, error);
       ASSERT_FALSE(error);
     },
#if defined(_WIN32)
     nullptr,
#else
     [](test::FaultyFileSystem& fs) { fs.fail(test::CALL_OPEN, EACCES, "tarquel.msgid"); },
#endif
     unusable + "System error on `" + path_ + "': Permission denied\n"},
#if !defined(_WIN32)
    {"unreadable", nullptr,
     [](test::FaultyFileSystem& fs) { fs.fail(test::CALL_READ, EIO, "tarquel.msgid"); },
     unusable + "System error on `" + path_ + "': Input/output error\n"},
    {"full disk", nullptr,
     [](test::FaultyFileSystem& fs) { fs.fail(test::CALL_WRITE, ENOSPC, "tarquel.msgid"); },
     unusable + "System error on `" + path_ + "': No space left on device\n"},
    {"no commit", nullptr, [](test::FaultyFileSystem& fs) { fs.fail(test::CALL_SYNC, EIO, "tarquel.msgid"); },
     unusable + "System error on `" + path_ + "': Input/output error\n"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_write, fs::perm_options::add, ignored);  // Windows removes
    std::filesystem::remove_all(path_, ignored);                                     // no read-only file
    std::filesystem::remove_all(elsewhere, ignored);
    const std::vector<uint32_t> first = run_of_serials(path_, CLOCK);
    if (c.make) c.make();
#if defined(_WIN32)
    // Under Wine run by root, the read-only attribute keeps no one from writing the file.
    if (std::string(c.kind) == "not writable" && std::ofstream(path_, std::ios::app)) continue;
#endif
    EXPECT_EXIT(
        {
          test::screen_to_stderr();  // the screen echo, where the death test reads it
          set_message_sink(nullptr);
#if !defined(_WIN32)
          test::FaultyFileSystem fs;
          if (c.fail) c.fail(fs);
#endif
          use_serial_file(serials, path_);
          serials.lock_wait_ms = 50;
          const uint32_t serial = next_msgid_serial(serials, 0, CLOCK);
          std::printf("serial %x\n", serial);
          std::exit(0);
        },
        ::testing::ExitedWithCode(128), "^" + literal(c.said + "End, Tarquel V0.36b (128)\n") + "$");
    const std::string file = std::filesystem::is_symlink(path_) ? elsewhere : path_;
    if (!std::filesystem::is_directory(file)) {
      const std::string left = test::read_file(file);
      EXPECT_EQ(9u, left.size()) << left;
      EXPECT_GE(std::stoul(left, nullptr, 16), first.back());
    }
  }
}

// A file that another task keeps locked past the wait stops the run before it has a serial,
// and the file stays as it was.
TEST_F(MsgidSerialTest, FileLockedPastTheWaitStopsTheRun) {
  test::write_file(path_, serial_text(CLOCK));
  port::File holder;  // another task's open file, holding the lock
  // (On Windows the death test's child runs this again while this process holds the lock: it
  // gets no lock of its own and needs none.)
  EXPECT_TRUE(port::open_file(path_, port::OPEN_READ | port::OPEN_WRITE | port::OPEN_NO_SHARING,
                              port::SHARE_DENY_NONE, &holder) == port::PORT_OK &&
              holder.lock_region(0, 1) == port::PORT_OK);
  EXPECT_EXIT(
      {
        test::screen_to_stderr();  // the screen echo, where the death test reads it
        set_message_sink(nullptr);
        use_serial_file(serials, path_);
        serials.lock_wait_ms = 50;
        const uint32_t serial = next_msgid_serial(serials, 0, CLOCK);
        std::printf("serial %x\n", serial);
        std::exit(0);
      },
      ::testing::ExitedWithCode(128),
      "^" +
          literal(
              "MSGID serial file `" + path_ +
              "' still in use by another task after 10 seconds - Tarquel aborted\nEnd, Tarquel V0.36b (128)\n") +
          "$");
  holder.close();  // a read through another handle of a locked byte fails on Windows
  EXPECT_EQ(serial_text(CLOCK), test::read_file(path_));
}

#if !defined(_WIN32)  // fork
// Another task's lock is waited for: once it is given up, the run goes on above the serials
// that task took.
TEST_F(MsgidSerialTest, ALockGivenUpWithinTheWaitIsWaitedFor) {
  test::write_file(path_, serial_text(CLOCK));
  int ready[2];
  ASSERT_EQ(0, ::pipe(ready));
  const pid_t pid = fork();
  if (pid == 0) {
    port::File other;
    if (port::open_file(path_, port::OPEN_READ | port::OPEN_WRITE | port::OPEN_NO_SHARING,
                        port::SHARE_DENY_NONE, &other) != port::PORT_OK ||
        other.lock_region(0, 1) != port::PORT_OK || ::write(ready[1], "x", 1) != 1) {
      _exit(1);
    }
    port::sleep_ms(300);
    _exit(other.write(serial_text(CLOCK + 100)) == port::PORT_OK ? 0 : 1);
  }
  char byte = 0;
  ASSERT_EQ(1, ::read(ready[0], &byte, 1));
  EXPECT_EQ(CLOCK + 101, run_of_serials(path_, CLOCK, 1).front());
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(ready[0]);
  ::close(ready[1]);
}
#endif

#if !defined(_WIN32)  // a power cut in a forked child through the fault double
// Each block is in the file, committed to disk, before a serial of it is given out: a power
// cut never leaves the file naming less than a serial given out, whether the file was there
// before or was made by the run.
TEST_F(MsgidSerialTest, PowerCutNeverLeavesTheFileBelowAGivenSerial) {
  for (const bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "existing file" : "new file");
    test::TempDir dir;
    const std::string path = dir.file("tarquel.msgid");
    if (existing) test::write_file(path, serial_text(CLOCK - 5));
    const std::string given = dir.file("given");  // written past the file seam: it stays
    const test::ChildRun cut = test::run_in_child(dir.path(), [&](test::FaultyFileSystem& fs) {
      fs.end_at(SIZE_MAX, test::POWER_CUT);  // follows the calls from here
      use_serial_file(serials, "tarquel.msgid");
      uint32_t serial = 0;
      for (int i = 0; i < 10; ++i) serial = next_msgid_serial(serials, serial, CLOCK);
      test::write_file(given, std::to_string(serial));
      fs.end_at(fs.call_count() + 1, test::POWER_CUT);
      (void)port::remove_file("never-there");
      return 1;  // not reached
    });
    ASSERT_EQ(test::ENDED_STATUS, cut.status);
    const uint32_t last_given = static_cast<uint32_t>(std::stoul(test::read_file(given)));
    EXPECT_EQ(CLOCK + 9, last_given);
    const std::string left = test::read_file(path);
    ASSERT_EQ(9u, left.size()) << left;
    EXPECT_GE(std::stoul(left, nullptr, 16), last_given);
    EXPECT_GT(run_of_serials(path, CLOCK, 1).front(), last_given);
  }
}
#endif

// Serials never wrap past 32 bits to a small one given long ago: where none is left below
// ffffffff the run stops, and the file keeps the last.
TEST_F(MsgidSerialTest, SerialsNeverWrapPast32Bits) {
  const struct {
    const char* file;
    std::time_t now;
    const char* left;  // the file afterwards
  } cases[] = {
      {"fffffff0\n", CLOCK, "fffffffe\n"},  // a file far ahead of the clock
      {"junk\n", 0xfffff000, "junk\n"},     // a damaged file when the clock itself is near the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    test::write_file(path_, c.file);
    EXPECT_EXIT(
        {
          test::screen_to_stderr();
          set_message_sink(nullptr);
          use_serial_file(serials, path_);
          uint32_t serial = 0;
          for (int i = 0; i < 30; ++i) {
            const uint32_t next = next_msgid_serial(serials, serial, c.now);
            if (next <= serial || next == 0xffffffff) std::exit(1);
            serial = next;
          }
          std::exit(0);
        },
        ::testing::ExitedWithCode(128),
        "^" +
            literal("No MSGID serial left below ffffffff (serial file `" + path_ + "') - Tarquel aborted\n") +
            "End, Tarquel V0\\.36b \\(128\\)\n$");
    EXPECT_EQ(c.left, test::read_file(path_));
  }
}

}  // namespace
