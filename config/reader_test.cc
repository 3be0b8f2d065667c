#include "config/reader.h"

#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/exit.h"
#include "base/log.h"
#include "config/address.h"
#include "config/command_args.h"
#include "config/model.h"
#if !defined(_WIN32)
#include "tests/faulty_file_system.h"  // of the POSIX seam
#endif
#include "tests/model_fixture.h"
#include "tests/test_util.h"

namespace {

using test::addr;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string show(const AddressNodes& list) { return test::texts(list); }

// Configuration files written into a fresh directory and read with read_config; what the
// reader shows on the screen is captured.
class ReaderTest : public ::testing::Test {
 protected:
  ReaderTest() { fresh(); }
  ~ReaderTest() override {
    close_log();
    use_log_settings(nullptr);
    use_exit_flags(nullptr);
  }
  void TearDown() override { set_exit_function(nullptr); }
  // A new run's model, command line and reader, in place of the ones before.
  void fresh() {
    reader_.reset();
    close_log();
    config = Config{};
    set_defaults(config);
    use_exit_flags(&exit_flags);
    command_line = CommandLine{};
    reader_ = std::make_unique<ConfigReader>(config);
  }
  ConfigReader& reader() { return *reader_; }
  // Validation as a run does it, without the opening of the netmail area between its halves
  // (which the reply writer does).
  void validate() {
    check_address_and_netmail(config);
    validate_config(config, command_line);
  }
  // A node named on the command line, as the command line takes it.
  void add_node_argument(const std::string& argument) {
    if (argument == "*") {
      command_line.nodes.clear();
      command_line.all_nodes = true;
      return;
    }
    command_line.nodes.push_back(new_node_request(argument, nullptr));
  }

  std::string path(const std::string& name = "SQUISH.CFG") const { return dir_.file(name); }
  // "(<file>:  12)": how every configuration message names its place.
  std::string at(int line, const std::string& name = "SQUISH.CFG") const {
    char number[16];
    std::snprintf(number, sizeof number, "%3d", line);
    return "(" + path(name) + ": " + number + ")";
  }
  // Writes the file, reads it, and returns what was shown.
  std::string read(const std::string& text, const std::string& name = "SQUISH.CFG") {
    test::write_file(path(name), text);
    testing::internal::CaptureStdout();
    read_config(reader(), path(name));
    return testing::internal::GetCapturedStdout();
  }
  // The lines needed for validation to open a *.MSG netmail area.
  std::string netmail_lines() {
    test::make_dir(dir_.file("net"));
    return "Address 2:280/50\nNetArea NETMAIL " + dir_.file("net") + "\n";
  }

  test::TempDir dir_;
  uint16_t exit_flags = 0;
  Config config;
  CommandLine command_line;
  std::unique_ptr<ConfigReader> reader_;
};

// The screen echo goes to stderr in the dying child, where the death test reads it.
void read_in_child(ConfigReader& reader, const std::string& file) {
  test::screen_to_stderr();
  read_config(reader, file);
  std::exit(0);
}
void validate_in_child(Config& config, CommandLine& command_line) {
  test::screen_to_stderr();
  check_address_and_netmail(config);
  validate_config(config, command_line);
  std::exit(0);
}

// A regular expression that matches `text` literally.
std::string literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::strchr("\\^$.|?*+()[]{}", c)) out += '\\';
    out += c;
  }
  return out;
}

TEST(PrepareLineTest, CommentsBlankLinesAndAppLines) {
  const struct {
    const char* line;
    const char* text;  // null: passed over
  } cases[] = {
      {"   \t \n", nullptr},
      {"\n", nullptr},
      {"\r\n", nullptr},
      {"", nullptr},
      {"  ; EchoArea OLD x 1:1/1\n", nullptr},
      {"App Other Sysop Joe\n", nullptr},
      {"Application stuff\n", nullptr},
      {"  \tEchoArea A p 1:1/1 ; not a comment\n", "EchoArea A p 1:1/1 ; not a comment\n"},
      {"app tarquel Sysop Joe Bloggs ; note\n", "#Sysop Joe Bloggs "},
      {"APP\tTARQUEL\t  #NotPrefixed\n", "##NotPrefixed\n"},
      {"AppTarquel LogLevel 3\n", "#LogLevel 3\n"},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> got = prepare_line(c.line);
    if (c.text == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.line;
    } else {
      EXPECT_EQ(got.value_or("<none>"), c.text) << c.line;
    }
  }
}

