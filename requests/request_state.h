// The state that the request-processing modes and the reply writer share.
#ifndef TARQUEL_REQUESTS_REQUEST_STATE_H_
#define TARQUEL_REQUESTS_REQUEST_STATE_H_

#include <optional>

#include "config/model.h"

// The user served (a configured user, or a command-line node record standing for one), or
// none. Its addresses are its address sequence; the first is where its messages go.
extern UserEntry* current_user;

// The own address that messages are sent from; set by the mode for each request or node.
extern std::optional<NodeAddress> reply_origin;

// No user served and no reply origin, as at the start of a process.
void reset_request_state();

#endif  // TARQUEL_REQUESTS_REQUEST_STATE_H_
