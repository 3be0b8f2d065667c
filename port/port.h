// The platform layer: every call of the operating system that Tarquel makes goes through here.
// It is built for POSIX systems (posix.cc) and for Windows (windows.cc); what both share is in
// common.cc. Where the two differ, the comments below say what holds on each.
//
// Paths given to these functions may use `\` as well as `/` as directory separator; both are
// turned into the system's own (`/` on POSIX systems, `\` on Windows) before the system sees
// them. On Windows a path may also start with a drive ("C:\mail", "C:mail" in the drive's
// current directory) or a share ("\\server\share\mail"), and letters in names are compared
// without regard to case, as Windows compares them. Nothing here ever waits for a lock: a lock
// or a sharing mode that cannot be had makes the call fail at once with PORT_LOCKED.
//
// File names on Windows are bytes of the system's ANSI code page (CP_ACP), as the Squish
// programs on Windows, which use the narrow file calls, read the same configuration: a name is
// turned into UTF-16 for the system with MB_ERR_INVALID_CHARS (bytes that are no character of
// the code page fail the call, EILSEQ), and a name listed from a directory is turned back with
// WC_NO_BEST_FIT_CHARS; a listed name that has no exact form in the code page is left out of
// the listing, as it cannot be a file that the configuration names.
//
// Sharing modes. On POSIX systems they are emulated with open-file-description locks on one
// sentinel byte far beyond any real data, so that they never meet the byte-range locks taken
// through lock_region:
//   deny all   - an exclusive lock on the sentinel,
//   deny write - a shared lock on the sentinel,
//   deny none  - no lock.
// An open that wants write access also fails while another open file holds a shared or
// exclusive sentinel lock; an open for reading fails while another holds an exclusive one.
// On Windows they are the system's own share modes (CreateFileW): deny all shares nothing,
// deny write shares reading, deny none shares reading and writing; Windows also refuses a
// deny-write or deny-all open while another open of the file may write. Every open of this
// program on Windows shares deletion as well (see windows.cc), so that its own renames and
// removals of a file that it or another run holds open go through. On both systems two opens
// in one process conflict as two processes would, so one process can show the behaviour of
// two.
#ifndef TARQUEL_PORT_PORT_H_
#define TARQUEL_PORT_PORT_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace port {

enum PortResult {
  PORT_OK = 0,
  PORT_SHORT,          // a read met the end of the file first
  PORT_NOT_FOUND,      // the file or directory does not exist
  PORT_EXISTS,         // an exclusive create met an existing file
  PORT_ACCESS_DENIED,  // EACCES or EPERM on delete, rename or open
  PORT_LOCKED,         // a sharing mode or lock held by another open file
  PORT_FAILED,         // every other failure
};

enum Share { SHARE_DENY_NONE, SHARE_DENY_WRITE, SHARE_DENY_ALL };

// Flags of open_file.
enum : unsigned {
  OPEN_READ = 0x01,
  OPEN_WRITE = 0x02,
  OPEN_CREATE = 0x04,       // create the file if it does not exist (POSIX: mode 0666 less the
                            // umask; Windows: ordinary attributes, access from the directory)
  OPEN_TRUNCATE = 0x08,     // cut the file to length 0
  OPEN_EXCLUSIVE = 0x10,    // with OPEN_CREATE: fail with PORT_EXISTS if the file exists
  OPEN_APPEND = 0x20,       // every write goes to the end of the file
  OPEN_NO_SHARING = 0x40,   // the ordinary open of a system without file sharing: the sharing
                            // mode is not used and no sentinel lock is taken or looked at
                            // (Windows: the open shares reading and writing, as the C
                            // runtime's open does, and deletion; other opens' share modes
                            // still bind it)
  OPEN_NO_FOLLOW = 0x80,    // a symbolic link at the path is not followed: the open fails
  OPEN_UNRECORDED = 0x100,  // what the file is given need not outlast a power cut (a log): its
                            // writes and its creation are not noted for commit_written
};
// A symbolic link at the path of an open that may create (OPEN_CREATE) or cut (OPEN_TRUNCATE)
// a file is never followed either, whatever the flags: a file is never made or emptied
// through a link someone placed at a name the program writes (the open fails, with ELOOP, or
// PORT_EXISTS for OPEN_EXCLUSIVE). An open of an existing file without these flags and
// without OPEN_NO_FOLLOW follows a link. On Windows a symbolic link is a reparse point of that
// kind; other reparse points are opened through.