TEST(KeywordIndexTest, FirstPrefixInTableOrder) {
  const struct {
    const char* word;
    int index;
  } cases[] = {
      {"#Sysop", 0},    {"#SYSOPS", 0},    {"#SaveRequests", 9}, {"#SaveRequest", 10},
      {"#Password", 4}, {"#User", 30},     {"#LogLevel", 1},     {"LogLevel", 42},
      {"loglevel", 42}, {"EchoAreas", 41}, {"echoarea", 41},     {"NetArea", 40},
      {"Address", 39},  {"#BlockEnd", 38}, {"#Frobnicate", -1},  {"Origin", -1},
      {"#Sys", -1},     {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(keyword_index(c.word), c.index) << c.word;
}

TEST_F(ReaderTest, UnknownDirectiveIsShownWithFileAndLine) {
  std::string text;
  for (int i = 1; i < 12; ++i) text += "; comment\n";
  text += "#Frobnicate now\nOrigin Some words\n";
  EXPECT_EQ(read(text), "Unrecognised Tarquel Instruction: `Frobnicate' " + at(12) + "\n");
}

TEST_F(ReaderTest, AppLineSetsTheSysopAsTheDirectiveDoes) {
  read("app tarquel Sysop John  Smith\n");
  EXPECT_EQ(config.Sysop, "John  Smith");  // blanks after the first word stay as written
  read("App Tarquel Sysop John Smith\n#Sysop\tJane\tQ  Public ; x\n");
  EXPECT_EQ(config.Sysop, "Jane Q  Public ; x");  // a tab becomes one blank
}

TEST_F(ReaderTest, EchoAreaFlagsAndNodes) {
  read(
      "Address 2:280/50\n"
      "EchoArea MUFFIN c:\\msg\\muffin -$ -0 2:280/1 5 10.1\n"
      "EchoArea muffin c:\\msg\\muffin 2:280/3\n"
      "EchoArea PLAIN p 2:280/9\n");
  ASSERT_EQ(config.AreaList.size(), 2u);
  const AreaEntry* muffin = find_area(config, "Muffin");
  ASSERT_NE(muffin, nullptr);
  EXPECT_EQ(muffin->tag, "MUFFIN");
  EXPECT_TRUE(muffin->passthrough);
  EXPECT_FALSE(muffin->primary.has_value());
  // Two lines give one area with the nodes of both, sorted after the feed.
  EXPECT_EQ(show(muffin->nodes()), "2:280/1 2:280/3 2:280/5 2:280/10.1");
  EXPECT_EQ(muffin->state, AREA_UNCHANGED);
  EXPECT_FALSE(find_area(config, "PLAIN")->passthrough);
}

TEST_F(ReaderTest, EchoAreaWithoutPathStillGetsItsGroup) {
  read("Address 2:280/50\n#Group Fido\n#Zones 2\n#EndGroup\nEchoArea BARE\n");
  const AreaEntry* bare = find_area(config, "BARE");
  ASSERT_NE(bare, nullptr);
  EXPECT_TRUE(bare->nodes().empty());
  EXPECT_EQ(bare->group, find_group_by_name(config, "Fido"));
}

TEST_F(ReaderTest, EchoAreaNodesInArrivalOrderWithoutSort) {
  read("Address 2:280/50\n#Sort off\nEchoArea A p 2:280/9 3 1:1/1 .2\n");
  EXPECT_EQ(show(find_area(config, "A")->nodes()), "2:280/9 2:280/3 1:1/1 1:1/1.2");
}

TEST_F(ReaderTest, PrimaryFlagTakesItsZoneFromTheMatchingOwnAddress) {
  EXPECT_EQ(read("Address 2:1/2 3:1/2\nEchoArea A p -p1/2 3\n"), "");
  const AreaEntry* area = find_area(config, "A");
  ASSERT_TRUE(area->primary.has_value());
  EXPECT_EQ(*area->primary, addr(2, 1, 2));
  EXPECT_EQ(show(area->nodes()), "2:1/3");

  // No own address with that net and node: shown, zone stays 0; a later -p replaces it.
  EXPECT_EQ(read("EchoArea B p -P7/7 -x 1:1/1\n"), "Primary address does not match any AKA (area `B')\n");
  EXPECT_EQ(*find_area(config, "B")->primary, addr(0, 7, 7));
  read("EchoArea B p -p3:1/2\n");
  EXPECT_EQ(*find_area(config, "B")->primary, addr(3, 1, 2));

  // The same -p on lines one after another: the same address, the message for each area, and
  // an own address read between them counts.
  EXPECT_EQ(read("EchoArea C p -p7/7\nEchoArea D p -p7/7\n"),
            "Primary address does not match any AKA (area `C')\n"
            "Primary address does not match any AKA (area `D')\n");
  EXPECT_EQ(*find_area(config, "D")->primary, addr(0, 7, 7));
  EXPECT_EQ(read("EchoArea E p -p7/7\nAddress 4:7/7\nEchoArea F p -p7/7\n"),
            "Primary address does not match any AKA (area `E')\n");
  EXPECT_EQ(*find_area(config, "E")->primary, addr(0, 7, 7));
  EXPECT_EQ(*find_area(config, "F")->primary, addr(4, 7, 7));
}

TEST_F(ReaderTest, FlagAfterTheFirstNodeIsAnAddressError) {
  test::write_file(path(), "Address 2:280/50\nEchoArea A p 2:280/1 -0\n");
  EXPECT_EXIT(read_in_child(reader(), path()), ::testing::ExitedWithCode(128),
              "Illegal char `-' in address `-0'\n");
}

TEST_F(ReaderTest, NetAreaFirstLineOnlyAndTypeFlags) {
  const struct {
    const char* line;
    const char* path;
    uint16_t type;
  } cases[] = {
      {"NetArea NETMAIL /mail/net\n", "/mail/net/", 1},
      {"NetArea NETMAIL c:\\mail\\net\\\n", "c:\\mail\\net\\", 1},
      {"NetArea NETMAIL /mail/net -$ -f\n", "/mail/net", 2},
      {"NetArea NETMAIL /mail/net -F\n", "/mail/net/", 1},
      {"NetArea NETMAIL /mail/net -0\n", "/mail/net/", 1},
      {"NetArea NETMAIL /mail/net $\n", "/mail/net/", 1},
  };
  for (const auto& c : cases) {
    fresh();
    read(std::string(c.line) + "NetArea OTHER /other -$\n");
    EXPECT_EQ(config.NetmailPath.value_or("<none>"), c.path) << c.line;
    EXPECT_EQ(config.NetmailType, c.type) << c.line;
  }
  // A path given by -N comes first: no NetArea line changes it.
  set_defaults(config);
  config.NetmailPath = "/from/switch/";
  config.NetmailType = 1;
  read("NetArea NETMAIL /mail/net -$\n");
  EXPECT_EQ(config.NetmailPath, "/from/switch/");
  EXPECT_EQ(config.NetmailType, 1);
}

TEST_F(ReaderTest, AddressLinesAndComments) {
  read("Address 2:280/50 2:280/50.1 ; 3:3/3\nAddress 1:1/1 .7\n");
  EXPECT_EQ(show(config.AddressList), "2:280/50 2:280/50.1 1:1/1 2:280/50.7");
}

TEST_F(ReaderTest, SettingDirectives) {
  const std::string shown = read(
      "#SaveRequests ON\n"
      "#KillPass off\n"
      "#IncludeList yes\n"
      "#CreatePath /first\n"
      "#CreatePath\n"  // already set: the line is passed over, no message
      "#CreatePath /second\n"
      "#MaxLineLength 65537\n"
      "#MsgSize 16\n"
      "#MsgFlag Crash hold X private ; kill\n"
      "#FileFlag k\n"
      "#NodeFormat LONG\n"
      "#NodeFormat SHORT\n"
      "#NodeFormat\n"
      "#Sort Offline\n"
      "#IncludePoints\n"
      "#Alias Areafix\n"
      "#Alias areamgr\n"
      "#Header hdr.TXT\n"
      "#RescanCmd squish   in out\tsquash -f%s\n"
      "#Query a-c\n");
  EXPECT_EQ(shown, "Bad flag for #MsgFlag [X] " + at(9) + "\n" +
                       "NodeFormat requires parameter (SHORT/BRIEF/LONG) " + at(13) + "\n");
  EXPECT_FALSE(config.KillRequests);
  EXPECT_FALSE(config.KillPass);
  EXPECT_TRUE(config.IncludeList);
  EXPECT_EQ(config.CreatePath, "/first");
  EXPECT_EQ(config.MaxLineLength, 1);
  EXPECT_EQ(config.MsgSize, 16364);
  EXPECT_EQ(config.MsgFlag, 0x0203);
  EXPECT_EQ(config.FileFlag, 0x0080);
  EXPECT_EQ(config.NodeFormat, NODE_FORMAT_LONG);
  EXPECT_FALSE(config.Sort);
  EXPECT_TRUE(config.IncludePoints);
  EXPECT_THAT(config.AliasList, ElementsAre("Tarquel", "Areafix", "areamgr"));
  EXPECT_EQ(config.Header, "hdr.TXT");
  EXPECT_EQ(config.RescanCmd, "squish   in out squash -f%s");
  EXPECT_EQ(config.Query, 0x7u);

  // A text of several words longer than 155 characters is kept whole.
  const std::string command = "rescan.exe " + std::string(200, 'r') + " %s";
  read("#RescanCmd " + command + "\n");
  EXPECT_EQ(config.RescanCmd, command);

  read("#SaveRequest OFF\n#IncludeList off\n#NodeFormat brief\n");
  EXPECT_TRUE(config.KillRequests);
  EXPECT_FALSE(config.IncludeList);
  EXPECT_EQ(config.NodeFormat, NODE_FORMAT_BRIEF);
}

TEST_F(ReaderTest, SaveSentWarnsOnTheConsoleEitherWay) {
  const char* warning = "WARNING! `SaveSent' is superceded by MSGFLAG and/or FILEFLAG\n";
  EXPECT_EQ(read("#SaveSent ON\n"), warning);
  EXPECT_EQ(config.MsgFlag, 0);
  EXPECT_EQ(read("#SaveSent OFF\n"), warning);
  EXPECT_EQ(config.MsgFlag, 0x0080);
}

TEST_F(ReaderTest, LogLevels) {
  EXPECT_EQ(read("#LogLevel 9\n"), "Bad parameter for #LogLevel " + at(1) + "\n");
  EXPECT_EQ(config.LogLevel, 1);
  set_defaults(config);
  read("LogLevel 2\n#LogLevel 4\nLogLevel 5\n");  // Squish's level only until ours is set
  EXPECT_EQ(config.LogLevel, 4);
  set_defaults(config);
  EXPECT_EQ(read("\n#LogLevel\n"), "Missing parameter for #LogLevel " + at(2) + "\n");
  EXPECT_EQ(config.LogLevel, 1);  // only logged: the run goes on
  set_defaults(config);
  EXPECT_EQ(read("LogLevel 3 \n"), "");
  EXPECT_EQ(config.LogLevel, 3);
}

TEST_F(ReaderTest, UserLines) {
  read(
      "Address 2:280/50\n"
      "#User 2:280/1 Secret @2:280/77 #Night_Owl AB\n"
      "#Password 7.1 pw ab-d 1\n"
      "#User 2:280/9 x @2:280/7.5\n");
  ASSERT_EQ(config.UserList.size(), 3u);
  const UserEntry& owl = *config.UserList[0];
  EXPECT_EQ(show(owl.addresses), "2:280/1 2:280/77");
  EXPECT_EQ(owl.password, "Secret");
  EXPECT_EQ(owl.name, "Night Owl");
  EXPECT_EQ(owl.keys, 0x3u);
  const UserEntry& point = *config.UserList[1];
  EXPECT_EQ(show(point.addresses), "2:280/7.1");  // parsed with the primary address
  EXPECT_EQ(point.keys, 1u << 26);                // a later key word replaces the earlier one
  EXPECT_EQ(point.name, "SysOp");
  EXPECT_EQ(show(config.UserList[2]->addresses), "2:280/9 2:280/7.5");
}

TEST_F(ReaderTest, GroupsZonesAndUplinks) {
  std::string zones = "#Zones";
  for (int z = 1; z <= 33; ++z) zones += " " + std::to_string(z);
  // 33 zones: 32 stored, one message; a further #Zones line for the full group: the same
  // message, nothing stored.
  const std::string shown = read("#Group Fido *\n" + zones + "\n#Zones 99\n#AutoLocks AB\n" +
                                 "#AutoFlags -$_-0\n#EList fido.lst\n"
                                 "#Uplink 2:280/1 upw fido.na\n#Group Other\n#Zones 40 41\n"
                                 "#EndGroup\n");
  EXPECT_EQ(shown, "Maximum number of zones (32) reached in group `Fido' " + at(2) + "\n" +
                       "Maximum number of zones (32) reached in group `Fido' " + at(3) + "\n");
  ASSERT_EQ(config.GroupList.size(), 2u);
  const GroupEntry& fido = *config.GroupList[0];
  EXPECT_EQ(config.DefaultGroup, &fido);
  EXPECT_EQ(fido.zone_count, 32);
  EXPECT_EQ(fido.zones[31], 32);
  EXPECT_EQ(fido.auto_locks, "AB");
  EXPECT_EQ(fido.auto_flags, "-$ -0");
  EXPECT_EQ(fido.elist, "fido.lst");
  ASSERT_EQ(fido.uplinks.size(), 1u);
  EXPECT_EQ(fido.uplinks[0].address, addr(2, 280, 1));
  EXPECT_EQ(fido.uplinks[0].password, "upw");
  EXPECT_EQ(fido.uplinks[0].list_file, "fido.na");
  EXPECT_EQ(config.GroupList[1]->zone_count, 2);
  EXPECT_EQ(find_group_by_zone(config, 99), nullptr);
  EXPECT_EQ(find_group_by_zone(config, 40), config.GroupList[1].get());
}

// The fourth word of #Uplink names the uplink's area manager as #User names a user; a line
// without it, or with a fourth word that is no name word, has no robot name.
TEST_F(ReaderTest, UplinkRobotName) {
  const struct {
    const char* line;
    std::optional<std::string> name;
  } cases[] = {
      {"#Uplink 2:280/1 upw fido.na\n", std::nullopt},
      {"#Uplink 2:280/1 upw fido.na #AreaFix\n", "AreaFix"},
      {"#uplink\t2:280/1 upw fido.na #Area_Mgr_ more words\n", "Area Mgr "},
      {"#Uplink 2:280/1 upw fido.na AreaFix\n", std::nullopt},
      {"#Uplink 2:280/1 upw fido.na ;#AreaFix\n", std::nullopt},
      {"App Tarquel Uplink 2:280/1 upw fido.na\n", std::nullopt},
      {"App Tarquel Uplink 2:280/1 upw fido.na #AreaMgr ; the uplink's robot\n", "AreaMgr"},
      {"App Tarquel Uplink 2:280/1 upw fido.na ; #AreaMgr\n", std::nullopt},
  };
  for (const auto& c : cases) {
    fresh();
    EXPECT_EQ(read(std::string("#Group Fido\n") + c.line), "") << c.line;
    ASSERT_EQ(config.GroupList.size(), 1u) << c.line;
    ASSERT_EQ(config.GroupList[0]->uplinks.size(), 1u) << c.line;
    const UplinkEntry& uplink = config.GroupList[0]->uplinks[0];
    EXPECT_EQ(uplink.address, addr(2, 280, 1)) << c.line;
    EXPECT_EQ(uplink.password, "upw") << c.line;
    EXPECT_EQ(uplink.list_file, "fido.na") << c.line;
    EXPECT_EQ(uplink.robot_name, c.name) << c.line;
  }
}

TEST_F(ReaderTest, CurrentGroupAndBlockCarryOverIntoTheSecondFile) {
  read("Address 2:280/50\n#Group Other\n#Zones 9\n#Group Fido\n#Zones 2\n#BlockInfo @other CD\n");
  EXPECT_EQ(read("#Zones 3\n#Uplink 3:1/1 pw list\nEchoArea NEW p 3:1/1\n#BlockEnd\n"
                 "EchoArea AFTER p 3:1/1\n#Frob\n",
                 "second.cfg"),
            "Unrecognised Tarquel Instruction: `Frob' " + at(6, "second.cfg") + "\n");
  const GroupEntry* other = find_group_by_name(config, "OTHER");
  const GroupEntry* fido = find_group_by_name(config, "Fido");
  EXPECT_EQ(fido->zone_count, 2);
  EXPECT_EQ(fido->zones[1], 3);
  EXPECT_EQ(fido->uplinks.size(), 1u);
  const AreaEntry* fresh = find_area(config, "NEW");
  EXPECT_EQ(fresh->group, other);  // from the block
  EXPECT_EQ(fresh->locks, 0xCu);
  const AreaEntry* after = find_area(config, "AFTER");
  EXPECT_EQ(after->group, fido);  // by the zone of the line's default, the primary address
  EXPECT_EQ(after->locks, 0u);
}

TEST_F(ReaderTest, InfoAndBlockInfoWarnAboutUnknownGroups) {
  const std::string shown = read(
      "#Group Fido\n#Zones 2\n#EndGroup\n"
      "#Info NEWAREA @Fido AB\n"
      "#Info newarea @Nowhere\n"
      "#BlockInfo @Gone X\n"
      "EchoArea BLOCKED p\n");
  EXPECT_EQ(shown, "WARNING: group `Nowhere' unknown defining area `NEWAREA' " + at(5) + "\n" +
                       "WARNING: group `Gone' unknown for block " + at(6) + "\n");
  const AreaEntry* area = find_area(config, "NEWAREA");
  EXPECT_EQ(area->group, nullptr);  // the unknown name leaves no group
  EXPECT_EQ(area->locks, 0x3u);
  EXPECT_EQ(find_area(config, "BLOCKED")->locks, 1u << 23);
}

TEST_F(ReaderTest, OverlongLineIsReadInPiecesThatCountAsLines) {
  // The first line is 2,047 characters and then "#Frob": its second piece is line 2.
  const std::string first = "#Alias " + std::string(2040, 'a') + "#Frob\n";
  EXPECT_EQ(read(first + "#Frob2\n"), "Unrecognised Tarquel Instruction: `Frob' " + at(2) + "\n" +
                                          "Unrecognised Tarquel Instruction: `Frob2' " + at(3) + "\n");
  EXPECT_EQ(config.AliasList.back(), std::string(2040, 'a'));
}

// An EchoArea line is read whole however long it is: every node on it is a link, and a
// rewrite writes back what was read. It counts as one line.
TEST_F(ReaderTest, EchoAreaLineOfAnyLengthIsReadWhole) {
  std::string line = "  EchoArea BIG /msg/big -$";
  AddressNodes nodes;
  for (uint16_t n = 0; n < 9000; ++n) {
    nodes.push_back(addr(2, static_cast<uint16_t>(100 + n / 300), static_cast<uint16_t>(65535 - n % 300)));
    line += ' ' + format_address(nodes.back());
  }
  ASSERT_GT(line.size(), 100000u);
  EXPECT_EQ(read("Address 2:280/50\n#Sort Off\n" + line + "\n#Frob\n"),
            "Unrecognised Tarquel Instruction: `Frob' " + at(4) + "\n");
  EXPECT_EQ(show(find_area(config, "BIG")->nodes()), show(nodes));
  // The same in relative form, with CR LF line ends, and an App line naming the program is no
  // EchoArea line: it is still read in pieces.
  fresh();
  std::string relative = "EchoArea BIG /msg/big 2:100/1";
  for (int n = 2; n <= 3000; ++n) relative += ' ' + std::to_string(n);
  read("Address 2:280/50\r\n#Sort Off\r\n" + relative + "\r\nApp Tarquel Alias " + std::string(2100, 'x') +
       "\r\n");
  ASSERT_EQ(find_area(config, "BIG")->nodes().size(), 3000u);
  EXPECT_EQ(format_address(find_area(config, "BIG")->nodes().back()), "2:100/3000");
  EXPECT_EQ(config.AliasList.back(),
            std::string(READ_LINE_MAX - std::string("App Tarquel Alias ").size(), 'x'));
}

#if !defined(_WIN32)  // the fault double is of the POSIX seam
// A read error is no end of the file: the areas and users after it would be taken as not
// configured, and requests for them answered as unknown. Whichever read fails, the run stops
// naming the file, the last line read and the system's reason.
TEST_F(ReaderTest, ReadErrorStopsTheRunWhereverItStrikes) {
  std::string text = "Address 2:280/50\n";
  for (int i = 0; i < 400; ++i) text += "EchoArea AREA" + std::to_string(i) + " /msg/area 1 2 3\n";
  text += "#User 2:280/7 pw\n";
  test::write_file(path(), text);
  int reads = 0;
  {
    test::FaultyFileSystem fs;
    read_config(reader(), path());
    for (const test::RecordedCall& call : fs.calls_of(test::CALL_READ)) reads += call.path == path();
  }
  ASSERT_GE(reads, 2);  // the bytes, and the read that finds the end
  for (int skip = 0; skip < reads; ++skip) {
    const std::string line = skip == 0 ? "0" : "[0-9]+";
    EXPECT_EXIT(
        {
          test::FaultyFileSystem fs;
          fs.fail(test::CALL_READ, EIO, "SQUISH.CFG", skip);
          read_in_child(reader(), path());
        },
        ::testing::ExitedWithCode(128),
        "^" + literal("Unable to read config file `" + path() + "' after line ") + line + "\n" +
            literal("System error on `" + path() + "': Input/output error") +
            "\nEnd, Tarquel V0\\.36b \\(128\\)\n$")
        << "read " << skip;
  }
}
#endif

TEST_F(ReaderTest, CrLfLinesReadAsLines) {
  read("Address 2:280/50\r\n#Sysop Joe\r\nEchoArea A p 1\r\n");
  EXPECT_EQ(config.Sysop, "Joe");
  EXPECT_EQ(show(find_area(config, "A")->nodes()), "2:280/1");
}

TEST_F(ReaderTest, WordsMissingFromALineStopTheRun) {
  const struct {
    const char* line;
    const char* name;
  } cases[] = {
      {"#Group\n", "Group"},
      {"#User 2:280/1\n", "User"},
      {"#Password\n", "Password"},
      {"#Info\n", "Info"},
      {"NetArea NETMAIL\n", "NetArea"},
      {"NetArea\n", "NetArea"},
      {"EchoArea\n", "EchoArea"},
      {"#LogFile\n", "LogFile"},
      {"#Alias\n", "Alias"},
      {"#RescanLock\n", "RescanLock"},
      {"#MsgSize\n", "MsgSize"},
      {"#MaxLineLength\n", "MaxLineLength"},
      {"#Sysop \n", "Sysop"},
      {"#RescanCmd\n", "RescanCmd"},
      {"#RescanFile\n", "RescanFile"},
      {"#HelpText\n", "HelpText"},
      {"#Group A\n#EList\n", "EList"},
      {"#Group A\n#Uplink 2:280/1 pw\n", "Uplink"},
      {"#Group A\n#Uplink 2:280/1 pw list #\n", "Uplink"},  // a robot name word without a name
      {"App Tarquel Group\n", "Group"},
  };
  for (const auto& c : cases) {
    const std::string text = std::string("; comment\n\n\n\n\n\n") + c.line;
    const int line = 6 + static_cast<int>(std::count(c.line, c.line + std::strlen(c.line), '\n'));
    test::write_file(path(), text);
    EXPECT_EXIT(read_in_child(reader(), path()), ::testing::ExitedWithCode(128),
                "^" + literal("Missing parameter for " + std::string(c.name) + " " + at(line)) +
                    "\nEnd, Tarquel V0\\.36b \\(128\\)\n$")
        << c.line;
  }
}

TEST_F(ReaderTest, GroupDirectivesOutsideAGroupStopTheRun) {
  for (const char* word : {"#Zones", "#AutoLocks", "#AutoFlags", "#EList", "#Uplink"}) {
    test::write_file(path(), "#Group A\n#EndGroup\n" + std::string(word) + " 2\n");
    EXPECT_EXIT(read_in_child(reader(), path()), ::testing::ExitedWithCode(128),
                literal("Misplaced group definition statement `" + std::string(word) + "' " + at(3)))
        << word;
  }
}

TEST_F(ReaderTest, MissingFileStopsTheRun) {
  EXPECT_EXIT(read_in_child(reader(), path("absent.cfg")), ::testing::ExitedWithCode(128),
              "^" + literal("Unable to open config file `" + path("absent.cfg") + "'") + "\n" +
                  literal("System error on `" + path("absent.cfg") + "': No such file or directory") +
                  "\nEnd, Tarquel V0\\.36b \\(128\\)\n$");
}

TEST_F(ReaderTest, ValidationCompletesTheModel) {
  // The areas come before the groups, so reading gives them none; no group covers zone 2.
  read(netmail_lines() +
       "EchoArea EARLY p 3:1/1\n"
       "EchoArea EMPTY p\n"
       "EchoArea FAR p 4:1/1\n"
       "EchoArea PRIMARY p -p3:5/5 1:1/1\n"
       "#Group Zone3\n#Zones 3\n#Group Rest *\n#EndGroup\n"
       "#User 2:280/1 pw\n");
  testing::internal::CaptureStdout();
  validate();
  const std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_THAT(shown, HasSubstr("WARNING: group unknown for area `FAR'\n"));
  EXPECT_THAT(shown, ::testing::Not(HasSubstr("`EMPTY'")));
  EXPECT_EQ(config.Sysop, "SysOp");
  EXPECT_EQ(config.LogLevel, 1);
  EXPECT_EQ(config.MaxLineLength, 2047);
  EXPECT_EQ(static_cast<uint32_t>(config.MsgSize), 0xFFFFFFFFu);
  EXPECT_EQ(config.MsgFlag, 0x0100);
  EXPECT_EQ(config.FileFlag, 0x0110);
  const GroupEntry* zone3 = find_group_by_name(config, "Zone3");
  EXPECT_EQ(find_area(config, "EARLY")->group, zone3);  // by its first node's zone
  EXPECT_EQ(find_area(config, "EMPTY")->group, find_group_by_name(config, "Rest"));  // no nodes: the default
  EXPECT_EQ(find_area(config, "FAR")->group, nullptr);
  EXPECT_EQ(find_area(config, "PRIMARY")->group, zone3);  // by its primary address, not its feed
}

TEST_F(ReaderTest, ValidationStopsWithoutAddressNetmailOrUsers) {
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"NetArea NETMAIL " + dir_.file("net") + "\n#User 1:1/1 pw\n",
       "No local address defined - Squish shouldn't run either!"},
      {"Address 2:280/50\n#User 1:1/1 pw\n", "Path to Netmail area not defined"},
      {netmail_lines(), "No users defined"},
  };
  for (const auto& c : cases) {
    fresh();
    read(c.text);
    EXPECT_EXIT(validate_in_child(config, command_line), ::testing::ExitedWithCode(128),
                test::contains_match("^(Multitasking environment\n)?" + literal(c.message) +
                                     "\nEnd, Tarquel V0\\.36b \\(128\\)\n$"))
        << c.message;
  }
}

