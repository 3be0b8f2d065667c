// Hostile names and numbers end to end, with the built program on a small node in a temporary
// directory: area tags that an EchoArea line could not hold (from the command line, a request
// and an uplink's list file), symbolic links placed where the program creates a file or where
// a request stands, and *.MSG netmail areas whose last number is taken or that are full.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/netmail_fixture.h"
#include "tests/test_util.h"

namespace {

using test::area_line;
using test::StoredMessage;
using test::TosserMessage;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr uint16_t ATTR_RECEIVED = 0x0004;
constexpr int EXIT_FATAL = 0x80;

constexpr const char* CONFIG =
    "Address 2:280/50\n"
    "NetArea NETMAIL netmail\n"
    "#LogFile tarquel.log\n"
    "#LogLevel 6\n"
    "#CreatePath echo\n"
    "#Group Fido *\n"
    "#Zones 2\n"
    "#Uplink 2:280/1 UpPass uplink.lst\n"
    "#EndGroup\n"
    "EchoArea FIDO.TEST echo/fidotest 2:280/1 8\n"
    "#User 2:280/7 Secret #Paul_Point\n"
    "#User 2:280/8 Other #Otto_Other\n";

using test::words;

class Node {
 public:
  explicit Node(const std::string& extra = "") {
    test::make_dir(dir_.file("netmail"));
    test::make_dir(dir_.file("echo"));
    test::write_file(dir_.file("uplink.lst"), "NEW.ECHO   A new echo\n");
    test::write_file(dir_.file("squish.cfg"), std::string(CONFIG) + extra);
  }
  std::string path(const std::string& name) const { return dir_.file(name); }
  std::string netmail(unsigned number) const {
    return dir_.file("netmail/" + std::to_string(number) + ".msg");
  }
  // A request as request() writes it: under an upper-case name, as tossers do.
  std::string request_file(unsigned number) const {
    return dir_.file("netmail/" + std::to_string(number) + ".MSG");
  }
  void request(unsigned number, const TosserMessage& message) {
    test::write_tosser_message(dir_.file("netmail"), number, message);
  }
  test::RunResult run(std::vector<std::string> args = {"AUTO"}) {
    args.insert(args.begin(), "-Csquish.cfg");
    return test::run_program(TARQUEL_BINARY, args, dir_.path(), {"SQUISH"}, {"TZ=UTC"});
  }
  std::string configuration() const { return test::read_file(dir_.file("squish.cfg")); }
  // The words of the EchoArea lines of the configuration as it is now.
  std::vector<std::vector<std::string>> echo_areas() const {
    std::vector<std::vector<std::string>> out;
    const std::string text = configuration();
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      if (line.rfind("EchoArea", 0) == 0) out.push_back(words(line));
      start = end + 1;
    }
    return out;
  }
  std::vector<std::string> log() const { return test::log_lines(dir_.file("tarquel.log")); }

 private:
  test::TempDir dir_;
};

TosserMessage from_paul(const std::string& text) {
  TosserMessage m;
  m.subject = "Secret";
  m.text = text;
  return m;
}

TosserMessage from_otto(const std::string& text) {
  TosserMessage m = from_paul(text);
  m.from = "Otto Other";
  m.subject = "Other";
  m.origin = {2, 280, 8, 0};
  return m;
}

// The answers to a node among the messages of the netmail area.
std::vector<StoredMessage> answers_to(const std::string& netmail, uint16_t node) {
  std::vector<StoredMessage> out;
  for (const auto& [number, message] : test::read_netmail(netmail)) {
    if (message.dest_node == node && message.from != "Paul Point" && message.from != "Otto Other")
      out.push_back(message);
  }
  return out;
}

// ---- Area tags ---------------------------------------------------------------------------

