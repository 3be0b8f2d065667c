// A fixture for the tests of links, uplink requests, rescans, actions and the configuration
// rewriter: a fresh run state with a model built in code, a log file in a temporary directory,
// an optional *.MSG netmail area, and a reader of the *.MSG files the program writes that
// takes them apart by their byte offsets.
#ifndef TARQUEL_TESTS_MODEL_FIXTURE_H_
#define TARQUEL_TESTS_MODEL_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "config/model.h"
#include "tests/test_model.h"
#include "tests/test_util.h"

namespace test {

// One *.MSG file, taken apart at the offsets of the stored-message header.
struct NetmailFile {
  unsigned number = 0;
  std::string from;                                                   // offset 0, 36 bytes
  std::string to;                                                     // offset 36, 36 bytes
  std::string subject;                                                // offset 72, 72 bytes
  uint16_t dest_node = 0, orig_node = 0, orig_net = 0, dest_net = 0;  // 166, 168, 172, 174
  uint16_t attributes = 0;                                            // 186
  std::string body;  // from offset 190 up to the NUL: control lines and text
};
// The N.msg files of a directory, by number.
std::vector<NetmailFile> read_netmail_files(const std::string& directory);

// The text with every date of the rewriter's comment lines, "(05 Mar 1993  14:07:09)",
// replaced by "(DATE)".
std::string without_dates(const std::string& text);

NodeAddress addr(uint16_t zone, uint16_t net, uint16_t node, uint16_t point = 0);
// "2:280/1 2:280/5" for a node list, so failures show addresses.
std::string texts(const AddressNodes& nodes);

// A test of the model and what works on it: a model of its own at its defaults with a few
// settings of a validated run, its log in the test's folder, and exit flags of its own for
// the fatal stop, all dropped with the test.
class ModelTest : public ::testing::Test, protected TestModel {
 protected:
  ~ModelTest() override;
  void SetUp() override;
  void TearDown() override;

  // A group with zones (and auto locks when `auto_locks` is not empty).
  GroupEntry* add_group(const std::string& name, std::initializer_list<uint16_t> zones,
                        const std::string& auto_locks = "");
  // A configured user with the addresses, in order, and the keys.
  UserEntry* add_user(std::initializer_list<NodeAddress> addresses, KeySet keys = 0,
                      const std::string& name = "SysOp");
  // An area in the group with the nodes in the order given (no sorting).
  AreaEntry* add_area(const std::string& tag, GroupEntry* group,
                      std::initializer_list<NodeAddress> nodes = {});
  std::string netmail_dir() const { return dir_.file("net"); }
  // Starts the message-base library (new areas get their bases through it), stopped when the
  // test ends.
  void open_message_library();

  // The log so far (test::log_lines).
  std::vector<std::string> logged() const;
  // Whether the log holds this line (time stamp cut off).
  bool was_logged(const std::string& line) const;

  TempDir dir_;
  bool library_open_ = false;
};

}  // namespace test

#endif  // TARQUEL_TESTS_MODEL_FIXTURE_H_
