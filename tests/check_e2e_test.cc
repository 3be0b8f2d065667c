// The CHECK command, --help and --version, run as the operator runs them: the built program in
// a scratch node directory. A check must report each problem once with its file and line and
// leave every file of the directory as it was; --help and --version must do nothing else.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "tests/test_util.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The tests that compare a run's whole output put this text in front of their expected lines, so a
// change to the program's opening lines must be made here too.
constexpr const char* BANNER =
    "Tarquel V0.36b - Echomail area manager\n"
    "Copyright (c) the Tarquel developers. All rights reserved.\n"
    "MessageBase library copyright (c) the Tarquel developers.\n"
    "Squish is a trademark of its owner.\n";

// A clean node: every file it names is there, every directory it writes can be written.
const std::vector<std::string> CLEAN_LINES = {
    "Address 2:280/50",                              // 1
    "NetArea NETMAIL netmail",                       // 2
    "#LogFile tarquel.log",                          // 3
    "#Header header.txt",                            // 4
    "#Trailer trailer.txt",                          // 5
    "#HelpFile help.txt",                            // 6
    "#HelpText help.txt",                            // 7
    "#CreatePath echo",                              // 8
    "#RescanFile echo/TQRESCAN.BAT",                 // 9
    "#Group Fido *",                                 // 10
    "#Zones 2",                                      // 11
    "#EList fido.lst",                               // 12
    "#Uplink 2:280/1 UpPass uplink.lst",             // 13
    "#EndGroup",                                     // 14
    "#User 2:280/7 Secret #Paul_Point",              // 15
    "#User 2:280/8 Other",                           // 16
    "EchoArea FIDO.TEST echo/fidotest 2:280/1 7 8",  // 17
    "EchoArea CHECK echo/check 2:280/1",             // 18
};

// Every line gets a newline, the last one included, so the entry at index i stands on line i + 1
// of the written file. The line numbers expected in the reports rest on that.
std::string join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Every file and directory under `root` with its bytes (directories: a mark).
std::map<std::string, std::string> snapshot(const std::string& root) {
  namespace fs = std::filesystem;
  // The map sorts by name, so two snapshots compare equal whatever order the directory iteration
  // happens to give.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Names are taken relative to the root, so the keys do not depend on where the scratch
    // directory lies.
    const std::string name = fs::relative(entry.path(), root).string();
    // A directory has no bytes to compare; the mark still gives it an entry, so a directory that
    // is created or removed shows up as a difference. Times and permissions are not recorded.
    files[name] = entry.is_directory() ? std::string("<dir>") : test::read_file(entry.path().string());
  }
  return files;
}

// GoogleTest builds a new fixture for each test, so every test starts from its own scratch
// directory. SetUp lays down the files and directories that CLEAN_LINES names, and check() adds
// the configuration and runs the program on it. A test that expects files to change, or needs
// other arguments, calls run_program itself and takes its own snapshot where it wants one.
class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_.file("netmail"));
    // Only the directory is made here. Neither echo/TQRESCAN.BAT nor the message bases of the echo
    // areas exist, so the clean test also shows that their absence is not a problem.
    std::filesystem::create_directory(dir_.file("echo"));
    test::write_file(dir_.file("header.txt"), "Hello\n");
    test::write_file(dir_.file("trailer.txt"), "Bye\n");
    test::write_file(dir_.file("help.txt"), "Help\n");
    test::write_file(dir_.file("fido.lst"), "FIDO.TEST Tests\n");
    test::write_file(dir_.file("uplink.lst"), "FIDO.NEW New\n");
    // A message in the netmail area, so the area is read as a run reads it.
    test::write_file(dir_.file("netmail/1.msg"), std::string(190, '\0') + "text");
  }

  // Writes the configuration, runs CHECK on it in the scratch directory and returns the exit
  // status and output for the caller to judge. squish.cfg is overwritten on each call, so a test
  // may call this in a loop. Other files the run needs must be written before the call.
  test::RunResult check(const std::string& config, std::vector<std::string> extra = {}) {
    test::write_file(dir_.file("squish.cfg"), config);
    std::vector<std::string> args = {"CHECK", "-Csquish.cfg"};
    args.insert(args.end(), extra.begin(), extra.end());
    // Taken after squish.cfg is written, so that the configuration itself is among the files that
    // must stay unchanged.
    before_ = snapshot(dir_.path());
    const test::RunResult run = test::run_program(TARQUEL_BINARY, args, dir_.path(), {"SQUISH"});
    // EXPECT and not ASSERT: the fatal form returns without a value and will not compile in a
    // function that returns a result.
    EXPECT_EQ(before_, snapshot(dir_.path())) << "the check changed the directory";
    return run;
  }

  test::TempDir dir_{"tqcheck"};
  // The state of the directory before the latest run. A test that calls run_program directly must
  // refresh it after its last write, or its own writes would look like changes made by the
  // program.
  std::map<std::string, std::string> before_;
};

