// The library's common layer: start-up, the choice of driver, and the checks of handles.
#include "msgbase/msgbase.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "port/port.h"
#if !defined(_WIN32)
#include "tests/faulty_file_system.h"  // of the POSIX seam
#endif
#include "tests/test_util.h"

namespace {

class MsgbaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LibraryInit init;
    init.defaultZone = 2;
    ASSERT_EQ(0, openLibrary(&init));
  }
  void TearDown() override { closeLibrary(); }
  test::TempDir dir_;
};

TEST_F(MsgbaseTest, OpenLibraryReportsSharing) {
  LibraryInit init;
  init.reserved = 0;
  init.defaultZone = 3;
  init.multitasking = 77;
  EXPECT_EQ(0, openLibrary(&init));
  EXPECT_EQ(port::sharing_supported() ? 1 : 0, init.multitasking);
  EXPECT_EQ(3, init.defaultZone);
  EXPECT_EQ(0, closeLibrary());
}

TEST_F(MsgbaseTest, TypeChoosesTheDriver) {
  // An echo *.MSG area.
  AreaHandle* area = openArea(dir_.path(), AREA_OPEN_EXISTING, AREA_DOTMSG | AREA_ECHO);
  ASSERT_NE(nullptr, area);
  EXPECT_EQ(AREA_SIGNATURE, area->signature);
  EXPECT_EQ(AREA_SIGNATURE2, area->signature2);
  EXPECT_EQ(AREA_KIND_DOTMSG, area->kind);
  EXPECT_EQ(MSG_HEADER_SIZE, area->headerSize);
  EXPECT_EQ(1, area->isEcho);
  EXPECT_EQ(0, area->locked);
  EXPECT_EQ(0u, area->currentMessage);
  EXPECT_EQ(0, closeArea(area));

  // Any type without bit 0x02 is *.MSG, even 0.
  area = openArea(dir_.path(), AREA_OPEN_EXISTING, 0);
  ASSERT_NE(nullptr, area);
  EXPECT_EQ(0, area->isEcho);
  EXPECT_EQ(0, closeArea(area));

  // Bit 0x02 selects a Squish base, even with 0x01: the directory is no base of that name.
  for (uint16_t type : {0x02, 0x82, 0x03}) {
    msgbaseError = MBE_OK;
    EXPECT_EQ(nullptr, openArea(dir_.file("nobase"), AREA_OPEN_EXISTING, type)) << type;
    EXPECT_EQ(MBE_NOT_FOUND, msgbaseError) << type;
  }

  EXPECT_EQ(nullptr, openArea(dir_.path(), 3, AREA_DOTMSG));
  EXPECT_EQ(MBE_BAD_ARGUMENT, msgbaseError);
}

TEST_F(MsgbaseTest, BadHandlesAreRefused) {
  // A null handle, in every operation.
  char buffer[8];
  MessageHeader header;
  EXPECT_EQ(-1, closeArea(nullptr));
  EXPECT_EQ(MBE_BAD_HANDLE, msgbaseError);
  EXPECT_EQ(nullptr, openMessage(nullptr, MSG_READ, 1));
  EXPECT_EQ(MBE_BAD_HANDLE, msgbaseError);
  EXPECT_EQ(-1, closeMessage(nullptr));
  EXPECT_EQ(-1, readMessage(nullptr, &header, 0, 8, buffer, 8, buffer));
  EXPECT_EQ(-1, writeMessage(nullptr, 0, &header, buffer, 1, 1, 0, nullptr));
  EXPECT_EQ(-1, killMessage(nullptr, 1));
  EXPECT_EQ(-1, lockArea(nullptr));
  EXPECT_EQ(-1, unlockArea(nullptr));
  EXPECT_EQ(-1, seekText(nullptr, 0));
  EXPECT_EQ(-1, tellText(nullptr));
  EXPECT_EQ(0u, numberToId(nullptr, 1));
  EXPECT_EQ(0u, idToNumber(nullptr, 1, ID_EXACT));
  EXPECT_EQ(0u, highWaterMark(nullptr));
  EXPECT_EQ(-1, setHighWaterMark(nullptr, 1));
  EXPECT_EQ(0u, textLength(nullptr));
  EXPECT_EQ(0u, controlLength(nullptr));
  EXPECT_EQ(MBE_BAD_HANDLE, msgbaseError);

  // A record that looks like a handle but was never returned by the library.
  AreaHandle fake;
  fake.signature = AREA_SIGNATURE;
  fake.signature2 = AREA_SIGNATURE2;
  EXPECT_EQ(-1, lockArea(&fake));
  EXPECT_EQ(MBE_BAD_HANDLE, msgbaseError);

  // A live handle whose signature word was damaged; usable again once it is repaired.
  AreaHandle* area = openArea(dir_.path(), AREA_OPEN_EXISTING, AREA_DOTMSG);
  ASSERT_NE(nullptr, area);
  area->signature2 = 0x0202;
  EXPECT_EQ(nullptr, openMessage(area, MSG_CREATE, 0));
  EXPECT_EQ(MBE_BAD_HANDLE, msgbaseError);
  EXPECT_EQ(-1, closeArea(area));
  area->signature2 = AREA_SIGNATURE2;

  MessageHandle* msg = openMessage(area, MSG_CREATE, 0);
  ASSERT_NE(nullptr, msg);
  EXPECT_EQ(MBE_OK, msgbaseError);
  msg->signature = 0;
  EXPECT_EQ(-1, seekText(msg, 3));
  EXPECT_EQ(MBE_BAD_HANDLE, msgbaseError);
  msg->signature = MSG_SIGNATURE;

  // An area with an open message cannot be closed, and stays usable.
  EXPECT_EQ(-1, closeArea(area));
  EXPECT_EQ(MBE_OPEN_MESSAGES, msgbaseError);
  EXPECT_EQ(1u, numberToId(area, 1));
  EXPECT_EQ(0, closeMessage(msg));
  EXPECT_EQ(MBE_OK, msgbaseError);

  // Handles used after they were closed.
  EXPECT_EQ(-1, closeMessage(msg));
  EXPECT_EQ(MBE_BAD_HANDLE, msgbaseError);
  EXPECT_EQ(0u, textLength(msg));
  EXPECT_EQ(MBE_BAD_HANDLE, msgbaseError);
  EXPECT_EQ(0, closeArea(area));
  EXPECT_EQ(MBE_OK, msgbaseError);
  EXPECT_EQ(-1, closeArea(area));
  EXPECT_EQ(MBE_BAD_HANDLE, msgbaseError);
  EXPECT_EQ(nullptr, openMessage(area, MSG_READ, 1));
  EXPECT_EQ(MBE_BAD_HANDLE, msgbaseError);
  EXPECT_EQ(0u, idToNumber(area, 1, ID_AT_OR_BELOW));
  EXPECT_EQ(MBE_BAD_HANDLE, msgbaseError);
}

