// The program on Windows where the system itself differs from POSIX systems: a configuration
// that another program holds open without sharing deletion (as the C runtime opens files) can
// be neither renamed nor replaced there. The run then stops with the reason and leaves the
// configuration and its backups as they were, and a reader that lets go of the file a moment later does not stop
// it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_util.h"

namespace {

using ::testing::HasSubstr;

class WindowsE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::make_dir(dir_.file("net"));
    test::make_dir(dir_.file("msg"));
    before_ =
        "Address 2:280/50\r\nNetArea NETMAIL " + dir_.file("net") + "\r\n#LogFile " +
        dir_.file("tarquel.log") +
        "\r\n#Group Fido\r\n#Zones 2\r\n#EndGroup\r\n#User 2:280/7 pw\r\n#User 2:280/8 pw\r\nEchoArea MUFFIN " +
        dir_.file("msg") + "/muffin 2:280/7\r\n";
    test::write_file(cfg(), before_);
  }
  std::string cfg() const { return dir_.file("SQUISH.CFG"); }
  test::RunResult add_link() {
    return test::run_program(TARQUEL_BINARY, {"ADD", "MUFFIN", "2:280/8"}, dir_.path(), {"SQUISH", "TZ"});
  }
  // Opens the configuration as another program reading it with the C runtime would: reading
  // and writing shared, deletion not.
  HANDLE hold() const {
    return ::CreateFileA(cfg().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  // The names in the directory that a rewrite leaves only while it is under way.
  std::vector<std::string> temporary_names() const {
    std::vector<std::string> found;
    for (const std::string& name : test::list_names(dir_.path())) {
      if (name.find(".tq-") != std::string::npos) found.push_back(name);
    }
    return found;
  }

  test::TempDir dir_;
  std::string before_;
};

TEST_F(WindowsE2eTest, ConfigurationHeldWithoutDeleteSharingIsLeftAsItWas) {
  const HANDLE held = hold();
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  const test::RunResult refused = add_link();
  ::CloseHandle(held);
  EXPECT_NE(0, refused.exit_status & 0x80) << refused.out;
  // The new backup is a second name of the held file, which Windows will not remove either:
  // it stays, with the old file's bytes, and the run says so.
  EXPECT_THAT(refused.out,
              HasSubstr("Config file `SQUISH.CFG' left as it was, but not all its backups got their "
                        "names back (new file kept as `"));
  EXPECT_THAT(refused.out, HasSubstr("Denied access renaming `"));
  EXPECT_EQ(before_, test::read_file(cfg()));
  EXPECT_EQ(before_, test::read_file(dir_.file("SQUISH.!CF")));
  // The new file stays under its temporary name for the operator to look at.
  const std::vector<std::string> kept = temporary_names();
  ASSERT_EQ(1u, kept.size());
  EXPECT_THAT(test::read_file(dir_.file(kept[0])), HasSubstr("/muffin 7 8\r\n"));

  // Once the file is let go, the same change goes through, and the kept file goes as a
  // leftover of an earlier run.
  const test::RunResult done = add_link();
  EXPECT_EQ(0x08, done.exit_status) << done.out;
  EXPECT_THAT(test::read_file(cfg()), HasSubstr("/muffin 7 8\r\n"));
  EXPECT_THAT(temporary_names(), ::testing::IsEmpty());
}

TEST_F(WindowsE2eTest, ReaderThatLetsGoAtOnceDoesNotStopTheRun) {
  const HANDLE held = hold();
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  // The reader lets go a moment after the run has started, as another run that reads the
  // configuration does; the run's rename waits for it.
  std::thread reader([held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::CloseHandle(held);
  });
  const test::RunResult done = add_link();
  reader.join();
  EXPECT_EQ(0x08, done.exit_status) << done.out;
  EXPECT_THAT(test::read_file(cfg()), HasSubstr("/muffin 7 8\r\n"));
  EXPECT_THAT(temporary_names(), ::testing::IsEmpty());
}

}  // namespace
