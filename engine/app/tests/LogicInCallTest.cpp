// In-call controls and queries through a real call: the test manager's join
// to the router test peer, whose roster names the remote participants; the
// host's requests and IN events then reach the application object's
// renderer, capturer and media session.
#include <stdlib.h>
#include <string.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "AppConfiguration.h"
#include "AppLogicAlarms.h"
#include "AppLogicAppObject.h"
#include "AppLogicEndpoint.h"
#include "AppLogicEvents.h"
#include "AppLogicInCall.h"
#include "AppLogicJoin.h"
#include "AppLogicLecture.h"
#include "AppLogicQueries.h"
#include "LogicCallSupport.h"
#include "RouterPeerProcess.h"
#include "ZelH264SvcEncoderPlugIn.h"
#include "ZelRemoteParticipant.h"
#include "ZelVideoMediaFormat.h"

namespace {

using RouterPeer = zelrouterpeer::RouterPeerProcess;

// A roster of the given participants, "scxp:<user>@example.com" named
// <Name> (the user with a capital).
std::string Roster(int version, const std::vector<std::string> &users)
{
    std::string document = "<content version=\\\"" + std::to_string(version) + "\\\" status=\\\"full\\\">";
    for (const std::string &user : users) {
        std::string name = user;
        name[0] = static_cast<char>(toupper(name[0]));
        document += "<p><uri>scxp:" + user + "@example.com</uri><dt>" + name +
                    "</dt><c>room</c><dur>0</dur><evt>join</evt></p>";
    }
    return document + "</content>";
}

// The router accepts the join, then sends each roster once the test lets it
// (ReleaseRouter), the first as soon as the conference is the host's.
std::string Scenario(const std::vector<std::string> &rosters)
{
    std::string scenario = "{\"uri\":\"scxp:127.0.0.1:{tcp};transport=TCP\"}\n"
                           "{\"scxp\":{\"caps\":\"<caps><sup>audio video</sup><bw>2048</bw></caps><ff>true</ff>\"}}\n"
                           "{\"scxp_expect\":\"sessionInitiate\"}\n"
                           "{\"scxp_settled\":true}\n"
                           "{\"cmcp_expect\":\"conferenceJoin\",\"members\":{\"conference\":\"room\"}}\n"
                           "{\"cmcp_reply\":200}\n{\"cmcp_send\":\"<cAcc/>\",\"result\":200}\n"
                           "{\"cmcp_expect\":\"subscribe\",\"members\":{\"package\":\"participant\"}}\n";
    // The router counts every frame it received: each roster waits for 100
    // more.
    int count = 0;
    for (const std::string &roster : rosters)
        scenario += "{\"count\":" + std::to_string(count += 100) +
                    ",\"timeout\":300}\n{\"cmcp_notify\":\"participant\",\"document\":\"" + roster +
                    "\",\"result\":200}\n" + (&roster == &rosters.front() ? "{\"cmcp_reply\":200}\n" : "");
    return scenario;
}

std::vector<std::string> Users(int count)
{
    std::vector<std::string> users;
    for (int i = 0; i < count; ++i) users.push_back("user" + std::to_string(100 + i));
    return users;
}

std::string Text(const std::vector<unsigned char> &block, size_t offset, size_t field)
{
    const char *begin = reinterpret_cast<const char *>(block.data() + offset);
    return std::string(begin, strnlen(begin, field));
}

// Internal event 33 has no handler of the logic's own; here it marks how
// far the event thread got, without touching the call (a CANCEL would).
constexpr ZelUint32 kBarrierEvent = 33;
std::mutex s_barrierLock;
std::condition_variable s_barrierReached;
size_t s_barriersPassed = 0;

void OnBarrier(AppLogic *, const void *, ZelUint32)
{
    std::lock_guard<std::mutex> hold(s_barrierLock);
    ++s_barriersPassed;
    s_barrierReached.notify_all();
}

class LogicInCall : public LogicCallTest
{
  protected:
    void SetUp() override
    {
        LogicCallTest::SetUp();
        ASSERT_TRUE(AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, kBarrierEvent, &OnBarrier));
    }
    void TearDown() override
    {
        AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, kBarrierEvent, nullptr);
        AppConfigurationSetVideoPreferences(&appConfig, savedPreference_);
        appLogic.roomSystem = 0;
        memset(appLogic.videoRect, 0, sizeof(appLogic.videoRect));
        LogicCallTest::TearDown();
    }
    // Waits until the event thread handled everything queued before.
    void Barrier()
    {
        size_t before;
        {
            std::lock_guard<std::mutex> hold(s_barrierLock);
            before = s_barriersPassed;
        }
        ASSERT_TRUE(AppLogicSendInternalEvent(kBarrierEvent, nullptr, 0, &appLogic));
        std::unique_lock<std::mutex> hold(s_barrierLock);
        s_barrierReached.wait(hold, [before] { return s_barriersPassed > before; });
    }
    // Joins the router peer's conference and waits until the first roster
    // reached the host.
    void JoinWith(RouterPeer &router)
    {
        SignInToManager();
        ASSERT_GT(router.tcpPort, 0);
        Command("JoinConf", "{\"ConferenceId\": \"room\", \"RouterId\": \"r1\", \"DisplayName\": \"Room\", "
                            "\"Resume\": \"false\", \"RouterAddress\": \"scxp:127.0.0.1:" +
                                std::to_string(router.tcpPort) + ";transport=TCP\"}");
        ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE)) << Trace();
        Release(router, SARVO_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED, 1);
    }
    // Joins as JoinWith does, then starts the host's own 64x48 video at
    // 15 frames/s as the capturer's application source.
    void JoinWithHostVideo(RouterPeer &router, ZelApp **app)
    {
        ASSERT_NO_FATAL_FAILURE(JoinWith(router));
        *app = AppLogicGetApp(&appLogic);
        ASSERT_NE(*app, nullptr);
        const ZelUint32 start[3] = {64, 48, 15};
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_START_VIDEO_SEND, start, sizeof(start)));
        Barrier();
        ASSERT_NE(nullptr, (*app)->capturer.externalVideo);
    }
    // Lets the router send its next roster (100 frames, each a line of the
    // router's output) and waits for the count'th participants report.
    void Release(RouterPeer &router, ZelUint32 id, size_t count)
    {
        ReleaseRouter(router);
        ASSERT_TRUE(WaitOut(id, count)) << Trace();
    }
    static void ReleaseRouter(const RouterPeer &router)
    {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(router.tcpPort));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof(to)) == 0) {
            const unsigned char frame[9] = {'Q', 'Z', 0, 0, 0, 0, 0, 1, 'x'};
            std::string frames;
            for (int i = 0; i < 100; ++i) frames.append(reinterpret_cast<const char *>(frame), sizeof(frame));
            (void)!write(s, frames.data(), frames.size());
        }
        close(s);
    }
    // A request with a block of size bytes filled with fill; the result and
    // the block as the engine left it.
    ZelUint32 Request(ZelUint32 id, std::vector<unsigned char> *block)
    {
        return SarvoClientSendRequest(id, block->data(), static_cast<ZelUint32>(block->size()));
    }
    // A private request's block through SARVO_CLIENT_REQUEST_PRIVATE.
    void PrivateRequest(ZelUint32 type, std::vector<unsigned char> *block)
    {
        SarvoClientPrivateRequest request = {type, block->data(), static_cast<ZelUint32>(block->size()), 0};
        ASSERT_EQ(0u, SarvoClientSendRequest(SARVO_CLIENT_REQUEST_PRIVATE, &request, sizeof(request)));
    }
    void SendWord(ZelUint32 id, ZelUint32 value)
    {
        ASSERT_TRUE(SarvoClientSendEvent(id, &value, sizeof(value)));
        Barrier();
    }
    // The tile name the renderer shows for a remote participant.
    std::string TileName(const std::string &uri)
    {
        ZelApp *app = AppLogicGetApp(&appLogic);
        if (app == nullptr || app->participant == nullptr) return "<no call>";
        ZelLocalParticipant *lp = ZelAppParticipantGetLocalParticipant(&app->participant);
        ZelVector_ZelRemoteParticipant list;
        ZelVector_ZelRemoteParticipantConstructDefault(&list, ZelAllocatorGetDefault());
        ZelLocalParticipantGetRemoteParticipants(lp, &list);
        std::string name = "<absent>";
        for (ZelUint32 i = 0; i < ZelVector_ZelRemoteParticipantSize(&list); ++i) {
            const ZelRemoteParticipant *p = ZelVector_ZelRemoteParticipantAt(&list, i);
            char text[260] = {};
            ZelUriToCStr(ZelRemoteParticipantGetUri(p), text, sizeof(text));
            if (uri != text) continue;
            ZelAppParticipantData *data = ZelAppRendererGetParticipantData(&app->renderer, p);
            name = data != nullptr && data->node != nullptr ? data->node->name : "<no tile>";
            ZelAppRendererReleaseParticipantData(&app->renderer, data);
        }
        ZelVector_ZelRemoteParticipantDestruct(&list);
        return name;
    }
    static std::vector<unsigned char> DisplayNameEvent(const std::string &uri, const std::string &name)
    {
        std::vector<unsigned char> block(APP_DISPLAY_NAME_URI_SIZE + name.size() + 1, 0);
        memcpy(block.data(), uri.data(), std::min<size_t>(uri.size(), APP_DISPLAY_NAME_URI_SIZE));
        memcpy(block.data() + APP_DISPLAY_NAME_URI_SIZE, name.data(), name.size());
        return block;
    }
    void SendBlock(ZelUint32 id, const std::vector<unsigned char> &block)
    {
        ASSERT_TRUE(SarvoClientSendEvent(id, block.data(), static_cast<ZelUint32>(block.size())));
        Barrier();
    }

    ZelUint32 savedPreference_ = AppConfigurationGetVideoPreferences(&appConfig);
};

