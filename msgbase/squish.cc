// The Squish driver, base half: the stored records, opening and creating a base, the merged
// base header, the index in memory, the base lock, numbering and the high-water mark, closing.
#include "msgbase/squish.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "msgbase/bytes.h"
#include "msgbase/driver.h"
#include "msgbase/header_codec.h"

// ---- Stored records ---------------------------------------------------------------------

void encodeBaseHeader(const SquishBaseHeader& h, uint8_t* out) {
  std::memset(out, 0, SQ_BASE_HEADER_SIZE);
  putU16(out + SQB_LENGTH, h.length);
  putU16(out + SQB_RESERVED, 0);
  putU32(out + SQB_COUNT, h.messageCount);
  putU32(out + SQB_HIGH, h.highMessage);
  putU32(out + SQB_SKIP, h.skipCount);
  putU32(out + SQB_HIGH_WATER, h.highWater);
  putU32(out + SQB_NEXT_ID, h.nextId);
  putText(out + SQB_NAME, h.baseName, SQ_BASE_NAME_SIZE);
  putU32(out + SQB_FIRST_FRAME, h.firstFrame);
  putU32(out + SQB_LAST_FRAME, h.lastFrame);
  putU32(out + SQB_FIRST_FREE, h.firstFree);
  putU32(out + SQB_LAST_FREE, h.lastFree);
  putU32(out + SQB_END_OF_DATA, h.endOfData);
  putU32(out + SQB_MAX_MESSAGES, h.maxMessages);
  putU16(out + SQB_KEEP_DAYS, h.keepDays);
  putU16(out + SQB_FRAME_HEADER_SIZE, h.frameHeaderSize);
  static_assert(SQB_RESERVED2 + SQB_RESERVED2_SIZE == SQ_BASE_HEADER_SIZE);
}

void decodeBaseHeader(const uint8_t* in, SquishBaseHeader* h) {
  h->length = getU16(in + SQB_LENGTH);
  h->messageCount = getU32(in + SQB_COUNT);
  h->highMessage = getU32(in + SQB_HIGH);
  h->skipCount = getU32(in + SQB_SKIP);
  h->highWater = getU32(in + SQB_HIGH_WATER);
  h->nextId = getU32(in + SQB_NEXT_ID);
  getText(in + SQB_NAME, h->baseName, SQ_BASE_NAME_SIZE);
  h->firstFrame = getU32(in + SQB_FIRST_FRAME);
  h->lastFrame = getU32(in + SQB_LAST_FRAME);
  h->firstFree = getU32(in + SQB_FIRST_FREE);
  h->lastFree = getU32(in + SQB_LAST_FREE);
  h->endOfData = getU32(in + SQB_END_OF_DATA);
  h->maxMessages = getU32(in + SQB_MAX_MESSAGES);
  h->keepDays = getU16(in + SQB_KEEP_DAYS);
  h->frameHeaderSize = getU16(in + SQB_FRAME_HEADER_SIZE);
}

void encodeFrameHeader(const FrameHeader& h, uint8_t* out) {
  putU32(out + SQF_SIGNATURE, h.signature);
  putU32(out + SQF_NEXT, h.next);
  putU32(out + SQF_PREV, h.prev);
  putU32(out + SQF_FRAME_LENGTH, h.frameLength);
  putU32(out + SQF_MESSAGE_LENGTH, h.messageLength);
  putU32(out + SQF_CONTROL_LENGTH, h.controlLength);
  putU16(out + SQF_TYPE, h.type);
  putU16(out + SQF_RESERVED, 0);
  static_assert(SQF_RESERVED + 2 == SQ_FRAME_HEADER_SIZE);
}

void decodeFrameHeader(const uint8_t* in, FrameHeader* h) {
  h->signature = getU32(in + SQF_SIGNATURE);
  h->next = getU32(in + SQF_NEXT);
  h->prev = getU32(in + SQF_PREV);
  h->frameLength = getU32(in + SQF_FRAME_LENGTH);
  h->messageLength = getU32(in + SQF_MESSAGE_LENGTH);
  h->controlLength = getU32(in + SQF_CONTROL_LENGTH);
  h->type = getU16(in + SQF_TYPE);
}

void encodeIndexEntry(const IndexEntry& e, uint8_t* out) {
  putU32(out + SQI_FRAME, e.frame);
  putU32(out + SQI_ID, e.id);
  putU32(out + SQI_HASH, e.hash);
}

