// The host's participant queries in a call with the router test peer whose
// roster names thirty participants.
#include <set>
#include <string>
#include <vector>

#include "AppConfiguration.h"
#include "AppLogicAlarms.h"
#include "AppLogicAppObject.h"
#include "AppLogicParticipantDetails.h"
#include "AppLogicStats.h"
#include "AppLogicStatsQueries.h"
#include "AppLogicWatch.h"
#include "LogicCallSupport.h"
#include "RouterPeerProcess.h"
#include "ZelAudioSamples.h"
#include "ZelMediaFrame.h"
#include "ZelUri.h"

namespace {

using RouterPeer = zelrouterpeer::RouterPeerProcess;

constexpr ZelUint32 kParticipantCount = 30;

// count participants; the last two share the name "Twin". With video, each
// announces a camera source.
std::string Roster(ZelUint32 count = kParticipantCount, bool video = false, bool audio = false)
{
    std::string document = "<content version=\\\"1\\\" status=\\\"full\\\">";
    for (ZelUint32 i = 0; i < count; ++i) {
        const std::string name = i >= count - 2 ? "Twin" : "P" + std::to_string(i);
        document += "<p><uri>scxp:p" + std::to_string(i) + "@example.com</uri><dt>" + name +
                    "</dt><c>room</c><dur>0</dur><evt>join</evt>" +
                    (video ? "<src id=\\\"" + std::to_string(i + 1) + "\\\" type=\\\"Video\\\"/>" : "") +
                    (audio ? "<src id=\\\"" + std::to_string(i + 101) + "\\\" type=\\\"Audio\\\"/>" : "") + "</p>";
    }
    return document + "</content>";
}

class LogicStatsQueries : public LogicCallTest
{
  protected:
    // Joins the router, which sends its roster as soon as the endpoint
    // subscribes; returns once the call lists all thirty.
    void JoinWithRoster(RouterPeer &router, ZelUint32 participants = kParticipantCount)
    {
        SignInToManager();
        ASSERT_GT(router.tcpPort, 0);
        Command("JoinConf", "{\"ConferenceId\": \"room\", \"RouterId\": \"r1\", \"DisplayName\": \"Room\", "
                            "\"Resume\": \"false\", \"RouterAddress\": \"scxp:127.0.0.1:" +
                                std::to_string(router.tcpPort) + ";transport=TCP\"}");
        ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE)) << Trace();
        ASSERT_TRUE(zeltransporttest::Eventually(
            [&] { return AppLogicCountRemoteParticipants(&appLogic) == participants; }))
            << Trace();
    }
    static ZelUint32 PrivateRequest(ZelUint32 type, void *data, ZelUint32 size, ZelUint32 index = 0)
    {
        SarvoClientPrivateRequest request{type, data, size, index};
        return SarvoClientSendRequest(SARVO_CLIENT_REQUEST_PRIVATE, &request, sizeof(request));
    }
    static std::string TextAt(const std::vector<unsigned char> &block, size_t offset, size_t size)
    {
        const char *begin = reinterpret_cast<const char *>(block.data() + offset);
        return std::string(begin, strnlen(begin, size));
    }
};

TEST_F(LogicStatsQueries, OutsideACallThereAreNoParticipants)
{
    std::vector<unsigned char> record(7712, 0xEE);
    EXPECT_EQ(SarvoClientSendRequest(101503, record.data(), 7712), 1u);
    EXPECT_EQ(Word(record, 7704), 0u);
    ZelUint32 count = 7;
    EXPECT_EQ(SarvoClientSendRequest(101609, &count, 4), 0u);
    EXPECT_EQ(count, 0u);
}

