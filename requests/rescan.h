// Rescans: one command line per rescan appended to the rescan batch file, which the
// operator's own batch runs after Tarquel.
#ifndef TARQUEL_REQUESTS_RESCAN_H_
#define TARQUEL_REQUESTS_RESCAN_H_

#include <string>

#include "config/model.h"
#include "requests/link.h"
#include "requests/request_state.h"

// Asks for a rescan of the area for `current_user`: 20 passthrough, 18 function locked,
// 19 area inactive, 12 file error, 15 rescanned.
AreaResult rescan_area(RequestState& state, const AreaEntry& area);

// The line appended for a rescan of `tag` for `address`, line end included. A tag or
// address holding a character with a meaning to the command shell is quoted, so that no
// text from a request can add a command to the batch.
std::string rescan_line(RequestState& state, const std::string& tag, const NodeAddress& address);

#endif  // TARQUEL_REQUESTS_RESCAN_H_