TEST_F(ReaderTest, CommandLineNodesTakeTheirUsersData) {
  read(netmail_lines() +
       "#User 2:280/7 pw7 @2:280/5 @2:280/6 #Five AB\n"
       "#User 2:280/50.3 pw3\n"
       "#User 1:1/1 pw1 @2:280/5\n");
  for (const char* text : {"5", "0.3"}) add_node_argument(text);
  validate();
  const UserEntry& five = *command_line.nodes[0];
  // The first user with that address; its address sequence from the named address on.
  EXPECT_EQ(show(five.addresses), "2:280/5 2:280/6");
  EXPECT_EQ(five.password, "pw7");
  EXPECT_EQ(five.name, "Five");
  EXPECT_EQ(five.keys, 0x3u);
  const UserEntry& point = *command_line.nodes[1];
  EXPECT_EQ(show(point.addresses), "2:280/50.3");
  EXPECT_EQ(point.name, "SysOp");
}

TEST_F(ReaderTest, CommandLineNodesThatCannotBeResolvedStopTheRun) {
  read(netmail_lines() + "#User 2:280/7 pw\n");
  const struct {
    const char* node;
    const char* message;
  } cases[] = {
      {"3:1/1", "Node specified on command line not found in configuration file."},
      {"0:0/0.0", "Address is 0:0/0.0"},
  };
  for (const auto& c : cases) {
    command_line = CommandLine{};
    add_node_argument(c.node);
    EXPECT_EXIT(validate_in_child(config, command_line), ::testing::ExitedWithCode(128),
                literal(c.message) + "\nEnd, Tarquel V0\\.36b \\(128\\)\n$")
        << c.node;
  }
  // With ALL_NODES nothing is resolved.
  command_line = CommandLine{};
  add_node_argument("*");
  validate();
  EXPECT_TRUE(command_line.nodes.empty());
}