TEST_F(LogicStatsQueries, TheRecordsOfAThirtyParticipantRoster)
{
    const std::string afterJoin = "{\"cmcp_reply\":200}\n{\"cmcp_send\":\"<cAcc/>\",\"result\":200}\n"
                                  "{\"cmcp_expect\":\"subscribe\",\"members\":{\"package\":\"participant\"}}\n"
                                  "{\"cmcp_notify\":\"participant\",\"document\":\"" +
                                  Roster() + "\",\"result\":200}\n{\"cmcp_reply\":200}\n";
    RouterPeer router("{\"uri\":\"scxp:127.0.0.1:{tcp};transport=TCP\"}\n"
                      "{\"scxp\":{\"caps\":\"<caps><sup>audio video</sup><bw>2048</bw></caps><ff>true</ff>\"}}\n"
                      "{\"scxp_expect\":\"sessionInitiate\"}\n"
                      "{\"scxp_settled\":true}\n"
                      "{\"cmcp_expect\":\"conferenceJoin\",\"members\":{\"conference\":\"room\"}}\n" +
                      afterJoin);
    JoinWithRoster(router);

    // The participants record holds 24 of them.
    std::vector<unsigned char> record(7712, 0xEE);
    ASSERT_EQ(SarvoClientSendRequest(101503, record.data(), 7712), 0u);
    EXPECT_EQ(Word(record, 7704), 24u);
    EXPECT_EQ(record[7709], 0);
    std::set<std::string> uris;
    for (int i = 0; i < 24; ++i) {
        const std::string uri = TextAt(record, 1536 + 257 * i, 257);
        EXPECT_EQ(uri.rfind("scxp:p", 0), 0u) << uri;
        uris.insert(uri);
        EXPECT_FALSE(TextAt(record, 64 * i, 64).empty()) << i;
    }
    EXPECT_EQ(uris.size(), 24u);

    ZelUint32 count = 0;
    ASSERT_EQ(SarvoClientSendRequest(101609, &count, 4), 0u);
    EXPECT_EQ(count, kParticipantCount);
    EXPECT_EQ(SarvoClientSendRequest(101609, &count, 3), 2u);

    // Name lists from a start index: at the count there is nothing.
    std::vector<unsigned char> names(16392, 0);
    const auto list = [&](ZelUint32 start) {
        memcpy(names.data(), &start, 4);
        EXPECT_EQ(SarvoClientSendRequest(101612, names.data(), 16392), 0u);
        return Word(names, 4);
    };
    EXPECT_EQ(list(kParticipantCount), 0u);
    EXPECT_EQ(list(kParticipantCount + 5), 0u);
    EXPECT_EQ(list(28), 2u);
    // The whole list, in the call's own order: both of the name "Twin".
    ASSERT_EQ(list(0), kParticipantCount);
    std::multiset<std::string> all;
    for (ZelUint32 i = 0; i < kParticipantCount; ++i) all.insert(TextAt(names, 8 + 128 * i, 128));
    EXPECT_EQ(all.count("Twin"), 2u);
    EXPECT_EQ(all.count("P0"), 1u);

    // One name by index.
    std::vector<unsigned char> at(136, 0);
    const ZelUint32 last = kParticipantCount - 1, past = kParticipantCount;
    memcpy(at.data(), &last, 4);
    ASSERT_EQ(SarvoClientSendRequest(101610, at.data(), 136), 0u);
    EXPECT_EQ(at[4], 1);
    EXPECT_EQ(all.count(TextAt(at, 5, 128)), TextAt(at, 5, 128) == "Twin" ? 2u : 1u);
    memcpy(at.data(), &past, 4);
    ASSERT_EQ(SarvoClientSendRequest(101610, at.data(), 136), 0u);
    EXPECT_EQ(at[4], 0);
    at[4] = 1;
    EXPECT_EQ(SarvoClientSendRequest(101610, at.data(), 135), 2u);
    EXPECT_EQ(at[4], 0);

    // The private URI query writes within the host's block.
    char uri[16];
    memset(uri, 'x', sizeof(uri));
    PrivateRequest(300704, uri, sizeof(uri), 0);
    EXPECT_EQ(strnlen(uri, sizeof(uri)), 15u);
    EXPECT_EQ(std::string(uri).rfind("scxp:p", 0), 0u);

    // With statistics on, each second reads every participant's received
    // bytes; without media the rates stay 0.
    ASSERT_EQ(SarvoClientSendRequest(101600, nullptr, 0), 0u);
    const ZelUint32 target = AppLogicStatisticsCycles(&appLogic) + 2;
    ASSERT_TRUE(zeltransporttest::Eventually([&] {
        if (AppLogicStatisticsCycles(&appLogic) >= target) return true;
        ZelTimeVirtualClockAdvance(10 * ZEL_TIME_NS_PER_MS);
        return false;
    }));
    // And writes the statistics log lines under their headers.
    EXPECT_GE(log_->Count("Video CPU% Widt Heig Cap Enc Trx IFram FIRs  Nacks meRTT"), 2u);
    size_t videoLines = 0, bandwidthLines = 0;
    for (const std::string &line : log_->Lines()) {
        if (line.rfind("Video ", 0) == 0 && line.find("CPU%") == std::string::npos) ++videoLines;
        if (line.rfind("Bandwidth ", 0) == 0 && line.find("ViTxAv") == std::string::npos) ++bandwidthLines;
    }
    EXPECT_GE(videoLines, 2u);
    EXPECT_GE(bandwidthLines, 2u);
    for (ZelUint32 type : {300712u, 300713u}) {
        ZelUint32 rate = 7;
        PrivateRequest(type, &rate, sizeof(rate), kParticipantCount - 1);
        EXPECT_EQ(rate, 0u) << type;
    }

    // The capture and encode sizes the capturer reported last.
    ZelAppCapturerEvent capture = {};
    capture.captureWidth = 640;
    capture.captureHeight = 360;
    AppLogicOnCapturerEvent(nullptr, 0, &capture, &appLogic);
    ZelAppCapturerEvent encode = {};
    encode.encodeWidth = 320;
    encode.encodeHeight = 180;
    AppLogicOnCapturerEvent(nullptr, 1, &encode, &appLogic);
    ZelInt32 rect[4] = {9, 9, 9, 9};
    PrivateRequest(300202, rect, sizeof(rect));
    EXPECT_EQ(std::vector<ZelInt32>(rect, rect + 4), (std::vector<ZelInt32>{0, 0, 640, 360}));
    ASSERT_EQ(SarvoClientSendRequest(101603, rect, sizeof(rect)), 0u);
    EXPECT_EQ(std::vector<ZelInt32>(rect, rect + 4), (std::vector<ZelInt32>{0, 0, 320, 180}));
    EXPECT_EQ(SarvoClientSendRequest(101603, rect, 12), 2u);
    // The bandwidth record repeats the session's available figures in each
    // group.
    std::vector<unsigned char> bandwidth(64, 0xEE);
    PrivateRequest(300201, bandwidth.data(), 64);
    for (int g = 1; g < 4; ++g) {
        EXPECT_EQ(Word(bandwidth, 16 * g), Word(bandwidth, 0)) << g;
        EXPECT_EQ(Word(bandwidth, 16 * g + 4), Word(bandwidth, 4)) << g;
    }
    EXPECT_NE(Word(bandwidth, 8), 0xEEEEEEEEu);

    // No echo suppressor in this call: -99.
    ZelInt32 coupling = 0;
    PrivateRequest(300716, &coupling, sizeof(coupling));
    EXPECT_EQ(coupling, -99);

    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
    ASSERT_TRUE(PumpUntil([&] { return out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED) != 0; }))
        << Trace();
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
}

