// The message-base library: one handle-based interface to message areas kept in either of two
// formats, a directory with one file per message (*.MSG) and a Squish base (.sqd and .sqi).
//
// The rest of the program starts and stops the library (openLibrary, closeLibrary) and opens
// areas (openArea); everything else is one of the sixteen area operations below, which the
// library checks and hands to the area's driver, so callers never know which format they are
// working on.
//
// Results: an operation that returns a handle returns null on failure; one that returns 0 on
// success returns -1 on failure. After every call `msgbaseError` holds that call's code:
// MBE_OK on success, else the failure's code. Nothing in the library stops the program.
//
// Handles: a handle is valid from the call that returned it to its successful close. The
// library keeps a registry of its live handles, so a null handle, a handle that was already
// closed, or a handle whose signature words are wrong is refused with MBE_BAD_HANDLE without
// its memory being touched.
//
// Sharing: *.MSG files are opened in deny-none mode and never locked, so other programs may
// use the same area at the same time; Squish bases are guarded by a lock on the first byte of
// the data file while an area is locked or a message is being written. The library itself is
// single-threaded.
#ifndef TARQUEL_MSGBASE_MSGBASE_H_
#define TARQUEL_MSGBASE_MSGBASE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A 4D network address as message headers carry it: zone, net, node and point (0 for a
// node itself).
struct NetAddress {
  uint16_t zone = 0;
  uint16_t net = 0;
  uint16_t node = 0;
  uint16_t point = 0;
  bool operator==(const NetAddress&) const = default;
};

// ---- Error codes ------------------------------------------------------------------------

enum : uint16_t {
  MBE_OK = 0,
  MBE_BAD_HANDLE = 1,     // null, closed, or signature words wrong
  MBE_BAD_FILE = 2,       // a file could not be created, read or positioned; damaged data
  MBE_NO_MEMORY = 3,      // heap exhausted
  MBE_DISK_WRITE = 4,     // a write wrote fewer bytes than asked
  MBE_NOT_FOUND = 5,      // the area, message or file does not exist
  MBE_BAD_ARGUMENT = 6,   // the request contradicts the area's state
  MBE_OPEN_MESSAGES = 7,  // an area cannot be closed while messages in it are open
  MBE_AREA_FULL = 8,      // *.MSG: every number a new message may take is in use
};

// The code of the last call into the library (see above).
extern uint16_t msgbaseError;
// The system's reason when the last call failed because a file or directory of the area could
// not be opened, created, read, written or removed: the error number (errno) of the failed system
// call, which port::error_text turns into words. 0 when the failure has no system call behind
// it (damaged data, a bad argument, a message that does not exist). Read it after a failure,
// as msgbaseError.
extern int msgbaseSystemError;
// What the last openArea found wrong with a Squish base and mended, one line each (an
// interrupted change taken back, a count set to what the message chain holds, an index
// rebuilt, ...); when openArea refused a damaged base (MBE_BAD_FILE), the last line says
// what is damaged. Empty when there was nothing to say.
const std::vector<std::string>& areaRepairNotes();

// ---- Area types, open modes, message modes, special numbers, search modes ---------------

// Area type, given to openArea (a bit set).
enum : uint16_t {
  AREA_DOTMSG = 0x01,  // *.MSG directory (any type without AREA_SQUISH selects this format)
  AREA_SQUISH = 0x02,  // Squish base; takes precedence over AREA_DOTMSG
  AREA_ECHO = 0x80,    // an echomail area: in *.MSG areas message 1 holds the high-water mark
};

// Area open mode, given to openArea.
enum : uint16_t {
  AREA_OPEN_EXISTING = 0,          // *.MSG: the directory must exist; Squish: both files
  AREA_OPEN_CREATE = 1,            // *.MSG: directory created if missing; Squish: new empty files
  AREA_OPEN_CREATE_IF_ABSENT = 2,  // *.MSG: as 1; Squish: each file opened or created if absent
  // Added to a mode: a *.MSG area's directory must be there and readable at open, but its
  // messages are listed only when an operation first needs them, or by listArea; until then
  // messageCount and highMessage are 0. A run that may write nothing to the area then costs
  // no listing of its files. Squish bases are opened as without it.
  AREA_OPEN_LIST_LATER = 0x100,
  // Added to a mode: the area is looked at and nothing in it is written. A Squish base is
  // checked as every open checks it, but an interrupted change is not taken back and damage
  // is not mended: areaRepairNotes() tells what an ordinary open would do. A base that an
  // ordinary open would refuse is refused. *.MSG areas are opened as without it.
  AREA_OPEN_LOOK_ONLY = 0x200,
};

