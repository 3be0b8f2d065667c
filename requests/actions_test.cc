/*
 * Runs the command-line add, delete and create actions against a small two-zone configuration. The
 * tests fill a CommandLine with area and node records, call change_links or create_areas, then
 * read the results back from the area list, the log, the netmail directory and the rescan file.
 * Expected log lines start with the mark that leads each message text, while the notes to nodes
 * lack it, as record_result passes them the text from its second character on. Tests that read
 * messages open the netmail directory before the action.
 */
#include "requests/actions.h"

#include <gtest/gtest.h>

#include "base/exit.h"
#include "requests/change_notes.h"
#include "requests/request_state.h"
#include "tests/request_fixture.h"

namespace {

using test::addr;
using test::texts;
using ::testing::ExitedWithCode;

class ActionsTest : public test::RequestTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    // The zone 2 address comes first and so is the primary. A message to a zone 1 node must still
    // leave from 1:100/50, which shows that the choice goes by group.
    config.AddressList = {addr(2, 280, 50), addr(1, 100, 50)};
    fido_ = add_group("Fido", {2});
    other_ = add_group("Other", {1});
    // NEW.ECHO is the one tag the uplink offers, so a request for another tag, such as NOWHERE,
    // comes back as unknown.
    test::write_file(dir_.file("fido.lst"), "NEW.ECHO\n");
    UplinkEntry uplink;
    uplink.address = addr(2, 280, 1);
    uplink.password = "uppw";
    uplink.list_file = dir_.file("fido.lst");
    fido_->uplinks.push_back(uplink);
    config.RescanFile = dir_.file("rescan.bat");
  }
  // Only the tag is set. For a tag that no uplink lists, change_links goes on with this very
  // record, and its lack of a group decides the later results.
  void area_arg(const std::string& tag) {
    auto area = std::make_unique<AreaEntry>();
    area->tag = tag;
    line_.areas.push_back(std::move(area));
  }
  // A command-line node standing for a configured user.
  UserEntry* node_arg(const UserEntry& user) {
    // The action gets a copy of the configured user. The returned pointer stays valid as more
    // nodes are added, because the list holds pointers and not the records themselves.
    auto node = std::make_unique<UserEntry>(user);
    line_.nodes.push_back(std::move(node));
    return line_.nodes.back().get();
  }
  // The text of the one message sent to `node`, or "" when none was.
  std::string note_for(uint16_t node) {
    // Matches on the node number alone, so nodes in one test need different numbers even across
    // zones. The count checks that all results for a node go out in one message.
    std::string body;
    int count = 0;
    for (const test::NetmailFile& file : test::read_netmail_files(netmail_dir())) {
      if (file.dest_node == node && file.subject == "Changes to echomail") {
        body = file.body;
        ++count;
      }
    }
    EXPECT_LE(count, 1);
    return body;
  }
  CommandLine line_;
  GroupEntry* fido_ = nullptr;
  GroupEntry* other_ = nullptr;
};

// The first node finds no area, so the tag is forwarded, which creates the area with the uplink
// and 2:280/7 linked. The lookup after that finds it, so 2:280/8 goes through link_area, and the
// repeated first node is already active.
TEST_F(ActionsTest, AddOfAnUnknownTagRequestsItForTheFirstNodeAndLinksTheOthers) {
  open_netmail_dir();
  const UserEntry* first = add_user({addr(2, 280, 7)});
  const UserEntry* second = add_user({addr(2, 280, 8)});
  area_arg("NEW.ECHO");
  node_arg(*first);
  node_arg(*second);
  node_arg(*first);
  EXPECT_EQ(1, change_links(state, false, false, line_, &link_area));
  EXPECT_EQ("2:280/1 2:280/7 2:280/8", texts(find_area(config, "NEW.ECHO")->nodes()));
  const std::vector<std::string> log = logged();
  // Stops the test here on a short log, as stepping back four entries from its end would otherwise
  // leave the vector.
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ((std::vector<std::string>{"+ Area NEW.ECHO                       requested from uplink",
                                      "- Area NEW.ECHO                       added",
                                      "* Area NEW.ECHO                       not added (already active)",
                                      ": Msg. to 2:280/1 (2)"}),  // 1 is left to the tosser
            std::vector<std::string>(log.end() - 4, log.end()));
  // The request left after the area loop.
  const std::vector<test::NetmailFile> sent = test::read_netmail_files(netmail_dir());
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ("uppw", sent[0].subject);
}

