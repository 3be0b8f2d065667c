// The Squish driver on real files: the bytes of the data and index files at their offsets,
// frame reuse and merging, trimming, replacement, stepping, the header merge, the base lock,
// damaged bases, and two processes writing into one base at once.
#include "msgbase/squish.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "msgbase/bytes.h"
#include "msgbase/header_codec.h"
#include "msgbase/msgbase.h"
#if !defined(_WIN32)
#include "tests/faulty_file_system.h"  // of the POSIX seam
#endif
#include "tests/squish_check.h"
#include "tests/test_util.h"

namespace {

using test::check_base;
using test::u16;
using test::u32;

// Gives each test a base of its own in a temporary directory, and looks at it from two sides:
// through the driver, with area_ as the handle in use, and through the raw bytes of both files,
// with data(), index() and check(). TearDown closes area_, so a test that closes it itself must
// set it to null before it ends. The patch helpers write behind the driver's back.
class SquishTest : public ::testing::Test {
 public:
  // The lock wait is set anew for every test, because LockHeldElsewhereFailsAtOnce lowers it to 50
  // and that value must not carry over. It has to be long enough for two processes that keep
  // taking the lock from each other.
  void SetUp() override {
    LibraryInit init{};
    openLibrary(&init);
    ASSERT_NE(0, init.multitasking);
    setSquishLockWait(60000);
    base_ = dir_.file("base");
    sqd_ = base_ + ".sqd";
    sqi_ = base_ + ".sqi";
  }
  void TearDown() override {
    if (area_ != nullptr) closeArea(area_);
  }

  // Overwrites area_ without closing it, so an earlier handle must be closed first. The tests that
  // call it in a loop rely on it starting an empty base even where the files of the round before
  // still exist: their messages are numbered from 1 again.
  AreaHandle* create() {
    area_ = openArea(base_, AREA_OPEN_CREATE, AREA_SQUISH);
    return area_;
  }
  // Closes the old handle before it opens the new one, so that what the new handle knows comes
  // from the files and not from memory. A failed close is reported, but the open still goes ahead.
  AreaHandle* reopen() {
    if (area_ != nullptr) {
      EXPECT_EQ(0, closeArea(area_));
    }
    area_ = openArea(base_, AREA_OPEN_EXISTING, AREA_SQUISH);
    return area_;
  }
  // Writes a new message in one first write; returns its number or 0.
  static uint32_t add(AreaHandle* area, const std::string& to, const std::string& text,
                      uint32_t total = UINT32_MAX, const char* control = nullptr) {
    // The result is the message's number, its place in the base, and not its identifier; after a
    // deletion the two differ. 0 stands for failure of either the open or the write. UINT32_MAX as
    // total means that the text is complete, so its own size is announced; a control string is
    // passed with its NUL counted.
    MessageHandle* msg = openMessage(area, MSG_CREATE, 0);
    if (msg == nullptr) return 0;
    MessageHeader h{};
    // The header was zeroed just before, so copying one byte less than MSG_NAME_SIZE leaves a NUL
    // behind a name that is too long.
    std::strncpy(h.toName, to.c_str(), MSG_NAME_SIZE - 1);
    std::strcpy(h.fromName, "Tarquel");
    const uint32_t ctl = control ? static_cast<uint32_t>(std::strlen(control)) + 1 : 0;
    const int r =
        writeMessage(msg, 0, &h, text.data(), static_cast<uint32_t>(text.size()),
                     total == UINT32_MAX ? static_cast<uint32_t>(text.size()) : total, ctl, control);
    const uint32_t number = static_cast<SquishMessage*>(msg)->number;
    // Taken before the message is closed, since closing is another library call and may set
    // msgbaseError itself.
    add_error = msgbaseError;
    closeMessage(msg);
    return r == 0 ? number : 0;
  }
  static inline uint16_t add_error = MBE_OK;  // msgbaseError of add's write
  static std::string text_of(AreaHandle* area, uint32_t n) {
    MessageHandle* msg = openMessage(area, MSG_READ, n);
    // A message that cannot be opened gives a text of its own, so that a comparison can tell it
    // from an empty message or a failed read, which both come out as an empty string.
    if (msg == nullptr) return "<none>";
    std::string text(textLength(msg), '\0');
    const int32_t got =
        readMessage(msg, nullptr, 0, static_cast<uint32_t>(text.size()), text.data(), 0, nullptr);
    closeMessage(msg);
    text.resize(got < 0 ? 0 : got);
    return text;
  }
  std::string data() const { return test::read_file(sqd_); }
  std::string index() const { return test::read_file(sqi_); }
  // An empty string means that the check found nothing wrong, which is why the tests compare with
  // "" and a failure prints the complaint. The identifiers found, in message order, go to ids when
  // it is given.
  std::string check(std::vector<uint32_t>* ids = nullptr) const { return check_base(sqd_, sqi_, ids); }
  // Reads the whole file, changes four bytes and writes it all back, so nothing else may write the
  // file meanwhile. The range check leaves only this helper when it fails, not the test that
  // called it; the test then goes on with the file unpatched.
  void patch32(const std::string& path, size_t at, uint32_t value) {
    std::string bytes = test::read_file(path);
    ASSERT_LE(at + 4, bytes.size());
    putU32(reinterpret_cast<uint8_t*>(bytes.data()) + at, value);
    test::write_file(path, bytes);
  }
  void patch16(const std::string& path, size_t at, uint16_t value) {
    std::string bytes = test::read_file(path);
    ASSERT_LE(at + 2, bytes.size());
    putU16(reinterpret_cast<uint8_t*>(bytes.data()) + at, value);
    test::write_file(path, bytes);
  }
  // The frame offset of message n, from the index file.
  uint32_t frame_of(uint32_t n) const { return u32(index(), (n - 1) * 12); }

