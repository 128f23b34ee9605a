// The endpoint's reports to the host: remote sources that appear and go
// (OUT 1210/1211, the static watch restarted whatever the URI's letter
// case), video-window input turned into OUT 2000 to 2007, and the
// participant count, sent only while joined.
#include <string.h>

#include <string>
#include <vector>

#include "AppLogicJoin.h"
#include "AppLogicAppObject.h"
#include "AppLogicConnectivity.h"
#include "AppLogicTransports.h"
#include "ZelAppFramework.h"
#include "ZelCsSarvoProxyTestSupport.h"
#include "ZelTransportManager.h"
#include "AppLogicEndpoint.h"
#include "AppLogicWatch.h"
#include "LogicCallSupport.h"
#include "ZelAppRendererRemotes.h"
#include "ZelClientMediaSession.h"
#include "ZelH264SvcEncoderPlugIn.h"

namespace {

// One decoded remote-source event. The block holds a word for the type, then three fixed text
// fields at 4 (257 bytes), 261 (128 bytes) and 389 (128 bytes), which end at 517; three zero bytes
// bring it to 520.
struct SourceRecord
{
    ZelUint32 sourceType;
    std::string uri, displayName, sourceName;
};

// Checks the size with EXPECT because the fatal ASSERT macros need a function that returns void. A
// wrong size is therefore reported, but the reads still follow.
SourceRecord Decode(const OutEvent &e)
{
    EXPECT_EQ(520u, e.block.size());
    return {Word(e.block, 0), BlockText(e.block, 4), BlockText(e.block, 261), BlockText(e.block, 389)};
}

// Most tests here call the logic's handlers straight from the test thread and read the recorder at
// once. Settle is for the paths that go through the event queue, where a check made too early
// would miss the result.
class LogicEndpoint : public LogicCallTest
{
  protected:
    // Waits until the event thread handled what is queued so far.
    void Settle() { Drain(); }
};

TEST_F(LogicEndpoint, RemoteSourcesAreReportedByKind)
{
    Participant bob("Bob", "scxp:bob@example.com");
    Source camera(bob, ZEL_CLIENT_MEDIA_TYPE_VIDEO, 1);
    Source share(bob, ZEL_CLIENT_MEDIA_TYPE_APPLICATION, 2);
    // Kind 0 camera video, 1 application share, anything else nothing.
    ParticipantRemoteSourceAddEvent(0, &camera.handle, &appLogic);
    ParticipantRemoteSourceAddEvent(1, &share.handle, &appLogic);
    ParticipantRemoteSourceAddEvent(2, &camera.handle, &appLogic);
    ParticipantRemoteSourceRemovedEvent(1, &share.handle, &appLogic);
    ParticipantRemoteSourceRemovedEvent(3, &camera.handle, &appLogic);
    const auto added = out_.WithId(SARVO_CLIENT_OUT_EVENT_REMOTE_SOURCE_ADDED);
    const auto removed = out_.WithId(SARVO_CLIENT_OUT_EVENT_REMOTE_SOURCE_REMOVED);
    ASSERT_EQ(2u, added.size());
    ASSERT_EQ(1u, removed.size());
    const SourceRecord first = Decode(added[0]);
    EXPECT_EQ(0u, first.sourceType);
    EXPECT_EQ("scxp:bob@example.com", first.uri);
    EXPECT_EQ("Bob", first.displayName);
    // The kind passed in is not the number the host gets: kind 0 is sent as type 0, but kind 1 as
    // type 2, both on arrival and on removal.
    EXPECT_EQ(2u, Decode(added[1]).sourceType);
    EXPECT_EQ(2u, Decode(removed[0]).sourceType);
    // Every byte past the texts is zero.
    for (const OutEvent &e : {added[0], added[1], removed[0]}) {
        const std::string uri = BlockText(e.block, 4);
        for (size_t i = 4 + uri.size(); i < 261; ++i) ASSERT_EQ(0, e.block[i]) << i;
        for (size_t i = 517; i < 520; ++i) ASSERT_EQ(0, e.block[i]) << i;
    }
}

// A camera of a statically watched participant restarts the watch through
// the event thread, whatever the letter case of the listed URI; a share
// of the same participant does not.
TEST_F(LogicEndpoint, AStaticallyWatchedCameraRestartsItsWatch)
{
    SarvoClientInEventWatchVideoSource watch;
    memset(&watch, 0, sizeof(watch));
    // The entry is spelled in another letter case than the participant's URI below, so the watch
    // is found only if the comparison ignores case.
    snprintf(watch.uri, sizeof(watch.uri), "%s", "SCXP:Bob@Example.com");
    watch.sourceType = SARVO_CLIENT_WATCH_SOURCE_VIDEO;
    watch.width = 320;
    watch.height = 240;
    LogicAddStaticWatchEntry(&appLogic, &watch);
    Participant bob("Bob", "scxp:bob@example.com");
    Source camera(bob, ZEL_CLIENT_MEDIA_TYPE_VIDEO, 1);
    Source share(bob, ZEL_CLIENT_MEDIA_TYPE_APPLICATION, 2);
    // The share arrives first and the camera second. Together with the exact counts of one below,
    // this shows that the share restarted nothing, while both sources are still reported to the
    // host.
    ParticipantRemoteSourceAddEvent(1, &share.handle, &appLogic);
    ParticipantRemoteSourceAddEvent(0, &camera.handle, &appLogic);
    // The restart is handled on the event thread, so without this wait its log line might not be
    // there yet.
    Settle();
    // The line carries the URI as the participant has it, in lower case, not as the watch entry
    // spells it.
    const std::string line = "Remote Video source of scxp:bob@example.com being statically watched is added";
    EXPECT_EQ(1u, log_->Count(line));
    EXPECT_EQ(1u, log_->Count("Received APP_INTERNALEVENT_RESTART_STATIC_WATCH_SOURCE"));
    EXPECT_EQ(2u, out_.Count(SARVO_CLIENT_OUT_EVENT_REMOTE_SOURCE_ADDED));
    // The appLogic object outlives the test, so the entry is taken out again and cannot match a
    // source of a later test.
    LogicRemoveStaticWatchEntry(&appLogic, &watch);
}

TEST_F(LogicEndpoint, VideoWindowInputBecomesHostEvents)
{
    // One input serves every kind in the table. Its fields hold distinct values, including a
    // negative x and an action above 2, so that a swapped, truncated or unconverted field shows up
    // in the blocks checked after the loop.
    AppVideoWindowInput input;
    memset(&input, 0, sizeof(input));
    input.action = 7;
    input.button = 1;
    input.clicks = 2;
    input.x = -5;
    input.y = 300;
    input.shift = 1;
    input.alt = 1;
    input.words[0] = 0x41;
    input.words[1] = 3;
    input.words[2] = 9;
    // Each row pairs an input kind with the exact events it must cause; an empty list means that
    // the input is dropped.
    struct Case
    {
        ZelUint32 kind;
        std::vector<ZelUint32> ids;
    } cases[] = {
        {2, {}},  // no share tile: nothing
        {3, {SARVO_CLIENT_OUT_EVENT_KEY_DOWN}},
        {4, {SARVO_CLIENT_OUT_EVENT_KEY_UP}},
        {5, {SARVO_CLIENT_OUT_EVENT_MOUSE_DOWN}},  // a double click off a share tile
        {6, {SARVO_CLIENT_OUT_EVENT_MOUSE_UP}},
        {7, {SARVO_CLIENT_OUT_EVENT_MOUSE_MOVE}},
        {8, {}},
        {9, {SARVO_CLIENT_OUT_EVENT_VIDEO_WINDOW_INPUT}},
    };
    const std::vector<ZelUint32> window = {2000, 2001, 2002, 2003, 2004, 2006, 2007};
    for (const Case &c : cases) {
        // The recorder keeps the events of earlier rows, so each row compares only what came after
        // this count. For kind 4 the count is 1, from the key down of kind 3, and the slice starts
        // at index 1.
        const size_t before = Sequence(window).size();
        // Neither a renderer nor a tile is passed, so kind 5 gives a plain button event although
        // clicks is 2.
        LogicOnVideoWindowInput(nullptr, c.kind, &input, nullptr, &appLogic);
        const std::vector<ZelUint32> all = Sequence(window);
        EXPECT_EQ(c.ids, std::vector<ZelUint32>(all.begin() + before, all.end())) << c.kind;
    }
    const OutEvent down = out_.WithId(SARVO_CLIENT_OUT_EVENT_KEY_DOWN).at(0);
    // The key code and the second input word, each as four little-endian bytes.
    EXPECT_EQ((std::vector<unsigned char>{0x41, 0, 0, 0, 3, 0, 0, 0}), down.block);
    const OutEvent up = out_.WithId(SARVO_CLIENT_OUT_EVENT_KEY_UP).at(0);
    // A key up carries the code only: its second word is zero although the input still holds 3
    // there.
    EXPECT_EQ((std::vector<unsigned char>{0x41, 0, 0, 0, 0, 0, 0, 0}), up.block);
    // The mouse record: the input from its button on, 32 bytes.
    const OutEvent mouse = out_.WithId(SARVO_CLIENT_OUT_EVENT_MOUSE_DOWN).at(0);
    ASSERT_EQ(32u, mouse.block.size());
    // The event mirrors the memory of the input from button on, so moving or resizing a field in
    // that part of the structure also changes what the host receives.
    EXPECT_EQ(0, memcmp(mouse.block.data(), &input.button, 32));
    // 2006: y, clicks, x, then the action with everything above 2 as 3.
    const OutEvent touch = out_.WithId(SARVO_CLIENT_OUT_EVENT_VIDEO_WINDOW_INPUT).at(0);
    ASSERT_EQ(16u, touch.block.size());
    EXPECT_EQ(300u, Word(touch.block, 0));
    EXPECT_EQ(2u, Word(touch.block, 4));
    // The coordinate travels as an unsigned word: -5 arrives as 4294967291, and a reader has to
    // take it as signed to get it back.
    EXPECT_EQ(static_cast<ZelUint32>(-5), Word(touch.block, 8));
    EXPECT_EQ(3u, Word(touch.block, 12));
}

// A double click on a share tile sets the share's video mode and reports
// it (2007) before the button (2002); a single click reports the button
// only.
TEST_F(LogicEndpoint, ADoubleClickOnAShareTileChangesItsMode)
{
    ASSERT_TRUE(CreateZelAppObj(&appLogic));
    ZelApp *app = AppLogicGetApp(&appLogic);
    Participant bob("Bob", "scxp:bob@example.com");
    Source share(bob, ZEL_CLIENT_MEDIA_TYPE_APPLICATION, 2);
    AppVideoWindowInput input;
    memset(&input, 0, sizeof(input));
    input.button = 1;
    input.clicks = 2;
    AppVideoWindowTile tile = {1, 2, &share.handle};
    LogicOnVideoWindowInput(&app->renderer, 5, &input, &tile, &appLogic);
    input.clicks = 1;
    LogicOnVideoWindowInput(&app->renderer, 5, &input, &tile, &appLogic);
    // Sequence gives the events in the order they were sent, not in the order of the ids asked
    // for. The double click accounts for 2007 and the first 2002, the single click for the last
    // 2002.
    EXPECT_EQ((std::vector<ZelUint32>{2007, 2002, 2002}), Sequence({2002, 2007}));
    EXPECT_EQ(4u, Word(out_.WithId(SARVO_CLIENT_OUT_EVENT_VIDEO_MODE_CHANGED).at(0).block, 0));
    // The application object goes while share and bob are still alive, since locals are destroyed
    // only at the end of the scope. The renderer therefore never outlasts the source it was
    // handed.
    DestroyZelAppObj(&appLogic);
}

TEST_F(LogicEndpoint, ParticipantCountsAreSentOnlyWhileJoined)
{
    ASSERT_TRUE(CreateZelAppObj(&appLogic));
    ZelApp *app = AppLogicGetApp(&appLogic);
    // The call state is not joined yet, so the change is dropped.
    LogicOnParticipantsChanged(&app->renderer, &appLogic);
    EXPECT_EQ(0u, out_.Count(SARVO_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED));
    // Joined, but the conference's activation not yet sent: kept for it.
    appLogic.callState.store(APP_STATE_JOINED);
    // Being joined is not enough: the flag is the second condition, and each of the two is shown
    // to hold the count back before both are met.
    LogicSetConferenceActiveReportedForTest(ZEL_FALSE);
    LogicOnParticipantsChanged(&app->renderer, &appLogic);
    EXPECT_EQ(0u, out_.Count(SARVO_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED));
    LogicSetConferenceActiveReportedForTest(ZEL_TRUE);
    LogicOnParticipantsChanged(&app->renderer, &appLogic);
    // State and flag are put back before the checks, since both would otherwise carry over into
    // whatever runs next.
    appLogic.callState.store(APP_STATE_IDLE);
    LogicSetConferenceActiveReportedForTest(ZEL_FALSE);
    // The last call alone sends both events, 200600 ahead of 1202. The sequence covers the earlier
    // calls too, so they sent neither.
    EXPECT_EQ((std::vector<ZelUint32>{200600, 1202}), Sequence({200600, 1202}));
    // No participant was made in this test, so the count sent is zero.
    for (const OutEvent &e : out_.WithId(SARVO_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED)) EXPECT_EQ(0u, Word(e.block, 0));
    DestroyZelAppObj(&appLogic);
}

// Callback events reach their handlers on the event thread by id; an id
// outside the table is logged as unhandled.
TEST_F(LogicEndpoint, CallbackEventsAreDispatchedById)
{
    ASSERT_TRUE(AppLogicOnCallbackEvent(APP_CALLBACKEVENT_NWTWORK_INTERFACE_MANAGER, nullptr, 0, &appLogic));
    // Posting succeeds for an unknown id as well: the id is looked up only when the event thread
    // takes the event, which is why the outcome is read from the log after Settle.
    ASSERT_TRUE(AppLogicOnCallbackEvent(7, nullptr, 0, &appLogic));
    Settle();
    EXPECT_EQ(1u, log_->Count("Received APP_CALLBACKEVENT_NWTWORK_INTERFACE_MANAGER"));
    EXPECT_EQ(1u, log_->Count("Got an unhandled AppCallbackEvent!"));
}

// The three variants build the participant over the stacks they name and
// their release leaves only the framework's transports; a secure variant
// asked for without encryption builds the plain one.
TEST_F(LogicEndpoint, EachVariantBuildsItsStacksAndReleasesThem)
{
    // Looks up what the default transport manager holds under a name at the moment of the call;
    // null means that nothing is registered.
    auto registered = [](const char *name) {
        return ZelTransportManagerGetTransport(ZelTransportManagerGetDefault(), name);
    };
    // Lives until the end of the test, so the proxied case finds it listening on the port read
    // below.
    zelsarvotest::ProxyServer proxy;
    ASSERT_TRUE(proxy.ok()) << proxy.Output();
    const std::string proxyPort = std::to_string(proxy.port());
    // All four cases share this one application object, so anything a release left behind would
    // show in the next case.
    ASSERT_TRUE(CreateZelAppObj(&appLogic));
    ZelApp *app = AppLogicGetApp(&appLogic);
    AppLogicConnectivity *connectivity = AppLogicGetConnectivity(&appLogic);
    ZelUint32 count = 0;
    ASSERT_TRUE(LogicGetAllValidNetworkInferfaceAddresses(&appLogic, &count, appLogic.allocator,
                                                          connectivity->addresses));
    connectivity->count = count;
    // The third row asks for the secure variant with encryption off and expects neither TLS nor
    // SRTP, which is the fallback to the plain build.
    const struct
    {
        const char *name;
        ZelUint8 encryption;
        int variant;  // 0 plain, 1 secure, 2 proxied
        bool tls, srtp, viaProxy;
    } cases[] = {
        {"plain", 0, 0, false, false, false},
        {"secure", 1, 1, true, true, false},
        {"secure without encryption", 0, 1, false, false, false},
        {"proxied", 0, 2, false, false, true},
    };
    for (const auto &c : cases) {
        // Set before the build, because the secure variant decides by it whether to build its
        // secure stacks.
        app->encryptionNeeded = c.encryption;
        ZelBool built = ZEL_FALSE;
        if (c.variant == 0) built = CreateLocalParticipant(&appLogic, "Alice", "alice", 50000, 50100);
        if (c.variant == 1) built = CreateSecureLocalParticipant("Alice", &appLogic, "alice", 50000, 50100);
        if (c.variant == 2)
            built = CreateLocalParticipantProxied("Alice", proxyPort.c_str(), "", &appLogic, "alice", 50000, 50100,
                                                  "127.0.0.1", "", "", "");
        // The text is put together only on failure. The patterns leave out the first letter so
        // that "Error" and "error", "Failed" and "failed" all match.
        ASSERT_TRUE(built) << c.name << [&] {
            std::string text;
            for (const std::string &line : log_->Lines())
                if (line.find("rror") != std::string::npos || line.find("ail") != std::string::npos) text += line + "\n";
            return text;
        }();
        EXPECT_NE(app->participant, nullptr) << c.name;
        EXPECT_EQ(c.tls, registered("TLS") != nullptr) << c.name;
        EXPECT_EQ(c.srtp, app->srtpFactoryBuilt != 0) << c.name;
        EXPECT_EQ(c.viaProxy, connectivity->viaSarvoProxy.load() != 0) << c.name;
        // Stays zero in the proxied case too: the web proxy and the Sarvo proxy are tracked by
        // separate flags.
        EXPECT_EQ(0, app->viaWebProxy) << c.name;
        // While the participant exists, "UDP" names a transport other than the framework's own;
        // the release below must put the framework's back under that name.
        EXPECT_NE(registered("UDP"), ZelAppGetUdpTransport()) << c.name;
        DestroyZelAppParticipant(&appLogic);
        EXPECT_EQ(app->participant, nullptr) << c.name;
        EXPECT_EQ(0, app->srtpFactoryBuilt) << c.name;
        EXPECT_EQ(registered("TCP"), ZelAppGetTcpTransport()) << c.name;
        EXPECT_EQ(registered("UDP"), ZelAppGetUdpTransport()) << c.name;
        EXPECT_EQ(registered("TLS"), nullptr) << c.name;
        EXPECT_EQ(0, connectivity->viaSarvoProxy.load()) << c.name;
    }
    // Only the third case logs this line and only the second logs the next one, so a count of one
    // also shows that the other cases took different paths.
    EXPECT_EQ(1u, log_->Count("CreateSecureLocalParticipant() called when no encryption is needed!"));
    EXPECT_EQ(1u, log_->Count("Using secured RTP for media transport"));
    DestroyZelAppObj(&appLogic);
}

}  // namespace