// Outside a call: the stored volume, the configured user with empty account
// texts, the call state as the host sees each internal one, and the joined
// requests refused.
TEST_F(LogicInCall, QueriesOutsideACall)
{
    ASSERT_TRUE(AppConfigurationSetMicrophoneStreamVolumeGain(&appConfig, 41000));
    ASSERT_TRUE(AppConfigurationSetUserID(&appConfig, "configured.user"));
    std::vector<unsigned char> two(2, 0xEE), four(4, 0xEE);
    EXPECT_EQ(2u, Request(SARVO_CLIENT_REQUEST_GET_VOLUME_AUDIO_IN, &two));
    EXPECT_EQ((std::vector<unsigned char>(2, 0xEE)), two);
    EXPECT_EQ(0u, Request(SARVO_CLIENT_REQUEST_GET_VOLUME_AUDIO_IN, &four));
    EXPECT_EQ(41000u, Word(four, 0));

    std::vector<unsigned char> user(APP_QUERY_CURRENT_USER_SIZE, 0xEE);
    EXPECT_EQ(0u, Request(SARVO_CLIENT_REQUEST_GET_CURRENT_USER, &user));
    std::vector<unsigned char> expected(APP_QUERY_CURRENT_USER_SIZE, 0);
    memcpy(expected.data(), "configured.user", 15);
    EXPECT_EQ(expected, user);
    std::vector<unsigned char> shortUser(APP_QUERY_CURRENT_USER_SIZE - 1, 0xEE);
    EXPECT_EQ(2u, Request(SARVO_CLIENT_REQUEST_GET_CURRENT_USER, &shortUser));

    for (ZelUint32 id : {SARVO_CLIENT_REQUEST_GET_BANDWIDTH_INFO, SARVO_CLIENT_REQUEST_GET_RATE_SHAPER_INFO,
                         SARVO_CLIENT_REQUEST_GET_MEDIA_INFO, SARVO_CLIENT_REQUEST_GET_VIDEO_ENCODE_RESOLUTION}) {
        std::vector<unsigned char> block(64, 0);
        EXPECT_EQ(1u, Request(id, &block)) << id;
    }
    std::vector<unsigned char> snap(24, 0);
    EXPECT_EQ(1u, Request(SARVO_CLIENT_REQUEST_SNAP_RESIZE, &snap));
    // No session: kind 3 and an empty text, not available.
    std::vector<unsigned char> display(APP_QUERY_DISPLAY_INFO_SIZE, 0xEE);
    EXPECT_EQ(1u, Request(SARVO_CLIENT_REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO, &display));
    std::vector<unsigned char> noSession(APP_QUERY_DISPLAY_INFO_SIZE, 0);
    noSession[0] = 3;
    EXPECT_EQ(noSession, display);
    // No application object: -100 for both; a short block is left alone.
    std::vector<unsigned char> energy(8, 0xEE), shortEnergy(4, 0xEE);
    EXPECT_EQ(0u, Request(SARVO_CLIENT_REQUEST_GET_AUDIO_ENERGY_INFO, &energy));
    EXPECT_EQ((std::vector<unsigned char>{0x9C, 0xFF, 0xFF, 0xFF, 0x9C, 0xFF, 0xFF, 0xFF}), energy);
    EXPECT_EQ(0u, Request(SARVO_CLIENT_REQUEST_GET_AUDIO_ENERGY_INFO, &shortEnergy));
    EXPECT_EQ(std::vector<unsigned char>(4, 0xEE), shortEnergy);
    std::vector<unsigned char> router(APP_QUERY_ROUTER_SIZE, 0xEE);
    EXPECT_EQ(1u, Request(SARVO_CLIENT_REQUEST_GET_CURRENT_SESSION_SARVO_ROUTER, &router));
    EXPECT_EQ(std::vector<unsigned char>(APP_QUERY_ROUTER_SIZE, 0), router);

    // The leave before a retried join is still a join to the host.
    const std::pair<ZelUint32, ZelUint32> states[] = {
        {APP_STATE_IDLE, 0},    {APP_STATE_WAIT_CALLING, 0}, {APP_STATE_ANSWERING, 1}, {APP_STATE_CALLING, 2},
        {APP_STATE_ACCEPTED, 3}, {APP_STATE_JOINING, 3},     {APP_STATE_LEAVING_RETRY, 3}, {APP_STATE_CLEANUP_RETRY, 3},
        {APP_STATE_JOINED, 4},  {APP_STATE_LEAVING, 5},      {APP_STATE_CLEANUP, 5},
    };
    for (const auto &state : states) {
        ForceState(state.first);
        std::vector<unsigned char> block(4, 0xEE);
        EXPECT_EQ(0u, Request(SARVO_CLIENT_REQUEST_GET_CALL_STATE, &block));
        EXPECT_EQ(state.second, Word(block, 0)) << state.first;
    }
    ForceState(APP_STATE_IDLE);
}

