#include "config/address.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/exit.h"
#include "base/log.h"
#include "tests/model_fixture.h"
#include "tests/test_model.h"

namespace {

using test::addr;
std::string show(const NodeAddress& a) { return format_address(a); }

std::string show(const AddressNodes& list) { return test::texts(list); }

// Reads an address list text the way the configuration reader does: each address with the
// one before it as default, the first with `own`.
AddressNodes read_list(const std::string& text, const NodeAddress& own) {
  AddressNodes out;
  std::istringstream words(text);
  std::string word;
  NodeAddress previous = own;
  while (words >> word) {
    previous = parse_address(std::string_view(word), &previous);
    out.push_back(previous);
  }
  return out;
}

// Starts each test from a fresh model at its defaults with the log going to a file of its own
// and exit flags of its own for the fatal stop.
class AddressTest : public ::testing::Test, protected test::TestModel {
 protected:
  void SetUp() override {
    config.LogFile = dir_.file("test.log");
    config.LogLevel = 6;
  }
  // The message parts of the log lines written so far ("<severity> <date> TRQL <text>").
  std::vector<std::string> logged() {
    std::vector<std::string> lines;
    for (const test::LogLine& line : test::read_log(dir_.file("test.log"))) {
      lines.push_back(line.well_formed ? line.severity + line.text : line.form());
    }
    return lines;
  }
  test::TempDir dir_;
};

// ---- parse_address ---------------------------------------------------------------------

TEST_F(AddressTest, ParsesFullAndRelativeTexts) {
  const NodeAddress d1 = addr(2, 280, 1);
  const NodeAddress d2 = addr(2, 280, 1, 5);
  const struct {
    const char* text;
    const NodeAddress* def;
    NodeAddress want;
  } cases[] = {
      {"1:2/3@fidonet", nullptr, addr(1, 2, 3)},
      {"1:2/3   \t\r\n", nullptr, addr(1, 2, 3)},
      {"  1:2/3", nullptr, addr(1, 2, 3)},
      {"1:2/3.4@fido net", nullptr, addr(1, 2, 3, 4)},
      {"4", nullptr, addr(0, 0, 4)},
      {"4", &d1, addr(2, 280, 4)},
      {"5/10", &d1, addr(2, 5, 10)},
      {"1:100/1", &d1, addr(1, 100, 1)},
      {".7", &d1, addr(2, 280, 1, 7)},
      {"4.7", &d1, addr(2, 280, 4, 7)},
      {"3:1/2.0", &d1, addr(3, 1, 2)},
      {"7", &d2, addr(2, 280, 7)},              // the default's point is not kept
      {".9", &d2, addr(2, 280, 1, 9)},          // a leading dot keeps the default's node
      {"1:2/3 9:9/9", nullptr, addr(1, 2, 3)},  // a blank ends the address
      {"1: 2/ 3", nullptr, addr(1, 2, 3)},      // blanks before a number are skipped
      {"1:2 /3", nullptr, addr(1, 0, 2)},       // a blank after a number ends the address
      {"65536:65537/65535.70000", nullptr, addr(0, 1, 65535, 4464)},  // numbers wrap
      {":/5", &d1, addr(0, 0, 5)},                                    // a part without digits is 0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show(parse_address(std::string_view(c.text), c.def)), show(c.want)) << c.text;
  }
}

TEST_F(AddressTest, ParseCutsTheCallersTextAtDomainAndTrailingBlanks) {
  std::string text = "2:280/1.3 \t@fidonet  ";
  NodeAddress out;
  parse_address(text, nullptr, &out);
  EXPECT_EQ(text, "2:280/1.3");
  EXPECT_EQ(out, addr(2, 280, 1, 3));
}

// A malformed address stops the run with exit code 128 after logging the text. The screen
// echo goes to stdout, so the child sends it to stderr where the death test looks.
void parse_in_child(const char* text, const NodeAddress* def) {
  test::screen_to_stderr();
  set_exit_function(nullptr);
  parse_address(std::string_view(text), def);
  std::exit(0);
}

TEST_F(AddressTest, MalformedAddressesStopTheRun) {
  const NodeAddress d1 = addr(2, 280, 1);
  const struct {
    const char* text;
    const NodeAddress* def;
    const char* message;
  } cases[] = {
      {"", nullptr, "Address definition error `'"},
      {"   ", nullptr, "Address definition error `'"},
      {"@fidonet", &d1, "Address definition error `'"},
      {"2:", nullptr, "Address definition error `2:'"},
      {"2: ", nullptr, "Address definition error `2:'"},
      {"2:280/", nullptr, "Address definition error `2:280/'"},
      {"2:280/1.", nullptr, "Address definition error `2:280/1\\.'"},
      {".", &d1, "Address definition error `\\.'"},
      {"2:280/1x", nullptr, "Illegal char `x' in address `2:280/1x'"},
      {"2:280/1x@fido", nullptr, "Illegal char `x' in address `2:280/1x'"},
      {"2-280", &d1, "Illegal char `-' in address `2-280'"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(parse_in_child(c.text, c.def), ::testing::ExitedWithCode(128),
                test::contains_match(std::string(c.message) + "\n(.|\n)*End, Tarquel V0\\.36b \\(128\\)"))
        << c.text;
  }
}

TEST_F(AddressTest, FatalAddressErrorIsLoggedWithItsSeverity) {
  // The child must write into this test's log file, so it is forked, not started anew.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(parse_in_child("2:", nullptr), ::testing::ExitedWithCode(128), "");
  GTEST_FLAG_SET(death_test_style, style);
  const std::vector<std::string> lines = logged();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "*Address definition error `2:'");
  EXPECT_EQ(lines[1], "+End, Tarquel V0.36b (128)");
}

TEST_F(AddressTest, NodeRequestHoldsOneParsedAddress) {
  const NodeAddress d1 = addr(2, 280, 1);
  const std::unique_ptr<UserEntry> user = new_node_request("4.2@fidonet", &d1);
  ASSERT_EQ(user->addresses.size(), 1u);
  EXPECT_EQ(user->addresses[0], addr(2, 280, 4, 2));
  EXPECT_TRUE(user->password.empty());
  EXPECT_TRUE(user->name.empty());
  EXPECT_EQ(user->keys, 0u);
  EXPECT_EQ(parse_address(std::string_view("5/10"), &d1), addr(2, 5, 10));
}

// ---- formatting ------------------------------------------------------------------------

TEST_F(AddressTest, FormatsFullAddresses) {
  EXPECT_EQ(format_address(addr(2, 280, 1)), "2:280/1");
  EXPECT_EQ(format_address(addr(2, 280, 1, 7)), "2:280/1.7");
  EXPECT_EQ(format_address(addr(0, 0, 0)), "0:0/0");
  const std::string longest = format_address(addr(65535, 65535, 65535, 65535));
  EXPECT_EQ(longest, "65535:65535/65535.65535");
  EXPECT_EQ(longest.size(), 23u);
}

TEST_F(AddressTest, FormatsRelativeToThePreviousAddress) {
  const NodeAddress p1 = addr(2, 280, 1);
  const NodeAddress p2 = addr(2, 280, 1, 7);
  const struct {
    const NodeAddress* previous;
    NodeAddress a;
    const char* want;
  } cases[] = {
      {&p1, addr(2, 280, 4), "4"},
      {&p1, addr(2, 280, 1, 7), ".7"},
      {&p1, addr(2, 5, 10), "5/10"},
      {&p1, addr(1, 100, 1), "1:100/1"},
      {&p1, addr(2, 280, 1), "1"},  // same node, point 0: never empty
      {&p1, addr(2, 280, 4, 7), "4.7"},
      {&p1, addr(2, 281, 1, 3), "281/1.3"},
      {&p1, addr(3, 280, 1, 2), "3:280/1.2"},
      {&p2, addr(2, 280, 1), "1"},
      {&p2, addr(2, 280, 1, 7), ".7"},  // same as the previous point
      {&p2, addr(2, 280, 1, 9), ".9"},
      {nullptr, addr(2, 280, 1), "2:280/1"},
      {nullptr, addr(2, 280, 1, 7), "2:280/1.7"},
  };
  for (const auto& c : cases) {
    const std::string text = format_address_relative(c.previous, c.a);
    EXPECT_EQ(text, c.want) << show(c.a);
    EXPECT_EQ(parse_address(std::string_view(text), c.previous), c.a) << text;
  }
}

// Address lists in the three node formats: the exact text, and the read-back.
TEST_F(AddressTest, AddressListsReadBackInEveryNodeFormat) {
  const NodeAddress own = addr(2, 280, 1);
  const struct {
    AddressNodes list;
    const char* short_text;
    const char* brief_text;
  } cases[] = {
      {{}, "", ""},
      {{addr(2, 280, 1)}, "1", "2:280/1"},
      {{addr(2, 280, 1, 7), addr(2, 280, 1, 8), addr(2, 280, 1), addr(2, 280, 4)},
       ".7 .8 1 4",
       "2:280/1.7 .8 1 4"},
      {{addr(2, 280, 4), addr(2, 5, 10), addr(1, 100, 1), addr(1, 100, 1, 1), addr(2, 280, 1)},
       "4 5/10 1:100/1 .1 2:280/1",
       "2:280/4 5/10 1:100/1 .1 2:280/1"},
      {{addr(1, 1, 1), addr(1, 1, 1), addr(1, 1, 1, 3), addr(1, 1, 1, 3), addr(1, 1, 2, 3)},
       "1:1/1 1 .3 .3 2.3",
       "1:1/1 1 .3 .3 2.3"},
      {{addr(0, 0, 0), addr(0, 0, 0, 1), addr(65535, 65535, 65535, 65535)},
       "0:0/0 .1 65535:65535/65535.65535",
       "0:0/0 .1 65535:65535/65535.65535"},
  };
  for (const auto& c : cases) {
    const std::string label = show(c.list);
    EXPECT_EQ(format_address_list(own, c.list, NODE_FORMAT_SHORT), c.short_text) << label;
    EXPECT_EQ(format_address_list(own, c.list, NODE_FORMAT_BRIEF), c.brief_text) << label;
    EXPECT_EQ(format_address_list(own, c.list, NODE_FORMAT_LONG), label) << label;
    for (uint8_t format : {NODE_FORMAT_SHORT, NODE_FORMAT_BRIEF, NODE_FORMAT_LONG}) {
      const std::string text = format_address_list(own, c.list, format);
      EXPECT_EQ(show(read_list(text, own)), label) << "format " << int{format} << ": " << text;
    }
  }
}

// Random lists over a small pool of numbers (so that equal zones, nets, nodes and points
// meet often) read back to themselves in every node format.
TEST_F(AddressTest, RandomAddressListsRoundTrip) {
  std::mt19937 random(20240611);
  const uint16_t pool[] = {0, 1, 2, 7, 280, 65535};
  std::uniform_int_distribution<int> pick(0, 5);
  std::uniform_int_distribution<int> length(0, 12);
  const auto random_address = [&] {
    return addr(pool[pick(random)], pool[pick(random)], pool[pick(random)],
                pick(random) < 3 ? 0 : pool[pick(random)]);
  };
  for (int round = 0; round < 3000; ++round) {
    const NodeAddress own = random_address();
    AddressNodes list;
    for (int i = length(random); i > 0; --i) list.push_back(random_address());
    for (uint8_t format : {NODE_FORMAT_SHORT, NODE_FORMAT_BRIEF, NODE_FORMAT_LONG}) {
      const std::string text = format_address_list(own, list, format);
      ASSERT_EQ(show(read_list(text, own)), show(list))
          << "own " << show(own) << ", format " << int{format} << ": " << text;
    }
  }
}

// ---- keys ------------------------------------------------------------------------------

KeySet keys_of(const char* characters) {
  KeySet set = 0;
  const std::string order = "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456";
  for (const char* c = characters; *c; ++c) set |= KeySet{1} << order.find(*c);
  return set;
}

TEST_F(AddressTest, ParsesKeysAndRanges) {
  const struct {
    const char* text;
    const char* keys;
  } cases[] = {
      {"AB", "AB"},       {"ab", "AB"},
      {"A-D", "ABCD"},    {"a-d", "ABCD"},
      {"Y-2", "YZ12"},    {"Z-1", "Z1"},
      {"1-6", "123456"},  {"A-Z1-6", "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456"},
      {"C-A", "AC"},  // a reversed range adds only its ends
      {"6-1", "16"},      {"A-C2", "ABC2"},
      {"A-C-E", "ABCDE"},                  // the next range starts at the end of the previous one
      {"AB-DE", "ABCDE"}, {"A--C", "AC"},  // ranges whose ends are not keys add nothing
      {"-A", "A"},        {"A-", "A"},
      {"-", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_keys(parse_keys(std::string_view(c.text))), c.keys) << c.text;
    EXPECT_EQ(parse_keys(std::string_view(c.text)), keys_of(c.keys)) << c.text;
  }
  EXPECT_TRUE(logged().empty());
}

TEST_F(AddressTest, NoKeyTextIsTheEmptySetAndLogsNothing) {
  EXPECT_EQ(parse_keys(std::nullopt), 0u);
  const std::optional<std::string> empty = std::string();
  EXPECT_EQ(parse_keys(empty), 0u);
  EXPECT_EQ(parse_keys(std::string_view("")), 0u);
  EXPECT_TRUE(logged().empty());
}

TEST_F(AddressTest, IllegalKeysAreLoggedAndSkipped) {
  EXPECT_EQ(parse_keys(std::string_view("ab9")), keys_of("AB"));
  EXPECT_EQ(parse_keys(std::string_view("0a7-c")), keys_of("AC"));  // no range from 7
  EXPECT_EQ(parse_keys(std::string_view("A-9")), keys_of("A"));
  const std::optional<std::string> text = std::string("x*y");
  EXPECT_EQ(parse_keys(text), keys_of("XY"));
  EXPECT_EQ(*text, "x*y");  // the caller's text is left alone
  EXPECT_EQ(logged(), (std::vector<std::string>{
                          "-Illegal key `9' specified in `AB9' (ignored)",
                          "-Illegal key `0' specified in `0A7-C' (ignored)",
                          "-Illegal key `7' specified in `0A7-C' (ignored)",
                          "-Illegal key `9' specified in `A-9' (ignored)",
                          "-Illegal key `*' specified in `X*Y' (ignored)",
                      }));
}

TEST_F(AddressTest, FormatsKeysInKeyOrder) {
  EXPECT_EQ(format_keys(0), "");
  EXPECT_EQ(format_keys(0xFFFFFFFFu), "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456");
  EXPECT_EQ(format_keys((KeySet{1} << 26) | 1u), "A1");
  std::mt19937 random(7);
  for (int i = 0; i < 200; ++i) {
    const KeySet set = static_cast<KeySet>(random());
    EXPECT_EQ(parse_keys(std::string_view(format_keys(set))), set);
  }
}

}  // namespace
