// The renderer object: construction, attachment, the scene's start and
// stop, the update cycle under concurrent requests, and the accessors.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include "ZelAppRendererRemotes.h"
#include "ZelAppRendererTestSupport.h"
#include "ZelLog.h"
#include "ZelLogFilter.h"
#include "win/Window.h"

namespace {

// Drives the renderer as its host, window, scene and call would, and checks the state it is left
// in. Call events go through the slots that attaching fills in the fake participant, as a rule
// participant first, then source, then selection, and are undone from the source back, because the
// renderer hangs its records on handles the test owns. Step observers, captured log lines,
// reference counts and outstanding allocations show what the accessors do not. Callbacks written
// without captures report through static variables, which a test resets before use.
TEST_F(ZelAppRendererTest, ZeroClientWidthMakesNoSceneAndEveryOperationStillWorks)
{
    // A width of 0 is enough to go without a scene, although the height of 720 is usable. The
    // window exists but stays hidden.
    ZelAppRenderer *r = Make(0, 720);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->scene, nullptr);
    EXPECT_EQ(r->selfNode, nullptr);
    EXPECT_FALSE(r->visible);
    EXPECT_FALSE(win::IsWindowVisible(static_cast<win::HWND>(r->window.hwnd)));

    // From here to the reset each call runs with a null scene and a null self node, so a function
    // that reaches for either without checking would crash here.
    ASSERT_TRUE(call_.Attach(r));
    ZelAppRendererStart(r);
    ZelAppRendererSetVisible(r, ZEL_FALSE);
    ZelAppRendererUpdate(r, ZEL_APP_RENDERER_UPDATE_ALL);
    ZelAppRendererSetMaxParticipants(r, 4);
    ZelAppRendererRenderNow(r);
    ZelAppRendererSetOrientation(r, 1);
    ZelAppRendererDefaultRenderingOff_(r, ZEL_TRUE);
    ZelAppRendererCheckResources(r);
    ZelAppRendererStop(r);
    ZelAppRendererReset(r);
    // Reset puts both limits back to -1, while the maximum of 4 set above survives it and is still
    // the last count requested from the call.
    EXPECT_EQ(r->decodeLimit, -1);
    EXPECT_EQ(r->viewableStreams, -1);
    EXPECT_EQ(ZelVector_ZelRemoteSourceSize(&r->sourceLists->layoutSources), 0u);
    EXPECT_EQ(ZelAppRendererGetUserMaxParticipants(r), 4u);
    EXPECT_EQ(call_.Requested().back(), 4u);
    EXPECT_TRUE(ZelAppRendererDetachParticipant(r));
    // The first detach already cleared the attachment, so a second one reports false and does
    // nothing harmful.
    EXPECT_FALSE(ZelAppRendererDetachParticipant(r));
}

TEST_F(ZelAppRendererTest, StoresTheParticipantCountsAsConstructionRules)
{
    struct Case
    {
        ZelUint32 maxParticipants;
        ZelInt32 preferred;
        ZelUint32 storedMax;
        ZelUint8 preferredAuto;
        ZelUint32 storedPreferred;
    };
    // A maximum of 20 is held to 16. A preferred count of -1 means automatic and is stored as 0
    // with the flag set, whereas an explicit 0 is stored as 0 with the flag clear, so the number
    // alone does not tell the two apart.
    const Case cases[] = {{20, -1, 16, 1, 0}, {16, 3, 16, 0, 3}, {4, 0, 4, 0, 0}};
    for (const Case &c : cases)
    {
        ZelAppRenderer *r = Make(0, 0, 0, c.maxParticipants, c.preferred);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->userMaxParticipants, c.storedMax) << c.maxParticipants;
        EXPECT_EQ(r->selectedCount, c.storedMax);
        EXPECT_EQ(r->maxTiles, c.storedMax);
        EXPECT_EQ(r->preferredAuto, c.preferredAuto);
        EXPECT_EQ(r->preferredParticipants, c.storedPreferred);
        EXPECT_EQ(r->showParams[5].preference, 26u);
        EXPECT_EQ(r->showParams[5].flags, ZEL_SHOW_PARAMETERS_PREFERENCE);
        EXPECT_EQ(r->minSourceBandwidth, 50000u);
        EXPECT_EQ(r->forceShowSend, 1);
        EXPECT_EQ(ZelAppRendererGetSpeakerVolume(r), 100u);
        EXPECT_EQ(ZelAppRendererGetSpeakerLevel(r), -100);
        // The volume is capped at 200, twice the initial 100, so 250 is stored as 200.
        ZelAppRendererSetSpeakerVolume(r, 250);
        EXPECT_EQ(ZelAppRendererGetSpeakerVolume(r), 200u);
        ZelAppRendererDestruct(r);
        // The renderer was destructed here, so the flag is cleared before the next pass builds
        // another in the same storage.
        made_ = false;
    }
}

TEST_F(ZelAppRendererTest, ASecondAttachIsRefusedAndChangesNothing)
{
    ZelAppRenderer *r = Make();
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(call_.Attach(r));
    EXPECT_EQ(call_.participant.renderer, r);
    EXPECT_NE(call_.participant.callbacks.participantAdded, nullptr);
    EXPECT_NE(call_.participant.callbacks.participantRemoved, nullptr);
    EXPECT_NE(call_.participant.callbacks.participantChanged, nullptr);
    EXPECT_NE(call_.participant.callbacks.decoderCreated, nullptr);
    // Exactly one entry: attaching sets the self view policy once.
    EXPECT_EQ(call_.selfViewPolicies, std::vector<ZelInt32>{2});

    // A second fake call with untouched slots. The refusal has to come before anything is written
    // to it, so both its renderer pointer and its slots must still be null.
    zeltest::CallFake other;
    EXPECT_FALSE(ZelAppRendererAttachLocalParticipant(r, &other.participant, nullptr));
    EXPECT_EQ(r->localParticipant, &call_.participant);
    EXPECT_EQ(other.participant.renderer, nullptr);
    EXPECT_EQ(other.participant.callbacks.participantAdded, nullptr);
}

