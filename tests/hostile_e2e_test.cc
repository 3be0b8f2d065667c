// Hostile requests end to end: requests from an address that is no user, with a wrong
// password, and with bodies (and kludges and header fields) of binary junk, answered by the
// built program in one AUTO run on a small node. Each must be answered, the run must end
// without a fatal stop, and the configuration file must stay byte for byte as it was, with
// no backup or temporary file beside it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/netmail_fixture.h"
#include "tests/test_util.h"

namespace {

using test::StoredMessage;
using test::TosserMessage;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* CONFIG =
    "Address 2:280/50 1:100/50\n"
    "NetArea NETMAIL netmail\n"
    "#LogFile tarquel.log\n"
    "#LogLevel 6\n"
    "#RescanFile rescan.bat\n"
    "#Group Fido *\n"
    "#Zones 2\n"
    "#Uplink 2:280/1 UpPass uplink.lst\n"
    "#EndGroup\n"
    "EchoArea FIDO.TEST echo/fidotest 2:280/1 8\n"
    "EchoArea FIDO.CHAT echo/fidochat 2:280/1 7\n"
    "#User 2:280/7 Secret #Paul_Point AB\n"
    "#User 2:280/8 Other #Otto_Other\n";

// Random bytes from `from` to `to`, never one of `except`.
std::string random_bytes(std::mt19937& random, size_t count, int from, int to,
                         const std::string& except = "") {
  std::uniform_int_distribution<int> byte(from, to);
  std::string out;
  while (out.size() < count) {
    const char c = static_cast<char>(byte(random));
    if (except.find(c) == std::string::npos) out += c;
  }
  return out;
}

// Writes a request whose header fields are filled to their last byte, with no NUL in them.
void write_with_full_fields(const std::string& path, const TosserMessage& message, const std::string& from,
                            const std::string& subject) {
  std::string bytes = test::tosser_bytes(message);
  bytes.replace(0, 36, from.substr(0, 36));
  bytes.replace(72, 72, subject.substr(0, 72));
  test::write_file(path, bytes);
}

TEST(HostileEndToEnd, StrangersWrongPasswordsAndJunkAreAnsweredAndChangeNothing) {
  test::TempDir dir;
  test::make_dir(dir.file("netmail"));
  test::make_dir(dir.file("echo"));
  test::write_file(dir.file("uplink.lst"), "NEW.ECHO   A new echo\n");
  test::write_file(dir.file("squish.cfg"), CONFIG);
  const std::string netmail = dir.file("netmail");
  std::mt19937 random(20240611);

  // 2: a request that would link, from an address that is no user.
  TosserMessage stranger;
  stranger.from = "Stranger";
  stranger.origin = {2, 280, 99, 0};
  stranger.subject = "Secret";
  stranger.text = "+FIDO.TEST\r-FIDO.CHAT\r%QUERY\r";
  test::write_tosser_message(netmail, 2, stranger);

  // 3: a user's request that would unlink, with a wrong password.
  TosserMessage wrong;
  wrong.subject = "Wrong";
  wrong.text = "-FIDO.CHAT\r+FIDO.TEST\r";
  test::write_tosser_message(netmail, 3, wrong);

  // 4: the same user with the right password and a body of junk: every byte but NUL, line
  // ends and kludge starts among them, format directives, a run of 5000 bytes without a
  // blank, then a NUL and more junk behind it (which is no longer the body).
  TosserMessage junk;
  junk.subject = "Secret";
  junk.text = random_bytes(random, 6000, 1, 255) + " +%s%n%x%p -%n ^%99999d %%%s \x01PID: x\r" +
              random_bytes(random, 5000, 0x21, 0xFF) + "\r" + random_bytes(random, 300, 0x80, 0xFF);
  junk.after_nul = random_bytes(random, 2000, 0, 255);
  // Kludges of junk: a MSGID far longer than any control buffer, with line ends inside.
  junk.msgid = "2:280/7 " + random_bytes(random, 3000, 1, 255, "\r");
  junk.kludges = {"PID: " + random_bytes(random, 100, 0x80, 0xFF), "\x01\x01\x01"};
  test::write_tosser_message(netmail, 4, junk);

  // 5: a body that is one run of 20000 bytes without a blank, beyond the longest body read.
  TosserMessage run_on;
  run_on.subject = "Secret";
  run_on.text = random_bytes(random, 20000, 0x21, 0xFF);
  run_on.nul = false;
  test::write_tosser_message(netmail, 5, run_on);

  // 6: header fields of junk to their last byte (no NUL), from the other user's address.
  TosserMessage full;
  full.origin = {2, 280, 8, 0};
  full.text = random_bytes(random, 500, 0, 255);
  write_with_full_fields(netmail + "/6.msg", full, random_bytes(random, 36, 1, 255),
                         random_bytes(random, 72, 1, 255));

  const std::vector<std::string> names_before = test::list_names(dir.path());
  const test::RunResult run =
      test::run_program(TARQUEL_BINARY, {"-Csquish.cfg", "AUTO"}, dir.path(), {"SQUISH"}, {"TZ=UTC"});

  // Requests answered, netmail written; no fatal stop, no change of the configuration.
  EXPECT_EQ(0x03, run.exit_status) << run.out;
  EXPECT_EQ(CONFIG, test::read_file(dir.file("squish.cfg")));
  std::vector<std::string> names_after = test::list_names(dir.path());
  std::erase(names_after, "tarquel.log");
  std::erase(names_after, "tarquel.msgid");    // the last MSGID serial, beside the configuration
  std::erase(names_after, "squish.cfg.lock");  // the run lock's file, beside the configuration
  EXPECT_EQ(names_before, names_after);

  const std::vector<std::string> log = test::log_lines(dir.file("tarquel.log"));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ("+ End, Tarquel V0.36b (3)", log.back());
  EXPECT_THAT(log, Not(Contains(HasSubstr("Program error"))));
  EXPECT_THAT(log, Not(Contains(HasSubstr("Unable"))));
  EXPECT_THAT(log, Not(Contains(HasSubstr("added"))));
  EXPECT_THAT(log, Not(Contains(HasSubstr("deleted"))));
  EXPECT_THAT(log, Contains(HasSubstr("Unknown user: Stranger of 2:280/99")));
  EXPECT_THAT(log, Contains(HasSubstr("Password failure from 2:280/7")));

  // One answer for each request, to its sender; the requests themselves are gone.
  const std::map<unsigned, StoredMessage> mail = test::read_netmail(netmail);
  std::vector<uint16_t> answered;
  for (const auto& [number, message] : mail) {
    EXPECT_EQ("Tarquel V0.36b", message.from) << number;
    answered.push_back(message.orig_node == 50 ? message.dest_node : 0);
    // Nothing of the junk gets into the answer as a NUL or as a kludge line.
    EXPECT_EQ(std::string::npos, message.bytes.find('\0', 190)) << number;
    for (const std::string& line : message.lines) {
      EXPECT_TRUE(line.empty() || line[0] != '\x01') << number << ": " << line;
    }
    EXPECT_EQ(std::string::npos, message.text.find('\n')) << number;
  }
  EXPECT_THAT(answered, ::testing::UnorderedElementsAre(99, 7, 7, 7, 8));
  for (const auto& [number, message] : mail) {
    if (message.dest_node != 7 || message.subject != "Echomail Change Requests") continue;
    EXPECT_THAT(message.lines, Not(Contains(HasSubstr("added"))));
  }
}

}  // namespace
