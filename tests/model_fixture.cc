/*
 * Builds a small configuration in memory for a test and reads back what the code under test leaves
 * on disk. SetUp fills config with a few settings and points the log into the test's directory;
 * the add_ methods then put groups, users and areas into that same config and hand back pointers
 * into it. Stored messages are decoded from raw bytes at fixed offsets, independently of the
 * message library, which runs only after a call to open_message_library.
 */
#include "tests/model_fixture.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "base/exit.h"
#include "base/log.h"
#include "base/shared_file.h"
#include "config/address.h"
#include "msgbase/msgbase.h"

namespace test {
namespace {

// Reads a little-endian value, so the bytes 18 01 (hex) give 0x0118, or 280. A field that is not
// wholly inside the bytes reads as 0, so a short file yields zeros rather than a failure.
uint16_t u16_at(const std::string& bytes, size_t offset) {
  if (offset + 2 > bytes.size()) return 0;
  // The casts to uint8_t keep bytes from 0x80 up from being sign-extended and spoiling the other
  // half.
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset]) |
                               (static_cast<uint8_t>(bytes[offset + 1]) << 8));
}

// A field filled to its last byte has no NUL; find then returns npos and the full width is kept.
std::string text_at(const std::string& bytes, size_t offset, size_t width) {
  if (offset >= bytes.size()) return "";
  const std::string field = bytes.substr(offset, width);
  return field.substr(0, field.find('\0'));
}

}  // namespace

std::vector<NetmailFile> read_netmail_files(const std::string& directory) {
  std::vector<NetmailFile> files;
  for (const std::string& name : list_names(directory)) {
    const size_t dot = name.find('.');
    if (dot == std::string::npos || dot == 0) continue;
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The first character that is not a digit must be the first dot: 12.MSG passes, while 1a.msg
    // and 1.2.msg do not.
    if (extension != "msg" || name.find_first_not_of("0123456789") != dot) continue;
    const std::string bytes = read_file(directory + "/" + name);
    NetmailFile file;
    file.number = static_cast<unsigned>(std::atoi(name.c_str()));
    file.from = text_at(bytes, 0, 36);
    file.to = text_at(bytes, 36, 36);
    file.subject = text_at(bytes, 72, 72);
    file.dest_node = u16_at(bytes, 166);
    file.orig_node = u16_at(bytes, 168);
    file.orig_net = u16_at(bytes, 172);
    file.dest_net = u16_at(bytes, 174);
    file.attributes = u16_at(bytes, 186);
    if (bytes.size() > 190) {
      file.body = bytes.substr(190);
      file.body = file.body.substr(0, file.body.find('\0'));
    }
    files.push_back(std::move(file));
  }
  // Orders by number, since by name 10.msg would come before 9.msg.
  std::sort(files.begin(), files.end(),
            [](const NetmailFile& a, const NetmailFile& b) { return a.number < b.number; });
  return files;
}

std::string without_dates(const std::string& text) {
  // d: digit, a: upper-case letter, b: lower-case letter; every other character stands.
  static constexpr std::string_view form = "(dd abb dddd  dd:dd:dd)";
  // Tests whether the 23 characters from `at` fit the form; too little text left is no match.
  auto matches = [&text](size_t at) {
    if (at + form.size() > text.size()) return false;
    for (size_t i = 0; i < form.size(); ++i) {
      const char c = text[at + i];
      const bool ok = form[i] == 'd'   ? (c >= '0' && c <= '9')
                      : form[i] == 'a' ? (c >= 'A' && c <= 'Z')
                      : form[i] == 'b' ? (c >= 'a' && c <= 'z')
                                       : c == form[i];
      if (!ok) return false;
    }
    return true;
  };
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '(' && matches(i)) {
      out += "(DATE)";
      i += form.size();
    } else {
      // A parenthesis that opens no date is copied like other text, and the scan moves on by one
      // character.
      out += text[i++];
    }
  }
  return out;
}

NodeAddress addr(uint16_t zone, uint16_t net, uint16_t node, uint16_t point) {
  return NodeAddress{zone, net, node, point};
}

std::string texts(const AddressNodes& nodes) {
  std::string out;
  for (const NodeAddress& a : nodes) {
    if (!out.empty()) out += ' ';
    out += format_address(a);
  }
  return out;
}

// The flag is set only after openLibrary succeeded, so a failed or absent start is not closed. The
// members, dir_ among them, still exist while this body runs.
ModelTest::~ModelTest() {
  if (library_open_) closeLibrary();
}

void ModelTest::SetUp() {
  config.LogFile = dir_.file("tarquel.log");
  config.LogLevel = 6;
  config.MaxLineLength = 2047;
  config.MsgSize = static_cast<int32_t>(0xFFFFFFFFu);  // no split, as after validation
  config.Sysop = "Sam Sysop";
  config.AddressList = {addr(2, 280, 50)};
}

void ModelTest::TearDown() {}

void ModelTest::open_message_library() {
  LibraryInit init{};
  // The default zone comes from the first address, so a test that changes AddressList must do so
  // before this call.
  init.defaultZone = config.AddressList.empty() ? 0 : config.AddressList.front().zone;
  ASSERT_EQ(0, openLibrary(&init));
  library_open_ = true;
}

GroupEntry* ModelTest::add_group(const std::string& name, std::initializer_list<uint16_t> zones,
                                 const std::string& auto_locks) {
  auto group = std::make_unique<GroupEntry>();
  group->name = name;
  for (uint16_t zone : zones) group->zones[group->zone_count++] = zone;
  if (!auto_locks.empty()) group->auto_locks = auto_locks;
  config.GroupList.push_back(std::move(group));
  // The list owns the group through a unique_ptr, so the returned pointer stays good when later
  // groups are added.
  return config.GroupList.back().get();
}

UserEntry* ModelTest::add_user(std::initializer_list<NodeAddress> addresses, KeySet keys,
                               const std::string& name) {
  auto user = std::make_unique<UserEntry>();
  user->addresses = addresses;
  user->password = "secret";
  user->keys = keys;
  user->name = name;
  config.UserList.push_back(std::move(user));
  return config.UserList.back().get();
}

AreaEntry* ModelTest::add_area(const std::string& tag, GroupEntry* group,
                               std::initializer_list<NodeAddress> nodes) {
  std::string name = tag;
  AreaEntry* area = find_or_create_area(config, name);
  area->group = group;
  for (const NodeAddress& node : nodes) append_node(config, *area, node);  // in the order given
  return area;
}

std::vector<std::string> ModelTest::logged() const { return log_lines(dir_.file("tarquel.log")); }

// Compares whole lines; a part of a line does not count.
bool ModelTest::was_logged(const std::string& line) const {
  const std::vector<std::string> lines = logged();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace test
