#include "reply/reply_writer.h"

#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "base/exit.h"
#include "base/log.h"
#include "base/messages.h"
#include "config/model.h"
#include "msgbase/dates.h"
#include "msgbase/msgbase.h"
#include "port/port.h"
#if !defined(_WIN32)
#include "tests/faulty_file_system.h"  // of the POSIX seam
#endif
#include "tests/test_util.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

NodeAddress addr(uint16_t zone, uint16_t net, uint16_t node, uint16_t point = 0) {
  return NodeAddress{zone, net, node, point};
}

// Little-endian words and NUL-terminated fields of a stored *.MSG header.
unsigned u16(const std::string& bytes, size_t offset) {
  return static_cast<unsigned char>(bytes[offset]) |
         static_cast<unsigned>(static_cast<unsigned char>(bytes[offset + 1])) << 8;
}
std::string text_field(const std::string& bytes, size_t offset, size_t size) {
  const std::string field = bytes.substr(offset, size);
  return field.substr(0, field.find('\0'));
}
void put16(std::string& bytes, size_t offset, unsigned value) {
  bytes[offset] = static_cast<char>(value & 0xff);
  bytes[offset + 1] = static_cast<char>((value >> 8) & 0xff);
}

// A stored message laid out byte by byte: the 190-byte header, then the body as given.
std::string stored_message(const char* from, const char* to, const char* subject, NodeAddress origin,
                           NodeAddress destination, unsigned attributes, unsigned next_reply,
                           const std::string& body) {
  std::string bytes(190, '\0');
  bytes.replace(0, std::strlen(from), from);
  bytes.replace(36, std::strlen(to), to);
  bytes.replace(72, std::strlen(subject), subject);
  bytes.replace(144, 19, "01 Jan 24  10:00:00");
  put16(bytes, 166, destination.node);
  put16(bytes, 168, origin.node);
  put16(bytes, 172, origin.net);
  put16(bytes, 174, destination.net);
  put16(bytes, 186, attributes);
  put16(bytes, 188, next_reply);
  return bytes + body;
}

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

// The control lines a reply gets at the top of its stored body.
std::string kludges(uint32_t serial, const std::string& reply_value = "") {
  std::string lines = "\x01MSGID: 2:280/50 " + hex(serial) + "\r";
  if (!reply_value.empty()) lines += "\x01REPLY: " + reply_value + "\r";
  return lines + "\x01PID: Tarquel 0.36b\r";
}

const char* const REQUEST_BODY = "\x01MSGID: 2:250/12 1a2b3c4d\r\x01PID: Other 1.0\r+MUFFIN\r";
const char* const REQUEST_CONTROL = "\x01MSGID: 2:250/12 1a2b3c4d\x01PID: Other 1.0";

// A *.MSG netmail directory opened through open_netmail, with primary address 2:280/50.
class ReplyTest : public ::testing::Test {
 protected:
  ReplyTest() { start(); }
  ~ReplyTest() override { stop(); }
  void SetUp() override {
    config.AddressList = {addr(2, 280, 50)};
    config.MsgSize = -1;  // as validation leaves it without #MsgSize: no limit
    config.MsgFlag = 0x0101;
    config.FileFlag = 0x0110;
    net_ = dir_.file("net");
    test::make_dir(net_);
  }
  // Drops the writer and the model and starts again from the defaults, as a new run does.
  void restart() {
    stop();
    start();
  }
  void open() {
    config.NetmailPath = net_ + "/";
    config.NetmailType = 1;
    config.sharing_flag = open_netmail(writer());
    ASSERT_NE(writer().netmail_area, nullptr);
  }
  ReplyWriter& writer() { return *writer_; }
  // Message 1: a request from 2:250/12 with a MSGID kludge.
  void lay_out_request() {
    test::write_file(msg_path(1), stored_message("Some One", "Tarquel", "secret", addr(2, 250, 12),
                                                 addr(2, 280, 50), 0x0101, 0, REQUEST_BODY));
  }
  ReplyText* answer(uint32_t in_reply_to, std::string_view control = REQUEST_CONTROL) {
    return create_reply(writer(), addr(2, 250, 12), addr(2, 280, 50), "Some One", in_reply_to, "Re: secret",
                        nullptr, control, 0x0101);
  }
  std::string msg_path(unsigned n) const { return net_ + "/" + std::to_string(n) + ".msg"; }
  std::string msg(unsigned n) const { return test::read_file(msg_path(n)); }
  bool exists(unsigned n) const { return test::exists(msg_path(n)); }

