// Messages sent without a request: the NOTIFY status reports and the -A attachments.
#ifndef TARQUEL_REQUESTS_NOTIFY_H_
#define TARQUEL_REQUESTS_NOTIFY_H_

#include <vector>

#include "config/model.h"
#include "requests/request_state.h"

// One "Echomail Status" report per node record whose user is found by its first address.
void notify_users(RequestState& state, const std::vector<UserEntry*>& nodes);
// Every file of the attachment list to every node record, each as a file-attach message.
void send_attachments(RequestState& state, const std::vector<UserEntry*>& nodes,
                      const StringList& attachments);

#endif  // TARQUEL_REQUESTS_NOTIFY_H_
