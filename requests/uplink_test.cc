#include "requests/uplink.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/exit.h"
#include "config/address.h"
#include "requests/request_state.h"
#if !defined(_WIN32)
#include "tests/faulty_file_system.h"  // of the POSIX seam
#endif
#include "tests/request_fixture.h"

namespace {

using test::addr;
using test::texts;

class UplinkTest : public test::RequestTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    config.AddressList = {addr(2, 280, 50), addr(1, 100, 50)};
    fido_ = add_group("Fido", {2});
    other_ = add_group("Other", {1});
    test::write_file(dir_.file("fido.lst"), "ECHO.NET  A description with MUFFIN in it\n\n   \nlower.tag\n");
    test::write_file(dir_.file("other.lst"), "OTHER.ECHO\nECHO.NET\n");
    add_uplink(fido_, addr(2, 280, 1), "fidopw", dir_.file("fido.lst"));
    add_uplink(other_, addr(1, 100, 1), "otherpw", dir_.file("other.lst"));
  }
  UplinkEntry& add_uplink(GroupEntry* group, NodeAddress address, const std::string& password,
                          const std::string& list) {
    UplinkEntry uplink;
    uplink.address = address;
    uplink.password = password;
    uplink.list_file = list;
    group->uplinks.push_back(uplink);
    return group->uplinks.back();
  }
  GroupEntry* fido_ = nullptr;
  GroupEntry* other_ = nullptr;
};

TEST_F(UplinkTest, ListLookupTakesTheFirstWordOfEachLineWithoutRegardToCase) {
  const std::string list = dir_.file("fido.lst");
  EXPECT_TRUE(uplink_lists_area(state, "ECHO.NET", list));
  EXPECT_TRUE(uplink_lists_area(state, "echo.net", list));
  EXPECT_TRUE(uplink_lists_area(state, "LOWER.TAG", list));
  EXPECT_FALSE(uplink_lists_area(state, "MUFFIN", list));  // only in the description
  EXPECT_FALSE(uplink_lists_area(state, "ECHO", list));
  EXPECT_TRUE(logged().empty());
  EXPECT_FALSE(uplink_lists_area(state, "ECHO.NET", dir_.file("missing.lst")));
  EXPECT_TRUE(was_logged("+ Unable to open uplink list file `" + dir_.file("missing.lst") + "'"));
  EXPECT_TRUE(was_logged("+ System error on `" + dir_.file("missing.lst") + "': No such file or directory"));
}

#if !defined(_WIN32)  // the fault double is of the POSIX seam
// A list that cannot be read to its end would answer the tags of its lost part as unknown,
// and be kept for the rest of the run: whichever read fails, the run stops naming the file
// and the reason, before the request is answered.
TEST_F(UplinkTest, ListThatCannotBeReadWholeStopsTheRun) {
  const std::string list = dir_.file("long.lst");
  std::string text;
  for (int i = 0; i < 500; ++i) text += "AREA" + std::to_string(i) + " an area of the uplink\n";
  test::write_file(list, text + "LAST.ECHO\n");
  int reads = 0;
  {
    test::FaultyFileSystem fs;
    ASSERT_TRUE(uplink_lists_area(state, "LAST.ECHO", list));
    for (const test::RecordedCall& call : fs.calls_of(test::CALL_READ)) reads += call.path == list;
  }
  ASSERT_GE(reads, 3);
  for (int skip = 0; skip < reads; ++skip) {
    test::remove_file(*config.LogFile);
    EXPECT_EXIT(
        {
          state.uplink_lists = UplinkLists{};  // the list read whole above is not read again otherwise
          test::FaultyFileSystem fs;
          fs.fail(test::CALL_READ, EIO, "long.lst", skip);
          (void)uplink_lists_area(state, "LAST.ECHO", list);
          std::exit(0);
        },
        ::testing::ExitedWithCode(128), "")
        << "read " << skip;
    EXPECT_TRUE(was_logged("! Unable to read uplink list file `" + list + "'")) << skip;
    EXPECT_TRUE(was_logged("! System error on `" + list + "': Input/output error")) << skip;
  }
}
#endif

