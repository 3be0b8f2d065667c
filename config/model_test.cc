#include "config/model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "base/exit.h"
#include "base/log.h"
#include "config/address.h"
#include "tests/model_fixture.h"
#include "tests/test_model.h"

namespace {

using test::addr;
std::string show(const AddressNodes& list) { return test::texts(list); }

// A fresh model at its defaults for each test (no own address, unlike test::ModelTest), with
// the log going to a file of its own and exit flags of its own for the fatal stop.
class ModelTest : public ::testing::Test, protected test::TestModel {
 protected:
  void SetUp() override {
    config.LogFile = dir_.file("test.log");
    config.LogLevel = 6;
  }
  // The log lines written so far as "<severity><text>".
  std::vector<std::string> logged() {
    std::vector<std::string> lines;
    for (const test::LogLine& line : test::read_log(dir_.file("test.log"))) {
      lines.push_back(line.well_formed ? line.severity + line.text : line.form());
    }
    return lines;
  }
  GroupEntry* add_group(const char* name, std::vector<uint16_t> zones) {
    auto group = std::make_unique<GroupEntry>();
    group->name = name;
    for (uint16_t zone : zones) group->zones[group->zone_count++] = zone;
    config.GroupList.push_back(std::move(group));
    return config.GroupList.back().get();
  }
  test::TempDir dir_;
};

// ---- defaults --------------------------------------------------------------------------

TEST_F(ModelTest, DefaultsClearTheModelAndItsAreaIndex) {
  std::string tag = "echo";
  find_or_create_area(config, tag);
  config.AddressList.push_back(addr(2, 280, 1));
  config.AliasList.push_back("Robot");
  config.Sort = false;
  config.MsgSize = 5;

  set_defaults(config);
  EXPECT_EQ(config.AliasList, StringList{"Tarquel"});
  EXPECT_TRUE(config.AreaList.empty());
  EXPECT_TRUE(config.area_index.empty());
  EXPECT_EQ(find_area(config, "ECHO"), nullptr);
  EXPECT_TRUE(config.AddressList.empty());
  EXPECT_TRUE(config.KillRequests);
  EXPECT_TRUE(config.KillPass);
  EXPECT_TRUE(config.Sort);
  EXPECT_EQ(config.LogLevel, 7);
  EXPECT_EQ(config.MsgSize, 0);
  EXPECT_EQ(config.NodeFormat, NODE_FORMAT_SHORT);
  EXPECT_FALSE(config.LogFile.has_value());
}

// ---- areas -----------------------------------------------------------------------------

TEST_F(ModelTest, CreatedAreaIsUpperCasedAndFoundWithoutRegardToCase) {
  std::string tag = "myecho";
  AreaEntry* area = find_or_create_area(config, tag);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(tag, "MYECHO");  // the caller's text is converted too
  EXPECT_EQ(area->tag, "MYECHO");
  EXPECT_EQ(area->state, AREA_UNCHANGED);
  EXPECT_TRUE(area->nodes().empty());
  EXPECT_FALSE(area->primary.has_value());
  EXPECT_EQ(find_area(config, "MyEcho"), area);
  EXPECT_EQ(find_area(config, "MYECHO"), area);
  EXPECT_EQ(find_area(config, "MYECH"), nullptr);
  EXPECT_EQ(find_area(config, ""), nullptr);

  std::string again = "MyEcho";
  EXPECT_EQ(find_or_create_area(config, again), area);
  EXPECT_EQ(again, "MYECHO");
  EXPECT_EQ(config.AreaList.size(), 1u);
}

// A tag is held in the record up to AreaTag::INLINE_MAX characters and on the heap beyond:
// every operation gives what a std::string gives, on both sides of the limit.
TEST(AreaTagTextTest, EveryLengthAroundTheInlineLimitActsAsAString) {
  for (const size_t length : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, AreaTag::INLINE_MAX - 1,
                              AreaTag::INLINE_MAX, AreaTag::INLINE_MAX + 1, size_t{200}}) {
    SCOPED_TRACE(length);
    std::string text;
    for (size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
    const AreaTag tag(text);
    EXPECT_EQ(tag.size(), length);
    EXPECT_EQ(tag.empty(), length == 0);
    EXPECT_EQ(tag.view(), text);
    EXPECT_EQ(std::string(tag.c_str()), text);  // ends in a zero
    EXPECT_EQ(tag.c_str()[length], '\0');

    AreaTag copy(tag);
    EXPECT_EQ(copy, tag);
    EXPECT_NE(copy.data(), tag.data());
    AreaTag moved(std::move(copy));
    EXPECT_EQ(moved, text);
    EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from tag is empty
    EXPECT_EQ(std::string(copy.c_str()), "");

    // Assignments across the limit both ways, from another tag and from the tag's own text.
    for (const std::string& other : {std::string("SHORT"), std::string(40, 'L'), std::string()}) {
      AreaTag changed(text);
      changed = other;
      EXPECT_EQ(changed, other);
      EXPECT_EQ(std::string(changed.c_str()), other);
      changed = tag;
      EXPECT_EQ(changed, text);
      changed = changed.view().substr(length / 2);
      EXPECT_EQ(changed, text.substr(length / 2));
      AreaTag from_other(other);
      changed = std::move(from_other);
      EXPECT_EQ(changed, other);
    }
    AreaTag self(text);
    const AreaTag& same = self;
    self = same;
    EXPECT_EQ(self, text);
  }
}

// A created area's tag is the caller's text upper-cased, however long.
TEST_F(ModelTest, CreatedTagsOfEveryLengthAreUpperCased) {
  for (const size_t length :
       {size_t{1}, size_t{15}, size_t{16}, AreaTag::INLINE_MAX, AreaTag::INLINE_MAX + 1, size_t{120}}) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += "a.B_z-9"[i % 7];
    text += std::to_string(length);
    std::string upper = text;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    AreaEntry* area = find_or_create_area(config, std::string_view(text), tag_hash(text));
    EXPECT_EQ(area->tag, upper);
    EXPECT_EQ(find_area(config, text), area);
    auto appended = std::make_unique<AreaEntry>();
    appended->tag = "x" + text;
    EXPECT_EQ(append_area(config, std::move(appended))->tag, "X" + upper);
  }
}

