#include "config/rewriter.h"

#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/exit.h"
#include "base/log.h"
#include "config/address.h"
#include "config/command_args.h"
#include "config/reader.h"
#include "msgbase/msgbase.h"
#include "port/port.h"
#if !defined(_WIN32)
#include "port/file_system.h"
#include "tests/faulty_file_system.h"  // of the POSIX seam
#endif
#include "tests/model_fixture.h"

namespace {

using test::addr;
using test::texts;
using test::without_dates;
using ::testing::ExitedWithCode;

class RewriterTest : public test::ModelTest {
 protected:
  // Regenerates one EchoArea line of an area with these nodes.
  std::string regenerate(const std::string& line, AddressNodes nodes, const std::string& tag = "MUFFIN") {
    std::string name = tag;
    AreaEntry* area = find_or_create_area(config, name);
    set_nodes(config, *area, std::move(nodes));
    area->state = AREA_CHANGED;
    const size_t after_tag = line.find(tag) + tag.size();
    std::string out;
    rewrite_echoarea_line(config, out, *area, line, after_tag);
    EXPECT_EQ(AREA_WRITTEN, area->state);
    return out;
  }

  std::string config_path() const { return dir_.file("SQUISH.CFG"); }
  // The lines before every test configuration's own lines.
  std::string head(const std::string& eol = "\r\n") const {
    return "Address 2:280/50 1:100/50" + eol + "NetArea NETMAIL " + netmail_dir() + eol + "#Group Fido" +
           eol + "#Zones 2" + eol + "#EndGroup" + eol + "#User 2:280/5 pw AB" + eol + "#User 2:280/7 pw ABC" +
           eol + "#User 1:100/7 pw ABC" + eol + "#LogFile " + dir_.file("tarquel.log") + eol + "#LogLevel 6" +
           eol;
  }
  // Drops what the run so far made, as a new run starts: the log closed, the model at its
  // defaults, the command line empty, the exit flags zero, nothing noted as written, and the
  // run lock not held.
  void start_afresh() {
    close_log();
    set_defaults(config);
    command_line = CommandLine{};
    exit_flags = 0;
    options.run_lock_held = false;
    port::forget_written();
  }
  // Writes the configuration file, then reads and validates it as a run does.
  void load(const std::string& bytes) {
    test::write_file(config_path(), bytes);
    reload();
  }
  // Reads and validates the configuration file afresh: the own address and the netmail path
  // checked, the message-base library started (which tells whether file sharing is there, as
  // the opening of the netmail area does), then the rest of the model.
  void reload() {
    start_afresh();
    test::make_dir(netmail_dir());
    ConfigReader reader(config);
    read_config(reader, config_path());
    check_address_and_netmail(config);
    open_message_library();
    config.sharing_flag = port::sharing_supported();
    validate_config(config, command_line);
  }
  std::string rewrite() {
    rewritten = rewrite_config(config, config_path(), options);
    return test::read_file(config_path());
  }
  // Links a configured user to an area as an accepted request does: the user's address goes
  // into the node list (sorted, unless Sort is off) and the area is changed.
  void link(const std::string& tag, const NodeAddress& user_address) {
    const UserEntry* user = nullptr;
    for (const auto& entry : config.UserList) {
      if (entry->addresses.front() == user_address) user = entry.get();
    }
    ASSERT_NE(nullptr, user) << format_address(user_address);
    AreaEntry* area = find_area(config, tag);
    ASSERT_NE(nullptr, area) << tag;
    // What a request would be refused for: an area of another group, a locked area, or one
    // the node is linked to already.
    ASSERT_EQ(area->group, find_group_by_zone(config, user_address.zone)) << tag;
    ASSERT_TRUE(keys_allow(user->keys, area->locks)) << tag;
    ASSERT_EQ(0, std::count(area->nodes().begin(), area->nodes().end(), user_address)) << tag;
    if (config.Sort) {
      insert_node_sorted(config, *area, user_address);
    } else {
      append_node(config, *area, user_address);
    }
    area->state = AREA_CHANGED;
  }
  // Unlinks a configured user from an area as an accepted request does: the first node of the
  // list that is one of the user's addresses goes (`feed`: it is the first of the list).
  void unlink(const std::string& tag, const UserEntry& user, bool feed) {
    AreaEntry* area = find_area(config, tag);
    ASSERT_NE(nullptr, area) << tag;
    const AddressNodes& nodes = area->nodes();
    size_t at = 0;
    while (at < nodes.size() &&
           std::find(user.addresses.begin(), user.addresses.end(), nodes[at]) == user.addresses.end()) {
      ++at;
    }
    ASSERT_LT(at, nodes.size()) << tag << ": not linked";
    EXPECT_EQ(feed, at == 0) << tag;
    area->state = AREA_CHANGED;
    remove_node(config, *area, at);
  }