void decodeIndexEntry(const uint8_t* in, IndexEntry* e) {
  e->frame = getU32(in + SQI_FRAME);
  e->id = getU32(in + SQI_ID);
  e->hash = getU32(in + SQI_HASH);
}

uint32_t hashName(std::string_view name) {
  constexpr uint32_t HIGH_BITS = 0xF0000000u;  // folded back into the hash as they fill
  constexpr uint32_t HASH_BITS = 0x7FFFFFFFu;  // bit 31 of an index hash is the received bit
  uint32_t h = 0;
  for (const char ch : name) {
    const uint8_t c = static_cast<uint8_t>(ch);
    if (c == 0) break;
    // 0xFF folds to -1, as the character-class lookup of the stored format did.
    const uint32_t lower = c == 0xFF ? 0xFFFFFFFFu : (c >= 'A' && c <= 'Z') ? c + 32u : c;
    h = (h << 4) + lower;
    const uint32_t g = h & HIGH_BITS;
    if (g != 0) h = h | (g >> 24) | g;
  }
  return h & HASH_BITS;
}

uint32_t indexHash(const MessageHeader& header) {
  uint32_t h = hashName(std::string_view(header.toName, MSG_NAME_SIZE));
  if (header.attributes & ATTR_RECEIVED) h |= SQ_HASH_RECEIVED;
  return h;
}

// ---- Files ------------------------------------------------------------------------------

bool readAt(port::File& file, uint64_t offset, void* buffer, size_t n, size_t* got) {
  size_t count = 0;
  if (got) *got = 0;
  if (file.seek(offset) != port::PORT_OK) {
    keepSystemError();
    return false;
  }
  const port::PortResult r = file.read_raw(buffer, n, &count);
  if (got) *got = count;
  if (r == port::PORT_FAILED) keepSystemError();
  return r == port::PORT_OK && count == n;
}

bool writeAt(port::File& file, uint64_t offset, const void* buffer, size_t n) {
  if (file.seek(offset) == port::PORT_OK && file.write(buffer, n) == port::PORT_OK) return true;
  keepSystemError();
  return false;
}

uint64_t dataFileLength(AreaHandle* area) {
  uint64_t length = 0;
  if (squishBase(area).data.length(&length) != port::PORT_OK) return 0;
  return length;
}

uint64_t messageBound(AreaHandle* area) {
  constexpr uint64_t MIN_MESSAGE_FRAME = SQ_FRAME_HEADER_SIZE + MSG_HEADER_SIZE;
  const uint64_t length = dataFileLength(area);
  return length > SQ_BASE_HEADER_SIZE ? (length - SQ_BASE_HEADER_SIZE) / MIN_MESSAGE_FRAME + 1 : 1;
}

namespace {

constexpr unsigned LOCK_RETRY_MS = 5;

std::string dataPath(std::string_view path) { return std::string(path) + ".sqd"; }
std::string indexPath(std::string_view path) { return std::string(path) + ".sqi"; }

bool multitasking() { return libraryInit().multitasking != 0; }

// The header as this process sees it now.
SquishBaseHeader headerFromMemory(AreaHandle* area) {
  const SquishBase& b = squishBase(area);
  SquishBaseHeader h;
  h.length = SQ_BASE_HEADER_SIZE;
  h.messageCount = area->messageCount;
  h.highMessage = area->highMessage;
  h.skipCount = b.skipCount;
  h.highWater = area->highWater;
  h.nextId = b.nextId;
  std::memcpy(h.baseName, b.baseName, SQ_BASE_NAME_SIZE);
  h.firstFrame = b.firstFrame;
  h.lastFrame = b.lastFrame;
  h.firstFree = b.firstFree;
  h.lastFree = b.lastFree;
  h.endOfData = b.endOfData;
  h.maxMessages = b.maxMessages;
  h.keepDays = b.keepDays;
  h.frameHeaderSize = b.frameHeaderSize;
  return h;
}

// Takes a header as this process's view. A skip count that would leave nothing to trim
// switches trimming off.
void headerToMemory(AreaHandle* area, const SquishBaseHeader& h) {
  SquishBase& b = squishBase(area);
  area->messageCount = h.messageCount;
  area->highMessage = h.highMessage;
  area->highWater = h.highWater;
  std::memcpy(b.baseName, h.baseName, SQ_BASE_NAME_SIZE);
  b.baseName[SQ_BASE_NAME_SIZE - 1] = '\0';
  b.firstFrame = h.firstFrame;
  b.lastFrame = h.lastFrame;
  b.firstFree = h.firstFree;
  b.lastFree = h.lastFree;
  b.endOfData = h.endOfData;
  b.nextId = h.nextId;
  b.maxMessages = h.maxMessages;
  b.skipCount = h.skipCount;
  b.keepDays = h.keepDays;
  b.frameHeaderSize = h.frameHeaderSize;
  b.headerLength = h.length;
  if (b.maxMessages != 0 && b.skipCount >= b.maxMessages - 1) {
    b.maxMessages = 0;
    b.skipCount = 0;
  }
}

// The plain write: the header from memory at offset 0, kept as the last-read copy. It is
// not committed to disk here: the run commits what it wrote at the points where it must be
// durable, in one go, rather than once for every message.
int writePlainHeader(AreaHandle* area) {
  SquishBase& b = squishBase(area);
  uint8_t bytes[SQ_BASE_HEADER_SIZE];
  encodeBaseHeader(headerFromMemory(area), bytes);
  if (storeAt(area, SQ_DATA_FILE, 0, bytes, sizeof bytes) != 0) return -1;
  std::memcpy(b.lastRead, bytes, sizeof bytes);
  return 0;
}

void copyName(char* to, std::string_view path) {
  std::memset(to, 0, SQ_BASE_NAME_SIZE);
  std::memcpy(to, path.data(), std::min(path.size(), SQ_BASE_NAME_SIZE - 1));
}

}  // namespace

