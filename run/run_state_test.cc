#include "run/run_state.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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
#include "run/attachments.h"
#include "run/tarquel.h"
#include "tests/faulty_file_system.h"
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

// A stop that returns to the test by throwing, as in the fuzz targets that run one input
// after another in the same process.
class RunStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_run_state();
    config.LogFile = dir_.file("first.log");
    config.LogLevel = 6;
  }
  void TearDown() override {
    set_exit_function(nullptr);
    reset_run_state();
  }
  test::TempDir dir_;
};

TEST_F(RunStateTest, EveryPartOfTheRunIsPutBack) {
  const NodeAddress node{2, 280, 7, 0};
  UserEntry user;
  user.addresses = {node};
  config.AddressList = {{2, 280, 50, 0}};
  config.Sysop = "Sam Sysop";
  ::mkdir(dir_.file("net").c_str(), 0755);
  config.NetmailPath = dir_.file("net") + "/";
  config.NetmailType = 1;
  sharing_flag = open_netmail();
  ASSERT_NE(nullptr, netmail_area);
  auto group = std::make_unique<GroupEntry>();
  group->name = "Fido";
  group->zones[group->zone_count++] = 2;
  group->uplinks.push_back(UplinkEntry{{2, 280, 1, 0}, "pw", dir_.file("fido.lst"), nullptr, std::nullopt});
  config.GroupList.push_back(std::move(group));
  GroupEntry& fido = *config.GroupList.back();
  add_uplink_request(fido, "NEW.ECHO", fido.uplinks.front(), '+');  // never sent
  ASSERT_NE(nullptr, fido.uplinks.front().pending_request);
  exit_flags = EXIT_REQUESTS | EXIT_UPLINK;
  current_user = &user;
  reply_origin = config.AddressList.front();
  add_attachment("files.txt");
  command_line.all_areas = true;
  command_line.second_config = true;
  command_line.second_config_path = "other.cfg";
  msgid_serial = 12345;
  add_note(node, "Area %s added", "ECHO");
  free_memory_at_start = 640;
  log_message("+before");

  reset_run_state();

  EXPECT_EQ(0, exit_flags);
  EXPECT_FALSE(sharing_flag);
  EXPECT_EQ(nullptr, netmail_area);
  EXPECT_EQ(0u, msgid_serial);
  EXPECT_EQ(nullptr, current_user);
  EXPECT_FALSE(reply_origin.has_value());
  EXPECT_THAT(attachment_list, IsEmpty());
  EXPECT_FALSE(command_line.has_areas());
  EXPECT_FALSE(command_line.second_config);
  EXPECT_EQ("", command_line.second_config_path);
  EXPECT_FALSE(has_notes(node));
  EXPECT_EQ(0u, free_memory_at_start);
  // The model holds its defaults; the unsent request went with it (the sanitizer build sees
  // a leak otherwise).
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

TEST_F(RunStateTest, AStopAfterTheResetIsCarriedOutAgainInFull) {
  set_exit_function(throw_fatal_stop);
  EXPECT_THROW(fatal_stop("!First stop"), FatalStop);
  reset_run_state();
  config.LogFile = dir_.file("second.log");
  try {
    fatal_stop("!Second stop");
    ADD_FAILURE() << "the stop returned";
  } catch (const FatalStop& stop) {
    EXPECT_EQ(EXIT_FATAL, stop.status);
  }
  EXPECT_THAT(test::log_lines(dir_.file("second.log")),
              ElementsAre("! Second stop", "+ End, Tarquel V0.36b (128)"));
}

// A group left open at the end of one file belongs to that run's model: after the reset the
// reader is outside every group again and does not reach into the model that went.
TEST_F(RunStateTest, ReaderStartsOutsideAGroup) {
  test::write_file(dir_.file("open.cfg"), "#Group Fido\n#Zones 2\n");
  test::write_file(dir_.file("zones.cfg"), "#Zones 1\n");
  testing::internal::CaptureStdout();
  read_config(dir_.file("open.cfg"));
  reset_run_state();
  set_exit_function(throw_fatal_stop);
  EXPECT_THROW(read_config(dir_.file("zones.cfg")), FatalStop);
  testing::internal::GetCapturedStdout();
  EXPECT_THAT(config.GroupList, IsEmpty());
}

// The tags of an uplink list read in one run are not taken for those of the next, even
// when the file looks as it did (same size, times and file: time stamps too coarse to tell).
TEST_F(RunStateTest, UplinkListsAreReadAfresh) {
  const std::string list = dir_.file("fido.lst");
  test::FaultyFileSystem coarse;
  coarse.report_times("fido.lst", int64_t{1700000000} * 1000000000);
  test::write_file(list, "ECHO.ONE\n");
  ASSERT_TRUE(uplink_lists_area("ECHO.ONE", list));
  test::write_file(list, "ECHO.TWO\n");
  ASSERT_FALSE(uplink_lists_area("ECHO.TWO", list)) << "the list was not kept within the run";

  reset_run_state();
  EXPECT_TRUE(uplink_lists_area("ECHO.TWO", list));
  EXPECT_FALSE(uplink_lists_area("ECHO.ONE", list));
}

}  // namespace
