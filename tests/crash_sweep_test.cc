// Crash sweeps of the AUTO mode: a small node whose netmail holds a few requests and a few
// messages of other programs is run once to count the file calls of a whole run; then, for
// each instant (each call that changes a file), a fresh copy of the node is run and ended
// before that call, and a second, clean run follows on what the first left. Right after the
// cut the configuration file and its backups must be whole and every *.MSG message of
// another program untouched; after the second run nothing may be lost and nothing left half
// done:
//   - the netmail area reads whole (every Squish chain and index consistent; every *.MSG
//     file has its whole header);
//   - every message of another program is there byte for byte;
//   - no request is left unanswered in the netmail: each one has an answer to its sender
//     whose REPLY kludge names its MSGID (an answer written before the cut may be there
//     twice), and none is left addressed to the robot and not received;
//   - the EchoArea lines give the links that the requests asked for;
//   - no two messages share a MSGID (but the two copies of an answer written twice);
//   - the configuration file and its backups are whole, and the old configuration is still
//     among them;
//   - no temporary file or undo log is left behind.
//
// Two ways of ending a run (see tests/faulty_file_system.h):
//   - a power cut: every file and name goes back to what was durable (synced) at that call,
//     what was written and not synced is dropped;
//   - a kill: every write made until that call stays, as the page cache keeps it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "reply/reply_writer.h"
#include "tests/child_run.h"
#include "tests/netmail_fixture.h"
#include "tests/squish_check.h"
#include "tests/test_util.h"