  test::TempDir dir_;
  std::string net_;
  uint16_t exit_flags = 0;
  Config config;

 private:
  // A model at its defaults, exit flags of its own for the fatal stop, and a writer on them.
  void start() {
    set_defaults(config);
    exit_flags = 0;
    use_exit_flags(&exit_flags);
    writer_.emplace(config, exit_flags);
  }
  // The writer goes first (it closes the netmail area), then the log and the fatal stop let go.
  void stop() {
    writer_.reset();
    close_log();
    use_log_settings(nullptr);
    use_exit_flags(nullptr);
    port::forget_written();
  }

  std::optional<ReplyWriter> writer_;
};

// The sender and banner of messages, put together from the name and version, are the texts
// the program has always written.
TEST(ReplyTextsTest, SenderAndBannerAreTheLiteralOnes) {
  EXPECT_STREQ("Tarquel V0.36b", REPLY_SENDER_NAME);
  EXPECT_STREQ("Tarquel V0.36b Echomail Control Utility\r\r", REPLY_BANNER);
}

TEST_F(ReplyTest, WrittenReplyBytesAndLinkOnTheRequest) {
  lay_out_request();
  const std::string request_before = msg(1);
  open();
  const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
  ReplyText* reply = answer(1);
  const uint32_t after = static_cast<uint32_t>(std::time(nullptr));
  const uint32_t serial = reply->serial;
  EXPECT_GE(serial, before);  // the first serial of a run is the time in seconds
  EXPECT_LE(serial, after);
  EXPECT_EQ(reply_printf(reply, "Area %s added\r", "MUFFIN"), 18u);

  testing::internal::CaptureStdout();
  send_reply(reply);
  const std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_EQ(shown, "Msg. to 2:250/12 (2)\n");
  EXPECT_TRUE(exit_flags & EXIT_NETMAIL);

  const std::string bytes = msg(2);
  ASSERT_GE(bytes.size(), 190u);
  EXPECT_EQ(text_field(bytes, 0, 36), "Tarquel V0.36b");
  EXPECT_EQ(text_field(bytes, 36, 36), "Some One");
  EXPECT_EQ(text_field(bytes, 72, 72), "Re: secret");
  const std::string date = text_field(bytes, 144, 20);
  EXPECT_TRUE(std::regex_match(date, std::regex("[0-3][0-9] [A-Z][a-z][a-z] [0-9][0-9]  "
                                                "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]")))
      << date;
  EXPECT_EQ(u16(bytes, 164), 0u);   // no origin point
  EXPECT_EQ(u16(bytes, 166), 12u);  // destination node
  EXPECT_EQ(u16(bytes, 168), 50u);  // origin node
  EXPECT_EQ(u16(bytes, 170), 0u);
  EXPECT_EQ(u16(bytes, 172), 280u);  // origin net
  EXPECT_EQ(u16(bytes, 174), 250u);  // destination net
  // Written and arrived stamps are the same, and the stamp's day is the date text's day.
  EXPECT_EQ(bytes.substr(176, 4), bytes.substr(180, 4));
  EXPECT_EQ(u16(bytes, 176) & 0x1F, static_cast<unsigned>(std::stoi(date.substr(0, 2))));
  EXPECT_EQ(u16(bytes, 184), 1u);  // reply to
  EXPECT_EQ(u16(bytes, 186), 0x0101u);
  EXPECT_EQ(u16(bytes, 188), 0u);
  // MSGID, REPLY (the answered MSGID up to its next 0x01), PID, then the text; no NUL.
  EXPECT_EQ(bytes.substr(190), kludges(serial, "2:250/12 1a2b3c4d") + "Area MUFFIN added\r");

  // The request now names the reply and is marked received; its body is untouched.
  const std::string request = msg(1);
  EXPECT_EQ(u16(request, 188), 2u);
  EXPECT_EQ(u16(request, 186), 0x0101u | ATTR_RECEIVED);
  EXPECT_EQ(request.substr(190), request_before.substr(190));
  EXPECT_EQ(request.substr(0, 176), request_before.substr(0, 176));
  EXPECT_EQ(u16(request, 184), 0u);
}