TEST_F(CheckTest, CleanConfigurationIsReportedCleanAndNothingIsWritten) {
  const test::RunResult run = check(join(CLEAN_LINES));
  EXPECT_EQ(0, run.exit_status);
  // The whole output is compared, so any additional warning fails the test as well.
  EXPECT_EQ(std::string(BANNER) + "No problems found in `squish.cfg'\n", run.out);
  EXPECT_EQ("", run.err);
}

// The area is made in this process through the message base library, then closed together with the
// library before the program opens it in a process of its own. check() then compares the bytes of
// the area's files before and after the run.
TEST_F(CheckTest, SquishNetmailIsOpenedWithoutAChange) {
  LibraryInit init{};
  ASSERT_EQ(0, openLibrary(&init));
  AreaHandle* area = openArea(dir_.file("netsq"), AREA_OPEN_CREATE, AREA_SQUISH);
  ASSERT_NE(nullptr, area);
  ASSERT_EQ(0, closeArea(area));
  closeLibrary();
  std::vector<std::string> lines = CLEAN_LINES;
  // Index 1 is the NetArea line. Replacing it in place leaves the rest of the configuration as it
  // was.
  lines[1] = "NetArea NETMAIL netsq -$";
  const test::RunResult run = check(join(lines));
  EXPECT_EQ(0, run.exit_status) << run.out;
  EXPECT_THAT(run.out, HasSubstr("No problems found in `squish.cfg'\n"));
}