TEST_F(UplinkTest, ListChangedDuringTheRunIsReadAgain) {
  const std::string list = dir_.file("changing.lst");
  test::write_file(list, "FIRST.ECHO\n");
  EXPECT_TRUE(uplink_lists_area(state, "FIRST.ECHO", list));
  EXPECT_FALSE(uplink_lists_area(state, "SECOND.ECHO", list));
  // Another program rewrites the list (a different size, so the change shows at once).
  test::write_file(list, "SECOND.ECHO and a description\n");
  EXPECT_TRUE(uplink_lists_area(state, "second.echo", list));
  EXPECT_FALSE(uplink_lists_area(state, "FIRST.ECHO", list));
  // A list that is gone is logged and lists nothing, every time it is asked.
  ASSERT_EQ(0, std::remove(list.c_str()));
  EXPECT_FALSE(uplink_lists_area(state, "SECOND.ECHO", list));
  EXPECT_FALSE(uplink_lists_area(state, "SECOND.ECHO", list));
  const std::vector<std::string> log = logged();
  EXPECT_EQ(2, std::count(log.begin(), log.end(), "+ Unable to open uplink list file `" + list + "'"));
}

TEST_F(UplinkTest, ForwardCreatesTheAreaWithTheUplinkAsFeedAndTheUserAfterIt) {
  open_netmail_dir();
  state.current_user = add_user({addr(2, 280, 7)});
  EXPECT_EQ(TXT_AREA_REQUESTED, forward_to_uplink(state, "ECHO.NET"));
  EXPECT_EQ(0, exit_flags & EXIT_UPLINK);  // queued, not written yet
  AreaEntry* area = find_area(config, "ECHO.NET");
  ASSERT_NE(nullptr, area);
  EXPECT_EQ(fido_, area->group);
  EXPECT_EQ("2:280/1 2:280/7", texts(area->nodes()));
  EXPECT_EQ(AREA_CHANGED, area->state);
  ASSERT_NE(nullptr, fido_->uplinks[0].pending_request);
  send_uplink_requests(state);
  EXPECT_EQ(nullptr, fido_->uplinks[0].pending_request);
  EXPECT_EQ(EXIT_UPLINK | EXIT_NETMAIL, exit_flags);
}

#if !defined(_WIN32)  // the fault double is of the POSIX seam
// A request that cannot be written stops the run without the bits of a written request.
TEST_F(UplinkTest, RequestThatCannotBeWrittenIsNotCounted) {
  open_netmail_dir();
  state.current_user = add_user({addr(2, 280, 7)});
  EXPECT_EQ(TXT_AREA_REQUESTED, forward_to_uplink(state, "ECHO.NET"));
  EXPECT_EXIT(
      {
        test::FaultyFileSystem fs;
        fs.fail(test::CALL_WRITE, ENOSPC, netmail_dir() + "/", 0, 0);
        send_uplink_requests(state);
        std::exit(0);
      },
      ::testing::ExitedWithCode(128), "");
}
#endif

TEST_F(UplinkTest, RequestsForOneUplinkLeaveAsOneMessage) {
  open_netmail_dir();
  test::write_file(dir_.file("fido.lst"), "ECHO.NET\nSECOND\n");
  state.current_user = add_user({addr(2, 280, 7), addr(1, 100, 7)});
  EXPECT_EQ(TXT_AREA_REQUESTED, forward_to_uplink(state, "ECHO.NET"));
  EXPECT_EQ(TXT_AREA_REQUESTED, forward_to_uplink(state, "SECOND"));
  // Only the uplink of zone 1 lists it: the user's second address asks, and is linked.
  EXPECT_EQ(TXT_AREA_REQUESTED, forward_to_uplink(state, "OTHER.ECHO"));
  EXPECT_EQ("1:100/1 1:100/7", texts(find_area(config, "OTHER.ECHO")->nodes()));
  send_uplink_requests(state);

  const std::vector<test::NetmailFile> sent = test::read_netmail_files(netmail_dir());
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ("Tarquel", sent[0].to);
  EXPECT_EQ("fidopw", sent[0].subject);
  EXPECT_EQ("Sam Sysop", sent[0].from);
  EXPECT_EQ(280, sent[0].dest_net);
  EXPECT_EQ(1, sent[0].dest_node);
  EXPECT_EQ(50, sent[0].orig_node);
  EXPECT_NE(std::string::npos, sent[0].body.find("ECHO.NET\rSECOND\r")) << sent[0].body;
  EXPECT_EQ("otherpw", sent[1].subject);
  EXPECT_EQ(100, sent[1].dest_net);
  EXPECT_NE(std::string::npos, sent[1].body.find("OTHER.ECHO\r")) << sent[1].body;
  EXPECT_EQ(std::string::npos, sent[1].body.find("ECHO.NET"));
}

