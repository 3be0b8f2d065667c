/*
 * Sends mail that no request asked for: status reports to the users behind a list of node records,
 * and file attachments to such records. Both work through the shared RequestState, setting
 * current_user and reply_origin before the calls that use them. A report is created first, filled
 * address by address, and sent last, so list files attached along the way reach the netmail area
 * before it.
 */
#include "requests/notify.h"

#include "base/log.h"
#include "base/messages.h"
#include "config/address.h"
#include "config/text.h"
#include "reply/reply_writer.h"
#include "requests/actions.h"
#include "requests/reports.h"
#include "requests/request_state.h"

namespace {

// Sends the status report to user U; false when the group of its first zone is unknown.
bool report_to_user(RequestState& state, UserEntry& user) {
  // The address list must not be empty, here and in the functions below: front() on an empty list
  // is undefined.
  const NodeAddress first = user.addresses.front();
  GroupEntry* group = find_group_by_zone_or_warn(state.config, first.zone);
  // Returning before create_reply leaves no half-made report behind.
  if (group == nullptr) return false;
  state.reply_origin = own_address_for_group(state.config, *group);
  ReplyText* report = create_reply(state.writer, first, *state.reply_origin, user.name, 0,
                                   message_text(TXT_SUBJECT_STATUS), nullptr, "", state.config.MsgFlag);
  reply_include(report, REPLY_BANNER, text_or_null(state.config.Header), TXT_NO_HEADER_FILE);
  const std::string primary = format_address(state.config.AddressList.front());
  reply_printf(report, message_text(TXT_REPORT_HEADING), primary.c_str());
  for (size_t i = 0; i < user.addresses.size(); ++i) {
    const NodeAddress address = user.addresses[i];
    GroupEntry* address_group = find_group_by_zone_or_warn(state.config, address.zone);
    if (address_group == nullptr) continue;
    // The origin for the first address was set before the report was created; later addresses may
    // belong to other groups and need their own.
    if (i > 0) state.reply_origin = own_address_for_group(state.config, *address_group);
    if (list_file_to_send(state, *address_group)) {
      // The attachment goes to this address, standing in as the user's first address.
      UserEntry stand_in = user;
      stand_in.addresses.insert(stand_in.addresses.begin(), address);
      state.current_user = &stand_in;
      send_file_attach(state.writer, *state.current_user, state.reply_origin, *address_group->elist);
      state.current_user = &user;
    }
    report_query(state, report, address, *address_group);
  }
  reply_include(report, nullptr, text_or_null(state.config.Trailer), TXT_NO_TRAILER_FILE);
  send_reply(report);
  return true;
}

}  // namespace

void notify_users(RequestState& state, const std::vector<UserEntry*>& nodes) {
  // The reports of every address of the users notified come from the index of links: all of
  // them are wanted first, so that one pass over the areas makes their lists.
  for (const UserEntry* record : nodes) {
    for (const auto& user : state.config.UserList) {
      // The record only names an address; the user is looked up by it, as in the sending loop
      // below, so links are wanted for the same users.
      if (user->addresses.front() != record->addresses.front()) continue;
      for (const NodeAddress& address : user->addresses) want_links(state.config, address);
    }
  }
  for (UserEntry* record : nodes) {
    const NodeAddress wanted = record->addresses.front();
    const std::string text = format_address(wanted);
    if (!keys_allow(record->keys, state.config.NotifyInclude)) {
      log_message(message_text(TXT_NOT_NOTIFIED), text.c_str());
      continue;
    }
    bool sent = false;
    for (const auto& user : state.config.UserList) {
      state.current_user = user.get();
      if (user->addresses.front() != wanted) continue;
      // A failed report moves on to the next user with the same first address; a sent one ends the
      // search, so a record gets at most one report.
      if (report_to_user(state, *user)) {
        sent = true;
        break;
      }
    }
    // Reached both when no user has this first address and when the group of its zone is unknown.
    if (!sent) log_message(message_text(TXT_NO_PASSWORD), text.c_str());
  }
}

void send_attachments(RequestState& state, const std::vector<UserEntry*>& nodes,
                      const StringList& attachments) {
  // Without this return each node would still be logged as processed, though nothing is sent to
  // it.
  if (attachments.empty()) return;
  for (UserEntry* record : nodes) {
    state.current_user = record;
    const NodeAddress first = record->addresses.front();
    state.reply_origin = origin_for_node(state, first);
    const std::string text = format_address(first);
    log_message(message_text(TXT_PROCESSING_NODE), text.c_str());
    for (const std::string& file : attachments)
      send_file_attach(state.writer, *state.current_user, state.reply_origin, file);
  }
}
