// The program as the operator runs it from the command line (ADD, DELETE, CREATE) on a
// configuration file and a *.MSG netmail area in a temporary directory, with the rewritten
// configuration file compared byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "port/port.h"
#include "tests/model_fixture.h"
#include "tests/test_util.h"

namespace {

using test::without_dates;
using ::testing::HasSubstr;

// Gives a test its own directory, because gtest builds a new fixture object, and with it a new
// dir_, for each test. A test writes head() plus its own lines to cfg(), runs the program there as
// a child process, and then reads back the exit status, the output and the files left behind.
class ActionsE2eTest : public ::testing::Test {
 protected:
  // Both directories have to exist before the program starts: head() names net as the netmail area
  // and msg as the place for new message bases.
  void SetUp() override {
    test::make_dir(dir_.file("net"));
    test::make_dir(dir_.file("msg"));
  }
  // The lines every configuration here starts with.
  std::string head() const {
    // The first own address, 2:280/50, is what short nodes are relative to, so a plain 7 means
    // 2:280/7. The groups split the users by zone: 2:280/7 and 2:280/8 fall under Fido, 1:100/9
    // under Far, and the tests for refused links and for the group of a new area depend on that.
    // The text ends in a line end so that more lines can be appended directly.
    return "Address 2:280/50 1:100/50\r\n"
           "NetArea NETMAIL " +
           dir_.file("net") +
           "\r\n"
           "#LogFile " +
           dir_.file("tarquel.log") +
           "\r\n#LogLevel 5\r\n"
           "#CreatePath " +
           dir_.file("msg") +
           "\r\n"
           "#Group Fido\r\n#Zones 2\r\n#EndGroup\r\n"
           "#Group Far\r\n#Zones 1\r\n#EndGroup\r\n"
           "#User 2:280/7 pw\r\n#User 2:280/8 pw\r\n#User 1:100/9 pw\r\n";
  }
  std::string cfg() const { return dir_.file("SQUISH.CFG"); }
  // Without -C the program takes its configuration from $SQUISH and only then from SQUISH.CFG, so
  // the tests rely on dir_ being the working directory and on SQUISH not leading elsewhere.
  test::RunResult run(std::vector<std::string> args) {
    return test::run_program(TARQUEL_BINARY, args, dir_.path(), {"SQUISH", "TZ"});
  }
  // Starts the program without waiting for it.
  test::StartedProgram start(const std::vector<std::string>& args) {
    // The tests of the lock need this form, since they must act while the program is still
    // running. The result has to be kept, as wait_for() gets the exit status from it.
    return test::start_program(TARQUEL_BINARY, args, dir_.path(), {"SQUISH"});
  }
  static int wait_for(test::StartedProgram& program) { return program.wait().exit_status; }