// Each problem alone in an otherwise clean configuration: reported once, with its file and
// line, and nothing else is reported. `replace` names the line (by its first word) that the
// case's line takes the place of; without it the line is added at the end.
TEST_F(CheckTest, EachProblemIsReportedOnceWithFileAndLine) {
  // With `replace` set, only the last entry of `lines` is used; without it all of them are
  // appended. The #Uplink case needs this: its #Group and #Zones lines come along only to give the
  // uplink a group to stand in.
  const struct {
    const char* replace;
    std::vector<std::string> lines;  // the problem's line is the last of them
    std::string report;              // before " (squish.cfg: %3d)"
  } cases[] = {
      {"NetArea",
       {"NetArea NETMAIL nonet"},
       "Netmail area `nonet/' cannot be opened: No such file or directory"},
      {"NetArea",
       {"NetArea NETMAIL nosq -$"},
       "Netmail area `nosq' cannot be opened: No such file or directory"},
      {"#Header",
       {"#Header nohead.txt"},
       "Header file `nohead.txt' cannot be read: No such file or directory"},
      {"#Trailer",
       {"#Trailer notrail.txt"},
       "Trailer file `notrail.txt' cannot be read: No such file or directory"},
      {"#HelpFile",
       {"#HelpFile nohelp.txt"},
       "HelpFile file `nohelp.txt' cannot be read: No such file or directory"},
      {"#HelpText",
       {"#HelpText nohelp.txt"},
       "HelpText file `nohelp.txt' cannot be read: No such file or directory"},
      {"#EList", {"#EList nolist.lst"}, "EList file `nolist.lst' cannot be read: No such file or directory"},
      {nullptr,
       {"#Group Other", "#Zones 3", "#Uplink 3:1/1 Pw nolist.lst"},
       "Uplink list file `nolist.lst' cannot be read: No such file or directory"},
      {"#CreatePath",
       {"#CreatePath nodir"},
       "CreatePath directory `nodir' cannot be written: No such file or directory"},
      {"#CreatePath",
       {"#CreatePath header.txt"},
       "CreatePath directory `header.txt' cannot be written: Not a directory"},
      {"#RescanFile",
       {"#RescanFile nodir/TQRESCAN.BAT"},
       "Rescan batch directory `nodir/' cannot be written: No such file or directory"},
      {nullptr, {"#User 2:280/9"}, "User 2:280/9 has no password"},
      {nullptr, {"EchoArea ZONE3 zone3 -p3:1/50 3:1/1"}, "Group unknown for area `ZONE3'"},
      {nullptr,
       {"EchoArea fido.test echo/again 2:280/2"},
       "Area `FIDO.TEST' is configured again (first in squish.cfg: 17)"},
      {nullptr, {"EchoArea DUP echo/dup 2:280/1 8 7 8"}, "Node 2:280/8 is listed twice on area `DUP'"},
      {nullptr, {"EchoArea SELF echo/self 2:280/1 50"}, "Own address 2:280/50 is linked to area `SELF'"},
      {nullptr, {"#Frobnicate now"}, "Unrecognised Tarquel Instruction: `Frobnicate'"},
      {nullptr, {"#MsgFlag Crash X"}, "Bad flag for #MsgFlag [X]"},
      {nullptr, {"#User 2:280/9 Pw Q?"}, "Illegal key `?' specified in `Q?' (ignored)"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines = CLEAN_LINES;
    // Zero also means that no line was found. That works because no case replaces the Address
    // line, the only one at index 0.
    size_t line = 0;
    if (c.replace != nullptr) {
      for (size_t i = 0; i < lines.size(); ++i) {
        // rfind with position 0 can match only at the start of the line, so this is a prefix test.
        // Were several lines to match, the last would be taken.
        if (lines[i].rfind(c.replace, 0) == 0) line = i;
      }
      ASSERT_NE(0u, line) << c.replace;
      lines[line] = c.lines.back();
      ++line;
    } else {
      lines.insert(lines.end(), c.lines.begin(), c.lines.end());
      // The new size is the number of the last line added: 18 clean lines and one more give 19,
      // the three lines of the #Uplink case give 21.
      line = lines.size();
    }
    char where[32];
    std::snprintf(where, sizeof where, " (squish.cfg: %3zu)\n", line);
    const test::RunResult run = check(join(lines));
    EXPECT_EQ(1, run.exit_status) << c.report;
    // Comparing the full text, with its count of one, is what proves that the problem is reported
    // once and alone.
    EXPECT_EQ(std::string(BANNER) + c.report + where + "1 problem found in `squish.cfg'\n", run.out);
  }
}

// An area that only #Info lines name, with no group to fall back on: its problem stands at the
// first of those lines, in either form of the line.
TEST_F(CheckTest, GroupOfAnAreaWithoutEchoAreaLineIsReportedAtItsInfoLine) {
  std::vector<std::string> lines = CLEAN_LINES;
  // The replacement keeps the line count, so the lines pushed below still start at 19.
  lines[9] = "#Group Fido";                      // 10: no default group
  lines.push_back("#Info FIDO.X @NOGROUP");      // 19
  lines.push_back("App Tarquel Info FIDO.Y B");  // 20
  lines.push_back("#Info FIDO.X A");             // 21
  const test::RunResult run = check(join(lines));
  // The status is 1 for three problems just as for one; it does not carry the count.
  EXPECT_EQ(1, run.exit_status);
  EXPECT_EQ(std::string(BANNER) +
                "WARNING: group `NOGROUP' unknown defining area `FIDO.X' (squish.cfg:  19)\n"
                "Group unknown for area `FIDO.X' (no EchoArea line) (squish.cfg:  19)\n"
                "Group unknown for area `FIDO.Y' (no EchoArea line) (squish.cfg:  20)\n"
                "3 problems found in `squish.cfg'\n",
            run.out);
}

TEST_F(CheckTest, ProblemsComeInTheOrderOfTheirLines) {
  std::vector<std::string> lines = CLEAN_LINES;
  lines.push_back("EchoArea SELF echo/self 2:280/1 50");  // 19
  lines.push_back("#Header nohead.txt");                  // 20
  lines.push_back("#Frobnicate");                         // 21
  const test::RunResult run = check(join(lines));
  EXPECT_EQ(1, run.exit_status);
  EXPECT_EQ(std::string(BANNER) +
                "Unrecognised Tarquel Instruction: `Frobnicate' (squish.cfg:  21)\n"
                "Own address 2:280/50 is linked to area `SELF' (squish.cfg:  19)\n"
                "Header file `nohead.txt' cannot be read: No such file or directory (squish.cfg:  20)\n"
                "3 problems found in `squish.cfg'\n",
            run.out);
}

TEST_F(CheckTest, ProblemsOfTheSecondFileNameIt) {
  // The area stands below a comment line, so the expected number is 2: comment lines count, and
  // numbering starts afresh in the second file. The closing summary still names squish.cfg.
  test::write_file(dir_.file("second.cfg"), "; more areas\nEchoArea FIDO.TEST echo/x 2:280/2\n");
  const test::RunResult run = check(join(CLEAN_LINES), {"-Qsecond.cfg"});
  EXPECT_EQ(1, run.exit_status);
  EXPECT_THAT(run.out, HasSubstr("Area `FIDO.TEST' is configured again (first in squish.cfg: 17) "
                                 "(second.cfg:   2)\n1 problem found in `squish.cfg'\n"));
}

// A configuration that cannot be read or validated ends in the fatal stop, after what was
// reported before it; nothing is written all the same.
TEST_F(CheckTest, UnreadableConfigurationIsFatal) {
  // `tail` is everything after the banner. It ends with the "End" line, which repeats the exit
  // status in decimal: 0x81 is 129 and 0x80 is 128. No count of problems follows a fatal stop.
  const struct {
    std::vector<std::string> lines;
    int status;
    std::string tail;
  } cases[] = {
      {{"Address 2:280/50", "#Frobnicate", "#Zones 2"},
       0x81,
       "Unrecognised Tarquel Instruction: `Frobnicate' (squish.cfg:   2)\n"
       "Misplaced group definition statement `#Zones' (squish.cfg:   3)\n"
       "End, Tarquel V0.36b (129)\n"},
      {{"NetArea NETMAIL netmail", "#User 2:280/7 Secret"},
       0x80,
       "No local address defined - Squish shouldn't run either!\nEnd, Tarquel V0.36b (128)\n"},
  };
  for (const auto& c : cases) {
    const test::RunResult run = check(join(c.lines));
    EXPECT_EQ(c.status, run.exit_status) << c.tail;
    EXPECT_EQ(std::string(BANNER) + c.tail, run.out);
  }
  // No configuration file at all.
  before_ = snapshot(dir_.path());
  // Run directly, because check() would write squish.cfg and name it. The squish.cfg of the last
  // case is still in the directory, so the run must fail on the missing name and not turn to that
  // file.
  const test::RunResult run =
      test::run_program(TARQUEL_BINARY, {"CHECK", "-Cmissing.cfg"}, dir_.path(), {"SQUISH"});
  EXPECT_EQ(0x80, run.exit_status);
  EXPECT_THAT(run.out, HasSubstr("Unable to open config file `missing.cfg'\n"));
  EXPECT_EQ(before_, snapshot(dir_.path()));
}

// These runs are meant to change the configuration, so they bypass check() and its comparison of
// the directory.
TEST_F(CheckTest, CheckIsATagWhereverACommandWordIsGiven) {
  test::write_file(dir_.file("squish.cfg"), join(CLEAN_LINES));
  const test::RunResult run =
      test::run_program(TARQUEL_BINARY, {"ADD", "CHECK", "2:280/8", "-Csquish.cfg"}, dir_.path(), {"SQUISH"});
  EXPECT_EQ(0x08, run.exit_status) << run.out;
  // The whole node list is written anew: 2:280/1 comes back as a bare 1, with 8 added after it.
  EXPECT_THAT(test::read_file(dir_.file("squish.cfg")), HasSubstr("EchoArea CHECK echo/check 1 8\n"));
  // In front, with a command word after it, too.
  const test::RunResult again = test::run_program(
      TARQUEL_BINARY, {"CHECK", "DELETE", "2:280/8", "-Csquish.cfg"}, dir_.path(), {"SQUISH"});
  EXPECT_EQ(0x08, again.exit_status) << again.out;
  // This run starts from the file that ADD left, so taking node 8 out again must leave only node
  // 1.
  EXPECT_THAT(test::read_file(dir_.file("squish.cfg")), HasSubstr("EchoArea CHECK echo/check 1\n"));
}

TEST_F(CheckTest, HelpAndVersionDoNothingElse) {
  test::write_file(dir_.file("SQUISH.CFG"), join(CLEAN_LINES));
  // One snapshot serves both the --help and the --version run. It is compared before the NOTIFY
  // run below, which is not held to leaving the directory alone.
  before_ = snapshot(dir_.path());
  const test::RunResult help = test::run_program(TARQUEL_BINARY, {"--help"}, dir_.path(), {"SQUISH"});
  EXPECT_EQ(0, help.exit_status);
  // Only the opening is fixed here; the loop below looks for the words that must appear somewhere
  // in the text, so its wording and layout may change.
  EXPECT_THAT(help.out, StartsWith("Tarquel V0.36b - Echomail area manager\n\nUsage: tarquel COMMAND"));
  for (const char* word : {"AUTO", "NOTIFY", "ADD", "DELETE", "CREATE", "CHECK", "-Cfile", "-Npath", "-Qfile",
                           "--version", "0x01", "0x02", "0x04", "0x08", "0x80"}) {
    EXPECT_THAT(help.out, HasSubstr(word));
  }
  EXPECT_THAT(help.out, ::testing::Not(HasSubstr("Copyright")));  // no banner
  EXPECT_EQ("", help.err);
  const test::RunResult version =
      test::run_program(TARQUEL_BINARY, {"--version", "AUTO"}, dir_.path(), {"SQUISH"});
  EXPECT_EQ(0, version.exit_status);
  // The exact one-line output shows that the AUTO after --version was not carried out.
  EXPECT_EQ("Tarquel V0.36b\n", version.out);
  EXPECT_EQ(before_, snapshot(dir_.path()));
  // Not in front: the unknown switch it always was, and the run goes on.
  const test::RunResult late =
      test::run_program(TARQUEL_BINARY, {"NOTIFY", "--help"}, dir_.path(), {"SQUISH"});
  EXPECT_EQ(0, late.exit_status);
  // The first dash is taken as the switch sign, so the message shows the rest, `-help', with a
  // single dash.
  EXPECT_THAT(late.out, HasSubstr("Unknown commandline switch `-help'\n"));
}

}  // namespace
