/*
 * Every override first goes through record(), which logs and counts the call, may end or stop the
 * process there, and picks a matching fault; after that the base class makes the real call, unless
 * a fault answers in its place. `paths_` ties descriptors to the paths they were opened by, so
 * that calls on a descriptor can be matched by path too. Once a POWER_CUT is armed, the overrides
 * also feed a Durability: names and contents are noted before a change, syncs after they succeed.
 * end_now() has it put the disk back before the process exits. This bookkeeping uses the global
 * `::` functions, so it is neither recorded nor counted.
 */
#include "tests/faulty_file_system.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace test {

namespace {

// Serves both ways: read_descriptor() builds such a path to open a file again, and
// FaultyFileSystem::open() recognises one by this prefix.
constexpr std::string_view OPEN_FILE = "/proc/self/fd/";

// The bytes of a file open for reading, from its start, read without moving its position.
std::string read_from(int fd) {
  std::string out;
  char piece[8192];
  for (off_t at = 0;;) {
    const ssize_t r = ::pread(fd, piece, sizeof piece, at);
    if (r < 0 && errno == EINTR) continue;
    // Zero is the end of the file; an error ends the loop as well and gives what was read until
    // then.
    if (r <= 0) break;
    out.append(piece, static_cast<size_t>(r));
    at += r;
  }
  return out;
}

// The bytes of an open file, which may be open for writing only: read through a new open of
// it.
std::string read_descriptor(int fd) {
  // Opening the /proc entry makes a new open file with its own access mode, so a write-only
  // descriptor is no obstacle, and it works for a file whose name is already removed.
  const std::string self = std::string(OPEN_FILE) + std::to_string(fd);
  const int reader = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
  if (reader < 0) return read_from(fd);
  std::string out = read_from(reader);
  ::close(reader);
  return out;
}

std::string read_path(const std::string& path) {
  // O_NOFOLLOW makes a symbolic link as the last part fail, so its target is never taken for the
  // file. The "" given then looks the same as an empty file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return "";
  std::string out = read_from(fd);
  ::close(fd);
  return out;
}

// The path of a directory with every link and `.` resolved, or "" when it is not there.
std::string real_directory(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

}  // namespace

// What a power cut goes back to: the files the process touched ("objects", one for each
// inode, told apart from a later file that gets the same inode number) with their durable
// content, and the names it touched with the object that each durably names.
struct FaultyFileSystem::Durability {
  // What a name names.
  static constexpr int NONE = -1;       // nothing
  // The markers are negative because 0 and above is an index into `objects`; synced_all() tests
  // for `>= 0` to tell a file.
  static constexpr int DIRECTORY = -2;  // a directory
  static constexpr int OTHER = -3;      // something else (a symbolic link): left alone

  struct Object {
    std::optional<std::string> content;  // durable content; none: created, never synced
    mode_t mode = 0644;
  };
  struct Name {
    std::string directory;  // the directory that holds the name
    int durable = NONE;     // what the name durably names
  };

  // Only ever appended to, so an index stays valid for good. A reference does not: adding an
  // object may move the vector's elements.
  std::vector<Object> objects;
  std::map<std::pair<dev_t, ino_t>, int> by_inode;  // the object that has the inode now
  // The order of the map matters to restore(): a directory's path is a prefix of the paths in it
  // and so sorts before them.
  std::map<std::string, Name> names;                // by resolved path
  std::map<int, int> files;                         // open descriptor -> object
  std::map<int, std::string> directories;           // open descriptor -> resolved directory

  // The resolved path of a name: its directory resolved, its last part as it is. False when
  // the directory is not there (the call fails then, and touches nothing).
  static bool resolve(const std::string& path, std::string* name, std::string* directory) {
    // With the working directory /tmp, "sub/a" splits into "sub" and "a" and gives the name
    // "/tmp/sub/a"; "a" alone has the parent "." and gives "/tmp/a"; "/a" has the parent "/" and
    // stays "/a". A path that ends in a slash has an empty last part and is refused.
    const size_t slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    *directory = real_directory(parent);
    if (directory->empty() || last.empty() || last == "." || last == "..") return false;
    *name = (*directory == "/" ? "" : *directory) + "/" + last;
    return true;
  }

