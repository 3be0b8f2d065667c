#include "requests/uplink.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/exit.h"
#include "config/address.h"
#include "config/area_tag.h"
#include "requests/request_state.h"
#if !defined(_WIN32)
#include "tests/faulty_file_system.h"  // of the POSIX seam
#endif
#include "tests/request_fixture.h"

namespace {

using test::addr;
using test::texts;

class UplinkTest : public test::RequestTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    config.AddressList = {addr(2, 280, 50), addr(1, 100, 50)};
    fido_ = add_group("Fido", {2});
    other_ = add_group("Other", {1});
    test::write_file(dir_.file("fido.lst"), "ECHO.NET  A description with MUFFIN in it\n\n   \nlower.tag\n");
    test::write_file(dir_.file("other.lst"), "OTHER.ECHO\nECHO.NET\n");
    add_uplink(fido_, addr(2, 280, 1), "fidopw", dir_.file("fido.lst"));
    add_uplink(other_, addr(1, 100, 1), "otherpw", dir_.file("other.lst"));
  }
  UplinkEntry& add_uplink(GroupEntry* group, NodeAddress address, const std::string& password,
                          const std::string& list) {
    UplinkEntry uplink;
    uplink.address = address;
    uplink.password = password;
    uplink.list_file = list;
    group->uplinks.push_back(uplink);
    return group->uplinks.back();
  }
  GroupEntry* fido_ = nullptr;
  GroupEntry* other_ = nullptr;
};

TEST_F(UplinkTest, ListLookupTakesTheFirstWordOfEachLineWithoutRegardToCase) {
  const std::string list = dir_.file("fido.lst");
  EXPECT_TRUE(uplink_lists_area(state, "ECHO.NET", list));
  EXPECT_TRUE(uplink_lists_area(state, "echo.net", list));
  EXPECT_TRUE(uplink_lists_area(state, "LOWER.TAG", list));
  EXPECT_FALSE(uplink_lists_area(state, "MUFFIN", list));  // only in the description
  EXPECT_FALSE(uplink_lists_area(state, "ECHO", list));
  EXPECT_TRUE(logged().empty());
  EXPECT_FALSE(uplink_lists_area(state, "ECHO.NET", dir_.file("missing.lst")));
  EXPECT_TRUE(was_logged("+ Unable to open uplink list file `" + dir_.file("missing.lst") + "'"));
  EXPECT_TRUE(was_logged("+ System error on `" + dir_.file("missing.lst") + "': No such file or directory"));
}

#if !defined(_WIN32)  // the fault double is of the POSIX seam
// A list that cannot be read to its end would answer the tags of its lost part as unknown,
// and be kept for the rest of the run: whichever read fails, the run stops naming the file
// and the reason, before the request is answered.
TEST_F(UplinkTest, ListThatCannotBeReadWholeStopsTheRun) {
  const std::string list = dir_.file("long.lst");
  std::string text;
  for (int i = 0; i < 500; ++i) text += "AREA" + std::to_string(i) + " an area of the uplink\n";
  test::write_file(list, text + "LAST.ECHO\n");
  int reads = 0;
  {
    test::FaultyFileSystem fs;
    ASSERT_TRUE(uplink_lists_area(state, "LAST.ECHO", list));
    for (const test::RecordedCall& call : fs.calls_of(test::CALL_READ)) reads += call.path == list;
  }
  ASSERT_GE(reads, 2);  // the bytes, and the read that finds the end
  for (int skip = 0; skip < reads; ++skip) {
    test::remove_file(*config.LogFile);
    EXPECT_EXIT(
        {
          state.uplink_lists = UplinkLists{};  // the list read whole above is not read again otherwise
          test::FaultyFileSystem fs;
          fs.fail(test::CALL_READ, EIO, "long.lst", skip);
          (void)uplink_lists_area(state, "LAST.ECHO", list);
          std::exit(0);
        },
        ::testing::ExitedWithCode(128), "")
        << "read " << skip;
    EXPECT_TRUE(was_logged("! Unable to read uplink list file `" + list + "'")) << skip;
    EXPECT_TRUE(was_logged("! System error on `" + list + "': Input/output error")) << skip;
  }
}
#endif