  test::TempDir dir_;
  std::string base_, sqd_, sqi_;
  AreaHandle* area_ = nullptr;
};

// The value for "abc" can be followed by hand: 0x61, then 0x61 * 16 + 0x62 = 0x672, then 0x672 *
// 16 + 0x63 = 0x6783. Upper and lower case must give the same value. A byte above 0x7F counts as a
// negative number, so "a\xFF" gives 0x610 - 1 = 0x60F, and a lone 0xFF gives -1 with the top bit
// taken off.
TEST(SquishHash, FoldsEveryByte) {
  const struct {
    const char* name;
    uint32_t hash;
  } cases[] = {
      {"abc", 0x6783},      {"ABC", 0x6783}, {"", 0}, {"Test Sysop", 0x2680AEE0},
      {"a\xFF", 0x60F},  // 0xFF adds -1
      {"\xFF", 0x7FFFFFFF},
  };
  for (const auto& c : cases) EXPECT_EQ(c.hash, hashName(c.name)) << c.name;
  // The hash stops at the first NUL and never reads past the field.
  EXPECT_EQ(0x6783u, hashName(std::string_view("abc\0xyz", 7)));
  MessageHeader h{};
  std::strcpy(h.toName, "abc");
  // The name's hash leaves the top bit free, and the index hash uses it for the received
  // attribute: 0x6783 | 0x80000000.
  h.attributes = ATTR_RECEIVED;
  EXPECT_EQ(0x80006783u, indexHash(h));
}

TEST_F(SquishTest, CreatedBaseHasItsHeaderAndAnEmptyIndex) {
  ASSERT_NE(nullptr, create());
  EXPECT_EQ(AREA_KIND_SQUISH, area_->kind);
  const std::string d = data();
  // A base without messages is its header and nothing more, so the end of the data, checked below,
  // is 256 as well: the place where the first frame will go.
  ASSERT_EQ(256u, d.size());
  EXPECT_EQ(256, u16(d, SQB_LENGTH));
  EXPECT_EQ(1u, u32(d, SQB_NEXT_ID));
  EXPECT_EQ(256u, u32(d, SQB_END_OF_DATA));
  EXPECT_EQ(28, u16(d, SQB_FRAME_HEADER_SIZE));
  EXPECT_EQ(base_, std::string(d.c_str() + SQB_NAME));
  // Zero in a frame field means that there is no such frame. It cannot be mistaken for a real
  // offset, since the base header takes up the first 256 bytes.
  for (size_t at : {SQB_COUNT, SQB_HIGH, SQB_SKIP, SQB_HIGH_WATER, SQB_FIRST_FRAME, SQB_LAST_FRAME,
                    SQB_FIRST_FREE, SQB_LAST_FREE, SQB_MAX_MESSAGES})
    EXPECT_EQ(0u, u32(d, at)) << at;
  for (size_t at = SQB_RESERVED2; at < 256; ++at) EXPECT_EQ(0, d[at]);
  EXPECT_EQ("", index());
}

TEST_F(SquishTest, OpenFailuresCloseEverything) {
  // Counted before the first open and compared after the last failed one, so a path that gives up
  // halfway and keeps one of the two files open is noticed.
  const int before = test::open_handles();
  EXPECT_EQ(nullptr, openArea(base_, AREA_OPEN_EXISTING, AREA_SQUISH));
  EXPECT_EQ(MBE_NOT_FOUND, msgbaseError);
  ASSERT_NE(nullptr, create());
  ASSERT_EQ(0, closeArea(area_));
  area_ = nullptr;
  // With only the data file there, an open of an existing base reports it as not found.
  // AREA_OPEN_CREATE_IF_ABSENT treats the same state differently and rebuilds the index, as
  // AMissingIndexIsRebuiltFromTheFrames shows.
  ASSERT_TRUE(test::remove_file(sqi_));
  EXPECT_EQ(nullptr, openArea(base_, AREA_OPEN_EXISTING, AREA_SQUISH));
  EXPECT_EQ(MBE_NOT_FOUND, msgbaseError);
  // The index file is put back, empty, so that the short data file is the only thing left to
  // object to; without it the open would fail with MBE_NOT_FOUND again.
  test::write_file(sqi_, "");
  test::write_file(sqd_, std::string(100, '\0'));  // shorter than a base header
  EXPECT_EQ(nullptr, openArea(base_, AREA_OPEN_EXISTING, AREA_SQUISH));
  EXPECT_EQ(MBE_BAD_FILE, msgbaseError);
  EXPECT_EQ(before, test::open_handles());
}

TEST_F(SquishTest, SkipCountThatLeavesNothingToTrimSwitchesTrimmingOff) {
  // The two rows stand on either side of the limit. With a maximum of 10, a skip count of 9 makes
  // the open set both values to 0, while 8 is kept together with the maximum.
  const struct {
    uint32_t skip;
    uint32_t max_after, skip_after;
  } cases[] = {{9, 0, 0}, {8, 10, 8}};
  for (const auto& c : cases) {
    ASSERT_NE(nullptr, create());
    ASSERT_EQ(0, closeArea(area_));
    area_ = nullptr;
    patch32(sqd_, SQB_MAX_MESSAGES, 10);
    patch32(sqd_, SQB_SKIP, c.skip);
    ASSERT_NE(nullptr, reopen());
    // Read from the open handle, not from the file: what is tested is how the open takes the
    // header's values.
    EXPECT_EQ(c.max_after, squishBase(area_).maxMessages) << c.skip;
    EXPECT_EQ(c.skip_after, squishBase(area_).skipCount) << c.skip;
    ASSERT_EQ(0, closeArea(area_));
    area_ = nullptr;
  }
}

TEST_F(SquishTest, FirstMessageGoesAtOffset256) {
  ASSERT_NE(nullptr, create());
  const char* control = "\x01MSGID: 2:5020/1 1234abcd";
  const uint32_t ctl = static_cast<uint32_t>(std::strlen(control)) + 1;
  MessageHandle* msg = openMessage(area_, MSG_CREATE, 0);
  ASSERT_NE(nullptr, msg);
  MessageHeader h{};
  std::strcpy(h.toName, "Test Sysop");
  h.attributes = ATTR_RECEIVED | ATTR_LOCAL;
  const std::string text(100, 'x');
  // A control length beyond the string stores the string with its NUL.
  ASSERT_EQ(0, writeMessage(msg, 0, &h, text.data(), 100, 100, ctl + 10, control));
  EXPECT_EQ(1u, area_->messageCount);
  ASSERT_EQ(0, closeMessage(msg));

  // The control string has 25 characters and its NUL, so the length is 238 + 26 + 100 = 364 and
  // the file ends at 256 + 28 + 364 = 648. A frame's length leaves out its own 28-byte header.
  const uint32_t length = 238 + ctl + 100;
  const std::string d = data();
  ASSERT_EQ(256u + 28 + length, d.size());
  EXPECT_EQ(std::string("\x53\x44\xAE\xAF", 4), d.substr(256, 4));
  EXPECT_EQ(0u, u32(d, 256 + SQF_NEXT));
  EXPECT_EQ(0u, u32(d, 256 + SQF_PREV));
  // In a frame made for its message the two lengths are equal. They part when a message goes into
  // a longer free frame, as AFreedFrameIsReusedWithItsLength shows.
  EXPECT_EQ(length, u32(d, 256 + SQF_FRAME_LENGTH));
  EXPECT_EQ(length, u32(d, 256 + SQF_MESSAGE_LENGTH));
  EXPECT_EQ(ctl, u32(d, 256 + SQF_CONTROL_LENGTH));
  EXPECT_EQ(0, u16(d, 256 + SQF_TYPE));
  EXPECT_EQ("Test Sysop", std::string(d.c_str() + 256 + 28 + HDR_TO_NAME));
  EXPECT_EQ(std::string(control, ctl), d.substr(256 + 28 + 238, ctl));
  // Taking everything up to the end of the file also proves that nothing was written behind the
  // text.
  EXPECT_EQ(text, d.substr(256 + 28 + 238 + ctl));
  EXPECT_EQ(256u, u32(d, SQB_FIRST_FRAME));
  EXPECT_EQ(256u, u32(d, SQB_LAST_FRAME));
  EXPECT_EQ(1u, u32(d, SQB_COUNT));
  EXPECT_EQ(1u, u32(d, SQB_HIGH));
  EXPECT_EQ(2u, u32(d, SQB_NEXT_ID));
  EXPECT_EQ(256u + 28 + length, u32(d, SQB_END_OF_DATA));
  // An index entry is 12 bytes: the frame's offset at 0, the identifier at 4 and the hash at 8.
  // Other tests reach into entry n at (n - 1) * 12 with the same offsets. The hash here is that of
  // "Test Sysop" with the received bit added.
  const std::string x = index();
  ASSERT_EQ(12u, x.size());
  EXPECT_EQ(256u, u32(x, 0));
  EXPECT_EQ(1u, u32(x, 4));
  EXPECT_EQ(0x2680AEE0u | 0x80000000u, u32(x, 8));
  EXPECT_EQ(1u, numberToId(area_, 1));
  EXPECT_EQ("", check());
}

#if !defined(_WIN32)  // the fault double is of the POSIX seam
// The new frame (its header, the message header, the control information and the text) goes
// to the data file in one write; the others of a new message are the link from the message
// before it and the base header.
TEST_F(SquishTest, ANewFrameIsWrittenInOneWrite) {
  ASSERT_NE(nullptr, create());
  ASSERT_EQ(1u, add(area_, "First", "one\r"));
  // No frame is free, so the next one starts where the file ends now.
  const uint32_t second = static_cast<uint32_t>(data().size());
  const char* control = "\x01MSGID: 2:5020/1 1";
  const std::string text(5000, 't');
  std::vector<test::RecordedCall> writes;
  {
    // Records the calls made while it exists. The messages before it are therefore not counted,
    // and the list of writes is copied out before the block ends.
    test::FaultyFileSystem fs;
    ASSERT_EQ(2u, add(area_, "Second", text, UINT32_MAX, control));
    writes = fs.calls_of(test::CALL_WRITE);
  }
  size_t data_writes = 0;
  // Only writes to the data file count; those to the index file, or to any other file, have
  // another path.
  for (const test::RecordedCall& call : writes) data_writes += call.path == sqd_;
  EXPECT_EQ(3u, data_writes);
  const std::string d = data();
  const uint32_t ctl = static_cast<uint32_t>(std::strlen(control)) + 1;
  ASSERT_EQ(second + 28 + 238 + ctl + text.size(), d.size());
  EXPECT_EQ(std::string("\x53\x44\xAE\xAF", 4), d.substr(second, 4));
  EXPECT_EQ(256u, u32(d, second + SQF_PREV));
  EXPECT_EQ(second, u32(d, 256 + SQF_NEXT));
  EXPECT_EQ("Second", std::string(d.c_str() + second + 28 + HDR_TO_NAME));
  EXPECT_EQ(std::string(control, ctl), d.substr(second + 28 + 238, ctl));
  EXPECT_EQ(text, d.substr(second + 28 + 238 + ctl));
  EXPECT_EQ("", check());
}
#endif

TEST_F(SquishTest, DeletingTheMiddleMessageRelinksAndShiftsTheIndex) {
  ASSERT_NE(nullptr, create());
  for (const char* t : {"one", "two!", "three"}) ASSERT_NE(0u, add(area_, "All", t));
  // The frames lie at 256, at 256 + 28 + 238 + 3 = 525 and at 525 + 28 + 238 + 4 = 795. The
  // offsets must be taken before the deletion, because frame_of reads the index and the deletion
  // moves its entries.
  const uint32_t f1 = frame_of(1), f2 = frame_of(2), f3 = frame_of(3);
  ASSERT_EQ(0, killMessage(area_, 2));
  const std::string d = data();
  EXPECT_EQ(1, u16(d, f2 + SQF_TYPE));
  EXPECT_EQ(f2, u32(d, SQB_FIRST_FREE));
  EXPECT_EQ(f2, u32(d, SQB_LAST_FREE));
  EXPECT_EQ(f3, u32(d, f1 + SQF_NEXT));
  EXPECT_EQ(f1, u32(d, f3 + SQF_PREV));
  EXPECT_EQ(2u, u32(d, SQB_COUNT));
  const std::string x = index();
  // The index file does not shrink: the third entry moves down to the second place and its old
  // place is filled with zeros. The check at open depends on this, since it takes any other byte
  // behind the counted entries for the trace of an append that was cut short.
  ASSERT_EQ(36u, x.size());
  EXPECT_EQ(f3, u32(x, 12));
  EXPECT_EQ(3u, u32(x, 16));
  EXPECT_EQ(std::string(12, '\0'), x.substr(24));
  // The former message 3 is number 2 now, with its identifier.
  EXPECT_EQ(3u, numberToId(area_, 2));
  EXPECT_EQ("three", text_of(area_, 2));
  EXPECT_EQ("", check());
}

TEST_F(SquishTest, AFreedFrameIsReusedWithItsLength) {
  ASSERT_NE(nullptr, create());
  for (int i = 0; i < 3; ++i) ASSERT_NE(0u, add(area_, "All", std::string(50, 'a' + i)));
  const uint32_t f2 = frame_of(2);
  const uint32_t end = u32(data(), SQB_END_OF_DATA);
  ASSERT_EQ(0, killMessage(area_, 2));
  // The result 3 is the message's number, as two messages were left. Its identifier is a new one,
  // since those of deleted messages are not given out again.
  ASSERT_EQ(3u, add(area_, "All", std::string(20, 'z')));
  const std::string d = data();
  EXPECT_EQ(f2, frame_of(3));
  // The frame keeps its 288 bytes although the message needs only 258. The 30 spare bytes must
  // stay part of the frame, or the space up to the next frame would belong to none.
  EXPECT_EQ(238u + 50, u32(d, f2 + SQF_FRAME_LENGTH));
  EXPECT_EQ(238u + 20, u32(d, f2 + SQF_MESSAGE_LENGTH));
  EXPECT_EQ(end, u32(d, SQB_END_OF_DATA));
  EXPECT_EQ(end, d.size());
  EXPECT_EQ(0u, u32(d, SQB_FIRST_FREE));
  EXPECT_EQ(0u, u32(d, SQB_LAST_FREE));
  EXPECT_EQ(std::string(20, 'z'), text_of(area_, 3));
  EXPECT_EQ("", check());
}

// A free frame of exactly the length a new message needs takes it; the data file does not
// grow.
TEST_F(SquishTest, AFreeFrameOfExactlyTheNeededLengthIsReused) {
  ASSERT_NE(nullptr, create());
  for (int i = 0; i < 4; ++i) ASSERT_NE(0u, add(area_, "All", std::string(60, 'a' + i)));
  const uint32_t f2 = frame_of(2), f3 = frame_of(3);
  const uint32_t end = u32(data(), SQB_END_OF_DATA);
  ASSERT_EQ(0, killMessage(area_, 2));
  ASSERT_EQ(f2, u32(data(), SQB_FIRST_FREE));
  // The message needs 238 + 60 = 298 bytes and the free frame has just that, so a search that
  // asked for a longer frame instead of one at least as long would fail here.
  ASSERT_EQ(4u, add(area_, "All", std::string(60, 'x')));
  const std::string d = data();
  EXPECT_EQ(f2, frame_of(4));
  EXPECT_EQ(end, u32(d, SQB_END_OF_DATA));
  EXPECT_EQ(end, d.size());
  EXPECT_EQ(0u, u32(d, SQB_FIRST_FREE));
  EXPECT_EQ(0u, u32(d, SQB_LAST_FREE));
  EXPECT_EQ(238u + 60, u32(d, f2 + SQF_FRAME_LENGTH));
  EXPECT_EQ(238u + 60, u32(d, f2 + SQF_MESSAGE_LENGTH));
  EXPECT_EQ(0u, u16(d, f2 + SQF_TYPE));
  // The new message ends the chain, behind the last of the old ones.
  EXPECT_EQ(f3, frame_of(2));
  EXPECT_EQ(f2, u32(d, SQB_LAST_FRAME));
  EXPECT_EQ(0u, u32(d, f2 + SQF_NEXT));
  // The chain gives the order of the messages, not the order of the frames in the file: the last
  // message now lies in front of its predecessor.
  EXPECT_EQ(frame_of(3), u32(d, f2 + SQF_PREV));
  EXPECT_EQ(f2, u32(d, frame_of(3) + SQF_NEXT));
  EXPECT_EQ(0, std::memcmp(d.data() + f2 + 28 + 238, std::string(60, 'x').data(), 60));
  EXPECT_EQ("", check());
}

TEST_F(SquishTest, AdjacentFreeFramesTooShortAloneAreMerged) {
  ASSERT_NE(nullptr, create());
  for (int i = 0; i < 4; ++i) ASSERT_NE(0u, add(area_, "All", std::string(50, 'a' + i)));
  const uint32_t f2 = frame_of(2), f3 = frame_of(3);
  const uint32_t end = u32(data(), SQB_END_OF_DATA);
  ASSERT_EQ(0, killMessage(area_, 2));
  ASSERT_EQ(0, killMessage(area_, 2));  // the former message 3
  ASSERT_EQ(f3, u32(data(), f2 + SQF_NEXT));
  // The message needs 238 + 150 = 388 bytes and each free frame has 288. Merged they have 288 + 28
  // + 288 = 604, as the header of the second frame becomes usable space too.
  ASSERT_EQ(3u, add(area_, "All", std::string(150, 'm')));
  const std::string d = data();
  EXPECT_EQ(f2, frame_of(3));
  EXPECT_EQ(2 * (238u + 50) + 28, u32(d, f2 + SQF_FRAME_LENGTH));
  EXPECT_EQ(238u + 150, u32(d, f2 + SQF_MESSAGE_LENGTH));
  EXPECT_EQ(end, u32(d, SQB_END_OF_DATA));
  EXPECT_EQ(0u, u32(d, SQB_FIRST_FREE));
  EXPECT_EQ(0u, u32(d, SQB_LAST_FREE));
  EXPECT_EQ(std::string(150, 'm'), text_of(area_, 3));
  EXPECT_EQ("", check());
  // Too long for the merged pair as well: appended at the end.
  ASSERT_EQ(0, killMessage(area_, 3));
  // 238 + 400 = 638 bytes are more than the 604 of the merged frame, so it stays free and the
  // message goes to the old end of the data.
  ASSERT_EQ(3u, add(area_, "All", std::string(400, 'l')));
  EXPECT_EQ(end, frame_of(3));
  EXPECT_EQ(f2, u32(data(), SQB_FIRST_FREE));
  EXPECT_EQ("", check());
}

TEST_F(SquishTest, TrimmingToTheMaximumKeepsTheSkippedMessages) {
  // Both rows add six messages to a base with a maximum of 5. Without a skip count the oldest
  // goes, identifier 1; with a skip count of 2 the first two are spared and identifier 3 goes.
  const struct {
    uint32_t skip;
    std::vector<uint32_t> ids;
  } cases[] = {{0, {2, 3, 4, 5, 6}}, {2, {1, 2, 4, 5, 6}}};
  for (const auto& c : cases) {
    ASSERT_NE(nullptr, create());
    ASSERT_EQ(0, closeArea(area_));
    area_ = nullptr;
    patch32(sqd_, SQB_MAX_MESSAGES, 5);
    patch32(sqd_, SQB_SKIP, c.skip);
    ASSERT_NE(nullptr, reopen());
    for (int i = 1; i <= 5; ++i) ASSERT_EQ(uint32_t(i), add(area_, "All", "m" + std::to_string(i)));
    // The sixth message gets number 5, because the trimming has already closed the gap. The next
    // identifier still rises to 7: trimming gives none back.
    ASSERT_EQ(5u, add(area_, "All", "m6"));
    EXPECT_EQ(5u, area_->messageCount);
    std::vector<uint32_t> ids;
    EXPECT_EQ("", check(&ids));
    EXPECT_EQ(c.ids, ids) << c.skip;
    EXPECT_EQ(5u, u32(data(), SQB_COUNT));
    EXPECT_EQ(7u, u32(data(), SQB_NEXT_ID));
    EXPECT_EQ("m6", text_of(area_, 5));
    ASSERT_EQ(0, closeArea(area_));
    area_ = nullptr;
  }
}

TEST_F(SquishTest, ReplacementKeepsPlaceAndIdentifierAndFreesTheOldFrame) {
  ASSERT_NE(nullptr, create());
  for (const char* t : {"one", "two", "three"}) ASSERT_NE(0u, add(area_, "All", t));
  const uint32_t f1 = frame_of(1), f2 = frame_of(2), f3 = frame_of(3);
  // A number other than 0 with MSG_CREATE names a message to replace, so with three messages
  // number 4 is not found; it does not append.
  EXPECT_EQ(nullptr, openMessage(area_, MSG_CREATE, 4));
  EXPECT_EQ(MBE_NOT_FOUND, msgbaseError);
  MessageHandle* msg = openMessage(area_, MSG_CREATE, 2);
  ASSERT_NE(nullptr, msg);
  MessageHeader h{};
  std::strcpy(h.toName, "Someone Else");
  const std::string text = "a longer second message";
  ASSERT_EQ(0, writeMessage(msg, 0, &h, text.data(), text.size(), text.size(), 0, nullptr));
  ASSERT_EQ(0, closeMessage(msg));
  const std::string d = data();
  // Read again after the write, because the index entry now names another frame: the new message
  // needs 238 + 23 = 261 bytes and the old frame has 241.
  const uint32_t fn = frame_of(2);
  EXPECT_NE(f2, fn);
  EXPECT_EQ(2u, numberToId(area_, 2));
  EXPECT_EQ(5u, u32(d, SQB_NEXT_ID));  // a replacement uses up an identifier too
  // The second entry starts at 12 and holds its hash at 8. It must follow the new addressee,
  // though the entry keeps its place and its identifier.
  EXPECT_EQ(hashName("Someone Else"), u32(index(), 12 + 8));
  EXPECT_EQ(fn, u32(d, f1 + SQF_NEXT));
  EXPECT_EQ(fn, u32(d, f3 + SQF_PREV));
  EXPECT_EQ(f1, u32(d, fn + SQF_PREV));
  EXPECT_EQ(f3, u32(d, fn + SQF_NEXT));
  EXPECT_EQ(1, u16(d, f2 + SQF_TYPE));
  EXPECT_EQ(f2, u32(d, SQB_FIRST_FREE));
  EXPECT_EQ(f2, u32(d, SQB_LAST_FREE));
  EXPECT_EQ(text, text_of(area_, 2));
  EXPECT_EQ("", check());
}

TEST_F(SquishTest, ReplacementIntoAFreeFrameMovesTheOldFrameToTheFreeTail) {
  ASSERT_NE(nullptr, create());
  // Frames: 1 small, 2 big, 3 small, 4 big, 5 small; free the two big ones.
  const std::string big(300, 'B');
  for (const std::string& t : {std::string("s1"), big, std::string("s3"), big, std::string("s5")})
    ASSERT_NE(0u, add(area_, "All", t));
  // Taken before the deletions, after which messages 1, 2 and 3 are s1, s3 and s5 and numbers no
  // longer lead to the big frames.
  const uint32_t fbig1 = frame_of(2), fbig2 = frame_of(4), f5 = frame_of(5);
  ASSERT_EQ(0, killMessage(area_, 2));
  ASSERT_EQ(0, killMessage(area_, 3));  // the former message 4
  // Replace the last message (s5, frame f5) with one that needs a big frame.
  MessageHandle* msg = openMessage(area_, MSG_CREATE, 3);
  ASSERT_NE(nullptr, msg);
  MessageHeader h{};
  // 238 + 200 = 438 bytes fit into either big free frame of 538 but not into the 240 of the frame
  // being replaced. The first fitting frame of the free chain is the one taken.
  const std::string text(200, 'R');
  ASSERT_EQ(0, writeMessage(msg, 0, &h, text.data(), text.size(), text.size(), 0, nullptr));
  ASSERT_EQ(0, closeMessage(msg));
  const std::string d = data();
  EXPECT_EQ(fbig1, frame_of(3));
  EXPECT_EQ(fbig1, u32(d, SQB_LAST_FRAME));
  // The chosen frame left the free chain; the old frame is at its tail.
  EXPECT_EQ(fbig2, u32(d, SQB_FIRST_FREE));
  EXPECT_EQ(f5, u32(d, SQB_LAST_FREE));
  EXPECT_EQ(f5, u32(d, fbig2 + SQF_NEXT));
  EXPECT_EQ(fbig2, u32(d, f5 + SQF_PREV));
  // With the first free frame taken, the second becomes the head of the chain, and its link back
  // must be cleared. The check at open cuts a free chain whose first frame still links back.
  EXPECT_EQ(0u, u32(d, fbig2 + SQF_PREV));
  EXPECT_EQ(text, text_of(area_, 3));
  EXPECT_EQ("", check());
}

TEST_F(SquishTest, ShortTextGetsItsLastByteWhenClosed) {
  ASSERT_NE(nullptr, create());
  MessageHandle* msg = openMessage(area_, MSG_CREATE, 0);
  ASSERT_NE(nullptr, msg);
  MessageHeader h{};
  const char* control = "\x01PID: Tarquel";
  // Announces 1000 bytes of text but hands over none, only the header and the control information.
  // The space is claimed by this first write; later writes fill it.
  ASSERT_EQ(0, writeMessage(msg, 0, &h, nullptr, 0, 1000, std::strlen(control), control));
  const std::string piece(400, 'p');
  ASSERT_EQ(0, writeMessage(msg, 1, nullptr, piece.data(), 400, 1000, 0, nullptr));
  const uint32_t ctl = static_cast<uint32_t>(std::strlen(control));  // no NUL: length as given
  const size_t text = 256 + 28 + 238 + ctl;
  // The text starts at 256 + 28 + 238 + 13 = 535, so while the message is open the file ends at
  // 935, short of the 1535 that the frame claims.
  EXPECT_EQ(text + 400, data().size());
  ASSERT_EQ(0, closeMessage(msg));
  const std::string d = data();
  // Closing makes the file reach as far as its frame. Without that the frame would end behind the
  // end of the file, and the next message, placed at 1535, would leave the gap to chance.
  ASSERT_EQ(text + 1000, d.size());
  EXPECT_EQ(piece, d.substr(text, 400));
  EXPECT_EQ(std::string(600, '\0'), d.substr(text + 400));
  EXPECT_EQ(text + 1000, u32(d, SQB_END_OF_DATA));
  // The next message goes behind the announced space.
  ASSERT_EQ(2u, add(area_, "All", "next"));
  EXPECT_EQ(text + 1000, frame_of(2));
  EXPECT_EQ("", check());
}

TEST_F(SquishTest, SteppingWithPreviousAndNext) {
  ASSERT_NE(nullptr, create());
  for (const char* t : {"one", "two", "three"}) ASSERT_NE(0u, add(area_, "All", t));
  // Opens by number or by step and answers with the text and the position afterwards, or with the
  // error. The position is state of the area, so the order of the calls below matters.
  auto step = [&](uint32_t number) -> std::string {
    MessageHandle* msg = openMessage(area_, MSG_READ, number);
    if (msg == nullptr) return "error " + std::to_string(msgbaseError);
    std::string text(textLength(msg), '\0');
    readMessage(msg, nullptr, 0, text.size(), text.data(), 0, nullptr);
    closeMessage(msg);
    return text + "@" + std::to_string(area_->currentMessage);
  };
  const std::string not_found = "error " + std::to_string(MBE_NOT_FOUND);
  EXPECT_EQ(not_found, step(NUM_PREVIOUS));
  EXPECT_EQ(not_found, step(NUM_CURRENT));
  EXPECT_EQ("one@1", step(NUM_NEXT));
  // Stepping back from the first message fails but still moves the position to 0, before the
  // first, so that the next step forward gives message 1 again.
  EXPECT_EQ(not_found, step(NUM_PREVIOUS));
  EXPECT_EQ(0u, area_->currentMessage);
  EXPECT_EQ("one@1", step(NUM_NEXT));
  EXPECT_EQ("two@2", step(NUM_NEXT));
  EXPECT_EQ("two@2", step(NUM_CURRENT));
  EXPECT_EQ("three@3", step(NUM_NEXT));
  // Stepping past the last message fails and leaves the position at 3; had it moved on, the step
  // back that follows would give "three" and not "two".
  EXPECT_EQ(not_found, step(NUM_NEXT));
  EXPECT_EQ("two@2", step(NUM_PREVIOUS));
  EXPECT_EQ("one@1", step(1));
  EXPECT_EQ("three@3", step(3));
  EXPECT_EQ(not_found, step(4));
  EXPECT_EQ(not_found, step(0));
  // Deleting the current message moves the position to the one before it.
  ASSERT_EQ(0, killMessage(area_, 3));
  EXPECT_EQ(2u, area_->currentMessage);
  EXPECT_EQ(not_found, step(NUM_NEXT));
  EXPECT_EQ("one@1", step(NUM_PREVIOUS));
  ASSERT_EQ(0, killMessage(area_, 1));
  EXPECT_EQ(0u, area_->currentMessage);
  // The former message 2 is number 1 now. The position went to 0 with the deletion, so stepping
  // forward does not skip it.
  EXPECT_EQ("two@1", step(NUM_NEXT));
}

TEST_F(SquishTest, HeaderMergeKeepsAnotherProcesssAdditions) {
  ASSERT_NE(nullptr, create());
  AreaHandle* other = openArea(base_, AREA_OPEN_EXISTING, AREA_SQUISH);
  ASSERT_NE(nullptr, other);
  for (int i = 0; i < 3; ++i) ASSERT_NE(0u, add(other, "All", "theirs"));
  EXPECT_EQ(0u, area_->messageCount);  // not seen yet
  // The handle still believes the base empty. It must read the header and index again under the
  // lock before it adds, or it would write over the other handle's three messages and give out
  // identifier 1 twice.
  ASSERT_EQ(4u, add(area_, "All", "mine"));
  EXPECT_EQ(4u, u32(data(), SQB_COUNT));
  std::vector<uint32_t> ids;
  EXPECT_EQ("", check(&ids));
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4}), ids);
  ASSERT_EQ(0, closeArea(other));

  // The merge itself: the counts move by this process's difference, the other fields take
  // this process's value only where it changed them.
  patch32(sqd_, SQB_COUNT, 7);  // as if another process had added 3 more
  patch32(sqd_, SQB_HIGH, 7);
  patch32(sqd_, SQB_KEEP_DAYS, 30);
  // The handle last saw 4 messages and now says 5, a difference of 1, while the file says 7; the
  // result has to be 7 + 1 = 8. The days to keep were changed only in the file and stay, the high
  // water mark only here and is taken over.
  area_->messageCount += 1;  // and this one 1
  area_->highMessage += 1;
  area_->highWater = 2;
  ASSERT_EQ(0, writeBaseHeader(area_, false));
  const std::string d = data();
  EXPECT_EQ(8u, u32(d, SQB_COUNT));
  EXPECT_EQ(8u, u32(d, SQB_HIGH));
  EXPECT_EQ(2u, u32(d, SQB_HIGH_WATER));
  EXPECT_EQ(30, u16(d, SQB_KEEP_DAYS));
  EXPECT_EQ(8u, area_->messageCount);
  // The same rule run backwards: 4 against the 8 last seen is a difference of -4, which brings the
  // file from 8 back to the 4 messages that are really there.
  area_->messageCount = area_->highMessage = 4;  // put the files right for the close
  ASSERT_EQ(0, writeBaseHeader(area_, false));
  EXPECT_EQ("", check());
}

