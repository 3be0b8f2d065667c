/*
 * Checks notify_users and send_attachments by their results: the messages found in a real netmail
 * directory, the lines of the log file and the exit flags. SetUp builds one group for zone 2 and
 * two own addresses, then opens the netmail area. Tests call the function under test first and
 * mail() after it, because mail() closes the area before reading. Message numbers start at 2 and
 * show the order of sending.
 */
#include "requests/notify.h"

#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/exit.h"
#include "base/log.h"
#include "reply/reply_writer.h"
#include "requests/request_state.h"
#if !defined(_WIN32)
#include "tests/faulty_file_system.h"  // of the POSIX seam
#endif
#include "tests/netmail_fixture.h"
#include "tests/request_fixture.h"
#include "tests/test_util.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

class NotifyTest : public test::RequestTest {
 protected:
  // Settings of its own in place of ModelTest's, on the defaults.
  void SetUp() override {
    config.LogFile = dir_.file("t.log");
    config.LogLevel = 6;
    config.MsgSize = -1;
    config.MsgFlag = 0x0100;
    config.FileFlag = 0x0110;
    // Two own addresses let the tests tell the sender for a zone with a group, 2:280/50, from the
    // one for a zone without, 5:5/5.
    config.AddressList = {{2, 280, 50, 0}, {5, 5, 5, 0}};
    fido_ = test::add_zone_group(config, "Fido", 2);
    std::string tag = "FIDO.TEST";
    find_or_create_area(config, tag)->group = fido_;
    std::filesystem::create_directory(netmail_dir());
    config.NetmailPath = netmail_dir();
    config.NetmailType = 1;
    open_netmail(writer);
    close_log();  // what opening logged is not what the tests look at
    std::filesystem::remove(dir_.file("t.log"));
  }
  // The user list owns the record; the returned pointer stays valid when more users are added,
  // since each record has its own allocation.
  UserEntry* add_user(AddressNodes addresses, const std::string& name, KeySet keys = 0) {
    auto user = std::make_unique<UserEntry>();
    user->addresses = std::move(addresses);
    user->password = "pw";
    user->name = name;
    user->keys = keys;
    config.UserList.push_back(std::move(user));
    return config.UserList.back().get();
  }
  // The messages are keyed by number, so walking the map gives them in the order they were sent. A
  // test that sends more afterwards has to call open_netmail again.
  std::map<unsigned, test::StoredMessage> mail() {
    close_netmail(writer);  // everything is on disk once the area is closed
    return test::read_netmail(netmail_dir());
  }
  std::vector<std::string> log() const { return test::log_lines(dir_.file("t.log")); }

  GroupEntry* fido_ = nullptr;
};

TEST_F(NotifyTest, TwoUsersWithOneFirstAddressReportTheFirstTwice) {
  UserEntry* first = add_user({{2, 280, 7, 0}}, "First");
  UserEntry* second = add_user({{2, 280, 7, 0}}, "Second");
  // Both records hold 2:280/7, and the search through the user list stops at the first match. That
  // is why each of the two reports goes to "First" and none to "Second".
  notify_users(state, {first, second});
  const auto messages = mail();
  ASSERT_THAT(messages, SizeIs(2));
  for (const auto& [number, m] : messages) {
    EXPECT_EQ("First", m.to) << number;
    EXPECT_EQ("Echomail Status", m.subject);
    EXPECT_EQ(0x0100, m.attributes);
    EXPECT_THAT(m.lines, Contains("Areas Available to 2:280/7"));
  }
  // The flag is set by mail actually sent; the test of refused users below expects 0.
  EXPECT_EQ(EXIT_NETMAIL, exit_flags);
}

#if !defined(_WIN32)  // the fault double is of the POSIX seam
// A report that cannot be written into the netmail area stops the run without EXIT_NETMAIL.
TEST_F(NotifyTest, ReportThatCannotBeWrittenIsNotCounted) {
  UserEntry* user = add_user({{2, 280, 7, 0}}, "First");
  EXPECT_EXIT(
      {
        test::FaultyFileSystem fs;
        fs.fail(test::CALL_WRITE, EIO, netmail_dir() + "/", 0, 0);
        notify_users(state, {user});
        std::exit(0);
      },
      ::testing::ExitedWithCode(128), "");
}
#endif

