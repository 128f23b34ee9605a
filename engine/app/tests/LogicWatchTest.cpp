// Video watches through the running logic: the host's watch events reach the
// application object's renderer (attached to the renderer's call fake, whose
// roster holds the remote participants), and the renderer's watched frames
// come back as OUT 2811 and 2812 in the format the host asked for.
#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <libyuv.h>

#include "ApiTestSupport.h"
#include "AppLogicAppObject.h"
#include "AppLogicCommands.h"
#include "AppLogicEvents.h"
#include "AppLogicWatch.h"
#include "ZelCallFake.h"
#include "ZelCoreTestSupport.h"
#include "ZelUi.h"
#include "ZelVideo.h"
#include "ZelVideoFrame.h"
#include "ZelYuv420Image.h"

namespace {

// Frame size shared by most pictures here. In I420 it takes 320 * 240 * 3 / 2 = 115200 bytes and
// in the four-byte formats 320 * 240 * 4 = 307200, the data sizes the tests expect.
constexpr ZelUint32 kWidth = 320, kHeight = 240;

// Owns a participant handle built from a URI, with the fixed display name "Remote". Tests declare
// it before the sources that name it as owner, so reverse destruction ends the sources first.
struct Remote
{
    ZelRemoteParticipant handle{};
    explicit Remote(const char *uri)
    {
        ZelString name;
        ZelUri u;
        ZelStringConstructCStr(&name, "Remote", ZelAllocatorGetDefault());
        ZelUriConstructCStr(&u, uri, ZelAllocatorGetDefault());
        // EXPECT rather than ASSERT: a fatal gtest assertion returns from the function, which a
        // constructor does not allow.
        EXPECT_NE(ZelRemoteParticipantCreate(&handle, &name, &u, nullptr, nullptr, nullptr, ZelAllocatorGetDefault()),
                  nullptr);
        ZelUriDestruct(&u);
        ZelStringDestruct(&name);
    }
    ~Remote() { ZelRemoteParticipantDestruct(&handle); }
};

// Owns a source handle of one participant. The type numbers are those of the engine's sources, not
// of the watch record: here 0 is the camera and 2 a share, while a watch record and a sent frame
// block call a share 1.
struct RemoteSource
{
    ZelRemoteSource handle{};
    RemoteSource(const Remote &owner, ZelUint32 type, ZelUint32 id)
    {
        ZelSource d;
        ZelSourceConstruct(&d, type, id, ZelAllocatorGetDefault());
        EXPECT_NE(ZelRemoteSourceCreate(&handle, &d, &owner.handle, ZelAllocatorGetDefault()), nullptr);
        ZelSourceDestruct(&d);
    }
    ~RemoteSource() { ZelRemoteSourceDestruct(&handle); }
};

// Builds the host's watch record. The tag comes back in each frame block of that watch, so tests
// pass different tags to tell which request is in force; the fixed rate of 15 shows up in the
// start message.
SarvoClientInEventWatchVideoSource Watch(const std::string &uri, ZelUint32 type = 0, ZelUint32 tag = 0,
                                         ZelUint32 width = 320, ZelUint32 height = 240)
{
    SarvoClientInEventWatchVideoSource record;
    // The record travels as raw bytes, so the fields not set below have to be zero rather than
    // leftovers from the stack.
    memset(&record, 0, sizeof(record));
    // Cuts a URI that is too long for the field and still ends it with a NUL.
    snprintf(record.uri, sizeof(record.uri), "%s", uri.c_str());
    record.sourceType = type;
    record.width = width;
    record.height = height;
    record.frameRate = 15;
    record.tag = tag;
    return record;
}

// A picture of random planes in a "*420" frame, read from one packed I420
// buffer (with room for the rounded-up chroma of odd sides).
struct Picture
{
    // Declared before the image and the frame, so the buffer outlives both when the members are
    // destroyed.
    std::vector<ZelUint8> planes;
    ZelYuv420Image image;
    ZelVideoFrame frame;
    // Twice the pixel count plus 64 covers the rounded-up chroma even for tiny pictures: 7 x 5
    // needs 35 + 2 * 4 * 3 = 59 bytes and gets 134.
    explicit Picture(unsigned seed, ZelUint32 width = kWidth, ZelUint32 height = kHeight)
        : planes(2 * width * height + 64)
    {
        // The generator's sequence is fixed by the standard, so one seed gives the same picture on
        // each run.
        std::mt19937 random(seed);
        for (ZelUint8 &b : planes) b = static_cast<ZelUint8>(random());
        EXPECT_NE(ZelYuv420ImageConstructFromI420Buffer(&image, planes.data(), (ZelInt32)width, (ZelInt32)height,
                                                        ZelAllocatorGetDefault(), ZelAllocatorGetDefault()),
                  nullptr);
        EXPECT_NE(ZelVideoFrameConstruct(&frame, &image, 1, 1, 0, 0, ZelAllocatorGetDefault()), nullptr);
    }
    ~Picture()
    {
        // Reverse of construction: the frame was built over the image and goes first.
        ZelVideoFrameDestruct(&frame);
        ZelYuv420ImageDestruct(&image);
    }
};

// Fixture with a running logic and a call without a network. Host events go through Send, which
// returns after the event thread has handled them, so a test can check logs and renderer state
// directly. The application object comes either from MakeApp, owned by the test, or from
// CreateZelAppObj, owned by the logic; TearDown handles both.
class LogicWatch : public EngineFolders
{
  protected:
    void SetUp() override
    {
        EngineFolders::SetUp();
        ASSERT_TRUE(ZelVideoInitialize());
        ASSERT_TRUE(ZelUiInitialize());
        ASSERT_TRUE(Start(&out_));
        // Has to be in place before the first Send, which waits for this handler to count.
        ASSERT_TRUE(AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, kBarrierEvent, &OnBarrier));
        log_ = std::make_unique<LogRecorder>();
        // No call is really joined, so the local identifier is filled in by hand, under the lock
        // that guards it. Self-view frames carry it where remote frames carry the participant's
        // URI.
        ZelMutexLock(&appLogic.commandLock);
        snprintf(appLogic.participantId, sizeof(appLogic.participantId), "%s", "ep-7@127.0.0.1");
        ZelMutexUnlock(&appLogic.commandLock);
    }
    void TearDown() override
    {
        AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, kBarrierEvent, nullptr);
        // The call state set by Joined is taken back before the renderer is detached and
        // destroyed.
        appLogic.callState.store(APP_STATE_IDLE);
        if (app_ != nullptr) {
            // Withdrawn from the logic first, so that the event thread, which is still running, no
            // longer finds the object while its parts are taken down.
            appLogic.framework.store(nullptr);
            ZelAppRendererDetachParticipant(&app_->renderer);
            ZelAppRendererDestruct(&app_->renderer);
            // The renderer was constructed with a pointer to the monitor, so the monitor outlives
            // it.
            ZelResourceMonitorDestruct(&app_->resourceMonitor);
        } else if (ZelApp *app = AppLogicGetApp(&appLogic)) {
            // The call fake's participant goes before the object.
            ZelAppRendererDetachParticipant(&app->renderer);
            DestroyZelAppObj(&appLogic);
        }
        {
            // Lives just as long as the base class's teardown; the inner scope ends it before the
            // log and the libraries go.
            ClockPump pump;
            EngineFolders::TearDown();
        }
        log_.reset();
        // The user interface and video libraries are shut down in the reverse order of SetUp, once
        // the logic has stopped.
        ZelUiUninitialize();
        ZelVideoUninitialize();
    }

    // The application object as far as watches reach it: its renderer,
    // delivering watched frames to the logic; in a call when attached.
    ZelAppRenderer *MakeApp(bool inCall = true)
    {
        app_ = std::make_unique<ZelApp>();
        EXPECT_NE(ZelResourceMonitorConstruct(&app_->resourceMonitor), nullptr);
        const ZelAppRenderer2dLayoutOptions options = {16, 9, 30, 0, 1, 1, 1};
        ZelAppRenderer *r = ZelAppRendererConstruct(&app_->renderer, 0, 0, 0, &options, 16, 0, &app_->resourceMonitor,
                                                    "Me", nullptr, nullptr, &appLogic, ZEL_TRUE, ZEL_TRUE,
                                                    ZelAllocatorGetDefault());
        EXPECT_NE(r, nullptr);
        // Wires the renderer to the same function that several tests call directly, so both routes
        // end in the host's frame events.
        ZelAppRendererSetWatchedFrameCallback(r, &ReceivedWatchedSourceFrame);
        if (inCall) {
            EXPECT_TRUE(call_.Attach(r));
            Joined();
        }
        // Published last: the event thread reads this pointer, and must not find a renderer that
        // is still being built or attached.
        appLogic.framework.store(app_.get());
        return r;
    }

    // A participant with a camera source (id 5) joins the call.
    void Join(Remote &remote, RemoteSource *video)
    {
        // The fake keeps the callbacks the renderer registered on attaching; calling them here
        // plays the part of the call's own threads.
        ZelLocalParticipantCallbacks &slots = call_.participant.callbacks;
        {
            // Held for the roster change alone. The mutex is not recursive, so a callback that
            // asked the fake for its roster would deadlock if the lock were still held below.
            std::lock_guard<std::mutex> hold(call_.mutex);
            call_.roster.push_back(&remote.handle);
        }
        slots.participantAdded(&call_.participant, &remote.handle, nullptr);
        // With a null source the participant joins without a camera, which leaves a watch on it
        // waiting.
        if (video != nullptr) {
            // The participant gets its source before the renderer is told, so a lookup made from
            // the callback already finds it.
            ZelRemoteParticipantAddRemoteSource(remote.handle.impl, &video->handle);
            slots.sourceAdded(&call_.participant, &remote.handle, &video->handle, nullptr);
        }
    }
    void Leave(Remote &remote, RemoteSource *video)
    {
        ZelLocalParticipantCallbacks &slots = call_.participant.callbacks;
        // Mirror of Join: the source goes while its participant is still known to the renderer.
        if (video != nullptr) slots.sourceRemoved(&call_.participant, &remote.handle, &video->handle, nullptr);
        slots.participantRemoved(&call_.participant, &remote.handle, nullptr);
        // As the local participant does when one leaves: the source list is
        // emptied, which ends the participant's and its sources' references
        // to each other.
        ZelVector_ZelRemoteSource taken;
        ZelVector_ZelRemoteSourceConstructDefault(&taken, ZelAllocatorGetDefault());
        ZelRemoteParticipantTakeRemoteSources(remote.handle.impl, &taken);
        ZelVector_ZelRemoteSourceDestruct(&taken);
        std::lock_guard<std::mutex> hold(call_.mutex);
        // Empties the whole roster, not just this participant's entry, which fits tests where one
        // remote has joined.
        call_.roster.clear();
    }

    // Queues a host event and waits until the logic handled it: events are
    // handled in order, and the internal event queued behind it (33, which
    // does nothing of its own) is caught here. Not CANCEL: in a joined call
    // it leaves.
    void Send(ZelUint32 id, const void *block, ZelUint32 size)
    {
        // Read before anything is queued. If it were read afterwards, the barrier might already
        // have passed and the wait below would look for one more that does not come. With 4 passed
        // so far, the wait ends as soon as the count is 5.
        size_t before;
        {
            std::lock_guard<std::mutex> hold(barrierLock_);
            before = barrierPassed_;
        }
        // The size is the caller's, so a test can also send a record that is cut short.
        ASSERT_TRUE(SarvoClientSendEvent(id, const_cast<void *>(block), size));
        ASSERT_TRUE(AppLogicSendInternalEvent(kBarrierEvent, nullptr, 0, &appLogic));
        std::unique_lock<std::mutex> hold(barrierLock_);
        // The predicate covers both a barrier that passed before the wait began and a spurious
        // wake-up.
        barrierReached_.wait(hold, [&] { return barrierPassed_ > before; });
    }
    // Runs on the logic's event thread. The handler is a plain function without a fixture pointer,
    // which is why the lock, the condition and the counter are static. The counter therefore runs
    // on from test to test, and Send compares it with a snapshot instead of a fixed number.
    static void OnBarrier(AppLogic *, const void *, ZelUint32)
    {
        std::lock_guard<std::mutex> hold(barrierLock_);
        ++barrierPassed_;
        barrierReached_.notify_all();
    }
    static constexpr ZelUint32 kBarrierEvent = 33;
    static inline std::mutex barrierLock_;
    static inline std::condition_variable barrierReached_;
    static inline size_t barrierPassed_ = 0;
    // The call joined, as the join's end leaves it (no router here).
    void Joined() { appLogic.callState.store(APP_STATE_JOINED); }
    void Send(ZelUint32 id, const SarvoClientInEventWatchVideoSource &record) { Send(id, &record, sizeof(record)); }

    ZelUint32 StaticCount()
    {
        // The event thread changes the list under the same lock.
        ZelMutexLock(&appLogic.watches.lock);
        const ZelUint32 count = appLogic.watches.staticCount;
        ZelMutexUnlock(&appLogic.watches.lock);
        return count;
    }
    // Asks for a format by its four letters and returns the request's result, 0 when it was taken.
    // An unsupported code also gives 0 and leaves the format as it was. The answer is immediate,
    // so no barrier is needed.
    ZelUint32 SetFormat(const char *code)
    {
        ZelUint32 fourcc;
        // Copies the letters in memory order, so the first letter is the number's lowest byte on a
        // little-endian machine; the terminating NUL is left out.
        memcpy(&fourcc, code, 4);
        return SarvoClientSendRequest(SARVO_CLIENT_REQUEST_SET_WATCH_VIDEO_FRAME_FORMAT, &fourcc, sizeof(fourcc));
    }

    OutRecorder out_;
    // Held by pointer so that TearDown can end the recording at a chosen point, before the members
    // are destroyed.
    std::unique_ptr<LogRecorder> log_;
    // Stays null in a test that lets the logic build its own object; TearDown tells the two cases
    // apart by that.
    std::unique_ptr<ZelApp> app_;
    zeltest::CallFake call_;
};

