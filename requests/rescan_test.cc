/*
 * Checks rescans from both ends: the result code rescan_area returns and the text that lands in
 * the batch file. The fixture points RescanFile into a temporary directory, and the tests read the
 * file back after one or more calls. For quoting, the line from rescan_line is also run by the
 * platform's own command interpreter, since only that shows whether a hostile tag stays a single
 * word.
 */
#include "requests/rescan.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>

#include "base/log.h"
#include "port/port.h"
#include "requests/request_state.h"
#include "tests/request_fixture.h"

namespace {

using test::addr;

class RescanTest : public test::RequestTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    group_ = add_group("Fido", {2});
    config.RescanFile = dir_.file("rescan.bat");
  }
  std::string batch() const { return test::read_text_file(dir_.file("rescan.bat")); }
  GroupEntry* group_ = nullptr;
};

// One setup is walked through the refusals by changing keys and lock between calls, so the order
// of the statements matters.
TEST_F(RescanTest, RefusalsComeInTheirOrder) {
  config.RescanLock = 0x2;  // key B
  state.current_user = add_user({addr(2, 250, 12)}, 0x1);
  AreaEntry* pass = add_area("PASS", group_, {addr(2, 250, 12)});
  pass->passthrough = true;
  AreaEntry* linked = add_area("LINKED", group_, {addr(2, 280, 1), addr(2, 250, 12)});
  AreaEntry* other = add_area("OTHER", group_, {addr(2, 280, 1)});
  EXPECT_EQ(TXT_AREA_RESCAN_PASSTHROUGH, rescan_area(state, *pass));  // even without the key
  EXPECT_EQ(TXT_AREA_RESCAN_LOCKED, rescan_area(state, *linked));
  // OTHER is both locked and not linked; the key check comes first, so the missing link is not
  // revealed.
  EXPECT_EQ(TXT_AREA_RESCAN_LOCKED, rescan_area(state, *other));
  state.current_user->keys = 0x3;
  EXPECT_EQ(TXT_AREA_RESCAN_INACTIVE, rescan_area(state, *other));
  EXPECT_EQ(TXT_AREA_RESCANNED, rescan_area(state, *linked));
  // The four refused calls before this left nothing in the batch.
  EXPECT_EQ("SQUISH RESCAN LINKED 2:250/12\n", batch());
  // Without a user: no keys and no addresses.
  state.current_user = nullptr;
  EXPECT_EQ(TXT_AREA_RESCAN_LOCKED, rescan_area(state, *linked));
  // A zero lock lets the empty key set through, so the missing address is now what refuses.
  config.RescanLock = 0;
  EXPECT_EQ(TXT_AREA_RESCAN_INACTIVE, rescan_area(state, *linked));
}

TEST_F(RescanTest, TheFirstLinkedAddressOfTheUserSequenceIsRescanned) {
  // The point comes first for the user but last in the area, so 2:250/12.3 in the result shows
  // whose order counts.
  state.current_user = add_user({addr(2, 250, 12, 3), addr(2, 250, 12)});
  AreaEntry* area = add_area("ECHO", group_, {addr(2, 280, 1), addr(2, 250, 12), addr(2, 250, 12, 3)});
  EXPECT_EQ(TXT_AREA_RESCANNED, rescan_area(state, *area));
  // The second call also shows that a line is appended after the first and that a command with
  // spaces is kept as given.
  config.RescanCmd = "/usr/bin/squish -c x.cfg rescan";
  EXPECT_EQ(TXT_AREA_RESCANNED, rescan_area(state, *area));
  EXPECT_EQ(
      "SQUISH RESCAN ECHO 2:250/12.3\n"
      "/usr/bin/squish -c x.cfg rescan ECHO 2:250/12.3\n",
      batch());
}

TEST_F(RescanTest, DefaultBatchFileInTheCurrentDirectory) {
  config.RescanFile.reset();
  const std::filesystem::path here = std::filesystem::current_path();
  // The default name is relative, so the working directory decides where the batch goes. It is
  // process-wide and is put back before the checks.
  std::filesystem::current_path(dir_.path());
  state.current_user = add_user({addr(2, 250, 12)});
  AreaEntry* area = add_area("ECHO", group_, {addr(2, 250, 12)});
  const AreaResult result = rescan_area(state, *area);
  std::filesystem::current_path(here);
  EXPECT_EQ(TXT_AREA_RESCANNED, result);
  EXPECT_EQ("SQUISH RESCAN ECHO 2:250/12\n", test::read_text_file(dir_.file("TQRESCAN.BAT")));
}