// AreaHandle::kind.
enum : uint16_t { AREA_KIND_DOTMSG = 0, AREA_KIND_SQUISH = 2 };

// Signature words of the handles.
enum : uint16_t {
  AREA_SIGNATURE = 0x414D,  // the bytes "M", "A" in memory
  AREA_SIGNATURE2 = 0x0201,
  MSG_SIGNATURE = 0x484D,  // the bytes "M", "H" in memory
  MSG_SIGNATURE2 = 0x0302,
};

// Open modes of openMessage.
enum : uint16_t {
  MSG_CREATE = 0,     // number 0: a new message that becomes the highest; n: replace message n
  MSG_READ = 1,       // an existing message, for reading
  MSG_WRITE = 2,      // an existing message, for writing
  MSG_READWRITE = 3,  // an existing message, for reading and writing
};

// Special message numbers accepted by openMessage in modes other than MSG_CREATE.
constexpr uint32_t NUM_CURRENT = 0xFFFFFFFF;   // the area's current message
constexpr uint32_t NUM_PREVIOUS = 0xFFFFFFFE;  // the message before it
constexpr uint32_t NUM_NEXT = 0xFFFFFFFD;      // the message after it

// Search modes of idToNumber.
enum : uint16_t {
  ID_EXACT = 0,        // the message with exactly this identifier
  ID_AT_OR_ABOVE = 1,  // the first message whose identifier is at or above it
  ID_AT_OR_BELOW = 2,  // the last message whose identifier is at or below it
};

// ---- Message attributes -----------------------------------------------------------------

// The low 16 bits of MessageHeader::attributes are the stored-message attribute word; the
// library gives no meaning to the upper 16 bits (Squish keeps them, *.MSG drops them).
enum : uint32_t {
  ATTR_PRIVATE = 0x0001,
  ATTR_CRASH = 0x0002,
  ATTR_RECEIVED = 0x0004,
  ATTR_SENT = 0x0008,
  ATTR_FILE = 0x0010,  // a file is attached; the subject holds its name
  ATTR_IN_TRANSIT = 0x0020,
  ATTR_ORPHAN = 0x0040,
  ATTR_KILL_SENT = 0x0080,
  ATTR_LOCAL = 0x0100,
  ATTR_HOLD = 0x0200,
  ATTR_RESERVED = 0x0400,
  ATTR_FILE_REQUEST = 0x0800,
  ATTR_RECEIPT_REQUEST = 0x1000,
  ATTR_IS_RECEIPT = 0x2000,
  ATTR_AUDIT_REQUEST = 0x4000,
  ATTR_UPDATE_REQUEST = 0x8000,
};

// ---- Message header ---------------------------------------------------------------------

// A packed date and time: the date word (day bits 0-4, month bits 5-8, year - 1980 bits
// 9-15) and the time word (seconds / 2 bits 0-4, minutes bits 5-10, hours bits 11-15).
// Stored as two little-endian 16-bit words, the date word first. See msgbase/dates.h.
struct MessageStamp {
  uint16_t date = 0;
  uint16_t time = 0;
  bool operator==(const MessageStamp&) const = default;
};

// Sizes of the fields of MessageHeader.
constexpr size_t MSG_NAME_SIZE = 36;       // fromName, toName: 35 characters and a NUL
constexpr size_t MSG_SUBJECT_SIZE = 72;    // 71 characters and a NUL
constexpr size_t MSG_DATE_TEXT_SIZE = 20;  // 19 characters and a NUL
constexpr size_t MSG_REPLY_SLOTS = 10;
// The size of MessageHeader as stored in a Squish frame (and AreaHandle::headerSize).
constexpr size_t MSG_HEADER_SIZE = 238;

