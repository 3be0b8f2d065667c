#include "requests/scanner.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "config/address.h"
#include "config/letter_case.h"
#include "config/text.h"
#include "msgbase/msgbase.h"
#include "reply/reply_writer.h"
#include "requests/reports.h"
#include "requests/request_state.h"
#include "requests/body_interpreter.h"
#include "requests/text_utils.h"
#include "base/log.h"
#include "base/messages.h"
#include "base/exit.h"
#include "base/version.h"

namespace {

constexpr uint32_t BODY_MAX = 16383;
constexpr uint32_t CONTROL_MAX = 2047;


// The text of a fixed-size header field up to its NUL.
std::string field_text(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

// The subject switches after the password: each word's first character.
void read_subject_switches(ReplyText* reply, std::string_view subject, RequestFlags* flags) {
  size_t p = skip_to_blank(subject, skip_blanks(subject));  // past the password
  while (p < subject.size()) {
    while (p < subject.size() && (subject[p] == ' ' || subject[p] == '\t' || subject[p] == '-')) ++p;
    if (p >= subject.size()) break;
    const char c = subject[p];
    switch (c) {
      case 'Q': case 'q': *flags |= REQUEST_QUERY; break;
      case 'L': case 'l': *flags |= REQUEST_LIST; break;
      case '?': case 'H': case 'h': *flags |= REQUEST_HELP; break;
      case 'R': case 'r': *flags |= REQUEST_RESCAN; break;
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
bool written_here(std::string_view control) {
  static constexpr std::string_view PID = "\x01PID: " TARQUEL_NAME;
  static constexpr std::string_view MSGID = "\x01MSGID: ";
  if (control.find(PID) == std::string_view::npos) return false;
  const size_t msgid = control.find(MSGID);
  if (msgid == std::string_view::npos) return false;
  std::string_view address = control.substr(msgid + MSGID.size());
  address = address.substr(0, address.find_first_of(" \x01"));
  for (const NodeAddress& own : config.AddressList) {
    if (format_address(own) == address) return true;
  }
  return false;
}

void send_help(ReplyText* reply) {
  if (config.HelpText) {
    if (reply_include(reply, nullptr, config.HelpText->c_str(), TXT_NO_HELP_FILE) != 0) {
      reply_printf(reply, "%s", message_text(TXT_HELP_NOT_AVAILABLE));
    }
  } else if (config.HelpFile) {
    const std::string base = file_base_name(*config.HelpFile);
    reply_printf(reply, message_text(TXT_HELP_FILE_SENT), base.c_str());
    send_file_attach(*current_user, reply_origin, *config.HelpFile);
  } else {
    reply_printf(reply, "%s", message_text(TXT_HELP_NOT_AVAILABLE));
  }
}

}  // namespace

bool is_own_address(const NodeAddress& address) {
  for (const NodeAddress& own : config.AddressList) {
    if (own == address) {
      reply_origin = own;
      return true;
    }
  }
  reply_origin.reset();
  return false;
}

bool is_addressed_to_us(std::string_view name) {
  name.remove_prefix(skip_blanks(name));
  for (const std::string& alias : config.AliasList) {
    if (starts_with_text(name, alias)) return true;
  }
  return false;
}

RequestUserStatus find_request_user(const NodeAddress& origin, std::string_view subject, UserEntry** user) {
  *user = nullptr;
  const std::string_view password = subject.substr(skip_blanks(subject));
  for (const auto& entry : config.UserList) {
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

int scan_requests() {
  int result = 0;
  std::vector<char> text(BODY_MAX + 1);
  std::vector<char> control(CONTROL_MAX + 1);
  const uint32_t last_id = numberToId(netmail_area, netmail_area->highMessage);

  for (uint32_t n = 1; idToNumber(netmail_area, last_id, ID_AT_OR_BELOW) >= n; ++n) {
    MessageHandle* msg = openMessage(netmail_area, MSG_READ, n);
    if (msg == nullptr) continue;
    const uint32_t request_id = numberToId(netmail_area, netmail_area->currentMessage);
    MessageHeader header;
    uint32_t length = textLength(msg);
    if (length > BODY_MAX) length = BODY_MAX;
    const uint32_t stored_control = controlLength(msg);
    std::memset(control.data(), 0, control.size());
    const int32_t got = readMessage(msg, &header, 0, length, text.data(), CONTROL_MAX, control.data());
    (void)closeMessage(msg);
    if (got < 0) continue;  // unreadable: passed over like a message that does not open
    // Never more than was asked for, whatever the driver says: the buffer ends there.
    const size_t body_length = std::min(static_cast<size_t>(got), static_cast<size_t>(length));
    text[body_length] = '\0';
    control[std::min(stored_control, CONTROL_MAX)] = '\0';

    const std::string to_name = field_text(header.toName, MSG_NAME_SIZE);
    const NodeAddress sender = to_node_address(header.origin);
    if ((header.attributes & ATTR_RECEIVED) || !is_own_address(to_node_address(header.destination)) ||
        !is_addressed_to_us(to_name) || written_here(control.data())) {
      continue;
    }
    log_text(message_text(TXT_CREATING_REPLY));
    exit_flags |= EXIT_REQUESTS;
    const std::string from_name = field_text(header.fromName, MSG_NAME_SIZE);
    const std::string subject = field_text(header.subject, MSG_SUBJECT_SIZE);
    ReplyText* reply = create_reply(sender, *reply_origin, from_name, request_id,
                                    message_text(TXT_SUBJECT_CHANGE_REQUESTS), nullptr,
                                    std::string_view(control.data()), config.MsgFlag);
    exit_flags |= EXIT_NETMAIL;
    reply_include(reply, REPLY_BANNER, text_or_null(config.Header), TXT_NO_HEADER_FILE);

    UserEntry* user = nullptr;
    const RequestUserStatus status = find_request_user(sender, subject, &user);
    current_user = user;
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
      result |= process_body(reply, std::string_view(text.data(), body_length), &body_flags);
      RequestFlags flags = 0;
      read_subject_switches(reply, subject, &flags);
      flags |= body_flags;
      if (flags & REQUEST_HELP) send_help(reply);
      for (const NodeAddress& address : user->addresses) {
        GroupEntry* group = find_group_by_zone_or_warn(address.zone);
        if (group == nullptr) continue;
        if (flags & REQUEST_LIST) report_list(reply, address, group);
        if (flags & REQUEST_QUERY) report_query(reply, address, *group);
        else report_active_areas(reply, address);
      }
    }
    reply_include(reply, nullptr, text_or_null(config.Trailer), TXT_NO_TRAILER_FILE);
    send_reply(reply);

    // Find the request again by its identifier: the area may have been renumbered.
    n = idToNumber(netmail_area, request_id, ID_EXACT);
    if (n == 0) {
      // Gone meanwhile (another program deleted it): go on after the message before it.
      n = idToNumber(netmail_area, request_id, ID_AT_OR_BELOW);
    } else if (config.KillRequests) {
      if (killMessage(netmail_area, n) == 0) {
        log_message(message_text(TXT_KILLED_REQUEST), static_cast<unsigned>(static_cast<uint16_t>(n)));
      }
      n = idToNumber(netmail_area, request_id, ID_AT_OR_BELOW);
    }
  }
  return result;
}