  CommandLine command_line;
  RewriteOptions options;
  RewriteResult rewritten;  // of the last rewrite()
};

TEST_F(RewriterTest, NodeFormats) {
  const std::string line = "EchoArea MUFFIN C:\\MSG\\MUFFIN -$ -0 2:280/1 5 1:100/1";
  const AddressNodes nodes = {addr(2, 280, 1), addr(2, 280, 5), addr(1, 100, 1), addr(1, 100, 2)};
  const struct {
    uint8_t format;
    const char* expected;
  } cases[] = {
      {NODE_FORMAT_SHORT, "EchoArea MUFFIN C:\\MSG\\MUFFIN -$ -0 1 5 1:100/1 2\r\n"},
      {NODE_FORMAT_BRIEF, "EchoArea MUFFIN C:\\MSG\\MUFFIN -$ -0 2:280/1 5 1:100/1 2\r\n"},
      {NODE_FORMAT_LONG, "EchoArea MUFFIN C:\\MSG\\MUFFIN -$ -0 2:280/1 2:280/5 1:100/1 1:100/2\r\n"},
  };
  for (const auto& c : cases) {
    config.NodeFormat = c.format;
    EXPECT_EQ(c.expected, regenerate(line, nodes)) << int{c.format};
  }
}

TEST_F(RewriterTest, PrefixKeepsTheOldLineUpToItsFlags) {
  const struct {
    const char* line;
    const char* expected;
  } cases[] = {
      // Tabs and runs of blanks stand as written.
      {"  EchoArea\tMUFFIN \t/msg/muffin\t-$  -p2:280/50.3 2:280/1 9",
       "  EchoArea\tMUFFIN \t/msg/muffin\t-$  -p2:280/50.3 1 5\r\n"},
      // A line that ends after its flags gets the blank before the nodes.
      {"EchoArea MUFFIN /msg/muffin -$", "EchoArea MUFFIN /msg/muffin -$ 1 5\r\n"},
      {"EchoArea MUFFIN /msg/muffin", "EchoArea MUFFIN /msg/muffin 1 5\r\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.expected, regenerate(c.line, {addr(2, 280, 1), addr(2, 280, 5)})) << c.line;
  // Without nodes the prefix stands alone.
  EXPECT_EQ("EchoArea MUFFIN /msg/muffin -0 \r\n", regenerate("EchoArea MUFFIN /msg/muffin -0 1 2", {}));
}

TEST_F(RewriterTest, AreaPrimaryAddressIsTheBase) {
  std::string name = "MUFFIN";
  find_or_create_area(config, name)->primary = addr(1, 100, 50);
  EXPECT_EQ(
      "EchoArea MUFFIN /m -p1:100/50 7 2:280/1\r\nEchoArea MUFFIN /m -p1:100/50 .2\r\n",
      regenerate("EchoArea MUFFIN /m -p1:100/50 1", {addr(1, 100, 7), addr(2, 280, 1), addr(1, 100, 50, 2)}));
}

TEST_F(RewriterTest, OwnPointsGoOnALineOfTheirOwn) {
  const std::string line = "EchoArea MUFFIN /m -$ 1";
  EXPECT_EQ("EchoArea MUFFIN /m -$ 1\r\nEchoArea MUFFIN /m -$ .1 .7\r\n",
            regenerate(line, {addr(2, 280, 1), addr(2, 280, 50, 1), addr(2, 280, 50, 7)}));
  config.IncludePoints = true;
  EXPECT_EQ("EchoArea MUFFIN /m -$ 1 50.1 .7\r\n",
            regenerate(line, {addr(2, 280, 1), addr(2, 280, 50, 1), addr(2, 280, 50, 7)}));
}

// A node after an own point is written relative to the node before it on its own line, so
// the line reads back as the nodes it was written from.
TEST_F(RewriterTest, NodeAfterAnOwnPointReadsBackAsItself) {
  const AddressNodes nodes = {addr(1, 100, 1), addr(2, 280, 50, 1), addr(2, 280, 77), addr(2, 280, 50, 2)};
  const std::string out = regenerate("EchoArea MUFFIN /m 1", nodes);
  EXPECT_EQ("EchoArea MUFFIN /m 1:100/1 2:280/77\r\nEchoArea MUFFIN /m .1 .2\r\n", out);

  test::write_file(config_path(), "Address 2:280/50\r\n#Sort Off\r\n" + out);
  set_defaults(config);
  ConfigReader reader(config);
  read_config(reader, config_path());
  AddressNodes read = find_area(config, "MUFFIN")->nodes();
  AddressNodes wanted = nodes;
  const auto less = [](const NodeAddress& a, const NodeAddress& b) {
    return std::tie(a.zone, a.net, a.node, a.point) < std::tie(b.zone, b.net, b.node, b.point);
  };
  std::sort(read.begin(), read.end(), less);
  std::sort(wanted.begin(), wanted.end(), less);
  EXPECT_EQ(texts(wanted), texts(read));
}

TEST_F(RewriterTest, LongNodeListsAreSplitAtMaxLineLength) {
  config.MaxLineLength = 40;
  const std::string line = "EchoArea LONGLIST /msg/ll 1000";  // the prefix is 26 characters
  EXPECT_EQ(
      "EchoArea LONGLIST /msg/ll 1000 1001 1002\r\n"
      "EchoArea LONGLIST /msg/ll 1003 1004 1005\r\n"
      "EchoArea LONGLIST /msg/ll 3:40/2\r\n",
      regenerate(line,
                 {addr(2, 280, 1000), addr(2, 280, 1001), addr(2, 280, 1002), addr(2, 280, 1003),
                  addr(2, 280, 1004), addr(2, 280, 1005), addr(3, 40, 2)},
                 "LONGLIST"));
  EXPECT_EQ(40, config.MaxLineLength);

  // Many nodes: no line is longer than the limit, and they all read back.
  AddressNodes many;
  for (uint16_t n = 1; n <= 300; ++n)
    many.push_back(addr(static_cast<uint16_t>(1 + n % 3), static_cast<uint16_t>(n * 7), n));
  const std::string out = regenerate(line, many, "LONGLIST");
  size_t start = 0, count = 0;
  for (size_t end; (end = out.find("\r\n", start)) != std::string::npos; start = end + 2, ++count) {
    EXPECT_LE(end - start, 40u) << out.substr(start, end - start);
    EXPECT_EQ(0u, out.compare(start, 26, "EchoArea LONGLIST /msg/ll "));
  }
  EXPECT_GT(count, 10u);
  test::write_file(config_path(), "Address 2:280/50\n#Sort Off\n" + out);
  set_defaults(config);
  ConfigReader reader(config);
  read_config(reader, config_path());
  EXPECT_EQ(texts(many), texts(find_area(config, "LONGLIST")->nodes()));
}

// Lines longer than the reader takes in one piece would cut a node in two when read back.
TEST_F(RewriterTest, NoLineIsLongerThanTheReaderTakes) {
  config.MaxLineLength = 5000;
  AddressNodes many;
  for (uint16_t n = 1; n <= 1500; ++n) many.push_back(addr(2, static_cast<uint16_t>(n % 2 ? 280 : 281), n));
  const std::string out = regenerate("EchoArea LONGLIST /msg/ll 1", many, "LONGLIST");
  size_t start = 0, longest = 0;
  for (size_t end; (end = out.find("\r\n", start)) != std::string::npos; start = end + 2) {
    longest = std::max(longest, end - start);
  }
  EXPECT_LE(longest, 2047u);
  EXPECT_GT(longest, 2000u);
  test::write_file(config_path(), "Address 2:280/50\r\n#Sort Off\r\n" + out);
  set_defaults(config);
  ConfigReader reader(config);
  read_config(reader, config_path());
  EXPECT_EQ(texts(many), texts(find_area(config, "LONGLIST")->nodes()));
}

// The first node of each continuation line is written relative to the area's own address,
// not to the last node of the line before: a new line is read from the own address on.
TEST_F(RewriterTest, ContinuationLinesStartRelativeToTheOwnAddress) {
  const struct {
    int max_line_length;
    AddressNodes nodes;
  } cases[] = {
      // Another net than the own 2:280/50, the net of the node before: one node a line.
      {32, {addr(2, 5020, 5), addr(2, 5020, 6), addr(2, 5020, 7)}},
      // Another zone.
      {33, {addr(1, 100, 5), addr(1, 100, 6), addr(1, 100, 7)}},
      // Several nodes a line: 2:5020/6-15 split after a few.
      {40,
       {addr(2, 5020, 6), addr(2, 5020, 7), addr(2, 5020, 8), addr(2, 5020, 9), addr(2, 5020, 10),
        addr(2, 5020, 11), addr(2, 5020, 12), addr(2, 5020, 13), addr(2, 5020, 14), addr(2, 5020, 15)}},
  };
  for (const auto& c : cases) {
    config.MaxLineLength = static_cast<uint16_t>(c.max_line_length);
    const std::string out = regenerate("EchoArea LONGLIST /msg/ll 1", c.nodes, "LONGLIST");
    EXPECT_NE(out.find("\r\n"), out.rfind("\r\n")) << "not split: " << out;
    test::write_file(config_path(), "Address 2:280/50\r\n#Sort Off\r\n" + out);
    set_defaults(config);
    ConfigReader reader(config);
    read_config(reader, config_path());
    EXPECT_EQ(texts(c.nodes), texts(find_area(config, "LONGLIST")->nodes())) << out;
  }
}

// A limit above what the reader takes: a node list that would fill a line to exactly 2,048
// characters goes on at 2,047, so that its last node is not cut when read back.
TEST_F(RewriterTest, LineThatWouldEndAtCharacter2048IsSplitBefore) {
  config.MaxLineLength = 3000;
  // 26 characters of prefix, "10", then 404 nodes of five characters each (" 1000" ...):
  // 2,048 characters with the last.
  AddressNodes nodes = {addr(2, 280, 10)};
  for (uint16_t n = 1000; n < 1404; ++n) nodes.push_back(addr(2, 280, n));
  nodes.push_back(addr(2, 280, 2000));
  const std::string out = regenerate("EchoArea LONGLIST /msg/ll 1", nodes, "LONGLIST");
  size_t start = 0;
  std::vector<size_t> lengths;
  for (size_t end; (end = out.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lengths.push_back(end - start);
  }
  ASSERT_EQ(2u, lengths.size()) << out;
  EXPECT_EQ(2043u, lengths[0]);  // up to 1402
  test::write_file(config_path(), "Address 2:280/50\r\n#Sort Off\r\n" + out);
  set_defaults(config);
  ConfigReader reader(config);
  read_config(reader, config_path());
  EXPECT_EQ(texts(nodes), texts(find_area(config, "LONGLIST")->nodes()));
}

TEST_F(RewriterTest, NodeThatFitsNoLineRaisesTheLimitTo2048) {
  const std::string line = "EchoArea LONGLIST /msg/ll 1000";
  config.MaxLineLength = 30;  // the feed 3:40/2 does not fit after the prefix
  EXPECT_EQ("EchoArea LONGLIST /msg/ll 3:40/2 3 4 5\r\n",
            regenerate(line, {addr(3, 40, 2), addr(3, 40, 3), addr(3, 40, 4), addr(3, 40, 5)}, "LONGLIST"));
  EXPECT_EQ(2048, config.MaxLineLength);
  // The same for the first node placed after an own point.
  config.MaxLineLength = 28;
  EXPECT_EQ("EchoArea LONGLIST /msg/ll 3:40/2\r\nEchoArea LONGLIST /msg/ll .1\r\n",
            regenerate(line, {addr(2, 280, 50, 1), addr(3, 40, 2)}, "LONGLIST"));
  EXPECT_EQ(2048, config.MaxLineLength);
}

TEST_F(RewriterTest, NodeThatFitsNoLineOf2048CharactersStops) {
  const std::string line = "EchoArea HUGE /" + std::string(2040, 'p') + " 1";
  config.MaxLineLength = 2048;
  EXPECT_EXIT(regenerate(line, {addr(2, 280, 1000)}, "HUGE"), ExitedWithCode(128), "");
  EXPECT_TRUE(
      was_logged("! Not enough room on configuration line for address information <- report to author"));
  EXPECT_EXIT(regenerate(line, {addr(2, 280, 50, 1), addr(2, 280, 1000)}, "HUGE"), ExitedWithCode(128), "");
  EXPECT_TRUE(was_logged("  Bizarre"));
}

// The lines of a rewrite's output, without their line ends.
std::vector<std::string> output_lines(const std::string& out) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = out.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(out.substr(start, end - start));
  }
  return lines;
}

// Every regenerated line is one that a reader taking lines in pieces of 2,047 characters
// (an older version, another tool) reads whole, and the lines read back as the nodes they
// were written from, node for node. At each place where a line can grow, a line that just
// fits is written and read back; one character more goes on a further line where the nodes
// allow it, and stops the run where no line can hold the node after the prefix: no line the
// reader would cut is ever written.
TEST_F(RewriterTest, RegeneratedLinesReadBackAtEveryBoundary) {
  // A prefix of `length` characters: "EchoArea HUGE /ppp...p ".
  auto line_with_prefix = [](size_t length) {
    return "EchoArea HUGE /" + std::string(length - 16, 'p') + " 1";
  };
  AddressNodes points_337 = {addr(2, 280, 1)};
  for (uint16_t p = 1000; p < 1337; ++p) points_337.push_back(addr(2, 280, 50, p));
  AddressNodes points_338 = points_337;
  points_338.push_back(addr(2, 280, 50, 1337));
  const struct {
    const char* what;
    size_t prefix;
    AddressNodes nodes;
    size_t lines;      // lines written
    const char* stop;  // or the stop's log line
  } cases[] = {
      // After an own point as feed, the first node on the line: "65535" after the prefix.
      {"node after own-point feed, fits", 2042, {addr(2, 280, 50, 1), addr(2, 280, 65535)}, 2, nullptr},
      {"node after own-point feed, one over",
       2043,
       {addr(2, 280, 50, 1), addr(2, 280, 65535)},
       0,
       "  Bizarre"},
      // The first node of a continuation line is written relative to the own address:
      // "65535" after 1:100/1 becomes "1:100/65535" on a line of its own.
      {"continuation first node, fits", 2036, {addr(1, 100, 1), addr(1, 100, 65535)}, 2, nullptr},
      {"continuation first node, one over", 2037, {addr(1, 100, 1), addr(1, 100, 65535)}, 0, "  Bizarre"},
      // The feed right after the prefix.
      {"feed after prefix, fits", 2042, {addr(2, 280, 65535)}, 1, nullptr},
      {"feed after prefix, one over",
       2043,
       {addr(2, 280, 65535)},
       0,
       "! Not enough room on configuration line for address information <- report to author"},
      // The own points' line: 337 points of ".NNNN" fill it to 2,047 characters exactly; one
      // more goes on a second points line.
      {"points line, fits", 26, points_337, 2, nullptr},
      {"points line, one over", 26, points_338, 3, nullptr},
      {"points line, prefix and a point over",
       2043,
       {addr(2, 280, 1), addr(2, 280, 50, 1000)},
       0,
       "! Not enough room on configuration line for address information <- report to author"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_afresh();
    SetUp();  // the model of a fresh test: MaxLineLength 2047, own address 2:280/50
    const std::string line = line_with_prefix(c.prefix);
    if (c.stop != nullptr) {
      test::remove_file(*config.LogFile);
      EXPECT_EXIT(regenerate(line, c.nodes, "HUGE"), ExitedWithCode(128), "");
      EXPECT_TRUE(was_logged(c.stop));
      continue;
    }
    const std::string out = regenerate(line, c.nodes, "HUGE");
    const std::vector<std::string> lines = output_lines(out);
    EXPECT_EQ(c.lines, lines.size()) << out.substr(0, 200);
    size_t longest = 0;
    for (const std::string& l : lines) {
      EXPECT_LE(l.size(), READ_LINE_MAX);
      EXPECT_EQ(0u, l.rfind(line.substr(0, c.prefix), 0));
      longest = std::max(longest, l.size());
    }
    if (c.prefix > 2000 || c.nodes.size() == points_337.size()) {
      EXPECT_EQ(READ_LINE_MAX, longest);
    }
    test::write_file(config_path(), "Address 2:280/50\r\n#Sort Off\r\n" + out);
    set_defaults(config);
    ConfigReader reader(config);
    read_config(reader, config_path());
    AddressNodes read = find_area(config, "HUGE")->nodes();
    AddressNodes wanted = c.nodes;
    const auto less = [](const NodeAddress& a, const NodeAddress& b) {
      return std::tie(a.zone, a.net, a.node, a.point) < std::tie(b.zone, b.net, b.node, b.point);
    };
    std::sort(read.begin(), read.end(), less);
    std::sort(wanted.begin(), wanted.end(), less);
    EXPECT_EQ(texts(wanted), texts(read));
  }
}

// The comment block of a removed passthrough area holds its line with the feed behind ";- ":
// where that would be longer than a reader takes, it goes on several comment lines.
TEST_F(RewriterTest, RemovedAreaCommentStaysWithinTheLineLength) {
  GroupEntry* group = add_group("Fido", {2});
  UplinkEntry uplink;
  uplink.address = addr(2, 280, 1);
  group->uplinks.push_back(uplink);
  std::string tag = "HUGE";
  AreaEntry* area = find_or_create_area(config, tag);
  area->group = group;
  area->passthrough = true;
  // The prefix and the feed "1" make 2,047 characters: the comment would be 2,050.
  const std::string line = "EchoArea HUGE /" + std::string(2027, 'p') + " -0 1";
  set_nodes(config, *area, {addr(2, 280, 1)});
  area->state = AREA_CHANGED;
  std::string out;
  ASSERT_TRUE(rewrite_echoarea_line(config, out, *area, line, line.find(tag) + tag.size()).has_value());
  const std::vector<std::string> lines = output_lines(out);
  ASSERT_GE(lines.size(), 3u);
  std::string commented;
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), READ_LINE_MAX);
    if (lines[i].empty()) continue;
    ASSERT_EQ(0u, lines[i].rfind(";- ", 0)) << i;
    commented += (commented.empty() ? "" : " ") + lines[i].substr(3);
  }
  EXPECT_EQ(line, commented);
  // Read back, the block is comments only.
  test::write_file(config_path(), "Address 2:280/50\r\n" + out);
  set_defaults(config);
  testing::internal::CaptureStdout();
  ConfigReader reader(config);
  read_config(reader, config_path());
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  EXPECT_TRUE(config.AreaList.empty());
}

