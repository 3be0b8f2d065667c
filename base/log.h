// The log file and the screen echo of messages.
//
// Every message goes through log_message. Its first character is its severity (! + * - # :),
// which decides from which log level it is written to the log; every message with a severity
// is also shown on standard output. A message with any other first character has a blank
// severity: it is logged only at level 6 and never shown.
#ifndef TARQUEL_BASE_LOG_H_
#define TARQUEL_BASE_LOG_H_

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/shared_file.h"

// The log levels. A message is logged from the level of its severity up: 0 for `!` to 5 for
// `:`, LOG_LEVEL_MAX for a message without severity. LOG_LEVEL_MAX is also the highest level a
// configuration sets; LOG_LEVEL_UNSET, above it, lets every message through until one does.
constexpr uint8_t LOG_LEVEL_MAX = 6;
constexpr uint8_t LOG_LEVEL_UNSET = 7;

// What the log needs of the run's configuration, named after the directives: the level up to
// which messages are logged, and the log file (none: messages are only shown); and the run's
// sharing flag, set once the system's file sharing and locking is known to be present (when the
// netmail area is opened), with which every line is written under a lock.
struct LogSettings {
  uint8_t LogLevel = LOG_LEVEL_UNSET;
  std::optional<std::string> LogFile;
  bool sharing_flag = false;
};

// The log is the process's own, as its standard output is: every layer writes to it, and the
// fatal stop (also from an allocation that fails, which has no run at hand) writes its last
// lines there. What it logs by comes from the run that uses it:
//
// Gives the log the settings it reads from then on; the caller keeps them alive, and gives
// nullptr before they go. A log file open for earlier settings is closed first. Without
// settings (also after nullptr) no message goes to a log file. The log forgets LogFile in them
// when the file cannot be opened, so that no later message tries again.
void use_log_settings(LogSettings* settings);

// Where messages go in place of the log file and the screen: a check of the configuration
// gathers them into its report, so that it writes no log. The sink gets the severity
// character (a blank for a message without one) and the text without it.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual void message(char severity, const char* text) = 0;
};
// Sends every later message to `sink` (nullptr: to the log and the screen again); the caller
// keeps it alive meanwhile.
void set_message_sink(MessageSink* sink);

// The longest formatted text of one message.
constexpr size_t LOG_TEXT_MAX = 255;

void log_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_vmessage(const char* format, va_list args);
// Logs a text as it stands: a `%` in it is not formatted.
void log_text(std::string_view text);
// Logs a text as log_text does, but into the log file (when one is set and can be opened)
// whatever the log level, with its severity character or a blank one: what a fatal stop says
// reaches the log even when the level would pass it over. The screen shows it as ever.
void log_text_always(std::string_view text);

// The line that follows a message saying that a file could not be opened, created, renamed or
// removed: the path and the system's reason, e.g. "System error on `netmail/': No such file or
// directory". It has the severity of the message it follows.
constexpr const char* FILE_FAILURE_REASON = "System error on `%s': %s";
// The reason line of `message` (a format whose first character is its severity) for `path`
// and the system's error number `error` (port::last_error, taken right after the failure),
// without its severity character when the message has none; empty for error 0 (no system call
// behind the failure: then there is no line).
std::string failure_reason_text(const char* message, std::string_view path, int error);
// Logs a message that says a file could not be opened, created, renamed or removed (a format
// and its arguments), then its reason line for `path` and `error`.
void log_file_failure(int error, std::string_view path, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Closes the log file if it is open.
void close_log();

// The lowest log level at which a message of this first character is logged, and whether
// it is shown on the screen.
int severity_level(char first, bool* shown);
// The log time stamp "%d %b %H:%M:%S" of a time.
std::string log_time_stamp(std::time_t when);

#endif  // TARQUEL_BASE_LOG_H_
