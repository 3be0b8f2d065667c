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

port::PortResult SharedFile::write(std::string_view text_bytes) {
  if (!text || port::TEXT_LINE_END == "\n") return file.write(text_bytes);
  std::string translated;
  translated.reserve(text_bytes.size() + text_bytes.size() / 16);
  for (const char c : text_bytes) {
    if (c == '\n') translated += port::TEXT_LINE_END;
    else translated += c;
  }
  return file.write(translated);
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

bool read_file_bytes(port::File& file, FileBytes* out) {
  uint64_t length = 0;
  if (file.length(&length) != port::PORT_OK) length = 0;
  // One more than the file holds, so that a file that did not grow meanwhile shows its end in
  // the same read.
  size_t room = static_cast<size_t>(length) + 1;
  out->bytes = ReservedMemory(room);
  // Memory from the ordinary allocator gets its pages one at a time, each on its first touch:
  // they are asked for at once. A mapping's huge pages come faster as the read touches them.
  if (!out->bytes.mapped()) port::populate_memory(out->bytes.get(), room);
  out->size = 0;
  for (;;) {
    if (out->size == room) {  // the file grew
      room *= 2;
      ReservedMemory larger(room);
      std::memcpy(larger.get(), out->bytes.get(), out->size);
      out->bytes = std::move(larger);
    }
    size_t got = 0;
    const port::PortResult result = file.read_raw(out->bytes.get() + out->size, room - out->size, &got);
    out->size += got;
    if (result == port::PORT_SHORT) return true;
    if (result != port::PORT_OK) return false;
  }
}

bool read_file_kept(port::File& file, FileBytes* out, KeptVersion* version) {
  // The moment comes first, then the version, then the bytes: whatever changes the file after
  // the version was taken does so after the moment.
  int64_t moment = 0;
  const bool timed = port::clock_ns(&moment) == port::PORT_OK;
  const bool known = file.version(&version->version) == port::PORT_OK;
  version->vouches = timed && known && port::settled_at(version->version, moment);
  return read_file_bytes(file, out);
}

bool unchanged_since(const KeptVersion& kept, const port::FileVersion& now) {
  return kept.vouches && kept.version == now;
}
