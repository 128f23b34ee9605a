// What the client logic reads from and switches in the renderer: the
// scene's display switches as the renderer passes them on, the lecture
// listener's hide, the list queries and the audio-activity list.
#include <cstring>
#include <string>
#include <vector>

#include "ZelAppRendererRemotes.h"
#include "ZelAppRendererTestSupport.h"
#include "ZelAudioTestSupport.h"
#include "ZelH264SvcDecoderPlugIn.h"
#include "ZelH264SvcPlugIn.h"
#include "ZelMedia.h"
#include "ZelSource.h"
#include "ZelTilesControls.h"
#include "ZelTilesRank.h"

namespace {

// Checks the renderer from the client logic's side: a setting or a query goes in through the
// renderer's functions, and its effect is read back from the scene's control fields, from a tile
// or from the list the query filled. Where a call is needed, the test plays it by invoking the
// callback slots of the fake participant, which are filled by attaching the renderer, so Attach
// has to come first. Tests that loop over cases build the renderer anew in the fixture's one
// storage, which is why such a pass ends by destructing it and clearing made_.
class ZelAppRendererQueriesTest : public ZelAppRendererTest
{
protected:
    // Constructs into the fixture's renderer_ with manual rendering, passing on only the name
    // setting. made_ records whether that storage holds a live renderer, so a test that destructs
    // it itself must set the flag back to false.
    ZelAppRenderer *MakeWithNames(ZelBool names)
    {
        const ZelAppRenderer2dLayoutOptions options = {16, 9, 30, 0, 1, 1, 1};
        ZelAppRenderer *r = ZelAppRendererConstruct(&renderer_, 640, 360, ZEL_APP_RENDERER_MODE_MANUAL, &options, 16,
                                                    0, &monitor_, "Me", &Recorder::OnLimit, nullptr, &recorder_,
                                                    names, ZEL_TRUE, ZelAllocatorGetDefault());
        made_ = r != nullptr;
        return r;
    }
    ZelLocalParticipantCallbacks &Slots() { return call_.participant.callbacks; }
    // p joins with its camera and the router selects it first: the tile of
    // that selection, or null.
    ZelTilesStream *JoinSelected(Participant &p, Source &video)
    {
        Slots().participantAdded(&call_.participant, &p.handle, nullptr);
        // The source is put on the participant's own list before it is reported, because reporting
        // it through the slot does not add it there.
        ZelRemoteParticipantAddRemoteSource(p.handle.impl, &video.handle);
        Slots().sourceAdded(&call_.participant, &p.handle, &video.handle, nullptr);
        // 24 stands for "not selected", as a fresh participant's position shows, so 24 to 0 is an
        // entry at the front of a selection of one.
        ZelInt32 from = 24, to = 0;
        Slots().selectedChanged(&call_.participant, &p.handle, &from, &to, 1, 1, nullptr);
        // The record is hung on the source when the renderer accepts it. Without a record there is
        // no tile to return, and callers assert on the null.
        auto *record = static_cast<ZelAppVideoSourceData *>(ZelRemoteSourceGetAppData(&video.handle));
        return record != nullptr ? record->dynamicStream : nullptr;
    }
    // Reduces a list to its impl pointers, in list order. The list holds handles of its own, so
    // the shared impl is what identifies a participant.
    static std::vector<const void *> Impls(const ZelRemoteParticipantList &list)
    {
        std::vector<const void *> out;
        for (ZelUint32 i = 0; i < ZelRemoteParticipantListGetSize(&list); ++i)
            out.push_back(ZelRemoteParticipantListAt(&list, i)->impl);
        return out;
    }
};

TEST_F(ZelAppRendererQueriesTest, TheSceneTakesTheNameSettingAtConstructionAndLaterSwitches)
{
    struct Case
    {
        ZelBool atConstruction;
        // Opposite to the construction value in both rows, so the later check cannot pass on a
        // switch that was ignored.
        ZelBool later;
    } cases[] = {{ZEL_FALSE, ZEL_TRUE}, {ZEL_TRUE, ZEL_FALSE}};
    for (const Case &c : cases)
    {
        ZelAppRenderer *r = MakeWithNames(c.atConstruction);
        ASSERT_NE(r, nullptr);
        ASSERT_NE(r->scene, nullptr);
        EXPECT_EQ(r->tilesScene.controls.participantNames, c.atConstruction ? 1 : 0) << c.atConstruction;
        ZelAppRendererShowParticipantNames(r, c.later);
        EXPECT_EQ(r->tilesScene.controls.participantNames, c.later ? 1 : 0) << c.atConstruction;
        ZelAppRendererDestruct(r);
        made_ = false;
    }
}

TEST_F(ZelAppRendererQueriesTest, StatisticsLabelsAndScaleReachTheScene)
{
    ZelAppRenderer *r = MakeWithNames(ZEL_TRUE);
    ASSERT_NE(r, nullptr);
    struct Case
    {
        const ZelBool *flags;
        // Expected fields in the order of the flag array: delayOnly has just index 1 set and must
        // turn on delayStatistics alone, which catches swapped indexes.
        ZelUint8 statistics, delay, order;
    };
    static const ZelBool allOn[3] = {ZEL_TRUE, ZEL_TRUE, ZEL_TRUE};
    static const ZelBool delayOnly[3] = {ZEL_FALSE, ZEL_TRUE, ZEL_FALSE};
    // The rows run on one renderer, so the null row starts with the delay labels still on and
    // proves that null switches labels off instead of leaving them.
    const Case cases[] = {{allOn, 1, 1, 1}, {delayOnly, 0, 1, 0}, {nullptr, 0, 0, 0}};
    for (const Case &c : cases)
    {
        ZelAppRendererShowStatisticsLabels(r, c.flags);
        EXPECT_EQ(r->tilesScene.controls.statistics, c.statistics);
        EXPECT_EQ(r->tilesScene.controls.delayStatistics, c.delay);
        EXPECT_EQ(r->tilesScene.controls.orderLabels, c.order);
    }
    ZelAppRendererSetScaleFactor(r, 2.5);
    EXPECT_EQ(r->tilesScene.controls.scale, 2.5);
    // A negative factor falls back to 1.0. It neither keeps the 2.5 set before nor reaches the
    // scene as given.
    ZelAppRendererSetScaleFactor(r, -1);
    EXPECT_EQ(r->tilesScene.controls.scale, 1.0);
}

// The hide button of a selected participant's tile: a listener in a lecture
// leaves the tile to the router's choice, anyone else docks it.
TEST_F(ZelAppRendererQueriesTest, ALectureListenersHideLeavesThePinModeAuto)
{
    struct Case
    {
        ZelBool lecture;
        ZelUint32 pinMode;
    } cases[] = {{ZEL_TRUE, ZEL_TILES_PIN_AUTO}, {ZEL_FALSE, ZEL_TILES_PIN_DOCKED}};
    for (const Case &c : cases)
    {
        ZelAppRenderer *r = MakeWithNames(ZEL_TRUE);
        ASSERT_NE(r, nullptr);
        // 55296000 pixels per second is two 1280x720 streams at 30 frames (2 x 27648000). Setting
        // it here keeps the selection from depending on the rate the monitor yields.
        ZelAppRendererSetDecodeRate_(r, 55296000);
        ASSERT_TRUE(call_.Attach(r));
        Participant bob("Bob", "scxp:bob@example.com");
        Source video(bob, 0, 1);
        ZelTilesStream *tile = JoinSelected(bob, video);
        ASSERT_NE(tile, nullptr);
        ASSERT_EQ(tile->pinMode, ZEL_TILES_PIN_AUTO);

        ZelAppRendererSetLectureListenerMode(r, c.lecture);
        // The button handler is called directly, so the test takes the scene's lock around it and
        // lets go before reading the pin mode.
        ZelMutexLock(&r->tilesScene.lock);
        ZelTilesStreamHideButtonClicked(tile);
        ZelMutexUnlock(&r->tilesScene.lock);
        EXPECT_EQ(tile->pinMode, c.pinMode) << c.lecture;

        // The call is undone while the renderer is still attached, so that the data it hung on bob
        // and video is dropped before both go out of scope.
        LeaveCall(&call_.participant, bob);
        ZelAppRendererDestruct(r);
        made_ = false;
    }
    // Installed after the loop, so the single expected warning can only come from the call with a
    // null renderer.
    zeltest::CapturingListener log;
    ZelAppRendererSetLectureListenerMode(nullptr, ZEL_TRUE);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_WARNING, "conferenceQuarry is null").size(), 1u);
}

