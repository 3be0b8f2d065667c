// The scan of the netmail area on a disk that fails while the answer to a request is written:
// the run stops before the request is marked received or deleted, so that the request is
// answered again by the next run.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/exit.h"
#include "base/log.h"
#include "msgbase/msgbase.h"
#include "port/port.h"
#include "reply/reply_writer.h"
#include "requests/request_state.h"
#include "requests/scanner.h"
#include "tests/faulty_file_system.h"
#include "tests/netmail_fixture.h"
#include "tests/request_fixture.h"
#include "tests/test_util.h"

namespace {

using test::CALL_WRITE;
using ::testing::ExitedWithCode;

// The request was accepted, but no answer reached the netmail area.
constexpr int STOPPED = 128 | EXIT_REQUESTS;

// A request from a configured user, as read back from the netmail area.
struct Request {
  uint32_t attributes = 0;
  std::string subject;
  std::string text;
};

class ScannerFaultTest : public test::RequestTest {
 protected:
  // Settings of its own in place of ModelTest's, on the defaults.
  void SetUp() override {
    config.LogFile = log_path();
    config.LogLevel = 6;
    config.MsgSize = -1;
    config.MsgFlag = 0x0100;
    config.AddressList = {{2, 280, 50, 0}};
    auto user = std::make_unique<UserEntry>();
    user->addresses = {{2, 280, 7, 0}};
    user->password = "Secret";
    user->name = "SysOp";
    config.UserList.push_back(std::move(user));
    GroupEntry* fido = test::add_zone_group(config, "Fido", 2);
    std::string tag = "FIDO.TEST";
    find_or_create_area(config, tag)->group = fido;
  }
  std::string log_path() const { return dir_.file("t.log"); }

  // Fails the writes of the answer in the way `fail` sets up, with `error`, and checks that the
  // run stops with the request left as it was and the reason logged.
  void expect_stop_before_the_request_is_touched(const std::function<void(test::FaultyFileSystem&)>& fail,
                                                 int error, const std::string& what) {
    const Request request = read_request();
    close_log();
    test::remove_file(log_path());
    open_netmail(writer);
    EXPECT_EXIT(
        {
          test::FaultyFileSystem fs;
          fail(fs);
          scan_requests(state);
          std::exit(0);
        },
        ExitedWithCode(STOPPED), "")
        << what;
    close_netmail(writer);
    const std::vector<std::string> log = test::log_lines(log_path());
    ASSERT_GE(log.size(), 3u) << what;
    EXPECT_EQ("! Unable to create reply message", log[log.size() - 3]) << what;
    EXPECT_EQ("! System error on `" + *config.NetmailPath + "': " + std::strerror(error), log[log.size() - 2])
        << what;
    EXPECT_EQ("+ End, Tarquel V0.36b (129)", log.back()) << what;
    for (const std::string& line : log) EXPECT_EQ(std::string::npos, line.find("Killed request")) << what;
    const Request after = read_request();
    EXPECT_EQ(request.attributes, after.attributes) << what;
    EXPECT_EQ(0u, after.attributes & ATTR_RECEIVED) << what;
    EXPECT_EQ(request.subject, after.subject) << what;
    EXPECT_EQ(request.text, after.text) << what;
    // Nothing half-written is left beside it.
    EXPECT_EQ(1u, message_count()) << what;
  }

  virtual Request read_request() const = 0;
  // How many messages the area holds.
  virtual size_t message_count() const = 0;
  // What the path of the request's own file holds.
  virtual std::string request_file() const = 0;

