// What an AUTO run has on disk before it lets a request go: the pass run in this process on
// a small node in a temporary directory, under the test file system, which records every file
// call and fails the ones a case asks for. The calls show where the commits fall among the
// writes; the files show which requests were deleted or marked.
#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "run/tarquel.h"
#include "tests/faulty_file_system.h"
#include "tests/netmail_fixture.h"
#include "tests/test_util.h"

namespace {

using test::CALL_MKDIR;
using test::CALL_REMOVE;
using test::CALL_SYNC;
using test::CALL_SYNC_FS;
using test::CALL_WRITE;
using test::RecordedCall;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr uint16_t ATTR_RECEIVED_BIT = 0x0004;

// Paul links FIDO.TEST and asks for its rescan, and asks for NEW.ECHO, which the uplink offers:
// his answer, a rescan line, a request to the uplink and a new base for NEW.ECHO. Otto is no
// user: his answer is a refusal.
constexpr const char* CONFIG =
    "Address 2:280/50\n"
    "NetArea NETMAIL netmail\n"
    "#LogFile tarquel.log\n"
    "#LogLevel 6\n"
    "#Sysop Joe Sysop\n"
    "#RescanFile rescan.bat\n"
    "#CreatePath echo\n"
    "#Group Fido *\n"
    "#Zones 2\n"
    "#Uplink 2:280/1 UpPass uplink.lst\n"
    "#EndGroup\n"
    "EchoArea FIDO.TEST echo/fidotest 2:280/1\n"
    "#User 2:280/7 Secret #Paul_Point AB\n";
constexpr const char* PAUL_BODY = "^FIDO.TEST\rNEW.ECHO\r";

// A node in a temporary directory, which is the current directory while the object lives (the
// paths of the configuration are relative to it).
class Node {
 public:
  Node() {
    char here[4096];
    if (::getcwd(here, sizeof here) == nullptr || ::chdir(dir_.path().c_str()) != 0) std::abort();
    cwd_ = here;
    std::filesystem::create_directory("netmail");
    std::filesystem::create_directory("echo");
    test::write_file("uplink.lst", "NEW.ECHO   A new echo\n");
  }
  ~Node() {
    if (::chdir(cwd_.c_str()) != 0) std::abort();
  }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Paul's request as message 1 and Otto's as message 2 of a *.MSG netmail area.
  void dotmsg_requests(const std::string& config_more = "") {
    test::write_file("squish.cfg", CONFIG + config_more);
    test::TosserMessage paul;
    paul.subject = "Secret";
    paul.text = PAUL_BODY;
    test::write_tosser_message("netmail", 1, paul);
    test::TosserMessage otto = paul;
    otto.from = "Otto Other";
    otto.origin = {2, 280, 8, 0};
    test::write_tosser_message("netmail", 2, otto);
  }

  // The same two requests in a Squish netmail base (Paul's frame first, at offset 256).
  void squish_requests(const std::string& config_more = "") {
    std::string config = CONFIG;
    const std::string netarea = "NetArea NETMAIL netmail\n";
    config.replace(config.find(netarea), netarea.size(), "NetArea NETMAIL netmail/base -$\n");
    test::write_file("squish.cfg", config + config_more);
    LibraryInit init;
    init.defaultZone = 2;
    ASSERT_EQ(0, openLibrary(&init));
    AreaHandle* area = openArea("netmail/base", AREA_OPEN_CREATE, AREA_SQUISH);
    ASSERT_NE(nullptr, area);
    test::put_squish_message(area, "Tarquel", {2, 280, 7, 0}, "Secret", PAUL_BODY);
    test::put_squish_message(area, "Tarquel", {2, 280, 8, 0}, "Secret", PAUL_BODY);
    ASSERT_EQ(0, closeArea(area));
    closeLibrary();
  }

  // One AUTO run; its exit flags.
  int run_auto() {
    char program[] = "tarquel", mode[] = "AUTO", config[] = "-Csquish.cfg";
    char* argv[] = {program, mode, config, nullptr};
    const int flags = run_pass(3, argv);
    return flags;
  }

  std::vector<std::string> log() const { return test::log_lines("tarquel.log"); }