// A word of an uplink's list with a Ctrl-Z in it used to be forwarded and written as a tag;
// every later run then read the line as another area and stopped, losing every change.
TEST(HostileTagsEndToEnd, ListAndRequestWordsThatCannotBeTagsAreUnknownAndLaterChangesLand) {
  Node node;
  test::write_file(node.path("uplink.lst"),
                   "EVIL\x1ATAG  with a Ctrl-Z inside\n"
                   "; a comment line\n"
                   "-DASH.ECHO  a dash in front\n"
                   "NEW.ECHO   A new echo\n");
  node.request(2, from_paul("+EVIL\x1ATAG\r+;\r+-DASH.ECHO\rCTRL\x01"
                            "A\r+NEW.ECHO\r"));
  const test::RunResult first = node.run();
  EXPECT_EQ(0x0F, first.exit_status) << first.out;
  const std::vector<StoredMessage> replies = answers_to(node.path("netmail"), 7);
  ASSERT_EQ(1u, replies.size()) << first.out;
  EXPECT_THAT(replies[0].lines, Contains(area_line("EVIL^ZTAG", "UNKNOWN")));
  EXPECT_THAT(replies[0].lines, Contains(area_line(";", "UNKNOWN")));
  EXPECT_THAT(replies[0].lines, Contains(area_line("-DASH.ECHO", "UNKNOWN")));
  EXPECT_THAT(replies[0].lines, Contains(area_line("CTRL^AA", "UNKNOWN")));
  EXPECT_THAT(replies[0].lines, Contains(area_line("NEW.ECHO", "requested from uplink")));
  const std::vector<std::string> log = node.log();
  EXPECT_THAT(log, Contains("* Area tag `EVIL^ZTAG' refused: holds a control character"));
  EXPECT_THAT(log, Contains("* Area tag `;' refused: begins with `;'"));
  EXPECT_THAT(log, Contains("* Area tag `-DASH.ECHO' refused: begins with `-'"));
  EXPECT_THAT(log, Contains("* Area tag `CTRL^AA' refused: holds a control character"));
  // Only the good tag went to the uplink and into the configuration.
  const std::vector<StoredMessage> to_uplink = answers_to(node.path("netmail"), 1);
  ASSERT_EQ(1u, to_uplink.size());
  EXPECT_THAT(to_uplink[0].lines, ElementsAre("NEW.ECHO"));
  EXPECT_EQ(std::string::npos, node.configuration().find_first_of("\x1A\x01"));
  ASSERT_EQ(2u, node.echo_areas().size()) << node.configuration();
  EXPECT_THAT(node.echo_areas()[1], ElementsAre("EchoArea", "NEW.ECHO", "echo/NEWECHO", "1", "7"));

  // The next run reads that configuration and its change lands.
  node.request(20, from_otto("+NEW.ECHO\r"));
  const test::RunResult second = node.run();
  EXPECT_EQ(0x0B, second.exit_status) << second.out;
  EXPECT_THAT(node.log(), Not(Contains(HasSubstr("created by other task"))));
  ASSERT_EQ(2u, node.echo_areas().size()) << node.configuration();
  EXPECT_THAT(node.echo_areas()[1], ElementsAre("EchoArea", "NEW.ECHO", "echo/NEWECHO", "1", "7", "8"));
}

// CREATE 'MY TAG' used to write "EchoArea MY TAG echo/MYTAG 8": every later run stopped at the
// address TAG.
TEST(HostileTagsEndToEnd, CommandLineTagsThatCannotBeTagsAreRefusedAndTheRestIsDone) {
  Node node;
  const test::RunResult create = node.run(
      {"CREATE", "MY TAG", "EVIL\x1ATAG", ";SEMI", std::string(100, 'X'), "DEL\x7F", "GOOD.TAG", "2:280/8"});
  EXPECT_EQ(0x08, create.exit_status) << create.out;
  EXPECT_THAT(create.out, HasSubstr("Area tag `MY TAG' refused: holds a blank\n"));
  EXPECT_THAT(create.out, HasSubstr("Area tag `EVIL^ZTAG' refused: holds a control character\n"));
  EXPECT_THAT(create.out, HasSubstr("Area tag `;SEMI' refused: begins with `;'\n"));
  EXPECT_THAT(create.out, HasSubstr("Area tag `" + std::string(100, 'X') + "' refused: longer than 99"));
  EXPECT_THAT(create.out, HasSubstr("Area tag `DEL^?' refused: holds a control character\n"));
  ASSERT_EQ(2u, node.echo_areas().size()) << node.configuration();
  EXPECT_THAT(node.echo_areas()[1], ElementsAre("EchoArea", "GOOD.TAG", "echo/GOODTAG", "8"));

  // A CREATE, ADD or DELETE left with no tag at all does nothing.
  const std::string before = node.configuration();
  for (const char* mode : {"CREATE", "ADD", "DELETE"}) {
    const test::RunResult refused = node.run({mode, "MY TAG", "2:280/8"});
    EXPECT_EQ(EXIT_FATAL, refused.exit_status) << mode << refused.out;
    EXPECT_THAT(refused.out, HasSubstr("Area tag `MY TAG' refused: holds a blank\n"));
    EXPECT_EQ(before, node.configuration()) << mode;
  }
  // And the configuration stays one that every later run reads.
  node.request(2, from_otto("+GOOD.TAG\r"));
  const test::RunResult later = node.run();
  EXPECT_EQ(0x03, later.exit_status) << later.out;
  EXPECT_THAT(answers_to(node.path("netmail"), 8).at(0).lines,
              Contains(area_line("GOOD.TAG", "not added (already active)")));
}

