// The operator's documentation against the program: the annotated example configuration
// (examples/doc/squish.cfg) reads without a single message and gives the settings its
// comments describe, and the manual page documents every configuration keyword.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "config/address.h"
#include "config/area_tag.h"
#include "config/model.h"
#include "config/reader.h"
#include "tests/test_util.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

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
  DocConfigTest() { set_defaults(config); }
  ~DocConfigTest() override { use_log_settings(nullptr); }
  void SetUp() override {
    testing::internal::CaptureStdout();
    ConfigReader reader(config);
    read_config(reader, kSourceDir + "/examples/doc/squish.cfg");
    screen_ = testing::internal::GetCapturedStdout();
  }

  Config config;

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
  const GroupEntry* fido = find_group_by_name(config, "FIDO");
  const GroupEntry* other = find_group_by_name(config, "OTHERNET");
  ASSERT_NE(fido, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(config.DefaultGroup, fido);

  EXPECT_EQ(fido->zone_count, 6);
  EXPECT_EQ(find_group_by_zone(config, 2), fido);
  EXPECT_EQ(fido->auto_locks.value_or(""), "A");
  EXPECT_EQ(fido->auto_flags.value_or(""), "-$");
  EXPECT_EQ(fido->elist.value_or(""), "/etc/fido/fidonet.lst");
  ASSERT_EQ(fido->uplinks.size(), 1u);
  EXPECT_EQ(fido->uplinks[0].address, addr(2, 280, 1));
  EXPECT_EQ(fido->uplinks[0].password, "UPLINKPW");
  EXPECT_EQ(fido->uplinks[0].list_file, "/etc/fido/uplink-2-280-1.na");
  EXPECT_EQ(fido->uplinks[0].robot_name, "AreaFix");

  EXPECT_EQ(find_group_by_zone(config, 99), other);
  EXPECT_EQ(other->auto_flags.value_or(""), "-$");
  ASSERT_EQ(other->uplinks.size(), 1u);
  EXPECT_EQ(other->uplinks[0].address, addr(99, 1, 1));
  EXPECT_EQ(other->uplinks[0].password, "OTHERUP");
  EXPECT_EQ(other->uplinks[0].robot_name, std::nullopt);
}

TEST_F(DocConfigTest, EchoAreasWithNodesFlagsGroupsAndLocks) {
  const GroupEntry* fido = find_group_by_name(config, "FIDO");
  const GroupEntry* other = find_group_by_name(config, "OTHERNET");
  ASSERT_EQ(config.AreaList.size(), 6u);
  // No area is left for validation to warn about.
  for (const auto& area : config.AreaList) {
    EXPECT_NE(area->group, nullptr) << area->tag;
    EXPECT_FALSE(area->nodes().empty()) << area->tag;
  }

  const AreaEntry* test_area = find_area(config, "fido.test");
  ASSERT_NE(test_area, nullptr);
  EXPECT_EQ(test_area->tag, "FIDO.TEST");
  EXPECT_THAT(texts(test_area->nodes()), ElementsAre("2:280/1", "2:280/5", "2:280/10.1"));
  EXPECT_EQ(test_area->group, fido);
  EXPECT_FALSE(test_area->passthrough);
  EXPECT_EQ(test_area->locks, 0u);

  const AreaEntry* muffin = find_area(config, "MUFFIN");
  ASSERT_NE(muffin, nullptr);
  EXPECT_TRUE(muffin->passthrough);
  EXPECT_THAT(texts(muffin->nodes()), ElementsAre("2:280/1", "2:280/7"));

  const AreaEntry* local = find_area(config, "LOCAL.CHAT");
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->locks, parse_keys(std::string_view("C")));

  // -p gives the area its own address, the base of its node list and its group.
  const AreaEntry* other_chat = find_area(config, "OTHER.CHAT");
  ASSERT_NE(other_chat, nullptr);
  ASSERT_TRUE(other_chat->primary.has_value());
  EXPECT_EQ(*other_chat->primary, addr(99, 1, 50));
  EXPECT_THAT(texts(other_chat->nodes()), ElementsAre("99:1/1", "99:1/2", "99:1/3"));
  EXPECT_EQ(other_chat->group, other);
  EXPECT_EQ(other_chat->locks, parse_keys(std::string_view("B")));

  // Inside #BlockInfo @FIDO B.
  const AreaEntry* priv = find_area(config, "FIDO.PRIVATE");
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

// The text with every run of white space (line ends too) made one blank.
std::string collapse_blanks(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (!blank) out += c;
    else if (!out.empty() && out.back() != ' ') out += ' ';
  }
  return out;
}