 private:
  test::TempDir dir_;
  std::string cwd_;
};

// The requests' files, as the tosser named them.
bool is_request(const std::string& path) { return path == "netmail/1.MSG" || path == "netmail/2.MSG"; }

// A call that changes what is on disk, other than in the log (which is no mail).
bool changes_disk(const RecordedCall& call) {
  switch (call.call) {
    case test::CALL_WRITE:
    case test::CALL_TRUNCATE:
    case test::CALL_RENAME:
    case test::CALL_LINK:
    case test::CALL_REMOVE:
    case test::CALL_MKDIR:
    case test::CALL_TEMP: return call.path != "tarquel.log";
    default: return false;
  }
}

// The place of the first call for which `match` holds, or calls.size().
template <typename Match>
size_t first(const std::vector<RecordedCall>& calls, Match match) {
  for (size_t i = 0; i < calls.size(); ++i) {
    if (match(calls[i])) return i;
  }
  return calls.size();
}

TEST(CommitPass, EverythingWrittenIsCommittedBeforeTheFirstRequestGoesAndAgainAtTheEnd) {
  for (const bool fallback : {false, true}) {
    const std::string what = fallback ? "fsync of each file" : "syncfs";
    Node node;
    node.dotmsg_requests();
    std::vector<RecordedCall> calls;
    {
      test::FaultyFileSystem fs;
      if (fallback) fs.fail(CALL_SYNC_FS, ENOSYS, "", 0, 0);
      EXPECT_EQ(0x0F, node.run_auto()) << what;
      calls = fs.calls();
    }
    const size_t removal =
        first(calls, [](const RecordedCall& c) { return c.call == CALL_REMOVE && is_request(c.path); });
    ASSERT_LT(removal, calls.size()) << what;
    // What the run wrote before the removal: the answers and the uplink request in the
    // netmail area, the rescan line, the new base and the configuration.
    std::set<std::string> written;
    std::set<std::string> made;
    for (size_t i = 0; i < removal; ++i) {
      if (calls[i].call == CALL_WRITE && calls[i].path != "tarquel.log") written.insert(calls[i].path);
      if (calls[i].call == CALL_MKDIR) made.insert(calls[i].path);
    }
    EXPECT_TRUE(written.count("netmail/3.msg") && written.count("netmail/4.msg") &&
                written.count("netmail/5.msg"))
        << what;
    EXPECT_TRUE(written.count("rescan.bat")) << what;
    EXPECT_TRUE(made.count("echo/NEWECHO")) << what;

    if (!fallback) {
      // One commit of the file system after the last change before the removal...
      size_t commit = removal;
      while (commit > 0 && calls[commit - 1].call != CALL_SYNC_FS) --commit;
      ASSERT_GT(commit, 0u) << what;
      for (size_t i = commit; i < removal; ++i) EXPECT_FALSE(changes_disk(calls[i])) << what << " " << i;
      // ...and one after the last deletion: two in the whole run, no fsync of a message.
      size_t last_change = 0;
      for (size_t i = 0; i < calls.size(); ++i) {
        if (changes_disk(calls[i])) last_change = i;
      }
      size_t end_commit = 0;
      for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].call == CALL_SYNC_FS) end_commit = i;
      }
      EXPECT_GT(end_commit, last_change) << what;
      size_t commits = 0;
      for (const RecordedCall& c : calls) {
        commits += c.call == CALL_SYNC_FS;
        if (c.call == CALL_SYNC) {
          EXPECT_EQ(std::string::npos, c.path.find("netmail")) << c.path;
        }
      }
      EXPECT_EQ(2u, commits) << what;
    } else {
      // Each file written, after its last write, and each directory whose names changed, is
      // committed on its own before the removal.
      for (const std::string& path : written) {
        size_t last_write = 0;
        for (size_t i = 0; i < removal; ++i) {
          if (calls[i].call == CALL_WRITE && calls[i].path == path) last_write = i;
        }
        bool synced = false;
        for (size_t i = last_write; i < removal; ++i)
          synced |= calls[i].call == CALL_SYNC && calls[i].path == path;
        EXPECT_TRUE(synced) << what << ": " << path;
      }
      for (const std::string directory : {"netmail", "echo", "echo/NEWECHO"}) {
        bool synced = false;
        for (size_t i = 0; i < removal; ++i)
          synced |= calls[i].call == CALL_SYNC && calls[i].path == directory;
        EXPECT_TRUE(synced) << what << ": " << directory;
      }
    }
    EXPECT_FALSE(std::filesystem::exists("netmail/1.MSG")) << what;
    EXPECT_FALSE(std::filesystem::exists("netmail/2.MSG")) << what;
  }
}

