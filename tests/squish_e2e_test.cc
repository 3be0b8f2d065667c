// The AUTO mode end to end on a Squish netmail base: requests written into a real base
// through the message-base library the way a tosser stores them, the built program run on a
// small node in a temporary directory, and then the base opened again through the library
// (replies, kept and deleted requests) and the .sqd and .sqi files checked at their offsets,
// together with the log, the exit code and the rewritten EchoArea lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "msgbase/bytes.h"
#include "msgbase/msgbase.h"
#include "msgbase/squish.h"
#include "port/port.h"
#include "tests/netmail_fixture.h"
#include "tests/squish_check.h"
#include "tests/test_util.h"

namespace {

using test::active_report;
using test::area_line;
using test::join;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// The node: own address 2:280/50, zone 2 the group Fido, two Squish echo areas fed by
// 2:280/1, and two users. The netmail base is `netmail` (netmail.sqd, netmail.sqi) in the
// node's directory, named by the NetArea line below or by -N$ on the command line.
constexpr const char* CONFIG_HEAD =
    "; A node with a Squish netmail base\n"
    "Address 2:280/50\n";
constexpr const char* SQUISH_NETAREA = "NetArea NETMAIL netmail -$\n";
constexpr const char* CONFIG_BODY =
    "#LogFile tarquel.log\n"
    "#LogLevel 6\n"
    "#Header header.txt\n"
    "#Trailer trailer.txt\n"
    "#Group Fido *\n"
    "#Zones 2\n"
    "#EndGroup\n"
    "EchoArea FIDO.TEST echo/fidotest -$ 2:280/1 8\n"
    "EchoArea FIDO.CHAT echo/fidochat -$ 2:280/1 7 8\n"
    "#User 2:280/7 Secret #Paul_Point\n"
    "#User 2:280/8 Other #Otto_Other\n";

const std::vector<std::string> TOP = {"Tarquel V0.36b Echomail Control Utility", "",
                                      "Hello from the example node.", "", ""};
const std::vector<std::string> BOTTOM = {"-- The robot", "", ""};

using test::split;
using test::words;

uint32_t u32(const std::string& bytes, size_t at) {
  return getU32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}
uint16_t u16(const std::string& bytes, size_t at) {
  return getU16(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}

// The index hash of a name, worked out here from the stored format's rule.
uint32_t name_hash(const std::string& name) {
  uint32_t h = 0;
  for (unsigned char c : name) {
    if (c == 0) break;
    h = (h << 4) + (c == 0xFF ? 0xFFFFFFFFu : static_cast<uint32_t>(std::tolower(c)));
    const uint32_t g = h & 0xF0000000u;
    if (g != 0) h = h | (g >> 24) | g;
  }
  return h & 0x7FFFFFFFu;
}

TEST(SquishEndToEndHash, RuleGivesTheKnownValues) {
  EXPECT_EQ(0x6783u, name_hash("abc"));
  EXPECT_EQ(0x6783u, name_hash("ABC"));
  EXPECT_EQ(0u, name_hash(""));
}

// One message as a tosser writes it into a Squish netmail base: the header with names,
// subject, addresses and dates, the control string of kludges, the text with CR line ends.
struct Arriving {
  std::string from = "Paul Point";
  std::string to = "Tarquel";
  std::string subject;
  NodeAddress origin{2, 280, 7, 0};
  NodeAddress destination{2, 280, 50, 0};
  uint32_t attributes = ATTR_PRIVATE;
  std::string control = "\x01MSGID: 2:280/7 1234abcd\x01PID: SomeTosser 1.0";
  bool control_nul = true;  // the NUL stored behind the control string
  std::string text;
};

Arriving from_paul(const std::string& subject, const std::string& text) {
  Arriving m;
  m.subject = subject;
  m.text = text;
  return m;
}

Arriving from_otto(const std::string& subject, const std::string& text) {
  Arriving m = from_paul(subject, text);
  m.from = "Otto Other";
  m.origin = {2, 280, 8, 0};
  m.control = "\x01MSGID: 2:280/8 5678ef01";
  m.control_nul = false;
  return m;
}

Arriving to_sysop(const std::string& text) {
  Arriving m = from_paul("Hello", text);
  m.to = "Sysop";
  return m;
}

// A message of the base read back through the library.
struct Stored {
  uint32_t number = 0;
  uint32_t id = 0;
  MessageHeader header;
  std::string control;  // the stored bytes, as long as the frame says
  std::string text;
  std::vector<std::string> kludges() const {
    std::vector<std::string> out;
    for (const std::string& k : split(control.substr(0, control.find('\0')), '\x01')) {
      if (!k.empty()) out.push_back(k);
    }
    return out;
  }
  std::vector<std::string> lines() const { return split(text, '\r'); }
};

class SquishNode {
 public:
  SquishNode() {
    test::make_dir(dir_.file("echo"));
    test::write_file(dir_.file("header.txt"), "Hello from the example node.\n");
    test::write_file(dir_.file("trailer.txt"), "-- The robot\n");
    config_ = std::string(CONFIG_HEAD) + SQUISH_NETAREA + CONFIG_BODY;
    LibraryInit init{};
    openLibrary(&init);
  }
  ~SquishNode() { closeLibrary(); }

  std::string path(const std::string& name) const { return dir_.file(name); }
  std::string base() const { return dir_.file(base_name_); }
  // The base's path in the node's directory (default "netmail").
  void set_base_name(const std::string& name) { base_name_ = name; }
  std::string sqd() const { return test::read_file(base() + ".sqd"); }
  std::string sqi() const { return test::read_file(base() + ".sqi"); }
  void set_config(const std::string& text) { config_ = text; }
  void configure(const std::string& lines) { config_ += lines; }

  // Creates the base and writes the messages into it, in order (messages 1, 2, ...). A
  // long series is written under the area lock, as a tosser does when it tosses a packet.
  void create_base(const std::vector<Arriving>& messages) {
    AreaHandle* area = openArea(base(), AREA_OPEN_CREATE, AREA_SQUISH);
    ASSERT_NE(nullptr, area) << msgbaseError;
    const bool lock = messages.size() > 100;
    if (lock) {
      ASSERT_EQ(0, lockArea(area));
    }
    for (const Arriving& m : messages) {
      const MessageHeader h =
          test::tosser_squish_header(m.from, m.to, m.subject, m.origin, m.destination, m.attributes);
      MessageHandle* msg = openMessage(area, MSG_CREATE, 0);
      ASSERT_NE(nullptr, msg) << msgbaseError;
      const uint32_t control_length = static_cast<uint32_t>(m.control.size() + (m.control_nul ? 1 : 0));
      const uint32_t length = static_cast<uint32_t>(m.text.size());
      ASSERT_EQ(0, writeMessage(msg, 0, &h, m.text.data(), length, length, control_length, m.control.c_str()))
          << msgbaseError;
      ASSERT_EQ(0, closeMessage(msg));
    }
    if (lock) {
      ASSERT_EQ(0, unlockArea(area));
    }
    ASSERT_EQ(0, closeArea(area));
  }

  // Every message of the base, read through the library.
  std::vector<Stored> messages() const {
    std::vector<Stored> out;
    AreaHandle* area = openArea(base(), AREA_OPEN_EXISTING, AREA_SQUISH);
    EXPECT_NE(nullptr, area) << msgbaseError;
    if (area == nullptr) return out;
    for (uint32_t n = 1; n <= area->messageCount; ++n) {
      MessageHandle* msg = openMessage(area, MSG_READ, n);
      EXPECT_NE(nullptr, msg) << n;
      if (msg == nullptr) break;
      Stored s;
      s.number = n;
      s.id = numberToId(area, n);
      s.control.assign(controlLength(msg), '\0');
      s.text.assign(textLength(msg), '\0');
      const int32_t got = readMessage(msg, &s.header, 0, static_cast<uint32_t>(s.text.size()), s.text.data(),
                                      static_cast<uint32_t>(s.control.size()), s.control.data());
      EXPECT_EQ(static_cast<int32_t>(s.text.size()), got) << n;
      closeMessage(msg);
      out.push_back(s);
    }
    EXPECT_EQ(0, closeArea(area));
    return out;
  }

  test::RunResult run(std::vector<std::string> args = {"AUTO"}) {
    test::write_file(dir_.file("squish.cfg"), config_);
    args.insert(args.begin(), "-Csquish.cfg");
    return test::run_program(TARQUEL_BINARY, args, dir_.path(), {"SQUISH"}, {"TZ=UTC"});
  }
  std::vector<std::string> log() const { return test::log_lines(dir_.file("tarquel.log")); }
  std::vector<std::vector<std::string>> echo_areas() const {
    std::vector<std::vector<std::string>> out;
    for (const std::string& line : split(test::read_file(dir_.file("squish.cfg")), '\n')) {
      if (line.rfind("EchoArea", 0) == 0) out.push_back(words(line));
    }
    return out;
  }

 private:
  test::TempDir dir_;
  std::string config_;
  std::string base_name_ = "netmail";
};

// The kludges of a reply with the serial of its MSGID replaced by <serial>.
std::vector<std::string> without_serial(const Stored& m) {
  std::vector<std::string> out;
  for (std::string k : m.kludges()) {
    if (k.rfind("MSGID: ", 0) == 0) k = k.substr(0, k.rfind(' ')) + " <serial>";
    out.push_back(k);
  }
  return out;
}

// The MSGID serial of a reply.
uint32_t serial_of(const Stored& m) {
  for (const std::string& k : m.kludges()) {
    if (k.rfind("MSGID: ", 0) == 0)
      return static_cast<uint32_t>(std::stoul(k.substr(k.rfind(' ') + 1), nullptr, 16));
  }
  return 0;
}

// The header fields that every answer to a request from `to` at `address` carries.
void expect_reply_header(const Stored& reply, const char* to, const NodeAddress& address, uint32_t answers) {
  const MessageHeader& h = reply.header;
  EXPECT_EQ(ATTR_LOCAL, h.attributes);
  EXPECT_STREQ("Tarquel V0.36b", h.fromName);
  EXPECT_STREQ(to, h.toName);
  EXPECT_STREQ("Echomail Change Requests", h.subject);
  EXPECT_EQ((NetAddress{2, 280, 50, 0}), h.origin);
  EXPECT_EQ(to_net_address(address), h.destination);
  EXPECT_EQ(answers, h.inReplyTo);
  for (uint32_t slot : h.replyList) EXPECT_EQ(0u, slot);
  EXPECT_EQ(0, h.utcOffset);  // TZ=UTC
  // The date text and the packed stamps tell the same day.
  const std::string date = h.dateText;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(date, m,
                               std::regex("([0-9]{2}) ([A-Z][a-z]{2}) [0-9]{2}  [0-9]{2}:[0-9]{2}:[0-9]{2}")))
      << date;
  EXPECT_EQ(std::stoi(m[1].str()), h.writtenStamp.date & 0x1F);
  EXPECT_EQ(h.writtenStamp, h.arrivedStamp);
}

// ---- One request --------------------------------------------------------------------

TEST(SquishEndToEnd, RequestIsAnsweredLinkedAndDeleted) {
  SquishNode node;
  node.create_base({from_paul("Secret", "Hi,\r+FIDO.TEST\r")});
  const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
  const test::RunResult run = node.run();
  const uint32_t after = static_cast<uint32_t>(std::time(nullptr));
  EXPECT_EQ(0x0B, run.exit_status) << run.out;  // requests, netmail, configuration

  const std::vector<Stored> mail = node.messages();
  ASSERT_EQ(1u, mail.size());
  const Stored& reply = mail[0];
  EXPECT_EQ(2u, reply.id);  // the request had 1
  expect_reply_header(reply, "Paul Point", {2, 280, 7, 0}, 1);
  EXPECT_THAT(without_serial(reply),
              ElementsAre("MSGID: 2:280/50 <serial>", "REPLY: 2:280/7 1234abcd", "PID: Tarquel 0.36b"));
  EXPECT_GE(serial_of(reply), before);
  EXPECT_LE(serial_of(reply), after);
  EXPECT_THAT(reply.lines(),
              ElementsAreArray(join({TOP,
                                     {area_line("HI,", "UNKNOWN"), area_line("FIDO.TEST", "added")},
                                     active_report("2:280/7", {"   FIDO.TEST", "   FIDO.CHAT"}),
                                     BOTTOM})));
  EXPECT_THAT(node.log(), Contains(": Killed request message (1)"));
  EXPECT_THAT(node.log(), Contains(": Msg. to 2:280/7 (2)"));
  EXPECT_THAT(node.echo_areas(),
              ElementsAre(ElementsAre("EchoArea", "FIDO.TEST", "echo/fidotest", "-$", "1", "7", "8"),
                          ElementsAre("EchoArea", "FIDO.CHAT", "echo/fidochat", "-$", "2:280/1", "7", "8")));

  // The files themselves. Base header: count and highest number 1, next identifier 3; the
  // request's frame at 256 is the free chain, the reply's frame behind it the message chain.
  const std::string d = node.sqd();
  const std::string x = node.sqi();
  ASSERT_GE(d.size(), 256u);
  EXPECT_EQ(256, u16(d, 0));
  EXPECT_EQ(1u, u32(d, 4));
  EXPECT_EQ(1u, u32(d, 8));
  EXPECT_EQ(3u, u32(d, 20));
  const uint32_t frame = u32(d, 104);
  EXPECT_EQ(frame, u32(d, 108));
  EXPECT_EQ(256u, u32(d, 112));    // first free
  EXPECT_EQ(256u, u32(d, 116));    // last free
  EXPECT_EQ(1, u16(d, 256 + 24));  // a free frame now
  EXPECT_GT(frame, 256u);
  // The index keeps its length after the deletion; its second entry is zero.
  ASSERT_EQ(24u, x.size());
  EXPECT_EQ(frame, u32(x, 0));
  EXPECT_EQ(2u, u32(x, 4));
  EXPECT_EQ(name_hash("Paul Point"), u32(x, 8));
  EXPECT_EQ(std::string(12, '\0'), x.substr(12));
  // The reply's frame: signature bytes, no links, a message frame whose length is header,
  // control (stored without a NUL) and text; the 238-byte header and the control behind it.
  ASSERT_GE(d.size(), frame + 28 + 238u);
  EXPECT_EQ(std::string("\x53\x44\xAE\xAF", 4), d.substr(frame, 4));
  EXPECT_EQ(0u, u32(d, frame + 4));
  EXPECT_EQ(0u, u32(d, frame + 8));
  const uint32_t control = u32(d, frame + 20);
  EXPECT_EQ(reply.control.size(), control);
  EXPECT_EQ(238 + control + reply.text.size(), u32(d, frame + 16));
  EXPECT_EQ(u32(d, frame + 16), u32(d, frame + 12));
  EXPECT_EQ(0, u16(d, frame + 24));
  EXPECT_EQ(frame + 28 + u32(d, frame + 12), u32(d, 120));  // end of data
  const size_t h = frame + 28;
  EXPECT_EQ(ATTR_LOCAL, u32(d, h + 0));
  EXPECT_EQ(std::string("Paul Point\0", 11), d.substr(h + 40, 11));
  EXPECT_EQ(std::string("Echomail Change Requests\0", 25), d.substr(h + 76, 25));
  EXPECT_EQ(2, u16(d, h + 148));
  EXPECT_EQ(280, u16(d, h + 150));
  EXPECT_EQ(50, u16(d, h + 152));
  EXPECT_EQ(7, u16(d, h + 156 + 4));
  EXPECT_EQ(1u, u32(d, h + 174));
  EXPECT_EQ(std::string("\x01MSGID: 2:280/50 "), d.substr(h + 238, 17));
  EXPECT_EQ(std::string("\x01PID: Tarquel 0.36b"), d.substr(h + 238 + control - 19, 19));
  EXPECT_EQ(reply.text, d.substr(h + 238 + control, reply.text.size()));
}

// The netmail base named on the command line (with a backslash, as on the system the
// configuration comes from), over a NetArea line of another format; the requests are kept, each marked received and linked to its answer, and the scan goes on
// from a kept request to the next one.
TEST(SquishEndToEnd, CommandLineBaseAndSavedRequests) {
  SquishNode node;
  node.set_config(std::string(CONFIG_HEAD) + "NetArea NETMAIL missing\n" + CONFIG_BODY +
                  "#SaveRequests ON\n");
  const Arriving paul = from_paul("secret", "-FIDO.CHAT\r");
  const Arriving otto = from_otto("Other", "FIDO.TEST\r");
  test::make_dir(node.path("mail"));
  node.set_base_name("mail/netmail");
  node.create_base({paul, otto});
  const std::string data_before = node.sqd();
  const std::string index_before = node.sqi();
  test::RunResult run = node.run({"AUTO", "-N$mail\\netmail"});
  EXPECT_EQ(0x0B, run.exit_status) << run.out;

  std::vector<Stored> mail = node.messages();
  ASSERT_EQ(4u, mail.size());
  for (uint32_t i = 0; i < 2; ++i) {
    const Stored& kept = mail[i];
    const Arriving& request = i == 0 ? paul : otto;
    EXPECT_EQ(i + 1, kept.id);
    EXPECT_EQ(ATTR_PRIVATE | ATTR_RECEIVED, kept.header.attributes);
    EXPECT_EQ(i + 3, kept.header.replyList[0]);
    for (size_t slot = 1; slot < MSG_REPLY_SLOTS; ++slot) EXPECT_EQ(0u, kept.header.replyList[slot]);
    EXPECT_STREQ(request.subject.c_str(), kept.header.subject);
    EXPECT_EQ(request.text, kept.text);
    EXPECT_EQ(request.control + (request.control_nul ? std::string(1, '\0') : ""), kept.control);
  }
  EXPECT_EQ(3u, mail[2].id);
  EXPECT_EQ(4u, mail[3].id);
  expect_reply_header(mail[2], "Paul Point", {2, 280, 7, 0}, 1);
  expect_reply_header(mail[3], "Otto Other", {2, 280, 8, 0}, 2);
  EXPECT_THAT(mail[2].lines(),
              ElementsAreArray(
                  join({TOP, {area_line("FIDO.CHAT", "deleted")}, active_report("2:280/7", {}), BOTTOM})));
  EXPECT_THAT(mail[3].lines(),
              ElementsAreArray(join({TOP,
                                     {area_line("FIDO.TEST", "not added (already active)")},
                                     active_report("2:280/8", {"   FIDO.TEST", "   FIDO.CHAT"}),
                                     BOTTOM})));
  EXPECT_THAT(node.log(), Not(Contains(HasSubstr("Killed request"))));
  EXPECT_THAT(node.echo_areas(),
              ElementsAre(ElementsAre("EchoArea", "FIDO.TEST", "echo/fidotest", "-$", "2:280/1", "8"),
                          ElementsAre("EchoArea", "FIDO.CHAT", "echo/fidochat", "-$", "1", "8")));

  // In the files: the requests' frames kept their places. Of Paul's request (at 256) only the
  // attributes and the first reply slot of its 238-byte header changed; its frame header,
  // control and text are as they were. Otto's request's next link now names the first answer.
  // The index entries of the requests stay as they were written: the header rewrite does not
  // touch the index.
  const std::string d = node.sqd();
  const std::string x = node.sqi();
  ASSERT_EQ(48u, x.size());
  EXPECT_EQ(index_before, x.substr(0, 24));
  EXPECT_EQ(256u, u32(x, 0));
  EXPECT_EQ(name_hash("Tarquel"), u32(x, 8));
  EXPECT_EQ(3u, u32(x, 28));
  EXPECT_EQ(name_hash("Paul Point"), u32(x, 32));
  EXPECT_EQ(4u, u32(x, 40));
  EXPECT_EQ(name_hash("Otto Other"), u32(x, 44));
  const size_t h = 256 + 28;
  const uint32_t otto_frame = u32(x, 12);
  EXPECT_EQ(data_before.substr(256, 28), d.substr(256, 28));
  EXPECT_EQ(ATTR_PRIVATE | ATTR_RECEIVED, u32(d, h));
  EXPECT_EQ(data_before.substr(h + 4, 174), d.substr(h + 4, 174));
  EXPECT_EQ(3u, u32(d, h + 178));
  EXPECT_EQ(data_before.substr(h + 182, otto_frame - h - 182), d.substr(h + 182, otto_frame - h - 182));
  EXPECT_EQ(u32(x, 24), u32(d, otto_frame + 4));
  EXPECT_EQ(4u, u32(d, otto_frame + 28 + 178));

  // A received request is not answered again.
  run = node.run({"AUTO", "-N$mail\\netmail"});
  EXPECT_EQ(0, run.exit_status) << run.out;
  EXPECT_EQ(4u, node.messages().size());
}

// An answer longer than #MsgSize goes out in parts, each a message of its own under the same
// header and each listed in the kept request's reply list.
TEST(SquishEndToEnd, LongAnswerIsWrittenInLinkedParts) {
  SquishNode node;
  node.configure("#SaveRequests ON\n#MsgSize 1\n");
  std::string body;
  for (int i = 0; i < 40; ++i) body += "NO.SUCH.AREA" + std::to_string(i) + "\r";
  node.create_base({from_paul("Secret", body)});
  const test::RunResult run = node.run();
  EXPECT_EQ(0x03, run.exit_status) << run.out;
  const std::vector<Stored> mail = node.messages();
  ASSERT_GE(mail.size(), 3u);
  const Stored& kept = mail[0];
  EXPECT_EQ(ATTR_PRIVATE | ATTR_RECEIVED, kept.header.attributes);
  std::vector<std::string> lines;
  uint32_t serial = serial_of(mail[1]);
  for (size_t i = 1; i < mail.size(); ++i) {
    const Stored& part = mail[i];
    EXPECT_EQ(i + 1, part.id);
    EXPECT_EQ(part.id, kept.header.replyList[i - 1]);
    expect_reply_header(part, "Paul Point", {2, 280, 7, 0}, 1);
    EXPECT_THAT(without_serial(part),
                ElementsAre("MSGID: 2:280/50 <serial>", "REPLY: 2:280/7 1234abcd", "PID: Tarquel 0.36b"));
    EXPECT_EQ(serial + i - 1, serial_of(part));
    // A part is split off after the piece that took it past 1004 characters (n x 1024 - 20
    // for #MsgSize n), and ends in the continued line; the next begins
    // with the line that says where it comes from.
    if (i + 1 < mail.size()) {
      EXPECT_THAT(part.text, ::testing::EndsWith("\r\rContinued...\r")) << i;
      EXPECT_GT(part.text.size() - 15, 1004u) << i;
    }
    if (i > 1) {
      EXPECT_THAT(part.text, ::testing::StartsWith("...from previous message.\r")) << i;
    }
    const std::vector<std::string> part_lines = part.lines();
    lines.insert(lines.end(), part_lines.begin(), part_lines.end());
  }
  for (size_t slot = mail.size() - 1; slot < MSG_REPLY_SLOTS; ++slot)
    EXPECT_EQ(0u, kept.header.replyList[slot]);
  for (int i = 0; i < 40; ++i)
    EXPECT_THAT(lines, Contains(area_line("NO.SUCH.AREA" + std::to_string(i), "UNKNOWN")));
}

// ---- Several requests ---------------------------------------------------------------

// The first request is long (a quoted text behind a tear line, which ends the body); both are
// deleted at the end of the run, after the answers, which are appended.
TEST(SquishEndToEnd, DeletingTheFirstRequestRenumbersTheSecondWhichIsStillAnswered) {
  SquishNode node;
  std::string quoted;
  for (int i = 0; i < 60; ++i) quoted += "> a line of the quoted text, number " + std::to_string(i) + "\r";
  node.create_base({from_paul("Secret", "+FIDO.TEST\r--- Editor 2.1\r" + quoted),
                    from_otto("Other", "-FIDO.TEST\r"), to_sysop("Leave me alone.\r")});
  const std::string data_before = node.sqd();
  const std::string index_before = node.sqi();
  const uint32_t otto_request_frame = u32(index_before, 12);
  const test::RunResult run = node.run();
  EXPECT_EQ(0x0B, run.exit_status) << run.out;

  const std::vector<Stored> mail = node.messages();
  ASSERT_EQ(3u, mail.size());
  // The message to the sysop, now number 1, as it was written.
  EXPECT_EQ(3u, mail[0].id);
  EXPECT_STREQ("Sysop", mail[0].header.toName);
  EXPECT_EQ(ATTR_PRIVATE, mail[0].header.attributes);
  EXPECT_EQ("Leave me alone.\r", mail[0].text);
  // Each request got its own answer; both were message 1 when they were deleted.
  const Stored& to_paul = mail[1];
  const Stored& to_otto = mail[2];
  EXPECT_EQ(4u, to_paul.id);
  EXPECT_EQ(5u, to_otto.id);
  expect_reply_header(to_paul, "Paul Point", {2, 280, 7, 0}, 1);
  expect_reply_header(to_otto, "Otto Other", {2, 280, 8, 0}, 2);
  EXPECT_THAT(without_serial(to_paul),
              ElementsAre("MSGID: 2:280/50 <serial>", "REPLY: 2:280/7 1234abcd", "PID: Tarquel 0.36b"));
  EXPECT_THAT(without_serial(to_otto),
              ElementsAre("MSGID: 2:280/50 <serial>", "REPLY: 2:280/8 5678ef01", "PID: Tarquel 0.36b"));
  EXPECT_EQ(serial_of(to_paul) + 1, serial_of(to_otto));
  EXPECT_THAT(to_paul.lines(),
              ElementsAreArray(join({TOP,
                                     {area_line("FIDO.TEST", "added")},
                                     active_report("2:280/7", {"   FIDO.TEST", "   FIDO.CHAT"}),
                                     BOTTOM})));
  EXPECT_THAT(
      to_otto.lines(),
      ElementsAreArray(join(
          {TOP, {area_line("FIDO.TEST", "deleted")}, active_report("2:280/8", {"   FIDO.CHAT"}), BOTTOM})));
  std::vector<std::string> killed;
  for (const std::string& line : node.log()) {
    if (line.find("Killed request") != std::string::npos || line.find("Msg. to") != std::string::npos) {
      killed.push_back(line);
    }
  }
  // The requests are deleted only once the new configuration is in place: both answers
  // come first, each appended, then the deletions, each of message 1.
  EXPECT_THAT(killed, ElementsAre(": Msg. to 2:280/7 (4)", ": Msg. to 2:280/8 (5)",
                                  ": Killed request message (1)", ": Killed request message (1)"));
  EXPECT_THAT(node.echo_areas(),
              ElementsAre(ElementsAre("EchoArea", "FIDO.TEST", "echo/fidotest", "-$", "1", "7"),
                          ElementsAre("EchoArea", "FIDO.CHAT", "echo/fidochat", "-$", "2:280/1", "7", "8")));
  // The index holds the three messages in order, and the file kept its largest length (five
  // messages before the deletions).
  const std::string x = node.sqi();
  ASSERT_EQ(60u, x.size());
  EXPECT_EQ(3u, u32(x, 4));
  EXPECT_EQ(name_hash("Sysop"), u32(x, 8));
  EXPECT_EQ(4u, u32(x, 16));
  EXPECT_EQ(name_hash("Paul Point"), u32(x, 20));
  EXPECT_EQ(5u, u32(x, 28));
  EXPECT_EQ(name_hash("Otto Other"), u32(x, 32));
  EXPECT_EQ(std::string(24, '\0'), x.substr(36));
  const std::string d = node.sqd();
  EXPECT_EQ(3u, u32(d, 4));
  EXPECT_EQ(6u, u32(d, 20));
  EXPECT_EQ(u32(x, 0), u32(d, 104));   // first frame: the sysop's message
  EXPECT_EQ(u32(x, 24), u32(d, 108));  // last frame: the answer to Otto
  // Both answers were appended at the end of the data, Paul's first; the frames of the two
  // requests, Paul's at 256 and then Otto's, make the free chain.
  EXPECT_EQ(u32(data_before, 120), u32(x, 12));
  EXPECT_EQ(u32(x, 12) + 28 + u32(d, u32(x, 12) + 12), u32(x, 24));
  EXPECT_EQ(u32(x, 24) + 28 + u32(d, u32(x, 24) + 12), u32(d, 120));
  EXPECT_EQ(256u, u32(d, 112));
  EXPECT_EQ(otto_request_frame, u32(d, 116));
  EXPECT_EQ(otto_request_frame, u32(d, 256 + 4));
  EXPECT_EQ(1, u16(d, 256 + 24));
  EXPECT_EQ(1, u16(d, otto_request_frame + 24));
  EXPECT_EQ(u32(x, 12), u32(d, u32(x, 24) + 8));  // Otto's answer follows Paul's in the chain
}

TEST(SquishEndToEnd, WrongPasswordIsRefusedAndNothingChanges) {
  SquishNode node;
  node.create_base({from_paul("Guessed -L", "+FIDO.TEST\r")});
  const test::RunResult run = node.run();
  EXPECT_EQ(0x03, run.exit_status) << run.out;  // requests, netmail; no configuration change
  const std::vector<Stored> mail = node.messages();
  ASSERT_EQ(1u, mail.size());
  expect_reply_header(mail[0], "Paul Point", {2, 280, 7, 0}, 1);
  EXPECT_THAT(mail[0].lines(), ElementsAreArray(join({TOP,
                                                      {"Your Tarquel request has been ignored.",
                                                       "It failed because the password you used is invalid."},
                                                      BOTTOM})));
  EXPECT_THAT(node.log(), Contains("+ Password failure from 2:280/7 (`******* -L')"));
  EXPECT_THAT(node.log(), Not(Contains(HasSubstr("Guessed"))));
  EXPECT_THAT(node.log(), Contains(": Killed request message (1)"));
  EXPECT_THAT(node.echo_areas()[0],
              ElementsAre("EchoArea", "FIDO.TEST", "echo/fidotest", "-$", "2:280/1", "8"));
}

TEST(SquishEndToEnd, EmptyBaseDoesNothingAndAMissingBaseStopsTheRun) {
  SquishNode node;
  node.create_base({});
  const std::string data_before = node.sqd();
  test::RunResult run = node.run();
  EXPECT_EQ(0, run.exit_status) << run.out;
  EXPECT_THAT(node.log(), Not(Contains(HasSubstr("Creating reply"))));
  EXPECT_EQ(0u, node.messages().size());
  EXPECT_EQ(0u, node.sqi().size());
  EXPECT_EQ(data_before.substr(0, 24), node.sqd().substr(0, 24));

  // A base that does not exist is not created: the run stops.
  run = node.run({"AUTO", "-N$nobase"});
  EXPECT_EQ(0x80, run.exit_status) << run.out;
  EXPECT_THAT(node.log(), Contains("! Unable to open message area `nobase' (2)"));
  EXPECT_EQ("", test::read_file(node.path("nobase.sqd")));
  EXPECT_THAT(test::list_names(node.path("")), Not(Contains(HasSubstr("nobase"))));
}

// ---- A large base -------------------------------------------------------------------

// 10,000 messages: 9,999 that are no requests (to the sysop, already received, to another
// node), then one request. The request is answered and deleted; nothing else is touched.
TEST(SquishEndToEnd, TenThousandMessagesWithARequestAtTheEnd) {
  SquishNode node;
  std::vector<Arriving> messages;
  for (int i = 1; i < 10000; ++i) {
    Arriving m = to_sysop("Message " + std::to_string(i) + "\r");
    if (i % 1000 == 0) {  // to the program, but answered before
      m.to = "Tarquel";
      m.subject = "Secret";
      m.attributes |= ATTR_RECEIVED;
    } else if (i % 1000 == 1) {  // to the program at another node
      m.to = "Tarquel";
      m.subject = "Secret";
      m.destination = {2, 280, 99, 0};
    }
    messages.push_back(m);
  }
  messages.push_back(from_paul("Secret", "+FIDO.TEST\r"));
  node.create_base(messages);
  const std::string data_before = node.sqd();
  const std::string index_before = node.sqi();
  ASSERT_EQ(120000u, index_before.size());

  const test::RunResult run = node.run();
  EXPECT_EQ(0x0B, run.exit_status) << run.out;
  std::vector<std::string> replies;
  for (const std::string& line : node.log()) {
    if (line.find("Creating reply") != std::string::npos || line.find("Killed") != std::string::npos) {
      replies.push_back(line);
    }
  }
  EXPECT_THAT(replies, ElementsAre(": Creating reply message", ": Killed request message (10000)"));

  const std::vector<Stored> mail = node.messages();
  ASSERT_EQ(10000u, mail.size());
  for (uint32_t i = 0; i < 9999; ++i) {
    ASSERT_EQ(i + 1, mail[i].id);
    ASSERT_EQ(messages[i].attributes, mail[i].header.attributes) << i;
    ASSERT_EQ(0u, mail[i].header.replyList[0]) << i;
    ASSERT_EQ(messages[i].text, mail[i].text) << i;
  }
  const Stored& reply = mail[9999];
  EXPECT_EQ(10001u, reply.id);
  expect_reply_header(reply, "Paul Point", {2, 280, 7, 0}, 10000);
  EXPECT_THAT(reply.lines(),
              ElementsAreArray(join({TOP,
                                     {area_line("FIDO.TEST", "added")},
                                     active_report("2:280/7", {"   FIDO.TEST", "   FIDO.CHAT"}),
                                     BOTTOM})));

  // The files: the first 9,999 index entries as they were, the reply's entry behind them and
  // one zero entry; the frames of the 9,999 messages as they were, except the next link of
  // the last of them, which now names the reply.
  const std::string d = node.sqd();
  const std::string x = node.sqi();
  ASSERT_EQ(120012u, x.size());
  EXPECT_EQ(index_before.substr(0, 9999 * 12), x.substr(0, 9999 * 12));
  const uint32_t reply_frame = u32(x, 9999 * 12);
  EXPECT_EQ(10001u, u32(x, 9999 * 12 + 4));
  EXPECT_EQ(name_hash("Paul Point"), u32(x, 9999 * 12 + 8));
  EXPECT_EQ(std::string(12, '\0'), x.substr(120000));
  EXPECT_EQ(10000u, u32(d, 4));
  EXPECT_EQ(10002u, u32(d, 20));
  EXPECT_EQ(reply_frame, u32(d, 108));
  const uint32_t last_kept = u32(x, 9998 * 12);
  const uint32_t request_frame = u32(index_before, 9999 * 12);
  EXPECT_EQ(request_frame, u32(d, 112));  // the request's frame is the free chain
  EXPECT_EQ(reply_frame, u32(d, last_kept + 4));
  EXPECT_EQ(data_before.substr(256, last_kept + 4 - 256), d.substr(256, last_kept + 4 - 256));
  EXPECT_EQ(data_before.substr(last_kept + 8, request_frame - last_kept - 8),
            d.substr(last_kept + 8, request_frame - last_kept - 8));
  EXPECT_EQ(std::string("\x53\x44\xAE\xAF", 4), d.substr(reply_frame, 4));
  EXPECT_EQ(last_kept, u32(d, reply_frame + 8));
}

}  // namespace