// Where an area or message file cannot be had, the system's reason stays with the failure;
// a failure without a system call behind it, and every call after, has none.
TEST_F(MsgbaseTest, SystemErrorOfFilesThatCannotBeHad) {
  EXPECT_EQ(nullptr, openArea(dir_.file("absent"), AREA_OPEN_EXISTING, AREA_DOTMSG));
  EXPECT_EQ(MBE_NOT_FOUND, msgbaseError);
  EXPECT_EQ(ENOENT, msgbaseSystemError);
  EXPECT_EQ(nullptr, openArea(dir_.file("absent"), AREA_OPEN_EXISTING, AREA_SQUISH));
  EXPECT_EQ(ENOENT, msgbaseSystemError);
  test::write_file(dir_.file("plain"), "x");
  EXPECT_EQ(nullptr, openArea(dir_.file("plain"), AREA_OPEN_EXISTING, AREA_DOTMSG));
  EXPECT_EQ(ENOTDIR, msgbaseSystemError);

  AreaHandle* area = openArea(dir_.file("net"), AREA_OPEN_CREATE, AREA_DOTMSG);
  ASSERT_NE(nullptr, area);
  EXPECT_EQ(0, msgbaseSystemError);
#if !defined(_WIN32)  // the fault double is of the POSIX seam
  {
    test::FaultyFileSystem fs;
    fs.fail(test::CALL_OPEN, EACCES, dir_.file("net/"));
    EXPECT_EQ(nullptr, openMessage(area, MSG_CREATE, 0));
    EXPECT_EQ(EACCES, msgbaseSystemError);
    fs.fail(test::CALL_WRITE, ENOSPC, dir_.file("net/"));
    MessageHandle* msg = openMessage(area, MSG_CREATE, 0);
    ASSERT_NE(nullptr, msg);
    EXPECT_EQ(0, msgbaseSystemError);
    MessageHeader header{};
    EXPECT_EQ(-1, writeMessage(msg, 0, &header, "text", 4, 4, 0, nullptr));
    EXPECT_EQ(MBE_DISK_WRITE, msgbaseError);
    EXPECT_EQ(ENOSPC, msgbaseSystemError);
    EXPECT_EQ(0, closeMessage(msg));
  }
#endif
  // A message that does not exist: no file call failed.
  EXPECT_EQ(nullptr, openMessage(area, MSG_READ, 77));
  EXPECT_EQ(MBE_NOT_FOUND, msgbaseError);
  EXPECT_EQ(0, msgbaseSystemError);
  EXPECT_EQ(0, closeArea(area));
}

TEST_F(MsgbaseTest, ErrorIsResetBySuccess) {
  AreaHandle* area = openArea(dir_.path(), AREA_OPEN_EXISTING, AREA_DOTMSG);
  ASSERT_NE(nullptr, area);
  EXPECT_EQ(nullptr, openMessage(area, MSG_READ, 4));
  EXPECT_EQ(MBE_NOT_FOUND, msgbaseError);
  EXPECT_EQ(0, lockArea(area));
  EXPECT_EQ(MBE_OK, msgbaseError);
  EXPECT_EQ(0, unlockArea(area));
  EXPECT_EQ(0, closeArea(area));
}

}  // namespace
