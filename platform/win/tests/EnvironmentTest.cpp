#include <gtest/gtest.h>

#include "win/Environment.h"

namespace {

TEST(Environment, PutWithEmptyValueRemovesTheVariable) {
  ASSERT_TRUE(win::PutEnvironmentVariable(u"QV_ENV_TEST", u"1.2.3"));
  EXPECT_EQ(win::GetEnvironmentVariable(u"QV_ENV_TEST"), u"1.2.3");
  ASSERT_TRUE(win::PutEnvironmentVariable(u"QV_ENV_TEST", u""));
  EXPECT_FALSE(win::GetEnvironmentVariable(u"QV_ENV_TEST"));
}

TEST(Environment, SetKeepsAnEmptyValue) {
  ASSERT_TRUE(win::SetEnvironmentVariable(u"QV_ENV_EMPTY", u""));
  EXPECT_EQ(win::GetEnvironmentVariable(u"QV_ENV_EMPTY"), u"");
  EXPECT_STREQ(win::FindEnvironmentVariableSignalSafe("QV_ENV_EMPTY"), "");
  win::RemoveEnvironmentVariable("QV_ENV_EMPTY");
}

TEST(Environment, RefusesBadNames) {
  EXPECT_FALSE(win::SetEnvironmentVariable("", "x"));
  EXPECT_FALSE(win::SetEnvironmentVariable("A=B", "x"));
}

TEST(Environment, SignalSafeLookupMatchesWholeNames) {
  win::SetEnvironmentVariable("QV_ENV_LONGER", "long");
  win::RemoveEnvironmentVariable("QV_ENV");
  EXPECT_EQ(win::FindEnvironmentVariableSignalSafe("QV_ENV"), nullptr);
  EXPECT_STREQ(win::FindEnvironmentVariableSignalSafe("QV_ENV_LONGER"), "long");
}

}  // namespace
