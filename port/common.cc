// The parts of the platform layer that are the same on every system: the reason of the last
// failure, the record of what is written and not committed, the reading side of File (its
// line buffer), wildcards, path pieces and month names. Each system's file (posix.cc,
// windows.cc) gives the rest, and the primitives of common.h that the code here is built on.
#include "port/common.h"

#include <errno.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "port/port.h"

namespace port {
namespace detail {
namespace {

// The errno number of the last call that failed (see last_error).
int last_failure = 0;

}  // namespace

// Nothing here clears the number after a success, so it belongs to the latest failure recorded and
// means something only right after a call that failed.
PortResult failure(int error, PortResult result) {
  last_failure = error;
  return result;
}

PortResult from_errno(int error) {
  switch (error) {
    // ENOTDIR means that a part of the path is a plain file, so the name cannot exist either and
    // callers need one test for both.
    case ENOENT:
    case ENOTDIR: return failure(error, PORT_NOT_FOUND);
    case EEXIST: return failure(error, PORT_EXISTS);
    case EACCES:
    case EPERM: return failure(error, PORT_ACCESS_DENIED);
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Where the two numbers are equal, a second label with the same value would not compile, hence
    // the preprocessor test.
    case EWOULDBLOCK:
#endif
      return failure(error, PORT_LOCKED);
    default: return failure(error, PORT_FAILED);
  }
}

PortResult lock_refused(int error) {
  // EACCES must not go through from_errno here: that would give PORT_ACCESS_DENIED and a caller
  // would not know that waiting can help.
  return (error == EAGAIN || error == EACCES) ? failure(EAGAIN, PORT_LOCKED) : failure(error, PORT_FAILED);
}

WrittenRecord& written_record() {
  static WrittenRecord* const record = new WrittenRecord;  // used by files that static objects close
  return *record;
}

namespace {

// `path` without the separators at its end that are not part of its root.
std::string_view without_end_separators(std::string_view path) {
  // The minimum of 1 keeps a lone separator whole: "/tmp//" becomes "/tmp", "/" stays "/", and an
  // empty path stays empty.
  const size_t root = std::max<size_t>(root_length(path), 1);
  while (path.size() > root && is_separator(path.back())) path.remove_suffix(1);
  return path;
}

// The root of a path as a directory that can be opened: a drive's current directory ("C:")
// is named "C:." so that it is not taken for the drive itself.
std::string root_directory(std::string_view path, size_t root) {
  std::string out(path.substr(0, root));
  // `root` must be above 0, since back() of an empty string is undefined; directory_of answers "."
  // itself in that case.
  if (!is_separator(out.back())) out += '.';
  return out;
}

}  // namespace

// Finds the start of the name, then steps back over separators, never into the root. For "/a//b/"
// the end separator goes first, `cut` stops at 4 and `end` at 2, giving "/a"; for "/b" `end` stays
// at the root's length, 1, and the root is given.
std::string directory_of(std::string_view native) {
  const size_t root = root_length(native);
  native = without_end_separators(native);
  size_t cut = native.size();
  while (cut > root && !is_separator(native[cut - 1])) --cut;
  // Separators between the directory and the name are part of neither.
  size_t end = cut;
  while (end > root && is_separator(native[end - 1])) --end;
  if (end > root) return std::string(native.substr(0, end));
  return root == 0 ? std::string(".") : root_directory(native, root);
}

std::string directory_path(std::string_view native) {
  native = without_end_separators(native);
  return native.empty() ? std::string(".") : std::string(native);
}

// The key is made from the path as passed, so it must already be in the form directory_path gives;
// otherwise forget_committed would look under another key and the entry would stay.
void note_directory(const std::string& native_directory) {
  WrittenRecord& record = written_record();
  std::string key = record_key(native_directory);
  if (record.directories.count(key) == 0) record.directories.emplace(std::move(key), native_directory);
}

void note_renamed(const std::string& from_native, const std::string& to_native) {
  WrittenRecord& record = written_record();
  const auto noted = record.files.find(record_key(from_native));
  if (noted == record.files.end()) return;
  // Copied out first because the erase invalidates `noted`. Erasing before inserting also lets a
  // rename that changes only letter case, where both names have one key, end with the new
  // spelling.
  const uint64_t device = noted->second.device;
  record.files.erase(noted);
  record.files.insert_or_assign(record_key(to_native), NotedFile{to_native, device});
  ++record.generation;
}

void forget_committed(std::string_view native, bool directory) {
  WrittenRecord& record = written_record();
  const bool gone = directory ? record.directories.erase(record_key(directory_path(native))) > 0
                              : record.files.erase(record_key(native)) > 0;
  if (gone) ++record.generation;
}

// A failed read returns without touching `*from_failed`, so a caller that wants to tell the two
// sides apart has to set it to true beforehand.
PortResult copy_all(intptr_t handle, File& to, bool* from_failed) {
  // A file is copied in pieces of this size.
  constexpr size_t COPY_PIECE = size_t{1} << 20;
  std::vector<char> piece(COPY_PIECE);
  for (;;) {
    int error = 0;
    const int64_t r = read_some(handle, piece.data(), piece.size(), &error);
    if (r < 0) return failure(error, PORT_FAILED);
    if (r == 0) break;
    const PortResult written = to.write(piece.data(), static_cast<size_t>(r));
    if (written != PORT_OK) {
      *from_failed = false;
      // File::write has already recorded its own error number; passing through failure() with
      // `error`, which is 0 here, would wipe it out.
      return written;
    }
  }
  *from_failed = false;
  return PORT_OK;
}

}  // namespace detail

using detail::failure;

namespace {
// The most that one refill of the line buffer asks for, not a limit on a line: read_line joins as
// many pieces as it takes.
constexpr size_t LINE_CHUNK = 4096;
}  // namespace

File::~File() { close(); }

// The read-ahead moves along with the handle because the system's position already lies past it.
// The source gets handle -1 so that its destructor does not close what this object now owns.
File::File(File&& other) noexcept
    : handle_(other.handle_),
      append_(other.append_),
      path_(std::move(other.path_)),
      device_(other.device_),
      noted_in_(other.noted_in_),
      buffer_(std::move(other.buffer_)),
      buffer_pos_(other.buffer_pos_) {
  other.handle_ = -1;
  other.append_ = false;
  other.path_.clear();
  other.noted_in_ = 0;
  other.buffer_pos_ = 0;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The handle held so far is released before it is overwritten; the self-assignment test above
    // keeps this from closing the very handle to be kept.
    close();
    handle_ = other.handle_;
    append_ = other.append_;
    path_ = std::move(other.path_);
    device_ = other.device_;
    noted_in_ = other.noted_in_;
    buffer_ = std::move(other.buffer_);
    buffer_pos_ = other.buffer_pos_;
    other.handle_ = -1;
    other.append_ = false;
    other.path_.clear();
    other.noted_in_ = 0;
    other.buffer_pos_ = 0;
  }
  return *this;
}