// An area whose EchoArea line is far longer than a reader takes in one piece: a link added to
// it keeps every node of the line, and the rewrite splits the nodes at MaxLineLength.
TEST_F(RewriterTest, LinkToAnAreaOnAHundredKilobyteLineKeepsEveryNode) {
  std::string line = "EchoArea BIG /msg/big";
  AddressNodes nodes;
  for (uint16_t n = 0; n < 9000; ++n) {
    nodes.push_back(addr(2, static_cast<uint16_t>(100 + n / 300), static_cast<uint16_t>(10000 + n % 300)));
    line += ' ' + format_address(nodes.back());
  }
  ASSERT_GT(line.size(), 100000u);
  load(head() + "#Sort Off\r\n" + line + "\r\nEchoArea SMALL /msg/small 1\r\n");
  ASSERT_EQ(9000u, find_area(config, "BIG")->nodes().size());
  link("BIG", addr(2, 280, 7));
  nodes.push_back(addr(2, 280, 7));
  const std::string after = rewrite();
  EXPECT_NE(std::string::npos, after.find("\r\nEchoArea SMALL /msg/small 1\r\n"));
  size_t big_lines = 0;
  for (const std::string& l : output_lines(after)) {
    EXPECT_LE(l.size(), READ_LINE_MAX);
    big_lines += l.rfind("EchoArea BIG /msg/big ", 0) == 0;
  }
  EXPECT_GT(big_lines, 20u);  // relative addresses of six characters each
  reload();
  EXPECT_EQ(texts(nodes), texts(find_area(config, "BIG")->nodes()));
}

// A new area's line is not split at MaxLineLength, but a node list longer than a reader takes
// goes on further lines with the same keyword, tag, path and flags. Around the length where one
// line just fits, each node count reads back node for node.
TEST_F(RewriterTest, NewAreaLineLongerThanAReaderTakesIsSplit) {
  test::make_dir(dir_.file("msg"));
  const std::string start = head() + "#CreatePath " + dir_.file("msg") + "\r\n#Sort Off\r\n";
  // "EchoArea NEWBIG <path>  " and the feed "1000", then " NNNN" for each further node.
  const std::string line_head = "EchoArea NEWBIG " + dir_.file("msg") + "/NEWBIG  ";
  const size_t fitting = (READ_LINE_MAX - line_head.size() - 4) / 5 + 1;  // nodes on one line
  for (size_t count = fitting - 1; count <= fitting + 2; ++count) {
    SCOPED_TRACE(count);
    SetUp();
    load(start);
    std::string tag = "NEWBIG";
    AreaEntry* area = find_or_create_area(config, tag);
    AddressNodes nodes;
    for (size_t n = 0; n < count; ++n) nodes.push_back(addr(2, 280, static_cast<uint16_t>(1000 + n)));
    set_nodes(config, *area, nodes);
    area->state = AREA_CHANGED;
    const std::string after = rewrite();
    std::vector<std::string> area_lines;
    for (const std::string& l : output_lines(after)) {
      EXPECT_LE(l.size(), READ_LINE_MAX);
      if (l.rfind("EchoArea NEWBIG ", 0) == 0) area_lines.push_back(l);
    }
    ASSERT_EQ(count <= fitting ? 1u : 2u, area_lines.size());
    EXPECT_EQ(0u, area_lines.front().rfind(line_head + "1000 1001 ", 0));
    if (count == fitting) {
      EXPECT_GE(area_lines.front().size(), READ_LINE_MAX - 4);
    }
    if (area_lines.size() == 2) {
      // The first node of the second line is written relative to the own address.
      EXPECT_EQ(line_head + std::to_string(1000 + fitting),
                area_lines.back().substr(0, line_head.size() + 4));
    }
    reload();
    EXPECT_EQ(texts(nodes), texts(find_area(config, "NEWBIG")->nodes()));
    std::filesystem::remove_all(dir_.file("msg/NEWBIG"));
  }
}

TEST_F(RewriterTest, BackupNames) {
  const struct {
    const char* name;
    const char* newest;
    const char* middle;
    const char* oldest;
  } cases[] = {
      {"SQUISH.CFG", "SQUISH.!CF", "SQUISH.!!C", "SQUISH.!!!"},
      {"/etc/squish/squish.cfg", "/etc/squish/squish.!cf", "/etc/squish/squish.!!c",
       "/etc/squish/squish.!!!"},
      {"C:\\SQUISH.DIR\\SQUISH", "C:\\SQUISH.DIR\\SQUISH.!", "C:\\SQUISH.DIR\\SQUISH.!!",
       "C:\\SQUISH.DIR\\SQUISH.!!!"},
      {"/srv/squish.dir/SQUISH", "/srv/squish.dir/SQUISH.!", "/srv/squish.dir/SQUISH.!!",
       "/srv/squish.dir/SQUISH.!!!"},
      {"a.c", "a.!c", "a.!!c", "a.!!!"},
      {"SQUISH.CONFIG", "SQUISH.!CO", "SQUISH.!!C", "SQUISH.!!!"},
  };
  for (const auto& c : cases) {
    const BackupNames names = backup_names(c.name);
    EXPECT_EQ(c.newest, names.newest) << c.name;
    EXPECT_EQ(c.middle, names.middle) << c.name;
    EXPECT_EQ(c.oldest, names.oldest) << c.name;
  }
}

