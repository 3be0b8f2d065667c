// The Squish driver, message half: opening a message by number or by stepping, reading it,
// writing a new message or replacing one (frame reuse, merging of adjacent free frames,
// trimming to the base's maximum), deleting a message, closing a message handle.
//
// Every change to the chains is made in the same order: first everything it relies on is
// read and checked (the frames it relinks, the tail of the free chain, the index entry), then
// the new frame is written in full, and only then is it linked in and indexed. A damaged base
// is refused before anything is written. Once the linking has begun, a change keeps a journal
// of what it overwrites (ChangeJournal); a write, read or header merge that fails from there
// on takes the change back, so a failed change leaves the base as it was, at most with an
// unreferenced frame.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <string_view>

#include "msgbase/driver.h"
#include "msgbase/header_codec.h"
#include "msgbase/squish.h"

namespace {

SquishMessage* asSquish(MessageHandle* msg) { return static_cast<SquishMessage*>(msg); }

// Where the parts of a frame start: the stored message header, and the control information
// (control 0) or the text behind `control` bytes of it.
uint64_t headerStart(uint32_t frame) { return uint64_t{frame} + SQ_FRAME_HEADER_SIZE; }
uint64_t textStart(uint32_t frame, uint32_t control) {
  return headerStart(frame) + MSG_HEADER_SIZE + control;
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
    if (fh.prev == frame || fh.prev == b.lastFrame || readMessageFrame(area, fh.prev, &other) != 0 ||
        other.next != frame)
      return badFile();
  } else if (b.firstFrame != frame) {
    return badFile();
  }
  if (fh.next != 0) {
    if (fh.next == frame || fh.next == b.firstFrame || readMessageFrame(area, fh.next, &other) != 0 ||
        other.prev != frame)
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
  if (readFrameHeader(area, b.lastFree, &tail) != 0 || tail.type != SQ_FRAME_FREE || tail.next != 0) {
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

// Puts a frame at the end of the free chain; the base header is the caller's to write. A
// journal open on the base takes the frame's header as it was. REQUIRES: checkFreeTail passed.
int linkFree(AreaHandle* area, uint32_t offset, FrameHeader fh) {
  SquishBase& b = squishBase(area);
  if (b.journal) b.journal->frameWritten(offset, fh);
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
  return writeFrameHeader(area, offset, fh);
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
  const uint64_t limit =
      std::min<uint64_t>(std::max<uint64_t>(b.endOfData, dataFileLength(area)), SQ_MAX_OFFSET);
  // Whether a free frame lies inside the data and links back as it should; a frame that
  // does not ends the walk.
  auto usable = [&](uint32_t frame, uint32_t previous, FrameHeader* fh) {
    return readFrameHeader(area, frame, fh) == 0 && fh->type == SQ_FRAME_FREE && fh->prev == previous &&
           frameEnd(frame, fh->frameLength) <= limit;
  };
  // The end of the data lies beyond the file only while a message appended there has not
  // reached its last byte (its writer has not closed it yet): then it is the last frame, or
  // the gap is no larger than a message. Anything else is damage, not a place to write.
  const uint64_t fileLength = dataFileLength(area);
  if (b.endOfData > fileLength && b.endOfData - fileLength > MAX_PENDING_TEXT) {
    FrameHeader last;
    if (b.lastFrame == 0 || readFrameHeader(area, b.lastFrame, &last) != 0 ||
        frameEnd(b.lastFrame, last.frameLength) != b.endOfData) {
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
    while (length < needed && next != 0 && next != frame && frameEnd(frame, length) == next &&
           steps < maxSteps) {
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
  if (frameEnd(static_cast<uint32_t>(at), needed) > SQ_MAX_OFFSET) return badFile();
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

namespace {

// A handle for a new message (number 0) or the replacement of message n: nothing is read yet.
SquishMessage* createHandle(AreaHandle* area, uint16_t mode, uint32_t n) {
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
  ++squishBase(area).openMessages;
  return msg;
}

enum Step { STEP_AT, STEP_NEXT, STEP_PREVIOUS, STEP_BY_INDEX };

// How message n is reached (a step from the current position, or the index), its frame (0:
// none) and the number it will have. A step back from the first message goes to before it.
int findFrame(AreaHandle* area, uint32_t n, Step* step, uint32_t* frame, uint32_t* current) {
  SquishBase& b = squishBase(area);
  *current = area->currentMessage;
  if (n == NUM_CURRENT || n == *current) {
    *step = STEP_AT;
    *frame = b.curFrame;
  } else if (n == NUM_NEXT || n == *current + 1) {
    *step = STEP_NEXT;
    *frame = b.nextFrame;
    ++*current;
  } else if (n == NUM_PREVIOUS || n == *current - 1) {
    *step = STEP_PREVIOUS;
    *frame = b.prevFrame;
    --*current;
    if (*frame == 0) {
      // Nothing before: back to the start, before the first message.
      b.nextFrame = b.firstFrame;
      b.prevFrame = b.curFrame = 0;
      area->currentMessage = 0;
    }
  } else {
    *step = STEP_BY_INDEX;
    IndexEntry e;
    if (readIndexEntry(area, n - 1, &e) != 0) return -1;
    *frame = e.frame;
    *current = n;
  }
  return 0;
}

}  // namespace

MessageHandle* SquishOperations::openMessage(AreaHandle* area, uint16_t mode, uint32_t n) {
  SquishBase& b = squishBase(area);
  if (mode > MSG_READWRITE) {
    msgbaseError = MBE_BAD_ARGUMENT;
    return nullptr;
  }
  if (mode == MSG_CREATE) return createHandle(area, mode, n);
  if (n == 0) {
    msgbaseError = MBE_NOT_FOUND;
    return nullptr;
  }
  Step step;
  uint32_t frame = 0;
  uint32_t current = 0;
  if (findFrame(area, n, &step, &frame, &current) != 0) return nullptr;
  if (frame == 0) {
    msgbaseError = MBE_NOT_FOUND;
    return nullptr;
  }
  if ((step == STEP_NEXT || step == STEP_PREVIOUS) && frame == b.curFrame) {
    msgbaseError = MBE_BAD_ARGUMENT;
    return nullptr;
  }
  FrameHeader fh;
  if (readMessageFrame(area, frame, &fh) != 0) return nullptr;
  // A step must land on the neighbour that links back, never on the first frame going
  // forward or the last going back, and never count past the number of frames the file has
  // room for or below message 1: so a chain that loops ends here.
  const bool loops =
      (step == STEP_NEXT && (fh.prev != b.curFrame || (frame == b.firstFrame && b.curFrame != 0) ||
                             (current > area->messageCount && current > messageBound(area)))) ||
      (step == STEP_PREVIOUS && (fh.next != b.curFrame || frame == b.lastFrame || current == 0));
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

int32_t SquishOperations::readMessage(MessageHandle* handle, MessageHeader* header, uint32_t offset,
                                      uint32_t wanted, char* text, uint32_t controlWanted, char* control) {
  SquishMessage* msg = asSquish(handle);
  SquishBase& b = squishBase(handle->area);
  if (!msg->hasFrame) return badFile();  // a new message not written yet
  if (header != nullptr) {
    uint8_t stored[MSG_HEADER_SIZE];
    if (!readAt(b.data, headerStart(msg->frame), stored, sizeof stored) ||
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
    if (b.data.seek(textStart(msg->frame, msg->controlLength) + offset) != port::PORT_OK) return badFile();
    if (b.data.read_raw(text, textWanted, &got) == port::PORT_FAILED) {
      keepSystemError();
      return badFile();
    }
    msg->textPosition = offset + static_cast<uint32_t>(got);
  }
  return static_cast<int32_t>(got);
}

// ---- Writing ----------------------------------------------------------------------------

namespace {

// Writes text into a message frame at `at` bytes into its text, at most `room` bytes.
int writeText(AreaHandle* area, SquishMessage* msg, uint32_t at, const char* text, uint32_t length,
              uint32_t room) {
  const uint32_t n = std::min(length, room);
  if (n == 0) return 0;
  if (storeAt(area, SQ_DATA_FILE, textStart(msg->frame, msg->controlLength) + at, text, n) != 0) return -1;
  msg->bytesWritten = at + n;
  return 0;
}

int writeStoredHeader(AreaHandle* area, uint32_t frame, const MessageHeader& header) {
  uint8_t stored[MSG_HEADER_SIZE];
  encodeHeader(header, stored);
  return storeAt(area, SQ_DATA_FILE, headerStart(frame), stored, sizeof stored);
}

// A write through a handle of an existing message: the header is rewritten in place, text
// overwrites the message's text from its start, within its length. It is a change like any
// other, made under the base lock and so through the undo log: a header cut short would
// read as another message. The frame is checked again first, as another process may have
// deleted the message since it was opened.
int rewriteExisting(AreaHandle* area, SquishMessage* msg, const MessageHeader* header, const char* text,
                    uint32_t length) {
  BaseLock lock;
  if (!lock.acquire(area, true)) return -1;
  FrameHeader now;
  if (readMessageFrame(area, msg->frame, &now) != 0 || now.messageLength != msg->frameHeader.messageLength ||
      now.controlLength != msg->frameHeader.controlLength) {
    return badFile();
  }
  if (header != nullptr && writeStoredHeader(area, msg->frame, *header) != 0) return -1;
  msg->bytesWritten = 0;
  return writeText(area, msg, 0, text, length, msg->textLength);
}

// The control length as stored: a length beyond the control string stores the string with
// its NUL, a shorter one only that many bytes.
uint32_t storedControlLength(const char* control, uint32_t controlLength) {
  if (control == nullptr || controlLength == 0) return 0;
  const size_t length = strnlen(control, controlLength);
  return length < controlLength ? static_cast<uint32_t>(length) + 1 : controlLength;
}

// A later write of a new message: the header in place, the text behind what is there
// (append) or from the start, within the announced total.
int writeMore(AreaHandle* area, SquishMessage* msg, uint16_t append, const MessageHeader* header,
              const char* text, uint32_t length) {
  if (header != nullptr && writeStoredHeader(area, msg->frame, *header) != 0) return -1;
  const uint32_t at = append ? msg->bytesWritten : 0;
  return writeText(area, msg, at, text, length, msg->totalText - std::min(at, msg->totalText));
}

// The first write of a new message or a replacement, as it goes from step to step.
struct FirstWrite {
  uint32_t number = 0;  // 0: a new message; n: message n is replaced
  const MessageHeader* header = nullptr;
  const char* control = nullptr;
  uint32_t controlLength = 0;  // as stored
  const char* text = nullptr;
  uint32_t textLength = 0;               // what this write brings (within the total)
  uint32_t totalText = 0;                // announced
  uint8_t stored[MSG_HEADER_SIZE] = {};  // the message header to store
  IndexEntry oldEntry;                   // of the message replaced
  FrameHeader oldHeader;
  uint32_t frame = 0;  // the frame chosen, and its header
  FrameHeader fh;
  bool reused = false;  // a free frame, not new space at the end of the data
};

// Reads and checks what the write relies on: the message it replaces, in its place in the
// chain (its stored header is kept when no new one is given), or, for a new message in a
// full base, makes room by trimming.
int prepareFirstWrite(AreaHandle* area, SquishOperations* ops, FirstWrite* w) {
  SquishBase& b = squishBase(area);
  const uint32_t n = w->number;
  if (n != 0) {
    if (n > area->messageCount) {
      msgbaseError = MBE_NOT_FOUND;
      return -1;
    }
    if (readIndexEntry(area, n - 1, &w->oldEntry) != 0 ||
        readMessageFrame(area, w->oldEntry.frame, &w->oldHeader) != 0 ||
        checkChainPlace(area, w->oldEntry.frame, w->oldHeader) != 0) {
      return badFile();
    }
    if (w->header == nullptr) {
      readAt(b.data, headerStart(w->oldEntry.frame), w->stored, sizeof w->stored);
    }
  } else if (b.maxMessages != 0 && uint64_t{area->messageCount} + 1 > b.maxMessages) {
    if (trimToMaximum(area, ops) != 0) return -1;
  }
  if (w->header != nullptr) encodeHeader(*w->header, w->stored);
  return 0;
}

// Chooses the frame and takes it, off the free chain or at the end of the data, and sets up
// its header with its place in the message chain.
int takeFrame(AreaHandle* area, FirstWrite* w) {
  SquishBase& b = squishBase(area);
  const uint64_t needed = uint64_t{MSG_HEADER_SIZE} + w->controlLength + w->totalText;
  Allocation place;
  if (needed > SQ_MAX_OFFSET || checkFreeTail(area) != 0 ||
      (w->number == 0 && (checkChainTail(area) != 0 || checkIndexRoom(area) != 0)) ||
      allocateFrame(area, needed, w->controlLength, &place) != 0) {
    return badFile();
  }
  w->frame = place.frame;
  w->reused = place.reused;
  FrameHeader& fh = w->fh;
  fh = place.header;
  if (place.reused) {
    if (unlinkFree(area, fh) != 0) {
      writeBaseHeader(area, false);
      return -1;
    }
  } else {
    fh.frameLength = static_cast<uint32_t>(needed);
    b.endOfData = static_cast<uint32_t>(frameEnd(w->frame, needed));
  }
  fh.type = SQ_FRAME_MESSAGE;
  fh.messageLength = static_cast<uint32_t>(needed);
  fh.controlLength = w->controlLength;
  if (w->number == 0) {
    fh.prev = b.lastFrame;
    fh.next = 0;
  } else {
    fh.prev = w->oldHeader.prev;
    fh.next = w->oldHeader.next;
  }
  return 0;
}

// Writes the frame in full: its header, the message header, the control information and
// the text of this write, which lie back to back, in one write. Nothing links to it yet. A
// new frame at the end of the data lies where no chain reaches; a free frame taken for it
// (with the free frames merged into it) is in the free chain until it is linked in, so it is
// written through the undo log.
int writeFrame(AreaHandle* area, const FirstWrite& w) {
  SquishBase& b = squishBase(area);
  const uint32_t firstText = std::min(w.textLength, w.totalText);
  FrameHeader fh = w.fh;
  fh.signature = SQ_FRAME_SIGNATURE;
  uint8_t frameBytes[SQ_FRAME_HEADER_SIZE];
  encodeFrameHeader(fh, frameBytes);
  const std::string_view pieces[] = {
      std::string_view(reinterpret_cast<const char*>(frameBytes), sizeof frameBytes),
      std::string_view(reinterpret_cast<const char*>(w.stored), sizeof w.stored),
      std::string_view(w.control, w.controlLength),
      std::string_view(w.text, firstText),
  };
  bool written = w.frame >= SQ_BASE_HEADER_SIZE;
  if (written && w.reused) {
    std::string whole;
    for (const std::string_view piece : pieces) whole.append(piece);
    written = storeAt(area, SQ_DATA_FILE, w.frame, whole.data(), whole.size()) == 0;
  } else if (written && b.data.write_at(w.frame, pieces, std::size(pieces)) != port::PORT_OK) {
    keepSystemError();
    written = false;
  }
  if (!written) {
    // The frame belongs to no chain; what moved in the header (the free chain, the end of
    // the data) is written so the base stays whole.
    writeBaseHeader(area, false);
    msgbaseError = MBE_DISK_WRITE;
    return -1;
  }
  return 0;
}

// Indexes a new message and links it in behind the last one.
int linkNew(AreaHandle* area, ChangeJournal& journal, const FirstWrite& w) {
  SquishBase& b = squishBase(area);
  IndexEntry entry;
  entry.frame = w.frame;
  entry.id = b.nextId;
  entry.hash = w.header != nullptr ? indexHash(*w.header) : 0;
  journal.indexWritten(area->messageCount, IndexEntry());  // behind the count: all zero
  if (writeIndexEntry(area, entry, area->messageCount) != 0 || setNextLink(area, b.lastFrame, w.frame) != 0) {
    return -1;
  }
  b.lastFrame = w.frame;
  if (b.firstFrame == 0) b.firstFrame = w.frame;
  if (b.nextFrame == 0) b.nextFrame = w.frame;
  ++area->messageCount;
  ++area->highMessage;
  return 0;
}

// Puts the new frame in the place of the message it replaces: the index entry names it, the
// neighbours link to it, and the old frame goes to the end of the free chain.
int linkReplacement(AreaHandle* area, ChangeJournal& journal, const FirstWrite& w) {
  SquishBase& b = squishBase(area);
  const uint32_t oldFrame = w.oldEntry.frame;
  const FrameHeader& old = w.oldHeader;
  IndexEntry entry = w.oldEntry;
  entry.frame = w.frame;
  if (w.header != nullptr) entry.hash = indexHash(*w.header);
  journal.indexWritten(w.number - 1, w.oldEntry);
  if (writeIndexEntry(area, entry, w.number - 1) != 0 ||
      (old.prev != 0 && setNextLink(area, old.prev, w.frame) != 0) ||
      (old.next != 0 && setPrevLink(area, old.next, w.frame) != 0)) {
    return -1;
  }
  if (old.prev == 0) b.firstFrame = w.frame;
  if (old.next == 0) b.lastFrame = w.frame;
  if (b.curFrame == oldFrame) b.curFrame = w.frame;
  if (b.nextFrame == oldFrame) b.nextFrame = w.frame;
  if (b.prevFrame == oldFrame) b.prevFrame = w.frame;
  return linkFree(area, oldFrame, old);
}

// The first write of a MSG_CREATE handle: the frame is chosen, written in full, and only
// then linked in and indexed. A failure once the linking has begun takes back what it had
// written, so the base is as before.
int firstWrite(AreaHandle* area, SquishOperations* ops, SquishMessage* msg, FirstWrite* w) {
  SquishBase& b = squishBase(area);
  if (prepareFirstWrite(area, ops, w) != 0 || takeFrame(area, w) != 0 || writeFrame(area, *w) != 0) {
    return -1;
  }
  ChangeJournal journal(area);
  uint32_t number = w->number;
  if (w->number == 0) {
    if (linkNew(area, journal, *w) != 0) {
      journal.rollBack();
      return -1;
    }
    number = area->messageCount;
  } else if (linkReplacement(area, journal, *w) != 0 || writeBaseHeader(area, false) != 0) {
    journal.rollBack();
    return -1;
  }
  ++b.nextId;
  if (writeBaseHeader(area, false) != 0) {
    journal.rollBack();
    return -1;
  }
  msg->number = number;
  msg->frame = w->frame;
  msg->hasFrame = true;
  msg->frameHeader = w->fh;
  msg->totalText = w->totalText;
  msg->controlLength = w->controlLength;
  msg->textLength = w->totalText;
  msg->bytesWritten = std::min(w->textLength, w->totalText);
  return 0;
}

}  // namespace

int SquishOperations::writeMessage(MessageHandle* handle, uint16_t append, const MessageHeader* header,
                                   const char* text, uint32_t textLength, uint32_t totalTextLength,
                                   uint32_t controlLength, const char* control) {
  SquishMessage* msg = asSquish(handle);
  AreaHandle* area = handle->area;
  const uint32_t storedControl = storedControlLength(control, controlLength);
  if (text == nullptr || textLength == 0) {
    text = nullptr;
    textLength = 0;
  }
  if (msg->mode != MSG_CREATE) return rewriteExisting(area, msg, header, text, textLength);
  if (msg->frame != 0) return writeMore(area, msg, append, header, text, textLength);

  // The first write works under the base lock. Outside lockArea the files are reopened first
  // and the header merged under the lock, so the write works on what other processes have
  // done.
  BaseLock lock;
  if (!area->locked) {
    if (reopenFiles(area) != 0) return -1;
    if (!lock.acquire(area, true)) return -1;
    if (writeBaseHeader(area, false) != 0) return -1;
  }
  FirstWrite w;
  w.number = msg->number;
  w.header = header;
  w.control = control;
  w.controlLength = storedControl;
  w.text = text;
  w.textLength = textLength;
  w.totalText = totalTextLength;
  return firstWrite(area, this, msg, &w);
}

// ---- Deleting ---------------------------------------------------------------------------

namespace {

// The index loaded for one call outside lockArea: dropped when the call ends, unless a flush
// has dropped it already.
class IndexForCall {
 public:
  IndexForCall(AreaHandle* area, bool own) : area_(area), own_(own) {}
  ~IndexForCall() {
    if (own_ && squishBase(area_).indexLoaded) dropIndex(area_);
  }
  IndexForCall(const IndexForCall&) = delete;
  IndexForCall& operator=(const IndexForCall&) = delete;

 private:
  AreaHandle* area_;
  bool own_;
};

// Takes a frame out of the message chain; the first and last frame and the position follow.
int unlinkMessage(AreaHandle* area, uint32_t killed, const FrameHeader& fh) {
  SquishBase& b = squishBase(area);
  if (fh.prev != 0) {
    if (setNextLink(area, fh.prev, fh.next) != 0) return -1;
  } else {
    b.firstFrame = fh.next;
  }
  if (fh.next != 0) {
    if (setPrevLink(area, fh.next, fh.prev) != 0) return -1;
  } else {
    b.lastFrame = fh.prev;
  }
  if (b.nextFrame == killed) b.nextFrame = fh.next;
  if (b.prevFrame == killed) b.prevFrame = fh.prev;
  if (b.curFrame == killed) b.curFrame = fh.next;
  return 0;
}

// Takes entry n - 1 out of the loaded index: the entries above move down, and the file keeps
// its length.
void removeIndexEntry(SquishBase& b, uint32_t n) {
  const uint32_t at = (n - 1) * SQ_INDEX_ENTRY_SIZE;
  std::memmove(b.indexBytes.data() + at, b.indexBytes.data() + at + SQ_INDEX_ENTRY_SIZE,
               b.usedSize - at - SQ_INDEX_ENTRY_SIZE);
  b.usedSize -= SQ_INDEX_ENTRY_SIZE;
  std::memset(b.indexBytes.data() + b.usedSize, 0, SQ_INDEX_ENTRY_SIZE);
  b.lowestChanged = 0;
}

// Message n, at frame `fh` behind `before`, is gone: a position on it moves to the message
// before it, a position above it moves down by one.
void movePositionAfterKill(AreaHandle* area, uint32_t n, const FrameHeader& fh, const FrameHeader& before) {
  SquishBase& b = squishBase(area);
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
}

}  // namespace

int SquishOperations::killMessage(AreaHandle* area, uint32_t n) {
  SquishBase& b = squishBase(area);
  // Outside lockArea the deletion takes the base lock and first takes in what others wrote.
  const bool unlocked = !area->locked;
  BaseLock lock;
  if (unlocked) {
    if (!lock.acquire(area, true)) return -1;
    if (writeBaseHeader(area, false) != 0) return -1;
  }
  IndexForCall callIndex(area, unlocked);  // goes before the lock does
  if (n == 0 || n > area->messageCount) return badFile();
  if (unlocked && loadIndex(area) != 0) return -1;
  IndexEntry entry;
  FrameHeader fh;
  const uint32_t frame = n == 1 ? b.firstFrame : 0;
  if (readIndexEntry(area, n - 1, &entry) != 0 || (n == 1 && entry.frame != frame) ||
      readMessageFrame(area, entry.frame, &fh) != 0 || checkChainPlace(area, entry.frame, fh) != 0 ||
      checkFreeTail(area) != 0) {
    return badFile();
  }
  const uint32_t killed = entry.frame;
  // The frame of message n - 1, to which the position moves when n was current.
  FrameHeader before;
  if (fh.prev != 0 && readMessageFrame(area, fh.prev, &before) != 0) return -1;

  // Out of the message chain and onto the free chain; a failure on the way takes back what
  // was written.
  ChangeJournal journal(area);
  if (unlinkMessage(area, killed, fh) != 0 || linkFree(area, killed, fh) != 0 ||
      writeBaseHeader(area, false) != 0) {
    journal.rollBack();
    return -1;
  }

  // Out of the index.
  if (unlocked) {
    journal.indexFileWritten(
        0, std::vector<uint8_t>(b.indexBytes.begin(), b.indexBytes.begin() + b.largestSize));
  }
  removeIndexEntry(b, n);
  if (unlocked && flushIndex(area) != 0) {
    journal.rollBack();
    return -1;
  }

  --area->messageCount;
  --area->highMessage;
  movePositionAfterKill(area, n, fh, before);
  if (writeBaseHeader(area, false) != 0) {
    journal.rollBack();
    return -1;
  }
  return 0;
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

uint32_t SquishOperations::controlLength(MessageHandle* msg) { return asSquish(msg)->controlLength; }
