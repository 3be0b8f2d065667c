// AUTO runs on a node whose system calls fail where no disk test would make them fail: a
// listing of the netmail directory that breaks off, a name whose status cannot be read, a
// seek in a Squish base that fails as it opens, a clock that cannot be read. Each run is a
// child process; what is checked is what the operator sees: the log, the exit status, and
// that no message and no line of the configuration is lost or half written.
#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/exit.h"
#include "msgbase/msgbase.h"
#include "tests/child_run.h"
#include "tests/faulty_file_system.h"
#include "tests/netmail_fixture.h"
#include "tests/temp_dir.h"
#include "tests/test_util.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

const std::vector<std::string> ARGS = {"-Csquish.cfg", "AUTO"};

std::string configuration(bool squish) {
  return std::string(
             "Address 2:280/50\n"
             "NetArea NETMAIL netmail") +
         (squish ? " -$" : "") +
         "\n"
         "#LogFile tarquel.log\n"
         "#LogLevel 6\n"
         "#NodeFormat LONG\n"
         "#Group Fido *\n"
         "#Zones 2\n"
         "#EndGroup\n"
         "EchoArea FIDO.TEST echo/fidotest 2:280/1\n"
         "#User 2:280/7 Secret #Paul_Point\n";
}
constexpr const char* LINKED = "EchoArea FIDO.TEST echo/fidotest 2:280/1 2:280/7\n";

// A node with Paul's request to link FIDO.TEST among three messages of other programs.
class Node {
 public:
  explicit Node(bool squish) : squish_(squish) {
    test::write_file(dir_.file("squish.cfg"), configuration(squish));
    if (squish) {
      LibraryInit init{};
      EXPECT_EQ(0, openLibrary(&init));
      AreaHandle* area = openArea(dir_.file("netmail"), AREA_OPEN_CREATE, AREA_SQUISH);
      EXPECT_NE(nullptr, area);
      if (area != nullptr) {
        test::put_squish_message(area, "Joe Sysop", {2, 280, 7, 0}, "Lunch", "Lunch on Friday?\r");
        test::put_squish_message(area, "Tarquel", {2, 280, 7, 0}, "Secret", "+FIDO.TEST\r");
        test::put_squish_message(area, "Joe Sysop", {2, 280, 8, 0}, "Parcel", "On its way.\r");
        EXPECT_EQ(0, closeArea(area));
      }
      closeLibrary();
    } else {
      std::filesystem::create_directory(dir_.file("netmail"));
      for (unsigned n = 1; n <= 4; ++n) {
        test::TosserMessage m;
        m.to = n == 2 ? "Tarquel" : "Joe Sysop";
        m.subject = n == 2 ? "Secret" : "Other mail " + std::to_string(n);
        m.text = n == 2 ? "+FIDO.TEST\r" : "Not for the robot.\r";
        test::write_tosser_message(dir_.file("netmail"), n, m);
      }
    }
    before_ = files();
  }

  // Every file of the node but the log and the run lock, by name.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().string().substr(dir_.path().size() + 1);
      if (name != "tarquel.log" && name != "squish.cfg.lock")
        out[name] = test::read_file(entry.path().string());
    }
    return out;
  }
  const std::map<std::string, std::string>& before() const { return before_; }
  std::vector<std::string> log() const { return test::log_lines(dir_.file("tarquel.log")); }
  std::string config() const { return test::read_file(dir_.file("squish.cfg")); }
  const std::string& path() const { return dir_.path(); }
  bool squish() const { return squish_; }

 private:
  test::TempDir dir_{"tqsysfail"};
  bool squish_;
  std::map<std::string, std::string> before_;
};

