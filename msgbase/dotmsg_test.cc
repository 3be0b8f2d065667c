// The *.MSG driver on real directories: files laid out by hand the way other programs write
// them, and the bytes this driver writes checked at their offsets.
#include "msgbase/dotmsg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "msgbase/dates.h"
#include "msgbase/msgbase.h"
#include "port/port.h"
#if !defined(_WIN32)
#include "tests/faulty_file_system.h"  // of the POSIX seam
#endif
#include "tests/test_util.h"

namespace {

using ::testing::ElementsAre;

uint16_t le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}
void setLe16(std::string* b, size_t at, uint16_t v) {
  (*b)[at] = static_cast<char>(v & 0xFF);
  (*b)[at + 1] = static_cast<char>(v >> 8);
}

// A stored-message header as another program lays it out, field by field.
struct Stored {
  std::string from = "Ann Sender";
  std::string to = "Tarquel";
  std::string subject = "secret";
  std::string date = "05 Mar 92  14:03:58";
  uint16_t timesRead = 0, destNode = 42, origNode = 330, cost = 0, origNet = 201, destNet = 105;
  uint16_t writtenDate = 0x1865, writtenTime = 0x707D, arrivedDate = 0x1865, arrivedTime = 0x707D;
  uint16_t replyTo = 0, attribute = 0, nextReply = 0;

  std::string bytes() const {
    std::string b(190, '\0');
    b.replace(0, from.size(), from);  // the texts may carry bytes behind their NUL
    b.replace(36, to.size(), to);
    b.replace(72, subject.size(), subject);
    b.replace(144, date.size(), date);
    const uint16_t words[] = {timesRead, destNode,    origNode,    cost,        origNet,
                              destNet,   writtenDate, writtenTime, arrivedDate, arrivedTime,
                              replyTo,   attribute,   nextReply};
    for (size_t i = 0; i < 13; ++i) setLe16(&b, 164 + 2 * i, words[i]);
    return b;
  }
};

class DotMsgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LibraryInit init;
    init.defaultZone = 2;
    openLibrary(&init);
  }
  void TearDown() override {
    if (area_ != nullptr) {
      EXPECT_EQ(0, closeArea(area_));
    }
    closeLibrary();
  }

  void put(const std::string& name, const std::string& bytes) { test::write_file(dir_.file(name), bytes); }
  std::string bytesOf(const std::string& name) { return test::read_file(dir_.file(name)); }
  AreaHandle* open(uint16_t type = AREA_DOTMSG) {
    area_ = openArea(dir_.path(), AREA_OPEN_EXISTING, type);
    EXPECT_NE(nullptr, area_) << msgbaseError;
    return area_;
  }
  void reopen(uint16_t type = AREA_DOTMSG) {
    ASSERT_EQ(0, closeArea(area_));
    area_ = nullptr;
    open(type);
  }
  std::vector<uint32_t> numbers() {
    std::vector<uint32_t> list;
    for (uint32_t n = idToNumber(area_, 0, ID_AT_OR_ABOVE); n != 0;
         n = idToNumber(area_, n + 1, ID_AT_OR_ABOVE)) {
      list.push_back(n);
    }
    return list;
  }
  // Reads the whole message: header, text and control string.
  struct Read {
    MessageHeader header;
    std::string text;
    std::string control;
  };
  Read readAll(uint32_t number) {
    Read r;
    MessageHandle* msg = openMessage(area_, MSG_READ, number);
    EXPECT_NE(nullptr, msg) << number;
    if (msg == nullptr) return r;
    const uint32_t length = textLength(msg);
    const uint32_t clen = controlLength(msg);
    std::vector<char> text(length + 1), control(clen + 1);
    const int32_t got = readMessage(msg, &r.header, 0, length, text.data(), clen, control.data());
    EXPECT_EQ(static_cast<int32_t>(length), got);
    r.text.assign(text.data(), got > 0 ? got : 0);
    r.control = control.data();
    EXPECT_EQ(0, closeMessage(msg));
    return r;
  }
  MessageHeader netmailHeader() {
    MessageHeader h;
    h.attributes = ATTR_PRIVATE | ATTR_LOCAL | 0x00070000;  // upper bits are dropped
    std::strcpy(h.fromName, "Tarquel");
    std::strcpy(h.toName, "Bob Sysop");
    std::strcpy(h.subject, "Re: links");
    h.origin = {2, 201, 330, 7};
    h.destination = {1, 105, 42, 0};
    h.writtenStamp = makeStamp(5, 3, 12, 14, 3, 29);
    h.arrivedStamp = makeStamp(6, 3, 12, 1, 2, 3);
    h.inReplyTo = 0x10011;  // kept in 16 bits
    h.replyList[0] = 9;
    return h;
  }

  test::TempDir dir_;
  AreaHandle* area_ = nullptr;
};

TEST_F(DotMsgTest, ScanListsMessageFilesInOrder) {
  const std::string message = Stored{}.bytes();
  put("1.MSG", message);
  put("5.msg", message);
  put("3.Msg", message);
  put("9.MSG", std::string(100, 'x'));  // too short to be a message
  put("0.msg", message);                // no message 0
  put("readme.msg", message);           // no number
  put("70000.msg", message);            // beyond 16 bits
  put("4.txt", message);
  ASSERT_TRUE(test::make_dir(dir_.file("8.msg")));
  open();
  EXPECT_EQ(3u, area_->messageCount);
  EXPECT_EQ(5u, area_->highMessage);
  EXPECT_THAT(numbers(), ElementsAre(1, 3, 5));
  EXPECT_EQ(0xFFFFFFFFu, area_->highWater);  // not read yet

  // Stepping through the list, upper-case names included.
  MessageHandle* msg = openMessage(area_, MSG_READ, 3);
  ASSERT_NE(nullptr, msg);
  EXPECT_EQ(3u, area_->currentMessage);
  EXPECT_EQ(0, closeMessage(msg));
  msg = openMessage(area_, MSG_READ, NUM_NEXT);
  ASSERT_NE(nullptr, msg);
  EXPECT_EQ(5u, area_->currentMessage);
  EXPECT_EQ(0, closeMessage(msg));
  EXPECT_EQ(nullptr, openMessage(area_, MSG_READ, NUM_NEXT));
  EXPECT_EQ(MBE_NOT_FOUND, msgbaseError);
  EXPECT_EQ(5u, area_->currentMessage);
  msg = openMessage(area_, MSG_READ, NUM_CURRENT);
  ASSERT_NE(nullptr, msg);
  EXPECT_EQ(0, closeMessage(msg));
  msg = openMessage(area_, MSG_READ, 3);
  ASSERT_NE(nullptr, msg);
  EXPECT_EQ(0, closeMessage(msg));
  msg = openMessage(area_, MSG_READ, NUM_PREVIOUS);
  ASSERT_NE(nullptr, msg);
  EXPECT_EQ(1u, area_->currentMessage);
  EXPECT_EQ(0, closeMessage(msg));
  EXPECT_EQ(nullptr, openMessage(area_, MSG_READ, NUM_PREVIOUS));
  EXPECT_EQ(MBE_NOT_FOUND, msgbaseError);

  // Numbers that name no message.
  for (uint32_t n : {0u, 2u, 9u, 70000u}) {
    EXPECT_EQ(nullptr, openMessage(area_, MSG_READWRITE, n)) << n;
    EXPECT_EQ(MBE_NOT_FOUND, msgbaseError) << n;
  }
  EXPECT_EQ(nullptr, openMessage(area_, 4, 1));
  EXPECT_EQ(MBE_BAD_ARGUMENT, msgbaseError);
}