// Reads a text field of a frame block up to its NUL, or up to size bytes when there is none. The
// URI field is read as 257 bytes from offset 0; the next word is at 260, the following multiple of
// four.
std::string Text(const std::vector<unsigned char> &block, size_t offset, size_t size)
{
    return std::string(reinterpret_cast<const char *>(block.data()) + offset,
                       strnlen(reinterpret_cast<const char *>(block.data()) + offset, size));
}

// An application object exists but the call state was not set to joined, so each request is turned
// away for the missing call and not for a missing renderer.
TEST_F(LogicWatch, WatchesNeedACall)
{
    MakeApp(false);
    const SarvoClientInEventWatchVideoSource record = Watch("scxp:bob@example.com");
    Send(SARVO_CLIENT_IN_EVENT_START_WATCH_VIDEO_SOURCE, record);
    Send(SARVO_CLIENT_IN_EVENT_RESTART_WATCH_VIDEO_SOURCE, record);
    Send(SARVO_CLIENT_IN_EVENT_STOP_WATCH_VIDEO_SOURCE, record);
    SarvoClientInEventDynamicWatchVideoSource dynamic = {};
    dynamic.count = 2;
    dynamic.entries[0] = {640, 360, 15};
    Send(SARVO_CLIENT_IN_EVENT_SET_DYNAMIC_WATCH_VIDEO_SOURCE, &dynamic, sizeof(dynamic));
    Send(SARVO_CLIENT_IN_EVENT_START_WATCH_SELF_VIEW, nullptr, 0);
    const ZelUint8 visible = 1;
    Send(SARVO_CLIENT_IN_EVENT_SET_RENDERER_VISIBLE, &visible, 1);

    // Start and restart share one refusal text, hence two; stop has its own.
    EXPECT_EQ(2u, log_->Count("Request to start static watch is not allowed when not active in a call"));
    EXPECT_EQ(1u, log_->Count("Request to stop static watch is not allowed when not active in a call"));
    EXPECT_EQ(1u, log_->Count("Request to start dynamic watch is not allowed when not active in a call"));
    EXPECT_EQ(1u, log_->Count("Self view watch is enabled. But the status is not ready for processing this request."));
    EXPECT_EQ(0u, log_->Count("Renderer visible status is changed to 1"));
    EXPECT_EQ(0u, StaticCount());
    // Set to 1 beforehand, so the zeros checked below must have been written by the call.
    ZelUint32 statics = 1, dynamics = 1;
    EXPECT_TRUE(LogicCanAddStaticWatch(&appLogic, &statics, &dynamics));
    EXPECT_EQ(0u, statics + dynamics);
    EXPECT_EQ(0u, app_->renderer.numShowParamsWatch);
    EXPECT_EQ(0u, app_->renderer.selfViewWatch);
    // Attached while the call is still joining or already leaving is not
    // yet active either.
    EXPECT_TRUE(call_.Attach(&app_->renderer));
    for (ZelUint32 state : {APP_STATE_JOINING, APP_STATE_LEAVING}) {
        appLogic.callState.store(state);
        Send(SARVO_CLIENT_IN_EVENT_START_WATCH_VIDEO_SOURCE, record);
    }
    // The two from before plus one for each of the two states.
    EXPECT_EQ(4u, log_->Count("Request to start static watch is not allowed when not active in a call"));
    EXPECT_EQ(0u, StaticCount());
    // The self-view wish is kept and applied once a call is active.
    Joined();
    LogicControlSelfViewWatch(&appLogic);
    EXPECT_EQ(1u, app_->renderer.selfViewWatch);
}