  int add_object(std::optional<std::string> content, mode_t mode) {
    objects.push_back({std::move(content), mode});
    return static_cast<int>(objects.size()) - 1;
  }

  // The object of a file; one met for the first time is taken as durable as it stands.
  int object_of(const struct stat& st, int fd, const std::string& path) {
    // Device and inode together identify a file, so two hard links lead to the same object.
    const auto key = std::make_pair(st.st_dev, st.st_ino);
    const auto known = by_inode.find(key);
    if (known != by_inode.end()) return known->second;
    // A descriptor is preferred to the path, since it reaches the file whatever its name is now;
    // `path` is used only when `fd` is negative.
    const int id = add_object(fd >= 0 ? read_descriptor(fd) : read_path(path), st.st_mode & 07777);
    by_inode[key] = id;
    return id;
  }

  // What the resolved name names now.
  int current(const std::string& name) {
    struct stat st;
    // lstat, not stat: a symbolic link must come out as OTHER and not as the file it points to.
    if (::lstat(name.c_str(), &st) != 0) return NONE;
    if (S_ISDIR(st.st_mode)) return DIRECTORY;
    if (!S_ISREG(st.st_mode)) return OTHER;
    // This may add an object, so do not hold a reference into `objects` across a call of
    // current().
    return object_of(st, -1, name);
  }

  // Before a call that may change the name: one touched for the first time is durable as it
  // stands, or absent when `was_absent` (the call that made it is done already).
  void touch(const std::string& path, bool was_absent = false) {
    std::string name, directory;
    if (!resolve(path, &name, &directory)) return;
    // Only the first touch takes the state as it stands; after that the durable side of a name
    // moves through commits alone. Taking it again here would make unsynced changes durable.
    if (names.count(name) != 0) return;
    // With `was_absent` the name is not looked at: current() would find the new file and register
    // its content as durable.
    names[name] = {directory, was_absent ? NONE : current(name)};
  }

