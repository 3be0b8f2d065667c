// The platform layer on Windows: files opened with CreateFileW and the system's own share
// modes, byte-range locks with LockFileEx, replacing renames with MoveFileExW. Every call of
// Windows goes through the seam of port/file_system.h. What POSIX systems and Windows share is
// in common.cc.
#if defined(_WIN32)

#include <errno.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "port/common.h"
#include "port/file_system.h"
#include "port/port.h"

namespace port {

using detail::failure;
using detail::forget_committed;
using detail::from_errno;
using detail::note_directory;
using detail::note_directory_of;
using detail::written_record;
using detail::WrittenRecord;

namespace {

// The byte of the run lock: far beyond any real data and any range lock the program takes, so
// that the lock keeps no one from reading or writing the lock file (Windows locks bar every
// other handle from the bytes they cover).
constexpr uint64_t RUN_LOCK_OFFSET = (uint64_t{1} << 62) - 2;
// The most bytes given to one ReadFile or WriteFile (their counts are 32 bits).
constexpr size_t MOST_AT_ONCE = size_t{1} << 30;
// How long rename_file tries again a rename that Windows refuses because a file is open, and
// how long it waits between two tries.
constexpr DWORD RENAME_RETRY_MS = 1000;
constexpr DWORD RENAME_RETRY_STEP_MS = 50;
// How often make_temp_file draws a new name when the one drawn exists.
constexpr int TEMP_NAME_TRIES = 100;
// 100-nanosecond ticks between 1 Jan 1601 (FILETIME's start) and 1 Jan 1970.
constexpr int64_t FILETIME_UNIX_EPOCH = 116444736000000000;

// Every open shares deletion with others (FILE_SHARE_DELETE), whatever its sharing mode: the
// sharing modes are about the bytes of a file, and its names stay free to change as they do
// on POSIX systems. The configuration rewriter renames the configuration to a backup and the
// new file over it while other runs may have the old one open for reading (a run reads its
// configuration before it takes the run lock), and the *.MSG and Squish drivers replace and
// remove files that other tasks hold open with deny none; none of that may be refused by an
// open of this program. A program that opens without delete sharing (the C runtime's own
// opens, as the Squish programs make them) still refuses such a rename or removal, which is
// then reported as access denied.
constexpr DWORD SHARE_EVERYTHING = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

DWORD share_flags(Share share) {
  switch (share) {
    case SHARE_DENY_ALL: return FILE_SHARE_DELETE;
    case SHARE_DENY_WRITE: return FILE_SHARE_READ | FILE_SHARE_DELETE;
    case SHARE_DENY_NONE: break;
  }
  return SHARE_EVERYTHING;
}

HANDLE as_handle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// ---- Errors --------------------------------------------------------------------------------

// The errno number that a Windows error stands for: callers compare last_error with ENOENT,
// EACCES, EEXIST, ENOSPC, EAGAIN and the like on every system. An error without one is EIO.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: return ENOENT;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_PRIVILEGE_NOT_HELD: return EACCES;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EAGAIN;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK: return EINVAL;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED: return ENOSYS;
    case ERROR_NO_UNICODE_TRANSLATION: return EILSEQ;
    case ERROR_NOT_LOCKED: return ENOLCK;
    case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    default: return EIO;
  }
}

// The result and last_error of the Windows error `error`.
PortResult from_windows(DWORD error) { return from_errno(errno_of(error)); }
PortResult from_last_error() { return from_windows(GetLastError()); }

// ---- Names ---------------------------------------------------------------------------------

// File names are bytes of the system's ANSI code page (CP_ACP), as the narrow file calls of
// the Squish programs on Windows take them; they become UTF-16 for the system, and back.
UINT name_code_page() { return GetACP(); }

