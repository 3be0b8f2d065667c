// The system calls of the platform layer, behind one interface: on POSIX systems the calls of
// POSIX, on Windows those of Windows (chosen by _WIN32 below; each system's implementation
// uses its own).
//
// On POSIX systems:
//
// Every call of the operating system that the platform layer makes goes through the installed
// FileSystem: every open, read, write (plain, or positioned and gathered), seek, sync,
// truncate, rename, link, remove, lock, temporary file and directory creation, every look at
// a file's status, a directory's entries or a link, the clock, the time zone, waiting, the
// environment and the hints about memory and the mapping of memory. The default one calls the operating system. A test
// installs one of its own that fails a chosen call with a chosen error, to show what the
// program does on the paths that real disks rarely take (a full disk, an I/O error, denied
// access even when running as root, a clock that cannot be read).
//
// Each call behaves as the system call of the same name: it returns what that call returns
// (-1 or null on failure) and sets errno. The only calls of the platform layer that bypass it
// are those that ask the system nothing that can fail: the page size (sysconf), the
// descriptor of an open listing (dirfd) and the text of an error number (strerror).
#ifndef TARQUEL_PORT_FILE_SYSTEM_H_
#define TARQUEL_PORT_FILE_SYSTEM_H_

#if defined(_WIN32)
#include "port/windows_file_system.h"
#else

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>

#include <cstddef>

namespace port {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual int open(const char* path, int flags, mode_t mode);
  virtual int close(int fd);
  virtual ssize_t read(int fd, void* buffer, size_t n);
  virtual ssize_t write(int fd, const void* data, size_t n);
  // pwritev: the pieces back to back at `offset`, in one call; the file's position stays.
  virtual ssize_t pwritev(int fd, const struct iovec* pieces, int count, off_t offset);
  virtual int fsync(int fd);
  // syncfs: commits everything written to the file system that holds `fd` (the data and the
  // names of every file on it) in one call. Where the system has no such call, fsync(fd).
  virtual int sync_file_system(int fd);
  virtual int ftruncate(int fd, off_t length);
  virtual int rename(const char* from, const char* to);
  virtual int link(const char* from, const char* to);
  virtual int unlink(const char* path);
  virtual int mkdir(const char* path, mode_t mode);
  // mkostemp: fills in the X's of `pattern` and opens the new file.
  virtual int make_temp(char* pattern, int flags);
  // An open-file-description lock that never waits (F_OFD_SETLK); type F_RDLCK, F_WRLCK or
  // F_UNLCK.
  virtual int lock(int fd, short type, off_t start, off_t length);
  // F_OFD_GETLK: whether `*lock` would meet a lock held by another open file; the system fills
  // in `*lock` (l_type F_UNLCK when it would not).
  virtual int get_lock(int fd, struct flock* lock);
  virtual off_t lseek(int fd, off_t offset, int whence);
  virtual int fstat(int fd, struct stat* st);
  virtual int stat(const char* path, struct stat* st);
  virtual int lstat(const char* path, struct stat* st);
  // fstatat of `name` in the directory open as `dir_fd`.
  virtual int fstatat(int dir_fd, const char* name, struct stat* st, int flags);
  virtual int access(const char* path, int mode);
  virtual ssize_t readlink(const char* path, char* buffer, size_t size);
  virtual int fchmod(int fd, mode_t mode);
  // umask: sets the mask and gives the one before (it cannot fail).
  virtual mode_t umask(mode_t mask);
  // A directory listing: opendir gives null with errno set; readdir gives null both at the end
  // and on an error, which sets errno (a caller clears errno first to tell them apart).
  virtual DIR* opendir(const char* path);
  virtual struct dirent* readdir(DIR* dir);
  virtual int closedir(DIR* dir);
  // The clock and the time zone.
  virtual time_t time(time_t* out);
  virtual int clock_gettime(clockid_t clock, struct timespec* out);
  // localtime_r: null with errno set when the time cannot be given as a local date.
  virtual struct tm* localtime_r(const time_t* when, struct tm* out);
  virtual void tzset();
  virtual int nanosleep(const struct timespec* wait, struct timespec* left);
  // getenv: the value, or null when the variable is not set.
  virtual const char* getenv(const char* name);
  // madvise: a hint about memory of this process.
  virtual int madvise(void* start, size_t length, int advice);
  // mmap and munmap of memory that no file backs (MAP_ANONYMOUS): MAP_FAILED with errno set
  // when the system gives none.
  virtual void* mmap(void* start, size_t length, int protection, int flags, int fd, off_t offset);
  virtual int munmap(void* start, size_t length);
};

// The FileSystem in use: the operating system's unless a test installed another.
FileSystem& file_system();
// Installs `fs` for every later call; nullptr puts the operating system's back. The caller
// keeps `fs` alive while it is installed.
void set_file_system(FileSystem* fs);

}  // namespace port

#endif  // defined(_WIN32)

#endif  // TARQUEL_PORT_FILE_SYSTEM_H_
