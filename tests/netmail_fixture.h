// Netmail fixtures for the tests of the AUTO and NOTIFY modes: *.MSG files laid out byte by
// byte as a tosser stores an arriving netmail message, and a reader that takes apart the
// *.MSG files the program writes, without going through the program's own message library.
#ifndef TARQUEL_TESTS_NETMAIL_FIXTURE_H_
#define TARQUEL_TESTS_NETMAIL_FIXTURE_H_

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "config/model.h"
#include "reply/reply_writer.h"

namespace test {

// One arriving netmail message, as a tosser writes it into a *.MSG netmail directory: the
// 190-byte stored-message header, then INTL, FMPT and TOPT lines for the zones and points,
// the MSGID and any further kludges, the text with CR line ends, and a NUL after the text.
struct TosserMessage {
  std::string from = "Paul Point";
  std::string to = "Tarquel";
  std::string subject;
  NodeAddress origin{2, 280, 7, 0};
  NodeAddress destination{2, 280, 50, 0};
  uint16_t attributes = 0x0001;  // private, as most editors send netmail
  std::string msgid = "auto";    // the MSGID value; "auto": origin and 1a2b3c4d; "": none
  std::vector<std::string> kludges = {"PID: SomeTosser 1.0"};  // further top kludges
  std::string text;                                            // the text proper; lines end in CR
  bool nul = true;                                             // the NUL stored after the text
  std::string after_nul;                                       // bytes some tossers leave behind the NUL
};

// The bytes of the *.MSG file for `message`.
std::string tosser_bytes(const TosserMessage& message);
// Writes `message` as `directory`/`number`.msg.
void write_tosser_message(const std::string& directory, unsigned number, const TosserMessage& message);

// A *.MSG file taken apart: the header fields by their offsets, the control lines at the
// top of the body (without their 0x01) and the text, also as lines split at CR.
struct StoredMessage {
  unsigned number = 0;
  std::string bytes;  // the whole file
  std::string from, to, subject, date;
  uint16_t dest_node = 0, orig_node = 0, orig_net = 0, dest_net = 0;
  uint16_t reply_to = 0, attributes = 0, next_reply = 0;
  std::vector<std::string> kludges;
  std::string text;
  std::vector<std::string> lines;  // the text split at CR; a final CR adds no empty line
  // The value of the kludge that begins with `name` (for instance "MSGID: "), or "" when
  // there is none.
  std::string kludge(const std::string& name) const;
};

// Takes a *.MSG file apart; a file shorter than 190 bytes gives an empty record.
StoredMessage read_stored_message(const std::string& path, unsigned number = 0);
// Every N.msg / N.MSG file of the directory by number.
std::map<unsigned, StoredMessage> read_netmail(const std::string& directory);

// The text of a reply line of an area result: "Area " and the tag padded to 30 places,
// then `outcome` (for instance "added" or "UNKNOWN").
std::string area_line(const std::string& tag, const std::string& outcome);
// The lines of several parts of an answer, one after the other.
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts);
// The lines of the active-areas report for an address with the given area lines.
std::vector<std::string> active_report(const std::string& address, const std::vector<std::string>& areas);

// ---- In-process helpers ----------------------------------------------------------------

// The body of a reply under composition (the current part), as one text.
std::string reply_body(const ReplyText& reply);
// The body of a reply split at CR, as in StoredMessage::lines.
std::vector<std::string> reply_lines(const ReplyText& reply);
// Frees a reply without writing it.
void drop_reply(ReplyText* reply);

// Appends a group with one zone to the model and gives it back.
GroupEntry* add_zone_group(Config& config, const std::string& name, uint16_t zone);

// The header a tosser gives an arriving message that it stores in a Squish base: names,
// subject, addresses and attributes as given, written and arrived on 5 March 1992 at 14:03:06.
MessageHeader tosser_squish_header(const std::string& from, const std::string& to, const std::string& subject,
                                   const NodeAddress& origin, const NodeAddress& destination,
                                   uint32_t attributes);

// Writes a message from Paul Point (the origin given) to the own address 2:280/50 into a
// Squish base through the library, with a MSGID kludge.
void put_squish_message(AreaHandle* area, const char* to, const NodeAddress& origin, const char* subject,
                        const std::string& text);

}  // namespace test

#endif  // TARQUEL_TESTS_NETMAIL_FIXTURE_H_
