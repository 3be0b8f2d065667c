// Squish bases whose file calls fail in the middle of a change: for every write, sync and
// read that adding, replacing or deleting one message makes, the change is run again with
// that one call failing (a full disk, an I/O error). Whatever the change reports, the base
// must read back whole afterwards: both chains and the index agree with the header, the old
// messages keep their headers and texts, and the base takes a new message.
#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "msgbase/bytes.h"
#include "msgbase/header_codec.h"
#include "msgbase/msgbase.h"
#include "msgbase/squish.h"
#include "tests/faulty_file_system.h"
#include "tests/squish_check.h"
#include "tests/test_util.h"

namespace {

// One message as the driver reads it back: identifier, stored header and text.
struct Stored {
  uint32_t id = 0;
  std::string header;
  std::string text;
  bool operator==(const Stored&) const = default;
};

std::vector<Stored> contents(const std::string& base) {
  std::vector<Stored> out;
  AreaHandle* area = openArea(base, AREA_OPEN_EXISTING, AREA_SQUISH);
  if (area == nullptr) return out;
  for (uint32_t n = 1; n <= area->messageCount; ++n) {
    Stored s;
    s.id = numberToId(area, n);
    MessageHandle* msg = openMessage(area, MSG_READ, n);
    if (msg == nullptr) {
      s.text = "<cannot open>";
    } else {
      MessageHeader h;
      s.text.assign(textLength(msg), '\0');
      const int32_t got =
          readMessage(msg, &h, 0, static_cast<uint32_t>(s.text.size()), s.text.data(), 0, nullptr);
      s.text.resize(got < 0 ? 0 : got);
      uint8_t bytes[MSG_HEADER_SIZE];
      encodeHeader(h, bytes);
      s.header.assign(reinterpret_cast<const char*>(bytes), sizeof bytes);
      closeMessage(msg);
    }
    out.push_back(s);
  }
  closeArea(area);
  return out;
}

MessageHeader headerFor(const std::string& to) {
  MessageHeader h{};
  std::strncpy(h.toName, to.c_str(), MSG_NAME_SIZE - 1);
  std::strcpy(h.fromName, "Tarquel");
  std::strcpy(h.subject, "fault sweep");
  h.attributes = ATTR_LOCAL;
  return h;
}

// Writes message `number` (0: a new one) in one first write; the result of that write.
int write(AreaHandle* area, uint32_t number, const std::string& to, const std::string& text) {
  MessageHandle* msg = openMessage(area, MSG_CREATE, number);
  if (msg == nullptr) return -1;
  const MessageHeader h = headerFor(to);
  const char* control = "\x01MSGID: 2:5020/1 1";
  const int result = writeMessage(msg, 0, &h, text.data(), static_cast<uint32_t>(text.size()),
                                  static_cast<uint32_t>(text.size()),
                                  static_cast<uint32_t>(std::strlen(control)) + 1, control);
  closeMessage(msg);
  return result;
}

enum Change { ADD_APPENDED, ADD_INTO_FREED_FRAME, REPLACE, KILL, ADD_LOCKED, MARK_RECEIVED, TRIMMED_ADD };
const char* const CHANGE_NAMES[] = {
    "add appended",     "add into a freed frame", "replace", "kill", "add under lockArea",
    "header rewritten", "add trimming the base"};

// Rewrites the stored header of message 2 in place, as a reply link does.
int markReceived(AreaHandle* area) {
  MessageHandle* msg = openMessage(area, MSG_READWRITE, 2);
  if (msg == nullptr) return -1;
  MessageHeader h;
  int result = readMessage(msg, &h, 0, 0, nullptr, 0, nullptr) < 0 ? -1 : 0;
  h.attributes |= ATTR_RECEIVED;
  h.replyList[0] = 99;
  if (result == 0) result = writeMessage(msg, 0, &h, nullptr, 0, 0, 0, nullptr);
  closeMessage(msg);
  return result;
}

int apply(AreaHandle* area, Change change) {
  switch (change) {
    case ADD_APPENDED: return write(area, 0, "Zed", std::string(400, 'n'));
    case ADD_INTO_FREED_FRAME: return write(area, 0, "Zed", std::string(50, 'r'));
    case REPLACE: return write(area, 2, "Replaced", std::string(60, 'p'));
    case KILL: return killMessage(area, 2);
    case ADD_LOCKED:  // the area stays locked: see finish
      if (lockArea(area) != 0) return -1;
      return write(area, 0, "Zed", std::string(400, 'n'));
    case MARK_RECEIVED: return markReceived(area);
    case TRIMMED_ADD: {  // a maximum of 3: the first message goes to make room
      uint8_t bytes[4];
      putU32(bytes, 3);
      if (squishBase(area).data.write_at(
              SQB_MAX_MESSAGES, {std::string_view(reinterpret_cast<char*>(bytes), 4)}) != port::PORT_OK)
        return -1;
      return write(area, 0, "Zed", std::string(100, 't'));
    }
  }
  return -1;
}

// Ends what the change began, with nothing failing any more: under lockArea the index and
// the header reach the files when the area is unlocked, and a failure there cannot be taken
// back, so the faults are swept over the write itself.
int finish(AreaHandle* area) { return area->locked ? unlockArea(area) : 0; }

struct Fault {
  test::FileCall call;
  int error;
};

class SquishFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LibraryInit init{};
    openLibrary(&init);
    setSquishLockWait(60000);
    base_ = dir_.file("base");
    // Four messages, the second (the long one) deleted: its frame is on the free chain.
    AreaHandle* area = openArea(base_, AREA_OPEN_CREATE, AREA_SQUISH);
    ASSERT_NE(nullptr, area);
    ASSERT_EQ(0, write(area, 0, "Alpha", "first message"));
    ASSERT_EQ(0, write(area, 0, "Bravo", std::string(200, 'b')));
    ASSERT_EQ(0, write(area, 0, "Charlie", "third message"));
    ASSERT_EQ(0, write(area, 0, "Delta", "fourth message"));
    ASSERT_EQ(0, killMessage(area, 2));
    ASSERT_EQ(0, closeArea(area));
    ASSERT_EQ("", check());
    start_data_ = test::read_file(sqd());
    start_index_ = test::read_file(sqi());
    before_ = contents(base_);
    ASSERT_EQ(3u, before_.size());
  }

  std::string sqd() const { return base_ + ".sqd"; }
  std::string sqi() const { return base_ + ".sqi"; }
  std::string check() const { return test::check_base(sqd(), sqi()); }
  void restore() const {
    test::write_file(sqd(), start_data_);
    test::write_file(sqi(), start_index_);
  }

  // The calls of one kind that the change makes when nothing fails, and what the base holds
  // after it.
  size_t count_calls(Change change, test::FileCall call, std::vector<Stored>* after) {
    restore();
    AreaHandle* area = openArea(base_, AREA_OPEN_EXISTING, AREA_SQUISH);
    EXPECT_NE(nullptr, area);
    size_t n = 0;
    {
      test::FaultyFileSystem fs;
      EXPECT_EQ(0, apply(area, change));
      n = fs.calls_of(call).size();
    }
    EXPECT_EQ(0, finish(area));
    EXPECT_EQ(0, closeArea(area));
    EXPECT_EQ("", check());
    *after = contents(base_);
    return n;
  }

  // Runs the change on the starting base with call number `skip` of the fault's kind failing,
  // then closes the area (or, with `drop`, ends the process that made the change without
  // closing anything). The change's result.
  int run_failing(Change change, const Fault& fault, int skip, bool drop) {
    restore();
    auto change_with_fault = [&]() {
      AreaHandle* area = openArea(base_, AREA_OPEN_EXISTING, AREA_SQUISH);
      if (area == nullptr) return std::make_pair(-2, area);
      test::FaultyFileSystem fs;
      fs.fail(fault.call, fault.error, "", skip);
      return std::make_pair(apply(area, change), area);
    };
    if (!drop) {
      auto [result, area] = change_with_fault();
      if (area != nullptr) {
        if (finish(area) != 0) result = -1;
        closeArea(area);
      }
      return result;
    }
    const pid_t child = fork();
    if (child == 0) _exit(change_with_fault().first == 0 ? 0 : 1);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -2;
    return WEXITSTATUS(status) == 0 ? 0 : -1;
  }

  test::TempDir dir_;
  std::string base_;
  std::string start_data_, start_index_;
  std::vector<Stored> before_;
};