TEST_F(ReplyTest, ReplyKludgeComesOnlyFromAnAnsweredMsgid) {
  open();
  const struct {
    std::string control;
    std::string reply_value;  // empty: no REPLY kludge
  } cases[] = {
      {"", ""},                      // answers nothing: MSGID and PID only
      {"\x01PID: Other 1.0", ""},    // no MSGID to answer
      {"\x01msgid: 1:2/3 abc", ""},  // the search is case-sensitive
      {"\x01MSGID: 1:2/3 abc\x01PID: x 1", "1:2/3 abc"},
      {"\x01"
       "AREA:NETMAIL\x01MSGID: 1:2/3 abc",
       "1:2/3 abc"},
      {"\x01MSGID: 1:2/3 abc", "1:2/3 abc"},             // up to the end of the text
      {"\x01MSGID: 1:2/3 abc\rAREA:X\nY", "1:2/3 abc"},  // a kludge value is one line
  };
  unsigned number = 1;  // the replies are 2.msg, 3.msg, ...: message 1 is left to the tosser
  for (const auto& c : cases) {
    ReplyText* reply = answer(0, c.control);
    const uint32_t serial = reply->serial;
    send_reply(reply);
    const std::string bytes = msg(++number);
    EXPECT_EQ(bytes.substr(190), kludges(serial, c.reply_value)) << number;
    EXPECT_EQ(u16(bytes, 184), 0u);
  }
}

TEST_F(ReplyTest, RequestWithAllReplySlotsTakenIsStillMarkedReceived) {
  open();
  // The request's header written through the library with every slot of replyList taken.
  MessageHeader header;
  std::strcpy(header.fromName, "Some One");
  std::strcpy(header.toName, "Tarquel");
  std::strcpy(header.subject, "secret");
  header.origin = to_net_address(addr(2, 250, 12));
  header.destination = to_net_address(addr(2, 280, 50));
  header.attributes = ATTR_PRIVATE | ATTR_LOCAL;
  for (uint32_t i = 0; i < MSG_REPLY_SLOTS; ++i) header.replyList[i] = 11 + i;
  MessageHandle* request = openMessage(writer().netmail_area, MSG_CREATE, 0);
  ASSERT_NE(request, nullptr);
  const std::string text = "+MUFFIN\r";
  ASSERT_EQ(writeMessage(request, 0, &header, text.data(), static_cast<uint32_t>(text.size()),
                         static_cast<uint32_t>(text.size()), 0, nullptr),
            0);
  ASSERT_EQ(closeMessage(request), 0);
  const std::string before = msg(2);  // a new message never takes number 1
  ASSERT_EQ(u16(before, 188), 11u);   // the stored form keeps the first slot

  send_reply(answer(2, ""));
  const std::string after = msg(2);
  EXPECT_EQ(u16(after, 188), 11u);  // the list stays as it was
  EXPECT_EQ(u16(after, 186), 0x0101u | ATTR_RECEIVED);
  EXPECT_EQ(after.substr(190), before.substr(190));
  EXPECT_EQ(u16(msg(3), 184), 2u);
}

TEST_F(ReplyTest, AnswerToAMissingMessageStaysWrittenWithoutLink) {
  testing::internal::CaptureStdout();
  open();
  send_reply(answer(99, ""));
  const std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_EQ(shown, std::string(config.sharing_flag ? "Multitasking environment\n" : "") +
                       "Msg. to 2:250/12 (2)\nUnable to replylink original message\n");
  EXPECT_TRUE(exists(2));
  EXPECT_FALSE(exists(1));
}

TEST_F(ReplyTest, SplitAtMsgSizeWritesThePartOnceItIsKnownWhatFollows) {
  lay_out_request();
  open();
  config.MsgSize = 1 * 1024 - 20;  // #MsgSize 1
  ReplyText* reply = answer(1);
  const uint32_t serial = reply->serial;
  // 1,100 characters in one piece cross the limit of 1,004 at once.
  EXPECT_EQ(reply_printf(reply, "%s", std::string(1100, 'x').c_str()), 26u);
  EXPECT_TRUE(reply->continuation_only);
  EXPECT_EQ(reply->text_length, 26u);
  EXPECT_EQ(reply->text.view(), "...from previous message.\r");
  EXPECT_EQ(reply->serial, serial + 1);
  // Whether the part split off is continued is not known yet: it waits.
  EXPECT_FALSE(exists(2));

  // Sending right after the split drops the 26-character tail, and the part before it is
  // the whole message: it ends without the "Continued" line.
  send_reply(reply);
  const std::string part = msg(2);
  const std::string head = kludges(serial, "2:250/12 1a2b3c4d");
  ASSERT_EQ(part.size(), 190 + head.size() + 1100);
  EXPECT_EQ(part.substr(190), head + std::string(1100, 'x'));
  EXPECT_EQ(u16(part, 184), 1u);
  EXPECT_FALSE(exists(3));
  EXPECT_EQ(u16(msg(1), 188), 2u);
  EXPECT_EQ(u16(msg(1), 186) & ATTR_RECEIVED, ATTR_RECEIVED);
}