// ---- The base lock ----------------------------------------------------------------------

bool BaseLock::acquire(AreaHandle* area, bool wait) {
  SquishBase& b = squishBase(area);
  if (b.lockDepth > 0) {
    ++b.lockDepth;
    area_ = area;
    return true;
  }
  if (multitasking()) {
    // Another process holds the lock only for the length of its change, so a change here
    // tries again for a while before it gives up.
    for (uint32_t waited = 0;; waited += LOCK_RETRY_MS) {
      const port::PortResult r = b.data.lock_region(SQ_LOCK_OFFSET, SQ_LOCK_LENGTH);
      if (r == port::PORT_OK) break;
      if (r != port::PORT_LOCKED || !wait || waited >= squishLockWait()) {
        msgbaseError = MBE_BAD_FILE;
        return false;
      }
      port::sleep_ms(LOCK_RETRY_MS);
    }
  }
  b.lockDepth = 1;
  area_ = area;
  beginLoggedChange(area);
  return true;
}

void BaseLock::release() {
  if (area_ == nullptr) return;
  SquishBase& b = squishBase(area_);
  if (b.lockDepth > 0 && --b.lockDepth == 0) {
    // The change is whole: its undo log is emptied while no other process can begin one.
    endLoggedChange(area_);
    if (multitasking()) b.data.unlock_region(SQ_LOCK_OFFSET, SQ_LOCK_LENGTH);
  }
  area_ = nullptr;
}

// ---- The base header --------------------------------------------------------------------

int writeBaseHeader(AreaHandle* area, bool force) {
  if (area->locked && !force) return 0;
  SquishBase& b = squishBase(area);
  uint8_t mine[SQ_BASE_HEADER_SIZE];
  encodeBaseHeader(headerFromMemory(area), mine);
  const bool changed = std::memcmp(mine, b.lastRead, sizeof mine) != 0;
  // The header is read, merged and written under the base lock, so that another process's
  // header write cannot fall between our read and our write. When the lock stays taken for
  // the whole wait, the merge goes on without it: it is one short read and write.
  const uint16_t code = msgbaseError;
  BaseLock lock;
  if (changed) lock.acquire(area, true);
  msgbaseError = code;
  uint8_t bytes[SQ_BASE_HEADER_SIZE];
  if (!readAt(b.data, 0, bytes, sizeof bytes)) {
    lock.release();
    msgbaseError = MBE_BAD_FILE;
    return -1;
  }
  SquishBaseHeader m, theirs, old;
  decodeBaseHeader(mine, &m);
  decodeBaseHeader(bytes, &theirs);
  decodeBaseHeader(b.lastRead, &old);
  if (!changed) {
    // Nothing of ours to add: take what is on disk as it stands.
    headerToMemory(area, theirs);
    std::memcpy(b.lastRead, bytes, sizeof bytes);
    return 0;
  }
  // Counts move by our difference, so another process's additions are kept.
  theirs.messageCount += m.messageCount - old.messageCount;
  theirs.highMessage += m.highMessage - old.highMessage;
  if (std::memcmp(m.baseName, old.baseName, SQ_BASE_NAME_SIZE) != 0) {
    std::memcpy(theirs.baseName, m.baseName, SQ_BASE_NAME_SIZE);
  }
  auto take = [](uint32_t& t, uint32_t mv, uint32_t ov) {
    if (mv != ov) t = mv;
  };
  take(theirs.skipCount, m.skipCount, old.skipCount);
  take(theirs.highWater, m.highWater, old.highWater);
  take(theirs.nextId, m.nextId, old.nextId);
  take(theirs.firstFrame, m.firstFrame, old.firstFrame);
  take(theirs.lastFrame, m.lastFrame, old.lastFrame);
  take(theirs.firstFree, m.firstFree, old.firstFree);
  take(theirs.lastFree, m.lastFree, old.lastFree);
  take(theirs.endOfData, m.endOfData, old.endOfData);
  take(theirs.maxMessages, m.maxMessages, old.maxMessages);
  if (m.keepDays != old.keepDays) theirs.keepDays = m.keepDays;
  headerToMemory(area, theirs);
  return writePlainHeader(area);
}

