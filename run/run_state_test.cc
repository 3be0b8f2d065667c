#include "run/run_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/exit.h"
#include "base/log.h"
#include "base/shared_file.h"
#include "config/command_args.h"
#include "config/model.h"
#include "config/reader.h"
#include "reply/reply_writer.h"
#include "requests/change_notes.h"
#include "requests/request_state.h"
#include "requests/uplink.h"
#include "run/tarquel.h"
#if !defined(_WIN32)
#include "tests/faulty_file_system.h"  // of the POSIX seam
#endif
#include "tests/test_util.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

struct FatalStop {
  int status;
};
void throw_fatal_stop(int status) { throw FatalStop{status}; }

// Each run has a state of its own: a run that comes after another in the same process (a
// fuzz target's next input, a test) starts from nothing the other left, even where a stop
// returns to the caller by throwing.
class RunStateTest : public ::testing::Test {
 protected:
  void TearDown() override { set_exit_function(nullptr); }
  test::TempDir dir_;
};

TEST_F(RunStateTest, ANewRunStartsFromNothingTheRunBeforeLeft) {
  const NodeAddress node{2, 280, 7, 0};
  UserEntry user;
  user.addresses = {node};
  {
    RunState run;
    Config& config = run.config;
    config.LogFile = dir_.file("first.log");
    config.LogLevel = 6;
    config.AddressList = {{2, 280, 50, 0}};
    config.Sysop = "Sam Sysop";
    test::make_dir(dir_.file("net"));
    config.NetmailPath = dir_.file("net") + "/";
    config.NetmailType = 1;
    config.sharing_flag = open_netmail(run.writer);
    ASSERT_NE(nullptr, run.writer.netmail_area);
    auto group = std::make_unique<GroupEntry>();
    group->name = "Fido";
    group->zones[group->zone_count++] = 2;
    group->uplinks.push_back(UplinkEntry{{2, 280, 1, 0}, "pw", dir_.file("fido.lst"), nullptr, std::nullopt});
    config.GroupList.push_back(std::move(group));
    GroupEntry& fido = *config.GroupList.back();
    add_uplink_request(run.requests, fido, "NEW.ECHO", fido.uplinks.front(), '+');  // never sent
    ASSERT_NE(nullptr, fido.uplinks.front().pending_request);
    run.exit_flags = EXIT_REQUESTS | EXIT_UPLINK;
    run.requests.current_user = &user;
    run.requests.reply_origin = config.AddressList.front();
    run.command_line.attachment_list.push_back("files.txt");
    run.command_line.all_areas = true;
    run.writer.msgid_serial = 12345;
    add_note(run.requests.notes, node, "Area %s added", "ECHO");
    log_message("+before");
    // The run ends without closing its netmail area or sending its uplink request: its state
    // closes the one and frees the other (the sanitizer build sees a leak otherwise).
  }

  RunState run;
  Config& config = run.config;
  EXPECT_EQ(0, run.exit_flags);
  EXPECT_FALSE(config.sharing_flag);
  EXPECT_EQ(nullptr, run.writer.netmail_area);
  EXPECT_EQ(0u, run.writer.msgid_serial);
  EXPECT_EQ(nullptr, run.requests.current_user);
  EXPECT_FALSE(run.requests.reply_origin.has_value());
  EXPECT_THAT(run.command_line.attachment_list, IsEmpty());
  EXPECT_FALSE(run.command_line.has_areas());
  EXPECT_FALSE(has_notes(run.requests.notes, node));
  EXPECT_EQ(0u, run.free_memory_at_start);
  EXPECT_THAT(config.GroupList, IsEmpty());
  EXPECT_THAT(config.AddressList, IsEmpty());
  EXPECT_FALSE(config.Sysop.has_value());
  EXPECT_EQ(StringList{"Tarquel"}, config.AliasList);
  EXPECT_FALSE(config.LogFile.has_value());
  EXPECT_EQ(7, config.LogLevel);

  // The log file of the run before is closed: the log follows the new run's settings.
  config.LogFile = dir_.file("second.log");
  log_message("+after");
  const std::vector<std::string> first = test::log_lines(dir_.file("first.log"));
  EXPECT_THAT(first, Contains("+ before"));
  EXPECT_THAT(first, Not(Contains("+ after")));
  EXPECT_THAT(test::log_lines(dir_.file("second.log")), ElementsAre("+ after"));
}

TEST_F(RunStateTest, AStopInTheNextRunIsCarriedOutAgainInFull) {
  set_exit_function(throw_fatal_stop);
  {
    RunState run;
    run.config.LogFile = dir_.file("first.log");
    EXPECT_THROW(fatal_stop("!First stop"), FatalStop);
    EXPECT_EQ(EXIT_FATAL, run.exit_flags);
  }
  RunState run;
  run.config.LogFile = dir_.file("second.log");
  try {
    fatal_stop("!Second stop");
    ADD_FAILURE() << "the stop returned";
  } catch (const FatalStop& stop) {
    EXPECT_EQ(EXIT_FATAL, stop.status);
  }
  EXPECT_THAT(test::log_lines(dir_.file("second.log")),
              ElementsAre("! Second stop", "+ End, Tarquel V0.36b (128)"));
}

// A group left open at the end of one file belongs to that run's reader: the next run's
// reader is outside every group and does not reach into the model that went.
TEST_F(RunStateTest, ReaderStartsOutsideAGroup) {
  test::write_file(dir_.file("open.cfg"), "#Group Fido\n#Zones 2\n");
  test::write_file(dir_.file("zones.cfg"), "#Zones 1\n");
  testing::internal::CaptureStdout();
  {
    RunState run;
    ConfigReader reader(run.config);
    read_config(reader, dir_.file("open.cfg"));
  }
  set_exit_function(throw_fatal_stop);
  RunState run;
  ConfigReader reader(run.config);
  EXPECT_THROW(read_config(reader, dir_.file("zones.cfg")), FatalStop);
  testing::internal::GetCapturedStdout();
  EXPECT_THAT(run.config.GroupList, IsEmpty());
}

#if !defined(_WIN32)  // the fault double is of the POSIX seam
// The tags of an uplink list read in one run are not taken for those of the next, even
// when the file looks as it did (same size, times and file: time stamps too coarse to tell).
TEST_F(RunStateTest, UplinkListsAreReadAfresh) {
  const std::string list = dir_.file("fido.lst");
  test::FaultyFileSystem coarse;
  coarse.report_times("fido.lst", int64_t{1700000000} * 1000000000);
  test::write_file(list, "ECHO.ONE\n");
  {
    RunState run;
    ASSERT_TRUE(uplink_lists_area(run.requests, "ECHO.ONE", list));
    test::write_file(list, "ECHO.TWO\n");
    ASSERT_FALSE(uplink_lists_area(run.requests, "ECHO.TWO", list)) << "the list was not kept within the run";
  }
  RunState run;
  EXPECT_TRUE(uplink_lists_area(run.requests, "ECHO.TWO", list));
  EXPECT_FALSE(uplink_lists_area(run.requests, "ECHO.ONE", list));
}
#endif

}  // namespace