TEST_F(SquishTest, LockHeldElsewhereFailsAtOnce) {
  ASSERT_NE(nullptr, create());
  ASSERT_NE(0u, add(area_, "All", "one"));
  AreaHandle* other = openArea(base_, AREA_OPEN_EXISTING, AREA_SQUISH);
  ASSERT_NE(nullptr, other);
  ASSERT_EQ(0, lockArea(other));
  EXPECT_EQ(-1, lockArea(area_));
  EXPECT_EQ(0, area_->locked);
  // A lock that was not obtained must leave no trace, as an index held in memory without the lock
  // could be changed by others unseen.
  EXPECT_FALSE(squishBase(area_).indexLoaded);
  // A change waits for the lock and gives up when it stays taken; nothing is written.
  setSquishLockWait(50);
  const std::string before = data();
  EXPECT_EQ(0u, add(area_, "All", "two"));
  EXPECT_EQ(-1, killMessage(area_, 1));
  EXPECT_EQ(before, data());
  // Written under the other's lock: on disk when it unlocks, before it closes.
  ASSERT_EQ(2u, add(other, "All", "theirs"));
  // While the lock is held, the message is added in the handle but the count in the file stays at
  // 1; the unlock brings the header up to date.
  EXPECT_EQ(1u, u32(data(), SQB_COUNT));
  ASSERT_EQ(0, unlockArea(other));
  // The area was locked once and is unlocked already, so a second unlock is an error and not a
  // call without effect.
  EXPECT_EQ(-1, unlockArea(other));
  EXPECT_EQ(2u, u32(data(), SQB_COUNT));
  EXPECT_EQ(24u, index().size());
  EXPECT_EQ("", check());
  ASSERT_EQ(0, lockArea(area_));
  // This handle had counted one message. Taking the lock makes it read what the other one has
  // written since, which is what lets it number its own message 3.
  EXPECT_EQ(2u, area_->messageCount);
  EXPECT_EQ(3u, add(area_, "All", "three"));
  ASSERT_EQ(0, unlockArea(area_));
  ASSERT_EQ(0, closeArea(other));
  EXPECT_EQ("", check());
}