TEST_F(LogicWatch, ShortRecordsAreRefused)
{
    MakeApp();
    const SarvoClientInEventWatchVideoSource record = Watch("scxp:bob@example.com");
    // Four events with a 195-byte record and one visibility event without its byte make the five
    // refusals counted below.
    for (ZelUint32 id : {SARVO_CLIENT_IN_EVENT_START_WATCH_VIDEO_SOURCE, SARVO_CLIENT_IN_EVENT_STOP_WATCH_VIDEO_SOURCE,
                         SARVO_CLIENT_IN_EVENT_RESTART_WATCH_VIDEO_SOURCE,
                         SARVO_CLIENT_IN_EVENT_SET_DYNAMIC_WATCH_VIDEO_SOURCE})
        Send(id, &record, 195);
    Send(SARVO_CLIENT_IN_EVENT_SET_RENDERER_VISIBLE, nullptr, 0);
    EXPECT_EQ(5u, log_->Count("Parameter size is invalid!"));
    EXPECT_EQ(0u, StaticCount());
    // The size is checked before the watch is looked at: a short start does not get as far as
    // searching for its source.
    EXPECT_EQ(0u, log_->Count("Media source is not yet ready or added to start doing static watch"));
}

// Nobody has joined, so no watch here can start. Each accepted one is listed and waits, which lets
// the test follow the list alone.
TEST_F(LogicWatch, StaticWatchListKeepsSixteenCameraWatches)
{
    MakeApp();
    for (int i = 0; i < 16; ++i)
        Send(SARVO_CLIENT_IN_EVENT_START_WATCH_VIDEO_SOURCE, Watch("scxp:p" + std::to_string(i) + "@example.com"));
    EXPECT_EQ(16u, log_->Count("Media source is not yet ready or added to start doing static watch"));
    // A watch counts towards the limit from the moment it is listed, even while its source is
    // missing.
    EXPECT_EQ(16u, StaticCount());

    // The 17th is refused, a listed URI in other letters is not added twice,
    // and share watches are neither listed nor counted.
    Send(SARVO_CLIENT_IN_EVENT_START_WATCH_VIDEO_SOURCE, Watch("scxp:p16@example.com"));
    EXPECT_EQ(1u, log_->Count("Static watch addition is not allowed as there are 0 dynamic and 16 static watch and "
                              "allowed is 16"));
    EXPECT_FALSE(LogicIsInStaticWatchList(&appLogic, "scxp:p16@example.com", 0));
    // Frees one place, leaving 15. The duplicate and the share watch that follow would then have
    // room, so the unchanged count shows that neither is listed for its own reasons and not
    // because the list is full.
    Send(SARVO_CLIENT_IN_EVENT_STOP_WATCH_VIDEO_SOURCE, Watch("scxp:p15@example.com"));
    EXPECT_EQ(1u, log_->Count("Media source is not yet ready or added to stop doing static watch"));
    Send(SARVO_CLIENT_IN_EVENT_START_WATCH_VIDEO_SOURCE, Watch("SCXP:P3@EXAMPLE.COM"));
    EXPECT_EQ(1u, log_->Count("SCXP:P3@EXAMPLE.COM is already in static watch list"));
    Send(SARVO_CLIENT_IN_EVENT_START_WATCH_VIDEO_SOURCE, Watch("scxp:p3@example.com", 1));
    EXPECT_EQ(15u, StaticCount());
    EXPECT_FALSE(LogicIsInStaticWatchList(&appLogic, "scxp:p3@example.com", 1));

    // Restarting replaces the entry; a restart of an unlisted source says so.
    Send(SARVO_CLIENT_IN_EVENT_RESTART_WATCH_VIDEO_SOURCE, Watch("scxp:p3@example.com", 0, 9, 640, 360));
    EXPECT_EQ(1u, log_->Count("scxp:p3@example.com is already in static watch list, so will be updated"));
    // A share again, so the restart reports the missing entry and the count still stays at 15.
    Send(SARVO_CLIENT_IN_EVENT_RESTART_WATCH_VIDEO_SOURCE, Watch("scxp:p40@example.com", 1));
    EXPECT_EQ(1u, log_->Count("scxp:p40@example.com is not yet in static watch list"));
    EXPECT_EQ(15u, StaticCount());
    SarvoClientInEventWatchVideoSource entry;
    // Looked up in yet another spelling, the entry holds the values of the restart: tag 9 and
    // width 640 instead of 0 and 320.
    ASSERT_TRUE(LogicFindStaticWatchEntry(&appLogic, &entry, "Scxp:P3@example.com"));
    EXPECT_EQ(9u, entry.tag);
    EXPECT_EQ(640u, entry.width);
    EXPECT_FALSE(LogicFindStaticWatchEntry(&appLogic, &entry, "scxp:p15@example.com"));
}

