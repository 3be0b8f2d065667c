// The Squish driver, message half: opening a message by number or by stepping, reading it,
// writing a new message or replacing one (frame reuse, merging of adjacent free frames,
// trimming to the base's maximum), deleting a message, closing a message handle.
//
// Every change to the chains is made in the same order: first everything it relies on is
// read and checked (the frames it relinks, the tail of the free chain, the index entry), then
// the new frame is written in full, and only then is it linked in and indexed. A damaged base
// is refused before anything is written; a failed write leaves at most an unreferenced frame.
#include <algorithm>
#include <cstring>
#include <new>

#include "msgbase/header_codec.h"
#include "msgbase/squish.h"

namespace {

constexpr uint64_t MAX_OFFSET = 0xFFFFFFFFu;
constexpr uint32_t MIN_MESSAGE_FRAME = SQ_FRAME_HEADER_SIZE + MSG_HEADER_SIZE;
// How far the end of the data may run ahead of the data file without a frame to show for it.
constexpr uint64_t MAX_PENDING_TEXT = 1 << 20;

SquishMessage* asSquish(MessageHandle* msg) { return static_cast<SquishMessage*>(msg); }

uint64_t textStart(uint32_t frame, uint32_t control) {
  return uint64_t{frame} + SQ_FRAME_HEADER_SIZE + MSG_HEADER_SIZE + control;
}

// The most message frames the data file can hold now: no numbering or walk goes beyond.
uint64_t messageBound(AreaHandle* area) {
  const uint64_t length = dataFileLength(area);
  return length > SQ_BASE_HEADER_SIZE ? (length - SQ_BASE_HEADER_SIZE) / MIN_MESSAGE_FRAME + 1 : 1;
}

int badFile() {
  msgbaseError = MBE_BAD_FILE;
  return -1;
}

// Reads a frame that must be a message.
int readMessageFrame(AreaHandle* area, uint32_t frame, FrameHeader* fh) {
  if (readFrameHeader(area, frame, fh) != 0) return -1;
  if (fh->type != SQ_FRAME_MESSAGE) return badFile();
  return 0;
}

// Checks that the message frame `frame` sits in the message chain as its links say: its
// neighbours are messages that link back to it, and where it has none it is the first or
// last frame.
int checkChainPlace(AreaHandle* area, uint32_t frame, const FrameHeader& fh) {
  const SquishBase& b = squishBase(area);
  FrameHeader other;
  // Nothing comes before the first frame or after the last: a link there closes a loop.
  if (fh.prev != 0) {
    if (fh.prev == frame || fh.prev == b.lastFrame ||
        readMessageFrame(area, fh.prev, &other) != 0 || other.next != frame)
      return badFile();
  } else if (b.firstFrame != frame) {
    return badFile();
  }
  if (fh.next != 0) {
    if (fh.next == frame || fh.next == b.firstFrame ||
        readMessageFrame(area, fh.next, &other) != 0 || other.prev != frame)
      return badFile();
  } else if (b.lastFrame != frame) {
    return badFile();
  }
  return 0;
}

// Checks the end of the free chain, where a freed frame goes: a free frame with no next.
int checkFreeTail(AreaHandle* area) {
  const SquishBase& b = squishBase(area);
  if (b.lastFree == 0) return b.firstFree == 0 ? 0 : badFile();
  FrameHeader tail;
  if (readFrameHeader(area, b.lastFree, &tail) != 0 || tail.type != SQ_FRAME_FREE ||
      tail.next != 0) {
    return badFile();
  }
  return 0;
}

// Checks the end of the message chain, where a new message goes.
int checkChainTail(AreaHandle* area) {
  const SquishBase& b = squishBase(area);
  if (b.lastFrame == 0) return b.firstFrame == 0 ? 0 : badFile();
  FrameHeader tail;
  if (readMessageFrame(area, b.lastFrame, &tail) != 0 || tail.next != 0) return badFile();
  return 0;
}

// Checks that the index has an entry for every message, so a new one goes right behind them
// (a count that the index does not bear out would put it anywhere).
int checkIndexRoom(AreaHandle* area) {
  SquishBase& b = squishBase(area);
  uint64_t size = b.usedSize;
  if (!b.indexLoaded && b.index.length(&size) != port::PORT_OK) return badFile();
  return size >= uint64_t{area->messageCount} * SQ_INDEX_ENTRY_SIZE ? 0 : badFile();
}

// Puts a frame at the end of the free chain. REQUIRES: checkFreeTail passed.
int freeFrame(AreaHandle* area, uint32_t offset, FrameHeader fh) {
  SquishBase& b = squishBase(area);
  if (b.lastFree != 0) {
    fh.next = 0;
    fh.prev = b.lastFree;
    if (setNextLink(area, b.lastFree, offset) != 0) return -1;
    b.lastFree = offset;
  } else {
    fh.next = fh.prev = 0;
    b.firstFree = b.lastFree = offset;
  }
  fh.type = SQ_FRAME_FREE;
  if (writeFrameHeader(area, offset, fh) != 0) return -1;
  return writeBaseHeader(area, false);
}

// Takes a frame chosen from the free chain off it; `fh` holds its links (after merging).
int unlinkFree(AreaHandle* area, const FrameHeader& fh) {
  SquishBase& b = squishBase(area);
  if (fh.prev != 0) {
    if (setNextLink(area, fh.prev, fh.next) != 0) return -1;
  } else {
    b.firstFree = fh.next;
  }
  if (fh.next != 0) {
    if (setPrevLink(area, fh.next, fh.prev) != 0) return -1;
  } else {
    b.lastFree = fh.prev;
  }
  return 0;
}

struct Allocation {
  uint32_t frame = 0;
  FrameHeader header;
  bool reused = false;
};

// Chooses the frame for a message of `needed` bytes behind its frame header: the first free
// frame long enough, alone or merged with the free frames that follow it directly in the
// file and in the chain, else a new frame at the end of the data. Only reads; the merged
// length and links are in `out->header`, written by the caller.
int allocateFrame(AreaHandle* area, uint64_t needed, uint32_t control, Allocation* out) {
  SquishBase& b = squishBase(area);
  const uint64_t limit = std::min<uint64_t>(std::max<uint64_t>(b.endOfData, dataFileLength(area)),
                                            MAX_OFFSET);
  // Whether a free frame lies inside the data and links back as it should; a frame that
  // does not ends the walk.
  auto usable = [&](uint32_t frame, uint32_t previous, FrameHeader* fh) {
    return readFrameHeader(area, frame, fh) == 0 && fh->type == SQ_FRAME_FREE &&
           fh->prev == previous &&
           uint64_t{frame} + SQ_FRAME_HEADER_SIZE + fh->frameLength <= limit;
  };
  // The end of the data lies beyond the file only while a message appended there has not
  // reached its last byte (its writer has not closed it yet): then it is the last frame, or
  // the gap is no larger than a message. Anything else is damage, not a place to write.
  const uint64_t fileLength = dataFileLength(area);
  if (b.endOfData > fileLength && b.endOfData - fileLength > MAX_PENDING_TEXT) {
    FrameHeader last;
    if (b.lastFrame == 0 || readFrameHeader(area, b.lastFrame, &last) != 0 ||
        uint64_t{b.lastFrame} + SQ_FRAME_HEADER_SIZE + last.frameLength != b.endOfData) {
      return badFile();
    }
  }
  const uint64_t maxSteps =
      limit > SQ_BASE_HEADER_SIZE ? (limit - SQ_BASE_HEADER_SIZE) / SQ_FRAME_HEADER_SIZE + 1 : 1;
  uint64_t steps = 0;
  uint32_t previous = 0;
  for (uint32_t frame = b.firstFree; frame != 0 && steps < maxSteps; ++steps) {
    FrameHeader fh;
    if (!usable(frame, previous, &fh)) break;
    uint64_t length = fh.frameLength;
    uint32_t last = frame;
    uint32_t next = fh.next;
    while (length < needed && next != 0 && next != frame &&
           uint64_t{frame} + SQ_FRAME_HEADER_SIZE + length == next && steps < maxSteps) {
      FrameHeader following;
      if (!usable(next, last, &following)) break;
      length += SQ_FRAME_HEADER_SIZE + following.frameLength;
      last = next;
      next = following.next;
      ++steps;
    }
    if (length >= needed) {
      fh.frameLength = static_cast<uint32_t>(length);
      fh.next = next;
      out->frame = frame;
      out->header = fh;
      out->reused = true;
      return 0;
    }
    previous = last;
    frame = next;
  }
  const uint64_t at = limit;
  if (at + SQ_FRAME_HEADER_SIZE + needed > MAX_OFFSET) return badFile();
  out->frame = static_cast<uint32_t>(at);
  out->header = FrameHeader();
  out->header.controlLength = control;
  out->reused = false;
  return 0;
}

// Deletes messages from the start of a base with a maximum (keeping the first skip count
// ones) until one more fits.
int trimToMaximum(AreaHandle* area, SquishOperations* ops) {
  SquishBase& b = squishBase(area);
  const bool lockedHere = !area->locked;
  if (lockedHere && ops->lockArea(area) != 0) return -1;
  int result = 0;
  while (b.maxMessages != 0 && uint64_t{area->messageCount} + 1 > b.maxMessages) {
    if (ops->killMessage(area, b.skipCount + 1) != 0) {
      result = -1;
      break;
    }
  }
  if (lockedHere) {
    const uint16_t code = msgbaseError;
    if (ops->unlockArea(area) != 0) result = -1;
    if (result != 0 && code != MBE_OK) msgbaseError = code;
  }
  return result;
}

}  // namespace