TEST_F(RewriterTest, BaseNamesHoldOnlyLettersAndDigits) {
  const struct {
    const char* tag;
    const char* name;
  } cases[] = {
      {"MY.ECHO-TEST", "MYECHOTE"}, {"SHORT", "SHORT"},     {"A_B-C.D", "ABCD"}, {"../../ETC/X", "ETCX"},
      {"A/B\\C:D$E;F", "ABCDEF"},   {"`RM -RF`*?", "RMRF"}, {"...", ""},         {"\x01\x1b[2J", "2J"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.name, new_base_name(c.tag)) << c.tag;
}

TEST_F(RewriterTest, CopiesEveryOtherLineByteForByte) {
  const std::string before =
      "; Squish configuration\r\n"
      "\tOrigin  Somewhere ; with a semicolon\r\n"
      "App Squish Something Else\r\n"
      "EchoArea MUFFIN /msg/muffin -$ 2:280/1 5\r\n"
      "EchoArea OTHER /msg/other 1\r\n"
      "#Info MUFFIN AB\r\n"
      "App tarquel info OTHER C\r\n"
      "\r\n"
      "   \t\r\n"
      "echoarea MUFFIN /msg/muffin -$ 1:100/3\r\n"
      "No line end at the end";
  load(head() + before);
  link("MUFFIN", addr(2, 280, 7));
  const std::string after = rewrite();
  EXPECT_EQ(head() +
                "; Squish configuration\r\n"
                "\tOrigin  Somewhere ; with a semicolon\r\n"
                "App Squish Something Else\r\n"
                "EchoArea MUFFIN /msg/muffin -$ 1 5 7 1:100/3\r\n"
                "EchoArea OTHER /msg/other 1\r\n"
                "#Info MUFFIN AB\r\n"
                "App tarquel info OTHER C\r\n"
                "\r\n"
                "   \t\r\n"
                "No line end at the end",
            after);
  // The old file is the newest backup; nothing else is left in the directory (the rewrite
  // logs nothing here, so there is no log file either).
  EXPECT_EQ(head() + before, test::read_file(dir_.file("SQUISH.!CF")));
  EXPECT_THAT(test::list_names(dir_.path()), ::testing::ElementsAre("SQUISH.!CF", "SQUISH.CFG", "net"));

  // The groups and locks read back as they were.
  reload();
  EXPECT_EQ(0x3u, find_area(config, "MUFFIN")->locks);
  EXPECT_EQ(0x4u, find_area(config, "OTHER")->locks);
  EXPECT_EQ("2:280/1 2:280/5 2:280/7 1:100/3", texts(find_area(config, "MUFFIN")->nodes()));
}

TEST_F(RewriterTest, NewAreasFollowTheCopyAndCtrlZEndsTheFile) {
  test::make_dir(dir_.file("msg"));
  const std::string before =
      "#Group Far\r\n#Zones 1\r\n#AutoLocks C\r\n#EndGroup\r\n"
      "#CreatePath " +
      dir_.file("msg") +
      "\r\n"
      "EchoArea MUFFIN /msg/muffin 1\r\n"
      "#Info FRESH @Far BC\r\n"
      "\x1A";
  load(head() + before);
  link("FRESH", addr(1, 100, 7));  // known only from its Info line: a new area
  link("MUFFIN", addr(2, 280, 7));
  std::string name = "SECOND";
  AreaEntry* second = find_or_create_area(config, name);
  set_nodes(config, *second, {addr(2, 280, 5), addr(2, 280, 50, 3), addr(1, 100, 3)});
  second->state = AREA_CHANGED;
  config.NodeFormat = NODE_FORMAT_BRIEF;
  const std::string after = rewrite();
  EXPECT_EQ(head() +
                "#Group Far\r\n#Zones 1\r\n#AutoLocks C\r\n#EndGroup\r\n"
                "#CreatePath " +
                dir_.file("msg") +
                "\r\n"
                "EchoArea MUFFIN /msg/muffin 2:280/1 7\r\n"
                "\r\n"
                ";------------------------------------------------------------\r\n"
                "; Area(s) added by Tarquel V0.36b (DATE)\r\n"
                ";------------------------------------------------------------\r\n"
                "EchoArea FRESH " +
                dir_.file("msg") +
                "/FRESH  1:100/7\r\n"
                "App Tarquel Info FRESH @Far C\r\n"
                "EchoArea SECOND " +
                dir_.file("msg") +
                "/SECOND  2:280/5 50.3 1:100/3\r\n"
                "\x1A",
            without_dates(after));
  EXPECT_TRUE(port::directory_exists(dir_.file("msg/FRESH")));
  EXPECT_TRUE(was_logged("+ Created message base `" + dir_.file("msg") + "/FRESH'"));
  EXPECT_TRUE(was_logged("# Created message area `FRESH'"));
  EXPECT_EQ(AREA_WRITTEN, second->state);
  reload();
  EXPECT_EQ("Far", find_area(config, "FRESH")->group->name);
  EXPECT_EQ(0x4u, find_area(config, "FRESH")->locks);
  EXPECT_EQ("2:280/5 2:280/50.3 1:100/3", texts(find_area(config, "SECOND")->nodes()));
}

// The group of an area whose own zone has none comes from its first node; when the feed
// goes, the group is written down so the area keeps it.
TEST_F(RewriterTest, GroupFromTheFeedZoneSurvivesAChangeOfFeed) {
  const std::string start = "Address 3:30/50\r\nNetArea NETMAIL " + netmail_dir() +
                            "\r\n#Group A\r\n#Zones 1\r\n#EndGroup\r\n#Group B\r\n#Zones 2\r\n#EndGroup\r\n"
                            "#User 1:100/1 pw\r\n#LogFile " +
                            dir_.file("tarquel.log") + "\r\n";
  load(start + "EchoArea X /p 1:100/1 2:250/1\r\nEchoArea Y /p 1:100/1 5\r\n#Info Y BC\r\n");
  ASSERT_EQ("A", find_area(config, "X")->group->name);
  unlink("X", *config.UserList.front(), true);
  unlink("Y", *config.UserList.front(), true);
  EXPECT_EQ(
      start + "EchoArea X /p 2:250/1\r\nApp Tarquel Info X @A\r\nEchoArea Y /p 1:100/5\r\n#Info Y BC\r\n",
      rewrite());
  reload();
  EXPECT_EQ("A", find_area(config, "X")->group->name);
  EXPECT_EQ("A", find_area(config, "Y")->group->name);
  EXPECT_EQ(0x6u, find_area(config, "Y")->locks);
}

// An area whose group needs an Info line and has one keeps exactly that one through any
// number of rewrites, wherever the line stands and in either form, whether the rewrite goes
// to the lines the reader noted or looks at every line.
TEST_F(RewriterTest, AreaWithItsOwnInfoLineKeepsExactlyOne) {
  const std::string start = "Address 3:30/50\r\nNetArea NETMAIL " + netmail_dir() +
                            "\r\n#Group A\r\n#Zones 1\r\n#EndGroup\r\n#Group B\r\n#Zones 2\r\n#EndGroup\r\n"
                            "#User 1:100/1 pw\r\n#LogFile " +
                            dir_.file("tarquel.log") + "\r\n";
  const struct {
    const char* before;  // the Info line before the EchoArea line, or
    const char* after;   // after it
  } cases[] = {{"#Info X @A\r\n", ""}, {"", "App Tarquel Info X @A\r\n"}};
  for (const auto& c : cases) {
    for (const bool noted : {true, false}) {
      SCOPED_TRACE(std::string(c.before) + c.after + (noted ? " noted lines" : " every line"));
      options.noted_lines_allowed = noted;
      load(start + c.before + "EchoArea X /x 2:250/1 1:100/1\r\n" + c.after);
      // The first node's zone would give B: only the Info line keeps A.
      ASSERT_EQ("A", find_area(config, "X")->group->name);
      for (int round = 0; round < 3; ++round) {
        const bool linked = round % 2 == 1;
        if (linked) {
          link("X", config.UserList.front()->addresses.front());
        } else {
          unlink("X", *config.UserList.front(), false);
        }
        EXPECT_EQ(start + c.before + "EchoArea X /x 2:250/1" + (linked ? " 1:100/1" : "") + "\r\n" + c.after,
                  rewrite())
            << "round " << round;
        EXPECT_EQ(noted, rewritten.took_noted_lines);
        reload();
        EXPECT_EQ("A", find_area(config, "X")->group->name);
      }
    }
  }
}

#if !defined(_WIN32)  // the fault double is of the POSIX seam
// A new area whose message base cannot be created keeps its EchoArea line, with the path
// the base was to have, so the links it was given stay; the failure is logged with the
// path and the system's reason, and the area is not logged as created.
TEST_F(RewriterTest, NewAreaWhoseBaseCannotBeCreatedKeepsItsLineAndIsNotLoggedAsCreated) {
  struct Case {
    const char* flags;  // "-$": a Squish base, "": a *.MSG area
    test::FileCall call;
    int error;
    const char* path_part;
    const char* reason;
  };
  const Case cases[] = {
      {"", test::CALL_MKDIR, EACCES, "msg/FRESH", "Permission denied"},
      {"", test::CALL_MKDIR, ENOSPC, "msg/FRESH", "No space left on device"},
      {"-$", test::CALL_OPEN, EACCES, "FRESH.sqd", "Permission denied"},
      {"-$", test::CALL_OPEN, ENOSPC, "FRESH.sqi", "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.flags) + " " + c.path_part + " " + c.reason);
    const std::string msg = dir_.file("msg");
    std::filesystem::remove_all(msg);
    test::make_dir(msg);
    test::remove_file(dir_.file("tarquel.log"));
    const std::string before = "#CreatePath " + msg + "\r\nEchoArea MUFFIN /msg/muffin 1\r\n";
    load(head() + before);
    std::string name = "FRESH";
    AreaEntry* fresh = find_or_create_area(config, name);
    set_nodes(config, *fresh, {addr(2, 280, 5)});
    fresh->state = AREA_CHANGED;
    config.NewAreaFlags = c.flags;
    std::string after;
    {
      test::FaultyFileSystem fs;
      fs.fail(c.call, c.error, c.path_part, 0, 0);
      after = rewrite();
    }
    EXPECT_EQ(head() + before +
                  "\r\n"
                  ";------------------------------------------------------------\r\n"
                  "; Area(s) added by Tarquel V0.36b (DATE)\r\n"
                  ";------------------------------------------------------------\r\n"
                  "EchoArea FRESH " +
                  msg + "/FRESH " + c.flags + " 5\r\n",
              without_dates(after));
    const std::vector<std::string> log = logged();
    const auto failed = std::find(log.begin(), log.end(), "! Unable to create directory `" + msg + "/FRESH'");
    ASSERT_NE(log.end(), failed);
    ASSERT_NE(log.end(), failed + 1);
    EXPECT_EQ("! System error on `" + msg + "/FRESH': " + c.reason, *(failed + 1));
    for (const std::string& line : logged()) {
      EXPECT_EQ(std::string::npos, line.find("Created message")) << line;
    }
    EXPECT_EQ(AREA_WRITTEN, fresh->state);
    EXPECT_TRUE(test::list_names(msg).empty());  // no half-made base is left
    // The link stays: the area reads back with its path and node.
    reload();
    ASSERT_NE(nullptr, find_area(config, "FRESH"));
    EXPECT_EQ("2:280/5", texts(find_area(config, "FRESH")->nodes()));
  }
}
#endif

TEST_F(RewriterTest, NewLinesTakeTheLineEndOfTheOldFile) {
  test::make_dir(dir_.file("msg"));
  const std::string before = "#CreatePath " + dir_.file("msg") +
                             "\n"
                             "EchoArea MUFFIN /msg/muffin 1\n"
                             "; a line that ends in CR LF stays so\r\n";
  load(head("\n") + before);
  link("MUFFIN", addr(2, 280, 7));
  std::string name = "NEWONE";
  AreaEntry* added = find_or_create_area(config, name);
  set_nodes(config, *added, {addr(2, 280, 5)});
  added->state = AREA_CHANGED;
  config.NewAreaLocks = "A";
  EXPECT_EQ(head("\n") + "#CreatePath " + dir_.file("msg") +
                "\n"
                "EchoArea MUFFIN /msg/muffin 1 7\n"
                "; a line that ends in CR LF stays so\r\n"
                "\n"
                ";------------------------------------------------------------\n"
                "; Area(s) added by Tarquel V0.36b (DATE)\n"
                ";------------------------------------------------------------\n"
                "EchoArea NEWONE " +
                dir_.file("msg") +
                "/NEWONE  5\n"
                "App Tarquel Info NEWONE A\n",
            without_dates(rewrite()));
}

TEST_F(RewriterTest, NewBaseNamesAreMadeUniqueWithACounter) {
  const std::string msg = dir_.file("msg");
  test::make_dir(msg);
  test::make_dir(msg + "/MYECHOTE");
  test::make_dir(msg + "/MYECH001");
  load(head() + "#CreatePath " + msg + "/\r\n");
  for (const char* tag : {"MY.ECHO-TEST", "MY.ECHO-TESTING", "..."}) {
    std::string name = tag;
    AreaEntry* area = find_or_create_area(config, name);
    set_nodes(config, *area, {addr(2, 280, 5)});
    area->state = AREA_CHANGED;
  }
  const std::string after = rewrite();
  EXPECT_NE(std::string::npos, after.find("EchoArea MY.ECHO-TEST " + msg + "/MYECH002  5\r\n")) << after;
  EXPECT_NE(std::string::npos, after.find("EchoArea MY.ECHO-TESTING " + msg + "/MYECH003  5\r\n")) << after;
  EXPECT_NE(std::string::npos, after.find("EchoArea ... " + msg + "/004  5\r\n")) << after;
  EXPECT_THAT(test::list_names(msg),
              ::testing::ElementsAre("004", "MYECH001", "MYECH002", "MYECH003", "MYECHOTE"));
}

TEST_F(RewriterTest, NewAreaWithoutCreatePathStops) {
  load(head() + "EchoArea MUFFIN /msg/muffin 1\r\n");
  std::string name = "NEWONE";
  AreaEntry* added = find_or_create_area(config, name);
  set_nodes(config, *added, {addr(2, 280, 5)});
  added->state = AREA_CHANGED;
  EXPECT_EXIT(rewrite_config(config, config_path(), options), ExitedWithCode(128), "");
  EXPECT_TRUE(was_logged("* Unable to create new area (no path defined)"));
  EXPECT_EQ(head() + "EchoArea MUFFIN /msg/muffin 1\r\n", test::read_file(config_path()));
  EXPECT_THAT(test::list_names(dir_.path()), ::testing::ElementsAre("SQUISH.CFG", "net", "tarquel.log"));
}

TEST_F(RewriterTest, AreaThatWasNotReadStopsTheRewrite) {
  load(head() + "EchoArea MUFFIN /msg/muffin 1\r\n");
  link("MUFFIN", addr(2, 280, 7));
  const std::string changed = head() + "EchoArea MUFFIN /msg/muffin 1\r\nEchoArea INTRUDER /msg/x 1\r\n";
  test::write_file(config_path(), changed);
  EXPECT_EXIT(rewrite_config(config, config_path(), options), ExitedWithCode(128), "");
  EXPECT_TRUE(was_logged("! Area `INTRUDER' created by other task(?\?!) - Tarquel aborted"));
  EXPECT_EQ(changed, test::read_file(config_path()));
  EXPECT_THAT(test::list_names(dir_.path()), ::testing::ElementsAre("SQUISH.CFG", "net", "tarquel.log"));
}

TEST_F(RewriterTest, MissingConfigurationStops) {
  load(head());
  test::remove_file(config_path());
  EXPECT_EXIT(rewrite_config(config, config_path(), options), ExitedWithCode(128), "");
  // The messages name the file as the system is given it (with `\` on Windows).
  const std::string shown = port::native_path(config_path());
  EXPECT_TRUE(was_logged("! Unable to open existing config file `" + shown + "'"));
  EXPECT_TRUE(was_logged("! System error on `" + shown + "': No such file or directory"));
}

TEST_F(RewriterTest, BackupsRotateAndPermissionsStay) {
  load(head() + "EchoArea MUFFIN /msg/muffin 1\r\n");
#if !defined(_WIN32)  // permission bits
  ::chmod(config_path().c_str(), 0640);
#endif
  std::vector<std::string> versions = {test::read_file(config_path())};
  for (uint16_t node : {11, 12, 13, 14}) {
    std::string name = "MUFFIN";
    AreaEntry* area = find_or_create_area(config, name);
    append_node(config, *area, addr(2, 280, node));
    area->state = AREA_CHANGED;
    versions.push_back(rewrite());
  }
  EXPECT_EQ(versions[4], test::read_file(config_path()));
  EXPECT_NE(std::string::npos, versions[4].find("EchoArea MUFFIN /msg/muffin 1 11 12 13 14\r\n"));
  EXPECT_EQ(versions[3], test::read_file(dir_.file("SQUISH.!CF")));
  EXPECT_EQ(versions[2], test::read_file(dir_.file("SQUISH.!!C")));
  EXPECT_EQ(versions[1], test::read_file(dir_.file("SQUISH.!!!")));
#if !defined(_WIN32)
  struct stat st;
  ASSERT_EQ(0, ::stat(config_path().c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);
#endif
}

TEST_F(RewriterTest, BackupThatMayNotBeRemovedStops) {
  load(head() + "EchoArea MUFFIN /msg/muffin 1\r\n");
  link("MUFFIN", addr(2, 280, 7));
  // The oldest backup is a directory that is not empty: it cannot be removed, though not for
  // lack of access, so the rewrite goes on and replaces the newer ones.
  test::make_dir(dir_.file("SQUISH.!!!"));
  test::write_file(dir_.file("SQUISH.!!!/keep"), "x");
  rewrite();
  EXPECT_EQ(head() + "EchoArea MUFFIN /msg/muffin 1\r\n", test::read_file(dir_.file("SQUISH.!CF")));
  // A directory in which nothing may be removed: the rewrite stops, the file is unchanged.
#if defined(_WIN32)
  GTEST_SKIP() << "a directory's permission bits keep no file in it on Windows";
#else
  if (::geteuid() == 0) GTEST_SKIP() << "access rights do not hold for root";
  const std::string sub = dir_.file("locked");
  test::make_dir(sub);
  const std::string path = sub + "/SQUISH.CFG";
  test::write_file(path, head() + "EchoArea MUFFIN /msg/muffin 1\r\n");
  test::write_file(sub + "/SQUISH.!!!", "oldest");
  ::chmod(sub.c_str(), 0555);
  EXPECT_EXIT(rewrite_config(config, path, options), ExitedWithCode(128), "");
  ::chmod(sub.c_str(), 0755);
  EXPECT_EQ(head() + "EchoArea MUFFIN /msg/muffin 1\r\n", test::read_file(path));
  const std::vector<std::string> log = logged();
  EXPECT_TRUE(std::find_if(log.begin(), log.end(), [](const std::string& line) {
                return line.find("Unable to create new config file") != std::string::npos ||
                       line.find("Denied access removing") != std::string::npos;
              }) != log.end());
#endif
}

#if !defined(_WIN32)  // the fault double is of the POSIX seam
// The refusal of the real-permission case above, given through the file calls so that it
// holds for root as well: a backup that may be neither removed nor renamed (an immutable file
// gives EPERM, a directory without write access EACCES).
TEST_F(RewriterTest, BackupThatMayNotBeRemovedStopsForEveryUser) {
  load(head() + "EchoArea MUFFIN /msg/muffin 1\r\n");
  link("MUFFIN", addr(2, 280, 7));
  const std::string before = test::read_file(config_path());
  test::write_file(dir_.file("SQUISH.!!!"), "oldest");
  for (const int error : {EACCES, EPERM}) {
    EXPECT_EXIT(
        {
          test::FaultyFileSystem fs;
          fs.fail(test::CALL_REMOVE, error, "SQUISH.!!!", 0, 0);
          fs.fail(test::CALL_RENAME, error, "SQUISH.!!!", 0, 0);
          rewrite_config(config, config_path(), options);
          std::exit(0);
        },
        ExitedWithCode(128), "")
        << error;
    EXPECT_EQ(before, test::read_file(config_path()));
    EXPECT_EQ("oldest", test::read_file(dir_.file("SQUISH.!!!")));
    EXPECT_THAT(test::list_names(dir_.path()),
                ::testing::ElementsAre("SQUISH.!!!", "SQUISH.CFG", "net", "tarquel.log"));
    const std::vector<std::string> log = logged();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ("! Denied access removing `" + dir_.file("SQUISH.!!!") + "'", log[log.size() - 3]);
    EXPECT_EQ("! System error on `" + dir_.file("SQUISH.!!!") + "': " + std::strerror(error),
              log[log.size() - 2]);
    EXPECT_EQ("+ End, Tarquel V0.36b (128)", log.back());
  }
}
#endif

#if !defined(_WIN32)  // the fault double is of the POSIX seam
// Where hard links work, the old file gets the newest backup's name as a second name and is
// never renamed away: the configuration's name holds a whole file at every instant.
TEST_F(RewriterTest, NewestBackupIsASecondNameOfTheOldFile) {
  load(head() + "EchoArea MUFFIN /msg/muffin 1\r\n");
  link("MUFFIN", addr(2, 280, 7));
  const std::string before = test::read_file(config_path());
  struct stat old_file;
  ASSERT_EQ(0, ::stat(config_path().c_str(), &old_file));
  const std::string newest = dir_.file("SQUISH.!CF");
  {
    test::FaultyFileSystem fs;
    rewrite();
    const std::vector<test::RecordedCall> links = fs.calls_of(test::CALL_LINK);
    ASSERT_EQ(1u, links.size());
    EXPECT_EQ(config_path(), links[0].path);
    EXPECT_EQ(newest, links[0].to);
    EXPECT_FALSE(links[0].failed);
    for (const test::RecordedCall& rename : fs.calls_of(test::CALL_RENAME)) {
      EXPECT_NE(config_path(), rename.path) << "renamed away to " << rename.to;
      if (rename.to == config_path()) {
        EXPECT_NE(std::string::npos, rename.path.find(dir_.path())) << rename.path;
      }
    }
  }
  struct stat backup;
  ASSERT_EQ(0, ::stat(newest.c_str(), &backup));
  EXPECT_EQ(old_file.st_ino, backup.st_ino);
  EXPECT_EQ(before, test::read_file(newest));
  EXPECT_NE(std::string::npos, test::read_file(config_path()).find("EchoArea MUFFIN /msg/muffin 1 7\r\n"));
}
#endif

#if !defined(_WIN32)  // symbolic links
// A configuration that is a symbolic link (relative, absolute, or a link to a link): the file
// it points to is rewritten in its own directory with its backups beside it, and the link
// stays as it was.
TEST_F(RewriterTest, SymbolicLinkKeepsPointingToTheRewrittenFile) {
  const std::string real = dir_.file("real/SQUISH.CFG");
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link -> what it holds
  } cases[] = {
      {"relative", {{config_path(), "real/SQUISH.CFG"}}},
      {"absolute", {{config_path(), real}}},
      {"chain", {{config_path(), "chain/LINK.CFG"}, {dir_.file("chain/LINK.CFG"), "../real/SQUISH.CFG"}}},
  };
  for (const auto& c : cases) {
    for (const char* sub : {"real", "chain"}) {
      for (const std::string& name : test::list_names(dir_.file(sub)))
        test::remove_file(dir_.file(sub + ("/" + name)));
      test::make_dir(dir_.file(sub));
    }
    test::remove_file(config_path());
    const std::string before = head() + "EchoArea MUFFIN /msg/muffin 1\r\n";
    test::write_file(real, before);
    for (const auto& [link, target] : c.links)
      ASSERT_EQ(0, ::symlink(target.c_str(), link.c_str())) << c.name;
    reload();
    link("MUFFIN", addr(2, 280, 7));
    options.run_lock_held = true;
    rewrite_config(config, config_path(), options);

    for (const auto& [link, target] : c.links) {
      char held[256] = {};
      ASSERT_LT(0, ::readlink(link.c_str(), held, sizeof held - 1)) << c.name << ": " << link;
      EXPECT_EQ(target, held) << c.name;
    }
    EXPECT_EQ(head() + "EchoArea MUFFIN /msg/muffin 1 7\r\n", test::read_file(real)) << c.name;
    EXPECT_EQ(before, test::read_file(dir_.file("real/SQUISH.!CF"))) << c.name;
    EXPECT_THAT(test::list_names(dir_.file("real")), ::testing::ElementsAre("SQUISH.!CF", "SQUISH.CFG"))
        << c.name;
    EXPECT_FALSE(port::file_exists(dir_.file("SQUISH.!CF"))) << c.name;
  }
}
#endif

// A configuration without any write permission bit is the operator's protection: the rewrite
// stops before it writes anything, for root as for any user, and the file and its backups
// stay as they were.
TEST_F(RewriterTest, WriteProtectedConfigurationIsNotReplaced) {
  load(head() + "EchoArea MUFFIN /msg/muffin 1\r\n");
  link("MUFFIN", addr(2, 280, 7));
  const std::string before = test::read_file(config_path());
  test::write_file(dir_.file("SQUISH.!CF"), "newest");
  namespace fs = std::filesystem;
  // On Windows a file without its owner's write bit is one with the read-only attribute.
  fs::permissions(config_path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::replace);
  EXPECT_EXIT(rewrite_config(config, config_path(), options), ExitedWithCode(128), "");
  EXPECT_EQ(before, test::read_file(config_path()));
  EXPECT_EQ("newest", test::read_file(dir_.file("SQUISH.!CF")));
  EXPECT_THAT(test::list_names(dir_.path()),
              ::testing::ElementsAre("SQUISH.!CF", "SQUISH.CFG", "net", "tarquel.log"));
  const std::vector<std::string> log = logged();
  ASSERT_GE(log.size(), 3u);
  const std::string shown = port::native_path(config_path());
  EXPECT_EQ("! Denied access renaming `" + shown + "'", log[log.size() - 3]);
  EXPECT_EQ("! System error on `" + shown + "': Permission denied", log[log.size() - 2]);
  EXPECT_EQ("+ End, Tarquel V0.36b (128)", log.back());
  // One write bit for anyone is no such protection (on Windows the owner's is the only one).
#if defined(_WIN32)
  fs::permissions(config_path(), fs::perms::owner_write, fs::perm_options::add);
#else
  ::chmod(config_path().c_str(), 0464);
#endif
  rewrite();
  EXPECT_NE(std::string::npos, test::read_file(config_path()).find("EchoArea MUFFIN /msg/muffin 1 7\r\n"));
}

// Only files named as the rewrite's own temporary files of this configuration are removed,
// and only when the run holds the run lock; each removal is logged.
TEST_F(RewriterTest, LeftoverTemporaryFilesGoOnlyUnderTheRunLock) {
  load(head() + "EchoArea MUFFIN /msg/muffin 1\r\n");
  const std::vector<std::string> kept = {
    "SQUISH.CFG.tq-abc12",
    "SQUISH.CFG.tq-abc1234",
    "SQUISH.CFG.tq-ab.123",
#if !defined(_WIN32)  // no Windows name holds a `*`
    "SQUISH.CFG.tq-ab*123",
#endif
    "squish.cfg.tq-abc123",
    "OTHER.CFG.tq-abc123",
    "tqabc123",
    "SQUISH.CFG.tq-abc123.bak",
    "xSQUISH.CFG.tq-abc123"
  };
  for (const std::string& name : kept) test::write_file(dir_.file(name), "not ours");
  test::make_dir(dir_.file("SQUISH.CFG.tq-dir123"));
  const std::string leftover = dir_.file("SQUISH.CFG.tq-a1B2c3");
  test::write_file(leftover, "left by a killed run");

  link("MUFFIN", addr(2, 280, 7));
  rewrite();  // without the run lock: nothing goes
  EXPECT_TRUE(port::file_exists(leftover));

  reload();
  link("MUFFIN", addr(2, 280, 5));
  options.run_lock_held = true;
  rewrite();
  EXPECT_FALSE(port::file_exists(leftover));
  EXPECT_TRUE(
      was_logged("- Removed temporary file `" + port::native_path(leftover) + "' left by an earlier run"));
  for (const std::string& name : kept) EXPECT_EQ("not ours", test::read_file(dir_.file(name))) << name;
  EXPECT_TRUE(port::directory_exists(dir_.file("SQUISH.CFG.tq-dir123")));
}

// A generated configuration of `count` EchoArea lines, each area with a few nodes.
std::string big_configuration(size_t count) {
  std::string out;
  out.reserve(count * 48);
  char line[128];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "EchoArea AREA%05zu /msg/area%05zu -$ 2:280/1 %zu %zu\r\n", i, i,
                  2 + i % 900, 1000 + i % 50);
    out += line;
    if (i % 1000 == 0) out += "; block of areas\r\n";
  }
  return out;
}

