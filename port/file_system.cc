// The operating system's calls, and the switch that lets a test put others in their place
// (POSIX systems; Windows has its own in windows_file_system.cc).
#if !defined(_WIN32)

#include "port/file_system.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace port {
namespace {

// The operating system's calls, made on first use and never destroyed: files that static
// objects hold are closed through it while the program exits, after a static FileSystem
// would already be gone.
FileSystem& system_calls() {
  // Only the pointer is static, so program exit runs no destructor for the object it points to.
  static FileSystem* const calls = new FileSystem;
  return *calls;
}
FileSystem* installed = nullptr;  // a test's own, or none

}  // namespace

// Without the leading `::` the name would find this member again and the call would never end; the
// same holds for the forwarders below.
int FileSystem::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int FileSystem::close(int fd) { return ::close(fd); }
// One attempt only: a short count or EINTR goes back to the caller, which must carry on from
// there.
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
  // Covers this one file: other files, and the directory entry that names it, need their own
  // fsync.
  return ::fsync(fd);
#endif
}
int FileSystem::ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int FileSystem::rename(const char* from, const char* to) { return ::rename(from, to); }
int FileSystem::link(const char* from, const char* to) { return ::link(from, to); }
int FileSystem::unlink(const char* path) { return ::unlink(path); }
int FileSystem::mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
// `pattern` must be writable and end in six X's, as the new name is written over them. `flags`
// only adds to the read-write, exclusive create that mkostemp does anyway.
int FileSystem::make_temp(char* pattern, int flags) { return ::mkostemp(pattern, flags); }

int FileSystem::lock(int fd, short type, off_t start, off_t length) {
  struct flock lock;
  // The system refuses open-file-description locks with EINVAL unless l_pid is 0, so no field may
  // keep stack garbage.
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  // Start 100 and length 10 cover bytes 100 to 109. Length 0 means everything from `start` on,
  // however far the file grows, so a caller that means "nothing" must not get here.
  lock.l_len = length;
  lock.l_pid = 0;
  // The lock belongs to the open file, not the process: a second open in this process conflicts
  // with it, and closing some other descriptor of the same file does not drop it, as it would with
  // F_SETLK.
  return ::fcntl(fd, F_OFD_SETLK, &lock);
}

int FileSystem::get_lock(int fd, struct flock* lock) { return ::fcntl(fd, F_OFD_GETLK, lock); }
off_t FileSystem::lseek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int FileSystem::fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int FileSystem::stat(const char* path, struct stat* st) { return ::stat(path, st); }
int FileSystem::lstat(const char* path, struct stat* st) { return ::lstat(path, st); }
int FileSystem::fstatat(int dir_fd, const char* name, struct stat* st, int flags) {
  return ::fstatat(dir_fd, name, st, flags);
}
int FileSystem::access(const char* path, int mode) { return ::access(path, mode); }
// The system adds no terminating null; a result equal to `size` may be a target cut short.
ssize_t FileSystem::readlink(const char* path, char* buffer, size_t size) {
  return ::readlink(path, buffer, size);
}
int FileSystem::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
// The mask is the whole process's, so files that other threads create meanwhile get it too.
mode_t FileSystem::umask(mode_t mask) { return ::umask(mask); }
DIR* FileSystem::opendir(const char* path) { return ::opendir(path); }
// The entry belongs to `dir`: the next readdir or closedir on it may overwrite or free it, so copy
// the name first.
struct dirent* FileSystem::readdir(DIR* dir) {
  return ::readdir(dir);
}
int FileSystem::closedir(DIR* dir) { return ::closedir(dir); }
time_t FileSystem::time(time_t* out) { return ::time(out); }
int FileSystem::clock_gettime(clockid_t clock, struct timespec* out) { return ::clock_gettime(clock, out); }
// May not read TZ itself, so tzset has to come first.
struct tm* FileSystem::localtime_r(const time_t* when, struct tm* out) {
  return ::localtime_r(when, out);
}
void FileSystem::tzset() { ::tzset(); }
// `left` is filled in only when a signal cuts the wait short (EINTR); passing it back as `wait`
// finishes the wait.
int FileSystem::nanosleep(const struct timespec* wait, struct timespec* left) {
  return ::nanosleep(wait, left);
}
const char* FileSystem::getenv(const char* name) { return ::getenv(name); }
int FileSystem::madvise(void* start, size_t length, int advice) { return ::madvise(start, length, advice); }
void* FileSystem::mmap(void* start, size_t length, int protection, int flags, int fd, off_t offset) {
  return ::mmap(start, length, protection, flags, fd, offset);
}
int FileSystem::munmap(void* start, size_t length) { return ::munmap(start, length); }

// Chosen afresh at each call, so a file opened before a switch is closed through whichever
// FileSystem is installed by then.
FileSystem& file_system() { return installed ? *installed : system_calls(); }

// Takes no ownership and remembers no earlier one: after a second install, nullptr leads back to
// the system's calls, not to the first.
void set_file_system(FileSystem* fs) { installed = fs; }

}  // namespace port

#endif  // !defined(_WIN32)
