/*
 * Feeds short argument lists to parse_command_line and checks the mode it returns, the
 * configuration path it fills, and what it leaves in the config, the command line record and the
 * screen output. The fixture owns one RunState per test and hides the caller's SQUISH variable, so
 * results depend only on the arguments. Nothing is reset between two parses of the same test:
 * areas, nodes and settings add up until a test replaces command_line or calls set_defaults.
 * Malformed node addresses end the process, so those cases run in a child process on a RunState of
 * their own.
 */
#include "run/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/exit.h"
#include "base/log.h"
#include "config/model.h"
#include "run/run_state.h"
#include "run/tarquel.h"
#include "tests/test_util.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class CommandLineTest : public ::testing::Test {
 protected:
  // SQUISH supplies the default path in parse_command_line, so a value from the developer's shell
  // would break the path checks. Whether it was set is kept apart from its value, because TearDown
  // must tell a variable set to nothing from one that was absent.
  void SetUp() override {
    const char* squish = std::getenv("SQUISH");
    had_squish_ = squish != nullptr;
    if (squish) saved_squish_ = squish;
    test::unset_env("SQUISH");
  }
  void TearDown() override {
    if (had_squish_) {
      test::set_env("SQUISH", saved_squish_);
    } else {
      test::unset_env("SQUISH");
    }
  }

  // The references below bind to parts of this member, so it has to be declared before them.
  RunState run;
  Config& config = run.config;
  CommandLine& command_line = run.command_line;
  StringList& attachment_list = run.command_line.attachment_list;
  uint16_t& exit_flags = run.exit_flags;

  // Parses the arguments (the program name is added) and keeps the screen output.
  RunMode parse(std::initializer_list<const char*> args) {
    std::vector<std::string> words = {"tarquel"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers go into the strings of `words`, so they are taken only once that vector is
    // complete; a later insertion could move the strings and leave the pointers dangling. The
    // closing null is not counted in argc, which comes from `words`.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    const RunMode mode =
        parse_command_line(config, command_line, static_cast<int>(words.size()), argv.data(), &path_);
    screen_ = testing::internal::GetCapturedStdout();
    return mode;
  }

  std::vector<std::string> area_tags() {
    std::vector<std::string> tags;
    for (const auto& a : command_line.areas) tags.push_back(a->tag.str());
    return tags;
  }
  std::vector<NodeAddress> nodes() {
    std::vector<NodeAddress> out;
    for (const auto& n : command_line.nodes) {
      // One node argument makes one record holding a single address, which is why the first
      // address can stand for the whole record.
      EXPECT_EQ(1u, n->addresses.size());
      out.push_back(n->addresses.front());
    }
    return out;
  }

  std::string path_;
  std::string screen_;
  bool had_squish_ = false;
  std::string saved_squish_;
};

TEST_F(CommandLineTest, ConfigurationPathPrecedence) {
  EXPECT_EQ(RUN_NONE, parse({}));
  EXPECT_EQ("SQUISH.CFG", path_);
  // Stays set for the rest of the test, so the -C cases below also show the switch winning over
  // the environment.
  test::set_env("SQUISH", "/etc/squish/squish.cfg");
  parse({"AUTO"});
  EXPECT_EQ("/etc/squish/squish.cfg", path_);
  parse({"-Cmy.cfg", "AUTO"});
  EXPECT_EQ("my.cfg", path_);
  parse({"-Cfirst.cfg", "/csecond.cfg"});  // a later switch replaces, either case and prefix
  EXPECT_EQ("second.cfg", path_);
  EXPECT_EQ("", screen_);
}

TEST_F(CommandLineTest, CommandWords) {
  const struct {
    std::vector<const char*> args;
    RunMode mode;
  } cases[] = {
      {{"AUTO"}, RUN_AUTO},     {{"notify"}, RUN_NOTIFY},
      {{"Delete"}, RUN_DELETE}, {{"ADD"}, RUN_ADD},
      {{"create"}, RUN_CREATE}, {{"ADD", "FIDO.TEST", "DELETE"}, RUN_DELETE},  // the last command word counts
      {{"-M", "-R"}, RUN_NONE},
  };
  for (const auto& c : cases) {
    command_line = CommandLine{};
    std::vector<std::string> words = {"tarquel"};
    for (const char* a : c.args) words.push_back(a);
    // Here argc is the size of `argv` itself with no closing null added; the parser stops at argc
    // and does not look for one.
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    EXPECT_EQ(c.mode,
              parse_command_line(config, command_line, static_cast<int>(argv.size()), argv.data(), &path_))
        << c.args.front();
  }
  // The whole word must match, so a longer word that begins with AUTO is no command.
  EXPECT_EQ(-1, command_index("AUTOMATIC"));
  EXPECT_EQ(4, command_index("CrEaTe"));
}

