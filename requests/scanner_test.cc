/*
 * Checks how request netmail is recognised, matched to a user, and answered. The first tests call
 * single helpers on the configuration built in SetUp: own address, addressee, user with password,
 * and masking of the subject. The last two write a Squish base and a directory of message files
 * and run the whole sequence: open_netmail, then scan_requests, which returns 1 when links changed
 * and 0 otherwise, then retire_answered_requests, after which the handled messages are gone. The
 * steps share config, state and writer, so their order matters.
 */
#include "requests/scanner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/exit.h"
#include "msgbase/msgbase.h"
#include "reply/reply_writer.h"
#include "requests/request_state.h"
#include "tests/netmail_fixture.h"
#include "tests/request_fixture.h"
#include "tests/test_util.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

class ScannerTest : public test::RequestTest {
 protected:
  // Settings of its own in place of ModelTest's, on the defaults.
  void SetUp() override {
    config.LogFile = dir_.file("t.log");
    config.LogLevel = 6;
    config.MsgSize = -1;
    config.MsgFlag = 0x0100;
    config.FileFlag = 0x0110;
    // The first two entries differ only in the fourth number, so a comparison that stopped after
    // three could not tell them apart.
    config.AddressList = {{2, 280, 50, 0}, {2, 280, 50, 1}, {1, 100, 50, 0}};
    config.AliasList = {"Tarquel", "EchoMgr"};
    add_user({{2, 280, 7, 0}}, "Secret");
    add_user({{2, 280, 7, 0}}, "Other");  // the same address again: never consulted
    add_user({{2, 280, 9, 0}, {2, 280, 10, 0}}, "pw");
  }
  // The list owns the entry through a unique_ptr, so the returned pointer stays valid when later
  // users are added. List order matters: find_request_user settles on the first entry with the
  // address.
  UserEntry* add_user(AddressNodes addresses, const std::string& password) {
    auto user = std::make_unique<UserEntry>();
    user->addresses = std::move(addresses);
    user->password = password;
    user->name = "SysOp";
    config.UserList.push_back(std::move(user));
    return config.UserList.back().get();
  }
  std::vector<std::string> log() const { return test::log_lines(dir_.file("t.log")); }
};

TEST_F(ScannerTest, OwnAddressIsComparedInAllFourNumbersAndBecomesTheOrigin) {
  EXPECT_TRUE(is_own_address(state, {2, 280, 50, 1}));
  ASSERT_TRUE(state.reply_origin.has_value());
  EXPECT_EQ((NodeAddress{2, 280, 50, 1}), *state.reply_origin);
  EXPECT_TRUE(is_own_address(state, {1, 100, 50, 0}));
  EXPECT_EQ((NodeAddress{1, 100, 50, 0}), *state.reply_origin);
  EXPECT_FALSE(is_own_address(state, {2, 280, 50, 2}));
  // The origin was set by the call before, so this shows that a refused address clears it and no
  // stale origin is left for a reply.
  EXPECT_FALSE(state.reply_origin.has_value());
  EXPECT_FALSE(is_own_address(state, {3, 280, 50, 0}));
}

