// The video object on a trusted page, driving the add-on and the stand-in
// engine: the object's keys, argument rules, engine start-up and
// configuration, script events, frame hand-over and the log entry.
#include "PageFixture.h"

#include "ConfCallback.h"
#include "StringHelpers.h"

namespace quorvel::videoaddon::testing {
namespace {

using VideoObjectTest = PageFixture;

TEST_F(VideoObjectTest, ObjectHasTheTwentySixKeysInOrderOnTrustedPagesOnly) {
  EXPECT_EQ(Eval("Object.keys(v).length"), "26");
  EXPECT_EQ(Eval("Object.keys(v)[0] + ',' + Object.keys(v)[25]"), "\"sarvoLoop,sarvoDestroy\"");
  EXPECT_EQ(Eval("v.sarvoGetInternalStatus()"), "0");
  // Two objects drive the same add-on.
  EXPECT_EQ(Eval("quorvel.video.getvideo() !== v && quorvel.video.getvideo().sarvoGetInternalStatus() === 0"),
            "true");
  // The untrusted page still has the getvideo function, but calling it gives undefined.
  CefRefPtr<CefBrowser> untrusted = harness_->CreateBrowserWithPage("https://example.invalid/", "");
  harness_->RunUntilIdle();
  EXPECT_EQ(harness_->EvalJson(untrusted->GetMainFrame(), "typeof quorvel.video.getvideo()"), "\"undefined\"");
}

TEST_F(VideoObjectTest, BrokenArgumentRulesThrowAndReachNothing) {
  const char* throwing[] = {"v.sarvoJoinConf('a', 'b', 'c')", "v.sarvoLoop(5)", "v.sarvoLoop()",
                            "v.sarvoMuteMic(true, 1)", "v.sarvoSetDevice(1, 2)", "v.sarvoStopVideoFrame()",
                            "v.sarvoEnableWindowShare()", "v.sarvoRestartVideoFrame('1', 2)"};
  for (const char* code : throwing) {
    EXPECT_EQ(Eval(code), "throws:Uncaught Error: Invalid arguments") << code;
  }
  // With no name given, Calls returns everything recorded, so this covers requests, events and
  // start-up alike.
  EXPECT_TRUE(stub_.Calls().empty());
  // At-least rules take more arguments.
  EXPECT_EQ(Eval("v.sarvoSetInVolume(1, 2)"), "undefined");
  EXPECT_EQ(Eval("v.sarvoGetInternalStatus(1, 2, 3)"), "0");
  auto set = stub_.Calls("SarvoClientSendRequest");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(json_integer_value(json_object_get(set[0].get(), "id")), 100301);
  // The four bytes are 1 with the lowest byte first: the first argument is sent and the extra 2 is
  // ignored. The request goes out although the add-on has not been started.
  EXPECT_STREQ(Str(set[0], "hex"), "01000000");
}

TEST_F(VideoObjectTest, InitStartsAndConfiguresTheEngineOnce) {
  // Each seeded value differs from the one expected below (5 becomes 0, 0 becomes 1, 1 becomes 0,
  // 7 becomes 0), so values merely passed through would fail.
  UseScript(R"({"config_int32":{"19252":5,"22804":0,"22764":1,"22716":7}})");
  ASSERT_TRUE(InitAndWait());
  EXPECT_EQ(Eval("v.sarvoInit()"), "false");

  // The engine may have been initialised by an earlier test whose record is gone, so the saved
  // call is examined and not the current record.
  ASSERT_TRUE(FirstInitialize());
  json_t* log = json_object_get(FirstInitialize().get(), "log");
  EXPECT_STREQ(json_string_value(json_object_get(log, "filter")),
               "fatal error warning debug@App debug@AppGui debug@AppEvents info@AppEpmpClient info@ZelApp "
               "info@AppWebProxy info@App info@AppEvents");
  EXPECT_EQ(json_integer_value(json_object_get(log, "maxSize")), 0x500000);
  EXPECT_STREQ(json_string_value(json_object_get(log, "folder")), ".\\video\\");
  EXPECT_STREQ(json_string_value(json_object_get(log, "prefix")), "video_log");

  auto calls = stub_.Calls("SarvoClientStart");
  ASSERT_EQ(calls.size(), 1u);
  json_t* profile = json_object_get(calls[0].get(), "profile");
  EXPECT_STREQ(json_string_value(json_object_get(profile, "productName")), "Quorvel");
  EXPECT_STREQ(json_string_value(json_object_get(profile, "certificateFolder1")), ".\\");
  EXPECT_STREQ(json_string_value(json_object_get(profile, "certificateFolder2")), ".\\");
  EXPECT_EQ(json_integer_value(json_object_get(profile, "helperPort")), 0);
  EXPECT_EQ(json_integer_value(json_object_get(calls[0].get(), "roomSystem")), 0);

  auto requests = stub_.Calls("SarvoClientSendRequest");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(json_integer_value(json_object_get(requests[0].get(), "id")), 100100);
  EXPECT_EQ(json_integer_value(json_object_get(requests[1].get(), "id")), 100101);
  EXPECT_EQ(json_integer_value(json_object_get(requests[2].get(), "id")), 100100);
  const std::string set = Str(requests[1], "hex");
  // Int32At throws past the end, so the size is asserted first; the furthest read, at 22804, ends
  // at 22808, inside the 22816 bytes.
  ASSERT_EQ(set.size(), 2u * 22816);
  EXPECT_EQ(Int32At(set, 19252), 0);  // camera
  EXPECT_EQ(Int32At(set, 22804), 1);  // self view
  EXPECT_EQ(Int32At(set, 22764), 0);  // auto sign-in
  EXPECT_EQ(Int32At(set, 22716), 0);  // video preference

  Eval("v.sarvoLoop(h)");
  // Other events, such as log lines, can be in the same list, so the pair is searched for and the
  // whole list is not compared.
  EXPECT_NE(Take().find(R"(["onSarvoInitComplete","{\"code\": 0}"])"), std::string::npos);

  Eval("v.sarvoDestroy()");
  ASSERT_TRUE(WaitEnded());
  EXPECT_EQ(stub_.Calls("SarvoClientStop").size(), 1u);
  // Destroying stops the engine but leaves it initialised, which is what lets the runs below start
  // it again.
  EXPECT_TRUE(stub_.Calls("SarvoClientUninitialize").empty());

  // Later runs start the engine again without initialising it again; a log
  // folder that exists is used as given, any other gives the default.
  const std::string folder = std::filesystem::temp_directory_path().string();
  struct Run {
    std::string call;
    std::string folder;
  };
  const Run runs[] = {{"v.sarvoInit('" + folder + "')", folder},
                      {"v.sarvoInit('" + folder + "/no/such/folder')", ".\\video\\"}};
  for (const Run& run : runs) {
    // Without the reset the starts of earlier runs would still be in the record and the count of
    // one would fail.
    stub_.reset();
    ASSERT_EQ(Eval(run.call), "true") << run.call;
    ASSERT_TRUE(WaitFor([] { return SarvoSupportImpl::GetInstance().GetInternalStatus() == kStatusStarted; }));
    EXPECT_TRUE(stub_.Calls("SarvoClientInitialize").empty());
    auto start = stub_.Calls("SarvoClientStart");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(json_string_value(json_object_get(json_object_get(start[0].get(), "log"), "folder")), run.folder);
    Eval("v.sarvoDestroy()");
    ASSERT_TRUE(WaitEnded());
  }
}

TEST_F(VideoObjectTest, ThrowingPageFunctionStopsNeitherTheDrainNorTheQueue) {
  ASSERT_TRUE(InitAndWait());
  Eval("h.onShareAdd = function () { throw new Error('page fault'); }");
  // The share event comes first in the queue, so its handler throws before the mute event is
  // delivered; the mute event must still arrive in the same poll.
  ASSERT_TRUE(Fire(R"({"out":1600,"text":"s@host","size":257})"));
  ASSERT_TRUE(Fire(R"({"out":1500,"hex":"00"})"));
  Eval("v.sarvoLoop(h)");
  EXPECT_NE(Take().find(R"(["onMicMute","{\"muted\": false}"])"), std::string::npos);
  // A second event checks that the queue still takes and delivers entries after the throw.
  ASSERT_TRUE(Fire(R"({"out":1501,"hex":"01"})"));
  Eval("v.sarvoLoop(h)");
  EXPECT_NE(Take().find(R"(["onSpeakerMute","{\"muted\": true}"])"), std::string::npos);
}

TEST_F(VideoObjectTest, FailedStartReportsCodeOne) {
  UseScript(R"({"return":{"SarvoClientStart":false}})");
  // The call reports only that the start was begun. The engine's refusal reaches the page later,
  // as code 1 in the completion event.
  EXPECT_EQ(Eval("v.sarvoInit()"), "true");
  ASSERT_TRUE(WaitFor([&] { return !stub_.Calls("SarvoClientStart").empty(); }));
  // The completion can be queued some time after the engine call is recorded, so the page polls
  // until it shows up. Reading "got" without Take leaves the event there for the check below.
  ASSERT_TRUE(WaitFor([&] {
    Eval("v.sarvoLoop(h)");
    return Eval("got").find("onSarvoInitComplete") != std::string::npos;
  }));
  EXPECT_NE(Take().find(R"(["onSarvoInitComplete","{\"code\": 1}"])"), std::string::npos);
  EXPECT_EQ(driver().GetInternalStatus(), 0);
}

TEST_F(VideoObjectTest, ShareFramesReachThePageOncePerPoll) {
  ASSERT_TRUE(InitAndWait());
  const std::string uri = "share@host";
  // The page knows a source by the hash of its URI, written as decimal text.
  const std::string id = std::to_string(renderer::HashString(uri.c_str()));
  ASSERT_TRUE(Fire(R"({"out":1600,"text":")" + uri + R"(","size":257})"));
  auto watch = stub_.Calls("SarvoClientSendEvent");
  ASSERT_FALSE(watch.empty());
  // The share notification alone makes the add-on send this event, so it is the last one recorded
  // before any frame is fired.
  EXPECT_EQ(json_integer_value(json_object_get(watch.back().get(), "id")), 3210);
  const std::string hex = Str(watch.back(), "hex");
  ASSERT_EQ(hex.size(), 2u * 288);
  EXPECT_EQ(Int32At(hex, 260), 1);
  EXPECT_EQ(Int32At(hex, 268), 640);
  EXPECT_EQ(Int32At(hex, 272), 480);
  EXPECT_EQ(Int32At(hex, 276), 30);

  // The same frame is fired twice before the page polls, yet only one hand-over is expected: a
  // poll delivers what the source's slot holds, not every frame that passed through it.
  ASSERT_TRUE(Fire(R"({"out":2811,"frame":{"uris":[")" + uri + R"("],"width":1920,"height":1080,"kind":1,"repeat":2}})"));
  Eval("v.sarvoLoop(h)");
  EXPECT_NE(Take().find(R"(["onShareAdd","{\"uri\": \")" + id + R"(\"}"])"), std::string::npos);
  // The length counts 16-bit units: 1920 * 1080 * 2 = 4147200, which is four bytes a pixel. The
  // final 6 is the number of arguments the handler got.
  EXPECT_EQ(Take("renders"), "[[4147200,\"" + id + "\",1,1920,1080,0,6]]");
  // No frame has arrived since, so a second poll hands over nothing.
  Eval("v.sarvoLoop(h)");
  EXPECT_EQ(Take("renders"), "[]");

  // The string's code units are the slot's bytes as they stand, lone
  // surrogates included.
  const RenderFrame& slot =
      ConfCallback::Instance().SlotForTest(ConfCallback::Instance().FindFrameSlot(std::stoul(id), 1));
  const auto* units = reinterpret_cast<const char16_t*>(slot.pixels);
  // The first two units, the last of the first half (4147200 / 2 - 1 = 2073599) and the last of
  // all. The loop adds the first four surrogate units, which a conversion through UTF-8 would not
  // keep when they stand alone.
  std::vector<size_t> positions = {0, 1, 2073599, 4147199};
  for (size_t i = 0; i < slot.byteCount / 2 && positions.size() < 8; ++i) {
    if (units[i] >= 0xD800 && units[i] <= 0xDFFF) positions.push_back(i);
  }
  // Fewer than eight positions means the frame could not show that surrogates survive, so the test
  // fails instead of passing without proof.
  ASSERT_EQ(positions.size(), 8u) << "the frame has no surrogate units";
  std::string expected = "[", codes = "[";
  for (size_t i : positions) {
    expected += (expected.size() > 1 ? "," : "") + std::to_string(units[i]);
    codes += (codes.size() > 1 ? "," : "") + std::string("last.charCodeAt(") + std::to_string(i) + ")";
  }
  // The page still holds the string in "last", because Take replaced only the list and the empty
  // poll did not call the handler.
  EXPECT_EQ(Eval(codes + "]"), expected + "]");
}

TEST_F(VideoObjectTest, LogLinesOfADrainArriveInTheNextPoll) {
  ASSERT_TRUE(InitAndWait());
  Eval("v.sarvoLoop(h)");
  // This discards the start-up events, so the texts below can only come from the mute notification
  // and its logging.
  Take();
  ASSERT_TRUE(Fire(R"({"out":1500,"hex":"01"})"));
  Eval("v.sarvoLoop(h)");
  const std::string first = Take();
  EXPECT_NE(first.find(R"(["onMicMute","{\"muted\": true}"])"), std::string::npos) << first;
  // The log line is written while the handlers are being called, and it waits for the next poll.
  // Delivering it in the same one would let each delivery log add another entry to the drain.
  EXPECT_EQ(first.find("Call javascript function onMicMute"), std::string::npos) << first;
  Eval("v.sarvoLoop(h)");
  const std::string second = Take();
  // The list is read as JSON text, so the tabs and the line end are matched as escapes.
  EXPECT_NE(second.find("\\tVideoAddon\\tCall javascript function onMicMute\\n"), std::string::npos) << second;
}

TEST_F(VideoObjectTest, AfterDestroyNotificationsDropButConferenceLogsArrive) {
  ASSERT_TRUE(InitAndWait());
  Eval("v.sarvoDestroy()");
  ASSERT_TRUE(WaitEnded());
  Eval("v.sarvoLoop(h)");
  Take();
  ASSERT_TRUE(Fire(R"({"out":1500,"hex":"01"})"));
  // The log is handed to the callback object directly, without the engine, after the add-on's
  // thread has ended.
  ConfCallback::Instance().OnSarvoConfLog("report");
  Eval("v.sarvoLoop(h)");
  const std::string got = Take();
  EXPECT_EQ(got.find("onMicMute"), std::string::npos) << got;
  EXPECT_NE(got.find(R"(["OnSarvoConfLog","{\"log\": \"report\"}"])"), std::string::npos) << got;
  // Neither the late notification nor the later poll stops the engine a second time.
  EXPECT_EQ(stub_.Calls("SarvoClientStop").size(), 1u);
}

TEST_F(VideoObjectTest, ManyFramesFromFourSourcesWhileThePagePolls) {
  ASSERT_TRUE(InitAndWait());
  std::string uris;
  for (int i = 0; i < 4; ++i) {
    const std::string uri = "source" + std::to_string(i) + "@host";
    ASSERT_TRUE(Fire(R"({"out":1600,"text":")" + uri + R"(","size":257})"));
    uris += (i ? ",\"" : "\"") + uri + "\"";
  }
  Eval("setInterval(function () { v.sarvoLoop(h); }, 20)");
  // Fire would wait until every frame had been sent. Calling the hook directly lets the page poll
  // while frames are still arriving.
  ASSERT_TRUE(stub_.fire((R"({"out":2811,"frame":{"uris":[)" + uris + R"(],"width":64,"height":36,"kind":1,"repeat":2500}})").c_str()));
  ASSERT_TRUE(WaitFor([&] {
    // Advancing the harness clock is what runs the page's 20 ms timer, and so its polls, during
    // the wait.
    harness_->AdvanceTime(20);
    return stub_.idle() != 0;
  }, 300));
  // One more poll collects frames that arrived after the last one and before the engine went idle.
  harness_->AdvanceTime(20);
  EXPECT_EQ(Eval("renders.every(function (r) { return r[0] === 64 * 36 * 2 && r[2] === 1; })"), "true");
  const int delivered = std::stoi(Eval("renders.length"));
  // The check of every entry above also holds for an empty list, so a lower bound is needed: one
  // frame from each of four sources. Newer frames may replace older ones between polls, so the
  // upper bound is all that were sent, 4 * 2500 = 10000.
  EXPECT_GE(delivered, 4);
  EXPECT_LE(delivered, 10000);
}

}  // namespace
}  // namespace quorvel::videoaddon::testing