  // After an open that gave `fd`; `created`: the open made the file.
  void opened(int fd, const std::string& path, bool created) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      // Resolved the same way as the directory in Name, because commit_directory() compares the
      // two as strings.
      directories[fd] = real_directory(path);
      return;
    }
    if (!S_ISREG(st.st_mode)) return;
    if (created) {
      // object_of() must not be asked here: the system may have given the new file the inode
      // number of a removed one, and the lookup would return the old file's object. The new object
      // replaces that entry in `by_inode`, while names that durably mean the old file keep its
      // index.
      const int id = add_object(std::nullopt, st.st_mode & 07777);
      by_inode[std::make_pair(st.st_dev, st.st_ino)] = id;
      files[fd] = id;
    } else {
      files[fd] = object_of(st, fd, path);
    }
  }

  // Before a change through `fd`: a file opened before the cut was armed is known from now.
  void before_change(int fd) {
    if (files.count(fd) != 0) return;
    struct stat st;
    // The content is read here, so this has to run before the write or cut; afterwards the changed
    // bytes would pass for durable. The path can be empty because object_of() reads through `fd`.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) files[fd] = object_of(st, fd, "");
  }

  // Takes the file's present content and permissions as durable. A descriptor of anything but a
  // regular file has no object, and nothing happens.
  void commit_file(int fd) {
    before_change(fd);
    const auto file = files.find(fd);
    if (file == files.end()) return;
    struct stat st;
    // Taken after before_change(), which may add an object and so move the vector.
    Object& object = objects[file->second];
    object.content = read_descriptor(fd);
    if (::fstat(fd, &st) == 0) object.mode = st.st_mode & 07777;
  }

  // Makes the names directly in `directory` durable as they stand, those now absent included.
  // Names in its subdirectories have another `directory` and are not affected, and no known file's
  // content is committed.
  void commit_directory(const std::string& directory) {
    for (auto& [name, entry] : names) {
      if (entry.directory == directory) entry.durable = current(name);
    }
  }

  // After an fsync of `fd`.
  void synced(int fd) {
    const auto directory = directories.find(fd);
    if (directory != directories.end()) commit_directory(directory->second);
    else commit_file(fd);
  }

  // After a commit of the whole file system.
  void synced_all() {
    for (auto& [name, entry] : names) {
      entry.durable = current(name);
      if (entry.durable >= 0) {
        Object& object = objects[entry.durable];
        object.content = read_path(name);
        struct stat st;
        if (::stat(name.c_str(), &st) == 0) object.mode = st.st_mode & 07777;
      }
    }
    // A file can be open under no touched name, for instance after an unlink, so the open ones are
    // committed through their descriptors as well.
    for (const auto& [fd, id] : files) commit_file(fd);
  }

  // The system hands out descriptor numbers again, so an entry left behind would tie the next file
  // with this number to the old object. The object itself stays, since names may still refer to
  // it.
  void closed(int fd) {
    files.erase(fd);
    directories.erase(fd);
  }

  // Puts every touched name back to what it durably names, with the durable content.
  void restore() {
    std::vector<std::string> gone_directories;
    for (const auto& [name, entry] : names) {
      const int now = current(name);
      if (entry.durable == OTHER || now == OTHER) continue;
      if (entry.durable == NONE) {
        // Left for the end, so that files which the loop puts back inside such a directory go with
        // it.
        if (now == DIRECTORY) gone_directories.push_back(name);
        else if (now != NONE) ::unlink(name.c_str());
        continue;
      }
      // A removed directory is made again before the names inside it are reached, as they sort
      // after it.
      if (entry.durable == DIRECTORY) {
        if (now != DIRECTORY) {
          if (now != NONE) ::unlink(name.c_str());
          ::mkdir(name.c_str(), 0777);
        }
        continue;
      }
      // Say "cfg" held "A" as object 0 and a temporary file with "B", object 1, was renamed over
      // it with no fsync of the directory. Then `now` is 1 and `durable` is 0: the new file is
      // unlinked and "A" is written under "cfg". The temporary name is durably NONE and already
      // absent, so nothing is done for it.
      const Object& object = objects[entry.durable];
      // A file created and never synced has no content; where its name is durable it comes back
      // empty.
      const std::string content = object.content.value_or("");
      if (now == entry.durable && read_path(name) == content) continue;
      std::error_code error;
      if (now == DIRECTORY) std::filesystem::remove_all(name, error);
      else if (now != NONE) ::unlink(name.c_str());
      // The old name is unlinked and a new file made, rather than the old one rewritten, because
      // another name may share that inode and must keep its own durable content. The real
      // permissions come from the fchmod below, which the umask does not reduce as it would the
      // mode given here.
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) continue;  // its directory is gone as well
      for (size_t done = 0; done < content.size();) {
        // One write may take only part of the content, so the loop goes on from `done`.
        const ssize_t w = ::write(fd, content.data() + done, content.size() - done);
        if (w <= 0) break;
        done += static_cast<size_t>(w);
      }
      ::fchmod(fd, object.mode);
      ::close(fd);
    }
    for (const std::string& directory : gone_directories) {
      std::error_code error;
      std::filesystem::remove_all(directory, error);
    }
  }
};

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
    case CALL_GET_LOCK: return "get_lock";
    case CALL_SEEK: return "seek";
    case CALL_STAT: return "stat";
    case CALL_LSTAT: return "lstat";
    case CALL_FSTAT: return "fstat";
    case CALL_FSTATAT: return "fstatat";
    case CALL_ACCESS: return "access";
    case CALL_READLINK: return "readlink";
    case CALL_CHMOD: return "chmod";
    case CALL_UMASK: return "umask";
    case CALL_OPENDIR: return "opendir";
    case CALL_READDIR: return "readdir";
    case CALL_CLOSEDIR: return "closedir";
    case CALL_TIME: return "time";
    case CALL_CLOCK: return "clock";
    case CALL_LOCALTIME: return "localtime";
    case CALL_TZSET: return "tzset";
    case CALL_SLEEP: return "sleep";
    case CALL_GETENV: return "getenv";
    case CALL_MADVISE: return "madvise";
    case CALL_MMAP: return "mmap";
    case CALL_MUNMAP: return "munmap";
    case CALL_SCREEN: return "screen";
  }
  // Reached only by a value that is no FileCall constant, as every constant has its case above.
  return "?";
}

