// The AUTO mode: one walk of the netmail area that answers every request addressed to the
// program at an own address, carries out its body and deletes it unless requests are kept.
#ifndef TARQUEL_REQUESTS_SCANNER_H_
#define TARQUEL_REQUESTS_SCANNER_H_

#include <string_view>

#include "config/model.h"
#include "requests/request_state.h"

// Answers the requests present at the start of the scan, leaving them as they are: they are
// retired (deleted unless requests are kept, the kept ones marked received with their reply
// links) by retire_answered_requests once the changes they were answered with are in place,
// so that a run that dies before then leaves them to be handled again by the next run.
// Returns the OR of the bodies' results (LINKS_CHANGED: some area's links changed or an area
// was requested from an uplink).
int scan_requests(RequestState& state);
// The look ahead of scan_requests, before it answers: reads the header of every message of the
// netmail area and tells the index of links every address of each user whose request will be
// answered, so that the first report makes all their lists in one pass over the areas. A
// message that cannot be read is passed over here (the scan itself then deals with it).
void want_reported_links(RequestState& state);
// Whether the address is one of the own addresses; that one becomes the reply origin.
bool is_own_address(RequestState& state, const NodeAddress& address);
// Retires the requests the scan answered, once what the run wrote for them is committed to
// disk: the deletion of each one unless requests are kept, then the reply links and received
// marks of those that stay. When the commit fails, logs it with the reason and leaves every
// request as it is, for the next run.
void retire_answered_requests(RequestState& state);
// Whether the name (after leading blanks) begins with one of the alias names, any case.
bool is_addressed_to_us(RequestState& state, std::string_view name);

// The outcome of looking up the sender of a request.
enum RequestUserStatus { REQUEST_USER_FOUND, WRONG_PASSWORD, NOT_A_USER };
// The user with the origin address decides alone: its password must begin the subject.
RequestUserStatus find_request_user(RequestState& state, const NodeAddress& origin, std::string_view subject,
                                    UserEntry** user);
// The subject with every character of its first word (the password) replaced by `*`.
std::string masked_subject(std::string_view subject);

#endif  // TARQUEL_REQUESTS_SCANNER_H_