void File::note_written() {
  if (path_.empty()) return;
  detail::WrittenRecord& record = detail::written_record();
  // Spares a map lookup on each write. The record's generation starts at 1, so a `noted_in_` of 0
  // means not noted yet; once something leaves the record the numbers differ and the next write
  // enters the file again.
  if (noted_in_ == record.generation) return;
  record.files.insert_or_assign(detail::record_key(path_), detail::NotedFile{path_, device_});
  noted_in_ = record.generation;
}

// Only resets the members and does not close the handle. The file's entry in the written record
// stays, since closing is not committing.
void File::forget_closed() {
  handle_ = -1;
  append_ = false;
  path_.clear();
  noted_in_ = 0;
  buffer_.clear();
  buffer_pos_ = 0;
}

PortResult File::write(const void* data, size_t n) {
  if (!is_open()) return PORT_FAILED;
  // Without this, data written after a read_line would land behind the bytes read ahead instead of
  // behind the last line returned.
  drop_buffer();
  // Noted before the first byte goes out, so a write that fails halfway still counts as
  // uncommitted.
  note_written();
  const char* in = static_cast<const char*>(data);
  size_t done = 0;
  while (done < n) {
    int error = 0;
    const int64_t w = detail::write_some(handle_, append_, in + done, n - done, &error);
    if (w < 0) return detail::from_errno(error);
    done += static_cast<size_t>(w);
  }
  return PORT_OK;
}