TEST_F(ZelAppRendererTest, LogsTheInitialDecodeCapacityOfTheMonitorGiven)
{
    // Set before construction, because the rate is worked out and logged while the renderer is
    // being made; the listener is installed early for the same reason.
    monitor_.decodeCpuPercent = 40;
    zeltest::CapturingListener log;
    ZelAppRenderer *r = Make();
    ASSERT_NE(r, nullptr);
    // The division comes first, as in the value compared against, and its remainder is lost: a
    // maximum of 1000050 gives 10000 x 40 = 400000, where multiplying first would give 400020.
    const ZelUint32 rate = (ZelResourceMonitorGetMaxDecodePixelRate(&monitor_) / 100) * 40;
    EXPECT_EQ(r->cpuPixelRate, rate);
    char expected[400];
    // Splits rate / unit into a whole part and truncated hundredths. For a rate of 10368000 and a
    // unit of 6912000 that is 1 and 3456000 x 100 / 6912000 = 50, printed as 1.50. The product
    // needs 64 bits, as a remainder near 62208000 times 100 does not fit in 32.
    auto part = [rate](ZelUint32 unit, ZelUint32 *whole, ZelUint32 *hundredths) {
        *whole = rate / unit;
        *hundredths = (ZelUint32)((ZelUint64)(rate % unit) * 100 / unit);
    };
    ZelUint32 w[4], h[4];
    // The units are width x height x 30 frames: 640x360, 960x540, 1280x720 and 1920x1080.
    part(6912000, &w[0], &h[0]);
    part(15552000, &w[1], &h[1]);
    part(27648000, &w[2], &h[2]);
    part(62208000, &w[3], &h[3]);
    snprintf(expected, sizeof(expected),
             "Initial CPU based maximum video decoding is limited to %u.%02u 360p@30 = %u.%02u 540p@30 = %u.%02u "
             "720p@30 = %u.%02u 1080p@30 (%u pix/sec)",
             w[0], h[0], w[1], h[1], w[2], h[2], w[3], h[3], rate);
    auto lines = log.Find(ZEL_LOG_LEVEL_INFO, "Initial CPU based");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, expected);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_INFO, "Using ZelAppRendererTiles").size(), 1u);
}

TEST_F(ZelAppRendererTest, ManualRenderingNeverStartsOrStopsTheScene)
{
    ZelAppRenderer *r = Make(640, 360, ZEL_APP_RENDERER_MODE_MANUAL);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->scene, nullptr);
    ASSERT_NE(r->selfNode, nullptr);
    EXPECT_TRUE(r->visible);
    EXPECT_EQ(r->scene->render.threadState, ZEL_SCENE_THREAD_STOPPED);
    // With manual rendering the scene has no running thread and is drawn on request, which
    // renderNow marks.
    EXPECT_TRUE(r->scene->renderNow);
    ZelAppRendererStart(r);
    ZelAppRendererSetVisible(r, ZEL_TRUE);
    // Turning default rendering off and on again is a path that could start the thread on the way
    // back, so the state is checked after both calls.
    ZelAppRendererDefaultRenderingOff_(r, ZEL_TRUE);
    ZelAppRendererDefaultRenderingOff_(r, ZEL_FALSE);
    EXPECT_EQ(r->scene->render.threadState, ZEL_SCENE_THREAD_STOPPED);
    ZelAppRendererStop(r);
    ZelAppRendererSetVisible(r, ZEL_FALSE);
    ZelAppRendererStart(r);
    EXPECT_EQ(r->scene->render.threadState, ZEL_SCENE_THREAD_STOPPED);
}

// The host's video rectangle sizes the scene: crossed edges leave the size
// as it was, and a span wider than 32 bits is held, like the window, to the
// largest window the system gives.
TEST_F(ZelAppRendererTest, AHostsVideoRectangleGivesTheSceneASizeItCanLayOut)
{
    ZelAppRenderer *r = Make(640, 360, ZEL_APP_RENDERER_MODE_MANUAL);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->scene, nullptr);
    const ZelUint32 largestWidth = win::GetSystemMetrics(win::SM_CXMAXTRACK);
    const ZelUint32 largestHeight = win::GetSystemMetrics(win::SM_CYMAXTRACK);
    // The rows run on one scene, so a refused rectangle shows the size of the row before it: 330 -
    // 10 by 200 - 20 gives 320x180, and the next three rows must leave exactly that. They cover
    // crossed edges in x, crossed edges in y and a width of zero.
    struct Case
    {
        ZelRect rect;
        ZelUint32 width, height;
    } const cases[] = {
        {{10, 20, 330, 200}, 320, 180},
        {{0, 0, -1420000000, 360}, 320, 180},
        {{0, 0, 800, -5}, 320, 180},
        {{500, 500, 500, 700}, 320, 180},
        {{INT32_MIN, 0, INT32_MAX, 90}, largestWidth, 90},
        {{0, INT32_MIN, 160, INT32_MAX}, 160, largestHeight},
    };
    for (const Case &c : cases)
    {
        // The last two rows span INT32_MIN to INT32_MAX, a difference of 4294967295 that a signed
        // 32-bit subtraction cannot hold. Only the oversized side is bounded; the other keeps its
        // 90 or 160.
        ZelAppRendererSetVideoWindowPosition(r, &c.rect);
        EXPECT_EQ(r->scene->width, c.width) << c.rect.x0 << "," << c.rect.y0 << "," << c.rect.x1 << "," << c.rect.y1;
        EXPECT_EQ(r->scene->height, c.height) << c.rect.x0 << "," << c.rect.y0 << "," << c.rect.x1 << "," << c.rect.y1;
    }
}

// Counts the renderer's log lines that hold a text.
class RendererLogCount
{
public:
    // Keeps the pointer and not a copy, so the text must outlive the counter; the callers pass
    // literals. The listener stores this as its user data, so the object has to stay where it was
    // built.
    explicit RendererLogCount(const char *text) : text_(text)
    {
        ZelLogListenerConstruct(&listener_, &RendererLogCount::Record, this, ZelAllocatorGetDefault());
        ZelLogListenerApplyFilter(&listener_, "all@all", ZEL_FALSE);
        ZelLogAddListener(&listener_);
    }
    // Taken off the log before it is destructed, so the log is not left with a pointer to a dead
    // listener.
    ~RendererLogCount()
    {
        ZelLogRemoveListener(&listener_);
        ZelLogListenerDestruct(&listener_);
    }
    size_t Count() const { return count_.load(); }

private:
    static void Record(ZelLogListener *listener, const ZelLogRecord *record)
    {
        auto *self = static_cast<RendererLogCount *>(listener->userData);
        // A line counts once however often it holds the text.
        if (strstr(ZelLogRecordGetMessage(record), self->text_) != nullptr)
            ++self->count_;
    }
    const char *text_;
    ZelLogListener listener_;
    // Atomic, so a line recorded on one thread and a count read on another need no lock.
    std::atomic<size_t> count_{0};
};

