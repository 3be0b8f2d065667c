#include "tests/child_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/exit.h"
#include "run/tarquel.h"

namespace test {

namespace {

// The child's file system and the pipe to its parent, for the report written at exit.
FaultyFileSystem* child_file_system = nullptr;
int report_fd = -1;

void write_all(int fd, const void* data, size_t n) {
  const char* bytes = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, bytes, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    bytes += w;
    n -= static_cast<size_t>(w);
  }
}

// At the child's exit: the count of calls, then each call as its kind, its path and its
// second path, each path ended by a NUL.
void report_calls() {
  if (child_file_system == nullptr || report_fd < 0) return;
  const uint64_t count = child_file_system->call_count();
  std::string report(reinterpret_cast<const char*>(&count), sizeof count);
  for (const RecordedCall& call : child_file_system->calls()) {
    report.push_back(static_cast<char>(call.call));
    report.append(call.path.c_str(), call.path.size() + 1);
    report.append(call.to.c_str(), call.to.size() + 1);
  }
  write_all(report_fd, report.data(), report.size());
  ::close(report_fd);
  report_fd = -1;
}

[[noreturn]] void child(int fd, const std::string& directory,
                        const std::function<int(FaultyFileSystem&)>& body, size_t end_call, EndMode mode) {
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0 ||
      ::chdir(directory.c_str()) != 0) {
    ::_exit(127);
  }
  ::unsetenv("SQUISH");
  ::setenv("TZ", "UTC", 1);
  report_fd = fd;
  // Never destroyed: the program's files still open at exit are closed through it.
  child_file_system = new FaultyFileSystem;
  std::atexit(report_calls);
  if (end_call > 0) child_file_system->end_at(end_call, mode);
  std::exit(body(*child_file_system));
}

// One pass of the program over `args`, the program's name put in front; the exit status is
// the low 8 bits of the pass's exit flags, as the program's.
int pass(const std::vector<std::string>& args) {
  std::vector<std::string> words = {"tarquel"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return run_pass(static_cast<int>(words.size()), argv.data()) & EXIT_STATUS_BITS;
}

// How the child ended, from its wait status.
void note_end(int status, ChildRun* run);
// The calls the child reported at its exit.
void take_report(const std::string& report, size_t end_call, ChildRun* run);

}  // namespace

ChildRun run_in_child(const std::string& directory, const std::function<int(FaultyFileSystem&)>& body,
                      size_t end_call, EndMode mode) {
  ChildRun run;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return run;
  std::fflush(nullptr);  // what the parent has buffered is not written twice
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    child(pipe_fds[1], directory, body, end_call, mode);
  }
  ::close(pipe_fds[1]);
  std::string report;
  char piece[4096];
  for (;;) {
    const ssize_t r = ::read(pipe_fds[0], piece, sizeof piece);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    report.append(piece, static_cast<size_t>(r));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid) note_end(status, &run);
  take_report(report, end_call, &run);
  return run;
}

ChildRun run_pass_stopping(const std::string& directory, const std::vector<std::string>& args,
                           const std::function<void(FaultyFileSystem&)>& arm,
                           const std::function<void()>& while_stopped) {
  ChildRun run;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return run;
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    child(
        pipe_fds[1], directory,
        [&](FaultyFileSystem& fs) {
          arm(fs);
          return pass(args);
        },
        0, KILL);
  }
  ::close(pipe_fds[1]);
  // The report is read while the child runs, so that a long one never fills the pipe while
  // this process waits for a stop.
  std::string report;
  bool ended = false, report_done = false;
  while (pid > 0 && !(ended && report_done)) {
    struct pollfd ready = {pipe_fds[0], POLLIN, 0};
    if (!report_done && ::poll(&ready, 1, 10) > 0) {
      char piece[4096];
      const ssize_t r = ::read(pipe_fds[0], piece, sizeof piece);
      if (r > 0) report.append(piece, static_cast<size_t>(r));
      else if (r == 0 || errno != EINTR) report_done = true;
    }
    if (ended) continue;
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, (report_done ? 0 : WNOHANG) | WUNTRACED);
    if (got != pid) continue;
    if (WIFSTOPPED(status)) {
      ++run.stops;
      while_stopped();
      ::kill(pid, SIGCONT);
    } else {
      note_end(status, &run);
      ended = true;
    }
  }
  ::close(pipe_fds[0]);
  take_report(report, 0, &run);
  return run;
}

namespace {

void note_end(int status, ChildRun* run) {
  if (WIFEXITED(status)) run->status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run->signal = WTERMSIG(status);
}

void take_report(const std::string& report, size_t end_call, ChildRun* run_out) {
  ChildRun& run = *run_out;
  uint64_t count = 0;
  if (report.size() >= sizeof count) {
    std::memcpy(&count, report.data(), sizeof count);
    run.calls = static_cast<size_t>(count);
    for (size_t at = sizeof count; at < report.size();) {
      RecordedCall call;
      call.call = static_cast<FileCall>(static_cast<unsigned char>(report[at++]));
      call.path = report.c_str() + at;
      at += call.path.size() + 1;
      call.to = report.c_str() + std::min(at, report.size());
      at += call.to.size() + 1;
      run.made.push_back(call);
    }
  } else if (run.status == ENDED_STATUS) {
    run.calls = end_call;
  }
}

}  // namespace

ChildRun run_pass_in_child(const std::string& directory, const std::vector<std::string>& args,
                           size_t end_call, EndMode mode) {
  return run_in_child(
      directory, [&args](FaultyFileSystem&) { return pass(args); }, end_call, mode);
}

ChildRun run_pass_in_child(const std::string& directory, const std::vector<std::string>& args,
                           const std::function<void(FaultyFileSystem&)>& arm) {
  return run_in_child(directory, [&](FaultyFileSystem& fs) {
    arm(fs);
    return pass(args);
  });
}

}  // namespace test