// Gives back what read_line read ahead, so the system's position is the caller's.
void File::drop_buffer() {
  if (buffer_pos_ < buffer_.size() && is_open()) {
    // If a refill brought 4096 bytes and the lines returned used 100, the position goes back by
    // 3996.
    const int64_t ahead = static_cast<int64_t>(buffer_.size() - buffer_pos_);
    (void)detail::move_position(handle_, -ahead, 1, nullptr);
  }
  buffer_.clear();
  buffer_pos_ = 0;
}

PortResult File::read_raw(void* buffer, size_t n, size_t* got) {
  *got = 0;
  if (!is_open()) return PORT_FAILED;
  drop_buffer();
  char* out = static_cast<char*>(buffer);
  while (*got < n) {
    int error = 0;
    const int64_t r = detail::read_some(handle_, out + *got, n - *got, &error);
    if (r < 0) return failure(error, PORT_FAILED);
    // The end came before `n` bytes: `*got` tells how many arrived, and they are valid. The same
    // holds for the count after a failed read.
    if (r == 0) return PORT_SHORT;
    *got += static_cast<size_t>(r);
  }
  return PORT_OK;
}

PortResult File::read(size_t n, std::string* out) {
  out->resize(n);
  size_t got = 0;
  const PortResult result = read_raw(out->data(), n, &got);
  // Cut to what arrived, whatever the result, so the string never ends in filler zeros.
  out->resize(got);
  return result;
}

PortResult File::read_line(std::string* line, bool text_mode) {
  line->clear();
  if (!is_open()) return PORT_FAILED;
  for (;;) {
    if (buffer_pos_ >= buffer_.size()) {
      buffer_.resize(LINE_CHUNK);
      int error = 0;
      const int64_t r = detail::read_some(handle_, buffer_.data(), LINE_CHUNK, &error);
      if (r < 0) {
        // The buffer was just resized to a full chunk that holds no file data; left so, the next
        // call could hand it out as lines.
        buffer_.clear();
        buffer_pos_ = 0;
        return failure(error, PORT_FAILED);
      }
      buffer_.resize(static_cast<size_t>(r));
      buffer_pos_ = 0;
      // A last line without '\n' is still returned as PORT_OK; the call after it finds nothing and
      // gives PORT_SHORT.
      if (r == 0) return line->empty() ? PORT_SHORT : PORT_OK;
    }
    const size_t start = buffer_pos_;
    const size_t lf = buffer_.find('\n', start);
    const size_t end = (lf == std::string::npos) ? buffer_.size() : lf + 1;
    line->append(buffer_, start, end - start);
    buffer_pos_ = end;
    if (lf != std::string::npos) break;
  }
  // Tested on the joined line, so a "\r\n" split between two refills is still recognised. "ab\r\n"
  // becomes "ab\n"; a '\r' elsewhere stays.
  if (text_mode && line->size() >= 2 && line->back() == '\n' && (*line)[line->size() - 2] == '\r') {
    line->erase(line->size() - 2, 1);
  }
  return PORT_OK;
}

PortResult File::seek(uint64_t position) {
  if (!is_open()) return PORT_FAILED;
  // The read-ahead can simply be dropped, as the move below counts from the start of the file and
  // not from the current position.
  buffer_.clear();
  buffer_pos_ = 0;
  const int error = detail::move_position(handle_, static_cast<int64_t>(position), 0, nullptr);
  return error != 0 ? failure(error, PORT_FAILED) : PORT_OK;
}

PortResult File::seek_end(uint64_t* position) {
  if (!is_open()) return PORT_FAILED;
  buffer_.clear();
  buffer_pos_ = 0;
  uint64_t at = 0;
  const int error = detail::move_position(handle_, 0, 2, &at);
  if (error != 0) return failure(error, PORT_FAILED);
  if (position) *position = at;
  return PORT_OK;
}

// Leaves the buffer in place and subtracts its unread part: with the system at 4096 and 100 of
// 4096 buffered bytes used, the answer is 100. Unlike seek_end, it needs a non-null `position`.
PortResult File::tell(uint64_t* position) {
  if (!is_open()) return PORT_FAILED;
  uint64_t at = 0;
  const int error = detail::move_position(handle_, 0, 1, &at);
  if (error != 0) return failure(error, PORT_FAILED);
  *position = at - (buffer_.size() - buffer_pos_);
  return PORT_OK;
}

