/*
 * Holds the message table to three rules: exact wording at fixed numbers, a text behind each
 * listed constant, and one common shape for the area results. The tests share no state and may run
 * in any order. They read texts through message_text, and go to MessageTable itself where a null
 * entry is what they look for. Nothing is formatted here: texts are compared with their
 * conversions in place, so whether callers pass fitting arguments is not covered.
 */
#include "base/messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Texts that other tasks, peers and operators see: compared character for character.
TEST(MessageTableTest, TextsAtTheirIndices) {
  // A sample of the table, not all of it: indices 4 to 7, for example, are not compared. An entry
  // inserted or removed ahead of a sampled one still shows, because the later texts move: with a
  // new entry at 8, index 9 would give the "already active" text instead of "-Area %-30s added".
  const struct {
    // Plain numbers on purpose of the check: with the TXT_ constants here, a constant renumbered
    // together with its text would go unnoticed.
    int index;
    // The text as stored, with severity character, line ends and doubled percent signs. In 69,
    // `%%%s' prints a percent sign and then the argument, so "X" gives `%X'. The backslash in
    // "?\?!" adds no character; it keeps a compiler that honours trigraphs from turning the run
    // into a single "|".
    const char* text;
  } cases[] = {
      {0, "!Program error %03d - please report to author"},
      {1, "!Additional information for report (see below): %u"},
      {2, "TQRESCAN.BAT"},
      {3, "SQUISH RESCAN %s %s\n"},
      {8, "*Area %-30s not added (already active)"},
      {9, "-Area %-30s added"},
      {10, "-Area %-30s deleted (feed)"},
      {11, "+Area %-30s requested from uplink"},
      {12, "+Area %-30s not rescanned (file error)"},
      {13, "-Area %-30s deleted"},
      {14, "-Area %-30s not deleted (not active)"},
      {15, "*Area %-30s rescanned"},
      {16, "+Area %-30s not processed (area locked)"},
      {17, "*Area %-30s not added (wrong group)"},
      {18, "#Area %-30s not rescanned (function locked)"},
      {19, "#Area %-30s not rescanned (area inactive)"},
      {20, "#Area %-30s not rescanned (passthrough area)"},
      {21, "#Area %-30s UNKNOWN"},
      {28,
       "Your Tarquel request has been ignored.\rIt failed because the password you used is "
       "invalid.\r"},
      {32, "\r\r                Echomail Query Request\r\rAreas Available to %s\r\r"},
      {48, "%c %s TRQL %s\n"},
      {49, "+Begin, Tarquel V0.36b (mem:%lu)"},
      {50, "+End, Tarquel V0.36b (%d)"},
      {69, "-Unknown body command `%%%s' - ignored"},
      {100, "! %s TRQL Unable to open log file `%s'\n"},
      {106, "!Area `%s' created by other task(?\?!) - Tarquel aborted"},
      {114, "#No action specified on command line"},
      {118,
       "!Not enough room on configuration line for address information <- report to "
       "author"},
      {119, "!Unable to create new config file `%s'"},
  };
  // EXPECT rather than ASSERT, so one run reports every text that differs, each with its index.
  for (const auto& c : cases) EXPECT_STREQ(c.text, message_text(c.index)) << "index " << c.index;
  // The trigraph-like run in 106 is the three characters ? ? !.
  EXPECT_NE(nullptr, std::strstr(message_text(106), "task(?\?!)"));
}