// The window (and with it the GL surface, made at the window's client size)
// follows the host's rectangle up to the largest window the system gives,
// the screens' extent with a sizing frame: beyond it the rectangle's origin
// is kept, its extent held to that size, and the bound logged. Rectangles
// within it move the window exactly as asked.
TEST_F(ZelAppRendererTest, AHostsRectangleBeyondTheScreensGivesTheLargestWindowTheSystemGives)
{
    const ZelInt32 largestWidth = win::GetSystemMetrics(win::SM_CXMAXTRACK);
    const ZelInt32 largestHeight = win::GetSystemMetrics(win::SM_CYMAXTRACK);
    // The second row below expects 1280x720 to be placed unbounded and unlogged, which only holds
    // where the system allows windows larger than that.
    ASSERT_GT(largestWidth, 1280);
    ASSERT_GT(largestHeight, 720);
    {
        // At construction: a top-level window whose client area is the
        // host's size.
        RendererLogCount bounded("is larger than the screens allow");
        ZelAppRenderer *r = Make(200000, 150000, ZEL_APP_RENDERER_MODE_MANUAL);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->window.clientRect.x1 - r->window.clientRect.x0, largestWidth);
        EXPECT_EQ(r->window.clientRect.y1 - r->window.clientRect.y0, largestHeight);
        EXPECT_EQ(bounded.Count(), 1u);
        // r points at renderer_, so this destructs the renderer made above and frees the fixture's
        // storage for the next one.
        ZelAppRendererDestruct(&renderer_);
        made_ = false;
    }
    ZelAppRenderer *r = Make(640, 360, ZEL_APP_RENDERER_MODE_MANUAL);
    ASSERT_NE(r, nullptr);
    struct Case
    {
        ZelRect asked;
        ZelInt32 width, height;  // of the window afterwards
        // Lines expected from this one call. A rectangle exactly as large as the limit logs
        // nothing, and one pixel more in width logs once and is cut back.
        size_t logged;
    } const cases[] = {
        {{0, 0, 640, 360}, 640, 360, 0},
        {{10, 20, 1290, 740}, 1280, 720, 0},
        {{0, 0, largestWidth, largestHeight}, largestWidth, largestHeight, 0},
        {{0, 0, largestWidth + 1, 360}, largestWidth, 360, 1},
        {{5, 7, 100000, 100000}, largestWidth, largestHeight, 1},
        {{-3000, 0, 2000000000, 90}, largestWidth, 90, 1},
        {{0, -2000000000, 160, 2000000000}, 160, largestHeight, 1},
        {{INT32_MAX - 10, 0, INT32_MAX, 50}, 10, 50, 0},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(std::to_string(c.asked.x0) + "," + std::to_string(c.asked.y0) + "," +
                     std::to_string(c.asked.x1) + "," + std::to_string(c.asked.y1));
        // A fresh counter for each row, so the count belongs to this call alone.
        RendererLogCount bounded("is larger than the screens allow");
        ZelAppRendererSetVideoWindowPosition(r, &c.asked);
        // The origin is compared with the one asked for even where the size was bounded: the
        // window is made smaller, not moved.
        const ZelRect placed = r->window.windowRect;
        EXPECT_EQ(placed.x0, c.asked.x0);
        EXPECT_EQ(placed.y0, c.asked.y0);
        EXPECT_EQ(placed.x1 - placed.x0, c.width);
        EXPECT_EQ(placed.y1 - placed.y0, c.height);
        ASSERT_NE(r->scene, nullptr);
        EXPECT_EQ(r->scene->width, (ZelUint32)c.width);
        EXPECT_EQ(r->scene->height, (ZelUint32)c.height);
        EXPECT_EQ(bounded.Count(), c.logged);
    }
}

// Steps never overlap, and every step asked for runs after it was asked.
TEST_F(ZelAppRendererTest, ConcurrentUpdatesRunOneAtATimeAndLoseNoStep)
{
    ZelAppRenderer *r = Make();
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(call_.Attach(r));
    // Random by default and printed below, so that a failing run can be repeated by giving the
    // same seed in the environment. The thread schedule still varies.
    unsigned seed = std::random_device{}();
    if (const char *s = getenv("ZEL_APP_RENDERER_SEED"))
        seed = (unsigned)strtoul(s, nullptr, 10);
    printf("ZEL_APP_RENDERER_SEED=%u\n", seed);

    struct Shared
    {
        std::atomic<int> active{0};
        std::atomic<bool> overlap{false};
        // One counter stamps both requests and step starts, which puts them in a single order
        // across threads.
        std::atomic<ZelUint64> clock{0};
        std::mutex mutex;
        std::vector<std::pair<ZelUint32, ZelUint64>> steps;  // step, when it began
    } shared;
    ZelAppRendererSetStepObserver(
        r,
        [](ZelAppRenderer *, ZelUint32 step, ZelInt32 phase, void *c) {
            // Called with phase 0 when a step begins and with another phase when it ends.
            auto *s = static_cast<Shared *>(c);
            if (phase == 0)
            {
                // fetch_add returns the count before the addition, so anything but 0 means that
                // another step was still active.
                if (s->active.fetch_add(1) != 0)
                    s->overlap = true;
                const ZelUint64 at = ++s->clock;
                // The list is guarded separately, so that overlapping steps would be reported
                // through the flag instead of corrupting the vector.
                std::lock_guard<std::mutex> lock(s->mutex);
                s->steps.push_back({step, at});
            }
            else
                s->active.fetch_sub(1);
        },
        &shared);

    struct Request
    {
        ZelUint32 flags;
        ZelUint64 at;
    };
    // Sized before the threads start, and each thread appends only to its own entry, so the lists
    // need no lock.
    std::vector<std::vector<Request>> requests(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Each thread gets a sequence of its own that still follows from the one printed seed.
            std::mt19937 random(seed + (unsigned)t);
            for (int i = 0; i < 150; ++i)
            {
                // Keeps the bits 0x1, 0x8 and 0x10, the three steps checked below. The result can
                // be 0, a request that asks for none of them.
                const ZelUint32 flags = random() & 0x19u;
                // Stamped before the call. Taken afterwards, the stamp could be later than the
                // very run that served the request, and the check would fail wrongly.
                requests[t].push_back({flags, ++shared.clock});
                ZelAppRendererUpdate(r, flags);
            }
        });
    // The steps are read without the mutex below, which is sound only once the threads have
    // finished.
    for (std::thread &t : threads)
        t.join();
    EXPECT_FALSE(shared.overlap);
    for (const auto &list : requests)
        for (const Request &q : list)
            for (ZelUint32 bit : {0x1u, 0x8u, 0x10u})
            {
                if (!(q.flags & bit))
                    continue;
                bool ran = false;
                // A run counts only if it began after the request: asked at 41, a start at 40 does
                // not serve it and one at 45 does. One run may serve several requests, so the
                // number of runs is not compared.
                for (const auto &s : shared.steps)
                    ran = ran || (s.first == bit && s.second > q.at);
                EXPECT_TRUE(ran) << "step " << bit << " asked at " << q.at;
            }
}

TEST_F(ZelAppRendererTest, AnUpdateAskedInsideAStepRunsOnceMoreWithTheUnion)
{
    ZelAppRenderer *r = Make();
    ASSERT_NE(r, nullptr);
    struct Shared
    {
        std::vector<ZelUint32> steps;
        bool asked = false;
    } shared;
    ZelAppRendererSetStepObserver(
        r,
        [](ZelAppRenderer *self, ZelUint32 step, ZelInt32 phase, void *c) {
            auto *s = static_cast<Shared *>(c);
            if (phase != 0)
                return;
            s->steps.push_back(step);
            // Only the first step asks again. Asking in every step would queue new work without
            // end.
            if (!s->asked)
            {
                s->asked = true;
                // Both calls arrive while the update is running, so they are deferred and merged:
                // 0x8 and 0x11 give 0x19.
                ZelAppRendererUpdate(self, 0x8);
                ZelAppRendererUpdate(self, 0x11);
            }
        },
        &shared);
    zeltest::CapturingListener log;
    ZelAppRendererUpdate(r, 0x1);
    // The first 0x1 is the step asked for from outside. The merged 0x19 then runs as one further
    // round of 0x1, 0x8 and 0x10, not as a round for each request.
    EXPECT_EQ(shared.steps, (std::vector<ZelUint32>{0x1, 0x1, 0x8, 0x10}));
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_DEBUG, "Deferring update").size(), 2u);
    // The running mark and the queue must both be clear at the end, or later updates would be
    // deferred with nobody left to run them.
    EXPECT_FALSE(r->updateRunning);
    EXPECT_EQ(r->queuedUpdateFlags, 0u);
}

