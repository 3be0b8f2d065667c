// Files shared with other tasks: opens with a sharing mode, and byte-range locks, both used
// only when the system's file sharing and locking is present.
#ifndef TARQUEL_BASE_SHARED_FILE_H_
#define TARQUEL_BASE_SHARED_FILE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "port/port.h"

// What a line read gives: a line, the end of the file, or a read error. A read error is not the
// end: a reader that stops at END has read the file whole, one that gets FAILED has not
// (port::last_error tells why) and must not act on what it read as if it were all.
enum class LineRead { LINE, END, FAILED };

// A stream opened by open_shared: the file, whether it was opened in text mode, and whether
// with the system's file sharing (its sharing mode, and the locks below, are used only then).
struct SharedFile {
  port::File file;
  bool text = true;
  bool sharing = false;
  bool is_open() const { return file.is_open(); }
  // Reads one line with its line end (text mode turns CR LF into LF).
  [[nodiscard]] LineRead read_line(std::string* line) {
    switch (file.read_line(line, text)) {
      case port::PORT_OK: return LineRead::LINE;
      case port::PORT_SHORT: return LineRead::END;
      default: return LineRead::FAILED;
    }
  }
  // Writes `text` at the file's position. In text mode each line feed is written as the
  // platform's text line end (port::TEXT_LINE_END: CR LF on Windows); binary mode writes the
  // bytes as they stand.
  [[nodiscard]] port::PortResult write(std::string_view text);
};

// Opens a file with a mode text ("r", "w", "a", then any of "t", "b", "+") and, when
// `sharing` (the run's sharing flag: the system's file sharing and locking is present), a
// sharing mode. Returns false when the file cannot be opened or the mode text is not
// understood. `more_flags` are further port::OPEN_ flags (OPEN_UNRECORDED).
[[nodiscard]] bool open_shared(bool sharing, std::string_view name, const char* mode, port::Share share,
                               SharedFile* stream, unsigned more_flags = 0);

// A block of port::reserve_memory, given back when it goes.
class ReservedMemory {
 public:
  ReservedMemory() = default;
  explicit ReservedMemory(size_t length) : block_(port::reserve_memory(length)) {}
  ReservedMemory(ReservedMemory&& other) noexcept : block_(other.block_) { other.block_ = {}; }
  ReservedMemory& operator=(ReservedMemory&& other) noexcept {
    if (this != &other) {
      port::release_memory(block_);
      block_ = other.block_;
      other.block_ = {};
    }
    return *this;
  }
  ReservedMemory(const ReservedMemory&) = delete;
  ReservedMemory& operator=(const ReservedMemory&) = delete;
  ~ReservedMemory() { port::release_memory(block_); }
  char* get() const { return block_.start; }
  size_t size() const { return block_.length; }
  // Whether the system mapped it (else it came from the ordinary allocator).
  bool mapped() const { return block_.mapped != 0; }

 private:
  port::MemoryBlock block_;
};

// A file's bytes as read into memory.
struct FileBytes {
  ReservedMemory bytes;
  size_t size = 0;
  std::string_view text() const { return {bytes.get(), size}; }
};

// Reads the file (standing at its start) to its end into `out`, with plain reads: room for the
// size the file has is made once (port::reserve_memory, not cleared first) and filled
// by one read, and a further read finds the end; a file that grows meanwhile is read to its new
// end. False on a read error, with `out` holding what was read (port::last_error tells why).
[[nodiscard]] bool read_file_bytes(port::File& file, FileBytes* out);

// What tells the file that bytes were read from from a later version of it: the file's
// version just before the read, and whether that version vouches for the bytes (it was known
// and settled at the moment of the read: see port::settled_at).
struct KeptVersion {
  port::FileVersion version;
  bool vouches = false;
};
// read_file_bytes for bytes kept a long time, with the version of the file they were read from.
[[nodiscard]] bool read_file_kept(port::File& file, FileBytes* out, KeptVersion* version);
// Whether a file whose version is now `now` still holds the bytes read with `kept`, without
// reading them: only a version that vouches for them and is still the file's says so. False
// means that the file may have changed, so its bytes are to be read again and compared.
bool unchanged_since(const KeptVersion& kept, const port::FileVersion& now);

// Locks `length` bytes at the current end of the stream. Returns true and the position
// when the lock was granted; false when it was refused or the sharing flag is not set
// (nothing to unlock then).
[[nodiscard]] bool lock_at_end(SharedFile& stream, uint32_t length, uint64_t* position);
// Locks a region; true when granted (always false without the sharing flag).
[[nodiscard]] bool lock_region(SharedFile& stream, uint64_t position, uint64_t length);
// Unlocks a region: 0 when unlocked (and always without the sharing flag), -1 when refused.
int unlock_region(SharedFile& stream, uint64_t position, uint64_t length);

#endif  // TARQUEL_BASE_SHARED_FILE_H_