// ---- Opening and closing messages -------------------------------------------------------

MessageHandle* SquishOperations::openMessage(AreaHandle* area, uint16_t mode, uint32_t n) {
  SquishBase& b = squishBase(area);
  if (mode > MSG_READWRITE) {
    msgbaseError = MBE_BAD_ARGUMENT;
    return nullptr;
  }
  if (mode == MSG_CREATE) {
    if (n > area->messageCount) {
      msgbaseError = MBE_NOT_FOUND;
      return nullptr;
    }
    SquishMessage* msg = new (std::nothrow) SquishMessage;
    if (msg == nullptr) {
      msgbaseError = MBE_NO_MEMORY;
      return nullptr;
    }
    msg->number = n;
    msg->mode = mode;
    ++b.openMessages;
    return msg;
  }
  if (n == 0) {
    msgbaseError = MBE_NOT_FOUND;
    return nullptr;
  }
  enum { AT, NEXT, PREVIOUS, BY_INDEX } step;
  uint32_t frame = 0;
  uint32_t current = area->currentMessage;
  if (n == NUM_CURRENT || n == current) {
    step = AT;
    frame = b.curFrame;
  } else if (n == NUM_NEXT || n == current + 1) {
    step = NEXT;
    frame = b.nextFrame;
    ++current;
  } else if (n == NUM_PREVIOUS || n == current - 1) {
    step = PREVIOUS;
    frame = b.prevFrame;
    --current;
    if (frame == 0) {
      // Nothing before: back to the start, before the first message.
      b.nextFrame = b.firstFrame;
      b.prevFrame = b.curFrame = 0;
      area->currentMessage = 0;
    }
  } else {
    step = BY_INDEX;
    IndexEntry e;
    if (readIndexEntry(area, n - 1, &e) != 0) return nullptr;
    frame = e.frame;
    current = n;
  }
  if (frame == 0) {
    msgbaseError = MBE_NOT_FOUND;
    return nullptr;
  }
  if ((step == NEXT || step == PREVIOUS) && frame == b.curFrame) {
    msgbaseError = MBE_BAD_ARGUMENT;
    return nullptr;
  }
  FrameHeader fh;
  if (readMessageFrame(area, frame, &fh) != 0) return nullptr;
  // A step must land on the neighbour that links back, never on the first frame going
  // forward or the last going back, and never count past the number of frames the file has
  // room for or below message 1: so a chain that loops ends here.
  const bool loops =
      (step == NEXT && (fh.prev != b.curFrame || (frame == b.firstFrame && b.curFrame != 0) ||
                        (current > area->messageCount && current > messageBound(area)))) ||
      (step == PREVIOUS && (fh.next != b.curFrame || frame == b.lastFrame || current == 0));
  if (loops) {
    badFile();
    return nullptr;
  }
  SquishMessage* msg = new (std::nothrow) SquishMessage;
  if (msg == nullptr) {
    msgbaseError = MBE_NO_MEMORY;
    return nullptr;
  }
  b.curFrame = frame;
  b.nextFrame = fh.next;
  b.prevFrame = fh.prev;
  area->currentMessage = current;
  msg->hasFrame = true;
  msg->frameHeader = fh;
  msg->frame = frame;
  msg->controlLength = fh.controlLength;
  msg->textLength = fh.messageLength - fh.controlLength - MSG_HEADER_SIZE;
  msg->number = n;
  msg->mode = mode;
  ++b.openMessages;
  return msg;
}

