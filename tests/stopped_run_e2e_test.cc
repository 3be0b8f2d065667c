// A run stopped (as by Ctrl-Z or SIGSTOP) while another program changes the configuration:
// a real child process runs the pass, stops itself at a chosen file call, and while it stands
// still this process changes the configuration file as an editor or another tool would. The
// writer never waits for the stopped run, and once the run is continued it ends through its
// exit status, never a signal, leaving a configuration that holds the other writer's change
// and the run's own link whole, or, where the run cannot tell what the other writer meant
// (an area it never read), the other writer's file as it was written and a stop that says so.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/exit.h"
#include "tests/child_run.h"
#include "tests/faulty_file_system.h"
#include "tests/netmail_fixture.h"
#include "tests/temp_dir.h"
#include "tests/test_util.h"

namespace {

using test::RecordedCall;
using ::testing::Contains;
using ::testing::HasSubstr;

const std::vector<std::string> ARGS = {"-Csquish.cfg", "AUTO"};

constexpr const char* COMMENT = "; The node of the stopped runs, with a comment long enough to cut\n";
constexpr const char* TEST_LINE = "EchoArea FIDO.TEST echo/fidotest 2:280/1\n";
constexpr const char* LINKED_LINE = "EchoArea FIDO.TEST echo/fidotest 2:280/1 2:280/7\n";
const std::string CONFIG = std::string(COMMENT) +
                           "Address 2:280/50\n"
                           "NetArea NETMAIL netmail\n"
                           "#LogFile tarquel.log\n"
                           "#LogLevel 6\n"
                           "#NodeFormat LONG\n"
                           "#Group Fido *\n"
                           "#Zones 2\n"
                           "#EndGroup\n" +
                           TEST_LINE +
                           "EchoArea FIDO.CHAT echo/fidochat 2:280/1\n"
                           "#User 2:280/7 Secret #Paul_Point\n";

// Where the run stops, and whether it has read the configuration by then.
struct StopPoint {
  const char* what;
  std::function<bool(const RecordedCall&)> at;
  bool read_before;  // the run's model was read from the file as it was before the change
};

// Opens of the configuration file itself (not its lock file): the reader's, then the rewrite's.
std::function<bool(const RecordedCall&)> nth_open_of_config(int n) {
  auto seen = std::make_shared<int>(0);
  return [seen, n](const RecordedCall& call) {
    return call.call == test::CALL_OPEN && call.path == "squish.cfg" && ++*seen == n;
  };
}

const std::vector<StopPoint> STOPS = {
    {"before the read", nth_open_of_config(1), false},
    {"while reading",
     [](const RecordedCall& call) { return call.call == test::CALL_READ && call.path == "squish.cfg"; },
     false},
    {"during the scan",
     [](const RecordedCall& call) {
       return call.call == test::CALL_OPENDIR && call.path.find("netmail") == 0;
     },
     true},
    {"before the rewrite", nth_open_of_config(2), true},
};

// An open by the other writer, which must not wait for the stopped run: O_NONBLOCK makes an
// open that the system would hold back until the run lets go fail at once instead.
int open_now(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0) << "the writer could not open the configuration at once: " << std::strerror(errno);
  return fd;
}

void write_all(int fd, const std::string& bytes) {
  EXPECT_EQ(static_cast<ssize_t>(bytes.size()), ::write(fd, bytes.data(), bytes.size()));
}

// How the other writer changes the file, and what it then holds.
struct Change {
  const char* what;
  std::function<std::string(const std::string& path)> make;  // gives the bytes written
  bool new_area;                                             // adds an area that no run read
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

const std::vector<Change> CHANGES = {
    {"cut short in place",
     [](const std::string& path) {
       const std::string bytes = replaced(CONFIG, COMMENT, "");
       const int fd = open_now(path, O_WRONLY | O_TRUNC);
       write_all(fd, bytes);
       ::close(fd);
       return bytes;
     },
     false},
    {"edited in place, same length",
     [](const std::string& path) {
       const std::string bytes = replaced(CONFIG, "#LogLevel 6", "#LogLevel 5");
       const int fd = open_now(path, O_WRONLY);
       EXPECT_EQ(1, ::pwrite(fd, "5", 1, static_cast<off_t>(bytes.find("#LogLevel 5") + 10)));
       ::close(fd);
       return bytes;
     },
     false},
    {"saved under a new name",
     [](const std::string& path) {
       const std::string bytes = replaced(CONFIG, "EchoArea FIDO.CHAT echo/fidochat 2:280/1",
                                          "EchoArea FIDO.CHAT echo/fidochat 2:280/1 2:280/9");
       test::write_file(path + ".new", bytes);
       EXPECT_EQ(0, ::rename((path + ".new").c_str(), path.c_str()));
       return bytes;
     },
     false},
    {"an area appended",
     [](const std::string& path) {
       const std::string added = "EchoArea NEW.AREA echo/newarea 2:280/1\n";
       const int fd = open_now(path, O_WRONLY | O_APPEND);
       write_all(fd, added);
       ::close(fd);
       return CONFIG + added;
     },
     true},
};

TEST(StoppedRun, AnotherWriterWhileTheRunIsStoppedNeitherWaitsNorLosesItsChange) {
  for (const StopPoint& stop : STOPS) {
    for (const Change& change : CHANGES) {
      SCOPED_TRACE(std::string(stop.what) + ", " + change.what);
      const test::TempDir dir("tqstop");
      test::write_file(dir.file("squish.cfg"), CONFIG);
      std::filesystem::create_directory(dir.file("netmail"));
      test::TosserMessage request;
      request.subject = "Secret";
      request.text = "+FIDO.TEST\r";
      test::write_tosser_message(dir.file("netmail"), 1, request);

      std::string written;  // what the other writer left in the file
      const test::ChildRun run = test::run_pass_stopping(
          dir.path(), ARGS, [&](test::FaultyFileSystem& fs) { fs.stop_at(stop.at); },
          [&] { written = change.make(dir.file("squish.cfg")); });

      EXPECT_EQ(1, run.stops);
      ASSERT_EQ(0, run.signal) << "ended by signal " << run.signal;
      ASSERT_GE(run.status, 0);
      const std::string now = test::read_file(dir.file("squish.cfg"));
      const std::vector<std::string> log = test::log_lines(dir.file("tarquel.log"));
      if (change.new_area && stop.read_before) {
        // An area that the run never read: the run cannot tell what the other writer meant by
        // it, and stops before it writes anything; the file stays as the other writer left it.
        EXPECT_EQ(written, now);
        EXPECT_NE(0, run.status & EXIT_FATAL);
        EXPECT_EQ(0, run.status & EXIT_CONFIG);
        EXPECT_THAT(log, Contains(HasSubstr("Area `NEW.AREA' created by other task")));
      } else {
        // Both changes, whole: the other writer's, and the run's link of 2:280/7.
        EXPECT_EQ(replaced(written, TEST_LINE, LINKED_LINE), now);
        EXPECT_EQ(EXIT_REQUESTS | EXIT_NETMAIL | EXIT_CONFIG, run.status);
      }
    }
  }
}

}  // namespace
