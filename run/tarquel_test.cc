#include "run/tarquel.h"

#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/exit.h"
#include "base/log.h"
#include "base/messages.h"
#include "config/model.h"
#include "run/run_state.h"
#include "tests/test_util.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The program as a separate process, as the operator starts it.
TEST(DriverTest, NoCommandWordStopsBeforeTheConfigurationIsRead) {
  test::TempDir dir;
  // A configuration and a log name in reach must not be touched.
  test::write_file(dir.file("SQUISH.CFG"), "Address 2:250/1\n#LogFile tarquel.log\n");
  const test::RunResult run = test::run_program(TARQUEL_BINARY, {}, dir.path(), {"SQUISH"});
  EXPECT_EQ(128, run.exit_status);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t lf; (lf = run.out.find('\n', start)) != std::string::npos; start = lf + 1) {
    lines.push_back(run.out.substr(start, lf - start));
  }
  EXPECT_EQ(start, run.out.size()) << "output does not end in a line end";
  ASSERT_EQ(6u, lines.size()) << run.out;
  EXPECT_THAT(lines[0], ::testing::HasSubstr("Tarquel"));
  EXPECT_THAT(lines[0], ::testing::HasSubstr("0.36b"));
  EXPECT_EQ("Tarquel V0.36b - Echomail area manager", lines[0]);
  for (size_t i = 0; i < 4; ++i) EXPECT_FALSE(lines[i].empty()) << i;
  EXPECT_EQ("No action specified on command line", lines[4]);
  EXPECT_EQ("End, Tarquel V0.36b (128)", lines[5]);
  EXPECT_EQ("", run.err);
  EXPECT_THAT(test::list_names(dir.path()), ElementsAre("SQUISH.CFG"));
}

TEST(DriverTest, UnknownSwitchIsShownAndTheRunGoesOn) {
  test::TempDir dir;
  const test::RunResult run = test::run_program(TARQUEL_BINARY, {"-X", "-"}, dir.path());
  EXPECT_EQ(128, run.exit_status);  // still no command word
  EXPECT_THAT(run.out, ::testing::HasSubstr("Unknown commandline switch `X'\n"
                                            "Unknown commandline switch `'\n"
                                            "No action specified on command line\n"
                                            "End, Tarquel V0.36b (128)\n"));
  EXPECT_THAT(test::list_names(dir.path()), IsEmpty());
}

class FatalStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config.LogFile = dir_.file("tarquel.log");
    config.LogLevel = 1;
  }
  // The log lines less their time stamps ("+ text").
  std::vector<std::string> logged() const { return test::log_lines(config.LogFile.value()); }
  test::TempDir dir_;
  RunState run;
  Config& config = run.config;
  uint16_t& exit_flags = run.exit_flags;
};

// Standard output goes to standard error in the dying child, so the death test sees it.
#define SCREEN_TO_STDERR() test::screen_to_stderr()

TEST_F(FatalStopTest, FormatsOnceLogsEndLineAndExits) {
  exit_flags = EXIT_REQUESTS | EXIT_NETMAIL;
  EXPECT_EXIT(
      {
        SCREEN_TO_STDERR();
        fatal_stop("!Disk %s full at %d%%", "C:%s%d", 99);
      },
      ::testing::ExitedWithCode(0x83), "^Disk C:%s%d full at 99%\nEnd, Tarquel V0.36b \\(131\\)\n$");
  EXPECT_THAT(logged(), ElementsAre("! Disk C:%s%d full at 99%", "+ End, Tarquel V0.36b (131)"));
}

// Nobody watches a run from cron: whatever its severity, the reason of a stop reaches the log
// at every level, with its severity in the first column (a blank one for a text without it).
// The screen shows what it always showed.
TEST_F(FatalStopTest, ReasonReachesTheLogWhateverItsSeverity) {
  const struct {
    const char* text;
    const char* screen;  // the death test's pattern
    const char* logged;
  } cases[] = {
      {"!No users defined", "^No users defined\nEnd", "! No users defined"},
      {"#No action specified on command line", "^No action specified on command line\nEnd",
       "# No action specified on command line"},
      {"*Unable to create new area (no path defined)",
       "^Unable to create new area \\(no path defined\\)\nEnd",
       "* Unable to create new area (no path defined)"},
      {":Progress", "^Progress\nEnd", ": Progress"},
      {"FATAL ERROR: Out of memory : tqconfig : 123", "^End",
       "  FATAL ERROR: Out of memory : tqconfig : 123"},
  };
  for (const uint8_t level : {0, 1, 6}) {
    for (const auto& c : cases) {
      close_log();
      test::remove_file(*config.LogFile);
      config.LogLevel = level;
      EXPECT_EXIT(
          {
            SCREEN_TO_STDERR();
            fatal_stop("%s", c.text);
          },
          ::testing::ExitedWithCode(128), c.screen)
          << c.text << " at level " << int{level};
      const std::vector<std::string> log = logged();
      // The end line is an ordinary `+' line: logged from level 1.
      if (level == 0) EXPECT_THAT(log, ElementsAre(c.logged)) << c.text;
      else EXPECT_THAT(log, ElementsAre(c.logged, "+ End, Tarquel V0.36b (128)")) << c.text << int{level};
    }
  }
  // The out-of-memory stop itself, at the default level.
  close_log();
  test::remove_file(*config.LogFile);
  config.LogLevel = 1;
  EXPECT_EXIT(
      {
        SCREEN_TO_STDERR();
        out_of_memory("tqconfig", 123);
      },
      ::testing::ExitedWithCode(128), "^End, Tarquel V0.36b \\(128\\)\n$");
  EXPECT_THAT(logged(),
              ElementsAre("  FATAL ERROR: Out of memory : tqconfig : 123", "+ End, Tarquel V0.36b (128)"));
}