// Static and dynamic watches share 16 places. Five static ones are listed first, so a request for
// 20 dynamic ones gets 16 - 5 = 11.
TEST_F(LogicWatch, DynamicWatchTakesWhatStaticWatchesLeave)
{
    ZelAppRenderer *r = MakeApp();
    for (int i = 0; i < 5; ++i)
        Send(SARVO_CLIENT_IN_EVENT_START_WATCH_VIDEO_SOURCE, Watch("scxp:s" + std::to_string(i) + "@example.com"));
    SarvoClientInEventDynamicWatchVideoSource request = {};
    request.count = 20;
    // Each entry has its own width, so a mix-up of entries would show: entry 10 is 1280 - 40 * 10
    // = 880 wide. Even entries leave the frame rate at 0.
    for (ZelUint32 i = 0; i < 16; ++i) request.entries[i] = {1280 - 40 * i, 720, i % 2 == 0 ? 0u : 15u};
    Send(SARVO_CLIENT_IN_EVENT_SET_DYNAMIC_WATCH_VIDEO_SOURCE, &request, sizeof(request));
    EXPECT_EQ(1u, log_->Count("Request to dynamic watch 20 participant is restricted to 11 due to portal "
                              "configuration and other static watch"));
    ASSERT_EQ(11u, r->numShowParamsWatch);
    for (ZelUint32 i = 0; i < 11; ++i) {
        EXPECT_EQ(6u, r->dynamicWatch[i].flags);
        EXPECT_EQ(1280 - 40 * i, r->dynamicWatch[i].width);
        // A rate of 0 becomes 30 in the renderer, while 15 is kept. The log line checked below
        // still prints the 0 that was asked for.
        EXPECT_EQ(i % 2 == 0 ? 30u : 15u, r->dynamicWatch[i].framesPerSec);
    }
    EXPECT_EQ(1u, log_->Count("Starting dynamic watch for participant 10 with resolution 880 x 720 and max "
                              "frame-rate 0"));
    // Sixteen dynamic watches leave no room for a static one.
    Send(SARVO_CLIENT_IN_EVENT_START_WATCH_VIDEO_SOURCE, Watch("scxp:late@example.com"));
    // The message names 16 dynamic watches although the renderer runs 11: it does not go by the
    // number granted.
    EXPECT_EQ(1u, log_->Count("Static watch addition is not allowed as there are 16 dynamic and 5 static watch and "
                              "allowed is 16"));

    // An entry without a size ends the list; a count of 0 ends the watch.
    request.count = 4;
    // Entries 0 and 1 are still whole, so two watches remain. Entry 3 has a size too but comes
    // after the gap and is not used.
    request.entries[2].height = 0;
    Send(SARVO_CLIENT_IN_EVENT_SET_DYNAMIC_WATCH_VIDEO_SOURCE, &request, sizeof(request));
    EXPECT_EQ(2u, r->numShowParamsWatch);
    request.count = 0;
    Send(SARVO_CLIENT_IN_EVENT_SET_DYNAMIC_WATCH_VIDEO_SOURCE, &request, sizeof(request));
    EXPECT_EQ(0u, r->numShowParamsWatch);
}