// The participants limit: the smaller of 16 and the host's number, kept in
// "Number of Tiles V02"; GET_LAYOUT reports the full view as 32.
TEST_F(LogicInCall, ParticipantsLimitAndLayoutRequests)
{
    const std::pair<ZelUint32, ZelUint32> limits[] = {{0, 0}, {9, 9}, {16, 16}, {20, 16}, {40, 16}};
    for (const auto &limit : limits) {
        SendWord(SARVO_CLIENT_IN_EVENT_PARTICIPANTS_LIMIT, limit.first);
        EXPECT_EQ(limit.second, LogicGetEffectiveParticipantsLimit(&appLogic)) << limit.first;
        EXPECT_EQ(limit.second, AppConfigurationGetNumberOfTiles(&appConfig)) << limit.first;
    }
    std::vector<unsigned char> layout(8, 0xEE);
    EXPECT_EQ(0u, Request(SARVO_CLIENT_REQUEST_GET_LAYOUT, &layout));
    EXPECT_EQ((std::vector<unsigned char>{32, 0, 0, 0, 1, 0, 0, 0}), layout);
    SendWord(SARVO_CLIENT_PRIVATE_IN_EVENT_SET_PARTICIPANT_LIMIT, 9);
    std::vector<unsigned char> seven(7, 0);
    EXPECT_EQ(2u, Request(SARVO_CLIENT_REQUEST_GET_LAYOUT, &seven));
    // The private form needs the framework: outside a call the block stays.
    std::vector<unsigned char> privateLayout(8, 0xEE);
    PrivateRequest(SARVO_CLIENT_PRIVATE_REQUEST_GET_LAYOUT, &privateLayout);
    EXPECT_EQ(std::vector<unsigned char>(8, 0xEE), privateLayout);
}

// A joined call with 30 remote participants: the participant record
// describes the first 24; without a camera the media figures answer 8 or
// 24; the bandwidth is not known yet; the rate-shaper record keeps word 2.
TEST_F(LogicInCall, JoinedQueriesDescribeTheCall)
{
    RouterPeer router(Scenario({Roster(1, Users(30))}));
    JoinWith(router);

    std::vector<unsigned char> info(APP_PARTICIPANT_INFO_SIZE + 4, 0xEE);
    std::vector<unsigned char> small(APP_PARTICIPANT_INFO_SIZE - 1, 0xEE);
    EXPECT_EQ(2u, Request(SARVO_CLIENT_REQUEST_GET_PARTICIPANT_INFO, &small));
    ASSERT_EQ(0u, Request(SARVO_CLIENT_REQUEST_GET_PARTICIPANT_INFO, &info));
    EXPECT_EQ(24u, Word(info, APP_PARTICIPANT_INFO_COUNT));
    std::vector<std::string> uris, names;
    for (ZelUint32 i = 0; i < 24; ++i) {
        uris.push_back(Text(info, APP_PARTICIPANT_INFO_URIS + i * APP_PARTICIPANT_INFO_URI_SIZE, APP_PARTICIPANT_INFO_URI_SIZE));
        names.push_back(Text(info, i * APP_PARTICIPANT_INFO_NAME_SIZE, APP_PARTICIPANT_INFO_NAME_SIZE));
    }
    for (ZelUint32 i = 0; i < 24; ++i) {
        // Each described participant is one of the roster's, once.
        const std::string &uri = uris[i];
        ASSERT_EQ(0u, uri.rfind("scxp:user1", 0)) << uri;
        EXPECT_EQ(1, std::count(uris.begin(), uris.end(), uri));
        std::string name = uri.substr(5, 7);
        name[0] = 'U';
        EXPECT_EQ(name, names[i]);
    }
    // Past the record's 9052 bytes nothing is written.
    EXPECT_EQ((std::vector<unsigned char>(4, 0xEE)), std::vector<unsigned char>(info.end() - 4, info.end()));

    std::vector<unsigned char> media(APP_QUERY_MEDIA_INFO_SIZE, 0xEE);
    const ZelUint32 mediaResult = Request(SARVO_CLIENT_REQUEST_GET_MEDIA_INFO, &media);
    // No camera here: neither a camera send nor a camera source.
    EXPECT_EQ(24u, mediaResult);
    EXPECT_EQ(std::vector<unsigned char>(16, 0), media);
    // A camera source whose camera does not send: its sender's figures, 8.
    ZelApp *app = AppLogicGetApp(&appLogic);
    ASSERT_NE(app, nullptr);
    ZelLocalParticipant *lp = ZelAppParticipantGetLocalParticipant(&app->participant);
    ZelLocalSource camera{};
    ASSERT_NE(nullptr, ZelLocalSourceCreate(&camera, 0, "camera", nullptr, lp, ZelAllocatorGetDefault()));
    ASSERT_EQ(0, ZelLocalParticipantAddLocalSource(lp, &camera));
    media.assign(APP_QUERY_MEDIA_INFO_SIZE, 0xEE);
    EXPECT_EQ(8u, Request(SARVO_CLIENT_REQUEST_GET_MEDIA_INFO, &media));
    EXPECT_EQ(std::vector<unsigned char>(16, 0), media);  // no FIR, no NACK, no report yet
    ZelLocalParticipantRemoveLocalSource(lp, &camera);
    ZelLocalSourceDestruct(&camera);

    std::vector<unsigned char> bandwidth(APP_QUERY_BANDWIDTH_SIZE, 0xEE);
    ASSERT_EQ(0u, Request(SARVO_CLIENT_REQUEST_GET_BANDWIDTH_INFO, &bandwidth));
    for (size_t word : {0u, 1u, 2u, 3u, 8u, 9u, 10u, 11u}) EXPECT_EQ(4294967u, Word(bandwidth, 4 * word)) << word;

    std::vector<unsigned char> shaper(60, 0xEE);
    EXPECT_EQ(2u, Request(SARVO_CLIENT_REQUEST_GET_RATE_SHAPER_INFO, &shaper));
    EXPECT_EQ(std::vector<unsigned char>(60, 0xEE), shaper);
    shaper.assign(64, 0xEE);
    ASSERT_EQ(0u, Request(SARVO_CLIENT_REQUEST_GET_RATE_SHAPER_INFO, &shaper));
    for (size_t group = 0; group < 4; ++group) EXPECT_EQ(0xEEEEEEEEu, Word(shaper, 16 * group + 8)) << group;

    std::vector<unsigned char> routerHost(APP_QUERY_ROUTER_SIZE, 0xEE);
    ASSERT_EQ(0u, Request(SARVO_CLIENT_REQUEST_GET_CURRENT_SESSION_SARVO_ROUTER, &routerHost));
    EXPECT_EQ("127.0.0.1", Text(routerHost, 0, APP_QUERY_ROUTER_SIZE));

    // The renderer's and the capturer's figures; a microphone the server
    // muted reports 0 though the capturer still measures.
    __atomic_store_n(&app->capturer.level, -42, __ATOMIC_RELAXED);
    std::vector<unsigned char> energy(8, 0xEE);
    EXPECT_EQ(0u, Request(SARVO_CLIENT_REQUEST_GET_AUDIO_ENERGY_INFO, &energy));
    EXPECT_EQ(static_cast<ZelUint32>(ZelAppRendererGetSpeakerLevel(&app->renderer)), Word(energy, 0));
    EXPECT_EQ(static_cast<ZelUint32>(-42), Word(energy, 4));
    appLogic.mutedServerAudioIn.store(1);
    std::vector<unsigned char> privateEnergy(8, 0xEE);
    PrivateRequest(SARVO_CLIENT_PRIVATE_REQUEST_GET_AUDIO_ENERGY_INFO, &privateEnergy);
    appLogic.mutedServerAudioIn.store(0);
    EXPECT_EQ(0u, Word(privateEnergy, 4));
    EXPECT_EQ(Word(energy, 0), Word(privateEnergy, 0));

    std::vector<unsigned char> snap(24, 0);
    EXPECT_EQ(0u, Request(SARVO_CLIENT_REQUEST_SNAP_RESIZE, &snap));
    // The manager's join of a conference: kind 0 and the conference's name.
    std::vector<unsigned char> display(APP_QUERY_DISPLAY_INFO_SIZE, 0xEE);
    ASSERT_EQ(0u, Request(SARVO_CLIENT_REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO, &display));
    EXPECT_EQ(0u, Word(display, 0));
    EXPECT_EQ("room", Text(display, 4, APP_QUERY_DISPLAY_TEXT_SIZE));
    EXPECT_EQ(0u, display.back());

    std::vector<unsigned char> resolution(APP_QUERY_ENCODE_RESOLUTION_SIZE, 0xEE);
    ASSERT_EQ(0u, Request(SARVO_CLIENT_REQUEST_GET_VIDEO_ENCODE_RESOLUTION, &resolution));
    EXPECT_EQ(std::vector<unsigned char>(16, 0), resolution);

    // The layout rectangle: right and bottom from the width and height.
    const ZelInt32 rect[4] = {10, 20, 0, 0};
    std::vector<unsigned char> layout(reinterpret_cast<const unsigned char *>(rect),
                                      reinterpret_cast<const unsigned char *>(rect) + 16);
    EXPECT_EQ(0u, Request(SARVO_CLIENT_REQUEST_SET_LAYOUT_RECT, &layout));
    EXPECT_EQ((std::vector<ZelInt32>{10, 20, 10, 20}),
              std::vector<ZelInt32>(appLogic.videoRect, appLogic.videoRect + 4));
    std::vector<unsigned char> shortRect(12, 0);
    PrivateRequest(SARVO_CLIENT_PRIVATE_REQUEST_SET_LAYOUT_RECT, &shortRect);
    EXPECT_EQ(10, appLogic.videoRect[0]);
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
}

