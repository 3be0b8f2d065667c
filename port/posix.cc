// The platform layer on POSIX systems (Linux: open-file-description locks). Windows has its own
// (windows.cc); what both share is in common.cc.
#if !defined(_WIN32)

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "port/common.h"
#include "port/file_system.h"
#include "port/port.h"

namespace port {

using detail::failure;
using detail::forget_committed;
using detail::from_errno;
using detail::lock_refused;
using detail::note_directory;
using detail::note_directory_of;
using detail::written_record;
using detail::WrittenRecord;

namespace detail {

size_t root_length(std::string_view native) { return !native.empty() && native.front() == '/' ? 1 : 0; }

std::string record_key(std::string_view native) { return std::string(native); }

int64_t read_some(intptr_t handle, void* buffer, size_t n, int* error) {
  ssize_t r;
  do {
    r = file_system().read(static_cast<int>(handle), buffer, n);
  } while (r < 0 && errno == EINTR);
  if (r < 0) *error = errno;
  return r;
}

int64_t write_some(intptr_t handle, bool append, const void* data, size_t n, int* error) {
  (void)append;  // the descriptor was opened with O_APPEND
  ssize_t w;
  do {
    w = file_system().write(static_cast<int>(handle), data, n);
  } while (w < 0 && errno == EINTR);
  if (w < 0) *error = errno;
  return w;
}

int move_position(intptr_t handle, int64_t offset, int whence, uint64_t* at) {
  static constexpr int WHENCE[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
  const off_t to = file_system().lseek(static_cast<int>(handle), static_cast<off_t>(offset), WHENCE[whence]);
  if (to < 0) return errno;
  if (at) *at = static_cast<uint64_t>(to);
  return 0;
}

}  // namespace detail

namespace {

// The byte whose lock stands for a sharing mode: far beyond any real data and any range
// lock the program takes.
constexpr off_t SENTINEL_OFFSET = static_cast<off_t>(1) << 62;
// The byte of the run lock: as far out as the sentinel, and apart from it.
constexpr off_t RUN_LOCK_OFFSET = SENTINEL_OFFSET - 2;
// The most symbolic links followed from one path, as the system's own limit.
constexpr int MAX_LINKS_FOLLOWED = 40;

// One open-file-description lock operation, never waiting.
int ofd_lock(int fd, short type, off_t start, off_t length) {
  return file_system().lock(fd, type, start, length);
}

// Whether a lock of `type` on the sentinel would meet a lock held by another open file.
bool sentinel_conflicts(int fd, short type) {
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = SENTINEL_OFFSET;
  lock.l_len = 1;
  lock.l_pid = 0;
  if (file_system().get_lock(fd, &lock) != 0) return false;
  return lock.l_type != F_UNLCK;
}

// The file system that holds an open file.
uint64_t device_of(int fd) {
  struct stat st;
  return file_system().fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_dev) : 0;
}

int64_t nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// What a file's status tells of its version.
FileVersion version_of(const struct stat& st) {
  FileVersion version;
  version.size = static_cast<uint64_t>(st.st_size);
  version.modified_ns = nanoseconds(st.st_mtim);
  version.changed_ns = nanoseconds(st.st_ctim);
  version.device = static_cast<uint64_t>(st.st_dev);
  version.inode = static_cast<uint64_t>(st.st_ino);
  return version;
}

}  // namespace

void File::close() {
  if (is_open()) file_system().close(fd());
  forget_closed();
}

PortResult File::write_at(uint64_t position, const std::string_view* pieces, size_t count) {
  if (!is_open()) return PORT_FAILED;
  if (append_) return failure(EINVAL, PORT_FAILED);
  drop_buffer();
  note_written();
  std::vector<iovec> left;
  left.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    if (!pieces[i].empty()) left.push_back({const_cast<char*>(pieces[i].data()), pieces[i].size()});
  }
  size_t first = 0;
  uint64_t at = position;
  while (first < left.size()) {
    const int n = static_cast<int>(std::min<size_t>(left.size() - first, IOV_MAX));
    const ssize_t w = file_system().pwritev(fd(), left.data() + first, n, static_cast<off_t>(at));
    if (w < 0) {
      if (errno == EINTR) continue;
      return from_errno(errno);
    }
    // A write that takes nothing of what is left would take nothing again.
    if (w == 0) return failure(EIO, PORT_FAILED);
    at += static_cast<uint64_t>(w);
    // What the system took: whole pieces, and the start of the next.
    size_t done = static_cast<size_t>(w);
    while (first < left.size() && done >= left[first].iov_len) done -= left[first++].iov_len;
    if (done > 0) {
      left[first].iov_base = static_cast<char*>(left[first].iov_base) + done;
      left[first].iov_len -= done;
    }
  }
  return PORT_OK;
}