// An open file. Destroying it closes the file, which releases its sharing mode and every
// range lock taken through it. Movable, not copyable.
//
// The file keeps one position; read, write and read_line work at it. read_line reads
// through a small buffer; every other call first drops what that buffer holds, so the
// position stays the one a caller expects.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool is_open() const { return handle_ != -1; }
  // The system's own handle of the open file: a descriptor on POSIX systems, a HANDLE on
  // Windows; -1 when the file is not open.
  intptr_t handle() const { return handle_; }
#if !defined(_WIN32)
  // The descriptor of the open file (-1 when none), for the calls of the file seam.
  int fd() const { return static_cast<int>(handle_); }
#endif
  void close();

  // Reads up to `n` bytes at the position into `out` (resized to what was read). PORT_OK
  // when all `n` came, PORT_SHORT when the file ended first, PORT_FAILED.
  PortResult read(size_t n, std::string* out);
  // Reads up to `n` bytes into `buffer`; `*got` is the count read.
  PortResult read_raw(void* buffer, size_t n, size_t* got);
  // Reads one line, including its line end, into `line`. In text mode a CR LF pair reads as
  // LF. Returns PORT_OK with a line, PORT_SHORT at the end of the file (line empty), or
  // PORT_FAILED. A last line without line end is returned as it stands.
  PortResult read_line(std::string* line, bool text_mode);
  // Writes all `n` bytes at the position (or at the end with OPEN_APPEND).
  PortResult write(const void* data, size_t n);
  PortResult write(std::string_view data) { return write(data.data(), data.size()); }
  // Writes the pieces back to back at `position`, all of them in one system call (a
  // positioned, gathered write) unless the system takes only part, when the rest follows.
  // The file's position stays where it was. A file opened with OPEN_APPEND fails (PORT_FAILED,
  // EINVAL): the system would put the bytes at its end instead.
  PortResult write_at(uint64_t position, const std::string_view* pieces, size_t count);
  PortResult write_at(uint64_t position, std::initializer_list<std::string_view> pieces) {
    return write_at(position, pieces.begin(), pieces.size());
  }

  PortResult seek(uint64_t position);
  PortResult seek_end(uint64_t* position);
  PortResult tell(uint64_t* position);
  PortResult length(uint64_t* length);
  // The version of the open file (see FileVersion), its length among it.
  PortResult version(struct FileVersion* version);
  PortResult truncate(uint64_t length);
  // Commits what was written to disk (fsync; FlushFileBuffers on Windows), and takes the file
  // off the record of what is not committed (see commit_written) until it is written again.
  PortResult sync();

  // A non-blocking lock of `length` bytes at `position`: exclusive unless `shared`.
  // PORT_OK when granted, PORT_LOCKED when another open file holds a conflicting lock.
  // A length of 0 locks (and unlocks) nothing and succeeds. On POSIX systems the locks are
  // open-file-description locks, which bind only those who lock too, and an unlock may cover
  // any range. On Windows they are LockFileEx locks, which are mandatory (another handle can
  // neither read nor write bytes under an exclusive lock, nor write bytes under a shared one:
  // that is how the Squish programs on Windows guard the first byte of a data file), and an
  // unlock names a range exactly as it was locked; any other fails (PORT_FAILED, ENOLCK).
  PortResult lock_region(uint64_t position, uint64_t length, bool shared = false);
  PortResult unlock_region(uint64_t position, uint64_t length);

 private:
  friend PortResult open_file(std::string_view, unsigned, Share, File*);
  friend PortResult make_temp_file(std::string_view, std::string*, File*, std::string_view);
  friend PortResult take_run_lock(std::string_view, File*);
  void drop_buffer();
  // Forgets the file once its handle is closed: the File is as a new one.
  void forget_closed();
  // Puts the file on the record of what is not committed, unless it is there already.
  void note_written();

  intptr_t handle_ = -1;
  bool append_ = false;  // opened with OPEN_APPEND
  // The path the file was opened by, for the record of what is not committed; empty for a
  // file that is not noted there (opened for reading only, or with OPEN_UNRECORDED).
  std::string path_;
  uint64_t device_ = 0;    // the file system that holds the file
  uint64_t noted_in_ = 0;  // the record's generation in which the file was last noted
  std::string buffer_;     // bytes read ahead by read_line
  size_t buffer_pos_ = 0;
};

