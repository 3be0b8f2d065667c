// MessageHeader in its stored form: 238 bytes, little-endian, no padding, as a Squish message
// frame holds it. Private to msgbase/.
#ifndef TARQUEL_MSGBASE_HEADER_CODEC_H_
#define TARQUEL_MSGBASE_HEADER_CODEC_H_

#include <cstddef>
#include <cstdint>

#include "msgbase/msgbase.h"

// Offsets of the fields in the stored form.
constexpr size_t HDR_ATTRIBUTES = 0;
constexpr size_t HDR_FROM_NAME = 4;
constexpr size_t HDR_TO_NAME = 40;
constexpr size_t HDR_SUBJECT = 76;
constexpr size_t HDR_ORIGIN = 148;
constexpr size_t HDR_DESTINATION = 156;
constexpr size_t HDR_WRITTEN = 164;
constexpr size_t HDR_ARRIVED = 168;
constexpr size_t HDR_UTC_OFFSET = 172;
constexpr size_t HDR_IN_REPLY_TO = 174;
constexpr size_t HDR_REPLY_LIST = 178;
constexpr size_t HDR_DATE_TEXT = 218;

// Writes the MSG_HEADER_SIZE bytes of `header` to `out`. The text fields are written up to
// their first NUL (at most size - 1 bytes) and filled with NULs behind it, so nothing of
// the caller's memory behind a name reaches the disk.
void encodeHeader(const MessageHeader& header, uint8_t* out);
// Reads a header from `size` bytes at `in`. False when fewer than MSG_HEADER_SIZE bytes are
// given (the header is then left alone). The text fields are copied as they stand with
// their last byte forced to NUL.
bool decodeHeader(const uint8_t* in, size_t size, MessageHeader* header);

// Replaces the bytes below 0x20 in a name field by blanks, up to the field's first NUL: the
// bytes behind the NUL are not part of the name and stay as they are.
void blankControlCharacters(char* field, size_t size);

#endif  // TARQUEL_MSGBASE_HEADER_CODEC_H_