TEST_F(DotMsgTest, NumbersAreIdentifiers) {
  const std::string message = Stored{}.bytes();
  for (const char* name : {"3.msg", "7.msg", "12.msg"}) put(name, message);
  open();
  const struct {
    uint32_t id;
    uint16_t mode;
    uint32_t number;
  } cases[] = {
      {8, ID_AT_OR_BELOW, 7},
      {8, ID_AT_OR_ABOVE, 12},
      {8, ID_EXACT, 0},
      {7, ID_EXACT, 7},
      {7, ID_AT_OR_BELOW, 7},
      {7, ID_AT_OR_ABOVE, 7},
      {2, ID_AT_OR_BELOW, 0},
      {13, ID_AT_OR_ABOVE, 0},
      {13, ID_AT_OR_BELOW, 12},
      {0, ID_AT_OR_ABOVE, 3},
      {0, ID_EXACT, 0},
      // Numbers live in 16 bits: 65543 is not message 7.
      {65536 + 7, ID_EXACT, 0},
      {65536 + 7, ID_AT_OR_ABOVE, 0},
      {65536 + 7, ID_AT_OR_BELOW, 12},
  };
  for (const auto& c : cases) {
    msgbaseError = MBE_OK;
    EXPECT_EQ(c.number, idToNumber(area_, c.id, c.mode)) << c.id << " " << c.mode;
    EXPECT_EQ(c.number == 0 ? MBE_NOT_FOUND : MBE_OK, msgbaseError) << c.id << " " << c.mode;
  }
  EXPECT_EQ(12u, numberToId(area_, 12));
  EXPECT_EQ(5u, numberToId(area_, 5));
}

TEST_F(DotMsgTest, DirectoryMissingOrCreated) {
  const std::string path = dir_.file("net");
  EXPECT_EQ(nullptr, openArea(path, AREA_OPEN_EXISTING, AREA_DOTMSG));
  EXPECT_EQ(MBE_NOT_FOUND, msgbaseError);
  AreaHandle* area = openArea(path + "/", AREA_OPEN_CREATE, AREA_DOTMSG);
  ASSERT_NE(nullptr, area);
  EXPECT_EQ(0u, area->messageCount);
  EXPECT_EQ(0u, area->highMessage);
  EXPECT_EQ(0, closeArea(area));
  EXPECT_TRUE(port::directory_exists(path));

  // A backslash ends the path as well; an existing directory is simply opened.
  area = openArea(path + "\\", AREA_OPEN_CREATE_IF_ABSENT, AREA_DOTMSG | AREA_ECHO);
  ASSERT_NE(nullptr, area);
  MessageHandle* msg = openMessage(area, MSG_CREATE, 0);
  ASSERT_NE(nullptr, msg);
  EXPECT_EQ(0, closeMessage(msg));
  EXPECT_EQ(0, closeArea(area));
  EXPECT_THAT(test::list_names(path), ElementsAre("2.msg"));

  // A file in the way, or a parent that is missing: the area cannot be created.
  put("plain", "x");
  EXPECT_EQ(nullptr, openArea(dir_.file("plain"), AREA_OPEN_CREATE, AREA_DOTMSG));
  EXPECT_EQ(MBE_NOT_FOUND, msgbaseError);
  EXPECT_EQ(nullptr, openArea(dir_.file("a/b/c"), AREA_OPEN_CREATE, AREA_DOTMSG));
  EXPECT_EQ(MBE_NOT_FOUND, msgbaseError);
  EXPECT_EQ(nullptr, openArea("", AREA_OPEN_CREATE, AREA_DOTMSG));
  EXPECT_EQ(MBE_NOT_FOUND, msgbaseError);
}

TEST_F(DotMsgTest, NewMessageNumbers) {
  // Netmail and echo alike, the first message is 2: message 1 of an echo area holds the
  // high-water mark, and a tosser keeps message 1 of a netmail directory for its own.
  open();
  MessageHandle* msg = openMessage(area_, MSG_CREATE, 0);
  ASSERT_NE(nullptr, msg);
  EXPECT_EQ(2u, area_->highMessage);
  EXPECT_EQ(1u, area_->messageCount);
  EXPECT_EQ(2u, area_->currentMessage);
  EXPECT_EQ(0, closeMessage(msg));
  EXPECT_THAT(test::list_names(dir_.path()), ElementsAre("2.msg"));

  test::TempDir echo;
  AreaHandle* area = openArea(echo.path(), AREA_OPEN_EXISTING, AREA_DOTMSG | AREA_ECHO);
  ASSERT_NE(nullptr, area);
  msg = openMessage(area, MSG_CREATE, 0);
  ASSERT_NE(nullptr, msg);
  EXPECT_EQ(2u, area->highMessage);
  EXPECT_EQ(0, closeMessage(msg));
  msg = openMessage(area, MSG_CREATE, 0);
  ASSERT_NE(nullptr, msg);
  EXPECT_EQ(3u, area->highMessage);
  EXPECT_EQ(2u, area->messageCount);
  EXPECT_EQ(0, closeMessage(msg));
  EXPECT_EQ(0, closeArea(area));
}

