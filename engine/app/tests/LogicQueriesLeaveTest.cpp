// The host's in-call queries asked from its own threads while the call
// leaves: the leave worker releases the participant (and, with the call
// window's auto clean, the application object) under the answers' feet.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "AppLogicQueries.h"
#include "AppLogicStats.h"
#include "AppLogicStatsQueries.h"
#include "LogicCallSupport.h"
#include "RouterPeerProcess.h"

namespace {

using RouterPeer = zelrouterpeer::RouterPeerProcess;

std::string Roster(ZelUint32 count)
{
    std::string document = "<content version=\\\"1\\\" status=\\\"full\\\">";
    for (ZelUint32 i = 0; i < count; ++i)
        document += "<p><uri>scxp:p" + std::to_string(i) + "@example.com</uri><dt>P" + std::to_string(i) +
                    "</dt><c>room</c><dur>0</dur><evt>join</evt></p>";
    return document + "</content>";
}

// Asks the participant and level queries over and over until stopped.
class Asker
{
  public:
    Asker()
        : thread_([this] {
              std::vector<unsigned char> record(7712), info(APP_PARTICIPANT_INFO_SIZE), energy(8), volume(4),
                  media(APP_QUERY_MEDIA_INFO_SIZE);
              while (!stop_.load()) {
                  ZelUint32 count = 0;
                  SarvoClientSendRequest(101503, record.data(), static_cast<ZelUint32>(record.size()));
                  SarvoClientSendRequest(101609, &count, sizeof(count));
                  SarvoClientSendRequest(SARVO_CLIENT_REQUEST_GET_PARTICIPANT_INFO, info.data(),
                                         static_cast<ZelUint32>(info.size()));
                  SarvoClientSendRequest(SARVO_CLIENT_REQUEST_GET_AUDIO_ENERGY_INFO, energy.data(), 8);
                  SarvoClientSendRequest(SARVO_CLIENT_REQUEST_GET_VOLUME_AUDIO_IN, volume.data(), 4);
                  SarvoClientSendRequest(SARVO_CLIENT_REQUEST_GET_MEDIA_INFO, media.data(),
                                         static_cast<ZelUint32>(media.size()));
                  asked_.fetch_add(1);
              }
          })
    {
    }
    ~Asker()
    {
        stop_.store(true);
        thread_.join();
    }
    ZelUint64 Asked() const { return asked_.load(); }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<ZelUint64> asked_{0};
    std::thread thread_;
};

class LogicQueriesLeave : public LogicCallTest
{
  protected:
    // With the call window's auto clean set or not, joins the router, whose
    // roster names count participants; returns once the call lists them.
    void Join(RouterPeer &router, ZelUint8 autoClean, ZelUint32 count)
    {
        SarvoClientPrivateRequest request{302524, &autoClean, sizeof(autoClean), 0};
        ASSERT_EQ(SarvoClientSendRequest(SARVO_CLIENT_REQUEST_PRIVATE, &request, sizeof(request)), 0u);
        ASSERT_GT(router.tcpPort, 0);
        const size_t active = out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE);
        JoinConference(router.tcpPort);
        ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, active + 1)) << Trace();
        ASSERT_TRUE(zeltransporttest::Eventually([&] { return AppLogicCountRemoteParticipants(&appLogic) == count; }))
            << Trace();
    }
};

// Run under the sanitizers (the threaded label): an answer that used the
// participant or the object after the leave worker freed it is reported
// there; here the answers must only stay sound and the call must clear.
TEST_F(LogicQueriesLeave, QueriesFromTheHostsThreadsRaceTheLeave)
{
    struct Case
    {
        const char *name;
        ZelUint8 autoClean;  // the object goes with the call, not only the participant
    };
    const Case cases[] = {{"participant released", 0}, {"object destroyed", 1}};
    SignInToManager();
    size_t cleared = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RouterPeer router(RosterRouter(Roster(8)));
        ASSERT_NO_FATAL_FAILURE(Join(router, c.autoClean, 8));
        {
            Asker first, second;
            ASSERT_TRUE(zeltransporttest::Eventually([&] { return first.Asked() > 10 && second.Asked() > 10; }));
            ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
            ++cleared;
            ASSERT_TRUE(PumpUntil([&] { return out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED) == cleared; }))
                << Trace();
        }
        // Once cleared the answers know of no call.
        ZelUint32 count = 7;
        EXPECT_EQ(SarvoClientSendRequest(101609, &count, sizeof(count)), 0u);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(AppLogicCountRemoteParticipants(&appLogic), 0u);
    }
}

// The leave placed inside an answer: a query has read the participant when
// the host leaves; the participant's release (and the object's destruction)
// must wait until the answer is done with it.
struct InsideAnswer
{
    LogRecorder *log;
    const char *destroying;  // the leave worker's line before it releases
    const char *destroyed;   // and after
    std::atomic<bool> once{false};
    std::atomic<bool> reached{false};
    std::atomic<bool> releasedUnderAnswer{false};
};