// Forwarding fails for the first node and creates nothing, so the command-line record stands in as
// the area. The second node is then refused by link_area and not forwarded again. Neither result
// counts as a change, hence the 0.
TEST_F(ActionsTest, AddOfATagNoUplinkListsGivesWrongGroupForTheFollowingNodes) {
  const UserEntry* first = add_user({addr(2, 280, 7)});
  const UserEntry* second = add_user({addr(2, 280, 8)});
  area_arg("NOWHERE");
  node_arg(*first);
  node_arg(*second);
  EXPECT_EQ(0, change_links(state, false, true, line_, &link_area));
  EXPECT_EQ((std::vector<std::string>{"# Area NOWHERE                        UNKNOWN",
                                      "# Area NOWHERE                        not rescanned (area inactive)",
                                      "* Area NOWHERE                        not added (wrong group)",
                                      "# Area NOWHERE                        not rescanned (area inactive)"}),
            logged());
  EXPECT_EQ(nullptr, find_area(config, "NOWHERE"));
}

// Node 7 stands second in A, is absent from B and stands first in C, which gives the three
// different results. One changed link is enough for a return of 1.
TEST_F(ActionsTest, DeleteAllForOneNode) {
  const UserEntry* user = add_user({addr(2, 280, 7)});
  AreaEntry* a = add_area("A", fido_, {addr(2, 280, 1), addr(2, 280, 7)});
  AreaEntry* b = add_area("B", fido_, {addr(2, 280, 1)});
  AreaEntry* c = add_area("C", fido_, {addr(2, 280, 7), addr(2, 280, 9)});
  line_.all_areas = true;
  node_arg(*user);
  EXPECT_EQ(1, change_links(state, false, false, line_, &unlink_area));
  EXPECT_EQ("2:280/1", texts(a->nodes()));
  EXPECT_EQ(AREA_UNCHANGED, b->state);
  EXPECT_EQ("2:280/9", texts(c->nodes()));
  EXPECT_EQ((std::vector<std::string>{"- Area A                              deleted",
                                      "- Area B                              not deleted (not active)",
                                      "- Area C                              deleted (feed)"}),
            logged());
}

// The unknown tag ends the node loop at the first node, so two nodes give one log line. The area
// loop goes on to KNOWN, where only 2:280/8 is linked.
TEST_F(ActionsTest, DeleteOfAnUnknownTagIsLoggedOnceAndTheNextTagGoesOn) {
  const UserEntry* one = add_user({addr(2, 280, 7)});
  const UserEntry* two = add_user({addr(2, 280, 8)});
  add_area("KNOWN", fido_, {addr(2, 280, 1), addr(2, 280, 8)});
  area_arg("GHOST");
  area_arg("KNOWN");
  node_arg(*one);
  node_arg(*two);
  EXPECT_EQ(1, change_links(state, false, false, line_, &unlink_area));
  EXPECT_EQ((std::vector<std::string>{"* Cannot process non-existent area `GHOST'",
                                      "- Area KNOWN                          not deleted (not active)",
                                      "- Area KNOWN                          deleted"}),
            logged());
}

// Without nodes an existing area is only logged, with no rescan, while an unknown one is requested
// for the system itself. That request alone makes the result 1.
TEST_F(ActionsTest, AddWithoutNodes) {
  open_netmail_dir();
  add_area("KNOWN", fido_, {addr(2, 280, 1)});
  area_arg("KNOWN");
  area_arg("NEW.ECHO");
  EXPECT_EQ(1, change_links(state, true, true, line_, &link_area));
  EXPECT_TRUE(was_logged("- Must give at least one node for existing area `KNOWN'"));
  EXPECT_TRUE(was_logged("+ Area NEW.ECHO                       requested from uplink"));
  EXPECT_TRUE(was_logged("# Area NEW.ECHO                       not rescanned (area inactive)"));
  EXPECT_EQ("2:280/1", texts(find_area(config, "NEW.ECHO")->nodes()));
  // Only the uplink request was written: there is no node to note the change for.
  ASSERT_EQ(1u, test::read_netmail_files(netmail_dir()).size());
}

TEST_F(ActionsTest, DeleteWithoutNodesStops) {
  area_arg("KNOWN");
  // The call runs in a child process, so its changes in memory are lost here, but its log text can
  // still be checked.
  EXPECT_EXIT(change_links(state, false, false, line_, &unlink_area), ExitedWithCode(128), "");
  EXPECT_TRUE(was_logged("# Area(s) AND node(s) must be specified for this action"));
}

// Takes the place of link_area. The area must exist and a node be named, else change_links would
// not call it.
AreaResult out_of_range(RequestState&, AreaEntry&) { return 22; }

TEST_F(ActionsTest, ResultOutsideTheRangeIsAProgramError) {
  const UserEntry* user = add_user({addr(2, 280, 7)});
  add_area("KNOWN", fido_, {addr(2, 280, 1)});
  area_arg("KNOWN");
  node_arg(*user);
  EXPECT_EXIT(change_links(state, false, false, line_, &out_of_range), ExitedWithCode(128), "");
  EXPECT_TRUE(was_logged("! Program error 005 - please report to author"));
}

