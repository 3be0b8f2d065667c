// How a run ends: the exit code bits and the run's exit flags, and the two ways a run ends
// early (the fatal stop and the numbered program error) that every module uses.
#ifndef TARQUEL_BASE_EXIT_H_
#define TARQUEL_BASE_EXIT_H_

#include <cstdint>

// The exit code bits.
constexpr uint16_t EXIT_REQUESTS = 0x01;  // a request was accepted for answering
constexpr uint16_t EXIT_NETMAIL = 0x02;   // a message was written to the netmail area
constexpr uint16_t EXIT_UPLINK = 0x04;    // an uplink request or removal request was queued
constexpr uint16_t EXIT_CONFIG = 0x08;    // the rewrite of the configuration file started
constexpr uint16_t EXIT_FATAL = 0x80;     // the run ended in a fatal stop
// The exit flags that the process's exit status holds.
constexpr uint16_t EXIT_STATUS_BITS = 0xff;

// The run's exit flags; zero at start.
extern uint16_t exit_flags;

// Zeroes the exit flags and forgets a fatal stop that began (a test's exit function may
// return to the caller by throwing), as at the start of a process. The exit function stays.
void reset_exit_state();

// Formats the message (at most 255 characters), sets EXIT_FATAL, logs the text as it stands,
// logs and shows the end line, closes the log and ends the process with the exit flags.
[[noreturn]] void fatal_stop(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The numbered program errors: a state the program never gets into unless it is faulty. The
// number is what the operator reports ("%03d"), so each keeps its value.
enum ProgramError : int {
  PROGRAM_ERROR_NO_REPLY = 1,       // a reply text appended to is null
  PROGRAM_ERROR_LIBRARY_START = 2,  // the message-base library does not start
  PROGRAM_ERROR_UNKNOWN_MODE = 3,   // the pass meets a mode it does not carry out
  PROGRAM_ERROR_REPLY_RESULT = 4,   // a request's area result is no area result
  PROGRAM_ERROR_ACTION_RESULT = 5,  // a command-line action's area result is no area result
};

// A fatal stop with "!Program error %03d - please report to author".
[[noreturn]] void program_error(ProgramError number);
// The same, after logging "!Additional information for report (see below): %u" with `info`.
[[noreturn]] void program_error(ProgramError number, unsigned info);
// A fatal stop with the MessageTable text at `index` as it stands.
[[noreturn]] void fatal_stop_text(int index);
// Logs "!Additional information for report (see below): %u" with `info`: what a stop or a
// failure reported next needs to be told apart.
void log_additional_info(unsigned info);
// The out-of-memory stop, naming the module and a source line.
[[noreturn]] void out_of_memory(const char* module, int line);

// How the process ends after a fatal stop; tests may replace it (it must not return).
using ExitFunction = void (*)(int status);
void set_exit_function(ExitFunction function);

#endif  // TARQUEL_BASE_EXIT_H_
