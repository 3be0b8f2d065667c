#include "requests/scanner.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "base/exit.h"
#include "base/log.h"
#include "base/messages.h"
#include "base/version.h"
#include "config/address.h"
#include "config/letter_case.h"
#include "config/text.h"
#include "msgbase/msgbase.h"
#include "port/port.h"
#include "reply/reply_writer.h"
#include "requests/body_interpreter.h"
#include "requests/reports.h"
#include "requests/request_state.h"
#include "requests/text_utils.h"

namespace {

constexpr uint32_t BODY_MAX = 16383;
constexpr uint32_t CONTROL_MAX = 2047;

constexpr const char* MESSAGE_READ_FAILED =
    "!Unable to read message %u of the netmail area (left for the next run)";
constexpr const char* ANSWERS_NOT_COMMITTED =
    "!Unable to commit the answers to disk (the requests are left for the next run)";

// The text of a fixed-size header field up to its NUL.
std::string field_text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// The subject switches after the password: each word's first character.
void read_subject_switches(ReplyText* reply, std::string_view subject, RequestFlags* flags) {
  size_t p = skip_to_blank(subject, skip_blanks(subject));  // past the password
  while (p < subject.size()) {
    while (p < subject.size() && (subject[p] == ' ' || subject[p] == '\t' || subject[p] == '-')) ++p;
    if (p >= subject.size()) break;
    const char c = subject[p];
    switch (c) {
      case 'Q':
      case 'q': *flags |= REQUEST_QUERY; break;
      case 'L':
      case 'l': *flags |= REQUEST_LIST; break;
      case '?':
      case 'H':
      case 'h': *flags |= REQUEST_HELP; break;
      case 'R':
      case 'r': *flags |= REQUEST_RESCAN; break;
      default:
        reply_printf(reply, message_text(TXT_REPLY_UNKNOWN_SWITCH), c);
        log_message(message_text(TXT_UNKNOWN_SWITCH), c);
        break;
    }
    while (p < subject.size() && subject[p] != ' ' && subject[p] != '\t' && subject[p] != '-') ++p;
  }
}

// Whether the control information marks a message that this system's Tarquel wrote: its
// program kludge and a MSGID under one of the own addresses. Such a message (an answer to a
// sender who signs with one of the program's names, say) is never taken for a request, or
// each run would answer the answer of the run before.
bool written_here(RequestState& state, std::string_view control) {
  static constexpr std::string_view PID = "\x01PID: " TARQUEL_NAME;
  static constexpr std::string_view MSGID = "\x01MSGID: ";
  if (control.find(PID) == std::string_view::npos) return false;
  const size_t msgid = control.find(MSGID);
  if (msgid == std::string_view::npos) return false;
  std::string_view address = control.substr(msgid + MSGID.size());
  address = address.substr(0, address.find_first_of(" \x01"));
  for (const NodeAddress& own : state.config.AddressList) {
    if (format_address(own) == address) return true;
  }
  return false;
}

void send_help(RequestState& state, ReplyText* reply) {
  if (state.config.HelpText) {
    if (reply_include(reply, nullptr, state.config.HelpText->c_str(), TXT_NO_HELP_FILE) != 0) {
      reply_printf(reply, "%s", message_text(TXT_HELP_NOT_AVAILABLE));
    }
  } else if (state.config.HelpFile) {
    const std::string base = file_base_name(*state.config.HelpFile);
    reply_printf(reply, message_text(TXT_HELP_FILE_SENT), base.c_str());
    send_file_attach(state.writer, *state.current_user, state.reply_origin, *state.config.HelpFile);
  } else {
    reply_printf(reply, "%s", message_text(TXT_HELP_NOT_AVAILABLE));
  }
}

}  // namespace

bool is_own_address(RequestState& state, const NodeAddress& address) {
  for (const NodeAddress& own : state.config.AddressList) {
    if (own == address) {
      state.reply_origin = own;
      return true;
    }
  }
  state.reply_origin.reset();
  return false;
}

bool is_addressed_to_us(RequestState& state, std::string_view name) {
  name.remove_prefix(skip_blanks(name));
  for (const std::string& alias : state.config.AliasList) {
    if (starts_with_text(name, alias)) return true;
  }
  return false;
}

RequestUserStatus find_request_user(RequestState& state, const NodeAddress& origin, std::string_view subject,
                                    UserEntry** user) {
  *user = nullptr;
  const std::string_view password = subject.substr(skip_blanks(subject));
  for (const auto& entry : state.config.UserList) {
    for (const NodeAddress& address : entry->addresses) {
      if (address == origin) {
        if (starts_with_text(password, entry->password)) {
          *user = entry.get();
          return REQUEST_USER_FOUND;
        }
        return WRONG_PASSWORD;
      }
    }
  }
  return NOT_A_USER;
}

