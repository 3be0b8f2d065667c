// The *.MSG driver: a message area kept as a directory with one file per message, the file
// N.msg holding message N (a 190-byte stored-message header, then the body). Private to
// msgbase/; openArea reaches the driver through openDotMsgArea (msgbase/driver.h).
//
// Message files are opened in deny-none mode and never locked: the echomail processor and
// other tools may read and write the same directory at the same time. A new message never
// takes the place of a file that exists already: it is created exclusively, and it passes
// over the numbers of the names that the directory listing found, whatever their letter case
// (openNew tells how files that other programs write later are found).
#ifndef TARQUEL_MSGBASE_DOTMSG_H_
#define TARQUEL_MSGBASE_DOTMSG_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "msgbase/msgbase.h"

// The stored header: its size and the offsets of its fields.
constexpr size_t DOTMSG_HEADER_SIZE = 190;
constexpr size_t DOTMSG_FROM = 0;
constexpr size_t DOTMSG_TO = 36;
constexpr size_t DOTMSG_SUBJECT = 72;
constexpr size_t DOTMSG_DATE = 144;
constexpr size_t DOTMSG_TIMES_READ = 164;  // origin point, when confirmed by the cost word
constexpr size_t DOTMSG_DEST_NODE = 166;
constexpr size_t DOTMSG_ORIG_NODE = 168;
constexpr size_t DOTMSG_COST = 170;  // ones' complement of the origin point
constexpr size_t DOTMSG_ORIG_NET = 172;
constexpr size_t DOTMSG_DEST_NET = 174;
constexpr size_t DOTMSG_WRITTEN = 176;
constexpr size_t DOTMSG_ARRIVED = 180;
constexpr size_t DOTMSG_REPLY_TO = 184;
constexpr size_t DOTMSG_ATTRIBUTE = 186;
constexpr size_t DOTMSG_NEXT_REPLY = 188;

// The name that marks the high-water-mark message (in fromName and toName), 18 bytes.
extern const char DOTMSG_HWM_NAME[];

// Writes the stored form of a header (DOTMSG_HEADER_SIZE bytes). The date text is printed
// from writtenStamp when dateText is empty. Zones are not part of the stored header.
void encodeStoredHeader(const MessageHeader& header, uint8_t* out);
// Reads a stored header: both zones become `defaultZone`, the destination point 0, the
// origin point is taken from the times-read word when the cost word confirms it; damaged
// stamps are rebuilt from the date text; bytes below 0x20 in the three name fields become
// blanks up to each field's NUL.
void decodeStoredHeader(const uint8_t* in, uint16_t defaultZone, MessageHeader* header);

// Reads the control lines at the top of a body: lines that start with 0x01 or with "AREA:",
// and every run of CR, LF and 0x8D bytes before, between and after them. Sets *control to the
// interface's control string (each line behind a 0x01, an "AREA:" line too; empty when there
// are none) and returns the number of body bytes the block takes.
size_t parseControlBlock(const char* body, size_t size, std::string* control);
// The body form of a control string: each line as 0x01, the line, CR; an "AREA:" line
// without its 0x01. Reads at most `size` bytes and stops at a NUL.
std::string controlToBody(const char* control, size_t size);

#endif  // TARQUEL_MSGBASE_DOTMSG_H_