// Through the application object the logic builds: the renderer's
// source-added callback finds the waiting watch and the event thread starts
// it.
TEST_F(LogicWatch, WatchStartsWhenItsSourceArrives)
{
    // The logic owns this object and app_ stays null, so TearDown takes its second branch.
    ASSERT_TRUE(CreateZelAppObj(&appLogic));
    ZelAppRenderer *r = &AppLogicGetApp(&appLogic)->renderer;
    ASSERT_TRUE(call_.Attach(r));
    Joined();
    Remote bob("scxp:bob@example.com");
    RemoteSource video(bob, 0, 5);
    // Bob is in the call but has no camera yet, so the watch sent next is listed and has to wait.
    Join(bob, nullptr);
    // Scheme and host compare without letter case, in the list and in the
    // participant lookup alike.
    Send(SARVO_CLIENT_IN_EVENT_START_WATCH_VIDEO_SOURCE, Watch("SCXP:bob@Example.COM", 0, 77));
    EXPECT_EQ(1u, log_->Count("Media source is not yet ready or added to start doing static watch"));

    ZelRemoteParticipantAddRemoteSource(bob.handle.impl, &video.handle);
    call_.participant.callbacks.sourceAdded(&call_.participant, &bob.handle, &video.handle, nullptr);
    // Self view is not being watched, so this event changes nothing; it is sent for its barrier.
    // The source-added callback leaves the start of the watch to the event thread, and once Send
    // returns, that start has been handled and can be checked.
    Send(SARVO_CLIENT_IN_EVENT_STOP_WATCH_SELF_VIEW, nullptr, 0);
    EXPECT_EQ(1u, log_->Count("Remote Video source of scxp:bob@example.com being statically watched is added"));
    EXPECT_EQ(1u, log_->Count("Starting static watch on video source of participant SCXP:bob@Example.COM with "
                              "resolution 320 x 240 and frame-rate 15"));
    // The renderer's own record of the source. The checks below read it again after the restart
    // and the stop, all before Leave removes the source.
    auto *record = static_cast<ZelAppVideoSourceData *>(ZelRemoteSourceGetAppData(&video.handle));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(1u, record->staticWatch);
    // The cookie is the tag of the watch request, here 77.
    EXPECT_EQ(77u, record->watchCookie);

    // The object's renderer, started as the media start does, hands its
    // watched frames to the logic.
    ZelAppRendererStart(r);
    ASSERT_EQ(0u, SetFormat("I420"));
    Picture picture(8);
    // The frame is handed on within this call, so the recorded events can be read right after it.
    call_.participant.callbacks.frameReady(&call_.participant, &video.handle, &picture.frame.sample, nullptr);
    const auto frames = out_.WithId(SARVO_CLIENT_OUT_EVENT_VIDEO_FRAME_RECEIVED);
    ASSERT_EQ(1u, frames.size());
    // The block carries the participant's own URI, not the spelling the host used in its watch.
    EXPECT_EQ("scxp:bob@example.com", Text(frames[0].block, 0, 257));
    EXPECT_EQ(77u, Word(frames[0].block, 272));

    // A restart replaces the entry and the renderer's watch.
    Send(SARVO_CLIENT_IN_EVENT_RESTART_WATCH_VIDEO_SOURCE, Watch("scxp:bob@example.com", 0, 78, 640, 360));
    EXPECT_EQ(1u, StaticCount());
    EXPECT_EQ(78u, record->watchCookie);
    EXPECT_EQ(640u, record->watchWidth);
    EXPECT_EQ(360u, record->watchHeight);

    Send(SARVO_CLIENT_IN_EVENT_STOP_WATCH_VIDEO_SOURCE, Watch("scxp:bob@example.com"));
    EXPECT_EQ(1u, log_->Count("Stopping static watch on video source of participant scxp:bob@example.com"));
    EXPECT_EQ(0u, record->staticWatch);
    EXPECT_EQ(0u, StaticCount());
    Leave(bob, &video);
}

// The frame block: header fields and pixels, in each format, for a watched
// camera of a remote participant.
TEST_F(LogicWatch, WatchedFramesReachTheHostInTheChosenFormat)
{
    MakeApp();
    Remote bob("scxp:bob@example.com");
    RemoteSource video(bob, 0, 5);
    Join(bob, &video);
    SarvoClientInEventWatchVideoSource watch = Watch("scxp:bob@example.com", 0, 77);
    Send(SARVO_CLIENT_IN_EVENT_START_WATCH_VIDEO_SOURCE, watch);
    // A new picture on each run; the seed is put into the failure trace so that a failing picture
    // can be made again.
    const unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    Picture picture(seed);
    std::vector<ZelUint8> argb(kWidth * kHeight * 4);
    // Packed I420: 76800 bytes of luma, then 19200 of each chroma plane.
    const ZelUint8 *y = picture.planes.data(), *u = y + kWidth * kHeight, *v = u + kWidth * kHeight / 4;
    libyuv::I420ToARGB(y, kWidth, u, kWidth / 2, v, kWidth / 2, argb.data(), kWidth * 4, kWidth, kHeight);

    struct Case
    {
        const char *asked;
        const char *sent;
        ZelUint32 dataSize;
    };
    // YU12 is accepted as a request but its frames are labelled I420, with the same bytes. Sizes
    // are 320 * 240 * 3 / 2 and 320 * 240 * 4.
    const Case cases[] = {{"I420", "I420", 115200},
                          {"YU12", "I420", 115200},
                          {"ARGB", "ARGB", 307200},
                          {"BGRA", "BGRA", 307200}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.asked);
        ASSERT_EQ(0u, SetFormat(c.asked));
        const size_t before = out_.Count(SARVO_CLIENT_OUT_EVENT_VIDEO_FRAME_RECEIVED);
        // The watch asks for 15 frames a second, one every 66.7 ms. A step of 100 ms puts each
        // frame beyond that interval, so a limit at that rate does not drop it.
        ZelTimeVirtualClockAdvance(ZEL_TIME_NS_PER_MS * 100);
        call_.participant.callbacks.frameReady(&call_.participant, &video.handle, &picture.frame.sample, nullptr);
        const auto frames = out_.WithId(SARVO_CLIENT_OUT_EVENT_VIDEO_FRAME_RECEIVED);
        ASSERT_EQ(before + 1, frames.size());
        const std::vector<unsigned char> &block = frames.back().block;
        // Pixels start at offset 292 and four more bytes follow them, which gives 296 plus the
        // data. Before the pixels come the URI at 0, the kind at 260, the source id at 264, the
        // tag at 272, width and height at 276 and 280, the format's letters at 284 and the data
        // size at 288.
        ASSERT_EQ(296u + c.dataSize, block.size());
        EXPECT_EQ("scxp:bob@example.com", Text(block, 0, 257));
        EXPECT_EQ(0u, Word(block, 260));
        EXPECT_EQ(5u, Word(block, 264));
        EXPECT_EQ(77u, Word(block, 272));
        EXPECT_EQ(kWidth, Word(block, 276));
        EXPECT_EQ(kHeight, Word(block, 280));
        EXPECT_EQ(std::string(c.sent), std::string(reinterpret_cast<const char *>(&block[284]), 4));
        EXPECT_EQ(c.dataSize, Word(block, 288));
        // The picture is I420 already, so these bytes must arrive unchanged and need no tolerance.
        if (c.dataSize == 115200) {
            EXPECT_TRUE(std::equal(picture.planes.begin(), picture.planes.begin() + c.dataSize, block.begin() + 292));
            continue;
        }
        // The engine's ARGB is A, R, G, B in memory and its BGRA is B, G, R,
        // A, libyuv's ARGB B, G, R, A; the kernels' fixed-point steps round
        // apart from libyuv's by up to 3 per channel, as their own tests
        // hold them.
        const bool reversed = std::string(c.sent) == "ARGB";
        int worst = 0;
        size_t opaque = 0;
        for (size_t p = 0; p < kWidth * kHeight; ++p) {
            const unsigned char *ours = &block[292 + 4 * p];
            const ZelUint8 *theirs = &argb[4 * p];
            // Counts pixels whose alpha is 255 on both sides. Alpha is the first byte in the
            // engine's ARGB and the last in its BGRA.
            opaque += ours[reversed ? 0 : 3] == 255 && theirs[3] == 255;
            // Walks blue, green and red in libyuv's order. For the engine's ARGB the index is
            // mirrored: blue is byte 3, green 2 and red 1.
            for (int k = 0; k < 3; ++k)
                worst = std::max(worst, std::abs(ours[reversed ? 3 - k : k] - theirs[k]));
        }
        EXPECT_EQ(kWidth * kHeight, opaque);
        EXPECT_LE(worst, 3);
    }
    Leave(bob, &video);
}