// Accessors ---------------------------------------------------------------------


TEST_F(ZelAppRendererTest, ParticipantAndSourceQueriesAndListGrowth)
{
    Participant nameless("", "scxp:a@example.com");
    ASSERT_NE(ZelRemoteParticipantGetName(&nameless.handle), nullptr);
    // An empty name is an empty string and not null, so callers can use it without a check.
    EXPECT_STREQ(ZelRemoteParticipantGetName(&nameless.handle), "");
    Source video(nameless, 0, 1), audio(nameless, 1, 2), share(nameless, 2, 3);
    EXPECT_FALSE(ZelRemoteSourceIsApplication(&video.handle));
    EXPECT_FALSE(ZelRemoteSourceIsApplication(&audio.handle));
    EXPECT_TRUE(ZelRemoteSourceIsApplication(&share.handle));
    EXPECT_EQ(ZelRemoteSourceGetParticipant(&share.handle)->impl, nameless.handle.impl);

    ZelRemoteSourceList sources;
    ASSERT_NE(ZelRemoteSourceListConstruct(&sources, ZelAllocatorGetDefault()), nullptr);
    std::vector<ZelUint32> capacities;
    for (int i = 0; i < 5; ++i)
    {
        ASSERT_TRUE(ZelVector_ZelRemoteSourcePushBack(sources.vector, &video.handle));
        // Capacity in entries, from the pointer difference. It begins at 2 and doubles when a push
        // finds the storage full, at the third and fifth entry.
        capacities.push_back((ZelUint32)(sources.vector->capacityEnd - sources.vector->begin));
    }
    EXPECT_EQ(capacities, (std::vector<ZelUint32>{2, 2, 4, 4, 8}));
    EXPECT_EQ(ZelRemoteSourceListGetSize(&sources), 5u);
    EXPECT_EQ(ZelRemoteSourceListAt(&sources, 4)->impl, video.handle.impl);
    // One reference for the test's handle and one for each of the five entries, although they name
    // the same source. Growing the storage twice must not have changed that count.
    EXPECT_EQ(video.handle.impl->refCount, 6);
    ZelRemoteSourceListDestruct(&sources);
    EXPECT_EQ(video.handle.impl->refCount, 1);

    ZelRemoteParticipantList participants;
    ASSERT_NE(ZelRemoteParticipantListConstruct(&participants, ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelVector_ZelRemoteParticipantPushBack(participants.vector, &nameless.handle));
    EXPECT_EQ(ZelRemoteParticipantListGetSize(&participants), 1u);
    EXPECT_EQ(ZelRemoteParticipantListAt(&participants, 0)->impl, nameless.handle.impl);
    ZelRemoteParticipantListDestruct(&participants);

    // Starts zeroed, so the assignment finds no earlier source in the target.
    ZelRemoteSource target{};
    ZelRemoteSourceAssign(&target, &share.handle);
    EXPECT_EQ(share.handle.impl->refCount, 2);
    ZelRemoteSourceDestruct(&target);

    ZelShowParameters p = {};
    ZelShowParametersSetPreference(&p, 7);
    ZelShowParametersSetPixelRate(&p, 100);
    ZelShowParametersSetBandwidth(&p, 200);
    // A tradeoff of 0 is a value like others: the setter still raises 0x200, and only the clear
    // call takes it off, leaving 0x19.
    ZelShowParametersSetTradeoff(&p, 0);
    EXPECT_EQ(p.flags, 0x1u | 0x8u | 0x10u | 0x200u);
    ZelShowParametersClearTradeoff(&p);
    ZelShowParameters copy;
    ZelShowParametersCopy(&copy, &p);
    EXPECT_EQ(copy.flags, 0x19u);
    EXPECT_EQ(copy.bandwidth, 200u);
}

TEST_F(ZelAppRendererTest, EventRecordsCarryWhatWindowEventsAndSceneControlsPutThere)
{
    ZelAppRenderer *r = Make(640, 360, ZEL_APP_RENDERER_MODE_MANUAL);
    ASSERT_NE(r, nullptr);
    struct Seen
    {
        ZelInt32 event;
        ZelUint8 kind, second, flag;
        ZelInt32 value, code;
        ZelRemoteSource *source;
    };
    // The callback has no captures and so cannot reach a local. The vector is cleared because it
    // outlives a single run of the test.
    static std::vector<Seen> seen;
    seen.clear();
    ZelAppRendererSetWindowEventCallback(
        r, [](ZelAppRenderer *, ZelInt32 event, const void *, const ZelAppRendererEvent *e, void *) {
            seen.push_back({event, ZelAppRendererEventGetKind(e), ZelAppRendererEventGetSecondByte(e),
                            ZelAppRendererEventGetFlag(e), ZelAppRendererEventGetValue(e),
                            ZelAppRendererEventGetCode(e), ZelAppRendererEventGetSource(e)});
        });
    ZelWindowMouseEvent mouse = {};
    mouse.action = 0;
    mouse.button = 1;
    // Calls the handler the renderer installed in its window, so no real input is needed.
    r->window.eventCallback(&r->window, ZEL_WINDOW_EVENT_BUTTON_DOWN, &mouse, r->window.eventUserData);
    r->window.eventCallback(&r->window, ZEL_WINDOW_EVENT_KEY_DOWN, nullptr, r->window.eventUserData);
    // Each row holds the control number, the flag passed in and the code expected in the event:
    // controls 0, 1, 2 and 3 become codes 4, 3, 5 and 6.
    const ZelInt32 controls[][3] = {{0, 1, 4}, {1, 0, 3}, {2, 1, 5}, {3, 1, 6}};
    for (const auto &c : controls)
        r->scene->eventCallback(r->scene->ownerData, c[0], nullptr, (ZelUint32)c[1]);
    r->scene->eventCallback(r->scene->ownerData, 7, nullptr, 1);
    // Seven calls were made but five events arrive: the key press and the control numbered 7 are
    // not passed on.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].event, ZEL_WINDOW_EVENT_BUTTON_DOWN);
    EXPECT_EQ(seen[0].kind, 1);
    EXPECT_EQ(seen[0].flag, 0);
    EXPECT_EQ(seen[0].code, 0);
    EXPECT_EQ(seen[0].source, nullptr);
    for (int i = 0; i < 4; ++i)
    {
        // Scene controls reach the host under event number 12, with the control told only by the
        // code.
        EXPECT_EQ(seen[1 + i].event, 12);
        EXPECT_EQ(seen[1 + i].kind, 0);
        EXPECT_EQ(seen[1 + i].second, 0);
        EXPECT_EQ(seen[1 + i].flag, controls[i][1]);
        EXPECT_EQ(seen[1 + i].code, controls[i][2]);
        EXPECT_EQ(seen[1 + i].source, nullptr);
    }
}

TEST_F(ZelAppRendererTest, ParticipantSlotsHangDataOnTheParticipantAndDropIt)
{
    ZelAppRenderer *r = Make(640, 360, ZEL_APP_RENDERER_MODE_MANUAL);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(call_.Attach(r));
    static int added = 0;
    static std::vector<bool> removedWithData;
    added = 0;
    removedWithData.clear();
    ZelAppRendererSetParticipantAddedCallback(r, [](ZelAppRenderer *, ZelRemoteParticipant *, void *) { added++; });
    // Notes whether the participant's data is still attached at the moment the host is told of the
    // removal.
    ZelAppRendererSetParticipantRemovedCallback(r, [](ZelAppRenderer *, ZelRemoteParticipant *p, void *) {
        removedWithData.push_back(ZelRemoteParticipantGetAppData(p) != nullptr);
    });
    Participant bob("Bob", "scxp:bob@example.com");
    call_.participant.callbacks.participantAdded(&call_.participant, &bob.handle, nullptr);
    auto *data = static_cast<ZelAppParticipantData *>(ZelRemoteParticipantGetAppData(&bob.handle));
    ASSERT_NE(data, nullptr);
    // 24 marks a participant that holds no selected position.
    EXPECT_EQ(data->position, 24);
    EXPECT_EQ(data->references, 1);
    ASSERT_NE(data->node, nullptr);
    EXPECT_STREQ(data->node->name, "Bob");
    EXPECT_EQ(added, 1);
    call_.participant.callbacks.participantRemoved(&call_.participant, &bob.handle, nullptr);
    // The host's callback runs before the data is dropped, so it can still use it; the next line
    // shows that the data is gone once the slot returns.
    EXPECT_EQ(removedWithData, std::vector<bool>{true});
    EXPECT_EQ(ZelRemoteParticipantGetAppData(&bob.handle), nullptr);
    zeltest::CapturingListener log;
    // A repeated removal finds no data. It logs that at debug level and still tells the host, this
    // time with nothing attached.
    call_.participant.callbacks.participantRemoved(&call_.participant, &bob.handle, nullptr);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_DEBUG, "ZelAppParticipantData is already NULL").size(), 1u);
    EXPECT_EQ(removedWithData, (std::vector<bool>{true, false}));
}

}  // namespace

