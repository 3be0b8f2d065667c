/*
 * Checks the packing, parsing and printing of message dates against fixed examples and the current
 * clock. Text examples pass through a helper that copies them into a writable field, since the
 * parser may fill in an empty text, and a second helper unpacks the resulting stamp for comparison
 * field by field. The clock tests compare stamps taken around or before the call under test, so
 * they need no fixed date.
 */
#include "msgbase/dates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

struct Fields {
  unsigned day, month, year, hours, minutes, seconds;  // year as the 7-bit field
};

// Doubles the stored seconds field, so expected seconds are even: 59 is stored as 29 and comes
// back as 58.
Fields fieldsOf(MessageStamp s) {
  return {stampDay(s),   stampMonth(s),   stampYearField(s),
          stampHours(s), stampMinutes(s), stampSecondsField(s) * 2};
}

MessageStamp parse(const char* input) {
  char text[MSG_DATE_TEXT_SIZE] = {};
  std::memcpy(text, input, std::min(std::strlen(input), sizeof text - 1));
  // Starts from a value that no example expects, so a parse that left the stamp unwritten would
  // show up.
  MessageStamp s{0xFFFF, 0xFFFF};
  dateTextToStamp(text, &s);
  return s;
}

TEST(DatesTest, StampLayoutIsDosDateThenTime) {
  // 5 March 1992, 14:03:58: day 5 | month 3 << 5 | 12 << 9; 29 | 3 << 5 | 14 << 11.
  const MessageStamp s = makeStamp(5, 3, 12, 14, 3, 29);
  EXPECT_EQ(0x1865, s.date);
  EXPECT_EQ(0x707D, s.time);
  EXPECT_EQ(0x0021, FALLBACK_STAMP.date);
  EXPECT_EQ(0x0000, FALLBACK_STAMP.time);
}

// The forms are tried in order, and a failed one restarts at the beginning of the text. "5 mar 92
// 14:03" fails the first form at the missing second colon and matches the next. The year 126 lies
// in neither the two-digit nor the four-digit range, so it gives 126 - 80 = 46.
TEST(DatesTest, ParsingFormsInOrder) {
  const struct {
    const char* input;
    Fields expected;
  } cases[] = {
      {"05 Mar 92  14:03:58", {5, 3, 12, 14, 3, 58}},  // form 1
      {"5 mar 92 14:03", {5, 3, 12, 14, 3, 0}},        // form 2, month without regard to case
      {"Thu 5 Mar 92 14:03", {5, 3, 12, 14, 3, 0}},    // form 3, weekday skipped
      {"03/05/92 14:03:58", {5, 3, 12, 14, 3, 58}},    // form 4, month first
      {"5 March 92 14:03:58", {5, 1, 12, 14, 3, 58}},  // unknown month name: January
      {"5 Mar 05 10:00:00", {5, 3, 25, 10, 0, 0}},     // 05 is 2005, not 2033
      {"5 Mar 79 10:00:00", {5, 3, 99, 10, 0, 0}},     // 2079
      {"5 Mar 80 10:00:00", {5, 3, 0, 10, 0, 0}},      // 1980
      {"5 Mar 1992 10:00:00", {5, 3, 12, 10, 0, 0}},   // four digits: the year itself
      {"5 Mar 126 10:00:00", {5, 3, 46, 10, 0, 0}},    // years since 1900: 2026
      {"5 DEC 99 23:59:59", {5, 12, 19, 23, 59, 58}},  // seconds halved
      {" 17 Jan 80 00:00:01", {17, 1, 0, 0, 0, 0}},    // leading blank
  };
  for (const auto& c : cases) {
    const Fields f = fieldsOf(parse(c.input));
    EXPECT_EQ(c.expected.day, f.day) << c.input;
    EXPECT_EQ(c.expected.month, f.month) << c.input;
    EXPECT_EQ(c.expected.year, f.year) << c.input;
    EXPECT_EQ(c.expected.hours, f.hours) << c.input;
    EXPECT_EQ(c.expected.minutes, f.minutes) << c.input;
    EXPECT_EQ(c.expected.seconds, f.seconds) << c.input;
  }
}

