// Linking a node to an echo area and unlinking it, on behalf of `current_user`. The
// operations change only the model; each returns an AreaResult that the caller logs and
// reports.
#ifndef TARQUEL_REQUESTS_LINK_H_
#define TARQUEL_REQUESTS_LINK_H_

#include "base/messages.h"
#include "config/model.h"

struct RequestState;

// The outcome of one area operation: the index of its text in MessageTable (8-21).
using AreaResult = int;

constexpr AreaResult AREA_RESULT_FIRST = TXT_AREA_ALREADY_ACTIVE;  // 8
constexpr AreaResult AREA_RESULT_LAST = TXT_AREA_UNKNOWN;          // 21

// The bit of a mode's result (and of a request body's) that says links changed, so that the
// configuration file is to be rewritten.
constexpr int LINKS_CHANGED = 0x01;

// Whether a result changes the configuration (added, deleted as feed, requested, deleted).
inline bool area_result_changes(AreaResult result) {
  return result == TXT_AREA_ADDED || result == TXT_AREA_DELETED_FEED || result == TXT_AREA_REQUESTED ||
         result == TXT_AREA_DELETED;
}

// Links the first address of the user whose zone belongs to the area's group:
// 17 wrong group, 8 already active, 16 area locked, 9 added.
AreaResult link_area(RequestState& state, AreaEntry& area);
// Removes the first node of the area that is one of the user's addresses:
// 10 deleted (it was the feed), 13 deleted, 14 not active.
AreaResult unlink_area(RequestState& state, AreaEntry& area);
// Whether one of the user's addresses is among the area's nodes (never so without a user).
bool user_is_linked(RequestState& state, const AreaEntry& area);
// The first element of the list equal to the address, or null.
const NodeAddress* find_node(const AddressNodes& nodes, const NodeAddress& address);
// Adds a node to an area: sorted when Sort is on, else at the end.
void add_area_node(RequestState& state, AreaEntry& area, const NodeAddress& address);

#endif  // TARQUEL_REQUESTS_LINK_H_