bool changes_files(FileCall call) {
  switch (call) {
    case CALL_OPEN:
    case CALL_WRITE:
    case CALL_SYNC:
    case CALL_SYNC_FS:
    case CALL_TRUNCATE:
    case CALL_RENAME:
    case CALL_LINK:
    case CALL_REMOVE:
    case CALL_MKDIR:
    case CALL_TEMP:
    case CALL_CHMOD: return true;
    // A new kind of call counts as harmless until it is added to the list above.
    default: return false;
  }
}

FaultyFileSystem::FaultyFileSystem() { port::set_file_system(this); }

// Passes null and not an earlier file system, as none is remembered.
FaultyFileSystem::~FaultyFileSystem() { port::set_file_system(nullptr); }

void FaultyFileSystem::fail(FileCall call, int error, const std::string& path_part, int skip, int times) {
  // Faults are tried in the order they were added, and the first that fires decides the call.
  faults_.push_back({call, error, path_part, skip, times});
}

void FaultyFileSystem::fill_after(const std::string& path_part, size_t budget, int error) {
  fills_.push_back({path_part, budget, error});
}

void FaultyFileSystem::report_times(const std::string& path_part, int64_t ns) {
  times_.emplace_back(path_part, ns);
}

void FaultyFileSystem::put_times(const std::string& path, struct stat* st) const {
  for (const auto& [part, ns] : times_) {
    if (path.find(part) == std::string::npos) continue;
    // For example, 1500000000 ns becomes 1 second and 500000000 nanoseconds. The access time is
    // left as the system gave it.
    st->st_mtim.tv_sec = st->st_ctim.tv_sec = static_cast<time_t>(ns / 1000000000);
    st->st_mtim.tv_nsec = st->st_ctim.tv_nsec = static_cast<long>(ns % 1000000000);
    return;
  }
}

// The recorded calls, the count and an armed end_at() or stop_at() all stay.
void FaultyFileSystem::heal() {
  faults_.clear();
  fills_.clear();
  times_.clear();
}

void FaultyFileSystem::end_at(size_t call, EndMode mode) {
  // The count is not started again here, so a number that has been passed already does not end the
  // process unless restart_count() follows.
  end_call_ = call;
  end_mode_ = mode;
  // A second POWER_CUT keeps the Durability that exists, and with it the state first taken as
  // durable.
  if (mode == POWER_CUT && !durability_) {
    durability_ = std::make_unique<Durability>();
    // The files open now are known from the start.
    for (const auto& [fd, path] : paths_) durability_->opened(fd, path, false);
  }
}

void FaultyFileSystem::end_now() {
  // An armed Durability is not enough: after a later end_at() with KILL the files stay as written.
  // The _exit below runs no destructors or exit handlers and flushes no stdio buffers, as in a
  // real kill.
  if (end_mode_ == POWER_CUT && durability_) durability_->restore();
  ::_exit(ENDED_STATUS);
}

std::vector<RecordedCall> FaultyFileSystem::calls_of(FileCall call) const {
  // A copy, so it stays valid while further calls are recorded, unlike the reference that calls()
  // gives.
  std::vector<RecordedCall> out;
  for (const RecordedCall& c : calls_) {
    if (c.call == call) out.push_back(c);
  }
  return out;
}

bool FaultyFileSystem::record(FileCall call, const std::string& path, const std::string& to) {
  // Comes first, so that `calls_.back()` is this call for the stop condition, for the faults below
  // and for the writes that run out of budget.
  calls_.push_back({call, path, to, false});
  // Counted before it is made: with end_at(3) two calls take effect and the third does not. Calls
  // that a fault will fail count too. As the count is at least 1 here, an `end_call_` of 0 never
  // matches.
  if (++counted_ == end_call_) end_now();
  if (stop_when_ && stop_when_(calls_.back())) {
    // Cleared before the stop, so that it happens once; the call continues from here after
    // SIGCONT.
    stop_when_ = nullptr;
    ::raise(SIGSTOP);
  }
  for (Fault& fault : faults_) {
    if (fault.call != call) continue;
    // Either name of a rename or link may match. Calls recorded with an empty path, such as the
    // clock or mmap, match only a fault whose `path_part` is empty.
    if (!fault.path_part.empty() && path.find(fault.path_part) == std::string::npos &&
        to.find(fault.path_part) == std::string::npos) {
      continue;
    }
    // A call that one fault skips is still offered to the later ones; a call that a fault fails is
    // not, so it uses up none of their skips.
    if (fault.skip > 0) {
      --fault.skip;
      continue;
    }
    if (fault.times < 0) continue;  // used up
    // With skip 1 and times 2, the first matching call passes, the second fails and leaves 1, the
    // third fails and sets -1, and the fourth passes. The -1 is needed because 0 stands for a
    // fault without end.
    if (fault.times > 0 && --fault.times == 0) fault.times = -1;
    calls_.back().failed = true;
    errno = fault.error;
    return true;
  }
  return false;
}