TEST_F(ReaderTest, FiftyThousandEchoAreaLinesInOnePass) {
  std::string text = "Address 2:280/50\n";
  text.reserve(50000 * 48);
  for (int i = 0; i < 50000; ++i) {
    text += "EchoArea AREA." + std::to_string(i) + " /msg/a" + std::to_string(i) + " -$ 2:280/1 3 4 5.1\n";
  }
  read(text);
  ASSERT_EQ(config.AreaList.size(), 50000u);
  EXPECT_EQ(config.AreaList.back()->tag, "AREA.49999");
  EXPECT_EQ(show(find_area(config, "area.49999")->nodes()), "2:280/1 2:280/3 2:280/4 2:280/5.1");
}

// What the model holds of each area's links: its nodes, then for a few nodes the areas the
// index of links gives with their marks (feed or not).
std::string links_of_model(Config& config, bool index_first) {
  std::string out;
  const NodeAddress asked[] = {addr(2, 280, 1),    addr(2, 280, 5),     addr(2, 281, 5),
                               addr(1, 100, 7, 1), addr(2, 280, 50, 3), addr(3, 1, 2)};
  std::string index;
  const auto report = [&] {
    for (const NodeAddress& node : asked) {
      index += format_address(node) + ":";
      const LinkIndex& links = link_index(config, node);
      for (const uint32_t position : links.of(node)) {
        index += " " + config.AreaList[position]->tag.str();
        if (links.feed_keys[position] == address_key(node)) index += "*";
      }
      index += "\n";
    }
  };
  if (index_first) report();
  for (const auto& area : config.AreaList) out += area->tag.str() + ": " + show(area->nodes()) + "\n";
  if (!index_first) report();
  return out + index;
}

