#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "config/address.h"
#include "config/model.h"
#include "tests/test_model.h"

namespace {

class LinkIndexTest : public ::testing::Test, protected test::TestModel {
 protected:
  // What a walk of every area's node list gives for `node`: each area's position once per time
  // the node stands in its list.
  std::vector<uint32_t> walked(const NodeAddress& node) {
    std::vector<uint32_t> positions;
    for (const auto& area : config.AreaList) {
      const AddressNodes& nodes = area->nodes();
      const auto times = std::count(nodes.begin(), nodes.end(), node);
      positions.insert(positions.end(), static_cast<size_t>(times), static_cast<uint32_t>(area->position));
    }
    return positions;
  }
};

// Areas whose nodes are still kept as text, changed by the node operations while some
// addresses are wanted and others are not: an address asked for later (and one wanted ahead
// but asked for only later) gets the same list as a walk of every area, and so does one
// whose list was kept in step all along.
TEST_F(LinkIndexTest, AddressesAskedForLaterGetTheListsOfAWalk) {
  std::mt19937 random(2027);
  // The words of the lines, kept for the run as the configuration text is.
  std::vector<std::string> words;
  words.reserve(60);
  const auto some_node = [&random] {
    return NodeAddress{2, 280, static_cast<uint16_t>(1 + random() % 8), static_cast<uint16_t>(random() % 2)};
  };
  for (int i = 0; i < 60; ++i) {
    std::string tag = "AREA." + std::to_string(i);
    AreaEntry* area = find_or_create_area(config, tag);
    std::string line;
    for (int k = 0; k < 6; ++k) line += format_address(some_node()) + " ";
    words.push_back(line);
    const NodeText text{words.back(), NodeAddress{2, 280, 50, 0}, true, i % 2 == 0};
    defer_node_text(config, *area, text,
                    parse_address(words.back().substr(0, words.back().find(' ')), nullptr));
  }
  std::vector<NodeAddress> nodes;
  for (uint16_t node = 1; node <= 8; ++node) {
    for (uint16_t point = 0; point <= 1; ++point) nodes.push_back(NodeAddress{2, 280, node, point});
  }
  want_links(config, nodes[1]);  // wanted ahead, asked for at the end
  size_t asked = 0;
  for (int step = 0; step < 3000; ++step) {
    AreaEntry& area = *config.AreaList[random() % config.AreaList.size()];
    switch (random() % 4) {
      case 0: insert_node_sorted(config, area, some_node()); break;
      case 1: append_node(config, area, some_node()); break;
      case 2:
        if (step % 7 == 0) set_nodes(config, area, {some_node(), some_node()});
        break;
      default:
        if (!area.nodes().empty()) remove_node(config, area, random() % area.nodes().size());
        break;
    }
    if (step % 300 != 0) continue;
    // One more address asked for at each check (the second one last), the earlier ones again.
    if (asked < nodes.size()) ++asked;
    for (size_t i = 0; i < asked; ++i) {
      const NodeAddress node = nodes[i == 1 ? nodes.size() - 1 : i == nodes.size() - 1 ? 1 : i];
      ASSERT_EQ(walked(node), link_index(config, node).of(node))
          << "step " << step << " node " << format_address(node);
    }
  }
  for (const NodeAddress& node : nodes) ASSERT_EQ(walked(node), link_index(config, node).of(node));
  for (const auto& area : config.AreaList) {
    const uint64_t feed = area->nodes().empty() ? LinkIndex::NO_FEED : address_key(area->nodes().front());
    EXPECT_EQ(feed, link_index(config, nodes[0]).feed_keys[area->position]) << area->tag;
  }
}

// Addresses wanted ahead get their lists in the first pass; one asked for afterwards gets its
// own, and lists made before are not made twice.
TEST_F(LinkIndexTest, WantedAddressesAreMadeInOnePass) {
  std::string tag = "ECHO";
  AreaEntry* area = find_or_create_area(config, tag);
  append_node(config, *area, NodeAddress{2, 280, 1, 0});
  append_node(config, *area, NodeAddress{2, 280, 2, 0});
  append_node(config, *area, NodeAddress{2, 280, 1, 0});
  want_links(config, NodeAddress{2, 280, 1, 0});
  want_links(config, NodeAddress{2, 280, 2, 0});
  const LinkIndex& index = link_index(config, NodeAddress{2, 280, 1, 0});
  EXPECT_TRUE(index.pending.empty());
  EXPECT_EQ((std::vector<uint32_t>{0, 0}), index.of(NodeAddress{2, 280, 1, 0}));
  EXPECT_EQ((std::vector<uint32_t>{0}), index.of(NodeAddress{2, 280, 2, 0}));
  // Wanted twice, made once.
  want_links(config, NodeAddress{2, 280, 2, 0});
  EXPECT_TRUE(index.pending.empty());
  EXPECT_EQ(std::vector<AreaEntry*>{area}, areas_linked_to(config, NodeAddress{2, 280, 2, 0}));
  EXPECT_TRUE(areas_linked_to(config, NodeAddress{2, 280, 3, 0}).empty());
  EXPECT_EQ(3u, index.lists.size());
}

// Many areas, several lines of words each (some kept as text, some made into lists), and a
// pass for a few, a few hundred and a few thousand addresses: the last too many for a table
// where each has a slot of its own. Every list equals a walk of every area, twice a node in
// one area included.
TEST_F(LinkIndexTest, PassesForFewAndManyAddressesGetTheListsOfAWalk) {
  for (const size_t wanted : {size_t{3}, size_t{300}, size_t{2500}}) {
    test::TestModel model;
    std::mt19937 random(static_cast<uint32_t>(wanted));
    std::vector<std::string> words;
    words.reserve(400);
    const auto some_node = [&random] {
      return NodeAddress{2, static_cast<uint16_t>(280 + random() % 4), static_cast<uint16_t>(random() % 1000),
                         static_cast<uint16_t>(random() % 5 == 0 ? 1 : 0)};
    };
    for (int i = 0; i < 200; ++i) {
      std::string tag = "AREA." + std::to_string(i);
      AreaEntry* area = find_or_create_area(model.config, tag);
      for (int line = 0; line < 1 + i % 2; ++line) {
        std::string text;
        for (int k = 0; k < 40; ++k) text += format_address(some_node()) + " ";
        words.push_back(text);
        defer_node_text(model.config, *area,
                        NodeText{words.back(), NodeAddress{2, 280, 50, 0}, true, i % 3 == 0},
                        parse_address(words.back().substr(0, words.back().find(' ')), nullptr));
      }
      if (i % 5 == 0) area->nodes();  // made into a list
    }
    std::vector<NodeAddress> nodes;
    for (uint16_t net = 280; net < 284 && nodes.size() < wanted; ++net) {
      for (uint16_t node = 0; node < 1000 && nodes.size() < wanted; ++node)
        nodes.push_back(NodeAddress{2, net, node, 0});
    }
    for (const NodeAddress& node : nodes) want_links(model.config, node);
    for (const NodeAddress& node : nodes) {
      const LinkIndex& index = link_index(model.config, node);
      std::vector<uint32_t> positions;
      for (const auto& area : model.config.AreaList) {
        for (const NodeAddress& linked : area->nodes()) {
          if (linked == node) positions.push_back(static_cast<uint32_t>(area->position));
        }
      }
      ASSERT_EQ(positions, index.of(node)) << wanted << " wanted, " << format_address(node);
    }
  }
}

}  // namespace