// Outside a call: the dispatcher's and the answers' size checks, and what
// each request answers without a call.
TEST_F(LogicStatsQueries, OutsideACallTheQueriesAnswerWithoutACall)
{
    struct Case
    {
        ZelUint32 id;
        ZelUint32 size;
        ZelUint32 result;
    };
    const Case cases[] = {
        {101604, 11, 2}, {101604, 12, 1},   // exactly 12 bytes, joined
        {101611, 440, 1}, {101613, 55304, 1}, {101509, 7712, 1}, {101509, 7711, 2},
        {101614, 659, 2}, {101614, 660, 1},  // the participant does not exist
        {101615, 791, 2}, {101615, 792, 4},  // no call
        {101800, 3, 2},   {101800, 4, 0},
    };
    for (const Case &c : cases) {
        std::vector<unsigned char> block(c.size, 0xEE);
        EXPECT_EQ(SarvoClientSendRequest(c.id, block.data(), c.size), c.result) << c.id << " " << c.size;
        if (c.id == 101615 || c.id == 101614 || c.id == 101611) {
            EXPECT_EQ(block, std::vector<unsigned char>(c.size, 0xEE)) << c.id;
        }
    }
    EXPECT_EQ(log_->Count("Parameter size is invalid!"), 1u);
    // The manager connection's status: none before a sign-in.
    ZelUint32 status = 7;
    ASSERT_EQ(SarvoClientSendRequest(101800, &status, 4), 0u);
    EXPECT_EQ(status, APP_MANAGER_INACTIVE);

    // Private requests: the joined ones leave the block as it was.
    for (ZelUint32 type : {300206u, 300207u, 300208u, 300209u, 300210u, 300211u, 300715u}) {
        std::vector<unsigned char> block(64, 0xEE);
        PrivateRequest(type, block.data(), 64);
        EXPECT_EQ(block, std::vector<unsigned char>(64, 0xEE)) << type;
    }
    ZelUint32 count = 7;
    PrivateRequest(300703, &count, 4);
    EXPECT_EQ(count, 0u);
    float total = -1;
    PrivateRequest(300702, &total, sizeof(total));
    EXPECT_EQ(total, 0.0f);
    // The audio processing state: the method and the selections' switches,
    // nothing of a call.
    ASSERT_TRUE(AppConfigurationSetAecAgcMethod(&appConfig, 3));
    std::vector<unsigned char> audio(16, 0xEE);
    PrivateRequest(302510, audio.data(), 16);
    EXPECT_EQ(Word(audio, 0), 3u);
    EXPECT_LE(audio[4], 1);
    EXPECT_LE(audio[5], 1);
    for (int i = 6; i < 16; ++i) EXPECT_EQ(audio[i], 0) << i;
    audio.assign(16, 0xEE);
    PrivateRequest(302510, audio.data(), 15);
    EXPECT_EQ(audio, std::vector<unsigned char>(16, 0xEE));
}