// Node lists are kept as the line's text until needed: what they hold, in what order, and what
// the index of links made from the text says, is what reading them at once gives. The lines
// cover relative addresses, own points, -p, sorting switched off and on, an area on two
// lines, domains, CR LF ends, tabs, and form feeds and vertical tabs in a line long enough for
// the widest blocks of the check of node words.
TEST_F(ReaderTest, NodeListsReadLaterAreThoseReadAtOnce) {
  const std::string text =
      "Address 2:280/50\r\nAddress 1:100/50\r\n"
      "EchoArea A p -$ 2:280/5 1 281/5 .3 3:1/2 2:280/1@fidonet 5\r\n"
      "EchoArea B p -p1:100/50 7.1 2:280/1 1:100/7.1\t5 .2\r\n"
      "#Sort Off\r\n"
      "EchoArea C p 2:281/5 280/5 1 280/1 50.3\r\n"
      "#Sort On\r\n"
      "EchoArea D p 280/1 5\r\n"
      "EchoArea a p 2:280/5 4 3 280/50.3\r\n"
      "EchoArea E p\r\n"
      "EchoArea G p 2:280/5\f1\v281/5 .3\f\v3:1/2 2:280/1 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25\r\n"
      "EchoArea F p 3:1/2 2:280/1 5 1 ; the rest is a note\r\n";
  // ';' is not an address: the line above stops the run, read at once or later.
  const std::string good = text.substr(0, text.find("EchoArea F"));
  std::string at_once;
  {
    reader().node_lists_at_once = true;
    read(good);
    at_once = links_of_model(config, false);
  }
  for (const bool index_first : {true, false}) {
    fresh();
    read(good);
    EXPECT_EQ(links_of_model(config, index_first), at_once)
        << "index made " << (index_first ? "first" : "last");
  }
  // The second line of A (written `a`) goes on after the first; C keeps its order.
  EXPECT_THAT(at_once, HasSubstr("A: 2:280/5 2:280/5 2:280/1 2:280/1 2:281/5 2:281/5.3 3:1/2 2:280/5 2:280/4 "
                                 "2:280/3 2:280/50.3\n"));
  EXPECT_THAT(at_once, HasSubstr("C: 2:281/5 2:280/5 2:280/1 2:280/1 2:280/50.3\n"));
  EXPECT_THAT(at_once, HasSubstr("G: 2:280/5 2:280/1 2:281/5 2:281/5.3 3:1/2 2:280/1 2:280/11 2:280/12 "));
  EXPECT_THAT(at_once, HasSubstr("2:280/1: A A B C C D* G G\n2:280/5: A* A* A* C D G*\n"));
  test::write_file(path(), text);
  EXPECT_EXIT(read_in_child(reader(), path()), ::testing::ExitedWithCode(128),
              "Illegal char `;' in address `;'\n");
}