// `text` in UTF-16. A byte sequence that is no character of the code page fails (EILSEQ).
bool to_wide(std::string_view text, std::wstring* out) {
  out->clear();
  if (text.empty()) return true;
  if (text.size() > static_cast<size_t>(INT_MAX)) {
    (void)failure(ENAMETOOLONG, PORT_FAILED);
    return false;
  }
  FileSystem& fs = file_system();
  const int size = static_cast<int>(text.size());
  const int n = fs.MultiByteToWideChar(name_code_page(), MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (n <= 0) {
    (void)from_last_error();
    return false;
  }
  out->resize(static_cast<size_t>(n));
  if (fs.MultiByteToWideChar(name_code_page(), MB_ERR_INVALID_CHARS, text.data(), size, out->data(), n) !=
      n) {
    (void)from_last_error();
    out->clear();
    return false;
  }
  return true;
}

// `text` (UTF-16) in the code page, when it has an exact form there: no character given by a
// default or a look-alike (WC_NO_BEST_FIT_CHARS). false (EILSEQ) when it has none.
bool to_narrow(const wchar_t* text, size_t length, std::string* out) {
  out->clear();
  if (length == 0) return true;
  if (length > static_cast<size_t>(INT_MAX)) return failure(ENAMETOOLONG, PORT_FAILED) == PORT_OK;
  FileSystem& fs = file_system();
  const UINT code_page = name_code_page();
  // The UTF-8 code page takes neither the flag nor the question, and is exact by itself.
  const bool utf8 = code_page == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL defaulted = FALSE;
  const int size = static_cast<int>(length);
  const int n =
      fs.WideCharToMultiByte(code_page, flags, text, size, nullptr, 0, nullptr, utf8 ? nullptr : &defaulted);
  if (n <= 0) {
    (void)from_last_error();
    return false;
  }
  out->resize(static_cast<size_t>(n));
  if (fs.WideCharToMultiByte(code_page, flags, text, size, out->data(), n, nullptr,
                             utf8 ? nullptr : &defaulted) != n ||
      defaulted) {
    out->clear();
    (void)failure(EILSEQ, PORT_FAILED);
    return false;
  }
  return true;
}

// The system's form of a path: native, in UTF-16.
bool wide_path(std::string_view path, std::wstring* out) { return to_wide(native_path(path), out); }

// ---- Information -------------------------------------------------------------------------

int64_t unix_ns(int64_t ticks) { return (ticks - FILETIME_UNIX_EPOCH) * 100; }
int64_t ticks_of(const FILETIME& t) {
  return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}
uint64_t join(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }

// The attributes of the file or directory `wide` names (links not followed). false with
// last_error set when it cannot be looked at.
bool attributes_of(const std::wstring& wide, WIN32_FILE_ATTRIBUTE_DATA* data) {
  if (file_system().GetFileAttributesExW(wide.c_str(), data)) return true;
  (void)from_last_error();
  return false;
}

bool is_directory(const std::wstring& wide) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return file_system().GetFileAttributesExW(wide.c_str(), &data) &&
         (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Whether the reparse point at `wide` is a symbolic link (the directory entry tells its tag).
bool symbolic_link_tag(const std::wstring& wide) {
  WIN32_FIND_DATAW found;
  const HANDLE find = file_system().FindFirstFileW(wide.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  (void)file_system().FindClose(find);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         found.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
}

// Whether the open handle is a symbolic link itself (opened with FILE_FLAG_OPEN_REPARSE_POINT).
bool handle_is_link(HANDLE handle, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  FILE_ATTRIBUTE_TAG_INFO tag;
  if (!file_system().GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
    return false;
  return tag.ReparseTag == IO_REPARSE_TAG_SYMLINK;
}

// The version of an open file: its size, its last write and change times, its volume's
// serial number as the device and its file index as the inode. The change time comes from
// FILE_BASIC_INFO where the system gives it, else it is the last write time.
bool version_of(HANDLE handle, FileVersion* version) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!file_system().GetFileInformationByHandle(handle, &info)) {
    (void)from_last_error();
    return false;
  }
  version->size = join(info.nFileSizeHigh, info.nFileSizeLow);
  version->modified_ns = unix_ns(ticks_of(info.ftLastWriteTime));
  version->changed_ns = version->modified_ns;
  FILE_BASIC_INFO basic;
  if (file_system().GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
      basic.ChangeTime.QuadPart != 0) {
    version->changed_ns = unix_ns(basic.ChangeTime.QuadPart);
  }
  version->device = info.dwVolumeSerialNumber;
  version->inode = join(info.nFileIndexHigh, info.nFileIndexLow);
  return true;
}

// Opens a file or directory to look at it: no access to its bytes, so no sharing mode or lock
// of another open refuses it. INVALID_HANDLE_VALUE with last_error set when it cannot.
HANDLE open_to_look(const std::wstring& wide, DWORD more_flags = 0) {
  const HANDLE handle = file_system().CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, SHARE_EVERYTHING,
                                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | more_flags);
  if (handle == INVALID_HANDLE_VALUE) (void)from_last_error();
  return handle;
}

// ---- Open files that have been written ------------------------------------------------

// The handles of this process's open files that write, each with the record's key of the
// file it has open: a commit flushes a file through its own handle while it is open (another
// open of it for writing could meet its sharing mode), and opens it by name only once it is
// closed. A rename moves the key along with the file.
std::unordered_map<intptr_t, std::string>& open_written() {
  static auto* const handles = new std::unordered_map<intptr_t, std::string>;
  return *handles;
}

// An open handle of this process that writes the file of `key`, or none (-1).
intptr_t open_handle_of(const std::string& key) {
  for (const auto& [handle, open_key] : open_written()) {
    if (open_key == key) return handle;
  }
  return -1;
}

void note_open_renamed(const std::string& from_native, const std::string& to_native) {
  const std::string from = detail::record_key(from_native);
  std::string to;
  for (auto& [handle, key] : open_written()) {
    if (key != from) continue;
    if (to.empty()) to = detail::record_key(to_native);
    key = to;
  }
}

// A failed call of an open file's: its reason kept, the result given.
PortResult handle_failed() { return failure(errno_of(GetLastError()), PORT_FAILED); }

}  // namespace

