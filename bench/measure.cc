// tq_bench_measure: runs one command and reports what it cost.
//
//   tq_bench_measure [--dir DIR] [--stdout FILE] -- PROGRAM ARGS...
//
// Starts PROGRAM in DIR with its standard output in FILE (default /dev/null) and prints one
// line when it has ended:
//   status=N wall=SECONDS cpu=SECONDS user=SECONDS sys=SECONDS maxrss_kb=N rchar=N wchar=N
// status is the exit status (128 + the signal number when a signal ended it); wall is the
// time from the start to the end; cpu is user + system time; maxrss_kb the peak resident
// memory; rchar and wchar the bytes the program passed through read and write calls (from
// /proc/PID/io, taken while the ended process is still waiting to be collected).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The value of `key` in /proc/PID/io, or -1.
long long io_field(pid_t pid, const char* key) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/io", static_cast<int>(pid));
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) return -1;
  char line[128];
  long long value = -1;
  const size_t length = std::strlen(key);
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::strncmp(line, key, length) == 0 && line[length] == ':') {
      value = std::atoll(line + length + 1);
      break;
    }
  }
  std::fclose(file);
  return value;
}

int usage() {
  std::fprintf(stderr, "usage: tq_bench_measure [--dir DIR] [--stdout FILE] -- PROGRAM ARGS...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = nullptr;
  const char* out = "/dev/null";
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) return usage();
    if (arg == "--dir") dir = argv[++i];
    else if (arg == "--stdout") out = argv[++i];
    else return usage();
  }
  if (i >= argc) return usage();

  const double start = now();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("tq_bench_measure: fork");
    return 1;
  }
  if (pid == 0) {
    if (dir != nullptr && chdir(dir) != 0) {
      std::fprintf(stderr, "tq_bench_measure: cannot enter %s: %s\n", dir, std::strerror(errno));
      _exit(127);
    }
    const int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || dup2(fd, 1) < 0) {
      std::fprintf(stderr, "tq_bench_measure: cannot open %s: %s\n", out, std::strerror(errno));
      _exit(127);
    }
    close(fd);
    execv(argv[i], argv + i);
    std::fprintf(stderr, "tq_bench_measure: cannot run %s: %s\n", argv[i], std::strerror(errno));
    _exit(127);
  }
  // Wait for the end but leave the process uncollected, so its /proc entry can be read.
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) {
      std::perror("tq_bench_measure: waitid");
      return 1;
    }
  }
  const double wall = now() - start;
  const long long rchar = io_field(pid, "rchar");
  const long long wchar = io_field(pid, "wchar");
  int status = 0;
  rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("tq_bench_measure: wait4");
      return 1;
    }
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const double user = seconds(usage.ru_utime), sys = seconds(usage.ru_stime);
  std::printf("status=%d wall=%.4f cpu=%.4f user=%.4f sys=%.4f maxrss_kb=%ld rchar=%lld wchar=%lld\n", code,
              wall, user + sys, user, sys, usage.ru_maxrss, rchar, wchar);
  return 0;
}
