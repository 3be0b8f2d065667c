// The library's common layer: start and stop, openArea choosing the driver, the registry of
// live handles, and the sixteen operations, each checking its handle before the driver sees
// the call.
#include "msgbase/msgbase.h"

#include <new>
#include <unordered_set>

#include "msgbase/driver.h"
#include "msgbase/squish.h"
#include "port/port.h"

uint16_t msgbaseError = MBE_OK;
int msgbaseSystemError = 0;

namespace {

// The library's state besides its error words: the copy of the record given to openLibrary,
// the handles that are open now, the notes of the last openArea, and how long a Squish base's
// lock is waited for. The library's calls are plain functions, like the system's file calls,
// so their state is the process's. Made on first use and never destroyed: a handle that a
// driver disabled for good (signature cleared, never freed) stays held by the registry to the
// end of the process, after static objects are gone.
struct Library {
  LibraryInit init{};
  // A handle is looked up by its address before any of its fields is read, so a closed
  // (freed) handle is refused without touching freed memory.
  std::unordered_set<const void*> live_handles;
  std::vector<std::string> notes_of_open;
  uint32_t squish_lock_wait_ms = 60000;
};
Library& library() {
  static Library* const state = new Library;
  return *state;
}

bool is_live(const void* handle) { return handle != nullptr && library().live_handles.count(handle) != 0; }

// Records a new handle; false when the registry cannot grow.
bool register_handle(const void* handle) {
  try {
    library().live_handles.insert(handle);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void forget_handle(const void* handle) { library().live_handles.erase(handle); }

// Whether an area handle may be used. Sets msgbaseError to MBE_OK or MBE_BAD_HANDLE.
bool area_ok(const AreaHandle* area) {
  msgbaseSystemError = 0;
  if (!is_live(area) || area->signature != AREA_SIGNATURE || area->signature2 != AREA_SIGNATURE2 ||
      area->operations == nullptr) {
    msgbaseError = MBE_BAD_HANDLE;
    return false;
  }
  msgbaseError = MBE_OK;
  return true;
}

bool message_ok(const MessageHandle* msg) {
  msgbaseSystemError = 0;
  if (!is_live(msg) || msg->signature != MSG_SIGNATURE || msg->signature2 != MSG_SIGNATURE2) {
    msgbaseError = MBE_BAD_HANDLE;
    return false;
  }
  return area_ok(msg->area);
}

}  // namespace

const LibraryInit& libraryInit() { return library().init; }

void keepSystemError() { msgbaseSystemError = port::last_error(); }

int openLibrary(LibraryInit* init) {
  init->multitasking = port::sharing_supported() ? 1 : 0;
  library().init = *init;
  msgbaseError = MBE_OK;
  msgbaseSystemError = 0;
  return 0;
}

int closeLibrary() {
  msgbaseError = MBE_OK;
  msgbaseSystemError = 0;
  return 0;
}

std::vector<std::string>& openNotes() { return library().notes_of_open; }

const std::vector<std::string>& areaRepairNotes() { return library().notes_of_open; }

void setSquishLockWait(uint32_t milliseconds) { library().squish_lock_wait_ms = milliseconds; }

uint32_t squishLockWait() { return library().squish_lock_wait_ms; }

AreaHandle* openArea(std::string_view path, uint16_t mode, uint16_t type) {
  msgbaseError = MBE_OK;
  msgbaseSystemError = 0;
  library().notes_of_open.clear();
  if ((mode & ~(AREA_OPEN_LIST_LATER | AREA_OPEN_LOOK_ONLY)) > AREA_OPEN_CREATE_IF_ABSENT) {
    msgbaseError = MBE_BAD_ARGUMENT;
    return nullptr;
  }
  AreaHandle* area = new (std::nothrow) AreaHandle;
  if (area == nullptr) {
    msgbaseError = MBE_NO_MEMORY;
    return nullptr;
  }
  area->signature = AREA_SIGNATURE;
  area->signature2 = AREA_SIGNATURE2;
  area->handleSize = sizeof(AreaHandle);
  area->headerSize = MSG_HEADER_SIZE;
  area->locked = 0;
  area->isEcho = (type & AREA_ECHO) ? 1 : 0;
  area->currentMessage = 0;

  AreaOperations* operations =
      (type & AREA_SQUISH)
          ? openSquishBase(area, path, static_cast<uint16_t>(mode & ~AREA_OPEN_LIST_LATER), type)
          : openDotMsgArea(area, path, static_cast<uint16_t>(mode & ~AREA_OPEN_LOOK_ONLY), type);
  if (operations == nullptr) {
    if (msgbaseError == MBE_OK) msgbaseError = MBE_NOT_FOUND;
    delete area;
    return nullptr;
  }
  area->operations = operations;
  if (!register_handle(area)) {
    operations->closeArea(area);
    delete operations;
    delete area;
    msgbaseError = MBE_NO_MEMORY;
    return nullptr;
  }
  msgbaseError = MBE_OK;
  msgbaseSystemError = 0;
  return area;
}

bool areaPathIsLinked(std::string_view path, uint16_t type) {
  if (type & AREA_SQUISH) return squishBaseIsLinked(path);
  // The directory itself: the path without its trailing separator, which would make the
  // look-up follow a link.
  std::string_view directory = path;
  while (directory.size() > 1 && port::is_separator(directory.back())) directory.remove_suffix(1);
  return port::is_symbolic_link(directory);
}

int closeArea(AreaHandle* area) {
  if (!area_ok(area)) return -1;
  if (area->operations->closeArea(area) != 0) return -1;
  forget_handle(area);
  area->signature = 0;
  area->signature2 = 0;
  delete area->operations;
  delete area;
  msgbaseError = MBE_OK;
  return 0;
}

MessageHandle* openMessage(AreaHandle* area, uint16_t mode, uint32_t number) {
  if (!area_ok(area)) return nullptr;
  MessageHandle* msg = area->operations->openMessage(area, mode, number);
  if (msg == nullptr) return nullptr;
  msg->area = area;
  msg->signature = MSG_SIGNATURE;
  msg->signature2 = MSG_SIGNATURE2;
  if (!register_handle(msg)) {
    area->operations->closeMessage(msg);
    delete msg;
    msgbaseError = MBE_NO_MEMORY;
    return nullptr;
  }
  return msg;
}

int closeMessage(MessageHandle* msg) {
  if (!message_ok(msg)) return -1;
  const int result = msg->area->operations->closeMessage(msg);
  forget_handle(msg);
  msg->signature = 0;
  msg->signature2 = 0;
  delete msg;
  return result;
}

int32_t readMessage(MessageHandle* msg, MessageHeader* header, uint32_t offset, uint32_t textLength,
                    char* text, uint32_t controlLength, char* control) {
  if (!message_ok(msg)) return -1;
  return msg->area->operations->readMessage(msg, header, offset, textLength, text, controlLength, control);
}

int writeMessage(MessageHandle* msg, uint16_t append, const MessageHeader* header, const char* text,
                 uint32_t textLength, uint32_t totalTextLength, uint32_t controlLength, const char* control) {
  if (!message_ok(msg)) return -1;
  return msg->area->operations->writeMessage(msg, append, header, text, textLength, totalTextLength,
                                             controlLength, control);
}

int killMessage(AreaHandle* area, uint32_t number) {
  if (!area_ok(area)) return -1;
  return area->operations->killMessage(area, number);
}

int listArea(AreaHandle* area) {
  if (!area_ok(area)) return -1;
  return area->operations->listMessages(area);
}

int lockArea(AreaHandle* area) {
  if (!area_ok(area)) return -1;
  return area->operations->lockArea(area);
}

int unlockArea(AreaHandle* area) {
  if (!area_ok(area)) return -1;
  return area->operations->unlockArea(area);
}

int seekText(MessageHandle* msg, uint32_t position) {
  if (!message_ok(msg)) return -1;
  return msg->area->operations->seekText(msg, position);
}

int32_t tellText(MessageHandle* msg) {
  if (!message_ok(msg)) return -1;
  return msg->area->operations->tellText(msg);
}

// The operations with a 32-bit value as result give 0 for a bad handle rather than
// 0xFFFFFFFF: callers use these values as loop bounds and buffer sizes.
uint32_t numberToId(AreaHandle* area, uint32_t number) {
  if (!area_ok(area)) return 0;
  return area->operations->numberToId(area, number);
}

uint32_t idToNumber(AreaHandle* area, uint32_t id, uint16_t mode) {
  if (!area_ok(area)) return 0;
  return area->operations->idToNumber(area, id, mode);
}

uint32_t highWaterMark(AreaHandle* area) {
  if (!area_ok(area)) return 0;
  return area->operations->highWaterMark(area);
}

int setHighWaterMark(AreaHandle* area, uint32_t number) {
  if (!area_ok(area)) return -1;
  return area->operations->setHighWaterMark(area, number);
}

uint32_t textLength(MessageHandle* msg) {
  if (!message_ok(msg)) return 0;
  return msg->area->operations->textLength(msg);
}

uint32_t controlLength(MessageHandle* msg) {
  if (!message_ok(msg)) return 0;
  return msg->area->operations->controlLength(msg);
}