// A malformed address stops the run while the file is read, in an area that nothing touches
// afterwards as in any other, whatever the address before it.
TEST_F(ReaderTest, MalformedNodeStopsTheReadingOfAnyArea) {
  const struct {
    const char* line;
    const char* message;
  } cases[] = {
      {"EchoArea A p 1 2 3 280/", "Address definition error `280/'"},
      {"EchoArea A p 1 2:280/1x 3", "Illegal char `x' in address `2:280/1x'"},
      {"EchoArea A p 1 @fidonet", "Address definition error `'"},
      {"EchoArea A p 1 2:\r 3", "Address definition error `2:'"},
      {"EchoArea A p 1 .", "Address definition error `.'"},
  };
  for (const auto& c : cases) {
    test::write_file(path(),
                     std::string("Address 2:280/50\nEchoArea B p 1 2 3\n") + c.line + "\nEchoArea C p 4\n");
    EXPECT_EXIT(read_in_child(reader(), path()), ::testing::ExitedWithCode(128), literal(c.message))
        << c.line;
  }
}

struct FatalStop {
  int status;
};
void throw_fatal_stop(int status) { throw FatalStop{status}; }

// Good node words, `size` bytes (at least 1) in all, blanks and tabs between them and a digit
// last.
std::string good_node_words(size_t size) {
  static const char* const WORDS[] = {"2:280/1", "5", "17.3", "281/40", ".2", "3:1/0.7", "60"};
  std::string out;
  for (size_t i = 0; out.size() < size; ++i) {
    const std::string word = WORDS[i % std::size(WORDS)];
    const size_t room = size - out.size();
    if (word.size() + 2 <= room) {
      out += word + (i % 2 ? '\t' : ' ');
    } else if (room <= 4) {
      out.append(room, '7');
    } else {
      out += "1 ";
    }
  }
  return out;
}

