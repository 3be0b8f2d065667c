/*
 * Builds *.MSG netmail files from a TosserMessage and takes such files apart again into
 * StoredMessage records. tosser_bytes appends the fields strictly in order, and
 * read_stored_message reads them back at fixed offsets, so the two must agree on every width. The
 * remaining helpers compose the report lines a test expects, split or free a reply in memory, and
 * fill in configuration groups and Squish messages.
 */
#include "tests/netmail_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "tests/test_util.h"

namespace test {

namespace {

// 164 bytes of text fields (36 + 36 + 72 + 20) and 13 two-byte words make 190.
constexpr size_t HEADER_SIZE = 190;

// Cuts the text to width - 1 bytes and pads with NULs, so a field is exactly `width` long and ends
// in a NUL. The 19-character date just fits its 20 bytes.
void put_text(std::string* out, const std::string& text, size_t width) {
  std::string field = text.substr(0, width - 1);
  field.resize(width, '\0');
  *out += field;
}

// Low byte first: net 280 (0x0118) is stored as 18 01.
void put_u16(std::string* out, uint16_t value) {
  out->push_back(static_cast<char>(value & 0xFF));
  out->push_back(static_cast<char>(value >> 8));
}

// The casts to uint8_t matter where char is signed: a low byte of 0x80 or more would otherwise be
// sign-extended over the high byte.
uint16_t get_u16(const std::string& bytes, size_t offset) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset]) |
                               (static_cast<uint8_t>(bytes[offset + 1]) << 8));
}

// A field without a NUL comes back at its full width, since find then gives npos.
std::string get_text(const std::string& bytes, size_t offset, size_t width) {
  const std::string field = bytes.substr(offset, width);
  return field.substr(0, field.find('\0'));
}

std::string address_text(const NodeAddress& a) {
  char text[32];
  std::snprintf(text, sizeof text, "%u:%u/%u", a.zone, a.net, a.node);
  std::string out = text;
  // Point 0 is left out: 2:280/7, but 2:280/7.3 for point 3.
  if (a.point != 0) out += "." + std::to_string(a.point);
  return out;
}

}  // namespace

// A field's offset follows from everything appended before it, so adding or resizing one shifts
// all later fields away from the offsets noted here.
std::string tosser_bytes(const TosserMessage& m) {
  std::string out;
  put_text(&out, m.from, 36);
  put_text(&out, m.to, 36);
  put_text(&out, m.subject, 72);
  put_text(&out, "05 Mar 92  14:03:07", 20);
  put_u16(&out, 0);                   // 164 times read
  put_u16(&out, m.destination.node);  // 166
  put_u16(&out, m.origin.node);       // 168
  put_u16(&out, 0);                   // 170 cost
  put_u16(&out, m.origin.net);        // 172
  put_u16(&out, m.destination.net);   // 174
  // 176 and 180: the date written and arrived, packed (5 Mar 1992 14:03:06).
  const uint16_t date = static_cast<uint16_t>(5 | (3 << 5) | ((1992 - 1980) << 9));
  // Seconds are packed in units of two, so 3 stands for 6 and the odd second of the date text
  // cannot be expressed.
  const uint16_t time = static_cast<uint16_t>(3 | (3 << 5) | (14 << 11));
  put_u16(&out, date);
  put_u16(&out, time);
  put_u16(&out, date);
  put_u16(&out, time);
  put_u16(&out, 0);             // 184 reply to
  put_u16(&out, m.attributes);  // 186
  put_u16(&out, 0);             // 188 next reply

  char line[96];
  // The destination comes first. The header words hold only net and node, so the zones travel
  // here; the defaults give "INTL 2:280/50 2:280/7".
  std::snprintf(line, sizeof line, "\x01INTL %u:%u/%u %u:%u/%u\r", m.destination.zone, m.destination.net,
                m.destination.node, m.origin.zone, m.origin.net, m.origin.node);
  out += line;
  // The literal is split because a hex escape takes in every hex digit after it, and the F of FMPT
  // is one.
  if (m.origin.point != 0)
    out +=
        "\x01"
        "FMPT " +
        std::to_string(m.origin.point) + "\r";
  if (m.destination.point != 0) out += "\x01TOPT " + std::to_string(m.destination.point) + "\r";
  if (m.msgid == "auto") out += "\x01MSGID: " + address_text(m.origin) + " 1a2b3c4d\r";
  else if (!m.msgid.empty()) out += "\x01MSGID: " + m.msgid + "\r";
  for (const std::string& kludge : m.kludges) out += "\x01" + kludge + "\r";
  out += m.text;
  if (m.nul) out += '\0';
  out += m.after_nul;
  return out;
}

