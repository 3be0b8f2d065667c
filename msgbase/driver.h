// What the library's drivers share: their open functions, which openArea calls, and the
// library's copy of LibraryInit. Private to msgbase/.
#ifndef TARQUEL_MSGBASE_DRIVER_H_
#define TARQUEL_MSGBASE_DRIVER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/msgbase.h"

// The library's copy of the record given to openLibrary (all zero before openLibrary).
const LibraryInit& libraryInit();

// A driver's open function. openArea has allocated `area` and set its common fields:
// signature words, handleSize, headerSize (MSG_HEADER_SIZE), locked 0, isEcho from
// AREA_ECHO, currentMessage 0, operations and driverData null. The driver opens or creates
// the area at `path` in `mode` (AREA_OPEN_...), fills in kind, messageCount, highMessage,
// highWater and, if it wants, driverData, and returns a new instance of its AreaOperations
// class (allocated with new; the handle owns it from then on). On failure it sets
// msgbaseError, releases everything it allocated or opened, and returns null; openArea then
// frees the handle.
//
// A handle that a driver must disable for good (a Squish base whose files could not be
// reopened) gets its signature words cleared and is not freed: every later call on it,
// closeArea included, is refused with MBE_BAD_HANDLE. It stays in the library's registry of
// handles to the end of the process, together with its open message handles.
// Keeps the system's reason of the file call that just failed (port::last_error) as the
// call's msgbaseSystemError: for a driver that fails because a file could not be opened,
// created, read, written or removed.
void keepSystemError();
// The notes of the openArea in progress (areaRepairNotes), for a driver to add to.
std::vector<std::string>& openNotes();
// How long the Squish driver waits for a base's lock, in milliseconds (setSquishLockWait).
uint32_t squishLockWait();

AreaOperations* openDotMsgArea(AreaHandle* area, std::string_view path, uint16_t mode, uint16_t type);
AreaOperations* openSquishBase(AreaHandle* area, std::string_view path, uint16_t mode, uint16_t type);
// Whether the data or the index file name of the Squish base at `path` is a symbolic link.
bool squishBaseIsLinked(std::string_view path);

#endif  // TARQUEL_MSGBASE_DRIVER_H_