namespace {

using test::EndMode;
using test::FaultyFileSystem;

enum Format { DOT_MSG, SQUISH };

const std::vector<std::string> ARGS = {"-Csquish.cfg", "AUTO"};

// The node: own address 2:280/50, two echo areas fed by 2:280/1, two users. Node addresses
// are written in full (LONG), so a line names a linked node as it is.
std::string configuration(Format format) {
  return std::string(
             "; The crash sweep's node\n"
             "Address 2:280/50\n"
             "NetArea NETMAIL netmail") +
         (format == SQUISH ? " -$" : "") +
         "\n"
         "#LogFile tarquel.log\n"
         "#LogLevel 6\n"
         "#NodeFormat LONG\n"
         "#Group Fido *\n"
         "#Zones 2\n"
         "#EndGroup\n"
         "EchoArea FIDO.TEST echo/fidotest 2:280/1 2:280/8\n"
         "EchoArea FIDO.CHAT echo/fidochat 2:280/1 2:280/7\n"
         "#User 2:280/7 Secret #Paul_Point\n"
         "#User 2:280/8 Other #Otto_Other\n";
}

// One message of the netmail as it stands before the run.
struct Mail {
  const char* from;
  const char* to;
  const char* subject;
  NodeAddress origin;
  NodeAddress destination;
  uint16_t attributes;
  const char* msgid;
  const char* text;
  bool request;  // addressed to the robot, not received yet: to be answered
};

constexpr NodeAddress OWN{2, 280, 50, 0};
constexpr NodeAddress PAUL{2, 280, 7, 0};
constexpr NodeAddress OTTO{2, 280, 8, 0};
constexpr NodeAddress FAR{2, 280, 99, 0};     // a node that this one passes netmail on to
constexpr NodeAddress NOBODY{2, 280, 66, 0};  // a node that is no user

// Requests (a link and an unlink, a wrong password, an unlink, a link and a query, a sender who
// is no user) between messages of other programs: the operator's own netmail, one that passes
// through to another node, and an old request answered long ago.
const std::vector<Mail> MAIL = {
    {"Paul Point", "Joe Sysop", "Lunch", PAUL, OWN, ATTR_PRIVATE, "2:280/7 00000001", "Lunch on Friday?\r",
     false},
    {"Paul Point", "Tarquel", "Secret", PAUL, OWN, ATTR_PRIVATE, "2:280/7 00000002",
     "+FIDO.TEST\r-FIDO.CHAT\r", true},
    {"Otto Other", "Fred Far", "Parcel", OTTO, FAR, ATTR_PRIVATE, "2:280/8 00000003",
     "Your parcel is on its way.\r", false},
    {"Otto Other", "Tarquel", "Wrong", OTTO, OWN, ATTR_PRIVATE, "2:280/8 00000004", "+FIDO.CHAT\r", true},
    {"Paul Point", "Tarquel", "Secret", PAUL, OWN, ATTR_PRIVATE | ATTR_RECEIVED, "2:280/7 00000005",
     "+FIDO.CHAT\r", false},
    {"Otto Other", "tarquel", "Other", OTTO, OWN, ATTR_PRIVATE, "2:280/8 00000006",
     "-FIDO.TEST\r+FIDO.CHAT\r%QUERY\r", true},
    {"Nick Nobody", "Tarquel", "Guess", NOBODY, OWN, ATTR_PRIVATE, "2:280/66 00000007", "+FIDO.TEST\r", true},
};

// What the requests ask for, by area: the nodes linked, the nodes not.
struct Link {
  const char* tag;
  const char* node;
  bool linked;
};
const std::vector<Link> LINKS = {{"FIDO.TEST", "2:280/7", true}, {"FIDO.TEST", "2:280/8", false},
                                 {"FIDO.CHAT", "2:280/8", true}, {"FIDO.CHAT", "2:280/7", false},
                                 {"FIDO.TEST", "2:280/1", true}, {"FIDO.CHAT", "2:280/1", true}};

const char* const BACKUPS[] = {"squish.cfg", "squish.!cf", "squish.!!c", "squish.!!!"};

using test::split;
using test::words;

bool is_echo_area(const std::string& line) { return strncasecmp(line.c_str(), "EchoArea", 8) == 0; }

// A message of the netmail after the runs, whatever its format.
struct Found {
  std::string from, to, subject;
  NodeAddress destination;
  uint32_t attributes = 0;
  std::vector<std::string> kludges;  // without their 0x01
  std::string text;
  std::string bytes;  // what "byte for byte" compares: the *.MSG file, or the Squish header,
                      // control and text
  std::string kludge(const std::string& name) const {
    for (const std::string& k : kludges) {
      if (k.compare(0, name.size(), name) == 0) return k.substr(name.size());
    }
    return "";
  }
};

// ---- The node in both formats ----------------------------------------------------------

// The Squish header of a message as a tosser writes it.
MessageHeader squish_header(const Mail& m) {
  return test::tosser_squish_header(m.from, m.to, m.subject, m.origin, m.destination, m.attributes);
}

std::string squish_control(const Mail& m) {
  return std::string("\x01MSGID: ") + m.msgid + "\x01PID: SomeTosser 1.0";
}

// The bytes that a Squish message is compared by: its header fields, control and text.
std::string squish_bytes(const MessageHeader& h, const std::string& control, const std::string& text) {
  char fields[512];
  std::snprintf(fields, sizeof fields, "%08x|%s|%s|%s|%u:%u/%u.%u|%u:%u/%u.%u|%04x%04x|%s|", h.attributes,
                h.fromName, h.toName, h.subject, h.origin.zone, h.origin.net, h.origin.node, h.origin.point,
                h.destination.zone, h.destination.net, h.destination.node, h.destination.point,
                h.writtenStamp.date, h.writtenStamp.time, h.dateText);
  return fields + control.substr(0, control.find('\0')) + "|" + text;
}

test::TosserMessage tosser_message(const Mail& m) {
  test::TosserMessage t;
  t.from = m.from;
  t.to = m.to;
  t.subject = m.subject;
  t.origin = m.origin;
  t.destination = m.destination;
  t.attributes = m.attributes;
  t.msgid = m.msgid;
  t.text = m.text;
  return t;
}

// Writes the node into `dir`.
void make_node(const std::string& dir, Format format) {
  test::make_dir(dir + "/echo");
  test::write_file(dir + "/squish.cfg", configuration(format));
  if (format == DOT_MSG) {
    test::make_dir(dir + "/netmail");
    unsigned number = 1;
    for (const Mail& m : MAIL) test::write_tosser_message(dir + "/netmail", number++, tosser_message(m));
    return;
  }
  LibraryInit init{};
  openLibrary(&init);
  AreaHandle* area = openArea(dir + "/netmail", AREA_OPEN_CREATE, AREA_SQUISH);
  ASSERT_NE(nullptr, area) << msgbaseError;
  for (const Mail& m : MAIL) {
    const MessageHeader h = squish_header(m);
    const std::string control = squish_control(m);
    const uint32_t length = static_cast<uint32_t>(std::strlen(m.text));
    MessageHandle* msg = openMessage(area, MSG_CREATE, 0);
    ASSERT_NE(nullptr, msg) << msgbaseError;
    ASSERT_EQ(0, writeMessage(msg, 0, &h, m.text, length, length, static_cast<uint32_t>(control.size() + 1),
                              control.c_str()))
        << msgbaseError;
    ASSERT_EQ(0, closeMessage(msg));
  }
  ASSERT_EQ(0, closeArea(area));
  closeLibrary();
}

// The bytes of each message of another program, as made.
std::vector<std::string> others_bytes(Format format) {
  std::vector<std::string> out;
  for (const Mail& m : MAIL) {
    if (m.request) continue;
    if (format == DOT_MSG) out.push_back(test::tosser_bytes(tosser_message(m)));
    else out.push_back(squish_bytes(squish_header(m), squish_control(m) + '\0', m.text));
  }
  return out;
}

// Every message of the netmail, or a note on why the area does not read whole. A *.MSG file
// shorter than a stored header is no message: every reader passes it over. A kill between the
// creation of an answer's file (which takes its number) and its first write leaves such an
// empty file, which holds no mail; with `empty_allowed` it is passed over here too. Nothing
// may remove it afterwards: another program's message looks the same for a moment after it
// is created.
std::string read_netmail(const std::string& dir, Format format, std::vector<Found>* found,
                         bool empty_allowed = false) {
  if (format == DOT_MSG) {
    for (const auto& [number, m] : test::read_netmail(dir + "/netmail")) {
      if (m.bytes.empty() && empty_allowed) continue;
      if (m.bytes.size() < 190) return "message " + std::to_string(number) + " has no whole header";
      Found f;
      f.from = m.from;
      f.to = m.to;
      f.subject = m.subject;
      f.destination = {0, m.dest_net, m.dest_node, 0};
      f.attributes = m.attributes;
      f.kludges = m.kludges;
      f.text = m.text;
      f.bytes = m.bytes;
      found->push_back(f);
    }
    return "";
  }
  const std::string whole = test::check_base(dir + "/netmail.sqd", dir + "/netmail.sqi");
  if (!whole.empty()) return "base not whole: " + whole;
  LibraryInit init{};
  openLibrary(&init);
  AreaHandle* area = openArea(dir + "/netmail", AREA_OPEN_EXISTING, AREA_SQUISH);
  std::string failure = area == nullptr ? "base does not open: " + std::to_string(msgbaseError) : "";
  for (uint32_t n = 1; area != nullptr && failure.empty() && n <= area->messageCount; ++n) {
    MessageHandle* msg = openMessage(area, MSG_READ, n);
    if (msg == nullptr) {
      failure = "message " + std::to_string(n) + " does not open";
      break;
    }
    MessageHeader h;
    std::string control(controlLength(msg), '\0');
    std::string text(textLength(msg), '\0');
    const int32_t got = readMessage(msg, &h, 0, static_cast<uint32_t>(text.size()), text.data(),
                                    static_cast<uint32_t>(control.size()), control.data());
    closeMessage(msg);
    if (got != static_cast<int32_t>(text.size())) {
      failure = "message " + std::to_string(n) + " does not read";
      break;
    }
    Found f;
    f.from = h.fromName;
    f.to = h.toName;
    f.subject = h.subject;
    f.destination = {0, h.destination.net, h.destination.node, 0};
    f.attributes = h.attributes;
    for (const std::string& k : split(control.substr(0, control.find('\0')), '\x01')) {
      if (!k.empty()) f.kludges.push_back(k);
    }
    f.text = text;
    f.bytes = squish_bytes(h, control, text);
    found->push_back(f);
  }
  if (area != nullptr) closeArea(area);
  closeLibrary();
  return failure;
}

// The configuration and its backups: each one there is a whole configuration (every line but
// the EchoArea lines as it was, and both EchoArea lines), and the old one is among them.
void check_configuration(const std::string& dir, Format format, std::vector<std::string>* failures) {
  const std::string old = configuration(format);
  auto other_lines = [](const std::string& text) {
    std::vector<std::string> out;
    size_t echo_areas = 0;
    for (std::string line : split(text, '\n')) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (is_echo_area(line)) ++echo_areas;
      else out.push_back(line);
    }
    out.push_back(std::to_string(echo_areas) + " EchoArea lines");
    return out;
  };
  bool old_kept = false;
  for (const char* name : BACKUPS) {
    const std::string path = dir + "/" + name;
    if (!std::filesystem::exists(path)) {
      if (name == BACKUPS[0]) failures->push_back("the configuration file is missing");
      continue;
    }
    const std::string text = test::read_file(path);
    old_kept = old_kept || text == old;
    if (other_lines(text) != other_lines(old))
      failures->push_back(std::string(name) + " is not a whole configuration");
  }
  if (!old_kept) failures->push_back("the old configuration is in none of the backups");
}