// The fixed header of a message, exchanged with readMessage and writeMessage. Its stored form
// (238 bytes, little-endian, no padding) is encoded field by field by msgbase/header_codec.h;
// this in-memory record is never written to disk as it stands. A value-initialised header
// (`MessageHeader h{};` or `MessageHeader h;`) is all zero.
struct MessageHeader {
  uint32_t attributes = 0;                   // offset 0: ATTR_ bits
  char fromName[MSG_NAME_SIZE] = {};         // offset 4: NUL-terminated
  char toName[MSG_NAME_SIZE] = {};           // offset 40
  char subject[MSG_SUBJECT_SIZE] = {};       // offset 76
  NetAddress origin;                         // offset 148: zone, net, node, point
  NetAddress destination;                    // offset 156
  MessageStamp writtenStamp;                 // offset 164
  MessageStamp arrivedStamp;                 // offset 168
  int16_t utcOffset = 0;                     // offset 172: kept; *.MSG always gives 0
  uint32_t inReplyTo = 0;                    // offset 174: identifier; 0 = none
  uint32_t replyList[MSG_REPLY_SLOTS] = {};  // offset 178: identifiers; 0 = free slot
  char dateText[MSG_DATE_TEXT_SIZE] = {};    // offset 218: "05 Mar 92  14:03:58"
};

// ---- Library ----------------------------------------------------------------------------

// The record handed to openLibrary. The library keeps a copy.
struct LibraryInit {
  uint16_t reserved = 0;      // not read; pass 0
  uint16_t defaultZone = 0;   // zone put into addresses when the stored form carries none
  uint16_t multitasking = 0;  // filled in by openLibrary: nonzero when file sharing is present
};

// Records in init->multitasking whether the system's file sharing and locking is present,
// keeps a copy of *init and returns 0. It has no failure.
int openLibrary(LibraryInit* init);
// Returns 0.
int closeLibrary();

// ---- Handles ----------------------------------------------------------------------------

class AreaOperations;

// An open area, returned by openArea and freed by a successful closeArea. Callers may read
// messageCount, currentMessage and highMessage; everything else belongs to the library.
struct AreaHandle {
  uint16_t signature = 0;                // AREA_SIGNATURE while open
  uint16_t signature2 = 0;               // AREA_SIGNATURE2 while open
  uint16_t handleSize = 0;               // sizeof(AreaHandle), informational
  uint16_t kind = 0;                     // AREA_KIND_DOTMSG or AREA_KIND_SQUISH, informational
  uint32_t messageCount = 0;             // number of messages in the area
  uint32_t currentMessage = 0;           // number of the message last opened (0 = none)
  uint32_t highMessage = 0;              // highest message number in the area
  uint32_t highWater = 0;                // high-water mark as the driver keeps it
  uint16_t headerSize = 0;               // MSG_HEADER_SIZE
  uint8_t locked = 0;                    // nonzero while locked by lockArea
  uint8_t isEcho = 0;                    // nonzero when opened with AREA_ECHO
  AreaOperations* operations = nullptr;  // the driver's operations for this area (owned)
  void* driverData = nullptr;            // the driver's private state (owned by the driver)
};

// An open message, returned by openMessage and freed by closeMessage. Drivers derive their
// message state from it; callers only pass it back.
struct MessageHandle {
  AreaHandle* area = nullptr;  // the owning area
  uint16_t signature = 0;      // MSG_SIGNATURE while open
  uint16_t signature2 = 0;     // MSG_SIGNATURE2 while open
  virtual ~MessageHandle() = default;
};

// ---- Opening an area --------------------------------------------------------------------

// Opens the area at `path`: the directory of a *.MSG area, or the base name of a Squish base
// without extension. `mode` is one of AREA_OPEN_..., `type` a set of AREA_DOTMSG, AREA_SQUISH,
// AREA_ECHO. Returns a new handle with currentMessage 0, or null with MBE_NO_MEMORY,
// MBE_NOT_FOUND (the area is missing in AREA_OPEN_EXISTING mode, or could not be created),
// MBE_BAD_FILE (a Squish base header cannot be read) or MBE_BAD_ARGUMENT (an unknown mode).
// On failure nothing stays allocated or open.
AreaHandle* openArea(std::string_view path, uint16_t mode, uint16_t type);

