// Runs from a folder with no VoIP library beside it.
#include "ScriptFixture.h"
#include "VoipObject.h"

namespace quorvel::renderer::testing {
namespace {

using NoVoipTest = ScriptFixture;

TEST_F(NoVoipTest, ObjectExistsButEngineMethodsFail) {
  Bind("voip", CreateVoipObject);
  EXPECT_EQ(Eval("typeof voip.hangup"), "\"function\"");
  EXPECT_EQ(Eval("voip.hangup('c1', 0)"), "throws:Uncaught Error: Invalid Voip instance");
  EXPECT_EQ(Eval("voip.release()"), "throws:Uncaught Error: Invalid Voip instance");
  EXPECT_EQ(Eval("voip.messageLoop({})"), "throws:Uncaught Error: Invalid Voip instance");
  EXPECT_EQ(Eval("voip.base64('x')"), "undefined");
}

}  // namespace
}  // namespace quorvel::renderer::testing
