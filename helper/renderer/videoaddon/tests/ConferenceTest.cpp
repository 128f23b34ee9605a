// The conference features on a trusted page over the stand-in engine:
// joining and the engine's answers, the participant diff, watching sources,
// leaving, devices, mute and preview, windows and sharing, the queries and
// the statistics report.
#include <stdio.h>

#include <algorithm>
#include <atomic>

#include "ConfCallback.h"
#include "EngineIds.h"
#include "PageFixture.h"
#include "Records.h"
#include "StringHelpers.h"
#include "win/Desktop.h"
#include "win/Process.h"

namespace quorvel::videoaddon::testing {
namespace {

// Pages know a participant by the hash of the URI, not by the URI, so expectations compute the
// same hash.
uint32_t Id(const std::string& uri) { return renderer::HashString(uri.c_str()); }

std::string Dec(uint32_t v) { return std::to_string(v); }

// The engine's answer to a join: the error at byte 0, the stage at byte 4, and the rest of the 268
// bytes zero.
std::vector<uint8_t> RoomLinkResult(int32_t error, int32_t stage) {
  std::vector<uint8_t> block(268, 0);
  Put32(block, 0, static_cast<uint32_t>(error));
  Put32(block, 4, static_cast<uint32_t>(stage));
  return block;
}

// Names and URIs sit in two separate arrays, 64 and 257 bytes per person, so person 1 has the name
// at +64 and the URI at +257. The texts are copied without a terminator; the zero fill supplies
// it, so a name may have at most 63 bytes.
std::vector<uint8_t> ParticipantsBlock(const std::vector<std::pair<std::string, std::string>>& people) {
  std::vector<uint8_t> block(kParticipantsSize, 0);
  for (size_t i = 0; i < people.size(); ++i) {
    PutText(block, kParticipantsName + 64 * i, people[i].first);
    PutText(block, kParticipantsUri + 257 * i, people[i].second);
  }
  Put32(block, kParticipantsCount, static_cast<uint32_t>(people.size()));
  return block;
}

// Drives both ends of the add-on: Eval acts as the page on the object v, while stub_ and Fire act
// as the engine. Blocks pass as hex text, so byte n of a record is found at character 2 * n.
class ConferenceTest : public PageFixture {
 protected:
  // The IN events sent since the last reset: id and block.
  std::vector<std::pair<int64_t, std::string>> Sent() {
    std::vector<std::pair<int64_t, std::string>> out;
    for (auto& call : stub_.Calls("SarvoClientSendEvent")) {
      out.emplace_back(json_integer_value(json_object_get(call.get(), "id")), Str(call, "hex"));
    }
    return out;
  }
  std::vector<int64_t> SentIds() {
    std::vector<int64_t> ids;
    for (auto& [id, hex] : Sent()) ids.push_back(id);
    return ids;
  }
  // The request blocks sent with one id, in order.
  std::vector<std::string> Requests(int64_t id) {
    std::vector<std::string> out;
    for (auto& call : stub_.Calls("SarvoClientSendRequest")) {
      if (json_integer_value(json_object_get(call.get(), "id")) == id) out.push_back(Str(call, "hex"));
    }
    return out;
  }
  // Scripts the block that one request id returns. With `at` the answer belongs to one index, as
  // the requests for the nth participant need. A failed ASSERT in these void helpers leaves only
  // the helper, and the test itself goes on.
  void Answer(uint32_t request, const std::vector<uint8_t>& block, int64_t at = -1) {
    std::string line = "{\"request\":" + std::to_string(request) + ",\"result\":0,\"hex\":\"" + Hex(block) + "\"";
    if (at >= 0) line += ",\"at\":" + std::to_string(at);
    ASSERT_TRUE(stub_.script((line + "}").c_str()));
  }
  void Participants(const std::vector<std::pair<std::string, std::string>>& people) {
    // The list is in place before the event goes out, because the event carries no more than the
    // number of people and the names have to be requested.
    Answer(kRequestGetParticipants, ParticipantsBlock(people));
    std::vector<uint8_t> count(4, 0);
    Put32(count, 0, static_cast<uint32_t>(people.size()));
    ASSERT_TRUE(Fire("{\"out\":1202,\"hex\":\"" + Hex(count) + "\"}"));
  }
  // Initialises, joins and lets the stub answer the join with a guest
  // sign-in and the conference.
  void JoinConference(const std::string& name = "Me") {
    ASSERT_TRUE(InitAndWait());
    // Scripted before the join call, since the stub answers as soon as event 1604 is sent. Error 0
    // with stage 3 signs the guest in (status 3), and 1200 then enters the conference (status 4).
    // In the other order 1200 would meet a join still under way.
    ASSERT_TRUE(stub_.script(("{\"on\":\"SarvoClientSendEvent:1604\",\"fire\":[{\"out\":2305,\"hex\":\"" +
                              Hex(RoomLinkResult(0, 3)) + "\"},{\"out\":1200}]}")
                                 .c_str()));
    ASSERT_EQ(Eval("v.sarvoJoinConf('portal', '" + name + "', 'room', '1234')"), "true");
    ASSERT_TRUE(WaitFor([] { return SarvoSupportImpl::GetInstance().GetInternalStatus() == kStatusInConference; }));
    stub_.waitIdle();
  }
  std::string Poll() {
    // Queued events reach the page only while it calls sarvoLoop, so without this call Take would
    // have nothing new to give.
    Eval("v.sarvoLoop(h)");
    return Take();
  }
  // Polls until the events hold `fragment`; all events taken meanwhile.
  std::string PollUntil(const std::string& fragment) {
    std::string all;
    WaitFor([&] {
      // Each poll takes the events away, so they are gathered here. After a timeout the text so
      // far is still returned, and the caller's own check then fails with it in the message.
      all += Poll();
      return all.find(fragment) != std::string::npos;
    });
    return all;
  }
};

// Checks the join record byte by byte for three argument counts, then the two states in which a
// join is refused: while another is waiting for its answer, and inside a conference.
TEST_F(ConferenceTest, JoinBuildsTheRoomLinkRecords) {
  // Before the engine runs nothing is sent and the status stays 0.
  EXPECT_EQ(Eval("v.sarvoJoinConf('p', 'n', 'k', 'pin')"), "false");
  EXPECT_EQ(Eval("v.sarvoGetInternalStatus()"), "0");
  EXPECT_TRUE(Sent().empty());

  ASSERT_TRUE(InitAndWait());
  struct Case {
    const char* call;
    int64_t id;
    size_t size;
    const char* flags;  // bytes 600-602
    const char* guest;  // at 603
  };
  // Flags 5 is binary 101 and sets the first and third of the three flag bytes, giving 01 00 01. A
  // sixth argument changes the event from 1604 to 1606 and the record from 604 to 644 bytes, with
  // the text starting at byte 603.
  const Case cases[] = {
      {"v.sarvoJoinConf('p', 'n', 'k', 'pin')", 1604, 604, "000000", ""},
      {"v.sarvoJoinConf('p', 'n', 'k', 'pin', 5)", 1604, 604, "010001", ""},
      {"v.sarvoJoinConf('p', 'n', 'k', 'pin', 5, 'abc')", 1606, 644, "010001", "abc"},
  };
  for (const Case& c : cases) {
    // The case before left the status at 2, in which a new join is refused, so it is set back each
    // time. The reset empties the call record, so that exactly one event is expected.
    driver().SetStatusForTest(kStatusStarted);
    stub_.reset();
    EXPECT_EQ(Eval(c.call), "true") << c.call;
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u) << c.call;
    EXPECT_EQ(sent[0].first, c.id) << c.call;
    const std::string& hex = sent[0].second;
    ASSERT_EQ(hex.size(), 2 * c.size) << c.call;
    // The two extra zeros check the terminator as well: "7000" is the letter p and a NUL.
    EXPECT_EQ(hex.substr(0, 4), "7000") << c.call;                     // portal "p"
    EXPECT_EQ(hex.substr(2 * 257, 4), "6b00") << c.call;               // room key "k"
    EXPECT_EQ(hex.substr(2 * 385, 4), "6e00") << c.call;               // display name "n"
    EXPECT_EQ(hex.substr(2 * 513, 8), "70696e00") << c.call;           // PIN
    EXPECT_EQ(Int32At(hex, 532), 2) << c.call;                          // link kind
    EXPECT_EQ(hex.substr(2 * 536, 128), std::string(128, '0')) << c.call;  // join data
    EXPECT_EQ(hex.substr(2 * 600, 6), c.flags) << c.call;
    if (c.size == 644) {
      EXPECT_EQ(hex.substr(2 * 603, 8), "61626300") << c.call;
    }
    EXPECT_EQ(Eval("v.sarvoGetInternalStatus()"), "2");
  }
  // Flags 5 ask for the camera off.
  EXPECT_FALSE(driver().cameraOn());