TEST_F(DotMsgTest, NetmailMessageOneIsLeftToOtherProgramsAndStillRead) {
  // An empty netmail directory: the first new message is 2.msg, 1.msg stays free.
  open();
  MessageHeader h = netmailHeader();
  MessageHandle* msg = openMessage(area_, MSG_CREATE, 0);
  ASSERT_NE(nullptr, msg);
  ASSERT_EQ(0, writeMessage(msg, 0, &h, "Hi\r", 3, 3, 0, nullptr));
  EXPECT_EQ(0, closeMessage(msg));
  EXPECT_THAT(test::list_names(dir_.path()), ElementsAre("2.msg"));
  EXPECT_EQ(0u, idToNumber(area_, 1, ID_EXACT));

  // A request another program put into 1.msg is listed and read like any other message.
  Stored request;
  request.subject = "pw";
  const std::string requestBytes = request.bytes() + "%LIST\r";
  put("1.msg", requestBytes);
  reopen();
  EXPECT_EQ(2u, area_->messageCount);
  EXPECT_EQ(1u, idToNumber(area_, 1, ID_EXACT));
  EXPECT_EQ(1u, idToNumber(area_, 0, ID_AT_OR_ABOVE));
  EXPECT_EQ(1u, idToNumber(area_, 1, ID_AT_OR_BELOW));
  EXPECT_THAT(numbers(), ElementsAre(1, 2));
  msg = openMessage(area_, MSG_READ, 1);
  ASSERT_NE(nullptr, msg) << msgbaseError;
  EXPECT_EQ(1u, area_->currentMessage);
  EXPECT_EQ(0, closeMessage(msg));
  const Read r = readAll(1);
  EXPECT_STREQ("Ann Sender", r.header.fromName);
  EXPECT_STREQ("pw", r.header.subject);
  EXPECT_EQ("%LIST\r", r.text);

  // The next new message goes above the others; 1.msg is left as it was.
  msg = openMessage(area_, MSG_CREATE, 0);
  ASSERT_NE(nullptr, msg);
  EXPECT_EQ(3u, area_->highMessage);
  EXPECT_EQ(0, closeMessage(msg));
  EXPECT_EQ(requestBytes, bytesOf("1.msg"));
  EXPECT_THAT(test::list_names(dir_.path()), ElementsAre("1.msg", "2.msg", "3.msg"));
}

TEST_F(DotMsgTest, NewMessageNeverTakesAnExistingFile) {
  put("1.msg", Stored{}.bytes());
  open();
  ASSERT_EQ(1u, area_->highMessage);
  // Meanwhile the echomail processor writes 2.MSG and is about to fill 3.msg.
  put("2.MSG", Stored{}.bytes());
  put("3.msg", "");
  MessageHandle* msg = openMessage(area_, MSG_CREATE, 0);
  ASSERT_NE(nullptr, msg);
  EXPECT_EQ(4u, area_->highMessage);
  EXPECT_EQ(4u, area_->currentMessage);
  EXPECT_EQ(3u, area_->messageCount);  // 1, 2 from the new scan, and 4
  EXPECT_EQ(0, closeMessage(msg));
  EXPECT_THAT(numbers(), ElementsAre(1, 2, 4));
  EXPECT_EQ("", bytesOf("3.msg"));
  EXPECT_EQ(Stored{}.bytes(), bytesOf("2.MSG"));
  EXPECT_THAT(test::list_names(dir_.path()), ElementsAre("1.msg", "2.MSG", "3.msg", "4.msg"));

  // The message found by the scan reads under its upper-case name.
  EXPECT_STREQ("Ann Sender", readAll(2).header.fromName);

  // Replacing message 2 keeps its name: no second file of that number.
  msg = openMessage(area_, MSG_CREATE, 2);
  ASSERT_NE(nullptr, msg);
  EXPECT_EQ(0, closeMessage(msg));
  EXPECT_EQ("", bytesOf("2.MSG"));
  EXPECT_THAT(test::list_names(dir_.path()), ElementsAre("1.msg", "2.MSG", "3.msg", "4.msg"));
  EXPECT_EQ(3u, area_->messageCount);
}

#if !defined(_WIN32)  // the fault double is of the POSIX seam
// A new message costs one open: the numbers whose names the listing found (a file too short
// to be a message, in upper case; a directory) are passed over without a try. A number that
// another program took since the listing, under any letter case, is found by a look before
// the create and makes the listing new, and the message goes above everything it finds.
TEST_F(DotMsgTest, NewMessagesTakeOneOpenEach) {
  put("2.msg", Stored{}.bytes());
  put("3.MSG", std::string(100, 's'));
  ASSERT_TRUE(test::make_dir(dir_.file("4.msg")));
  open();
  auto create = [this]() {
    MessageHandle* msg = openMessage(area_, MSG_CREATE, 0);
    EXPECT_NE(nullptr, msg) << msgbaseError;
    if (msg != nullptr) {
      const MessageHeader h = netmailHeader();
      EXPECT_EQ(0, writeMessage(msg, 0, &h, "x\r", 2, 2, 0, nullptr));
      EXPECT_EQ(0, closeMessage(msg));
    }
    return area_->currentMessage;
  };
  auto opens = [](const test::FaultyFileSystem& fs) {
    std::vector<std::string> names;
    for (const test::RecordedCall& call : fs.calls_of(test::CALL_OPEN)) {
      names.push_back(call.path.substr(call.path.rfind('/') + 1));
    }
    return names;
  };
  {
    test::FaultyFileSystem fs;
    EXPECT_EQ(5u, create());
    EXPECT_EQ(6u, create());
    EXPECT_EQ(7u, create());
    EXPECT_THAT(opens(fs), ElementsAre("5.msg", "6.msg", "7.msg"));
  }
  EXPECT_EQ(std::string(100, 's'), bytesOf("3.MSG"));

  // Meanwhile the tosser writes 8.msg and 9.MSG.
  Stored tossed;
  tossed.from = "Tosser";
  put("8.msg", tossed.bytes() + "eight\r");
  put("9.MSG", tossed.bytes() + "nine\r");
  {
    test::FaultyFileSystem fs;
    // 8.msg is found by the exclusive create (the look is for upper-case names), 9.MSG by the
    // listing made again then.
    EXPECT_EQ(10u, create());
    EXPECT_THAT(opens(fs), ElementsAre("8.msg", "10.msg"));
  }
  EXPECT_THAT(numbers(), ElementsAre(2, 5, 6, 7, 8, 9, 10));
  EXPECT_EQ("eight\r", readAll(8).text);
  EXPECT_EQ("nine\r", readAll(9).text);

  // The number of the highest message, deleted, is the next new one, as its name is gone.
  ASSERT_EQ(0, killMessage(area_, 10));
  EXPECT_EQ(10u, create());
  EXPECT_THAT(test::list_names(dir_.path()),
              ElementsAre("10.msg", "2.msg", "3.MSG", "4.msg", "5.msg", "6.msg", "7.msg", "8.msg", "9.MSG"));
}
#endif