int SquishOperations::closeMessage(MessageHandle* handle) {
  SquishMessage* msg = asSquish(handle);
  SquishBase& b = squishBase(handle->area);
  int result = 0;
  // A message written shorter than announced gets its last byte, so its whole space is on
  // disk and the next frame appended lands behind it.
  if (msg->mode == MSG_CREATE && msg->frame != 0 && msg->bytesWritten < msg->totalText) {
    const char nul = '\0';
    if (!writeAt(b.data, textStart(msg->frame, msg->controlLength) + msg->totalText - 1, &nul, 1)) {
      msgbaseError = MBE_DISK_WRITE;
      result = -1;
    }
  }
  if (b.openMessages > 0) --b.openMessages;
  return result;
}

// ---- Reading ----------------------------------------------------------------------------

int32_t SquishOperations::readMessage(MessageHandle* handle, MessageHeader* header,
                                      uint32_t offset, uint32_t wanted, char* text,
                                      uint32_t controlWanted, char* control) {
  SquishMessage* msg = asSquish(handle);
  SquishBase& b = squishBase(handle->area);
  if (!msg->hasFrame) return badFile();  // a new message not written yet
  if (header != nullptr) {
    uint8_t stored[MSG_HEADER_SIZE];
    if (!readAt(b.data, uint64_t{msg->frame} + SQ_FRAME_HEADER_SIZE, stored, sizeof stored) ||
        !decodeHeader(stored, sizeof stored, header)) {
      return badFile();
    }
    blankControlCharacters(header->fromName, MSG_NAME_SIZE);
    blankControlCharacters(header->toName, MSG_NAME_SIZE);
    blankControlCharacters(header->subject, MSG_SUBJECT_SIZE);
  }
  const uint32_t left = offset < msg->textLength ? msg->textLength - offset : 0;
  // A zero length asks for no text: the buffer's size is all the driver knows of it.
  const uint32_t textWanted = text != nullptr ? std::min(wanted, left) : 0;
  const bool wantText = text != nullptr && wanted > 0;
  const bool wantControl = control != nullptr && controlWanted > 0;
  if (!wantText && !wantControl) return 0;
  if (msg->frameHeader.type != SQ_FRAME_MESSAGE) return badFile();
  msg->textPosition = offset;
  if (wantControl) {
    const uint32_t n = std::min(controlWanted, msg->controlLength);
    if (n > 0 && !readAt(b.data, textStart(msg->frame, 0), control, n)) return badFile();
  }
  size_t got = 0;
  if (textWanted > 0) {
    if (b.data.seek(textStart(msg->frame, msg->controlLength) + offset) != port::PORT_OK)
      return badFile();
    if (b.data.read_raw(text, textWanted, &got) == port::PORT_FAILED) return badFile();
    msg->textPosition = offset + static_cast<uint32_t>(got);
  }
  return static_cast<int32_t>(got);
}

