// The command-line actions ADD, DELETE and CREATE, and the change notes they mail (-M).
#ifndef TARQUEL_REQUESTS_ACTIONS_H_
#define TARQUEL_REQUESTS_ACTIONS_H_

#include <vector>

#include "config/command_args.h"
#include "config/model.h"
#include "requests/link.h"
#include "requests/request_state.h"

using LinkOperation = AreaResult (*)(RequestState& state, AreaEntry&);

// The node records of the command line: the named nodes, or every configured user for *.
std::vector<UserEntry*> command_line_node_records(RequestState& state, CommandLine& line);

// The own address messages to a node are sent from: that of the group of the node's zone;
// when the zone has no group, the first own address whose zone has none, else the primary.
NodeAddress origin_for_node(RequestState& state, const NodeAddress& node);

// ADD (link_area) or DELETE (unlink_area) over the areas x nodes of the command line.
// Returns LINKS_CHANGED when some link changed or an area was requested from an uplink, else 0.
int change_links(RequestState& state, bool mail_changes, bool rescan_added, CommandLine& line,
                 LinkOperation operation);
// CREATE: new areas with the command-line nodes linked; returns LINKS_CHANGED when one
// was created, else 0.
int create_areas(RequestState& state, bool mail_changes, CommandLine& line);

#endif  // TARQUEL_REQUESTS_ACTIONS_H_