TEST_F(LogicWatch, FormatRequestKeepsKnownCodes)
{
    struct Case
    {
        const char *asked;
        const char *kept;
    };
    // The order matters: NV12 comes right after I420, so the I420 read back shows that a refused
    // code leaves the earlier format in force. YU12 is kept under its own name, although frames
    // then say I420.
    const Case cases[] = {{"I420", "I420"}, {"NV12", "I420"}, {"YU12", "YU12"}, {"BGRA", "BGRA"}, {"ARGB", "ARGB"}};
    for (const Case &c : cases) {
        EXPECT_EQ(0u, SetFormat(c.asked));
        ZelUint32 kept = 0;
        EXPECT_EQ(0u, SarvoClientSendRequest(SARVO_CLIENT_REQUEST_GET_WATCH_VIDEO_FRAME_FORMAT, &kept, sizeof(kept)));
        EXPECT_EQ(std::string(c.kept), std::string(reinterpret_cast<const char *>(&kept), 4)) << c.asked;
    }
    // The message prints the code as a number: N, V, 1, 2 are the bytes 4E 56 31 32, read with the
    // lowest first as 0x3231564E = 842094158.
    EXPECT_EQ(1u, log_->Count("Received request to change watch video format to 842094158 is ignored as it is not "
                              "supported"));
    // Two bytes cannot hold a code, and the request answers 2 instead of 0.
    ZelUint16 half = 0;
    EXPECT_EQ(2u, SarvoClientSendRequest(SARVO_CLIENT_REQUEST_SET_WATCH_VIDEO_FRAME_FORMAT, &half, sizeof(half)));
    // The loop ended on ARGB, which is also what the reset gives. Moving to I420 first makes the
    // reset visible.
    SetFormat("I420");
    LogicResetWatchVideoFormat(&appLogic);
    EXPECT_EQ(APP_LOGIC_FOURCC_ARGB, LogicGetWatchVideoFormat(&appLogic));
}

// Self view needs no remote participant. Its frames go out under the preview event, with the
// identifier from SetUp in the URI field. Start and stop are each sent twice to show that the
// repeat is just logged.
TEST_F(LogicWatch, SelfViewFramesCarryTheLocalIdentifier)
{
    ZelAppRenderer *r = MakeApp();
    Send(SARVO_CLIENT_IN_EVENT_START_WATCH_SELF_VIEW, nullptr, 0);
    Send(SARVO_CLIENT_IN_EVENT_START_WATCH_SELF_VIEW, nullptr, 0);
    EXPECT_EQ(1u, log_->Count("Started to watch self view"));
    EXPECT_EQ(1u, log_->Count("Already watching self view"));
    ASSERT_EQ(1u, r->selfViewWatch);
    ASSERT_EQ(0u, SetFormat("I420"));
    Picture picture(1);
    ZelAppRendererOnSelfViewFrame(r, &picture.frame);
    const auto frames = out_.WithId(SARVO_CLIENT_OUT_EVENT_PREVIEW_FRAME_RECEIVED);
    ASSERT_EQ(1u, frames.size());
    const std::vector<unsigned char> &block = frames[0].block;
    ASSERT_EQ(296u + 115200u, block.size());
    EXPECT_EQ("ep-7@127.0.0.1", Text(block, 0, 257));
    // Kind, source id and tag belong to a remote source's watch and are 0 here.
    for (size_t offset : {260, 264, 268, 272}) EXPECT_EQ(0u, Word(block, offset)) << offset;
    EXPECT_EQ(kWidth, Word(block, 276));

    Send(SARVO_CLIENT_IN_EVENT_STOP_WATCH_SELF_VIEW, nullptr, 0);
    Send(SARVO_CLIENT_IN_EVENT_STOP_WATCH_SELF_VIEW, nullptr, 0);
    EXPECT_EQ(1u, log_->Count("Stopped watching self view"));
    EXPECT_EQ(1u, log_->Count("Self-view is not being watched"));
    EXPECT_EQ(0u, r->selfViewWatch);
    const ZelUint8 visible = 0;
    Send(SARVO_CLIENT_IN_EVENT_SET_RENDERER_VISIBLE, &visible, 1);
    EXPECT_EQ(1u, log_->Count("Renderer visible status is changed to 0"));
    EXPECT_FALSE(ZelAppRendererIsVisible(r));
}