PortResult File::length(uint64_t* length) {
  if (!is_open()) return PORT_FAILED;
  struct stat st;
  if (file_system().fstat(fd(), &st) != 0) return failure(errno, PORT_FAILED);
  *length = static_cast<uint64_t>(st.st_size);
  return PORT_OK;
}

PortResult File::version(FileVersion* version) {
  if (!is_open()) return PORT_FAILED;
  struct stat st;
  if (file_system().fstat(fd(), &st) != 0) return failure(errno, PORT_FAILED);
  *version = version_of(st);
  return PORT_OK;
}

PortResult File::truncate(uint64_t length) {
  if (!is_open()) return PORT_FAILED;
  drop_buffer();
  note_written();
  return file_system().ftruncate(fd(), static_cast<off_t>(length)) == 0 ? PORT_OK
                                                                        : failure(errno, PORT_FAILED);
}

PortResult File::sync() {
  if (!is_open()) return PORT_FAILED;
  if (file_system().fsync(fd()) != 0) return failure(errno, PORT_FAILED);
  if (!path_.empty()) forget_committed(path_, false);
  noted_in_ = 0;
  return PORT_OK;
}

PortResult File::lock_region(uint64_t position, uint64_t length, bool shared) {
  if (!is_open()) return PORT_FAILED;
  // The system reads a length of 0 as "to the end of all offsets", which would also cover
  // the sentinel byte; a region of no bytes needs no lock.
  if (length == 0) return PORT_OK;
  if (ofd_lock(fd(), shared ? F_RDLCK : F_WRLCK, static_cast<off_t>(position), static_cast<off_t>(length)) !=
      0) {
    return lock_refused(errno);
  }
  return PORT_OK;
}

PortResult File::unlock_region(uint64_t position, uint64_t length) {
  if (!is_open()) return PORT_FAILED;
  // Length 0 would unlock everything from `position` on, the sharing lock included.
  if (length == 0) return PORT_OK;
  return ofd_lock(fd(), F_UNLCK, static_cast<off_t>(position), static_cast<off_t>(length)) == 0
             ? PORT_OK
             : failure(errno, PORT_FAILED);
}

