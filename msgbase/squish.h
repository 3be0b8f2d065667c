// The Squish driver: a message base kept as a data file (base name + ".sqd": a 256-byte base
// header, then message frames) and an index file (".sqi": one 12-byte entry per message).
// Private to msgbase/; openArea reaches the driver through openSquishBase (msgbase/driver.h).
//
// Both files are opened in deny-none mode: the echomail processor, readers and other Tarquel
// runs work on the same base at the same time. The first byte of the data file is the base's
// lock (a non-blocking byte-range lock, taken only when the library found file sharing): it
// is held between lockArea and unlockArea, and for the whole of every change to the frame
// chains (a new or replacing message, a deletion). Before such a change the driver re-reads
// the base header under the lock, so it always works on what other processes have written.
//
// A damaged base is refused, never repaired behind the operator's back and never written
// over: frames are checked (signature, place in the file, type, lengths, links back) before
// anything is changed, and every walk of a chain is bounded, so a loop stops it.
#ifndef TARQUEL_MSGBASE_SQUISH_H_
#define TARQUEL_MSGBASE_SQUISH_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/msgbase.h"
#include "port/port.h"

// ---- The base header: offset 0 of the data file -----------------------------------------

constexpr uint32_t SQ_BASE_HEADER_SIZE = 256;
constexpr uint32_t SQ_FRAME_HEADER_SIZE = 28;    // the header of every frame (below)
constexpr uint64_t SQ_MAX_OFFSET = 0xFFFFFFFFu;  // offsets and lengths are stored in 32 bits
// The base lock: the first byte of the data file.
constexpr uint64_t SQ_LOCK_OFFSET = 0;
constexpr uint64_t SQ_LOCK_LENGTH = 1;
constexpr size_t SQ_BASE_NAME_SIZE = 80;
constexpr size_t SQB_LENGTH = 0;       // 16 bits: 256
constexpr size_t SQB_RESERVED = 2;     // 16 bits: 0
constexpr size_t SQB_COUNT = 4;        // message count
constexpr size_t SQB_HIGH = 8;         // highest message number (= the count)
constexpr size_t SQB_SKIP = 12;        // messages kept at the start when trimming
constexpr size_t SQB_HIGH_WATER = 16;  // an identifier
constexpr size_t SQB_NEXT_ID = 20;     // identifier of the next new message
constexpr size_t SQB_NAME = 24;        // 80 bytes: the path the base was opened by
constexpr size_t SQB_FIRST_FRAME = 104;
constexpr size_t SQB_LAST_FRAME = 108;
constexpr size_t SQB_FIRST_FREE = 112;
constexpr size_t SQB_LAST_FREE = 116;
constexpr size_t SQB_END_OF_DATA = 120;        // where a new frame is appended
constexpr size_t SQB_MAX_MESSAGES = 124;       // 0 = no limit
constexpr size_t SQB_KEEP_DAYS = 128;          // 16 bits, kept
constexpr size_t SQB_FRAME_HEADER_SIZE = 130;  // 16 bits: 28
constexpr size_t SQB_RESERVED2 = 132;          // 124 bytes: 0
constexpr size_t SQB_RESERVED2_SIZE = 124;

struct SquishBaseHeader {
  uint16_t length = SQ_BASE_HEADER_SIZE;
  uint32_t messageCount = 0;
  uint32_t highMessage = 0;
  uint32_t skipCount = 0;
  uint32_t highWater = 0;
  uint32_t nextId = 1;
  char baseName[SQ_BASE_NAME_SIZE] = {};
  uint32_t firstFrame = 0;
  uint32_t lastFrame = 0;
  uint32_t firstFree = 0;
  uint32_t lastFree = 0;
  uint32_t endOfData = SQ_BASE_HEADER_SIZE;
  uint32_t maxMessages = 0;
  uint16_t keepDays = 0;
  uint16_t frameHeaderSize = SQ_FRAME_HEADER_SIZE;
};

// Writes the 256 bytes of a base header (reserved parts 0, the name up to its NUL).
void encodeBaseHeader(const SquishBaseHeader& header, uint8_t* out);
// Reads a base header from 256 bytes; the name's last byte is forced to NUL.
void decodeBaseHeader(const uint8_t* in, SquishBaseHeader* header);

