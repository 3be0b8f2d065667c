// Placeholder for the Squish driver's open function until the driver is built: every open
// of a Squish base fails cleanly.
#include "msgbase/driver.h"

AreaOperations* openSquishBase(AreaHandle*, std::string_view, uint16_t, uint16_t) {
  msgbaseError = MBE_NOT_FOUND;
  return nullptr;
}