TEST_F(NotifyTest, UsersWithoutTheKeysOrAGroupAreLoggedNotReported) {
  config.NotifyInclude = 1u << 0;  // A
  UserEntry* locked = add_user({{2, 280, 8, 0}}, "No Keys");
  // This user holds key A and so passes the key test, but zone 3 has no group, so the report
  // fails.
  UserEntry* stray = add_user({{3, 1, 1, 0}}, "Stray", 1u << 0);
  // A second user with the same first address, not in the list passed on. The search tries it
  // after the first one fails, which gives the second warning; the line about the password is
  // logged once, after both.
  add_user({{3, 1, 1, 0}}, "Stray Again", 1u << 0);
  notify_users(state, {locked, stray});
  EXPECT_THAT(mail(), IsEmpty());
  EXPECT_EQ(0, exit_flags);
  EXPECT_THAT(log(),
              ElementsAre(": Client `2:280/8' not notified (locked)", "+ WARNING: group unknown for zone 3",
                          "+ WARNING: group unknown for zone 3", "* 3:1/1 does not have a password"));
}

// The status report sends the group's list file attached only when the file is there.
TEST_F(NotifyTest, AMissingListFileIsNotSentAttached) {
  config.IncludeList = true;
  fido_->elist = dir_.file("fido.na");
  UserEntry* paul = add_user({{2, 280, 7, 0}}, "Paul");
  notify_users(state, {paul});
  // The missing file costs only the attachment: the report itself is still sent, as message 2.
  auto messages = mail();
  ASSERT_THAT(messages, SizeIs(1));
  EXPECT_EQ("Echomail Status", messages.begin()->second.subject);
  EXPECT_THAT(log(), ElementsAre("* Unable to find list file `" + dir_.file("fido.na") + "'",
                                 ": Msg. to 2:280/7 (2)"));

  test::write_file(dir_.file("fido.na"), "FIDO.TEST\r\n");
  // The call of mail() above closed the area, so it is opened again before the second run.
  open_netmail(writer);
  notify_users(state, {paul});
  messages = mail();
  // Message 2 is left from the first run; the second adds the attachment as 3 and the report as 4,
  // since the report is sent after its attachments.
  ASSERT_THAT(messages, SizeIs(3));
  // A file-attach message carries the path of the file as its subject.
  EXPECT_EQ(dir_.file("fido.na"), messages.at(3).subject);
  EXPECT_EQ("Echomail Status", messages.at(4).subject);
}

TEST_F(NotifyTest, AnEmptyAttachmentListSendsAndLogsNothing) {
  UserEntry* user = add_user({{2, 280, 7, 0}}, "Paul");
  // An empty list returns before the loop over the nodes, so there is not even a "Processing node"
  // line.
  send_attachments(state, {user}, {});
  EXPECT_THAT(mail(), IsEmpty());
  EXPECT_THAT(log(), IsEmpty());
}

TEST_F(NotifyTest, AttachmentsAreSentFromTheOwnAddressOfTheNodesGroup) {
  UserEntry* paul = add_user({{2, 280, 7, 0}}, "Paul");
  UserEntry* stray = add_user({{3, 1, 1, 0}}, "Stray");
  const StringList attachments = {"one.zip", "C:\\files\\two.zip"};
  send_attachments(state, {paul, stray}, attachments);
  const auto messages = mail();
  // Two nodes times two files: each file is a message of its own.
  ASSERT_THAT(messages, SizeIs(4));
  std::vector<std::string> seen;
  for (const auto& [number, m] : messages) {
    // The MSGID line begins with the sender's address, so cutting it at the first blank shows
    // which own address was used.
    seen.push_back(m.to + " " + m.subject + " " +
                   m.kludge("MSGID: ").substr(0, m.kludge("MSGID: ").find(' ')));
    // This is the FileFlag from SetUp, not the MsgFlag 0x0100 of the reports, and the body is
    // empty.
    EXPECT_EQ(0x0110, m.attributes);
    EXPECT_EQ("", m.text);
  }
  // Zone 3 has no group: its messages go out from the first own address without one.
  EXPECT_THAT(seen, ElementsAre("Paul one.zip 2:280/50", "Paul C:\\files\\two.zip 2:280/50",
                                "Stray one.zip 5:5/5", "Stray C:\\files\\two.zip 5:5/5"));
  // The first new message of the empty netmail area is 2: message 1 is left to the tosser.
  EXPECT_THAT(log(),
              ElementsAre(": Processing node 2:280/7", ": Msg. to 2:280/7 (2)", ": Msg. to 2:280/7 (3)",
                          ": Processing node 3:1/1", ": Msg. to 3:1/1 (4)", ": Msg. to 3:1/1 (5)"));
}

}  // namespace