void write_tosser_message(const std::string& directory, unsigned number, const TosserMessage& message) {
  write_file(directory + "/" + std::to_string(number) + ".MSG", tosser_bytes(message));
}

std::string StoredMessage::kludge(const std::string& name) const {
  for (const std::string& k : kludges) {
    // The first match wins and the rest of the line is returned, so `name` needs its colon and
    // space: "MSGID" alone would give a value starting with ": ".
    if (k.compare(0, name.size(), name) == 0) return k.substr(name.size());
  }
  return "";
}

StoredMessage read_stored_message(const std::string& path, unsigned number) {
  StoredMessage m;
  m.number = number;
  m.bytes = read_file(path);
  // A short file still keeps its number and raw bytes; the other fields stay at their defaults.
  if (m.bytes.size() < HEADER_SIZE) return m;
  m.from = get_text(m.bytes, 0, 36);
  m.to = get_text(m.bytes, 36, 36);
  m.subject = get_text(m.bytes, 72, 72);
  m.date = get_text(m.bytes, 144, 20);
  m.dest_node = get_u16(m.bytes, 166);
  m.orig_node = get_u16(m.bytes, 168);
  m.orig_net = get_u16(m.bytes, 172);
  m.dest_net = get_u16(m.bytes, 174);
  m.reply_to = get_u16(m.bytes, 184);
  m.attributes = get_u16(m.bytes, 186);
  m.next_reply = get_u16(m.bytes, 188);
  size_t p = HEADER_SIZE;
  while (p < m.bytes.size() && m.bytes[p] == '\x01') {
    // The explicit length 2 keeps the NUL in the search set; without it the literal would end at
    // the CR.
    size_t end = m.bytes.find_first_of(std::string("\r\0", 2), p);
    if (end == std::string::npos) end = m.bytes.size();
    m.kludges.push_back(m.bytes.substr(p + 1, end - p - 1));
    // Only CR and LF are skipped next, which also drops empty lines at the start of the text.
    // After a NUL, p stays put and the loop ends.
    p = end;
    while (p < m.bytes.size() && (m.bytes[p] == '\r' || m.bytes[p] == '\n')) ++p;
  }
  // The stored NUL and whatever follows it remain in the text: "Hi\r" plus a NUL gives the lines
  // "Hi" and a single NUL.
  m.text = m.bytes.substr(p);
  size_t start = 0;
  while (start < m.text.size()) {
    size_t cr = m.text.find('\r', start);
    if (cr == std::string::npos) cr = m.text.size();
    m.lines.push_back(m.text.substr(start, cr - start));
    start = cr + 1;
  }
  return m;
}

std::map<unsigned, StoredMessage> read_netmail(const std::string& directory) {
  std::map<unsigned, StoredMessage> out;
  for (const std::string& name : list_names(directory)) {
    const size_t dot = name.find('.');
    // With a non-empty stem here and the digit check below, stoul gets at least one digit and
    // nothing else.
    if (dot == std::string::npos || dot == 0) continue;
    const std::string ext = name.substr(dot);
    if (ext != ".msg" && ext != ".MSG") continue;
    const std::string digits = name.substr(0, dot);
    if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const unsigned number = static_cast<unsigned>(std::stoul(digits));
    // Names with equal numbers, such as 2.msg and 002.msg, share one entry, and the one listed
    // later replaces the other.
    out[number] = read_stored_message(directory + "/" + name, number);
  }
  return out;
}