// ---- Frames -----------------------------------------------------------------------------

constexpr uint32_t SQ_FRAME_SIGNATURE = 0xAFAE4453;  // bytes 53 44 AE AF
constexpr size_t SQF_SIGNATURE = 0;
constexpr size_t SQF_NEXT = 4;
constexpr size_t SQF_PREV = 8;
constexpr size_t SQF_FRAME_LENGTH = 12;    // bytes behind the frame header
constexpr size_t SQF_MESSAGE_LENGTH = 16;  // of those, used: 238 + control + text
constexpr size_t SQF_CONTROL_LENGTH = 20;
constexpr size_t SQF_TYPE = 24;      // 16 bits
constexpr size_t SQF_RESERVED = 26;  // 16 bits: 0
constexpr uint16_t SQ_FRAME_MESSAGE = 0;
constexpr uint16_t SQ_FRAME_FREE = 1;

// The end of a frame at `frame` with `length` bytes behind its header.
inline uint64_t frameEnd(uint32_t frame, uint64_t length) {
  return uint64_t{frame} + SQ_FRAME_HEADER_SIZE + length;
}
// How far the end of the data may lie beyond the data file: a message whose writer has not
// reached the end of its announced text yet. Anything further is damage.
constexpr uint64_t MAX_PENDING_TEXT = 1 << 20;

struct FrameHeader {
  uint32_t signature = SQ_FRAME_SIGNATURE;
  uint32_t next = 0;
  uint32_t prev = 0;
  uint32_t frameLength = 0;
  uint32_t messageLength = 0;
  uint32_t controlLength = 0;
  uint16_t type = SQ_FRAME_MESSAGE;
};

void encodeFrameHeader(const FrameHeader& header, uint8_t* out);  // 28 bytes
void decodeFrameHeader(const uint8_t* in, FrameHeader* header);

// ---- The index --------------------------------------------------------------------------

constexpr uint32_t SQ_INDEX_ENTRY_SIZE = 12;
constexpr size_t SQI_FRAME = 0;
constexpr size_t SQI_ID = 4;
constexpr size_t SQI_HASH = 8;
constexpr uint32_t SQ_HASH_RECEIVED = 0x80000000;  // the message has ATTR_RECEIVED

struct IndexEntry {
  uint32_t frame = 0;  // 0: no message
  uint32_t id = 0;
  uint32_t hash = 0;
};

void encodeIndexEntry(const IndexEntry& entry, uint8_t* out);  // 12 bytes
void decodeIndexEntry(const uint8_t* in, IndexEntry* entry);

// The hash of a name, as the index keeps it for toName: the bytes up to the first NUL (at
// most name.size()), case-folded. "abc" and "ABC" give 0x6783, the empty name 0.
uint32_t hashName(std::string_view name);
// The index hash of a header: hashName of toName, bit 31 set for ATTR_RECEIVED.
uint32_t indexHash(const MessageHeader& header);

// ---- The undo log: "%s.tqj" beside the base ---------------------------------------------
//
// Every change to a base (a new, replacing or rewritten message, a deletion, a repair) is
// made under the base lock, and while it holds the lock every byte it overwrites in place is
// first entered in the undo log: one record per write, with the bytes there before and the
// bytes that go there, written ahead of the write itself. The log file is removed before the
// lock is released: it exists only while a change is under way. So a process that dies in
// the middle of a change (killed, or a crash) leaves the change's records in the log, and the
// next open takes the change back, under the lock, before anything else is done to the base. Bytes written into space that no chain reaches
// yet (a new frame at the end of the data) are not logged: they mean nothing until the
// change links them in, and that link is logged.
//
// A record, little-endian:
//   0  32 bits  signature 0x4A515431 (bytes "1TQJ")
//   4   8 bits  file: 0 the data file, 1 the index file; then 3 bytes 0
//   8  32 bits  offset in that file
//  12  32 bits  length n
//  16  32 bits  change: the same in every record of one change, new for each change
//  20   n bytes the bytes before the write (0 where the file ended)
//  20+n n bytes the bytes written
//  20+2n 32 bits CRC-32 of bytes 0 to 20+2n
// Reading stops at the first record that is cut short, fails its CRC or names another change.
// Other programs that share the base know nothing of the log; so before a change is taken
// back, every byte it would restore must still hold either its old or its new value. Where
// one does not, somebody has written the base since the change died, and the log is dropped
// unused (the check of the base that follows every open finds what is left to mend).