  test::TempDir dir_;
};

// SHORT, BRIEF and LONG node lists, own points, the split at 40 columns, a second EchoArea
// line of the same area and a Ctrl-Z at the end.
TEST_F(ActionsE2eTest, AddRegeneratesTheLinesOfTheChangedAreas) {
  // The input mixes spellings of the same network: 2:280/1 stands beside 50.1 and .7, which are
  // both points of the own node 2:280/50. They come back as .1 and .7 in the three formats.
  const std::string areas =
      "; areas\r\n"
      "EchoArea MUFFIN /msg/muffin -$ 1 5 1:100/1\r\n"
      "EchoArea\tPOINTS\t/msg/points -0 2:280/1 50.1 .7\r\n"
      "EchoArea MUFFIN /msg/muffin -$ 1:100/2\r\n"
      "EchoArea QUIET /msg/quiet 1:100/3\r\n";
  // In the MUFFIN lines the text before the nodes takes 31 columns. SHORT "1 5 7 8" ends at column
  // 38, and 1:100/1 would bring it to 46, so a new line begins; "1:100/1 2" ends at exactly 40 and
  // still fits. BRIEF gives the network once and leaves it out on the continuation line "7 8".
  // LONG needs 38 columns for one node, hence one node a line. The own points start a new line
  // even where there is room: after the BRIEF "8" they would end at column 38.
  const struct {
    const char* format;
    const char* muffin;
    const char* points;
  } cases[] = {
      {"SHORT",
       "EchoArea MUFFIN /msg/muffin -$ 1 5 7 8\r\n"
       "EchoArea MUFFIN /msg/muffin -$ 1:100/1 2\r\n",
       "EchoArea\tPOINTS\t/msg/points -0 1 7 8\r\n"
       "EchoArea\tPOINTS\t/msg/points -0 .1 .7\r\n"},
      {"BRIEF",
       "EchoArea MUFFIN /msg/muffin -$ 2:280/1 5\r\n"
       "EchoArea MUFFIN /msg/muffin -$ 7 8\r\n"
       "EchoArea MUFFIN /msg/muffin -$ 1:100/1 2\r\n",
       "EchoArea\tPOINTS\t/msg/points -0 2:280/1 7\r\n"
       "EchoArea\tPOINTS\t/msg/points -0 8\r\n"
       "EchoArea\tPOINTS\t/msg/points -0 .1 .7\r\n"},
      {"LONG",
       "EchoArea MUFFIN /msg/muffin -$ 2:280/1\r\n"
       "EchoArea MUFFIN /msg/muffin -$ 2:280/5\r\n"
       "EchoArea MUFFIN /msg/muffin -$ 2:280/7\r\n"
       "EchoArea MUFFIN /msg/muffin -$ 2:280/8\r\n"
       "EchoArea MUFFIN /msg/muffin -$ 1:100/1\r\n"
       "EchoArea MUFFIN /msg/muffin -$ 1:100/2\r\n",
       "EchoArea\tPOINTS\t/msg/points -0 2:280/1\r\n"
       "EchoArea\tPOINTS\t/msg/points -0 2:280/7\r\n"
       "EchoArea\tPOINTS\t/msg/points -0 2:280/8\r\n"
       "EchoArea\tPOINTS\t/msg/points -0 .1 .7\r\n"},
  };
  for (const auto& c : cases) {
    const std::string settings = std::string("#MaxLineLength 40\r\n#NodeFormat ") + c.format + "\r\n";
    // The file is written anew for each format, since the run before has already added the nodes
    // and rewritten the lines.
    test::write_file(cfg(), head() + settings + areas + "\x1A");
    const test::RunResult result = run({"ADD", "MUFFIN", "POINTS", "2:280/7", "2:280/8"});
    EXPECT_EQ(0x08, result.exit_status) << c.format << result.out;
    // The new lines of MUFFIN stand where its first line stood, and its second line after POINTS
    // is gone. The comment, the QUIET line and the final Ctrl-Z have to come through unchanged.
    EXPECT_EQ(head() + settings + "; areas\r\n" + c.muffin + c.points +
                  "EchoArea QUIET /msg/quiet 1:100/3\r\n" + "\x1A",
              test::read_file(cfg()))
        << c.format;
  }
}

// One DELETE takes 2:280/7 out of two areas. MUFFIN is left with its uplink 2:280/1 alone and is
// removed, while KEPT still has node 8 and stays, so only MUFFIN may be mentioned to the uplink.
TEST_F(ActionsE2eTest, EmptiedPassthroughAreaIsRemovedAndItsUplinkTold) {
  test::write_file(dir_.file("special.lst"), "MUFFIN\r\n");
  const std::string before = head() + "#Group Special\r\n#Uplink 2:280/1 uppw " + dir_.file("special.lst") +
                             "\r\n#EndGroup\r\n"
                             "#Info MUFFIN @Special AB\r\n"
                             "EchoArea MUFFIN /msg/muffin -0 2:280/1 7\r\n"
                             "EchoArea KEPT /msg/kept -0 2:280/1 7 8\r\n"
                             "; end\r\n";
  test::write_file(cfg(), before);
  const test::RunResult result = run({"DELETE", "MUFFIN", "KEPT", "2:280/7"});
  // 0x0E is 0x02, 0x04 and 0x08 together: a message was written into the netmail area, it was an
  // uplink request, and the configuration was rewritten.
  EXPECT_EQ(0x0E, result.exit_status) << result.out;
  EXPECT_THAT(result.out, HasSubstr("Removed passthrough area `MUFFIN'\n"));
  // The removed area is not erased but turned into comment lines. Its #Info line, which stood
  // before the area, moves into that block as well, so no live line about MUFFIN remains.
  EXPECT_EQ(head() + "#Group Special\r\n#Uplink 2:280/1 uppw " + dir_.file("special.lst") +
                "\r\n#EndGroup\r\n"
                ";- Area removed by Tarquel V0.36b (DATE)\r\n"
                ";- EchoArea MUFFIN /msg/muffin -0 1\r\n"
                ";- App Tarquel Info MUFFIN @Special AB\r\n"
                "EchoArea KEPT /msg/kept -0 1 8\r\n"
                "; end\r\n",
            without_dates(test::read_file(cfg())));
  const std::vector<test::NetmailFile> sent = test::read_netmail_files(dir_.file("net"));
  // An ASSERT, because sent[0] below may not be read when nothing was sent.
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ("Tarquel", sent[0].to);
  // The request carries the password from the #Uplink line as its subject, and the minus before
  // the tag asks for the area to be disconnected.
  EXPECT_EQ("uppw", sent[0].subject);
  EXPECT_EQ(1, sent[0].dest_node);
  EXPECT_THAT(sent[0].body, HasSubstr("-MUFFIN\r"));
  EXPECT_EQ(std::string::npos, sent[0].body.find("KEPT"));

  // With KillPass off the area stays, with its uplink as its only node.
  test::write_file(cfg(), "#KillPass Off\r\n" + before);
  // 0x08 without 0x02 and 0x04 shows that no request went out this time. The #Info line also keeps
  // its place before the area.
  EXPECT_EQ(0x08, run({"DELETE", "MUFFIN", "2:280/7"}).exit_status);
  EXPECT_THAT(test::read_file(cfg()),
              HasSubstr("\r\n#Info MUFFIN @Special AB\r\nEchoArea MUFFIN /msg/muffin -0 1\r\n"));
}

// A run from cron at the default log level whose configuration cannot be rewritten (a new
// area without #CreatePath): the exit status does not claim the rewrite, and the log, the
// operator's only account of the run, holds why it stopped.
TEST_F(ActionsE2eTest, StoppedRewriteIsNotClaimedAndItsReasonIsLogged) {
  // head() cannot be used here: it sets #CreatePath, which would let the CREATE succeed, and a log
  // level of 5 instead of 1.
  const std::string before =
      "Address 2:280/50\r\nNetArea NETMAIL " + dir_.file("net") + "\r\n#LogFile " + dir_.file("tarquel.log") +
      "\r\n#LogLevel 1\r\n#Group Fido\r\n#Zones 2\r\n#EndGroup\r\n#User 2:280/7 pw\r\n";
  test::write_file(cfg(), before);
  const test::RunResult result = run({"CREATE", "NEW.AREA", "2:280/7"});
  // 128 is 0x80 alone; 0x08 would have made it 136.
  EXPECT_EQ(128, result.exit_status) << result.out;
  EXPECT_THAT(result.out,
              HasSubstr("Unable to create new area (no path defined)\nEnd, Tarquel V0.36b (128)\n"));
  EXPECT_EQ(before, test::read_file(cfg()));
  const std::vector<std::string> log = test::log_lines(dir_.file("tarquel.log"));
  // The size is unsigned, so with fewer than two lines log.size() - 2 would wrap round to a huge
  // index.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ("* Unable to create new area (no path defined)", log[log.size() - 2]);
  EXPECT_EQ("+ End, Tarquel V0.36b (128)", log.back());
}

// The base name is the tag without its punctuation, cut to eight characters, so the three tags all
// lead to MYECHOTE. The first gets it; the next two keep the five letters MYECH and take the
// numbers 001 and 002. The runs build on each other, as each reads the file that the one before
// rewrote.
TEST_F(ActionsE2eTest, NewBaseNamesCountUpWhenTheNameIsTaken) {
  test::write_file(cfg(), head());
  for (const char* tag : {"MY.ECHO-TEST", "MY.ECHO-TEST2", "MY.ECHO-TEST3"}) {
    const test::RunResult result = run({"CREATE", tag, "2:280/7"});
    EXPECT_EQ(0x08, result.exit_status) << result.out;
  }
  const std::string msg = dir_.file("msg");
  // Each run appends its own heading block. The two blanks before the 7 enclose the empty place of
  // the flags, which no -F filled here.
  EXPECT_EQ(head() +
                "\r\n;------------------------------------------------------------\r\n"
                "; Area(s) added by Tarquel V0.36b (DATE)\r\n"
                ";------------------------------------------------------------\r\n"
                "EchoArea MY.ECHO-TEST " +
                msg +
                "/MYECHOTE  7\r\n"
                "\r\n;------------------------------------------------------------\r\n"
                "; Area(s) added by Tarquel V0.36b (DATE)\r\n"
                ";------------------------------------------------------------\r\n"
                "EchoArea MY.ECHO-TEST2 " +
                msg +
                "/MYECH001  7\r\n"
                "\r\n;------------------------------------------------------------\r\n"
                "; Area(s) added by Tarquel V0.36b (DATE)\r\n"
                ";------------------------------------------------------------\r\n"
                "EchoArea MY.ECHO-TEST3 " +
                msg + "/MYECH002  7\r\n",
            without_dates(test::read_file(cfg())));
  EXPECT_THAT(test::list_names(msg), ::testing::ElementsAre("MYECH001", "MYECH002", "MYECHOTE"));
  // CREATE of a tag that is configured now changes nothing.
  const test::RunResult again = run({"CREATE", "MY.ECHO-TEST", "2:280/7"});
  // Status 0 means that the file was not rewritten either, although the command was a valid one.
  EXPECT_EQ(0, again.exit_status);
  EXPECT_THAT(again.out, HasSubstr("Area `MY.ECHO-TEST' not created - already exists\n"));
}

TEST_F(ActionsE2eTest, NewSquishAndMsgBases) {
  test::write_file(cfg(), head());
  // The underscore in -F stands for a blank, so -$_-0 becomes the flags "-$ -0". The -$ makes this
  // a Squish base, a pair of files, while DOT.AREA without it gets a directory. The keys BC from
  // -L end up in the Info line next to @Far, the group that covers zone 1.
  ASSERT_EQ(0x08, run({"CREATE", "SQ.AREA", "1:100/9", "-F-$_-0", "-LBC"}).exit_status);
  ASSERT_EQ(0x08, run({"CREATE", "DOT.AREA", "2:280/8"}).exit_status);
  const std::string msg = dir_.file("msg");
  const std::string after = without_dates(test::read_file(cfg()));
  EXPECT_THAT(after, HasSubstr("EchoArea SQ.AREA " + msg +
                               "/SQAREA -$ -0 1:100/9\r\nApp Tarquel Info SQ.AREA @Far BC\r\n"));
  EXPECT_THAT(after, HasSubstr("EchoArea DOT.AREA " + msg + "/DOTAREA  8\r\n"));
  EXPECT_THAT(test::list_names(msg), ::testing::ElementsAre("DOTAREA", "SQAREA.sqd", "SQAREA.sqi"));
  EXPECT_TRUE(port::directory_exists(msg + "/DOTAREA"));
  const std::string data = test::read_file(msg + "/SQAREA.sqd");
  // Has to stop the test on a wrong size, since the bytes are indexed next. A new base holds only
  // this header, and its index file is empty.
  ASSERT_EQ(256u, data.size());
  EXPECT_EQ(0x00, data[0]);  // the header length, 256, little-endian
  EXPECT_EQ(0x01, data[1]);
  EXPECT_EQ("", test::read_file(msg + "/SQAREA.sqi"));
  const std::string log = test::read_text_file(dir_.file("tarquel.log"));
  EXPECT_THAT(log, HasSubstr("TRQL Created message base `" + msg + "/SQAREA'\n"));
  EXPECT_THAT(log, HasSubstr("TRQL Created message area `SQ.AREA'\n"));
}

// The last dot of the whole path lies in the directory name SQUISH.DIR. Looking for the extension
// there instead of in the file name would put the backups in the wrong place.
TEST_F(ActionsE2eTest, BackupsOfANameWithoutExtensionInADirectoryWithADot) {
  const std::string sub = dir_.file("SQUISH.DIR");
  test::make_dir(sub);
  const std::string path = sub + "/SQUISH";
  const std::string body = head() + "EchoArea MUFFIN /msg/muffin 1\r\n";
  test::write_file(path, body);
  std::vector<std::string> versions = {body};
  for (const char* node : {"2:280/7", "2:280/8", "1:100/9"}) {
    // Only 1:100/9 begins with a 1, and it is the node whose ADD is refused.
    const int expected = node[0] == '1' ? 0 : 0x08;
    EXPECT_EQ(expected, run({"ADD", "MUFFIN", node, "-C" + path}).exit_status) << node;
    versions.push_back(test::read_file(path));
  }
  // The last ADD is refused (wrong group): no change, no rewrite.
  EXPECT_EQ(versions[2], versions[3]);
  EXPECT_EQ(0x08, run({"DELETE", "MUFFIN", "2:280/7", "-C" + path}).exit_status);
  EXPECT_THAT(test::read_file(path), HasSubstr("EchoArea MUFFIN /msg/muffin 1 8\r\n"));
  // Three rewrites have taken place: ADD of 7, ADD of 8 and this DELETE. Each moved the backups
  // down by one, so .! holds the newest earlier text, versions[2], and .!!! the first,
  // versions[0]. Had the refused ADD moved them too, .!! would hold versions[2] and versions[0]
  // would be lost.
  EXPECT_EQ(versions[2], test::read_file(sub + "/SQUISH.!"));
  EXPECT_EQ(versions[1], test::read_file(sub + "/SQUISH.!!"));
  EXPECT_EQ(versions[0], test::read_file(sub + "/SQUISH.!!!"));
  EXPECT_THAT(test::list_names(sub),
              ::testing::ElementsAre("SQUISH", "SQUISH.!", "SQUISH.!!", "SQUISH.!!!", "SQUISH.lock"));
}

// Two runs on one configuration at the same time: the second waits for the first, so
// neither loses the other's change.
TEST_F(ActionsE2eTest, ConcurrentRunsKeepEachOthersLinks) {
  std::string areas;
  // The long file keeps a run busy for a while, which makes it likely that the two overlap. The
  // overlap is not forced, hence the several rounds.
  for (int i = 0; i < 20000; ++i)
    areas += "EchoArea AREA" + std::to_string(i) + " /msg/a" + std::to_string(i) + " 1 2 3\r\n";
  for (int round = 0; round < 3; ++round) {
    test::write_file(cfg(), head() + areas);
    test::StartedProgram first = start({"ADD", "AREA0", "2:280/7"});
    // The runs change different areas, so both links can stand in one file. A run that read the
    // file before the other replaced it would write back the old line and drop that link. Which
    // run gets the lock first does not matter to the checks.
    test::StartedProgram second = start({"ADD", "AREA19999", "2:280/8"});
    EXPECT_EQ(0x08, wait_for(first));
    EXPECT_EQ(0x08, wait_for(second));
    const std::string after = test::read_file(cfg());
    EXPECT_THAT(after, HasSubstr("EchoArea AREA0 /msg/a0 1 2 3 7\r\n")) << round;
    EXPECT_THAT(after, HasSubstr("EchoArea AREA19999 /msg/a19999 1 2 3 8\r\n")) << round;
  }
}

TEST_F(ActionsE2eTest, RunWaitsWhileTheConfigurationIsLocked) {
  const std::string before = head() + "EchoArea MUFFIN /msg/muffin 1\r\n";
  test::write_file(cfg(), before);
  port::File lock;
  // The test takes the same lock as the program does; without it the run would not have to wait
  // and the checks below would say nothing.
  ASSERT_EQ(port::PORT_OK, port::take_run_lock(cfg(), &lock));
  test::StartedProgram run = start({"ADD", "MUFFIN", "2:280/7"});
  // The pause gives a run that ignores the lock time to finish. A slow machine cannot make a
  // correct program fail here, because that one waits however long the pause is.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(run.running()) << "the run did not wait";
  EXPECT_EQ(before, test::read_file(cfg()));
  // Closing the file gives up the lock. This has to come before wait_for(), which would otherwise
  // wait for a run that is itself waiting for this lock.
  lock.close();
  EXPECT_EQ(0x08, wait_for(run));
  EXPECT_THAT(test::read_file(cfg()), HasSubstr("EchoArea MUFFIN /msg/muffin 1 7\r\n"));
}

// A configuration that nobody may write (mode 444) is locked all the same: the run waits for
// the lock held here, and once it has it, it stops on the protection and leaves the file and
// its backups alone.
TEST_F(ActionsE2eTest, RunOnAWriteProtectedConfigurationWaitsForTheLockAndStops) {
  const std::string before = head() + "EchoArea MUFFIN /msg/muffin 1\r\n";
  test::write_file(cfg(), before);
  namespace fs = std::filesystem;
  // The mode is changed only after the file is written, as the test could not write it afterwards.
  fs::permissions(cfg(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  port::File lock;
  ASSERT_EQ(port::PORT_OK, port::take_run_lock(cfg(), &lock));
  test::StartedProgram run = start({"ADD", "MUFFIN", "2:280/7"});
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(run.running()) << "the run did not wait";
  lock.close();
  // 0x80 alone: the run stopped and does not claim a rewrite.
  EXPECT_EQ(0x80, wait_for(run));
  EXPECT_EQ(before, test::read_file(cfg()));
  // No SQUISH.! is there, so the stop came before the old file was moved to a backup. The lock is
  // a file of its own beside the configuration, which is how it can be taken although the
  // configuration is read-only, and it stays after the run.
  EXPECT_THAT(test::list_names(dir_.path()),
              ::testing::ElementsAre("SQUISH.CFG", "SQUISH.CFG.lock", "msg", "net", "tarquel.log"));
  const std::vector<std::string> log = test::log_lines(dir_.file("tarquel.log"));
  ASSERT_GE(log.size(), 3u);
  // The reason takes the two lines before the end line, so it is looked up from the end of the
  // log. The name has no directory because the default SQUISH.CFG was used.
  EXPECT_EQ("! Denied access renaming `SQUISH.CFG'", log[log.size() - 3]);
  EXPECT_EQ("! System error on `SQUISH.CFG': Permission denied", log[log.size() - 2]);
}

}  // namespace