// The bandwidth maximums in a joined call: the host's kbit/s times 1000 in
// 64 bits, the limited-bandwidth preference's 280,000 cap, the default
// 100,000,000 stored as automatic; the room system's send profile.
TEST_F(LogicInCall, BandwidthMaximumsReachTheCapturerAndRenderer)
{
    RouterPeer router(Scenario({Roster(1, Users(1))}));
    JoinWith(router);
    ZelApp *app = AppLogicGetApp(&appLogic);
    ASSERT_NE(app, nullptr);

    std::vector<unsigned char> kbps(4, 0);
    auto set = [&](ZelUint32 id, ZelUint32 value) {
        memcpy(kbps.data(), &value, 4);
        return Request(id, &kbps);
    };
    auto get = [&](ZelUint32 id) {
        std::vector<unsigned char> out(4, 0xEE);
        EXPECT_EQ(0u, Request(id, &out));
        return Word(out, 0);
    };
    ASSERT_TRUE(AppConfigurationSetVideoPreferences(&appConfig, APP_VIDEO_PREFERENCE_LIMITED_BANDWIDTH));
    EXPECT_EQ(0u, set(SARVO_CLIENT_REQUEST_SET_RECV_MAX_KBPS, 500));
    EXPECT_EQ(280000, app->maxReceiveBandwidth);
    EXPECT_EQ(280u, get(SARVO_CLIENT_REQUEST_GET_RECV_MAX_KBPS));
    EXPECT_EQ(1u, log_->Count("GUI - Setting max receive BW to 500 bps"));
    ASSERT_TRUE(AppConfigurationSetVideoPreferences(&appConfig, savedPreference_ == 3 ? 0 : savedPreference_));
    EXPECT_EQ(0u, set(SARVO_CLIENT_REQUEST_SET_RECV_MAX_KBPS, 100000));
    EXPECT_EQ(-1, app->maxReceiveBandwidth);
    EXPECT_EQ(0xFFFFFFFFu, get(SARVO_CLIENT_REQUEST_GET_RECV_MAX_KBPS));
    EXPECT_EQ(0u, set(SARVO_CLIENT_REQUEST_SET_RECV_MAX_KBPS, 500));
    EXPECT_EQ(0u, set(SARVO_CLIENT_REQUEST_SET_RECV_MAX_KBPS, 0xFFFFFFFFu));
    EXPECT_EQ(1u, log_->Count("GUI - Setting max receive BW to Auto"));
    // Automatic without a user cap is the join's default again, and stays
    // automatic when a layout change applies it once more.
    EXPECT_EQ(-1, app->maxReceiveBandwidth);
    EXPECT_EQ(0xFFFFFFFFu, get(SARVO_CLIENT_REQUEST_GET_RECV_MAX_KBPS));
    LogicSetMaxReceiveKbps(static_cast<ZelUint32>(LogicGetMaxReceiveKbps(&appLogic)), &appLogic);
    EXPECT_EQ(-1, app->maxReceiveBandwidth);

    // Send: 5,000,000 kbit/s passes 32 bits once multiplied; the capturer
    // gets the product, capped by no user cap, unwrapped.
    EXPECT_EQ(0u, set(SARVO_CLIENT_REQUEST_SET_SEND_MAX_KBPS, 5000000));
    EXPECT_EQ(0xFFFFFFFFu, app->capturer.maxSendBitRate);
    EXPECT_EQ(0x7FFFFFFF, app->maxSendBandwidth);
    EXPECT_EQ(0u, set(SARVO_CLIENT_REQUEST_SET_SEND_MAX_KBPS, 768));
    EXPECT_EQ(768000u, app->capturer.maxSendBitRate);
    EXPECT_EQ(768u, get(SARVO_CLIENT_REQUEST_GET_SEND_MAX_KBPS));
    std::vector<unsigned char> three(3, 0);
    EXPECT_EQ(2u, Request(SARVO_CLIENT_REQUEST_SET_SEND_MAX_KBPS, &three));

    // The room system's profile: what is left for video after audio and
    // overhead.
    SetMaxSendBandwidth(ZEL_TRUE, 524288, &appLogic);
    EXPECT_EQ(768000u, app->capturer.maxSendBitRate);  // not a room system
    appLogic.roomSystem = 1;
    const std::pair<ZelUint32, ZelUint32> profiles[] = {{524288, 478208}, {524289, 450561}, {1000, 0}};
    for (const auto &profile : profiles) {
        SetMaxSendBandwidth(ZEL_FALSE, profile.first, &appLogic);
        EXPECT_EQ(profile.second, app->capturer.maxSendBitRate) << profile.first;
        EXPECT_EQ(1u, log_->Count("SetMaxVideoSendBitRate: " + std::to_string(profile.second)));
    }
    EXPECT_EQ(3u, log_->Count("SetMaxSendBandwidth: 10485760"));
    SetMaxSendBandwidth(ZEL_TRUE, 0xFFFFFFFFu, &appLogic);  // the remembered 1000, applied
    EXPECT_EQ(1u, log_->Count("SetMaxSendBandwidth: 1000"));
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
}