TEST_F(UplinkTest, MissingAutoLockKeyRefusesAndAsksNoUplink) {
  fido_->auto_locks = "AC";
  state.current_user = add_user({addr(2, 280, 7)}, 0x1);  // key A only
  EXPECT_EQ(TXT_AREA_LOCKED, forward_to_uplink(state, "ECHO.NET"));
  EXPECT_EQ(0, exit_flags & EXIT_UPLINK);  // no request message is written
  EXPECT_EQ(nullptr, find_area(config, "ECHO.NET"));
  EXPECT_EQ(nullptr, fido_->uplinks[0].pending_request);
  // The refusal ends the search: the uplink of the second group that lists it is not asked.
  state.current_user->addresses.push_back(addr(1, 100, 7));
  EXPECT_EQ(TXT_AREA_LOCKED, forward_to_uplink(state, "ECHO.NET"));
  EXPECT_EQ(nullptr, other_->uplinks[0].pending_request);
}

TEST_F(UplinkTest, ForwardForTheSystemUsesOwnAddressesAndNoKeys) {
  open_netmail_dir();
  fido_->auto_locks = "Z";
  state.current_user = nullptr;
  EXPECT_EQ(TXT_AREA_REQUESTED, forward_to_uplink(state, "ECHO.NET"));
  EXPECT_EQ("2:280/1", texts(find_area(config, "ECHO.NET")->nodes()));
  send_uplink_requests(state);
}

TEST_F(UplinkTest, UnknownTagAndUnknownZones) {
  state.current_user = add_user({addr(2, 280, 7)});
  EXPECT_EQ(TXT_AREA_UNKNOWN, forward_to_uplink(state, "NOWHERE"));
  EXPECT_EQ(0, exit_flags);
  EXPECT_TRUE(logged().empty());
  state.current_user = add_user({addr(4, 40, 7)});
  EXPECT_EQ(TXT_AREA_UNKNOWN, forward_to_uplink(state, "ECHO.NET"));
  EXPECT_TRUE(was_logged("+ WARNING: group unknown for zone 4"));
}

TEST_F(UplinkTest, RemovalRequestCarriesAMinusSign) {
  open_netmail_dir();
  add_uplink_request(state, *fido_, "GONE", fido_->uplinks[0], '-');
  add_uplink_request(state, *fido_, "WANTED", fido_->uplinks[0], '+');
  send_uplink_requests(state);
  const std::vector<test::NetmailFile> sent = test::read_netmail_files(netmail_dir());
  ASSERT_EQ(1u, sent.size());
  EXPECT_NE(std::string::npos, sent[0].body.find("-GONE\rWANTED\r")) << sent[0].body;
}

// Each uplink's request, a removal as well as a request for an area, goes to the name of its
// own area manager when the configuration gives one, and to "Tarquel" otherwise.
TEST_F(UplinkTest, RequestGoesToTheUplinksRobotName) {
  open_netmail_dir();
  fido_->uplinks[0].robot_name = "Area Fix";
  state.current_user = add_user({addr(2, 280, 7), addr(1, 100, 7)});
  add_uplink_request(state, *fido_, "GONE", fido_->uplinks[0], '-');
  EXPECT_EQ(TXT_AREA_REQUESTED, forward_to_uplink(state, "ECHO.NET"));
  EXPECT_EQ(TXT_AREA_REQUESTED, forward_to_uplink(state, "OTHER.ECHO"));
  send_uplink_requests(state);
  const std::vector<test::NetmailFile> sent = test::read_netmail_files(netmail_dir());
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ("Area Fix", sent[0].to);
  EXPECT_EQ("fidopw", sent[0].subject);
  EXPECT_NE(std::string::npos, sent[0].body.find("-GONE\rECHO.NET\r")) << sent[0].body;
  EXPECT_EQ("Tarquel", sent[1].to);
  EXPECT_EQ("otherpw", sent[1].subject);
}

}  // namespace