  // Fails each read of the request's file that a scan makes before it goes on to write the
  // answer, in turn: the request is passed over, neither answered nor deleted, and the
  // failure is logged with its reason. The netmail area is opened under the faulty file
  // system, so that it knows the paths of the files, but none of its reads is failed. A read
  // of the look ahead of the links to report (the first reads of the scan) that fails costs
  // nothing: the request is answered all the same.
  void expect_unread_request_left_for_the_next_run() {
    restore_request();  // takes note of the files as they are
    const Request request = read_request();
    auto is_request_read = [this](const test::RecordedCall& call) {
      return call.call == test::CALL_READ && call.path.find(request_file()) != std::string::npos;
    };
    int opening_reads = 0;
    int look_ahead_reads = 0;
    {
      test::FaultyFileSystem fs;
      open_netmail(writer);
      const size_t opened = fs.calls().size();
      list_netmail(writer);
      want_reported_links(state);
      for (size_t i = opened; i < fs.calls().size(); ++i) look_ahead_reads += is_request_read(fs.calls()[i]);
      close_netmail(writer);
    }
    ASSERT_GE(look_ahead_reads, 1);
    int reads = 0;
    {
      test::FaultyFileSystem fs;
      open_netmail(writer);
      const size_t opened = fs.calls().size();
      for (const test::RecordedCall& call : fs.calls()) opening_reads += is_request_read(call);
      (void)scan_requests(state);
      close_netmail(writer);
      for (size_t i = opened; i < fs.calls().size(); ++i) {
        const test::RecordedCall& call = fs.calls()[i];
        const bool answer = (call.call == test::CALL_WRITE || call.call == test::CALL_LOCK) &&
                            call.path.find("t.log") == std::string::npos;
        if (answer) break;
        reads += is_request_read(call);
      }
    }
    ASSERT_GT(reads, look_ahead_reads);
    for (int skip = look_ahead_reads; skip < reads; ++skip) {
      SCOPED_TRACE("read " + std::to_string(skip));
      restore_request();
      exit_flags = 0;
      close_log();
      test::remove_file(log_path());
      {
        test::FaultyFileSystem fs;
        fs.fail(test::CALL_READ, EIO, request_file(), opening_reads + skip);
        open_netmail(writer);
        EXPECT_EQ(0, scan_requests(state));
        for (const test::RecordedCall& call : fs.calls()) {
          EXPECT_FALSE(call.call == test::CALL_WRITE && call.path.find("t.log") == std::string::npos)
              << "written: " << call.path;
        }
        close_netmail(writer);
      }
      EXPECT_EQ(0, exit_flags);
      const std::vector<std::string> log = test::log_lines(log_path());
      ASSERT_GE(log.size(), 2u);
      EXPECT_EQ("! Unable to read message 1 of the netmail area (left for the next run)",
                log[log.size() - 2]);
      EXPECT_EQ("! System error on `" + *config.NetmailPath + "': " + std::strerror(EIO), log.back());
      const Request after = read_request();
      EXPECT_EQ(request.attributes, after.attributes);
      EXPECT_EQ(request.subject, after.subject);
      EXPECT_EQ(request.text, after.text);
    }
    for (int skip = 0; skip < look_ahead_reads; ++skip) {
      SCOPED_TRACE("look ahead read " + std::to_string(skip));
      restore_request();
      exit_flags = 0;
      state.answered_requests.clear();
      {
        test::FaultyFileSystem fs;
        fs.fail(test::CALL_READ, EIO, request_file(), opening_reads + skip);
        open_netmail(writer);
        (void)scan_requests(state);
        close_netmail(writer);
      }
      EXPECT_NE(0, exit_flags & EXIT_REQUESTS);
      EXPECT_EQ(1u, state.answered_requests.size());
    }
  }
  virtual void restore_request() = 0;
};

class DotMsgScannerFaultTest : public ScannerFaultTest {
 protected:
  void SetUp() override {
    ScannerFaultTest::SetUp();
    test::make_dir(net());
    test::TosserMessage request;
    request.subject = "Secret";
    request.text = "FIDO.TEST\r";
    request_bytes_ = test::tosser_bytes(request);
    test::write_file(net() + "/1.MSG", request_bytes_);
    config.NetmailPath = net();
    config.NetmailType = AREA_DOTMSG;
  }
  std::string net() const { return dir_.file("net"); }
  std::string request_file() const override { return "/1.MSG"; }
  void restore_request() override {
    for (const std::string& name : test::list_names(net())) test::remove_file(net() + "/" + name);
    test::write_file(net() + "/1.MSG", request_bytes_);
  }
  Request read_request() const override {
    const test::StoredMessage m = test::read_stored_message(net() + "/1.MSG");
    Request r;
    r.attributes = m.attributes;
    r.subject = m.subject;
    r.text = m.bytes.substr(190);
    return r;
  }
  size_t message_count() const override { return test::list_names(net()).size(); }
  std::string request_bytes_;
};

// Every write of the new reply message file fails in turn, with a full disk and with an I/O
// error, and the disk also fills up part way through the file.
TEST_F(DotMsgScannerFaultTest, FailedWriteOfTheReplyStopsBeforeTheRequestIsTouched) {
  // A run that goes to its end: the writes of the reply, then the request marked and deleted.
  int reply_writes = 0;
  {
    open_netmail(writer);
    test::FaultyFileSystem fs;
    EXPECT_EQ(1, scan_requests(state));
    retire_answered_requests(state);
    close_netmail(writer);
    for (const test::RecordedCall& call : fs.calls_of(CALL_WRITE))
      reply_writes += call.path == net() + "/2.msg";
  }
  ASSERT_FALSE(port::file_exists(net() + "/1.MSG"));
  ASSERT_EQ(reply_writes, 1);  // header, address lines, kludges and text in one write
  auto start_again = [this] {
    for (const std::string& name : test::list_names(net())) test::remove_file(net() + "/" + name);
    test::write_file(net() + "/1.MSG", request_bytes_);
    AreaEntry* area = find_area(config, "FIDO.TEST");
    set_nodes(config, *area, {});
    area->state = AREA_UNCHANGED;
    exit_flags = 0;
  };

  for (int skip = 0; skip < reply_writes; ++skip) {
    for (const int error : {ENOSPC, EIO}) {
      start_again();
      expect_stop_before_the_request_is_touched(
          [&](test::FaultyFileSystem& fs) { fs.fail(CALL_WRITE, error, "/2.msg", skip); }, error,
          "write " + std::to_string(skip) + ": " + std::strerror(error));
      EXPECT_EQ(request_bytes_, test::read_file(net() + "/1.MSG"));
    }
  }
  for (const size_t budget : {0, 100, 200}) {
    start_again();
    expect_stop_before_the_request_is_touched(
        [&](test::FaultyFileSystem& fs) { fs.fill_after("/2.msg", budget, ENOSPC); }, ENOSPC,
        "disk full after " + std::to_string(budget) + " bytes");
    EXPECT_EQ(request_bytes_, test::read_file(net() + "/1.MSG"));
  }
}

// A *.MSG request that is deleted once answered is not opened again to note its reply
// first; one that cannot be deleted keeps its reply link and is marked received.
TEST_F(DotMsgScannerFaultTest, OnlyARequestThatStaysGetsItsReplyLink) {
  for (const bool deletable : {true, false}) {
    SCOPED_TRACE(deletable ? "deleted" : "not deleted");
    restore_request();
    AreaEntry* area = find_area(config, "FIDO.TEST");
    set_nodes(config, *area, {});
    area->state = AREA_UNCHANGED;
    open_netmail(writer);
    test::FaultyFileSystem fs;
    if (!deletable) fs.fail(test::CALL_REMOVE, EACCES, "/1.MSG");
    EXPECT_EQ(1, scan_requests(state));
    retire_answered_requests(state);
    close_netmail(writer);
    int request_writes = 0;
    for (const test::RecordedCall& call : fs.calls_of(CALL_WRITE))
      request_writes += call.path == net() + "/1.MSG";
    if (deletable) {
      EXPECT_FALSE(port::file_exists(net() + "/1.MSG"));
      EXPECT_EQ(0, request_writes);
    } else {
      const std::string stored = test::read_file(net() + "/1.MSG");
      ASSERT_GE(stored.size(), 190u);
      EXPECT_EQ(2, static_cast<unsigned char>(stored[188]) | static_cast<unsigned char>(stored[189]) << 8);
      const unsigned attributes =
          static_cast<unsigned char>(stored[186]) | static_cast<unsigned char>(stored[187]) << 8;
      EXPECT_NE(0u, attributes & ATTR_RECEIVED);
    }
  }
}

class SquishScannerFaultTest : public ScannerFaultTest {
 protected:
  void SetUp() override {
    ScannerFaultTest::SetUp();
    LibraryInit init;
    init.defaultZone = 2;
    ASSERT_EQ(0, openLibrary(&init));
    AreaHandle* area = openArea(base(), AREA_OPEN_CREATE, AREA_SQUISH);
    ASSERT_NE(nullptr, area);
    test::put_squish_message(area, "Tarquel", {2, 280, 7, 0}, "Secret", "FIDO.TEST\r");
    ASSERT_EQ(0, closeArea(area));
    closeLibrary();
    config.NetmailPath = base();
    config.NetmailType = AREA_SQUISH;
  }
  std::string base() const { return dir_.file("netmail"); }
  std::string request_file() const override { return "netmail.sqd"; }
  void restore_request() override {
    if (data_.empty()) {
      data_ = test::read_file(base() + ".sqd");
      index_ = test::read_file(base() + ".sqi");
    }
    test::write_file(base() + ".sqd", data_);
    test::write_file(base() + ".sqi", index_);
  }
  std::string data_, index_;  // the base as SetUp wrote it
  // The request through the library: the first message of the base.
  Request read_request() const override {
    Request r;
    LibraryInit init;
    init.defaultZone = 2;
    if (openLibrary(&init) != 0) return r;
    if (AreaHandle* area = openArea(base(), AREA_OPEN_EXISTING, AREA_SQUISH)) {
      if (MessageHandle* msg = openMessage(area, MSG_READ, 1)) {
        MessageHeader header;
        char text[256] = {};
        if (readMessage(msg, &header, 0, sizeof text - 1, text, 0, nullptr) >= 0) {
          r.attributes = header.attributes;
          r.subject = header.subject;
          r.text = text;
        }
        (void)closeMessage(msg);
      }
      (void)closeArea(area);
    }
    closeLibrary();
    return r;
  }
  size_t message_count() const override {
    size_t count = 0;
    LibraryInit init;
    init.defaultZone = 2;
    if (openLibrary(&init) != 0) return count;
    if (AreaHandle* area = openArea(base(), AREA_OPEN_EXISTING, AREA_SQUISH)) {
      count = area->messageCount;
      (void)closeArea(area);
    }
    closeLibrary();
    return count;
  }
};

// The first write to the data file, the first to the index, and a disk that fills up while
// the new frame is written: all of them come before the request is marked or deleted.
TEST_F(SquishScannerFaultTest, FailedWriteOfTheReplyStopsBeforeTheRequestIsTouched) {
  const struct {
    const char* what;
    int error;
    std::function<void(test::FaultyFileSystem&)> fail;
  } cases[] = {
      {"data file, full", ENOSPC,
       [](test::FaultyFileSystem& fs) { fs.fail(CALL_WRITE, ENOSPC, "netmail.sqd"); }},
      {"data file, I/O error", EIO,
       [](test::FaultyFileSystem& fs) { fs.fail(CALL_WRITE, EIO, "netmail.sqd"); }},
      {"index, I/O error", EIO, [](test::FaultyFileSystem& fs) { fs.fail(CALL_WRITE, EIO, "netmail.sqi"); }},
      // The later writes of the data file, after the whole frame went in: the link from the
      // message before it, and the base header.
      {"data file, second write", EIO,
       [](test::FaultyFileSystem& fs) { fs.fail(CALL_WRITE, EIO, "netmail.sqd", 1); }},
      {"data file, third write", ENOSPC,
       [](test::FaultyFileSystem& fs) { fs.fail(CALL_WRITE, ENOSPC, "netmail.sqd", 2); }},
      {"full at once", ENOSPC, [](test::FaultyFileSystem& fs) { fs.fill_after("netmail.sq", 0, ENOSPC); }},
      {"full after 100 bytes", ENOSPC,
       [](test::FaultyFileSystem& fs) { fs.fill_after("netmail.sq", 100, ENOSPC); }},
  };
  const std::string data = test::read_file(base() + ".sqd");
  const std::string index = test::read_file(base() + ".sqi");
  for (const auto& c : cases) {
    test::write_file(base() + ".sqd", data);
    test::write_file(base() + ".sqi", index);
    expect_stop_before_the_request_is_touched(c.fail, c.error, c.what);
  }
}

// A read error while the request is read is not an empty request: it is not answered, and
// stays in the netmail area for the next run.
TEST_F(DotMsgScannerFaultTest, RequestThatCannotBeReadIsLeftForTheNextRun) {
  expect_unread_request_left_for_the_next_run();
}

TEST_F(SquishScannerFaultTest, RequestThatCannotBeReadIsLeftForTheNextRun) {
  expect_unread_request_left_for_the_next_run();
}

}  // namespace