TEST_F(UplinkTest, ListChangedDuringTheRunIsReadAgain) {
  const std::string list = dir_.file("changing.lst");
  test::write_file(list, "FIRST.ECHO\n");
  EXPECT_TRUE(uplink_lists_area(state, "FIRST.ECHO", list));
  EXPECT_FALSE(uplink_lists_area(state, "SECOND.ECHO", list));
  // Another program rewrites the list (a different size, so the change shows at once).
  test::write_file(list, "SECOND.ECHO and a description\n");
  EXPECT_TRUE(uplink_lists_area(state, "second.echo", list));
  EXPECT_FALSE(uplink_lists_area(state, "FIRST.ECHO", list));
  // A list that is gone is logged and lists nothing, every time it is asked.
  ASSERT_EQ(0, std::remove(list.c_str()));
  EXPECT_FALSE(uplink_lists_area(state, "SECOND.ECHO", list));
  EXPECT_FALSE(uplink_lists_area(state, "SECOND.ECHO", list));
  const std::vector<std::string> log = logged();
  EXPECT_EQ(2, std::count(log.begin(), log.end(), "+ Unable to open uplink list file `" + list + "'"));
}

// The tags of a list, read the plain way: each line with its line end (a CR before the LF
// dropped), in pieces of 199 characters, the first word of each piece when it can stand as a
// tag, upper case, each once, in the order of the file.
std::vector<std::string> plain_list_tags(const std::string& bytes) {
  std::vector<std::string> tags;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    end = end == std::string::npos ? bytes.size() : end + 1;
    std::string line = bytes.substr(start, end - start);
    start = end;
    if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") line.erase(line.size() - 2, 1);
    for (size_t piece = 0; piece < line.size(); piece += 199) {
      const std::string text = line.substr(piece, 199);
      const size_t first = text.find_first_not_of(" \t\n\f\v");
      if (first == std::string::npos) continue;
      std::string word = text.substr(first, text.find_first_of(" \t\n\f\v", first) - first);
      if (!is_valid_tag(word)) continue;
      for (char& c : word) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      if (std::find(tags.begin(), tags.end(), word) == tags.end()) tags.push_back(word);
    }
  }
  return tags;
}

std::vector<std::string> tags_of(const std::shared_ptr<const ReadList>& list) {
  std::vector<std::string> tags;
  for (size_t i = 0; list != nullptr && i < list->size(); ++i) tags.emplace_back(list->tag(i));
  return tags;
}

// Odd lists give the tags the plain reading gives, and a lookup finds each of them in any
// letter case and nothing else: long lines (a piece of 199 characters is a line of its own),
// lower case, duplicates, Ctrl-Z, CR LF and lone CRs, blank lines, comments, and random
// lists from a fixed seed.
TEST_F(UplinkTest, OddListsGiveThePlainReadingsTags) {
  std::vector<std::string> texts = {
      "",
      "\n\n   \n\t\n",
      "echo.one\nECHO.ONE  again\nEcho.One\n",
      "LONG " + std::string(194, 'x') + "SECOND.PIECE more\nNEXT\n",
      "A" + std::string(198, 'B') + "TAIL\n" + std::string(199, ' ') + "AFTER.BLANKS\n",
      "CTRL\x1aZ\nGOOD\n\x1a\n",
      "CRLF.ONE\r\nLONE.CR\rSTILL\nLAST.NO.END",
      "; comment\n-FLAG\nTAG;X\nTAB\tSEPARATED\n",
  };
  std::mt19937 random(26);
  const std::string alphabet = "abcXYZ.-_ \t\r\x1a;\n";
  for (int i = 0; i < 30; ++i) {
    std::string text;
    const size_t size = random() % 1500;
    for (size_t c = 0; c < size; ++c) text += alphabet[random() % alphabet.size()];
    texts.push_back(text);
  }
  for (size_t t = 0; t < texts.size(); ++t) {
    SCOPED_TRACE("list " + std::to_string(t));
    const std::string list = dir_.file("odd" + std::to_string(t) + ".lst");
    test::write_file(list, texts[t]);
    const std::vector<std::string> expected = plain_list_tags(texts[t]);
    EXPECT_EQ(expected, tags_of(uplink_list_tags(state, list)));
    for (const std::string& tag : expected) {
      std::string lower = tag;
      for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      EXPECT_TRUE(uplink_lists_area(state, lower, list)) << tag;
    }
    EXPECT_FALSE(uplink_lists_area(state, "NOT.LISTED", list));
  }
  EXPECT_EQ((std::vector<std::string>{"LONG", "SECOND.PIECE", "NEXT"}), plain_list_tags(texts[3]));
}

