#include "base/shared_file.h"

bool sharing_flag = false;

bool open_shared(std::string_view name, const char* mode, port::Share share, SharedFile* stream) {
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
  if (!sharing_flag) {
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
  if (port::open_file(name, flags, share, &stream->file) != port::PORT_OK) return false;
  stream->text = text;
  return true;
}

bool lock_at_end(SharedFile& stream, uint32_t length, uint64_t* position) {
  if (!sharing_flag) return false;
  uint64_t at = 0;
  if (stream.file.seek_end(&at) != port::PORT_OK) return false;
  if (!lock_region(stream, at, length)) return false;
  *position = at;
  return true;
}

bool lock_region(SharedFile& stream, uint64_t position, uint64_t length) {
  if (!sharing_flag) return false;
  return stream.file.lock_region(position, length) == port::PORT_OK;
}

int unlock_region(SharedFile& stream, uint64_t position, uint64_t length) {
  if (!sharing_flag) return 0;
  return stream.file.unlock_region(position, length) == port::PORT_OK ? 0 : -1;
}