  // A second join before the answer.
  stub_.reset();
  {
    // The status is still 2 from the last case, which is what makes this the second join.
    LogCapture log;
    EXPECT_EQ(Eval("v.sarvoJoinConf('p', 'n', 'k', 'pin')"), "false");
    EXPECT_EQ(log.Count("Error: joining room recalled!!!"), 1u);
  }
  EXPECT_TRUE(Sent().empty());
  // A join in a conference leaves it.
  driver().SetStatusForTest(kStatusInConference);
  // The return is false although an event goes out: 201 is the leave, and no join record follows
  // it.
  EXPECT_EQ(Eval("v.sarvoJoinConf('p', 'n', 'k', 'pin')"), "false");
  EXPECT_EQ(SentIds(), std::vector<int64_t>{201});
  // The driver is a single instance for the whole process, so a status forced by a test is put
  // back at its end.
  driver().SetStatusForTest(kStatusStarted);
}

TEST_F(ConferenceTest, RoomLinkResultsMoveTheStatus) {
  ASSERT_TRUE(InitAndWait());
  // Empties the queue of what the start produced, so that later polls hold only the events of the
  // cases.
  Poll();
  struct Case {
    int32_t error, stage;
    int32_t status;
    const char* event;
  };
  // Any error returns the status to 1 and reports its code, whether it comes at stage 2 or 3.
  // Without an error stage 3 leads to 3, and the page is told nothing about a failure.
  const Case cases[] = {
      {1020, 2, 1, R"(["onSarvoJoinFail","{\"code\": 1020}"])"},
      {7, 3, 1, R"(["onSarvoJoinFail","{\"code\": 7}"])"},
      {0, 3, 3, nullptr},
  };
  for (const Case& c : cases) {
    driver().SetStatusForTest(kStatusStarted);
    ASSERT_EQ(Eval("v.sarvoJoinConf('p', 'n', 'k', 'pin')"), "true");
    ASSERT_TRUE(Fire("{\"out\":2305,\"hex\":\"" + Hex(RoomLinkResult(c.error, c.stage)) + "\"}"));
    EXPECT_EQ(driver().GetInternalStatus(), c.status) << c.error;
    const std::string got = Poll();
    if (c.event) {
      EXPECT_NE(got.find(c.event), std::string::npos) << got;
    } else {
      // The bracket and quote in front pin the search to an event's name, so the same word inside
      // some other text would not count.
      EXPECT_EQ(got.find("[\"onSarvoJoinFail\""), std::string::npos) << got;
    }
  }
  driver().SetStatusForTest(kStatusStarted);
}

TEST_F(ConferenceTest, ConferenceActiveEntersAndSetsTheSession) {
  // The local participant is found by its display name in the statistics.
  Answer(kRequestGetParticipants, ParticipantsBlock({{"Me", "sip:me@h"}}));
  // A list with a single entry. The entry starts with the URI and has the display name further in;
  // that name equals the one used to join, which is how the driver can tell which URI is its own.
  std::vector<uint8_t> list(kStatisticsListSize, 0);
  Put32(list, kStatisticsListCount, 1);
  PutText(list, kStatisticsListEntries, "sip:me@h");
  PutText(list, kStatisticsListEntries + kStatisticsEntryName, "Me");
  Answer(kRequestGetParticipantStatisticsList, list);
  JoinConference("Me");
  // Kept as the hash, in the form the page gets ids.
  EXPECT_EQ(driver().selfUri(), Id("sip:me@h"));
  EXPECT_EQ(Eval("v.sarvoGetInternalStatus()"), "4");
  EXPECT_NE(Poll().find(R"(["onSarvoJoinedIn",""])"), std::string::npos);
  // The self view on, frames as I420, application sharing enabled.
  auto sent = Sent();
  // Both vectors come from the same record of calls, so a position in ids is also the position of
  // that event's block in sent.
  std::vector<int64_t> ids = SentIds();
  auto preview = std::find(ids.begin(), ids.end(), 400);
  ASSERT_NE(preview, ids.end());
  // Two 32-bit ones in little-endian order. Event 3213 has to follow directly.
  EXPECT_EQ(sent[preview - ids.begin()].second, "0100000001000000");
  EXPECT_EQ(*(preview + 1), 3213);
  // The four bytes are the characters I, 4, 2 and 0.
  EXPECT_EQ(Requests(kRequestSetWatchVideoFrameFormat), std::vector<std::string>{"49343230"});
  EXPECT_EQ(Requests(kRequestEnableAppShare), std::vector<std::string>{"01"});
  // Volumes set to 60000, output first.
  ASSERT_TRUE(WaitFor([&] { return !Requests(kRequestSetVolumeAudioIn).empty(); }));
  // 60000 is 0xEA60, which little-endian storage turns into 60 ea 00 00. The wait above is for the
  // input volume, the later of the two, so the output request is already recorded here.
  EXPECT_EQ(Requests(kRequestSetVolumeAudioOut), std::vector<std::string>{"60ea0000"});
  EXPECT_EQ(Requests(kRequestSetVolumeAudioIn), std::vector<std::string>{"60ea0000"});
  auto requests = stub_.Calls("SarvoClientSendRequest");
  auto position = [&](int64_t id) {
    return std::find_if(requests.begin(), requests.end(), [&](auto& r) {
      return json_integer_value(json_object_get(r.get(), "id")) == id;
    });
  };
  // The iterators point into one vector, so comparing them compares the order of the calls.
  EXPECT_LT(position(kRequestSetVolumeAudioOut), position(kRequestSetVolumeAudioIn));
  // A conference-active event outside the guest status only logs.
  LogCapture log;
  // The status is already 4 by now, so this second 1200 is refused and leaves the one log line.
  ASSERT_TRUE(Fire("{\"out\":1200}"));
  EXPECT_EQ(log.Count("SarvoSupportImpl::OnJoinedIn with invalid mStatus: 4"), 1u);
}

TEST_F(ConferenceTest, TheSelfViewComesOnOnlyForAJoinUnderWay) {
  ASSERT_TRUE(InitAndWait());
  // Started: the page left while the join went on; in a conference: the
  // self view was already the page's to set.
  const std::pair<int32_t, bool> cases[] = {
      {kStatusStarted, false}, {kStatusInConference, false}, {kStatusJoining, true}, {kStatusGuestSignedIn, true}};
  for (auto [status, preview] : cases) {
    // Besides the events this drops the format request of the round before, which would otherwise
    // end the wait below at once.
    stub_.reset();
    driver().SetStatusForTest(status);
    ASSERT_TRUE(Fire("{\"out\":1200}"));
    stub_.waitIdle();
    // The watch format request comes after the self view's events.
    ASSERT_TRUE(WaitFor([&] { return !Requests(kRequestSetWatchVideoFrameFormat).empty(); })) << status;
    const std::vector<int64_t> ids = SentIds();
    // The zero is meaningful only because a request known to come later has already been seen;
    // counting straight after the event could miss a preview still on its way.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), int64_t{kInPreview}), preview ? 1 : 0) << status;
  }
  driver().SetStatusForTest(kStatusStarted);
}

TEST_F(ConferenceTest, ParticipantChangesEnterInIdOrderThenLeave) {
  ASSERT_TRUE(InitAndWait());
  Poll();
  const std::string a = "sip:a@host", b = "sip:b@host", c = "sip:c@host", d = "sip:d@host";
  // The first list gives the driver something to compare with; its own enter events are thrown
  // away by the poll after it.
  Participants({{"A", a}, {"B", b}});
  Poll();
  // Against the first list A is missing, B is unchanged, and C and D are new, listed here as D
  // before C to show that the list's order does not decide.
  Participants({{"B", b}, {"D", d}, {"C", c}});
  const std::string got = Poll();
  std::vector<std::string> expected;
  for (auto [uri, name] : std::vector<std::pair<std::string, std::string>>{{c, "C"}, {d, "D"}}) {
    expected.push_back(R"(["onSarvoUserEnter","{\"uri\": \")" + Dec(Id(uri)) + R"(\", \"name\": \")" + name +
                       R"(\"}"])");
  }
  // Enter events come in the order of the hashed ids, which need not follow the names, so the
  // expectation is sorted the same way. The leave is added afterwards, since it comes behind all
  // enters.
  if (Id(d) < Id(c)) std::swap(expected[0], expected[1]);
  expected.push_back(R"(["onSarvoUserLeave","{\"uri\": \")" + Dec(Id(a)) + R"(\", \"name\": \"A\"}"])");
  // Each search begins where the last match ended, so the loop checks the order as well as the
  // presence.
  size_t at = 0;
  for (const std::string& e : expected) {
    const size_t found = got.find(e, at);
    ASSERT_NE(found, std::string::npos) << e << " in " << got;
    at = found + e.size();
  }
  // The same list, and a renamed participant, change nothing.
  Participants({{"B", b}, {"D", d}, {"C", c}});
  // People are matched by URI, so the new name Bee for the same URI is neither an enter nor a
  // leave.
  Participants({{"Bee", b}, {"D", d}, {"C", c}});
  const std::string quiet = Poll();
  EXPECT_EQ(quiet.find("[\"onSarvoUser"), std::string::npos) << quiet;
}

TEST_F(ConferenceTest, WatchRequestsNameTheParticipantsUri) {
  ASSERT_TRUE(InitAndWait());
  const std::string uri = "sip:anna@host";
  Participants({{"Anna", uri}});
  stub_.reset();
  Eval("v.sarvoStartVideoFrame('" + Dec(Id(uri)) + "', 640, 360)");
  // The blank in front of the id is on purpose: the handler skips it, and the request must equal
  // the one without it.
  Eval("v.sarvoRestartVideoFrame(' " + Dec(Id(uri)) + "', 640, 360)");
  Eval("v.sarvoStopVideoFrame('" + Dec(Id(uri)) + "')");
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].first, 3210);
  EXPECT_EQ(sent[1].first, 3216);
  EXPECT_EQ(sent[2].first, 3211);
  const std::string& watch = sent[0].second;
  ASSERT_EQ(watch.size(), 2u * 288);
  // The URI stands at the start of the record, and the added 00 checks its terminator. The page
  // passed only the hash, so the driver must have looked the URI up in its participant table.
  EXPECT_EQ(watch.substr(0, 2 * uri.size() + 2), Hex(std::vector<uint8_t>(uri.begin(), uri.end())) + "00");
  EXPECT_EQ(Int32At(watch, 260), 0);
  EXPECT_EQ(Int32At(watch, 268), 640);
  EXPECT_EQ(Int32At(watch, 272), 360);
  EXPECT_EQ(Int32At(watch, 276), 15);
  EXPECT_EQ(Int32At(watch, 280), 5);
  EXPECT_EQ(Int32At(watch, 284), 0);
  // A restart sends the same record under another event id. The stop after it sends just the first
  // 268 bytes, which end where the width begins.
  EXPECT_EQ(sent[1].second, watch);
  EXPECT_EQ(sent[2].second, watch.substr(0, 2 * 268));

  // Unknown ids.
  stub_.reset();
  LogCapture log;
  Eval("v.sarvoStartVideoFrame('12345', 640, 360)");
  Eval("v.sarvoStopVideoFrame('12345')");
  EXPECT_EQ(log.Count("failed to ScaleVideoFrame for (not exsited) uri: 12345"), 1u);
  EXPECT_EQ(log.Count("failed to StopVideoFrame for (not exsited) uri: 12345"), 1u);
  // An id missing from the table is logged and goes no further than the driver.
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ConferenceTest, LeaveSendsCancelWhileJoiningAndLeaveInAConference) {
  ASSERT_TRUE(InitAndWait());
  // Event 201 is for a conference in progress. Both other states send 200, even the started one,
  // where no join is pending.
  const std::pair<int32_t, int64_t> cases[] = {{kStatusJoining, 200}, {kStatusInConference, 201}, {kStatusStarted, 200}};
  for (auto [status, event] : cases) {
    stub_.reset();
    driver().SetStatusForTest(status);
    Eval("v.sarvoLeaveConf()");
    // The call returns before the event is sent, so its arrival has to be awaited.
    ASSERT_TRUE(WaitFor([&] { return !Sent().empty(); })) << status;
    EXPECT_EQ(SentIds(), std::vector<int64_t>{event}) << status;
    // The leave ends by setting the status. Without this wait it could overwrite the one that the
    // next round forces.
    ASSERT_TRUE(WaitFor([] { return SarvoSupportImpl::GetInstance().GetInternalStatus() == kStatusStarted; }));
  }
}