// What does not hold right after a cut, before any other run: the configuration and its
// backups are whole already, and every *.MSG file of another program is there byte for byte
// (a Squish base may hold an unfinished change that only its next open takes back).
std::vector<std::string> check_after_cut(const std::string& dir, Format format) {
  std::vector<std::string> failures;
  check_configuration(dir, format, &failures);
  if (format == DOT_MSG) {
    const std::map<unsigned, test::StoredMessage> mail = test::read_netmail(dir + "/netmail");
    for (const std::string& bytes : others_bytes(format)) {
      bool there = false;
      for (const auto& [number, m] : mail) there = there || m.bytes == bytes;
      if (!there)
        failures.push_back("a message of another program is lost or changed: " + bytes.substr(0, 60));
    }
  }
  for (std::string& failure : failures) failure = "right after the cut: " + failure;
  return failures;
}

// What does not hold in the node after the second run; empty when everything does.
std::vector<std::string> check_node(const std::string& dir, Format format, EndMode mode) {
  std::vector<std::string> failures;
  std::vector<Found> mail;
  const std::string unread = read_netmail(dir, format, &mail, mode == test::KILL);
  if (!unread.empty()) return {unread};

  for (const std::string& bytes : others_bytes(format)) {
    bool there = false;
    for (const Found& f : mail) there = there || f.bytes == bytes;
    if (!there) failures.push_back("a message of another program is lost or changed: " + bytes.substr(0, 60));
  }
  for (const Found& f : mail) {
    if (strncasecmp(f.to.c_str(), "Tarquel", 7) == 0 && (f.attributes & ATTR_RECEIVED) == 0) {
      failures.push_back("a request is left: " + f.from + " / " + f.subject + " / " + f.kludge("MSGID: "));
    }
  }
  for (const Mail& m : MAIL) {
    if (!m.request) continue;
    bool answered = false;
    for (const Found& f : mail) {
      answered = answered || (f.to == m.from && f.destination.net == m.origin.net &&
                              f.destination.node == m.origin.node && f.kludge("REPLY: ") == m.msgid);
    }
    if (!answered) failures.push_back(std::string("no answer to the request ") + m.msgid);
  }

  // Receivers drop a message whose MSGID they have seen: only an answer written twice may
  // share one, with its copy.
  std::map<std::string, std::string> by_msgid;
  for (const Found& f : mail) {
    const std::string id = f.kludge("MSGID: ");
    const std::string what = f.to + "|" + f.subject + "|" + f.kludge("REPLY: ");
    if (id.empty()) continue;
    if (!by_msgid.emplace(id, what).second && by_msgid[id] != what) {
      failures.push_back("two messages have the MSGID " + id);
    }
  }

  // The links, from the EchoArea lines of the configuration as it is now.
  std::map<std::string, std::vector<std::string>> lines;
  for (const std::string& line : split(test::read_file(dir + "/squish.cfg"), '\n')) {
    if (!is_echo_area(line)) continue;
    const std::vector<std::string> w = words(line);
    if (w.size() > 1) lines[w[1]] = w;
  }
  for (const Link& link : LINKS) {
    const std::vector<std::string>& w = lines[link.tag];
    const bool on = std::find(w.begin(), w.end(), link.node) != w.end();
    if (on != link.linked) {
      failures.push_back(std::string(link.node) + (link.linked ? " not linked to " : " still linked to ") +
                         link.tag);
    }
  }

  check_configuration(dir, format, &failures);

  // Nothing half done is left behind: no temporary file, no undo log.
  std::vector<std::string> expected = {"echo", "squish.cfg.lock", "tarquel.log", "tarquel.msgid"};
  for (const char* name : BACKUPS) expected.push_back(name);
  if (format == DOT_MSG) expected.push_back("netmail");
  else expected.insert(expected.end(), {"netmail.sqd", "netmail.sqi"});
  for (const std::string& name : test::list_names(dir)) {
    if (std::find(expected.begin(), expected.end(), name) == expected.end())
      failures.push_back("left behind: " + name);
  }
  return failures;
}