// A byte-range lock held for a scope: taken (when `wanted`) on construction, released by
// release() or at the end of the scope, whichever comes first. held() tells whether the lock
// was granted.
class RegionLock {
 public:
  RegionLock(File& file, uint64_t position, uint64_t length, bool wanted = true)
      : file_(file),
        position_(position),
        length_(length),
        held_(wanted && file.lock_region(position, length) == PORT_OK) {}
  ~RegionLock() { release(); }
  RegionLock(const RegionLock&) = delete;
  RegionLock& operator=(const RegionLock&) = delete;

  bool held() const { return held_; }
  void release() {
    if (held_) (void)file_.unlock_region(position_, length_);
    held_ = false;
  }

 private:
  File& file_;
  uint64_t position_;
  uint64_t length_;
  bool held_;
};

// Opens `path` with the OPEN_ flags and the sharing mode. On success `*file` holds the open
// file (positioned at 0). Fails with PORT_NOT_FOUND, PORT_EXISTS, PORT_ACCESS_DENIED,
// PORT_LOCKED (sharing violation, EAGAIN) or PORT_FAILED (also for a directory, EISDIR);
// `*file` is then closed. On POSIX systems a sharing mode other than deny none needs a
// descriptor that can take its lock, so deny all opens the file for writing too and deny write
// opens it for reading too; on Windows the file is opened for what the flags ask alone.
[[nodiscard]] PortResult open_file(std::string_view path, unsigned flags, Share share, File* file);

// Whether the system's file sharing works here: open-file-description locks on POSIX systems;
// always on Windows, whose share modes and locks are its own.
bool sharing_supported();

// Deletes a file. PORT_NOT_FOUND, PORT_ACCESS_DENIED (EACCES, EPERM; on Windows also a file
// that another open holds without sharing deletion, or a read-only one) or PORT_FAILED.
[[nodiscard]] PortResult remove_file(std::string_view path);
// Renames a file; an existing `to` is replaced (Windows: MoveFileExW with
// MOVEFILE_REPLACE_EXISTING and MOVEFILE_WRITE_THROUGH). PORT_ACCESS_DENIED (EACCES, EPERM; on
// Windows also when `from` is open without delete sharing, or `to` is open at all),
// PORT_NOT_FOUND or PORT_FAILED. On Windows a rename refused because a file is open is tried
// again for up to a second first (the one wait of this layer besides sleep_ms): another run
// holds the configuration open only while it reads it.
[[nodiscard]] PortResult rename_file(std::string_view from, std::string_view to);
// Creates a new file with a unique name in `directory` (POSIX: mkstemp; Windows: a name drawn
// at random and created with CREATE_NEW, drawn again while it exists), open for reading and
// writing, and gives its path in `*path`. The name is `name_start` followed by six letters
// and digits.
[[nodiscard]] PortResult make_temp_file(std::string_view directory, std::string* path, File* file,
                                        std::string_view name_start = "tq");