namespace detail {

// "\", "C:", "C:\" and "\\server\share\" (also "\\?\C:\" and "\\.\device\": the start up to
// the second separator after the two).
size_t root_length(std::string_view native) {
  if (native.size() >= 2 && is_separator(native[0]) && is_separator(native[1])) {
    int parts = 0;
    for (size_t i = 2; i < native.size(); ++i) {
      if (is_separator(native[i]) && ++parts == 2) return i + 1;
    }
    return native.size();
  }
  const char letter = static_cast<char>(native.empty() ? 0 : (native[0] | 0x20));
  if (native.size() >= 2 && native[1] == ':' && letter >= 'a' && letter <= 'z') {
    return native.size() >= 3 && is_separator(native[2]) ? 3 : 2;
  }
  return !native.empty() && is_separator(native[0]) ? 1 : 0;
}

// Windows compares names without regard to case, so the record does too: the key is the path
// with its letters in upper case (LCMapStringEx, as the file systems fold them; the bytes of
// the key are its UTF-8 form). A path that is no text of the code page keeps its bytes, with
// only the letters A to Z folded.
std::string record_key(std::string_view native) {
  std::wstring wide;
  const int saved = last_error();
  if (to_wide(native, &wide) && !wide.empty() && wide.size() < static_cast<size_t>(INT_MAX)) {
    FileSystem& fs = file_system();
    std::wstring upper(wide.size(), L'\0');
    const int size = static_cast<int>(wide.size());
    const int n =
        fs.LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.c_str(), size, upper.data(), size);
    if (n == size) {
      const int bytes = fs.WideCharToMultiByte(CP_UTF8, 0, upper.c_str(), n, nullptr, 0, nullptr, nullptr);
      std::string key(static_cast<size_t>(std::max(bytes, 0)), '\0');
      if (bytes > 0 && fs.WideCharToMultiByte(CP_UTF8, 0, upper.c_str(), n, key.data(), bytes, nullptr,
                                              nullptr) == bytes) {
        return key;
      }
    }
  }
  (void)failure(saved, PORT_OK);  // a key is no call of the caller's: its reason stays
  std::string key(native);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

int64_t read_some(intptr_t handle, void* buffer, size_t n, int* error) {
  DWORD got = 0;
  if (file_system().ReadFile(as_handle(handle), buffer, static_cast<DWORD>(std::min(n, MOST_AT_ONCE)), &got,
                             nullptr)) {
    return got;
  }
  const DWORD code = GetLastError();
  if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return 0;
  *error = errno_of(code);
  return -1;
}

int64_t write_some(intptr_t handle, bool append, const void* data, size_t n, int* error) {
  // A file opened to append writes at its end, found by the system at each write (an offset
  // of all ones), so that the writes of two tasks never overwrite each other.
  OVERLAPPED at_end;
  std::memset(&at_end, 0, sizeof at_end);
  at_end.Offset = 0xFFFFFFFF;
  at_end.OffsetHigh = 0xFFFFFFFF;
  DWORD written = 0;
  if (!file_system().WriteFile(as_handle(handle), data, static_cast<DWORD>(std::min(n, MOST_AT_ONCE)),
                               &written, append ? &at_end : nullptr)) {
    *error = errno_of(GetLastError());
    return -1;
  }
  // A write that takes nothing would take nothing again.
  if (written == 0) {
    *error = EIO;
    return -1;
  }
  return written;
}

int move_position(intptr_t handle, int64_t offset, int whence, uint64_t* at) {
  static constexpr DWORD METHOD[3] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER now;
  if (!file_system().SetFilePointerEx(as_handle(handle), distance, &now, METHOD[whence])) {
    return errno_of(GetLastError());
  }
  if (at) *at = static_cast<uint64_t>(now.QuadPart);
  return 0;
}

}  // namespace detail

void File::close() {
  if (is_open()) {
    open_written().erase(handle_);
    (void)file_system().CloseHandle(as_handle(handle_));
  }
  forget_closed();
}

PortResult File::write_at(uint64_t position, const std::string_view* pieces, size_t count) {
  if (!is_open()) return PORT_FAILED;
  if (append_) return failure(EINVAL, PORT_FAILED);
  drop_buffer();
  note_written();
  // Windows has no gathered write for files of ordinary buffered handles, so the pieces go
  // into one buffer and that into one WriteFile.
  std::string joined;
  std::string_view bytes;
  if (count == 1) {
    bytes = pieces[0];
  } else {
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) total += pieces[i].size();
    joined.reserve(total);
    for (size_t i = 0; i < count; ++i) joined.append(pieces[i]);
    bytes = joined;
  }
  // A positioned write moves a synchronous handle's position; it is put back after.
  uint64_t kept = 0;
  int error = detail::move_position(handle_, 0, 1, &kept);
  if (error != 0) return failure(error, PORT_FAILED);
  uint64_t at = position;
  size_t done = 0;
  PortResult result = PORT_OK;
  while (done < bytes.size()) {
    OVERLAPPED where;
    std::memset(&where, 0, sizeof where);
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD written = 0;
    if (!file_system().WriteFile(as_handle(handle_), bytes.data() + done,
                                 static_cast<DWORD>(std::min(bytes.size() - done, MOST_AT_ONCE)), &written,
                                 &where)) {
      result = from_last_error();
      break;
    }
    if (written == 0) {
      result = failure(EIO, PORT_FAILED);
      break;
    }
    done += written;
    at += written;
  }
  error = detail::move_position(handle_, static_cast<int64_t>(kept), 0, nullptr);
  if (result == PORT_OK && error != 0) result = failure(error, PORT_FAILED);
  return result;
}

PortResult File::length(uint64_t* length) {
  if (!is_open()) return PORT_FAILED;
  BY_HANDLE_FILE_INFORMATION info;
  if (!file_system().GetFileInformationByHandle(as_handle(handle_), &info)) return handle_failed();
  *length = join(info.nFileSizeHigh, info.nFileSizeLow);
  return PORT_OK;
}

PortResult File::version(FileVersion* version) {
  if (!is_open()) return PORT_FAILED;
  return version_of(as_handle(handle_), version) ? PORT_OK : PORT_FAILED;
}

PortResult File::truncate(uint64_t length) {
  if (!is_open()) return PORT_FAILED;
  drop_buffer();
  note_written();
  // SetEndOfFile cuts at the position, which is put back after, as a cut leaves it elsewhere.
  uint64_t kept = 0;
  int error = detail::move_position(handle_, 0, 1, &kept);
  if (error != 0) return failure(error, PORT_FAILED);
  error = detail::move_position(handle_, static_cast<int64_t>(length), 0, nullptr);
  if (error != 0) return failure(error, PORT_FAILED);
  PortResult result = PORT_OK;
  if (!file_system().SetEndOfFile(as_handle(handle_))) result = handle_failed();
  error = detail::move_position(handle_, static_cast<int64_t>(kept), 0, nullptr);
  if (result == PORT_OK && error != 0) result = failure(error, PORT_FAILED);
  return result;
}

PortResult File::sync() {
  if (!is_open()) return PORT_FAILED;
  if (!file_system().FlushFileBuffers(as_handle(handle_))) return handle_failed();
  if (!path_.empty()) forget_committed(path_, false);
  noted_in_ = 0;
  return PORT_OK;
}