// A send maximum the host fixes is the application video's send rate
// whatever its picture size; automatic again, the rate follows the picture.
TEST_F(LogicInCall, AFixedSendMaximumHoldsForTheApplicationVideo)
{
    RouterPeer router(Scenario({Roster(1, Users(1))}));
    ZelApp *app = nullptr;
    ASSERT_NO_FATAL_FAILURE(JoinWithHostVideo(router, &app));
    const ZelUint32 picture = 64 * 48 * 9 / 4 + 200000;
    EXPECT_EQ(picture, app->capturer.externalVideo->sendBitRate);

    std::vector<unsigned char> kbps(4, 0);
    const struct
    {
        ZelUint32 kbps;
        ZelUint32 rate;
    } steps[] = {{768, 768000}, {100, 100000}, {0xFFFFFFFFu, picture}, {5000000, 0xFFFFFFFFu}, {0xFFFFFFFFu, picture}};
    for (const auto &step : steps) {
        memcpy(kbps.data(), &step.kbps, 4);
        EXPECT_EQ(0u, Request(SARVO_CLIENT_REQUEST_SET_SEND_MAX_KBPS, &kbps)) << step.kbps;
        EXPECT_EQ(step.rate, app->capturer.externalVideo->sendBitRate) << step.kbps;
        EXPECT_EQ(step.rate, app->capturer.externalVideo->source.impl->maxEncodeBitRate) << step.kbps;
    }
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_STOP_VIDEO_SEND, nullptr, 0));
    Barrier();
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
}

// Privacy and the manager's video mute: each reports its flag; while the
// other holds the camera off, neither touches the capturer.
TEST_F(LogicInCall, PrivacyAndServerVideoMute)
{
    RouterPeer router(Scenario({Roster(1, Users(1))}));
    JoinWith(router);
    SetVideoMuteByServer(1, &appLogic);
    EXPECT_EQ((std::vector<unsigned char>{1, 0, 0, 0, 0, 0, 0, 0}),
              out_.WithId(SARVO_CLIENT_OUT_EVENT_MUTED_SERVER_VIDEO).back().block);
    const ZelUint8 on = 1, off = 0;
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_MUTE_VIDEO, &on, 1));
    Barrier();
    EXPECT_EQ(1u, appLogic.mutedVideo.load());
    EXPECT_EQ((std::vector<unsigned char>{1, 0, 0, 0, 0, 0, 0, 0}),
              out_.WithId(SARVO_CLIENT_OUT_EVENT_MUTED_VIDEO).back().block);
    EXPECT_EQ(1u, log_->Count("video mute flag is ZEL_TRUE"));
    EXPECT_EQ(0u, log_->Count("calling PrivacyOn()"));
    // The server's unmute leaves the user's privacy: the camera stays off.
    SetVideoMuteByServer(0, &appLogic);
    EXPECT_EQ(0u, appLogic.mutedServerVideo.load());
    EXPECT_EQ(1u, appLogic.mutedVideo.load());
    EXPECT_EQ(0u, log_->Count("calling PrivacyOff()"));
    EXPECT_EQ(1u, log_->Count(" current server mute flag for video is <MUTED>"));
    EXPECT_EQ((std::vector<unsigned char>{0, 0, 0, 0, 0, 0, 0, 0}),
              out_.WithId(SARVO_CLIENT_OUT_EVENT_MUTED_SERVER_VIDEO).back().block);
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_MUTE_VIDEO, &off, 1));
    Barrier();
    EXPECT_EQ(0u, appLogic.mutedVideo.load());
    EXPECT_EQ((std::vector<unsigned char>{0, 0, 0, 0, 0, 0, 0, 0}),
              out_.WithId(SARVO_CLIENT_OUT_EVENT_MUTED_VIDEO).back().block);
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
}

// Renderer switches: an unknown label id is answered and ignored, a
// rendering mode other than 0 and 1 is only stored, the border reaches the
// renderer.
TEST_F(LogicInCall, RendererControls)
{
    RouterPeer router(Scenario({Roster(1, Users(1))}));
    JoinWith(router);
    ZelApp *app = AppLogicGetApp(&appLogic);
    ASSERT_NE(app, nullptr);
    std::vector<unsigned char> label(APP_LABEL_SIZE, 'x');
    memset(label.data(), 0, 4);
    label[0] = 1;
    EXPECT_EQ(0u, Request(SARVO_CLIENT_REQUEST_SET_LABEL, &label));
    EXPECT_EQ(0u, AppLogicGetInCall(&appLogic)->labelSet.load());
    label[0] = 0;
    EXPECT_EQ(0u, Request(SARVO_CLIENT_REQUEST_SET_LABEL, &label));
    EXPECT_EQ(1u, AppLogicGetInCall(&appLogic)->labelSet.load());
    EXPECT_EQ(std::string(32, 'x'), AppLogicGetInCall(&appLogic)->labelText);
    std::vector<unsigned char> shortLabel(39, 0);
    EXPECT_EQ(2u, Request(SARVO_CLIENT_REQUEST_SET_LABEL, &shortLabel));

    const ZelInt32 before = app->renderer.renderingMode;
    std::vector<unsigned char> mode = {2, 0, 0, 0};
    EXPECT_EQ(0u, Request(SARVO_CLIENT_REQUEST_SET_RENDERING_MODE, &mode));
    EXPECT_EQ(2u, AppLogicGetInCall(&appLogic)->renderingMode.load());
    EXPECT_EQ(before, app->renderer.renderingMode);
    EXPECT_EQ(1u, log_->Count("Rendering mode 2!"));
    mode = {1, 0, 0, 0};
    EXPECT_EQ(0u, Request(SARVO_CLIENT_REQUEST_SET_RENDERING_MODE, &mode));
    EXPECT_EQ(2, app->renderer.renderingMode);
    mode = {0, 0, 0, 0};
    EXPECT_EQ(0u, Request(SARVO_CLIENT_REQUEST_SET_RENDERING_MODE, &mode));
    EXPECT_EQ(0, app->renderer.renderingMode);

    // The layout record: number 32 is the full view whatever its limit
    // says; otherwise the smaller of limit and number. The renderer follows.
    auto layoutRecord = [&](ZelUint32 preferred, ZelUint32 number, ZelUint32 keep, ZelUint32 limit) {
        const ZelUint32 words[4] = {preferred, number, keep, limit};
        SendBlock(SARVO_CLIENT_PRIVATE_IN_EVENT_LAYOUT,
                  std::vector<unsigned char>(reinterpret_cast<const unsigned char *>(words),
                                             reinterpret_cast<const unsigned char *>(words) + 16));
    };
    layoutRecord(1, 32, 0, 5);
    EXPECT_EQ(16u, LogicGetEffectiveParticipantsLimit(&appLogic));
    EXPECT_EQ(16u, ZelAppRendererGetUserMaxParticipants(&app->renderer));
    layoutRecord(0, 9, 1, 12);
    EXPECT_EQ(9u, LogicGetEffectiveParticipantsLimit(&appLogic));
    EXPECT_EQ(9u, ZelAppRendererGetUserMaxParticipants(&app->renderer));
    EXPECT_EQ(0u, AppConfigurationGetPreferredLayout(&appConfig));
    SendWord(SARVO_CLIENT_IN_EVENT_PARTICIPANTS_LIMIT, 4);
    EXPECT_EQ(4u, ZelAppRendererGetUserMaxParticipants(&app->renderer));
    std::vector<unsigned char> getLayout(8, 0xEE);
    EXPECT_EQ(0u, Request(SARVO_CLIENT_REQUEST_GET_LAYOUT, &getLayout));
    EXPECT_EQ((std::vector<unsigned char>{4, 0, 0, 0, 0, 0, 0, 0}), getLayout);
    std::vector<unsigned char> privateLayout(8, 0xEE);
    // The private count is the lecture's saved stage while that is 0 or 1
    // (0 before any lecture), the shown maximum once a lecture saved 3.
    PrivateRequest(SARVO_CLIENT_PRIVATE_REQUEST_GET_LAYOUT, &privateLayout);
    EXPECT_EQ((std::vector<unsigned char>{0, 0, 0, 0, 0, 0, 0, 0}), privateLayout);
    AppLogicGetLecture(&appLogic)->savedStage = 3;
    PrivateRequest(SARVO_CLIENT_PRIVATE_REQUEST_GET_LAYOUT, &privateLayout);
    EXPECT_EQ((std::vector<unsigned char>{0, 0, 0, 0, 4, 0, 0, 0}), privateLayout);
    AppConfigurationEnablePreferredLayout(&appConfig);

    // The GUI window is not changed in a joined call.
    void *window = &label;
    std::vector<unsigned char> handle(sizeof(window));
    memcpy(handle.data(), &window, sizeof(window));
    EXPECT_EQ(0u, Request(SARVO_CLIENT_REQUEST_SET_GUI_WINDOW, &handle));
    EXPECT_NE(window, appLogic.parentWindow);
    EXPECT_EQ(1u, log_->Count("GUI Window handle cannot be changed when in state 6"));
    EXPECT_EQ(app, AppLogicGetApp(&appLogic));
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
}

