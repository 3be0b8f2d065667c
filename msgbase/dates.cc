// Packed message stamps and the date text of stored messages.
#include "msgbase/dates.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "port/port.h"

namespace {

// The month names, for printing and for parsing.
const char* const MONTH_NAMES[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char* monthName(unsigned month) {
  // Month 0 and the months 13 to 15 that a numeric date can produce print as January.
  return (month >= 1 && month <= 12) ? MONTH_NAMES[month - 1] : MONTH_NAMES[0];
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The month number (1-12) of a name compared without regard to case; 1 when none matches.
unsigned monthFromName(std::string_view name) {
  for (unsigned m = 0; m < 12; ++m) {
    const std::string_view abbreviation(MONTH_NAMES[m]);
    if (name.size() != abbreviation.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) same = lower(name[i]) == lower(abbreviation[i]);
    if (same) return m + 1;
  }
  return 1;
}

// A reader of the date text in the manner of a formatted scan: a blank in a form matches any
// run of blanks (also none), a number skips leading blanks and takes an optional sign and
// decimal digits, a word skips leading blanks and takes the following run of non-blanks, and
// every other character of a form must stand in the text as it is.
class DateScanner {
 public:
  explicit DateScanner(const char* text) : text_(text) {}

  // Reads the text by a form in which 'd' stands for a number, 'w' for a word, '*' for a
  // skipped word. Fills numbers[] and word; true when every field of the form was read.
  bool scan(const char* form, int64_t* numbers, std::string_view* word) {
    size_t pos = 0;
    int count = 0;
    for (const char* f = form; *f != '\0'; ++f) {
      if (*f == ' ') {
        while (isBlank(text_[pos])) ++pos;
      } else if (*f == 'd') {
        while (isBlank(text_[pos])) ++pos;
        bool negative = false;
        if (text_[pos] == '+' || text_[pos] == '-') negative = text_[pos++] == '-';
        if (text_[pos] < '0' || text_[pos] > '9') return false;
        int64_t value = 0;
        while (text_[pos] >= '0' && text_[pos] <= '9') {
          // Digits beyond any useful size are read but no longer change the value.
          if (value < 1000000000) value = value * 10 + (text_[pos] - '0');
          ++pos;
        }
        numbers[count++] = negative ? -value : value;
      } else if (*f == 'w' || *f == '*') {
        while (isBlank(text_[pos])) ++pos;
        const size_t start = pos;
        while (text_[pos] != '\0' && !isBlank(text_[pos])) ++pos;
        if (pos == start) return false;
        if (*f == 'w') *word = std::string_view(text_ + start, pos - start);
      } else {
        if (text_[pos] != *f) return false;
        ++pos;
      }
    }
    return true;
  }

 private:
  const char* text_;
};

unsigned masked(int64_t value, unsigned mask) {
  return static_cast<unsigned>(static_cast<uint64_t>(value) & mask);
}

// The year field (years since 1980) of a year as a date text gives it. Two digits name
// 1980-1999 (80-99) and 2000-2079 (00-79), the same window in which stampToDateText prints
// them, so a printed date reads back as the same year; four digits name the year itself.
// Anything else is taken as years since 1900 (126 is 2026), masked to the field.
unsigned yearField(int64_t year) {
  if (year >= 0 && year < 80) return static_cast<unsigned>(year + 20);
  if (year >= 1980 && year <= 1980 + 127) return static_cast<unsigned>(year - 1980);
  return masked(year - 80, 0x7F);
}

}  // namespace

MessageStamp makeStamp(unsigned day, unsigned month, unsigned yearField, unsigned hours, unsigned minutes,
                       unsigned secondsField) {
  MessageStamp s;
  s.date = static_cast<uint16_t>((day & 0x1F) | ((month & 0x0F) << 5) | ((yearField & 0x7F) << 9));
  s.time = static_cast<uint16_t>((secondsField & 0x1F) | ((minutes & 0x3F) << 5) | ((hours & 0x1F) << 11));
  return s;
}

void stampNow(MessageStamp* stamp) {
  const std::tm t = port::local_time(port::now());
  *stamp = makeStamp(static_cast<unsigned>(t.tm_mday), static_cast<unsigned>(t.tm_mon + 1),
                     static_cast<unsigned>(t.tm_year - 80), static_cast<unsigned>(t.tm_hour),
                     static_cast<unsigned>(t.tm_min), static_cast<unsigned>(t.tm_sec / 2));
}

void stampToDateText(MessageStamp stamp, char* text) {
  const unsigned day = stampDay(stamp) == 0 ? 1 : stampDay(stamp);
  std::snprintf(text, MSG_DATE_TEXT_SIZE, "%02u %s %02u  %02u:%02u:%02u", day, monthName(stampMonth(stamp)),
                (stampYearField(stamp) + 80) % 100, stampHours(stamp), stampMinutes(stamp),
                stampSecondsField(stamp) * 2);
}

void dateTextToStamp(char* text, MessageStamp* stamp) {
  if (text[0] == '\0') {
    // No date at all: the message gets today's date as text and the stamp of "unknown".
    const std::tm t = port::local_time(port::now());
    std::snprintf(text, MSG_DATE_TEXT_SIZE, "%02d %s %02d %02d:%02d:%02d", t.tm_mday,
                  monthName(static_cast<unsigned>(t.tm_mon + 1)), t.tm_year % 100, t.tm_hour, t.tm_min,
                  t.tm_sec);
    *stamp = FALLBACK_STAMP;
    return;
  }

  DateScanner scanner(text);
  int64_t n[6] = {};
  std::string_view name;
  int64_t day, year, hours, minutes, seconds = 0;
  unsigned month;
  if (scanner.scan("d w d d:d:d", n, &name)) {
    day = n[0], year = n[1], hours = n[2], minutes = n[3], seconds = n[4];
    month = monthFromName(name);
  } else if (scanner.scan("d w d d:d", n, &name)) {
    day = n[0], year = n[1], hours = n[2], minutes = n[3];
    month = monthFromName(name);
  } else if (scanner.scan("* d w d d:d", n, &name)) {
    day = n[0], year = n[1], hours = n[2], minutes = n[3];
    month = monthFromName(name);
  } else if (scanner.scan("d/d/d d:d:d", n, &name)) {
    month = masked(n[0], 0x0F);
    day = n[1], year = n[2], hours = n[3], minutes = n[4], seconds = n[5];
  } else {
    *stamp = FALLBACK_STAMP;
    return;
  }
  *stamp = makeStamp(masked(day, 0x1F), month, yearField(year), masked(hours, 0x1F), masked(minutes, 0x3F),
                     masked(seconds >> 1, 0x1F));
}

void checkStamp(MessageStamp stamp, char* text, MessageStamp* result) {
  const bool plausible = stampDay(stamp) >= 1 && stampDay(stamp) <= 31 && stampYearField(stamp) <= 50 &&
                         stampHours(stamp) <= 23 && stampMinutes(stamp) <= 59 &&
                         stampSecondsField(stamp) <= 59;
  if (plausible) {
    *result = stamp;
  } else {
    dateTextToStamp(text, result);
  }
}