namespace {

// Every allocation of a construction with a scene failed in turn: each
// failure leaves nothing behind, and the first full construction frees all
// it took when destructed.
TEST_F(ZelAppRendererTest, AFailedConstructionUndoesEveryStep)
{
    const ZelAppRenderer2dLayoutOptions options = {16, 9, 30, 0, 1, 1, 1};
    // Starts with the first allocation and moves the failure one further each pass. If a
    // construction makes 40 allocations, passes 1 to 40 fail and pass 41 succeeds and ends the
    // loop.
    for (long n = 1;; ++n)
    {
        zeltest::CountingAllocator counting;
        counting.FailRequest(n);
        // A local object, so the fixture's renderer_ and made_ are not involved and a failed
        // construction has nothing to destruct.
        ZelAppRenderer r;
        ZelAppRenderer *made = ZelAppRendererConstruct(&r, 320, 180, ZEL_APP_RENDERER_MODE_MANUAL, &options, 16, 0,
                                                       &monitor_, "Me", nullptr, nullptr, nullptr, ZEL_TRUE,
                                                       ZEL_TRUE, counting.get());
        if (made != nullptr)
        {
            // Guards against passing with hardly any allocation made through the counting
            // allocator, which would leave the failure paths untried.
            EXPECT_GT(n, 5);
            ZelAppRendererDestruct(&r);
            EXPECT_EQ(counting.outstandingBlocks(), 0);
            break;
        }
        EXPECT_EQ(counting.outstandingBlocks(), 0) << "failing allocation " << n;
        // Bounds the loop, should the construction fail for a reason other than the injected one.
        ASSERT_LT(n, 2000);
    }
}

}  // namespace

namespace {

TEST_F(ZelAppRendererTest, PreferredParticipantsSetTheScenesEmphasis)
{
    ZelAppRenderer *r = Make(640, 360, ZEL_APP_RENDERER_MODE_MANUAL);
    ASSERT_NE(r, nullptr);
    static int updates = 0;
    updates = 0;
    // Counts how often step 0x8 begins. Requests made in a loop are told apart by the running
    // total.
    ZelAppRendererSetStepObserver(
        r, [](ZelAppRenderer *, ZelUint32 step, ZelInt32 phase, void *) { updates += step == 0x8 && phase == 0; },
        nullptr);
    struct Case
    {
        ZelInt32 n;
        ZelUint8 automatic;
        ZelUint32 stored;
        ZelInt32 emphasized;
        int updates;
    };
    // The update counts are totals since the first row. Setting 3 twice updates once. Going to 0
    // removes the emphasis, shown as -1, and updates again; -1 then only switches to automatic,
    // with the stored 0 and the emphasis unchanged, so no update follows.
    const Case cases[] = {{3, 0, 3, 3, 1}, {3, 0, 3, 3, 1}, {0, 0, 0, -1, 2}, {-1, 1, 0, -1, 2}};
    for (const Case &c : cases)
    {
        ZelAppRendererSetNumPreferredParticipants(r, c.n);
        EXPECT_EQ(r->preferredAuto, c.automatic) << c.n;
        EXPECT_EQ(r->preferredParticipants, c.stored);
        EXPECT_EQ(r->scene->emphasized, c.emphasized);
        EXPECT_EQ(updates, c.updates);
    }
}

}  // namespace

namespace {

TEST_F(ZelAppRendererTest, DisplayNameOverridesRenameNowAndAtJoining)
{
    ZelAppRenderer *r = Make(640, 360, ZEL_APP_RENDERER_MODE_MANUAL);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(call_.Attach(r));
    Participant bob("Bob", "scxp:bob@example.com"), carol("Carol", "scxp:carol@example.com");
    // Both are on the roster, but only Bob has been reported as joined, so Carol has no data or
    // node yet.
    call_.roster = {&bob.handle, &carol.handle};
    call_.participant.callbacks.participantAdded(&call_.participant, &bob.handle, nullptr);

    ASSERT_TRUE(ZelAppRendererSetParticipantDisplayName(r, "scxp:bob@example.com", "Robert"));
    auto *data = static_cast<ZelAppParticipantData *>(ZelRemoteParticipantGetAppData(&bob.handle));
    ASSERT_NE(data, nullptr);
    EXPECT_STREQ(data->node->name, "Robert");
    // Succeeds for an address whose participant has not been reported; the name is kept and must
    // be in place as soon as Carol's node is made.
    ASSERT_TRUE(ZelAppRendererSetParticipantDisplayName(r, "scxp:carol@example.com", "Caro"));
    call_.participant.callbacks.participantAdded(&call_.participant, &carol.handle, nullptr);
    auto *carolData = static_cast<ZelAppParticipantData *>(ZelRemoteParticipantGetAppData(&carol.handle));
    ASSERT_NE(carolData, nullptr);
    EXPECT_STREQ(carolData->node->name, "Caro");

    EXPECT_TRUE(ZelAppRendererClearParticipantDisplayName(r, "scxp:bob@example.com"));
    // The participant's own name comes back at once on the node, without a new join.
    EXPECT_STREQ(data->node->name, "Bob");
    // The override was already taken out, so there is nothing left to clear and the call says so.
    EXPECT_FALSE(ZelAppRendererClearParticipantDisplayName(r, "scxp:bob@example.com"));
    call_.participant.callbacks.participantRemoved(&call_.participant, &bob.handle, nullptr);
    call_.participant.callbacks.participantRemoved(&call_.participant, &carol.handle, nullptr);
}

}  // namespace