TEST_F(ActionsTest, ChangeNotesListEveryResultForTheirNode) {
  open_netmail_dir();
  // Only the user added with key 0x1 passes this lock. The other is refused a rescan before the
  // state of the area matters.
  config.RescanLock = 0x1;
  const UserEntry* refused = add_user({addr(2, 280, 7)});
  const UserEntry* silent = add_user({addr(2, 280, 8)});
  const UserEntry* linked = add_user({addr(1, 100, 9)}, 0x1, "Far Away");
  add_area("100%_FUN", fido_, {addr(2, 280, 1), addr(2, 280, 7)});
  add_area("ZONE1", other_, {addr(1, 100, 1)});
  area_arg("100%_FUN");
  area_arg("ZONE1");
  node_arg(*refused);
  node_arg(*linked);
  (void)silent;  // configured, but not on the command line: it gets nothing
  EXPECT_EQ(1, change_links(state, true, true, line_, &link_area));

  const std::string first = note_for(7);
  EXPECT_NE(std::string::npos,
            first.find("Area 100%_FUN                       not added (already active)\r"
                       "Area 100%_FUN                       not rescanned (function locked)\r"
                       "Area ZONE1                          not added (wrong group)\r"
                       "Area ZONE1                          not rescanned (function locked)\r"))
      << first;
  const std::string second = note_for(9);
  EXPECT_NE(std::string::npos,
            second.find("Area 100%_FUN                       not added (wrong group)\r"
                        "Area 100%_FUN                       not rescanned (area inactive)\r"
                        "Area ZONE1                          added\r"
                        "Area ZONE1                          rescanned\r"))
      << second;
  EXPECT_EQ("", note_for(8));
  // One line only: of the four rescans asked for, just the one of ZONE1 for 1:100/9 is carried
  // out.
  EXPECT_EQ("SQUISH RESCAN ZONE1 1:100/9\n", test::read_text_file(dir_.file("rescan.bat")));
  // Sent from the own address of the node's group.
  for (const test::NetmailFile& file : test::read_netmail_files(netmail_dir())) {
    if (file.dest_node != 9) continue;
    EXPECT_EQ(100, file.orig_net);
    EXPECT_EQ("Far Away", file.to);
  }
}

TEST_F(ActionsTest, NotesKeepAPercentAndAreFreedAfterTheAction) {
  const NodeAddress node = addr(2, 280, 7);
  add_note(state.notes, node, "%s", "Area 50%s                        added\r");
  EXPECT_TRUE(has_notes(state.notes, node));
  // An address that differs only in its last part has notes of its own.
  EXPECT_FALSE(has_notes(state.notes, addr(2, 280, 7, 1)));
  state.notes.clear();
  EXPECT_FALSE(has_notes(state.notes, node));
}

// The first node, 2:280/9, sets the group. The second is linked by 2:280/7, its first address in
// that group, though its note goes to its leading address 1:100/7. The third has no address there
// and gets neither link nor note, and the repeated first node is not linked again.
TEST_F(ActionsTest, CreateAppendsOnlyNewTagsAndLinksThroughTheGroupAddress) {
  open_netmail_dir();
  config.CreatePath = dir_.file("msg");
  const UserEntry* both = add_user({addr(1, 100, 7), addr(2, 280, 7)});
  const UserEntry* far = add_user({addr(1, 100, 8)});
  const UserEntry* near = add_user({addr(2, 280, 9)});
  add_area("OLD", fido_, {addr(2, 280, 1)});
  area_arg("OLD");
  area_arg("NEW.ONE");
  // Differs from the tag before it only in case. That area is not in AreaList until the loop ends,
  // so the set of upper-case new tags is what catches the repeat.
  area_arg("new.one");
  node_arg(*near);
  node_arg(*both);
  node_arg(*far);
  node_arg(*near);
  EXPECT_EQ(1, create_areas(state, true, line_));
  ASSERT_EQ(2u, config.AreaList.size());
  AreaEntry* created = config.AreaList.back().get();
  EXPECT_EQ("NEW.ONE", created->tag);
  EXPECT_EQ(fido_, created->group);  // from the first node
  EXPECT_EQ(AREA_CHANGED, created->state);
  EXPECT_EQ("2:280/9 2:280/7", texts(created->nodes()));
  EXPECT_TRUE(line_.areas.empty());
  EXPECT_TRUE(was_logged("# Area `OLD' not created - already exists"));
  EXPECT_TRUE(was_logged("# Area `new.one' not created - already exists"));
  EXPECT_NE(std::string::npos, note_for(7).find("New area `NEW.ONE' added by Tarquel\r"));
  EXPECT_EQ("", note_for(8));
}

TEST_F(ActionsTest, CreateWithoutPathStops) {
  area_arg("NEW.ONE");
  EXPECT_EXIT(create_areas(state, false, line_), ExitedWithCode(128), "");
  EXPECT_TRUE(was_logged("* Unable to create new area (no path defined)"));
}

}  // namespace