// A malformed node word stops the run wherever it falls in the line. The node words of a
// line are first looked at in blocks: 32 and then 16 bytes a time where the processor has the
// 16-byte instructions, then 8 with plain integers, then one by one; a mark (`:`, `/`, `.`)
// before a blank is carried from the end of one block into the next. So a bad word is put with
// its last byte just before each multiple of 8 (the mark ends the block, its blank begins the
// next), two before it (both in the block) and on it (the mark begins the next block), at the
// start and at the end of the list, into lists whose lengths take each path alone and after
// the wider ones, and several 32-byte blocks in a row. Each bad word is tried with each mark
// and with a byte that is no part of an address. The whole table runs with every block size
// this build has: from the widest (32 with the 16-byte instructions) down to 8, each narrower
// run going the way a processor without the wider instructions goes, and then one byte at a
// time, the only way of a build of the plain scans alone.
TEST_F(ReaderTest, MalformedNodeWordAtEveryBlockEdgeStopsTheRead) {
  const size_t lengths[] = {
      7,                        // bytes one by one
      8,   15,                  // an 8-byte block, then bytes
      16,  31,                  // 16 and 8
      32,  63,                  // 32, 16 and 8
      64,  127,                 // 32-byte blocks in a row, then all the narrower ones
      128, 200, 255, 256, 257,  // more of them
  };
  const char last_bytes[] = {'/', ':', '.', 'x'};
  std::vector<size_t> block_sizes;
  for (const size_t size : {32, 8, 1}) {
    if (size <= node_block_size(reader())) block_sizes.push_back(size);
  }
  set_exit_function(throw_fatal_stop);
  std::vector<std::string> missed;
  size_t tried = 0;
  for (const size_t block_size : block_sizes) {
    for (const size_t length : lengths) {
      std::vector<size_t> ends = {0, length - 1};
      for (size_t edge = 8; edge <= length; edge += 8) {
        for (const size_t end : {edge - 2, edge - 1, edge}) {
          if (end < length) ends.push_back(end);
        }
      }
      std::sort(ends.begin(), ends.end());
      ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
      for (const size_t end : ends) {
        for (const char last : last_bytes) {
          // The bad word is digits and its last byte, "28/" where it fits; it begins the list
          // where there is no room for a good word before it.
          size_t start = end >= 2 ? end - 2 : 0;
          if (start == 1) start = 0;
          const std::string bad = std::string("2888").substr(0, end - start) + last;
          std::string list = start > 0 ? good_node_words(start - 1) + ' ' + bad : bad;
          if (end + 1 < length) list += '\t';
          if (end + 2 < length) list += good_node_words(length - end - 2);
          ASSERT_EQ(length, list.size()) << list;
          const std::string want = last == 'x' ? "Illegal char `x' in address `" + bad + "'\n"
                                               : "Address definition error `" + bad + "'\n";
          fresh();
          reader().node_block_limit = block_size;
          test::write_file(path(), "Address 2:280/50\nEchoArea FIDO.BAD echo/bad " + list + "\n");
          testing::internal::CaptureStdout();
          bool stopped = false;
          try {
            read_config(reader(), path());
          } catch (const FatalStop&) {
            stopped = true;
          }
          const std::string shown = testing::internal::GetCapturedStdout();
          ++tried;
          if (!stopped || shown.find(want) == std::string::npos) {
            missed.push_back("blocks of " + std::to_string(block_size) + ", " + std::to_string(length) +
                             " bytes, `" + bad + "' ending at byte " + std::to_string(end) + ": " +
                             (stopped ? "stopped with " + shown : "the read went on"));
          }
        }
      }
    }
  }
  std::string first_missed;
  for (size_t i = 0; i < missed.size() && i < 10; ++i) first_missed += missed[i] + "\n";
  EXPECT_EQ(0u, missed.size()) << "of " << tried << " lines, for example:\n" << first_missed;
}

