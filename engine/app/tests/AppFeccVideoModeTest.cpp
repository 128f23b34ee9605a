// Video modes through the app renderer, and the participant being
// controlled: set by mode 2, lost when it leaves the list or its video
// changes, and the default destination of ConfMsg camera commands.
#include "AppFeccTestSupport.h"
#include "ZelAppRenderer.h"
#include "ZelResourceMonitor.h"
#include "ZelUi.h"
#include "ZelVideo.h"

namespace {

using namespace fecctest;

class AppFeccVideoModeTest : public FeccTest
{
protected:
    void BeforeJoin() override
    {
        ASSERT_TRUE(ZelVideoInitialize());
        ASSERT_TRUE(ZelUiInitialize());
        ASSERT_NE(ZelResourceMonitorConstruct(&monitor_), nullptr);
        const ZelAppRenderer2dLayoutOptions options = {16, 9, 30, 0, 1, 1, 1};
        made_ = ZelAppRendererConstruct(&renderer_, 640, 360, 0, &options, 16, 0, &monitor_, "Me", nullptr, nullptr,
                                        nullptr, ZEL_TRUE, ZEL_TRUE, ZelAllocatorGetDefault()) != nullptr;
        ASSERT_TRUE(made_);
        ZelAppRendererSetDecodeRate_(&renderer_, 55296000);
        ASSERT_TRUE(ZelAppRendererAttachLocalParticipant(&renderer_, &lp, nullptr));
        renderer = &renderer_;
    }
    void AfterLeave() override
    {
        if (made_) {
            ClockPump pump;  // the scene's thread sleeps on the virtual clock
            ZelAppRendererDetachParticipant(&renderer_);
            ZelAppRendererDestruct(&renderer_);
        }
        ZelResourceMonitorDestruct(&monitor_);
        ZelUiUninitialize();
        ZelVideoUninitialize();
    }

    // Sends the request as the host's IN event and returns its 2102.
    OutEvent Mode(const char *uri, ZelUint32 mode, ZelUint32 action = 0)
    {
        AppFeccVideoModeRequest request;
        memset(&request, 0, sizeof request);
        request.action = action;
        snprintf(request.participantUri, sizeof request.participantUri, "%s", uri);
        request.videoMode = mode;
        const size_t before = out.Count(2102);
        EXPECT_TRUE(SarvoClientSendEvent(1401, &request, sizeof request));
        out.WaitFor(2102, before + 1);
        return out.WithId(2102)[before];
    }
    ZelUint32 ControlledIndex()
    {
        AppFeccListRequest fecc;
        EXPECT_EQ(SarvoClientSendRequest(101506, &fecc, sizeof fecc), 0u);
        return fecc.controlledIndex;
    }

    ZelResourceMonitor monitor_;
    ZelAppRenderer renderer_;
    bool made_ = false;
};

TEST_F(AppFeccVideoModeTest, ModeTwoSetsTheControlledParticipantUntilItCanNoLongerBeControlled)
{
    Roster({{kBob, "Bob", {0, 1}}, {kCarol, "Carol", {0}}});
    ServerSends(FeccUpdate(1, {kBob, kCarol}));
    out.WaitFor(2100, 1);

    OutEvent pinned = Mode(kBob, 2);
    ASSERT_EQ(pinned.block.size(), 268u);
    EXPECT_EQ(Text(pinned.block, 0, 257), kBob);
    EXPECT_EQ(Word(pinned.block, 260), 2u);
    EXPECT_EQ(pinned.block[264], 1u);
    EXPECT_EQ(ControlledIndex(), 0u);

    // A refused mode 2 leaves the controlled participant; any other mode,
    // refused or not, forgets it.
    struct Refusal
    {
        const char *uri;
        ZelUint32 mode, action;
        const char *line;
        ZelUint32 controlledIndex;
    } refusals[] = {
        {"scxp:nobody@127.0.0.1", 2, 0, "Action type unsupported for NULL rp: 0", 0},
        {kBob, 2, 5, "Unknown action type 5", 0},
        {kBob, 7, 0, "Remote pvm->videoMode invalid", 24},
    };
    for (const Refusal &r : refusals) {
        OutEvent e = Mode(r.uri, r.mode, r.action);
        EXPECT_EQ(e.block[264], 0u) << r.line;
        EXPECT_TRUE(Logged(r.line)) << r.line;
        EXPECT_EQ(ControlledIndex(), r.controlledIndex) << r.line;
    }
    Mode(kBob, 2);
    EXPECT_EQ(Mode(kCarol, 1).block[264], 1u);
    EXPECT_EQ(ControlledIndex(), 24u);

    // From here commands go as ConfMsg; an empty URI means the controlled one.
    Conference(nullptr, "ConfData",
               ConfDataDoc(CameraTable(false, Cam("Add", "bob", "camera", kBob) + Cam("Add", "carol", "camera", kCarol))));
    Mode(kBob, 2);
    Sent();
    AppFeccCameraControl b;
    memset(&b, 0, sizeof b);
    b.command = APP_FECC_ZOOM_OUT;
    ASSERT_TRUE(AppFeccSendCameraControl(&appLogic, &b));
    const std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].rfind(std::string(kBob) + " ConfMsg ", 0), 0u) << sent[0];
    EXPECT_EQ(Between(sent[0], "Zoom"), "Out");

    // Its video goes: 2104 with reason 1, and it no longer counts.
    Mark();
    AppFeccSetParticipantFeccState(&appLogic, kBob, 1);
    std::vector<OutEvent> lost = Take(2104);
    ASSERT_EQ(lost.size(), 1u);
    ASSERT_EQ(lost[0].block.size(), 264u);
    EXPECT_EQ(Word(lost[0].block, 0), 1u);
    EXPECT_EQ(Text(lost[0].block, 4, 257), kBob);
    std::vector<OutEvent> counts = Take(2100);
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(Word(counts[0].block, 0), 1u);
    AppFeccSetParticipantFeccState(&appLogic, "scxp:nobody@127.0.0.1", 1);  // not listed: nothing
    AppFeccSetParticipantFeccState(&appLogic, kBob, 0);
    EXPECT_EQ(Take(2104).size(), 1u);

    // It leaves the list: 2104 with reason 0.
    Mode(kBob, 2);
    Mark();
    Conference(nullptr, "ConfData", ConfDataDoc(CameraTable(false, Cam("Remove", "bob", "camera", kBob))));
    lost = Take(2104);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(Word(lost[0].block, 0), 0u);
    EXPECT_EQ(Text(lost[0].block, 4, 257), kBob);
    EXPECT_EQ(ControlledIndex(), 24u);

    // The local participant's view, and a cleared controlled participant.
    Mode(kCarol, 2);
    AppFeccClearControlledParticipant();
    EXPECT_EQ(ControlledIndex(), 24u);
    EXPECT_EQ(Mode(kMe, 2, 7).block[264], 0u);
    EXPECT_TRUE(Logged("Action type unsupported for NULL rp: 7"));
}

}  // namespace

// Mesa's software driver (swrast_dri.so) keeps about 1 MB per multisampled
// depth-and-stencil surface of the renderer's window after the surface and
// its context are destroyed; only leaks allocated inside that driver are
// suppressed, in this test binary only.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:swrast_dri.so\n";
}

// llvmpipe draws on the calling thread (its own threads synchronise in ways
// the thread sanitizer cannot see), and builds its shaders afresh rather
// than from a disk cache whose thread ends while the process exits.
static const int s_driverThreads = setenv("LP_NUM_THREADS", "0", 0);
static const int s_noShaderCache = setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