void LeaveInsideAnswer(void *context)
{
    auto *inside = static_cast<InsideAnswer *>(context);
    if (inside->once.exchange(true)) return;
    EXPECT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
    inside->reached.store(
        zeltransporttest::Eventually([&] { return inside->log->Count(inside->destroying) != 0; }));
    // The release must not finish while this answer holds the participant;
    // a release that does not wait finishes well within this.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until && !inside->releasedUnderAnswer.load())
        if (inside->log->Count(inside->destroyed) != 0) inside->releasedUnderAnswer.store(true);
}

TEST_F(LogicQueriesLeave, TheLeaveWaitsForAnAnswerThatReadTheParticipant)
{
    struct Case
    {
        const char *name;
        ZelUint8 autoClean;
        const char *destroying;
        const char *destroyed;
    };
    const Case cases[] = {
        {"participant released", 0, "Executing DestroyZelAppParticipant()", "returned from DestroyZelAppParticipant()"},
        {"object destroyed", 1, "Executing DestroyZelAppObj()", "returned from DestroyZelAppObj()"},
    };
    SignInToManager();
    size_t cleared = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RouterPeer router(RosterRouter(Roster(4)));
        ASSERT_NO_FATAL_FAILURE(Join(router, c.autoClean, 4));
        const size_t destroyedBefore = log_->Count(c.destroyed);
        ASSERT_EQ(destroyedBefore, log_->Count(c.destroying));
        InsideAnswer inside;
        inside.log = log_.get();
        inside.destroying = c.destroying;
        inside.destroyed = c.destroyed;
        // Only the lines of this leave count.
        ASSERT_EQ(destroyedBefore, 0u) << "each case's leave is the first of its kind";
        AppLogicSetParticipantsReadHookForTest(LeaveInsideAnswer, &inside);
        ZelUint32 count = 0, answer = 99;
        std::thread host([&] { answer = SarvoClientSendRequest(101609, &count, sizeof(count)); });
        ++cleared;
        const bool clearedInTime =
            PumpUntil([&] { return out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED) == cleared; });
        host.join();
        AppLogicSetParticipantsReadHookForTest(nullptr, nullptr);
        ASSERT_TRUE(clearedInTime) << Trace();
        EXPECT_TRUE(inside.reached.load()) << "the leave never began its release";
        EXPECT_FALSE(inside.releasedUnderAnswer.load()) << "released while an answer used it";
        EXPECT_EQ(answer, 0u);
        EXPECT_TRUE(count == 0 || count == 4) << count;
    }
}


// A host that asks for the participants from inside the roster's report
// (OUT 1202), which the signalling thread sends while it holds the roster's
// lock, and then leaves: the release of the participant stops its
// conference, which takes that lock, and so must not run under the
// object's lock the host's answers take.
class LogicQueriesLeaveReentrant : public LogicQueriesLeave
{
  protected:
    void SetUp() override { SetUpWithHook(&Hook, this); }
    static void Hook(ZelUint32 id, void *param, ZelUint32 size, void *data)
    {
        auto *self = static_cast<LogicQueriesLeaveReentrant *>(data);
        if (id == SARVO_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED) {
            std::vector<unsigned char> record(7712);
            if (SarvoClientSendRequest(101503, record.data(), static_cast<ZelUint32>(record.size())) == 0)
                self->answered_.fetch_add(1);
        }
        OutRecorder::Callback(id, param, size, &self->out_);
    }
    std::atomic<ZelUint32> answered_{0};
};

TEST_F(LogicQueriesLeaveReentrant, TheLeaveReleasesTheParticipantOutsideTheLockTheAnswersTake)
{
    const struct
    {
        const char *name;
        ZelUint8 autoClean;
    } cases[] = {{"participant released", 0}, {"object destroyed", 1}};
    SignInToManager();
    size_t active = 0, cleared = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ZelUint8 autoClean = c.autoClean;
        SarvoClientPrivateRequest request{302524, &autoClean, sizeof(autoClean), 0};
        ASSERT_EQ(SarvoClientSendRequest(SARVO_CLIENT_REQUEST_PRIVATE, &request, sizeof(request)), 0u);
        // The roster waits until the call is active: the signalling thread
        // then reports it itself.
        RouterPeer router(RosterRouter(Roster(3), {}, "{\"count\":100,\"timeout\":300}\n"));
        ASSERT_GT(router.tcpPort, 0);
        JoinConference(router.tcpPort);
        ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, ++active)) << Trace();
        const ZelUint32 answered = answered_.load();
        ReleaseRouter(router.tcpPort);
        ASSERT_TRUE(zeltransporttest::Eventually([&] { return AppLogicCountRemoteParticipants(&appLogic) == 3; }))
            << Trace();
        ASSERT_TRUE(zeltransporttest::Eventually([&] { return answered_.load() > answered; })) << Trace();
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
        ++cleared;
        ASSERT_TRUE(PumpUntil([&] { return out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED) == cleared; }))
            << Trace();
        EXPECT_EQ(AppLogicCountRemoteParticipants(&appLogic), 0u);
    }
}

}  // namespace