// A list read anew, because its file changed between two lookups, leaves the list an earlier
// lookup handed out as it was: a report that shows several lists at once keeps each as read.
TEST_F(UplinkTest, ListHandedOutStaysAsReadWhenTheFileChanges) {
  const std::string list = dir_.file("changing.lst");
  test::write_file(list, "FIRST.ECHO\n");
  const std::shared_ptr<const ReadList> before = uplink_list_tags(state, list);
  test::write_file(list, "SECOND.ECHO\nTHIRD.ECHO\n");
  const std::shared_ptr<const ReadList> after = uplink_list_tags(state, list);
  EXPECT_EQ(std::vector<std::string>{"FIRST.ECHO"}, tags_of(before));
  EXPECT_EQ((std::vector<std::string>{"SECOND.ECHO", "THIRD.ECHO"}), tags_of(after));
  EXPECT_EQ(after, uplink_list_tags(state, list));  // unchanged since: the kept list
}

TEST_F(UplinkTest, ForwardCreatesTheAreaWithTheUplinkAsFeedAndTheUserAfterIt) {
  open_netmail_dir();
  state.current_user = add_user({addr(2, 280, 7)});
  EXPECT_EQ(TXT_AREA_REQUESTED, forward_to_uplink(state, "ECHO.NET"));
  EXPECT_EQ(0, exit_flags & EXIT_UPLINK);  // queued, not written yet
  AreaEntry* area = find_area(config, "ECHO.NET");
  ASSERT_NE(nullptr, area);
  EXPECT_EQ(fido_, area->group);
  EXPECT_EQ("2:280/1 2:280/7", texts(area->nodes()));
  EXPECT_EQ(AREA_CHANGED, area->state);
  ASSERT_NE(nullptr, fido_->uplinks[0].pending_request);
  send_uplink_requests(state);
  EXPECT_EQ(nullptr, fido_->uplinks[0].pending_request);
  EXPECT_EQ(EXIT_UPLINK | EXIT_NETMAIL, exit_flags);
}

#if !defined(_WIN32)  // the fault double is of the POSIX seam
// A request that cannot be written stops the run without the bits of a written request.
TEST_F(UplinkTest, RequestThatCannotBeWrittenIsNotCounted) {
  open_netmail_dir();
  state.current_user = add_user({addr(2, 280, 7)});
  EXPECT_EQ(TXT_AREA_REQUESTED, forward_to_uplink(state, "ECHO.NET"));
  EXPECT_EXIT(
      {
        test::FaultyFileSystem fs;
        fs.fail(test::CALL_WRITE, ENOSPC, netmail_dir() + "/", 0, 0);
        send_uplink_requests(state);
        std::exit(0);
      },
      ::testing::ExitedWithCode(128), "");
}
#endif

TEST_F(UplinkTest, RequestsForOneUplinkLeaveAsOneMessage) {
  open_netmail_dir();
  test::write_file(dir_.file("fido.lst"), "ECHO.NET\nSECOND\n");
  state.current_user = add_user({addr(2, 280, 7), addr(1, 100, 7)});
  EXPECT_EQ(TXT_AREA_REQUESTED, forward_to_uplink(state, "ECHO.NET"));
  EXPECT_EQ(TXT_AREA_REQUESTED, forward_to_uplink(state, "SECOND"));
  // Only the uplink of zone 1 lists it: the user's second address asks, and is linked.
  EXPECT_EQ(TXT_AREA_REQUESTED, forward_to_uplink(state, "OTHER.ECHO"));
  EXPECT_EQ("1:100/1 1:100/7", texts(find_area(config, "OTHER.ECHO")->nodes()));
  send_uplink_requests(state);

  const std::vector<test::NetmailFile> sent = test::read_netmail_files(netmail_dir());
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ("Tarquel", sent[0].to);
  EXPECT_EQ("fidopw", sent[0].subject);
  EXPECT_EQ("Sam Sysop", sent[0].from);
  EXPECT_EQ(280, sent[0].dest_net);
  EXPECT_EQ(1, sent[0].dest_node);
  EXPECT_EQ(50, sent[0].orig_node);
  EXPECT_NE(std::string::npos, sent[0].body.find("ECHO.NET\rSECOND\r")) << sent[0].body;
  EXPECT_EQ("otherpw", sent[1].subject);
  EXPECT_EQ(100, sent[1].dest_net);
  EXPECT_NE(std::string::npos, sent[1].body.find("OTHER.ECHO\r")) << sent[1].body;
  EXPECT_EQ(std::string::npos, sent[1].body.find("ECHO.NET"));
}