// Display names: one sent before the join changes nothing; after it the
// tile shows it; one for a participant not yet there is kept for its
// arrival; a reset gives the participant its own name back; a URI that
// does not parse or a name that does not end in the block is dropped.
TEST_F(LogicInCall, DisplayNamesLabelTheTiles)
{
    const auto bob = DisplayNameEvent("scxp:bob@example.com", "Robert");
    // The renderer draws tiles into the host's layout rectangle.
    const ZelInt32 rect[4] = {0, 0, 320, 180};
    std::vector<unsigned char> layout(reinterpret_cast<const unsigned char *>(rect),
                                      reinterpret_cast<const unsigned char *>(rect) + 16);
    ASSERT_EQ(0u, Request(SARVO_CLIENT_REQUEST_SET_LAYOUT_RECT, &layout));
    // Before the join: no effect, and not kept.
    SignInToManager();
    SendBlock(SARVO_CLIENT_IN_EVENT_SET_DISPLAY_NAME, bob);

    RouterPeer router(Scenario({Roster(1, {"bob"}), Roster(2, {"bob", "carol"})}));
    ASSERT_GT(router.tcpPort, 0);
    Command("JoinConf", "{\"ConferenceId\": \"room\", \"RouterId\": \"r1\", \"DisplayName\": \"Room\", "
                        "\"Resume\": \"false\", \"RouterAddress\": \"scxp:127.0.0.1:" +
                            std::to_string(router.tcpPort) + ";transport=TCP\"}");
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE)) << Trace();
    Release(router, SARVO_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED, 1);
    EXPECT_EQ("Bob", TileName("scxp:bob@example.com"));

    SendBlock(SARVO_CLIENT_IN_EVENT_SET_DISPLAY_NAME, bob);
    EXPECT_EQ("Robert", TileName("scxp:bob@example.com"));
    // A second name replaces the first.
    SendBlock(SARVO_CLIENT_IN_EVENT_SET_DISPLAY_NAME, DisplayNameEvent("scxp:bob@example.com", "Bobby"));
    SendBlock(SARVO_CLIENT_IN_EVENT_SET_DISPLAY_NAME, DisplayNameEvent("scxp:carol@example.com", "Caro"));
    // Dropped: a text that is not a URI, a name running off the block.
    SendBlock(SARVO_CLIENT_IN_EVENT_SET_DISPLAY_NAME, DisplayNameEvent("no uri here", "X"));
    auto unterminated = DisplayNameEvent("scxp:bob@example.com", "Y");
    unterminated.back() = 'Z';
    SendBlock(SARVO_CLIENT_IN_EVENT_SET_DISPLAY_NAME, unterminated);
    EXPECT_EQ(1u, log_->Count("Display name event for an unparsable participant URI is dropped"));
    EXPECT_EQ(1u, log_->Count("Display name event without a terminated display name is dropped"));
    EXPECT_EQ("Bobby", TileName("scxp:bob@example.com"));

    // Carol joins: her tile takes the kept name.
    Release(router, SARVO_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED, 2);
    ASSERT_TRUE(zeltransporttest::Eventually([&] { return TileName("scxp:carol@example.com") == "Caro"; }))
        << TileName("scxp:carol@example.com");
    std::vector<unsigned char> reset(APP_DISPLAY_NAME_URI_SIZE, 0);
    memcpy(reset.data(), "scxp:bob@example.com", 20);
    SendBlock(SARVO_CLIENT_IN_EVENT_RESET_DISPLAY_NAME, reset);
    EXPECT_EQ("Bob", TileName("scxp:bob@example.com"));
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
}


// The renderer's limit reports count the call's remote participants through
// the renderer's query, inside the limit update that holds the renderer's
// resource lock: more of them beyond the local view than the limit lets in
// raise the receive-sources alarm of the limit's reason, room for them
// clears it.
TEST_F(LogicInCall, RendererLimitsCountTheCallsParticipants)
{
    RouterPeer router(Scenario({Roster(1, Users(3))}));
    JoinWith(router);
    ZelApp *app = AppLogicGetApp(&appLogic);
    ASSERT_NE(app, nullptr);
    ZelRemoteParticipantList list;
    ASSERT_NE(ZelRemoteParticipantListConstruct(&list, ZelAllocatorGetDefault()), nullptr);
    EXPECT_TRUE(zeltransporttest::Eventually([&] {
        return ZelAppRendererGetRemoteParticipants(&app->renderer, &list) && ZelRemoteParticipantListGetSize(&list) == 3;
    }));
    ZelRemoteParticipantListDestruct(&list);
    struct Case
    {
        ZelUint32 limit, reason, alarm;
        bool raised;
    } cases[] = {
        {1, 2, APP_ALARM_RX_SOURCES_BANDWIDTH, true},
        {2, 2, APP_ALARM_RX_SOURCES_BANDWIDTH, false},
        {1, 1, APP_ALARM_RX_SOURCES_CPU, true},
        {4, 1, APP_ALARM_RX_SOURCES_CPU, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "limit " << c.limit << " reason " << c.reason);
        const ZelUint32 pair[2] = {c.limit, c.reason};
        ZelMutexLock(&app->renderer.resourceLock);
        AppLogicOnRendererLimitEvent(&app->renderer, 1, pair, &appLogic);
        ZelMutexUnlock(&app->renderer.resourceLock);
        EXPECT_EQ(c.raised, AppLogicAlarmIsRaised(&appLogic, c.alarm) != 0);
    }
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
}