// A stop for a file that could not be had: the reason line with the path and the system's text
// follows the message, at its severity, on the screen and in the log at every level.
TEST_F(FatalStopTest, FileStopAddsTheSystemsReason) {
  for (const uint8_t level : {0, 1}) {
    close_log();
    test::remove_file(*config.LogFile);
    config.LogLevel = level;
    EXPECT_EXIT(
        {
          SCREEN_TO_STDERR();
          fatal_file_stop(ENOENT, "net/", "!Unable to open message area `%s' (%d)", "net/", 1);
        },
        ::testing::ExitedWithCode(128),
        "^Unable to open message area `net/' \\(1\\)\n"
        "System error on `net/': No such file or directory\n"
        "End, Tarquel V0.36b \\(128\\)\n$");
    std::vector<std::string> expected = {"! Unable to open message area `net/' (1)",
                                         "! System error on `net/': No such file or directory"};
    if (level == 1) expected.push_back("+ End, Tarquel V0.36b (128)");
    EXPECT_EQ(expected, logged()) << int{level};
  }
  // No system error behind the failure: no reason line.
  close_log();
  test::remove_file(*config.LogFile);
  EXPECT_EXIT(fatal_file_stop(0, "x", "*Unable to open `%s'", "x"), ::testing::ExitedWithCode(128), "");
  EXPECT_THAT(logged(), ElementsAre("* Unable to open `x'", "+ End, Tarquel V0.36b (128)"));
}

TEST_F(FatalStopTest, LongMessageIsCut) {
  const std::string long_text(400, 'z');
  EXPECT_EXIT(
      {
        SCREEN_TO_STDERR();
        fatal_stop("!%s", long_text.c_str());
      },
      ::testing::ExitedWithCode(128), "^" + std::string(254, 'z') + "\nEnd, Tarquel V0.36b \\(128\\)\n$");
}

TEST_F(FatalStopTest, ProgramErrors) {
  EXPECT_EXIT(
      {
        SCREEN_TO_STDERR();
        program_error(PROGRAM_ERROR_UNKNOWN_MODE);
      },
      ::testing::ExitedWithCode(128),
      "^Program error 003 - please report to author\nEnd, Tarquel V0.36b \\(128\\)\n$");
  EXPECT_THAT(logged(),
              ElementsAre("! Program error 003 - please report to author", "+ End, Tarquel V0.36b (128)"));
  close_log();
  test::remove_file(*config.LogFile);
  EXPECT_EXIT(
      {
        SCREEN_TO_STDERR();
        program_error(PROGRAM_ERROR_REPLY_RESULT, 42u);
      },
      ::testing::ExitedWithCode(128),
      "^Additional information for report \\(see below\\): 42\n"
      "Program error 004 - please report to author\nEnd, Tarquel V0.36b \\(128\\)\n$");
  EXPECT_THAT(logged(),
              ElementsAre("! Additional information for report (see below): 42",
                          "! Program error 004 - please report to author", "+ End, Tarquel V0.36b (128)"));
}

TEST_F(FatalStopTest, NoActionStopInThePass) {
  std::string name = "tarquel";
  char* argv[] = {name.data(), nullptr};
  EXPECT_EXIT(
      {
        SCREEN_TO_STDERR();
        run_pass(1, argv);
      },
      ::testing::ExitedWithCode(128),
      "\nNo action specified on command line\nEnd, Tarquel V0.36b \\(128\\)\n$");
}

// Ends the process with 1 more than the status the second time it is called; the first time
// it stops again, as a failure inside the stop would.
void exit_after_stopping_again(int status) {
  static int calls = 0;
  if (calls++ == 0) fatal_stop("!Second stop");
  std::exit(status + 1);
}

TEST_F(FatalStopTest, StopWhileStoppingEndsAtOnce) {
  EXPECT_EXIT(
      {
        SCREEN_TO_STDERR();
        set_exit_function(exit_after_stopping_again);
        fatal_stop("!First stop");
      },
      ::testing::ExitedWithCode(129), "^First stop\nEnd, Tarquel V0.36b \\(128\\)\n$");
  EXPECT_THAT(logged(), ElementsAre("! First stop", "+ End, Tarquel V0.36b (128)"));
}

}  // namespace