TEST_F(SquishFaultTest, EveryFailingCallLeavesTheBaseWhole) {
  const Fault faults[] = {{test::CALL_WRITE, ENOSPC},
                          {test::CALL_WRITE, EIO},
                          {test::CALL_SYNC, EIO},
                          {test::CALL_SYNC, ENOSPC},
                          {test::CALL_READ, EIO}};
  for (Change change : {ADD_APPENDED, ADD_INTO_FREED_FRAME, REPLACE, KILL, ADD_LOCKED}) {
    for (const Fault& fault : faults) {
      std::vector<Stored> after;
      const size_t calls = count_calls(change, fault.call, &after);
      // Every change writes; a write under lockArea leaves the syncs to unlockArea.
      if (fault.call == test::CALL_WRITE) {
        ASSERT_GT(calls, 0u) << CHANGE_NAMES[change];
      }
      for (bool drop : {false, true}) {
        // A process that ends while it holds lockArea leaves its batch half done, whatever
        // it is; dropping is swept for the changes that bring their own lock.
        if (drop && change == ADD_LOCKED) continue;
        for (size_t k = 0; k < calls; ++k) {
          const std::string what = std::string(CHANGE_NAMES[change]) + ", " + test::call_name(fault.call) +
                                   " " + std::to_string(k) + " of " + std::to_string(calls) +
                                   " failing with " + std::strerror(fault.error) +
                                   (drop ? ", dropped" : ", closed");
          const int result = run_failing(change, fault, static_cast<int>(k), drop);
          ASSERT_NE(-2, result) << what;
          const std::string problem = check();
          EXPECT_EQ("", problem) << what;
          if (!problem.empty()) continue;
          const std::vector<Stored> now = contents(base_);
          // A change that reports success is on disk; one that failed left the base as it
          // was.
          EXPECT_EQ(result == 0 ? after : before_, now) << what << ", result " << result;
          // The base still takes a new message.
          AreaHandle* area = openArea(base_, AREA_OPEN_EXISTING, AREA_SQUISH);
          ASSERT_NE(nullptr, area) << what;
          EXPECT_EQ(0, write(area, 0, "Echo", "one more")) << what;
          EXPECT_EQ(0, closeArea(area)) << what;
          EXPECT_EQ("", check()) << what;
        }
      }
    }
  }
}