void forget_written() {
  detail::WrittenRecord& record = detail::written_record();
  record.files.clear();
  record.directories.clear();
  // Makes open files note themselves again at their next write; otherwise they would take their
  // cleared entries as still present.
  ++record.generation;
}

bool written_uncommitted() {
  const detail::WrittenRecord& record = detail::written_record();
  return !record.files.empty() || !record.directories.empty();
}

std::string run_lock_name(std::string_view path) {
  std::string target;
  (void)resolve_links(path, &target);
  // Named after the resolved target, so that paths which resolve to the same file share one lock.
  return target + ".lock";
}

bool settled_at(const FileVersion& version, int64_t moment_ns) {
  // Strictly less: a stamp exactly one granularity old is not settled yet, because a later write
  // within the same step could leave the stamp unchanged.
  return version.modified_ns < moment_ns - TIME_STAMP_GRANULARITY_NS;
}

bool wildcard_match(std::string_view pattern, std::string_view name, bool ignore_case) {
  auto same = [ignore_case](char a, char b) {
    if (ignore_case) {
      if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
      if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    }
    return a == b;
  };
  // Iterative match with one backtrack point for the last `*`.
  size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    // The test against '*' keeps a literal '*' in the name from using up the pattern's star as an
    // ordinary character.
    if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && same(pattern[p], name[n])))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      // The last star takes one more character and matching resumes after it. With "a*bc" and
      // "abbc", 'c' fails against the second 'b', so `mark` goes from 1 to 2 and "bc" then
      // matches.
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string native_path(std::string_view path) {
  // The separator the system takes, and the one it does not.
#if defined(_WIN32)
  constexpr char NATIVE = '\\', OTHER = '/';
#else
  constexpr char NATIVE = '/', OTHER = '\\';
#endif
  std::string out(path);
  for (char& c : out) {
    // On POSIX this means that a backslash cannot be part of a file name that passes through here.
    if (c == OTHER) c = NATIVE;
  }
  return out;
}

std::string command_word(std::string_view word) {
  const auto plain = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-' || c == ':' || c == '/' || c == '@' || c == '+' || c == '=' || c == ',';
  };
#if defined(_WIN32)
  std::string escaped;
  for (const char c : word) {
    if (c == '%') {
      escaped += "%%";
    } else {
      // The percent sign is doubled instead, as a batch file expects, so "100%&" becomes
      // "100%%^&".
      if (!plain(c)) escaped.push_back('^');
      escaped.push_back(c);
    }
  }
  return escaped;
#else
  // An empty word is not left as it stands: it becomes '' and so remains an argument of its own.
  bool as_it_stands = !word.empty();
  for (const char c : word) as_it_stands = as_it_stands && plain(c);
  if (as_it_stands) return std::string(word);
  std::string quoted(1, '\'');
  for (const char c : word) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
    // and a new one opened: it's becomes 'it'\''s'.
    if (c == '\'') quoted += "'\\''";
    else quoted.push_back(c);
  }
  quoted.push_back('\'');
  return quoted;
#endif
}

std::string with_separator(std::string_view path) {
  std::string out(path);
  // An empty path stays empty, since adding '/' would turn the current directory into the root.
  if (!out.empty() && !is_separator(out.back())) out += '/';
  return out;
}

// A path that ends in a separator has an empty base name: "dir/" gives 4, its length, whereas
// directory_of ignores that separator.
size_t base_name_start(std::string_view path) {
  size_t start = path.size();
  while (start > 0 && !is_separator(path[start - 1])) --start;
  // The root of a path ("C:" of "C:name" on Windows) is not part of its base name.
  return std::max(start, std::min(detail::root_length(path), path.size()));
}

const char* month_abbreviation(int month) {
  static constexpr const char* MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Months count from 0; a number out of range, such as 12, gives "Jan" rather than a read past
  // the table.
  return MONTHS[month < 0 || month > 11 ? 0 : month];
}

int last_error() { return detail::last_failure; }

// Copied into a string at once, because a later strerror call may overwrite the text it returned.
std::string error_text(int error) { return std::strerror(error); }

}  // namespace port
