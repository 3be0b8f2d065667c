#include "run/tarquel.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/model.h"
#include "port/port.h"
#include "run/command_line.h"
#include "run/log.h"
#include "run/messages.h"

uint16_t exit_flags = 0;
uint32_t free_memory_at_start = 0;

namespace {

void default_exit(int status) { std::exit(status); }

ExitFunction exit_function = default_exit;

constexpr const char* BANNER =
    "Tarquel V0.36b - Echomail area manager\n"
    "Copyright (c) the Tarquel developers. All rights reserved.\n"
    "MessageBase library copyright (c) the Tarquel developers.\n"
    "Squish is a trademark of its owner.\n";

// A step of the pass whose work this build does not carry out yet: the run must not
// pretend that it did.
[[noreturn]] void not_available(const char* what) {
  fatal_stop("!%s is not available in this version of Tarquel", what);
}

}  // namespace

void set_exit_function(ExitFunction function) {
  exit_function = function ? function : default_exit;
}

void fatal_stop(const char* format, ...) {
  char text[LOG_TEXT_MAX + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  exit_flags |= EXIT_FATAL;
  log_text(text);
  log_message(message_text(TXT_END), exit_flags);
  close_log();
  exit_function(exit_flags & 0xff);
  std::abort();  // an exit function must not return
}

void program_error(int number) { fatal_stop(message_text(TXT_PROGRAM_ERROR), number); }

void program_error(int number, unsigned info) {
  log_message(message_text(TXT_ADDITIONAL_INFO), info);
  program_error(number);
}

void out_of_memory(const char* module, int line) {
  fatal_stop("FATAL ERROR: Out of memory : %s : %d", module, line);
}

uint16_t run_pass(int argc, char** argv) {
  // 1. Exit flags and local time.
  exit_flags = 0;
  port::init_time_zone();
  // 2. Banner.
  port::write_stdout(BANNER);
  // 3. Free memory.
  const uint64_t memory = port::free_memory();
  free_memory_at_start = memory > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(memory);
  // 4. Defaults.
  set_defaults();
  // 5. Command line.
  std::string config_path;
  const RunMode mode = parse_command_line(argc, argv, &config_path);
  if (mode == RUN_NONE) fatal_stop("%s", message_text(TXT_NO_ACTION));
  // 6.-14. Reading the configuration, the modes and the rewrite come with the configuration
  // reader; until then a run that gets here stops without claiming any work.
  not_available("Reading the configuration file");
}
