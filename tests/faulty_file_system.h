// A file system for tests that records the calls of the platform layer (every call it makes
// of the operating system) and fails the ones it is told to, with the error it is told to give. Everything it does not fail it
// passes to the operating system, so the files are real.
//
//   test::FaultyFileSystem fs;          // installed while it lives
//   fs.fail(test::CALL_WRITE, ENOSPC, "SQUISH.CFG");
//   ...                                 // the first write to a file whose path holds
//                                       // "SQUISH.CFG" fails with ENOSPC
//
// It can also end the process at a chosen call, as a crash would, before that call takes
// effect (use it in a forked child: see tests/child_run.h):
//
//   fs.end_at(17, test::POWER_CUT);     // the 17th call since the install ends the process
//
// KILL ends the process at once (_exit). Every write made until then stays, as after a
// SIGKILL: the system's page cache keeps what the process wrote.
//
// POWER_CUT first puts every file and directory name that the process touched back to its
// durable state, the state a disk would show after losing power, and then ends the process.
// The model, kept simple on purpose:
//   - A file's content is durable as it was at its last fsync, or at the last commit of the
//     whole file system (sync_file_system); without either, as it was when the process first
//     touched the file. A file that the process created and never synced has no durable
//     content: it vanishes with its name, or stays empty where its name is durable.
//   - A name (a directory entry) is durable as it was at the last fsync of its directory, or
//     at the last commit of the whole file system; without either, as it was when the process
//     first touched it. So a rename, link, unlink, mkdir or creation that no fsync of its
//     directory followed is undone: the old file is back under the name a rename took, a new
//     name is gone, a removed one is back with its durable content. A new directory that is
//     not durable goes with everything in it.
//   - An fsync of a file does not make its name durable, and an fsync of a directory does not
//     make the content of its files durable.
//   - A commit of the whole file system makes every file and name durable as it stands (all
//     the files a test uses are on one file system).
// Files are followed by their inode, so a file keeps its content through renames and links;
// the model tells apart a new file from an old one that had the same inode number. At the
// cut each name gets a file of its own with its durable content (two names that shared one
// file durably get two files with that content). Only the names that the process touched
// through the seam count, from the moment end_at was called: names it never touched stay as
// they are. Files are read whole when first touched, so keep them small.
// A real disk may also keep some of what was not synced (the system writes dirty pages back
// on its own); this model keeps none of it, so it gives the state as of the last commits, not
// the mixes of synced and unsynced changes that such a write-back can leave.
#ifndef TARQUEL_TESTS_FAULTY_FILE_SYSTEM_H_
#define TARQUEL_TESTS_FAULTY_FILE_SYSTEM_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "port/file_system.h"

namespace test {

enum FileCall {
  CALL_OPEN,
  CALL_CLOSE,
  CALL_READ,
  CALL_WRITE,  // a plain write, and a positioned gathered one (pwritev) as well
  CALL_SYNC,
  CALL_TRUNCATE,
  CALL_RENAME,
  CALL_LINK,
  CALL_REMOVE,
  CALL_MKDIR,
  CALL_TEMP,
  CALL_LOCK,
  CALL_SYNC_FS,   // a commit of a whole file system (syncfs)
  CALL_GET_LOCK,  // a look at the locks of other open files (F_OFD_GETLK)
  CALL_SEEK,
  CALL_STAT,
  CALL_LSTAT,
  CALL_FSTAT,
  CALL_FSTATAT,  // `path` is the directory's path, a `/` and the name
  CALL_ACCESS,
  CALL_READLINK,
  CALL_CHMOD,  // fchmod
  CALL_UMASK,  // recorded; it cannot fail, so a failure set for it is not given
  CALL_OPENDIR,
  CALL_READDIR,  // fails as a read of the directory that breaks off: null, errno set
  CALL_CLOSEDIR,
  CALL_TIME,
  CALL_CLOCK,      // clock_gettime
  CALL_LOCALTIME,  // localtime_r
  CALL_TZSET,      // recorded; it cannot fail
  CALL_SLEEP,      // nanosleep
  CALL_GETENV,     // `path` is the variable's name; a failure answers that it is not set
  CALL_MADVISE,
  CALL_MMAP,    // a mapping of memory (no file backs it); a failure gives MAP_FAILED
  CALL_MUNMAP,  // recorded; the mapping is always given back
  CALL_SCREEN,  // a write to the standard output or error, which no open here gave
};

// How end_at ends the process; see the top of the file.
enum EndMode {
  KILL,       // _exit at once; every write made so far stays
  POWER_CUT,  // back to the durable state of every touched name and file, then _exit
};

// The exit status of a process that end_at ended (above any value of the exit flags).
constexpr int ENDED_STATUS = 200;

// The name of a kind of call, for test messages ("open", "sync_fs", ...).
const char* call_name(FileCall call);
// Whether a call of this kind may change what files hold, what their names name, or what
// is durable: an open (which may create or cut), a write, a sync, a cut, a change of names, a
// new directory or temporary file, a change of permissions. Reads, closes, locks, looks at
// status, listings, the clock and the screen change none.
bool changes_files(FileCall call);

// One call as it was made: for calls on an open file, `path` is the path it was opened by.
struct RecordedCall {
  FileCall call;
  std::string path;
  std::string to;  // the second name of a rename or link
  bool failed = false;
};

class FaultyFileSystem : public port::FileSystem {
 public:
  FaultyFileSystem();            // installs itself
  ~FaultyFileSystem() override;  // puts the operating system's calls back