// Writes the whole content of the file at `from` into the open file `to`, at its position.
// PORT_NOT_FOUND, PORT_ACCESS_DENIED or PORT_FAILED when `from` cannot be opened or read, or
// `to` cannot be written; last_error gives the reason, and `*from_failed` (when given) whether
// it was `from` that could not be opened or read.
[[nodiscard]] PortResult copy_file_data(std::string_view from, File& to, bool* from_failed = nullptr);
// The file that `path` names once symbolic links are followed: `path` itself when it is not a
// link (or does not exist), else the target of the link, through any number of links up to the
// system's limit; a relative target is taken from the directory of the link. PORT_FAILED (or
// the failure's own result) when a name on the way cannot be looked at, a link cannot be read
// or the links go round (ELOOP); `*target` is then `path`. On Windows the target of a symbolic
// link is the final path of the file it leads to (GetFinalPathNameByHandleW, a full path with
// its drive), and a link whose target is missing gives `path` itself.
[[nodiscard]] PortResult resolve_links(std::string_view path, std::string* target);
// Whether `path` names an existing file that nobody has permission bits to write (mode 444 and
// the like; on Windows the read-only attribute): the operator's protection of the file,
// whoever the running user is.
bool write_protected(std::string_view path);
// Gives the open file the permission bits of the file at `from` (so a file that replaces
// another keeps who may read it). PORT_NOT_FOUND when `from` does not exist, PORT_FAILED. On
// Windows a new file takes who may use it from its directory, as the old one did, and the
// read-only attribute is not copied (the new file stays writable until it is renamed): only
// that `from` exists is checked.
[[nodiscard]] PortResult copy_permissions(std::string_view from, File& to);
// Makes `to` a second name of the file `from` (a hard link). PORT_EXISTS when `to` exists,
// PORT_ACCESS_DENIED (EACCES, EPERM: also a file system without links, such as FAT on
// Windows), PORT_NOT_FOUND or PORT_FAILED.
[[nodiscard]] PortResult link_file(std::string_view from, std::string_view to);
// Commits the entries of a directory (renames, new names) to disk, and takes the directory off
// the record of what is not committed (see commit_written). An empty path is the current
// directory. On Windows the directory is opened with backup semantics and flushed where the
// system allows it; where it does not, its renames were written through (MOVEFILE_WRITE_THROUGH)
// and the file system's journal keeps its names, and the call succeeds.
[[nodiscard]] PortResult sync_directory(std::string_view directory);

// The record of what this process wrote and has not committed to disk. Every file written
// through File (a write, a positioned write, a truncate, or an open that creates or cuts it)
// is noted by its path, and every change of names (a file created, both names of a rename, a
// new link, a removal, a new directory) notes the directory that holds the name. Noting is a
// look-up in a hash table, once per open file between two commits.
//
// commit_written makes everything noted durable and clears the record: one commit of a whole
// file system (syncfs) for each file system that holds a noted file or directory (a file's is
// taken from its open descriptor when it is opened, a directory's when the commit opens it;
// every open and commit goes through the file seam). Where the
// system has no such commit (ENOSYS, EINVAL, or a system other than Linux) each noted file is
// committed on its own (fsync), then each noted directory. Windows has no commit of a volume
// that an ordinary user may ask for, so there each noted file is flushed on its own: through
// an open File of this process that wrote it where there is one, else opened by its name;
// then each noted directory as sync_directory does. The record's keys ignore the case of
// letters on Windows, as the system does. A noted file or directory that is no
// longer there needs nothing: its removal or rename was noted in the directory that held it.
// On failure the record stays as it was, `*failed_path` (when given) names the file or
// directory that could not be committed and last_error tells why. With nothing noted it does
// nothing.
[[nodiscard]] PortResult commit_written(std::string* failed_path = nullptr);
// Whether anything is noted and not committed.
bool written_uncommitted();
// Empties the record without committing anything, as a new process starts (a new pass in the
// same process, a test).
void forget_written();
// The run lock of the configuration file at `path`: an exclusive lock on the lock file beside
// it, named as the file with ".lock" appended (run_lock_name), which is created when it is
// absent and never removed. The lock is on one byte far beyond any data, apart from the byte of
// the sharing modes. The configuration's own permissions do not matter, and a configuration
// that is a symbolic link is locked through the file it points to, so that runs given either
// name exclude each other. The lock is held while `*file` stays open. When the lock file is
// replaced or removed while the lock is being taken, the file that then has the name is locked
// instead (on Windows the lock is an exclusive LockFileEx of that byte, which keeps no one from
// the lock file's bytes). PORT_LOCKED when another open file holds the lock (never waits); PORT_NOT_FOUND
// (no such configuration file: no lock file is made then), PORT_ACCESS_DENIED (the lock file can be neither created nor opened for
// writing) or PORT_FAILED (also where such locks do not work); `*file` is then closed.
[[nodiscard]] PortResult take_run_lock(std::string_view path, File* file);
// The name of the lock file of the configuration file at `path` (links followed).
std::string run_lock_name(std::string_view path);
// Creates one directory (POSIX: mode 0777 less the umask). PORT_EXISTS when it is there already.
[[nodiscard]] PortResult make_directory(std::string_view path);
bool file_exists(std::string_view path);
// Whether the path itself is a symbolic link (one whose target is missing too).
bool is_symbolic_link(std::string_view path);
bool directory_exists(std::string_view path);
// Whether the directory can be opened to list its entries (last_error tells why not).
bool directory_readable(std::string_view path);
// Whether `path` is a directory in which this process may create files (it may write and
// search it). PORT_NOT_FOUND, PORT_ACCESS_DENIED (also a read-only file system) or
// PORT_FAILED (also when the path is no directory); last_error gives the reason. On Windows,
// whose access control only an attempt shows, a directory that exists is taken as writable; a
// read-only volume or a denied directory shows when a file is created there.
[[nodiscard]] PortResult directory_writable(std::string_view path);
// The size of a file, or PORT_NOT_FOUND / PORT_FAILED.
[[nodiscard]] PortResult file_size(std::string_view path, uint64_t* size);
// What tells one version of a file from another: its size, its modification time and its
// status change time in nanoseconds, its device and inode. Every write, cut or rename of the
// file sets the change time to the clock's time, and no call can set it back. Two versions that
// differ mean the file changed; equal ones mean it did not, unless a change fell within the
// granularity of the file system's time stamps (see settled_at). On Windows the times are the
// last write time and the change time of FILE_BASIC_INFO (the last write time where the system
// gives none), to the 100 nanoseconds of FILETIME; the device is the volume's serial number and
// the inode the file index.
struct FileVersion {
  uint64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileVersion&) const = default;
};
[[nodiscard]] PortResult file_version(std::string_view path, FileVersion* version);
// The coarsest granularity of time stamps that a file system may keep (two seconds, as on FAT).
constexpr int64_t TIME_STAMP_GRANULARITY_NS = 2'000'000'000;
// Whether `version`, taken at the clock time `moment_ns` or later, is settled: its
// modification time lies more than TIME_STAMP_GRANULARITY_NS before that moment. A write made
// to the file after the moment then gives it another modification time, however coarse the
// file system's time stamps, so an equal version later proves the file unchanged (a tool that
// puts the modification time back after its write still sets the change time, which the
// version holds too). A version that is not settled proves nothing when it is equal: a write
// in the same tick of the time stamps as the one before can leave it as it was.
bool settled_at(const FileVersion& version, int64_t moment_ns);