// ---- The index --------------------------------------------------------------------------

int loadIndex(AreaHandle* area) {
  SquishBase& b = squishBase(area);
  if (b.indexLoaded) return 0;
  uint64_t length = 0;
  if (b.index.length(&length) != port::PORT_OK) {
    msgbaseError = MBE_BAD_FILE;
    return -1;
  }
  if (length > SQ_MAX_OFFSET) {
    msgbaseError = MBE_NO_MEMORY;
    return -1;
  }
  try {
    b.indexBytes.assign(length, 0);
  } catch (const std::bad_alloc&) {
    b.indexBytes = std::vector<uint8_t>();
    msgbaseError = MBE_NO_MEMORY;
    return -1;
  }
  if (length != 0 && !readAt(b.index, 0, b.indexBytes.data(), length)) {
    b.indexBytes = std::vector<uint8_t>();
    msgbaseError = MBE_BAD_FILE;
    return -1;
  }
  b.usedSize = b.largestSize = b.lowestChanged = static_cast<uint32_t>(length);
  b.indexLoaded = true;
  return 0;
}

void dropIndex(AreaHandle* area) {
  SquishBase& b = squishBase(area);
  b.indexBytes = std::vector<uint8_t>();
  b.indexLoaded = false;
  b.usedSize = b.largestSize = b.lowestChanged = 0;
}

int flushIndex(AreaHandle* area) {
  SquishBase& b = squishBase(area);
  if (!b.indexLoaded) return 0;
  int result = 0;
  if (b.lowestChanged < b.largestSize) {
    if (storeAt(area, SQ_INDEX_FILE, b.lowestChanged, b.indexBytes.data() + b.lowestChanged,
                b.largestSize - b.lowestChanged) != 0) {
      msgbaseError = MBE_BAD_FILE;
      result = -1;
    }
  }
  dropIndex(area);
  return result;
}

int readIndexEntry(AreaHandle* area, uint32_t k, IndexEntry* entry) {
  SquishBase& b = squishBase(area);
  const uint64_t at = uint64_t{k} * SQ_INDEX_ENTRY_SIZE;
  if (b.indexLoaded) {
    if (at + SQ_INDEX_ENTRY_SIZE > b.usedSize) {
      msgbaseError = MBE_NOT_FOUND;
      return -1;
    }
    decodeIndexEntry(b.indexBytes.data() + at, entry);
  } else {
    uint8_t bytes[SQ_INDEX_ENTRY_SIZE];
    if (!readAt(b.index, at, bytes, sizeof bytes)) {
      msgbaseError = MBE_BAD_FILE;
      return -1;
    }
    decodeIndexEntry(bytes, entry);
  }
  if (entry->frame == 0) {
    msgbaseError = MBE_NOT_FOUND;
    return -1;
  }
  return 0;
}

