#include "requests/body_interpreter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/exit.h"
#include "base/log.h"
#include "config/address.h"
#include "reply/reply_writer.h"
#include "requests/request_state.h"
#include "tests/model_fixture.h"
#include "tests/netmail_fixture.h"
#include "tests/test_util.h"

namespace {

using test::area_line;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Every word of a text, as the body interpreter reads them.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  size_t position = 0;
  while (true) {
    position = next_body_word(&word, BODY_WORD_MAX, text, position);
    if (word.empty()) break;
    out.push_back(word);
  }
  return out;
}

TEST(NextBodyWordTest, WordsKludgesAndTheEndOfTheText) {
  using namespace std::string_literals;
  const struct {
    std::string text;
    std::vector<std::string> words;
  } cases[] = {
      {"  +FIDO.TEST\r\nfido.chat", {"+FIDO.TEST", "fido.chat"}},
      {"\t\v\f\rONE  TWO\r", {"ONE", "TWO"}},
      // Kludge lines are passed over where a word would begin, wherever they stand.
      {"\x01MSGID: 1:2/3 abc\rHELLO\r\x01PID: x\r\n\x01Via y\rBYE\r\x01Via z", {"HELLO", "BYE"}},
      {"\x01Only a kludge", {}},
      // Inside a word a 0x01 is part of it.
      {"A\x01"
       "B C",
       {"A\x01"
        "B",
        "C"}},
      // The text ends at its NUL.
      {"ONE\r\0TWO\r"s, {"ONE"}},
      {"ONE\0"s, {"ONE"}},
      {""s, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.words, words_of(c.text)) << c.text;
}

TEST(NextBodyWordTest, LongRunsAreSplitAfter99Characters) {
  EXPECT_THAT(words_of(std::string(150, 'x')), ElementsAre(std::string(99, 'x'), std::string(51, 'x')));
  EXPECT_THAT(words_of(std::string(99, 'y') + " z"), ElementsAre(std::string(99, 'y'), "z"));
  EXPECT_THAT(words_of(std::string(198, 'q')), ElementsAre(std::string(99, 'q'), std::string(99, 'q')));
}

TEST(NextBodyWordTest, ReturnsThePositionAfterTheWord) {
  std::string word;
  EXPECT_EQ(5u, next_body_word(&word, BODY_WORD_MAX, " +ABC DEF", 0));
  EXPECT_EQ("+ABC", word);
  EXPECT_EQ(9u, next_body_word(&word, BODY_WORD_MAX, " +ABC DEF", 5));
  EXPECT_EQ("DEF", word);
  next_body_word(&word, BODY_WORD_MAX, " +ABC DEF", 40);  // beyond the end
  EXPECT_EQ("", word);
}

// A small model for the interpreter: group Fido of zone 2, a user 2:280/7 with the key A,
// and areas FIDO.TEST (fed by 2:280/1) and FIDO.CHAT (2:280/1 and the user).
class BodyTest : public test::ModelTest {
 protected:
  // A fresh writer and request state on the model at its defaults, with settings of its own
  // in place of ModelTest's; a test that starts afresh calls TearDown and SetUp again.
  void SetUp() override {
    set_defaults(config);
    exit_flags = 0;
    writer.emplace(config, exit_flags);
    state.emplace(config, *writer);
    config.LogFile = dir_.file("t.log");
    config.LogLevel = 6;
    config.MsgSize = -1;  // no split: nothing here writes to a netmail area
    config.RescanFile = dir_.file("rescan.bat");
    config.AddressList = {{2, 280, 50, 0}};
    fido_ = test::add_zone_group(config, "Fido", 2);
    auto user = std::make_unique<UserEntry>();
    user->addresses = {{2, 280, 7, 0}};
    user->password = "Secret";
    user->keys = 1u << 0;  // A
    user->name = "Paul Point";
    state->current_user = user.get();
    config.UserList.push_back(std::move(user));
    add_area("FIDO.TEST", {{2, 280, 1, 0}});
    add_area("FIDO.CHAT", {{2, 280, 1, 0}, {2, 280, 7, 0}});
    reply_ = create_reply(*writer, {2, 280, 7, 0}, {2, 280, 50, 0}, "Paul Point", 0,
                          "Echomail Change Requests", nullptr, "", 0x0100);
  }
  // Drops the reply, the request state and the writer (which closes the netmail area), and
  // the log.
  void TearDown() override {
    test::drop_reply(reply_);
    reply_ = nullptr;
    state.reset();
    writer.reset();
    close_log();
    std::remove(dir_.file("t.log").c_str());
  }
  AreaEntry* add_area(std::string tag, AddressNodes nodes) {
    AreaEntry* area = find_or_create_area(config, tag);
    area->group = fido_;
    for (const NodeAddress& node : nodes) append_node(config, *area, node);  // in the order given
    return area;
  }
  std::vector<std::string> log() const { return test::log_lines(dir_.file("t.log")); }
  // The uplink 2:280/1 of Fido, whose list file offers these lines.
  void add_uplink(const std::string& list) {
    UplinkEntry uplink;
    uplink.address = {2, 280, 1, 0};
    uplink.password = "UpPass";
    uplink.list_file = dir_.file("uplink.lst");
    test::write_file(uplink.list_file, list);
    fido_->uplinks.push_back(uplink);
  }

  std::optional<ReplyWriter> writer;
  std::optional<RequestState> state;
  GroupEntry* fido_ = nullptr;
  ReplyText* reply_ = nullptr;
};

TEST_F(BodyTest, BodyCommandBitsInAnyCaseAndUnknownOnesLogged) {
  EXPECT_EQ(REQUEST_QUERY, body_command_bit("query"));
  EXPECT_EQ(REQUEST_LIST, body_command_bit("LIST"));
  EXPECT_EQ(REQUEST_HELP, body_command_bit("Help"));
  EXPECT_EQ(REQUEST_RESCAN, body_command_bit("rEsCaN"));
  EXPECT_EQ(REQUEST_UNLINKED, body_command_bit("UNLINKED"));
  EXPECT_EQ(REQUEST_AVAIL, body_command_bit("avail"));
  EXPECT_EQ(0, body_command_bit("AVAILABLE"));
  EXPECT_EQ(0, body_command_bit("QUERYX"));  // the whole word counts
  EXPECT_EQ(0, body_command_bit(""));
  EXPECT_THAT(log(), ElementsAre("- Unknown body command `%AVAILABLE' - ignored",
                                 "- Unknown body command `%QUERYX' - ignored",
                                 "- Unknown body command `%' - ignored"));
  EXPECT_THAT(test::reply_lines(*reply_), IsEmpty());  // nothing goes into the answer
}

TEST_F(BodyTest, AreaResultsAreLoggedAndAnsweredAndChangesCounted) {
  AreaEntry area;
  area.tag = "ECHO.%s%d";  // a tag is data, never a format
  for (AreaResult code = 8; code <= 21; ++code) {
    const bool change = code == 9 || code == 10 || code == 11 || code == 13;
    EXPECT_EQ(change ? 1 : 0, report_area_result(reply_, area, code)) << code;
  }
  const std::vector<std::string> lines = test::reply_lines(*reply_);
  ASSERT_EQ(14u, lines.size());
  EXPECT_EQ(area_line("ECHO.%s%d", "not added (already active)"), lines[0]);
  EXPECT_EQ(area_line("ECHO.%s%d", "added"), lines[1]);
  EXPECT_EQ(area_line("ECHO.%s%d", "UNKNOWN"), lines[13]);
  const std::vector<std::string> logged = log();
  ASSERT_EQ(14u, logged.size());
  EXPECT_EQ("* " + area_line("ECHO.%s%d", "not added (already active)"), logged[0]);
  EXPECT_EQ("- " + area_line("ECHO.%s%d", "added"), logged[1]);
  EXPECT_EQ("+ " + area_line("ECHO.%s%d", "requested from uplink"), logged[3]);
  EXPECT_EQ("# " + area_line("ECHO.%s%d", "UNKNOWN"), logged[13]);
}

TEST_F(BodyTest, AreaResultOutsideTheRangeIsProgramError4) {
  AreaEntry area;
  area.tag = "X";
  for (AreaResult code : {7, 22}) {
    EXPECT_EXIT(report_area_result(reply_, area, code), ::testing::ExitedWithCode(128), "");
    EXPECT_THAT(log(), Contains("! Additional information for report (see below): " + std::to_string(code)));
    EXPECT_THAT(log(), Contains("! Program error 004 - please report to author"));
  }
}

TEST_F(BodyTest, OneLinkWordLinksTheUserOnce) {
  bool first = true;
  for (const char* body : {"+FIDO.TEST", "fido.test\r"}) {
    SCOPED_TRACE(body);
    if (!first) {
      TearDown();
      SetUp();
    }
    first = false;
    RequestFlags flags = 0;
    EXPECT_EQ(1, process_body(*state, reply_, body, &flags));
    EXPECT_EQ(0, flags);
    EXPECT_THAT(test::reply_lines(*reply_), ElementsAre(area_line("FIDO.TEST", "added")));
    EXPECT_THAT(log(), ElementsAre("- " + area_line("FIDO.TEST", "added")));
    const AreaEntry* area = find_area(config, "FIDO.TEST");
    EXPECT_THAT(area->nodes(), ElementsAre(NodeAddress{2, 280, 1, 0}, NodeAddress{2, 280, 7, 0}));
    EXPECT_EQ(AREA_CHANGED, area->state);
  }
}

TEST_F(BodyTest, PercentCommandsOnlySetFlags) {
  RequestFlags flags = 0;
  EXPECT_EQ(0, process_body(*state, reply_, "%query\r%LIST %help\r%Rescan\r%unlinked\r%Avail\r", &flags));
  EXPECT_EQ(0x3F, flags);
  EXPECT_THAT(test::reply_lines(*reply_), IsEmpty());
}

TEST_F(BodyTest, TearLineEndsTheBody) {
  RequestFlags flags = 0;
  EXPECT_EQ(0, process_body(*state, reply_, "FIDO.CHAT\r---\r+FIDO.TEST\r", &flags));
  EXPECT_THAT(test::reply_lines(*reply_), ElementsAre(area_line("FIDO.CHAT", "not added (already active)")));
  EXPECT_EQ(AREA_UNCHANGED, find_area(config, "FIDO.TEST")->state);
  // Two dashes are an unlink of the tag "-".
  EXPECT_EQ(0, process_body(*state, reply_, "--\r", &flags));
  EXPECT_EQ(area_line("-", "UNKNOWN"), test::reply_lines(*reply_).back());
}

TEST_F(BodyTest, UnknownTagWithoutTheForwardKeysIsNotForwarded) {
  config.Forward = 1u << 1;  // B, which the user lacks
  add_uplink("NEW.ECHO\n");
  RequestFlags flags = 0;
  // A control character in such a word is shown in the answer as on the other paths.
  EXPECT_EQ(0, process_body(*state, reply_, "new.echo\r-FIDO.NONE\rBAD\x01TAG\x7F\r", &flags));
  EXPECT_THAT(test::reply_lines(*reply_),
              ElementsAre(area_line("NEW.ECHO", "UNKNOWN"), area_line("FIDO.NONE", "UNKNOWN"),
                          area_line("BAD^ATAG^?", "UNKNOWN")));
  EXPECT_EQ(nullptr, find_area(config, "NEW.ECHO"));
  EXPECT_EQ(nullptr, fido_->uplinks[0].pending_request);
  EXPECT_EQ(0, exit_flags & EXIT_UPLINK);
}

TEST_F(BodyTest, EachFormOfAllRunsOncePerBody) {
  for (int i = 0; i < 2000; ++i) add_area("BIG." + std::to_string(i), {{2, 280, 1, 0}});
  const size_t areas = config.AreaList.size();
  std::string body;
  while (body.size() < 16000) body += "ALL +all ^ALL ^all -ALL -all %RESCAN ALL ";
  RequestFlags flags = 0;
  EXPECT_EQ(1, process_body(*state, reply_, body, &flags));
  const std::vector<std::string> lines = test::reply_lines(*reply_);
  // Link once, link and rescan once (two lines an area), unlink once.
  ASSERT_EQ(areas * 4, lines.size());
  EXPECT_EQ(area_line("FIDO.TEST", "added"), lines[0]);
  EXPECT_EQ(area_line("FIDO.CHAT", "not added (already active)"), lines[1]);
  EXPECT_EQ(area_line("FIDO.TEST", "not added (already active)"), lines[areas]);
  EXPECT_EQ(area_line("FIDO.TEST", "rescanned"), lines[areas + 1]);
  EXPECT_EQ(area_line("FIDO.TEST", "deleted"), lines[areas * 3]);
  EXPECT_EQ(area_line("BIG.1999", "deleted"), lines.back());
  for (const auto& area : config.AreaList) EXPECT_EQ(1u, area->nodes().size()) << area->tag;
}

// Patterns: FIDO.LOCKED (key B, which the user lacks) and OTHER.ECHO join the two areas.
class PatternTest : public BodyTest {
 protected:
  void SetUp() override {
    BodyTest::SetUp();
    add_area("FIDO.LOCKED", {{2, 280, 1, 0}})->locks = 1u << 1;
    add_area("OTHER.ECHO", {{2, 280, 1, 0}});
  }
  // The reply lines and the log lines of one body, from a fresh start.
  void run(const std::string& body, int expected_result) {
    RequestFlags flags = 0;
    EXPECT_EQ(expected_result, process_body(*state, reply_, body, &flags)) << body;
  }
};

TEST_F(PatternTest, LinkPatternsActOnEveryVisibleMatchInAreaOrder) {
  // The word in any case, with * or ?; each matched area is answered and logged as its own
  // tag would be, and FIDO.LOCKED is never named.
  for (const char* body : {"+fido.*", "+F*", "+FIDO.????", "+*I*"}) {
    SCOPED_TRACE(body);
    TearDown();
    SetUp();
    run(body, 1);
    std::vector<std::string> expected = {area_line("FIDO.TEST", "added"),
                                         area_line("FIDO.CHAT", "not added (already active)")};
    EXPECT_THAT(test::reply_lines(*reply_), ElementsAreArray(expected));
    EXPECT_THAT(log(), ElementsAre("- " + expected[0], "* " + expected[1]));
    EXPECT_EQ(AREA_UNCHANGED, find_area(config, "FIDO.LOCKED")->state);
    EXPECT_THAT(find_area(config, "FIDO.TEST")->nodes(),
                ElementsAre(NodeAddress{2, 280, 1, 0}, NodeAddress{2, 280, 7, 0}));
  }
}

// A word without its sign is never a pattern: a bullet or a star in a quoted text means what
// it always meant, an unknown tag, and nothing is linked.
TEST_F(PatternTest, WordWithoutASignIsNoPattern) {
  run("* FIDO.*", 0);
  EXPECT_THAT(test::reply_lines(*reply_),
              ElementsAre(area_line("*", "UNKNOWN"), area_line("FIDO.*", "UNKNOWN")));
  EXPECT_EQ(AREA_UNCHANGED, find_area(config, "FIDO.TEST")->state);
}

TEST_F(PatternTest, CaretPatternLinksAndRescansEachArea) {
  run("^FIDO.*", 1);
  EXPECT_THAT(
      test::reply_lines(*reply_),
      ElementsAre(area_line("FIDO.TEST", "added"), area_line("FIDO.TEST", "rescanned"),
                  area_line("FIDO.CHAT", "not added (already active)"), area_line("FIDO.CHAT", "rescanned")));
  EXPECT_EQ("SQUISH RESCAN FIDO.TEST 2:280/7\nSQUISH RESCAN FIDO.CHAT 2:280/7\n",
            test::read_text_file(dir_.file("rescan.bat")));
}

TEST_F(PatternTest, UnlinkPatternsActOnTheLinkedMatchesOnly) {
  // Linked to the locked area (without its key) and to OTHER.ECHO as its feed.
  append_node(config, *find_area(config, "FIDO.LOCKED"), {2, 280, 7, 0});
  set_nodes(config, *find_area(config, "OTHER.ECHO"), {});
  append_node(config, *find_area(config, "OTHER.ECHO"), {2, 280, 7, 0});
  run("-fido.*", 1);
  EXPECT_THAT(test::reply_lines(*reply_),
              ElementsAre(area_line("FIDO.CHAT", "deleted"), area_line("FIDO.LOCKED", "deleted")));
  EXPECT_THAT(log(), ElementsAre("- " + area_line("FIDO.CHAT", "deleted"),
                                 "- " + area_line("FIDO.LOCKED", "deleted")));
  EXPECT_EQ(AREA_UNCHANGED, find_area(config, "FIDO.TEST")->state);
  EXPECT_EQ(AREA_UNCHANGED, find_area(config, "OTHER.ECHO")->state);
  // After %RESCAN an unlink pattern goes on to the rescan, as an unlink of a tag does.
  run("%RESCAN -*", 1);
  EXPECT_THAT(test::reply_lines(*reply_),
              ElementsAre(area_line("FIDO.CHAT", "deleted"), area_line("FIDO.LOCKED", "deleted"),
                          area_line("OTHER.ECHO", "deleted (feed)"),
                          area_line("OTHER.ECHO", "not rescanned (area inactive)")));
}

TEST_F(PatternTest, PatternWithoutAMatchIsUnknownOnceAndNeverForwarded) {
  add_uplink("NEW.ECHO\nNEW.*\n");
  // A locked area alone, no area at all, an unlink of areas the user is not linked to.
  run("+FIDO.LOCK*\rnew.*\r-FIDO.T?ST\r+X?\x01Y", 0);
  EXPECT_THAT(test::reply_lines(*reply_),
              ElementsAre(area_line("FIDO.LOCK*", "UNKNOWN"), area_line("NEW.*", "UNKNOWN"),
                          area_line("FIDO.T?ST", "UNKNOWN"), area_line("X?^AY", "UNKNOWN")));
  EXPECT_THAT(log(),
              ElementsAre("# " + area_line("FIDO.LOCK*", "UNKNOWN"), "# " + area_line("NEW.*", "UNKNOWN"),
                          "# " + area_line("FIDO.T?ST", "UNKNOWN"), "# " + area_line("X?^AY", "UNKNOWN")));
  EXPECT_EQ(nullptr, find_area(config, "NEW.ECHO"));
  EXPECT_EQ(nullptr, find_area(config, "NEW.*"));
  EXPECT_EQ(nullptr, fido_->uplinks[0].pending_request);
  EXPECT_EQ(0, exit_flags & EXIT_UPLINK);
}

// A pattern sees an area that an earlier word of the same body had requested from an uplink.
TEST_F(PatternTest, PatternSeesAnAreaRequestedEarlierInTheBody) {
  add_uplink("NEW.ECHO\n");
  // The request to the uplink is written at the end of the body.
  test::make_dir(dir_.file("net"));
  config.NetmailPath = dir_.file("net");
  config.NetmailType = AREA_DOTMSG;
  open_netmail(*writer);
  run("+NEW.* +NEW.ECHO +new.*", 1);
  EXPECT_THAT(test::reply_lines(*reply_),
              ElementsAre(area_line("NEW.*", "UNKNOWN"), area_line("NEW.ECHO", "requested from uplink"),
                          area_line("NEW.ECHO", "not added (already active)")));
}

TEST_F(PatternTest, PatternsOfOneFormActOnAnAreaOncePerBody) {
  for (int i = 0; i < 2000; ++i) add_area("BIG." + std::to_string(i), {{2, 280, 1, 0}});
  // Thousands of patterns that each match every area answer each area once per form; a
  // later pattern that matches only areas already acted on adds nothing.
  std::string body = "+FIDO.TEST ";
  while (body.size() < 16000) body += "+* +*? ^?* -* +B*.* ";
  run(body, 1);
  const std::vector<std::string> lines = test::reply_lines(*reply_);
  const size_t visible = config.AreaList.size() - 1;  // all but FIDO.LOCKED
  // The plain tag, then link once, link and rescan once (two lines), unlink (linked ones).
  ASSERT_EQ(1 + visible + visible * 2 + visible, lines.size());
  EXPECT_EQ(area_line("FIDO.TEST", "added"), lines[0]);
  EXPECT_EQ(area_line("FIDO.TEST", "not added (already active)"), lines[1]);
  EXPECT_EQ(area_line("BIG.0", "added"), lines[4]);
  EXPECT_EQ(area_line("BIG.1999", "deleted"), lines.back());
}

}  // namespace
