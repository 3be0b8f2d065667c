#include "base/exit.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/log.h"
#include "base/messages.h"
#include "port/port.h"

namespace {

void default_exit(int status) { std::exit(status); }

// The fatal stop's state: the exit flags of the run in progress (see use_exit_flags), the
// function that ends the process, and whether a stop has begun (so that a stop met while
// stopping ends at once).
struct Stop {
  uint16_t* run_flags = nullptr;
  uint16_t no_run_flags = 0;  // what a stop outside a run reports
  ExitFunction exit_function = default_exit;
  bool stopping = false;
  const std::string* removed_file = nullptr;  // see RemovedAtStop
  uint16_t& flags() { return run_flags != nullptr ? *run_flags : no_run_flags; }
};
Stop the_stop;

}  // namespace

void use_exit_flags(uint16_t* flags) {
  the_stop.run_flags = flags;
  the_stop.no_run_flags = 0;
  the_stop.stopping = false;
}

RemovedAtStop::RemovedAtStop(const std::string& path) { the_stop.removed_file = &path; }

RemovedAtStop::~RemovedAtStop() { keep(); }

void RemovedAtStop::keep() { the_stop.removed_file = nullptr; }

void set_exit_function(ExitFunction function) { the_stop.exit_function = function ? function : default_exit; }

namespace {

// Marks the stop as begun. A stop met while stopping (an allocation that fails while the stop
// is logged comes back here through the new handler) ends the process at once instead of
// recursing.
void begin_stop() {
  if (the_stop.stopping) {
    the_stop.exit_function((the_stop.flags() | EXIT_FATAL) & EXIT_STATUS_BITS);
    std::abort();
  }
  the_stop.stopping = true;
}

// The longest text of a stop.
using StopText = char[LOG_TEXT_MAX + 1];

// Logs the stop's text as it stands, and the reason line of a file failure when there is one
// (error 0: none), both into the log whatever the log level, so that a run nobody watches
// leaves why it stopped; then the end line, and ends the process.
[[noreturn]] void stop_with(const char* text, std::string_view path, int error) {
  uint16_t& exit_flags = the_stop.flags();
  exit_flags |= EXIT_FATAL;
  log_text_always(text);
  const std::string reason = failure_reason_text(text, path, error);
  if (!reason.empty()) log_text_always(reason);
  log_message(message_text(TXT_END), exit_flags);
  close_log();
  the_stop.exit_function(exit_flags & EXIT_STATUS_BITS);
  std::abort();  // an exit function must not return
}

// Formats the stop's text (cut at its longest) and stops with it.
[[noreturn]] void vstop(std::string_view path, int error, const char* format, va_list args) {
  begin_stop();
  if (the_stop.removed_file != nullptr) {
    (void)port::remove_file(*the_stop.removed_file);
    the_stop.removed_file = nullptr;
  }
  StopText text;
  std::vsnprintf(text, sizeof text, format, args);
  stop_with(text, path, error);
}

}  // namespace

void fatal_stop(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vstop("", 0, format, args);
}

void fatal_file_stop(int error, std::string_view path, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vstop(path, error, format, args);
}

void program_error(ProgramError number) {
  fatal_stop(message_text(TXT_PROGRAM_ERROR), static_cast<int>(number));
}

void fatal_stop_text(int index) { fatal_stop("%s", message_text(index)); }

void log_additional_info(unsigned info) { log_message(message_text(TXT_ADDITIONAL_INFO), info); }

void program_error(ProgramError number, unsigned info) {
  log_additional_info(info);
  program_error(number);
}

void out_of_memory(const char* module, int line) {
  fatal_stop("FATAL ERROR: Out of memory : %s : %d", module, line);
}