// The program run as the operator runs it, in a directory of its own.
class ProgramTest : public ::testing::Test {
 protected:
  test::RunResult run(const std::vector<std::string>& args) {
    return test::run_program(TARQUEL_BINARY, args, dir_.path(), {"SQUISH"});
  }
  test::TempDir dir_;
};

TEST_F(ProgramTest, MissingConfigurationFile) {
  const test::RunResult result = run({"AUTO", "-Cmissing.cfg"});
  EXPECT_EQ(result.exit_status, 128);
  EXPECT_THAT(result.out, HasSubstr("Unable to open config file `missing.cfg'\n"
                                    "System error on `missing.cfg': No such file or directory\n"
                                    "End, Tarquel V0.36b (128)\n"));
}

TEST_F(ProgramTest, ConfigurationThatCannotServeStops) {
  test::make_dir(dir_.file("net"));
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"NetArea NETMAIL net\n#User 2:280/1 pw\n",
       "No local address defined - Squish shouldn't run either!\n"},
      {"Address 2:280/50\n#User 2:280/1 pw\n", "Path to Netmail area not defined\n"},
      {"Address 2:280/50\nNetArea NETMAIL net\n", "No users defined\n"},
      {"Address 2:280/50\nNetArea NETMAIL absent\n#User 2:280/1 pw\n",
       "Unable to open message area `absent/' (1)\n"
       "System error on `absent/': No such file or directory\n"},
      {"Address 2:280/50\nNetArea NETMAIL net\n#Group\n", "Missing parameter for Group (tq.cfg:   3)\n"},
  };
  for (const auto& c : cases) {
    test::write_file(dir_.file("tq.cfg"), c.text);
    const test::RunResult result = run({"AUTO", "-Ctq.cfg"});
    EXPECT_EQ(result.exit_status, 128) << c.message;
    EXPECT_THAT(result.out, HasSubstr(std::string(c.message) + "End, Tarquel V0.36b (128)\n"));
  }
}

}  // namespace

// The tables are sized from a guess at the count of areas, judged from the start and the middle
// of a large file. A file with far more areas than the guess (long comments where it looks,
// short EchoArea lines elsewhere) and one with far fewer (short lines where it looks) read the
// same as the bare EchoArea lines: every area, in order, found by its tag, with its nodes.
TEST_F(ReaderTest, AFileWithMoreOrFewerAreasThanItsGuessReadsTheSame) {
  const auto areas_text = [](const std::string& prefix, size_t bytes, size_t nodes) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) {
      text += "EchoArea " + prefix + std::to_string(i) + " P" + std::to_string(i % 7);
      for (size_t n = 0; n < nodes; ++n)
        text += " 2:" + std::to_string(280 + n % 5) + "/" + std::to_string(i % 97 + n);
      text += "\n";
    }
    return text;
  };
  const auto filler = [](size_t bytes, size_t line_length) {
    std::string line = ";" + std::string(line_length - 2, 'x') + "\n";
    std::string text;
    while (text.size() < bytes) text += line;
    return text;
  };
  constexpr size_t KB = 1024;
  struct Case {
    const char* what;
    size_t filler_line;  // the length of the lines where the guess looks
    size_t nodes;        // per EchoArea line
  } cases[] = {{"more than guessed", 2000, 1}, {"fewer than guessed", 2, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string first = areas_text("FIRST.", 300 * KB, c.nodes);
    const std::string second = areas_text("SECOND.", first.size(), c.nodes);
    // The middle of the file falls in the second filler.
    const std::string head = filler(200 * KB, c.filler_line);
    const std::string text = head + first + head + second;
    fresh();
    (void)read(text);
    Config mixed = std::move(config);
    fresh();
    (void)read(first + second, "BARE.CFG");
    ASSERT_EQ(config.AreaList.size(), mixed.AreaList.size());
    ASSERT_GT(mixed.AreaList.size(), 1000u);
    ASSERT_EQ(1u, mixed.texts.size());
    EXPECT_EQ(mixed.AreaList.size(), mixed.texts[0].area_lines.size());
    for (size_t i = 0; i < mixed.AreaList.size(); ++i) {
      const AreaEntry& area = *mixed.AreaList[i];
      ASSERT_EQ(config.AreaList[i]->tag, area.tag) << i;
      ASSERT_EQ(i, area.position);
      ASSERT_EQ(&area, find_area(mixed, area.tag)) << area.tag;
      ASSERT_EQ(config.AreaList[i]->nodes(), area.nodes()) << area.tag;
    }
    EXPECT_EQ(mixed.AreaList.size(), mixed.area_index.size());
  }
}