TEST_F(CommandLineTest, NetmailSwitch) {
  EXPECT_EQ(RUN_AUTO, parse({"NOTIFY", "-Nx:\\net\\mail", "AUTO"}));
  EXPECT_EQ("x:\\net\\mail", config.NetmailPath.value_or("-"));
  EXPECT_EQ(1, config.NetmailType);
  set_defaults(config);
  EXPECT_EQ(RUN_AUTO, parse({"NOTIFY", "-N$x:\\net\\mail", "AUTO"}));
  EXPECT_EQ("x:\\net\\mail", config.NetmailPath.value_or("-"));
  EXPECT_EQ(2, config.NetmailType);
  // command_line was not replaced between the two parses, so these checks cover both: neither the
  // switch values nor the command words ended up as areas or nodes.
  EXPECT_THAT(area_tags(), IsEmpty());
  EXPECT_THAT(nodes(), IsEmpty());
}

TEST_F(CommandLineTest, AreasAndNodes) {
  // The domain of an address does not make it a tag; a tag with `@` stays one.
  EXPECT_EQ(RUN_ADD, parse({"ADD", "fido.test", "1:2/3", "Fido.Test", "2:5/6.7@fidonet", "net@work"}));
  EXPECT_THAT(area_tags(), ElementsAre("FIDO.TEST", "FIDO.TEST", "NET@WORK"));  // duplicates stay
  EXPECT_THAT(nodes(), ElementsAre(NodeAddress{1, 2, 3, 0}, NodeAddress{2, 5, 6, 7}));
  EXPECT_FALSE(command_line.all_areas);
  EXPECT_FALSE(command_line.all_nodes);
  // Each area entry carries its tag and nothing else.
  const AreaEntry& area = *command_line.areas.front();
  EXPECT_EQ(nullptr, area.group);
  EXPECT_TRUE(area.nodes().empty());
  EXPECT_EQ(AREA_UNCHANGED, area.state);
}

TEST_F(CommandLineTest, DigitsAndDotsAreNodes) {
  parse({"ADD", "123", "1:2/3", "4.5", "A123"});
  // Parts an address leaves out come back as zero: 123 is a node alone, 4.5 a node and a point.
  // One letter is enough to turn digits into a tag, as A123 shows.
  EXPECT_THAT(nodes(),
              ElementsAre(NodeAddress{0, 0, 123, 0}, NodeAddress{1, 2, 3, 0}, NodeAddress{0, 0, 4, 5}));
  EXPECT_THAT(area_tags(), ElementsAre("A123"));
  // `_` and `-` make a tag too.
  command_line = CommandLine{};
  // A hyphen marks a switch only as the first character; inside 3-4 it counts as a tag character.
  parse({"ADD", "1_2", "3-4"});
  EXPECT_THAT(area_tags(), ElementsAre("1_2", "3-4"));
  EXPECT_THAT(nodes(), IsEmpty());
}

TEST_F(CommandLineTest, Wildcards) {
  parse({"DELETE", "FIDO.TEST", "ALL", "OTHER.AREA", "1:2/3"});
  EXPECT_TRUE(command_line.all_areas);
  EXPECT_THAT(area_tags(), IsEmpty());
  EXPECT_THAT(nodes(), ElementsAre(NodeAddress{1, 2, 3, 0}));
  // The list is empty, yet has_areas() holds, because ALL counts as having areas. The run modes
  // rely on this when they demand areas.
  EXPECT_TRUE(command_line.has_areas());

  command_line = CommandLine{};
  // The star drops 1:2/4, collected before it, and makes the parser ignore 1:2/3 after it. Areas
  // and nodes have separate wildcards, so neither empties the other's list.
  parse({"DELETE", "1:2/4", "*", "1:2/3", "all"});
  EXPECT_TRUE(command_line.all_nodes);
  EXPECT_THAT(nodes(), IsEmpty());
  EXPECT_TRUE(command_line.all_areas);
  EXPECT_TRUE(command_line.has_nodes());
}

TEST_F(CommandLineTest, ValueSwitches) {
  // A value is everything after the switch letter. Only -F and -L turn underscores into blanks,
  // and case is kept, unlike tags, which are upper-cased.
  parse({"CREATE", "-Fx_-$", "-LAB_C", "-Pnew\\areas", "-Qsecond.cfg", "-Aone.txt", "/aTwo.txt", "-M", "-r"});
  EXPECT_EQ("x -$", config.NewAreaFlags.value_or("-"));
  EXPECT_EQ("AB C", config.NewAreaLocks.value_or("-"));
  EXPECT_EQ("new\\areas", config.CreatePath.value_or("-"));
  EXPECT_TRUE(command_line.second_config);
  EXPECT_EQ("second.cfg", command_line.second_config_path);
  EXPECT_THAT(attachment_list, ElementsAre("one.txt", "Two.txt"));
  EXPECT_TRUE(command_line.mail_changes);
  EXPECT_TRUE(command_line.rescan_added);
  EXPECT_EQ("", screen_);
  // Not given: untouched.
  set_defaults(config);
  command_line = CommandLine{};
  parse({"ADD"});
  EXPECT_FALSE(config.NewAreaFlags.has_value());
  EXPECT_FALSE(config.CreatePath.has_value());
  EXPECT_FALSE(config.NetmailPath.has_value());
  EXPECT_FALSE(command_line.mail_changes);
  EXPECT_FALSE(command_line.second_config);
}

