#include "AckObject.h"
#include "ScriptFixture.h"
#include "cef/Values.h"

namespace quorvel::renderer::testing {
namespace {

using AckObjectTest = ScriptFixture;

TEST_F(AckObjectTest, AnswersOnceWithItsAction) {
  Bind("plain", [] { return CreateAckObject("m1", false); });
  Bind("sync", [] { return CreateAckObject("m2", true); });
  harness_.TakeSentMessages();

  EXPECT_EQ(Eval("plain.ack('0')"), "throws:Uncaught Error: Invalid function parameters");
  EXPECT_EQ(Eval("plain.ack()"), "throws:Uncaught Error: Invalid function parameters");
  EXPECT_TRUE(harness_.TakeSentMessages().empty());

  EXPECT_EQ(Eval("plain.ack(0)"), "undefined");
  EXPECT_EQ(Eval("plain.ack(0)"), "throws:Uncaught Error: Invalid Ack instance");
  EXPECT_EQ(Eval("sync.ack(-3)"), "undefined");

  auto sent = harness_.TakeSentMessages();
  ASSERT_EQ(sent.size(), 2u);
  const std::pair<const char*, std::pair<const char*, int>> expected[] = {{"ack", {"m1", 0}}, {"syncack", {"m2", -3}}};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sent[i].message->GetName().ToString(), "ClientRenderer.NetAction");
    CefRefPtr<CefListValue> args = sent[i].message->GetArgumentList();
    EXPECT_EQ(args->GetString(0).ToString(), expected[i].first);
    CefRefPtr<CefListValue> parameters = args->GetList(1);
    ASSERT_TRUE(parameters);
    EXPECT_EQ(parameters->GetString(0).ToString(), expected[i].second.first);
    EXPECT_EQ(parameters->GetInt(1), expected[i].second.second);
  }
}

TEST_F(AckObjectTest, UnknownNameAndMissingRecord) {
  Bind("ack", [] { return CreateAckObject("m", false); });
  EXPECT_EQ(Eval("({f: ack.ack}).f(1)"), "throws:Uncaught Error: Invalid Ack instance");
  EXPECT_EQ(Eval("Object.keys(ack)"), "[\"ack\"]");
}

}  // namespace
}  // namespace quorvel::renderer::testing