TEST_F(ModelTest, BlockDefaultsGoOnlyToNewAreas) {
  std::string old_tag = "OLD";
  AreaEntry* old_area = find_or_create_area(config, old_tag);
  EXPECT_EQ(old_area->group, nullptr);
  EXPECT_EQ(old_area->locks, 0u);

  GroupEntry* group = add_group("FIDO", {2});
  config.BlockGroup = group;
  config.BlockLocks = 0x5;
  std::string new_tag = "new";
  AreaEntry* new_area = find_or_create_area(config, new_tag);
  EXPECT_EQ(new_area->group, group);
  EXPECT_EQ(new_area->locks, 0x5u);

  std::string old_again = "old";
  EXPECT_EQ(find_or_create_area(config, old_again), old_area);
  EXPECT_EQ(old_area->group, nullptr);  // an existing area is returned unchanged
  EXPECT_EQ(old_area->locks, 0u);
}

TEST_F(ModelTest, AppendedAreasAreIndexedAndKeepTheirOrder) {
  std::vector<AreaEntry*> made;
  for (int i = 0; i < 500; ++i) {
    auto record = std::make_unique<AreaEntry>();
    record->tag = "area." + std::to_string(i);
    made.push_back(append_area(config, std::move(record)));
  }
  std::string tag = "mixed";
  AreaEntry* created = find_or_create_area(config, tag);
  ASSERT_EQ(config.AreaList.size(), 501u);
  for (int i = 0; i < 500; ++i) {
    EXPECT_EQ(config.AreaList[i].get(), made[i]);
    EXPECT_EQ(made[i]->tag, "AREA." + std::to_string(i));
    EXPECT_EQ(find_area(config, "Area." + std::to_string(i)), made[i]);  // pointers stay valid
  }
  EXPECT_EQ(config.AreaList.back().get(), created);

  // A second record of a listed tag is kept in the list, but the first stays the one found.
  auto twin = std::make_unique<AreaEntry>();
  twin->tag = "Area.7";
  AreaEntry* second = append_area(config, std::move(twin));
  EXPECT_EQ(config.AreaList.back().get(), second);
  EXPECT_EQ(find_area(config, "AREA.7"), made[7]);
}

