// The driver's waits and hand-overs that need a conference status, which the
// conference features set in the product and the tests set directly here.
#include "PageFixture.h"

#include "ConfCallback.h"
#include "EngineIds.h"
#include "StringHelpers.h"

namespace quorvel::videoaddon::testing {
namespace {

using DriverTest = PageFixture;

TEST_F(DriverTest, DestroyInAConferenceWaitsItsTimeOut) {
  struct Case {
    const char* call;
    size_t waits;
  };
  const Case cases[] = {{"v.sarvoDestroy('5000')", 20}, {"v.sarvoDestroy(-3)", 20}, {"v.sarvoDestroy(5000)", 100}};
  for (const Case& c : cases) {
    ASSERT_TRUE(InitAndWait()) << c.call;
    driver().SetStatusForTest(kStatusInConference);
    LogCapture log;
    Eval(c.call);
    ASSERT_TRUE(WaitFor([&] { return log.Count("End to Destroy sarvo") == 1; })) << c.call;
    EXPECT_EQ(log.Count("Wait for Conference End Event."), c.waits) << c.call;
    EXPECT_EQ(log.Count("Wait for Conference End Event timeout!!!"), 1u) << c.call;
    // The hook is put back only once the add-on thread has stopped logging.
    ASSERT_TRUE(WaitEnded()) << c.call;
  }
}

TEST_F(DriverTest, InitDuringAConferenceLeavesItAndReportsCodeOne) {
  ASSERT_TRUE(InitAndWait());
  Eval("v.sarvoLoop(h)");
  Take();
  driver().SetStatusForTest(kStatusInConference);
  EXPECT_EQ(Eval("v.sarvoInit()"), "false");
  auto events = stub_.Calls("SarvoClientSendEvent");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(json_integer_value(json_object_get(events.back().get(), "id")), 201);
  ASSERT_TRUE(WaitEnded());
  Eval("v.sarvoLoop(h)");
  EXPECT_NE(Take().find(R"(["onSarvoInitComplete","{\"code\": 1}"])"), std::string::npos);
}

TEST_F(DriverTest, LeaveSendsCancelOutsideAConference) {
  ASSERT_TRUE(InitAndWait());
  Eval("v.sarvoLeaveConf()");
  ASSERT_TRUE(WaitFor([&] { return !stub_.Calls("SarvoClientSendEvent").empty(); }));
  EXPECT_EQ(json_integer_value(json_object_get(stub_.Calls("SarvoClientSendEvent").back().get(), "id")), 200);
}

TEST_F(DriverTest, SelfViewFramesFillTheLocalParticipantsSlot) {
  ASSERT_TRUE(InitAndWait());
  EXPECT_EQ(driver().SelfSourceId("me@host"), 0u);
  driver().AddParticipantForTest(77, "sip:me@host;tag=1", "Me");
  ConfCallback::Instance().onSarvoUserEnter(77, "Me");
  std::vector<uint8_t> block = FrameBlock({"me@host", 32, 16, 0});
  OnSarvoClientEvent(kOutSelfViewFrame, block.data(), static_cast<uint32_t>(block.size()), &driver());
  Eval("v.sarvoLoop(h)");
  EXPECT_EQ(Take("renders"), "[[1024,\"77\",0,32,16,0,6]]");
}

}  // namespace
}  // namespace quorvel::videoaddon::testing

namespace quorvel::videoaddon::testing {
namespace {

std::vector<uint8_t> Int32Block(int32_t value) {
  std::vector<uint8_t> block(4);
  Put32(block, 0, static_cast<uint32_t>(value));
  return block;
}

TEST_F(DriverTest, EngineEventsLogAndAnswerAsTheirTableSays) {
  ASSERT_TRUE(InitAndWait());
  struct Case {
    uint32_t id;
    std::vector<uint8_t> block;
    bool withBlock;
    std::vector<std::string> lines;
    int sentEvent;  // the IN event answered, or -1
  };
  const Case cases[] = {
      {100, std::vector<uint8_t>(276), true, {"OnSarvoClientEvent called: 100\n"}, -1},
      {2004, {}, false, {}, -1},
      {2811, {}, false, {}, -1},
      {1300, {}, false, {"OnSarvoClientEvent called: 1300\n"}, -1},
      {400, Int32Block(5), true,
       {"OnSarvoClientEvent called: 400\n", "\t SARVO_CLIENT_OUT_EVENT_SUBSCRIBING received.5\n"}, -1},
      {400, Int32Block(0), true,
       {"OnSarvoClientEvent called: 400\n", "\t SARVO_CLIENT_OUT_EVENT_SUBSCRIBING received.0\n"}, 3215},
      {200, {}, false,
       {"OnSarvoClientEvent called: 200\n", "\t SARVO_CLIENT_OUT_EVENT_LOGIC_STARTED received.\n"},
       503},
  };
  for (const Case& c : cases) {
    stub_.reset();
    std::vector<uint8_t> block = c.block;
    LogCapture log;
    OnSarvoClientEvent(c.id, c.withBlock ? block.data() : nullptr, static_cast<uint32_t>(block.size()), &driver());
    EXPECT_EQ(log.Lines(), c.lines) << c.id;
    auto sent = stub_.Calls("SarvoClientSendEvent");
    if (c.sentEvent < 0) {
      EXPECT_TRUE(sent.empty()) << c.id;
    } else {
      ASSERT_EQ(sent.size(), 1u) << c.id;
      EXPECT_EQ(json_integer_value(json_object_get(sent[0].get(), "id")), c.sentEvent);
      EXPECT_EQ(json_integer_value(json_object_get(sent[0].get(), "size")), 1);
    }
  }
}

}  // namespace
}  // namespace quorvel::videoaddon::testing

namespace quorvel::videoaddon::testing {
namespace {

// A slot given up and given out again between two polls: the next poll hands
// the page no frame of the one who left, and the newcomer's first frame is
// taken.
TEST_F(DriverTest, ASlotReleasedAndReusedWithinOnePollHandsOutNoStaleFrame) {
  ASSERT_TRUE(InitAndWait());
  ConfCallback& queue = ConfCallback::Instance();
  struct Case {
    const char* what;
    int32_t kind;
    const char* leaving;
    const char* entering;
  };
  const Case cases[] = {
      {"camera slot to another participant", 0, "gone@host", "new@host"},
      {"camera slot to the same participant again", 0, "back@host", "back@host"},
      {"share slot to another share", 1, "oldshare@host", "newshare@host"},
  };
  auto enter = [&](uint32_t id, int32_t kind) { kind == 0 ? queue.onSarvoUserEnter(id, "p") : queue.onShareAdd(id); };
  auto leave = [&](uint32_t id, int32_t kind) { kind == 0 ? queue.onSarvoUserLeave(id, "p") : queue.onShareLeave(id); };
  auto frame = [&](const std::string& uri, int32_t kind, uint32_t salt) {
    std::vector<uint8_t> block = FrameBlock({uri, 32, 16, kind, "I420", -1, salt});
    OnSarvoClientEvent(kOutWatchedSourceFrame, block.data(), static_cast<uint32_t>(block.size()), &driver());
  };
  for (const Case& c : cases) {
    const uint32_t gone = renderer::HashString(c.leaving), fresh = renderer::HashString(c.entering);
    enter(gone, c.kind);
    frame(c.leaving, c.kind, 10);
    leave(gone, c.kind);
    enter(fresh, c.kind);
    Eval("v.sarvoLoop(h)");
    EXPECT_EQ(Take("renders"), "[]") << c.what;
    frame(c.entering, c.kind, 90);
    Eval("v.sarvoLoop(h)");
    EXPECT_EQ(Take("renders"), "[[1024,\"" + std::to_string(fresh) + "\"," + std::to_string(c.kind) + ",32,16,0,6]]")
        << c.what;
    leave(fresh, c.kind);
    Eval("v.sarvoLoop(h)");
    Take();
  }
}

}  // namespace
}  // namespace quorvel::videoaddon::testing