// The last part of a split reply: a part that would hold only the continuation line is not
// written, and the part before it then ends without the "Continued" line; one character
// more, and the last part is written and the part before it is continued; one less, and
// nothing is split. Messages written meanwhile keep their place after the parts split off
// before them.
TEST_F(ReplyTest, PartBeforeADroppedLastPartIsNotContinued) {
  const std::string a(1004, 'a'), d(1004, 'd');
  const std::string continued = "\r\rContinued...\r", from = "...from previous message.\r";
  struct Case {
    const char* what;
    std::vector<std::string> pieces;  // "ATTACH": a file-attach message is written there
    // The messages written, 2.msg on: the serial after the reply's first, and the body (empty
    // for the file-attach message).
    std::vector<std::pair<uint32_t, std::string>> written;
  };
  const std::vector<Case> cases = {
      {"at the limit", {a}, {{0, a}}},
      {"one over the limit", {a, "b"}, {{0, a + "b"}}},
      // The "Continued" line taken off parts of other lengths: across the 1,024th character,
      // and wholly behind it.
      {"the line across character 1024", {std::string(1020, 'x')}, {{0, std::string(1020, 'x')}}},
      {"the line behind character 1024", {std::string(1023, 'y')}, {{0, std::string(1023, 'y')}}},
      {"one more after the split", {a, "b", "c"}, {{0, a + "b" + continued}, {1, from + "c"}}},
      {"an empty piece after the split", {a, "b", ""}, {{0, a + "b" + continued}, {1, from}}},
      {"a second split at the end", {a, "b", d}, {{0, a + "b" + continued}, {1, from + d}}},
      {"a second split and one more",
       {a, "b", d, "e"},
       {{0, a + "b" + continued}, {1, from + d + continued}, {2, from + "e"}}},
      {"a message written after the split",
       {a, "b", "ATTACH", "c"},
       {{0, a + "b" + continued}, {2, ""}, {1, from + "c"}}},
  };
  UserEntry user;
  user.addresses = {addr(2, 280, 7)};
  user.name = "Point Seven";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restart();
    std::filesystem::remove_all(net_);
    test::make_dir(net_);
    config.AddressList = {addr(2, 280, 50)};
    config.FileFlag = 0x0110;
    open();
    config.MsgSize = 1004;
    ReplyText* reply = answer(0, "");
    const uint32_t serial = reply->serial;
    for (const std::string& piece : c.pieces) {
      if (piece == "ATTACH") send_file_attach(writer(), user, addr(2, 280, 50), "list.zip");
      else reply_append(reply, piece);
    }
    send_reply(reply);
    for (size_t i = 0; i < c.written.size(); ++i) {
      const auto& [serial_after, text] = c.written[i];
      const std::string bytes = msg(static_cast<unsigned>(i + 2));
      EXPECT_EQ(text.empty() ? "list.zip" : "Re: secret", text_field(bytes, 72, 72)) << "message " << i + 2;
      EXPECT_EQ(kludges(serial + serial_after) + text, bytes.substr(std::min<size_t>(190, bytes.size())))
          << "message " << i + 2;
    }
    EXPECT_FALSE(exists(static_cast<unsigned>(c.written.size() + 2)));
  }
}

TEST_F(ReplyTest, PartsAfterASplitCarryTheSameHeaderAndTheNextSerial) {
  lay_out_request();
  open();
  config.MsgSize = 1004;
  ReplyText* reply = answer(1);
  const uint32_t serial = reply->serial;
  // A limit is crossed only by a length above it: 1,004 characters stay in the part.
  EXPECT_EQ(reply_printf(reply, "%s", std::string(1004, 'a').c_str()), 1004u);
  EXPECT_EQ(reply_printf(reply, "%s", ""), 1004u);
  EXPECT_FALSE(exists(2));
  EXPECT_EQ(reply_printf(reply, "b"), 26u);
  // An empty piece after the split keeps the continuation line from being dropped.
  EXPECT_EQ(reply_printf(reply, "%s", ""), 26u);
  EXPECT_FALSE(reply->continuation_only);
  EXPECT_EQ(reply_printf(reply, "tail\r"), 31u);
  send_reply(reply);

  const std::string first = msg(2), second = msg(3);
  EXPECT_EQ(first.substr(190),
            kludges(serial, "2:250/12 1a2b3c4d") + std::string(1004, 'a') + "b\r\rContinued...\r");
  EXPECT_EQ(second.substr(190),
            kludges(serial + 1, "2:250/12 1a2b3c4d") + "...from previous message.\rtail\r");
  EXPECT_EQ(first.substr(0, 144), second.substr(0, 144));    // names and subject
  EXPECT_EQ(first.substr(164, 12), second.substr(164, 12));  // addresses
  EXPECT_EQ(first.substr(184, 4), second.substr(184, 4));    // reply to, attributes
  EXPECT_FALSE(exists(4));
}

