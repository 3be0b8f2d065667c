// The operator's documentation against the program: the annotated example configuration
// (examples/doc/squish.cfg) reads without a single message and gives the settings its
// comments describe, and the manual page documents every configuration keyword.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "config/address.h"
#include "config/model.h"
#include "config/reader.h"
#include "run/run_state.h"
#include "tests/test_util.h"

namespace {

using ::testing::ElementsAre;

const std::string kSourceDir = TARQUEL_SOURCE_DIR;

NodeAddress addr(uint16_t zone, uint16_t net, uint16_t node, uint16_t point = 0) {
  return NodeAddress{zone, net, node, point};
}

// Printable form, so that a failing comparison shows addresses.
std::vector<std::string> texts(const AddressNodes& nodes) {
  std::vector<std::string> out;
  for (const NodeAddress& a : nodes) out.push_back(format_address(a));
  return out;
}

class DocConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_run_state();
    testing::internal::CaptureStdout();
    read_config(kSourceDir + "/examples/doc/squish.cfg");
    screen_ = testing::internal::GetCapturedStdout();
  }
  void TearDown() override { reset_run_state(); }

  const UserEntry* user_at(const NodeAddress& address) const {
    for (const auto& user : config.UserList) {
      if (!user->addresses.empty() && user->addresses.front() == address) return user.get();
    }
    return nullptr;
  }

  std::string screen_;
};

// Every message (warning, unknown directive, bad flag, illegal key) is shown on the screen,
// so an empty screen means the file was read without any.
TEST_F(DocConfigTest, ReadsWithoutAnyMessage) { EXPECT_EQ(screen_, ""); }

TEST_F(DocConfigTest, OwnAddressesNetmailAndGeneralSettings) {
  EXPECT_THAT(texts(config.AddressList), ElementsAre("2:280/50", "99:1/50"));
  ASSERT_TRUE(config.NetmailPath.has_value());
  EXPECT_EQ(*config.NetmailPath, "/var/spool/fido/msg/netmail/");
  EXPECT_EQ(config.NetmailType, 1);

  EXPECT_EQ(config.Sysop.value_or(""), "John Doe");
  // The App form, cut at its comment, and #LogLevel overriding Squish's earlier LogLevel.
  EXPECT_EQ(config.LogFile.value_or(""), "/var/log/fido/tarquel.log");
  EXPECT_EQ(config.LogLevel, 3);
  EXPECT_THAT(config.AliasList, ElementsAre("Tarquel", "EchoMgr"));
  EXPECT_EQ(config.HelpText.value_or(""), "/etc/fido/tarquel.hlp");
  EXPECT_FALSE(config.HelpFile.has_value());
  EXPECT_TRUE(config.KillRequests);
  EXPECT_EQ(config.MsgFlag, 0x0081);  // Private Kill; the local bit comes with validation
  EXPECT_EQ(config.FileFlag, 0x0081);
  EXPECT_EQ(config.MsgSize, 16 * 1024 - 20);
  EXPECT_EQ(config.Forward, parse_keys(std::string_view("A")));
  EXPECT_EQ(config.RescanLock, parse_keys(std::string_view("B")));
  EXPECT_EQ(config.NotifyInclude, parse_keys(std::string_view("A")));
  EXPECT_EQ(config.Query, 0u);
  EXPECT_TRUE(config.IncludeList);
  EXPECT_EQ(config.CreatePath.value_or(""), "/var/spool/fido/msg");
  EXPECT_TRUE(config.KillPass);
  EXPECT_EQ(config.NodeFormat, NODE_FORMAT_SHORT);
  EXPECT_TRUE(config.Sort);
  EXPECT_FALSE(config.IncludePoints);
  EXPECT_EQ(config.MaxLineLength, 240);
  EXPECT_EQ(config.RescanFile.value_or(""), "/var/spool/fido/tqrescan.sh");
  EXPECT_FALSE(config.RescanCmd.has_value());
}

TEST_F(DocConfigTest, UsersInBothForms) {
  ASSERT_EQ(config.UserList.size(), 4u);

  const UserEntry* anna = user_at(addr(2, 280, 5));
  ASSERT_NE(anna, nullptr);
  EXPECT_EQ(anna->password, "SECRET5");
  EXPECT_EQ(anna->name, "Anna Smith");
  EXPECT_EQ(anna->keys, parse_keys(std::string_view("ABC")));

  const UserEntry* bob = user_at(addr(2, 280, 7));
  ASSERT_NE(bob, nullptr);
  EXPECT_THAT(texts(bob->addresses), ElementsAre("2:280/7", "99:1/2"));
  EXPECT_EQ(bob->name, "Bob Jones");
  EXPECT_EQ(bob->keys, parse_keys(std::string_view("AB")));

  const UserEntry* carl = user_at(addr(2, 280, 10, 1));  // from #Password
  ASSERT_NE(carl, nullptr);
  EXPECT_EQ(carl->password, "POINTPW");

  const UserEntry* dora = user_at(addr(99, 1, 3));  // from the App form
  ASSERT_NE(dora, nullptr);
  EXPECT_EQ(dora->password, "OTHERPW");
  EXPECT_EQ(dora->name, "Dora Other");
}