// ---- Writing ----------------------------------------------------------------------------

namespace {

// Writes text into a message frame at `at` bytes into its text, at most `room` bytes.
int writeText(SquishBase& b, SquishMessage* msg, uint32_t at, const char* text,
              uint32_t length, uint32_t room) {
  const uint32_t n = std::min(length, room);
  if (n == 0) return 0;
  if (!writeAt(b.data, textStart(msg->frame, msg->controlLength) + at, text, n)) {
    msgbaseError = MBE_DISK_WRITE;
    return -1;
  }
  msg->bytesWritten = at + n;
  return 0;
}

int writeStoredHeader(SquishBase& b, uint32_t frame, const MessageHeader& header) {
  uint8_t stored[MSG_HEADER_SIZE];
  encodeHeader(header, stored);
  if (!writeAt(b.data, uint64_t{frame} + SQ_FRAME_HEADER_SIZE, stored, sizeof stored)) {
    msgbaseError = MBE_DISK_WRITE;
    return -1;
  }
  return 0;
}

// A write through a handle of an existing message: the header is rewritten in place, text
// overwrites the message's text from its start, within its length. The frame is checked
// again first, as another process may have deleted the message since it was opened.
int rewriteExisting(AreaHandle* area, SquishMessage* msg, const MessageHeader* header,
                    const char* text, uint32_t length) {
  SquishBase& b = squishBase(area);
  FrameHeader now;
  if (readMessageFrame(area, msg->frame, &now) != 0 ||
      now.messageLength != msg->frameHeader.messageLength ||
      now.controlLength != msg->frameHeader.controlLength) {
    return badFile();
  }
  if (header != nullptr && writeStoredHeader(b, msg->frame, *header) != 0) return -1;
  msg->bytesWritten = 0;
  return writeText(b, msg, 0, text, length, msg->textLength);
}

}  // namespace

