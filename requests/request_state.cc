/*
 * Holds the two globals that request handling shares and clears both together.
 */
#include "requests/request_state.h"

UserEntry* current_user = nullptr;
std::optional<NodeAddress> reply_origin;

void reset_request_state() {
  current_user = nullptr;
  reply_origin.reset();
}