namespace {

OVERLAPPED at_offset(uint64_t position) {
  OVERLAPPED where;
  std::memset(&where, 0, sizeof where);
  where.Offset = static_cast<DWORD>(position);
  where.OffsetHigh = static_cast<DWORD>(position >> 32);
  return where;
}

// An exclusive (or shared) lock that never waits: PORT_LOCKED (EAGAIN) when another handle's
// lock refuses it.
PortResult lock_bytes(HANDLE handle, uint64_t position, uint64_t length, bool shared) {
  OVERLAPPED where = at_offset(position);
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (shared ? 0 : LOCKFILE_EXCLUSIVE_LOCK);
  if (file_system().LockFileEx(handle, flags, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32),
                               &where)) {
    return PORT_OK;
  }
  const DWORD error = GetLastError();
  return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? failure(EAGAIN, PORT_LOCKED)
                                                                    : from_windows(error);
}

}  // namespace

PortResult File::lock_region(uint64_t position, uint64_t length, bool shared) {
  if (!is_open()) return PORT_FAILED;
  if (length == 0) return PORT_OK;
  return lock_bytes(as_handle(handle_), position, length, shared);
}

PortResult File::unlock_region(uint64_t position, uint64_t length) {
  if (!is_open()) return PORT_FAILED;
  if (length == 0) return PORT_OK;
  OVERLAPPED where = at_offset(position);
  if (file_system().UnlockFileEx(as_handle(handle_), static_cast<DWORD>(length),
                                 static_cast<DWORD>(length >> 32), &where)) {
    return PORT_OK;
  }
  // Windows releases a range only as it was locked; any other range fails (ENOLCK), whatever
  // the system calls it.
  const DWORD error = GetLastError();
  return error == ERROR_NOT_LOCKED || error == ERROR_LOCK_VIOLATION ? failure(ENOLCK, PORT_FAILED)
                                                                    : from_windows(error);
}

PortResult open_file(std::string_view path, unsigned flags, Share share, File* file) {
  file->close();
  const std::string native = native_path(path);
  std::wstring wide;
  if (!to_wide(native, &wide)) return PORT_FAILED;
  if (flags & OPEN_NO_SHARING) share = SHARE_DENY_NONE;
  const bool wants_write = (flags & (OPEN_WRITE | OPEN_APPEND | OPEN_TRUNCATE)) != 0;
  DWORD access = 0;
  if ((flags & OPEN_READ) != 0 || !wants_write) access |= GENERIC_READ;
  if (wants_write) access |= GENERIC_WRITE;
  DWORD disposition = OPEN_EXISTING;
  if (flags & OPEN_CREATE) disposition = (flags & OPEN_EXCLUSIVE) ? CREATE_NEW : OPEN_ALWAYS;
  // A link is opened as itself, to be refused, where it may not be followed.
  const bool no_follow = (flags & (OPEN_NO_FOLLOW | OPEN_CREATE | OPEN_TRUNCATE)) != 0;
  FileSystem& fs = file_system();
  HANDLE handle = fs.CreateFileW(wide.c_str(), access, share_flags(share), disposition,
                                 FILE_ATTRIBUTE_NORMAL | (no_follow ? FILE_FLAG_OPEN_REPARSE_POINT : 0));
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A directory does not open as a file: Windows refuses it as access denied.
    if (error == ERROR_ACCESS_DENIED && is_directory(wide)) return failure(EISDIR, PORT_FAILED);
    return from_windows(error);
  }
  // Whether the record of what is not committed follows this file. The directory is noted at
  // once: the open may have made the name even if it fails below.
  const bool recorded = (flags & (OPEN_WRITE | OPEN_APPEND | OPEN_TRUNCATE | OPEN_CREATE)) != 0 &&
                        (flags & OPEN_UNRECORDED) == 0;
  if (recorded && (flags & OPEN_CREATE)) note_directory_of(native);

  BY_HANDLE_FILE_INFORMATION info;
  if (!fs.GetFileInformationByHandle(handle, &info)) {
    const PortResult result = handle_failed();
    (void)fs.CloseHandle(handle);
    return result;
  }
  if (no_follow && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    if (handle_is_link(handle, info.dwFileAttributes)) {
      (void)fs.CloseHandle(handle);
      return failure(ELOOP, PORT_FAILED);
    }
    // Another kind of reparse point (a file kept elsewhere by a storage service, say) is
    // opened through: its bytes are what the name holds.
    (void)fs.CloseHandle(handle);
    handle = fs.CreateFileW(wide.c_str(), access, share_flags(share), OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) return from_last_error();
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    (void)fs.CloseHandle(handle);
    return failure(EISDIR, PORT_FAILED);
  }
  // The sharing check passed when the file opened, so a cut here changes a file that this open
  // may change.
  if ((flags & OPEN_TRUNCATE) && !fs.SetEndOfFile(handle)) {
    const PortResult result = handle_failed();
    (void)fs.CloseHandle(handle);
    return result;
  }
  file->handle_ = reinterpret_cast<intptr_t>(handle);
  file->append_ = (flags & OPEN_APPEND) != 0;
  if (recorded) {
    file->path_ = native;
    file->device_ = info.dwVolumeSerialNumber;
    if (wants_write) open_written().insert_or_assign(file->handle_, detail::record_key(native));
    // A file made or cut is changed already, before anything is written to it.
    if (flags & (OPEN_CREATE | OPEN_TRUNCATE)) file->note_written();
  }
  return PORT_OK;
}

// Windows has sharing modes and byte-range locks of its own, always.
bool sharing_supported() { return true; }

namespace {

// A refused delete or rename: Windows refuses it as access denied or, when another open of
// the file does not share deletion, as a sharing violation; both are the caller's "access
// denied" (EACCES). A directory named as a file is no file (EISDIR).
PortResult name_change_failed(const std::wstring& wide) {
  const DWORD error = GetLastError();
  if (error == ERROR_ACCESS_DENIED && is_directory(wide)) return failure(EISDIR, PORT_FAILED);
  if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
    return failure(EACCES, PORT_ACCESS_DENIED);
  }
  return from_windows(error);
}

}  // namespace