std::string masked_subject(std::string_view subject) {
  std::string masked(subject);
  const size_t start = skip_blanks(masked);
  const size_t end = skip_to_blank(masked, start);
  masked.replace(start, end - start, end - start, '*');
  return masked;
}

namespace {

// One message of the netmail area as the scan reads it: its header, its control information
// (at most CONTROL_MAX characters) and the start of its text (at most BODY_MAX).
struct ScannedMessage {
  uint32_t id = 0;
  MessageHeader header;
  std::vector<char> text = std::vector<char>(BODY_MAX + 1);
  std::vector<char> control = std::vector<char>(CONTROL_MAX + 1);
  size_t body_length = 0;
};

// A message that could not be read: it is passed over, neither answered nor deleted, and the
// next run reads it again.
void log_unread_message(RequestState& state, uint32_t n) {
  log_file_failure(msgbaseSystemError, *state.config.NetmailPath, MESSAGE_READ_FAILED,
                   static_cast<unsigned>(n));
}

// Reads message `n`; false when it does not open or cannot be read whole (it is passed over).
bool read_scanned_message(RequestState& state, uint32_t n, ScannedMessage* message) {
  MessageHandle* msg = openMessage(state.writer.netmail_area, MSG_READ, n);
  if (msg == nullptr) {
    // A message that is not there is no failure; one whose file could not be read is.
    if (msgbaseError == MBE_BAD_FILE && msgbaseSystemError != 0) log_unread_message(state, n);
    return false;
  }
  message->id = numberToId(state.writer.netmail_area, state.writer.netmail_area->currentMessage);
  uint32_t length = textLength(msg);
  if (length > BODY_MAX) length = BODY_MAX;
  const uint32_t stored_control = controlLength(msg);
  message->header = MessageHeader{};
  std::memset(message->control.data(), 0, message->control.size());
  const int32_t got = readMessage(msg, &message->header, 0, length, message->text.data(), CONTROL_MAX,
                                  message->control.data());
  if (got < 0) {
    // A body read only in part would be answered as what was read, and deleted.
    log_unread_message(state, n);
    (void)closeMessage(msg);
    return false;
  }
  (void)closeMessage(msg);
  // Never more than was asked for, whatever the driver says: the buffer ends there.
  message->body_length = std::min(static_cast<size_t>(got), static_cast<size_t>(length));
  message->text[message->body_length] = '\0';
  message->control[std::min(stored_control, CONTROL_MAX)] = '\0';
  return true;
}

// Whether the message is a request to be answered: not received yet, sent to an own address
// (which becomes the reply origin), addressed to one of the program's names, and not written
// by this system's Tarquel.
bool is_request(RequestState& state, const ScannedMessage& message) {
  const MessageHeader& header = message.header;
  return !(header.attributes & ATTR_RECEIVED) && is_own_address(state, to_node_address(header.destination)) &&
         is_addressed_to_us(state, field_text(header.toName, MSG_NAME_SIZE)) &&
         !written_here(state, message.control.data());
}

// The reports a request asks for, for each address of the user in turn.
void add_reports(RequestState& state, ReplyText* reply, const UserEntry& user, RequestFlags flags) {
  for (const NodeAddress& address : user.addresses) {
    GroupEntry* group = find_group_by_zone_or_warn(state.config, address.zone);
    if (group == nullptr) continue;
    if (flags & REQUEST_LIST) report_list(state, reply, address, group);
    if (flags & REQUEST_QUERY) report_query(state, reply, address, *group);
    else report_active_areas(state, reply, address);
  }
}

// Answers one request: the reply with banner and header file, the refusal or the body's
// outcome with help and reports, the trailer file; then sends it. Returns the body's result.
int answer_request(RequestState& state, const ScannedMessage& message) {
  const MessageHeader& header = message.header;
  const NodeAddress sender = to_node_address(header.origin);
  log_text(message_text(TXT_CREATING_REPLY));
  state.writer.exit_flags |= EXIT_REQUESTS;
  const std::string from_name = field_text(header.fromName, MSG_NAME_SIZE);
  const std::string subject = field_text(header.subject, MSG_SUBJECT_SIZE);
  ReplyText* reply = create_reply(state.writer, sender, *state.reply_origin, from_name, message.id,
                                  message_text(TXT_SUBJECT_CHANGE_REQUESTS), nullptr,
                                  std::string_view(message.control.data()), state.config.MsgFlag);
  reply_include(reply, REPLY_BANNER, text_or_null(state.config.Header), TXT_NO_HEADER_FILE);

  int result = 0;
  UserEntry* user = nullptr;
  const RequestUserStatus status = find_request_user(state, sender, subject, &user);
  state.current_user = user;
  if (status == WRONG_PASSWORD) {
    reply_printf(reply, "%s", message_text(TXT_REFUSED_PASSWORD));
    log_message(message_text(TXT_PASSWORD_FAILURE), format_address(sender).c_str(),
                masked_subject(subject).c_str());
  } else if (status == NOT_A_USER) {
    reply_printf(reply, "%s", message_text(TXT_REFUSED_UNKNOWN_USER));
    log_message(message_text(TXT_UNKNOWN_USER), from_name.c_str(), format_address(sender).c_str(),
                masked_subject(subject).c_str());
  } else {
    RequestFlags body_flags = 0;
    result =
        process_body(state, reply, std::string_view(message.text.data(), message.body_length), &body_flags);
    RequestFlags flags = 0;
    read_subject_switches(reply, subject, &flags);
    flags |= body_flags;
    if (flags & REQUEST_HELP) send_help(state, reply);
    add_reports(state, reply, *user, flags);
    if (flags & REQUEST_AVAIL) report_available(state, reply);
  }
  reply_include(reply, nullptr, text_or_null(state.config.Trailer), TXT_NO_TRAILER_FILE);
  send_reply(reply);
  return result;
}

// Deletes an answered request, logging it; false when it is not there or not deleted.
bool kill_answered(RequestState& state, uint32_t id) {
  const uint32_t n = idToNumber(state.writer.netmail_area, id, ID_EXACT);
  if (n == 0 || killMessage(state.writer.netmail_area, n) != 0) return false;
  log_message(message_text(TXT_KILLED_REQUEST), static_cast<unsigned>(static_cast<uint16_t>(n)));
  return true;
}

}  // namespace

