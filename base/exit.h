// How a run ends: the exit code bits and the run's exit flags, and the two ways a run ends
// early (the fatal stop and the numbered program error) that every module uses.
#ifndef TARQUEL_BASE_EXIT_H_
#define TARQUEL_BASE_EXIT_H_

#include <cstdint>
#include <string>
#include <string_view>

// The exit code bits.
// Each bit but EXIT_REQUESTS and EXIT_FATAL tells what was done, never what was attempted:
// it is set once the message or file is in place, so a run that fails on the way does not
// claim it.
constexpr uint16_t EXIT_REQUESTS = 0x01;  // a request was taken up for answering, accepted or refused
constexpr uint16_t EXIT_NETMAIL = 0x02;   // a message was written into the netmail area
constexpr uint16_t EXIT_UPLINK = 0x04;    // an uplink request or removal request message was written
constexpr uint16_t EXIT_CONFIG = 0x08;    // the new configuration file is in place
constexpr uint16_t EXIT_FATAL = 0x80;     // the run ended in a fatal stop
// The exit flags that the process's exit status holds.
constexpr uint16_t EXIT_STATUS_BITS = 0xff;

// The fatal stop is the process's own: it can come from any depth, also from an allocation
// that fails, which has no run at hand. It reports the exit flags of the run in progress,
// which the run owns and gives it here for as long as it goes on (nullptr once it ends: a stop
// then reports EXIT_FATAL alone). Giving flags also forgets a fatal stop that began (a test's
// exit function may return to its caller by throwing). The exit function stays.
void use_exit_flags(uint16_t* flags);

// A file being written that a fatal stop removes before anything else (the unfinished new
// file of a rewrite), for as long as the object lives: a stop ends the process from inside
// and leaves no caller to clean up. One at a time.
class RemovedAtStop {
 public:
  explicit RemovedAtStop(const std::string& path);
  ~RemovedAtStop();
  RemovedAtStop(const RemovedAtStop&) = delete;
  RemovedAtStop& operator=(const RemovedAtStop&) = delete;
  // The file is to stay after all (it is in place, or kept for the operator).
  void keep();
};

// Formats the message (at most 255 characters), sets EXIT_FATAL in the run's exit flags, logs the text as it stands
// (into the log file whatever the log level, so the reason of the stop is always there), logs
// and shows the end line, closes the log and ends the process with the exit flags.
[[noreturn]] void fatal_stop(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The fatal stop of a file that could not be opened, created, renamed or removed: as
// fatal_stop, with the reason line for `path` and the system's error number `error` (see
// log_file_failure; port::last_error taken right after the failure) after the message.
[[noreturn]] void fatal_file_stop(int error, std::string_view path, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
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