TEST_F(DotMsgTest, NewMessageTakesTheLowestFreeNumberWhenTheLastIsTaken) {
  // A message numbered 65535, the last number there is: nothing fits above it.
  put("65535.msg", Stored{}.bytes());
  put("3.msg", Stored{}.bytes());
  open();
  ASSERT_EQ(65535u, area_->highMessage);
  auto create = [this]() {
    MessageHandle* msg = openMessage(area_, MSG_CREATE, 0);
    EXPECT_NE(nullptr, msg) << msgbaseError;
    const uint32_t number = area_->currentMessage;
    if (msg != nullptr) {
      EXPECT_EQ(0, closeMessage(msg));
    }
    return number;
  };
  // Number 1 is never taken; 3 is listed; 5 is a file another program wrote since the scan.
  EXPECT_EQ(2u, create());
  put("5.msg", "");
  EXPECT_EQ(4u, create());
  EXPECT_EQ(6u, create());
  EXPECT_EQ(65535u, area_->highMessage);  // the highest stays what it is
  EXPECT_EQ(5u, area_->messageCount);
  EXPECT_THAT(numbers(), ElementsAre(2, 3, 4, 6, 65535));
  EXPECT_EQ("", bytesOf("5.msg"));
  EXPECT_EQ(Stored{}.bytes(), bytesOf("65535.msg"));
  EXPECT_THAT(test::list_names(dir_.path()),
              ElementsAre("2.msg", "3.msg", "4.msg", "5.msg", "6.msg", "65535.msg"));
}

// Another program writes 7.MSG, in upper case, after the listing, where this driver would
// write 7.msg next: the new message takes another number, and 7.MSG stays as it was. Seven is
// the first number above the listing's highest, the lowest free one below a last message
// 65535, or the number after a message of ours written since the listing.
TEST_F(DotMsgTest, NewMessageNeverDoublesAMessageWrittenSinceTheListingInAnotherCase) {
  const struct {
    const char* where;
    uint32_t listed_up_to;  // messages 2 ... this are there when the area is listed
    bool last_taken;        // 65535.msg is there too
    int ours_before;        // new messages of ours written before the other program's
  } cases[] = {
      {"above the highest", 6, false, 0},
      {"lowest free below the last", 6, true, 0},
      {"after our own", 5, false, 1},
  };
  Stored other;
  other.from = "Tosser";
  const std::string seven = other.bytes() + "written by another program\r";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    test::TempDir dir;
    auto put_there = [&](const std::string& name, const std::string& bytes) {
      test::write_file(dir.file(name), bytes);
    };
    for (uint32_t n = 2; n <= c.listed_up_to; ++n) put_there(std::to_string(n) + ".msg", Stored{}.bytes());
    if (c.last_taken) put_there("65535.msg", Stored{}.bytes());
    AreaHandle* area = openArea(dir.path(), AREA_OPEN_EXISTING, AREA_DOTMSG);
    ASSERT_NE(nullptr, area) << msgbaseError;
    auto write_new = [&]() {
      MessageHandle* msg = openMessage(area, MSG_CREATE, 0);
      EXPECT_NE(nullptr, msg) << msgbaseError;
      if (msg == nullptr) return 0u;
      const MessageHeader h = netmailHeader();
      EXPECT_EQ(0, writeMessage(msg, 0, &h, "ours\r", 5, 5, 0, nullptr));
      EXPECT_EQ(0, closeMessage(msg));
      return area->currentMessage;
    };
    for (int i = 0; i < c.ours_before; ++i) EXPECT_EQ(c.listed_up_to + 1 + i, write_new());
    put_there("7.MSG", seven);
    EXPECT_EQ(8u, write_new());
    EXPECT_EQ(0, closeArea(area));
    EXPECT_EQ(seven, test::read_file(dir.file("7.MSG")));
    const std::vector<std::string> names = test::list_names(dir.path());
    EXPECT_THAT(names, ::testing::Contains("8.msg"));
    EXPECT_THAT(names, ::testing::Not(::testing::Contains("7.msg")));
  }
}

#if !defined(_WIN32)  // the fault double is of the POSIX seam
TEST_F(DotMsgTest, AreaWithNoFreeNumberSaysItIsFull) {
  put("65535.msg", Stored{}.bytes());
  open();
  {
    // Every other number is taken: each exclusive create finds its file there.
    test::FaultyFileSystem fs;
    fs.fail(test::CALL_OPEN, EEXIST, ".msg", 0, 0);
    EXPECT_EQ(nullptr, openMessage(area_, MSG_CREATE, 0));
    EXPECT_EQ(MBE_AREA_FULL, msgbaseError);
    // Each number from 2 to 65534 was tried once, 1 never.
    const std::vector<test::RecordedCall> opens = fs.calls_of(test::CALL_OPEN);
    EXPECT_EQ(65533u, opens.size());
    EXPECT_EQ(dir_.file("2.msg"), opens.front().path);
    EXPECT_EQ(dir_.file("65534.msg"), opens.back().path);
  }
  EXPECT_EQ(65535u, area_->highMessage);
  EXPECT_EQ(1u, area_->messageCount);
  EXPECT_THAT(test::list_names(dir_.path()), ElementsAre("65535.msg"));
  // Once a number is free again it is taken.
  MessageHandle* msg = openMessage(area_, MSG_CREATE, 0);
  ASSERT_NE(nullptr, msg);
  EXPECT_EQ(2u, area_->currentMessage);
  EXPECT_EQ(0, closeMessage(msg));
}
#endif

#if !defined(_WIN32)  // symbolic links
TEST_F(DotMsgTest, MessageFileThatIsASymbolicLinkIsNeitherOpenedNorWrittenThrough) {
  test::TempDir outside;
  const std::string precious = Stored{}.bytes() + "precious\r";
  test::write_file(outside.file("precious.msg"), precious);
  ASSERT_EQ(0, ::symlink(outside.file("precious.msg").c_str(), dir_.file("2.msg").c_str()));
  ASSERT_EQ(0, ::symlink(outside.file("gone.msg").c_str(), dir_.file("3.msg").c_str()));
  open();
  // The link is listed (its target is a message file) but does not open, in any mode.
  EXPECT_THAT(numbers(), ElementsAre(2));
  for (const uint16_t mode : {MSG_READ, MSG_WRITE, MSG_READWRITE}) {
    EXPECT_EQ(nullptr, openMessage(area_, mode, 2)) << mode;
    EXPECT_EQ(MBE_NOT_FOUND, msgbaseError);
  }
  // Replacing it does not write through it; a new message passes over both links (the one
  // whose target is missing too).
  EXPECT_EQ(nullptr, openMessage(area_, MSG_CREATE, 2));
  MessageHandle* msg = openMessage(area_, MSG_CREATE, 0);
  ASSERT_NE(nullptr, msg);
  EXPECT_EQ(4u, area_->currentMessage);
  EXPECT_EQ(0, closeMessage(msg));
  EXPECT_EQ(precious, test::read_file(outside.file("precious.msg")));
  EXPECT_THAT(test::list_names(outside.path()), ElementsAre("precious.msg"));
}
#endif