// One entry of a directory listing.
struct DirEntry {
  std::string name;  // the name within the directory, as stored
  uint64_t size = 0;
  bool directory = false;
  bool read_only = false;  // no write permission for the owner (Windows: the read-only attribute)
};

// Lists the entries of the directory in `pattern` whose names match its last component, a
// wildcard with `*` and `?` (e.g. "/mail/net/*.msg"). With `ignore_case` letters match
// without regard to case. Entries come in no particular order. PORT_NOT_FOUND when the
// directory does not exist. A listing that fails part way fails as a whole (no entries). On
// Windows the whole directory is listed and the wildcard applied here, not by the system (its
// matching also takes the short 8.3 names); names without an exact form in the code page are
// left out.
[[nodiscard]] PortResult list_directory(std::string_view pattern, bool ignore_case,
                                        std::vector<DirEntry>* entries);
// Whether `name` matches the wildcard `pattern` (`*` any run, `?` one character).
bool wildcard_match(std::string_view pattern, std::string_view name, bool ignore_case);

// Paths.
// `\` and `/` both become the system's separator: `/` on POSIX systems, `\` on Windows.
std::string native_path(std::string_view path);
// `word` as a line of a batch file names it to the system's command interpreter: one word, as
// it stands, that runs nothing else (a batch line is built from area tags that may come from
// outside). POSIX systems (sh): the word as it stands when it holds only letters, digits and
// `._-:/@+=,`, else in single quotes with each quote inside as '\''. Windows (cmd.exe): each
// other character after a caret, which cmd takes literally, and `%` doubled, which a batch file
// takes for one `%`.
std::string command_word(std::string_view word);

// Appends `/` unless the path is empty or already ends in `/` or `\`.
std::string with_separator(std::string_view path);
// Whether `c` separates directories (`/` or `\`).
inline bool is_separator(char c) { return c == '/' || c == '\\'; }
// The position just past the last separator of `path` (0 when there is none): where the
// base name starts. On Windows also not before the end of a drive ("C:name": 2) or a share.
size_t base_name_start(std::string_view path);