// A call with three participants who announce camera video (the router
// test peer sends no media): their records, their figures by index and the
// camera's send figures.
TEST_F(LogicStatsQueries, ParticipantRecordsAndSendFiguresInACall)
{
    constexpr ZelUint32 kThree = 3;
    RouterPeer router(RosterRouter(Roster(kThree, true)));
    JoinWithRoster(router, kThree);

    ZelUint32 count = 0;
    PrivateRequest(300703, &count, 4);
    EXPECT_EQ(count, kThree);
    std::set<std::string> uris;
    for (ZelUint32 i = 0; i < kThree; ++i) uris.insert("scxp:p" + std::to_string(i) + "@example.com");

    // One participant's record: the host's left and top stay, right and
    // bottom add the picture's size (none without media); before the
    // statistics thread keeps its rates they are the host's.
    std::vector<unsigned char> at(440, 0xEE);
    const ZelUint32 first = 0, left = 10, top = 20;
    memcpy(at.data(), &first, 4);
    memcpy(at.data() + 8 + 388, &left, 4);
    memcpy(at.data() + 8 + 392, &top, 4);
    ASSERT_EQ(SarvoClientSendRequest(101611, at.data(), 440), 0u);
    EXPECT_EQ(at[4], 1);
    const std::string uri0 = TextAt(at, 8, 257);
    EXPECT_EQ(uris.count(uri0), 1u) << uri0;
    EXPECT_FALSE(TextAt(at, 8 + 257, 128).empty());
    EXPECT_EQ(Word(at, 8 + 396), left);
    EXPECT_EQ(Word(at, 8 + 400), top);
    EXPECT_EQ(Word(at, 8 + 404), 0xEEEEEEEEu);
    EXPECT_EQ(Word(at, 8 + 408), 0xEEEEEEEEu);
    // The camera video's receiver figures: the host's until the call has a
    // receiver for the source, then the receiver's (it has counted nothing).
    const auto receiverFigures = [&] {
        std::set<ZelUint32> values;
        for (size_t offset = 412; offset < 432; offset += 4) values.insert(Word(at, 8 + offset));
        return values;
    };
    EXPECT_TRUE(receiverFigures() == std::set<ZelUint32>{0xEEEEEEEEu} || receiverFigures() == std::set<ZelUint32>{0u});
    ASSERT_TRUE(zeltransporttest::Eventually([&] {
        memset(at.data() + 8 + 412, 0xEE, 20);
        return SarvoClientSendRequest(101611, at.data(), 440) == 0 && receiverFigures() == std::set<ZelUint32>{0u};
    }));
    EXPECT_EQ(SarvoClientSendRequest(101611, at.data(), 439), 2u);
    const ZelUint32 past = kThree;
    memcpy(at.data(), &past, 4);
    EXPECT_EQ(SarvoClientSendRequest(101611, at.data(), 440), 1u);
    EXPECT_EQ(at[4], 0);

    // The list: from a start index, at the count nothing; a wrong size
    // clears the count.
    std::vector<unsigned char> list(55304, 0);
    const auto fill = [&](ZelUint32 start, ZelUint32 size = 55304) {
        memcpy(list.data(), &start, 4);
        memset(list.data() + 4, 0xEE, 4);
        const ZelUint32 result = SarvoClientSendRequest(101613, list.data(), size);
        return std::make_pair(result, Word(list, 4));
    };
    EXPECT_EQ(fill(kThree), std::make_pair(0u, 0u));
    EXPECT_EQ(fill(0, 55303), std::make_pair(2u, 0u));
    EXPECT_EQ(fill(1), std::make_pair(0u, 2u));
    ASSERT_EQ(fill(0), std::make_pair(0u, kThree));
    std::set<std::string> listed;
    for (ZelUint32 i = 0; i < kThree; ++i) listed.insert(TextAt(list, 8 + 432 * i, 257));
    EXPECT_EQ(listed, uris);
    EXPECT_EQ(TextAt(list, 8, 257), uri0);  // the same order as by index

    // The private forms: the record alone by the request's index, the
    // single figures of the receiver (nothing received).
    std::vector<unsigned char> one(432, 0);
    PrivateRequest(300714, one.data(), 432, 2);
    EXPECT_EQ(TextAt(one, 0, 257), TextAt(list, 8 + 432 * 2, 257));
    for (ZelUint32 type = 300706; type <= 300710; ++type) {
        ZelUint32 figure = 7;
        PrivateRequest(type, &figure, 4, 1);
        EXPECT_EQ(figure, 0u) << type;
    }
    ZelInt32 rect[4] = {9, 9, 9, 9};
    PrivateRequest(300711, rect, sizeof(rect), 1);
    EXPECT_EQ(std::vector<ZelInt32>(rect, rect + 4), (std::vector<ZelInt32>{0, 0, 0, 0}));

    // With statistics on, the thread keeps every participant's rates: 0 in
    // the record once it has run.
    ASSERT_EQ(SarvoClientSendRequest(101600, nullptr, 0), 0u);
    const ZelUint32 target = AppLogicStatisticsCycles(&appLogic) + 2;
    ASSERT_TRUE(zeltransporttest::Eventually([&] {
        if (AppLogicStatisticsCycles(&appLogic) >= target) return true;
        ZelTimeVirtualClockAdvance(10 * ZEL_TIME_NS_PER_MS);
        return false;
    }));
    memcpy(at.data(), &first, 4);
    ASSERT_EQ(SarvoClientSendRequest(101611, at.data(), 440), 0u);
    EXPECT_EQ(Word(at, 8 + 404), 0u);
    EXPECT_EQ(Word(at, 8 + 408), 0u);
    // No participant shows a picture: the total received resolution is 0.
    float total = -1;
    PrivateRequest(300702, &total, sizeof(total));
    EXPECT_EQ(total, 0.0f);

    // The camera's send figures and the rate shaper's queues: written
    // (words 8 to 11 of the shaper's record stay the host's).
    std::vector<unsigned char> rates(12, 0xEE);
    ASSERT_EQ(SarvoClientSendRequest(101604, rates.data(), 12), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_LT(Word(rates, 4 * i), 1000u) << i;
    rates.assign(12, 0xEE);
    PrivateRequest(300206, rates.data(), 12);
    for (int i = 0; i < 3; ++i) EXPECT_LT(Word(rates, 4 * i), 1000u) << i;
    for (ZelUint32 type : {300207u, 300208u, 300209u, 300210u}) {
        ZelUint32 figure = 0xEEEEEEEEu;
        PrivateRequest(type, &figure, 4);
        EXPECT_LT(figure, 100000u) << type;
    }
    std::vector<unsigned char> shaper(64, 0xEE);
    PrivateRequest(300211, shaper.data(), 64);
    for (int word = 0; word < 16; ++word)
        EXPECT_EQ(Word(shaper, 4 * word) == 0xEEEEEEEEu, word >= 8 && word < 12) << word;

    // The audio processing state in the call.
    std::vector<unsigned char> audio(16, 0xEE);
    PrivateRequest(302510, audio.data(), 16);
    EXPECT_EQ(audio[10], 1);
    for (int i = 4; i < 16; ++i) EXPECT_LE(audio[i], 1) << i;
    if (audio[11] == 0) {
        for (int i : {6, 7, 8, 9, 12, 13, 14, 15}) EXPECT_EQ(audio[i], 0) << i;
    }
    EXPECT_LE(audio[8], audio[6]);  // switchable only when available
    EXPECT_LE(audio[9], audio[7]);

    // The manager connection the call came through: registered.
    ZelUint32 status = 7;
    ASSERT_EQ(SarvoClientSendRequest(101800, &status, 4), 0u);
    EXPECT_EQ(status, APP_MANAGER_REGISTERED);

    // Active speakers: no audio is received, nothing is written.
    std::vector<unsigned char> speakers(792, 0xEE);
    EXPECT_EQ(SarvoClientSendRequest(101615, speakers.data(), 792), 0u);
    EXPECT_EQ(speakers, std::vector<unsigned char>(792, 0xEE));

    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
    ASSERT_TRUE(PumpUntil([&] { return out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED) != 0; }))
        << Trace();
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
    // After the call: the joined requests refuse.
    EXPECT_EQ(SarvoClientSendRequest(101611, at.data(), 440), 1u);
    count = 7;
    PrivateRequest(300703, &count, 4);
    EXPECT_EQ(count, 0u);
}