PortResult remove_file(std::string_view path) {
  const std::string native = native_path(path);
  std::wstring wide;
  if (!to_wide(native, &wide)) return PORT_FAILED;
  if (!file_system().DeleteFileW(wide.c_str())) return name_change_failed(wide);
  note_directory_of(native);
  return PORT_OK;
}

PortResult rename_file(std::string_view from, std::string_view to) {
  const std::string a = native_path(from);
  const std::string b = native_path(to);
  std::wstring wa, wb;
  if (!to_wide(a, &wa) || !to_wide(b, &wb)) return PORT_FAILED;
  // MOVEFILE_WRITE_THROUGH returns once the rename is on the disk. Windows refuses to replace
  // a file that is open, even one opened with delete sharing, and to rename one opened without
  // it (access denied or a sharing violation). Another run holds the configuration open only
  // while it reads it, so a refused rename is tried again for up to RENAME_RETRY_MS before the
  // refusal stands: the run then does not stop for a reader that is gone a moment later, while
  // an open that lasts (an editor, a program that holds the file) still ends in access denied.
  FileSystem& fs = file_system();
  for (DWORD waited = 0;; waited += RENAME_RETRY_STEP_MS) {
    if (fs.MoveFileExW(wa.c_str(), wb.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) break;
    const DWORD error = GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || waited >= RENAME_RETRY_MS ||
        is_directory(wa)) {
      SetLastError(error);
      return name_change_failed(wa);
    }
    fs.Sleep(RENAME_RETRY_STEP_MS);
  }
  detail::note_renamed(a, b);
  note_open_renamed(a, b);
  note_directory_of(a);
  note_directory_of(b);
  return PORT_OK;
}

PortResult make_temp_file(std::string_view directory, std::string* path, File* file,
                          std::string_view name_start) {
  file->close();
  static constexpr char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr uint64_t LETTER_COUNT = sizeof LETTERS - 1;
  // The names come from a generator seeded by the clock, the process and a count of the names
  // drawn; a name that exists already is drawn again (CREATE_NEW never takes an existing file).
  static uint64_t drawn = 0;
  FILETIME clock;
  file_system().GetSystemTimePreciseAsFileTime(&clock);
  uint64_t state = static_cast<uint64_t>(ticks_of(clock)) ^
                   (static_cast<uint64_t>(GetCurrentProcessId()) << 32) ^ (++drawn * 0x9E3779B97F4A7C15ULL);
  const std::string start =
      native_path(with_separator(directory.empty() ? std::string_view(".") : directory)) +
      std::string(name_start);
  for (int attempt = 0; attempt < TEMP_NAME_TRIES; ++attempt) {
    std::string name = start;
    for (int i = 0; i < 6; ++i) {
      // xorshift64*
      state ^= state >> 12;
      state ^= state << 25;
      state ^= state >> 27;
      name += LETTERS[((state * 0x2545F4914F6CDD1DULL) >> 32) % LETTER_COUNT];
    }
    std::wstring wide;
    if (!to_wide(name, &wide)) return PORT_FAILED;
    const HANDLE handle = file_system().CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                                                    SHARE_EVERYTHING, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return from_windows(error);
    }
    note_directory_of(name);
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = file_system().GetFileInformationByHandle(handle, &info);
    file->handle_ = reinterpret_cast<intptr_t>(handle);
    file->path_ = name;
    file->device_ = known ? info.dwVolumeSerialNumber : 0;
    open_written().insert_or_assign(file->handle_, detail::record_key(name));
    file->note_written();
    *path = std::move(name);
    return PORT_OK;
  }
  return failure(EEXIST, PORT_EXISTS);
}

PortResult copy_file_data(std::string_view from, File& to, bool* from_failed) {
  bool unused = false;
  if (from_failed == nullptr) from_failed = &unused;
  *from_failed = true;  // until the reads are over
  std::wstring wide;
  if (!wide_path(from, &wide)) return PORT_FAILED;
  const HANDLE handle = file_system().CreateFileW(wide.c_str(), GENERIC_READ, SHARE_EVERYTHING, OPEN_EXISTING,
                                                  FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) return from_last_error();
  const PortResult result = detail::copy_all(reinterpret_cast<intptr_t>(handle), to, from_failed);
  (void)file_system().CloseHandle(handle);
  return result;
}

// A path that is no symbolic link is its own target. A symbolic link's target is the final
// path of the file it leads to (GetFinalPathNameByHandleW, every link on the way followed by
// the system), without the "\\?\" that the system puts before it. A link whose target is
// missing gives the path itself: Windows tells a missing target only by the failed open.
PortResult resolve_links(std::string_view path, std::string* target) {
  const std::string native = native_path(path);
  *target = native;
  std::wstring wide;
  if (!to_wide(native, &wide)) return PORT_FAILED;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!file_system().GetFileAttributesExW(wide.c_str(), &data)) {
    const DWORD error = GetLastError();
    // A name that is not there is no link; one that cannot be looked at may be one.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return PORT_OK;
    return from_windows(error);
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 || !symbolic_link_tag(wide)) return PORT_OK;
  const HANDLE handle = open_to_look(wide);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return PORT_OK;
    return from_windows(error);
  }
  std::wstring final_path(MAX_PATH, L'\0');
  DWORD n = 0;
  for (;;) {
    n = file_system().GetFinalPathNameByHandleW(handle, final_path.data(),
                                                static_cast<DWORD>(final_path.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n < final_path.size()) break;
    final_path.resize(n + 1);  // the size it needs, with the terminating null
  }
  const DWORD error = GetLastError();
  (void)file_system().CloseHandle(handle);
  if (n == 0) return from_windows(error);
  final_path.resize(n);
  std::wstring_view shown(final_path);
  if (shown.substr(0, 8) == L"\\\\?\\UNC\\") {
    final_path = L"\\\\" + std::wstring(shown.substr(8));
  } else if (shown.substr(0, 4) == L"\\\\?\\") {
    final_path = std::wstring(shown.substr(4));
  }
  std::string narrow;
  if (!to_narrow(final_path.data(), final_path.size(), &narrow)) return PORT_FAILED;
  *target = std::move(narrow);
  return PORT_OK;
}