// The background picture: the engine frees the host's pixels once applied;
// while a join settles the thread applies it again every 200 ms, and a
// second request meanwhile is refused; a block short of the rows the sizes
// promise is never read.
TEST_F(LogicInCall, BackgroundPictureThreadAppliesAndFrees)
{
    auto request = [&](ZelUint32 code, ZelUint32 width, ZelUint32 height, size_t bytes) {
        SarvoClientPrivateInEventSetBackground record = {code, width, height, malloc(bytes)};
        memset(record.pixels, 0x80, bytes);
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_PRIVATE_IN_EVENT_SET_BACKGROUND, &record, sizeof(record)));
        Barrier();
    };
    // Outside a call each request is tried and applied once more, then its
    // pixels are freed, read or not (LeakSanitizer would see them
    // otherwise). The short blocks are short by more than an allocator
    // rounds a block of their size up.
    const ZelUint32 bgr = ZEL_FOURCC('2', '4', 'B', 'G'), bgra = ZEL_FOURCC('B', 'G', 'R', 'A');
    struct Case
    {
        const char *what;
        ZelUint32 code, width, height;
        size_t bytes;
        bool applied;
    };
    const Case cases[] = {
        {"24-bit, every row", bgr, 16, 8, 16 * 8 * 3, true},
        {"32-bit, every row", bgra, 16, 8, 16 * 8 * 4, true},
        {"32-bit in a 24-bit block", bgra, 16, 8, 16 * 8 * 3, false},
        {"24-bit, half the rows", bgr, 16, 8, 16 * 4 * 3, false},
        // A block this big is mapped whole pages at a time.
        {"32-bit, 10 rows of 16 KiB in a block of 9", bgra, 4096, 10, 4096 * 9 * 4, false},
        {"no rows", bgra, 16, 0, 16, false},
    };
    ZelUint32 applied = AppLogicBackgroundsApplied();
    size_t tries = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string refused = "Background of " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                                    " does not fit its pixels; not applied";
        const size_t refusedBefore = log_->Count(refused);
        request(c.code, c.width, c.height, c.bytes);
        ASSERT_TRUE(zeltransporttest::Eventually([] { return !AppLogicBackgroundRunning(); }));
        if (c.applied) applied += 2;
        EXPECT_EQ(applied, AppLogicBackgroundsApplied());
        EXPECT_EQ(refusedBefore + (c.applied ? 0 : 2), log_->Count(refused));
        EXPECT_EQ(++tries, log_->Count("Set background for conference window"));
    }

    // Joining: the thread keeps applying on the engine's clock.
    ForceState(APP_STATE_JOINING);
    request(ZEL_FOURCC('B', 'G', 'R', 'A'), 4, 4, 64);
    ASSERT_TRUE(AppLogicBackgroundRunning());
    SarvoClientPrivateInEventSetBackground second = {0, 4, 4, nullptr};
    std::vector<unsigned char> pixels(64);
    second.pixels = pixels.data();  // refused: the host keeps (and frees) its own
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_PRIVATE_IN_EVENT_SET_BACKGROUND, &second, sizeof(second)));
    Barrier();
    EXPECT_EQ(1u, log_->Count("Set background thread is already running"));
    ASSERT_TRUE(PumpUntil([] { return !AppLogicBackgroundRunning(); }));
    EXPECT_EQ(applied + 11, AppLogicBackgroundsApplied());
    ForceState(APP_STATE_IDLE);
}


// The host's own video: started as the capturer's application source,
// frames used only when their block holds the pixels their size and code
// promise, stopped and started again by privacy, stopped by IN 3226.
TEST_F(LogicInCall, HostVideoFramesReachTheCapturersApplicationSource)
{
    RouterPeer router(Scenario({Roster(1, Users(1))}));
    ZelApp *app = nullptr;
    ASSERT_NO_FATAL_FAILURE(JoinWithHostVideo(router, &app));
    EXPECT_EQ(1u, log_->Count("Starting external video send 64x48 and 15"));

    auto frame = [&](ZelUint32 code, size_t pixels) {
        std::vector<unsigned char> block(16 + pixels, 0x40);
        const ZelUint32 header[4] = {64, 48, code, 0};
        memcpy(block.data(), header, sizeof(header));
        SendBlock(SARVO_CLIENT_IN_EVENT_SEND_VIDEO_FRAME, block);
    };
    frame(ZEL_MEDIA_FORMAT_I420, 64 * 48 * 3 / 2);
    frame(ZEL_MEDIA_FORMAT_BGRA, 64 * 48 * 4);
    frame(ZEL_MEDIA_FORMAT_I420, 64 * 48 * 3 / 2 - 1);
    frame(ZEL_MEDIA_FORMAT_BGRA, 64 * 48 * 3);
    frame(ZEL_FOURCC('H', '2', '6', '4'), 64 * 48 * 4);
    EXPECT_EQ(1u, log_->Count("Frame of 64x48 (code 0x30323449) does not fit its 4607 bytes; dropped"));
    EXPECT_EQ(1u, log_->Count("Frame of 64x48 (code 0x41524742) does not fit its 9216 bytes; dropped"));
    EXPECT_EQ(1u, log_->Count("Frame of 64x48 (code 0x34363248) does not fit its 12288 bytes; dropped"));

    const ZelUint8 on = 1, off = 0;
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_MUTE_VIDEO, &on, 1));
    Barrier();
    EXPECT_EQ(1u, log_->Count("Video mute for external video send"));
    EXPECT_EQ(nullptr, app->capturer.externalVideo);
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_MUTE_VIDEO, &off, 1));
    Barrier();
    EXPECT_EQ(1u, log_->Count("Video unmute for external video send"));
    EXPECT_NE(nullptr, app->capturer.externalVideo);
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_STOP_VIDEO_SEND, nullptr, 0));
    Barrier();
    EXPECT_EQ(nullptr, app->capturer.externalVideo);
    EXPECT_EQ(0u, AppLogicGetAppState(&appLogic)->externalVideo);
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
}

