// The AUTO and NOTIFY modes end to end: request messages written into a real *.MSG netmail
// directory the way a tosser stores them, the built program run on a small node in a
// temporary directory, and then the replies, the requests, the log, the rescan batch file
// and the rewritten configuration checked byte by byte and line by line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/netmail_fixture.h"
#include "tests/test_util.h"

namespace {

using test::active_report;
using test::area_line;
using test::join;
using test::StoredMessage;
using test::TosserMessage;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr uint16_t ATTR_PRIVATE = 0x0001;
constexpr uint16_t ATTR_RECEIVED = 0x0004;
constexpr uint16_t ATTR_FILE = 0x0010;
constexpr uint16_t ATTR_LOCAL = 0x0100;

// The node: own addresses 2:280/50, its point 2:280/50.1 and 1:100/50; zone 2 is the group
// Fido (with the uplink 2:280/1, which offers NEW.ECHO), zone 1 the group Net1.
constexpr const char* BASE_CONFIG =
    "; The example node\n"
    "Address 2:280/50\n"
    "Address 2:280/50.1 1:100/50\n"
    "NetArea NETMAIL netmail\n"
    "#LogFile tarquel.log\n"
    "#LogLevel 6\n"
    "#Sysop Joe Sysop\n"
    "#Header header.txt\n"
    "#Trailer trailer.txt\n"
    "#RescanFile rescan.bat\n"
    "#CreatePath echo\n"
    "#Alias EchoMgr\n"
    "#Group Fido *\n"
    "#Zones 2\n"
    "#Uplink 2:280/1 UpPass uplink.lst\n"
    "#EndGroup\n"
    "#Group Net1\n"
    "#Zones 1\n"
    "#EndGroup\n"
    "EchoArea FIDO.TEST echo/fidotest 2:280/1 8\n"
    "EchoArea FIDO.CHAT echo/fidochat 2:280/1 7\n"
    "EchoArea FIDO.LOCKED echo/locked 2:280/1 8\n"
    "#Info FIDO.LOCKED Z\n"
    "EchoArea FIDO.PASS echo/pass -0 2:280/2 7\n"
    "EchoArea NET1.ECHO echo/net1 -p1:100/50 1:100/1\n"
    "#User 2:280/7 Secret #Paul_Point AB\n"
    "#User 2:280/8 Other #Otto_Other\n"
    "#User 2:280/9.3 PtPass #Pat_Point\n"
    "#User 2:280/20 Multi @1:100/20 #Mary_Multi A\n";

// The top and bottom of every answer: the banner and the header file, the trailer file.
const std::vector<std::string> TOP = {"Tarquel V0.36b Echomail Control Utility", "",
                                      "Hello from the example node.", "", ""};
const std::vector<std::string> BOTTOM = {"-- The robot", "", ""};

// The query report for an address.
std::vector<std::string> query_report(const std::string& address, const std::vector<std::string>& areas,
                                      int active) {
  std::vector<std::string> out = {
      "", "", "                Echomail Query Request", "", "Areas Available to " + address, ""};
  out.insert(out.end(), areas.begin(), areas.end());
  out.push_back("");
  out.push_back("Total: " + std::to_string(areas.size()) + "  Active: " + std::to_string(active));
  out.push_back("`*' : active area for " + address);
  out.push_back("`=' : passthrough area");
  return out;
}

// A report as it follows the enquiries line of a list notice, which has no line end of its
// own: the report's first line end ends that line.
std::vector<std::string> after_enquiries(std::vector<std::string> report) {
  report.erase(report.begin());
  return report;
}

using test::words;

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1) {
    std::string line = text.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

// One node in a temporary directory: its configuration, netmail directory and text files.
class Node {
 public:
  Node() {
    test::make_dir(dir_.file("netmail"));
    test::make_dir(dir_.file("echo"));
    test::write_file(dir_.file("header.txt"), "Hello from the example node.\n");
    test::write_file(dir_.file("trailer.txt"), "-- The robot\n");
    test::write_file(dir_.file("uplink.lst"), "NEW.ECHO   A new echo\nother.echo  also offered\n");
    config_ = BASE_CONFIG;
  }

  std::string path(const std::string& name) const { return dir_.file(name); }
  std::string netmail_dir() const { return dir_.file("netmail"); }
  // Adds lines to the configuration (before the run).
  void configure(const std::string& lines) { config_ += lines; }
  // Replaces a text of the configuration.
  void replace(const std::string& from, const std::string& to) {
    const size_t at = config_.find(from);
    ASSERT_NE(std::string::npos, at) << from;
    config_.replace(at, from.size(), to);
  }
  void request(unsigned number, const TosserMessage& message) {
    test::write_tosser_message(netmail_dir(), number, message);
  }
  // Runs the program with the arguments in the node's directory.
  test::RunResult run(std::vector<std::string> args = {"AUTO"}) {
    if (!written_) test::write_file(dir_.file("squish.cfg"), config_);
    written_ = true;
    args.insert(args.begin(), "-Csquish.cfg");
    return test::run_program(TARQUEL_BINARY, args, dir_.path(), {"SQUISH"}, {"TZ=UTC"});
  }
  std::map<unsigned, StoredMessage> netmail() const { return test::read_netmail(netmail_dir()); }
  // The log lines as severity, blank and text (the time stamp removed).
  std::vector<std::string> log() const { return test::log_lines(dir_.file("tarquel.log")); }
  std::string configuration() const { return test::read_file(dir_.file("squish.cfg")); }
  const std::string& original_configuration() const { return config_; }
  // The words of the EchoArea lines of the configuration file as it is now.
  std::vector<std::vector<std::string>> echo_areas() const {
    std::vector<std::vector<std::string>> out;
    for (const std::string& line : split_lines(configuration())) {
      if (line.rfind("EchoArea", 0) == 0) out.push_back(words(line));
    }
    return out;
  }

 private:
  test::TempDir dir_;
  std::string config_;
  bool written_ = false;
};

TosserMessage from_paul(const std::string& subject, const std::string& text) {
  TosserMessage m;
  m.subject = subject;
  m.text = text;
  return m;
}

TosserMessage from_otto(const std::string& subject, const std::string& text) {
  TosserMessage m = from_paul(subject, text);
  m.from = "Otto Other";
  m.origin = {2, 280, 8, 0};
  return m;
}

// The kludge values of a message that Tarquel wrote, without the serial of its MSGID.
std::vector<std::string> kludges_without_serial(const StoredMessage& m) {
  std::vector<std::string> out;
  for (std::string k : m.kludges) {
    if (k.rfind("MSGID: ", 0) == 0) k = k.substr(0, k.rfind(' ')) + " <serial>";
    out.push_back(k);
  }
  return out;
}

// ---- Selection of requests ------------------------------------------------------------

TEST(AutoEndToEnd, EmptyNetmailAreaDoesNothing) {
  Node node;
  const test::RunResult run = node.run();
  EXPECT_EQ(0, run.exit_status) << run.out;
  EXPECT_THAT(node.netmail(), IsEmpty());
  EXPECT_THAT(node.log(), Not(Contains(HasSubstr("Creating reply"))));
  EXPECT_EQ(node.original_configuration(), node.configuration());
  EXPECT_THAT(node.log().back(), "+ End, Tarquel V0.36b (0)");
}

TEST(AutoEndToEnd, OnlyMessagesToTheProgramAtAnOwnAddressAreAnswered) {
  Node node;
  TosserMessage to_sysop = from_paul("Secret", "+FIDO.TEST\r");
  to_sysop.to = "Sysop";
  TosserMessage foreign = from_paul("Secret", "+FIDO.TEST\r");
  foreign.destination = {2, 280, 99, 0};
  TosserMessage received = from_paul("Secret", "+FIDO.TEST\r");
  received.attributes |= ATTR_RECEIVED;
  TosserMessage short_alias = from_paul("Secret", "+FIDO.TEST\r");
  short_alias.to = "Tarq";
  // A point user writes to the own point address, in lower case and with more words.
  TosserMessage point;
  point.from = "Pat Point";
  point.to = "tarquel robot";
  point.origin = {2, 280, 9, 3};
  point.destination = {2, 280, 50, 1};
  point.subject = "PtPass";
  point.text = "";
  TosserMessage alias = from_paul("Secret", "");
  alias.to = "  ECHOMGR";
  node.request(1, to_sysop);
  node.request(2, foreign);
  node.request(3, received);
  node.request(4, short_alias);
  node.request(5, point);
  node.request(6, alias);

  const test::RunResult run = node.run();
  EXPECT_EQ(0x03, run.exit_status) << run.out;
  const auto mail = node.netmail();
  ASSERT_THAT(mail, ::testing::SizeIs(6)) << run.out;
  // Untouched, byte for byte.
  EXPECT_EQ(test::tosser_bytes(to_sysop), mail.at(1).bytes);
  EXPECT_EQ(test::tosser_bytes(foreign), mail.at(2).bytes);
  EXPECT_EQ(test::tosser_bytes(received), mail.at(3).bytes);
  EXPECT_EQ(test::tosser_bytes(short_alias), mail.at(4).bytes);
  EXPECT_EQ(0u, mail.count(5));  // answered, then deleted
  EXPECT_EQ(0u, mail.count(6));

  const StoredMessage& reply = mail.at(7);
  EXPECT_EQ("Tarquel V0.36b", reply.from);
  EXPECT_EQ("Pat Point", reply.to);
  EXPECT_EQ("Echomail Change Requests", reply.subject);
  EXPECT_EQ(280, reply.orig_net);
  EXPECT_EQ(50, reply.orig_node);
  EXPECT_EQ(280, reply.dest_net);
  EXPECT_EQ(9, reply.dest_node);
  EXPECT_EQ(ATTR_LOCAL, reply.attributes);
  EXPECT_EQ(5, reply.reply_to);
  // Sent from the point address the request went to, to the point that sent it.
  EXPECT_THAT(kludges_without_serial(reply), ElementsAre("FMPT 1", "TOPT 3", "MSGID: 2:280/50.1 <serial>",
                                                         "REPLY: 2:280/9.3 1a2b3c4d", "PID: Tarquel 0.36b"));
  EXPECT_THAT(reply.lines, ElementsAreArray(join({TOP, active_report("2:280/9.3", {}), BOTTOM})));

  const StoredMessage& second = mail.at(8);
  EXPECT_EQ("Paul Point", second.to);
  EXPECT_EQ(6, second.reply_to);
  EXPECT_THAT(kludges_without_serial(second),
              ElementsAre("MSGID: 2:280/50 <serial>", "REPLY: 2:280/7 1a2b3c4d", "PID: Tarquel 0.36b"));
  EXPECT_THAT(
      second.lines,
      ElementsAreArray(join({TOP, active_report("2:280/7", {"   FIDO.CHAT", " = FIDO.PASS"}), BOTTOM})));

  EXPECT_THAT(node.log(), AllOf(Contains(": Creating reply message"), Contains(": Msg. to 2:280/9.3 (7)"),
                                Contains(": Killed request message (5)"), Contains(": Msg. to 2:280/7 (8)"),
                                Contains(": Killed request message (6)")));
  // Every message with a severity is shown as well.
  EXPECT_THAT(run.out,
              HasSubstr("\nCreating reply message\nMsg. to 2:280/9.3 (7)\nCreating reply message\n"
                        "Msg. to 2:280/7 (8)\nKilled request message (5)\nKilled request message (6)\n"));
  EXPECT_EQ(node.original_configuration(), node.configuration());
}

// A run that stops before its changes are in the configuration leaves the requests it
// answered as they were: the next run answers them again, and then the links land.
TEST(AutoEndToEnd, RequestsOfARunThatStopsBeforeTheRewriteAreHandledAgain) {
  Node node;
  node.replace("#CreatePath echo\n", "");  // the new area makes the rewrite stop
  node.request(5, from_paul("Secret", "+FIDO.TEST\r+NEW.ECHO\r"));
  const std::string request = test::read_file(node.path("netmail/5.msg"));
  const test::RunResult stopped = node.run();
  EXPECT_EQ(0x80, stopped.exit_status & 0x88) << stopped.out;  // stopped, nothing rewritten
  EXPECT_EQ(node.original_configuration(), node.configuration());
  // Answered ("added"), but the request is neither deleted nor marked received.
  EXPECT_EQ(request, test::read_file(node.path("netmail/5.msg")));
  EXPECT_THAT(node.log(), Not(Contains(HasSubstr("Killed request"))));

  // The operator mends the configuration; the next run handles the request again.
  test::write_file(node.path("squish.cfg"), BASE_CONFIG);
  const test::RunResult again = node.run();
  EXPECT_EQ(0x0F, again.exit_status) << again.out;
  EXPECT_FALSE(std::filesystem::exists(node.path("netmail/5.msg")));
  EXPECT_THAT(node.echo_areas(),
              Contains(ElementsAre("EchoArea", "FIDO.TEST", "echo/fidotest", "1", "7", "8")));
  EXPECT_THAT(node.echo_areas(), Contains(ElementsAre("EchoArea", "NEW.ECHO", "echo/NEWECHO", "1", "7")));
}

// Starts the program in `dir` and kills it (SIGKILL, on Windows TerminateProcess) after
// `delay_us`, or lets it end first.
void run_and_kill(const std::string& dir, unsigned delay_us) {
  test::StartedProgram run =
      test::start_program(TARQUEL_BINARY, {"-Csquish.cfg", "AUTO"}, dir, {"SQUISH"}, {"TZ=UTC"});
  std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
  run.kill();
  run.wait();
}

// Killed at any instant of a run, then run again: every request ends up carried out, so no
// link that an answer confirmed is lost.
TEST(AutoEndToEnd, KillAtAnyInstantLosesNoConfirmedLink) {
  constexpr int AREAS = 40;
  std::string areas;
  for (int i = 0; i < AREAS; ++i) {
    areas += "EchoArea AREA" + std::to_string(i) + " echo/a" + std::to_string(i) + " 2:280/1\n";
  }
  for (unsigned delay_us = 500; delay_us <= 20000; delay_us += 1500) {
    Node node;
    node.configure(areas);
    for (int i = 0; i < AREAS; ++i)
      node.request(10 + i, from_paul("Secret", "+AREA" + std::to_string(i) + "\r"));
    test::write_file(node.path("squish.cfg"), node.original_configuration());
    run_and_kill(node.path(""), delay_us);
    // Whatever the kill left, the configuration reads and the next run finishes the work.
    const test::RunResult again =
        test::run_program(TARQUEL_BINARY, {"-Csquish.cfg", "AUTO"}, node.path(""), {"SQUISH"}, {"TZ=UTC"});
    ASSERT_EQ(0, again.exit_status & 0x80) << "killed after " << delay_us << " us: " << again.out;
    for (int i = 0; i < AREAS; ++i) {
      const std::string tag = "AREA" + std::to_string(i);
      EXPECT_THAT(node.echo_areas(), Contains(ElementsAre("EchoArea", tag, ::testing::_, "1", "7")))
          << tag << ", killed after " << delay_us << " us";
    }
    for (int i = 0; i < AREAS; ++i) {
      EXPECT_FALSE(std::filesystem::exists(node.path("netmail/" + std::to_string(10 + i) + ".msg")))
          << "request " << 10 + i << " left, killed after " << delay_us << " us";
    }
  }
}

TEST(AutoEndToEnd, AnswersOfThisRunAreNeverTakenForRequests) {
  Node node;
  // The sender signs with one of the program's names at an own address: the answer goes
  // to that name at that address, so it looks like a request itself.
  TosserMessage request = from_paul("guess", "");
  request.from = "Tarquel Tester";
  request.origin = {2, 280, 50, 1};
  node.request(1, request);
  test::RunResult run = node.run();
  EXPECT_EQ(0x03, run.exit_status) << run.out;
  auto mail = node.netmail();
  ASSERT_THAT(mail, ::testing::SizeIs(1));
  const StoredMessage reply = mail.begin()->second;
  EXPECT_EQ("Tarquel Tester", reply.to);
  EXPECT_EQ(1, reply.reply_to);

  // Nor in a later run.
  run = node.run();
  EXPECT_EQ(0, run.exit_status) << run.out;
  mail = node.netmail();
  ASSERT_THAT(mail, ::testing::SizeIs(1));
  EXPECT_EQ(reply.bytes, mail.begin()->second.bytes);
}

// ---- Refusals and the password ---------------------------------------------------------

TEST(AutoEndToEnd, RefusalsAreAnsweredAndThePasswordIsNeverShown) {
  Node node;
  // A later user with the same address has the password given: the first one decides.
  node.configure("#User 2:280/7 Wrongly #Second_Paul\n");
  TosserMessage stranger = from_paul("guessing -L", "+FIDO.TEST\r");
  stranger.from = "Stranger";
  stranger.origin = {2, 280, 99, 0};
  node.request(1, stranger);
  node.request(2, from_paul("  Wrongly -Q", "+FIDO.TEST\r"));

  const test::RunResult run = node.run();
  EXPECT_EQ(0x03, run.exit_status) << run.out;
  const auto mail = node.netmail();
  ASSERT_THAT(mail, ::testing::SizeIs(2)) << run.out;  // both requests deleted
  EXPECT_EQ("Stranger", mail.at(3).to);
  EXPECT_THAT(mail.at(3).lines,
              ElementsAreArray(join({TOP,
                                     {"Your Tarquel request has been ignored.",
                                      "It failed because you are not recognised as a Tarquel user."},
                                     BOTTOM})));
  EXPECT_EQ("Paul Point", mail.at(4).to);
  EXPECT_THAT(mail.at(4).lines,
              ElementsAreArray(join({TOP,
                                     {"Your Tarquel request has been ignored.",
                                      "It failed because the password you used is invalid."},
                                     BOTTOM})));
  const std::vector<std::string> log = node.log();
  EXPECT_THAT(log, Contains("! Unknown user: Stranger of 2:280/99 (Pwd used:`******** -L')"));
  EXPECT_THAT(log, Contains("+ Password failure from 2:280/7 (`  ******* -Q')"));
  EXPECT_THAT(log, Not(Contains(HasSubstr("added"))));
  EXPECT_THAT(run.out, HasSubstr("Unknown user: Stranger of 2:280/99 (Pwd used:`******** -L')\n"));
  for (const char* secret : {"guessing", "Wrongly"}) {
    EXPECT_THAT(run.out, Not(HasSubstr(secret)));
    EXPECT_THAT(test::read_file(node.path("tarquel.log")), Not(HasSubstr(secret)));
  }
  EXPECT_EQ(node.original_configuration(), node.configuration());
}

// ---- The answer to an accepted request -------------------------------------------------

TEST(AutoEndToEnd, AcceptedRequestIsCarriedOutAndAnsweredInOrder) {
  Node node;
  // The password in other letter case; X is no switch, R is one without a line.
  node.request(1, from_paul("sECRET -X R", "Hello there,\r+FIDO.TEST\rfido.test\r%UNLINKED\r"));
  const test::RunResult run = node.run();
  EXPECT_EQ(0x0B, run.exit_status) << run.out;  // requests, netmail, configuration
  const auto mail = node.netmail();
  ASSERT_THAT(mail, ::testing::SizeIs(1)) << run.out;
  const StoredMessage& reply = mail.at(2);
  EXPECT_THAT(reply.lines,
              ElementsAreArray(join(
                  {TOP,
                   {area_line("HELLO", "UNKNOWN"), area_line("THERE,", "UNKNOWN"),
                    area_line("FIDO.TEST", "added"), area_line("FIDO.TEST", "not added (already active)"),
                    "Unknown subject line switch `X' - ignored"},
                   active_report("2:280/7", {"   FIDO.TEST", "   FIDO.CHAT", " = FIDO.PASS"}),
                   BOTTOM})));
  const std::vector<std::string> log = node.log();
  EXPECT_THAT(log, Contains("- " + area_line("FIDO.TEST", "added")));
  EXPECT_THAT(log, Contains("# " + area_line("HELLO", "UNKNOWN")));
  EXPECT_THAT(log, Contains("- Unknown subject line switch `X' - ignored"));
  EXPECT_THAT(log, Not(Contains(HasSubstr("switch `R'"))));
  EXPECT_THAT(log, Not(Contains(HasSubstr("UNLINKED"))));
  // The feed stays first; the new node goes to its place among the others.
  EXPECT_THAT(node.echo_areas(),
              ElementsAre(ElementsAre("EchoArea", "FIDO.TEST", "echo/fidotest", "1", "7", "8"),
                          ElementsAre("EchoArea", "FIDO.CHAT", "echo/fidochat", "2:280/1", "7"),
                          ElementsAre("EchoArea", "FIDO.LOCKED", "echo/locked", "2:280/1", "8"),
                          ElementsAre("EchoArea", "FIDO.PASS", "echo/pass", "-0", "2:280/2", "7"),
                          ElementsAre("EchoArea", "NET1.ECHO", "echo/net1", "-p1:100/50", "1:100/1")));
}

TEST(AutoEndToEnd, ListAndQuerySwitchesReplaceTheActiveReport) {
  Node node;
  node.request(1, from_paul("SECRET -L -Q", ""));
  // Otto is linked to the locked area without its key: shown to him, not to Paul.
  node.request(2, from_otto("other", "%QUERY\r"));
  // Letters appended to the password belong to it: the whole first word is skipped.
  node.request(3, from_paul("SecretLQ", ""));
  const test::RunResult run = node.run();
  EXPECT_EQ(0x03, run.exit_status) << run.out;
  const auto mail = node.netmail();
  ASSERT_THAT(mail, ::testing::SizeIs(3)) << run.out;
  EXPECT_THAT(
      mail.at(4).lines,
      ElementsAreArray(
          join({TOP,
                {"", "", "                Echomail List Request", "",
                 "A list of all echo areas available for Fido is not currently available. "
                 "Please netmail for any enquiries.",
                 "", "                Joe Sysop, 2:280/50"},
                after_enquiries(query_report("2:280/7", {"   FIDO.TEST", "*  FIDO.CHAT", "*= FIDO.PASS"}, 2)),
                BOTTOM})));
  EXPECT_THAT(
      mail.at(5).lines,
      ElementsAreArray(join(
          {TOP,
           query_report("2:280/8", {"*  FIDO.TEST", "   FIDO.CHAT", "*  FIDO.LOCKED", " = FIDO.PASS"}, 2),
           BOTTOM})));
  EXPECT_THAT(
      mail.at(6).lines,
      ElementsAreArray(join({TOP, active_report("2:280/7", {"   FIDO.CHAT", " = FIDO.PASS"}), BOTTOM})));
}

TEST(AutoEndToEnd, ListWithTheGroupsFileSendsItAttached) {
  Node node;
  node.replace("#Zones 2\n", "#Zones 2\n#EList lists/fido.na\n");
  node.configure("#IncludeList\n#FileFlag Hold\n");
  std::filesystem::create_directory(node.path("lists"));
  test::write_file(node.path("lists/fido.na"), "FIDO.TEST  The test echo\n");
  node.request(1, from_paul("Secret L", ""));
  const test::RunResult run = node.run();
  EXPECT_EQ(0x03, run.exit_status) << run.out;
  const auto mail = node.netmail();
  ASSERT_THAT(mail, ::testing::SizeIs(2)) << run.out;
  const StoredMessage& attach = mail.at(2);  // written at once, before the answer
  EXPECT_EQ("lists/fido.na", attach.subject);
  EXPECT_EQ("Paul Point", attach.to);
  EXPECT_EQ("Tarquel V0.36b", attach.from);
  EXPECT_EQ(0x0200 | ATTR_LOCAL | ATTR_FILE, attach.attributes);
  EXPECT_EQ(0, attach.reply_to);
  EXPECT_THAT(kludges_without_serial(attach), ElementsAre("MSGID: 2:280/50 <serial>", "PID: Tarquel 0.36b"));
  EXPECT_EQ("", attach.text);
  EXPECT_THAT(
      mail.at(3).lines,
      ElementsAreArray(join({TOP,
                             {"", "", "                Echomail List Request", "",
                              "A list of all Fido echo areas available to 2:280/7 is contained in the file "
                              "`FIDO.NA' which is attached to a separate message.  Note that not all echoes "
                              "may be available for automatic activation by Tarquel. Please netmail for any "
                              "enquiries.",
                              ""},
                             {"                Joe Sysop, 2:280/50"},
                             after_enquiries(active_report("2:280/7", {"   FIDO.CHAT", " = FIDO.PASS"})),
                             BOTTOM})));
}

TEST(AutoEndToEnd, HelpIsIncludedAttachedOrRefused) {
  const std::vector<std::string> not_honoured = {
      "", "Your request for help has not been honoured, help is not available."};
  struct Case {
    const char* settings;
    const char* subject;
    const char* text;
    std::vector<std::string> help;  // the reply lines between the body lines and the report
    bool attached;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"#HelpText help.txt\n#HelpFile files/TQHELP.txt\n",
       "Secret ?",
       "",
       {"Send +TAG to link an area.", "", ""},
       false,
       nullptr},
      {"#HelpFile files\\docs/tarquel_help.txt\n",
       "Secret -h",
       "",
       {"", "The help file `TARQUEL_HELP' has been sent, attached to a separate message"},
       true,
       nullptr},
      {"#HelpText missing.txt\n", "Secret", "%help\r", not_honoured, false,
       "* Unable to open help text file `missing.txt'"},
      {"", "Secret H", "", not_honoured, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    Node node;
    test::write_file(node.path("help.txt"), "Send +TAG to link an area.\n");
    node.configure(c.settings);
    node.request(1, from_paul(c.subject, c.text));
    const test::RunResult run = node.run();
    EXPECT_EQ(0x03, run.exit_status) << run.out;
    const auto mail = node.netmail();
    ASSERT_THAT(mail, ::testing::SizeIs(c.attached ? 2 : 1)) << run.out;
    const StoredMessage& reply = mail.rbegin()->second;
    EXPECT_THAT(reply.lines,
                ElementsAreArray(
                    join({TOP, c.help, active_report("2:280/7", {"   FIDO.CHAT", " = FIDO.PASS"}), BOTTOM})));
    if (c.attached) {
      EXPECT_EQ("files\\docs/tarquel_help.txt", mail.at(2).subject);
      EXPECT_EQ(ATTR_LOCAL | ATTR_FILE, mail.at(2).attributes);
    }
    if (c.logged) {
      EXPECT_THAT(node.log(), Contains(c.logged));
    }
  }
}

TEST(AutoEndToEnd, MissingTrailerIsLoggedOnEveryPath) {
  Node node;
  node.replace("#Trailer trailer.txt", "#Trailer gone.txt");
  node.request(1, from_paul("Secret", ""));
  node.request(2, from_paul("Nope", ""));
  TosserMessage stranger = from_paul("x", "");
  stranger.origin = {2, 280, 99, 0};
  node.request(3, stranger);
  const test::RunResult run = node.run();
  EXPECT_EQ(0x03, run.exit_status) << run.out;
  int count = 0;
  for (const std::string& line : node.log()) count += line == "* Unable to open trailer file `gone.txt'";
  EXPECT_EQ(3, count);
  const auto mail = node.netmail();
  ASSERT_THAT(mail, ::testing::SizeIs(3));
  EXPECT_EQ("It failed because the password you used is invalid.", mail.at(5).lines.back());
}

TEST(AutoEndToEnd, SavedRequestIsMarkedReceivedAndLinkedToItsAnswer) {
  Node node;
  node.configure("#SaveRequests ON\n");
  const TosserMessage request = from_paul("Secret", "FIDO.CHAT\r");
  node.request(1, request);
  test::RunResult run = node.run();
  EXPECT_EQ(0x03, run.exit_status) << run.out;
  auto mail = node.netmail();
  ASSERT_THAT(mail, ::testing::SizeIs(2));
  const std::string original = test::tosser_bytes(request);
  const StoredMessage& kept = mail.at(1);
  EXPECT_EQ(ATTR_PRIVATE | ATTR_RECEIVED, kept.attributes);
  EXPECT_EQ(2, kept.next_reply);
  // Only the attribute word and the reply link changed; names, subject, date, addresses,
  // the reply-to field and the body stay as they were.
  EXPECT_EQ(original.substr(0, 176), kept.bytes.substr(0, 176));
  EXPECT_EQ(original.substr(184, 2), kept.bytes.substr(184, 2));
  EXPECT_EQ(original.substr(190), kept.bytes.substr(190));
  EXPECT_THAT(node.log(), Not(Contains(HasSubstr("Killed request"))));
  // A received request is not answered again.
  run = node.run();
  EXPECT_EQ(0, run.exit_status) << run.out;
  EXPECT_THAT(node.netmail(), ::testing::SizeIs(2));
}

// ---- Body commands -------------------------------------------------------------------

TEST(AutoEndToEnd, BodyEndsAtItsNulAndItsLastWordCounts) {
  Node node;
  TosserMessage with_junk = from_paul("Secret", "FIDO.CHAT\r");
  with_junk.after_nul = "JUNK LEFT BEHIND\r";
  node.request(1, with_junk);
  node.request(2, from_paul("Secret", "fido.chat"));  // no line end before the NUL
  TosserMessage without_nul = from_paul("Secret", "FIDO.CHAT");
  without_nul.nul = false;
  node.request(3, without_nul);
  const test::RunResult run = node.run();
  EXPECT_EQ(0x03, run.exit_status) << run.out;
  const auto mail = node.netmail();
  ASSERT_THAT(mail, ::testing::SizeIs(3));
  for (const auto& [number, reply] : mail) {
    EXPECT_THAT(reply.lines,
                ElementsAreArray(join({TOP,
                                       {area_line("FIDO.CHAT", "not added (already active)")},
                                       active_report("2:280/7", {"   FIDO.CHAT", " = FIDO.PASS"}),
                                       BOTTOM})))
        << number;
  }
  EXPECT_THAT(node.log(), Not(Contains(HasSubstr("UNKNOWN"))));
}

TEST(AutoEndToEnd, KludgesLongWordsAndUnknownCommands) {
  Node node;
  const std::string long_word(150, 'w');
  node.request(1, from_paul("Secret",
                            "%\r\x01Via 2:280/1 @20240101.120000 Tosser\r%NOSUCH\rHello\r"
                            "\x01Via 2:280/2\r" +
                                long_word +
                                "\r\x01"
                                "FLAGS DIR\r"));
  const test::RunResult run = node.run();
  EXPECT_EQ(0x03, run.exit_status) << run.out;
  const auto mail = node.netmail();
  ASSERT_THAT(mail, ::testing::SizeIs(1));
  EXPECT_THAT(
      mail.at(2).lines,
      ElementsAreArray(join({TOP,
                             {area_line("HELLO", "UNKNOWN"), area_line(std::string(99, 'W'), "UNKNOWN"),
                              area_line(std::string(51, 'W'), "UNKNOWN")},
                             active_report("2:280/7", {"   FIDO.CHAT", " = FIDO.PASS"}),
                             BOTTOM})));
  const std::vector<std::string> log = node.log();
  EXPECT_THAT(log, Contains("- Unknown body command `%' - ignored"));
  EXPECT_THAT(log, Contains("- Unknown body command `%NOSUCH' - ignored"));
  EXPECT_THAT(log, Not(Contains(HasSubstr("VIA"))));
  EXPECT_THAT(log, Not(Contains(HasSubstr("FLAGS"))));
}

TEST(AutoEndToEnd, BodyIsCutAfter16383Characters) {
  Node node;
  // The word that crosses the limit is read up to it; nothing after it is seen.
  node.request(1, from_paul("Secret", std::string(16379, ' ') + "+FIDO.TEST\r+FIDO.LOCKED\r"));
  const test::RunResult run = node.run();
  EXPECT_EQ(0x03, run.exit_status) << run.out;
  const auto mail = node.netmail();
  ASSERT_THAT(mail, ::testing::SizeIs(1));
  EXPECT_THAT(mail.at(2).lines,
              ElementsAreArray(join({TOP,
                                     {area_line("FID", "UNKNOWN")},
                                     active_report("2:280/7", {"   FIDO.CHAT", " = FIDO.PASS"}),
                                     BOTTOM})));
}

TEST(AutoEndToEnd, UnknownTagsAreForwardedOnlyWhenLinkingWithTheForwardKeys) {
  Node node;
  node.configure("#Forward A\n");
  node.request(1, from_paul("Secret", "-NEW.ECHO\r"));  // unlinking is never forwarded
  node.request(2, from_otto("Other", "NEW.ECHO\r"));    // Otto lacks the key A
  const test::RunResult run = node.run();
  EXPECT_EQ(0x03, run.exit_status) << run.out;  // no uplink found, nothing changed
  const auto mail = node.netmail();
  ASSERT_THAT(mail, ::testing::SizeIs(2)) << run.out;
  for (const auto& [number, reply] : mail) {
    EXPECT_NE("Tarquel", reply.to);
    EXPECT_THAT(reply.lines, Contains(area_line("NEW.ECHO", "UNKNOWN"))) << number;
  }
  EXPECT_EQ(node.original_configuration(), node.configuration());
}

TEST(AutoEndToEnd, ForwardedAreaGivesExitCode0x0FAndATearLineEndsTheBody) {
  Node node;
  node.request(1, from_paul("Secret", "new.echo\rOTHER.ECHO\r--- Tosser 1.0\rFIDO.TEST\r * Origin: x\r"));
  const test::RunResult run = node.run();
  EXPECT_EQ(0x0F, run.exit_status) << run.out;
  const auto mail = node.netmail();
  ASSERT_THAT(mail, ::testing::SizeIs(2)) << run.out;
  // The request to the uplink: one message with both tags, sent when the body ended.
  const StoredMessage& uplink = mail.at(2);
  EXPECT_EQ("Tarquel", uplink.to);
  EXPECT_EQ("Joe Sysop", uplink.from);
  EXPECT_EQ("UpPass", uplink.subject);
  EXPECT_EQ(1, uplink.dest_node);
  EXPECT_EQ(0, uplink.reply_to);
  EXPECT_THAT(kludges_without_serial(uplink), ElementsAre("MSGID: 2:280/50 <serial>", "PID: Tarquel 0.36b"));
  EXPECT_THAT(uplink.lines, ElementsAre("NEW.ECHO", "OTHER.ECHO"));
  const StoredMessage& reply = mail.at(3);
  EXPECT_THAT(
      reply.lines,
      ElementsAreArray(join(
          {TOP,
           {area_line("NEW.ECHO", "requested from uplink"), area_line("OTHER.ECHO", "requested from uplink")},
           active_report("2:280/7", {"   FIDO.CHAT", " = FIDO.PASS", "   NEW.ECHO", "   OTHER.ECHO"}),
           BOTTOM})));
  EXPECT_THAT(node.log(), Contains("+ " + area_line("NEW.ECHO", "requested from uplink")));
  // The new areas are appended with the uplink as feed and the user as first downlink.
  const auto areas = node.echo_areas();
  ASSERT_EQ(7u, areas.size()) << node.configuration();
  EXPECT_THAT(areas[0], ElementsAre("EchoArea", "FIDO.TEST", "echo/fidotest", "2:280/1", "8"));
  EXPECT_THAT(areas[5], ElementsAre("EchoArea", "NEW.ECHO", "echo/NEWECHO", "1", "7"));
  EXPECT_THAT(areas[6], ElementsAre("EchoArea", "OTHER.ECHO", "echo/OTHERECH", "1", "7"));
  EXPECT_TRUE(std::filesystem::is_directory(node.path("echo/NEWECHO")));
}

// The request to the uplink's area manager goes to the name the #Uplink line gives it, in
// either form of the line; without a name it goes to "Tarquel" as it always did. Apart from the
// name and what the clock gives (date, stamps, MSGID serial), every byte stays the same.
TEST(AutoEndToEnd, UplinkRequestGoesToTheUplinksRobotName) {
  const struct {
    const char* line;
    const char* to;
  } cases[] = {
      {"#Uplink 2:280/1 UpPass uplink.lst\n", "Tarquel"},
      {"App Tarquel Uplink 2:280/1 UpPass uplink.lst\n", "Tarquel"},
      {"#Uplink 2:280/1 UpPass uplink.lst #AreaFix\n", "AreaFix"},
      {"App Tarquel Uplink 2:280/1 UpPass uplink.lst #Area_Manager ; its robot\n", "Area Manager"},
  };
  // The request's bytes with the clock's parts and the name field blanked.
  const auto without_clock_and_name = [](std::string bytes) {
    bytes.replace(36, 36, 36, '\0');   // toName
    bytes.replace(144, 20, 20, '\0');  // date text
    bytes.replace(176, 8, 8, '\0');    // written and arrived stamps
    const size_t msgid = bytes.find("\x01MSGID: 2:280/50 ");
    if (msgid != std::string::npos) bytes.replace(msgid + 18, 8, 8, 'x');
    return bytes;
  };
  std::string unnamed;
  for (const auto& c : cases) {
    Node node;
    node.replace("#Uplink 2:280/1 UpPass uplink.lst\n", c.line);
    node.request(1, from_paul("Secret", "NEW.ECHO\r"));
    const test::RunResult run = node.run();
    EXPECT_EQ(0x0F, run.exit_status) << c.line << run.out;
    const auto mail = node.netmail();
    ASSERT_THAT(mail, ::testing::SizeIs(2)) << c.line << run.out;
    const StoredMessage& uplink = mail.at(2);
    EXPECT_EQ(c.to, uplink.to) << c.line;
    EXPECT_EQ(std::string(c.to) + std::string(36 - std::strlen(c.to), '\0'), uplink.bytes.substr(36, 36))
        << c.line;
    EXPECT_EQ("UpPass", uplink.subject) << c.line;
    EXPECT_THAT(uplink.lines, ElementsAre("NEW.ECHO")) << c.line;
    // The user's answer and the new area do not depend on the name.
    EXPECT_THAT(mail.at(3).lines, Contains(area_line("NEW.ECHO", "requested from uplink"))) << c.line;
    EXPECT_THAT(node.echo_areas().back(), ElementsAre("EchoArea", "NEW.ECHO", "echo/NEWECHO", "1", "7"))
        << c.line;
    if (unnamed.empty()) unnamed = without_clock_and_name(uplink.bytes);
    else EXPECT_EQ(unnamed, without_clock_and_name(uplink.bytes)) << c.line;
  }
}

TEST(AutoEndToEnd, RescanCommandMakesLaterAreaLinesRescan) {
  Node node;
  node.request(1, from_paul("Secret", "+FIDO.TEST\r%RESCAN\r+FIDO.TEST\r-FIDO.CHAT\r"));
  const test::RunResult run = node.run();
  EXPECT_EQ(0x0B, run.exit_status) << run.out;
  const auto mail = node.netmail();
  ASSERT_THAT(mail, ::testing::SizeIs(1));
  EXPECT_THAT(mail.at(2).lines,
              ElementsAreArray(join(
                  {TOP,
                   {area_line("FIDO.TEST", "added"), area_line("FIDO.TEST", "not added (already active)"),
                    area_line("FIDO.TEST", "rescanned"), area_line("FIDO.CHAT", "deleted"),
                    area_line("FIDO.CHAT", "not rescanned (area inactive)")},
                   active_report("2:280/7", {"   FIDO.TEST", " = FIDO.PASS"}),
                   BOTTOM})));
  EXPECT_EQ("SQUISH RESCAN FIDO.TEST 2:280/7\n", test::read_text_file(node.path("rescan.bat")));
  EXPECT_THAT(node.echo_areas()[0], ElementsAre("EchoArea", "FIDO.TEST", "echo/fidotest", "1", "7", "8"));
  EXPECT_THAT(node.echo_areas()[1], ElementsAre("EchoArea", "FIDO.CHAT", "echo/fidochat", "1"));
}

TEST(AutoEndToEnd, MinusAllUnlinksEverywhereAndReportsEveryArea) {
  Node node;
  // After %RESCAN, -ALL still only unlinks.
  node.request(1, from_paul("Secret", "%RESCAN\r-ALL\r"));
  const test::RunResult run = node.run();
  EXPECT_EQ(0x0B, run.exit_status) << run.out;
  const auto mail = node.netmail();
  ASSERT_THAT(mail, ::testing::SizeIs(1));
  EXPECT_THAT(mail.at(2).lines,
              ElementsAreArray(join(
                  {TOP,
                   {area_line("FIDO.TEST", "not deleted (not active)"), area_line("FIDO.CHAT", "deleted"),
                    area_line("FIDO.LOCKED", "not deleted (not active)"), area_line("FIDO.PASS", "deleted"),
                    area_line("NET1.ECHO", "not deleted (not active)")},
                   active_report("2:280/7", {}),
                   BOTTOM})));
  EXPECT_FALSE(std::ifstream(node.path("rescan.bat")).good());
  const auto areas = node.echo_areas();
  ASSERT_EQ(5u, areas.size()) << node.configuration();
  EXPECT_THAT(areas[1], ElementsAre("EchoArea", "FIDO.CHAT", "echo/fidochat", "1"));
  EXPECT_THAT(areas[3], ElementsAre("EchoArea", "FIDO.PASS", "echo/pass", "-0", "2"));
}

TEST(AutoEndToEnd, CaretAllLinksAndRescansEveryAreaOnce) {
  Node node;
  // Repeating the same ALL command carries it out only once.
  node.request(1, from_paul("Secret", "^ALL\r^all\r"));
  const test::RunResult run = node.run();
  EXPECT_EQ(0x0B, run.exit_status) << run.out;
  const auto mail = node.netmail();
  ASSERT_THAT(mail, ::testing::SizeIs(1));
  EXPECT_THAT(mail.at(2).lines,
              ElementsAreArray(join(
                  {TOP,
                   {area_line("FIDO.TEST", "added"), area_line("FIDO.TEST", "rescanned"),
                    area_line("FIDO.CHAT", "not added (already active)"), area_line("FIDO.CHAT", "rescanned"),
                    area_line("FIDO.LOCKED", "not processed (area locked)"),
                    area_line("FIDO.LOCKED", "not rescanned (area inactive)"),
                    area_line("FIDO.PASS", "not added (already active)"),
                    area_line("FIDO.PASS", "not rescanned (passthrough area)"),
                    area_line("NET1.ECHO", "not added (wrong group)"),
                    area_line("NET1.ECHO", "not rescanned (area inactive)")},
                   active_report("2:280/7", {"   FIDO.TEST", "   FIDO.CHAT", " = FIDO.PASS"}),
                   BOTTOM})));
  EXPECT_EQ("SQUISH RESCAN FIDO.TEST 2:280/7\nSQUISH RESCAN FIDO.CHAT 2:280/7\n",
            test::read_text_file(node.path("rescan.bat")));
  EXPECT_THAT(node.echo_areas()[0], ElementsAre("EchoArea", "FIDO.TEST", "echo/fidotest", "1", "7", "8"));
}

TEST(AutoEndToEnd, UserWithAddressesInTwoGroupsGetsAReportForEach) {
  Node node;
  TosserMessage request = from_paul("multi", "NET1.ECHO\r");
  request.from = "Mary Multi";
  request.origin = {1, 100, 20, 0};
  request.destination = {1, 100, 50, 0};
  node.request(1, request);
  const test::RunResult run = node.run();
  EXPECT_EQ(0x0B, run.exit_status) << run.out;
  const auto mail = node.netmail();
  ASSERT_THAT(mail, ::testing::SizeIs(1));
  const StoredMessage& reply = mail.at(2);
  // Zone 1 is not the default zone: the answer carries an INTL line.
  EXPECT_THAT(kludges_without_serial(reply), ElementsAre("INTL 1:100/20 1:100/50", "MSGID: 1:100/50 <serial>",
                                                         "REPLY: 1:100/20 1a2b3c4d", "PID: Tarquel 0.36b"));
  EXPECT_THAT(reply.lines, ElementsAreArray(join({TOP,
                                                  {area_line("NET1.ECHO", "added")},
                                                  active_report("2:280/20", {}),
                                                  active_report("1:100/20", {"   NET1.ECHO"}),
                                                  BOTTOM})));
  EXPECT_THAT(node.echo_areas()[4],
              ElementsAre("EchoArea", "NET1.ECHO", "echo/net1", "-p1:100/50", "1", "20"));
}

// Area patterns in each form, one request for each, answered one after the other in one run.
TEST(AutoEndToEnd, AreaPatternsActOnEveryMatchingAreaTheUserMaySee) {
  Node node;
  node.request(1, from_paul("Secret", "+fido.*\r"));                    // FIDO.LOCKED (key Z) is left out
  node.request(2, from_paul("Secret", "^FIDO.T*\r"));                   // links and rescans
  node.request(3, from_otto("Other", "-FIDO.*\r"));                     // Otto's links, locked or not
  node.request(4, from_otto("Other", "+fido.c?at\rnew.*\r-NONE.*\r"));  // no sign; no match
  const test::RunResult run = node.run();
  EXPECT_EQ(0x0B, run.exit_status) << run.out;  // no request to the uplink
  const auto mail = node.netmail();
  ASSERT_THAT(mail, ::testing::SizeIs(4)) << run.out;
  const std::vector<std::string> paul_active = {"   FIDO.TEST", "   FIDO.CHAT", " = FIDO.PASS"};
  EXPECT_THAT(mail.at(5).lines, ElementsAreArray(join({TOP,
                                                       {area_line("FIDO.TEST", "added"),
                                                        area_line("FIDO.CHAT", "not added (already active)"),
                                                        area_line("FIDO.PASS", "not added (already active)")},
                                                       active_report("2:280/7", paul_active),
                                                       BOTTOM})));
  EXPECT_THAT(mail.at(6).lines, ElementsAreArray(join({TOP,
                                                       {area_line("FIDO.TEST", "not added (already active)"),
                                                        area_line("FIDO.TEST", "rescanned")},
                                                       active_report("2:280/7", paul_active),
                                                       BOTTOM})));
  EXPECT_THAT(mail.at(7).lines,
              ElementsAreArray(join({TOP,
                                     {area_line("FIDO.TEST", "deleted"), area_line("FIDO.LOCKED", "deleted")},
                                     active_report("2:280/8", {}),
                                     BOTTOM})));
  EXPECT_THAT(mail.at(8).lines,
              ElementsAreArray(join({TOP,
                                     {area_line("FIDO.CHAT", "added"), area_line("NEW.*", "UNKNOWN"),
                                      area_line("NONE.*", "UNKNOWN")},
                                     active_report("2:280/8", {"   FIDO.CHAT"}),
                                     BOTTOM})));
  const std::vector<std::string> log = node.log();
  EXPECT_THAT(log, Contains("- " + area_line("FIDO.TEST", "added")));
  EXPECT_THAT(log, Contains("- " + area_line("FIDO.LOCKED", "deleted")));
  EXPECT_THAT(log, Contains("# " + area_line("NEW.*", "UNKNOWN")));
  EXPECT_THAT(log, Not(Contains(HasSubstr("FIDO.*"))));
  EXPECT_EQ("SQUISH RESCAN FIDO.TEST 2:280/7\n", test::read_text_file(node.path("rescan.bat")));
  const auto areas = node.echo_areas();
  ASSERT_EQ(5u, areas.size()) << node.configuration();
  EXPECT_THAT(areas[0], ElementsAre("EchoArea", "FIDO.TEST", "echo/fidotest", "1", "7"));
  EXPECT_THAT(areas[1], ElementsAre("EchoArea", "FIDO.CHAT", "echo/fidochat", "1", "7", "8"));
  EXPECT_THAT(areas[2], ElementsAre("EchoArea", "FIDO.LOCKED", "echo/locked", "1"));
}

// %AVAIL adds the report of the uplinks' areas after the other reports; %UNLINKED, the
// subject switch R and an unknown % word still change nothing in the answer.
TEST(AutoEndToEnd, AvailReportsTheAreasOfTheUplinks) {
  Node node;
  test::write_file(node.path("uplink.lst"), "NEW.ECHO   A new echo\nfido.test  carried here\nFIDO.LOCKED\n");
  node.request(1, from_paul("Secret R", "%AVAIL\r%UNLINKED\r%AVAILABLE\r"));
  node.request(2, from_paul("Secret R", "%UNLINKED\r%AVAILABLE\r"));
  const test::RunResult run = node.run();
  EXPECT_EQ(0x03, run.exit_status) << run.out;
  const auto mail = node.netmail();
  ASSERT_THAT(mail, ::testing::SizeIs(2)) << run.out;
  const std::vector<std::string> active = active_report("2:280/7", {"   FIDO.CHAT", " = FIDO.PASS"});
  EXPECT_THAT(
      mail.at(3).lines,
      ElementsAreArray(join(
          {TOP,
           active,
           {"", "", "                Echomail Uplink Areas", "", "Areas of uplink 2:280/1 for group Fido", "",
            "   NEW.ECHO", "*  FIDO.TEST", "", "Total: 2  Carried: 1", "", "`*' : carried by this system",
            "The other areas are requested from the uplink when you link them."},
           BOTTOM})));
  EXPECT_THAT(mail.at(4).lines, ElementsAreArray(join({TOP, active, BOTTOM})));
  const std::vector<std::string> log = node.log();
  EXPECT_THAT(log, Contains("- Unknown body command `%AVAILABLE' - ignored"));
  EXPECT_THAT(log, Not(Contains(HasSubstr("`%AVAIL'"))));
  EXPECT_THAT(log, Not(Contains(HasSubstr("UNLINKED"))));
  EXPECT_THAT(log, Not(Contains(HasSubstr("switch"))));
  EXPECT_EQ(node.original_configuration(), node.configuration());
}

// Runs back to back within one second start from the same clock value: the serial file
// beside the configuration keeps the second run's serials above the first run's.
TEST(NotifyEndToEnd, RunsBackToBackNeverRepeatAMsgid) {
  Node node;
  std::vector<uint32_t> serials;
  for (int run_number = 0; run_number < 3; ++run_number) {
    const size_t before = serials.size();
    const test::RunResult run = node.run({"NOTIFY", "2:280/7"});
    ASSERT_EQ(0x02, run.exit_status) << run.out;
    for (const auto& [number, message] : node.netmail()) {
      for (const std::string& kludge : message.kludges) {
        if (kludge.rfind("MSGID: ", 0) != 0) continue;
        const uint32_t serial =
            static_cast<uint32_t>(std::stoul(kludge.substr(kludge.rfind(' ') + 1), nullptr, 16));
        if (std::find(serials.begin(), serials.end(), serial) == serials.end()) serials.push_back(serial);
      }
    }
    EXPECT_EQ(before + 1, serials.size()) << "run " << run_number << " repeated a MSGID";
  }
  EXPECT_TRUE(std::is_sorted(serials.begin(), serials.end()));
  // The file holds the last serial in eight hexadecimal digits.
  char last[16];
  std::snprintf(last, sizeof last, "%08x\n", serials.back());
  EXPECT_EQ(last, test::read_file(node.path("tarquel.msgid")));
}

// A damaged serial file is logged with its name and what is wrong, and the next run in the
// same second still repeats no MSGID of the run before.
TEST(NotifyEndToEnd, DamagedSerialFileIsLoggedAndRepeatsNoMsgid) {
  Node node;
  const auto msgids = [&] {
    std::vector<std::string> out;
    for (const auto& [number, message] : node.netmail()) out.push_back(message.kludge("MSGID: "));
    return out;
  };
  ASSERT_EQ(0x02, node.run({"NOTIFY", "2:280/7"}).exit_status);
  const std::vector<std::string> first = msgids();
  ASSERT_EQ(1u, first.size());
  test::write_file(node.path("tarquel.msgid"), "");
  const test::RunResult run = node.run({"NOTIFY", "2:280/7"});
  EXPECT_EQ(0x02, run.exit_status) << run.out;
  const std::vector<std::string> both = msgids();
  ASSERT_EQ(2u, both.size());
  EXPECT_NE(both[0], both[1]);
  const std::string serial = both[1].substr(both[1].rfind(' ') + 1);
  EXPECT_THAT(
      node.log(),
      Contains("! MSGID serial file `tarquel.msgid' is damaged (empty) - serials go on from " + serial));
  EXPECT_EQ(std::string(8 - serial.size(), '0') + serial + "\n", test::read_file(node.path("tarquel.msgid")));
}

// A serial file that cannot be used stops the run before it writes a message: the request
// stays as it was, to be answered once the file is put right.
TEST(AutoEndToEnd, UnusableSerialFileStopsTheRunBeforeAnyMessage) {
  Node node;
  node.request(1, from_paul("Secret", "FIDO.TEST\r"));
  ASSERT_TRUE(test::make_dir(node.path("tarquel.msgid")));
  const test::RunResult stopped = node.run();
  EXPECT_EQ(0x80, stopped.exit_status & 0x80) << stopped.out;
  EXPECT_THAT(node.netmail(), ::testing::SizeIs(1));
  EXPECT_EQ(0, node.netmail().at(1).attributes & 0x0004);  // not marked received
  EXPECT_EQ(node.original_configuration(), node.configuration());
  const std::vector<std::string> log = node.log();
  EXPECT_THAT(log, Contains("! Unable to use MSGID serial file `tarquel.msgid' - Tarquel aborted"));
  EXPECT_THAT(log, Contains("! System error on `tarquel.msgid': Is a directory"));
  ASSERT_EQ(0, ::rmdir(node.path("tarquel.msgid").c_str()));
  const test::RunResult answered = node.run();
  EXPECT_EQ(0x0B, answered.exit_status) << answered.out;
  EXPECT_EQ(1u, node.netmail().count(2)) << answered.out;  // the answer
}

// The next run that holds the run lock removes what a killed rewrite left beside the
// configuration, even when it rewrites nothing itself; nothing else goes.
TEST(NotifyEndToEnd, RunRemovesWhatAKilledRewriteLeft) {
  Node node;
  test::write_file(node.path("squish.cfg.tq-AbC123"), "half a configuration");
  test::write_file(node.path("squish.cfg.tq-keep"), "not one of ours");
  test::write_file(node.path("tqAbC123"), "not one of ours either");
  const test::RunResult run = node.run({"NOTIFY", "2:280/7"});
  EXPECT_EQ(0x02, run.exit_status) << run.out;
  EXPECT_FALSE(std::filesystem::exists(node.path("squish.cfg.tq-AbC123")));
  EXPECT_TRUE(std::filesystem::exists(node.path("squish.cfg.tq-keep")));
  EXPECT_TRUE(std::filesystem::exists(node.path("tqAbC123")));
  EXPECT_THAT(node.log(), Contains(HasSubstr("squish.cfg.tq-AbC123' left by an earlier run")));
  EXPECT_EQ(node.original_configuration(), node.configuration());
}

// ---- NOTIFY and attachments --------------------------------------------------------------

TEST(NotifyEndToEnd, EveryUserHoldingTheKeysGetsAStatusReport) {
  Node node;
  node.replace("#Zones 2\n", "#Zones 2\n#EList fido.na\n");
  node.replace("#Zones 1\n", "#Zones 1\n#EList net1.na\n");
  node.configure("#NotifyInclude A\n#IncludeList\n");
  test::write_file(node.path("fido.na"), "FIDO.TEST  The test echo\n");
  test::write_file(node.path("net1.na"), "NET1.ECHO  The net's echo\n");
  const test::RunResult run = node.run({"NOTIFY", "*"});
  EXPECT_EQ(0x02, run.exit_status) << run.out;
  const std::vector<std::string> log = node.log();
  EXPECT_THAT(log, Contains(": Client `2:280/8' not notified (locked)"));
  EXPECT_THAT(log, Contains(": Client `2:280/9.3' not notified (locked)"));
  const auto mail = node.netmail();
  ASSERT_THAT(mail, ::testing::SizeIs(5)) << run.out;
  // Paul: the list file of his group, then his report (from 2.msg on: message 1 is left to
  // the tosser).
  EXPECT_EQ(0u, mail.count(1));
  EXPECT_EQ("fido.na", mail.at(2).subject);
  EXPECT_EQ("Paul Point", mail.at(2).to);
  const StoredMessage& paul = mail.at(3);
  EXPECT_EQ("Echomail Status", paul.subject);
  EXPECT_EQ("Tarquel V0.36b", paul.from);
  EXPECT_EQ("Paul Point", paul.to);
  EXPECT_EQ(0, paul.reply_to);
  EXPECT_THAT(kludges_without_serial(paul), ElementsAre("MSGID: 2:280/50 <serial>", "PID: Tarquel 0.36b"));
  EXPECT_THAT(
      paul.lines,
      ElementsAreArray(join({TOP,
                             {"", "                Echomail Report from 2:280/50"},
                             query_report("2:280/7", {"   FIDO.TEST", "*  FIDO.CHAT", "*= FIDO.PASS"}, 2),
                             BOTTOM})));
  // Mary: one list file per address, each sent from the own address of its group.
  EXPECT_EQ("fido.na", mail.at(4).subject);
  EXPECT_THAT(kludges_without_serial(mail.at(4)),
              ElementsAre("MSGID: 2:280/50 <serial>", "PID: Tarquel 0.36b"));
  EXPECT_EQ("net1.na", mail.at(5).subject);
  EXPECT_EQ(20, mail.at(5).dest_node);
  EXPECT_EQ(100, mail.at(5).dest_net);
  EXPECT_THAT(kludges_without_serial(mail.at(5)),
              ElementsAre("INTL 1:100/20 1:100/50", "MSGID: 1:100/50 <serial>", "PID: Tarquel 0.36b"));
  const StoredMessage& mary = mail.at(6);
  EXPECT_EQ("Mary Multi", mary.to);
  EXPECT_EQ(20, mary.dest_node);
  EXPECT_THAT(
      mary.lines,
      ElementsAreArray(join({TOP,
                             {"", "                Echomail Report from 2:280/50"},
                             query_report("2:280/20", {"   FIDO.TEST", "   FIDO.CHAT", " = FIDO.PASS"}, 0),
                             query_report("1:100/20", {"   NET1.ECHO"}, 0),
                             BOTTOM})));
}

TEST(NotifyEndToEnd, OnlyTheFirstAddressOfAUserIsFound) {
  Node node;
  const test::RunResult run = node.run({"NOTIFY", "1:100/20"});
  EXPECT_EQ(0, run.exit_status) << run.out;
  EXPECT_THAT(node.log(), Contains("* 1:100/20 does not have a password"));
  EXPECT_THAT(node.netmail(), IsEmpty());
}

TEST(NotifyEndToEnd, AttachmentsGoToEveryNodeAfterTheMode) {
  Node node;
  const test::RunResult run = node.run({"AUTO", "2:280/7", "8", "-Afiles/a.zip", "-AB.ZIP", "-Ac.tic"});
  EXPECT_EQ(0x02, run.exit_status) << run.out;
  const auto mail = node.netmail();
  ASSERT_THAT(mail, ::testing::SizeIs(6)) << run.out;
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Paul Point", "files/a.zip"}, {"Paul Point", "B.ZIP"}, {"Paul Point", "c.tic"},
      {"Otto Other", "files/a.zip"}, {"Otto Other", "B.ZIP"}, {"Otto Other", "c.tic"}};
  unsigned number = 2;  // message 1 of the netmail directory is left to the tosser
  for (const auto& [to, subject] : expected) {
    const StoredMessage& m = mail.at(number++);
    EXPECT_EQ(to, m.to);
    EXPECT_EQ(subject, m.subject);
    EXPECT_EQ(ATTR_LOCAL | ATTR_FILE, m.attributes);
    EXPECT_EQ("", m.text);
  }
  const std::vector<std::string> log = node.log();
  EXPECT_THAT(log, Contains(": Processing node 2:280/7"));
  EXPECT_THAT(log, Contains(": Processing node 2:280/8"));
}

