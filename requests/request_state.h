// The state that the request-processing modes and the reply writer share.
#ifndef TARQUEL_REQUESTS_REQUEST_STATE_H_
#define TARQUEL_REQUESTS_REQUEST_STATE_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "config/model.h"
#include "reply/reply_writer.h"
#include "requests/area_fields.h"
#include "requests/change_notes.h"
#include "requests/uplink.h"

// The state of a run's request processing (the scan of requests, and the command-line
// actions): the model it reads and changes, the writer of its messages, and what the run
// learns as it goes. The pass owns it and hands it down.
struct RequestState {
  RequestState(Config& config, ReplyWriter& writer) : config(config), writer(writer) {}
  // Frees the uplink request messages that were gathered and not sent.
  ~RequestState();
  RequestState(const RequestState&) = delete;
  RequestState& operator=(const RequestState&) = delete;

  Config& config;
  ReplyWriter& writer;
  // The user served (a configured user, or a command-line node record standing for one), or
  // none. Its addresses are its address sequence; the first is where its messages go.
  UserEntry* current_user = nullptr;
  // The own address that messages are sent from; set by the mode for each request or node.
  std::optional<NodeAddress> reply_origin;
  // The uplink list files read so far.
  UplinkLists uplink_lists;
  // The group and locks of every area, for the walks of all areas.
  AreaFields area_fields;
  // The change notes of the command-line actions.
  ChangeNotes notes;
  // The requests answered by this run, by identifier, retired only once the changes they
  // were answered with are in the configuration.
  std::vector<uint32_t> answered_requests;
};

#endif  // TARQUEL_REQUESTS_REQUEST_STATE_H_
