/*
 * Frees unsent uplink requests through the configuration, which must outlive the state.
 */
#include "requests/request_state.h"

#include "requests/uplink.h"

RequestState::~RequestState() { free_unsent_uplink_requests(config); }