// ---- The bundled example node -----------------------------------------------------------

#if !defined(_WIN32)  // a POSIX shell script
// Every file under a directory with its bytes, by path relative to it.
std::map<std::string, std::string> tree(const std::string& directory) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    const std::string path = entry.path().string().substr(directory.size());
    out[path] = entry.is_regular_file() ? test::read_file(entry.path().string()) : "<dir>";
  }
  return out;
}

TEST(ExampleNode, RunsTheRobotAndShowsWhatHappened) {
  const std::string node = std::string(TARQUEL_SOURCE_DIR) + "/examples/node";
  const auto before = tree(node);
  test::TempDir cwd;
  const test::RunResult run =
      test::run_program(std::string(TARQUEL_SOURCE_DIR) + "/examples/run-example.sh", {}, cwd.path(),
                        {"SQUISH"}, {std::string("TARQUEL=") + TARQUEL_FOR_SCRIPTS, "TMPDIR=" + cwd.path()});
  EXPECT_EQ(0, run.exit_status) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("== Exit code 15 (0x0F): requests answered, netmail written, "
                                 "area requested from an uplink, configuration rewritten\n"));
  EXPECT_THAT(run.out, HasSubstr("\nUnknown user: Mallory of 2:280/9 (Pwd used:`******* -L')\n"));
  // The answer to Paul, and the changed links.
  EXPECT_THAT(run.out, HasSubstr("   To:      Paul Point (2:280/7)\n   Subject: Echomail Change Requests\n"));
  EXPECT_THAT(run.out, HasSubstr("   " + area_line("FIDO.CHAT", "deleted") + "\n"));
  EXPECT_THAT(run.out, HasSubstr("   " + area_line("NEW.ECHO", "requested from uplink") + "\n"));
  EXPECT_THAT(run.out, HasSubstr("+EchoArea FIDO.TEST      echo/fidotest  1 7 8\n"));
  EXPECT_THAT(run.out, HasSubstr("+EchoArea NEW.ECHO echo/NEWECHO  1 7\n"));
  EXPECT_THAT(run.out, HasSubstr("   SQUISH RESCAN FIDO.ANNOUNCE 2:280/7\n"));
  for (const char* secret : {"Secret", "letmein"}) EXPECT_THAT(run.out, Not(HasSubstr(secret)));
  // The repository's copy is never touched, and the scratch copy is gone.
  EXPECT_EQ(before, tree(node));
  EXPECT_THAT(test::list_names(cwd.path()), IsEmpty());
}
#endif

}  // namespace