TEST_F(SquishTest, NumberingAndTheHighWaterMark) {
  ASSERT_NE(nullptr, create());
  for (int i = 0; i < 5; ++i) ASSERT_NE(0u, add(area_, "All", "m"));
  ASSERT_EQ(0, setHighWaterMark(area_, 3));
  EXPECT_EQ(3u, area_->highWater);
  ASSERT_EQ(0, killMessage(area_, 3));  // identifiers now 1 2 4 5
  // The mark is kept as an identifier, not as a number. Identifier 3 is gone, so the answer is the
  // number of the nearest one below it, 2, while the file goes on holding 3.
  EXPECT_EQ(2u, highWaterMark(area_));
  EXPECT_EQ(3u, u32(data(), SQB_HIGH_WATER));
  // The identifiers 1, 2, 4, 5 have the numbers 1 to 4. Identifier 3 falls into the gap: exactly
  // it gives 0, at or above gives 3 (identifier 4), at or below gives 2. Beyond the last, at or
  // below gives 4 and at or above gives 0, which means none.
  const struct {
    uint32_t id;
    uint16_t mode;
    uint32_t number;
  } cases[] = {{0, ID_EXACT, 0},       {0, ID_AT_OR_BELOW, 0}, {3, ID_EXACT, 0},       {4, ID_EXACT, 3},
               {3, ID_AT_OR_ABOVE, 3}, {3, ID_AT_OR_BELOW, 2}, {9, ID_AT_OR_BELOW, 4}, {9, ID_AT_OR_ABOVE, 0},
               {1, ID_AT_OR_BELOW, 1}, {5, ID_AT_OR_ABOVE, 4}};
  for (const auto& c : cases) EXPECT_EQ(c.number, idToNumber(area_, c.id, c.mode)) << c.id << " " << c.mode;
  EXPECT_EQ(0u, numberToId(area_, 0));
  EXPECT_EQ(0u, numberToId(area_, 5));
  EXPECT_EQ(5u, numberToId(area_, 4));
}