int SquishOperations::writeMessage(MessageHandle* handle, uint16_t append,
                                   const MessageHeader* header, const char* text,
                                   uint32_t textLength, uint32_t totalTextLength,
                                   uint32_t controlLength, const char* control) {
  SquishMessage* msg = asSquish(handle);
  AreaHandle* area = handle->area;
  SquishBase& b = squishBase(area);
  uint32_t storedControl = 0;
  if (control != nullptr && controlLength != 0) {
    const size_t length = strnlen(control, controlLength);
    storedControl = length < controlLength ? static_cast<uint32_t>(length) + 1 : controlLength;
  }
  if (text == nullptr || textLength == 0) {
    text = nullptr;
    textLength = 0;
  }
  if (msg->mode != MSG_CREATE) return rewriteExisting(area, msg, header, text, textLength);
  if (msg->frame != 0) {
    // A later write of a new message: the header in place, the text behind what is there
    // (append) or from the start, within the announced total.
    if (header != nullptr && writeStoredHeader(b, msg->frame, *header) != 0) return -1;
    const uint32_t at = append ? msg->bytesWritten : 0;
    return writeText(b, msg, at, text, textLength, msg->totalText - std::min(at, msg->totalText));
  }

  // The first write: the frame is chosen, written and linked in under the base lock. Outside
  // lockArea the files are reopened first and the header merged under the lock, so the
  // write works on what other processes have done.
  bool ownLock = false;
  if (!area->locked) {
    if (reopenFiles(area) != 0) return -1;
    if (!acquireBaseLock(area, true)) return -1;
    ownLock = true;
    if (writeBaseHeader(area, false) != 0) {
      releaseBaseLock(area);
      return -1;
    }
  }
  auto finish = [&](int result) {
    if (ownLock) releaseBaseLock(area);
    return result;
  };
  const uint32_t n = msg->number;
  IndexEntry oldEntry;
  FrameHeader oldHeader;
  uint8_t stored[MSG_HEADER_SIZE] = {};
  if (n != 0) {
    if (n > area->messageCount) {
      msgbaseError = MBE_NOT_FOUND;
      return finish(-1);
    }
    if (readIndexEntry(area, n - 1, &oldEntry) != 0 ||
        readMessageFrame(area, oldEntry.frame, &oldHeader) != 0 ||
        checkChainPlace(area, oldEntry.frame, oldHeader) != 0) {
      return finish(badFile());
    }
    if (header == nullptr) {
      readAt(b.data, uint64_t{oldEntry.frame} + SQ_FRAME_HEADER_SIZE, stored, sizeof stored);
    }
  } else if (b.maxMessages != 0 && uint64_t{area->messageCount} + 1 > b.maxMessages) {
    if (trimToMaximum(area, this) != 0) return finish(-1);
  }
  if (header != nullptr) encodeHeader(*header, stored);

  const uint64_t needed = uint64_t{MSG_HEADER_SIZE} + storedControl + totalTextLength;
  Allocation place;
  if (needed > MAX_OFFSET || checkFreeTail(area) != 0 ||
      (n == 0 && (checkChainTail(area) != 0 || checkIndexRoom(area) != 0)) ||
      allocateFrame(area, needed, storedControl, &place) != 0) {
    return finish(badFile());
  }

  // The frame: off the free chain, or appended; then written in full.
  const uint32_t frame = place.frame;
  FrameHeader fh = place.header;
  if (place.reused) {
    if (unlinkFree(area, fh) != 0) {
      writeBaseHeader(area, false);
      return finish(-1);
    }
  } else {
    fh.frameLength = static_cast<uint32_t>(needed);
    b.endOfData = static_cast<uint32_t>(uint64_t{frame} + SQ_FRAME_HEADER_SIZE + needed);
  }
  fh.type = SQ_FRAME_MESSAGE;
  fh.messageLength = static_cast<uint32_t>(needed);
  fh.controlLength = storedControl;
  if (n == 0) {
    fh.prev = b.lastFrame;
    fh.next = 0;
  } else {
    fh.prev = oldHeader.prev;
    fh.next = oldHeader.next;
  }
  const uint32_t firstText = std::min(textLength, totalTextLength);
  if (writeFrameHeader(area, frame, fh) != 0 ||
      !writeAt(b.data, uint64_t{frame} + SQ_FRAME_HEADER_SIZE, stored, sizeof stored) ||
      (storedControl > 0 && !writeAt(b.data, textStart(frame, 0), control, storedControl)) ||
      (firstText > 0 && !writeAt(b.data, textStart(frame, storedControl), text, firstText))) {
    // The frame belongs to no chain; what moved in the header (the free chain, the end of
    // the data) is written so the base stays whole.
    writeBaseHeader(area, false);
    msgbaseError = MBE_DISK_WRITE;
    return finish(-1);
  }

  // Linked in and indexed.
  int result = 0;
  if (n == 0) {
    IndexEntry entry;
    entry.frame = frame;
    entry.id = b.nextId;
    entry.hash = header != nullptr ? indexHash(*header) : 0;
    if (writeIndexEntry(area, entry, area->messageCount) != 0 ||
        setNextLink(area, b.lastFrame, frame) != 0) {
      writeBaseHeader(area, false);
      return finish(-1);
    }
    b.lastFrame = frame;
    if (b.firstFrame == 0) b.firstFrame = frame;
    if (b.nextFrame == 0) b.nextFrame = frame;
    ++area->messageCount;
    ++area->highMessage;
    msg->number = area->messageCount;
  } else {
    IndexEntry entry = oldEntry;
    entry.frame = frame;
    if (header != nullptr) entry.hash = indexHash(*header);
    const uint32_t oldFrame = oldEntry.frame;
    if (writeIndexEntry(area, entry, n - 1) != 0 ||
        (oldHeader.prev != 0 && setNextLink(area, oldHeader.prev, frame) != 0) ||
        (oldHeader.next != 0 && setPrevLink(area, oldHeader.next, frame) != 0)) {
      writeBaseHeader(area, false);
      return finish(-1);
    }
    if (oldHeader.prev == 0) b.firstFrame = frame;
    if (oldHeader.next == 0) b.lastFrame = frame;
    if (b.curFrame == oldFrame) b.curFrame = frame;
    if (b.nextFrame == oldFrame) b.nextFrame = frame;
    if (b.prevFrame == oldFrame) b.prevFrame = frame;
    if (freeFrame(area, oldFrame, oldHeader) != 0) result = -1;
  }
  ++b.nextId;
  msg->frame = frame;
  msg->hasFrame = true;
  msg->frameHeader = fh;
  msg->totalText = totalTextLength;
  msg->controlLength = storedControl;
  msg->textLength = totalTextLength;
  msg->bytesWritten = firstText;
  if (writeBaseHeader(area, false) != 0) result = -1;
  return finish(result);
}