bool write_protected(std::string_view path) {
  std::wstring wide;
  WIN32_FILE_ATTRIBUTE_DATA data;
  const int saved = last_error();
  const bool known = wide_path(path, &wide) && file_system().GetFileAttributesExW(wide.c_str(), &data);
  (void)failure(saved, PORT_OK);
  return known && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
         (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// A new file on Windows takes who may use it from its directory, as the file it replaces did,
// so there is nothing to copy. The read-only attribute is not copied either: the new file must
// stay writable until it is renamed over the old one (and a read-only configuration is never
// rewritten at all). What is checked is that `from` exists.
PortResult copy_permissions(std::string_view from, File& to) {
  std::wstring wide;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!wide_path(from, &wide) || !attributes_of(wide, &data))
    return last_error() == ENOENT ? PORT_NOT_FOUND : PORT_FAILED;
  if (!to.is_open()) return failure(EBADF, PORT_FAILED);
  return PORT_OK;
}

PortResult link_file(std::string_view from, std::string_view to) {
  const std::string a = native_path(from);
  const std::string b = native_path(to);
  std::wstring wa, wb;
  if (!to_wide(a, &wa) || !to_wide(b, &wb)) return PORT_FAILED;
  if (!file_system().CreateHardLinkW(wb.c_str(), wa.c_str())) {
    const DWORD error = GetLastError();
    // A volume without hard links (FAT) refuses them so: the caller copies instead.
    if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED)
      return failure(EPERM, PORT_ACCESS_DENIED);
    return from_windows(error);
  }
  note_directory_of(b);
  return PORT_OK;
}

namespace {

// What a commit of one file or directory came to.
enum class Committed { DONE, GONE, FAILED };

// Flushes a directory's entries to disk. The directory is opened for writing with backup
// semantics, which is how Windows lets a directory handle be flushed; where the system does not
// allow it (the open or the flush refused as access denied, or a file system that cannot flush
// a directory), the renames of the directory were made with MOVEFILE_WRITE_THROUGH and the file
// system's journal keeps its names, so there is nothing more to do. GONE when the directory is
// not there.
Committed commit_directory(const std::string& native) {
  std::wstring wide;
  if (!to_wide(native, &wide)) return Committed::FAILED;
  FileSystem& fs = file_system();
  const HANDLE handle = fs.CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_EVERYTHING,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) return Committed::DONE;
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      (void)from_windows(error);
      return Committed::GONE;
    }
    (void)from_windows(error);
    return Committed::FAILED;
  }
  BY_HANDLE_FILE_INFORMATION info;
  Committed result = Committed::DONE;
  if (!fs.GetFileInformationByHandle(handle, &info)) {
    (void)handle_failed();
    result = Committed::FAILED;
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    (void)failure(ENOTDIR, PORT_FAILED);
    result = Committed::FAILED;
  } else if (!fs.FlushFileBuffers(handle)) {
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_INVALID_FUNCTION && error != ERROR_INVALID_PARAMETER &&
        error != ERROR_NOT_SUPPORTED) {
      (void)from_windows(error);
      result = Committed::FAILED;
    }
  }
  (void)fs.CloseHandle(handle);
  return result;
}

// Flushes a noted file: through an open handle of this process where there is one, else opened
// by its name for writing. GONE when it is not there.
Committed commit_file(const std::string& key, const std::string& native) {
  FileSystem& fs = file_system();
  const intptr_t open = open_handle_of(key);
  if (open != -1) {
    if (fs.FlushFileBuffers(as_handle(open))) return Committed::DONE;
    (void)handle_failed();
    return Committed::FAILED;
  }
  std::wstring wide;
  if (!to_wide(native, &wide)) return Committed::FAILED;
  const HANDLE handle =
      fs.CreateFileW(wide.c_str(), GENERIC_WRITE, SHARE_EVERYTHING, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    (void)from_windows(error);
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Committed::GONE
                                                                          : Committed::FAILED;
  }
  const bool flushed = fs.FlushFileBuffers(handle);
  if (!flushed) (void)handle_failed();
  (void)fs.CloseHandle(handle);
  return flushed ? Committed::DONE : Committed::FAILED;
}

}  // namespace

PortResult sync_directory(std::string_view directory) {
  const std::string native = native_path(directory.empty() ? std::string_view(".") : directory);
  switch (commit_directory(native)) {
    case Committed::DONE: break;
    case Committed::GONE: return PORT_NOT_FOUND;
    case Committed::FAILED: return last_error() == ENOTDIR ? PORT_NOT_FOUND : PORT_FAILED;
  }
  forget_committed(native, true);
  return PORT_OK;
}

// Windows has no commit of a whole volume that an ordinary user may ask for (flushing a volume
// handle needs administrator rights), so each noted file is flushed on its own, then each noted
// directory.
PortResult commit_written(std::string* failed_path) {
  WrittenRecord& record = written_record();
  if (record.files.empty() && record.directories.empty()) return PORT_OK;
  for (const auto& [key, noted] : record.files) {
    if (commit_file(key, noted.path) == Committed::FAILED) {
      if (failed_path) *failed_path = noted.path;
      return PORT_FAILED;
    }
  }
  for (const auto& [key, directory] : record.directories) {
    if (commit_directory(directory) == Committed::FAILED) {
      if (failed_path) *failed_path = directory;
      return PORT_FAILED;
    }
  }
  forget_written();
  return PORT_OK;
}