TEST_F(ModelTest, AreaOwnAddressIsPrimaryElseFirstOwnAddress) {
  std::string tag = "ECHO";
  AreaEntry* area = find_or_create_area(config, tag);
  EXPECT_EQ(area_own_address(config, *area), addr(0, 0, 0));
  config.AddressList = {addr(2, 280, 1), addr(1, 1, 1)};
  EXPECT_EQ(area_own_address(config, *area), addr(2, 280, 1));
  area->primary = addr(1, 1, 1);
  EXPECT_EQ(area_own_address(config, *area), addr(1, 1, 1));
}

// ---- node insertion --------------------------------------------------------------------

TEST_F(ModelTest, SortedInsertionKeepsTheFeedFirst) {
  const struct {
    AddressNodes before;
    NodeAddress inserted;
    AddressNodes after;
  } cases[] = {
      // Empty list: the node becomes the feed.
      {{}, addr(2, 280, 5), {addr(2, 280, 5)}},
      // Another zone than the feed's, into its own zone's run.
      {{addr(1, 1, 1), addr(2, 250, 5)},
       addr(2, 250, 10),
       {addr(1, 1, 1), addr(2, 250, 5), addr(2, 250, 10)}},
      // A point of the feed goes directly after it.
      {{addr(1, 1, 1), addr(1, 1, 5)}, addr(1, 1, 1, 2), {addr(1, 1, 1), addr(1, 1, 1, 2), addr(1, 1, 5)}},
      {{addr(2, 280, 1), addr(2, 280, 1, 3), addr(2, 280, 2)},
       addr(2, 280, 1, 1),
       {addr(2, 280, 1), addr(2, 280, 1, 1), addr(2, 280, 1, 3), addr(2, 280, 2)}},
      // The feed stays first even though the new node sorts before it.
      {{addr(2, 280, 1)}, addr(1, 100, 1), {addr(2, 280, 1), addr(1, 100, 1)}},
      {{addr(2, 280, 50), addr(2, 280, 10), addr(2, 280, 60)},
       addr(2, 280, 20),
       {addr(2, 280, 50), addr(2, 280, 10), addr(2, 280, 20), addr(2, 280, 60)}},
      {{addr(2, 280, 5)}, addr(2, 280, 1), {addr(2, 280, 5), addr(2, 280, 1)}},
      // Between nodes of the same net.
      {{addr(2, 280, 1), addr(2, 280, 3), addr(2, 280, 7)},
       addr(2, 280, 5),
       {addr(2, 280, 1), addr(2, 280, 3), addr(2, 280, 5), addr(2, 280, 7)}},
      // Past the feed's own net, then by net.
      {{addr(2, 280, 1), addr(2, 280, 2), addr(2, 100, 1), addr(2, 300, 1)},
       addr(2, 200, 1),
       {addr(2, 280, 1), addr(2, 280, 2), addr(2, 100, 1), addr(2, 200, 1), addr(2, 300, 1)}},
      // Other zones: after the feed's zone, in ascending zone order.
      {{addr(2, 280, 1), addr(2, 280, 5), addr(2, 5020, 1), addr(3, 100, 1)},
       addr(1, 1, 1),
       {addr(2, 280, 1), addr(2, 280, 5), addr(2, 5020, 1), addr(1, 1, 1), addr(3, 100, 1)}},
      {{addr(2, 280, 1), addr(2, 280, 5), addr(3, 100, 1)},
       addr(3, 50, 1),
       {addr(2, 280, 1), addr(2, 280, 5), addr(3, 50, 1), addr(3, 100, 1)}},
      {{addr(2, 280, 1), addr(3, 100, 1)}, addr(4, 1, 1), {addr(2, 280, 1), addr(3, 100, 1), addr(4, 1, 1)}},
      // The net search stops at the end of the zone.
      {{addr(1, 1, 1), addr(2, 250, 5), addr(3, 1, 1)},
       addr(2, 300, 1),
       {addr(1, 1, 1), addr(2, 250, 5), addr(2, 300, 1), addr(3, 1, 1)}},
      // Points of another node in ascending order.
      {{addr(2, 280, 1), addr(2, 280, 5), addr(2, 280, 5, 2), addr(2, 280, 5, 9)},
       addr(2, 280, 5, 4),
       {addr(2, 280, 1), addr(2, 280, 5), addr(2, 280, 5, 2), addr(2, 280, 5, 4), addr(2, 280, 5, 9)}},
      {{addr(2, 280, 1), addr(2, 280, 5, 2)},
       addr(2, 280, 5, 7),
       {addr(2, 280, 1), addr(2, 280, 5, 2), addr(2, 280, 5, 7)}},
      // A list out of order is not reordered.
      {{addr(2, 280, 1), addr(2, 280, 9), addr(2, 280, 3)},
       addr(2, 280, 5),
       {addr(2, 280, 1), addr(2, 280, 5), addr(2, 280, 9), addr(2, 280, 3)}},
      // Skipping the feed's net compares the net alone, so a node of another zone with that
      // net number is skipped as well.
      {{addr(2, 280, 1), addr(1, 280, 5)},
       addr(2, 100, 1),
       {addr(2, 280, 1), addr(1, 280, 5), addr(2, 100, 1)}},
      // Duplicates are not looked for.
      {{addr(2, 280, 1), addr(2, 280, 5)},
       addr(2, 280, 5),
       {addr(2, 280, 1), addr(2, 280, 5), addr(2, 280, 5)}},
      {{addr(2, 280, 1)}, addr(2, 280, 1), {addr(2, 280, 1), addr(2, 280, 1)}},
      // Numbers compare unsigned, up to 65535.
      {{addr(2, 280, 1), addr(2, 280, 100)},
       addr(2, 280, 65535),
       {addr(2, 280, 1), addr(2, 280, 100), addr(2, 280, 65535)}},
  };
  for (const auto& c : cases) {
    AreaEntry area;
    set_nodes(config, area, c.before);
    insert_node_sorted(config, area, c.inserted);
    EXPECT_EQ(show(area.nodes()), show(c.after))
        << "inserting " << format_address(c.inserted) << " into " << show(c.before);
  }
}