TEST_F(SquishTest, AMissingIndexIsRebuiltFromTheFrames) {
  ASSERT_NE(nullptr, create());
  for (const char* to : {"a", "b", "Test Sysop", "d", "e"}) ASSERT_NE(0u, add(area_, to, to));
  ASSERT_EQ(0, killMessage(area_, 1));
  ASSERT_EQ(0, killMessage(area_, 1));
  // Only the three entries in use are compared: the file still has five places, the last two
  // zeroed by the deletions, and a rebuilt index has no such rest.
  const std::string before = index().substr(0, 36);
  ASSERT_EQ(0, closeArea(area_));
  area_ = nullptr;
  ASSERT_TRUE(test::remove_file(sqi_));
  area_ = openArea(base_, AREA_OPEN_CREATE_IF_ABSENT, AREA_SQUISH);
  ASSERT_NE(nullptr, area_);
  EXPECT_EQ(3u, area_->messageCount);
  // The frames do not hold the identifiers, so they have to be worked out: the next identifier is
  // 6, and the three places below it are 3, 4 and 5. The comparison covers the hashes too, which
  // come from the message headers.
  EXPECT_EQ(before, index());  // identifiers 3, 4, 5 as they were
  EXPECT_EQ("Test Sysop", text_of(area_, 1));
  EXPECT_EQ("", check());
  // With both files there, the same open keeps the base as it is.
  ASSERT_EQ(0, closeArea(area_));
  area_ = openArea(base_, AREA_OPEN_CREATE_IF_ABSENT, AREA_SQUISH);
  ASSERT_NE(nullptr, area_);
  EXPECT_EQ(3u, area_->messageCount);
  EXPECT_EQ(before, index());
  // A damaged chain refuses the rebuild and leaves no index behind.
  ASSERT_EQ(0, closeArea(area_));
  area_ = nullptr;
  ASSERT_TRUE(test::remove_file(sqi_));
  const std::string d = data();
  patch32(sqd_, u32(d, SQB_FIRST_FRAME) + SQF_SIGNATURE, 0);
  EXPECT_EQ(nullptr, openArea(base_, AREA_OPEN_CREATE_IF_ABSENT, AREA_SQUISH));
  EXPECT_EQ(MBE_BAD_FILE, msgbaseError);
  // The failed open must remove the index file it may have begun, or a later open would find both
  // files and take the empty index for the base's own.
  EXPECT_EQ(std::vector<std::string>{"base.sqd"}, test::list_names(dir_.path()));
}