TEST_F(ZelAppRendererQueriesTest, TheListQueriesAnswerWhatTheRendererHolds)
{
    ZelAppRenderer *r = MakeWithNames(ZEL_TRUE);
    ASSERT_NE(r, nullptr);
    ZelAppRendererSetDecodeRate_(r, 55296000);
    ZelRemoteParticipantList list;
    ASSERT_NE(ZelRemoteParticipantListConstruct(&list, ZelAllocatorGetDefault()), nullptr);
    ZelRemoteSourceList shares;
    ASSERT_NE(ZelRemoteSourceListConstruct(&shares, ZelAllocatorGetDefault()), nullptr);
    // Nothing attached: no call to ask.
    EXPECT_FALSE(ZelAppRendererGetRemoteParticipants(r, &list));
    ASSERT_TRUE(call_.Attach(r));

    Participant bob("Bob", "scxp:bob@example.com"), ann("Ann", "scxp:ann@example.com");
    // The fake call's roster fixes the order the participant query is expected to return: Bob,
    // then Ann.
    call_.roster = {&bob.handle, &ann.handle};
    for (Participant *p : {&bob, &ann})
        Slots().participantAdded(&call_.participant, &p->handle, nullptr);
    // The second argument is the source type: 0 is video, 1 audio and 2 an application share.
    Source bobVideo(bob, 0, 1), bobShare(bob, 2, 2), annVideo(ann, 0, 3), annShare(ann, 2, 4), annVoice(ann, 1, 5);
    for (Source *s : {&bobVideo, &bobShare})
        ZelRemoteParticipantAddRemoteSource(bob.handle.impl, &s->handle);
    for (Source *s : {&annVideo, &annShare, &annVoice})
        ZelRemoteParticipantAddRemoteSource(ann.handle.impl, &s->handle);
    // Only the two cameras are reported through the slot. The shares are still found below, so
    // that query goes by the participants' own source lists, and annVoice stays without a record
    // for the later cases.
    Slots().sourceAdded(&call_.participant, &bob.handle, &bobVideo.handle, nullptr);
    Slots().sourceAdded(&call_.participant, &ann.handle, &annVideo.handle, nullptr);

    // A stale entry goes before the list is filled.
    ASSERT_TRUE(ZelVector_ZelRemoteParticipantPushBack(list.vector, &ann.handle));
    ASSERT_TRUE(ZelAppRendererGetRemoteParticipants(r, &list));
    EXPECT_EQ(Impls(list), (std::vector<const void *>{bob.handle.impl, ann.handle.impl}));

    ASSERT_TRUE(ZelAppRendererGetApplicationSources(r, &shares));
    ASSERT_EQ(ZelRemoteSourceListGetSize(&shares), 2u);
    EXPECT_EQ(ZelRemoteSourceListAt(&shares, 0)->impl, bobShare.handle.impl);
    EXPECT_EQ(ZelRemoteSourceListAt(&shares, 1)->impl, annShare.handle.impl);

    // Ann at position 0, Bob at 1: the selection in position order.
    ZelInt32 from[2] = {24, 24}, to[2] = {1, 0};
    ZelRemoteParticipant chosen[2] = {bob.handle, ann.handle};
    Slots().selectedChanged(&call_.participant, chosen, from, to, 2, 2, nullptr);
    // Reuses the list that still holds Bob and Ann from the roster query; exactly two entries in
    // the new order show that it was emptied first.
    ASSERT_TRUE(ZelAppRendererGetSelectedParticipants(r, &list));
    EXPECT_EQ(Impls(list), (std::vector<const void *>{ann.handle.impl, bob.handle.impl}));

    // Video modes: the record's, 0 without one.
    struct ModeCase
    {
        // The rows build on each other: Bob's camera starts in mode 1, is then set to 0 and reads
        // 0, while Ann's audio reads 0 because it has no record.
        const ZelRemoteSource *source;
        ZelUint32 set;  // 99: left as it is
        ZelUint32 mode;
    } modes[] = {{&bobVideo.handle, 99, 1}, {&bobVideo.handle, 0, 0}, {&annVoice.handle, 99, 0}};
    for (const ModeCase &m : modes)
    {
        if (m.set != 99)
            ZelAppRendererSetVideoMode(r, m.source, m.set);
        EXPECT_EQ(ZelAppRendererGetVideoMode(r, m.source), m.mode);
    }
    // A source outside a media session has no receive figures.
    ZelUint32 bytes = 7, packets = 7;
    EXPECT_FALSE(ZelAppRendererGetSourceStatistics(r, &annVideo.handle, &bytes, &packets));
    EXPECT_EQ(bytes, 7u);

    // A pinned video leaves static view at its release unless a static
    // watch or its static mode keeps it there.
    ASSERT_TRUE(ZelAppRendererPinVideo(r, &annVideo.handle, 2));
    auto *record = static_cast<ZelAppVideoSourceData *>(ZelRemoteSourceGetAppData(&annVideo.handle));
    ASSERT_NE(record, nullptr);
    struct ReleaseCase
    {
        ZelUint8 watched, isStatic;
        // Entries left in the static list afterwards. The row that removes the source has to be
        // last, since each pass first asserts that the list still holds it.
        ZelUint32 left;
    } releases[] = {{1, 0, 1}, {0, 1, 1}, {0, 0, 0}};
    for (const ReleaseCase &c : releases)
    {
        ASSERT_EQ(ZelVector_ZelRemoteSourceSize(&r->sourceLists->staticSources), 1u);
        // The two fields are written under the record's own lock, which is released again before
        // the renderer is called.
        ZelMutexLock(&record->lock);
        record->staticWatch = c.watched;
        record->isStatic = c.isStatic;
        ZelMutexUnlock(&record->lock);
        ZelAppRendererReleaseStaticSource(r, &annVideo.handle);
        EXPECT_EQ(ZelVector_ZelRemoteSourceSize(&r->sourceLists->staticSources), c.left) << (int)c.watched << (int)c.isStatic;
        // The count stays at 1 whether the source was kept or removed, so a release must give back
        // whatever reference it takes on the record.
        EXPECT_EQ(record->references, 1);
    }
    // A source without a record is left alone.
    ZelAppRendererReleaseStaticSource(r, &annVoice.handle);

    ZelRemoteParticipantListDestruct(&list);
    ZelRemoteSourceListDestruct(&shares);
    for (Participant *p : {&bob, &ann})
        LeaveCall(&call_.participant, *p);
    // The roster points at handles that live in this test's scope, so it is emptied before they
    // are destroyed.
    call_.roster.clear();
}

}  // namespace