// The participants the renderer shows, by the request and in OUT 2450.
// The active users are the participants the renderer hears talking: the
// first two of three whose audio carries speech, each with its talk's
// milliseconds; the unused slot is left as the host gave it.
TEST_F(LogicStatsQueries, TheActiveUsersAreTheTalkersTheRendererHears)
{
    constexpr ZelUint32 kThree = 3;
    RouterPeer router(RosterRouter(Roster(kThree, true, true)));
    JoinWithRoster(router, kThree);
    ZelApp *app = AppLogicGetApp(&appLogic);
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(zeltransporttest::Eventually(
        [&] { return ZelAppRendererGetAudioPlayerCount_(&app->renderer) == kThree; }));
    std::vector<unsigned char> speakers(792, 0xEE);
    ASSERT_EQ(SarvoClientSendRequest(101615, speakers.data(), 792), 0u);
    EXPECT_EQ(speakers, std::vector<unsigned char>(792, 0xEE));

    // A speech frame from p0 and from p2.
    ZelRemoteParticipantList participants;
    ASSERT_NE(ZelRemoteParticipantListConstruct(&participants, ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelAppRendererGetRemoteParticipants(&app->renderer, &participants));
    std::vector<ZelInt16> pcm(640, 1000);
    ZelAudioSamples block;
    ZelAudioSamplesConstruct(&block, 16, 32000, 1, ZelAllocatorGetDefault());
    ZelAudioSamplesSetData(&block, 640, pcm.data());
    ZelMediaFrame frame;
    ZelMediaFrameConstructFromAudioSamples(&frame, &block, 0, 0, ZelAllocatorGetDefault());
    frame.speech = 1;
    std::set<std::string> talkers;
    for (ZelUint32 i = 0; i < ZelRemoteParticipantListGetSize(&participants); ++i) {
        const ZelRemoteParticipant *p = ZelRemoteParticipantListAt(&participants, i);
        char uri[258] = {};
        ZelUriToCStr(ZelRemoteParticipantGetUri(p), uri, sizeof(uri));
        if (std::string(uri) == "scxp:p1@example.com") continue;
        talkers.insert(ZelRemoteParticipantGetName(p));
        ZelVector_ZelRemoteSource sources;
        ZelVector_ZelRemoteSourceConstructDefault(&sources, ZelAllocatorGetDefault());
        ZelRemoteParticipantGetRemoteSources(p->impl, &sources);
        for (ZelUint32 j = 0; j < ZelVector_ZelRemoteSourceSize(&sources); ++j)
            ZelAppRendererOnMediaReceived(app->renderer.localParticipant, ZelVector_ZelRemoteSourceAt(&sources, j),
                                          &frame.sample, nullptr);
        ZelVector_ZelRemoteSourceDestruct(&sources);
    }
    ZelMediaFrameDestruct(&frame);
    ZelAudioSamplesDestruct(&block);
    ZelRemoteParticipantListDestruct(&participants);
    EXPECT_EQ(talkers, (std::set<std::string>{"P0", "Twin"}));

    ASSERT_EQ(SarvoClientSendRequest(101615, speakers.data(), 792), 0u);
    std::set<std::string> listed;
    for (int slot = 0; slot < 2; ++slot) {
        listed.insert(TextAt(speakers, 264 * slot, 257));
        for (int pad = 257; pad < 260; ++pad) EXPECT_EQ(speakers[264 * slot + pad], 0) << slot;
        EXPECT_LT(Word(speakers, 264 * slot + 260), 5000u) << slot;
    }
    EXPECT_EQ(listed, talkers);
    EXPECT_EQ(std::vector<unsigned char>(speakers.begin() + 528, speakers.end()),
              std::vector<unsigned char>(264, 0xEE));

    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
    ASSERT_TRUE(PumpUntil([&] { return out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED) != 0; }))
        << Trace();
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
}

