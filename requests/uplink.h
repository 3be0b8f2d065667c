// Asking uplinks for areas this system does not carry: one request message per uplink,
// gathered while a request body or a command-line action runs and sent when it ends.
#ifndef TARQUEL_REQUESTS_UPLINK_H_
#define TARQUEL_REQUESTS_UPLINK_H_

#include <string>
#include <vector>

#include "config/model.h"
#include "config/rewriter.h"
#include "requests/link.h"

// Requests an unconfigured area from the first uplink of the user's groups that lists it
// (for the system itself when `current_user` is none): 11 requested, 16 area locked,
// 21 unknown. Creates the area with the uplink as feed and the user as first downlink.
AreaResult forward_to_uplink(const std::string& tag);
// Whether the first word of a line of the list file equals the tag, without regard to case.
bool uplink_lists_area(const std::string& tag, const std::string& list_file);
// The tags of the list file (the first word of each line), upper case, each once, in the
// order of the file; false (and no tags) when the file cannot be opened, which is logged.
bool uplink_list_tags(const std::string& list_file, std::vector<std::string>* tags);
// Appends one request line for the uplink ("-TAG" when sign is '-', else "TAG").
void add_uplink_request(GroupEntry& group, const std::string& tag, UplinkEntry& uplink, char sign);
// Sends and clears every gathered request message; EXIT_UPLINK is set once one is written.
void send_uplink_requests();
// Sends the removal requests of a rewrite: one "-TAG" line each, gathered per uplink.
void send_removal_requests(const std::vector<RemovalRequest>& removals);
// Forgets the list files read so far and frees the request messages of the model's uplinks
// that were not sent, as at the start of a process.
void reset_uplink_state();

#endif  // TARQUEL_REQUESTS_UPLINK_H_