PortResult take_run_lock(std::string_view path, File* file) {
  file->close();
  std::string config;
  (void)resolve_links(path, &config);
  // No lock file is made for a configuration that is not there (a mistyped name).
  std::wstring wide_config;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!to_wide(config, &wide_config)) return PORT_FAILED;
  if (!file_system().GetFileAttributesExW(wide_config.c_str(), &data)) return from_last_error();
  const std::string name = config + ".lock";
  std::wstring wide;
  if (!to_wide(name, &wide)) return PORT_FAILED;
  FileSystem& fs = file_system();
  // A lock on a file that no longer has the name (removed or replaced by the operator) would
  // guard nothing, so the lock is taken again on the file that now has it. A lock file that
  // is a symbolic link is not followed.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const HANDLE handle = fs.CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_EVERYTHING,
                                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE) return from_last_error();
    BY_HANDLE_FILE_INFORMATION held;
    if (!fs.GetFileInformationByHandle(handle, &held)) {
      const PortResult result = handle_failed();
      (void)fs.CloseHandle(handle);
      return result;
    }
    if (handle_is_link(handle, held.dwFileAttributes)) {
      (void)fs.CloseHandle(handle);
      return failure(ELOOP, PORT_FAILED);
    }
    const PortResult locked = lock_bytes(handle, RUN_LOCK_OFFSET, 1, false);
    if (locked != PORT_OK) {
      (void)fs.CloseHandle(handle);
      return locked;
    }
    const HANDLE named = open_to_look(wide, FILE_FLAG_OPEN_REPARSE_POINT);
    BY_HANDLE_FILE_INFORMATION now;
    const bool same = named != INVALID_HANDLE_VALUE && fs.GetFileInformationByHandle(named, &now) &&
                      now.dwVolumeSerialNumber == held.dwVolumeSerialNumber &&
                      now.nFileIndexHigh == held.nFileIndexHigh && now.nFileIndexLow == held.nFileIndexLow;
    if (named != INVALID_HANDLE_VALUE) (void)fs.CloseHandle(named);
    if (same) {
      file->handle_ = reinterpret_cast<intptr_t>(handle);
      return PORT_OK;
    }
    (void)fs.CloseHandle(handle);
  }
  return failure(EAGAIN, PORT_LOCKED);
}

PortResult make_directory(std::string_view path) {
  const std::string native = native_path(path);
  std::wstring wide;
  if (!to_wide(native, &wide)) return PORT_FAILED;
  if (!file_system().CreateDirectoryW(wide.c_str())) return from_last_error();
  note_directory_of(native);
  note_directory(detail::directory_path(native));
  return PORT_OK;
}

bool file_exists(std::string_view path) {
  std::wstring wide;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!wide_path(path, &wide) || !attributes_of(wide, &data)) return false;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return true;
  (void)failure(EISDIR, PORT_FAILED);
  return false;
}

bool is_symbolic_link(std::string_view path) {
  std::wstring wide;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!wide_path(path, &wide) || !attributes_of(wide, &data)) return false;
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && symbolic_link_tag(wide);
}

bool directory_exists(std::string_view path) {
  std::wstring wide;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!wide_path(path, &wide) || !attributes_of(wide, &data)) return false;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return true;
  (void)failure(ENOTDIR, PORT_FAILED);
  return false;
}

