// Message dates: packed stamps (MessageStamp, msgbase/msgbase.h) and the date text of stored
// messages, "05 Mar 92  14:03:58". Local time only; utcOffset is never filled in.
#ifndef TARQUEL_MSGBASE_DATES_H_
#define TARQUEL_MSGBASE_DATES_H_

#include <cstdint>

#include "msgbase/msgbase.h"

// 1 January 1980, 00:00:00: what a date text that cannot be read gives.
constexpr MessageStamp FALLBACK_STAMP{0x0021, 0x0000};

// The fields of a stamp.
inline unsigned stampDay(MessageStamp s) { return s.date & 0x1F; }
inline unsigned stampMonth(MessageStamp s) { return (s.date >> 5) & 0x0F; }
inline unsigned stampYearField(MessageStamp s) { return (s.date >> 9) & 0x7F; }  // year - 1980
inline unsigned stampHours(MessageStamp s) { return (s.time >> 11) & 0x1F; }
inline unsigned stampMinutes(MessageStamp s) { return (s.time >> 5) & 0x3F; }
inline unsigned stampSecondsField(MessageStamp s) { return s.time & 0x1F; }  // seconds / 2
// A stamp from its fields; each is masked to its width.
MessageStamp makeStamp(unsigned day, unsigned month, unsigned yearField, unsigned hours, unsigned minutes,
                       unsigned secondsField);

// Fills *stamp from the current local time.
void stampNow(MessageStamp* stamp);
// Prints the date text of a stamp into `text` (at least MSG_DATE_TEXT_SIZE bytes):
// "%02d %s %02d  %02d:%02d:%02d", 19 characters and a NUL.
void stampToDateText(MessageStamp stamp, char* text);
// Parses a date text (a NUL-terminated field of MSG_DATE_TEXT_SIZE bytes) into *stamp. An
// empty text is first filled in with the current local time and gives FALLBACK_STAMP; a text
// in none of the four known forms gives FALLBACK_STAMP. A two-digit year names 1980-1999
// (80-99) or 2000-2079 (00-79), a four-digit year itself.
void dateTextToStamp(char* text, MessageStamp* stamp);
// *result = stamp when it is plausible, else dateTextToStamp of the text.
void checkStamp(MessageStamp stamp, char* text, MessageStamp* result);

#endif  // TARQUEL_MSGBASE_DATES_H_