int writeIndexEntry(AreaHandle* area, const IndexEntry& entry, uint32_t k) {
  SquishBase& b = squishBase(area);
  const uint64_t at = uint64_t{k} * SQ_INDEX_ENTRY_SIZE;
  if (at + SQ_INDEX_ENTRY_SIZE > SQ_MAX_OFFSET) {
    msgbaseError = MBE_BAD_FILE;
    return -1;
  }
  if (!b.indexLoaded) {
    uint8_t bytes[SQ_INDEX_ENTRY_SIZE];
    encodeIndexEntry(entry, bytes);
    return storeAt(area, SQ_INDEX_FILE, at, bytes, sizeof bytes);
  }
  if (at > b.usedSize) {
    msgbaseError = MBE_BAD_FILE;
    return -1;
  }
  const uint32_t end = static_cast<uint32_t>(at + SQ_INDEX_ENTRY_SIZE);
  if (b.indexBytes.size() < end) {
    try {
      b.indexBytes.resize(end, 0);
    } catch (const std::bad_alloc&) {
      msgbaseError = MBE_NO_MEMORY;
      return -1;
    }
  }
  encodeIndexEntry(entry, b.indexBytes.data() + at);
  if (b.usedSize < end) b.usedSize = end;
  if (b.largestSize < end) b.largestSize = end;
  if (b.lowestChanged > at) b.lowestChanged = static_cast<uint32_t>(at);
  return 0;
}

// ---- Frames -----------------------------------------------------------------------------

int readFrameHeader(AreaHandle* area, uint32_t offset, FrameHeader* h) {
  uint8_t bytes[SQ_FRAME_HEADER_SIZE];
  if (offset < SQ_BASE_HEADER_SIZE || !readAt(squishBase(area).data, offset, bytes, sizeof bytes)) {
    msgbaseError = MBE_BAD_FILE;
    return -1;
  }
  decodeFrameHeader(bytes, h);
  const bool fits = uint64_t{offset} + SQ_FRAME_HEADER_SIZE + h->frameLength <= SQ_MAX_OFFSET;
  bool good =
      h->signature == SQ_FRAME_SIGNATURE && fits && (h->type == SQ_FRAME_MESSAGE || h->type == SQ_FRAME_FREE);
  if (good && h->type == SQ_FRAME_MESSAGE) {
    good = h->messageLength >= MSG_HEADER_SIZE && h->messageLength <= h->frameLength &&
           h->controlLength <= h->messageLength - MSG_HEADER_SIZE;
  }
  if (!good) {
    msgbaseError = MBE_BAD_FILE;
    return -1;
  }
  return 0;
}

int writeFrameHeader(AreaHandle* area, uint32_t offset, const FrameHeader& header) {
  if (offset < SQ_BASE_HEADER_SIZE) {
    msgbaseError = MBE_BAD_FILE;
    return -1;
  }
  FrameHeader h = header;
  h.signature = SQ_FRAME_SIGNATURE;
  uint8_t bytes[SQ_FRAME_HEADER_SIZE];
  encodeFrameHeader(h, bytes);
  if (storeAt(area, SQ_DATA_FILE, offset, bytes, sizeof bytes) != 0) {
    msgbaseError = MBE_BAD_FILE;
    return -1;
  }
  return 0;
}

int setNextLink(AreaHandle* area, uint32_t frame, uint32_t next) {
  if (frame == 0) return 0;
  FrameHeader h;
  if (readFrameHeader(area, frame, &h) != 0) return -1;
  if (squishBase(area).journal) squishBase(area).journal->frameWritten(frame, h);
  h.next = next;
  return writeFrameHeader(area, frame, h);
}

int setPrevLink(AreaHandle* area, uint32_t frame, uint32_t previous) {
  if (frame == 0) return 0;
  FrameHeader h;
  if (readFrameHeader(area, frame, &h) != 0) return -1;
  if (squishBase(area).journal) squishBase(area).journal->frameWritten(frame, h);
  h.prev = previous;
  return writeFrameHeader(area, frame, h);
}

// ---- Taking a change back ---------------------------------------------------------------

ChangeJournal::ChangeJournal(AreaHandle* area)
    : area_(area),
      base_(squishBase(area)),
      messageCount_(area->messageCount),
      highMessage_(area->highMessage),
      currentMessage_(area->currentMessage),
      firstFrame_(base_.firstFrame),
      lastFrame_(base_.lastFrame),
      firstFree_(base_.firstFree),
      lastFree_(base_.lastFree),
      nextFrame_(base_.nextFrame),
      prevFrame_(base_.prevFrame),
      curFrame_(base_.curFrame),
      nextId_(base_.nextId),
      outer_(base_.journal) {
  base_.journal = this;
}

ChangeJournal::~ChangeJournal() {
  if (base_.journal == this) base_.journal = outer_;
}

void ChangeJournal::frameWritten(uint32_t offset, const FrameHeader& before) {
  frames_.push_back({offset, before});
}

void ChangeJournal::indexWritten(uint32_t k, const IndexEntry& before) { entries_.push_back({k, before}); }

void ChangeJournal::indexFileWritten(uint32_t offset, std::vector<uint8_t> before) {
  indexOffset_ = offset;
  indexBytes_ = std::move(before);
}