// Renderer threads deliver frames and look watches up while the host
// changes the format and the static list: every block is whole in the one
// format it names.
TEST_F(LogicWatch, FramesMeetFormatAndListChanges)
{
    ZelAppRenderer *r = MakeApp();
    Remote bob("scxp:bob@example.com");
    RemoteSource video(bob, 0, 5);
    Join(bob, &video);
    Picture picture(4);
    std::vector<std::thread> renderers;
    for (int t = 0; t < 2; ++t)
        renderers.emplace_back([&] {
            SarvoClientInEventWatchVideoSource entry;
            for (int i = 0; i < 60; ++i) {
                // Called directly, past the renderer's own watch state, so a frame goes out
                // whether or not the host has the watch listed at that moment. Every third frame
                // is a self view: 20 previews and 40 remote frames per thread.
                ReceivedWatchedSourceFrame(r, i % 3 == 0, &video.handle, &picture.frame, 77, &appLogic);
                LogicFindStaticWatchEntry(&appLogic, &entry, "SCXP:BOB@EXAMPLE.COM");
            }
        });
    // The host's side alternates format and list together: I420 with a start, then ARGB with a
    // stop, so the list moves between one entry and none.
    for (int i = 0; i < 20; ++i) {
        SetFormat(i % 2 == 0 ? "I420" : "ARGB");
        Send(i % 2 == 0 ? SARVO_CLIENT_IN_EVENT_START_WATCH_VIDEO_SOURCE
                        : SARVO_CLIENT_IN_EVENT_STOP_WATCH_VIDEO_SOURCE,
             Watch("scxp:bob@example.com", 0, 77));
    }
    // The threads use locals of this test, and the count below is final only after both have
    // ended.
    for (std::thread &t : renderers) t.join();
    size_t frames = 0;
    for (const OutEvent &e : out_.Events()) {
        if (e.id != SARVO_CLIENT_OUT_EVENT_VIDEO_FRAME_RECEIVED &&
            e.id != SARVO_CLIENT_OUT_EVENT_PREVIEW_FRAME_RECEIVED)
            continue;
        ++frames;
        // The size has to fit the format named in the same block. A format read twice during a
        // change could pair the letters I420 with 307200 bytes.
        const std::string code(reinterpret_cast<const char *>(&e.block.at(284)), 4);
        ASSERT_TRUE(code == "I420" || code == "ARGB") << code;
        EXPECT_EQ(296u + (code == "I420" ? 115200u : 307200u), e.block.size());
        EXPECT_EQ(e.block.size() - 296, Word(e.block, 288));
    }
    // Two threads with 60 frames each, none lost to the changes.
    EXPECT_EQ(120u, frames);
    Leave(bob, &video);
}

// Every allocation of the frame path failing in turn: the frame is dropped
// with nothing left allocated, until all succeed and the frame goes out.
TEST_F(LogicWatch, AllocationFailuresDropTheFrameAndLeaveNothing)
{
    zeltest::CountingAllocator counting;
    // A logic of its own, so that the counting allocator sees its requests and not those of the
    // running one. It is not started; the parts the frame path uses are set up by hand.
    auto logic = std::make_unique<AppLogic>();
    logic->allocator = counting.get();
    logic->eventCallback = &OutRecorder::Callback;
    logic->eventCallbackData = &out_;
    ZelMutexConstruct(&logic->commandLock);
    AppLogicWatchConstruct(logic.get());
    SetCurrentVideoWatchFormat(logic.get(), APP_LOGIC_FOURCC_I420);
    Remote bob("scxp:bob@example.com");
    RemoteSource video(bob, 0, 5);
    Picture picture(6);
    long failed = 0;
    // Fails the first request, then the second and so on, one per frame. If a frame takes three
    // allocations, n = 1 to 3 drop it and n = 4 lets it through, which ends the loop with failed
    // at 3.
    for (long n = 1; out_.Count(SARVO_CLIENT_OUT_EVENT_VIDEO_FRAME_RECEIVED) == 0; ++n) {
        // Keeps the loop finite in case no frame ever goes out.
        ASSERT_LT(n, 10);
        // The allocator counts requests over its whole life, so the target is relative to those
        // already made.
        counting.FailRequest(counting.requests() + n);
        ReceivedWatchedSourceFrame(nullptr, 0, &video.handle, &picture.frame, 1, logic.get());
        // Holds for the frame that succeeds as well: its block is released once the callback has
        // returned.
        EXPECT_EQ(0, counting.outstandingBlocks()) << n;
        failed = n - 1;
    }
    EXPECT_GE(failed, 2);
    // The first failure is reported by the allocation itself and the later ones by the URI's
    // conversion to text, so the two messages add up to the number of failed frames.
    EXPECT_EQ(1u, log_->Count("ZelAllocatorAllocate failed"));
    EXPECT_EQ(static_cast<size_t>(failed - 1), log_->Count("ZelUriToString failed"));
    EXPECT_EQ("scxp:bob@example.com", Text(out_.WithId(SARVO_CLIENT_OUT_EVENT_VIDEO_FRAME_RECEIVED)[0].block, 0, 257));
    AppLogicWatchDestruct(logic.get());
    ZelMutexDestruct(&logic->commandLock);
}

