// tq_io_floor: the I/O floor of a benchmark run. Reads every byte of every input file once
// and writes a given number of bytes, and does nothing else, so its time is what a run that
// must read those inputs and write that much output cannot go below.
//
//   tq_io_floor MANIFEST OUTPUT BYTES [FILES]
//
// MANIFEST lists the input files one a line (relative to the current directory); OUTPUT is
// created (truncated) and receives BYTES bytes. With FILES, OUTPUT is a directory (created)
// and the bytes are spread over FILES new files in it: the floor of a run that must create
// that many files, as a message area of one file per message does. Prints the bytes read
// and written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t CHUNK = 64 * 1024;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "tq_io_floor: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

// Reads the whole file once; returns the bytes read and folds them into `sum` so that the
// reads are used.
uint64_t read_all(const std::string& path, std::vector<char>& buffer, uint64_t* sum) {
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
  }
  close(fd);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: tq_io_floor MANIFEST OUTPUT BYTES [FILES]\n");
    return 2;
  }
  char* end = nullptr;
  const unsigned long long to_write = std::strtoull(argv[3], &end, 10);
  if (*argv[3] == '\0' || *end != '\0') {
    std::fprintf(stderr, "tq_io_floor: bad byte count %s\n", argv[3]);
    return 2;
  }
  std::vector<char> buffer(CHUNK);
  uint64_t sum = 0;
  uint64_t read_bytes = 0;

  // The manifest itself is read like any input.
  std::string manifest;
  {
    const int fd = open(argv[1], O_RDONLY);
    if (fd < 0) fail(std::string("cannot open ") + argv[1]);
    for (;;) {
      const ssize_t got = read(fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) fail(std::string("cannot read ") + argv[1]);
      if (got == 0) break;
      manifest.append(buffer.data(), static_cast<size_t>(got));
    }
    close(fd);
  }
  size_t start = 0;
  while (start < manifest.size()) {
    size_t stop = manifest.find('\n', start);
    if (stop == std::string::npos) stop = manifest.size();
    if (stop > start) read_bytes += read_all(manifest.substr(start, stop - start), buffer, &sum);
    start = stop + 1;
  }

  unsigned long long files = 0;
  if (argc == 5) {
    files = std::strtoull(argv[4], &end, 10);
    if (*argv[4] == '\0' || *end != '\0' || files == 0) {
      std::fprintf(stderr, "tq_io_floor: bad file count %s\n", argv[4]);
      return 2;
    }
    if (mkdir(argv[2], 0777) != 0 && errno != EEXIST) fail(std::string("cannot create ") + argv[2]);
  }
  std::memset(buffer.data(), static_cast<int>('A' + sum % 26), buffer.size());
  const unsigned long long count = files == 0 ? 1 : files;
  for (unsigned long long f = 0; f < count; ++f) {
    const std::string path =
        files == 0 ? std::string(argv[2]) : std::string(argv[2]) + "/" + std::to_string(f + 1);
    const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0) fail("cannot create " + path);
    // Each file gets an equal share; the first ones take the remainder.
    unsigned long long left = to_write / count + (f < to_write % count ? 1 : 0);
    while (left > 0) {
      const size_t n = left < CHUNK ? static_cast<size_t>(left) : CHUNK;
      const ssize_t put = write(out, buffer.data(), n);
      if (put < 0) {
        if (errno == EINTR) continue;
        fail("cannot write " + path);
      }
      left -= static_cast<unsigned long long>(put);
    }
    if (close(out) != 0) fail("cannot close " + path);
  }
  std::printf("read %llu bytes, wrote %llu bytes\n", static_cast<unsigned long long>(read_bytes), to_write);
  return 0;
}