// Lists the messages of an area opened with AREA_OPEN_LIST_LATER, if that was not done yet,
// so that messageCount and highMessage hold. Returns 0 (also for any other area), or -1 with
// MBE_BAD_FILE or MBE_NO_MEMORY (MBE_BAD_HANDLE on a bad handle).
int listArea(AreaHandle* area);

// Whether a symbolic link stands at a name of the area's files: the directory of a *.MSG
// area, the data or the index file of a Squish base (a link whose target is missing counts
// too). A new area is not made at such a path: its files would be written through the link.
bool areaPathIsLinked(std::string_view path, uint16_t type);

// ---- The sixteen area operations --------------------------------------------------------
//
// Each checks its handle first (MBE_BAD_HANDLE on a null, closed or damaged handle; a message
// handle is also refused when its area is not valid) and then hands the call to the area's
// driver. Control information at this interface is one NUL-terminated string in which every
// line starts with 0x01 and no line ends in CR or LF. Message text is a byte string in which
// CR ends a line; it is never NUL-terminated by the library.

// Finishes the driver's pending work (the *.MSG high-water-mark message, the Squish base
// header and index), then refuses with MBE_OPEN_MESSAGES (-1, the area stays open and usable)
// while any message of the area is open; otherwise frees the area and returns 0.
int closeArea(AreaHandle* area);

// Opens message `number` in `mode` (MSG_CREATE, MSG_READ, MSG_WRITE, MSG_READWRITE). With
// MSG_CREATE, 0 makes a new message numbered above the highest and n replaces message n (a
// *.MSG area whose highest number is the last one there is gives a new message the lowest
// free number above 1 instead). In the other modes the number must name an existing message
// or be NUM_CURRENT, NUM_PREVIOUS or NUM_NEXT. The message becomes currentMessage. Null on
// failure: MBE_NOT_FOUND (no such message), MBE_BAD_FILE, MBE_NO_MEMORY, MBE_BAD_ARGUMENT,
// MBE_AREA_FULL (*.MSG: no number is free).
MessageHandle* openMessage(AreaHandle* area, uint16_t mode, uint32_t number);

// Frees the message handle; the area's count of open messages drops. Returns 0.
int closeMessage(MessageHandle* msg);

// Reads from an open message. Any of header, text and control may be null; a null buffer or
// a zero length skips that part. Fills *header (control characters in the three name fields,
// up to each field's NUL, become blanks); delivers up to textLength bytes of the text starting
// at byte `offset` of the text; copies at most controlLength bytes of the control string
// (*.MSG: with its NUL when it fits). Returns the number of text bytes delivered, or -1 with
// MBE_BAD_FILE or MBE_NO_MEMORY. A read error is never a shorter text: it gives -1, also when
// it struck an earlier textLength or controlLength on the same handle (whose 0 then says
// nothing of the message).
int32_t readMessage(MessageHandle* msg, MessageHeader* header, uint32_t offset, uint32_t textLength,
                    char* text, uint32_t controlLength, char* control);

// Writes to an open message. With append 0: the header (if not null), the control string (if
// control is not null and controlLength not 0), then textLength bytes of text from the start
// of the text. With append 1: control is ignored, a given header is rewritten in place, and
// the text is added after what was written before. totalTextLength is the length of the
// whole text after all appends; it must be given in the first write of a new message (the
// Squish driver sizes the message by it). A header-only write (append 0, text and control
// null, lengths 0) rewrites the header of an existing message and keeps its text. Returns 0,
// or -1 with MBE_DISK_WRITE, MBE_BAD_FILE or MBE_NO_MEMORY.
int writeMessage(MessageHandle* msg, uint16_t append, const MessageHeader* header, const char* text,
                 uint32_t textLength, uint32_t totalTextLength, uint32_t controlLength, const char* control);

// Deletes message `number`. Squish renumbers the messages above it. -1 with MBE_NOT_FOUND
// (*.MSG: no such message, or its file cannot be deleted) or MBE_BAD_FILE (Squish).
int killMessage(AreaHandle* area, uint32_t number);

// Bracket a series of operations by this process. *.MSG: both only check the handle and
// return 0. Squish: unlockArea on an area that is not locked returns -1.
int lockArea(AreaHandle* area);
int unlockArea(AreaHandle* area);