constexpr uint32_t SQ_UNDO_SIGNATURE = 0x4A515431;
constexpr size_t SQU_SIGNATURE = 0;
constexpr size_t SQU_FILE = 4;
constexpr size_t SQU_OFFSET = 8;
constexpr size_t SQU_LENGTH = 12;
constexpr size_t SQU_CHANGE = 16;
constexpr size_t SQU_HEAD_SIZE = 20;
constexpr size_t SQU_CRC_SIZE = 4;

enum SquishFile : uint8_t { SQ_DATA_FILE = 0, SQ_INDEX_FILE = 1 };

// The CRC-32 (the reflected polynomial 0xEDB88320 of zip and PNG) of `n` bytes.
uint32_t crc32(const uint8_t* data, size_t n);

struct UndoLog {
  port::File file;       // open while a change that has logged something holds the lock
  uint64_t size = 0;     // bytes of records written by the change in progress
  bool active = false;   // a change holds the base lock: overwrites are logged
  uint32_t change = 0;   // the change's number, in each of its records
  uint32_t changes = 0;  // changes made to the base through this handle
};

// ---- The driver's state of an open base -------------------------------------------------

struct SquishBase {
  port::File data;   // "%s.sqd"
  port::File index;  // "%s.sqi"
  std::string path;  // the base name the files were opened by, without extension
  char baseName[SQ_BASE_NAME_SIZE] = {};
  uint32_t firstFrame = 0;
  uint32_t lastFrame = 0;
  uint32_t firstFree = 0;
  uint32_t lastFree = 0;
  uint32_t endOfData = SQ_BASE_HEADER_SIZE;
  // The position: the frames of the message after, before and at the current one.
  uint32_t nextFrame = 0;
  uint32_t prevFrame = 0;
  uint32_t curFrame = 0;
  uint32_t nextId = 1;
  uint32_t maxMessages = 0;
  uint32_t skipCount = 0;
  uint16_t keepDays = 0;
  uint16_t frameHeaderSize = SQ_FRAME_HEADER_SIZE;
  uint16_t headerLength = SQ_BASE_HEADER_SIZE;
  // The loaded index: the index file's bytes up to the largest size reached since loading
  // (everything behind usedSize is zero), and the lowest offset changed since loading.
  bool indexLoaded = false;
  std::vector<uint8_t> indexBytes;
  uint32_t usedSize = 0;
  uint32_t largestSize = 0;
  uint32_t lowestChanged = 0;
  // The base header as this process last read or wrote it.
  uint8_t lastRead[SQ_BASE_HEADER_SIZE] = {};
  uint32_t openMessages = 0;
  // How many holders the base lock has in this process (lockArea, a change in progress);
  // the byte lock is taken when the first comes and released when the last goes.
  int lockDepth = 0;
  // The journal of the change in progress, if it keeps one.
  class ChangeJournal* journal = nullptr;
  UndoLog undo;
};

// A message handle of this driver.
struct SquishMessage : MessageHandle {
  uint32_t bytesWritten = 0;
  uint32_t textPosition = 0;
  uint32_t textLength = 0;
  uint32_t controlLength = 0;
  uint32_t number = 0;     // as asked; for a new message 0 until its first write numbers it
  uint32_t totalText = 0;  // announced by the first write of a new message
  bool hasFrame = false;   // frameHeader holds the frame's header
  FrameHeader frameHeader;
  uint32_t frame = 0;  // offset of the frame; 0 before the first write of MSG_CREATE
  uint16_t mode = 0;
};

inline SquishBase& squishBase(AreaHandle* area) { return *static_cast<SquishBase*>(area->driverData); }

// ---- Internal operations, shared by the base and message halves of the driver -----------
// Each returns 0 (or true) on success; on failure -1 (false) with msgbaseError set.