TEST_F(RewriterTest, FiftyThousandAreasAreRewrittenInOnePass) {
  load(head() + big_configuration(50000));
  for (size_t i = 0; i < 50000; i += 997) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "AREA%05zu", i);
    link(tag, addr(2, 280, 7));
  }
  const std::string after = rewrite();
  EXPECT_NE(std::string::npos, after.find("EchoArea AREA00000 /msg/area00000 -$ 1 2 7 1000\r\n"));
  EXPECT_NE(std::string::npos, after.find("EchoArea AREA00001 /msg/area00001 -$ 2:280/1 3 1001\r\n"));
  const std::string before = test::read_file(dir_.file("SQUISH.!CF"));
  EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), std::count(after.begin(), after.end(), '\n'));
}

// The untouched lines between changed ones are copied from the old file in runs long and
// short: in a file of some megabytes, areas changed at its start, next to each other, in its
// middle and on its last line are regenerated, and every other byte stays where it was.
TEST_F(RewriterTest, RunsOfUntouchedLinesAroundChangedOnesAreCopiedByteForByte) {
  const size_t count = 60000;
  auto line_of = [](size_t i, bool linked) {
    std::vector<unsigned> nodes = {static_cast<unsigned>(2 + i % 900), static_cast<unsigned>(1000 + i % 50)};
    if (linked) nodes.push_back(7);
    std::sort(nodes.begin(), nodes.end());
    char start[64];
    std::snprintf(start, sizeof start, "EchoArea AREA%05zu /msg/area%05zu -$ ", i, i);
    std::string line = std::string(start) + (linked ? "1" : "2:280/1");
    for (const unsigned node : nodes) line += " " + std::to_string(node);
    return line + "\r\n";
  };
  const std::string old_bytes = head() + big_configuration(count);
  ASSERT_GT(old_bytes.size(), size_t{2} << 20);
  load(old_bytes);
  const std::vector<size_t> changed = {0, 1, 2, 3000, 30000, 30001, 30002, count - 1};
  std::string expected = old_bytes;
  for (const size_t i : changed) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "AREA%05zu", i);
    link(tag, addr(2, 280, 7));
    const std::string before = line_of(i, false);
    const size_t at = expected.find(before);
    ASSERT_NE(std::string::npos, at) << before;
    expected.replace(at, before.size(), line_of(i, true));
  }
  EXPECT_EQ(expected, rewrite());
  EXPECT_EQ(old_bytes, test::read_file(dir_.file("SQUISH.!CF")));
}