// A message that this system wrote itself may be taken for a request here, which costs a list
// and nothing else; a request that this look misses is still answered right, its lists made
// when its report asks for them.
void want_reported_links(RequestState& state) {
  AreaHandle* netmail = state.writer.netmail_area;
  const uint32_t high = netmail->highMessage;
  for (uint32_t n = 1; n <= high; ++n) {
    MessageHandle* msg = openMessage(netmail, MSG_READ, n);
    if (msg == nullptr) continue;
    MessageHeader header;
    const int32_t got = readMessage(msg, &header, 0, 0, nullptr, 0, nullptr);
    (void)closeMessage(msg);
    if (got < 0 || (header.attributes & ATTR_RECEIVED)) continue;
    const NodeAddress destination = to_node_address(header.destination);
    if (std::find(state.config.AddressList.begin(), state.config.AddressList.end(), destination) ==
            state.config.AddressList.end() ||
        !is_addressed_to_us(state, field_text(header.toName, MSG_NAME_SIZE))) {
      continue;
    }
    UserEntry* user = nullptr;
    if (find_request_user(state, to_node_address(header.origin), field_text(header.subject, MSG_SUBJECT_SIZE),
                          &user) != REQUEST_USER_FOUND) {
      continue;
    }
    for (const NodeAddress& address : user->addresses) want_links(state.config, address);
  }
}

int scan_requests(RequestState& state) {
  int result = 0;
  ScannedMessage message;
  list_netmail(state.writer);
  want_reported_links(state);
  const uint32_t last_id = numberToId(state.writer.netmail_area, state.writer.netmail_area->highMessage);
  defer_reply_links(state.writer, true);
  for (uint32_t n = 1; idToNumber(state.writer.netmail_area, last_id, ID_AT_OR_BELOW) >= n; ++n) {
    if (!read_scanned_message(state, n, &message) || !is_request(state, message)) continue;
    result |= answer_request(state, message);
    state.answered_requests.push_back(message.id);
    // Found again by its identifier: another program may have renumbered the area meanwhile,
    // or deleted the request (the walk then goes on after the message before it).
    n = idToNumber(state.writer.netmail_area, message.id, ID_AT_OR_BELOW);
  }
  return result;
}

void retire_answered_requests(RequestState& state) {
  std::vector<uint32_t> requests;
  requests.swap(state.answered_requests);
  // No request is deleted or marked before everything written for it (its answer, uplink
  // requests, rescan lines, new bases) is on disk: a power cut leaves either the answers whole
  // or the requests as they were, to be answered again.
  std::string not_committed;
  if (!requests.empty() && port::commit_written(&not_committed) != port::PORT_OK) {
    log_file_failure(port::last_error(), not_committed, ANSWERS_NOT_COMMITTED);
    drop_deferred_answers(state.writer);
    defer_reply_links(state.writer, false);
    return;
  }
  // The deletions come first, and only the requests that stay (kept, or not deleted) get their
  // reply links and received marks, after them: a run that dies between the two never leaves
  // a request marked received that it meant to delete, which no later run would retire.
  std::unordered_set<uint32_t> deleted;
  if (state.config.KillRequests) {
    for (const uint32_t id : requests) {
      if (kill_answered(state, id)) deleted.insert(id);
    }
  }
  link_deferred_answers(state.writer, deleted);
  defer_reply_links(state.writer, false);
}
