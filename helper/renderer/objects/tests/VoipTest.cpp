#include <dlfcn.h>

#include "ScriptFixture.h"
#include "VoipObject.h"
#include "voip/Voip.h"
#include "win/Module.h"

namespace quorvel::renderer::testing {
namespace {

// The stand-in library's test hooks, from the same file the objects load.
struct VoipHooks {
  VoipHooks() {
    handle = dlopen((win::FolderOf(win::ExecutablePath()) + VOIP_LIBRARY_FILE_NAME).c_str(), RTLD_NOW);
    if (!handle) return;
    journal = reinterpret_cast<VoipTestJournalFn>(dlsym(handle, "VoipTestJournal"));
    reset = reinterpret_cast<VoipTestResetFn>(dlsym(handle, "VoipTestReset"));
    setText = reinterpret_cast<VoipTestSetTextFn>(dlsym(handle, "VoipTestSetText"));
    fire = reinterpret_cast<VoipTestFireFn>(dlsym(handle, "VoipTestFire"));
    liveEngines = reinterpret_cast<VoipTestLiveEnginesFn>(dlsym(handle, "VoipTestLiveEngines"));
  }
  std::string Journal() {
    std::string text(journal(nullptr, 0) + 1, '\0');
    text.resize(journal(text.data(), text.size()));
    return text;
  }
  void* handle = nullptr;
  VoipTestJournalFn journal = nullptr;
  VoipTestResetFn reset = nullptr;
  VoipTestSetTextFn setText = nullptr;
  VoipTestFireFn fire = nullptr;
  VoipTestLiveEnginesFn liveEngines = nullptr;
};

class VoipTest : public ScriptFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hooks_.handle) << dlerror();
    Bind("voip", CreateVoipObject);
    hooks_.reset();
    Eval("var got = []; var handlers = {};"
         "['onRegisterStatus','onMakeCallReady','onAlerting','onAnswer','onFetchLocalRender','onLog',"
         "'onNRPRequest','onHangup'].forEach(function (n) {"
         "  handlers[n] = function (text) { got.push([n, text, this === undefined || this === null "
         "|| this === (function () { return this; })()]); }; })");
  }
  void TearDown() override { Eval("voip.release()"); }

  int Fire(int position, std::vector<const char*> args) {
    return hooks_.fire(position, static_cast<int>(args.size()), args.data());
  }

  VoipHooks hooks_;
};

TEST_F(VoipTest, MethodsReachEngineOperationsWithConvertedArguments) {
  hooks_.setText(33, "[\"cam\"]");
  Eval("voip.registerUser('a', 'b', 'c', 'd');"
       "voip.makeCall('u1', 5); voip.makeCall('u1', '5', 'x'); voip.makeCall('u1', 5, 'x', 'y');"
       "voip.rejectCall('c1', 3); voip.acceptCall('c1', true, 1); voip.hangup('c1', 2.5);"
       "voip.enableVideo('c1'); voip.disableVideo(7);"
       "voip.addRender('u2', false); voip.addRender('ignored', true, 'extra');"
       "voip.setSpeakerVolume(40); voip.setMicVolume(-1); voip.muteSpeaker(0); voip.muteMic(1);"
       "voip.onReceiveSignalMsg('sig'); voip.onNRPResponse('resp', 200, 'extra'); voip.refreshDevice();"
       "voip.setDefaultVideo('v'); voip.setDefaultAudio('s'); voip.setDefaultMic('m')");
  EXPECT_EQ(Eval("[voip.getVideoInfo(), voip.getAudioInfo(), voip.getMicInfo()]"), R"(["[\"cam\"]","[]","[]"])");
  EXPECT_EQ(hooks_.Journal(),
            "RegisterUser(a,b,c,d,null)\n"
            "MakeCall(u1,5,,,,)\n"
            "MakeCall(u1,0,x,,,)\n"
            "MakeCall(u1,5,,,,)\n"
            "RejectCall(c1,3)\n"
            "AcceptCall(c1,true,false)\n"
            "Hangup(c1,0)\n"
            "EnableVideo(c1)\n"
            "DisableVideo()\n"
            "AddRemoteRender(u2,0,1,1,0)\n"
            "AddLocalRender(0,1,1,0)\n"
            "SetSpeakerVolume(40)\n"
            "SetMicVolume(-1)\n"
            "MuteSpeaker(false)\n"
            "MuteMic(true)\n"
            "OnReceiveSignalMsg(sig,0)\n"
            "OnNRPResponse(resp,200)\n"
            "RefreshDevice\n"
            "SetDefaultVideo(v)\n"
            "SetDefaultAudio(s)\n"
            "SetDefaultMic(m)\n"
            "GetVideoInfo\nGetAudioInfo\nGetMicInfo\n");
}

