#include "requests/request_state.h"

UserEntry* current_user = nullptr;
std::optional<NodeAddress> reply_origin;