namespace {

TEST_F(ZelAppRendererTest, VideoSourcesGetARecordAndBecomeTheParticipantsVideo)
{
    ZelAppRenderer *r = Make();
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(call_.Attach(r));
    static std::vector<ZelInt32> added, removed;
    added.clear();
    removed.clear();
    ZelAppRendererSetSourceAddedCallback(r, [](ZelAppRenderer *, ZelInt32 kind, ZelRemoteSource *, void *) -> ZelInt32 {
        added.push_back(kind);
        return 0;
    });
    ZelAppRendererSetSourceRemovedCallback(
        r, [](ZelAppRenderer *, ZelInt32 kind, ZelRemoteSource *, void *) { removed.push_back(kind); });
    ZelAppRendererSetSourceArrivingCallback(
        r, [](ZelAppRenderer *, ZelInt32, ZelRemoteSource *, void *) -> ZelUint8 { return 1; });
    Participant bob("Bob", "scxp:bob@example.com");
    call_.participant.callbacks.participantAdded(&call_.participant, &bob.handle, nullptr);
    Source first(bob, 0, 1), second(bob, 0, 2), voice(bob, 1, 3);
    // Both cameras are on the participant's list before they are reported. When one goes, the
    // renderer looks for another there.
    ZelRemoteParticipantAddRemoteSource(bob.handle.impl, &first.handle);
    ZelRemoteParticipantAddRemoteSource(bob.handle.impl, &second.handle);
    for (Source *s : {&first, &second, &voice})
        call_.participant.callbacks.sourceAdded(&call_.participant, &bob.handle, &s->handle, nullptr);
    EXPECT_EQ(added, (std::vector<ZelInt32>{0, 0, 1}));
    auto *record = static_cast<ZelAppVideoSourceData *>(ZelRemoteSourceGetAppData(&first.handle));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->mode, 1u);
    EXPECT_EQ(record->source.impl, first.handle.impl);
    // Audio gets no record; the request to show it goes out at once instead.
    EXPECT_EQ(ZelRemoteSourceGetAppData(&voice.handle), nullptr);
    ASSERT_EQ(call_.sourceShows.size(), 1u);  // the audio, asked at once
    EXPECT_EQ(call_.sourceShows[0].source, voice.handle.impl);
    auto *data = static_cast<ZelAppParticipantData *>(ZelRemoteParticipantGetAppData(&bob.handle));
    ASSERT_TRUE(data->hasVideo);
    // The first camera stays the participant's video; the arrival of the second does not replace
    // it.
    EXPECT_EQ(data->videoSource.impl, first.handle.impl);
    EXPECT_EQ(data->feccCapable, 1);

    // The first goes (the participant's list no longer has it): the
    // participant's video moves to the second.
    auto dropAll = [&] {
        ZelVector_ZelRemoteSource taken;
        ZelVector_ZelRemoteSourceConstructDefault(&taken, ZelAllocatorGetDefault());
        ZelRemoteParticipantTakeRemoteSources(bob.handle.impl, &taken);
        ZelVector_ZelRemoteSourceDestruct(&taken);
    };
    dropAll();
    // Must be back on the list before the removal is reported, or no replacement would be found
    // and the participant would be left without video.
    ZelRemoteParticipantAddRemoteSource(bob.handle.impl, &second.handle);
    call_.participant.callbacks.sourceRemoved(&call_.participant, &bob.handle, &first.handle, nullptr);
    EXPECT_EQ(ZelRemoteSourceGetAppData(&first.handle), nullptr);
    EXPECT_EQ(data->videoSource.impl, second.handle.impl);
    // Emptied first, so that the removal of the second camera finds no successor and hasVideo ends
    // up false.
    dropAll();
    for (Source *s : {&second, &voice})
        call_.participant.callbacks.sourceRemoved(&call_.participant, &bob.handle, &s->handle, nullptr);
    EXPECT_EQ(removed, (std::vector<ZelInt32>{0, 0, 1}));
    EXPECT_FALSE(data->hasVideo);
    call_.participant.callbacks.participantRemoved(&call_.participant, &bob.handle, nullptr);
    // Only the test's handle is left: the record, the participant's data and the list have all
    // given back their references.
    EXPECT_EQ(first.handle.impl->refCount, 1);
}

}  // namespace

namespace {

TEST_F(ZelAppRendererTest, SelectionGivesAndTakesTheSelectionTile)
{
    ZelAppRenderer *r = Make(640, 360, ZEL_APP_RENDERER_MODE_MANUAL);
    ASSERT_NE(r, nullptr);
    ZelAppRendererSetDecodeRate_(r, 55296000);
    ASSERT_EQ(r->participantLimit, 16);
    ASSERT_TRUE(call_.Attach(r));
    ZelLocalParticipantCallbacks &slots = call_.participant.callbacks;
    Participant bob("Bob", "scxp:bob@example.com");
    Source video(bob, 0, 1);
    JoinCall(&call_.participant, bob, video);
    auto *record = static_cast<ZelAppVideoSourceData *>(ZelRemoteSourceGetAppData(&video.handle));
    auto *data = static_cast<ZelAppParticipantData *>(ZelRemoteParticipantGetAppData(&bob.handle));
    ASSERT_NE(record, nullptr);
    zeltest::CapturingListener log;

    // Moves Bob between two positions as one change in a selection of the given total; 24 stands
    // for being outside it.
    auto change = [&](ZelInt32 from, ZelInt32 to, ZelUint32 total) {
        slots.selectedChanged(&call_.participant, &bob.handle, &from, &to, 1, total, nullptr);
    };
    change(24, 3, 4);
    ASSERT_NE(record->dynamicStream, nullptr);
    // The tile leads back to the record through ownerData, which is how a tile event finds its
    // source.
    EXPECT_EQ(record->dynamicStream->ownerData, record);
    EXPECT_EQ(r->selectedNodes[3], data->node);
    EXPECT_EQ(r->selectedParticipants[3].impl, bob.handle.impl);
    // The total of the whole selection, 4, and not the single change reported.
    EXPECT_EQ(r->selectedParticipantCount, 4u);
    EXPECT_EQ(data->position, 3);
    // 4294967295 is 0xFFFFFFFF, an update with all flags set.
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_DEBUG, "Calling Renderer update with 4294967295").size(), 1u);

    change(3, 24, 4);
    EXPECT_EQ(record->dynamicStream, nullptr);
    // Losing the tile must also end the dynamic watch, so the source is not treated as shown any
    // more.
    EXPECT_FALSE(record->inDynamicWatch);
    // The layout step counts the static sources, none here: the total moved.
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_DEBUG, "Calling Renderer update with 4294967295").size(), 2u);

    // An out-of-range position changes nothing.
    change(24, 40, 4);
    EXPECT_EQ(data->position, 24);
    EXPECT_EQ(record->dynamicStream, nullptr);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_WARNING, "Selection position 40 out of range ignored").size(), 1u);

    // A total falling from 5 to 3 clears positions 3 and 4.
    change(24, 4, 5);
    EXPECT_EQ(r->selectedParticipants[4].impl, bob.handle.impl);
    // A change with no participants, only a new total. Positions from the new total up to the old
    // one are cleared, so Bob leaves slot 4 without being named.
    slots.selectedChanged(&call_.participant, nullptr, nullptr, nullptr, 0, 3, nullptr);
    EXPECT_EQ(r->selectedParticipants[4].impl, nullptr);
    EXPECT_EQ(r->selectedNodes[4], nullptr);
    EXPECT_EQ(r->selectedParticipantCount, 3u);
    // Below the participant limit with an unchanged total: the lighter flags.
    slots.selectedChanged(&call_.participant, nullptr, nullptr, nullptr, 0, 0, nullptr);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_DEBUG, "Calling Renderer update with 27").size(), 1u);

    LeaveCall(&call_.participant, bob);
}