TEST_F(DocConfigTest, GroupsInBothForms) {
  ASSERT_EQ(config.GroupList.size(), 2u);
  const GroupEntry* fido = find_group_by_name("FIDO");
  const GroupEntry* other = find_group_by_name("OTHERNET");
  ASSERT_NE(fido, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(config.DefaultGroup, fido);

  EXPECT_EQ(fido->zone_count, 6);
  EXPECT_EQ(find_group_by_zone(2), fido);
  EXPECT_EQ(fido->auto_locks.value_or(""), "A");
  EXPECT_EQ(fido->auto_flags.value_or(""), "-$");
  EXPECT_EQ(fido->elist.value_or(""), "/etc/fido/fidonet.lst");
  ASSERT_EQ(fido->uplinks.size(), 1u);
  EXPECT_EQ(fido->uplinks[0].address, addr(2, 280, 1));
  EXPECT_EQ(fido->uplinks[0].password, "UPLINKPW");
  EXPECT_EQ(fido->uplinks[0].list_file, "/etc/fido/uplink-2-280-1.na");
  EXPECT_EQ(fido->uplinks[0].robot_name, "AreaFix");

  EXPECT_EQ(find_group_by_zone(99), other);
  EXPECT_EQ(other->auto_flags.value_or(""), "-$");
  ASSERT_EQ(other->uplinks.size(), 1u);
  EXPECT_EQ(other->uplinks[0].address, addr(99, 1, 1));
  EXPECT_EQ(other->uplinks[0].password, "OTHERUP");
  EXPECT_EQ(other->uplinks[0].robot_name, std::nullopt);
}

TEST_F(DocConfigTest, EchoAreasWithNodesFlagsGroupsAndLocks) {
  const GroupEntry* fido = find_group_by_name("FIDO");
  const GroupEntry* other = find_group_by_name("OTHERNET");
  ASSERT_EQ(config.AreaList.size(), 6u);
  // No area is left for validation to warn about.
  for (const auto& area : config.AreaList) {
    EXPECT_NE(area->group, nullptr) << area->tag;
    EXPECT_FALSE(area->nodes().empty()) << area->tag;
  }

  const AreaEntry* test_area = find_area("fido.test");
  ASSERT_NE(test_area, nullptr);
  EXPECT_EQ(test_area->tag, "FIDO.TEST");
  EXPECT_THAT(texts(test_area->nodes()), ElementsAre("2:280/1", "2:280/5", "2:280/10.1"));
  EXPECT_EQ(test_area->group, fido);
  EXPECT_FALSE(test_area->passthrough);
  EXPECT_EQ(test_area->locks, 0u);

  const AreaEntry* muffin = find_area("MUFFIN");
  ASSERT_NE(muffin, nullptr);
  EXPECT_TRUE(muffin->passthrough);
  EXPECT_THAT(texts(muffin->nodes()), ElementsAre("2:280/1", "2:280/7"));

  const AreaEntry* local = find_area("LOCAL.CHAT");
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->locks, parse_keys(std::string_view("C")));

  // -p gives the area its own address, the base of its node list and its group.
  const AreaEntry* other_chat = find_area("OTHER.CHAT");
  ASSERT_NE(other_chat, nullptr);
  ASSERT_TRUE(other_chat->primary.has_value());
  EXPECT_EQ(*other_chat->primary, addr(99, 1, 50));
  EXPECT_THAT(texts(other_chat->nodes()), ElementsAre("99:1/1", "99:1/2", "99:1/3"));
  EXPECT_EQ(other_chat->group, other);
  EXPECT_EQ(other_chat->locks, parse_keys(std::string_view("B")));

  // Inside #BlockInfo @FIDO B.
  const AreaEntry* priv = find_area("FIDO.PRIVATE");
  ASSERT_NE(priv, nullptr);
  EXPECT_EQ(priv->group, fido);
  EXPECT_EQ(priv->locks, parse_keys(std::string_view("B")));
  // The block ended: nothing carries over.
  EXPECT_EQ(config.BlockGroup, nullptr);
  EXPECT_EQ(config.BlockLocks, 0u);
}

// The manual page has an entry (a bold term) for every keyword the reader knows.
TEST(DocManualTest, DocumentsEveryConfigurationKeyword) {
  const std::string page = test::read_file(kSourceDir + "/doc/tarquel.1");
  ASSERT_FALSE(page.empty());
  for (const KeywordEntry& keyword : KeywordTable) {
    const std::string word = keyword.text;
    const bool listed = page.find("\n.BI " + word + " ") != std::string::npos ||
                        page.find("\n.B " + word + "\n") != std::string::npos;
    EXPECT_TRUE(listed) << "no entry for " << word;
  }
}

}  // namespace
