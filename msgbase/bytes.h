// Little-endian byte helpers for the stored records of the message bases. Every stored
// number goes through these, byte by byte, so the files are the same on any host.
#ifndef TARQUEL_MSGBASE_BYTES_H_
#define TARQUEL_MSGBASE_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

inline void putU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void putU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline uint16_t getU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t getU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Copies a NUL-terminated text field of `size` bytes: the bytes up to the first NUL of
// `text` (at most size - 1), then NULs to the end of the field.
inline void putText(uint8_t* p, const char* text, size_t size) {
  size_t n = 0;
  while (n + 1 < size && text[n] != '\0') ++n;
  std::memcpy(p, text, n);
  std::memset(p + n, 0, size - n);
}
// Copies `size` bytes of a stored text field as they stand and forces the last byte to NUL.
inline void getText(const uint8_t* p, char* text, size_t size) {
  std::memcpy(text, p, size);
  text[size - 1] = '\0';
}

#endif  // TARQUEL_MSGBASE_BYTES_H_