// Free memory at start: MemAvailable of /proc/meminfo in bytes (Windows: ullAvailPhys of
// GlobalMemoryStatusEx), 0 when unknown.
uint64_t free_memory();
// Asks the system for the pages of a buffer just allocated at once, where it can: a large
// buffer read into would otherwise get them one at a time, each on its first touch. Changes
// nothing the buffer holds; a system that cannot is not asked (Windows is not).
void populate_memory(void* start, size_t length);

// A block of memory for a large buffer or table, taken straight from the system where it can
// be: on Linux mapped with the hint that it be backed by huge pages, so that its first touch
// faults 2 MB at a time rather than 4 KB (a hub's configuration and area tables are hundreds of
// megabytes); on Windows committed at once by VirtualAlloc (large pages need a privilege, so
// none are asked for). A block smaller than LARGE_MEMORY, and one the system refuses, comes
// from the ordinary allocator. Its bytes are not cleared: write before reading.
struct MemoryBlock {
  char* start = nullptr;
  size_t length = 0;  // what was asked for
  size_t mapped = 0;  // the length of the system's mapping; 0: from the ordinary allocator
};
inline constexpr size_t LARGE_MEMORY = size_t{2} << 20;
// At least `length` bytes (null start for 0). Never fails short of the ordinary allocator.
MemoryBlock reserve_memory(size_t length);
// Gives a block of reserve_memory back (nothing for an empty one).
void release_memory(const MemoryBlock& block);

// Time. init_time_zone applies the TZ setting (tzset; on Windows the C runtime's _tzset, which
// reads TZ or else the system's zone); call it once at start.
void init_time_zone();
// The earliest time that every date the program stores can hold (the stamps of stored
// messages count their years from 1980): 1 Jan 1980 00:00:00 UTC.
constexpr std::time_t EARLIEST_TIME = 315532800;
// The time of the clock in seconds; EARLIEST_TIME when the clock cannot be read (last_error
// tells why), so that what is dated with it gets a date every format can hold.
std::time_t now();
// The clock's time in nanoseconds since the epoch, as files' time stamps give it
// (CLOCK_REALTIME; on Windows GetSystemTimePreciseAsFileTime). PORT_FAILED when the clock
// cannot be read.
[[nodiscard]] PortResult clock_ns(int64_t* ns);
// `when` as a local date and time. A time that cannot be given so (out of range) gives
// 1 Jan 1980 00:00:00, the date of EARLIEST_TIME, so that every field is one a date can have.
std::tm local_time(std::time_t when);
// The English abbreviation of a month ("Jan" for 0 ... "Dec" for 11; "Jan" out of range),
// as dates in logs, messages and the configuration are written whatever the locale.
const char* month_abbreviation(int month);
// The standard offset west of UTC in seconds (`timezone` after tzset).
long timezone_seconds();
// 1 when the time-zone setting names a daylight-saving zone, else 0 (`daylight`).
int daylight_flag();

// Waits for `milliseconds` (the only call here that waits).
void sleep_ms(unsigned milliseconds);

// Environment: the value of a variable, or none (`found` false). On Windows the name and the
// value go through the code page as file names do; a value without an exact form there is
// none (EILSEQ).
std::string get_environment(const char* name, bool* found);

// The reason of a failure: the system's error number (errno) of the last call here that failed
// (a file call, a lock, a directory listing, a file_exists or directory_exists that found
// nothing or something else), 0 until one fails. A call that succeeds leaves it as it was, so
// it is read right after the failure it explains. A sharing mode or lock held by another open
// file gives EAGAIN; a directory opened as a file EISDIR. On Windows it is the errno number that
// the Windows error stands for (one table in windows.cc: ENOENT, EACCES, EEXIST, ENOSPC, EAGAIN
// and the like; EIO for an error without one), so callers compare it as on POSIX systems.
int last_error();
// The system's text for an error number (strerror), e.g. "No such file or directory".
std::string error_text(int error);

// The line end that a line feed written in text mode becomes (the log, the rescan batch,
// standard output): CR LF on Windows, the line feed itself elsewhere.
#if defined(_WIN32)
inline constexpr std::string_view TEXT_LINE_END = "\r\n";
#else
inline constexpr std::string_view TEXT_LINE_END = "\n";
#endif

// Standard output, unbuffered with respect to program termination: each call writes at once.
// On Windows standard output is in text mode: each line feed is written as CR LF.
void write_stdout(std::string_view text);

}  // namespace port

#endif  // TARQUEL_PORT_PORT_H_
