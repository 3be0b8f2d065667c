// The reports in answers: areas active for an address, the query report of the areas of a
// group available to the user, and the notice of the group's area list file.
#ifndef TARQUEL_REQUESTS_REPORTS_H_
#define TARQUEL_REQUESTS_REPORTS_H_

#include "config/model.h"
#include "reply/reply_writer.h"

void report_active_areas(ReplyText* reply, const NodeAddress& address);
void report_query(ReplyText* reply, const NodeAddress& address, const GroupEntry& group);
// Does nothing when `group` is null.
void report_list(ReplyText* reply, const NodeAddress& address, const GroupEntry* group);

#endif  // TARQUEL_REQUESTS_REPORTS_H_