TEST_F(DotMsgTest, WrittenMessageBytesAndReadBack) {
  open();
  MessageHeader h = netmailHeader();
  const std::string control = "\x01MSGID: 2:201/330.7 12345678\x01PID: Tarquel 0.36b";
  std::string text;
  for (int i = 0; i < 400; ++i) text += "Line " + std::to_string(i) + " of the reply text.\r";
  text += std::string("bytes \x01\x8D\xFF\x00 kept", 16);

  MessageHandle* msg = openMessage(area_, MSG_CREATE, 0);
  ASSERT_NE(nullptr, msg);
  ASSERT_EQ(0, writeMessage(msg, 0, &h, nullptr, 0, static_cast<uint32_t>(text.size()),
                            static_cast<uint32_t>(control.size()), control.c_str()));
  for (size_t at = 0; at < text.size(); at += 97) {
    const size_t n = std::min<size_t>(97, text.size() - at);
    ASSERT_EQ(0, writeMessage(msg, 1, nullptr, text.data() + at, static_cast<uint32_t>(n),
                              static_cast<uint32_t>(text.size()), 0, nullptr));
  }
  EXPECT_EQ(text.size(), textLength(msg));  // what this handle wrote, behind the lines
  EXPECT_EQ(0, closeMessage(msg));

  const std::string b = bytesOf("2.msg");
  ASSERT_GE(b.size(), 190u);
  EXPECT_STREQ("Tarquel", b.c_str());
  EXPECT_STREQ("Bob Sysop", b.c_str() + 36);
  EXPECT_STREQ("Re: links", b.c_str() + 72);
  EXPECT_EQ(std::string("05 Mar 92  14:03:58\0", 20), b.substr(144, 20));  // from the stamp
  EXPECT_EQ(7, le16(b, 164));                                              // origin point
  EXPECT_EQ(42, le16(b, 166));                                             // destination node
  EXPECT_EQ(330, le16(b, 168));                                            // origin node
  EXPECT_EQ(0xFFF8, le16(b, 170));                                         // ones' complement of the point
  EXPECT_EQ(201, le16(b, 172));                                            // origin net
  EXPECT_EQ(105, le16(b, 174));                                            // destination net
  EXPECT_EQ(0x1865, le16(b, 176));
  EXPECT_EQ(0x707D, le16(b, 178));
  EXPECT_EQ(h.arrivedStamp.date, le16(b, 180));
  EXPECT_EQ(h.arrivedStamp.time, le16(b, 182));
  EXPECT_EQ(0x0011, le16(b, 184));
  EXPECT_EQ(0x0101, le16(b, 186));
  EXPECT_EQ(9, le16(b, 188));
  const std::string lines =
      "\x01INTL 1:105/42 2:201/330\r\x01"
      "FMPT 7\r"
      "\x01MSGID: 2:201/330.7 12345678\r\x01PID: Tarquel 0.36b\r";
  EXPECT_EQ(lines + text, b.substr(190));

  // Read back: the zones and the point come from the address lines, which stay out of the
  // control string; the text comes back byte for byte.
  const Read r = readAll(2);
  EXPECT_EQ((NetAddress{2, 201, 330, 7}), r.header.origin);
  EXPECT_EQ((NetAddress{1, 105, 42, 0}), r.header.destination);
  EXPECT_EQ(control, r.control);
  EXPECT_EQ(text, r.text);
  EXPECT_EQ(0x0101u, r.header.attributes);
  EXPECT_EQ(0x11u, r.header.inReplyTo);
  EXPECT_EQ(9u, r.header.replyList[0]);
  EXPECT_EQ(0, r.header.utcOffset);
  EXPECT_EQ(h.writtenStamp, r.header.writtenStamp);
  EXPECT_EQ(h.arrivedStamp, r.header.arrivedStamp);

  // Reading in pieces at offsets, with the position following.
  msg = openMessage(area_, MSG_READ, 2);
  ASSERT_NE(nullptr, msg);
  EXPECT_EQ(text.size(), textLength(msg));
  EXPECT_EQ(control.size() + 1, controlLength(msg));
  std::string pieces;
  char buffer[300];
  for (uint32_t at = 0;;) {
    const int32_t got = readMessage(msg, nullptr, at, sizeof buffer, buffer, 0, nullptr);
    ASSERT_GE(got, 0);
    if (got == 0) break;
    pieces.append(buffer, got);
    at += got;
    EXPECT_EQ(static_cast<int32_t>(at), tellText(msg));
  }
  EXPECT_EQ(text, pieces);
  EXPECT_EQ(0, seekText(msg, 5));
  EXPECT_EQ(5, tellText(msg));
  EXPECT_EQ(0, closeMessage(msg));
}

TEST_F(DotMsgTest, AddressLinesOnlyWhereNeeded) {
  open();
  // Both zones the default zone and no points: nothing but the control lines.
  MessageHeader h = netmailHeader();
  h.origin = {2, 201, 330, 0};
  h.destination = {2, 201, 1, 3};
  std::strcpy(h.dateText, "01 Jan 99  00:00:00");  // a given date text is used as it is
  MessageHandle* msg = openMessage(area_, MSG_CREATE, 0);
  ASSERT_NE(nullptr, msg);
  ASSERT_EQ(0, writeMessage(msg, 0, &h, "Hi\r", 3, 3, 0, nullptr));
  EXPECT_EQ(0, closeMessage(msg));
  const std::string b = bytesOf("2.msg");
  EXPECT_EQ(0, le16(b, 164));
  EXPECT_EQ(0, le16(b, 170));
  EXPECT_EQ(std::string("01 Jan 99  00:00:00\0", 20), b.substr(144, 20));
  EXPECT_EQ("\x01TOPT 3\rHi\r", b.substr(190));
  const Read r = readAll(2);
  EXPECT_EQ((NetAddress{2, 201, 1, 3}), r.header.destination);
  EXPECT_EQ("", r.control);
  EXPECT_EQ("Hi\r", r.text);
}

TEST_F(DotMsgTest, AreaLineIsWrittenWithoutItsMarker) {
  open();
  MessageHeader h = netmailHeader();
  h.origin = {2, 201, 330, 0};
  h.destination = {2, 201, 1, 0};
  const char* control =
      "\x01"
      "AREA:TQ.TEST\x01MSGID: 2:201/330 1\x01";
  const std::string text = "area:lower case is text\rHi\r";
  MessageHandle* msg = openMessage(area_, MSG_CREATE, 0);
  ASSERT_NE(nullptr, msg);
  ASSERT_EQ(0, writeMessage(msg, 0, &h, text.data(), static_cast<uint32_t>(text.size()),
                            static_cast<uint32_t>(text.size()), static_cast<uint32_t>(std::strlen(control)),
                            control));
  EXPECT_EQ(0, closeMessage(msg));
  EXPECT_EQ("AREA:TQ.TEST\r\x01MSGID: 2:201/330 1\r" + text, bytesOf("2.msg").substr(190));
  const Read r = readAll(2);
  EXPECT_EQ(
      "\x01"
      "AREA:TQ.TEST\x01MSGID: 2:201/330 1",
      r.control);
  EXPECT_EQ(text, r.text);
}

