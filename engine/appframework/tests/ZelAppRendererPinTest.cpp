// Pinning a remote video or the self view, and the tiles' camera-control
// capability.
#include <string>
#include <vector>

#include "ZelAppRendererRemotes.h"
#include "ZelAppRendererTestSupport.h"
#include "ZelTilesRank.h"
#include "ZelTilesScene.h"

namespace {


struct PinReport
{
    std::string uri;
    bool pinned;
};
std::vector<PinReport> pins;

class ZelAppRendererPinTest : public ZelAppRendererTest
{
};

TEST_F(ZelAppRendererPinTest, PinningHoldsOneVideoInItsOwnTileUntilReleased)
{
    ZelAppRenderer *r = Make(640, 360, ZEL_APP_RENDERER_MODE_MANUAL);
    ASSERT_NE(r, nullptr);
    ZelAppRendererSetDecodeRate_(r, 55296000);
    ASSERT_TRUE(call_.Attach(r));
    pins.clear();
    ZelAppRendererSetParticipantPinChangedCallback(
        r, [](ZelAppRenderer *, const char *uri, ZelUint32 length, ZelBool pinned, void *) {
            pins.push_back({std::string(uri, length), pinned != 0});
        });
    // Bob's camera can be steered from here.
    ZelAppRendererSetSourceArrivingCallback(
        r, [](ZelAppRenderer *, ZelInt32 kind, ZelRemoteSource *, void *) -> ZelUint8 { return kind == 0 ? 1 : 0; });
    ZelLocalParticipantCallbacks &slots = call_.participant.callbacks;
    Participant bob("Bob", "scxp:bob@example.com");
    slots.participantAdded(&call_.participant, &bob.handle, nullptr);
    Source video(bob, 0, 1), voice(bob, 1, 2);
    for (Source *s : {&video, &voice})
    {
        ZelRemoteParticipantAddRemoteSource(bob.handle.impl, &s->handle);
        slots.sourceAdded(&call_.participant, &bob.handle, &s->handle, nullptr);
    }
    auto *record = static_cast<ZelAppVideoSourceData *>(ZelRemoteSourceGetAppData(&video.handle));
    ASSERT_NE(record, nullptr);
    zeltest::CapturingListener log;

    // Selected: the selection tile carries the camera control.
    ZelInt32 from = 24, to = 0;
    slots.selectedChanged(&call_.participant, &bob.handle, &from, &to, 1, 1, nullptr);
    ZelTilesStream *selection = record->dynamicStream;
    ASSERT_NE(selection, nullptr);
    EXPECT_EQ(selection->feccCapable, 1);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_DEBUG, "OnSelectionChange: Calling ZelTilesSetFeccCapable (dynamic)").size(), 1u);

    // Pinned: the selection tile becomes the static one, pinned, and the
    // source is asked for directly.
    call_.Clear();
    ASSERT_TRUE(ZelAppRendererPinVideo(r, &video.handle, 2));
    EXPECT_EQ(record->staticStream, selection);
    EXPECT_EQ(record->dynamicStream, nullptr);
    EXPECT_EQ(selection->pinMode, ZEL_TILES_PIN_PIN);
    EXPECT_EQ(record->mode, 2u);
    EXPECT_TRUE(record->isStatic);
    ASSERT_EQ(ZelVector_ZelRemoteSourceSize(&r->sourceLists->staticSources), 1u);
    EXPECT_EQ(ZelVector_ZelRemoteSourceAt(&r->sourceLists->staticSources, 0)->impl, video.handle.impl);
    // First with no parameters, then at the static window's size.
    ASSERT_GE(call_.sourceShows.size(), 1u);
    EXPECT_EQ(call_.sourceShows[0].parameters.flags, 0u);
    for (const auto &show : call_.sourceShows)
        EXPECT_EQ(show.source, video.handle.impl);
    ASSERT_EQ(pins.size(), 1u);
    EXPECT_EQ(pins[0].uri, "scxp:bob@example.com");
    EXPECT_TRUE(pins[0].pinned);

    // The same mode again: false, nothing sent.
    call_.Clear();
    EXPECT_FALSE(ZelAppRendererPinVideo(r, &video.handle, 2));
    EXPECT_TRUE(call_.sourceShows.empty());
    EXPECT_TRUE(call_.sourceAutos.empty());
    EXPECT_TRUE(call_.Requested().empty());
    EXPECT_EQ(pins.size(), 1u);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_DEBUG, "PIN MODE HASN'T CHANGED: 2. Return false").size(), 1u);

    // Released: back to a selection tile and to the router.
    ASSERT_TRUE(ZelAppRendererPinVideo(r, &video.handle, 1));
    EXPECT_EQ(record->dynamicStream, selection);
    EXPECT_EQ(record->staticStream, nullptr);
    EXPECT_EQ(selection->pinMode, ZEL_TILES_PIN_AUTO);
    EXPECT_FALSE(record->isStatic);
    EXPECT_EQ(ZelVector_ZelRemoteSourceSize(&r->sourceLists->staticSources), 0u);
    ASSERT_EQ(call_.sourceAutos.size(), 1u);
    EXPECT_EQ(call_.sourceAutos[0], video.handle.impl);
    ASSERT_EQ(pins.size(), 2u);
    EXPECT_FALSE(pins[1].pinned);

    // Refusals.
    struct Refusal
    {
        const ZelRemoteSource *source;
        ZelUint32 mode;
        ZelLogLevel level;
        const char *text;
    } refusals[] = {
        {&voice.handle, 2, ZEL_LOG_LEVEL_WARNING, "PIN Source not video!"},
        {&video.handle, 7, ZEL_LOG_LEVEL_WARNING, "PIN MODE not valid! 7"},
        {nullptr, 5, ZEL_LOG_LEVEL_DEBUG, "Unknown self pin mode"},
        {nullptr, 2, ZEL_LOG_LEVEL_DEBUG, "previewStream is NULL!"},
    };
    for (const Refusal &c : refusals)
    {
        const size_t before = log.Find(c.level, c.text).size();
        EXPECT_FALSE(ZelAppRendererPinVideo(r, c.source, c.mode)) << c.text;
        EXPECT_EQ(log.Find(c.level, c.text).size(), before + 1) << c.text;
    }

    // The capability changes on the existing tile.
    ZelAppRendererSetFeccCapable(r, &video.handle, ZEL_FALSE, "scxp:bob@example.com");
    EXPECT_EQ(selection->feccCapable, 0);
    EXPECT_EQ(log.Find(ZEL_LOG_LEVEL_DEBUG, "ZelTilesSetFeccCapable: returned TRUE").size(), 1u);

    ZelVector_ZelRemoteSource taken;
    ZelVector_ZelRemoteSourceConstructDefault(&taken, ZelAllocatorGetDefault());
    ZelRemoteParticipantTakeRemoteSources(bob.handle.impl, &taken);
    ZelVector_ZelRemoteSourceDestruct(&taken);
    for (Source *s : {&video, &voice})
        slots.sourceRemoved(&call_.participant, &bob.handle, &s->handle, nullptr);
    slots.participantRemoved(&call_.participant, &bob.handle, nullptr);
}

TEST_F(ZelAppRendererPinTest, PinningTheSelfViewSetsItsTilesPinMode)
{
    ZelAppRenderer *r = Make(640, 360, ZEL_APP_RENDERER_MODE_MANUAL);
    ASSERT_NE(r, nullptr);
    ZelAppRendererEnablePreview(r, ZEL_TRUE, "Camera");
    ASSERT_NE(r->previewStream, nullptr);
    ASSERT_TRUE(ZelAppRendererPinVideo(r, nullptr, 1));
    EXPECT_EQ(r->previewStream->pinMode, ZEL_TILES_PIN_AUTO);
    ASSERT_TRUE(ZelAppRendererPinVideo(r, nullptr, 2));
    EXPECT_EQ(r->previewStream->pinMode, ZEL_TILES_PIN_PIN);
    ZelAppRendererEnablePreview(r, ZEL_FALSE, nullptr);
}

}  // namespace
