#include "requests/reports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "config/reader.h"
#include "requests/request_state.h"
#include "requests/uplink.h"
#include "tests/netmail_fixture.h"
#include "tests/request_fixture.h"
#include "tests/test_util.h"

namespace {

constexpr NodeAddress ME{2, 280, 7, 0};

class ReportsTest : public test::RequestTest {
 protected:
  // Settings of its own in place of ModelTest's, on the defaults.
  void SetUp() override {
    config.LogFile = dir_.file("t.log");
    config.LogLevel = 6;
    config.MsgSize = -1;
    config.AddressList = {{2, 280, 50, 0}, {1, 100, 50, 0}};
    config.Sysop = "Joe Sysop";
    fido_ = add_group("Fido", 2);
    other_ = add_group("Other", 1);
    user_.addresses = {ME};
    user_.keys = 1u << 0;  // A
    state.current_user = &user_;
    reply_ =
        create_reply(writer, ME, {2, 280, 50, 0}, "Paul", 0, "Echomail Change Requests", nullptr, "", 0x0100);
  }
  void TearDown() override { test::drop_reply(reply_); }
  GroupEntry* add_group(const std::string& name, uint16_t zone) {
    return test::add_zone_group(config, name, zone);
  }
  AreaEntry* add_area(std::string tag, GroupEntry* group, AddressNodes nodes, KeySet locks = 0,
                      bool passthrough = false) {
    AreaEntry* area = find_or_create_area(config, tag);
    area->group = group;
    for (const NodeAddress& node : nodes) append_node(config, *area, node);  // in the order given
    area->locks = locks;
    area->passthrough = passthrough;
    return area;
  }
  std::string body() const { return test::reply_body(*reply_); }