TEST_F(DotMsgTest, ReadsWhatAnotherProgramWrote) {
  Stored s;
  // Names as a tosser leaves them: bytes of its memory behind the NUL, a tab inside a name.
  s.from = std::string("Sysop\0\x01\x02garbage", 15);
  s.to = std::string("Jo\tn Doe\0\x1f\x1f", 11);
  s.subject = std::string("pw -q\0\x05xx", 9);
  s.timesRead = 5;
  s.cost = static_cast<uint16_t>(~5);
  // A damaged written stamp (hour 25), rebuilt from the date text; a sound arrival stamp.
  s.writtenTime = static_cast<uint16_t>(25 << 11);
  s.arrivedDate = makeStamp(6, 3, 12, 0, 0, 0).date;
  s.arrivedTime = 0;
  s.attribute = ATTR_PRIVATE | ATTR_KILL_SENT;
  s.replyTo = 4;
  const std::string body = std::string(
      "\r\n\x01INTL 1:105/42 2:201/330\r\n\x8D\x01"
      "FMPT 5\r\n\x01TOPT 3\r"
      "AREA:NOT.REALLY\r\x01MSGID: 2:201/330.5 abcd\r\r\n\x8D"
      "Hello\r\n\x01not control\rarea:text\r");
  put("17.MSG", s.bytes() + body);
  open();
  const Read r = readAll(17);
  EXPECT_STREQ("Sysop", r.header.fromName);
  EXPECT_EQ('\x01', r.header.fromName[6]);  // behind the NUL: left as it was
  EXPECT_STREQ("Jo n Doe", r.header.toName);
  EXPECT_STREQ("pw -q", r.header.subject);
  EXPECT_EQ((NetAddress{2, 201, 330, 5}), r.header.origin);
  EXPECT_EQ((NetAddress{1, 105, 42, 3}), r.header.destination);
  EXPECT_EQ(makeStamp(5, 3, 12, 14, 3, 29), r.header.writtenStamp);
  EXPECT_EQ(makeStamp(6, 3, 12, 0, 0, 0), r.header.arrivedStamp);
  EXPECT_EQ(ATTR_PRIVATE | ATTR_KILL_SENT, r.header.attributes);
  EXPECT_EQ(4u, r.header.inReplyTo);
  EXPECT_STREQ("05 Mar 92  14:03:58", r.header.dateText);
  EXPECT_EQ(
      "\x01"
      "AREA:NOT.REALLY\x01MSGID: 2:201/330.5 abcd",
      r.control);
  EXPECT_EQ("Hello\r\n\x01not control\rarea:text\r", r.text);

  // Reading the header again on the same handle gives the same addresses.
  MessageHandle* msg = openMessage(area_, MSG_READ, 17);
  ASSERT_NE(nullptr, msg);
  MessageHeader first, second;
  ASSERT_EQ(0, readMessage(msg, &first, 0, 0, nullptr, 0, nullptr));
  ASSERT_EQ(0, readMessage(msg, &second, 0, 0, nullptr, 0, nullptr));
  EXPECT_EQ(first.origin, second.origin);
  EXPECT_EQ(first.destination, second.destination);
  EXPECT_EQ((NetAddress{1, 105, 42, 3}), second.destination);
  EXPECT_EQ(0, closeMessage(msg));
}

TEST_F(DotMsgTest, AddressLineVariants) {
  const struct {
    const char* lines;
    NetAddress origin, destination;
  } cases[] = {
      // Points in the INTL line itself.
      {"\x01INTL 1:105/42.3 3:201/330.5\r", {3, 201, 330, 5}, {1, 105, 42, 3}},
      // An INTL line naming other nodes than the header does not count.
      {"\x01INTL 1:105/43 3:201/330\r", {2, 201, 330, 0}, {2, 105, 42, 0}},
      // A garbled INTL line is ignored, and removed all the same.
      {"\x01INTL x\r", {2, 201, 330, 0}, {2, 105, 42, 0}},
      // The cost word does not confirm the times-read word: no point; FMPT gives one.
      {"\x01"
       "FMPT 12\r",
       {2, 201, 330, 12},
       {2, 105, 42, 0}},
  };
  for (const auto& c : cases) {
    Stored s;
    s.timesRead = 9;  // times read, not a point: the cost word is 0
    put("1.msg", s.bytes() + c.lines + "\x01PID: x\rtext");
    open();
    const Read r = readAll(1);
    EXPECT_EQ(c.origin, r.header.origin) << c.lines;
    EXPECT_EQ(c.destination, r.header.destination) << c.lines;
    EXPECT_EQ("\x01PID: x", r.control) << c.lines;
    EXPECT_EQ("text", r.text) << c.lines;
    EXPECT_EQ(0, closeArea(area_));
    area_ = nullptr;
  }
}

TEST_F(DotMsgTest, ShortBuffers) {
  const std::string body = "\x01MSGID: 1:2/3 4\r\x01PID: y\r" + std::string(2000, 'z') + "!";
  put("1.msg", Stored{}.bytes() + body);
  open();
  MessageHandle* msg = openMessage(area_, MSG_READ, 1);
  ASSERT_NE(nullptr, msg);
  // A first read with a small text buffer still delivers text, from the start of the text.
  char text[10];
  char control[5];
  ASSERT_EQ(10, readMessage(msg, nullptr, 0, sizeof text, text, sizeof control, control));
  EXPECT_EQ(std::string(10, 'z'), std::string(text, 10));
  // A control buffer shorter than the string gets that many bytes and no NUL.
  EXPECT_EQ(std::string("\x01MSGI", 5), std::string(control, 5));
  EXPECT_EQ(1, readMessage(msg, nullptr, 2000, sizeof text, text, 0, nullptr));
  EXPECT_EQ('!', text[0]);
  EXPECT_EQ(2001, tellText(msg));
  EXPECT_EQ(0, readMessage(msg, nullptr, 5000, sizeof text, text, 0, nullptr));
  EXPECT_EQ(0, closeMessage(msg));
}

TEST_F(DotMsgTest, LongControlBlockIsReadWhole) {
  std::string lines;
  for (int i = 0; i < 60; ++i) lines += "\x01Via 2:201/330 @20240101.000000 line " + std::to_string(i) + "\r";
  ASSERT_GT(lines.size(), 2048u);
  put("1.msg", Stored{}.bytes() + lines + "text");
  open();
  MessageHandle* msg = openMessage(area_, MSG_READ, 1);
  ASSERT_NE(nullptr, msg);
  EXPECT_EQ(4u, textLength(msg));
  EXPECT_EQ(lines.size() - 60 + 1, controlLength(msg));  // CRs dropped, NUL added
  EXPECT_EQ(0, closeMessage(msg));
}