// A Ctrl-Z inside the file cuts its line there: the line end stays where text is left before
// it, a line that is only a Ctrl-Z goes, and the new file ends in one Ctrl-Z. Lines that end
// in LF alone in a file of CR LF lines are copied as they are, in long runs and next to
// changed lines alike.
TEST_F(RewriterTest, CtrlZAndLineEndsInsideRunsOfCopiedLines) {
  const std::string run = big_configuration(3000);  // longer than a piece gathered for writing
  const std::string before = run +
                             "; a comment\x1A"
                             "and what followed it\r\n"
                             "\x1A\r\n"
                             "EchoArea MUFFIN /msg/muffin 1\n"
                             "; after MUFFIN, LF alone\n"
                             "\x1A; the last line, without line end";
  load(head() + "EchoArea FIRST /msg/first 1\r\n" + before);
  link("FIRST", addr(2, 280, 7));
  link("MUFFIN", addr(2, 280, 7));
  EXPECT_EQ(head() + "EchoArea FIRST /msg/first 1 7\r\n" + run +
                "; a comment\r\n"
                "EchoArea MUFFIN /msg/muffin 1 7\r\n"
                "; after MUFFIN, LF alone\n"
                "\x1A",
            rewrite());
}

#if !defined(_WIN32)  // a double of the POSIX seam
// The old file is read to its end even when it grew after its size was taken: what was
// appended meanwhile stays in the new file.
TEST_F(RewriterTest, FileThatGrowsWhileItIsReadIsReadToItsEnd) {
  // Appends to the configuration file before the first read of it.
  class GrowingFileSystem : public port::FileSystem {
   public:
    GrowingFileSystem(std::string path, std::string appended)
        : path_(std::move(path)), appended_(std::move(appended)) {
      port::set_file_system(this);
    }
    ~GrowingFileSystem() override { port::set_file_system(nullptr); }
    ssize_t read(int fd, void* buffer, size_t n) override {
      struct stat of_fd, of_path;
      if (!grown_ && ::fstat(fd, &of_fd) == 0 && ::stat(path_.c_str(), &of_path) == 0 &&
          of_fd.st_ino == of_path.st_ino) {
        grown_ = true;
        const int out = ::open(path_.c_str(), O_WRONLY | O_APPEND);
        EXPECT_EQ(static_cast<ssize_t>(appended_.size()), ::write(out, appended_.data(), appended_.size()));
        ::close(out);
      }
      return FileSystem::read(fd, buffer, n);
    }
    bool grown_ = false;

   private:
    std::string path_;
    std::string appended_;
  };

  for (const size_t appended_lines : {size_t{1}, size_t{100000}}) {
    SCOPED_TRACE(appended_lines);
    // Written just now, the file's version cannot vouch for the bytes read: the rewrite reads
    // it again.
    load(head() + "EchoArea MUFFIN /msg/muffin 1\r\n");
    link("MUFFIN", addr(2, 280, 7));
    std::string appended;
    for (size_t i = 0; i < appended_lines; ++i)
      appended += "; appended meanwhile " + std::to_string(i) + "\r\n";
    std::string after;
    {
      GrowingFileSystem fs(config_path(), appended);
      after = rewrite();
      EXPECT_TRUE(fs.grown_);
    }
    EXPECT_TRUE(head() + "EchoArea MUFFIN /msg/muffin 1 7\r\n" + appended == after);
  }
}
#endif

