// What the platform layer's implementations share: the reason of the last failure, the record
// of what is written and not committed, path pieces, and the few primitives of each system that
// the shared parts of File are built on. Included by the files of port/ alone.
#ifndef TARQUEL_PORT_COMMON_H_
#define TARQUEL_PORT_COMMON_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "port/port.h"

namespace port::detail {

// Keeps the reason (an errno number) of a failed call and gives the call's result: the one
// place where the error of last_error is set.
PortResult failure(int error, PortResult result);
// The result that an errno number stands for, the number kept for last_error.
PortResult from_errno(int error);
// A lock that another open file's lock refuses (EAGAIN or EACCES) is reported as the wait it
// would need: PORT_LOCKED with EAGAIN. Any other error is a failure.
PortResult lock_refused(int error);

// ---- The record of what is written and not committed -----------------------------------

// A noted file: the path it was opened by, and the file system that holds it.
struct NotedFile {
  std::string path;
  uint64_t device = 0;
};

// What was written and not committed: files and the directories whose names changed, each
// under its key (record_key), and with it the path to open it by. `generation` changes
// whenever something leaves the record, so that an open file noted in the generation that
// still holds need not look again.
struct WrittenRecord {
  std::unordered_map<std::string, NotedFile> files;
  std::unordered_map<std::string, std::string> directories;
  uint64_t generation = 1;
};

WrittenRecord& written_record();

// The key under which the record keeps a native path: the path itself where the system tells
// letters apart, the path with its letters in one case where it does not (Windows), so that
// two spellings of one name are one entry.
std::string record_key(std::string_view native);
// The length of the part of a native path that names where it starts: "/" (POSIX), and on
// Windows "\", "C:", "C:\" or "\\server\share\"; 0 for a path relative to the current
// directory.
size_t root_length(std::string_view native);
// The directory that holds the name `native` (a native path): the part before its last
// separator, the root for a name in the root ("/", "C:\"; "C:." for "C:name"), "." for a name
// without directory. Separators at the end are not part of the name.
std::string directory_of(std::string_view native);
// A directory's path as the record keeps it: without separators at its end ("." for none).
std::string directory_path(std::string_view native);

void note_directory(const std::string& native_directory);
inline void note_directory_of(std::string_view native) { note_directory(directory_of(native)); }
// What was written to a file under its old name is now under the new one.
void note_renamed(const std::string& from_native, const std::string& to_native);
// A file or directory committed on its own leaves the record; every open file then notes
// itself again at its next write, in case it is the one that left.
void forget_committed(std::string_view native, bool directory);

// Writes everything that can be read from the open file `handle` into `to`, in pieces.
// `*from_failed` is set to false once the reads are over (the end of the file, or a write to
// `to` that failed); it stays as it is when a read fails. The result of the failed read or
// write, or PORT_OK.
PortResult copy_all(intptr_t handle, File& to, bool* from_failed);

// ---- Primitives of each system -----------------------------------------------------------

// One read of up to `n` bytes at the position of the open file: the count read (0 at its end),
// or -1 with the errno number in `*error`.
int64_t read_some(intptr_t handle, void* buffer, size_t n, int* error);
// One write of up to `n` bytes at the position of the open file (at its end when `append`):
// the count written, at least 1, or -1 with the errno number in `*error`.
int64_t write_some(intptr_t handle, bool append, const void* data, size_t n, int* error);
// Moves the position of the open file to `offset` from the start (whence 0), the position
// (1) or the end (2), and gives the new position in `*at` (when given). 0, or the errno number.
int move_position(intptr_t handle, int64_t offset, int whence, uint64_t* at);

}  // namespace port::detail

#endif  // TARQUEL_PORT_COMMON_H_
