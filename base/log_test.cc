#include "base/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <regex>

#include "base/messages.h"
#include "port/port.h"
#include "tests/test_util.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    use_log_settings(&config);
    log_path_ = dir_.file("tarquel.log");
  }
  void TearDown() override {
    close_log();
    use_log_settings(nullptr);
  }

  // The settings the log reads, as a run's model gives them.
  LogSettings config;

  // Runs `work` and returns what it wrote to standard output.
  static std::string screen_of(const std::function<void()>& work) {
    testing::internal::CaptureStdout();
    work();
    return testing::internal::GetCapturedStdout();
  }

  // The log lines, each checked for the form "%c %s TRQL %s\n" with a "%d %b %H:%M:%S" time
  // stamp, reduced to severity character and text ("+ text").
  // A line not of that form (a last line without its line end too) is a failure.
  std::vector<std::string> logged() {
    std::vector<std::string> out;
    for (const test::LogLine& line : test::read_log(log_path_)) {
      if (!line.well_formed) {
        ADD_FAILURE() << "malformed log line (or no line end): " << line.line;
        continue;
      }
      out.push_back(line.form());
    }
    return out;
  }

  test::TempDir dir_;
  std::string log_path_;
};

TEST_F(LogTest, TimeStampForm) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  test::set_env("TZ", "UTC0");
  port::init_time_zone();
  EXPECT_EQ("05 Mar 14:07:09", log_time_stamp(test::utc_seconds(2026, 3, 5, 14, 7, 9)));
  EXPECT_EQ("31 Dec 23:07:09", log_time_stamp(test::utc_seconds(2026, 12, 31, 23, 7, 9)));
  if (old) {
    test::set_env("TZ", saved);
  } else {
    test::unset_env("TZ");
  }
  port::init_time_zone();
}

