#include "base/version.h"

#include <gtest/gtest.h>

#include <string>

#include "base/messages.h"

namespace {

// The texts put together from the name and version are the ones the program has always
// written: the begin and end lines of the log.
TEST(VersionTest, ComposedTextsAreTheLiteralOnes) {
  EXPECT_EQ(std::string("Tarquel"), TARQUEL_NAME);
  EXPECT_EQ(std::string("Tarquel V0.36b"), TARQUEL_NAME_VERSION);
  EXPECT_EQ(std::string("Tarquel 0.36b"), TARQUEL_PID);
  EXPECT_STREQ("Tarquel", message_text(TXT_PROGRAM_NAME));
  EXPECT_STREQ("+Begin, Tarquel V0.36b (mem:%lu)", message_text(TXT_BEGIN));
  EXPECT_STREQ("+End, Tarquel V0.36b (%d)", message_text(TXT_END));
}

}  // namespace