void ChangeJournal::rollBack() {
  const uint16_t code = msgbaseError;
  base_.journal = outer_;
  if (!indexBytes_.empty()) {
    (void)storeAt(area_, SQ_INDEX_FILE, indexOffset_, indexBytes_.data(), indexBytes_.size());
  }
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    writeIndexEntry(area_, it->before, it->k);
  }
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
    writeFrameHeader(area_, it->offset, it->before);
  }
  area_->messageCount = messageCount_;
  area_->highMessage = highMessage_;
  area_->currentMessage = currentMessage_;
  base_.firstFrame = firstFrame_;
  base_.lastFrame = lastFrame_;
  base_.firstFree = firstFree_;
  base_.lastFree = lastFree_;
  base_.nextFrame = nextFrame_;
  base_.prevFrame = prevFrame_;
  base_.curFrame = curFrame_;
  base_.nextId = nextId_;
  writeBaseHeader(area_, false);
  msgbaseError = code;
}

// ---- Opening and closing ----------------------------------------------------------------

namespace {

constexpr unsigned OPEN_RW = port::OPEN_READ | port::OPEN_WRITE;
constexpr unsigned OPEN_NEW = OPEN_RW | port::OPEN_CREATE | port::OPEN_TRUNCATE;
constexpr unsigned OPEN_NEW_ONLY = OPEN_RW | port::OPEN_CREATE | port::OPEN_EXCLUSIVE;

// Every file of a base is opened in deny-none mode: other programs work on it at the same time.
bool openShared(const std::string& path, unsigned flags, port::File* file, port::PortResult* r) {
  *r = port::open_file(path, flags, port::SHARE_DENY_NONE, file);
  return *r == port::PORT_OK;
}
bool openShared(const std::string& path, unsigned flags, port::File* file) {
  port::PortResult r;
  return openShared(path, flags, file, &r);
}

// Opens or creates each file of an AREA_OPEN_CREATE_IF_ABSENT open that is absent. A data
// file created here makes the open a creation; an index file missing beside an existing data
// file is created to be rebuilt. New files are created exclusively, and a symbolic link at
// either name is not followed: the base of a new area is never made, rebuilt or written
// through a link placed at its names. False when a file cannot be had.
bool openOrCreate(SquishBase& b, const std::string& data, const std::string& index, bool* creating,
                  bool* rebuild) {
  constexpr unsigned OPEN_RW_HERE = OPEN_RW | port::OPEN_NO_FOLLOW;
  port::PortResult r;
  if (!openShared(data, OPEN_RW_HERE, &b.data, &r) && r == port::PORT_NOT_FOUND) {
    if (openShared(data, OPEN_NEW_ONLY, &b.data, &r)) {
      *creating = true;
    } else if (r == port::PORT_EXISTS) {  // another process created it meanwhile
      openShared(data, OPEN_RW_HERE, &b.data, &r);
    }
  }
  if (r != port::PORT_OK) return false;
  if (*creating) {
    if (openShared(index, OPEN_NEW_ONLY, &b.index, &r)) return true;
    // An index file left behind without its data file holds nothing: it is emptied for the
    // new base, unless it is a link (the open that cuts it does not follow one).
    return r == port::PORT_EXISTS && !port::is_symbolic_link(index) && openShared(index, OPEN_NEW, &b.index);
  }
  if (!openShared(index, OPEN_RW_HERE, &b.index, &r) && r == port::PORT_NOT_FOUND) {
    // The messages are all in the data file: rebuild their index rather than lose them.
    if (openShared(index, OPEN_NEW_ONLY, &b.index, &r)) {
      *rebuild = true;
    } else if (r == port::PORT_EXISTS) {
      openShared(index, OPEN_RW_HERE, &b.index, &r);
    }
  }
  return r == port::PORT_OK;
}

// The base header of a base being opened, with the path it is opened by as its name, taken
// as this process's view: a new one when the base is created, else the one in the data file.
bool loadHeader(AreaHandle* area, std::string_view path, bool creating) {
  SquishBase& b = squishBase(area);
  SquishBaseHeader header;
  uint8_t bytes[SQ_BASE_HEADER_SIZE];
  if (creating) {
    encodeBaseHeader(header, bytes);
  } else if (!readAt(b.data, 0, bytes, sizeof bytes)) {
    return false;
  }
  decodeBaseHeader(bytes, &header);
  copyName(header.baseName, path);
  encodeBaseHeader(header, b.lastRead);
  headerToMemory(area, header);
  return true;
}

// Before an existing base is used: under the base lock, the change that a process which
// died left in the undo log is taken back, and the whole base is checked and mended (or
// refused). A base whose lock another process holds for the whole of the wait is in use, not
// damaged: it is used without the check, unless an undo log waits beside it, which only the
// lock may take back.
// With `lookOnly` nothing is written: an undo log that waits is only noted (the check of
// the base behind it would judge a change in the middle), and what the check would mend
// only noted too.
int examineBase(AreaHandle* area, std::string_view path, bool lookOnly) {
  SquishBase& b = squishBase(area);
  BaseLock lock;
  uint64_t logSize = 0;
  const bool logWaits = port::file_size(undoLogPath(b.path), &logSize) == port::PORT_OK && logSize != 0;
  if (!lock.acquire(area, true)) {
    if (logWaits) {
      openNotes().push_back(
          "an interrupted change waits to be taken back, but another program holds the base's lock");
      msgbaseError = MBE_BAD_FILE;
      return -1;
    }
    msgbaseError = MBE_OK;
    return 0;
  }
  if (lookOnly) {
    if (logWaits) {
      openNotes().push_back("an interrupted change waits to be taken back (" + undoLogPath(b.path) + ")");
      return 0;
    }
    const int result = checkAndRepairBase(area, &openNotes(), false);
    // The check's view of the base goes with it: the header as it stands on disk stays the
    // view, so closing writes nothing.
    if (!loadHeader(area, path, false)) {
      msgbaseError = MBE_BAD_FILE;
      return -1;
    }
    return result;
  }
  if (takeBackInterruptedChange(area, &openNotes()) != 0) return -1;
  // The header again: taking a change back may have changed it.
  if (!loadHeader(area, path, false)) {
    msgbaseError = MBE_BAD_FILE;
    return -1;
  }
  return checkAndRepairBase(area, &openNotes(), true);
}

}  // namespace

