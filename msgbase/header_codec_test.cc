/*
 * Checks the stored message header byte by byte, together with the little-endian helpers it rests
 * on. A sample header is encoded into a buffer and compared at literal offsets rather than the
 * HDR_ constants, so a changed constant fails here instead of silently changing the disk format.
 * The result is then decoded and encoded again. Further tests cover text without a NUL, input one
 * byte short, and the blanking of control characters.
 */
#include "msgbase/header_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "msgbase/bytes.h"

namespace {

// Little-endian numbers appended to a byte string, as the tests lay out stored records.
void appendU16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}
void appendU32(std::string* out, uint32_t v) {
  // Lowest byte first: 0x03040506 is appended as 06 05 04 03.
  for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<char>((v >> shift) & 0xFF));
}

TEST(BytesTest, LittleEndian) {
  uint8_t b[4];
  putU16(b, 0x1234);
  EXPECT_EQ(0x34, b[0]);
  EXPECT_EQ(0x12, b[1]);
  putU32(b, 0xAFAE4453);
  EXPECT_EQ(0x53, b[0]);
  EXPECT_EQ(0x44, b[1]);
  EXPECT_EQ(0xAE, b[2]);
  EXPECT_EQ(0xAF, b[3]);
  EXPECT_EQ(0xAFAE4453u, getU32(b));
  // Reads just the first two of the four bytes, 0x53 and 0x44, hence the low half of the number.
  EXPECT_EQ(0x4453, getU16(b));
  std::string s;
  appendU16(&s, 0x0102);
  appendU32(&s, 0x03040506);
  EXPECT_EQ(std::string("\x02\x01\x06\x05\x04\x03", 6), s);
}

// Neighbouring fields get different values, so that swapped or shifted ones show up; the negative
// offset exercises the sign.
MessageHeader sample() {
  MessageHeader h;
  h.attributes = 0x00010105;
  std::strcpy(h.fromName, "Ann Sender");
  std::strcpy(h.toName, "Bob");
  std::strcpy(h.subject, "subj");
  h.origin = {2, 201, 330, 7};
  h.destination = {1, 105, 42, 0};
  h.writtenStamp = {0x1865, 0x707D};
  h.arrivedStamp = {0x0021, 0x0001};
  h.utcOffset = -60;
  h.inReplyTo = 0x11223344;
  for (uint32_t i = 0; i < MSG_REPLY_SLOTS; ++i) h.replyList[i] = 100 + i;
  std::strcpy(h.dateText, "05 Mar 92  14:03:58");
  return h;
}

TEST(HeaderCodecTest, FieldsAtTheirOffsets) {
  uint8_t b[MSG_HEADER_SIZE];
  // A non-zero fill makes a byte that encodeHeader fails to write visible, above all in the NUL
  // padding.
  std::memset(b, 0xEE, sizeof b);
  encodeHeader(sample(), b);
  EXPECT_EQ(0x00010105u, getU32(b + 0));
  EXPECT_STREQ("Ann Sender", reinterpret_cast<const char*>(b + 4));
  EXPECT_STREQ("Bob", reinterpret_cast<const char*>(b + 40));
  EXPECT_STREQ("subj", reinterpret_cast<const char*>(b + 76));
  EXPECT_EQ(2, getU16(b + 148));
  EXPECT_EQ(201, getU16(b + 150));
  EXPECT_EQ(330, getU16(b + 152));
  EXPECT_EQ(7, getU16(b + 154));
  EXPECT_EQ(1, getU16(b + 156));
  EXPECT_EQ(105, getU16(b + 158));
  EXPECT_EQ(42, getU16(b + 160));
  EXPECT_EQ(0, getU16(b + 162));
  EXPECT_EQ(0x1865, getU16(b + 164));  // date word first
  EXPECT_EQ(0x707D, getU16(b + 166));
  EXPECT_EQ(0x0021, getU16(b + 168));
  EXPECT_EQ(0x0001, getU16(b + 170));
  EXPECT_EQ(0xFFC4, getU16(b + 172));  // -60
  EXPECT_EQ(0x11223344u, getU32(b + 174));
  for (uint32_t i = 0; i < MSG_REPLY_SLOTS; ++i) EXPECT_EQ(100 + i, getU32(b + 178 + 4 * i));
  // Twenty bytes are the 19 characters and their NUL, the whole field.
  EXPECT_EQ(0, std::memcmp(b + 218, "05 Mar 92  14:03:58", 20));
  // Behind each name's NUL the field is all NUL: nothing of the caller's memory is written.
  for (size_t i = 4 + 10; i < 40; ++i) EXPECT_EQ(0, b[i]) << i;

  MessageHeader back;
  ASSERT_TRUE(decodeHeader(b, sizeof b, &back));
  uint8_t again[MSG_HEADER_SIZE];
  encodeHeader(back, again);
  // Comparing the encoded bytes covers every stored field at once, without looking at struct
  // padding or at memory behind a name's NUL.
  EXPECT_EQ(0, std::memcmp(b, again, sizeof b));
  EXPECT_EQ(-60, back.utcOffset);
  EXPECT_EQ((NetAddress{2, 201, 330, 7}), back.origin);
}

TEST(HeaderCodecTest, LongFieldsAreCutAndShortInputRefused) {
  MessageHeader h;
  std::memset(h.fromName, 'x', sizeof h.fromName);  // no NUL at all
  uint8_t b[MSG_HEADER_SIZE];
  encodeHeader(h, b);
  // The name field has 36 bytes: the 35th still holds text, the last is given up for the NUL.
  EXPECT_EQ('x', b[4 + 34]);
  EXPECT_EQ(0, b[4 + 35]);

  std::memset(b, 'y', sizeof b);
  MessageHeader back;
  ASSERT_TRUE(decodeHeader(b, sizeof b, &back));
  // Each length is the field size less one, since decoding forces the last byte to NUL.
  EXPECT_EQ(35u, std::strlen(back.fromName));
  EXPECT_EQ(71u, std::strlen(back.subject));
  EXPECT_EQ(19u, std::strlen(back.dateText));

  MessageHeader untouched;
  untouched.attributes = 9;
  EXPECT_FALSE(decodeHeader(b, MSG_HEADER_SIZE - 1, &untouched));
  // Attributes is the first field decoded, so any write before the size check would replace the 9
  // with bytes of 'y'.
  EXPECT_EQ(9u, untouched.attributes);
}

TEST(HeaderCodecTest, BlankingStopsAtTheNul) {
  char field[12] = {'S', 'y', '\t', 's', 'o', 'p', '\0', '\x01', '\x02', 'z', '\x1f', '\0'};
  blankControlCharacters(field, sizeof field);
  // memcmp looks past the NUL, where the control bytes must survive; the literal's own terminator
  // is the twelfth byte.
  EXPECT_EQ(0, std::memcmp(field, "Sy sop\0\x01\x02z\x1f", 12));
}

}  // namespace
