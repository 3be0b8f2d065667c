/*
 * Runs link_area, unlink_area and find_node on small areas, checking the result code together with
 * the node list and the area's state. The fixture gives zone 1 to group A and zone 2 to group B.
 * The linking tests set state.current_user themselves, since the operations act for that user. The
 * first node of an area is its feed, so the order in the expected texts matters as much as which
 * nodes are there.
 */
#include "requests/link.h"

#include <gtest/gtest.h>

#include "requests/request_state.h"
#include "tests/request_fixture.h"

namespace {

using test::addr;
using test::texts;

class LinkTest : public test::RequestTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    group_a_ = add_group("A", {1});
    group_b_ = add_group("B", {2});
  }
  GroupEntry* group_a_ = nullptr;
  GroupEntry* group_b_ = nullptr;
};

TEST_F(LinkTest, LinksTheFirstAddressInTheAreaGroup) {
  // Zone 1 leads to group A, not to the area's group B, so 1:100/1 is passed over and 2:250/1 is
  // linked.
  UserEntry* user = add_user({addr(1, 100, 1), addr(2, 250, 1)});
  AreaEntry* area = add_area("ECHO", group_b_, {addr(2, 280, 1)});
  state.current_user = user;
  EXPECT_EQ(TXT_AREA_ADDED, link_area(state, *area));
  // The new node stands after the feed although 250 is less than 280: sorting leaves the first
  // node in its place.
  EXPECT_EQ("2:280/1 2:250/1", texts(area->nodes()));
  EXPECT_EQ(AREA_CHANGED, area->state);
}

TEST_F(LinkTest, WrongGroupLeavesTheAreaAlone) {
  // Zone 3 belongs to no group: warned about, and skipped.
  UserEntry* user = add_user({addr(3, 30, 1), addr(1, 100, 1)});
  AreaEntry* area = add_area("ECHO", group_b_, {addr(2, 280, 1)});
  state.current_user = user;
  // The address 1:100/1 has a group, but it is A rather than B. No address is chosen, and the
  // return comes before the area is touched.
  EXPECT_EQ(TXT_AREA_WRONG_GROUP, link_area(state, *area));
  EXPECT_EQ("2:280/1", texts(area->nodes()));
  EXPECT_EQ(AREA_UNCHANGED, area->state);
  EXPECT_TRUE(was_logged("+ WARNING: group unknown for zone 3"));
  // No user at all: nothing to link.
  state.current_user = nullptr;
  EXPECT_EQ(TXT_AREA_WRONG_GROUP, link_area(state, *area));
}

TEST_F(LinkTest, AlreadyActiveComesBeforeTheLockAndOnlyTheFirstGroupAddressCounts) {
  UserEntry* user = add_user({addr(2, 250, 1), addr(2, 250, 2)}, 0);
  AreaEntry* linked = add_area("LINKED", group_b_, {addr(2, 280, 1), addr(2, 250, 1)});
  AreaEntry* locked = add_area("LOCKED", group_b_, {addr(2, 280, 1), addr(2, 250, 2)});
  linked->locks = locked->locks = 0x1;  // key A, which the user lacks
  state.current_user = user;
  EXPECT_EQ(TXT_AREA_ALREADY_ACTIVE, link_area(state, *linked));
  // The first address in the group is not linked: the lock refuses it, although the second
  // address is linked.
  EXPECT_EQ(TXT_AREA_LOCKED, link_area(state, *locked));
  EXPECT_EQ(AREA_UNCHANGED, locked->state);
  user->keys = 0x1;
  // With key A held, the same call gets past the lock. The new 2:250/1 goes between the feed and
  // 2:250/2, which was linked before.
  EXPECT_EQ(TXT_AREA_ADDED, link_area(state, *locked));
  EXPECT_EQ("2:280/1 2:250/1 2:250/2", texts(locked->nodes()));
}

TEST_F(LinkTest, NewNodeGoesToItsPlaceOrToTheEnd) {
  UserEntry* user = add_user({addr(2, 250, 5)});
  state.current_user = user;
  AreaEntry* sorted = add_area("SORTED", group_b_, {addr(2, 280, 1), addr(2, 250, 1), addr(2, 250, 9)});
  EXPECT_EQ(TXT_AREA_ADDED, link_area(state, *sorted));
  EXPECT_EQ("2:280/1 2:250/1 2:250/5 2:250/9", texts(sorted->nodes()));
  // Sorting was on up to here and put 2:250/5 before 2:250/9; with it off the same node goes last.
  config.Sort = false;
  AreaEntry* appended = add_area("APPENDED", group_b_, {addr(2, 280, 1), addr(2, 250, 1), addr(2, 250, 9)});
  EXPECT_EQ(TXT_AREA_ADDED, link_area(state, *appended));
  EXPECT_EQ("2:280/1 2:250/1 2:250/9 2:250/5", texts(appended->nodes()));
  // The first node of an empty area is its feed.
  AreaEntry* empty = add_area("EMPTY", group_b_);
  EXPECT_EQ(TXT_AREA_ADDED, link_area(state, *empty));
  EXPECT_EQ("2:250/5", texts(empty->nodes()));
}

TEST_F(LinkTest, UnlinkRemovesTheFirstOfTheUserAddresses) {
  UserEntry* user = add_user({addr(2, 250, 1), addr(2, 250, 2)});
  state.current_user = user;
  AreaEntry* area = add_area("ECHO", group_b_, {addr(2, 250, 2), addr(2, 280, 1), addr(2, 250, 1)});
  // The feed is the user's second address; it goes first, and the next node is the feed.
  EXPECT_EQ(TXT_AREA_DELETED_FEED, unlink_area(state, *area));
  EXPECT_EQ("2:280/1 2:250/1", texts(area->nodes()));
  EXPECT_EQ(AREA_CHANGED, area->state);
  // After the first removal 2:250/1 is at index 1, behind 2:280/1, so this result is the plain
  // deletion. The third call then finds none of the user's addresses left.
  EXPECT_EQ(TXT_AREA_DELETED, unlink_area(state, *area));
  EXPECT_EQ("2:280/1", texts(area->nodes()));
  EXPECT_EQ(TXT_AREA_NOT_ACTIVE, unlink_area(state, *area));

  AreaEntry* only = add_area("ONLY", group_a_, {addr(2, 250, 1)});
  EXPECT_EQ(TXT_AREA_DELETED_FEED, unlink_area(state, *only));  // no group test for unlinking
  EXPECT_TRUE(only->nodes().empty());

  AreaEntry* other = add_area("OTHER", group_b_, {addr(2, 280, 1)});
  EXPECT_EQ(TXT_AREA_NOT_ACTIVE, unlink_area(state, *other));
  EXPECT_EQ(AREA_UNCHANGED, other->state);
}

TEST_F(LinkTest, FindNodeComparesAllFourNumbers) {
  const AddressNodes nodes = {addr(2, 280, 1), addr(2, 280, 1, 3)};
  // The test compares pointers, so it shows which element was found: the two entries differ only
  // in their fourth number.
  EXPECT_EQ(&nodes[1], find_node(nodes, addr(2, 280, 1, 3)));
  EXPECT_EQ(&nodes[0], find_node(nodes, addr(2, 280, 1)));
  EXPECT_EQ(nullptr, find_node(nodes, addr(1, 280, 1)));
  EXPECT_EQ(nullptr, find_node(nodes, addr(2, 280, 1, 4)));
}

}  // namespace