// Gives the path as it was at the open, even if the file has been renamed since, or "" for a
// descriptor not opened here.
std::string FaultyFileSystem::path_of(int fd) const {
  const auto it = paths_.find(fd);
  return it == paths_.end() ? std::string() : it->second;
}

int FaultyFileSystem::open(const char* path, int flags, mode_t mode) {
  // A new open of a file open already (the way a view opens it) goes by that file's path.
  std::string name = path;
  const bool reopen = name.starts_with(OPEN_FILE);
  if (reopen) {
    // "/proc/self/fd/5" is looked up as descriptor 5. If that is unknown, the /proc path itself is
    // recorded.
    const auto known = paths_.find(std::atoi(name.c_str() + OPEN_FILE.size()));
    if (known != paths_.end()) name = known->second;
  }
  if (record(CALL_OPEN, name)) return -1;
  struct stat before;
  // Has to be asked before the open, which may create the file.
  const bool existed = reopen || ::lstat(path, &before) == 0;
  // Before the open as well, since O_TRUNC would empty the file before its durable content was
  // read. A /proc path is no name to put back, so a reopen touches none.
  if (durability_ && !reopen) durability_->touch(path);
  const int fd = FileSystem::open(path, flags, mode);
  if (fd >= 0) paths_[fd] = name;
  if (fd >= 0 && durability_) durability_->opened(fd, path, !existed);
  return fd;
}

int FaultyFileSystem::close(int fd) {
  // A fault set for a close marks the record as failed, but the descriptor is closed all the same
  // and the caller gets the real result.
  record(CALL_CLOSE, path_of(fd));  // a close always closes
  // Forgotten before the system can give the same number to another open.
  paths_.erase(fd);
  if (durability_) durability_->closed(fd);
  return FileSystem::close(fd);
}

ssize_t FaultyFileSystem::read(int fd, void* buffer, size_t n) {
  if (record(CALL_READ, path_of(fd))) return -1;
  return FileSystem::read(fd, buffer, n);
}

FaultyFileSystem::Fill* FaultyFileSystem::fill_of(const std::string& path) {
  for (Fill& fill : fills_) {
    // Points into `fills_`, so it holds only until fill_after() or heal() changes that list.
    if (path.find(fill.path_part) != std::string::npos) return &fill;
  }
  return nullptr;
}

ssize_t FaultyFileSystem::write(int fd, const void* data, size_t n) {
  const std::string path = path_of(fd);
  // Once an open here has given descriptor 1 or 2, writes to it count as file writes.
  if ((fd == STDOUT_FILENO || fd == STDERR_FILENO) && paths_.count(fd) == 0) {
    if (record(CALL_SCREEN, "")) return -1;
    return FileSystem::write(fd, data, n);
  }
  if (record(CALL_WRITE, path)) return -1;
  if (durability_) durability_->before_change(fd);
  Fill* fill = fill_of(path);
  if (fill == nullptr) return FileSystem::write(fd, data, n);
  if (fill->budget == 0) {
    // record() let the call pass, so the failure is noted here; nothing has been recorded in
    // between, so the last entry is still this call.
    calls_.back().failed = true;
    errno = fill->error;
    return -1;
  }
  // With a budget of 10 and writes of 8 bytes, the first puts 8, the second 2, and the third fails
  // with the set error.
  if (n > fill->budget) n = fill->budget;
  const ssize_t done = FileSystem::write(fd, data, n);
  // Only what was really written is taken off, as the system may write less than asked.
  if (done > 0) fill->budget -= static_cast<size_t>(done);
  return done;
}

