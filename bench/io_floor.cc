// tq_io_floor: the I/O floor of a benchmark run. Does the file operations of a run and
// nothing else, so its time is what a run that must read those inputs and leave those files
// behind cannot go below.
//
//   tq_io_floor PLAN
//
// PLAN lists the operations, one a line, done in order (paths relative to the current
// directory, without blanks):
//   read PATH          read every byte of the file once
//   create PATH SIZE   create (or truncate) the file and write SIZE bytes to it
//   sync PATH SIZE     the same, then commit the file to disk on its own (fsync)
//   commit             commit everything written to the file system of the current
//                      directory, in one call (syncfs): what the run does before it deletes
//                      the first answered request, and once more at its end
//   remove PATH        delete the file (an answered request)
//   config PATH SIZE NEWEST MIDDLE OLDEST
//                      the configuration commit: write SIZE bytes to a new file beside PATH
//                      and commit it to disk; delete OLDEST, rename MIDDLE to OLDEST and
//                      NEWEST to MIDDLE, make NEWEST a hard link of PATH, rename the new
//                      file over PATH and commit the directory
// The plan is made by bench/run.sh from what a run of Tarquel left in a reference copy.
// A failed delete or rename of a backup that does not exist is passed over, as the run
// does. Prints the bytes read and written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr size_t CHUNK = 64 * 1024;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "tq_io_floor: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

[[noreturn]] void bad_plan(const std::string& line) {
  std::fprintf(stderr, "tq_io_floor: bad plan line: %s\n", line.c_str());
  std::exit(2);
}

// Reads the whole file once; returns the bytes read and folds them into `sum` so that the
// reads are used.
uint64_t read_all(const std::string& path, std::vector<char>& buffer, uint64_t* sum, std::string* keep) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) fail("cannot open " + path);
  uint64_t total = 0;
  for (;;) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      fail("cannot read " + path);
    }
    if (got == 0) break;
    total += static_cast<uint64_t>(got);
    *sum += static_cast<unsigned char>(buffer[static_cast<size_t>(got) - 1]);
    if (keep != nullptr) keep->append(buffer.data(), static_cast<size_t>(got));
  }
  close(fd);
  return total;
}

// Creates `path` (truncating it) with `size` bytes; commits it to disk when `sync` is set.
void write_file(const std::string& path, unsigned long long size, bool sync, const std::vector<char>& fill,
                int flags = O_WRONLY | O_CREAT | O_TRUNC) {
  const int out = open(path.c_str(), flags, 0666);
  if (out < 0) fail("cannot create " + path);
  unsigned long long left = size;
  while (left > 0) {
    const size_t n = left < CHUNK ? static_cast<size_t>(left) : CHUNK;
    const ssize_t put = write(out, fill.data(), n);
    if (put < 0) {
      if (errno == EINTR) continue;
      fail("cannot write " + path);
    }
    left -= static_cast<unsigned long long>(put);
  }
  if (sync && fsync(out) != 0) fail("cannot commit " + path);
  if (close(out) != 0) fail("cannot close " + path);
}

// One commit of the whole file system that holds the current directory.
void commit_file_system() {
  const int dir = open(".", O_RDONLY | O_DIRECTORY);
  if (dir < 0) fail("cannot open the current directory");
#if defined(__linux__)
  if (syncfs(dir) != 0) fail("cannot commit the file system");
#else
  sync();
#endif
  close(dir);
}

unsigned long long size_field(std::istringstream& words, const std::string& line) {
  std::string text;
  if (!(words >> text)) bad_plan(line);
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0') bad_plan(line);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tq_io_floor PLAN\n");
    return 2;
  }
  std::vector<char> buffer(CHUNK);
  uint64_t sum = 0;
  std::string plan;
  read_all(argv[1], buffer, &sum, &plan);
  sum = 0;

  uint64_t read_bytes = 0;
  uint64_t written = 0;
  std::vector<char> fill(CHUNK, 'A');
  std::istringstream lines(plan);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string op, path;
    if (!(words >> op)) continue;
    if (op == "commit") {
      commit_file_system();
      continue;
    }
    if (!(words >> path)) bad_plan(line);
    if (op == "read") {
      read_bytes += read_all(path, buffer, &sum, nullptr);
      // What was read decides what is written, so no read can be left out.
      std::memset(fill.data(), static_cast<int>('A' + sum % 26), fill.size());
    } else if (op == "create" || op == "sync") {
      const unsigned long long size = size_field(words, line);
      write_file(path, size, op == "sync", fill);
      written += size;
    } else if (op == "remove") {
      if (unlink(path.c_str()) != 0) fail("cannot remove " + path);
    } else if (op == "config") {
      const unsigned long long size = size_field(words, line);
      std::string newest, middle, oldest;
      if (!(words >> newest >> middle >> oldest)) bad_plan(line);
      const std::string temporary = path + ".floor";
      write_file(temporary, size, true, fill, O_RDWR | O_CREAT | O_EXCL);
      written += size;
      unlink(oldest.c_str());
      rename(middle.c_str(), oldest.c_str());
      rename(newest.c_str(), middle.c_str());
      if (link(path.c_str(), newest.c_str()) != 0) fail("cannot link " + path + " to " + newest);
      if (rename(temporary.c_str(), path.c_str()) != 0) fail("cannot rename " + temporary);
      const int dir = open(".", O_RDONLY | O_DIRECTORY);
      if (dir < 0 || fsync(dir) != 0) fail("cannot commit the directory");
      close(dir);
    } else {
      bad_plan(line);
    }
  }
  std::printf("read %llu bytes, wrote %llu bytes\n", static_cast<unsigned long long>(read_bytes),
              static_cast<unsigned long long>(written));
  return 0;
}