namespace {

// A new receiver's decoder gets the renderer's hint only when the hint is on
// and the decoder is the SVC one.
TEST_F(ZelAppRendererQueriesTest, TheDecoderHintReachesNewSvcDecoders)
{
    ZelAppRenderer *r = Make();
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(call_.Attach(r));
    ZelH264SvcPlugInInitialize();
    struct Case
    {
        ZelBool hint;
        const char *name;
        // The hint expected in the decoder. The third row has the hint on but another codec name,
        // so the name alone must hold it back.
        ZelBool set;
    } cases[] = {{ZEL_TRUE, "H264-SVC", ZEL_TRUE}, {ZEL_FALSE, "H264-SVC", ZEL_FALSE}, {ZEL_TRUE, "H264", ZEL_FALSE}};
    for (const Case &c : cases)
    {
        ZelSource source;
        ZelMedia media;
        ZelSourceConstruct(&source, 0, 77, ZelAllocatorGetDefault());
        ZelMediaConstruct(&media, 96, c.name, ZelAllocatorGetDefault());
        media.clockRate = 90000;
        // All three rows use the SVC plug-in's create, whatever the codec name, so the cast below
        // reads a decoder of the right layout even for "H264".
        ZelCodecInstanceHead *head =
            ZelH264SvcDecoderPlugInGetOps()->create(&source, &media, nullptr, 0, ZelAllocatorGetDefault());
        ASSERT_NE(head, nullptr);
        // Set after the decoder exists but before it is reported: the renderer has to apply the
        // hint when decoderCreated arrives.
        ZelAppRendererSetDecoderHint(r, c.hint);
        Slots().decoderCreated(&call_.participant, nullptr, head, nullptr);
        EXPECT_EQ(reinterpret_cast<ZelH264SvcDecoderPlugIn *>(head)->decoder.hint, c.set) << c.name << c.hint;
        // The decoder goes before the media and source it was created from, and the plug-in is
        // uninitialized only after the last decoder is gone.
        ZelH264SvcDecoderPlugInGetOps()->destroy(head);
        ZelMediaDestruct(&media);
        ZelSourceDestruct(&source);
    }
    ZelH264SvcPlugInUninitialize();
}

}  // namespace