std::string area_line(const std::string& tag, const std::string& outcome) {
  char line[256];
  // A tag over 30 characters is not cut; it pushes the outcome to the right.
  std::snprintf(line, sizeof line, "Area %-30s %s", tag.c_str(), outcome.c_str());
  return line;
}

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::vector<std::string> active_report(const std::string& address, const std::vector<std::string>& areas) {
  // The area lines are inserted as given, so the caller supplies their indent and marks; the total
  // is simply their number.
  std::vector<std::string> out = {"", "                Areas active for " + address};
  out.insert(out.end(), areas.begin(), areas.end());
  out.push_back("");
  out.push_back("Total: " + std::to_string(areas.size()));
  out.push_back("`*' : you are the feed");
  out.push_back("`=' : pass through area");
  return out;
}

// Copies the view, so the result outlives the reply.
std::string reply_body(const ReplyText& reply) { return std::string(reply.text.view()); }

std::vector<std::string> reply_lines(const ReplyText& reply) {
  const std::string text = reply_body(reply);
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t cr = text.find('\r', start);
    if (cr == std::string::npos) cr = text.size();
    out.push_back(text.substr(start, cr - start));
    start = cr + 1;
  }
  return out;
}

void drop_reply(ReplyText* reply) {
  // The text is discarded while the object still exists, so this comes before delete. The reply
  // must come from new and is gone afterwards.
  discard_reply_text(reply);
  delete reply;
}

GroupEntry* add_zone_group(Config& config, const std::string& name, uint16_t zone) {
  auto group = std::make_unique<GroupEntry>();
  group->name = name;
  group->zone_count = 1;
  group->zones[0] = zone;
  config.GroupList.push_back(std::move(group));
  // The list owns the group; the pointer stays good while the list grows, because only the
  // unique_ptr moves.
  return config.GroupList.back().get();
}

MessageHeader tosser_squish_header(const std::string& from, const std::string& to, const std::string& subject,
                                   const NodeAddress& origin, const NodeAddress& destination,
                                   uint32_t attributes) {
  MessageHeader h{};
  h.attributes = attributes;
  // snprintf cuts a name that is too long and still ends it with a NUL.
  std::snprintf(h.fromName, sizeof h.fromName, "%s", from.c_str());
  std::snprintf(h.toName, sizeof h.toName, "%s", to.c_str());
  std::snprintf(h.subject, sizeof h.subject, "%s", subject.c_str());
  h.origin = to_net_address(origin);
  h.destination = to_net_address(destination);
  // The year counts from 1980, so 12 is 1992.
  h.writtenStamp = {static_cast<uint16_t>(5 | (3 << 5) | (12 << 9)),
                    static_cast<uint16_t>(3 | (3 << 5) | (14 << 11))};
  h.arrivedStamp = h.writtenStamp;
  std::snprintf(h.dateText, sizeof h.dateText, "05 Mar 92  14:03:07");
  return h;
}

void put_squish_message(AreaHandle* area, const char* to, const NodeAddress& origin, const char* subject,
                        const std::string& text) {
  MessageHeader header;
  std::strcpy(header.fromName, "Paul Point");
  std::strcpy(header.toName, to);
  std::strcpy(header.subject, subject);
  header.origin = to_net_address(origin);
  header.destination = {2, 280, 50, 0};
  // The MSGID is fixed and does not follow `origin`.
  const std::string control = "\x01MSGID: 2:280/7 1234abcd";
  MessageHandle* msg = openMessage(area, MSG_CREATE, 0);
  // A failed ASSERT leaves only this function; the calling test runs on unless it checks for fatal
  // failures.
  ASSERT_NE(nullptr, msg);
  ASSERT_EQ(0, writeMessage(msg, 0, &header, text.data(), static_cast<uint32_t>(text.size()),
                            static_cast<uint32_t>(text.size()), static_cast<uint32_t>(control.size() + 1),
                            control.c_str()));
  ASSERT_EQ(0, closeMessage(msg));
}

}  // namespace test