#if !defined(_WIN32)  // symbolic links
TEST_F(SquishTest, NewBaseIsNeverMadeThroughASymbolicLink) {
  // A file outside, and a link to it at the index name, at the data name, or (the target
  // missing) at the index name.
  test::TempDir outside;
  const std::string precious = outside.file("precious");
  const std::string bytes = std::string(300, 'p');
  struct Case {
    const char* link_at;  // "sqd" or "sqi"
    bool target_there;
  };
  // Both names are tried with a target that exists and with one that does not. The first would
  // have a file outside overwritten, the second would have one created there.
  for (const Case c : {Case{"sqi", true}, Case{"sqd", true}, Case{"sqi", false}, Case{"sqd", false}}) {
    SCOPED_TRACE(std::string(c.link_at) + (c.target_there ? " to a file" : " to nothing"));
    test::write_file(precious, bytes);
    if (!c.target_there) {
      ASSERT_TRUE(test::remove_file(precious));
    }
    // The other of the two names stays free, so a base that was begun there before the link was
    // noticed would show in the listing below.
    const std::string link = std::string(c.link_at) == "sqi" ? sqi_ : sqd_;
    ASSERT_EQ(0, symlink(precious.c_str(), link.c_str()));
    EXPECT_TRUE(areaPathIsLinked(base_, AREA_SQUISH));
    EXPECT_EQ(nullptr, openArea(base_, AREA_OPEN_CREATE_IF_ABSENT, AREA_SQUISH));
    // Nothing is left of the attempt but the link, and the file outside is as it was.
    EXPECT_EQ(std::vector<std::string>{std::string("base.") + c.link_at}, test::list_names(dir_.path()));
    if (c.target_there) {
      EXPECT_EQ(bytes, test::read_file(precious));
    } else {
      EXPECT_EQ(std::vector<std::string>{}, test::list_names(outside.path()));
    }
    // Removes the link itself and not what it points to, which is why the target is removed
    // separately.
    ASSERT_TRUE(test::remove_file(link));
    if (c.target_there) {
      ASSERT_TRUE(test::remove_file(precious));
    }
  }
  EXPECT_FALSE(areaPathIsLinked(base_, AREA_SQUISH));
  // An index file left without its data file (no link) is emptied for the new base.
  test::write_file(sqi_, std::string(24, 'x'));
  area_ = openArea(base_, AREA_OPEN_CREATE_IF_ABSENT, AREA_SQUISH);
  ASSERT_NE(nullptr, area_);
  // The 24 bytes left over would pass for two entries, so they must be gone before the new base,
  // which has no messages, is used.
  EXPECT_EQ("", index());
  EXPECT_EQ(256u, data().size());
}
#endif

TEST_F(SquishTest, RewritingTheHeaderChangesOnlyThoseBytes) {
  ASSERT_NE(nullptr, create());
  for (const char* t : {"request", "other"}) ASSERT_NE(0u, add(area_, "Tarquel", t));
  const std::string data_before = data(), index_before = index();
  MessageHandle* msg = openMessage(area_, MSG_READWRITE, 1);
  ASSERT_NE(nullptr, msg);
  MessageHeader h;
  ASSERT_EQ(0, readMessage(msg, &h, 0, 0, nullptr, 0, nullptr));
  h.replyList[0] = 2;
  h.attributes |= ATTR_RECEIVED;
  // A header with no text, a total of 0 and no control information rewrites the header alone; the
  // zeros must not be taken as new lengths for the message.
  ASSERT_EQ(0, writeMessage(msg, 0, &h, nullptr, 0, 0, 0, nullptr));
  ASSERT_EQ(0, closeMessage(msg));
  const std::string d = data();
  ASSERT_EQ(data_before.size(), d.size());
  const size_t at = frame_of(1) + 28;
  for (size_t i = 0; i < d.size(); ++i) {
    // The 238 bytes of the message header are the only ones allowed to differ. The frame header in
    // front of them and the text behind them have to stay as they were.
    if (i < at || i >= at + 238) {
      ASSERT_EQ(data_before[i], d[i]) << i;
    }
  }
  EXPECT_EQ(2u, u32(d, at + HDR_REPLY_LIST));
  EXPECT_EQ(index_before, index());  // the hash keeps its old received bit
}

TEST_F(SquishTest, ReadingHeaderControlAndText) {
  ASSERT_NE(nullptr, create());
  MessageHandle* msg = openMessage(area_, MSG_CREATE, 0);
  MessageHeader h{};
  std::strcpy(h.fromName, "Me\tYou");
  const char* control = "\x01MSGID: 1:2/3 4";
  const std::string text = "0123456789abcdefghij";
  ASSERT_EQ(
      0, writeMessage(msg, 0, &h, text.data(), text.size(), text.size(), std::strlen(control) + 1, control));
  ASSERT_EQ(0, closeMessage(msg));
  // A control byte in a name, and one behind its NUL that is not part of it.
  std::string d = data();
  // Written straight into the file, so that the test covers what reading does with such a name
  // whatever writing would have made of it.
  std::memcpy(d.data() + 256 + 28 + HDR_TO_NAME,
              "A\x01"
              "B\0\x02",
              5);
  test::write_file(sqd_, d);
  msg = openMessage(area_, MSG_READ, 1);
  ASSERT_NE(nullptr, msg);
  EXPECT_EQ(20u, textLength(msg));
  EXPECT_EQ(std::strlen(control) + 1, controlLength(msg));
  MessageHeader r;
  char buffer[8];
  char ctl[5];
  std::memset(ctl, '#', sizeof ctl);
  // Five bytes from offset 10 are "abcde" and leave the text position at 15. The control buffer is
  // filled with '#' and one byte longer than asked for, so that a NUL added behind the four bytes
  // would be seen.
  EXPECT_EQ(5, readMessage(msg, &r, 10, 5, buffer, 4, ctl));
  EXPECT_EQ("abcde", std::string(buffer, 5));
  EXPECT_EQ(15, tellText(msg));
  EXPECT_EQ(std::string("\x01MSG#", 5), std::string(ctl, 5));  // 4 bytes, no NUL added
  // A control character within the name is read as a space, while the 0x02 behind the NUL comes
  // back unchanged.
  EXPECT_EQ(0, std::memcmp("A B\0\x02", r.toName, 5));
  EXPECT_STREQ("Me You", r.fromName);
  // 15 + 8 would reach 23 in a text of 20, so 5 bytes are read. A start behind the end gives 0
  // bytes and no error.
  EXPECT_EQ(5, readMessage(msg, nullptr, 15, 8, buffer, 0, nullptr));  // clamped to the end
  EXPECT_EQ(0, readMessage(msg, nullptr, 30, 8, buffer, 0, nullptr));
  EXPECT_EQ(0, readMessage(msg, nullptr, 0, 0, buffer, 0, nullptr));  // length 0: no text
  ASSERT_EQ(0, closeMessage(msg));
}

TEST_F(SquishTest, CloseWaitsForOpenMessages) {
  ASSERT_NE(nullptr, create());
  ASSERT_NE(0u, add(area_, "All", "one"));
  MessageHandle* msg = openMessage(area_, MSG_READ, 1);
  ASSERT_NE(nullptr, msg);
  // The refused close leaves the area usable, so the message can still be closed and the same
  // handle closed after it.
  EXPECT_EQ(-1, closeArea(area_));
  EXPECT_EQ(MBE_OPEN_MESSAGES, msgbaseError);
  ASSERT_EQ(0, closeMessage(msg));
  EXPECT_EQ(0, closeArea(area_));
  area_ = nullptr;
}