TEST_F(LogicStatsQueries, TheShownParticipantsReachTheHost)
{
    constexpr ZelUint32 kThree = 3;
    RouterPeer router(RosterRouter(Roster(kThree, true), {"scxp:p2@example.com", "scxp:p0@example.com"}));
    JoinWithRoster(router, kThree);
    // The router's selection names two participants; once the host watches
    // three selected participants the renderer shows them: the request and
    // OUT 2450 carry the same record, with the count the renderer shows.
    SarvoClientInEventDynamicWatchVideoSource watch = {};
    watch.count = kThree;
    for (ZelUint32 i = 0; i < kThree; ++i) watch.entries[i] = {320, 180, 15};
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_SET_DYNAMIC_WATCH_VIDEO_SOURCE, &watch, sizeof(watch)));
    // The renderer may report its selection more than once on the way (the
    // router's selection and the host's watch arrive apart): the one that
    // shows both named participants is the one compared.
    ASSERT_TRUE(PumpUntil([&] {
        const auto changes = out_.WithId(SARVO_CLIENT_OUT_EVENT_SELECTED_PARTICIPANTS_CHANGED);
        return !changes.empty() && changes.back().block.size() == 7712u && Word(changes.back().block, 7704) == 2u;
    })) << Trace();
    // The request reads the renderer's list, which its update steps rebuild
    // on their own time: asked while a step runs, it may still show none.
    std::vector<unsigned char> shown(7712, 0xEE);
    ASSERT_TRUE(PumpUntil([&] {
        std::fill(shown.begin(), shown.end(), 0xEE);
        return SarvoClientSendRequest(101509, shown.data(), 7712) == 0u && Word(shown, 7704) == 2u;
    })) << Trace();
    EXPECT_EQ(TextAt(shown, 1536, 257), "scxp:p2@example.com");
    EXPECT_EQ(TextAt(shown, 0, 64), "Twin");
    EXPECT_EQ(TextAt(shown, 1536 + 257, 257), "scxp:p0@example.com");
    EXPECT_EQ(TextAt(shown, 64, 64), "P0");
    EXPECT_EQ(shown[7709], 0);
    const OutEvent last = out_.WithId(SARVO_CLIENT_OUT_EVENT_SELECTED_PARTICIPANTS_CHANGED).back();
    ASSERT_EQ(last.block.size(), 7712u);
    EXPECT_EQ(Word(last.block, 7704), 2u);
    for (ZelUint32 i = 0; i < 2; ++i) {
        EXPECT_EQ(BlockText(last.block, 1536 + 257 * i), TextAt(shown, 1536 + 257 * i, 257)) << i;
        EXPECT_EQ(BlockText(last.block, 64 * i), TextAt(shown, 64 * i, 64)) << i;
    }
    // The event's record is zero past the shown ones.
    EXPECT_EQ(BlockText(last.block, 1536 + 257 * 2), "");

    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
    ASSERT_TRUE(PumpUntil([&] { return out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED) != 0; }))
        << Trace();
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
    // After the call the request refuses.
    std::vector<unsigned char> after(7712, 0);
    EXPECT_EQ(SarvoClientSendRequest(101509, after.data(), 7712), 1u);
}

}  // namespace