bool squishBaseIsLinked(std::string_view path) {
  return port::is_symbolic_link(dataPath(path)) || port::is_symbolic_link(indexPath(path));
}

int reopenFiles(AreaHandle* area) {
  SquishBase& b = squishBase(area);
  b.data.close();
  b.index.close();
  if (!openShared(dataPath(b.path), OPEN_RW, &b.data) || !openShared(indexPath(b.path), OPEN_RW, &b.index)) {
    keepSystemError();
    b.data.close();
    b.index.close();
    area->signature = 0;
    area->signature2 = 0;
    msgbaseError = MBE_BAD_FILE;
    return -1;
  }
  return 0;
}

AreaOperations* openSquishBase(AreaHandle* area, std::string_view path, uint16_t openMode,
                               uint16_t /*type*/) {
  const bool lookOnly = (openMode & AREA_OPEN_LOOK_ONLY) != 0;
  const uint16_t mode = static_cast<uint16_t>(openMode & ~AREA_OPEN_LOOK_ONLY);
  std::unique_ptr<SquishBase> owned(new (std::nothrow) SquishBase);
  std::unique_ptr<SquishOperations> operations(new (std::nothrow) SquishOperations);
  if (!owned || !operations) {
    msgbaseError = MBE_NO_MEMORY;
    return nullptr;
  }
  SquishBase& b = *owned;
  b.path = std::string(path);
  copyName(b.baseName, path);
  area->driverData = &b;
  const std::string data = dataPath(path);
  const std::string index = indexPath(path);
  // A failure closes what was opened; an index file created for a rebuild goes again, and
  // so do the files of a base that this open was creating where there was none, so that no
  // half-made base is left. The reason of a file failure is kept (msgbaseSystemError) before
  // the cleanup's own calls.
  bool rebuild = false;
  bool creating = mode == AREA_OPEN_CREATE;
  auto fail = [&](uint16_t code) -> AreaOperations* {
    const bool made_here = creating && mode == AREA_OPEN_CREATE_IF_ABSENT;
    // An index file that this open could not have is not its own to remove.
    const bool index_had = b.index.is_open();
    b.data.close();
    b.index.close();
    if (rebuild || (made_here && index_had)) (void)port::remove_file(index);
    if (made_here) (void)port::remove_file(data);
    area->driverData = nullptr;
    msgbaseError = code;
    return nullptr;
  };

  if (mode == AREA_OPEN_CREATE_IF_ABSENT) {
    if (!openOrCreate(b, data, index, &creating, &rebuild)) {
      keepSystemError();
      return fail(MBE_NOT_FOUND);
    }
  } else {
    const unsigned how = creating ? OPEN_NEW : OPEN_RW;
    if (!openShared(data, how, &b.data) || !openShared(index, how, &b.index)) {
      keepSystemError();
      return fail(MBE_NOT_FOUND);
    }
  }
  if (!loadHeader(area, path, creating)) return fail(MBE_BAD_FILE);

  area->currentMessage = 0;
  area->locked = 0;
  area->kind = AREA_KIND_SQUISH;
  area->headerSize = MSG_HEADER_SIZE;
  if (creating && writePlainHeader(area) != 0) return fail(MBE_BAD_FILE);
  // An index created here for the messages of an existing data file is rebuilt by the check.
  if (!creating && examineBase(area, path, lookOnly) != 0) return fail(msgbaseError);
  // The position: before the first message, as the check left the chain.
  b.nextFrame = b.firstFrame;
  b.prevFrame = b.curFrame = 0;
  owned.release();
  msgbaseError = MBE_OK;
  return operations.release();
}