// The scene's update thread holds its update lock while it hands the
// renderer a batch of requests, and the renderer takes the lists' lock
// then. A selection change that takes a tile out waits for that lock: it
// must not hold the lists' lock meanwhile.
TEST_F(ZelAppRendererTest, ATileLeavingTheSelectionWaitsForTheSceneWithoutTheListsLock)
{
    ZelAppRenderer *r = Make(640, 360, ZEL_APP_RENDERER_MODE_MANUAL);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->scene, nullptr);
    ZelAppRendererSetDecodeRate_(r, 55296000);
    ASSERT_TRUE(call_.Attach(r));
    ZelLocalParticipantCallbacks &slots = call_.participant.callbacks;
    Participant bob("Bob", "scxp:bob@example.com");
    Source video(bob, 0, 1);
    JoinCall(&call_.participant, bob, video);
    auto *record = static_cast<ZelAppVideoSourceData *>(ZelRemoteSourceGetAppData(&video.handle));
    ASSERT_NE(record, nullptr);
    SelectOnly(&call_.participant, bob);
    // The tile has to exist, or the deselection below would have nothing to remove and would not
    // wait for the scene.
    ASSERT_NE(record->dynamicStream, nullptr);

    // This thread stands for the update thread in a hand-over.
    ZelTilesRequestQueueLockUpdate(&r->scene->requests);
    // Runs on its own thread because it is expected to block on the update lock held here. Its
    // positions are locals of that thread.
    std::thread deselect([&] {
        ZelInt32 was = 0, now = 24;
        slots.selectedChanged(&call_.participant, &bob.handle, &was, &now, 1, 1, nullptr);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the change reaches the removal
    std::atomic<bool> listed{false};
    std::thread handOver([&] {
        // Stands for the step in which the renderer takes the lists' lock during a hand-over. It
        // can succeed now only if the waiting deselection does not hold that lock.
        ZelMutexLock(&r->listLock);
        listed = true;
        ZelMutexUnlock(&r->listLock);
    });
    // Waits at most 1000 x 10 ms, so a deadlock ends in a failed check and not in a hanging run.
    for (int i = 0; i < 1000 && !listed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Read before the update lock is released: afterwards the deselection could finish and free
    // the lists' lock, and the result would prove nothing.
    const bool handedOver = listed;
    ZelTilesRequestQueueUnlockUpdate(&r->scene->requests);
    deselect.join();
    handOver.join();
    // Checked only after both joins, so a failure does not leave threads running on locals of this
    // scope.
    EXPECT_TRUE(handedOver);
    EXPECT_EQ(record->dynamicStream, nullptr);

    LeaveCall(&call_.participant, bob);
}

}  // namespace

namespace {

TEST_F(ZelAppRendererTest, JoiningTitlesTheWindowAndAsksForTheSelection)
{
    ZelAppRenderer *r = Make();
    ASSERT_NE(r, nullptr);
    ZelAppRendererSetDecodeRate_(r, 55296000);
    ASSERT_TRUE(call_.Attach(r));
    call_.conference = "Weekly review";
    r->previewEnabled = 1;
    r->participantLimit = 16;
    ZelAppRendererOnJoined_(r);
    char title[64] = {};
    win::GetWindowTextA(static_cast<win::HWND>(r->window.hwnd), title, sizeof(title));
    EXPECT_STREQ(title, "Weekly review");
    EXPECT_EQ(call_.dynamicViewPolicies, std::vector<ZelInt32>{0});
    EXPECT_EQ(call_.dynamicAudio, std::vector<ZelUint32>{3});
    // With the preview on, one of the 16 windows is kept for the self view: 16 - 1 = 15.
    EXPECT_EQ(r->selectedCount, 15u);
    EXPECT_EQ(call_.Requested().back(), 15u);

    // With a docked thumbnail the self view takes no window from the selection, so joining again
    // asks for the full 16.
    ZelAppRendererSetDockedThumbNail(r, ZEL_TRUE);
    ZelAppRendererOnJoined_(r);
    EXPECT_EQ(call_.Requested().back(), 16u);
    ZelAppRendererReset(r);
    win::GetWindowTextA(static_cast<win::HWND>(r->window.hwnd), title, sizeof(title));
    // Reset replaces the conference's name with a fixed default title.
    EXPECT_STREQ(title, "Conference");
}

}  // namespace

namespace {

TEST_F(ZelAppRendererTest, ASharesDockingTakesAWindowFromTheSelectionUntilItGoes)
{
    ZelAppRenderer *r = Make(640, 360, ZEL_APP_RENDERER_MODE_MANUAL);
    ASSERT_NE(r, nullptr);
    ZelAppRendererSetDecodeRate_(r, 55296000);
    ASSERT_TRUE(call_.Attach(r));
    ZelLocalParticipantCallbacks &slots = call_.participant.callbacks;
    Participant bob("Bob", "scxp:bob@example.com"), me("Me", "scxp:me@example.com");
    // Set before the participant is reported, so the renderer already knows it as the local one
    // when its share arrives.
    me.handle.impl->isLocal = 1;
    slots.participantAdded(&call_.participant, &bob.handle, nullptr);
    slots.participantAdded(&call_.participant, &me.handle, nullptr);
    Source share(bob, 2, 1), mine(me, 2, 2);
    slots.sourceAdded(&call_.participant, &bob.handle, &share.handle, nullptr);
    slots.sourceAdded(&call_.participant, &me.handle, &mine.handle, nullptr);

    auto *record = static_cast<ZelAppVideoSourceData *>(ZelRemoteSourceGetAppData(&share.handle));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->mode, 1u);
    EXPECT_NE(record->staticStream, nullptr);
    EXPECT_TRUE(r->shareDocked);
    // The sharer's address is remembered along with the flag, and both are cleared when the share
    // goes.
    EXPECT_STREQ(r->dockedShareUri, "scxp:bob@example.com");
    EXPECT_EQ(ZelVector_ZelRemoteSourceSize(&r->sourceLists->staticShares), 1u);
    // The docked share uses up one window: 16 - 1 = 15, and the call is asked for the smaller
    // selection right away.
    EXPECT_EQ(r->selectedCount, 15u);
    EXPECT_EQ(call_.Requested().back(), 15u);
    // The self participant's own share is not docked.
    auto *own = static_cast<ZelAppVideoSourceData *>(ZelRemoteSourceGetAppData(&mine.handle));
    // The local share still gets a record, but in mode 0 and without a static tile.
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->mode, 0u);
    EXPECT_EQ(own->staticStream, nullptr);

    static int sharesRemoved = 0;
    sharesRemoved = 0;
    ZelAppRendererSetShareRemovedCallback(r, [](ZelAppRenderer *, ZelRemoteSource *, void *) { sharesRemoved++; });
    // Only the source goes; Bob stays in the call. That alone must undock the share and give its
    // window back to the selection.
    slots.sourceRemoved(&call_.participant, &bob.handle, &share.handle, nullptr);
    EXPECT_EQ(sharesRemoved, 1);
    EXPECT_FALSE(r->shareDocked);
    EXPECT_STREQ(r->dockedShareUri, "");
    EXPECT_EQ(ZelVector_ZelRemoteSourceSize(&r->sourceLists->staticShares), 0u);
    EXPECT_EQ(r->selectedCount, 16u);
    EXPECT_EQ(call_.Requested().back(), 16u);
    slots.sourceRemoved(&call_.participant, &me.handle, &mine.handle, nullptr);
    slots.participantRemoved(&call_.participant, &bob.handle, nullptr);
    slots.participantRemoved(&call_.participant, &me.handle, nullptr);
    // The static list, the tile and the record each had to let go of the share for the count to
    // return to the test's own handle.
    EXPECT_EQ(share.handle.impl->refCount, 1);
}

}  // namespace