TEST_F(CommandLineTest, UnknownSwitchesAreShownAndSkipped) {
  // A lone hyphen is a switch with an empty name, hence the empty quotes in the second message.
  // Parsing goes on after each unknown switch, so ADD and FIDO still count.
  EXPECT_EQ(RUN_ADD, parse({"-X", "ADD", "-", "-Zoo", "FIDO"}));
  EXPECT_EQ(
      "Unknown commandline switch `X'\n"
      "Unknown commandline switch `'\n"
      "Unknown commandline switch `Zoo'\n",
      screen_);
  EXPECT_THAT(area_tags(), ElementsAre("FIDO"));
  EXPECT_EQ(0, exit_flags);
}

// CHECK is the command word only in front and with no other command word; every line that
// has a command word reads as it always did, CHECK being an area tag there.
TEST_F(CommandLineTest, CheckOnlyWhereItCannotBeATag) {
  const struct {
    std::vector<const char*> args;
    RunMode mode;
    std::vector<std::string> tags;
    size_t nodes;
  } cases[] = {
      {{"CHECK"}, RUN_CHECK, {}, 0},
      {{"check", "-Cmy.cfg"}, RUN_CHECK, {}, 0},
      {{"-Cmy.cfg", "Check"}, RUN_CHECK, {}, 0},  // switches before it do not count
      {{"CHECK", "FIDO.TEST", "2:280/8"}, RUN_CHECK, {"FIDO.TEST"}, 1},
      {{"ADD", "CHECK", "2:280/8"}, RUN_ADD, {"CHECK"}, 1},
      {{"CHECK", "ADD", "2:280/8"}, RUN_ADD, {"CHECK"}, 1},  // a command word follows: a tag
      {{"DELETE", "FIDO", "CHECK", "2:280/8"}, RUN_DELETE, {"FIDO", "CHECK"}, 1},
      {{"FIDO", "CHECK"}, RUN_NONE, {"FIDO", "CHECK"}, 0},  // not in front: a tag, no mode
      {{"CHECKS"}, RUN_NONE, {"CHECKS"}, 0},
      {{"CHECK", "ALL"}, RUN_CHECK, {}, 0},
  };
  for (const auto& c : cases) {
    // Needed for the tags to be right: a check erases the first area of the list, which would be a
    // leftover of the case before rather than CHECK itself.
    command_line = CommandLine{};
    std::vector<std::string> words = {"tarquel"};
    for (const char* a : c.args) words.push_back(a);
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    const std::string first = c.args.front();
    EXPECT_EQ(c.mode,
              parse_command_line(config, command_line, static_cast<int>(argv.size()), argv.data(), &path_))
        << first;
    EXPECT_EQ(c.tags, area_tags()) << first;
    EXPECT_EQ(c.nodes, command_line.nodes.size()) << first;
  }
  EXPECT_EQ(-1, command_index("CHECK"));  // no entry of the command-word table
}

// Parses the arguments with the screen sent to standard error, where a death test sees it.
void parse_to_stderr(std::vector<std::string> words) {
  // A death test matches only standard error, so the screen output must go there before parsing
  // starts.
  test::screen_to_stderr();
  RunState run;
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::string path;
  parse_command_line(run.config, run.command_line, static_cast<int>(words.size()), argv.data(), &path);
}

TEST_F(CommandLineTest, MalformedNodeIsFatal) {
  // Neither argument contains a tag character, so both reach the address reader, which stops the
  // run. The pattern is anchored at both ends: the error and the end line must be the entire
  // output.
  EXPECT_EXIT(parse_to_stderr({"tarquel", "ADD", "1:2/3!"}), ::testing::ExitedWithCode(128),
              "^Illegal char `!' in address `1:2/3!'\nEnd, Tarquel V0.36b \\(128\\)\n$");
  EXPECT_EXIT(parse_to_stderr({"tarquel", "DELETE", "1:2/"}), ::testing::ExitedWithCode(128),
              "^Address definition error `1:2/'\nEnd, Tarquel V0.36b \\(128\\)\n$");
}

}  // namespace