TEST_F(SquishTest, BaseThatCannotBeReopenedDisablesTheHandle) {
  ASSERT_NE(nullptr, create());
  ASSERT_NE(0u, add(area_, "All", "one"));
  // On POSIX an open file lives on after its name is removed, so the failure that follows comes
  // from going back to the file by its name.
  ASSERT_TRUE(test::remove_file(sqi_));
  EXPECT_EQ(0u, add(area_, "All", "two"));
  EXPECT_EQ(-1, closeArea(area_));
  EXPECT_EQ(MBE_BAD_HANDLE, msgbaseError);
  area_ = nullptr;  // disabled for good; never freed
}

// Damage of each kind is refused with MBE_BAD_FILE, and the files stay as they were: a step
// onto the damage from message `step_from` (0: none), and opening, deleting and replacing
// message `victim`.
// What a process that dies in the middle of a change (ours or another program's) can leave,
// and worse: each damage is either mended at open, with every message kept with its
// identifier, its header and its text, or, where mending would lose a message, refused with
// the base left byte for byte as it was.
TEST_F(SquishTest, DamagedBasesAreRepairedOrRefusedUntouched) {
  enum Outcome { REPAIRED, REFUSED };
  // The damage is applied to a fresh copy of the good files each time, so the rows do not depend
  // on one another. Since note is looked for in the first note only, a row also fixes the order in
  // which checkAndRepairBase reports: links, first and last frame, counts, index, free chain, end
  // of data.
  struct Damage {
    const char* what;
    Outcome outcome;
    void (*apply)(SquishTest* t, const std::string& d);
    const char* note;  // a part of the first note
  };
  // The base: messages "one" to "four" (identifiers 1, 2, 4 and 5); the one written third
  // was deleted, so its frame is the free chain.
  const Damage damages[] = {
      {"bad signature in the middle of the chain", REFUSED,
       [](SquishTest* t, const std::string&) { t->patch32(t->sqd_, t->frame_of(2), 0x12345678); },
       "message chain is broken"},
      {"message longer than its frame", REFUSED,
       [](SquishTest* t, const std::string& d) {
         // One byte more than the frame holds. The walk in findChain looks at the type and the end
         // of the frame but does not compare these two lengths, so it depends on readFrameHeader
         // to reject them.
         t->patch32(t->sqd_, t->frame_of(2) + SQF_MESSAGE_LENGTH,
                    u32(d, t->frame_of(2) + SQF_FRAME_LENGTH) + 1);
       },
       "message chain is broken"},
      {"control longer than the message", REFUSED,
       [](SquishTest* t, const std::string&) {
         t->patch32(t->sqd_, t->frame_of(3) + SQF_CONTROL_LENGTH, 1000);
       },
       "message chain is broken"},
      {"a message frame marked free", REFUSED,
       [](SquishTest* t, const std::string&) { t->patch16(t->sqd_, t->frame_of(2) + SQF_TYPE, 1); },
       "message chain is broken"},
      {"next link outside the file", REPAIRED,
       [](SquishTest* t, const std::string&) { t->patch32(t->sqd_, t->frame_of(1) + SQF_NEXT, 0x7FFFFF00); },
       "next link of the frame"},
      {"last frame linked back to the first", REPAIRED,
       [](SquishTest* t, const std::string&) {
         // The walk reaches the last frame with all four messages in hand and finds its next link
         // leading to one already taken. Clearing the link loses nothing.
         t->patch32(t->sqd_, t->frame_of(4) + SQF_NEXT, t->frame_of(1));
       },
       "was cleared"},
      {"first and last frame linked in a circle", REPAIRED,
       [](SquishTest* t, const std::string&) {
         t->patch32(t->sqd_, t->frame_of(4) + SQF_NEXT, t->frame_of(1));
         // The first frame's link back is looked at when the walk starts, the last one's link on
         // when it ends, so the note on the previous link comes first.
         t->patch32(t->sqd_, t->frame_of(1) + SQF_PREV, t->frame_of(4));
       },
       "previous link of the frame"},
      // A deletion of message 2 cut short after its neighbour before was relinked: the
      // message is still whole and stays.
      {"deletion cut short: one neighbour relinked", REPAIRED,
       [](SquishTest* t, const std::string&) {
         // Forward, the walk stops at message 3, which still links back to message 2. Back from
         // the last frame it takes 4, 3 and 2 and arrives at message 1, where the forward walk
         // ended, so the next link of message 1 is set to message 2 again.
         t->patch32(t->sqd_, t->frame_of(1) + SQF_NEXT, t->frame_of(3));
       },
       "next link of the frame"},
      // A deletion of message 1 cut short after message 2 was made the first.
      {"deletion of the first cut short", REPAIRED,
       [](SquishTest* t, const std::string&) { t->patch32(t->sqd_, t->frame_of(2) + SQF_PREV, 0); },
       "previous link of the frame"},
      // A new message appended and indexed, the base header written, the old last frame not
      // yet linked to it.
      {"append cut short before the link", REPAIRED,
       [](SquishTest* t, const std::string& d) {
         // The forward walk ends cleanly at message 3 without meeting the last frame. The walk
         // back takes message 4 and arrives at message 3, whose next link is then set.
         t->patch32(t->sqd_, t->frame_of(3) + SQF_NEXT, 0);
         (void)d;
       },
       "next link of the frame"},
      {"append cut short before the header", REPAIRED,
       [](SquishTest* t, const std::string&) {
         // Message 3 still links on to message 4, which links back to it, so findChain goes past
         // the stated last frame and the header is brought into line with the chain.
         t->patch32(t->sqd_, SQB_LAST_FRAME, t->frame_of(3));
         t->patch32(t->sqd_, SQB_COUNT, 3);
         t->patch32(t->sqd_, SQB_HIGH, 3);
       },
       "last frame was set"},
      {"count beyond the index", REPAIRED,
       [](SquishTest* t, const std::string&) { t->patch32(t->sqd_, SQB_COUNT, 0x01000001); },
       "message count"},
      {"index entry inside the base header", REPAIRED,
       [](SquishTest* t, const std::string&) { t->patch32(t->sqi_, 12, 100); }, "index was rebuilt"},
      {"index entries swapped", REPAIRED,
       [](SquishTest* t, const std::string&) {
         std::string x = t->index();
         // Each entry still names a real frame and its right identifier, only in the wrong place.
         // The rebuild looks identifiers up by frame, so both messages get their own back.
         std::swap_ranges(x.begin(), x.begin() + 12, x.begin() + 12);
         test::write_file(t->sqi_, x);
       },
       "index was rebuilt"},
      {"index cut short", REPAIRED,
       [](SquishTest* t, const std::string&) { test::write_file(t->sqi_, t->index().substr(0, 24)); },
       "index was rebuilt"},
      {"an entry behind the count", REPAIRED,
       [](SquishTest* t, const std::string&) { t->patch32(t->sqi_, 4 * 12, t->frame_of(4)); },
       "behind the message count"},
      {"next identifier below those in use", REPAIRED,
       [](SquishTest* t, const std::string&) { t->patch32(t->sqd_, SQB_NEXT_ID, 2); }, "next identifier"},
      {"free chain looping on itself", REPAIRED,
       [](SquishTest* t, const std::string& d) {
         // The frame is accepted once and found again as its own successor. Its next link is
         // cleared, and it stays free for reuse.
         t->patch32(t->sqd_, u32(d, SQB_FIRST_FREE) + SQF_NEXT, u32(d, SQB_FIRST_FREE));
       },
       "free chain was cut"},
      {"free chain into a message frame", REPAIRED,
       [](SquishTest* t, const std::string& d) {
         // The very first free frame is a message's, so no part of the free chain holds and the
         // base is left with none. The frame that was free is no longer reused, but no message is
         // touched.
         t->patch32(t->sqd_, SQB_FIRST_FREE, u32(d, SQB_FIRST_FRAME));
       },
       "free chain was cut"},
      {"a free frame reaching over the messages behind it", REPAIRED,
       [](SquishTest* t, const std::string& d) {
         // The length is chosen to end exactly at the end of the file: from 794 that is 1605 - 794
         // - 28 = 783. The frame thus passes the test against the file's length, and only the
         // search for overlaps can find it.
         t->patch32(t->sqd_, u32(d, SQB_FIRST_FREE) + SQF_FRAME_LENGTH,
                    static_cast<uint32_t>(d.size()) - u32(d, SQB_FIRST_FREE) - 28);
       },
       "free chain was cut"},
      {"a message frame reaching over the next", REFUSED,
       [](SquishTest* t, const std::string& d) {
         // Again a frame that ends with the file, but here both of the overlapping frames hold
         // messages. Neither can be given up, so this is refused where the free frame above was
         // cut off.
         t->patch32(t->sqd_, t->frame_of(1) + SQF_FRAME_LENGTH,
                    static_cast<uint32_t>(d.size()) - t->frame_of(1) - 28);
       },
       "overlap"},
      {"end of data inside the last frame", REPAIRED,
       [](SquishTest* t, const std::string& d) {
         // The stated end lies four bytes into the last frame, so a message appended there would
         // overwrite it. The end is moved to where the last frame ends.
         t->patch32(t->sqd_, SQB_END_OF_DATA, u32(d, SQB_LAST_FRAME) + 4);
       },
       "end of the data"},
      {"end of data far beyond the file", REPAIRED,
       [](SquishTest* t, const std::string&) { t->patch32(t->sqd_, SQB_END_OF_DATA, 0x70000000); },
       "end of the data"},
  };
  ASSERT_NE(nullptr, create());
  // The deleted message leaves a gap in the identifiers, so that a repair that simply numbered the
  // messages from 1 would be caught.
  for (const char* t : {"one", "two", "gone", "three", "four"}) ASSERT_NE(0u, add(area_, "All", t));
  ASSERT_EQ(0, killMessage(area_, 3));
  ASSERT_EQ(0, closeArea(area_));
  area_ = nullptr;
  const std::string good_data = data(), good_index = index();
  std::vector<uint32_t> good_ids;
  ASSERT_EQ("", check(&good_ids));
  ASSERT_EQ((std::vector<uint32_t>{1, 2, 4, 5}), good_ids);
  for (const Damage& damage : damages) {
    test::write_file(sqd_, good_data);
    test::write_file(sqi_, good_index);
    damage.apply(this, good_data);
    // The state after the damage, not the good one, is what a refused open or one that only looks
    // must leave behind.
    const std::string d = data(), x = index();
    // Looked at only, the base is judged the same and not written.
    AreaHandle* looked = openArea(base_, AREA_OPEN_EXISTING | AREA_OPEN_LOOK_ONLY, AREA_SQUISH);
    EXPECT_EQ(damage.outcome == REPAIRED, looked != nullptr) << damage.what;
    ASSERT_FALSE(areaRepairNotes().empty()) << damage.what;
    EXPECT_NE(std::string::npos, areaRepairNotes().front().find(damage.note)) << damage.what;
    if (looked != nullptr) {
      EXPECT_EQ(0, closeArea(looked));
    }
    // When checkAndRepairBase is not to mend, it still collects its notes and sets the right
    // values in the handle. It is the close of that handle, too, that must not bring them to the
    // files.
    EXPECT_EQ(d, data()) << damage.what;
    EXPECT_EQ(x, index()) << damage.what;
    area_ = openArea(base_, AREA_OPEN_EXISTING, AREA_SQUISH);
    const std::vector<std::string> notes = areaRepairNotes();
    ASSERT_FALSE(notes.empty()) << damage.what;
    EXPECT_NE(std::string::npos, notes.front().find(damage.note)) << damage.what << ": " << notes.front();
    // No undo log is left behind, whatever the outcome.
    EXPECT_FALSE(port::file_exists(base_ + ".tqj")) << damage.what;
    if (damage.outcome == REFUSED) {
      EXPECT_EQ(nullptr, area_) << damage.what;
      EXPECT_EQ(MBE_BAD_FILE, msgbaseError) << damage.what;
      EXPECT_EQ(d, data()) << damage.what;
      EXPECT_EQ(x, index()) << damage.what;
      // Should a refused base be opened after all, it is closed here so that the rows that follow
      // still run on files that no handle holds.
      if (area_ != nullptr) closeArea(area_);
      area_ = nullptr;
      continue;
    }
    ASSERT_NE(nullptr, area_) << damage.what;
    // Whole on disk at once, every message kept with its identifier and text.
    std::vector<uint32_t> ids;
    EXPECT_EQ("", check(&ids)) << damage.what;
    // Lost identifiers are recovered and not replaced. With the index cut to two entries, the
    // other two messages count back from the next identifier, 6, and get 4 and 5; an entry lost
    // between identifiers 1 and 4 gets 2, the lowest that is free.
    EXPECT_EQ(good_ids, ids) << damage.what;
    ASSERT_EQ(4u, area_->messageCount) << damage.what;
    const char* const texts[] = {"one", "two", "three", "four"};
    for (uint32_t n = 1; n <= 4; ++n) EXPECT_EQ(texts[n - 1], text_of(area_, n)) << damage.what << " " << n;
    // A repaired base must also take a new message: this uses the mended count, free chain, end of
    // data and next identifier, and the check after the close looks at the result.
    EXPECT_EQ(5u, add(area_, "All", "five")) << damage.what;
    ASSERT_EQ(0, closeArea(area_));
    area_ = nullptr;
    EXPECT_EQ("", check()) << damage.what;
    // Opened again, nothing is left to mend.
    ASSERT_NE(nullptr, reopen());
    // The first note is read only when the expectation fails, so an empty list is not asked for
    // its front.
    EXPECT_TRUE(areaRepairNotes().empty()) << damage.what << ": " << areaRepairNotes().front();
    ASSERT_EQ(0, closeArea(area_));
    area_ = nullptr;
  }
}