ssize_t FaultyFileSystem::pwritev(int fd, const struct iovec* pieces, int count, off_t offset) {
  const std::string path = path_of(fd);
  if (record(CALL_WRITE, path)) return -1;
  if (durability_) durability_->before_change(fd);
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
    // With 6 bytes left and three pieces of 4, the pieces become 4 and 2, and the third is
    // dropped. The cut is made on a copy, as the caller's array is const.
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
  const int result = FileSystem::fsync(fd);
  // A sync that failed, by a fault or for real, leaves the durable state as it was.
  if (result == 0 && durability_) durability_->synced(fd);
  return result;
}

int FaultyFileSystem::sync_file_system(int fd) {
  if (record(CALL_SYNC_FS, path_of(fd))) return -1;
  const int result = FileSystem::sync_file_system(fd);
  if (result == 0 && durability_) durability_->synced_all();
  return result;
}

int FaultyFileSystem::ftruncate(int fd, off_t length) {
  if (record(CALL_TRUNCATE, path_of(fd))) return -1;
  // Reads the whole file before the cut takes its end away.
  if (durability_) durability_->before_change(fd);
  return FileSystem::ftruncate(fd, length);
}

int FaultyFileSystem::rename(const char* from, const char* to) {
  if (record(CALL_RENAME, from, to)) return -1;
  // Both names are noted before the rename: `from` is about to vanish, and the old file at `to`
  // could no longer be read by that name.
  if (durability_) {
    durability_->touch(from);
    durability_->touch(to);
  }
  return FileSystem::rename(from, to);
}

int FaultyFileSystem::link(const char* from, const char* to) {
  if (record(CALL_LINK, from, to)) return -1;
  if (durability_) {
    durability_->touch(from);
    durability_->touch(to);
  }
  return FileSystem::link(from, to);
}

int FaultyFileSystem::unlink(const char* path) {
  if (record(CALL_REMOVE, path)) return -1;
  // The content must be read while the name still leads to it; restore() writes the file anew from
  // that copy.
  if (durability_) durability_->touch(path);
  return FileSystem::unlink(path);
}

int FaultyFileSystem::mkdir(const char* path, mode_t mode) {
  if (record(CALL_MKDIR, path)) return -1;
  if (durability_) durability_->touch(path);
  return FileSystem::mkdir(path, mode);
}

int FaultyFileSystem::make_temp(char* pattern, int flags) {
  // A fault is matched against the pattern as passed in, while `paths_` below takes it as it
  // stands after the call.
  if (record(CALL_TEMP, pattern)) return -1;
  const int fd = FileSystem::make_temp(pattern, flags);
  if (fd >= 0) paths_[fd] = pattern;
  if (fd >= 0 && durability_) {
    durability_->touch(pattern, true);  // the name was free: the call made the file
    durability_->opened(fd, pattern, true);
  }
  return fd;
}

int FaultyFileSystem::lock(int fd, short type, off_t start, off_t length) {
  if (record(CALL_LOCK, path_of(fd))) return -1;
  return FileSystem::lock(fd, type, start, length);
}

int FaultyFileSystem::get_lock(int fd, struct flock* lock) {
  if (record(CALL_GET_LOCK, path_of(fd))) return -1;
  return FileSystem::get_lock(fd, lock);
}

off_t FaultyFileSystem::lseek(int fd, off_t offset, int whence) {
  if (record(CALL_SEEK, path_of(fd))) return -1;
  return FileSystem::lseek(fd, offset, whence);
}

int FaultyFileSystem::fstat(int fd, struct stat* st) {
  const std::string name = path_of(fd);
  if (record(CALL_FSTAT, name)) return -1;
  const int result = FileSystem::fstat(fd, st);
  // Set only after a success, as `st` holds nothing valid otherwise.
  if (result == 0) put_times(name, st);
  return result;
}

int FaultyFileSystem::stat(const char* path, struct stat* st) {
  const std::string name = std::string(path);
  if (record(CALL_STAT, name)) return -1;
  const int result = FileSystem::stat(path, st);
  if (result == 0) put_times(name, st);
  return result;
}

int FaultyFileSystem::lstat(const char* path, struct stat* st) {
  const std::string name = std::string(path);
  if (record(CALL_LSTAT, name)) return -1;
  const int result = FileSystem::lstat(path, st);
  if (result == 0) put_times(name, st);
  return result;
}