TEST_F(RescanTest, BatchFileHeldByAnotherTaskIsAFileError) {
  config.sharing_flag = true;
  state.current_user = add_user({addr(2, 250, 12)});
  AreaEntry* area = add_area("ECHO", group_, {addr(2, 250, 12)});
  SharedFile holder;
  // The holder denies writing to others, so the append cannot open the file until it is closed.
  ASSERT_TRUE(open_shared(config.sharing_flag, *config.RescanFile, "a", port::SHARE_DENY_WRITE, &holder));
  EXPECT_EQ(TXT_AREA_RESCAN_FILE_ERROR, rescan_area(state, *area));
  holder.file.close();
  EXPECT_EQ(TXT_AREA_RESCANNED, rescan_area(state, *area));
  // Append mode creates a missing file but not a missing directory, which gives the same result
  // code.
  config.RescanFile = dir_.file("no/such/dir/rescan.bat");
  EXPECT_EQ(TXT_AREA_RESCAN_FILE_ERROR, rescan_area(state, *area));
}

#if !defined(_WIN32)  // a POSIX shell runs the batch
// The batch is run by a shell: a tag with shell characters stays one word and runs nothing.
TEST_F(RescanTest, ShellCharactersInATagAreQuoted) {
  const std::string marker = dir_.file("ran");
  // The tag tries a separator, both forms of command substitution and a single quote, which would
  // end a simply quoted word early. If the first part or the $( ) ran, it would create the marker
  // file.
  const std::string tag = "A;touch " + marker + ";'$(touch " + marker + ")'`x`";
  EXPECT_EQ("SQUISH RESCAN ECHO.NET_1-2 2:250/12.3\n",
            rescan_line(state, "ECHO.NET_1-2", addr(2, 250, 12, 3)));
  EXPECT_EQ("SQUISH RESCAN 'A&B' 2:250/12\n", rescan_line(state, "A&B", addr(2, 250, 12)));
  // A quote cannot be escaped inside single quotes: the word is closed, \' is added, and the word
  // is opened again.
  EXPECT_EQ("SQUISH RESCAN 'IT'\\''S' 2:250/12\n", rescan_line(state, "IT'S", addr(2, 250, 12)));

  // The shell's printf repeats its format for each argument, so each word it receives is printed
  // in its own brackets. A split tag would show as extra lines.
  config.RescanCmd = "printf '[%s]\\n'";
  test::write_file(dir_.file("rescan.bat"), rescan_line(state, tag, addr(2, 250, 12)));
  const std::string command = "sh " + dir_.file("rescan.bat");
  FILE* shell = popen(command.c_str(), "r");
  ASSERT_NE(nullptr, shell);
  std::string output;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, shell)) output.append(buffer, n);
  EXPECT_EQ(0, pclose(shell));
  EXPECT_EQ("[" + tag + "]\n[2:250/12]\n", output);
  EXPECT_NE(0, access(marker.c_str(), F_OK)) << "the tag ran a command";
}
#else  // cmd.exe runs the batch
// The batch is run by cmd.exe: a tag with its characters stays one word and runs nothing.
TEST_F(RescanTest, CommandInterpreterCharactersInATagAreEscaped) {
  const std::string marker = dir_.file("ran");
  const std::string tag = "A&type nul>" + marker + "&\"B\"%OS%|(^)'";
  EXPECT_EQ("SQUISH RESCAN ECHO.NET_1-2 2:250/12.3\n",
            rescan_line(state, "ECHO.NET_1-2", addr(2, 250, 12, 3)));
  EXPECT_EQ("SQUISH RESCAN A^&B 2:250/12\n", rescan_line(state, "A&B", addr(2, 250, 12)));
  // A batch file turns %% into one percent sign, so 50%%OFF reaches the command as 50%OFF.
  EXPECT_EQ("SQUISH RESCAN 50%%OFF 2:250/12\n", rescan_line(state, "50%OFF", addr(2, 250, 12)));

  config.RescanCmd = "echo";
  // With echo off the output holds what the command prints and not the batch lines themselves.
  test::write_file(dir_.file("rescan.bat"), "@echo off\r\n" + rescan_line(state, tag, addr(2, 250, 12)));
  const std::string command = "cmd /c \"" + port::native_path(dir_.file("rescan.bat")) + "\"";
  // Binary mode keeps the \r\n that the comparison below expects.
  FILE* interpreter = _popen(command.c_str(), "rb");
  ASSERT_NE(nullptr, interpreter);
  std::string output;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, interpreter)) output.append(buffer, n);
  EXPECT_EQ(0, _pclose(interpreter));
  EXPECT_EQ(tag + " 2:250/12\r\n", output);
  EXPECT_FALSE(std::filesystem::exists(marker)) << "the tag ran a command";
}
#endif

TEST_F(RescanTest, LongTagIsWrittenWhole) {
  // The finished line is 624 characters: 14 before the tag, 600 of tag and 10 after it.
  const std::string tag(600, 'T');
  EXPECT_EQ("SQUISH RESCAN " + tag + " 2:250/12\n", rescan_line(state, tag, addr(2, 250, 12)));
}

}  // namespace
