// MessageHeader in its stored 238-byte form, field by field.
#include "msgbase/header_codec.h"

#include "msgbase/bytes.h"

namespace {

// Fills eight bytes, four little-endian words in the order zone, net, node, point. encodeHeader
// calls it at 148 and 156, so the origin ends exactly where the destination begins.
void putAddress(uint8_t* p, const NetAddress& a) {
  putU16(p, a.zone);
  putU16(p + 2, a.net);
  putU16(p + 4, a.node);
  putU16(p + 6, a.point);
}

NetAddress getAddress(const uint8_t* p) {
  NetAddress a;
  a.zone = getU16(p);
  a.net = getU16(p + 2);
  a.node = getU16(p + 4);
  a.point = getU16(p + 6);
  return a;
}

// The date word goes first and getStamp reads it back in that order; swapping them in one function
// alone would exchange date and time.
void putStamp(uint8_t* p, MessageStamp s) {
  putU16(p, s.date);
  putU16(p + 2, s.time);
}

MessageStamp getStamp(const uint8_t* p) { return MessageStamp{getU16(p), getU16(p + 2)}; }

}  // namespace

void encodeHeader(const MessageHeader& h, uint8_t* out) {
  putU32(out + HDR_ATTRIBUTES, h.attributes);
  putText(out + HDR_FROM_NAME, h.fromName, MSG_NAME_SIZE);
  putText(out + HDR_TO_NAME, h.toName, MSG_NAME_SIZE);
  putText(out + HDR_SUBJECT, h.subject, MSG_SUBJECT_SIZE);
  putAddress(out + HDR_ORIGIN, h.origin);
  putAddress(out + HDR_DESTINATION, h.destination);
  putStamp(out + HDR_WRITTEN, h.writtenStamp);
  putStamp(out + HDR_ARRIVED, h.arrivedStamp);
  // The signed offset is stored as its two's complement bit pattern: -60 becomes 0xFFC4.
  putU16(out + HDR_UTC_OFFSET, static_cast<uint16_t>(h.utcOffset));
  putU32(out + HDR_IN_REPLY_TO, h.inReplyTo);
  for (size_t i = 0; i < MSG_REPLY_SLOTS; ++i) putU32(out + HDR_REPLY_LIST + 4 * i, h.replyList[i]);
  putText(out + HDR_DATE_TEXT, h.dateText, MSG_DATE_TEXT_SIZE);
  // 218 + 20 gives 238, so the date text ends the record. Only the end is checked here;
  // FieldsAtTheirOffsets pins the inner offsets.
  static_assert(HDR_DATE_TEXT + MSG_DATE_TEXT_SIZE == MSG_HEADER_SIZE);
}

bool decodeHeader(const uint8_t* in, size_t size, MessageHeader* h) {
  // Tested before the first assignment, so a refused header keeps its old values. Bytes beyond
  // MSG_HEADER_SIZE are ignored.
  if (size < MSG_HEADER_SIZE) return false;
  h->attributes = getU32(in + HDR_ATTRIBUTES);
  getText(in + HDR_FROM_NAME, h->fromName, MSG_NAME_SIZE);
  getText(in + HDR_TO_NAME, h->toName, MSG_NAME_SIZE);
  getText(in + HDR_SUBJECT, h->subject, MSG_SUBJECT_SIZE);
  h->origin = getAddress(in + HDR_ORIGIN);
  h->destination = getAddress(in + HDR_DESTINATION);
  h->writtenStamp = getStamp(in + HDR_WRITTEN);
  h->arrivedStamp = getStamp(in + HDR_ARRIVED);
  // The cast restores the sign: 0xFFC4 is 65476, which becomes -60.
  h->utcOffset = static_cast<int16_t>(getU16(in + HDR_UTC_OFFSET));
  h->inReplyTo = getU32(in + HDR_IN_REPLY_TO);
  for (size_t i = 0; i < MSG_REPLY_SLOTS; ++i) h->replyList[i] = getU32(in + HDR_REPLY_LIST + 4 * i);
  getText(in + HDR_DATE_TEXT, h->dateText, MSG_DATE_TEXT_SIZE);
  return true;
}

void blankControlCharacters(char* field, size_t size) {
  for (size_t i = 0; i < size && field[i] != '\0'; ++i) {
    // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
    // would be blanked too.
    if (static_cast<unsigned char>(field[i]) < 0x20) field[i] = ' ';
  }
}