TEST_F(DotMsgTest, TextAndControlLengths) {
  // A 230-byte file with 30 bytes of control lines: 10 bytes of text.
  const std::string control = "\x01MSGID: 2:201/330 1234567890\r\r";
  ASSERT_EQ(30u, control.size());
  put("4.msg", Stored{}.bytes() + control + "0123456789");
  open();
  MessageHandle* msg = openMessage(area_, MSG_READ, 4);
  ASSERT_NE(nullptr, msg);
  EXPECT_EQ(10u, textLength(msg));
  EXPECT_EQ(29u, controlLength(msg));  // the line behind its 0x01, and a NUL
  EXPECT_EQ(0, closeMessage(msg));

  // Leading blank lines belong to the control block; a body of only text is all text.
  put("5.msg", Stored{}.bytes() + "\r\n\x8Dtext");
  put("6.msg", Stored{}.bytes() + "text");
  put("7.msg", Stored{}.bytes());
  reopen();
  for (uint32_t n : {5u, 6u}) {
    const Read r = readAll(n);
    EXPECT_EQ("text", r.text) << n;
    EXPECT_EQ("", r.control) << n;
  }
  msg = openMessage(area_, MSG_READ, 7);
  ASSERT_NE(nullptr, msg);
  EXPECT_EQ(0u, textLength(msg));
  EXPECT_EQ(1u, controlLength(msg));
  EXPECT_EQ(0, closeMessage(msg));
}

TEST_F(DotMsgTest, HeaderRewriteKeepsTheBody) {
  Stored s;
  const std::string body = "\x01INTL 1:105/42 2:201/330\r\x01MSGID: 1:105/42 77\rplease link\r";
  put("8.msg", s.bytes() + body);
  put("9.msg", s.bytes() + body);
  open();

  // The reply link: read the header, add the reply, mark it received, write the header.
  MessageHandle* msg = openMessage(area_, MSG_READWRITE, 8);
  ASSERT_NE(nullptr, msg);
  MessageHeader h;
  ASSERT_EQ(0, readMessage(msg, &h, 0, 0, nullptr, 0, nullptr));
  EXPECT_EQ(1, h.destination.zone);
  h.replyList[0] = 12;
  h.attributes |= ATTR_RECEIVED;
  ASSERT_EQ(0, writeMessage(msg, 0, &h, nullptr, 0, 0, 0, nullptr));
  EXPECT_EQ(0, closeMessage(msg));
  std::string b = bytesOf("8.msg");
  EXPECT_EQ(body, b.substr(190));
  EXPECT_EQ(12, le16(b, 188));
  EXPECT_EQ(ATTR_RECEIVED, le16(b, 186));
  Stored expected = s;
  expected.nextReply = 12;
  expected.attribute = ATTR_RECEIVED;
  EXPECT_EQ(expected.bytes(), b.substr(0, 190));

  // The same without reading first: the header carries other zones, but the body stays.
  msg = openMessage(area_, MSG_WRITE, 9);
  ASSERT_NE(nullptr, msg);
  h.origin.point = 4;
  ASSERT_EQ(0, writeMessage(msg, 0, &h, nullptr, 0, 0, 0, nullptr));
  EXPECT_EQ(0, closeMessage(msg));
  b = bytesOf("9.msg");
  EXPECT_EQ(body, b.substr(190));
  EXPECT_EQ(4, le16(b, 164));
  EXPECT_EQ(0xFFFB, le16(b, 170));

  // Writing to a message opened for reading only fails, and the message stays as it was.
  msg = openMessage(area_, MSG_READ, 8);
  ASSERT_NE(nullptr, msg);
  EXPECT_EQ(-1, writeMessage(msg, 0, &h, nullptr, 0, 0, 0, nullptr));
  EXPECT_EQ(MBE_DISK_WRITE, msgbaseError);
  EXPECT_EQ(0, closeMessage(msg));
  EXPECT_EQ(expected.bytes() + body, bytesOf("8.msg"));
}

TEST_F(DotMsgTest, KillMessage) {
  for (const char* name : {"2.msg", "4.MSG", "6.msg"}) put(name, Stored{}.bytes());
  open();
  EXPECT_EQ(-1, killMessage(area_, 3));
  EXPECT_EQ(MBE_NOT_FOUND, msgbaseError);
  EXPECT_EQ(0, killMessage(area_, 6));  // the highest: the next lower becomes highest
  EXPECT_EQ(4u, area_->highMessage);
  EXPECT_EQ(2u, area_->messageCount);
  EXPECT_EQ(0, killMessage(area_, 4));  // under its upper-case name
  EXPECT_THAT(test::list_names(dir_.path()), ElementsAre("2.msg"));
  EXPECT_EQ(2u, area_->highMessage);

  // A file that another program deleted meanwhile: not found, the list unchanged.
  std::remove(dir_.file("2.msg").c_str());
  EXPECT_EQ(-1, killMessage(area_, 2));
  EXPECT_EQ(MBE_NOT_FOUND, msgbaseError);
  EXPECT_EQ(1u, area_->messageCount);
  put("2.msg", Stored{}.bytes());
  EXPECT_EQ(0, killMessage(area_, 2));
  EXPECT_EQ(0u, area_->highMessage);
  EXPECT_EQ(0u, area_->messageCount);
  EXPECT_EQ(0u, idToNumber(area_, 100, ID_AT_OR_BELOW));
}

TEST_F(DotMsgTest, TruncatedFileFailsAndLeavesTheAreaUsable) {
  put("1.msg", Stored{}.bytes() + "one");
  put("2.msg", Stored{}.bytes() + "two");
  open();
  test::write_file(dir_.file("1.msg"), Stored{}.bytes().substr(0, 100));  // cut by another program
  MessageHandle* msg = openMessage(area_, MSG_READ, 1);
  ASSERT_NE(nullptr, msg);
  MessageHeader h;
  EXPECT_EQ(-1, readMessage(msg, &h, 0, 0, nullptr, 0, nullptr));
  EXPECT_EQ(MBE_BAD_FILE, msgbaseError);
  char text[8];
  EXPECT_EQ(0, readMessage(msg, nullptr, 0, sizeof text, text, 0, nullptr));
  EXPECT_EQ(0u, textLength(msg));
  EXPECT_EQ(0, closeMessage(msg));
  EXPECT_EQ("two", readAll(2).text);
}