int SquishOperations::closeArea(AreaHandle* area) {
  SquishBase& b = squishBase(area);
  if (area->locked) unlockArea(area);
  writeBaseHeader(area, true);
  if (b.openMessages != 0) {
    msgbaseError = MBE_OPEN_MESSAGES;
    return -1;
  }
  b.data.close();
  b.index.close();
  delete &b;
  area->driverData = nullptr;
  return 0;
}

// ---- Locking ----------------------------------------------------------------------------

int SquishOperations::lockArea(AreaHandle* area) {
  if (area->locked) return 0;
  // The lock first, then what it guards: the index and the header are read as they are
  // while no other process can change them.
  BaseLock lock;
  if (!lock.acquire(area, false)) return -1;
  if (loadIndex(area) != 0) return -1;
  if (writeBaseHeader(area, true) != 0) {
    dropIndex(area);
    return -1;
  }
  lock.keep();  // held until unlockArea
  area->locked = 1;
  return 0;
}

int SquishOperations::unlockArea(AreaHandle* area) {
  if (!area->locked) {
    msgbaseError = MBE_BAD_ARGUMENT;
    return -1;
  }
  area->locked = 0;
  // The index and the header reach the disk before the lock that lockArea took goes, so the
  // next process to take it finds the base whole.
  BaseLock lock;
  lock.adopt(area);
  int result = flushIndex(area);
  if (writeBaseHeader(area, false) != 0) result = -1;
  return result;
}

// ---- Numbering --------------------------------------------------------------------------

uint32_t SquishOperations::numberToId(AreaHandle* area, uint32_t number) {
  if (number == 0) return 0;
  IndexEntry e;
  if (readIndexEntry(area, number - 1, &e) != 0) {
    msgbaseError = MBE_OK;
    return 0;
  }
  return e.id;
}

uint32_t SquishOperations::idToNumber(AreaHandle* area, uint32_t id, uint16_t mode) {
  if (id == 0) return 0;
  SquishBase& b = squishBase(area);
  const bool own = !b.indexLoaded;
  if (own && loadIndex(area) != 0) {
    msgbaseError = MBE_OK;
    return 0;
  }
  const uint32_t entries = b.usedSize / SQ_INDEX_ENTRY_SIZE;
  const uint32_t count = std::min(area->messageCount, entries);
  uint32_t found = 0;
  for (uint32_t n = 1; n <= count && found == 0; ++n) {
    IndexEntry e;
    decodeIndexEntry(b.indexBytes.data() + (n - 1) * SQ_INDEX_ENTRY_SIZE, &e);
    if (e.id == id) {
      found = n;
    } else if (mode == ID_AT_OR_ABOVE) {
      if (e.id > id) found = n;
    } else if (mode == ID_AT_OR_BELOW) {
      if (e.id != 0 && e.id < id) {
        IndexEntry next;
        if (n == count) {
          found = n;
        } else {
          decodeIndexEntry(b.indexBytes.data() + n * SQ_INDEX_ENTRY_SIZE, &next);
          if (next.id > id) found = n;
        }
      }
    }
  }
  if (own) dropIndex(area);
  return found;
}

uint32_t SquishOperations::highWaterMark(AreaHandle* area) {
  return idToNumber(area, area->highWater, ID_AT_OR_BELOW);
}

int SquishOperations::setHighWaterMark(AreaHandle* area, uint32_t number) {
  area->highWater = numberToId(area, number);
  return 0;
}