// A report's area line goes in as its text and then its "\r", so the split falls between them
// when the text reaches the limit: the one-step appends (a marked line, a line with a head, and
// the lines of a ReplyLines written straight into the part) give the same messages, whatever
// the limit, as the two appends. Lines of every length, from none to beyond the limit and the
// formatting buffer, with other appends between the runs of lines and within some of them,
// from a fixed seed.
TEST_F(ReplyTest, LinesSplitWhereTheirTwoAppendsWould) {
  std::mt19937 random(2027);
  const std::vector<int32_t> limits = {1, 10, 25, 26, 27, 30, 41, 42, 43, 60, 75, 120, 400, 3000, -1};
  for (const int32_t limit : limits) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    // The script: runs of lines (head, text), each run closed by a formatted append.
    struct Line {
      std::string head;
      std::string text;
    };
    std::vector<std::vector<Line>> runs(12);
    for (std::vector<Line>& run : runs) {
      const int count = static_cast<int>(random() % 40);
      for (int i = 0; i < count; ++i) {
        const size_t size = random() % 8 == 0 ? random() % 2500 : random() % 40;
        std::string text(size, 'a');
        for (char& c : text) c = static_cast<char>('A' + random() % 26);
        const unsigned kind = random() % 3;
        run.push_back({kind == 0 ? "*" : kind == 1 ? "   " : "", text});
      }
    }
    std::vector<std::string> bodies[4];
    for (int way = 0; way < 4; ++way) {
      restart();
      std::filesystem::remove_all(net_);
      test::make_dir(net_);
      config.AddressList = {addr(2, 280, 50)};
      open();
      config.MsgSize = limit;
      ReplyText* reply = answer(0, "");
      for (size_t r = 0; r < runs.size(); ++r) {
        {
          ReplyLines lines(reply);
          for (size_t l = 0; l < runs[r].size(); ++l) {
            const Line& line = runs[r][l];
            // Halfway through a run, an append of another kind, once the lines so far are
            // counted: the lines after it go on from where it ends.
            if (l == runs[r].size() / 2 && r % 2 == 1) {
              if (way >= 2) lines.finish();
              reply_printf(reply, "Halfway %u\r", static_cast<unsigned>(r));
            }
            if (way == 0) {
              reply_append(reply, line.head + line.text);
              reply_append(reply, "\r");
            } else if (way == 1 && line.head.size() == 1) {
              reply_append_marked_line(reply, line.head[0], line.text);
            } else if (way == 1) {
              reply_append_line(reply, line.head, line.text);
            } else if (way == 2 && line.head.size() == 1) {
              lines.add(line.head[0], line.text);
            } else {
              lines.add(line.head, line.text);
            }
          }
        }
        reply_printf(reply, "Total: %u\r", static_cast<unsigned>(r));
      }
      send_reply(reply);
      for (unsigned n = 2; exists(n); ++n) {
        const std::string stored = msg(n);
        bodies[way].push_back(stored.substr(stored.find("\x01PID: " TARQUEL_PID "\r")));
      }
      close_netmail(writer());
    }
    if (limit > 0 && limit < 400) {
      EXPECT_GT(bodies[0].size(), 2u);  // the limit splits the reply
    }
    for (int way = 1; way < 4; ++way) EXPECT_EQ(bodies[0], bodies[way]) << "way " << way;
  }
}