// Frames the host could not read whole are not sent: no picture, odd
// sides (in I420), sources that are neither video nor share.
TEST_F(LogicWatch, FramesWithoutAWholePictureAreDropped)
{
    ZelAppRenderer *r = MakeApp();
    ZelVideoFrame empty;
    ASSERT_NE(ZelVideoFrameConstructDefault(&empty, ZelAllocatorGetDefault()), nullptr);
    // A self-view frame needs no source, so it is the missing picture that stops this one.
    ReceivedWatchedSourceFrame(r, 1, nullptr, &empty, 0, &appLogic);
    ZelVideoFrameDestruct(&empty);

    Remote bob("scxp:bob@example.com");
    // Type 1 is refused as a media type; type 2 is a share and goes through further down.
    RemoteSource voice(bob, 1, 9), share(bob, 2, 4);
    Picture picture(2);
    ReceivedWatchedSourceFrame(r, 0, &voice.handle, &picture.frame, 3, &appLogic);
    EXPECT_EQ(1u, log_->Count("Bad media type in frame callback"));
    // Without the self-view flag a frame has to have a source; a null one is reported like a wrong
    // type.
    ReceivedWatchedSourceFrame(r, 0, nullptr, &picture.frame, 3, &appLogic);
    EXPECT_EQ(2u, log_->Count("Bad media type in frame callback"));
    EXPECT_EQ(0u, out_.Count(SARVO_CLIENT_OUT_EVENT_VIDEO_FRAME_RECEIVED));
    EXPECT_EQ(0u, out_.Count(SARVO_CLIENT_OUT_EVENT_PREVIEW_FRAME_RECEIVED));

    // A share's frame is kind 1; an odd-sided picture keeps its rounded-up
    // chroma and, in ARGB, zeros where no 2 x 2 block reaches.
    ReceivedWatchedSourceFrame(r, 0, &share.handle, &picture.frame, 3, &appLogic);
    Picture odd(3, 7, 5);
    ASSERT_EQ(0u, SetFormat("I420"));
    ReceivedWatchedSourceFrame(r, 0, &share.handle, &odd.frame, 3, &appLogic);
    ASSERT_EQ(0u, SetFormat("ARGB"));
    ReceivedWatchedSourceFrame(r, 0, &share.handle, &odd.frame, 3, &appLogic);
    const auto frames = out_.WithId(SARVO_CLIENT_OUT_EVENT_VIDEO_FRAME_RECEIVED);
    ASSERT_EQ(3u, frames.size());
    EXPECT_EQ(1u, Word(frames[0].block, 260));
    EXPECT_EQ(4u, Word(frames[0].block, 264));
    // Luma 7 * 5 = 35, and two chroma planes of 4 x 3 = 12 bytes each.
    EXPECT_EQ(296u + 35 + 2 * 4 * 3, frames[1].block.size());
    ASSERT_EQ(296u + 7 * 5 * 4, frames[2].block.size());
    for (size_t row = 0; row < 5; ++row)
        for (size_t column = 0; column < 7; ++column) {
            const unsigned char *pixel = &frames[2].block[292 + 4 * (row * 7 + column)];
            // Whole 2 x 2 blocks cover columns 0 to 5 and rows 0 to 3, so the last column and the
            // last row are left over. The byte checked below is alpha, which comes first in ARGB:
            // 255 where converted, 0 where not.
            const bool outside = row == 4 || column == 6;
            EXPECT_EQ(outside ? 0 : 255, pixel[0]) << row << "," << column;
        }
    // The four bytes after the pixels are zero, here at 292 + 140 = 432.
    EXPECT_EQ(0u, Word(frames[2].block, 292 + 7 * 5 * 4));
}

// An odd last column or row has chroma samples of its own: the I420 block
// holds (w + 1) / 2 x (h + 1) / 2 chroma planes right after the luma plane,
// every sample the picture's planes store, and converts as the add-on reads
// it (libyuv over the rounded-up strides) to what the planes show.
TEST_F(LogicWatch, OddSidedPicturesAreSentWithRoundedUpChroma)
{
    ZelAppRenderer *r = MakeApp();
    Remote bob("scxp:bob@example.com");
    RemoteSource share(bob, 2, 4);
    ASSERT_EQ(0u, SetFormat("I420"));
    struct Side
    {
        ZelUint32 width, height;
    };
    // Odd in both sides, in one side each, then tiny. For 641 x 361 the chroma planes are 321 x
    // 181, so the data is 231401 + 2 * 58101 = 347603 bytes; for 1 x 1 it is 3.
    const Side sides[] = {{641, 361}, {641, 360}, {640, 361}, {7, 5}, {1, 1}};
    size_t sent = 0;
    for (const Side &side : sides) {
        const ZelUint32 w = side.width, h = side.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        ZelYuv420Image image;
        ASSERT_NE(ZelYuv420ImageConstruct(&image, w, h, ZelAllocatorGetDefault(), ZelAllocatorGetDefault()), nullptr);
        // The planes as a packed I420 picture with rounded-up chroma.
        std::vector<ZelUint8> packed(w * h + 2 * cw * ch);
        // Seeded from the size, so each size gets its own picture and the same one on each run.
        std::mt19937 random(w * 1000 + h);
        for (ZelUint8 &b : packed) b = static_cast<ZelUint8>(random());
        const ZelImagePlaneRef *planes[3] = {&image.y, &image.u, &image.v};
        const ZelUint32 widths[3] = {w, cw, cw}, heights[3] = {h, ch, ch};
        // Runs through the packed bytes while the image's rows are reached by pitch, which may be
        // wider than the row. The copy has to go row by row, and padding must not turn up in the
        // block.
        size_t at = 0;
        for (int i = 0; i < 3; ++i)
            for (ZelUint32 row = 0; row < heights[i]; ++row, at += widths[i])
                memcpy(planes[i]->first + (size_t)row * planes[i]->plane->pitch, &packed[at], widths[i]);
        ZelVideoFrame frame;
        ASSERT_NE(ZelVideoFrameConstruct(&frame, &image, 1, 1, 0, 0, ZelAllocatorGetDefault()), nullptr);
        ReceivedWatchedSourceFrame(r, 0, &share.handle, &frame, 3, &appLogic);
        // The picture is gone before the block is checked, so the recorded event has to stand on
        // its own.
        ZelVideoFrameDestruct(&frame);
        ZelYuv420ImageDestruct(&image);

        const auto frames = out_.WithId(SARVO_CLIENT_OUT_EVENT_VIDEO_FRAME_RECEIVED);
        ASSERT_EQ(++sent, frames.size());
        const std::vector<unsigned char> &block = frames.back().block;
        ASSERT_EQ(296u + packed.size(), block.size());
        EXPECT_EQ(w, Word(block, 276));
        EXPECT_EQ(h, Word(block, 280));
        EXPECT_EQ(packed.size(), Word(block, 288));
        EXPECT_TRUE(std::equal(packed.begin(), packed.end(), block.begin() + 292));
        std::vector<ZelUint8> theirs(4 * w * h), ours(4 * w * h);
        const ZelUint8 *y = packed.data(), *u = y + w * h, *v = u + cw * ch;
        libyuv::I420ToARGB(y, w, u, cw, v, cw, theirs.data(), w * 4, w, h);
        // The planes are found from width and height alone, as a reader of the block has to do:
        // the first chroma plane starts w * h bytes after the luma and the second cw * ch bytes
        // later.
        const ZelUint8 *by = &block[292], *bu = by + w * h, *bv = bu + cw * ch;
        libyuv::I420ToARGB(by, w, bu, cw, bv, cw, ours.data(), w * 4, w, h);
        EXPECT_TRUE(ours == theirs);
    }
}

}  // namespace