TEST_F(DotMsgTest, HighWaterMarkMessage) {
  put("10.msg", Stored{}.bytes());
  open(AREA_DOTMSG | AREA_ECHO);
  EXPECT_EQ(0u, highWaterMark(area_));  // no message 1 yet
  EXPECT_EQ(0, setHighWaterMark(area_, 12));
  EXPECT_EQ(12u, highWaterMark(area_));
  reopen(AREA_DOTMSG | AREA_ECHO);

  const std::string b = bytesOf("1.msg");
  ASSERT_GT(b.size(), 190u);
  const std::string name("-=|\xFFSquishMail\xFF|=-\0", 19);
  EXPECT_EQ(name, b.substr(0, 19));
  EXPECT_EQ(name, b.substr(36, 19));
  EXPECT_STREQ("High wadda' mark", b.c_str() + 72);
  EXPECT_EQ(0x010D, le16(b, 186));
  EXPECT_EQ(12, le16(b, 184));
  for (size_t at : {164, 166, 168, 170, 172, 174, 188}) EXPECT_EQ(0, le16(b, at)) << at;
  MessageStamp written{le16(b, 176), le16(b, 178)};
  char text[MSG_DATE_TEXT_SIZE] = "x";
  MessageStamp checked;
  checkStamp(written, text, &checked);
  EXPECT_EQ(written, checked);  // the current time, a plausible stamp
  const std::string body = b.substr(190);
  EXPECT_EQ(0, body.compare(0, 8, "NOECHO\r\r"));
  EXPECT_NE(std::string::npos, body.find("conference area." + std::string(27, '\r') + "("));
  EXPECT_EQ(std::string(")\r\r\r\0", 5), body.substr(body.size() - 5));
  const size_t filler = body.rfind('(');
  EXPECT_EQ(17u, body.size() - 4 - filler);  // "(" ... ")" is 17 characters

  // Read back after opening again; message 1 is a message like others.
  EXPECT_EQ(12u, highWaterMark(area_));
  EXPECT_THAT(numbers(), ElementsAre(1, 10));

  // Deleting a message at or below the mark lowers it; one above it does not.
  put("13.msg", Stored{}.bytes());
  reopen(AREA_DOTMSG | AREA_ECHO);
  EXPECT_EQ(0, killMessage(area_, 13));
  EXPECT_EQ(12u, highWaterMark(area_));
  EXPECT_EQ(0, killMessage(area_, 10));
  EXPECT_EQ(9u, highWaterMark(area_));
  reopen(AREA_DOTMSG | AREA_ECHO);
  EXPECT_EQ(9u, highWaterMark(area_));
  EXPECT_EQ(0u, area_->currentMessage);  // reading the mark moved nothing

  // Setting the mark it already has writes nothing.
  std::remove(dir_.file("1.msg").c_str());
  EXPECT_EQ(0, setHighWaterMark(area_, 9));
  reopen(AREA_DOTMSG | AREA_ECHO);
  EXPECT_FALSE(port::file_exists(dir_.file("1.msg")));
}

TEST_F(DotMsgTest, HighWaterMarkNeverReplacesARealMessage) {
  put("1.msg", Stored{}.bytes() + "a real request");
  open();
  EXPECT_EQ(0u, highWaterMark(area_));  // message 1 is not the mark's message
  EXPECT_EQ(0, setHighWaterMark(area_, 5));
  reopen();
  EXPECT_EQ(Stored{}.bytes() + "a real request", bytesOf("1.msg"));
}

TEST_F(DotMsgTest, ControlConversionHelpers) {
  std::string control;
  EXPECT_EQ(0u, parseControlBlock("", 0, &control));
  EXPECT_EQ("", control);
  // The check for "AREA:" needs five bytes; a NUL ends a line and the block.
  const char body[] =
      "\x01"
      "A\r\x01"
      "B\0rest";
  EXPECT_EQ(5u, parseControlBlock(body, sizeof body - 1, &control));
  EXPECT_EQ(
      "\x01"
      "A\x01"
      "B",
      control);
  EXPECT_EQ(0u, parseControlBlock("AREA", 4, &control));
  EXPECT_EQ("", control);

  EXPECT_EQ(
      "\x01"
      "A\rAREA:X\r",
      controlToBody("\x01"
                    "A\x01"
                    "AREA:X\x01",
                    100));
  EXPECT_EQ(
      "\x01"
      "A\r",
      controlToBody("\x01"
                    "A\x01"
                    "B",
                    2));  // limited by the length
  EXPECT_EQ("", controlToBody("", 5));
}

// An area opened with its listing put off is listed by the first operation that needs its
// messages, or by listArea, and then answers as an area listed at open does.
TEST_F(DotMsgTest, ListingPutOffUntilNeeded) {
  Stored message;
  for (const char* name : {"2.msg", "5.msg", "9.MSG"}) put(name, message.bytes());
  put("12.msg", "short");  // too short to be a message, but a name that is taken
  const struct {
    const char* what;
    std::function<void(AreaHandle*)> first;
  } cases[] = {
      {"listArea", [](AreaHandle* area) { EXPECT_EQ(0, listArea(area)); }},
      {"a new message",
       [](AreaHandle* area) {
         MessageHandle* msg = openMessage(area, MSG_CREATE, 0);
         ASSERT_NE(nullptr, msg);
         EXPECT_EQ(10u, area->currentMessage);  // above the highest message
         EXPECT_EQ(0, closeMessage(msg));
         EXPECT_EQ(0, killMessage(area, 10));
       }},
      {"a search by number", [](AreaHandle* area) { EXPECT_EQ(5u, idToNumber(area, 3, ID_AT_OR_ABOVE)); }},
      {"a message removed", [](AreaHandle* area) { EXPECT_EQ(-1, killMessage(area, 3)); }},
      {"the high-water mark", [](AreaHandle* area) { EXPECT_EQ(0u, highWaterMark(area)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AreaHandle* area = openArea(dir_.path(), AREA_OPEN_EXISTING | AREA_OPEN_LIST_LATER, AREA_DOTMSG);
    ASSERT_NE(nullptr, area) << msgbaseError;
    EXPECT_EQ(0u, area->messageCount);
    EXPECT_EQ(0u, area->highMessage);
    c.first(area);
    EXPECT_EQ(0, listArea(area));  // once listed, listed
    EXPECT_EQ(3u, area->messageCount);
    EXPECT_EQ(9u, area->highMessage);
    EXPECT_EQ(0, closeArea(area));
  }
  // The directory must still be there at open; a Squish base is opened as without the flag.
  EXPECT_EQ(nullptr, openArea(dir_.file("none"), AREA_OPEN_EXISTING | AREA_OPEN_LIST_LATER, AREA_DOTMSG));
  EXPECT_EQ(MBE_NOT_FOUND, msgbaseError);
  AreaHandle* base = openArea(dir_.file("base"), AREA_OPEN_CREATE | AREA_OPEN_LIST_LATER, AREA_SQUISH);
  ASSERT_NE(nullptr, base) << msgbaseError;
  EXPECT_EQ(0, listArea(base));
  EXPECT_EQ(0, closeArea(base));
  EXPECT_EQ(nullptr, openArea(dir_.path(), 3 | AREA_OPEN_LIST_LATER, AREA_DOTMSG));
  EXPECT_EQ(MBE_BAD_ARGUMENT, msgbaseError);
}

}  // namespace