// Which messages reach the log at a level, and which reach the screen (all with a severity,
// whatever the level).
TEST_F(LogTest, LevelTable) {
  const char* const messages[] = {"!bang", "+plus", "*star", "-dash", "#hash", ":colon", "blank"};
  const struct {
    uint8_t level;
    std::vector<std::string> logged;
  } cases[] = {
      {0, {"! bang"}},
      {1, {"! bang", "+ plus"}},
      {6, {"! bang", "+ plus", "* star", "- dash", "# hash", ": colon", "  blank"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << int(c.level));
    close_log();
    test::write_file(log_path_, "");
    config.LogFile = log_path_;
    config.LogLevel = c.level;
    const std::string screen = screen_of([&] {
      for (const char* m : messages) log_message("%s", m);  // a severity in the argument is none
      for (const char* m : messages) log_message(m);
    });
    close_log();
    std::vector<std::string> expected = c.logged;
    // The first round had a blank severity throughout: only level 6 logs it, as it stands.
    if (c.level >= 6) {
      std::vector<std::string> blanks;
      for (const char* m : messages) blanks.push_back(std::string("  ") + m);
      expected.insert(expected.begin(), blanks.begin(), blanks.end());
    }
    EXPECT_THAT(logged(), ElementsAreArray(expected));
    EXPECT_EQ("bang\nplus\nstar\ndash\nhash\ncolon\n", screen);
  }
}

TEST_F(LogTest, DefaultLevelWithProgramTexts) {
  test::write_file(log_path_, "");
  config.LogFile = log_path_;
  config.LogLevel = 1;
  const std::string screen = screen_of([] {
    log_message(message_text(TXT_BEGIN), 123456ul);
    log_message(message_text(TXT_CREATING_REPLY));
    log_message(message_text(TXT_AREA_ADDED), "FIDO.TEST");
    log_message(message_text(TXT_END), 3);
  });
  EXPECT_THAT(logged(), ElementsAre("+ Begin, Tarquel V0.36b (mem:123456)", "+ End, Tarquel V0.36b (3)"));
  EXPECT_EQ(
      "Begin, Tarquel V0.36b (mem:123456)\n"
      "Creating reply message\n"
      "Area FIDO.TEST                      added\n"
      "End, Tarquel V0.36b (3)\n",
      screen);
}

TEST_F(LogTest, EveryMessagePassesUntilALevelIsSet) {
  config.LogFile = log_path_;  // the log is created by the first message that passes
  EXPECT_EQ(7, config.LogLevel);
  screen_of([] {
    log_message(":colon");
    log_message("blank");
  });
  EXPECT_THAT(logged(), ElementsAre(": colon", "  blank"));
}

TEST_F(LogTest, NoLogFileMeansScreenOnly) {
  const std::string screen = screen_of([] { log_message("*Unknown commandline switch `%s'", "X"); });
  EXPECT_EQ("Unknown commandline switch `X'\n", screen);
  EXPECT_THAT(test::list_names(dir_.path()), IsEmpty());
}

TEST_F(LogTest, FailedOpenIsReportedOnceAndNotRetried) {
  // A long name as well: the failure lines keep their line ends whatever the name's length.
  const struct {
    std::string name;
    const char* reason;
  } cases[] = {{dir_.file("missing/tarquel.log"), "No such file or directory"},
               {dir_.file("missing/" + std::string(400, 'n') + ".log"), "No such file or directory"},
               {dir_.path(), "Is a directory"}};
  for (const auto& [name, reason] : cases) {
    SCOPED_TRACE(name.size());
    close_log();
    config.LogFile = name;
    config.LogLevel = 1;
    const std::string screen = screen_of([] {
      log_message("+one");
      log_message("!two %d", 2);
      log_message("+three");
    });
    // The failure and its reason, each in the form of a log line, since the log failed.
    const std::string stamp = "! [0-3][0-9] [A-Z][a-z][a-z] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] TRQL ";
    const std::regex form(stamp + "Unable to open log file `" + name + "'\n" + stamp + "System error on `" +
                          name + "': " + reason + "\n" + "one\ntwo 2\nthree\n");
    EXPECT_TRUE(std::regex_match(screen, form)) << screen;
    EXPECT_FALSE(config.LogFile.has_value());
    // Making the directory now changes nothing: no later attempt is made.
    ASSERT_EQ(port::PORT_OK, port::make_directory(dir_.file("missing")));
    EXPECT_EQ("four\n", screen_of([] { log_message("+four"); }));
    EXPECT_THAT(test::list_names(dir_.file("missing")), IsEmpty());
    ::rmdir(dir_.file("missing").c_str());
  }
}

TEST_F(LogTest, FormattedTextIsCutAt255Characters) {
  config.LogFile = log_path_;
  config.LogLevel = 6;
  const std::string long_text(300, 'a');
  const std::string screen = screen_of([&] {
    log_message("+%s", long_text.c_str());
    log_text("-" + long_text);
  });
  const std::string cut(255, 'a');
  EXPECT_THAT(logged(), ElementsAre("+ " + cut, "- " + cut));
  EXPECT_EQ(cut + "\n" + cut + "\n", screen);
}

TEST_F(LogTest, LogTextIsNotFormatted) {
  config.LogFile = log_path_;
  const std::string screen = screen_of([] { log_text("+100% done %s %d"); });
  EXPECT_THAT(logged(), ElementsAre("+ 100% done %s %d"));
  EXPECT_EQ("100% done %s %d\n", screen);
}

TEST_F(LogTest, LinesAreAppendedToAnExistingLog) {
  test::write_file(log_path_, "+ 01 Jan 00:00:00 TRQL earlier run\n");
  config.LogFile = log_path_;
  screen_of([] { log_message("+later run"); });
  EXPECT_THAT(logged(), ElementsAre("+ earlier run", "+ later run"));
}

TEST_F(LogTest, SharedLogLocksEachLineAndReleasesTheLock) {
  config.sharing_flag = true;
  test::write_file(log_path_, "");  // the first line is locked at position 0
  config.LogFile = log_path_;
  screen_of([] { log_message("+first"); });
  // Another open file can lock what the log locked: the lock at 0 was released.
  port::File other;
  ASSERT_EQ(port::PORT_OK,
            port::open_file(log_path_, port::OPEN_READ | port::OPEN_WRITE, port::SHARE_DENY_NONE, &other));
  EXPECT_EQ(port::PORT_OK, other.lock_region(0, 512));
  ASSERT_EQ(port::PORT_OK, other.unlock_region(0, 512));
  uint64_t end = 0;
  ASSERT_EQ(port::PORT_OK, other.length(&end));
  screen_of([] { log_message("+second"); });
  EXPECT_EQ(port::PORT_OK, other.lock_region(0, end + 512));
  ASSERT_EQ(port::PORT_OK, other.unlock_region(0, end + 512));
  EXPECT_THAT(logged(), ElementsAre("+ first", "+ second"));

  // A refused lock does not stop the line.
  ASSERT_EQ(port::PORT_OK, other.lock_region(0, 1 << 20));
  screen_of([] { log_message("+third"); });
  EXPECT_THAT(logged(), ElementsAre("+ first", "+ second", "+ third"));

  // The log is opened deny none: other tasks may write it meanwhile.
  port::File writer;
  EXPECT_EQ(port::PORT_OK,
            port::open_file(log_path_, port::OPEN_WRITE | port::OPEN_APPEND, port::SHARE_DENY_NONE, &writer));
}

class SharedFileTest : public LogTest {
 protected:
  bool sharing_flag = false;  // as the run's sharing flag
};

TEST_F(SharedFileTest, ModeTextsOtherThanReadWriteAppendFail) {
  const std::string path = dir_.file("f.txt");
  test::write_file(path, "x");
  for (const bool sharing : {false, true}) {
    sharing_flag = sharing;
    for (const char* mode : {"x", "", "+r", "b", "R"}) {
      SharedFile file;
      EXPECT_FALSE(open_shared(sharing_flag, path, mode, port::SHARE_DENY_NONE, &file))
          << mode << " sharing " << sharing;
      EXPECT_FALSE(file.is_open());
    }
  }
  EXPECT_EQ("x", test::read_file(path));
}

TEST_F(SharedFileTest, ModesWithSharing) {
  sharing_flag = true;
  const std::string path = dir_.file("f.txt");
  SharedFile file;
  EXPECT_FALSE(open_shared(sharing_flag, path, "r", port::SHARE_DENY_WRITE, &file));  // no such file
  ASSERT_TRUE(open_shared(sharing_flag, path, "w", port::SHARE_DENY_NONE, &file));    // creates it
  ASSERT_EQ(port::PORT_OK, file.file.write("line one\r\nline two\r\n"));
  file.file.close();

  // "w" without "+" opens without truncating (it is only used for new files); "w+" truncates.
  ASSERT_TRUE(open_shared(sharing_flag, path, "wb", port::SHARE_DENY_NONE, &file));
  file.file.close();
  EXPECT_EQ("line one\r\nline two\r\n", test::read_file(path));

  // Text mode is the default; "b" keeps every byte.
  std::string line;
  ASSERT_TRUE(open_shared(sharing_flag, path, "r", port::SHARE_DENY_WRITE, &file));
  EXPECT_TRUE(file.text);
  ASSERT_EQ(LineRead::LINE, file.read_line(&line));
  EXPECT_EQ("line one\n", line);
  ASSERT_TRUE(open_shared(sharing_flag, path, "rb", port::SHARE_DENY_NONE, &file));
  EXPECT_FALSE(file.text);
  ASSERT_EQ(LineRead::LINE, file.read_line(&line));
  EXPECT_EQ("line one\r\n", line);
  file.file.close();

  // "r" with deny write keeps writers out, not readers.
  {
    SharedFile reader, second_reader, writer;
    ASSERT_TRUE(open_shared(sharing_flag, path, "r", port::SHARE_DENY_WRITE, &reader));
    EXPECT_TRUE(open_shared(sharing_flag, path, "r", port::SHARE_DENY_WRITE, &second_reader));
    EXPECT_FALSE(open_shared(sharing_flag, path, "a", port::SHARE_DENY_NONE, &writer));
    EXPECT_NE(port::PORT_OK, reader.file.write("x"));  // "r" is read only
  }
  // "a" with deny all keeps everyone out; it appends.
  {
    SharedFile batch, other;
    ASSERT_TRUE(open_shared(sharing_flag, path, "a", port::SHARE_DENY_ALL, &batch));
    EXPECT_FALSE(open_shared(sharing_flag, path, "r", port::SHARE_DENY_NONE, &other));
    ASSERT_EQ(port::PORT_OK, batch.file.seek(0));
    ASSERT_EQ(port::PORT_OK, batch.file.write("three\n"));
  }
  EXPECT_EQ("line one\r\nline two\r\nthree\n", test::read_file(path));
  {
    SharedFile both;
    ASSERT_TRUE(open_shared(sharing_flag, path, "r+", port::SHARE_DENY_NONE, &both));
    EXPECT_EQ(port::PORT_OK, both.file.write("L"));
  }
  EXPECT_EQ("Line one\r\nline two\r\nthree\n", test::read_file(path));
  {
    SharedFile cut;
    ASSERT_TRUE(open_shared(sharing_flag, path, "w+", port::SHARE_DENY_NONE, &cut));
  }
  EXPECT_EQ("", test::read_file(path));
}

TEST_F(SharedFileTest, WithoutSharingPlainOpensAndNoLocks) {
  const std::string path = dir_.file("f.txt");
  test::write_file(path, "old contents");
  // The ordinary stream open: "w" truncates, "a" appends; sharing modes are not used, so a
  // file held with deny all by another task still opens, and holding one keeps nobody out.
  // (Windows enforces every open's sharing mode itself, whatever the program uses.)
#if !defined(_WIN32)
  port::File holder;
  ASSERT_EQ(port::PORT_OK,
            port::open_file(path, port::OPEN_READ | port::OPEN_WRITE, port::SHARE_DENY_ALL, &holder));
#endif
  SharedFile file;
  ASSERT_TRUE(open_shared(sharing_flag, path, "w", port::SHARE_DENY_ALL, &file));
  ASSERT_EQ(port::PORT_OK, file.file.write("new"));
  port::File other;
#if !defined(_WIN32)
  holder.close();
  EXPECT_EQ(port::PORT_OK,
            port::open_file(path, port::OPEN_READ | port::OPEN_WRITE, port::SHARE_DENY_ALL, &other));
  other.close();
#endif
  file.file.close();
  EXPECT_EQ("new", test::read_file(path));
  ASSERT_TRUE(open_shared(sharing_flag, path, "a", port::SHARE_DENY_ALL, &file));
  ASSERT_EQ(port::PORT_OK, file.file.write("er"));
  EXPECT_EQ("newer", test::read_file(path));

  // The lock calls do nothing.
  uint64_t at = 77;
  EXPECT_FALSE(lock_at_end(file, 512, &at));
  EXPECT_EQ(77u, at);
  EXPECT_FALSE(lock_region(file, 0, 10));
  EXPECT_EQ(0, unlock_region(file, 0, 10));
  ASSERT_EQ(port::PORT_OK,
            port::open_file(path, port::OPEN_READ | port::OPEN_WRITE, port::SHARE_DENY_NONE, &other));
  EXPECT_EQ(port::PORT_OK, other.lock_region(0, 1000));

  // The log writes its lines directly.
  config.LogFile = log_path_;
  screen_of([] { log_message("+unlocked"); });
  EXPECT_THAT(logged(), ElementsAre("+ unlocked"));
}

TEST_F(SharedFileTest, LocksWithSharing) {
  sharing_flag = true;
  const std::string path = dir_.file("f.txt");
  test::write_file(path, "0123456789");
  SharedFile file;
  ASSERT_TRUE(open_shared(sharing_flag, path, "a", port::SHARE_DENY_NONE, &file));
  port::File other;
  ASSERT_EQ(port::PORT_OK,
            port::open_file(path, port::OPEN_READ | port::OPEN_WRITE, port::SHARE_DENY_NONE, &other));
  uint64_t at = 0;
  ASSERT_TRUE(lock_at_end(file, 512, &at));
  EXPECT_EQ(10u, at);
  EXPECT_EQ(port::PORT_LOCKED, other.lock_region(521, 1));
  EXPECT_EQ(port::PORT_OK, other.lock_region(0, 10));
  EXPECT_EQ(0, unlock_region(file, at, 512));
  EXPECT_EQ(port::PORT_OK, other.lock_region(10, 512));
  // Refused while the other holds it: no wait, and nothing to unlock.
  EXPECT_FALSE(lock_at_end(file, 512, &at));
  EXPECT_FALSE(lock_region(file, 5, 1));
  // Each lock is given back as it was taken (Windows unlocks no more and no less).
  ASSERT_EQ(port::PORT_OK, other.unlock_region(0, 10));
  ASSERT_EQ(port::PORT_OK, other.unlock_region(10, 512));
  // A region at position 0 is a granted lock like any other.
  EXPECT_TRUE(lock_region(file, 0, 4));
  EXPECT_EQ(port::PORT_LOCKED, other.lock_region(0, 1));
  EXPECT_EQ(0, unlock_region(file, 0, 4));
  EXPECT_EQ(port::PORT_OK, other.lock_region(0, 1));
}

}  // namespace
