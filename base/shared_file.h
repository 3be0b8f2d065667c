// Files shared with other tasks: opens with a sharing mode, and byte-range locks, both used
// only when the system's file sharing and locking is present.
#ifndef TARQUEL_BASE_SHARED_FILE_H_
#define TARQUEL_BASE_SHARED_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "port/port.h"

// Set when the system's file sharing and locking is present; open_shared and the locks
// below use sharing modes and locks only then.
extern bool sharing_flag;

// A stream opened by open_shared: the file and whether it was opened in text mode.
struct SharedFile {
  port::File file;
  bool text = true;
  bool is_open() const { return file.is_open(); }
  // Reads one line with its line end (text mode turns CR LF into LF); false at the end.
  bool read_line(std::string* line) { return file.read_line(line, text) == port::PORT_OK; }
};

// Opens a file with a mode text ("r", "w", "a", then any of "t", "b", "+") and, when the
// sharing flag is set, a sharing mode. Returns false when the file cannot be opened or the
// mode text is not understood.
[[nodiscard]] bool open_shared(std::string_view name, const char* mode, port::Share share,
                               SharedFile* stream);

// Locks `length` bytes at the current end of the stream. Returns true and the position
// when the lock was granted; false when it was refused or the sharing flag is not set
// (nothing to unlock then).
[[nodiscard]] bool lock_at_end(SharedFile& stream, uint32_t length, uint64_t* position);
// Locks a region; true when granted (always false without the sharing flag).
[[nodiscard]] bool lock_region(SharedFile& stream, uint64_t position, uint64_t length);
// Unlocks a region: 0 when unlocked (and always without the sharing flag), -1 when refused.
int unlock_region(SharedFile& stream, uint64_t position, uint64_t length);

#endif  // TARQUEL_BASE_SHARED_FILE_H_
