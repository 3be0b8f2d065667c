#include "reply/msgid_serial.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "run/run_state.h"
#include "tests/test_util.h"

namespace {

class MsgidSerialTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_run_state(); }
  void TearDown() override { reset_run_state(); }
  test::TempDir dir_;
};

TEST_F(MsgidSerialTest, SerialFileLivesBesideTheConfiguration) {
  EXPECT_EQ("/etc/squish/tarquel.msgid", serial_file_for("/etc/squish/squish.cfg"));
  EXPECT_EQ("C:\\SQUISH\\tarquel.msgid", serial_file_for("C:\\SQUISH\\SQUISH.CFG"));
  EXPECT_EQ("tarquel.msgid", serial_file_for("SQUISH.CFG"));
}

TEST_F(MsgidSerialTest, NextSerialIsTheLargerOfTheClockAndTheLastPlusOne) {
  const std::string path = dir_.file("tarquel.msgid");
  const struct {
    const char* file;   // before; nullptr: no file
    uint32_t previous;  // the serial before in this run, 0 for the first
    std::time_t now;
    uint32_t expected;
  } cases[] = {
      {nullptr, 0, 1000, 1000},          // a new file: the clock
      {"000003e8\n", 0, 1000, 1001},     // a run in the same second as the last
      {"000003e8\n", 0, 5000, 5000},     // the clock has gone past it
      {"00001388\n", 0, 1000, 5001},     // a clock set back
      {"000003e8\n", 2000, 1000, 2001},  // within a run: the one before plus one
      {"00000fa0\n", 2000, 1000, 4001},  // another run took serials meanwhile
      {"junk\n", 0, 1000, 1000},         // a damaged file counts as none
  };
  for (const auto& c : cases) {
    ::unlink(path.c_str());
    if (c.file) test::write_file(path, c.file);
    use_serial_file(path);
    EXPECT_EQ(c.expected, next_msgid_serial(c.previous, c.now)) << (c.file ? c.file : "none");
    char text[16];
    std::snprintf(text, sizeof text, "%08x\n", c.expected);
    EXPECT_EQ(text, test::read_file(path));
  }
  // Without a file: the clock, then one more each time, as within a run.
  use_serial_file("");
  EXPECT_EQ(7u, next_msgid_serial(0, 7));
  EXPECT_EQ(8u, next_msgid_serial(7, 7));
}

uint32_t serial_in(const std::string& path) {
  return static_cast<uint32_t>(std::stoul(test::read_file(path), nullptr, 16));
}

// Serials are taken in blocks: while a run goes on, the file never names a serial below one
// the run gave out, so another run cannot take it; at its end the run gives back what it did
// not use, unless another run has taken serials since.
TEST_F(MsgidSerialTest, BlocksOfSerialsAreGivenBackAtTheEnd) {
  const std::string path = dir_.file("tarquel.msgid");
  use_serial_file(path);
  uint32_t serial = 0;
  for (int i = 0; i < 100; ++i) {
    const uint32_t next = next_msgid_serial(serial, 1000);
    ASSERT_EQ(i == 0 ? 1000u : serial + 1, next);
    serial = next;
    ASSERT_GE(serial_in(path), serial) << "after serial " << i;
  }
  EXPECT_GT(serial_in(path), serial);  // the block reaches beyond the last serial given
  release_msgid_serials();
  EXPECT_EQ(serial, serial_in(path));

  // Another run took serials while this one held a block: its mark stays, and this run's
  // next serial comes after it.
  serial = next_msgid_serial(serial, 1000);
  serial = next_msgid_serial(serial, 1000);
  test::write_file(path, "00010000\n");
  release_msgid_serials();
  EXPECT_EQ("00010000\n", test::read_file(path));
  EXPECT_EQ(0x10001u, next_msgid_serial(serial, 1000));
}

// Two processes taking serials at the same moment from one file never take the same one.
TEST_F(MsgidSerialTest, TwoRunsAtOnceTakeDifferentSerials) {
  const std::string path = dir_.file("tarquel.msgid");
  constexpr int PER_PROCESS = 300;
  const std::string child_out = dir_.file("child");
  const pid_t pid = fork();
  if (pid == 0) {
    use_serial_file(path);
    std::string out;
    uint32_t serial = 0;
    for (int i = 0; i < PER_PROCESS; ++i)
      out += std::to_string(serial = next_msgid_serial(serial, 1000)) + "\n";
    test::write_file(child_out, out);
    _exit(0);
  }
  use_serial_file(path);
  std::vector<uint32_t> mine;
  uint32_t serial = 0;
  for (int i = 0; i < PER_PROCESS; ++i) mine.push_back(serial = next_msgid_serial(serial, 1000));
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

}  // namespace