// ---- A base that another program's crash left damaged --------------------------------

// A tosser died while it appended a request: the request's frame is written, indexed and
// linked behind the message before it, but the base header still counts one message. The
// run mends the base before it reads it, says so, and answers the request; CHECK only
// reports it and writes nothing.
TEST(SquishEndToEnd, BaseLeftHalfWrittenIsMendedBeforeTheRun) {
  SquishNode node;
  node.create_base({to_sysop("Personal mail\r"), from_paul("Secret", "+FIDO.TEST\r")});
  {
    std::string d = node.sqd();
    const uint32_t first = u32(d, SQB_FIRST_FRAME);
    putU32(reinterpret_cast<uint8_t*>(d.data()) + SQB_COUNT, 1);
    putU32(reinterpret_cast<uint8_t*>(d.data()) + SQB_HIGH, 1);
    putU32(reinterpret_cast<uint8_t*>(d.data()) + SQB_LAST_FRAME, first);
    test::write_file(node.base() + ".sqd", d);
  }
  const std::string damaged = node.sqd();
  const test::RunResult check = node.run({"CHECK"});
  EXPECT_EQ(1, check.exit_status) << check.out;
  EXPECT_THAT(check.out, HasSubstr("needs mending, which a run does: the message count 1 was set to 2"));
  EXPECT_EQ(damaged, node.sqd());

  const test::RunResult run = node.run();
  EXPECT_EQ(0x0B, run.exit_status) << run.out;
  EXPECT_THAT(node.log(),
              Contains(HasSubstr("+ Netmail base `netmail' mended: the message count 1 was set to 2")));
  EXPECT_EQ("", test::check_base(node.base() + ".sqd", node.base() + ".sqi"));
  const std::vector<Stored> mail = node.messages();
  ASSERT_EQ(2u, mail.size());
  EXPECT_STREQ("Sysop", mail[0].header.toName);
  EXPECT_EQ("Personal mail\r", mail[0].text);
  EXPECT_STREQ("Paul Point", mail[1].header.toName);  // the answer; the request is gone
  EXPECT_THAT(node.echo_areas()[0],
              ElementsAre("EchoArea", "FIDO.TEST", "echo/fidotest", "-$", "1", "7", "8"));
}

// A frame in the middle of the chain is damaged: mending would lose the messages behind it.
// The run stops before it answers anything, says why, and leaves both files as they were.
TEST(SquishEndToEnd, BaseThatCannotBeMendedStopsTheRunUntouched) {
  SquishNode node;
  node.create_base({to_sysop("One\r"), to_sysop("Two\r"), from_paul("Secret", "+FIDO.TEST\r")});
  {
    std::string d = node.sqd();
    const uint32_t second = u32(d, u32(d, SQB_FIRST_FRAME) + SQF_NEXT);
    putU32(reinterpret_cast<uint8_t*>(d.data()) + second, 0x12345678);
    test::write_file(node.base() + ".sqd", d);
  }
  const std::string d = node.sqd(), x = node.sqi();
  const test::RunResult run = node.run();
  EXPECT_EQ(0x80, run.exit_status & 0x80) << run.out;
  EXPECT_THAT(node.log(), Contains(HasSubstr("! Netmail base `netmail' is damaged and was left as it is: the "
                                             "message chain is broken at the frame at")));
  EXPECT_EQ(d, node.sqd());
  EXPECT_EQ(x, node.sqi());
  EXPECT_FALSE(port::file_exists(node.base() + ".tqj"));
}
