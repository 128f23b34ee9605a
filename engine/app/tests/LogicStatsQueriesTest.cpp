// The host's participant queries in a call with the router test peer whose
// roster names thirty participants.
#include <set>
#include <string>
#include <vector>

#include "AppLogicAlarms.h"
#include "AppLogicStats.h"
#include "LogicCallSupport.h"
#include "RouterPeerProcess.h"

namespace {

using RouterPeer = zelrouterpeer::RouterPeerProcess;

constexpr ZelUint32 kParticipantCount = 30;

// Thirty participants; the last two share the name "Twin".
std::string Roster()
{
    std::string document = "<content version=\\\"1\\\" status=\\\"full\\\">";
    for (ZelUint32 i = 0; i < kParticipantCount; ++i) {
        const std::string name = i >= kParticipantCount - 2 ? "Twin" : "P" + std::to_string(i);
        document += "<p><uri>scxp:p" + std::to_string(i) + "@example.com</uri><dt>" + name +
                    "</dt><c>room</c><dur>0</dur><evt>join</evt></p>";
    }
    return document + "</content>";
}

class LogicStatsQueries : public LogicCallTest
{
  protected:
    // Joins the router, which sends its roster as soon as the endpoint
    // subscribes; returns once the call lists all thirty.
    void JoinWithRoster(RouterPeer &router)
    {
        SignInToManager();
        ASSERT_GT(router.tcpPort, 0);
        Command("JoinConf", "{\"ConferenceId\": \"room\", \"RouterId\": \"r1\", \"DisplayName\": \"Room\", "
                            "\"Resume\": \"false\", \"RouterAddress\": \"scxp:127.0.0.1:" +
                                std::to_string(router.tcpPort) + ";transport=TCP\"}");
        ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE)) << Trace();
        ASSERT_TRUE(zeltransporttest::Eventually(
            [] { return AppLogicCountRemoteParticipants(&appLogic) == kParticipantCount; }))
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
    ASSERT_TRUE(PumpUntil([&] { return !out_.WithId(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED).empty(); }))
        << Trace();
    router.Done();
}

}  // namespace