// ---- Deleting ---------------------------------------------------------------------------

int SquishOperations::killMessage(AreaHandle* area, uint32_t n) {
  SquishBase& b = squishBase(area);
  // Outside lockArea the deletion takes the base lock and first takes in what others wrote.
  const bool unlocked = !area->locked;
  if (unlocked) {
    if (!acquireBaseLock(area, true)) return -1;
    if (writeBaseHeader(area, false) != 0) {
      releaseBaseLock(area);
      return -1;
    }
  }
  auto finish = [&](int result) {
    if (unlocked) {
      if (b.indexLoaded) dropIndex(area);
      releaseBaseLock(area);
    }
    return result;
  };
  if (n == 0 || n > area->messageCount) return finish(badFile());
  if (unlocked && loadIndex(area) != 0) return finish(-1);
  IndexEntry entry;
  FrameHeader fh;
  const uint32_t frame = n == 1 ? b.firstFrame : 0;
  if (readIndexEntry(area, n - 1, &entry) != 0 || (n == 1 && entry.frame != frame) ||
      readMessageFrame(area, entry.frame, &fh) != 0 ||
      checkChainPlace(area, entry.frame, fh) != 0 || checkFreeTail(area) != 0) {
    return finish(badFile());
  }
  const uint32_t killed = entry.frame;
  // The frame of message n - 1, to which the position moves when n was current.
  FrameHeader before;
  if (fh.prev != 0 && readMessageFrame(area, fh.prev, &before) != 0) return finish(-1);

  // Out of the message chain.
  if (fh.prev != 0) {
    if (setNextLink(area, fh.prev, fh.next) != 0) return finish(-1);
  } else {
    b.firstFrame = fh.next;
  }
  if (fh.next != 0) {
    if (setPrevLink(area, fh.next, fh.prev) != 0) return finish(-1);
  } else {
    b.lastFrame = fh.prev;
  }
  if (b.nextFrame == killed) b.nextFrame = fh.next;
  if (b.prevFrame == killed) b.prevFrame = fh.prev;
  if (b.curFrame == killed) b.curFrame = fh.next;

  int result = freeFrame(area, killed, fh);

  // Out of the index: the entries above move down, and the file keeps its length.
  const uint32_t at = (n - 1) * SQ_INDEX_ENTRY_SIZE;
  std::memmove(b.indexBytes.data() + at, b.indexBytes.data() + at + SQ_INDEX_ENTRY_SIZE,
               b.usedSize - at - SQ_INDEX_ENTRY_SIZE);
  b.usedSize -= SQ_INDEX_ENTRY_SIZE;
  std::memset(b.indexBytes.data() + b.usedSize, 0, SQ_INDEX_ENTRY_SIZE);
  b.lowestChanged = 0;
  if (unlocked && flushIndex(area) != 0) result = -1;

  --area->messageCount;
  --area->highMessage;
  if (area->currentMessage == n) {
    area->currentMessage = n - 1;
    if (n - 1 == 0) {
      b.curFrame = b.prevFrame = 0;
      b.nextFrame = b.firstFrame;
    } else {
      b.curFrame = fh.prev;
      b.nextFrame = fh.next;
      b.prevFrame = before.prev;
    }
  } else if (area->currentMessage > n) {
    --area->currentMessage;
  }
  if (writeBaseHeader(area, false) != 0) result = -1;
  return finish(result);
}

// ---- Text position and sizes ------------------------------------------------------------

int SquishOperations::seekText(MessageHandle* msg, uint32_t position) {
  asSquish(msg)->textPosition = position;
  return 0;
}

int32_t SquishOperations::tellText(MessageHandle* msg) {
  return static_cast<int32_t>(asSquish(msg)->textPosition);
}

uint32_t SquishOperations::textLength(MessageHandle* msg) { return asSquish(msg)->textLength; }

uint32_t SquishOperations::controlLength(MessageHandle* msg) {
  return asSquish(msg)->controlLength;
}
