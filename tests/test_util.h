// Helpers shared by the tests: temporary directories with real files (TempDir, in
// tests/temp_dir.h), files, directories and the environment in the same way on every
// platform, reading the log, and running the built program as a separate process.
#ifndef TARQUEL_TESTS_TEST_UTIL_H_
#define TARQUEL_TESTS_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/temp_dir.h"

namespace test {

// Writes `bytes` to `path` exactly (creating or replacing it).
void write_file(const std::string& path, std::string_view bytes);
// The bytes of `path`, or an empty text when it cannot be read.
std::string read_file(const std::string& path);
// The text of a file that the program wrote in text mode (the log, the rescan batch), as a
// text-mode read gives it: from_text_mode of its bytes.
std::string read_text_file(const std::string& path);
// The pieces of `text` between the `end` characters (a last piece without one too).
std::vector<std::string> split(const std::string& text, char end);
// The words of a line, split at blanks, tabs, CR and LF.
std::vector<std::string> words(const std::string& line);
// The names in a directory (no `.` and `..`), sorted.
std::vector<std::string> list_names(const std::string& directory);
// Makes the directory `path` (its parent must be there): true when it made it, false when it
// could not or something was there already (which is left as it is).
bool make_dir(const std::string& path);
// Removes the file (or link) `path`, as unlink does: true when it did; a directory stays.
bool remove_file(const std::string& path);
// Whether anything is at `path` (a link that leads nowhere counts).
bool exists(const std::string& path);
// Sets the environment variable `name` of this process to `value`, or removes it.
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);
// The seconds since 1970 of a date and time in UTC (month 1-12): timegm where there is none.
std::time_t utc_seconds(int year, int month, int day, int hour, int minute, int second);
// Whether this is a Windows program running under Wine (whose ntdll says so), where some
// things cost far more than on Windows itself: a test too slow there skips itself.
bool under_wine();
// How many files (and other objects of the system) this process holds open: the entries of
// /proc/self/fd, or on Windows the process's handles.
int open_handles();
// A matcher of a text in which the ECMAScript regular expression `pattern` (std::regex)
// finds a match, for what a death test's child wrote: GoogleTest's own regular expressions
// are simple ones on Windows, without groups, alternatives, counts or brackets.
::testing::Matcher<const std::string&> contains_match(const std::string& pattern);
// Sends what this process writes to standard output to standard error from now on: in the
// child of a death test, where the test reads standard error only.
void screen_to_stderr();

// Whether the program under test writes its text-mode files (the log, the rescan batch,
// standard output) with CR LF line ends: a Windows build. For another build named by
// TARQUEL_UNDER_TEST (see exec_program), TARQUEL_UNDER_TEST_CRLF=1 says so.
bool program_writes_crlf();
// What the program wrote in text mode, with its line ends as a line feed each: the bytes as
// they stand unless the program writes CR LF.
std::string from_text_mode(std::string_view bytes);

// One line of a log file taken apart. A line of the log's form, "%c %s TRQL %s\n" with a
// "%d %b %H:%M:%S" time stamp, gives its severity column and the text after the program name;
// any other line (a last line without its line end too) is not well formed and keeps its
// whole text in `line`.
struct LogLine {
  bool well_formed = false;
  char severity = ' ';
  std::string text;
  std::string line;  // the line as it stands, without its line end
  // "<severity> <text>" ("+ Begin, ..."), or "malformed: <line>".
  std::string form() const;
};
// The lines of a log file in order; none when the file is missing or empty. A line may end in
// LF or, as the log is written in text mode on Windows, in CR LF; neither is kept.
std::vector<LogLine> read_log(const std::string& path);
// The lines of a log file, each in its form(): what the tests compare a log with.
std::vector<std::string> log_lines(const std::string& path);

// What a finished program run left behind.
struct RunResult {
  int exit_status = -1;  // the exit status, or -1 when the program did not exit normally
  std::string out;       // standard output, with LF line ends (CR LF read as LF on Windows)
  std::string err;       // standard error, the same
};

#if !defined(_WIN32)
// In a child just forked: replaces the process with `program` started with `args` (the
// program name is added as argv[0]). The program this build made (TARQUEL_BINARY) starts under
// the build's emulator when it was built for another processor; anything else starts as it
// is. Every test that starts a program goes through here; a script that a test runs is given
// TARQUEL_FOR_SCRIPTS, which starts the program under the emulator too. The environment
// variables TARQUEL_UNDER_TEST (a program) and TARQUEL_UNDER_TEST_EMULATOR (what starts it)
// put another build in place of TARQUEL_BINARY. Returns only when nothing started.
void exec_program(const std::string& program, const std::vector<std::string>& args);
#endif

// A program started by start_program: it runs on while the test goes on, until wait().
// Movable; one not waited for is ended (kill) and waited for when it goes.
class StartedProgram {
 public:
  StartedProgram() = default;
  StartedProgram(StartedProgram&& other) noexcept;
  StartedProgram& operator=(StartedProgram&&) = delete;
  ~StartedProgram();

  // Whether it is still running (false for one that could not be started).
  bool running();
  // Ends it at once, as a crash would: SIGKILL, on Windows TerminateProcess. wait() then
  // gives the exit status -1.
  void kill();
  // Waits for its end; what it left behind.
  RunResult wait();

 private:
  friend StartedProgram start_program(const std::string&, const std::vector<std::string>&, const std::string&,
                                      const std::vector<std::string>&, const std::vector<std::string>&);
  std::unique_ptr<TempDir> capture_;  // its standard output and error
#if defined(_WIN32)
  void* process_ = nullptr;  // the process's handle
#else
  int pid_ = -1;
  int status_ = 0;       // as waitpid gave it
  bool reaped_ = false;  // waitpid gave it
#endif
};

// Starts `program` with `args` (the program name is added as argv[0]) in the working
// directory `cwd`, with standard input empty, the environment variables in `unset` removed
// and `set` ("NAME=value") added, and does not wait for it. On Windows the program starts as
// a process of its own (CreateProcessW), with each argument quoted as the C runtime takes its
// command line apart, and the names in `unset` and `set` compared without regard to case, as
// Windows does; there the build's emulator is never used, as the test binary already runs
// under it.
StartedProgram start_program(const std::string& program, const std::vector<std::string>& args,
                             const std::string& cwd, const std::vector<std::string>& unset = {},
                             const std::vector<std::string>& set = {});

#if defined(_WIN32)
// A part of a test that a second process runs, as another task on the same files, where there
// is no fork: the test binary started again with the body's name in TARQUEL_TEST_CHILD runs
// the body before any test and exits with what it returns. A body is registered once at file
// scope, and takes what it needs from the environment:
//
//   const bool writer = test::register_child_body("squish writer", [] { return ...; });
//   test::StartedProgram child = test::start_child_body("squish writer", {"TQ_BASE=" + base});
using ChildBody = int (*)();
bool register_child_body(const char* name, ChildBody body);
// Starts this test binary as a second process that runs the body `name`, in the working
// directory of this one, with the environment entries `set` ("NAME=value") added.
StartedProgram start_child_body(const std::string& name, const std::vector<std::string>& set = {});
#endif

// start_program, then wait for the program's end.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const std::vector<std::string>& unset = {},
                      const std::vector<std::string>& set = {});

}  // namespace test

#endif  // TARQUEL_TESTS_TEST_UTIL_H_