namespace {

// Tiles made while tile input is disabled have no pointer handlers on their
// picture or their pin, hide and camera buttons; those made after it is
// enabled again have them all.
TEST_F(ZelAppRendererQueriesTest, TilesMadeWhileTileInputIsDisabledTakeNoPointerInput)
{
    struct Case
    {
        ZelBool disabled;
        bool handlers;
    } cases[] = {{ZEL_TRUE, false}, {ZEL_FALSE, true}};
    for (const Case &c : cases)
    {
        ZelAppRenderer *r = MakeWithNames(ZEL_TRUE);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->tileInputDisabled, 0);
        ZelAppRendererSetDecodeRate_(r, 55296000);
        ASSERT_TRUE(call_.Attach(r));
        // Has to precede the selection, because the handlers are settled when the tile is made.
        ZelAppRendererSetTileInputDisabled(r, c.disabled);
        Participant bob("Bob", "scxp:bob@example.com");
        Source video(bob, 0, 1);
        ZelTilesStream *tile = JoinSelected(bob, video);
        ASSERT_NE(tile, nullptr);
        // A missing handler shows as a null pickCallback, so the picture and the three buttons can
        // be checked without sending pointer events.
        EXPECT_EQ(tile->image.header.pickCallback != nullptr, c.handlers) << c.disabled;
        for (int b = 0; b < 3; ++b)
            EXPECT_EQ(tile->controls.buttons[b].header.pickCallback != nullptr, c.handlers) << c.disabled << b;
        LeaveCall(&call_.participant, bob);
        ZelAppRendererDestruct(r);
        made_ = false;
    }
}

}  // namespace