// Set and get the text position; reads take their offset argument, and afterwards the
// position is that offset plus the bytes delivered. seekText returns 0; tellText returns the
// position, or -1 on a bad handle.
int seekText(MessageHandle* msg, uint32_t position);
int32_t tellText(MessageHandle* msg);

// The identifier of message `number` (*.MSG: the number itself; Squish: 0 for 0 or a number
// without a message). 0 on a bad handle.
uint32_t numberToId(AreaHandle* area, uint32_t number);
// The number of the message found by the search mode (ID_EXACT, ID_AT_OR_ABOVE,
// ID_AT_OR_BELOW), or 0 when there is none (*.MSG also sets MBE_NOT_FOUND) or on a bad handle.
uint32_t idToNumber(AreaHandle* area, uint32_t id, uint16_t mode);

// The high-water mark as a message number: the highest message that the echomail processor
// has already handled (0 when unknown, and on a bad handle).
uint32_t highWaterMark(AreaHandle* area);
// Sets the high-water mark to message `number`; it reaches the disk at the latest when the
// area is closed. Returns 0 (-1 on a bad handle).
int setHighWaterMark(AreaHandle* area, uint32_t number);

// The length of the message text, and of the control information (*.MSG: the control
// string with its NUL), to size buffers before reading. 0 on a bad handle.
uint32_t textLength(MessageHandle* msg);
uint32_t controlLength(MessageHandle* msg);

// ---- The drivers' side ------------------------------------------------------------------

// The table of an area's sixteen operations, in slot order. Each driver derives one class
// from it; every open area owns its own instance (its private copy of the driver's table),
// which the library deletes after the area is closed. The library has checked the handles
// before it calls these, and has set msgbaseError to MBE_OK; a failing operation sets it.
class AreaOperations {
 public:
  virtual ~AreaOperations() = default;

  // Slot 0. Finishes pending work; then -1 with MBE_OPEN_MESSAGES while messages are open.
  // On 0 the driver has released its files and state; the library then clears the signature
  // words and frees the handle and this object.
  virtual int closeArea(AreaHandle* area) = 0;
  // Slot 1. Returns a new message handle (a driver class derived from MessageHandle,
  // allocated with new) and counts it as open; the library fills in the common head.
  virtual MessageHandle* openMessage(AreaHandle* area, uint16_t mode, uint32_t number) = 0;
  // Slot 2. Completes and releases the message; the library then frees the handle.
  virtual int closeMessage(MessageHandle* msg) = 0;
  // Slot 3.
  virtual int32_t readMessage(MessageHandle* msg, MessageHeader* header, uint32_t offset, uint32_t textLength,
                              char* text, uint32_t controlLength, char* control) = 0;
  // Slot 4.
  virtual int writeMessage(MessageHandle* msg, uint16_t append, const MessageHeader* header, const char* text,
                           uint32_t textLength, uint32_t totalTextLength, uint32_t controlLength,
                           const char* control) = 0;
  // Slot 5.
  virtual int killMessage(AreaHandle* area, uint32_t number) = 0;
  // Slots 6, 7.
  virtual int lockArea(AreaHandle* area) = 0;
  virtual int unlockArea(AreaHandle* area) = 0;
  // Slots 8, 9.
  virtual int seekText(MessageHandle* msg, uint32_t position) = 0;
  virtual int32_t tellText(MessageHandle* msg) = 0;
  // Slots 10, 11.
  virtual uint32_t numberToId(AreaHandle* area, uint32_t number) = 0;
  virtual uint32_t idToNumber(AreaHandle* area, uint32_t id, uint16_t mode) = 0;
  // Slots 12, 13.
  virtual uint32_t highWaterMark(AreaHandle* area) = 0;
  virtual int setHighWaterMark(AreaHandle* area, uint32_t number) = 0;
  // Slots 14, 15.
  virtual uint32_t textLength(MessageHandle* msg) = 0;
  virtual uint32_t controlLength(MessageHandle* msg) = 0;
  // Not a slot of the table: the listing that AREA_OPEN_LIST_LATER put off (listArea). A
  // driver that lists at open has nothing to do.
  virtual int listMessages(AreaHandle*) { return 0; }
};

#endif  // TARQUEL_MSGBASE_MSGBASE_H_