PortResult open_file(std::string_view path, unsigned flags, Share share, File* file) {
  file->close();
  const std::string native = native_path(path);
  const bool plain = (flags & OPEN_NO_SHARING) != 0;
  if (plain) share = SHARE_DENY_NONE;
  const bool wants_write = (flags & (OPEN_WRITE | OPEN_APPEND | OPEN_TRUNCATE)) != 0;
  // A sentinel lock needs a descriptor open for the kind of lock it takes: an exclusive one
  // for writing, a shared one for reading. Open it that way from the start, so the file is
  // opened once.
  const bool need_write = wants_write || share == SHARE_DENY_ALL;
  const bool need_read = (flags & OPEN_READ) != 0 || !wants_write || share == SHARE_DENY_WRITE;
  int oflags = O_CLOEXEC;
  if (need_write) {
    oflags |= need_read ? O_RDWR : O_WRONLY;
  } else {
    oflags |= O_RDONLY;
  }
  if (flags & OPEN_CREATE) oflags |= O_CREAT;
  if (flags & OPEN_EXCLUSIVE) oflags |= O_EXCL;
  if (flags & OPEN_APPEND) oflags |= O_APPEND;
  if (flags & (OPEN_NO_FOLLOW | OPEN_CREATE | OPEN_TRUNCATE)) oflags |= O_NOFOLLOW;

  // Truncation waits until the sharing check has passed, so a refused open changes nothing.
  int fd;
  do {
    fd = file_system().open(native.c_str(), oflags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return from_errno(errno);
  // Whether the record of what is not committed follows this file. The directory is noted at
  // once: the open may have made the name even if it fails below.
  const bool recorded = (flags & (OPEN_WRITE | OPEN_APPEND | OPEN_TRUNCATE | OPEN_CREATE)) != 0 &&
                        (flags & OPEN_UNRECORDED) == 0;
  if (recorded && (flags & OPEN_CREATE)) note_directory_of(native);

  // A file that this open created (exclusively) is a new regular file that no other open
  // had before it: it is no directory, and an open of it that takes no sharing lock of its own
  // was first, so no other open's lock refuses it.
  const bool created = (flags & (OPEN_CREATE | OPEN_EXCLUSIVE)) == (OPEN_CREATE | OPEN_EXCLUSIVE);
  // A directory is not a file: reading it would only fail later.
  struct stat st;
  if (!created && (file_system().fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
    const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
    file_system().close(fd);
    return failure(error, PORT_FAILED);
  }

  if (!plain) {
    // Take this open's own sentinel lock first, then look for the locks of other opens: two
    // opens that race each see the other's lock, so they never both get in.
    if (share != SHARE_DENY_NONE) {
      const short type = share == SHARE_DENY_ALL ? F_WRLCK : F_RDLCK;
      if (ofd_lock(fd, type, SENTINEL_OFFSET, 1) != 0) {
        const int error = errno;
        file_system().close(fd);
        return lock_refused(error);
      }
    }
    // Another open file's sentinel lock refuses this open: an exclusive one always, a shared
    // one when this open wants to write.
    if (!(created && share == SHARE_DENY_NONE) && sentinel_conflicts(fd, wants_write ? F_WRLCK : F_RDLCK)) {
      file_system().close(fd);
      return failure(EAGAIN, PORT_LOCKED);
    }
  }
  if ((flags & OPEN_TRUNCATE) && file_system().ftruncate(fd, 0) != 0) {
    const int error = errno;
    file_system().close(fd);
    return failure(error, PORT_FAILED);
  }
  file->handle_ = fd;
  file->append_ = (flags & OPEN_APPEND) != 0;
  if (recorded) {
    file->path_ = native;
    file->device_ = created ? device_of(fd) : static_cast<uint64_t>(st.st_dev);
    // A file made or cut is changed already, before anything is written to it.
    if (flags & (OPEN_CREATE | OPEN_TRUNCATE)) file->note_written();
  }
  return PORT_OK;
}

bool sharing_supported() {
  char name[] = "/tmp/tqlockXXXXXX";
  const int fd = file_system().make_temp(name, O_CLOEXEC);
  if (fd < 0) return false;
  (void)file_system().unlink(name);
  const bool works = ofd_lock(fd, F_WRLCK, 0, 1) == 0 && ofd_lock(fd, F_UNLCK, 0, 1) == 0;
  file_system().close(fd);
  return works;
}

PortResult remove_file(std::string_view path) {
  const std::string native = native_path(path);
  if (file_system().unlink(native.c_str()) != 0) return from_errno(errno);
  note_directory_of(native);
  return PORT_OK;
}

PortResult rename_file(std::string_view from, std::string_view to) {
  const std::string a = native_path(from);
  const std::string b = native_path(to);
  if (file_system().rename(a.c_str(), b.c_str()) != 0) return from_errno(errno);
  detail::note_renamed(a, b);
  note_directory_of(a);
  note_directory_of(b);
  return PORT_OK;
}

PortResult make_temp_file(std::string_view directory, std::string* path, File* file,
                          std::string_view name_start) {
  file->close();
  std::string pattern = with_separator(native_path(directory.empty() ? "." : directory));
  pattern += name_start;
  pattern += "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = file_system().make_temp(name.data(), O_CLOEXEC);
  if (fd < 0) return from_errno(errno);
  // mkstemp makes the file 0600; the new file gets what any new file gets (0666 less umask).
  const mode_t mask = file_system().umask(0);
  (void)file_system().umask(mask);
  (void)file_system().fchmod(fd, 0666 & ~mask);
  file->handle_ = fd;
  *path = name.data();
  note_directory_of(*path);
  file->path_ = *path;
  file->device_ = device_of(fd);
  file->note_written();
  return PORT_OK;
}

PortResult copy_file_data(std::string_view from, File& to, bool* from_failed) {
  bool unused = false;
  if (from_failed == nullptr) from_failed = &unused;
  *from_failed = true;  // until the reads are over
  const std::string native = native_path(from);
  int fd;
  do {
    fd = file_system().open(native.c_str(), O_RDONLY | O_CLOEXEC, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return from_errno(errno);
  const PortResult result = detail::copy_all(fd, to, from_failed);
  file_system().close(fd);
  return result;
}

PortResult resolve_links(std::string_view path, std::string* target) {
  std::string current = native_path(path);
  *target = current;
  for (int followed = 0;; ++followed) {
    struct stat st;
    if (file_system().lstat(current.c_str(), &st) != 0) {
      // A name that is not there is no link; one that cannot be looked at may be one.
      if (errno == ENOENT || errno == ENOTDIR) break;
      return from_errno(errno);
    }
    if (!S_ISLNK(st.st_mode)) break;
    if (followed == MAX_LINKS_FOLLOWED) return failure(ELOOP, PORT_FAILED);
    std::vector<char> text(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    const ssize_t n = file_system().readlink(current.c_str(), text.data(), text.size());
    if (n < 0) return from_errno(errno);
    if (static_cast<size_t>(n) >= text.size()) return failure(ENAMETOOLONG, PORT_FAILED);  // grew meanwhile
    const std::string link(text.data(), static_cast<size_t>(n));
    if (link.empty()) return failure(ENOENT, PORT_FAILED);
    current = link.front() == '/' ? link : current.substr(0, base_name_start(current)) + link;
  }
  *target = current;
  return PORT_OK;
}

bool write_protected(std::string_view path) {
  const std::string native = native_path(path);
  struct stat st;
  if (file_system().stat(native.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

PortResult copy_permissions(std::string_view from, File& to) {
  const std::string native = native_path(from);
  struct stat st;
  if (file_system().stat(native.c_str(), &st) != 0) return from_errno(errno);
  if (!to.is_open()) return failure(EBADF, PORT_FAILED);
  return file_system().fchmod(to.fd(), st.st_mode & 07777) == 0 ? PORT_OK : from_errno(errno);
}

PortResult link_file(std::string_view from, std::string_view to) {
  const std::string a = native_path(from);
  const std::string b = native_path(to);
  if (file_system().link(a.c_str(), b.c_str()) != 0) return from_errno(errno);
  note_directory_of(b);
  return PORT_OK;
}

namespace {

// Opens a file or directory to commit it (a noted one, or one committed on its own). -1 with errno set when it cannot be opened.
int open_noted(const std::string& path, bool directory) {
  int fd;
  do {
    fd = file_system().open(path.c_str(), O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0), 0);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

PortResult sync_directory(std::string_view directory) {
  const std::string native = native_path(directory.empty() ? "." : directory);
  const int fd = open_noted(native, true);
  if (fd < 0) return from_errno(errno);
  const int result = file_system().fsync(fd);
  const int error = errno;
  file_system().close(fd);
  if (result != 0) return failure(error, PORT_FAILED);
  forget_committed(native, true);
  return PORT_OK;
}

namespace {

// What a commit of the record came to.
enum class Committed { DONE, FAILED, NOT_OFFERED };

// Keeps the failure of a commit: what could not be committed, and why.
Committed commit_failed(const std::string& path, int error, std::string* failed_path) {
  (void)failure(error, PORT_FAILED);
  if (failed_path) *failed_path = path;
  return Committed::FAILED;
}

#if defined(__linux__)
// One commit of each file system that holds a noted directory or file. The directories are
// opened to learn their file systems (few of them: the folders a run writes into); the files'
// file systems are known from their opens, and a file is opened only for a file system that
// none of the directories is on (one reached through a symbolic link). NOT_OFFERED when the
// system has no such commit.
Committed commit_file_systems(const WrittenRecord& record, std::string* failed_path) {
  std::unordered_set<uint64_t> done;
  // Commits the file system of `fd`, opened from `path`, unless it was committed already.
  auto commit = [&](int fd, const std::string& path, uint64_t device) {
    Committed result = Committed::DONE;
    if (done.count(device) == 0) {
      if (file_system().sync_file_system(fd) != 0) {
        const int error = errno;
        result = (error == ENOSYS || error == EINVAL) ? Committed::NOT_OFFERED
                                                      : commit_failed(path, error, failed_path);
      } else {
        done.insert(device);
      }
    }
    file_system().close(fd);
    return result;
  };
  for (const auto& [key, directory] : record.directories) {
    const int fd = open_noted(directory, true);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      return commit_failed(directory, errno, failed_path);
    }
    struct stat st;
    if (file_system().fstat(fd, &st) != 0) {
      const int error = errno;
      file_system().close(fd);
      return commit_failed(directory, error, failed_path);
    }
    const Committed result = commit(fd, directory, static_cast<uint64_t>(st.st_dev));
    if (result != Committed::DONE) return result;
  }
  for (const auto& [key, noted] : record.files) {
    const std::string& path = noted.path;
    const uint64_t device = noted.device;
    if (done.count(device) != 0) continue;
    const int fd = open_noted(path, false);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      return commit_failed(path, errno, failed_path);
    }
    const Committed result = commit(fd, path, device);
    if (result != Committed::DONE) return result;
  }
  return Committed::DONE;
}
#endif

// Each noted file committed on its own, then each noted directory.
Committed commit_one_by_one(const WrittenRecord& record, std::string* failed_path) {
  auto commit = [&](const std::string& path, bool directory) {
    const int fd = open_noted(path, directory);
    if (fd < 0) return errno == ENOENT ? Committed::DONE : commit_failed(path, errno, failed_path);
    const int result = file_system().fsync(fd);
    const int error = errno;
    file_system().close(fd);
    // A file system that cannot commit a directory by itself (EINVAL) keeps its names in
    // the commits of its files.
    if (result != 0 && !(directory && error == EINVAL)) return commit_failed(path, error, failed_path);
    return Committed::DONE;
  };
  for (const auto& entry : record.files) {
    if (commit(entry.second.path, false) != Committed::DONE) return Committed::FAILED;
  }
  for (const auto& [key, directory] : record.directories) {
    if (commit(directory, true) != Committed::DONE) return Committed::FAILED;
  }
  return Committed::DONE;
}

}  // namespace

PortResult commit_written(std::string* failed_path) {
  WrittenRecord& record = written_record();
  if (record.files.empty() && record.directories.empty()) return PORT_OK;
  Committed result = Committed::NOT_OFFERED;
#if defined(__linux__)
  result = commit_file_systems(record, failed_path);
#endif
  if (result == Committed::NOT_OFFERED) result = commit_one_by_one(record, failed_path);
  if (result != Committed::DONE) return PORT_FAILED;
  forget_written();
  return PORT_OK;
}

PortResult take_run_lock(std::string_view path, File* file) {
  file->close();
  std::string config;
  (void)resolve_links(path, &config);
  // No lock file is made for a configuration that is not there (a mistyped name).
  struct stat st;
  if (file_system().stat(config.c_str(), &st) != 0) return from_errno(errno);
  const std::string native = config + ".lock";
  // A lock on a file that no longer has the name (removed or replaced by the operator) would
  // guard nothing, so the lock is taken again on the file that now has it. A lock file that
  // is a symbolic link is not followed.
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd;
    do {
      fd = file_system().open(native.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return from_errno(errno);
    if (ofd_lock(fd, F_WRLCK, RUN_LOCK_OFFSET, 1) != 0) {
      const int error = errno;
      file_system().close(fd);
      return lock_refused(error);
    }
    struct stat held, named;
    if (file_system().fstat(fd, &held) == 0 && file_system().lstat(native.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      file->handle_ = fd;
      return PORT_OK;
    }
    file_system().close(fd);
  }
  return failure(EAGAIN, PORT_LOCKED);
}

PortResult make_directory(std::string_view path) {
  const std::string native = native_path(path);
  if (file_system().mkdir(native.c_str(), 0777) != 0) return from_errno(errno);
  note_directory_of(native);
  note_directory(detail::directory_path(native));
  return PORT_OK;
}

bool file_exists(std::string_view path) {
  const std::string native = native_path(path);
  struct stat st;
  if (file_system().stat(native.c_str(), &st) != 0) {
    (void)from_errno(errno);
    return false;
  }
  if (S_ISREG(st.st_mode)) return true;
  (void)failure(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, PORT_FAILED);
  return false;
}

bool is_symbolic_link(std::string_view path) {
  const std::string native = native_path(path);
  struct stat st;
  if (file_system().lstat(native.c_str(), &st) != 0) {
    (void)from_errno(errno);
    return false;
  }
  return S_ISLNK(st.st_mode);
}

bool directory_exists(std::string_view path) {
  const std::string native = native_path(path);
  struct stat st;
  if (file_system().stat(native.c_str(), &st) != 0) {
    (void)from_errno(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) return true;
  (void)failure(ENOTDIR, PORT_FAILED);
  return false;
}

bool directory_readable(std::string_view path) {
  const std::string native = native_path(path);
  DIR* dir = file_system().opendir(native.c_str());
  if (dir == nullptr) {
    (void)from_errno(errno);
    return false;
  }
  (void)file_system().closedir(dir);
  return true;
}

PortResult directory_writable(std::string_view path) {
  const std::string native = native_path(path.empty() ? std::string_view(".") : path);
  struct stat st;
  if (file_system().stat(native.c_str(), &st) != 0) return from_errno(errno);
  if (!S_ISDIR(st.st_mode)) return failure(ENOTDIR, PORT_FAILED);
  if (file_system().access(native.c_str(), W_OK | X_OK) != 0) {
    return errno == EROFS ? failure(EROFS, PORT_ACCESS_DENIED) : from_errno(errno);
  }
  return PORT_OK;
}

PortResult file_size(std::string_view path, uint64_t* size) {
  const std::string native = native_path(path);
  struct stat st;
  if (file_system().stat(native.c_str(), &st) != 0) return from_errno(errno);
  *size = static_cast<uint64_t>(st.st_size);
  return PORT_OK;
}

PortResult file_version(std::string_view path, FileVersion* version) {
  const std::string native = native_path(path);
  struct stat st;
  if (file_system().stat(native.c_str(), &st) != 0) return from_errno(errno);
  *version = version_of(st);
  return PORT_OK;
}

PortResult list_directory(std::string_view pattern, bool ignore_case, std::vector<DirEntry>* entries) {
  entries->clear();
  const std::string native = native_path(pattern);
  const size_t cut = base_name_start(native);
  std::string directory = native.substr(0, cut);
  const std::string wildcard = native.substr(cut);
  if (directory.empty()) directory = "./";
  DIR* dir = file_system().opendir(directory.c_str());
  if (dir == nullptr) return from_errno(errno);
  // A listing cut short is no listing: the entries it missed would be taken for absent. So a
  // read of the directory that fails, or a name whose status cannot be looked at (other than
  // one removed since the directory was read), fails the whole listing.
  int error = 0;
  for (;;) {
    errno = 0;
    const struct dirent* entry = file_system().readdir(dir);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (!wildcard_match(wildcard, name, ignore_case)) continue;
    // Looked up in the open directory itself: a directory of thousands of messages is
    // listed without walking its path again for each name.
    struct stat st;
    if (file_system().fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0) {
      if (errno == ENOENT) continue;  // removed since the directory was read
      error = errno;
      break;
    }
    DirEntry e;
    e.name = std::string(name);
    e.size = static_cast<uint64_t>(st.st_size);
    e.directory = S_ISDIR(st.st_mode);
    e.read_only = (st.st_mode & S_IWUSR) == 0;
    entries->push_back(std::move(e));
  }
  (void)file_system().closedir(dir);
  if (error != 0) {
    entries->clear();
    return from_errno(error);
  }
  return PORT_OK;
}

void populate_memory(void* start, size_t length) {
#if defined(MADV_POPULATE_WRITE)
  const long page = sysconf(_SC_PAGESIZE);
  if (page <= 0 || length == 0) return;
  const uintptr_t first = reinterpret_cast<uintptr_t>(start) & ~static_cast<uintptr_t>(page - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(start) + length;
  (void)file_system().madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
  (void)start;
  (void)length;
#endif
}

MemoryBlock reserve_memory(size_t length) {
  MemoryBlock block;
  block.length = length;
  if (length == 0) return block;
#if defined(MAP_ANONYMOUS)
  if (length >= LARGE_MEMORY && length <= SIZE_MAX / 2) {
    // Huge pages back only whole aligned stretches of their size: the mapping is made one huge
    // page longer than the rounded length, and what lies before and after the aligned stretch
    // is given back. A piece that cannot be given back stays mapped and untouched, which costs
    // address space and no memory.
    const size_t rounded = (length + LARGE_MEMORY - 1) & ~(LARGE_MEMORY - 1);
    const size_t span = rounded + LARGE_MEMORY;
    void* const got =
        file_system().mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (got != MAP_FAILED) {
      const uintptr_t base = reinterpret_cast<uintptr_t>(got);
      const uintptr_t aligned = (base + LARGE_MEMORY - 1) & ~static_cast<uintptr_t>(LARGE_MEMORY - 1);
      const size_t head = aligned - base;
      const size_t tail = span - head - rounded;
      if (head != 0) (void)file_system().munmap(got, head);
      if (tail != 0) (void)file_system().munmap(reinterpret_cast<void*>(aligned + rounded), tail);
#if defined(MADV_HUGEPAGE)
      // A hint: where the system keeps no huge pages for this process, 4 KB pages serve.
      (void)file_system().madvise(reinterpret_cast<void*>(aligned), rounded, MADV_HUGEPAGE);
#endif
      block.start = reinterpret_cast<char*>(aligned);
      block.mapped = rounded;
      return block;
    }
  }
#endif
  block.start = static_cast<char*>(::operator new(length));
  return block;
}

void release_memory(const MemoryBlock& block) {
  if (block.start == nullptr) return;
  if (block.mapped != 0) (void)file_system().munmap(block.start, block.mapped);
  else ::operator delete(block.start);
}

uint64_t free_memory() {
  // Read through the file calls, as every file is; the whole of it is a few kilobytes.
  File meminfo;
  if (open_file("/proc/meminfo", OPEN_READ | OPEN_NO_SHARING, SHARE_DENY_NONE, &meminfo) != PORT_OK) return 0;
  std::string line;
  while (meminfo.read_line(&line, false) == PORT_OK) {
    constexpr std::string_view KEY = "MemAvailable:";
    if (line.compare(0, KEY.size(), KEY) != 0) continue;
    uint64_t kilobytes = 0;
    bool digits = false;
    for (size_t i = KEY.size(); i < line.size(); ++i) {
      const char c = line[i];
      if (c >= '0' && c <= '9') {
        kilobytes = kilobytes * 10 + static_cast<uint64_t>(c - '0');
        digits = true;
      } else if (digits || (c != ' ' && c != '\t')) {
        break;
      }
    }
    return digits ? kilobytes * 1024 : 0;
  }
  return 0;
}

void init_time_zone() { file_system().tzset(); }

std::time_t now() {
  const std::time_t when = file_system().time(nullptr);
  if (when == static_cast<std::time_t>(-1)) {
    (void)failure(errno, PORT_FAILED);
    return EARLIEST_TIME;
  }
  return when;
}

PortResult clock_ns(int64_t* ns) {
  struct timespec t;
  if (file_system().clock_gettime(CLOCK_REALTIME, &t) != 0) return failure(errno, PORT_FAILED);
  *ns = nanoseconds(t);
  return PORT_OK;
}

std::tm local_time(std::time_t when) {
  std::tm out;
  std::memset(&out, 0, sizeof out);
  if (file_system().localtime_r(&when, &out) == nullptr) {
    (void)failure(errno, PORT_FAILED);
    std::memset(&out, 0, sizeof out);
    out.tm_mday = 1;
    out.tm_year = 80;
    out.tm_wday = 2;  // a Tuesday
  }
  return out;
}

long timezone_seconds() { return ::timezone; }

int daylight_flag() { return ::daylight ? 1 : 0; }

void sleep_ms(unsigned milliseconds) {
  struct timespec wait;
  wait.tv_sec = static_cast<time_t>(milliseconds / 1000);
  wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (file_system().nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

std::string get_environment(const char* name, bool* found) {
  const char* value = file_system().getenv(name);
  *found = value != nullptr;
  return value ? std::string(value) : std::string();
}

void write_stdout(std::string_view text) {
  // Written at once, as a whole, through the file calls: nothing is held in a buffer that an
  // exit could lose. A screen that takes nothing more is given up on: the log keeps the text.
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t w = file_system().write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    done += static_cast<size_t>(w);
  }
}

}  // namespace port

#endif  // !defined(_WIN32)