// A room system's bandwidth levels reach the send profile, the capturer and
// the camera encoder once that encoder exists; its monitor layout is kept
// and reported done when the record asks.
TEST_F(LogicInCall, RoomSystemBandwidthLevelsAndMonitors)
{
    RouterPeer router(Scenario({Roster(1, Users(1))}));
    JoinWith(router);
    ZelApp *app = AppLogicGetApp(&appLogic);
    ASSERT_NE(app, nullptr);
    AppLogicAppState *state = AppLogicGetAppState(&appLogic);
    auto level = [&](ZelUint32 value) {
        const ZelUint32 block[2] = {value, 1};
        SendBlock(SARVO_CLIENT_IN_EVENT_SET_SEND_BANDWIDTH,
                  std::vector<unsigned char>(reinterpret_cast<const unsigned char *>(block),
                                             reinterpret_cast<const unsigned char *>(block) + sizeof(block)));
    };
    auto monitors = [&](ZelUint32 id, ZelUint32 mode, ZelUint32 first, ZelUint32 second) {
        const ZelUint32 block[3] = {mode, first, second};
        SendBlock(id, std::vector<unsigned char>(reinterpret_cast<const unsigned char *>(block),
                                                 reinterpret_cast<const unsigned char *>(block) + sizeof(block)));
    };
    level(2);  // not a room system
    monitors(SARVO_CLIENT_IN_EVENT_SET_MONITORS, 2, 7, 8);
    EXPECT_EQ(1u, AppLogicGetInCall(&appLogic)->monitorMode);
    appLogic.roomSystem = 1;
    level(2);  // no camera encoder yet
    EXPECT_EQ(0u, log_->Count("val: 2"));

    // A camera encoder as the capturer reports it when it creates one.
    ZelSource source;
    ZelSourceConstruct(&source, 0, 5, ZelAllocatorGetDefault());
    ZelMedia media;
    ZelMediaConstruct(&media, 96, "H264-SVC", ZelAllocatorGetDefault());
    media.clockRate = 90000;
    ZelCodecInstanceHead *head = ZelH264SvcEncoderPlugInGetOps()->create(&source, &media, nullptr, 0,
                                                                         ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, head);
    EncoderCallback(head, ZEL_FALSE, &appLogic);
    ASSERT_EQ(static_cast<void *>(head), state->cameraEncoder.load());
    ZelH264SvcEncoderPlugIn *plugIn = ZelAppCapturerSvcEncoder(head);
    ASSERT_NE(nullptr, plugIn);

    struct Case
    {
        ZelUint32 id;  // IN 1502 or private IN 200400
        ZelUint32 value;
        ZelUint32 video;  // what the send profile leaves for video
        ZelUint32 rate;
        ZelUint32 threads;
        bool high;
    };
    const Case cases[] = {
        {SARVO_CLIENT_IN_EVENT_SET_SEND_BANDWIDTH, 1, 1048576 - 73728, 30, 2, false},
        {SARVO_CLIENT_IN_EVENT_SET_SEND_BANDWIDTH, 3, 3145728 - 73728, 60, 5, true},
        {SARVO_CLIENT_IN_EVENT_SET_SEND_BANDWIDTH, 5, 524288 - 46080, 30, 2, false},
        {SARVO_CLIENT_PRIVATE_IN_EVENT_CHANGE_BANDWIDTHS, 4, 4120576 - 73728, 60, 5, true},
        {SARVO_CLIENT_PRIVATE_IN_EVENT_CHANGE_BANDWIDTHS, 6, 6291456 - 73728, 60, 5, true},
        {SARVO_CLIENT_PRIVATE_IN_EVENT_CHANGE_BANDWIDTHS, 7, 786432 - 73728, 30, 2, false},
        {SARVO_CLIENT_PRIVATE_IN_EVENT_CHANGE_BANDWIDTHS, 384, 393216 - 46080, 30, 2, false},
    };
    for (const Case &c : cases) {
        app->capturer.useCpuLimit = 0;
        app->capturer.downsamplingAllowed = 0;
        if (c.id == SARVO_CLIENT_IN_EVENT_SET_SEND_BANDWIDTH)
            level(c.value);
        else
            SendWord(c.id, c.value);
        EXPECT_EQ(1u, log_->Count("val: " + std::to_string(c.value))) << c.value;
        EXPECT_EQ(c.video, app->capturer.maxSendBitRate) << c.value;
        EXPECT_EQ(c.rate, app->capturer.maxEncodeRate) << c.value;
        EXPECT_EQ(c.high ? 1u : 0u, app->capturer.useCpuLimit) << c.value;
        EXPECT_EQ(c.high ? 1u : 0u, app->capturer.downsamplingAllowed) << c.value;
        EXPECT_EQ(c.threads, state->encoderThreads) << c.value;
        ZelH264EncCfg cfg;
        ASSERT_EQ(0u, ZelH264EncoderGetEncCfg(&plugIn->encoder, &cfg));
        EXPECT_EQ(c.threads, cfg.maxNumThreads) << c.value;
    }
    // The profile is never applied: the participant keeps the large maximum.
    EXPECT_EQ(7u, log_->Count("SetMaxSendBandwidth: 10485760"));
    EXPECT_EQ(384u, appLogic.bandwidthLevel.load());
    // Level 2 follows the video preference; an unknown private level only
    // logs; IN 1502 refuses levels outside 1 to 7.
    state->videoPreference = 54;
    level(2);
    EXPECT_EQ(60u, app->capturer.maxEncodeRate);
    state->videoPreference = 52;
    level(2);
    EXPECT_EQ(30u, app->capturer.maxEncodeRate);
    SendWord(SARVO_CLIENT_PRIVATE_IN_EVENT_CHANGE_BANDWIDTHS, 9);
    EXPECT_EQ(1u, log_->Count("val: 9"));
    EXPECT_EQ(2097152u - 73728u, app->capturer.maxSendBitRate);
    level(8);
    EXPECT_EQ(0u, log_->Count("val: 8"));

    // Monitors: the short form asks for no report; the record may.
    monitors(SARVO_CLIENT_IN_EVENT_SET_MONITORS, 2, 7, 8);
    EXPECT_EQ(1u, log_->Count("Monitors: mode 2 (7, 8)"));
    EXPECT_EQ(2u, AppLogicGetInCall(&appLogic)->monitorMode);
    EXPECT_EQ(0u, out_.Count(SARVO_CLIENT_PRIVATE_OUT_EVENT_PRIVATE_IN_EVENT_DONE));
    unsigned char record[APP_MONITORS_RECORD_SIZE] = {};
    const ZelUint32 one = 1;
    memcpy(record + 4, &one, 4);
    record[APP_MONITORS_DONE_OFFSET] = 1;
    SendBlock(SARVO_CLIENT_PRIVATE_IN_EVENT_SET_MONITORS, std::vector<unsigned char>(record, record + sizeof(record)));
    EXPECT_EQ(1u, log_->Count("Monitors: mode 1"));
    EXPECT_EQ(1u, AppLogicGetInCall(&appLogic)->monitorMode);
    EXPECT_EQ(8u, AppLogicGetInCall(&appLogic)->monitorValues[1]);  // kept from mode 2
    const auto done = out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_PRIVATE_IN_EVENT_DONE);
    ASSERT_EQ(1u, done.size());
    EXPECT_EQ(1u, Word(done[0].block, 0));

    state->cameraEncoder.store(nullptr);
    ZelH264SvcEncoderPlugInGetOps()->stop(head);
    ZelH264SvcEncoderPlugInGetOps()->destroy(head);
    ZelMediaDestruct(&media);
    ZelSourceDestruct(&source);
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
}

// Lecture views 2 (presenter) and 3 (the end) leave listener mode through
// the listener switch, and the end keeps the effective participants
// limit for the next restore.
TEST_F(LogicInCall, LectureViewsLeaveListenerMode)
{
    RouterPeer router(Scenario({Roster(1, Users(1))}));
    JoinWith(router);
    ZelApp *app = AppLogicGetApp(&appLogic);
    ASSERT_NE(app, nullptr);
    AppLogicLecture *lecture = AppLogicGetLecture(&appLogic);
    for (ZelUint32 view : {2u, 3u}) {
        LogicSetLectureListenerMode(&appLogic, ZEL_TRUE);
        ASSERT_EQ(1u, lecture->listener.load());
        LogicSetLectureModeViews(&appLogic, view);
        EXPECT_EQ(0u, lecture->listener.load()) << view;
    }
    EXPECT_EQ(LogicGetEffectiveParticipantsLimit(&appLogic), lecture->restoreViews);
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
}

}  // namespace

// Mesa's software driver (swrast_dri.so) keeps about 1 MB per multisampled
// depth-and-stencil surface of the renderer's window after the surface and
// its context are destroyed (the display-name test draws its tiles); only
// leaks allocated inside that driver are suppressed, in this test binary.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:swrast_dri.so\n";
}

// The same driver's llvmpipe worker threads synchronise with the scene's
// render thread by means ThreadSanitizer does not see (a mutex the worker
// locked is destroyed inside the buffer swap); only reports whose stacks
// run through that driver are suppressed, in this test binary.
extern "C" const char *__tsan_default_suppressions()
{
    return "race:swrast_dri.so\n";
}
