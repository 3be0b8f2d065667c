// Runs a piece of a test in a forked child with a FaultyFileSystem installed there, for the
// tests that end a process on purpose (a kill or a power cut at a chosen file call) and for
// runs of the program's pass that end through exit().
//
//   const test::ChildRun clean = test::run_pass_in_child(dir, {"-Csquish.cfg", "AUTO"});
//   // clean.calls: the file calls the run made, the instants at which it can be cut
//   const test::ChildRun cut = test::run_pass_in_child(dir, {...}, 17, test::POWER_CUT);
//   // cut.status == test::ENDED_STATUS: the run ended before its 17th call
#ifndef TARQUEL_TESTS_CHILD_RUN_H_
#define TARQUEL_TESTS_CHILD_RUN_H_

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tests/faulty_file_system.h"

namespace test {

// How a child ended.
struct ChildRun {
  int status = -1;  // its exit status, or -1 when it did not exit (a signal ended it)
  int signal = 0;   // the signal that ended it, when one did
  int stops = 0;    // how often it was stopped (run_pass_stopping)
  // The calls its file system counted: all of them when the child exited (by returning from
  // the body or through exit()); the call it was ended at when end_at ended it.
  size_t calls = 0;
  std::vector<RecordedCall> made;  // every call, when the child exited
};

// Forks; the child works in `directory` with its standard input, output and error on
// /dev/null, TZ=UTC and no SQUISH in its environment, installs a FaultyFileSystem, arms it
// with end_at(end_call, mode) when end_call is above 0, runs `body` with it and exits with what
// the body returns. Waits for the child and tells how it ended.
ChildRun run_in_child(const std::string& directory, const std::function<int(FaultyFileSystem&)>& body,
                      size_t end_call = 0, EndMode mode = KILL);

// run_in_child with one pass of the program over `args` (the program's name is put in front)
// as the body; the exit status is the low 8 bits of the pass's exit flags, as the program's.
ChildRun run_pass_in_child(const std::string& directory, const std::vector<std::string>& args,
                           size_t end_call = 0, EndMode mode = KILL);

// run_pass_in_child with `arm` given the child's file system before the pass starts (to set
// the failures of a case).
ChildRun run_pass_in_child(const std::string& directory, const std::vector<std::string>& args,
                           const std::function<void(FaultyFileSystem&)>& arm);

// run_pass_in_child for a child that stops on the way: `arm` is given the child's file system
// before the pass starts (to set FaultyFileSystem::stop_at); each time the child is stopped,
// `while_stopped` runs in this process, and then the child is continued (SIGCONT). Waits for
// the child's end.
ChildRun run_pass_stopping(const std::string& directory, const std::vector<std::string>& args,
                           const std::function<void(FaultyFileSystem&)>& arm,
                           const std::function<void()>& while_stopped);

}  // namespace test

#endif  // TARQUEL_TESTS_CHILD_RUN_H_
