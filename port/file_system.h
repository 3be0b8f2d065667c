// The file calls of the platform layer, behind one interface.
//
// Every open, read, write (plain, or positioned and gathered), sync, truncate, rename, link,
// remove, lock, mapping, temporary file and directory creation that the platform layer makes goes through the installed FileSystem.
// The default one calls the operating system. A test installs one of its own that fails a
// chosen call with a chosen error, to show what the program does on the paths that real disks
// rarely take (a full disk, an I/O error, denied access even when running as root).
//
// Each call behaves as the system call of the same name: it returns what that call returns
// (-1 on failure) and sets errno.
#ifndef TARQUEL_PORT_FILE_SYSTEM_H_
#define TARQUEL_PORT_FILE_SYSTEM_H_

#include <sys/types.h>
#include <sys/uio.h>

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
  // mmap of the first `length` bytes of `fd` for reading only, private, with its pages read
  // in at once (MADV_POPULATE_READ): the mapping, or MAP_FAILED with errno set (EFAULT when a
  // page could not be read).
  virtual void* map(int fd, size_t length);
};

// The FileSystem in use: the operating system's unless a test installed another.
FileSystem& file_system();
// Installs `fs` for every later call; nullptr puts the operating system's back. The caller
// keeps `fs` alive while it is installed.
void set_file_system(FileSystem* fs);

}  // namespace port

#endif  // TARQUEL_PORT_FILE_SYSTEM_H_