TEST_F(ModelTest, InsertingAListElementItselfIsSafe) {
  AreaEntry area;
  set_nodes(config, area, {addr(2, 280, 1), addr(2, 280, 5), addr(2, 280, 7)});
  set_nodes(config, area, AddressNodes(area.nodes()));  // full: the insertion reallocates
  insert_node_sorted(config, area, area.nodes()[1]);
  EXPECT_EQ(show(area.nodes()), "2:280/1 2:280/5 2:280/5 2:280/7");
  set_nodes(config, area, AddressNodes(area.nodes()));  // full again
  append_node(config, area, area.nodes()[0]);
  EXPECT_EQ(show(area.nodes()), "2:280/1 2:280/5 2:280/5 2:280/7 2:280/1");
}

// Into any list, in any order: the new node never becomes the feed, and every node that
// was there keeps its place relative to the others.
TEST_F(ModelTest, SortedInsertionNeverMovesExistingNodes) {
  std::mt19937 random(1994);
  const uint16_t pool[] = {0, 1, 2, 3, 280, 65535};
  std::uniform_int_distribution<int> pick(0, 5);
  std::uniform_int_distribution<int> length(1, 10);
  const auto random_address = [&] {
    return addr(pool[pick(random)], pool[pick(random)], pool[pick(random)],
                pick(random) < 3 ? 0 : pool[pick(random)]);
  };
  for (int round = 0; round < 5000; ++round) {
    AreaEntry area;
    for (int i = length(random); i > 0; --i) append_node(config, area, random_address());
    const AddressNodes before = area.nodes();
    const NodeAddress n = random_address();
    insert_node_sorted(config, area, n);
    ASSERT_EQ(area.nodes().size(), before.size() + 1);
    ASSERT_EQ(area.nodes()[0], before[0]);
    // Exactly one position holds the new node with the old list around it.
    bool found = false;
    for (size_t at = 1; at < area.nodes().size() && !found; ++at) {
      AddressNodes without = area.nodes();
      if (without[at] != n) continue;
      without.erase(without.begin() + static_cast<std::ptrdiff_t>(at));
      found = without == before;
    }
    ASSERT_TRUE(found) << "inserting " << format_address(n) << " into " << show(before) << " gave "
                       << show(area.nodes());
  }
}