namespace {

// The search of every entry of the directory `native_directory` (a native path ending in a
// separator, or empty for the current directory; "C:" for a drive's current one).
std::string every_entry(std::string native_directory) {
  if (native_directory.empty()) native_directory = ".\\";
  return native_directory + "*";
}

// Opens the listing of a directory. A directory without entries (a drive's root has not even
// "." and "..") lists nothing rather than failing: INVALID_HANDLE_VALUE with `*empty` set.
// INVALID_HANDLE_VALUE with last_error set when it cannot be listed.
HANDLE open_listing(const std::string& native_directory, WIN32_FIND_DATAW* found, bool* empty) {
  *empty = false;
  std::wstring wide;
  if (!to_wide(every_entry(native_directory), &wide)) return INVALID_HANDLE_VALUE;
  const HANDLE find = file_system().FindFirstFileW(wide.c_str(), found);
  if (find != INVALID_HANDLE_VALUE) return find;
  const DWORD error = GetLastError();
  std::wstring directory;
  if (error == ERROR_FILE_NOT_FOUND &&
      to_wide(native_directory.empty() ? "." : native_directory, &directory) && is_directory(directory)) {
    *empty = true;
    return INVALID_HANDLE_VALUE;
  }
  (void)from_windows(error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

bool directory_readable(std::string_view path) {
  std::string directory = native_path(path);
  if (!directory.empty() && !is_separator(directory.back()) && directory.back() != ':') directory += '\\';
  WIN32_FIND_DATAW found;
  bool empty = false;
  const HANDLE find = open_listing(directory, &found, &empty);
  if (find == INVALID_HANDLE_VALUE) return empty;
  (void)file_system().FindClose(find);
  return true;
}

PortResult directory_writable(std::string_view path) {
  std::wstring wide;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!wide_path(path.empty() ? std::string_view(".") : path, &wide)) return PORT_FAILED;
  if (!file_system().GetFileAttributesExW(wide.c_str(), &data)) return from_last_error();
  // Who may create files in it is the directory's access control, which an attempt shows; a
  // read-only volume shows at the create as well.
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return failure(ENOTDIR, PORT_FAILED);
  return PORT_OK;
}

PortResult file_size(std::string_view path, uint64_t* size) {
  std::wstring wide;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!wide_path(path, &wide)) return PORT_FAILED;
  if (!file_system().GetFileAttributesExW(wide.c_str(), &data)) return from_last_error();
  *size = join(data.nFileSizeHigh, data.nFileSizeLow);
  return PORT_OK;
}

PortResult file_version(std::string_view path, FileVersion* version) {
  std::wstring wide;
  if (!wide_path(path, &wide)) return PORT_FAILED;
  const HANDLE handle = open_to_look(wide);
  if (handle == INVALID_HANDLE_VALUE) return from_last_error();
  const bool known = version_of(handle, version);
  (void)file_system().CloseHandle(handle);
  return known ? PORT_OK : PORT_FAILED;
}

// The whole directory is listed ("*") and the program's own wildcard_match picks the names:
// FindFirstFileW's own matching also matches the short 8.3 names of long ones. A name that has
// no exact form in the code page is left out: it cannot be a file that the configuration names.
PortResult list_directory(std::string_view pattern, bool ignore_case, std::vector<DirEntry>* entries) {
  entries->clear();
  const std::string native = native_path(pattern);
  const size_t cut = base_name_start(native);
  const std::string wildcard = native.substr(cut);
  WIN32_FIND_DATAW found;
  bool empty = false;
  const HANDLE find = open_listing(native.substr(0, cut), &found, &empty);
  if (find == INVALID_HANDLE_VALUE)
    return empty ? PORT_OK
                 : (last_error() == ENOENT || last_error() == ENOTDIR ? PORT_NOT_FOUND : PORT_FAILED);
  // A listing cut short is no listing: the entries it missed would be taken for absent. So a
  // read of the directory that fails fails the whole listing.
  DWORD error = 0;
  do {
    const std::wstring_view wide_name(found.cFileName);
    if (wide_name == L"." || wide_name == L"..") continue;
    std::string name;
    if (!to_narrow(wide_name.data(), wide_name.size(), &name)) continue;
    if (!wildcard_match(wildcard, name, ignore_case)) continue;
    DirEntry e;
    e.name = std::move(name);
    e.size = join(found.nFileSizeHigh, found.nFileSizeLow);
    e.directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    e.read_only = (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    entries->push_back(std::move(e));
  } while (file_system().FindNextFileW(find, &found) || (error = GetLastError()) == 0);
  (void)file_system().FindClose(find);
  if (error != ERROR_NO_MORE_FILES) {
    entries->clear();
    return from_windows(error);
  }
  return PORT_OK;
}

// Windows is not asked: the pages of a new buffer come as it is first written.
void populate_memory(void* start, size_t length) {
  (void)start;
  (void)length;
}

// Committed at once, in pages of the usual size: large pages need a privilege that a run does
// not have.
MemoryBlock reserve_memory(size_t length) {
  MemoryBlock block;
  block.length = length;
  if (length == 0) return block;
  if (length >= LARGE_MEMORY) {
    void* const got = file_system().VirtualAlloc(nullptr, length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (got != nullptr) {
      block.start = static_cast<char*>(got);
      block.mapped = length;
      return block;
    }
  }
  block.start = static_cast<char*>(::operator new(length));
  return block;
}

void release_memory(const MemoryBlock& block) {
  if (block.start == nullptr) return;
  if (block.mapped != 0) (void)file_system().VirtualFree(block.start, 0, MEM_RELEASE);
  else ::operator delete(block.start);
}

uint64_t free_memory() {
  MEMORYSTATUSEX status;
  std::memset(&status, 0, sizeof status);
  status.dwLength = sizeof status;
  return file_system().GlobalMemoryStatusEx(&status) ? status.ullAvailPhys : 0;
}

void init_time_zone() { file_system().tzset(); }

PortResult clock_ns(int64_t* ns) {
  FILETIME now;
  file_system().GetSystemTimePreciseAsFileTime(&now);
  *ns = unix_ns(ticks_of(now));
  return PORT_OK;
}

std::time_t now() {
  int64_t ns = 0;
  (void)clock_ns(&ns);
  const std::time_t when = static_cast<std::time_t>(ns / 1000000000);
  return when < 0 ? EARLIEST_TIME : when;
}

std::tm local_time(std::time_t when) {
  std::tm out;
  std::memset(&out, 0, sizeof out);
  const int error = file_system().localtime_s(&out, &when);
  if (error != 0) {
    (void)failure(error, PORT_FAILED);
    std::memset(&out, 0, sizeof out);
    out.tm_mday = 1;
    out.tm_year = 80;
    out.tm_wday = 2;  // a Tuesday
  }
  return out;
}

long timezone_seconds() {
  long seconds = 0;
  return file_system().get_timezone(&seconds) == 0 ? seconds : 0;
}

int daylight_flag() {
  int flag = 0;
  return file_system().get_daylight(&flag) == 0 && flag != 0 ? 1 : 0;
}

void sleep_ms(unsigned milliseconds) { file_system().Sleep(milliseconds); }

// The variable's name and value go through the code page as file names do; a value that has
// no exact form there counts as not set (EILSEQ), as a file named by it could not be opened.
std::string get_environment(const char* name, bool* found) {
  *found = false;
  std::wstring wide_name;
  if (!to_wide(name, &wide_name) || wide_name.empty()) return std::string();
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = file_system().GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                          static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() != ERROR_SUCCESS) return std::string();  // not set
      value.clear();
      break;
    }
    if (n < value.size()) {
      value.resize(n);
      break;
    }
    value.resize(n);  // the size it needs, with the terminating null
  }
  std::string narrow;
  if (!to_narrow(value.data(), value.size(), &narrow)) return std::string();
  *found = true;
  return narrow;
}

// Standard output of a Windows program is in text mode: each line feed goes out as CR LF.
void write_stdout(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  FileSystem& fs = file_system();
  const HANDLE handle = fs.GetStdHandle(STD_OUTPUT_HANDLE);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return;
  // Written at once, as a whole: nothing is held in a buffer that an exit could lose. A screen
  // that takes nothing more is given up on: the log keeps the text.
  size_t done = 0;
  while (done < out.size()) {
    DWORD written = 0;
    if (!fs.WriteFile(handle, out.data() + done,
                      static_cast<DWORD>(std::min(out.size() - done, MOST_AT_ONCE)), &written, nullptr) ||
        written == 0) {
      return;
    }
    done += written;
  }
}

}  // namespace port

#endif  // defined(_WIN32)