// Areas stand in AreaList in the order they were first named, which need not be the order of
// their EchoArea lines (an Info line may come first), and a record appended with a tag that
// is listed already is not the area of that tag: each line still gets the area its tag names.
TEST_F(RewriterTest, EachLineGetsTheAreaItsTagNamesWhateverTheOrderOfTheList) {
  load(head() +
       "#Info THIRD B\r\n"
       "EchoArea FIRST /msg/first 1\r\n"
       "EchoArea SECOND /msg/second 1\r\n"
       "EchoArea THIRD /msg/third 1\r\n"
       "#Info FIRST A\r\n");
  ASSERT_EQ("THIRD", config.AreaList.front()->tag);
  link("THIRD", addr(2, 280, 7));
  link("SECOND", addr(2, 280, 7));
  EXPECT_EQ(head() +
                "#Info THIRD B\r\n"
                "EchoArea FIRST /msg/first 1\r\n"
                "EchoArea SECOND /msg/second 1 7\r\n"
                "EchoArea THIRD /msg/third 1 7\r\n"
                "#Info FIRST A\r\n",
            rewrite());

  // The further line of an area goes once the area is written, even where the record after
  // it in the list has its tag.
  load(head() +
       "EchoArea FIRST /msg/first 1\r\n"
       "EchoArea SECOND /msg/second 1\r\n"
       "EchoArea SECOND /msg/second2 5\r\n");
  link("SECOND", addr(2, 280, 7));
  auto other = std::make_unique<AreaEntry>();
  other->tag = "SECOND";
  append_area(config, std::move(other));
  ASSERT_EQ(3u, config.AreaList.size());
  EXPECT_EQ(head() +
                "EchoArea FIRST /msg/first 1\r\n"
                "EchoArea SECOND /msg/second 1 5 7\r\n",
            rewrite());
}

