// *.MSG areas whose writes fail in the middle of a message: every write that a new message or
// a replacement makes is failed in turn (a full disk, an I/O error), and so is the disk
// filling up part way through. The other messages of the area keep every byte.
#include <errno.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "gtest/gtest.h"
#include "msgbase/msgbase.h"
#include "tests/faulty_file_system.h"
#include "tests/test_util.h"

namespace {

uint16_t write_error = MBE_OK;  // msgbaseError of the last write

int write(AreaHandle* area, uint32_t number, const std::string& text) {
  MessageHandle* msg = openMessage(area, MSG_CREATE, number);
  if (msg == nullptr) return -1;
  MessageHeader h{};
  std::strcpy(h.fromName, "Tarquel");
  std::strcpy(h.toName, "Sysop");
  std::strcpy(h.subject, "fault sweep");
  h.origin = {1, 201, 330, 4};  // another zone and points: INTL, FMPT and TOPT lines
  h.destination = {2, 105, 42, 7};
  const char* control = "\x01MSGID: 1:201/330.4 1";
  const int result = writeMessage(msg, 0, &h, text.data(), static_cast<uint32_t>(text.size()),
                                  static_cast<uint32_t>(text.size()),
                                  static_cast<uint32_t>(std::strlen(control)) + 1, control);
  write_error = msgbaseError;
  closeMessage(msg);
  return result;
}

class DotMsgFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LibraryInit init{};
    init.defaultZone = 2;
    openLibrary(&init);
    AreaHandle* area = openArea(dir_.path(), AREA_OPEN_CREATE, AREA_DOTMSG);
    ASSERT_NE(nullptr, area);
    for (const char* text : {"second", "third", "fourth"}) ASSERT_EQ(0, write(area, 0, text));
    ASSERT_EQ(0, closeArea(area));
    for (const std::string& name : test::list_names(dir_.path())) {
      start_[name] = test::read_file(dir_.file(name));
    }
    ASSERT_EQ(3u, start_.size());  // 2.msg, 3.msg, 4.msg
  }

  void restore() {
    for (const std::string& name : test::list_names(dir_.path())) {
      if (start_.count(name) == 0) {
        ASSERT_EQ(0, std::remove(dir_.file(name).c_str()));
      }
    }
    for (const auto& [name, bytes] : start_) test::write_file(dir_.file(name), bytes);
  }

  // Writes message `number` (0: a new one) with the faults that `arm` sets; the result.
  template <typename Arm>
  int run(uint32_t number, Arm arm, size_t* writes = nullptr) {
    AreaHandle* area = openArea(dir_.path(), AREA_OPEN_EXISTING, AREA_DOTMSG);
    EXPECT_NE(nullptr, area);
    if (area == nullptr) return -2;
    int result;
    {
      test::FaultyFileSystem fs;
      arm(fs);
      result = write(area, number, std::string(300, 'n'));
      if (writes) *writes = fs.calls_of(test::CALL_WRITE).size();
    }
    EXPECT_EQ(0, closeArea(area));
    return result;
  }

  // Every message but `written` has the bytes it had, and the area lists and reads it.
  void expect_others_whole(const std::string& written, const std::string& what) {
    for (const auto& [name, bytes] : start_) {
      if (name != written) {
        EXPECT_EQ(bytes, test::read_file(dir_.file(name))) << name << what;
      }
    }
    AreaHandle* area = openArea(dir_.path(), AREA_OPEN_EXISTING, AREA_DOTMSG);
    ASSERT_NE(nullptr, area) << what;
    for (uint32_t n : {2u, 3u, 4u}) {
      if (written == std::to_string(n) + ".msg") continue;
      MessageHandle* msg = openMessage(area, MSG_READ, n);
      ASSERT_NE(nullptr, msg) << n << what;
      MessageHeader h;
      char text[16] = {};
      EXPECT_LT(0, readMessage(msg, &h, 0, sizeof text, text, 0, nullptr)) << n << what;
      EXPECT_STREQ("Sysop", h.toName) << n << what;
      EXPECT_EQ(7, h.destination.point) << n << what;
      closeMessage(msg);
    }
    EXPECT_EQ(0, closeArea(area));
  }

  test::TempDir dir_;
  std::map<std::string, std::string> start_;  // file name -> bytes
};

TEST_F(DotMsgFaultTest, AFailingWriteDamagesNoOtherMessage) {
  const struct {
    uint32_t number;
    const char* file;
  } cases[] = {{0, "5.msg"}, {3, "3.msg"}};
  for (const auto& c : cases) {
    restore();
    size_t writes = 0;
    ASSERT_EQ(0, run(
                     c.number, [](test::FaultyFileSystem&) {}, &writes));
    ASSERT_EQ(writes, 1u);  // header, address lines, control lines and text in one write
    for (int error : {ENOSPC, EIO}) {
      for (size_t k = 0; k < writes; ++k) {
        restore();
        const std::string what = std::string(", writing ") + c.file + ", write " + std::to_string(k) +
                                 " failing with " + std::strerror(error);
        EXPECT_EQ(-1, run(c.number, [&](test::FaultyFileSystem& fs) {
          fs.fail(test::CALL_WRITE, error, "", static_cast<int>(k));
        })) << what;
        EXPECT_EQ(MBE_DISK_WRITE, write_error) << what;
        expect_others_whole(c.file, what);
      }
    }
    // The disk fills up part way through the message.
    for (size_t budget : {0, 100, 190, 230, 400}) {
      restore();
      const std::string what =
          std::string(", writing ") + c.file + ", disk full after " + std::to_string(budget) + " bytes";
      EXPECT_EQ(-1, run(c.number, [&](test::FaultyFileSystem& fs) { fs.fill_after("", budget, ENOSPC); }))
          << what;
      expect_others_whole(c.file, what);
    }
  }
}

}  // namespace