// The merged write of the base header: the header on disk takes this process's changes
// since its last read or write (message count and highest number as differences, the other
// fields where they changed), and the result becomes this process's view. Does nothing while
// the area is locked unless `force`.
int writeBaseHeader(AreaHandle* area, bool force);
// Reads the whole index file into memory / writes its changed part back, commits it and
// drops it. flushIndex on an index that is not loaded does nothing.
int loadIndex(AreaHandle* area);
int flushIndex(AreaHandle* area);
// Drops the loaded index without writing it.
void dropIndex(AreaHandle* area);
// Entry k (0-based), through the loaded index when there is one, else in the file. Reading
// an entry that names no frame fails with MBE_NOT_FOUND.
int readIndexEntry(AreaHandle* area, uint32_t k, IndexEntry* entry);
int writeIndexEntry(AreaHandle* area, const IndexEntry& entry, uint32_t k);
// The frame header at `offset`. Reading checks the signature, that the frame lies behind
// the base header and inside 32-bit offsets, its type (message or free) and, for a message,
// that its lengths fit its frame; anything else is MBE_BAD_FILE. Writing sets the signature
// and refuses an offset inside the base header.
int readFrameHeader(AreaHandle* area, uint32_t offset, FrameHeader* header);
int writeFrameHeader(AreaHandle* area, uint32_t offset, const FrameHeader& header);
// Read the frame header at `frame`, change one link, write it back; nothing for frame 0.
int setNextLink(AreaHandle* area, uint32_t frame, uint32_t next);
int setPrevLink(AreaHandle* area, uint32_t frame, uint32_t previous);

// The base lock (a no-op without file sharing), held for a scope. acquire takes it: with
// `wait` it retries for up to the lock wait (below) while another process holds it, without
// it fails at once (MBE_BAD_FILE). What was taken is released when the object goes, unless
// keep() leaves it held past the scope (lockArea: unlockArea releases it); adopt() takes over
// such a hold, to release it at the end of the scope. Holds nest within a process: the byte
// lock is taken by the first and released by the last.
class BaseLock {
 public:
  BaseLock() = default;
  ~BaseLock() { release(); }
  BaseLock(const BaseLock&) = delete;
  BaseLock& operator=(const BaseLock&) = delete;

  bool acquire(AreaHandle* area, bool wait);
  void adopt(AreaHandle* area) { area_ = area; }
  void keep() { area_ = nullptr; }
  void release();

 private:
  AreaHandle* area_ = nullptr;
};
// How long a change to the base waits for another process's lock before it gives up
// (default 60 seconds). For tests.
void setSquishLockWait(uint32_t milliseconds);

// What a change to the chains overwrites, so that a change that fails midway can be taken
// back and leave the base as it was: the frame headers it relinks and the index entries it
// writes, each as it was, and this process's view of the chains, counts and position when the
// journal was opened. While it is open (entered in the base) setNextLink and setPrevLink
// enter the header they overwrite; the change enters everything else it overwrites before it
// writes it. Nothing is read or written for the journal until a roll-back.
class ChangeJournal {
 public:
  explicit ChangeJournal(AreaHandle* area);
  ~ChangeJournal();
  ChangeJournal(const ChangeJournal&) = delete;
  ChangeJournal& operator=(const ChangeJournal&) = delete;

  void frameWritten(uint32_t offset, const FrameHeader& before);
  void indexWritten(uint32_t k, const IndexEntry& before);
  // Bytes of the index file at `offset` before a flush overwrote them.
  void indexFileWritten(uint32_t offset, std::vector<uint8_t> before);
  // Writes back what was overwritten, the newest first, puts the view back and writes the
  // base header (merged), as far as the files let it. msgbaseError keeps the code of the
  // failure that made the change give up.
  void rollBack();

 private:
  struct Frame {
    uint32_t offset;
    FrameHeader before;
  };
  struct Entry {
    uint32_t k;
    IndexEntry before;
  };
  AreaHandle* area_;
  SquishBase& base_;
  std::vector<Frame> frames_;
  std::vector<Entry> entries_;
  uint32_t indexOffset_ = 0;
  std::vector<uint8_t> indexBytes_;
  // The view.
  uint32_t messageCount_, highMessage_, currentMessage_;
  uint32_t firstFrame_, lastFrame_, firstFree_, lastFree_;
  uint32_t nextFrame_, prevFrame_, curFrame_, nextId_;
  ChangeJournal* outer_;  // the journal of a change that this one is part of
};