#if !defined(_WIN32)  // fork
TEST_F(SquishTest, TwoProcessesWritingAtOnceLoseNothing) {
  ASSERT_NE(nullptr, create());
  // Closed before the fork, so that each child opens the base itself and no handle is shared
  // between the processes.
  ASSERT_EQ(0, closeArea(area_));
  area_ = nullptr;
  constexpr int kEach = 300;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      AreaHandle* area = openArea(base_, AREA_OPEN_EXISTING, AREA_SQUISH);
      int failures = area == nullptr ? 1 : 0;
      for (int i = 0; area != nullptr && i < kEach; ++i) {
        // The letter tells the process and the number the message. The dots, 0 to 180 of them,
        // vary the length, so that frames freed by the deletions meet messages that fit them and
        // messages that do not.
        const std::string text = std::string(1, 'A' + c) + std::to_string(i) + std::string(i % 7 * 30, '.');
        if (add(area, "All", text) == 0) ++failures;
        if (i % 50 == 49 && killMessage(area, area->messageCount) != 0) ++failures;
        if (i % 50 == 49 && add(area, "All", text) == 0) ++failures;
      }
      if (area != nullptr && closeArea(area) != 0) ++failures;
      // The child must not return into the test, where it would go on as a second parent. A failed
      // expectation in it would not reach the parent either, so the failures are counted and
      // passed on as the exit status.
      _exit(failures == 0 ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<uint32_t> ids;
  EXPECT_EQ("", check(&ids));
  // Every deletion is followed by another message, so the number of messages remains 300 for each
  // process. Together with the 600 different texts looked for below, this leaves no room for a
  // message stored twice.
  EXPECT_EQ(2u * kEach, ids.size());
  ASSERT_NE(nullptr, reopen());
  std::set<std::string> texts;
  for (uint32_t n = 1; n <= area_->messageCount; ++n) {
    const std::string t = text_of(area_, n);
    // A text without dots is kept whole, since find then gives npos and substr takes all of it.
    texts.insert(t.substr(0, t.find('.')));
  }
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < kEach; ++i)
      EXPECT_EQ(1u, texts.count(std::string(1, 'A' + c) + std::to_string(i))) << c << " " << i;
}
#endif

TEST_F(SquishTest, TenThousandMessages) {
  ASSERT_NE(nullptr, create());
  // Holding the lock over the whole run spares each of the 10,000 messages a lock and unlock of
  // its own.
  ASSERT_EQ(0, lockArea(area_));
  for (int i = 1; i <= 10000; ++i) ASSERT_EQ(uint32_t(i), add(area_, "All", std::to_string(i)));
  ASSERT_EQ(0, unlockArea(area_));
  ASSERT_NE(nullptr, reopen());
  EXPECT_EQ(10000u, area_->messageCount);
  ASSERT_EQ(0, lockArea(area_));  // an index of far more than 5,425 entries is held
  ASSERT_EQ(0, unlockArea(area_));
  uint32_t seen = 0;
  // The position is 0 after the reopen, so the loop visits the messages from the first on and ends
  // when the step behind the last fails.
  for (MessageHandle* msg; (msg = openMessage(area_, MSG_READ, NUM_NEXT)) != nullptr;) {
    ++seen;
    closeMessage(msg);
  }
  EXPECT_EQ(10000u, seen);
  // The numbers shift with each deletion: 5000 and 1 remove the identifiers of the same value,
  // after which number 9998 is the last message, identifier 10000. Identifier 5004 then has two
  // missing below it and is found at 5002.
  for (uint32_t n : {5000u, 1u, 9998u}) ASSERT_EQ(0, killMessage(area_, n));
  EXPECT_EQ(9997u, area_->messageCount);
  EXPECT_EQ(5002u, idToNumber(area_, 5004, ID_EXACT));
  EXPECT_EQ("", check());
}

}  // namespace