// Built up by sorted insertion from the feed alone, a list holds after the feed: the feed's
// own points, the other nodes of the feed's net, the feed zone's other nets, then the other
// zones; each part in ascending order. The numbers are chosen so that a net belongs to one
// zone and a node number to one net, as in a real node list of one zone's region.
TEST_F(ModelTest, SortedInsertionBuildsTheFeedFirstOrder) {
  std::mt19937 random(4711);
  std::uniform_int_distribution<int> small(0, 3);
  const auto random_address = [&] {
    const uint16_t zone = static_cast<uint16_t>(1 + small(random));
    const uint16_t net = static_cast<uint16_t>(zone * 100 + small(random));
    const uint16_t node = static_cast<uint16_t>(net * 10 + small(random));
    const uint16_t point = small(random) < 2 ? 0 : static_cast<uint16_t>(small(random));
    return addr(zone, net, node, point);
  };
  for (int round = 0; round < 2000; ++round) {
    const NodeAddress feed = random_address();
    AreaEntry area;
    append_node(config, area, feed);
    for (int i = 0; i < 25; ++i) insert_node_sorted(config, area, random_address());

    AddressNodes expected = area.nodes();
    const auto key = [&](const NodeAddress& a) {
      return std::make_tuple(a.zone != feed.zone, a.zone, a.net != feed.net, a.net, a.node != feed.node,
                             a.node, a.point);
    };
    std::stable_sort(expected.begin() + 1, expected.end(),
                     [&](const NodeAddress& a, const NodeAddress& b) { return key(a) < key(b); });
    ASSERT_EQ(show(area.nodes()), show(expected)) << "feed " << format_address(feed);
  }
}

TEST_F(ModelTest, AppendNodeAddsAtTheEnd) {
  AreaEntry area;
  append_node(config, area, addr(2, 280, 9));
  append_node(config, area, addr(1, 1, 1));
  append_node(config, area, addr(2, 280, 9));
  EXPECT_EQ(show(area.nodes()), "2:280/9 1:1/1 2:280/9");
}

// ---- groups ----------------------------------------------------------------------------

// The index of links must give, for any node, exactly the areas a walk of every area's
// node list finds, in AreaList order, whatever sequence of links and unlinks made them.
TEST_F(ModelTest, AreasLinkedToANodeMatchAWalkOfEveryArea) {
  std::mt19937 random(2026);
  std::vector<AreaEntry*> areas;
  for (int i = 0; i < 40; ++i) {
    std::string tag = "AREA." + std::to_string(i);
    areas.push_back(find_or_create_area(config, tag));
  }
  // A few nodes, so that nodes stand in many lists and some twice in one.
  auto some_node = [&random] {
    return NodeAddress{2, 280, static_cast<uint16_t>(1 + random() % 6), static_cast<uint16_t>(random() % 2)};
  };
  for (int step = 0; step < 4000; ++step) {
    AreaEntry& area = *areas[random() % areas.size()];
    switch (random() % 4) {
      case 0: insert_node_sorted(config, area, some_node()); break;
      case 1: append_node(config, area, some_node()); break;
      case 2:
        if (step % 50 == 0) {
          // A new area, listed once the index is made, with links before and after.
          std::string tag = "NEW." + std::to_string(step);
          AreaEntry* added = find_or_create_area(config, tag);
          append_node(config, *added, some_node());
          areas.push_back(added);
        } else if (step % 7 == 0) {
          set_nodes(config, area, {some_node(), some_node()});
        }
        break;
      default:
        if (!area.nodes().empty()) remove_node(config, area, random() % area.nodes().size());
        break;
    }
    if (step % 97 != 0) continue;
    for (uint16_t node = 1; node <= 6; ++node) {
      for (uint16_t point = 0; point <= 1; ++point) {
        const NodeAddress wanted{2, 280, node, point};
        std::vector<AreaEntry*> walked;
        std::vector<uint32_t> positions;  // once per time the node stands in the list
        for (const auto& listed : config.AreaList) {
          const AddressNodes& nodes = listed->nodes();
          const auto times = std::count(nodes.begin(), nodes.end(), wanted);
          if (times > 0) walked.push_back(listed.get());
          positions.insert(positions.end(), static_cast<size_t>(times),
                           static_cast<uint32_t>(listed->position));
        }
        ASSERT_EQ(walked, areas_linked_to(config, wanted))
            << "step " << step << " node " << format_address(wanted);
        ASSERT_EQ(positions, link_index(config, wanted).of(wanted))
            << "step " << step << " node " << format_address(wanted);
      }
    }
    for (const auto& listed : config.AreaList) {
      const uint64_t feed =
          listed->nodes().empty() ? LinkIndex::NO_FEED : address_key(listed->nodes().front());
      ASSERT_EQ(feed, link_index(config, NodeAddress{}).feed_keys[listed->position])
          << "step " << step << " " << listed->tag;
    }
  }
}