TEST_F(VoipTest, ArgumentCountsAndReleasedInstance) {
  const char* badArgs[] = {"voip.hangup('c1')", "voip.hangup('c1', 1, 2)", "voip.registerUser('a')",
                           "voip.makeCall('u1')", "voip.messageLoop('text')", "voip.messageLoop()",
                           "voip.muteMic()"};
  for (const char* code : badArgs) EXPECT_EQ(Eval(code), "throws:Uncaught Error: Invalid args") << code;
  EXPECT_EQ(Eval("[voip.base64('x'), voip.registerCallbackObj({}), voip.observeRemote()]"), "[null,null,null]");

  const int live = hooks_.liveEngines();
  EXPECT_EQ(Eval("voip.release()"), "undefined");
  EXPECT_EQ(hooks_.liveEngines(), live - 1);
  EXPECT_EQ(Eval("voip.release()"), "throws:Uncaught Error: Invalid Voip instance");
  EXPECT_EQ(Eval("voip.hangup('c1')"), "throws:Uncaught Error: Invalid Voip instance");
  EXPECT_EQ(Eval("voip.unbase64()"), "undefined");
  Bind("voip", CreateVoipObject);  // for TearDown
}

TEST_F(VoipTest, CallbacksFromLibraryThreadReachPageOnNextMessageLoop) {
  EXPECT_EQ(Fire(2, {"u1", "c1"}), 0);
  EXPECT_EQ(Fire(4, {"u1", "c1", "1", "ring"}), 0);
  EXPECT_EQ(Fire(8, {"u1", "c1"}), 0);  // no handler: dropped
  EXPECT_EQ(Fire(7, {"u1", "c1", "1", "0"}), 0);
  EXPECT_EQ(Fire(15, {}), 0);
  EXPECT_EQ(Fire(0, {"1", "-2"}), 0);
  EXPECT_EQ(Fire(27, {"3", "d", "/p", "k=v"}), 0);
  EXPECT_EQ(Fire(11, {"u1", "c1", "9", "bad\xff"}), 0);  // ill-formed text leaves its member out
  EXPECT_EQ(Fire(5, {"x", "y"}), 0);                     // unnamed: nothing queued
  EXPECT_EQ(Eval("got"), "[]");
  Eval("voip.messageLoop(handlers)");
  EXPECT_EQ(Eval("got"),
            R"([["onMakeCallReady","{\"userId\": \"u1\", \"callId\": \"c1\"}",true],)"
            R"(["onAlerting","{\"userId\": \"u1\", \"callId\": \"c1\", \"audioOnly\": 1, \"extraMsg\": \"ring\"}",true],)"
            R"(["onAnswer","{\"userId\": \"u1\", \"callId\": \"c1\", \"audioOnly\": true, \"remoteVideoEnabled\": false}",true],)"
            R"(["onFetchLocalRender","{}",true],)"
            R"(["onRegisterStatus","{\"bSucceed\": true, \"errCode\": -2}",true],)"
            R"(["onNRPRequest","{\"reqType\": 3, \"domain\": \"d\", \"path\": \"/p\", \"keyValues\": \"k=v\"}",true],)"
            R"(["onHangup","{\"userId\": \"u1\", \"callId\": \"c1\", \"errCode\": 9}",true]])");
}

TEST_F(VoipTest, LogTextArrivesOneMessageLoopLater) {
  EXPECT_EQ(Fire(26, {"a"}), 0);
  EXPECT_EQ(Fire(26, {"b"}), 0);
  Eval("voip.messageLoop(handlers)");
  EXPECT_EQ(Eval("got"), "[]");
  EXPECT_EQ(Fire(2, {"u", "c"}), 0);
  Eval("voip.messageLoop(handlers)");
  EXPECT_EQ(Eval("got.map(function (e) { return e[0] + ':' + e[1]; })"),
            R"(["onLog:ab","onMakeCallReady:{\"userId\": \"u\", \"callId\": \"c\"}"])");
}

TEST_F(VoipTest, EachObjectHasItsOwnEngine) {
  const int live = hooks_.liveEngines();
  Bind("second", CreateVoipObject);
  EXPECT_EQ(hooks_.liveEngines(), live + 1);
  Eval("second.release()");
  EXPECT_EQ(hooks_.liveEngines(), live);
}

}  // namespace
}  // namespace quorvel::renderer::testing
