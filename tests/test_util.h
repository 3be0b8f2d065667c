// Helpers shared by the tests: temporary directories with real files (TempDir, in
// tests/temp_dir.h), reading the log, and running the built program as a separate process.
#ifndef TARQUEL_TESTS_TEST_UTIL_H_
#define TARQUEL_TESTS_TEST_UTIL_H_

#include <string>
#include <string_view>
#include <vector>

#include "tests/temp_dir.h"

namespace test {

// Writes `bytes` to `path` exactly (creating or replacing it).
void write_file(const std::string& path, std::string_view bytes);
// The bytes of `path`, or an empty text when it cannot be read.
std::string read_file(const std::string& path);
// The pieces of `text` between the `end` characters (a last piece without one too).
std::vector<std::string> split(const std::string& text, char end);
// The words of a line, split at blanks, tabs, CR and LF.
std::vector<std::string> words(const std::string& line);
// The names in a directory (no `.` and `..`), sorted.
std::vector<std::string> list_names(const std::string& directory);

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
// The lines of a log file in order; none when the file is missing or empty.
std::vector<LogLine> read_log(const std::string& path);
// The lines of a log file, each in its form(): what the tests compare a log with.
std::vector<std::string> log_lines(const std::string& path);

// What a finished program run left behind.
struct RunResult {
  int exit_status = -1;  // the exit status, or -1 when the program did not exit normally
  std::string out;       // standard output
  std::string err;       // standard error
};

// In a child just forked: replaces the process with `program` started with `args` (the
// program name is added as argv[0]). The program this build made (TARQUEL_BINARY) starts under
// the build's emulator when it was built for another processor; anything else starts as it
// is. Every test that starts a program goes through here; a script that a test runs is given
// TARQUEL_FOR_SCRIPTS, which starts the program under the emulator too. The environment
// variables TARQUEL_UNDER_TEST (a program) and TARQUEL_UNDER_TEST_EMULATOR (what starts it)
// put another build in place of TARQUEL_BINARY. Returns only when nothing started.
void exec_program(const std::string& program, const std::vector<std::string>& args);

// Runs `program` with `args` (the program name is added as argv[0]) in the working directory
// `cwd`, with standard input empty, the environment variables in `unset` removed and
// `set` ("NAME=value") added.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const std::vector<std::string>& unset = {},
                      const std::vector<std::string>& set = {});

}  // namespace test

#endif  // TARQUEL_TESTS_TEST_UTIL_H_
