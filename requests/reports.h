// The reports in answers: areas active for an address, the query report of the areas of a
// group available to the user, and the notice of the group's area list file.
#ifndef TARQUEL_REQUESTS_REPORTS_H_
#define TARQUEL_REQUESTS_REPORTS_H_

#include "config/model.h"
#include "reply/reply_writer.h"
#include "requests/request_state.h"

void report_active_areas(RequestState& state, ReplyText* reply, const NodeAddress& address);
void report_query(RequestState& state, ReplyText* reply, const NodeAddress& address, const GroupEntry& group);
// Does nothing when `group` is null. The list is said to be attached, and is attached, only
// when the group's list file is there; otherwise the list is not available.
void report_list(RequestState& state, ReplyText* reply, const NodeAddress& address, const GroupEntry* group);
// The areas the uplinks of the groups of the user's addresses offer, uplink by uplink (each
// group once, in the order of the user's addresses; its uplinks in definition order): an area
// carried here is shown, marked `*`, when the user's keys hold its locks; one not carried is
// shown under the uplink a link of it would be requested from, when the request would be
// made (the user holds the Forward keys and that group's AutoLocks keys).
void report_available(RequestState& state, ReplyText* reply);
// Whether the group's list file is to be sent: it names one, IncludeList is on, and the
// file is there (a missing one is logged).
bool list_file_to_send(RequestState& state, const GroupEntry& group);

#endif  // TARQUEL_REQUESTS_REPORTS_H_
