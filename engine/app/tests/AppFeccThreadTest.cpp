// The application-control client's thread, the conference client's
// callbacks and two client-logic threads use camera control at once.
#include <atomic>
#include <thread>

#include "AppFeccInternal.h"
#include "AppFeccTestSupport.h"
#include "ZelQueue.h"

namespace {

using namespace fecctest;

class AppFeccThreadTest : public FeccTest
{
protected:
    // Whether the answer to request id left, on either channel.
    bool Answered(unsigned id)
    {
        const std::string tag = "<RequestID>" + std::to_string(id) + "</RequestID>";
        for (const std::string &text : WaitCamera(0))
            if (text.find(tag) != std::string::npos) return true;
        for (const std::string &call : membership.Calls())
            if (call.find(tag) != std::string::npos) return true;
        return false;
    }
    void WaitAnswered(unsigned id)
    {
        while (!Answered(id)) std::this_thread::yield();
    }
    // A full application-control queue drops what arrives (after retries on
    // the virtual clock); the producers here wait for room first.
    static void Room()
    {
        while (ZelQueueGetSize(&appfecc::Fecc().ycap->eventQueue) > 8) std::this_thread::yield();
    }
};

TEST_F(AppFeccThreadTest, ServerRouterAndClientThreadsShareTheState)
{
    Roster({{kBob, "Bob", {0, 1}}, {kCarol, "Carol", {0}}});
    Conference(nullptr, "ConfData", ConfDataDoc(ParticipantTable(Participant("bob", kBob))));
    ClockPump pump;  // a full application-control queue retries on the virtual clock
    constexpr int kRounds = 60;
    std::atomic<bool> go{false};
    auto wait = [&] {
        while (!go.load()) std::this_thread::yield();
    };
    std::thread server([&] {
        wait();
        for (int i = 0; i < kRounds; i++) {
            Room();
            ServerSends(i % 3 == 2 ? InfoUpdate(1000 + i, i % 2 ? "<Webcasting>true</Webcasting>"
                                                                  : "<Webcasting>false</Webcasting>")
                                   : FeccUpdate(1000 + i, i % 2 ? std::vector<std::string>{kBob, kCarol}
                                                                : std::vector<std::string>{kCarol}));
            ServerSends(RemoteControl(5000 + i, kBob, kMe, "TiltDown"));
            WaitAnswered(1000 + i);  // the server waits for its answers
        }
    });
    std::thread router([&] {
        wait();
        for (int i = 0; i < kRounds; i++) {
            Conference(nullptr, "ConfData",
                       ConfDataDoc(CameraTable(false, i % 2 ? Cam("Add", "carol", "camera", kCarol)
                                                            : Cam("Remove", "carol", "camera", kCarol))));
            Conference(kBob, "ConfMsg",
                       ConfMsgDoc("<Camera><CameraId>camera</CameraId><Command>Start</Command><Zoom>In</Zoom>"
                                  "<Timeout>330</Timeout></Camera>"));
        }
    });
    std::thread commands([&] {
        wait();
        AppFeccCameraControl b;
        memset(&b, 0, sizeof b);
        snprintf(b.participantUri, sizeof b.participantUri, "%s", kCarol);
        for (int i = 0; i < kRounds; i++) {
            b.command = static_cast<ZelUint32>(i % 6);
            Room();
            AppFeccSendCameraControl(&appLogic, &b);
            AppFeccListRequest list;
            AppFeccOnGuiGetFeccListRequest(&appLogic, &list, sizeof list);
        }
    });
    std::thread privacy([&] {
        wait();
        for (int i = 0; i < kRounds; i++) {
            AppFeccSetParticipantFeccState(&appLogic, kCarol, static_cast<ZelUint8>(i % 2));
            AppFeccSetParticipantFeccState(&appLogic, kBob, static_cast<ZelUint8>((i + 1) % 2));
        }
    });
    go.store(true);
    for (std::thread *t : {&server, &router, &commands, &privacy}) t->join();

    // Answers leave in order: once the last is out, every indication before
    // it was handled.
    ServerSends(FeccUpdate(9999, {kBob}));
    WaitAnswered(9999);
    size_t tilts = 0, zooms = 0;
    for (const OutEvent &e : out.WithId(2101)) {
        tilts += Word(e.block, 260) == APP_FECC_TILT_DOWN ? 1 : 0;
        zooms += Word(e.block, 260) == APP_FECC_ZOOM_IN ? 1 : 0;
    }
    EXPECT_EQ(tilts, static_cast<size_t>(kRounds));
    EXPECT_EQ(zooms, static_cast<size_t>(kRounds));
    EXPECT_LE(AppFeccCountControllableParticipants(), 1u);
}

}  // namespace