// Where a part ends with a small MsgSize: the piece that crosses the limit stays whole in the
// part, which ends in the "Continued" line; its line end opens the next part, after the line
// that says where it continues from.
TEST_F(ReplyTest, PartBoundariesOfReportLines) {
  open();
  config.MsgSize = 40;
  ReplyText* reply = answer(0, "");
  const uint32_t serial = reply->serial;
  reply_printf(reply, "Areas\r");
  {
    ReplyLines lines(reply);
    lines.add(' ', "FIDO.ONE");
    lines.add('*', "OTHER.PASS");
    lines.add("   ", "LONG.TAG.NAME");  // 41 with the head: crosses the limit
    lines.add(' ', "X");
  }
  send_reply(reply);
  EXPECT_EQ(msg(2).substr(190),
            kludges(serial) + "Areas\r FIDO.ONE\r*OTHER.PASS\r   LONG.TAG.NAME\r\rContinued...\r");
  EXPECT_EQ(msg(3).substr(190), kludges(serial + 1) + "...from previous message.\r\r X\r");
  EXPECT_FALSE(exists(4));
}

TEST_F(ReplyTest, LimitBelowTheContinuationLineSplitsOnlyOnce) {
  open();
  config.MsgSize = 10;
  ReplyText* reply = answer(0, "");
  const uint32_t serial = reply->serial;
  EXPECT_EQ(reply_printf(reply, "eleven char"), 26u);
  EXPECT_TRUE(reply->continuation_only);
  send_reply(reply);
  EXPECT_EQ(msg(2).substr(190), kludges(serial) + "eleven char");  // nothing followed it
  EXPECT_FALSE(exists(3));
}

TEST_F(ReplyTest, PartTextIsEveryPieceInOrder) {
  open();
  ReplyText* reply = answer(0, "");
  reply_printf(reply, "%s", std::string(1023, 'a').c_str());
  EXPECT_EQ(reply_printf(reply, "b"), 1024u);
  EXPECT_EQ(reply->text.view(), std::string(1023, 'a') + "b");
  discard_reply_text(reply);
  EXPECT_EQ(reply->text_length, 0u);
  EXPECT_EQ(reply->text.view(), "");

  // A piece of 2,047 characters, and one longer than the formatting buffer, appended whole.
  for (const size_t n : {size_t{2047}, size_t{5000}}) {
    std::string piece(n, 'z');
    piece[0] = '<';
    piece[n - 1] = '>';
    EXPECT_EQ(reply_printf(reply, "%s", piece.c_str()), n);
    EXPECT_EQ(reply->text.view(), piece);
    discard_reply_text(reply);
  }
  // A discarded part can still be appended to and sent.
  reply_printf(reply, "after\r");
  const uint32_t serial = reply->serial;
  send_reply(reply);
  EXPECT_EQ(msg(2).substr(190), kludges(serial) + "after\r");
}

TEST_F(ReplyTest, WithoutMsgSizeAReplyIsNeverSplit) {
  open();
  ReplyText* reply = answer(0, "");
  const std::string line(200, 'l');
  for (int i = 0; i < 2000; ++i) reply_printf(reply, "%s\r", line.c_str());
  EXPECT_EQ(reply->text_length, 2000u * 201u);
  send_reply(reply);
  EXPECT_EQ(msg(2).size(), 190 + kludges(writer().msgid_serial).size() + 2000u * 201u);
  EXPECT_FALSE(exists(3));
}

#if !defined(_WIN32)  // the fault double is of the POSIX seam
// Each message, a long one and every part of a split one, reaches the netmail area in one
// write: header, control lines and the whole text.
TEST_F(ReplyTest, EachMessageIsWrittenInOneWrite) {
  open();
  const std::string line(99, 'l');
  std::string long_text;
  for (int i = 0; i < 500; ++i) long_text += line + "\r";
  test::FaultyFileSystem fs;
  ReplyText* reply = answer(0, "");
  const uint32_t serial = reply->serial;
  reply_append(reply, long_text);
  send_reply(reply);

  config.MsgSize = 1004;
  ReplyText* split = answer(0, "");
  for (int i = 0; i < 25; ++i) reply_append(split, line + "\r");
  send_reply(split);

  std::map<std::string, int> writes, opens;
  for (const test::RecordedCall& call : fs.calls_of(test::CALL_WRITE)) ++writes[call.path];
  for (const test::RecordedCall& call : fs.calls_of(test::CALL_OPEN)) ++opens[call.path];
  EXPECT_EQ(msg(2).substr(190), kludges(serial) + long_text);
  for (unsigned n = 2; n <= 5; ++n) {
    EXPECT_EQ(1, writes[msg_path(n)]) << n;
    EXPECT_EQ(1, opens[msg_path(n)]) << n;
  }
  // 11 lines in the first part, 10 in the second, the last 4 in the third.
  std::string last = "...from previous message.\r";
  for (int i = 0; i < 4; ++i) last += line + "\r";
  EXPECT_EQ(msg(5).substr(190), kludges(serial + 3) + last);
  EXPECT_FALSE(exists(6));
}
#endif