#if !defined(_WIN32)  // fork and kill
// A rewrite killed at any moment leaves the old file or the new one, never anything else.
TEST_F(RewriterTest, KilledRewriteLeavesTheOldOrTheNewFile) {
  const std::string old_bytes = head() + big_configuration(20000);
  test::write_file(config_path(), old_bytes);
  // The child reads the file, links a node, tells the parent that the rewrite starts, and
  // rewrites.
  auto start_child = [this](int* started) {
    int fds[2];
    EXPECT_EQ(0, pipe(fds));
    const pid_t pid = fork();
    if (pid == 0) {
      ::close(fds[0]);
      testing::internal::CaptureStdout();
      reload();
      link("AREA19999", addr(2, 280, 7));
      link("AREA00000", addr(2, 280, 7));
      if (::write(fds[1], "x", 1) != 1) _exit(2);
      rewrite_config(config, config_path(), options);
      _exit(0);
    }
    ::close(fds[1]);
    *started = fds[0];
    return pid;
  };
  auto wait_started = [](int fd) {
    char byte;
    const bool ok = ::read(fd, &byte, 1) == 1;
    ::close(fd);
    return ok;
  };

  // One rewrite to the end gives the new file and the time the rewrite takes.
  int started = -1;
  pid_t pid = start_child(&started);
  ASSERT_TRUE(wait_started(started));
  const auto begin = std::chrono::steady_clock::now();
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  const auto took =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string new_bytes = test::read_file(config_path());
  ASSERT_NE(old_bytes, new_bytes);

  std::mt19937 random(12345);
  std::uniform_int_distribution<long> delay(0, took.count() / 2);
  int saw_old = 0, saw_new = 0;
  for (int round = 0; round < 16; ++round) {
    test::write_file(config_path(), old_bytes);
    pid = start_child(&started);
    ASSERT_TRUE(wait_started(started));
    usleep(static_cast<useconds_t>(delay(random)));
    kill(pid, SIGKILL);
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    const std::string now = test::read_file(config_path());
    ASSERT_TRUE(now == old_bytes || now == new_bytes) << "round " << round << ": " << now.size() << " bytes";
    (now == old_bytes ? saw_old : saw_new)++;
    for (const std::string& name : test::list_names(dir_.path())) {
      if (name.rfind("tq", 0) == 0 && name != "tarquel.log") test::remove_file(dir_.file(name));
    }
  }
  RecordProperty("old", saw_old);
  RecordProperty("new", saw_new);
}
#endif

#if !defined(_WIN32)  // the fault double is of the POSIX seam
// The rewrite works from the file as it is when it starts: a line that someone changed since
// the run read the file stays as they wrote it, whether the file kept its length or not; with
// the file unchanged, the new file is the one made from the reader's copy.
// A file whose version vouches for the bytes the reader kept (its times clearly older than the
// moment it was read) and that is still that version is not read again. One whose times are
// not clearly older is read again and compared, as when it was written in the same tick of
// coarse time stamps as it was read: an edit of the same length in that tick leaves its version
// as it was, and is kept all the same.
TEST_F(RewriterTest, FileIsReadAgainUnlessItsVersionVouchesForTheBytesKept) {
  const std::string before = head() + "EchoArea MUFFIN /m 2:280/1\r\n";
  int64_t now = 0;
  ASSERT_EQ(port::PORT_OK, port::clock_ns(&now));
  const struct {
    const char* what;
    int64_t times;  // the file's times as the status calls give them
    bool edited;    // "#LogLevel 6" becomes "#LogLevel 5" in place after the read
    bool read_again;
  } cases[] = {
      {"an hour old", now - int64_t{3600} * 1000000000, false, false},
      {"in the tick of the read", now, false, true},
      {"edited in the tick of the read", now, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::FaultyFileSystem fs;
    fs.report_times("SQUISH.CFG", c.times);
    load(before);
    port::FileVersion read_version;
    ASSERT_EQ(port::PORT_OK, port::file_version(config_path(), &read_version));
    std::string expected = before;
    if (c.edited) {
      const size_t at = before.find("#LogLevel 6");
      const int fd = ::open(config_path().c_str(), O_WRONLY);
      ASSERT_EQ(1, ::pwrite(fd, "5", 1, static_cast<off_t>(at + 10)));
      ::close(fd);
      expected[at + 10] = '5';
      port::FileVersion edited_version;
      ASSERT_EQ(port::PORT_OK, port::file_version(config_path(), &edited_version));
      ASSERT_EQ(read_version, edited_version);  // the edit shows in no part of the version
    }
    link("MUFFIN", addr(2, 280, 5));
    const size_t from = fs.calls().size();
    expected.replace(expected.find("EchoArea MUFFIN"), std::string::npos, "EchoArea MUFFIN /m 1 5\r\n");
    EXPECT_EQ(expected, rewrite());
    size_t reads = 0;
    for (size_t n = from; n < fs.calls().size(); ++n) {
      reads += fs.calls()[n].call == test::CALL_READ && fs.calls()[n].path == config_path();
    }
    EXPECT_EQ(c.read_again, reads > 0);
    // Bytes still as kept, read again or not, let the rewrite start from the lines the reader
    // noted.
    EXPECT_EQ(!c.edited, rewritten.took_noted_lines);
  }
}
#endif

TEST_F(RewriterTest, EditsMadeSinceTheFileWasReadAreKept) {
  const std::string areas = "EchoArea MUFFIN /m 2:280/1\r\nEchoArea OTHER /o 2:280/1\r\n";
  const struct {
    const char* what;
    const char* before;  // replaced in the file after it was read
    const char* after;
  } cases[] = {
      {"unchanged", "", ""},
      {"same length", "#LogLevel 6", "#LogLevel 5"},
      {"longer", "EchoArea OTHER /o 2:280/1", "EchoArea OTHER /o 2:280/1 9"},
      {"shorter", "EchoArea OTHER /o 2:280/1", "EchoArea OTHER /o"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    load(head() + areas);
    std::string edited = test::read_file(config_path());
    if (*c.before) edited.replace(edited.find(c.before), std::strlen(c.before), c.after);
    test::write_file(config_path(), edited);
    link("MUFFIN", addr(2, 280, 5));
    std::string expected = edited;
    const std::string old_line = "EchoArea MUFFIN /m 2:280/1\r\n";
    expected.replace(expected.find(old_line), old_line.size(), "EchoArea MUFFIN /m 1 5\r\n");
    EXPECT_EQ(expected, rewrite());
  }
}

// A file that is still what was read is rewritten from the lines the reader noted for the
// changed areas; that gives the same file as looking at every line, whatever the lines look
// like. Every area is changed, so that every line of an area is regenerated or dropped.
TEST_F(RewriterTest, NotedLinesGiveTheSameFileAsEveryLineLookedAt) {
  const struct {
    const char* what;
    std::string body;
    bool noted;  // whether the noted lines can be taken
  } cases[] = {
      {"plain", "EchoArea A /a 2:280/1 5\r\nEchoArea B /b 1 7\r\n", true},
      {"info lines", "#Info A ABC\r\nEchoArea A /a -$ 1\r\nEchoArea B /b 1\r\n#Info B @Fido\r\n#Info b C\r\n",
       true},
      {"an info line that keeps a group", "#Info Z @Fido\r\nEchoArea Z /z -p1:100/50 1:100/7\r\n", true},
      {"app lines", "App tarquel info A C ; comment\r\nEchoArea A /a 1\r\nApp Squish EchoArea A\r\n", true},
      {"an area on two lines", "EchoArea A /a 1\r\nEchoArea B /b 1\r\nEchoArea a /a 5 7\r\n", true},
      {"letter case and blanks", "  \techoarea a /a 1\r\nECHOAREA\tB\t/b 5\r\n", true},
      {"comments", "; EchoArea X /x 1\r\n;#Info A B\r\nEchoArea A /a 1\r\n\r\n", true},
      {"a line without path", "EchoArea A\r\nEchoArea B /b 1\r\n", true},
      {"no end to the last line", "EchoArea A /a 1\r\nEchoArea B /b 1", true},
      {"line feeds only", "EchoArea A /a 1\n#Info A B\nEchoArea B /b 1\n", true},
      {"a line read in pieces",
       "EchoArea A /a 1\r\n#Info A B " + std::string(3000, 'x') + "\r\nEchoArea B /b 1\r\n", false},
      {"a Ctrl-Z", "EchoArea A /a 1\r\nEchoArea B /b 1\r\n\x1a", false},
      {"a Ctrl-Z within a long line",
       "EchoArea A /a 1\r\n; a comment of some length \x1a and more of it\r\nEchoArea B /b 1\r\n", false},
      {"a Ctrl-Z just after a line end", "; c\r\n\x1a; d\r\nEchoArea A /a 1\r\nEchoArea B /b 1\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string files[2];
    for (int way = 0; way < 2; ++way) {
      options.noted_lines_allowed = way == 0;
      load(head() + c.body);
      for (const auto& area : config.AreaList) area->state = AREA_CHANGED;
      files[way] = rewrite();
      EXPECT_EQ(way == 0 && c.noted, rewritten.took_noted_lines);
    }
    EXPECT_EQ(files[1], files[0]);
  }
}

}  // namespace