std::string describe(const test::RecordedCall& call) {
  std::string out = test::call_name(call.call);
  out += " " + call.path;
  if (!call.to.empty()) out += " -> " + call.to;
  return out;
}

// Cuts (or kills) a run of the node at every instant and checks what a second run leaves.
void sweep(Format format, EndMode mode) {
  const auto started = std::chrono::steady_clock::now();
  const test::TempDir made("tqsweep");
  make_node(made.path(), format);
  if (::testing::Test::HasFatalFailure()) return;
  auto copy_node = [&](const test::TempDir& to) {
    std::filesystem::copy(made.path(), to.path(), std::filesystem::copy_options::recursive);
  };

  // A clean run: its calls are the instants.
  test::ChildRun clean;
  {
    const test::TempDir node("tqclean");
    copy_node(node);
    clean = test::run_pass_in_child(node.path(), ARGS);
    ASSERT_EQ(0x0B, clean.status);  // requests, netmail, configuration
    const std::vector<std::string> failures = check_node(node.path(), format, mode);
    ASSERT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  }
  const size_t instants = clean.calls;
  ASSERT_EQ(instants, clean.made.size());
  ASSERT_GT(instants, 0u);

  size_t cuts = 0, failed = 0, whole_at_cut = 0;
  std::string failed_at;  // the calls at which a cut failed
  for (size_t n = 1; n <= instants; ++n) {
    // A cut before a call that changes no file (a read, a close, a lock, a look at a file's
    // status, the clock) leaves what a cut before the next call that does leaves: the run is
    // the same up to there.
    if (!test::changes_files(clean.made[n - 1].call)) continue;
    ++cuts;
    const test::TempDir node("tqcut");
    copy_node(node);
    const test::ChildRun cut = test::run_pass_in_child(node.path(), ARGS, n, mode);
    if (cut.status != test::ENDED_STATUS) {
      ADD_FAILURE() << "call " << n << " (" << describe(clean.made[n - 1])
                    << "): the run was not ended there but " << cut.status;
      continue;
    }
    if (format == SQUISH && test::check_base(node.file("netmail.sqd"), node.file("netmail.sqi")).empty()) {
      ++whole_at_cut;  // noted only: the next open takes an unfinished change back
    }
    std::vector<std::string> failures = check_after_cut(node.path(), format);
    const test::ChildRun again = test::run_pass_in_child(node.path(), ARGS);
    const std::vector<std::string> after = check_node(node.path(), format, mode);
    failures.insert(failures.end(), after.begin(), after.end());
    if (again.status < 0 || (again.status & 0x80) != 0) {
      failures.insert(failures.begin(), "the next run ended with " + std::to_string(again.status));
    }
    if (failures.empty()) continue;
    failed_at += (failed_at.empty() ? "" : " ") + std::to_string(n);
    // The first failures in full; the rest only listed.
    if (++failed <= 5) {
      ADD_FAILURE() << "cut before call " << n << " of " << instants << " (" << describe(clean.made[n - 1])
                    << "), then a clean run: " << ::testing::PrintToString(failures);
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf(
      "[ sweep    ] %s, %s: %zu calls, cut at the %zu that change files, %zu failed, %s%.2f s\n",
      format == SQUISH ? "Squish" : "*.MSG", mode == test::POWER_CUT ? "power cut" : "kill", instants, cuts,
      failed,
      format == SQUISH ? ("base whole right after " + std::to_string(whole_at_cut) + " cuts, ").c_str() : "",
      seconds);
  EXPECT_EQ(0u, failed) << "cuts that failed, of " << cuts << ": at the calls " << failed_at;
}

TEST(CrashSweep, PowerCutOnDotMsgNetmail) { sweep(DOT_MSG, test::POWER_CUT); }
TEST(CrashSweep, PowerCutOnSquishNetmail) { sweep(SQUISH, test::POWER_CUT); }
TEST(CrashSweep, KillOnSquishNetmail) { sweep(SQUISH, test::KILL); }
// A kill between the creation of an answer's file and its write leaves that file empty (see
// read_netmail): no mail is in it, and the next run answers the request again.
TEST(CrashSweep, KillOnDotMsgNetmail) { sweep(DOT_MSG, test::KILL); }

}  // namespace