TEST_F(UplinkTest, MissingAutoLockKeyRefusesAndAsksNoUplink) {
  fido_->auto_locks = "AC";
  state.current_user = add_user({addr(2, 280, 7)}, 0x1);  // key A only
  EXPECT_EQ(TXT_AREA_LOCKED, forward_to_uplink(state, "ECHO.NET"));
  EXPECT_EQ(0, exit_flags & EXIT_UPLINK);  // no request message is written
  EXPECT_EQ(nullptr, find_area(config, "ECHO.NET"));
  EXPECT_EQ(nullptr, fido_->uplinks[0].pending_request);
  // The refusal ends the search: the uplink of the second group that lists it is not asked.
  state.current_user->addresses.push_back(addr(1, 100, 7));
  EXPECT_EQ(TXT_AREA_LOCKED, forward_to_uplink(state, "ECHO.NET"));
  EXPECT_EQ(nullptr, other_->uplinks[0].pending_request);
}

TEST_F(UplinkTest, ForwardForTheSystemUsesOwnAddressesAndNoKeys) {
  open_netmail_dir();
  fido_->auto_locks = "Z";
  state.current_user = nullptr;
  EXPECT_EQ(TXT_AREA_REQUESTED, forward_to_uplink(state, "ECHO.NET"));
  EXPECT_EQ("2:280/1", texts(find_area(config, "ECHO.NET")->nodes()));
  send_uplink_requests(state);
}

TEST_F(UplinkTest, UnknownTagAndUnknownZones) {
  state.current_user = add_user({addr(2, 280, 7)});
  EXPECT_EQ(TXT_AREA_UNKNOWN, forward_to_uplink(state, "NOWHERE"));
  EXPECT_EQ(0, exit_flags);
  EXPECT_TRUE(logged().empty());
  state.current_user = add_user({addr(4, 40, 7)});
  EXPECT_EQ(TXT_AREA_UNKNOWN, forward_to_uplink(state, "ECHO.NET"));
  EXPECT_TRUE(was_logged("+ WARNING: group unknown for zone 4"));
}

TEST_F(UplinkTest, RemovalRequestCarriesAMinusSign) {
  open_netmail_dir();
  add_uplink_request(state, *fido_, "GONE", fido_->uplinks[0], '-');
  add_uplink_request(state, *fido_, "WANTED", fido_->uplinks[0], '+');
  send_uplink_requests(state);
  const std::vector<test::NetmailFile> sent = test::read_netmail_files(netmail_dir());
  ASSERT_EQ(1u, sent.size());
  EXPECT_NE(std::string::npos, sent[0].body.find("-GONE\rWANTED\r")) << sent[0].body;
}

// Each uplink's request, a removal as well as a request for an area, goes to the name of its
// own area manager when the configuration gives one, and to "Tarquel" otherwise.
TEST_F(UplinkTest, RequestGoesToTheUplinksRobotName) {
  open_netmail_dir();
  fido_->uplinks[0].robot_name = "Area Fix";
  state.current_user = add_user({addr(2, 280, 7), addr(1, 100, 7)});
  add_uplink_request(state, *fido_, "GONE", fido_->uplinks[0], '-');
  EXPECT_EQ(TXT_AREA_REQUESTED, forward_to_uplink(state, "ECHO.NET"));
  EXPECT_EQ(TXT_AREA_REQUESTED, forward_to_uplink(state, "OTHER.ECHO"));
  send_uplink_requests(state);
  const std::vector<test::NetmailFile> sent = test::read_netmail_files(netmail_dir());
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ("Area Fix", sent[0].to);
  EXPECT_EQ("fidopw", sent[0].subject);
  EXPECT_NE(std::string::npos, sent[0].body.find("-GONE\rECHO.NET\r")) << sent[0].body;
  EXPECT_EQ("Tarquel", sent[1].to);
  EXPECT_EQ("otherpw", sent[1].subject);
}

}  // namespace