// A listing of the netmail directory that breaks off, or that meets a name whose status cannot
// be read, is no listing: a run that took the names it got for all would miss messages and
// number its answers over them. The run stops before it answers anything, naming the
// directory and the reason, and leaves every file as it was for the next run.
TEST(SystemCallFaults, NetmailListingThatBreaksOffStopsTheRunBeforeAnything) {
  const struct {
    const char* what;
    test::FileCall call;
    int skip;  // the calls of the listing let pass first
  } cases[] = {
      {"the directory read breaks off after the first entries", test::CALL_READDIR, 2},
      {"the directory cannot be read at all", test::CALL_READDIR, 0},
      {"a name's status cannot be read", test::CALL_FSTATAT, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Node node(false);
    const test::ChildRun run = test::run_pass_in_child(
        node.path(), ARGS, [&](test::FaultyFileSystem& fs) { fs.fail(c.call, EIO, "netmail", c.skip); });
    ASSERT_EQ(0, run.signal);
    EXPECT_NE(0, run.status & EXIT_FATAL);
    EXPECT_EQ(0, run.status & (EXIT_NETMAIL | EXIT_CONFIG));
    EXPECT_EQ(node.before(), node.files());
    const std::vector<std::string> log = node.log();
    EXPECT_THAT(log, Contains(HasSubstr("netmail")));
    EXPECT_THAT(log, Contains(HasSubstr("Input/output error")));
    EXPECT_THAT(log, Not(Contains(HasSubstr("Creating reply message"))));
  }
}

// A Squish netmail base whose file position cannot be set as it opens (its header is read at
// offset 0) cannot be read: the run stops, says why, and the base keeps every byte.
TEST(SystemCallFaults, SquishNetmailWhoseSeekFailsAtOpenStopsTheRun) {
  for (const char* file : {"netmail.sqd", "netmail.sqi"}) {
    SCOPED_TRACE(file);
    const Node node(true);
    const test::ChildRun run = test::run_pass_in_child(
        node.path(), ARGS, [&](test::FaultyFileSystem& fs) { fs.fail(test::CALL_SEEK, EIO, file); });
    ASSERT_EQ(0, run.signal);
    EXPECT_NE(0, run.status & EXIT_FATAL);
    EXPECT_EQ(0, run.status & (EXIT_NETMAIL | EXIT_CONFIG));
    EXPECT_EQ(node.before(), node.files());
    EXPECT_THAT(node.log(), Contains(HasSubstr("Input/output error")));
  }
}

// A clock that cannot be read, or a time that cannot be turned into a local date, does not
// keep the run from its work: the request is answered and the link written. What is dated
// gets 1 Jan 1980 00:00:00, the earliest date every stored date can hold, so the operator
// sees at once in the log that the clock failed.
TEST(SystemCallFaults, ClockThatCannotBeReadDatesEverythingAtTheEarliestDate) {
  const struct {
    const char* what;
    std::vector<test::FileCall> calls;
  } cases[] = {
      {"the clock", {test::CALL_TIME, test::CALL_CLOCK}},
      {"local time", {test::CALL_LOCALTIME}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Node node(false);
    const test::ChildRun run = test::run_pass_in_child(node.path(), ARGS, [&](test::FaultyFileSystem& fs) {
      for (const test::FileCall call : c.calls) fs.fail(call, EOVERFLOW, "", 0, 0);
    });
    ASSERT_EQ(0, run.signal);
    EXPECT_EQ(EXIT_REQUESTS | EXIT_NETMAIL | EXIT_CONFIG, run.status);
    const std::string config = node.config();
    EXPECT_NE(std::string::npos, config.find(LINKED)) << config;
    const std::vector<std::string> log = node.log();
    ASSERT_FALSE(log.empty());
    for (const test::LogLine& line : test::read_log(node.path() + "/tarquel.log")) {
      EXPECT_TRUE(line.well_formed) << line.line;
      EXPECT_EQ(" 01 Jan 00:00:00 TRQL ", line.line.substr(1, 22)) << line.line;
    }
    // The answer: a new message to Paul, dated so as well.
    const std::map<unsigned, test::StoredMessage> netmail = test::read_netmail(node.path() + "/netmail");
    bool answered = false;
    for (const auto& [number, message] : netmail) {
      if (message.to != "Paul Point") continue;
      answered = true;
      EXPECT_EQ("01 Jan 80  00:00:00", message.date);
    }
    EXPECT_TRUE(answered);
  }
}

}  // namespace
