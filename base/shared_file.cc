#include "base/shared_file.h"

#include <algorithm>
#include <cstring>

bool open_shared(bool sharing, std::string_view name, const char* mode, port::Share share, SharedFile* stream,
                 unsigned more_flags) {
  stream->file.close();
  const char kind = mode[0];
  if (kind != 'r' && kind != 'w' && kind != 'a') return false;
  bool plus = false;
  bool text = true;  // the default translation mode is text
  for (const char* m = mode + 1; *m; ++m) {
    if (*m == '+') plus = true;
    else if (*m == 'b') text = false;
    else if (*m == 't') text = true;
  }
  unsigned flags = 0;
  if (!sharing) {
    // The ordinary stream open: "w" creates or truncates, "a" creates and appends.
    switch (kind) {
      case 'r': flags = plus ? port::OPEN_READ | port::OPEN_WRITE : port::OPEN_READ; break;
      case 'w':
        flags = port::OPEN_WRITE | port::OPEN_CREATE | port::OPEN_TRUNCATE | (plus ? port::OPEN_READ : 0u);
        break;
      case 'a':
        flags = port::OPEN_WRITE | port::OPEN_CREATE | port::OPEN_APPEND | (plus ? port::OPEN_READ : 0u);
        break;
    }
    flags |= port::OPEN_NO_SHARING;
    share = port::SHARE_DENY_NONE;
  } else {
    switch (kind) {
      case 'r': flags = plus ? port::OPEN_READ | port::OPEN_WRITE : port::OPEN_READ; break;
      case 'w':
        flags = port::OPEN_READ | port::OPEN_WRITE | port::OPEN_CREATE | (plus ? port::OPEN_TRUNCATE : 0u);
        break;
      case 'a': flags = port::OPEN_READ | port::OPEN_WRITE | port::OPEN_CREATE | port::OPEN_APPEND; break;
    }
  }
  if (port::open_file(name, flags | more_flags, share, &stream->file) != port::PORT_OK) return false;
  stream->text = text;
  stream->sharing = sharing;
  return true;
}

bool lock_at_end(SharedFile& stream, uint32_t length, uint64_t* position) {
  if (!stream.sharing) return false;
  uint64_t at = 0;
  if (stream.file.seek_end(&at) != port::PORT_OK) return false;
  if (!lock_region(stream, at, length)) return false;
  *position = at;
  return true;
}

bool lock_region(SharedFile& stream, uint64_t position, uint64_t length) {
  if (!stream.sharing) return false;
  return stream.file.lock_region(position, length) == port::PORT_OK;
}

int unlock_region(SharedFile& stream, uint64_t position, uint64_t length) {
  if (!stream.sharing) return 0;
  return stream.file.unlock_region(position, length) == port::PORT_OK ? 0 : -1;
}

namespace {

// The first read of a whole file takes this much; each further read twice as much as the one
// before, up to READ_PIECE_MAX.
constexpr size_t READ_PIECE_FIRST = 4096;
constexpr size_t READ_PIECE_MAX = size_t{1} << 20;

}  // namespace

bool read_file_bytes(port::File& file, FileBytes* out) {
  uint64_t length = 0;
  if (file.length(&length) != port::PORT_OK) length = 0;
  size_t room = static_cast<size_t>(length) + 1;  // one more, to see the end in the same read
  out->bytes = std::make_unique_for_overwrite<char[]>(room);
  port::populate_memory(out->bytes.get(), room);
  out->size = 0;
  size_t piece = READ_PIECE_FIRST;
  for (;;) {
    if (out->size == room) {  // the file grew
      room = room * 2 + READ_PIECE_FIRST;
      std::unique_ptr<char[]> larger = std::make_unique_for_overwrite<char[]>(room);
      std::memcpy(larger.get(), out->bytes.get(), out->size);
      out->bytes = std::move(larger);
    }
    size_t got = 0;
    const port::PortResult result =
        file.read_raw(out->bytes.get() + out->size, std::min(piece, room - out->size), &got);
    out->size += got;
    if (result == port::PORT_SHORT) return true;
    if (result != port::PORT_OK) return false;
    piece = std::min(piece * 2, READ_PIECE_MAX);
  }
}

bool read_file_kept(port::File& file, FileBytes* out) {
  if (port::map_file_view(file, &out->view) == port::PORT_OK) {
    out->bytes.reset();
    out->size = out->view.size();
    return true;
  }
  return read_file_bytes(file, out);
}