// Goes from the names to the table, where the test above goes from numbers to wording: it passes
// whatever a text says, as long as there is one.
TEST(MessageTableTest, EveryNamedIndexHasAText) {
  // Kept by hand: a new constant is checked for a text of its own only once it is added here. The
  // area results are left to the range loop below.
  const int used[] = {TXT_PROGRAM_ERROR,
                      TXT_ADDITIONAL_INFO,
                      TXT_RESCAN_FILE_NAME,
                      TXT_RESCAN_COMMAND,
                      TXT_ALL,
                      TXT_SYSOP_NAME,
                      TXT_PROGRAM_NAME,
                      TXT_HELP_NOT_AVAILABLE,
                      TXT_HELP_FILE_SENT,
                      TXT_SUBJECT_CHANGE_REQUESTS,
                      TXT_SUBJECT_STATUS,
                      TXT_REFUSED_PASSWORD,
                      TXT_REFUSED_UNKNOWN_USER,
                      TXT_REPLY_UNKNOWN_SWITCH,
                      TXT_QUERY_HEADING,
                      TXT_LIST_HEADING,
                      TXT_LIST_ATTACHED,
                      TXT_LIST_ENQUIRIES,
                      TXT_LIST_NOT_AVAILABLE,
                      TXT_REPORT_HEADING,
                      TXT_ACTIVE_HEADING,
                      TXT_TOTAL,
                      TXT_ACTIVE_LEGEND,
                      TXT_TOTAL_ACTIVE,
                      TXT_QUERY_LEGEND,
                      TXT_SUBJECT_CHANGES,
                      TXT_AREA_LINE,
                      TXT_NEW_AREA_ADDED,
                      TXT_LOG_LINE,
                      TXT_BEGIN,
                      TXT_END,
                      TXT_NEED_NODE_FOR_AREA,
                      TXT_PASSWORD_FAILURE,
                      TXT_UNKNOWN_USER,
                      TXT_NO_PASSWORD,
                      TXT_NOT_NOTIFIED,
                      TXT_NO_REPLYLINK,
                      TXT_NO_DIRECTORY,
                      TXT_GROUP_UNKNOWN_AREA,
                      TXT_GROUP_UNKNOWN_ZONE,
                      TXT_GROUP_UNKNOWN_DEFINING,
                      TXT_GROUP_UNKNOWN_BLOCK,
                      TXT_NO_OWN_ADDRESS_FOR_GROUP,
                      TXT_ILLEGAL_KEY,
                      TXT_UNKNOWN_SWITCH,
                      TXT_UNKNOWN_BODY_COMMAND,
                      TXT_PROCESSING_NODE,
                      TXT_NON_EXISTENT_AREA,
                      TXT_CREATING_REPLY,
                      TXT_CREATED_AREA,
                      TXT_REMOVED_PASSTHROUGH,
                      TXT_MSG_TO,
                      TXT_UNKNOWN_CMDLINE_SWITCH,
                      TXT_CREATED_BASE,
                      TXT_MAX_ZONES,
                      TXT_AREA_EXISTS,
                      TXT_NO_UPLINK_LIST,
                      TXT_NO_HEADER_FILE,
                      TXT_NO_TRAILER_FILE,
                      TXT_NO_HELP_FILE,
                      TXT_KILLED_REQUEST,
                      TXT_NODEFORMAT_PARAMETER,
                      TXT_PRIMARY_NOT_AKA,
                      TXT_MULTITASKING,
                      TXT_CONFIG_RENAMED,
                      TXT_NO_MESSAGE_AREA,
                      TXT_NO_REPLY_MESSAGE,
                      TXT_ADDRESS_ZERO,
                      TXT_NO_CONFIG_FILE,
                      TXT_DENIED_REMOVING,
                      TXT_DENIED_RENAMING,
                      TXT_NO_EXISTING_CONFIG,
                      TXT_ILLEGAL_ADDRESS_CHAR,
                      TXT_ADDRESS_ERROR,
                      TXT_NO_LOG_FILE,
                      TXT_NO_CREATE_PATH,
                      TXT_NEED_AREAS_AND_NODES,
                      TXT_AREA_CREATED_BY_OTHER,
                      TXT_MISPLACED_GROUP,
                      TXT_MISSING_PARAMETER,
                      TXT_BAD_PARAMETER,
                      TXT_BAD_FLAG,
                      TXT_CMDLINE_NODE_UNKNOWN,
                      TXT_ONE_WILDCARD,
                      TXT_NO_ALL_FOR_CREATE,
                      TXT_NO_ACTION,
                      TXT_NO_USERS,
                      TXT_NO_NETMAIL_PATH,
                      TXT_NO_LOCAL_ADDRESS,
                      TXT_LINE_TOO_SHORT,
                      TXT_NO_NEW_CONFIG};
  // The order matters: the bounds are checked before the table is indexed, and null is ruled out
  // before strlen reads the text. These are ASSERTs because going on after a failure would read
  // outside the table or through a null pointer.
  for (int index : used) {
    ASSERT_GE(index, 0);
    // MESSAGE_COUNT is one past the last valid index.
    ASSERT_LT(index, MESSAGE_COUNT);
    ASSERT_NE(nullptr, MessageTable[index]);
    // Tells a used entry from an unused one, which is an empty text and would pass the null check.
    EXPECT_GT(std::strlen(message_text(index)), 0u) << "index " << index;
  }
  // Both ends are included. The results must stay one unbroken run between these two constants:
  // one added inside it is checked without further work, one placed outside it is not.
  for (int index = TXT_AREA_ALREADY_ACTIVE; index <= TXT_AREA_UNKNOWN; ++index) {
    EXPECT_GT(std::strlen(message_text(index)), 0u) << "area result " << index;
  }
  // Every entry is a text (unused ones empty), so no index reads a null.
  for (int index = 0; index < MESSAGE_COUNT; ++index) EXPECT_NE(nullptr, MessageTable[index]);
}

// Texts that are logged begin with their severity; area results carry one so that their reply
// line is the text less its first character.
TEST(MessageTableTest, AreaResultsCarryASeverity) {
  for (int index = TXT_AREA_ALREADY_ACTIVE; index <= TXT_AREA_UNKNOWN; ++index) {
    // The same six characters that severity_level knows; a new severity has to be added in both
    // places. strchr also finds the terminating NUL, so it is the length loop over this range in
    // the test above that rules out empty texts.
    EXPECT_NE(nullptr, std::strchr("!+*-#:", message_text(index)[0])) << index;
    // Skips the severity and takes the next 10 characters, exactly the length of "Area %-30s":
    // "*Area %-30s rescanned" gives "Area %-30s". The common start pads shorter area names to 30
    // columns, so that the outcomes line up below each other.
    EXPECT_STREQ("Area %-30s", std::string(message_text(index) + 1, 10).c_str()) << index;
  }
}

}  // namespace