// Writes `n` bytes at `offset` of the base's data or index file. While a change holds the
// base lock the write is entered in the undo log first. MBE_DISK_WRITE when the log or the
// file cannot be written (the system's reason kept).
int storeAt(AreaHandle* area, SquishFile file, uint64_t offset, const void* data, size_t n);
// The start and the end of a change: called by BaseLock when the first hold of the base lock
// is taken and just before the last is released. The end removes the log.
void beginLoggedChange(AreaHandle* area);
void endLoggedChange(AreaHandle* area);
// At open, under the base lock: takes back the change that a process which died left in the
// undo log, and removes the log. Each thing done is added to `notes`. -1 (MBE_BAD_FILE) when
// the log or the base cannot be read or written.
int takeBackInterruptedChange(AreaHandle* area, std::vector<std::string>* notes);
// The path of the undo log of the base at `path`.
std::string undoLogPath(std::string_view path);

// At open, under the base lock: checks the whole base (the message chain against the base
// header and the index, the free chain, the end of the data) and mends what a process that
// died in the middle of a change can leave behind, when it can be mended without losing a
// message: counts and chain ends that disagree with the chain, a link that one half of an
// unfinished change left, an index that does not name the chain's frames (rebuilt from the
// chain, each message keeping the identifier an entry gave it), a broken free chain (cut at
// the break: the space behind it is left unused), an end of the data short of the frames.
// Each repair is added to `notes`. A base that cannot be mended without losing a message is
// left as it is: -1 with MBE_BAD_FILE and the reason as the last note. Without `mend` nothing
// is written: the notes say what would be mended.
int checkAndRepairBase(AreaHandle* area, std::vector<std::string>* notes, bool mend);

// The most message frames the data file can hold now: no numbering or walk goes beyond.
uint64_t messageBound(AreaHandle* area);

// Reads and writes at an offset of a file. False on a failure or a short transfer; `got`
// tells how much a read delivered.
bool readAt(port::File& file, uint64_t offset, void* buffer, size_t n, size_t* got = nullptr);
bool writeAt(port::File& file, uint64_t offset, const void* buffer, size_t n);

// The area operations. The message half (openMessage, closeMessage, readMessage,
// writeMessage, killMessage, seekText, tellText, textLength, controlLength) lives in
// squish_message.cc.
class SquishOperations : public AreaOperations {
 public:
  int closeArea(AreaHandle* area) override;
  MessageHandle* openMessage(AreaHandle* area, uint16_t mode, uint32_t number) override;
  int closeMessage(MessageHandle* msg) override;
  int32_t readMessage(MessageHandle* msg, MessageHeader* header, uint32_t offset, uint32_t textLength,
                      char* text, uint32_t controlLength, char* control) override;
  int writeMessage(MessageHandle* msg, uint16_t append, const MessageHeader* header, const char* text,
                   uint32_t textLength, uint32_t totalTextLength, uint32_t controlLength,
                   const char* control) override;
  int killMessage(AreaHandle* area, uint32_t number) override;
  int lockArea(AreaHandle* area) override;
  int unlockArea(AreaHandle* area) override;
  int seekText(MessageHandle* msg, uint32_t position) override;
  int32_t tellText(MessageHandle* msg) override;
  uint32_t numberToId(AreaHandle* area, uint32_t number) override;
  uint32_t idToNumber(AreaHandle* area, uint32_t id, uint16_t mode) override;
  uint32_t highWaterMark(AreaHandle* area) override;
  int setHighWaterMark(AreaHandle* area, uint32_t number) override;
  uint32_t textLength(MessageHandle* msg) override;
  uint32_t controlLength(MessageHandle* msg) override;
};

// Closes and reopens both files of the base by name, as an existing base, so that a base
// that another program replaced is seen. On failure the files are closed, the area handle is
// disabled for good (its signature words cleared) and the result is -1 (MBE_BAD_FILE).
int reopenFiles(AreaHandle* area);
// The length of the data file now (0 when it cannot be told).
uint64_t dataFileLength(AreaHandle* area);

#endif  // TARQUEL_MSGBASE_SQUISH_H_