namespace {

TEST_F(ZelAppRendererTest, SelfViewTileAndWatch)
{
    ZelAppRenderer *r = Make(640, 360, ZEL_APP_RENDERER_MODE_MANUAL);
    ASSERT_NE(r, nullptr);
    ZelAppRendererSetDecodeRate_(r, 55296000);
    ASSERT_TRUE(call_.Attach(r));
    static std::vector<ZelInt32> kinds;
    kinds.clear();
    ZelAppRendererSetWatchedFrameCallback(
        r, [](ZelAppRenderer *, ZelInt32 kind, const ZelRemoteSource *source, const ZelVideoFrame *, ZelUint32, void *) {
            // Frames of the self view carry no remote source, so the pointer is null and the kind,
            // 1, tells them apart.
            EXPECT_EQ(source, nullptr);
            kinds.push_back(kind);
        });
    ZelVideoFrame frame;
    ASSERT_NE(ZelVideoFrameConstructDefault(&frame, ZelAllocatorGetDefault()), nullptr);
    frame.width = 320;
    frame.height = 180;

    // Watched without a preview: only the watch sees the frame.
    ZelAppRendererControlSelfViewWatch_(r, ZEL_TRUE);
    ZelAppRendererOnSelfViewFrame(r, &frame);
    EXPECT_EQ(kinds, std::vector<ZelInt32>{1});

    ZelAppRendererSetPreviewMode(r, 1);
    ASSERT_NE(r->preview, nullptr);
    EXPECT_EQ(static_cast<ZelAppRendererPreview *>(r->preview)->window, &r->window);
    // The preview holds a reference on the window set: 4 with it, and 3 once mode 2 has dropped it
    // below.
    EXPECT_EQ(r->windowSet->references, 4);
    ZelAppRendererEnablePreview(r, ZEL_TRUE, "Camera");
    ASSERT_NE(r->previewStream, nullptr);
    EXPECT_FALSE(r->previewStream->remote);
    // The tile belongs to the renderer's own node and is marked as not remote, so it does not pass
    // for a participant's.
    EXPECT_EQ(r->previewStream->participant, r->selfNode);
    EXPECT_EQ(r->selectedCount, 15u);
    ZelAppRendererOnSelfViewFrame(r, &frame);
    // The watch still receives one call for the frame when the tile is there too, neither losing
    // it nor getting it twice.
    EXPECT_EQ(kinds, (std::vector<ZelInt32>{1, 1}));

    ZelAppRendererEnablePreview(r, ZEL_FALSE, nullptr);
    EXPECT_EQ(r->previewStream, nullptr);
    // Turning the preview off gives its window back, from 15 to the full 16.
    EXPECT_EQ(r->selectedCount, 16u);
    ZelAppRendererSetPreviewMode(r, 2);
    EXPECT_EQ(r->preview, nullptr);
    EXPECT_EQ(r->windowSet->references, 3);
    ZelVideoFrameDestruct(&frame);
}

}  // namespace

namespace {

// A participant that leaves while still selected takes its tile participant
// with it; no selected position may keep pointing at it.
TEST_F(ZelAppRendererTest, AParticipantLeavingWhileSelectedLeavesNoPositionBehind)
{
    ZelAppRenderer *r = Make(640, 360, ZEL_APP_RENDERER_MODE_MANUAL);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(call_.Attach(r));
    ZelLocalParticipantCallbacks &slots = call_.participant.callbacks;
    Participant bob("Bob", "scxp:bob@example.com");
    slots.participantAdded(&call_.participant, &bob.handle, nullptr);
    Source video(bob, 0, 1);
    slots.sourceAdded(&call_.participant, &bob.handle, &video.handle, nullptr);
    // Selected at position 3 and not deselected before leaving: no change back to 24 is reported
    // in this test.
    ZelInt32 from = 24, to = 3;
    slots.selectedChanged(&call_.participant, &bob.handle, &from, &to, 1, 4, nullptr);
    ASSERT_NE(r->selectedNodes[3], nullptr);
    slots.sourceRemoved(&call_.participant, &bob.handle, &video.handle, nullptr);
    slots.participantRemoved(&call_.participant, &bob.handle, nullptr);
    // Removing the participant has to clear the slot itself, since the node the pointer led to
    // goes with it.
    EXPECT_EQ(r->selectedNodes[3], nullptr);
    EXPECT_EQ(r->selectedParticipants[3].impl, nullptr);
    // The next selection change orders the scene's participants again.
    slots.selectedChanged(&call_.participant, nullptr, nullptr, nullptr, 0, 4, nullptr);
    EXPECT_EQ(bob.handle.impl->refCount, 2);  // the test's handle and its source's
}

}  // namespace
