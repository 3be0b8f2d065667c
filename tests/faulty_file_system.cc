#include "tests/faulty_file_system.h"

#include <errno.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace test {

const char* call_name(FileCall call) {
  switch (call) {
    case CALL_OPEN: return "open";
    case CALL_CLOSE: return "close";
    case CALL_READ: return "read";
    case CALL_WRITE: return "write";
    case CALL_SYNC: return "sync";
    case CALL_SYNC_FS: return "sync_fs";
    case CALL_TRUNCATE: return "truncate";
    case CALL_RENAME: return "rename";
    case CALL_LINK: return "link";
    case CALL_REMOVE: return "remove";
    case CALL_MKDIR: return "mkdir";
    case CALL_TEMP: return "temp";
    case CALL_LOCK: return "lock";
    case CALL_MAP: return "map";
  }
  return "?";
}

FaultyFileSystem::FaultyFileSystem() { port::set_file_system(this); }

FaultyFileSystem::~FaultyFileSystem() { port::set_file_system(nullptr); }

void FaultyFileSystem::fail(FileCall call, int error, const std::string& path_part, int skip, int times) {
  faults_.push_back({call, error, path_part, skip, times});
}

void FaultyFileSystem::fill_after(const std::string& path_part, size_t budget, int error) {
  fills_.push_back({path_part, budget, error});
}

void FaultyFileSystem::heal() {
  faults_.clear();
  fills_.clear();
}

std::vector<RecordedCall> FaultyFileSystem::calls_of(FileCall call) const {
  std::vector<RecordedCall> out;
  for (const RecordedCall& c : calls_) {
    if (c.call == call) out.push_back(c);
  }
  return out;
}

bool FaultyFileSystem::record(FileCall call, const std::string& path, const std::string& to) {
  calls_.push_back({call, path, to, false});
  for (Fault& fault : faults_) {
    if (fault.call != call) continue;
    if (!fault.path_part.empty() && path.find(fault.path_part) == std::string::npos &&
        to.find(fault.path_part) == std::string::npos) {
      continue;
    }
    if (fault.skip > 0) {
      --fault.skip;
      continue;
    }
    if (fault.times < 0) continue;  // used up
    if (fault.times > 0 && --fault.times == 0) fault.times = -1;
    calls_.back().failed = true;
    errno = fault.error;
    return true;
  }
  return false;
}

std::string FaultyFileSystem::path_of(int fd) const {
  const auto it = paths_.find(fd);
  return it == paths_.end() ? std::string() : it->second;
}

int FaultyFileSystem::open(const char* path, int flags, mode_t mode) {
  // A new open of a file open already (the way a view opens it) goes by that file's path.
  std::string name = path;
  constexpr std::string_view OPEN_FILE = "/proc/self/fd/";
  if (name.starts_with(OPEN_FILE)) {
    const auto known = paths_.find(std::atoi(name.c_str() + OPEN_FILE.size()));
    if (known != paths_.end()) name = known->second;
  }
  if (record(CALL_OPEN, name)) return -1;
  const int fd = FileSystem::open(path, flags, mode);
  if (fd >= 0) paths_[fd] = name;
  return fd;
}

int FaultyFileSystem::close(int fd) {
  record(CALL_CLOSE, path_of(fd));  // a close always closes
  paths_.erase(fd);
  return FileSystem::close(fd);
}

ssize_t FaultyFileSystem::read(int fd, void* buffer, size_t n) {
  if (record(CALL_READ, path_of(fd))) return -1;
  return FileSystem::read(fd, buffer, n);
}

FaultyFileSystem::Fill* FaultyFileSystem::fill_of(const std::string& path) {
  for (Fill& fill : fills_) {
    if (path.find(fill.path_part) != std::string::npos) return &fill;
  }
  return nullptr;
}

ssize_t FaultyFileSystem::write(int fd, const void* data, size_t n) {
  const std::string path = path_of(fd);
  if (record(CALL_WRITE, path)) return -1;
  Fill* fill = fill_of(path);
  if (fill == nullptr) return FileSystem::write(fd, data, n);
  if (fill->budget == 0) {
    calls_.back().failed = true;
    errno = fill->error;
    return -1;
  }
  if (n > fill->budget) n = fill->budget;
  const ssize_t done = FileSystem::write(fd, data, n);
  if (done > 0) fill->budget -= static_cast<size_t>(done);
  return done;
}

ssize_t FaultyFileSystem::pwritev(int fd, const struct iovec* pieces, int count, off_t offset) {
  const std::string path = path_of(fd);
  if (record(CALL_WRITE, path)) return -1;
  Fill* fill = fill_of(path);
  if (fill == nullptr) return FileSystem::pwritev(fd, pieces, count, offset);
  if (fill->budget == 0) {
    calls_.back().failed = true;
    errno = fill->error;
    return -1;
  }
  // The pieces as far as the budget goes: the last one cut where it runs out.
  std::vector<iovec> fitting;
  size_t room = fill->budget;
  for (int i = 0; i < count && room > 0; ++i) {
    iovec piece = pieces[i];
    piece.iov_len = std::min(piece.iov_len, room);
    room -= piece.iov_len;
    fitting.push_back(piece);
  }
  const ssize_t done = FileSystem::pwritev(fd, fitting.data(), static_cast<int>(fitting.size()), offset);
  if (done > 0) fill->budget -= static_cast<size_t>(done);
  return done;
}

int FaultyFileSystem::fsync(int fd) {
  if (record(CALL_SYNC, path_of(fd))) return -1;
  return FileSystem::fsync(fd);
}

int FaultyFileSystem::sync_file_system(int fd) {
  if (record(CALL_SYNC_FS, path_of(fd))) return -1;
  return FileSystem::sync_file_system(fd);
}

int FaultyFileSystem::ftruncate(int fd, off_t length) {
  if (record(CALL_TRUNCATE, path_of(fd))) return -1;
  return FileSystem::ftruncate(fd, length);
}

int FaultyFileSystem::rename(const char* from, const char* to) {
  if (record(CALL_RENAME, from, to)) return -1;
  return FileSystem::rename(from, to);
}

int FaultyFileSystem::link(const char* from, const char* to) {
  if (record(CALL_LINK, from, to)) return -1;
  return FileSystem::link(from, to);
}

int FaultyFileSystem::unlink(const char* path) {
  if (record(CALL_REMOVE, path)) return -1;
  return FileSystem::unlink(path);
}

int FaultyFileSystem::mkdir(const char* path, mode_t mode) {
  if (record(CALL_MKDIR, path)) return -1;
  return FileSystem::mkdir(path, mode);
}

int FaultyFileSystem::make_temp(char* pattern, int flags) {
  if (record(CALL_TEMP, pattern)) return -1;
  const int fd = FileSystem::make_temp(pattern, flags);
  if (fd >= 0) paths_[fd] = pattern;
  return fd;
}

int FaultyFileSystem::lock(int fd, short type, off_t start, off_t length) {
  if (record(CALL_LOCK, path_of(fd))) return -1;
  return FileSystem::lock(fd, type, start, length);
}

void* FaultyFileSystem::map(int fd, size_t length) {
  if (record(CALL_MAP, path_of(fd))) return MAP_FAILED;
  return FileSystem::map(fd, length);
}

}  // namespace test