  GroupEntry* fido_ = nullptr;
  GroupEntry* other_ = nullptr;
  UserEntry user_;
  ReplyText* reply_ = nullptr;
};

TEST_F(ReportsTest, ActiveAreasMarkTheFeedAndPassthroughInEveryGroup) {
  add_area("FEED.ME", fido_, {ME, {2, 280, 1, 0}});
  add_area("DOWN.LINK", fido_, {{2, 280, 1, 0}, ME});
  add_area("NOT.MINE", fido_, {{2, 280, 1, 0}, {2, 280, 7, 1}});  // a point of mine is not me
  add_area("PASS.THRU", fido_, {{2, 280, 1, 0}, ME}, 0, true);
  add_area("TWICE", other_, {{1, 100, 1, 0}, ME, ME});  // another group, listed twice
  report_active_areas(state, reply_, ME);
  EXPECT_EQ(
      "\r                Areas active for 2:280/7\r"
      "*  FEED.ME\r"
      "   DOWN.LINK\r"
      " = PASS.THRU\r"
      "   TWICE\r"
      "\rTotal: 4\r"
      "`*' : you are the feed\r`=' : pass through area\r",
      body());
}

TEST_F(ReportsTest, ActiveAreasOfAnUnlinkedAddress) {
  add_area("FIDO.TEST", fido_, {{2, 280, 1, 0}});
  report_active_areas(state, reply_, {2, 280, 9, 3});
  EXPECT_EQ(
      "\r                Areas active for 2:280/9.3\r\rTotal: 0\r"
      "`*' : you are the feed\r`=' : pass through area\r",
      body());
}

TEST_F(ReportsTest, QueryShowsTheGroupsAreasAvailableAndCountsLinks) {
  add_area("OPEN.LINKED", fido_, {{2, 280, 1, 0}, ME});
  add_area("OPEN", fido_, {{2, 280, 1, 0}});
  add_area("LOCKED", fido_, {{2, 280, 1, 0}}, 1u << 25);             // Z: hidden
  add_area("LOCKED.LINKED", fido_, {{2, 280, 1, 0}, ME}, 1u << 25);  // shown, linked
  add_area("KEY.A", fido_, {}, 1u << 0, true);                       // the user holds A
  add_area("TWICE", fido_, {ME, ME});                                // counts twice
  add_area("ELSEWHERE", other_, {ME});
  add_area("NO.GROUP", nullptr, {ME});
  report_query(state, reply_, ME, *fido_);
  EXPECT_EQ(
      "\r\r                Echomail Query Request\r\rAreas Available to 2:280/7\r\r"
      "*  OPEN.LINKED\r"
      "   OPEN\r"
      "*  LOCKED.LINKED\r"
      " = KEY.A\r"
      "*  TWICE\r"
      "\rTotal: 5  Active: 4\r"
      "`*' : active area for 2:280/7\r`=' : passthrough area\r",
      body());
}

// An area whose nodes do not fit one line stands on several EchoArea lines of the same tag,
// as the rewrite writes it. The reports read links from the lines' text when no node list was
// made, so a node that stands only on a further line must count as linked there: on the
// second line alone, on both (twice, as in any list), and as a point of a node on the first.
TEST_F(ReportsTest, NodesOnAnAreasFurtherEchoAreaLinesAreLinked) {
  const std::string file = dir_.file("squish.cfg");
  test::write_file(file,
                   "EchoArea FIDO.LONG echo/long -$ 2:280/1 2 3\n"
                   "EchoArea FIDO.LONG echo/long -$ 2:280/7 9\n"
                   "EchoArea FIDO.BOTH echo/both 2:280/7 1\n"
                   "EchoArea FIDO.BOTH echo/both 2:280/7\n"
                   "EchoArea FIDO.POINT echo/point 2:280/7 1\n"
                   "EchoArea FIDO.POINT echo/point 2:280/7.1\n"
                   "EchoArea FIDO.OTHER echo/other 2:280/1\n"
                   "EchoArea FIDO.OTHER echo/other 2:280/2\n");
  ConfigReader reader(config);
  read_config(reader, file);
  ASSERT_EQ(4u, config.AreaList.size());
  report_active_areas(state, reply_, ME);
  EXPECT_EQ(
      "\r                Areas active for 2:280/7\r"
      "   FIDO.LONG\r"
      "*  FIDO.BOTH\r"
      "*  FIDO.POINT\r"
      "\rTotal: 3\r"
      "`*' : you are the feed\r`=' : pass through area\r",
      body());
  discard_reply_text(reply_);
  report_active_areas(state, reply_, {2, 280, 7, 1});
  EXPECT_NE(std::string::npos, body().find("   FIDO.POINT\r\rTotal: 1\r")) << body();
  discard_reply_text(reply_);
  report_query(state, reply_, ME, *fido_);
  EXPECT_EQ(
      "\r\r                Echomail Query Request\r\rAreas Available to 2:280/7\r\r"
      "*  FIDO.LONG\r"
      "*  FIDO.BOTH\r"
      "*  FIDO.POINT\r"
      "   FIDO.OTHER\r"
      "\rTotal: 4  Active: 4\r"
      "`*' : active area for 2:280/7\r`=' : passthrough area\r",
      body());
}

TEST_F(ReportsTest, QueryWithoutAUserShowsOnlyOpenAreas) {
  state.current_user = nullptr;
  add_area("OPEN", fido_, {{2, 280, 1, 0}});
  add_area("KEY.A", fido_, {{2, 280, 1, 0}}, 1u << 0);
  report_query(state, reply_, ME, *fido_);
  EXPECT_NE(std::string::npos, body().find("   OPEN\r\rTotal: 1  Active: 0\r"));
}

TEST_F(ReportsTest, ListNoticeWithoutAFileToSend) {
  report_list(state, reply_, ME, nullptr);
  EXPECT_EQ("", body());           // no group: nothing at all
  fido_->elist = "lists/fido.na";  // named, but IncludeList is off
  report_list(state, reply_, ME, fido_);
  EXPECT_EQ(
      "\r\r                Echomail List Request\r\r"
      "A list of all echo areas available for Fido is not currently available. "
      "Please netmail for any enquiries.\r\r                Joe Sysop, 2:280/50",
      body());
}

// The list file is said to be attached, and goes as a file-attach message, only when it is
// there; a list file that is named but missing gives the "not available" text, no message,
// and a log line.
TEST_F(ReportsTest, ListNoticeAttachesTheFileOnlyWhenItIsThere) {
  std::filesystem::create_directory(dir_.file("net"));
  config.NetmailPath = dir_.file("net");
  config.NetmailType = 1;
  config.FileFlag = 0x0110;
  config.IncludeList = true;
  open_netmail(writer);
  close_log();  // what opening logged is not what the test looks at
  std::filesystem::remove(dir_.file("t.log"));
  state.reply_origin = NodeAddress{2, 280, 50, 0};
  const std::string list = dir_.file("fido.na");
  fido_->elist = list;

  report_list(state, reply_, ME, fido_);
  EXPECT_EQ(
      "\r\r                Echomail List Request\r\r"
      "A list of all echo areas available for Fido is not currently available. "
      "Please netmail for any enquiries.\r\r                Joe Sysop, 2:280/50",
      body());
  EXPECT_TRUE(test::read_netmail(dir_.file("net")).empty());
  EXPECT_EQ(std::vector<std::string>{"* Unable to find list file `" + list + "'"},
            test::log_lines(dir_.file("t.log")));

  test::write_file(list, "FIDO.TEST  A test echo\r\n");
  discard_reply_text(reply_);
  report_list(state, reply_, ME, fido_);
  EXPECT_EQ(
      "\r\r                Echomail List Request\r\r"
      "A list of all Fido echo areas available to 2:280/7 is contained in the file `FIDO.NA' which is "
      "attached to a separate message.  Note that not all echoes may be available for automatic "
      "activation by Tarquel. "
      "Please netmail for any enquiries.\r\r                Joe Sysop, 2:280/50",
      body());
  close_netmail(writer);
  const auto mail = test::read_netmail(dir_.file("net"));
  ASSERT_EQ(1u, mail.size());
  EXPECT_EQ(list, mail.begin()->second.subject);
  EXPECT_EQ(0x0110, mail.begin()->second.attributes);
}

TEST_F(ReportsTest, ListNoticeGivesTheOwnAddressOfTheGroup) {
  report_list(state, reply_, {1, 100, 7, 0}, other_);
  EXPECT_NE(std::string::npos, body().find("available for Other is not currently available. "
                                           "Please netmail for any enquiries.\r\r                "
                                           "Joe Sysop, 1:100/50"));
}

// The uplinks of the user's groups: Fido (zone 2) has 2:280/1, 2:280/2 and 2:280/3 (whose
// list file is missing); Other (zone 1, AutoLocks B, which the user lacks) has 1:100/1.
class AvailableTest : public ReportsTest {
 protected:
  void SetUp() override {
    ReportsTest::SetUp();
    user_.addresses = {ME, {1, 100, 7, 0}, {2, 280, 7, 1}};  // the point: Fido a second time
    // The list holds one case per line. Only the first word is the tag, blank lines and lines
    // starting with a semicolon are skipped, and new.echo is shown as NEW.ECHO with its later
    // repeat giving no second line. NEW.*, all and N?W.ECHO are tags that no request can name.
    add_uplink(
        fido_, {2, 280, 1, 0}, "one.lst",
        "FIDO.TEST   carried\nnew.echo  offered by two\n\n; a comment\nLOCKED.AREA\nNEW.ECHO\nONLY.ONE\n"
        "NEW.*  no body names it\nall\nN?W.ECHO\n");
    // Shares two tags with the first list, to show the difference: NEW.ECHO, not carried here,
    // appears only under the first uplink that lists it, while the carried FIDO.TEST appears under
    // both.
    add_uplink(fido_, {2, 280, 2, 0}, "two.lst", "NEW.ECHO\nOTHER.NEW\nFIDO.TEST\n");
    // The file is never written. The uplink keeps its section in the report, with a notice in
    // place of areas and without a total.
    fido_->uplinks.push_back(
        UplinkEntry{{2, 280, 3, 0}, "P", dir_.file("missing.lst"), nullptr, std::nullopt});
    // The user holds only key A, so NET1.NEW stays hidden until key B is added.
    other_->auto_locks = "B";
    add_uplink(other_, {1, 100, 1, 0}, "net1.lst", "NET1.ECHO\nNET1.NEW\n");
    add_area("FIDO.TEST", fido_, {{2, 280, 1, 0}});
    // The first uplink offers this area, but it exists here and the user lacks key C. It must be
    // left out altogether, not shown as one that could be requested.
    add_area("LOCKED.AREA", fido_, {{2, 280, 1, 0}}, 1u << 2);  // key C
    // Pass-through, yet the report shows a plain star: it has no mark for this.
    add_area("NET1.ECHO", other_, {{1, 100, 1, 0}}, 0, true);
  }
  void add_uplink(GroupEntry* group, NodeAddress address, const std::string& name, const std::string& text) {
    test::write_file(dir_.file(name), text);
    group->uplinks.push_back(UplinkEntry{address, "P", dir_.file(name), nullptr, std::nullopt});
  }
};

TEST_F(AvailableTest, UplinkAreasAsALinkWouldFindThem) {
  report_available(state, reply_);
  // NEW.ECHO goes to the first uplink listing it; the locked LOCKED.AREA is left out, and so
  // are the tags no request can name (a pattern, ALL); the group Other offers nothing new
  // without its AutoLocks keys, but shows what is carried.
  EXPECT_EQ(
      "\r\r                Echomail Uplink Areas\r"
      "\rAreas of uplink 2:280/1 for group Fido\r\r"
      "*  FIDO.TEST\r"
      "   NEW.ECHO\r"
      "   ONLY.ONE\r"
      "\rTotal: 3  Carried: 1\r"
      "\rAreas of uplink 2:280/2 for group Fido\r\r"
      "   OTHER.NEW\r"
      "*  FIDO.TEST\r"
      "\rTotal: 2  Carried: 1\r"
      "\rAreas of uplink 2:280/3 for group Fido\r\r"
      "The area list of this uplink is not available.\r"
      "\rAreas of uplink 1:100/1 for group Other\r\r"
      "*  NET1.ECHO\r"
      "\rTotal: 1  Carried: 1\r"
      "\r`*' : carried by this system\r"
      "The other areas are requested from the uplink when you link them.\r",
      body());
  const std::string missing = dir_.file("missing.lst");
  EXPECT_EQ((std::vector<std::string>{"+ Unable to open uplink list file `" + missing + "'",
                                      "+ System error on `" + missing + "': No such file or directory"}),
            test::log_lines(dir_.file("t.log")));
}

TEST_F(AvailableTest, WithoutTheForwardKeysOnlyCarriedAreasAreShown) {
  config.Forward = 1u << 3;  // D
  user_.keys |= 1u << 1;     // B: Other's AutoLocks, no longer what stops it
  report_available(state, reply_);
  const std::string text = body();
  EXPECT_NE(std::string::npos, text.find("2:280/1 for group Fido\r\r*  FIDO.TEST\r\rTotal: 1  Carried: 1\r"));
  EXPECT_NE(std::string::npos,
            text.find("1:100/1 for group Other\r\r*  NET1.ECHO\r\rTotal: 1  Carried: 1\r"));
  EXPECT_EQ(std::string::npos, text.find("NEW"));
  // With the Forward keys, Other's new area shows as well.
  user_.keys |= 1u << 3;
  discard_reply_text(reply_);
  report_available(state, reply_);
  EXPECT_NE(std::string::npos,
            body().find("1:100/1 for group Other\r\r*  NET1.ECHO\r   NET1.NEW\r\rTotal: 2  Carried: 1\r"));
}

TEST_F(AvailableTest, NoUplinkInTheUsersGroups) {
  user_.addresses = {{3, 1, 1, 0}};  // a zone of no group
  report_available(state, reply_);
  EXPECT_EQ("\r\r                Echomail Uplink Areas\r\rNo uplink of your groups offers areas.\r", body());
}

}  // namespace

// The query report reads each area's group and locks from the state's copy of them, made at
// the first report: areas forwarded or listed after it, and an area forwarded into the group,
// show in a later report as a state made afresh shows them.
TEST_F(AvailableTest, QueryAfterAreasAreAddedMatchesAFreshState) {
  report_query(state, reply_, ME, *fido_);
  EXPECT_EQ(std::string::npos, body().find("ONLY.ONE"));
  ASSERT_EQ(TXT_AREA_REQUESTED, forward_to_uplink(state, "ONLY.ONE"));
  add_area("LATER.OPEN", fido_, {ME});
  add_area("LATER.LOCKED", fido_, {}, 1u << 25);
  add_area("LATER.OTHER", other_, {ME});
  discard_reply_text(reply_);
  report_query(state, reply_, ME, *fido_);
  const std::string later = body();
  EXPECT_NE(std::string::npos, later.find("*  ONLY.ONE\r*  LATER.OPEN\r\rTotal: 3  Active: 2\r")) << later;
  discard_reply_text(reply_);
  RequestState fresh(config, writer);
  fresh.current_user = &user_;
  report_query(fresh, reply_, ME, *fido_);
  EXPECT_EQ(later, body());
}