// Leading blanks and tabs are skipped and text after the alias is ignored, so "EchoMgrs" passes.
// "Tarq" fails because it is shorter than the alias, "The Tarquel" because the alias is not at the
// start.
TEST_F(ScannerTest, AddresseeMustBeginWithAnAliasInAnyCase) {
  const struct {
    const char* name;
    bool ours;
  } cases[] = {
      {"Tarquel", true},   {"TARQUEL", true}, {"Tarquel Robot", true}, {"  tarquel", true},
      {"\ttarquel", true}, {"echomgr", true}, {"EchoMgrs", true},      {"Tarq", false},
      {"Sysop", false},    {"", false},       {"The Tarquel", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.ours, is_addressed_to_us(state, c.name)) << c.name;
}

TEST_F(ScannerTest, TheFirstUserWithTheAddressDecidesByPasswordPrefix) {
  UserEntry* user = nullptr;
  EXPECT_EQ(REQUEST_USER_FOUND, find_request_user(state, {2, 280, 7, 0}, "secret -L", &user));
  EXPECT_EQ(config.UserList[0].get(), user);
  // Blanks before the password are skipped, and the comparison ends with the six letters of
  // "Secret", so the extra S does no harm.
  EXPECT_EQ(REQUEST_USER_FOUND, find_request_user(state, {2, 280, 7, 0}, "  SECRETS", &user));
  EXPECT_EQ(WRONG_PASSWORD, find_request_user(state, {2, 280, 7, 0}, "Other", &user));
  // The pointer still held the first user from the earlier call: a wrong password resets it to
  // null.
  EXPECT_EQ(nullptr, user);
  // Five of the six letters are not enough: the subject must hold the whole password.
  EXPECT_EQ(WRONG_PASSWORD, find_request_user(state, {2, 280, 7, 0}, "Secre", &user));
  EXPECT_EQ(WRONG_PASSWORD, find_request_user(state, {2, 280, 7, 0}, "", &user));
  EXPECT_EQ(REQUEST_USER_FOUND, find_request_user(state, {2, 280, 10, 0}, "PW", &user));
  EXPECT_EQ(config.UserList[2].get(), user);
  EXPECT_EQ(NOT_A_USER, find_request_user(state, {2, 280, 7, 1}, "Secret", &user));
  EXPECT_EQ(NOT_A_USER, find_request_user(state, {2, 280, 99, 0}, "Secret", &user));
}

TEST_F(ScannerTest, MaskedSubjectHidesTheWholeFirstWord) {
  EXPECT_EQ("****** -L", masked_subject("Secret -L"));
  // Blanks and the tab stay as they are; only the word's characters become asterisks, one for
  // each.
  EXPECT_EQ("  **\tQ", masked_subject("  pw\tQ"));
  EXPECT_EQ("********", masked_subject("onlyword"));
  EXPECT_EQ("****** x", masked_subject("pass-L x"));  // the password word ends at a blank
  EXPECT_EQ("", masked_subject(""));
}

TEST_F(ScannerTest, RenumberingBaseLosesNoRequestAfterADeletedOne) {
  // A Squish netmail base: deleting message 1 makes the next one number 1.
  const std::string base = dir_.file("netmail");
  LibraryInit init;
  init.defaultZone = 2;
  ASSERT_EQ(0, openLibrary(&init));
  AreaHandle* area = openArea(base, AREA_OPEN_CREATE, AREA_SQUISH);
  ASSERT_NE(nullptr, area);
  // The explicit length of 10 (8 letters, CR, NUL) keeps the final NUL in the body; without it the
  // string would end before the NUL.
  test::put_squish_message(area, "Tarquel", {2, 280, 7, 0}, "Secret", std::string("FIDO.ONE\r\0", 10));
  test::put_squish_message(area, "Sysop", {2, 280, 7, 0}, "hello", "Not for the robot\r");
  test::put_squish_message(area, "Tarquel", {2, 280, 7, 0}, "wrong", "FIDO.TWO\r");
  test::put_squish_message(area, "Tarquel", {2, 280, 99, 0}, "x", "FIDO.THREE\r");
  ASSERT_EQ(0, closeArea(area));
  closeLibrary();

  config.NetmailPath = base;
  config.NetmailType = AREA_SQUISH;
  open_netmail(writer);
  // The first request has the right password, but no area or group is configured here, so even
  // that one changes no link.
  EXPECT_EQ(0, scan_requests(state));  // nothing linked
  retire_answered_requests(state);
  EXPECT_EQ(EXIT_REQUESTS | EXIT_NETMAIL, exit_flags);
  const std::vector<std::string> logged = log();
  // Each request is found again by its identifier: the first was number 1, the next two
  // were number 2 when they were deleted, behind the message that stays.
  std::vector<std::string> kills;
  for (const std::string& line : logged) {
    // A search from position 0 backwards can match only at the start of the line, so this is a
    // prefix test.
    if (line.rfind(": Killed", 0) == 0) kills.push_back(line);
  }
  EXPECT_THAT(kills, ElementsAre(": Killed request message (1)", ": Killed request message (2)",
                                 ": Killed request message (2)"));
  // The log shows the password's length but not its letters: five asterisks for "wrong", one for
  // "x" below.
  EXPECT_THAT(logged, Contains("+ Password failure from 2:280/7 (`*****')"));
  EXPECT_THAT(logged, Contains("! Unknown user: Paul Point of 2:280/99 (Pwd used:`*')"));

  // Left: the message to Sysop and the three answers, in the order written.
  std::vector<std::string> to;
  // Message numbers start at 1, so the count itself is the last valid number.
  for (uint32_t n = 1; n <= writer.netmail_area->messageCount; ++n) {
    MessageHandle* msg = openMessage(writer.netmail_area, MSG_READ, n);
    ASSERT_NE(nullptr, msg);
    MessageHeader header;
    // With null buffers and zero lengths only the header is read, which is enough for the name and
    // subject.
    ASSERT_GE(readMessage(msg, &header, 0, 0, nullptr, 0, nullptr), 0);
    to.push_back(header.toName + std::string(" / ") + header.subject);
    closeMessage(msg);
  }
  EXPECT_THAT(to,
              ElementsAre("Sysop / hello", "Paul Point / Echomail Change Requests",
                          "Paul Point / Echomail Change Requests", "Paul Point / Echomail Change Requests"));
}

TEST_F(ScannerTest, ResultWordTellsWhetherLinksChanged) {
  GroupEntry* fido = test::add_zone_group(config, "Fido", 2);
  std::string tag = "FIDO.TEST";
  find_or_create_area(config, tag)->group = fido;

  const std::string dir = dir_.file("net");
  std::filesystem::create_directory(dir);
  test::TosserMessage request;
  request.subject = "Secret";
  request.text = "FIDO.TEST\r";
  test::write_tosser_message(dir, 1, request);
  config.NetmailPath = dir;
  config.NetmailType = AREA_DOTMSG;
  open_netmail(writer);
  EXPECT_EQ(1, scan_requests(state));
  EXPECT_EQ(AREA_CHANGED, find_area(config, "FIDO.TEST")->state);
  // The request sets no sender of its own, so the fixture's default address is the one that leads
  // to the first user.
  EXPECT_EQ(config.UserList[0].get(), state.current_user);  // kept after the scan
  retire_answered_requests(state);
  close_netmail(writer);

  // The same request again: already active, no change.
  test::write_tosser_message(dir, 5, request);
  open_netmail(writer);
  // The configuration was not reloaded, so the area still holds the link made by the first scan
  // and the result is 0.
  EXPECT_EQ(0, scan_requests(state));
}

}  // namespace