  // Fails calls of kind `call` on paths that contain `path_part` ("" for any path) with
  // `error`: the first `times` of them after `skip` have passed (times 0: every one).
  void fail(FileCall call, int error, const std::string& path_part = "", int skip = 0, int times = 1);
  // Lets writes to paths that contain `path_part` put `budget` more bytes in all; the write
  // that would pass the budget writes what fits and the next one fails with `error`, as on a
  // disk that fills up. A gathered write counts all its pieces.
  void fill_after(const std::string& path_part, size_t budget, int error);
  // Makes every look at the status of a file whose path contains `path_part` (stat, lstat,
  // fstat, fstatat) give `ns` nanoseconds since the epoch as both its modification and its
  // change time: a file aged at will, or a file system whose time stamps are so coarse that
  // changes made one after the other get the same times.
  void report_times(const std::string& path_part, int64_t ns);
  // Takes back every failure and every report_times that was set.
  void heal();

  // Ends the process (with ENDED_STATUS) at the `call`-th call counted from the install or
  // from the last restart_count(), before that call takes effect; 0 ends none. A POWER_CUT
  // follows the calls from now on to know what is durable.
  void end_at(size_t call, EndMode mode);
  // Stops the process (SIGSTOP, as a Ctrl-Z would) before the first call for which `when` is
  // true takes effect, once; the call goes on when the process is continued (SIGCONT). For a
  // forked child whose parent does something meanwhile (see tests/child_run.h).
  void stop_at(std::function<bool(const RecordedCall&)> when) { stop_when_ = std::move(when); }

  // The calls counted since the install or the last restart_count(): the instants at which
  // end_at can end a run that makes the same calls.
  size_t call_count() const { return counted_; }
  void restart_count() { counted_ = 0; }

  const std::vector<RecordedCall>& calls() const { return calls_; }
  // The calls of one kind, in order.
  std::vector<RecordedCall> calls_of(FileCall call) const;

  int open(const char* path, int flags, mode_t mode) override;
  int close(int fd) override;
  ssize_t read(int fd, void* buffer, size_t n) override;
  ssize_t write(int fd, const void* data, size_t n) override;
  ssize_t pwritev(int fd, const struct iovec* pieces, int count, off_t offset) override;
  int fsync(int fd) override;
  int sync_file_system(int fd) override;
  int ftruncate(int fd, off_t length) override;
  int rename(const char* from, const char* to) override;
  int link(const char* from, const char* to) override;
  int unlink(const char* path) override;
  int mkdir(const char* path, mode_t mode) override;
  int make_temp(char* pattern, int flags) override;
  int lock(int fd, short type, off_t start, off_t length) override;
  int get_lock(int fd, struct flock* lock) override;
  off_t lseek(int fd, off_t offset, int whence) override;
  int fstat(int fd, struct stat* st) override;
  int stat(const char* path, struct stat* st) override;
  int lstat(const char* path, struct stat* st) override;
  int fstatat(int dir_fd, const char* name, struct stat* st, int flags) override;
  int access(const char* path, int mode) override;
  ssize_t readlink(const char* path, char* buffer, size_t size) override;
  int fchmod(int fd, mode_t mode) override;
  mode_t umask(mode_t mask) override;
  DIR* opendir(const char* path) override;
  struct dirent* readdir(DIR* dir) override;
  int closedir(DIR* dir) override;
  time_t time(time_t* out) override;
  int clock_gettime(clockid_t clock, struct timespec* out) override;
  struct tm* localtime_r(const time_t* when, struct tm* out) override;
  void tzset() override;
  int nanosleep(const struct timespec* wait, struct timespec* left) override;
  const char* getenv(const char* name) override;
  int madvise(void* start, size_t length, int advice) override;
  void* mmap(void* start, size_t length, int protection, int flags, int fd, off_t offset) override;
  int munmap(void* start, size_t length) override;

 private:
  struct Fault {
    FileCall call;
    int error;
    std::string path_part;
    int skip;
    int times;  // 0: without end
  };
  struct Fill {
    std::string path_part;
    size_t budget;
    int error;
  };
  // Records the call and tells whether it fails (errno is then set).
  bool record(FileCall call, const std::string& path, const std::string& to = "");
  std::string path_of(int fd) const;
  // The budget of the first fill that covers `path`, or null when none does.
  Fill* fill_of(const std::string& path);
  // Gives the status of `path` the times that report_times set for it, if any.
  void put_times(const std::string& path, struct stat* st) const;

  // The durable state that a POWER_CUT goes back to.
  struct Durability;
  // Ends the process as end_at asked.
  [[noreturn]] void end_now();

  std::vector<Fault> faults_;
  std::vector<Fill> fills_;
  std::vector<std::pair<std::string, int64_t>> times_;  // report_times
  std::vector<RecordedCall> calls_;
  std::map<int, std::string> paths_;      // open descriptor -> path
  std::map<DIR*, std::string> listings_;  // open directory listing -> the directory's path
  size_t counted_ = 0;
  size_t end_call_ = 0;  // 0: none
  EndMode end_mode_ = KILL;
  std::function<bool(const RecordedCall&)> stop_when_;  // stop_at
  std::unique_ptr<Durability> durability_;              // while a POWER_CUT is armed
};

}  // namespace test

#endif  // TARQUEL_TESTS_FAULTY_FILE_SYSTEM_H_
