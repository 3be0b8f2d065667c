// The operating system's file calls, and the switch that lets a test put others in their place.
#include "port/file_system.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace port {
namespace {

// The operating system's calls, made on first use and never destroyed: files that static
// objects hold are closed through it while the program exits, after a static FileSystem
// would already be gone.
FileSystem& system_calls() {
  static FileSystem* const calls = new FileSystem;
  return *calls;
}
FileSystem* installed = nullptr;  // a test's own, or none

}  // namespace

int FileSystem::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int FileSystem::close(int fd) { return ::close(fd); }
ssize_t FileSystem::read(int fd, void* buffer, size_t n) { return ::read(fd, buffer, n); }
ssize_t FileSystem::write(int fd, const void* data, size_t n) { return ::write(fd, data, n); }
ssize_t FileSystem::pwritev(int fd, const struct iovec* pieces, int count, off_t offset) {
  return ::pwritev(fd, pieces, count, offset);
}
int FileSystem::fsync(int fd) { return ::fsync(fd); }
int FileSystem::sync_file_system(int fd) {
#if defined(__linux__)
  return ::syncfs(fd);
#else
  return ::fsync(fd);
#endif
}
int FileSystem::ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int FileSystem::rename(const char* from, const char* to) { return ::rename(from, to); }
int FileSystem::link(const char* from, const char* to) { return ::link(from, to); }
int FileSystem::unlink(const char* path) { return ::unlink(path); }
int FileSystem::mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int FileSystem::make_temp(char* pattern, int flags) { return ::mkostemp(pattern, flags); }

int FileSystem::lock(int fd, short type, off_t start, off_t length) {
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  lock.l_pid = 0;
  return ::fcntl(fd, F_OFD_SETLK, &lock);
}

void* FileSystem::map(int fd, size_t length) {
  void* start = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
  if (start == MAP_FAILED) return MAP_FAILED;
#if defined(MADV_POPULATE_READ)
  if (::madvise(start, length, MADV_POPULATE_READ) != 0 && errno != EINVAL) {
    const int error = errno;
    (void)::munmap(start, length);
    errno = error;
    return MAP_FAILED;
  }
#endif
  return start;
}

FileSystem& file_system() { return installed ? *installed : system_calls(); }

void set_file_system(FileSystem* fs) { installed = fs; }

}  // namespace port
