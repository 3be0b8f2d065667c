#include "base/log.h"

#include <cstdio>

#include "base/format.h"
#include "base/messages.h"

namespace {

// The process's log: the log file, opened on first need and kept open while the same settings
// are in use; the settings of the run that uses the log; and the sink that takes the place of
// file and screen.
struct Log {
  SharedFile file;
  LogSettings* settings = nullptr;
  MessageSink* sink = nullptr;
};
Log the_log;

constexpr uint32_t LOG_LOCK_LENGTH = 512;
// The longest line written to the log: the text, its severity and time stamp and the rest.
constexpr size_t LOG_LINE_MAX = LOG_TEXT_MAX + 63;
// The longest time stamp ("31 Dec 23:59:59" has 15 characters).
constexpr size_t STAMP_TEXT_MAX = 31;

// Writes one formatted text with its severity character to the log and the screen; `always`
// writes it to the log whatever the log level.
void emit(char first, const char* text, std::time_t when, bool always = false) {
  bool shown = false;
  const int level = severity_level(first, &shown);
  const char severity = shown ? first : ' ';
  if (the_log.sink != nullptr) {
    the_log.sink->message(severity, text);
    return;
  }

  LogSettings* const settings = the_log.settings;
  SharedFile& log_file = the_log.file;
  if (settings != nullptr && (always || settings->LogLevel >= level) && settings->LogFile) {
    std::optional<std::string>& file_name = settings->LogFile;
    // The log is no mail: its lines are not worth a commit of their own to disk.
    if (!log_file.is_open() && !open_shared(settings->sharing_flag, *file_name, "a", port::SHARE_DENY_NONE,
                                            &log_file, port::OPEN_UNRECORDED)) {
      const int error = port::last_error();
      const std::string stamp = log_time_stamp(when);
      // The name comes from the configuration and may be long: size the lines to fit it.
      std::string screen = format_whole(message_text(TXT_NO_LOG_FILE), stamp.c_str(), file_name->c_str());
      // The reason line, which any other failed open puts in the log, goes to the screen
      // beside the failure, in the same form: the log is the file that failed.
      const std::string reason = failure_reason_text(message_text(TXT_NO_LOG_FILE), *file_name, error);
      if (!reason.empty()) {
        screen += format_whole(message_text(TXT_LOG_LINE), reason[0], stamp.c_str(), reason.c_str() + 1);
      }
      port::write_stdout(screen);
      file_name.reset();  // no further attempt, no later message goes to a log file
    }
    if (log_file.is_open()) {
      const std::string line =
          format_cut(LOG_LINE_MAX, message_text(TXT_LOG_LINE), severity, log_time_stamp(when).c_str(), text);
      uint64_t at = 0;
      // The log may have been opened before the sharing flag was set (the netmail area is
      // opened once the configuration is read): its lines are locked from then on.
      log_file.sharing = settings->sharing_flag;
      const bool locked = lock_at_end(log_file, LOG_LOCK_LENGTH, &at);
      (void)log_file.write(line);
      if (locked) (void)unlock_region(log_file, at, LOG_LOCK_LENGTH);
    }
  }
  if (shown) {
    std::string screen(text);
    screen += '\n';
    port::write_stdout(screen);
  }
}

}  // namespace

void use_log_settings(LogSettings* given) {
  if (given != the_log.settings) the_log.file.file.close();
  the_log.settings = given;
}

void set_message_sink(MessageSink* sink) { the_log.sink = sink; }

int severity_level(char first, bool* shown) {
  *shown = true;
  switch (first) {
    case '!': return 0;
    case '+': return 1;
    case '*': return 2;
    case '-': return 3;
    case '#': return 4;
    case ':': return 5;
    default: *shown = false; return LOG_LEVEL_MAX;
  }
}

std::string log_time_stamp(std::time_t when) {
  const std::tm t = port::local_time(when);
  return format_cut(STAMP_TEXT_MAX, "%02d %s %02d:%02d:%02d", t.tm_mday, port::month_abbreviation(t.tm_mon),
                    t.tm_hour, t.tm_min, t.tm_sec);
}

void log_vmessage(const char* format, va_list args) {
  const std::time_t when = port::now();
  bool shown = false;
  severity_level(format[0], &shown);
  const char* body = shown ? format + 1 : format;
  char text[LOG_TEXT_MAX + 1];
  std::vsnprintf(text, sizeof text, body, args);  // longer texts are cut at 255 characters
  emit(format[0], text, when);
}

void log_message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_vmessage(format, args);
  va_end(args);
}

namespace {

void log_text_as(std::string_view text, bool always) {
  const std::time_t when = port::now();
  const char first = text.empty() ? '\0' : text[0];
  bool shown = false;
  severity_level(first, &shown);
  std::string body(shown ? text.substr(1) : text);
  if (body.size() > LOG_TEXT_MAX) body.resize(LOG_TEXT_MAX);
  emit(first, body.c_str(), when, always);
}

}  // namespace

void log_text(std::string_view text) { log_text_as(text, false); }

void log_text_always(std::string_view text) { log_text_as(text, true); }

std::string failure_reason_text(const char* message, std::string_view path, int error) {
  if (error == 0) return "";
  bool shown = false;
  severity_level(message[0], &shown);
  std::string line = shown ? std::string(1, message[0]) : std::string();
  // The path comes from the configuration and may be long: the text is cut as any message is.
  line += format_whole(FILE_FAILURE_REASON, std::string(path).c_str(), port::error_text(error).c_str());
  return line;
}

void log_file_failure(int error, std::string_view path, const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_vmessage(format, args);
  va_end(args);
  const std::string reason = failure_reason_text(format, path, error);
  if (!reason.empty()) log_text(reason);
}

void close_log() { the_log.file.file.close(); }