TEST_F(ConferenceTest, DevicesListAndSelect) {
  // The keys are byte offsets into the configuration: two microphones at 7712 with number 0 chosen
  // at 7716, one speaker at 15400 with number 0 at 15404, and no camera at 19248. The script has
  // to be there before the start.
  UseScript(R"({"config_int32":{"7712":2,"7716":0,"15400":1,"15404":0,"19248":0}})");
  ASSERT_TRUE(InitAndWait());
  const std::string config = Eval("v.sarvoGetConfig()");
  // Python's json reads it.
  const std::string check = "python3 -c 'import json,sys; c=json.loads(json.loads(sys.stdin.read())); "
                            "print(c[\"camera\"], \"currentCamera\" in c, len(c[\"microphone\"]), "
                            "c[\"currentMicrophone\"], c[\"speaker\"][0][\"id\"])'";
  FILE* p = popen(("echo '" + config + "' | " + check).c_str(), "r");
  ASSERT_NE(p, nullptr);
  char out[256] = {};
  const size_t n = fread(out, 1, sizeof(out) - 1, p);
  pclose(p);
  // No camera gives an empty list and no currentCamera key at all, rather than a number that
  // points nowhere. Eval returns the text as a JSON string, so the command decodes it twice.
  EXPECT_EQ(std::string(out, n), "[] False 2 0 0\n") << config;

  Poll();
  Eval("v.sarvoSetMic(1)");
  // The selection is carried out away from this thread, so its answer may take several polls.
  std::string got = PollUntil("[\"OnSetLocalMic\"");
  EXPECT_NE(got.find(R"(["OnSetLocalMic","{\"code\": 0}"])"), std::string::npos) << got;
  // Choosing one device reports that device only; the other two stay silent.
  EXPECT_EQ(got.find("[\"OnSetLocalCamera\""), std::string::npos) << got;
  EXPECT_EQ(got.find("[\"OnSetLocalSpeaker\""), std::string::npos) << got;
  // The chosen index is written to the same offset from which the current microphone is read.
  EXPECT_EQ(Int32At(Requests(kRequestSetConfiguration).back(), 7716), 1);

  // Past the list of three cameras: the engine's refusal reaches the page.
  ASSERT_TRUE(stub_.script(R"({"device_checks":true})"));
  // Raises the camera count to 3, so the valid indexes are 0 to 2 and the 5 below is out of range.
  ASSERT_TRUE(stub_.script(R"({"config_int32":{"19248":3}})"));
  Eval("v.sarvoSetCamera(5)");
  got = PollUntil("[\"OnSetLocalCamera\"");
  EXPECT_NE(got.find(R"(["OnSetLocalCamera","{\"code\": 128}"])"), std::string::npos) << got;
  // The helper's command thread reads and writes the configuration for it;
  // written after the start configuration below, it would replace it.
  const size_t beforeDevice = Requests(kRequestSetConfiguration).size();
  EXPECT_EQ(Eval("v.sarvoSetDevice(-1, -1, -1)"), "true");
  ASSERT_TRUE(WaitFor([&] { return Requests(kRequestSetConfiguration).size() > beforeDevice; }));

  // A camera name filling its whole field is cut to 127 bytes.
  std::string names;
  // The zero byte that would end the name is left out, and the x bytes begin the field behind it.
  // A read up to the next NUL would run on into them, and the comparison with 127 times w would
  // show it.
  for (int i = 0; i < 128; ++i) names += "77";  // 'w', no NUL
  for (int i = 0; i < 10; ++i) names += "78";   // the next name, 'x'
  ASSERT_TRUE(stub_.script(
      ("{\"config_hex\":{\"15408\":\"" + names + "\"},\"config_int32\":{\"19248\":1,\"19252\":0}}").c_str()));
  const std::string cut = Eval("JSON.parse(v.sarvoGetConfig()).camera[0].name");
  EXPECT_EQ(cut, "\"" + std::string(127, 'w') + "\"");
  EXPECT_EQ(Eval("JSON.parse(v.sarvoGetConfig()).currentCamera"), "0");

  // The engine's logic start: the start configuration, which the helper
  // sends on its own thread once the event arrives.
  const size_t configurations = Requests(kRequestSetConfiguration).size();
  ASSERT_TRUE(Fire(R"({"out":200})"));
  // The count was taken before the event, so only a configuration sent after it can end the wait.
  ASSERT_TRUE(WaitFor([&] { return Requests(kRequestSetConfiguration).size() > configurations; }));
  const std::string start = Requests(kRequestSetConfiguration).back();
  EXPECT_EQ(Int32At(start, 22716), 0);  // video preference
  EXPECT_EQ(Int32At(start, 22744), 1);  // echo cancellation
  EXPECT_EQ(Int32At(start, 22756), 1);  // gain control
  EXPECT_EQ(Int32At(start, 22804), 1);  // self view

  // Volumes: "in" exactly, anything else the output.
  std::vector<uint8_t> in(4, 0), outVolume(4, 0);
  Put32(in, 0, 1234);
  Put32(outVolume, 0, 99);
  Answer(kRequestGetVolumeAudioIn, in);
  Answer(kRequestGetVolumeAudioOut, outVolume);
  EXPECT_EQ(Eval("v.sarvoGetInVolume() + ',' + v.sarvoGetOutVolume()"), "\"1234,99\"");
  // Capital letters do not match "in", so this reads the output volume, 99, and not 1234.
  EXPECT_EQ(driver().GetVolume("IN"), 99);
}

TEST_F(ConferenceTest, MuteCameraTurnsThePreviewOffFirstAndReportsOnce) {
  ASSERT_TRUE(InitAndWait());
  Poll();
  stub_.reset();
  Eval("v.sarvoMuteCamera(true)");
  auto sent = Sent();
  // The preview goes off and 3214 is sent before 502 mutes the camera. Unmuting keeps this order,
  // with 3213 in the middle.
  ASSERT_EQ(SentIds(), (std::vector<int64_t>{400, 3214, 502}));
  EXPECT_EQ(sent[0].second, "0000000000000000");
  EXPECT_EQ(sent[2].second, "01");
  // Muting sets the time to 1 and unmuting sets it back to 0; neither is a time at which a frame
  // arrived.
  EXPECT_EQ(driver().localFrameTime(), 1);
  // One camera mute report per preview change.
  ASSERT_TRUE(Fire(R"({"out":1502,"hex":"01"})"));
  // The repeated event changes nothing, so the page must still get a single report.
  ASSERT_TRUE(Fire(R"({"out":1502,"hex":"01"})"));
  const std::string got = Poll();
  size_t reports = 0;
  // The events are taken as JSON text in which the argument is itself a JSON string, hence the
  // escaped quotes inside it.
  const std::string report = "[\"onCameraMute\",\"{\\\"muted\\\": true}\"]";
  for (size_t at = got.find(report); at != std::string::npos; at = got.find(report, at + 1)) ++reports;
  EXPECT_EQ(reports, 1u) << got;
  stub_.reset();
  Eval("v.sarvoMuteCamera(false)");
  EXPECT_EQ(SentIds(), (std::vector<int64_t>{400, 3213, 502}));
  EXPECT_EQ(driver().localFrameTime(), 0);
  Eval("v.sarvoMuteMic(true); v.sarvoMuteSpeaker(false)");
  EXPECT_EQ(Sent().back().first, 501);
}

TEST_F(ConferenceTest, ADestroyUnderWayStopsSourceLimitAndFrameNotificationsOnly) {
  ASSERT_TRUE(InitAndWait());
  Poll();
  std::vector<uint8_t> source(520, 0);
  PutText(source, 4, "sip:x@h");
  std::vector<uint8_t> limit(12, 0);
  // In order: a source added, the participant limit, the speaker muted and a device change. The
  // flag set below holds back the first two and lets the others through.
  const std::string events[] = {"{\"out\":1210,\"hex\":\"" + Hex(source) + "\"}",
                                "{\"out\":1800,\"hex\":\"" + Hex(limit) + "\"}", R"({"out":1501,"hex":"01"})",
                                R"({"out":601,"hex":"02000000"})"};
  driver().SetDestroyCalledForTest(true);
  for (const std::string& e : events) ASSERT_TRUE(Fire(e));
  driver().SetDestroyCalledForTest(false);
  const std::string got = Poll();
  EXPECT_EQ(got.find("[\"OnRemoteSourceAdded\""), std::string::npos) << got;
  EXPECT_EQ(got.find("[\"OnParticipantsLimit\""), std::string::npos) << got;
  EXPECT_NE(got.find("[\"onSpeakerMute\""), std::string::npos) << got;
  EXPECT_NE(got.find("[\"onDeviceChanged\""), std::string::npos) << got;
  // Without the destroy they pass.
  for (const std::string& e : events) ASSERT_TRUE(Fire(e));
  // The same blocks now get through, which shows that the flag held them back earlier and not a
  // malformed record.
  const std::string again = Poll();
  EXPECT_NE(again.find("[\"OnRemoteSourceAdded\""), std::string::npos) << again;
  EXPECT_NE(again.find("[\"OnParticipantsLimit\""), std::string::npos) << again;
}

TEST_F(ConferenceTest, ARemoteShareWhileSharingIsNeitherWatchedNorStopped) {
  ASSERT_TRUE(InitAndWait());
  Poll();
  // Called without a handle, which the handler passes on as an empty text. The driver then counts
  // as sharing, and that state is what the rest of the test depends on.
  Eval("v.sarvoEnableWindowShare(true)");
  ASSERT_TRUE(driver().shared());
  const std::string uri = "sip:share@h";
  std::vector<uint8_t> share(kUriSize, 0);
  PutText(share, 0, uri);
  std::vector<uint8_t> removed(520, 0);
  PutText(removed, 4, uri);
  stub_.reset();
  // A share appears (1600), ends (1601), and its source is removed (1211), all for one URI. The
  // call record was cleared just before, so a watch or stop request would show up in it.
  ASSERT_TRUE(Fire("{\"out\":1600,\"hex\":\"" + Hex(share) + "\"}"));
  ASSERT_TRUE(Fire("{\"out\":1601,\"hex\":\"" + Hex(share) + "\"}"));
  ASSERT_TRUE(Fire("{\"out\":1211,\"hex\":\"" + Hex(removed) + "\"}"));
  EXPECT_TRUE(Sent().empty());
  const std::string got = Poll();
  EXPECT_NE(got.find(R"(["onShareAdd","{\"uri\": \")" + Dec(Id(uri)) + R"(\"}"])"), std::string::npos) << got;
  EXPECT_NE(got.find("[\"onShareLeave\""), std::string::npos) << got;
  // The page hears of the share coming and going, but the removal of its source is not reported on
  // top.
  EXPECT_EQ(got.find("[\"OnRemoteSourceRemoved\""), std::string::npos) << got;
}

TEST_F(ConferenceTest, OneSelectionReportsEachDeviceItsCode) {
  // Two microphones, two speakers and three cameras, so of the indexes 1, 5 and 7 used below only
  // the camera's is in range.
  UseScript(R"({"config_int32":{"7712":2,"15400":2,"19248":3}})");
  ASSERT_TRUE(InitAndWait());
  ASSERT_TRUE(stub_.script(R"({"device_checks":true})"));
  Poll();
  // Microphone and speaker past their lists (bits 8 and 32), camera 1 fine.
  EXPECT_EQ(Eval("v.sarvoSetDevice(1, 5, 7)"), "true");
  // The camera's answer is the last of the three, so by the time it is there the others are in the
  // text too.
  const std::string got = PollUntil("[\"OnSetLocalCamera\"");
  // Speaker and microphone both get the sum 8 + 32 = 40, not just a bit of their own, while the
  // camera gets 0.
  const size_t speaker = got.find(R"(["OnSetLocalSpeaker","{\"code\": 40}"])");
  const size_t mic = got.find(R"(["OnSetLocalMic","{\"code\": 40}"])");
  const size_t camera = got.find(R"(["OnSetLocalCamera","{\"code\": 0}"])");
  ASSERT_NE(speaker, std::string::npos) << got;
  ASSERT_NE(mic, std::string::npos) << got;
  ASSERT_NE(camera, std::string::npos) << got;
  EXPECT_LT(speaker, mic);
  EXPECT_LT(mic, camera);
  // The good camera choice is written although the two other devices were refused.
  EXPECT_EQ(Int32At(Requests(kRequestSetConfiguration).back(), 19252), 1);
}

// Owns the windows made for one test. They are destroyed before their class is unregistered, as
// Win32 refuses to remove a class that still has windows, and the simulated desktop is reset last.
class Windows {
 public:
  Windows() {
    win::WNDCLASSA wc{};
    wc.lpfnWndProc = win::DefWindowProcA;
    wc.lpszClassName = "ConferenceTestWindow";
    win::RegisterClassA(&wc);
  }
  win::HWND Add(const char* title, uint32_t exStyle, bool otherProcess) {
    win::HWND w = win::CreateWindowExA(exStyle, "ConferenceTestWindow", title, win::WS_VISIBLE, 0, 0, 100, 100,
                                       nullptr, nullptr, nullptr, nullptr);
    // Without this the window belongs to the test process itself, which is one of the reasons for
    // being left out of the list.
    if (otherProcess) win::SetWindowProcessForTesting(w, 4242, "other.exe", true);
    windows_.push_back(w);
    return w;
  }
  ~Windows() {
    for (win::HWND w : windows_) win::DestroyWindow(w);
    win::UnregisterClassA("ConferenceTestWindow", nullptr);
    win::ResetDesktopForTesting();
  }

 private:
  std::vector<win::HWND> windows_;
};

TEST_F(ConferenceTest, WindowsListDesktopsAndSharableWindowsAndShare) {
  ASSERT_TRUE(InitAndWait());
  std::vector<uint8_t> record(kWindowsSize, 0);
  Put32(record, kDisplayCount, 2);
  PutText(record, kDisplayIds, "disp-a");
  PutText(record, kDisplayIds + 128, "disp-b");
  // Each display has 12 bytes of flags, so this is byte 8 of the second display. It makes disp-b
  // the main desktop.
  record[kDisplayFlags + 12 + 8] = 1;
  Answer(kRequestGetWindowsAndDesktops, record);
  Windows windows;
  // Only this window is expected in the list. The other four each differ from it in one point: the
  // title, the tool window style, the owning process, or an empty title.
  win::HWND editor = windows.Add("Editor", 0, true);
  windows.Add("\xE4\xBC\x9A\xE8\xAE\xAE\xE8\xA7\x86\xE9\xA2\x91", 0, true);  // "会议视频"
  windows.Add("Palette", win::WS_EX_TOOLWINDOW, true);
  windows.Add("Ours", 0, false);
  windows.Add("", 0, true);
  char handle[16];
  // The handle appears as eight upper-case hex digits, and the page must send back that same text
  // to share the window.
  snprintf(handle, sizeof(handle), "%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(editor)));
  // The main desktop has its own name without a number, the other desktop carries its index 0, and
  // the windows follow the desktops.
  const std::string expected = std::string(R"("[{\"name\": \"桌面 0\", \"handle\": \"disp-a\"}, )") +
                               R"({\"name\": \"主桌面 \", \"handle\": \"disp-b\"}, )" +
                               R"({\"name\": \"Editor\", \"handle\": \")" + handle + R"(\"}]")";
  EXPECT_EQ(Eval("v.sarvoEnumWindows()"), expected);
  // Seventeen displays: sixteen listed; one display is "桌面 " whatever its flag.
  std::vector<uint8_t> many(kWindowsSize, 0);
  Put32(many, kDisplayCount, 17);
  Answer(kRequestGetWindowsAndDesktops, many);
  // Sixteen displays and the Editor window make 17; the seventeenth display is cut off.
  EXPECT_EQ(Eval("JSON.parse(v.sarvoEnumWindows()).length"), "17");
  std::vector<uint8_t> one(kWindowsSize, 0);
  Put32(one, kDisplayCount, 1);
  one[kDisplayFlags + 8] = 1;
  PutText(one, kDisplayIds, "only");
  Answer(kRequestGetWindowsAndDesktops, one);
  // The bytes spell 桌面 and a blank. The main flag is set, but with a single display the name
  // neither says so nor has a number.
  EXPECT_EQ(Eval("JSON.parse(v.sarvoEnumWindows())[0].name"), "\"\xE6\xA1\x8C\xE9\x9D\xA2 \"");
  Answer(kRequestGetWindowsAndDesktops, record);
  // Brings the two-display record back and lists it again, because disp-b is shared by its id
  // further down.
  Eval("v.sarvoEnumWindows()");

  // Sharing the window twice: UNSHARE before the second SHARE; the camera is
  // muted for the share.
  stub_.reset();
  Eval(std::string("v.sarvoEnableWindowShare(true, '") + handle + "')");
  Eval(std::string("v.sarvoEnableWindowShare(true, '") + handle + "')");
  std::vector<int64_t> shares;
  std::string shareHex;
  // Other events, such as those of the camera mute, are skipped, and shareHex ends up with the
  // block of the second share.
  for (auto& [id, hex] : Sent()) {
    if (id == 600 || id == 601) shares.push_back(id);
    if (id == 600) shareHex = hex;
  }
  EXPECT_EQ(shares, (std::vector<int64_t>{600, 601, 600}));
  ASSERT_EQ(shareHex.size(), 2u * kShareSize);
  // Kind 1 is a window, with its handle at byte 4. For a desktop, further down, the kind is 2 and
  // byte 4 holds 1.
  EXPECT_EQ(Int32At(shareHex, 0), 1);
  EXPECT_EQ(static_cast<uint32_t>(Int32At(shareHex, 4)), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(editor)));
  EXPECT_TRUE(driver().shared());

  // A desktop by its id, and the whole desktop by an empty text.
  for (const char* target : {"disp-b", ""}) {
    stub_.reset();
    Eval(std::string("v.sarvoEnableWindowShare(true, '") + target + "')");
    auto sent = Sent();
    auto it = std::find_if(sent.begin(), sent.end(), [](auto& s) { return s.first == 600; });
    ASSERT_NE(it, sent.end()) << target;
    EXPECT_EQ(Int32At(it->second, 0), 2) << target;
    EXPECT_EQ(Int32At(it->second, 4), 1) << target;
    // Character 16 is byte 8, where the desktop's id begins. For the empty target the text is
    // empty as well, so only the terminator 00 is compared.
    EXPECT_EQ(it->second.substr(16, 2 * std::strlen(target) + 2),
              Hex(std::vector<uint8_t>(target, target + std::strlen(target))) + "00")
        << target;
  }
  // An unknown handle and the stop.
  stub_.reset();
  EXPECT_EQ(Eval("v.sarvoEnableWindowShare(true, 'DEADBEEF')"), "undefined");
  // The running share is stopped before the handle is looked up, so an unknown one ends sharing
  // and no 600 follows.
  EXPECT_EQ(SentIds(), std::vector<int64_t>{601});
  Eval("v.sarvoEnableWindowShare(false)");
  EXPECT_FALSE(driver().shared());
  stub_.reset();
  Eval("v.sarvoEnableWindowShare(false)");
  // With nothing shared, a stop sends no second 601.
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ConferenceTest, CurrentUserAndParticipantsQueries) {
  // Before the start there is no engine to ask, and the page gets an empty text instead of a JSON
  // object.
  EXPECT_EQ(Eval("v.sarvoGetCurrentUser()"), "\"\"");
  ASSERT_TRUE(InitAndWait());
  std::vector<uint8_t> user(kCurrentUserSize, 0);
  PutText(user, kUserId, "u1");
  PutText(user, kUserDisplay, "Anna");
  PutText(user, kUserRoomPin, "987654");
  PutText(user, kUserModeratorPin, "112233");
  user[kUserHasPin] = 1;
  Answer(kRequestGetCurrentUser, user);
  {
    // The PINs are meant for the page: the result must contain them and the log must not. The
    // inner block ends the capture before the participant part begins.
    LogCapture log;
    EXPECT_EQ(Eval("v.sarvoGetCurrentUser()"),
              R"("{\"currentUserDisplay\": \"Anna\", \"currentUserID\": \"u1\", \"emailAddress\": \"\", )"
              R"(\"entityId\": \"\", \"extension\": \"\", \"hasModeratorPin\": false, \"hasPin\": true, )"
              R"(\"moderatorPin\": \"112233\", \"roomPin\": \"987654\", \"roomUrl\": \"\"}")");
    for (const std::string& line : log.Lines()) {
      EXPECT_EQ(line.find("987654"), std::string::npos) << line;
      EXPECT_EQ(line.find("112233"), std::string::npos) << line;
    }
  }

  // Three participants; statistics for two of them: the list does not
  // match and nobody gets figures. Then with three entries, one with video
  // and share blocked.
  const std::vector<std::string> uris = {"sip:a@h", "sip:b@h", "sip:c@h"};
  Answer(kRequestGetParticipants, ParticipantsBlock({{"A", uris[0]}, {"B", uris[1]}, {"C", uris[2]}}));
  for (size_t i = 0; i < uris.size(); ++i) {
    std::vector<uint8_t> details(kDetailsSize, 0);
    Put32(details, 0, static_cast<uint32_t>(i));
    PutText(details, kDetailsUri, uris[i]);
    PutText(details, kDetailsName, std::string(1, static_cast<char>('A' + i)));
    // Only participant 1 is blocked, which is later compared with participant 0.
    if (i == 1) details[kDetailsVideoBlocked] = details[kDetailsShareBlocked] = 1;
    Answer(kRequestGetParticipantDetailsAt, details, static_cast<int64_t>(i));
  }
  // Builds figures that reveal where they came from: value v of entry i is 100 * (i + 1) + v.
  // Entry 1 at value 7 is 207, so a mix-up of entries or fields shows in the number.
  auto statistics = [&](uint32_t entries) {
    std::vector<uint8_t> list(kStatisticsListSize, 0);
    Put32(list, kStatisticsListCount, entries);
    for (uint32_t i = 0; i < entries; ++i) {
      const size_t at = kStatisticsListEntries + kStatisticsEntrySize * i;
      PutText(list, at, uris[i]);
      for (uint32_t v = 0; v < 11; ++v) Put32(list, at + kStatisticsEntryValues + 4 * v, 100 * (i + 1) + v);
    }
    return list;
  };
  Answer(kRequestGetParticipantStatisticsList, statistics(2));
  std::string got = Eval("v.sarvoGetParticipants()");
  // Two entries cannot be matched to three participants, so no one gets figures, not even A and B,
  // who have an entry. The list of names is still complete.
  EXPECT_EQ(got.find("audioKBitsPerSecRecv"), std::string::npos) << got;
  EXPECT_NE(got.find(R"(\"uri\": \")" + Dec(Id(uris[2])) + R"(\", \"name\": \"C\")"), std::string::npos) << got;

  Answer(kRequestGetParticipantStatisticsList, statistics(3));
  got = Eval("v.sarvoGetParticipants()");
  // The outer value is a bare string, which jansson accepts only with JSON_DECODE_ANY. Its content
  // is then parsed as the real list, and only after that may outer be released, as the text
  // belongs to it.
  json_t* outer = json_loads(got.c_str(), JSON_DECODE_ANY, nullptr);
  ASSERT_TRUE(json_is_string(outer)) << got;
  json_t* list = json_loads(json_string_value(outer), 0, nullptr);
  json_decref(outer);
  ASSERT_EQ(json_array_size(list), 3u) << got;
  // Entry 0: all figures (x at 388 is 100, video width 102, audio 105).
  json_t* first = json_array_get(list, 0);
  EXPECT_EQ(json_integer_value(json_object_get(first, "videoResolution_xPos")), 100);
  EXPECT_EQ(json_integer_value(json_object_get(first, "videoResolution_width")), 102);
  EXPECT_EQ(json_integer_value(json_object_get(first, "audioKBitsPerSecRecv")), 105);
  EXPECT_EQ(json_integer_value(json_object_get(first, "videoDisplayedFrameRate")), 110);
  // Entry 1: audio figures only.
  json_t* second = json_array_get(list, 1);
  EXPECT_EQ(json_integer_value(json_object_get(second, "nacks")), 207);
  // Blocked video leaves the key out instead of giving 0, while the audio figures and nacks stay.
  EXPECT_EQ(json_object_get(second, "videoFrameRate"), nullptr);
  EXPECT_TRUE(json_is_true(json_object_get(second, "isVideoBlocked")));
  // first and second are borrowed from the list, so it is released only after their last use.
  json_decref(list);
  // Each of the two queries turns the statistics on again.
  EXPECT_EQ(Requests(kRequestStatisticsEnable).size(), 2u);

  // A count past the record's 24 participants asks for 24.
  std::vector<uint8_t> many = ParticipantsBlock({});
  // The count claims far more people than the record can hold, and the block has no names at all.
  // The number of requests shows that the loop stops at 24.
  Put32(many, kParticipantsCount, 100000);
  stub_.reset();
  Answer(kRequestGetParticipants, many);
  EXPECT_EQ(Eval("JSON.parse(v.sarvoGetParticipants()).length"), "24");
  EXPECT_EQ(Requests(kRequestGetParticipantDetailsAt).size(), 24u);
}

// The command tick the driver's delays count, moved by the test.
std::atomic<uint32_t> g_tick{1000};
uint32_t TestTick() { return g_tick.load(); }

// The script stands in single quotes on the shell's command line, so it must not contain one
// itself. The input goes through a file whose name has the process id, which keeps test processes
// running side by side apart.
std::string RunPython(const std::string& script, const std::string& input) {
  const std::string path = ::testing::TempDir() + "conference_" + std::to_string(getpid()) + ".txt";
  std::ofstream(path) << input;
  FILE* p = popen(("python3 -c '" + script + "' < " + path).c_str(), "r");
  std::string out;
  char buffer[4096];
  size_t n;
  while (p && (n = fread(buffer, 1, sizeof(buffer), p)) > 0) out.append(buffer, n);
  if (p) pclose(p);
  std::filesystem::remove(path);
  return out;
}

TEST_F(ConferenceTest, ConferenceEndSendsOneCompressedStatisticsReport) {
  // Replaced before the join, so that the delays of the commands queued by it already count on the
  // tick the test moves.
  SetCommandTickSource(TestTick);
  JoinConference();
  const std::string anna = "sip:anna@h", ben = "sip:ben@h";
  // The number in front of the underscore comes back as calleeid in the report. The local
  // participant has no figures here and must not appear in it.
  Participants({{"1001_Anna", anna}, {"1002_Ben", ben}, {"Me", "sip:me@h"}});
  // The engine's order differs from the table's: entry 0 is Ben's.
  const std::vector<std::pair<std::string, int32_t>> entries = {{ben, 640}, {anna, 320}};
  for (size_t i = 0; i < entries.size(); ++i) {
    std::vector<uint8_t> at(kStatisticsAtSize, 0);
    Put32(at, 0, static_cast<uint32_t>(i));
    at[kStatisticsAtValid] = 1;
    PutText(at, kStatisticsAtEntry, entries[i].first);
    // This value returns as the width, which ties 640 to Ben and 320 to Anna although the names
    // were listed the other way round.
    Put32(at, 404, static_cast<uint32_t>(entries[i].second));
    Answer(kRequestGetParticipantStatisticsAt, at, static_cast<int64_t>(i));
  }
  std::vector<uint8_t> media(kMediaInfoSize, 0);
  Put32(media, kMediaInfoRtt, 42);
  Answer(kRequestGetMediaInfo, media);
  Poll();
  // Two samples, 5 s of command time apart.
  for (int round = 1; round <= 2; ++round) {
    g_tick += 5000;
    // Waiting in each round lets one sample finish before the tick moves on, so two steps give two
    // samples.
    ASSERT_TRUE(WaitFor([&] { return Requests(kRequestGetMediaInfo).size() == static_cast<size_t>(round); }));
  }
  // The self view never delivered a frame: video preference 1.
  ASSERT_TRUE(WaitFor([&] { return Requests(kRequestSetConfiguration).size() >= 2; }));
  EXPECT_EQ(Int32At(Requests(kRequestSetConfiguration).back(), 22716), 1);

  ASSERT_TRUE(Fire("{\"out\":1201}"));
  EXPECT_EQ(driver().GetInternalStatus(), kStatusStarted);
  ASSERT_TRUE(WaitFor([&] {
    Eval("v.sarvoLoop(h)");
    // The events are counted in the page's own array and not taken, so a report arriving in any
    // pass stays there for the next line to read.
    return Eval("got.filter(function (e) { return e[0] === 'OnSarvoConfLog'; }).length") == "1";
  }));
  const std::string report = Eval("JSON.parse(got.filter(function (e) { return e[0] === 'OnSarvoConfLog'; })[0][1]).log");
  // Clears the array. Without it the first report would be counted again for the later
  // conferences.
  Take();
  // Each part: Base64 of zlib data of JSON lines.
  const std::string decode =
      "import sys,json,zlib,base64,urllib.parse\n"
      "r=json.loads(sys.stdin.read())\n"
      "assert r.startswith(\"videorcvstat=\")\n"
      "rcv,snd=r[len(\"videorcvstat=\"):].split(\"&videosndstat=\")\n"
      "for part in (rcv,snd):\n"
      "  for line in zlib.decompress(base64.b64decode(part)).decode().split(\"\\n\"):\n"
      "    o=json.loads(line)\n"
      "    print(\",\".join(sorted(o.keys())), o.get(\"calleeid\",\"\"), o.get(\"width\",\"\"), o.get(\"RTT\",\"\"))\n";
  const std::string lines = RunPython(decode, report);
  const std::string recvKeys = "aKbpsRcv,calleeid,curTime,dFr,disFr,fr,height,nack,vKbpsRcv,width";
  const std::string sendKeys = "NackNum,RTT,actRcvVBw,actSdVBw,availRcvVBw,availSdVBw,capFr,curTime,encodeFr,sendFr";
  // Per sample Ben comes before Anna, the order of the engine's indexes.
  const std::string round = recvKeys + " 1002 640 \n" + recvKeys + " 1001 320 \n";
  // Two samples of two receivers, then one sending line per sample. That line has neither calleeid
  // nor width, so the two empty fields leave three blanks in front of the RTT of 42.
  EXPECT_EQ(lines, round + round + sendKeys + "   42\n" + sendKeys + "   42\n") << report;

  // A second end without a leave sends no report.
  ASSERT_TRUE(Fire("{\"out\":1201}"));
  Eval("v.sarvoLeaveConf()");
  // The status is already back at started, so this leave sends 200. Once it has gone out, the poll
  // below would find a second report if there were one.
  ASSERT_TRUE(WaitFor([&] { return !Sent().empty() && Sent().back().first == 200; }));
  Eval("v.sarvoLoop(h)");
  EXPECT_EQ(Take().find("[\"OnSarvoConfLog\""), std::string::npos);

  // Each later conference reports once, also when it ended after a leave.
  auto rejoin = [&] {
    // The stub still has the script of JoinConference, so it answers this join in the same way.
    ASSERT_EQ(Eval("v.sarvoJoinConf('portal', 'Me', 'room', '1234')"), "true");
    ASSERT_TRUE(WaitFor([] { return SarvoSupportImpl::GetInstance().GetInternalStatus() == kStatusInConference; }));
    stub_.waitIdle();
  };
  auto reports = [&] {
    Eval("v.sarvoLoop(h)");
    return Eval("got.filter(function (e) { return e[0] === 'OnSarvoConfLog'; }).length");
  };
  rejoin();
  Eval("v.sarvoLeaveConf()");
  // The leave must be out before the end event is fired, as the case meant here is a conference
  // that ends because the page left it.
  ASSERT_TRUE(WaitFor([&] { return Sent().back().first == 201; }));
  ASSERT_TRUE(Fire("{\"out\":1201}"));
  ASSERT_TRUE(WaitFor([&] { return reports() == "1"; }));
  Take();
  rejoin();
  // Requests from the first conference are still in the record, so the new sample shows only as
  // one more than before.
  const size_t before = Requests(kRequestGetMediaInfo).size();
  g_tick += 5000;
  ASSERT_TRUE(WaitFor([&] { return Requests(kRequestGetMediaInfo).size() == before + 1; }));
  ASSERT_TRUE(Fire("{\"out\":1201}"));
  ASSERT_TRUE(WaitFor([&] { return reports() == "1"; }));
  const std::string last = Eval("JSON.parse(got.filter(function (e) { return e[0] === 'OnSarvoConfLog'; })[0][1]).log");
  // With one sample taken both parts hold data, so the report must differ from the bare names.
  EXPECT_NE(last, "\"videorcvstat=&videosndstat=\"");
  // The tick source is shared by the whole process, so later tests get the normal one back.
  SetCommandTickSource(nullptr);
}

}  // namespace
}  // namespace quorvel::videoaddon::testing