TEST_F(ReplyTest, SerialsRiseByOneAcrossRepliesAndParts) {
  open();
  UserEntry user;
  user.addresses = {addr(2, 280, 7, 1), addr(2, 280, 8)};
  user.name = "Point Seven";
  const std::optional<NodeAddress> origin = addr(2, 280, 50);
  config.MsgSize = 1004;

  ReplyText* first = answer(0, "");
  const uint32_t serial = first->serial;
  // A file-attach message written while the answer is still being composed.
  send_file_attach(writer(), user, origin, "/files/nodelist.zip");
  reply_printf(first, "%s", std::string(1010, 'q').c_str());  // a part split off
  ReplyText* second = answer(0, "");
  EXPECT_EQ(second->serial, serial + 3);
  send_reply(second);
  send_reply(first);

  // 2: the attachment, 3: the split-off part, 4: the second reply. Nothing else.
  const std::string attach = msg(2);
  EXPECT_EQ(attach.substr(190),
            "\x01TOPT 1\r\x01MSGID: 2:280/50 " + hex(serial + 1) + "\r\x01PID: Tarquel 0.36b\r")
      << "an empty body: only the control lines";
  EXPECT_EQ(text_field(attach, 72, 72), "/files/nodelist.zip");
  EXPECT_EQ(text_field(attach, 36, 36), "Point Seven");
  EXPECT_EQ(text_field(attach, 0, 36), "Tarquel V0.36b");
  EXPECT_EQ(u16(attach, 186), 0x0110u);
  EXPECT_EQ(u16(attach, 166), 7u);
  EXPECT_THAT(msg(3).substr(190), testing::StartsWith(kludges(serial)));
  EXPECT_EQ(msg(4).substr(190), kludges(serial + 3));
  EXPECT_FALSE(exists(5));
  EXPECT_FALSE(exists(1));
}

TEST_F(ReplyTest, IncludeMissingFileLogsAndAddsNothingOfIt) {
  open();
  config.Header = dir_.file("nothere.txt");
  testing::internal::CaptureStdout();
  ReplyText* note = begin_changes_note(writer(), addr(2, 280, 1), "Sysop One", std::nullopt);
  const std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_EQ(shown, "Unable to open header file `" + dir_.file("nothere.txt") + "'\n" + "System error on `" +
                       dir_.file("nothere.txt") + "': No such file or directory\n");
  // Only the banner reached the note; no "\r\r" follows it.
  EXPECT_EQ(note->text_length, 41u);
  EXPECT_EQ(note->text.view(), "Tarquel V0.36b Echomail Control Utility\r\r");
  EXPECT_EQ(reply_include(note, nullptr, dir_.file("nothere.txt").c_str(), TXT_NO_TRAILER_FILE), 1);
  EXPECT_EQ(reply_include(note, nullptr, nullptr, TXT_NO_TRAILER_FILE), 0);
  EXPECT_EQ(note->text_length, 41u);
  const uint32_t serial = note->serial;
  send_reply(note);
  const std::string bytes = msg(2);
  EXPECT_EQ(text_field(bytes, 72, 72), "Changes to echomail");
  EXPECT_EQ(text_field(bytes, 36, 36), "Sysop One");
  EXPECT_EQ(u16(bytes, 186), 0x0101u);
  EXPECT_EQ(bytes.substr(190), kludges(serial) + "Tarquel V0.36b Echomail Control Utility\r\r");
}

TEST_F(ReplyTest, IncludeTurnsLineEndsIntoCrAndExpandsTabs) {
  open();
  const std::string tabs_only(300, '\t');  // 2,400 columns expanded: kept unexpanded
  test::write_file(dir_.file("header.txt"), "a\tb\r\n\tc\n1234567\tx\n12345678\ty\n" + tabs_only +
                                                std::string("\nnul\0byte\nlast line", 20));
  ReplyText* reply = answer(0, "");
  EXPECT_EQ(reply_include(reply, "Banner\r", dir_.file("header.txt").c_str(), TXT_NO_HEADER_FILE), 0);
  EXPECT_EQ(reply->text.view(), "Banner\ra       b\r        c\r1234567 x\r12345678        y\r" + tabs_only +
                                    "\rnulbyte\rlast line\r\r");
  send_reply(reply);
}