// ---- Symbolic links ----------------------------------------------------------------------

#if !defined(_WIN32)  // symbolic links
TEST(HostileLinksEndToEnd, LinkAtANewBasesNameIsPassedOverAndItsTargetKept) {
  struct Case {
    const char* link;                   // where the link stands
    std::vector<std::string> switches;  // the switches of the CREATE run
  };
  const Case cases[] = {{"echo/NEWAREA.sqi", {"-F-$"}}, {"echo/NEWAREA.sqd", {"-F-$"}}, {"echo/NEWAREA", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    Node node;
    test::TempDir outside;
    const std::string precious = outside.file("precious");
    const bool directory = std::string(c.link) == "echo/NEWAREA";
    if (directory) {
      ASSERT_TRUE(test::make_dir(precious));
    } else {
      test::write_file(precious, std::string(300, 'p'));
    }
    ASSERT_EQ(0, ::symlink(precious.c_str(), node.path(c.link).c_str()));
    std::vector<std::string> args = c.switches;
    args.insert(args.end(), {"CREATE", "NEW.AREA", "2:280/8"});
    const test::RunResult run = node.run(args);
    EXPECT_EQ(0x08, run.exit_status) << run.out;
    // The file outside keeps its bytes (the directory stays empty); the link stays.
    if (directory) {
      EXPECT_TRUE(test::list_names(precious).empty());
    } else {
      EXPECT_EQ(std::string(300, 'p'), test::read_file(precious));
    }
    EXPECT_EQ(std::vector<std::string>{"precious"}, test::list_names(outside.path()));
    struct stat info;
    ASSERT_EQ(0, ::lstat(node.path(c.link).c_str(), &info));
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    // The new area got a base of its own under another name.
    ASSERT_EQ(2u, node.echo_areas().size()) << node.configuration();
    const std::vector<std::string> line = node.echo_areas()[1];
    ASSERT_GE(line.size(), 3u);
    EXPECT_EQ("NEW.AREA", line[1]);
    EXPECT_EQ("echo/NEWAR001", line[2]);
    EXPECT_THAT(node.log(), Contains("+ Created message base `echo/NEWAR001'"));
    if (directory) {
      EXPECT_EQ(0, ::stat(node.path("echo/NEWAR001").c_str(), &info));
      EXPECT_TRUE(S_ISDIR(info.st_mode));
    } else {
      EXPECT_EQ(256u, test::read_file(node.path("echo/NEWAR001.sqd")).size());
    }
  }
}
#endif

#if !defined(_WIN32)  // symbolic links
// A request file that is a link to a file outside the netmail area is passed over: it is not
// answered, not marked received through the link, not deleted. A link where the answer would
// go is passed over as a taken number.
TEST(HostileLinksEndToEnd, RequestThatIsALinkIsPassedOverAndTheFileOutsideKept) {
  Node node;
  test::TempDir outside;
  const std::string request = test::tosser_bytes(from_paul("+FIDO.TEST\r"));
  test::write_file(outside.file("request.msg"), request);
  test::write_file(outside.file("other.msg"), "not a message of this area");
  ASSERT_EQ(0, ::symlink(outside.file("request.msg").c_str(), node.netmail(2).c_str()));
  node.request(3, from_otto("%QUERY\r"));
  ASSERT_EQ(0, ::symlink(outside.file("other.msg").c_str(), node.netmail(4).c_str()));
  const test::RunResult run = node.run();
  EXPECT_EQ(0x03, run.exit_status) << run.out;
  EXPECT_EQ(request, test::read_file(outside.file("request.msg")));
  EXPECT_EQ("not a message of this area", test::read_file(outside.file("other.msg")));
  struct stat info;
  ASSERT_EQ(0, ::lstat(node.netmail(2).c_str(), &info));
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  // Paul's linked request did nothing; Otto's was answered, in 5.
  EXPECT_THAT(node.echo_areas()[0], ElementsAre("EchoArea", "FIDO.TEST", "echo/fidotest", "2:280/1", "8"));
  EXPECT_TRUE(answers_to(node.path("netmail"), 7).empty());
  EXPECT_EQ(8, test::read_stored_message(node.netmail(5)).dest_node);
  EXPECT_THAT(node.log(), Contains(": Msg. to 2:280/8 (5)"));
}
#endif

// ---- Message numbers ---------------------------------------------------------------------

// A message numbered 65535 used to make every answer fail with "Unable to create reply
// message", though numbers 2 to 65534 were free.
TEST(NetmailNumbersEndToEnd, LastNumberTakenAnswersGoToTheLowestFreeNumbers) {
  Node node("#SaveRequests\n");
  TosserMessage last = from_otto("a message from long ago\r");
  last.to = "Joe Sysop";
  last.attributes = ATTR_RECEIVED;
  const std::string last_bytes = test::tosser_bytes(last);
  test::write_file(node.netmail(65535), last_bytes);
  node.request(10, from_paul("+FIDO.TEST\r"));
  const test::RunResult first = node.run();
  EXPECT_EQ(0x0B, first.exit_status) << first.out;
  const StoredMessage reply = test::read_stored_message(node.netmail(2));
  EXPECT_EQ(7, reply.dest_node);
  EXPECT_THAT(reply.lines, Contains(area_line("FIDO.TEST", "added")));
  EXPECT_THAT(node.log(), Contains(": Msg. to 2:280/7 (2)"));
  // The kept request is marked received and linked to its answer, number 2.
  const StoredMessage answered = test::read_stored_message(node.request_file(10));
  EXPECT_EQ(2, answered.next_reply);
  EXPECT_TRUE(answered.attributes & ATTR_RECEIVED);
  EXPECT_EQ(last_bytes, test::read_file(node.netmail(65535)));

  node.request(11, from_otto("-FIDO.TEST\r"));
  const test::RunResult second = node.run();
  EXPECT_EQ(0x0B, second.exit_status) << second.out;
  EXPECT_EQ(8, test::read_stored_message(node.netmail(3)).dest_node);
  EXPECT_EQ(3, test::read_stored_message(node.request_file(11)).next_reply);
  EXPECT_THAT(node.echo_areas()[0], ElementsAre("EchoArea", "FIDO.TEST", "echo/fidotest", "1", "7"));
}

// Every number from 2 to 65535 taken (65533 names of two files, made as hard links, and a
// request among them): the run stops saying that the area is full, and changes nothing.
TEST(NetmailNumbersEndToEnd, FullAreaStopsSayingItIsFull) {
  // Wine looks for each new name through the whole directory, as the host's names are
  // compared without regard to case: 65534 names take it many minutes.
  if (test::under_wine()) GTEST_SKIP() << "65534 names in one directory are too slow under Wine";
  Node node;
  TosserMessage filler = from_otto("read long ago\r");
  filler.to = "Joe Sysop";
  filler.attributes = ATTR_RECEIVED;
  // A file system gives a file at most so many names (NTFS: 1024, ext4: 65000): each filler
  // has a thousand of them.
  constexpr unsigned NAMES_PER_FILLER = 1000;
  for (unsigned n = 2; n <= 65535; ++n) {
    if (n == 100) continue;
    const unsigned first = n - n % NAMES_PER_FILLER < 2 ? 2 : n - n % NAMES_PER_FILLER;
    if (n == first) {
      test::write_file(node.netmail(n), test::tosser_bytes(filler));
      continue;
    }
    std::error_code error;
    std::filesystem::create_hard_link(node.netmail(first), node.netmail(n), error);
    ASSERT_FALSE(error) << n << ": " << error.message();
  }
  node.request(100, from_paul("+FIDO.TEST\r"));
  const std::string request = test::read_file(node.request_file(100));
  const std::string before = node.configuration();
  const test::RunResult run = node.run();
  EXPECT_EQ(EXIT_FATAL | 0x01, run.exit_status) << run.out;
  const std::string full =
      "Unable to create reply message: netmail area `netmail/' is full (every message number from 2 to 65535 "
      "is taken)";
  EXPECT_THAT(run.out, HasSubstr(full));
  EXPECT_THAT(node.log(), Contains("! " + full));
  EXPECT_THAT(node.log(), Not(Contains("! Unable to create reply message")));
  EXPECT_EQ(request, test::read_file(node.request_file(100)));
  EXPECT_EQ(before, node.configuration());
  EXPECT_EQ(65534u, test::list_names(node.path("netmail")).size());
}

}  // namespace