// The capturer's new H.264 encoder is retuned with its own configuration
// marked as tuned by the logic: outside a room system at most two spatial
// layers are kept, a room system keeps all it has.
TEST_F(LogicEndpoint, EncoderCallbackKeepsAtMostTwoLayersOutsideARoomSystem)
{
    ASSERT_TRUE(CreateZelAppObj(&appLogic));
    // Outside a room system the result is the smaller of the layer count and 2: 3 becomes 2, while
    // 2 and 1 stay. The rows with a window share show that sharing changes neither rule.
    const struct
    {
        ZelUint8 roomSystem;
        ZelBool windowShare;
        ZelUint32 layersBefore;
        ZelUint32 layersAfter;
    } cases[] = {
        {0, ZEL_FALSE, 3, 2},
        {0, ZEL_TRUE, 3, 2},
        {0, ZEL_FALSE, 2, 2},
        {0, ZEL_FALSE, 1, 1},
        {1, ZEL_FALSE, 3, 3},
        {1, ZEL_TRUE, 3, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "room " << int(c.roomSystem) << " share " << c.windowShare << " layers "
                                        << c.layersBefore);
        ZelSource source;
        ZelSourceConstruct(&source, 0, 5, ZelAllocatorGetDefault());
        ZelMedia media;
        ZelMediaConstruct(&media, 96, "H264-SVC", ZelAllocatorGetDefault());
        media.clockRate = 90000;
        ZelCodecInstanceHead *head =
            ZelH264SvcEncoderPlugInGetOps()->create(&source, &media, nullptr, 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, head);
        ZelH264SvcEncoderPlugIn *plugIn = ZelAppCapturerSvcEncoder(head);
        ASSERT_NE(nullptr, plugIn);
        ZelH264EncCfg cfg;
        ZelH264EncSLyrCfg layer;
        ZelH264EncoderGetEncCfg(&plugIn->encoder, &cfg);
        ASSERT_EQ(1u, ZelH264EncoderGetSLyrCfgs(&plugIn->encoder, &layer, 1));
        // Gives the encoder a recognisable size, so that the checks below can tell its own
        // configuration, kept and retuned, from a fresh one.
        ZelH264EncCfgSetSize(&cfg, 640, 360);
        // The list ends at its first null, and the one layer read above is repeated to reach the
        // count. With 3 layers it is layer, layer, layer, null, which is why it needs four slots.
        const ZelH264EncSLyrCfg *list[4] = {&layer, c.layersBefore > 1 ? &layer : nullptr,
                                            c.layersBefore > 2 ? &layer : nullptr, nullptr};
        ASSERT_TRUE(ZelH264SvcEncoderPlugInSetParamsLayers(plugIn, &cfg, list));
        // Makes sure that the encoder really starts with the row's count; otherwise a result of 2
        // would not prove that a third layer was dropped.
        ASSERT_EQ(c.layersBefore, ZelH264EncoderGetNumSpatialLayers(&plugIn->encoder));

        appLogic.roomSystem = c.roomSystem;
        EncoderCallback(head, c.windowShare, &appLogic);
        // Reset right after the callback and before the checks, as a failing ASSERT leaves the
        // test at once and would keep the room setting in the shared object.
        appLogic.roomSystem = 0;
        EXPECT_EQ(c.layersAfter, ZelH264EncoderGetNumSpatialLayers(&plugIn->encoder));
        ZelH264EncCfg after;
        ASSERT_EQ(0u, ZelH264EncoderGetEncCfg(&plugIn->encoder, &after));
        // The flag is the mark that the logic has tuned this configuration.
        EXPECT_EQ(1u, ZelH264EncCfgGetModeFlag(&after));
        EXPECT_EQ(640u, after.width);
        EXPECT_EQ(360u, after.height);
        // The application state must not keep a pointer to the encoder that the next line
        // destroys.
        AppLogicGetAppState(&appLogic)->cameraEncoder.store(nullptr);
        // The encoder was created over the media and the source, so it goes first, and they follow
        // in the reverse order of their construction.
        ZelH264SvcEncoderPlugInGetOps()->destroy(head);
        ZelMediaDestruct(&media);
        ZelSourceDestruct(&source);
    }
    // Lets the event thread finish whatever the callbacks queued before the fixture is torn down.
    Settle();
}