// The screen echo goes to stderr in the dying child, where the death test reads it.
#define SCREEN_TO_STDERR() test::screen_to_stderr()

#if !defined(_WIN32)  // the fault double is of the POSIX seam
// A header, trailer or help text that cannot be read to its end is not sent cut short as if it
// were whole: whichever read fails, the run stops naming the file and the reason, and the
// message it was for is not written.
TEST_F(ReplyTest, IncludedFileThatCannotBeReadWholeStopsTheRun) {
  open();
  std::string text;
  for (int i = 0; i < 300; ++i) text += "Line " + std::to_string(i) + " of the header text\n";
  const std::string file = dir_.file("header.txt");
  test::write_file(file, text);
  int reads = 0;
  {
    test::FaultyFileSystem fs;
    ReplyText* reply = answer(0, "");
    ASSERT_EQ(0, reply_include(reply, "Banner\r", file.c_str(), TXT_NO_HEADER_FILE));
    discard_reply_text(reply);
    delete reply;
    for (const test::RecordedCall& call : fs.calls_of(test::CALL_READ)) reads += call.path == file;
  }
  ASSERT_GE(reads, 3);
  const struct {
    int index;
    const char* kind;
  } kinds[] = {{TXT_NO_HEADER_FILE, "header file"},
               {TXT_NO_TRAILER_FILE, "trailer file"},
               {TXT_NO_HELP_FILE, "help text file"}};
  for (const auto& kind : kinds) {
    for (int skip = 0; skip < reads; ++skip) {
      EXPECT_EXIT(
          {
            SCREEN_TO_STDERR();
            test::FaultyFileSystem fs;
            fs.fail(test::CALL_READ, EIO, "header.txt", skip);
            ReplyText* reply = answer(0, "");
            reply_include(reply, nullptr, file.c_str(), kind.index);
            send_reply(reply);
            std::exit(0);
          },
          ::testing::ExitedWithCode(128),
          "^Unable to read " + std::string(kind.kind) + " `" + file + "'\nSystem error on `" + file +
              "': Input/output error\nEnd, Tarquel V0\\.36b \\(128\\)\n$")
          << kind.kind << ", read " << skip;
    }
  }
  EXPECT_FALSE(exists(2));
}
#endif

TEST_F(ReplyTest, AppendingToNoReplyIsProgramErrorOne) {
  EXPECT_EXIT(
      {
        SCREEN_TO_STDERR();
        reply_printf(nullptr, "x");
      },
      ::testing::ExitedWithCode(128), "Program error 001 - please report to author\n");
}

TEST_F(ReplyTest, MissingNetmailAreaStopsTheRun) {
  config.NetmailPath = dir_.file("absent") + "/";
  config.NetmailType = 1;
  EXPECT_EXIT(
      {
        SCREEN_TO_STDERR();
        open_netmail(writer());
      },
      ::testing::ExitedWithCode(128),
      "Additional information for report \\(see below\\): 5\n"
      "Unable to open message area `.*/absent/' \\(1\\)\n");
}

#if !defined(_WIN32)  // a limit of the file size (setrlimit)
// In the dying child: files may grow to 189 bytes only, so the 190-byte header of the reply
// comes up short. (The death test's capture of stderr is a file too; what is shown stays
// below that size.)
void send_with_file_size_limit(ReplyText* reply) {
  SCREEN_TO_STDERR();
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit;
  limit.rlim_cur = limit.rlim_max = 189;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  reply_printf(reply, "text\r");
  send_reply(reply);
  std::exit(0);
}

TEST_F(ReplyTest, ReplyThatCannotBeWrittenStopsBeforeTheRequestIsMarked) {
  lay_out_request();
  const std::string request_before = msg(1);
  open();
  // Nothing was written into the netmail area: the exit status does not claim it.
  EXPECT_EXIT(send_with_file_size_limit(answer(1)), ::testing::ExitedWithCode(128),
              "Additional information for report \\(see below\\): 4\n"
              "Unable to create reply message\n"
              "System error on `.*/net/': File too large\n"
              "End, Tarquel V0.36b \\(128\\)\n");
  EXPECT_EQ(msg(1), request_before);  // not marked received, no link
  EXPECT_FALSE(exists(2));            // and no part of the reply is left behind
}
#endif

}  // namespace