TEST(CommitPass, AFailedCommitDeletesAndMarksNoRequest) {
  const struct {
    const char* what;
    void (*fail)(test::FaultyFileSystem&);
    const char* failed_path_start;  // of the file or directory the reason line names
  } cases[] = {
      {"syncfs fails", [](test::FaultyFileSystem& fs) { fs.fail(CALL_SYNC_FS, EIO); }, ""},
      {"fsync of an answer fails where there is no syncfs",
       [](test::FaultyFileSystem& fs) {
         fs.fail(CALL_SYNC_FS, ENOSYS, "", 0, 0);
         fs.fail(CALL_SYNC, EIO, "netmail/");
       },
       "netmail/"},
  };
  for (const auto& c : cases) {
    Node node;
    node.dotmsg_requests();
    const std::string paul = test::read_file("netmail/1.MSG");
    const std::string otto = test::read_file("netmail/2.MSG");
    {
      test::FaultyFileSystem fs;
      c.fail(fs);
      node.run_auto();
      for (const RecordedCall& call : fs.calls()) {
        EXPECT_FALSE(is_request(call.path) && call.call != test::CALL_OPEN && test::changes_files(call.call))
            << c.what << ": " << test::call_name(call.call) << " " << call.path;
      }
    }
    // The requests stay as they came, and the log says why.
    EXPECT_EQ(paul, test::read_file("netmail/1.MSG")) << c.what;
    EXPECT_EQ(otto, test::read_file("netmail/2.MSG")) << c.what;
    const std::vector<std::string> log = node.log();
    EXPECT_THAT(log, Not(Contains(HasSubstr("Killed request")))) << c.what;
    const auto stop =
        std::find(log.begin(), log.end(),
                  "! Unable to commit the answers to disk (the requests are left for the next run)");
    ASSERT_NE(log.end(), stop) << c.what;
    ASSERT_NE(log.end(), stop + 1) << c.what;
    const std::string reason = *(stop + 1);
    EXPECT_EQ(0u, reason.find(std::string("! System error on `") + c.failed_path_start))
        << c.what << ": " << reason;
    EXPECT_THAT(reason, ::testing::EndsWith("': Input/output error")) << c.what;
    // The next run answers them again and lets them go.
    node.run_auto();
    EXPECT_FALSE(std::filesystem::exists("netmail/1.MSG")) << c.what;
    EXPECT_FALSE(std::filesystem::exists("netmail/2.MSG")) << c.what;
  }
}

// The 32-bit number at `offset` of `bytes`, little-endian.
uint32_t u32_at(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i)
    value |= uint32_t{static_cast<unsigned char>(bytes.at(offset + i))} << (8 * i);
  return value;
}

// A request to be deleted is deleted before any request is marked received, and is never
// marked itself: a run that dies between the two leaves no request marked that it meant to
// delete (and that no later run would ever delete). Requests kept, by #SaveRequests or a
// delete that fails, are marked and linked to their answers after the deletions.
TEST(CommitPass, ADeletedRequestIsNeverMarkedReceived) {
  // *.MSG: the requests' files, by the calls made on them.
  const struct {
    const char* what;
    const char* config;
    bool paul_undeletable;  // the delete of Paul's request fails
    bool paul_kept, otto_kept;
  } dotmsg_cases[] = {
      {"deleted", "", false, false, false},
      {"kept", "#SaveRequests ON\n", false, true, true},
      {"one delete fails", "", true, true, false},
  };
  for (const auto& c : dotmsg_cases) {
    Node node;
    node.dotmsg_requests(c.config);
    std::vector<RecordedCall> calls;
    {
      test::FaultyFileSystem fs;
      if (c.paul_undeletable) fs.fail(CALL_REMOVE, EACCES, "netmail/1.MSG", 0, 0);
      node.run_auto();
      calls = fs.calls();
    }
    size_t last_removal = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].call == CALL_REMOVE && is_request(calls[i].path)) last_removal = i;
    }
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].call != CALL_WRITE || !is_request(calls[i].path)) continue;
      // The mark of a kept request, after the deletions.
      EXPECT_TRUE(calls[i].path == "netmail/1.MSG" ? c.paul_kept : c.otto_kept)
          << c.what << ": " << calls[i].path;
      EXPECT_GT(i, last_removal) << c.what;
    }
    const auto mail = test::read_netmail("netmail");
    for (const auto& [number, kept] : {std::pair{1u, c.paul_kept}, std::pair{2u, c.otto_kept}}) {
      ASSERT_EQ(kept, mail.count(number) == 1) << c.what << ": " << number;
      if (!kept) continue;
      EXPECT_EQ(ATTR_RECEIVED_BIT, mail.at(number).attributes & ATTR_RECEIVED_BIT) << c.what;
      EXPECT_NE(0, mail.at(number).next_reply) << c.what;  // linked to its answer
    }
  }

  // A Squish base: a deleted message's frame stays in the data file, on the free chain; its
  // stored header shows whether it was marked.
  for (const bool save : {false, true}) {
    Node node;
    node.squish_requests(save ? "#SaveRequests ON\n" : "");
    node.run_auto();
    const std::string data = test::read_file("netmail/base.sqd");
    constexpr size_t FIRST_FRAME = 256, FRAME_HEADER = 28;
    // Paul's and Otto's frames, the first two of the file.
    const size_t paul = FIRST_FRAME;
    const size_t otto = paul + FRAME_HEADER + u32_at(data, paul + 12);
    for (const size_t frame : {paul, otto}) {
      const uint32_t type = u32_at(data, frame + 24) & 0xFFFF;
      const uint32_t attributes = u32_at(data, frame + FRAME_HEADER);
      EXPECT_EQ(save ? 0u : 1u, type) << "frame " << frame << (save ? " kept" : " deleted");
      EXPECT_EQ(save ? ATTR_RECEIVED_BIT : 0u, attributes & ATTR_RECEIVED_BIT) << "frame " << frame;
    }
  }
}

}  // namespace