TEST_F(ModelTest, RemovingTheFeedMakesTheNextNodeTheFeed) {
  std::string tag = "ECHO";
  AreaEntry* area = find_or_create_area(config, tag);
  append_node(config, *area, NodeAddress{2, 280, 1, 0});
  append_node(config, *area, NodeAddress{2, 280, 5, 0});
  remove_node(config, *area, 0);
  ASSERT_EQ(1u, area->nodes().size());
  EXPECT_EQ((NodeAddress{2, 280, 5, 0}), area->nodes().front());
  EXPECT_TRUE(areas_linked_to(config, NodeAddress{2, 280, 1, 0}).empty());
  EXPECT_EQ(std::vector<AreaEntry*>{area}, areas_linked_to(config, NodeAddress{2, 280, 5, 0}));
}

TEST_F(ModelTest, GroupsAreFoundByNameWithoutRegardToCase) {
  GroupEntry* fido = add_group("FidoNet", {1, 2});
  GroupEntry* other = add_group("Other", {});
  add_group("FIDONET", {3});
  EXPECT_EQ(find_group_by_name(config, "fidonet"), fido);
  EXPECT_EQ(find_group_by_name(config, "OTHER"), other);
  EXPECT_EQ(find_group_by_name(config, "Oth"), nullptr);
  EXPECT_EQ(find_group_by_name(config, ""), nullptr);
}

TEST_F(ModelTest, FirstGroupNamingAZoneWins) {
  GroupEntry* first = add_group("FIRST", {1, 2});
  GroupEntry* second = add_group("SECOND", {2, 3});
  GroupEntry* full = add_group("FULL", {});
  for (int i = 0; i < GroupEntry::MAX_ZONES; ++i) full->zones[full->zone_count++] = 100 + i;
  full->zone_count = 5;  // only the entries in use count
  EXPECT_EQ(find_group_by_zone(config, 1), first);
  EXPECT_EQ(find_group_by_zone(config, 2), first);
  EXPECT_EQ(find_group_by_zone(config, 3), second);
  EXPECT_EQ(find_group_by_zone(config, 104), full);
  EXPECT_EQ(find_group_by_zone(config, 105), nullptr);
  EXPECT_EQ(find_group_by_zone(config, 0), nullptr);
  EXPECT_EQ(find_group_by_zone(config, 4), nullptr);
}

TEST_F(ModelTest, GroupOfAnUnknownZoneIsWarnedAbout) {
  GroupEntry* group = add_group("FIDO", {2});
  EXPECT_EQ(find_group_by_zone_or_warn(config, 2), group);
  EXPECT_TRUE(logged().empty());
  EXPECT_EQ(find_group_by_zone_or_warn(config, 65535), nullptr);
  EXPECT_EQ(logged(), std::vector<std::string>{"+WARNING: group unknown for zone 65535"});
}

TEST_F(ModelTest, OwnAddressForGroupFallsBackToThePrimaryAddress) {
  config.AddressList = {addr(1, 1, 1), addr(2, 280, 1), addr(2, 280, 2), addr(3, 3, 3)};
  GroupEntry* first = add_group("FIRST", {2});
  GroupEntry* second = add_group("SECOND", {2, 3});
  GroupEntry* third = add_group("THIRD", {2});
  GroupEntry* empty = add_group("EMPTY", {});

  EXPECT_EQ(own_address_for_group(config, *first), addr(2, 280, 1));
  EXPECT_EQ(own_address_for_group(config, *second), addr(3, 3, 3));  // zone 2 is FIRST's
  EXPECT_TRUE(logged().empty());

  EXPECT_EQ(own_address_for_group(config, *third), addr(1, 1, 1));
  EXPECT_EQ(own_address_for_group(config, *empty), addr(1, 1, 1));
  EXPECT_EQ(logged(), (std::vector<std::string>{
                          "+Can't determine own address for group `THIRD'",
                          "+Can't determine own address for group `EMPTY'",
                      }));
}

TEST_F(ModelTest, OwnAddressForGroupWithoutOwnAddresses) {
  GroupEntry* group = add_group("LONE", {2});
  EXPECT_EQ(own_address_for_group(config, *group), addr(0, 0, 0));
  EXPECT_EQ(logged(), std::vector<std::string>{"+Can't determine own address for group `LONE'"});
}

}  // namespace