// The change, its end and the closing of the area, as one process makes them; with
// `end_at`, the process is killed before that call of them (every write made before it stays,
// as the system's page cache keeps it).
int change_and_close(const std::string& base, Change change, size_t end_at, size_t* calls) {
  AreaHandle* area = openArea(base, AREA_OPEN_EXISTING, AREA_SQUISH);
  if (area == nullptr) return -2;
  test::FaultyFileSystem fs;
  fs.end_at(end_at, test::KILL);
  int result = apply(area, change);
  if (finish(area) != 0) result = -1;
  if (closeArea(area) != 0) result = -1;
  if (calls) *calls = fs.call_count();
  return result;
}

TEST_F(SquishFaultTest, AProcessKilledAtAnyInstantOfAChangeLeavesTheOldOrTheNewBase) {
  for (Change change :
       {ADD_APPENDED, ADD_INTO_FREED_FRAME, REPLACE, KILL, ADD_LOCKED, MARK_RECEIVED, TRIMMED_ADD}) {
    restore();
    size_t calls = 0;
    ASSERT_EQ(0, change_and_close(base_, change, 0, &calls)) << CHANGE_NAMES[change];
    ASSERT_EQ("", check());
    const std::vector<Stored> after = contents(base_);
    ASSERT_NE(before_, after) << CHANGE_NAMES[change];
    for (size_t k = 1; k <= calls; ++k) {
      const std::string what = std::string(CHANGE_NAMES[change]) + ", killed at call " + std::to_string(k) +
                               " of " + std::to_string(calls);
      restore();
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) _exit(change_and_close(base_, change, k, nullptr) == 0 ? 0 : 1);
      int status = 0;
      ASSERT_EQ(child, waitpid(child, &status, 0));
      ASSERT_TRUE(WIFEXITED(status)) << what;
      ASSERT_EQ(test::ENDED_STATUS, WEXITSTATUS(status)) << what;
      // The next open takes an unfinished change back: the base holds what it held before
      // the change, or what the change made, and reads whole.
      const std::vector<Stored> now = contents(base_);
      EXPECT_TRUE(now == before_ || now == after) << what;
      EXPECT_EQ("", check()) << what;
      EXPECT_FALSE(port::file_exists(base_ + ".tqj")) << what;
    }
  }
}

}  // namespace