// The arguments of a macro line: words, or runs in double quotes that may hold blanks.
std::vector<std::string> macro_arguments(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
    } else if (text[i] == '"') {
      const size_t close = text.find('"', i + 1);
      out.push_back(text.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1));
      i = close == std::string::npos ? text.size() : close + 1;
    } else {
      const size_t blank = std::min(text.find(' ', i), text.size());
      out.push_back(text.substr(i, blank - i));
      i = blank;
    }
  }
  return out;
}

// The text a reader of the page sees, roughly: the macro names taken off (the arguments of
// the font macros that alternate, such as .RB, run together, as they are printed), the
// escapes the page uses turned into their characters and the font changes dropped, and every
// run of white space made one blank.
std::string page_text(const std::string& source) {
  std::string out;
  for (size_t start = 0; start < source.size();) {
    size_t end = source.find('\n', start);
    if (end == std::string::npos) end = source.size();
    const std::string line = source.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] != '.') {
      out += line + ' ';
      continue;
    }
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    const std::string macro = line.substr(1, blank - 1);
    const bool alternating =
        macro.size() == 2 && std::strchr("BIR", macro[0]) && std::strchr("BIR", macro[1]);
    const std::vector<std::string> arguments = macro_arguments(line.substr(blank + 1));
    for (size_t i = 0; i < arguments.size(); ++i) {
      out += arguments[i];
      if (!alternating || i + 1 == arguments.size()) out += ' ';
    }
  }
  const struct {
    const char* escape;
    const char* text;
  } escapes[] = {{"\\(lq", "\""}, {"\\(rq", "\""}, {"\\(ga", "`"}, {"\\(aq", "'"},
                 {"\\(dq", "\""}, {"\\-", "-"},    {"\\fI", ""},   {"\\fB", ""},
                 {"\\fP", ""},    {"\\fR", ""},    {"\\&", ""}};
  std::string plain;
  for (size_t i = 0; i < out.size();) {
    bool replaced = false;
    for (const auto& e : escapes) {
      if (out.compare(i, std::strlen(e.escape), e.escape) == 0) {
        plain += e.text;
        i += std::strlen(e.escape);
        replaced = true;
        break;
      }
    }
    if (!replaced) plain += out[i++];
  }
  return collapse_blanks(plain);
}

// The manual against what the program says: every reason a tag is refused for and the line
// that logs it, CHECK's summary for one problem and for several, and exit bit 0x01 as --help
// gives it (a refused request is answered and sets it too).
TEST(DocManualTest, ShowsTheTextsTheProgramPrints) {
  const std::string page = page_text(test::read_file(kSourceDir + "/doc/tarquel.1"));
  ASSERT_FALSE(page.empty());
  for (const std::string& tag :
       {std::string(), std::string(AREA_TAG_MAX + 1, 'X'), std::string(";A"), std::string("-A"),
        std::string("A B"), std::string("A\x1A"), std::string("A\x7F")}) {
    const char* reason = area_tag_problem(tag);
    ASSERT_NE(nullptr, reason) << printable_tag(tag);
    EXPECT_THAT(page, HasSubstr(std::string("\"") + reason + "\""))
        << "no reason for `" << printable_tag(tag) << "'";
  }
  std::string refusal = INVALID_TAG_TEXT + 1;  // without its severity
  refusal.replace(refusal.find("%s"), 2, "tag");
  refusal.replace(refusal.find("%s"), 2, "reason");
  EXPECT_THAT(page, HasSubstr(refusal));

  EXPECT_THAT(page, HasSubstr("\"No problems found in `file'\""));
  EXPECT_THAT(page, HasSubstr("\"1 problem found in `file'\""));
  EXPECT_THAT(page, HasSubstr("\"3 problems found in `file'\""));

  const test::TempDir dir;
  const test::RunResult help = test::run_program(TARQUEL_BINARY, {"--help"}, dir.path(), {"SQUISH"});
  const std::string usage = collapse_blanks(help.out);
  const size_t bit = usage.find("0x01 ");
  ASSERT_NE(std::string::npos, bit) << help.out;
  const std::string help_bit = usage.substr(bit, usage.find(" 0x02 ") - bit);
  const size_t entry = page.find("0x01 A netmail request");
  ASSERT_NE(std::string::npos, entry);
  const std::string page_bit = page.substr(entry, page.find(" 0x02 ", entry) - entry);
  for (const std::string& said : {help_bit, page_bit}) {
    EXPECT_THAT(said, HasSubstr("taken up for answering, accepted or refused"));
  }
}

}  // namespace