int FaultyFileSystem::fstatat(int dir_fd, const char* name, struct stat* st, int flags) {
  // A directory opened as "saves" and the name "a" give "saves/a"; an unknown descriptor gives
  // "/a".
  const std::string path = path_of(dir_fd) + "/" + name;
  if (record(CALL_FSTATAT, path)) return -1;
  const int result = FileSystem::fstatat(dir_fd, name, st, flags);
  if (result == 0) put_times(path, st);
  return result;
}

int FaultyFileSystem::access(const char* path, int mode) {
  if (record(CALL_ACCESS, path)) return -1;
  return FileSystem::access(path, mode);
}

ssize_t FaultyFileSystem::readlink(const char* path, char* buffer, size_t size) {
  if (record(CALL_READLINK, path)) return -1;
  return FileSystem::readlink(path, buffer, size);
}

int FaultyFileSystem::fchmod(int fd, mode_t mode) {
  if (record(CALL_CHMOD, path_of(fd))) return -1;
  return FileSystem::fchmod(fd, mode);
}

mode_t FaultyFileSystem::umask(mode_t mask) {
  (void)record(CALL_UMASK, "");  // umask cannot fail
  return FileSystem::umask(mask);
}

DIR* FaultyFileSystem::opendir(const char* path) {
  if (record(CALL_OPENDIR, path)) return nullptr;
  DIR* dir = FileSystem::opendir(path);
  if (dir != nullptr) {
    listings_[dir] = path;
    // The listing's own descriptor is entered too, so that an fstatat() through it is recorded
    // with the directory's path.
    paths_[::dirfd(dir)] = path;
  }
  return dir;
}

struct dirent* FaultyFileSystem::readdir(DIR* dir) {
  const auto listing = listings_.find(dir);
  // errno is what tells this null from the one that ends a listing.
  if (record(CALL_READDIR, listing == listings_.end() ? std::string() : listing->second)) return nullptr;
  return FileSystem::readdir(dir);
}

int FaultyFileSystem::closedir(DIR* dir) {
  const auto listing = listings_.find(dir);
  record(CALL_CLOSEDIR, listing == listings_.end() ? std::string() : listing->second);  // it always closes
  if (listing != listings_.end()) listings_.erase(listing);
  // dirfd() needs the listing still open, so this comes before the real closedir.
  paths_.erase(::dirfd(dir));
  return FileSystem::closedir(dir);
}

time_t FaultyFileSystem::time(time_t* out) {
  // A fault returns before the real call, so `out` is not written; the same holds for the clock
  // and the sleep below.
  if (record(CALL_TIME, "")) return static_cast<time_t>(-1);
  return FileSystem::time(out);
}

int FaultyFileSystem::clock_gettime(clockid_t clock, struct timespec* out) {
  if (record(CALL_CLOCK, "")) return -1;
  return FileSystem::clock_gettime(clock, out);
}

struct tm* FaultyFileSystem::localtime_r(const time_t* when, struct tm* out) {
  if (record(CALL_LOCALTIME, "")) return nullptr;
  return FileSystem::localtime_r(when, out);
}

void FaultyFileSystem::tzset() {
  (void)record(CALL_TZSET, "");  // tzset cannot fail
  FileSystem::tzset();
}

int FaultyFileSystem::nanosleep(const struct timespec* wait, struct timespec* left) {
  if (record(CALL_SLEEP, "")) return -1;
  return FileSystem::nanosleep(wait, left);
}

const char* FaultyFileSystem::getenv(const char* name) {
  if (record(CALL_GETENV, name)) return nullptr;
  return FileSystem::getenv(name);
}

int FaultyFileSystem::madvise(void* start, size_t length, int advice) {
  if (record(CALL_MADVISE, "")) return -1;
  return FileSystem::madvise(start, length, advice);
}

void* FaultyFileSystem::mmap(void* start, size_t length, int protection, int flags, int fd, off_t offset) {
  // mmap reports failure with MAP_FAILED, not null.
  if (record(CALL_MMAP, "")) return MAP_FAILED;
  return FileSystem::mmap(start, length, protection, flags, fd, offset);
}

int FaultyFileSystem::munmap(void* start, size_t length) {
  (void)record(CALL_MUNMAP, "");
  return FileSystem::munmap(start, length);
}

}  // namespace test