// Each text breaks off or mismatches in every form: "5 Mar 92 14" lacks the colon after the hour,
// and "Thu Mar 5 1992" has a word where the third form needs the day.
TEST(DatesTest, TextsInNoFormGiveTheFallbackStamp) {
  for (const char* input : {"yesterday", "5 Mar", "5 Mar 92", "14:03:58", "03/05/92", "5 Mar 92 14",
                            "Thu Mar 5 1992", "99999999999999999999"}) {
    EXPECT_EQ(FALLBACK_STAMP, parse(input)) << input;
  }
}

TEST(DatesTest, EmptyTextBecomesNowAndStampFallsBack) {
  MessageStamp before, after;
  stampNow(&before);
  char text[MSG_DATE_TEXT_SIZE] = {};
  MessageStamp s{1, 1};
  dateTextToStamp(text, &s);
  stampNow(&after);
  EXPECT_EQ(FALLBACK_STAMP, s);
  EXPECT_EQ(18u, std::strlen(text)) << text;  // "05 Mar 92 14:03:58"
  // The text names the current local time: parsed back it gives the stamp of now.
  MessageStamp again;
  // The text is no longer empty, so this call parses it by the first form instead of filling it
  // in.
  dateTextToStamp(text, &again);
  EXPECT_TRUE(again == before || again == after) << text;
}

TEST(DatesTest, PrintedText) {
  char text[MSG_DATE_TEXT_SIZE];
  stampToDateText(makeStamp(5, 3, 12, 14, 3, 29), text);
  EXPECT_STREQ("05 Mar 92  14:03:58", text);
  stampToDateText(makeStamp(0, 0, 20, 0, 0, 0), text);  // day 0, month 0, year 2000
  EXPECT_STREQ("01 Jan 00  00:00:00", text);
  // Only two year digits are printed: (127 + 80) % 100 gives 07, which would read back as 2007.
  // The round trip below therefore uses field 45, printed as 25 and read back as 25 + 20.
  stampToDateText(makeStamp(31, 12, 127, 23, 59, 29), text);  // year 2107
  EXPECT_STREQ("31 Dec 07  23:59:58", text);
  stampToDateText(makeStamp(1, 13, 0, 0, 0, 0), text);  // month 13 only from a numeric date
  EXPECT_STREQ("01 Jan 80  00:00:00", text);
  // What is printed reads back as the same stamp.
  const MessageStamp s = makeStamp(9, 11, 45, 8, 7, 3);
  stampToDateText(s, text);
  EXPECT_EQ(s, parse(text));
}

TEST(DatesTest, CheckStampKeepsPlausibleStampsAndRebuildsOthers) {
  char text[MSG_DATE_TEXT_SIZE] = "05 Mar 92  14:03:58";
  const MessageStamp fromText = makeStamp(5, 3, 12, 14, 3, 29);
  const struct {
    MessageStamp stamp;
    bool kept;
  } cases[] = {
      {makeStamp(31, 12, 50, 23, 59, 29), true},  // 31 December 2030, 23:59:58
      {makeStamp(1, 1, 0, 0, 0, 0), true},
      {makeStamp(0, 1, 10, 0, 0, 0), false},   // day 0
      {makeStamp(1, 1, 51, 0, 0, 0), false},   // year field 51
      {makeStamp(1, 1, 10, 24, 0, 0), false},  // hour 24
      {makeStamp(1, 1, 10, 0, 60, 0), false},  // minute 60
      {MessageStamp{0, 0}, false},
  };
  for (const auto& c : cases) {
    MessageStamp result;
    checkStamp(c.stamp, text, &result);
    EXPECT_EQ(c.kept ? c.stamp : fromText, result) << c.stamp.date << " " << c.stamp.time;
  }
}

TEST(DatesTest, StampNowIsPlausible) {
  MessageStamp s;
  stampNow(&s);
  // An unreadable text turns a rejected stamp into the fallback, so equality shows that the stamp
  // itself was kept.
  char text[MSG_DATE_TEXT_SIZE] = "garbage";
  MessageStamp result;
  checkStamp(s, text, &result);
  EXPECT_EQ(s, result);
  // The month is checked here because checkStamp does not look at it.
  EXPECT_GE(stampMonth(s), 1u);
  EXPECT_LE(stampMonth(s), 12u);
}

}  // namespace
