// The manager's MediaControl and LectureMode requests: what they change in
// the logic, the OUT events the host sees (2200, 2800, 2802, 2803) and the
// answers that go back to the manager over the application channel.
#include <string.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ApiTestSupport.h"
#include "AppLogicAppObject.h"
#include "AppLogicEvents.h"
#include "AppLogicLecture.h"
#include "AppLogicSignIn.h"
#include "ZelBase64.h"
#include "ZelCsTlsTestProcess.h"
#include "ZelTransportTestSupport.h"
#include "ZelProtocolConstants.h"

namespace {

// Stands in for the manager client: registered at once, keeps what the
// logic sends back.
struct StandInManager
{
    // The lock guards the message list, because Send may run on a logic thread while the test
    // reads the list through Count and WaitFor.
    std::mutex lock;
    std::condition_variable sent;
    std::vector<std::string> messages;

    static StandInManager *Of(void *context) { return static_cast<StandInManager *>(context); }
    static ZelBool Yes(void *) { return ZEL_TRUE; }
    static ZelBool No(void *) { return ZEL_FALSE; }
    static ZelBool Start(const AppEpmpClientStartParams *, void *) { return ZEL_TRUE; }
    static ZelUint32 Type(void *) { return APP_EPMP_CONNECTION_DIRECT; }
    static ZelBool Participant(char *out, ZelUint32 size, void *)
    {
        snprintf(out, size, "%s", "ep-7@127.0.0.1");
        return ZEL_TRUE;
    }
    // The text is copied by its size, so it need not end in a null byte. Notifying under the lock
    // wakes a WaitFor that already sleeps on the condition.
    static ZelBool Send(const void *data, ZelUint32 size, void *context)
    {
        StandInManager *self = Of(context);
        std::lock_guard<std::mutex> hold(self->lock);
        self->messages.emplace_back(static_cast<const char *>(data), size);
        self->sent.notify_all();
        return ZEL_TRUE;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(lock);
        return messages.size();
    }
    // The count is one-based: WaitFor(1) returns the first message ever sent, not the next new
    // one. It must be at least 1, since count - 1 is the index. The wait has no time limit, so an
    // answer that never comes hangs the test instead of failing it.
    std::string WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> hold(lock);
        sent.wait(hold, [&] { return messages.size() >= count; });
        return messages[count - 1];
    }
};

std::string Request(unsigned id, const std::string &body)
{
    return "<YCAP20:Root xmlns:YCAP20=\"" ZEL_NAMESPACE_YCAP20 "\"><Request><RequestID>" + std::to_string(id) +
           "</RequestID>" + body + "</Request></YCAP20:Root>";
}

std::string MediaControl(unsigned id, const std::string &command, const std::vector<std::string> &channels)
{
    std::string body = "<MediaControl><Command>" + command + "</Command>";
    for (const std::string &c : channels) body += "<MediaChannel>" + c + "</MediaChannel>";
    return Request(id, body + "</MediaControl>");
}

std::string Channel(const char *type, const char *source)
{
    return std::string("<MediaType>") + type + "</MediaType><MediaSource>" + source + "</MediaSource>";
}

std::string LectureMode(unsigned id, const std::string &body)
{
    return Request(id, "<LectureMode>" + body + "</LectureMode>");
}

// The first three 32-bit words of an OUT media control record. As the cases below show, operation
// is 0 for Mute, 1 for Unmute and 2 for Silence; media is 0 Video, 1 Application, 2 Audio, 3
// Speaker and 4 Recording; source is 0 Local and 1 Remote.
struct Command
{
    ZelUint32 operation, media, source;
    bool operator==(const Command &o) const
    {
        return operation == o.operation && media == o.media && source == o.source;
    }
};

class LogicLecture : public EngineFolders
{
  protected:
    void SetUp() override
    {
        EngineFolders::SetUp();
        // The entries are positional, so their order must follow the struct. The last one is the
        // context that comes back as the void pointer of each function, from which Of recovers the
        // manager.
        const AppLogicManagerClient client = {&StandInManager::Start, &StandInManager::Yes,
                                              &StandInManager::Yes,   &StandInManager::No,
                                              &StandInManager::Type,  &StandInManager::Participant,
                                              &StandInManager::Send,  &manager_};
        // Installed before Start, so that the engine never runs with another manager client in
        // this fixture.
        AppLogicSetManagerClientForTest(&client);
        ASSERT_TRUE(Start(&out_));
        recorder_ = std::make_unique<LogRecorder>();
        // Registered: the logic now knows its participant id.
        ASSERT_TRUE(AppLogicOnEpmpEvent(APP_EPMP_EVENT_REGISTERED, nullptr, 0, &appLogic));
        Drain();
    }
    void TearDown() override
    {
        // Cleared first because one test stores a pointer to an object that it owns itself. If an
        // ASSERT there returns early, that object is already gone, and the engine's teardown must
        // not find the pointer.
        appLogic.framework.store(nullptr);
        {
            // The shutdown can wait on the virtual clock, so something has to move that clock
            // while it runs.
            ClockPump pump;
            EngineFolders::TearDown();
        }
        recorder_.reset();
        AppLogicSetManagerClientForTest(nullptr);
    }
    void Drain()
    {
        // Event 1100 acknowledges event 200, so once one more has arrived the queue has got past
        // whatever was posted before. The count must be read before sending: read afterwards, it
        // could already include the acknowledgement, and the wait would be for one that never
        // comes.
        const size_t acknowledged = out_.Count(1100);
        ASSERT_TRUE(SarvoClientSendEvent(200, nullptr, 0));
        out_.WaitFor(1100, acknowledged + 1);
    }
    // Hands the manager's text to the logic and waits until it is handled
    // (twice through the queue: the request, then the internal events it
    // posted).
    void Deliver(const std::string &text)
    {
        ASSERT_TRUE(AppLogicYcapReceive(text.data(), static_cast<ZelUint32>(text.size()), &appLogic));
        // The wait ends when the log shows one more handled request. Running into the 20 seconds
        // raises no failure here; the caller's own expectations then show what is missing. A text
        // that is neither of the two requests counted by Handled would use up the whole limit.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Handled() == handled_ && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        // Remembers the new total, so that the next Deliver waits for its own request and not for
        // this one.
        handled_ = Handled();
        Drain();
        Drain();
    }
    // Counts exact log lines, so the spelling has to stay the same as the engine's. A request type
    // added to these tests needs its line here too, or Deliver will not notice it.
    size_t Handled()
    {
        size_t count = 0;
        for (const std::string &line : Log().Lines())
            count += line == "Recieved YCAP event - MediaControl message" ||
                     line == "Recieved YCAP event - LectureMode message";
        return count;
    }
    std::vector<Command> Commands()
    {
        // The result covers the fixture's whole run in order of arrival and is not reset between
        // requests; a test that wants only the new events has to skip the earlier ones.
        std::vector<Command> commands;
        for (const OutEvent &e : out_.WithId(SARVO_CLIENT_OUT_EVENT_MEDIA_CONTROL))
            commands.push_back({Word(e.block, 0), Word(e.block, 4), Word(e.block, 8)});
        return commands;
    }
    std::vector<ZelUint32> Stages()
    {
        std::vector<ZelUint32> stages;
        for (const OutEvent &e : out_.WithId(SARVO_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE))
            stages.push_back(Word(e.block, 0));
        return stages;
    }
    // Posts the view change as the logic's own internal event, with the mode as a four-byte
    // payload, and returns after the queue has handled it.
    void View(ZelUint32 mode)
    {
        ASSERT_TRUE(AppLogicOnEvent(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_LECTURE_MODE_CHANGE_VIEW, &mode,
                                    sizeof(mode), &appLogic));
        Drain();
    }
    LogRecorder &Log() { return *recorder_; }

    StandInManager manager_;
    OutRecorder out_;
    std::unique_ptr<LogRecorder> recorder_;
    size_t handled_ = 0;
};

// The id is searched together with both of its tags, so an answer to request 21 is not taken for
// one to request 2.
bool Answers(const std::string &message, unsigned id)
{
    return message.find("<Response>") != std::string::npos &&
           message.find("<RequestID>" + std::to_string(id) + "</RequestID>") != std::string::npos &&
           message.find("<ResponseCode>OK</ResponseCode>") != std::string::npos;
}

// The cases share one engine and build on each other, so their order matters: the last one unmutes
// the video that the first one muted.
TEST_F(LogicLecture, MediaControlChangesLocalMediaReportsEachChannelAndAnswers)
{
    struct Case
    {
        const char *command;
        std::vector<std::string> channels;
        std::vector<Command> reported;
        const char *line;  // logged, or null
    };
    // Each channel of a request gives one event, in the order of the request. The first case names
    // two channels and so expects two: Mute, Video, Local as {0, 0, 0} and Mute, Audio, Remote as
    // {0, 2, 1}. Types that the logic logs as unrecognized are still reported to the host.
    const Case cases[] = {
        {"Mute", {Channel("Video", "Local"), Channel("Audio", "Remote")}, {{0, 0, 0}, {0, 2, 1}}, nullptr},
        {"Mute", {Channel("Application", "Local")}, {{0, 1, 0}}, "Unrecognized media type:1 for MUTE"},
        {"Mute", {Channel("Speaker", "Local")}, {{0, 3, 0}}, "Received server MUTE for speaker"},
        {"Silence", {Channel("Audio", "Local")}, {{2, 2, 0}}, "Audio silence requested by server"},
        {"Silence", {Channel("Video", "Local")}, {{2, 0, 0}}, "User controllable video mute requested by server"},
        {"Unmute", {Channel("Video", "Local"), Channel("Recording", "Local")},
         {{1, 0, 0}, {1, 4, 0}}, "Unrecognized media type:4 for UNMUTE"},
    };
    unsigned id = 20;
    for (const Case &c : cases) {
        const size_t before = out_.Count(SARVO_CLIENT_OUT_EVENT_MEDIA_CONTROL);
        Deliver(MediaControl(++id, c.command, c.channels));
        // Ids start at 21 and each case gets one answer, so id - 20 is the answer's position:
        // request 23 must be answered by the third message.
        EXPECT_TRUE(Answers(manager_.WaitFor(id - 20), id)) << c.command;
        const std::vector<Command> all = Commands();
        // Commands returns everything since the start, so the events counted before the request
        // are skipped and just the new ones compared.
        EXPECT_EQ(c.reported, std::vector<Command>(all.begin() + static_cast<long>(before), all.end())) << c.command;
        if (c.line != nullptr) {
            EXPECT_EQ(1u, Log().Count(c.line)) << c.line;
        }
        // Checked right after the first case, because the final Unmute clears the video flag
        // again. The audio flag stays set to the end, since no case unmutes audio.
        if (id == 21) {
            EXPECT_EQ(1u, appLogic.mutedServerVideo.load());
            EXPECT_EQ(1u, appLogic.mutedServerAudioIn.load());
        }
    }
    // Silence and Mute land in different flags: a silence sets muteAudioIn or mutedVideo, a server
    // mute sets mutedServerAudioIn or mutedServerVideo. Unmuting video clears just the server's
    // flag, so mutedVideo is still 1 here.
    EXPECT_EQ(1u, appLogic.muteAudioIn.load());  // the silence, as the user's own mute
    EXPECT_EQ(1u, appLogic.mutedVideo.load());
    EXPECT_EQ(0u, appLogic.mutedServerVideo.load());  // the unmute
    EXPECT_EQ(1u, appLogic.mutedServerAudioIn.load());
    EXPECT_EQ(6u, manager_.Count());
}

TEST_F(LogicLecture, MediaControlWithAnotherCommandIsNeitherAnsweredNorApplied)
{
    // Both requests can use id 30 because neither gets an answer. "None" is tried as well as
    // "Pause", so a command spelled like an empty value is refused in the same way.
    for (const char *command : {"Pause", "None"}) {
        Deliver(MediaControl(30, command, {Channel("Video", "Local")}));
        EXPECT_TRUE(Commands().empty()) << command;
    }
    EXPECT_EQ(2u, Log().Count("YCAP MediaControl request contained an invalid/unknown command type"));
    EXPECT_EQ(0u, appLogic.mutedServerVideo.load());
    // A later request is answered: the refused ones were only closed.
    // Answers go out in order: the first one the manager gets is this one's.
    Deliver(MediaControl(31, "Mute", {Channel("Video", "Local")}));
    EXPECT_TRUE(Answers(manager_.WaitFor(1), 31));
}

TEST_F(LogicLecture, LectureStartPresenterViewsMuteAndHandAreReportedAndAnswered)
{
    struct Case
    {
        const char *body;
        std::vector<ZelUint32> stages;  // OUT 2800 after the request
        const char *viewLine;           // the view it asks for, or null
    };
    // The cases form one continuous lecture. The stages are the full list so far, not what one
    // request added: {3} stays through the presenter changes and the end, and becomes {3, 3} only
    // when the lecture starts again.
    const Case cases[] = {
        // Without the Lecture flag: nothing changes.
        {"<LectureStatusUpdate><PresenterParticipantId>ep-9</PresenterParticipantId></LectureStatusUpdate>",
         {}, nullptr},
        // A lecture starts: stage 3 and the restore values saved.
        {"<LectureStatusUpdate><Lecture>true</Lecture></LectureStatusUpdate>", {3},
         "Postponing Setting view with value : (0)"},
        // Already on (ignored, as below); this endpoint presents: view 2.
        {"<LectureStatusUpdate><Lecture>true</Lecture><PresenterParticipantId>sip:ep-7@127.0.0.1"
         "</PresenterParticipantId></LectureStatusUpdate>",
         {3}, "Postponing Setting view with value : (2)"},
        // Another presenter: view 1.
        {"<LectureStatusUpdate><Lecture>true</Lecture><PresenterParticipantId>ep-9</PresenterParticipantId>"
         "</LectureStatusUpdate>",
         {3}, "Postponing Setting view with value : (1)"},
        // The end: view 3.
        {"<LectureStatusUpdate><Lecture>false</Lecture></LectureStatusUpdate>", {3},
         "Postponing Setting view with value : (3)"},
        // After the end a new lecture starts again.
        {"<LectureStatusUpdate><Lecture>true</Lecture></LectureStatusUpdate>", {3, 3}, nullptr},
    };
    unsigned id = 40;
    for (const Case &c : cases) {
        Deliver(LectureMode(++id, c.body));
        EXPECT_TRUE(Answers(manager_.WaitFor(id - 40), id)) << c.body;
        EXPECT_EQ(c.stages, Stages()) << c.body;
        if (c.viewLine != nullptr) {
            EXPECT_EQ(1u, Log().Count(c.viewLine)) << c.body;
        }
    }
    EXPECT_EQ(1u, Log().Count("Lecture Mode : Saving :  (1, 0, 1, 16)"));
    // These are the two requests that name a presenter while the lecture is on. Only the repeated
    // start is ignored; their presenter and view still take effect.
    EXPECT_EQ(2u, Log().Count("Ignoring as We are already in lecture mode"));
    // Four of the five come from the cases that name a view line. The fifth belongs to the
    // restarted lecture, whose case leaves the line null.
    EXPECT_EQ(5u, Log().Count("Postponing Setting view with value : (0)") +
                      Log().Count("Postponing Setting view with value : (1)") +
                      Log().Count("Postponing Setting view with value : (2)") +
                      Log().Count("Postponing Setting view with value : (3)"));
    const auto presenters = out_.WithId(SARVO_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED);
    // Two, not three: the very first request also named ep-9 but had no Lecture flag, so it
    // reported nothing. The assertion also protects the indexing below.
    ASSERT_EQ(2u, presenters.size());
    ASSERT_EQ(257u, presenters[0].block.size());
    EXPECT_STREQ("sip:ep-7@127.0.0.1", reinterpret_cast<const char *>(presenters[0].block.data()));
    EXPECT_STREQ("ep-9", reinterpret_cast<const char *>(presenters[1].block.data()));
    // Neither the end of the lecture nor its restart named a presenter, and the last one is kept
    // through both.
    EXPECT_STREQ("ep-9", AppLogicGetLecture(&appLogic)->presenterUri);

    // The listeners' microphones and a cleared hand.
    Deliver(LectureMode(50, "<LectureStatusUpdate muteAudio=\"true\"/>"));
    // Six answers were sent for the cases above and request 50 gets the seventh, so this one's
    // answer is the eighth.
    Deliver(LectureMode(51, "<UserStatusUpdate><HandDismissedNotification/></UserStatusUpdate>"));
    EXPECT_TRUE(Answers(manager_.WaitFor(8), 51));
    EXPECT_EQ((std::vector<Command>{{0, 2, 1}}), Commands());
    EXPECT_EQ(1u, appLogic.mutedServerAudioIn.load());
    EXPECT_EQ(1u, out_.Count(SARVO_CLIENT_OUT_EVENT_LECTURE_HAND_CLEARED));
}

TEST_F(LogicLecture, ViewsInAConferenceReturnToTheSavedViewAndListenersMuteWithTheirStage)
{
    // A conference's application object exists, with no devices: a server
    // mute reaches its (absent) microphone.
    auto conference = std::make_unique<ZelApp>();
    // Only this lock of the bare object is set up, since a mute takes it on the way to the
    // microphone. It is destroyed by hand at the end, after the logic has let go of the object.
    ASSERT_NE(nullptr, ZelMutexConstruct(&conference->capturer.stateLock));
    appLogic.framework.store(conference.get());
    Deliver(LectureMode(60, "<LectureStatusUpdate><Lecture>true</Lecture></LectureStatusUpdate>"));
    AppLogicLecture *lecture = AppLogicGetLecture(&appLogic);
    EXPECT_EQ(1u, lecture->listener.load());
    EXPECT_EQ(0u, lecture->maxParticipants);  // a listener without presenter shows no one
    EXPECT_EQ(1u, Log().Count("updated set max participant = 0"));

    // Listening: a lecture mute reports its stage too.
    for (ZelUint32 status : {0u, 1u}) {
        // The status reads the other way round from a mute flag: 0 mutes, giving command {0, 2, 1}
        // and stage 0, and 1 unmutes, giving {1, 2, 1} and stage 2. The leading 3 in the stages is
        // the lecture's start.
        ASSERT_TRUE(AppLogicOnEvent(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_LECTURE_MODE_MUTE_STATUS, &status,
                                    sizeof(status), &appLogic));
        Drain();
    }
    EXPECT_EQ((std::vector<Command>{{0, 2, 1}, {1, 2, 1}}), Commands());
    EXPECT_EQ((std::vector<ZelUint32>{3, 0, 2}), Stages());

    View(2);  // back to the saved tiled view, stage 1
    EXPECT_EQ(0u, lecture->listener.load());
    // The 16 is the last of the values saved when the lecture began. Listening had brought the
    // participants down to 0, so this shows the restore.
    EXPECT_EQ(16u, lecture->tileCount);
    View(3);  // the lecture's end
    EXPECT_EQ((std::vector<ZelUint32>{3, 0, 2, 1, 10}), Stages());
    EXPECT_EQ(3u, lecture->viewMode);

    // Outside listener mode the tiles are capped at the portal's 16.
    SetLectureModeViews(20, &appLogic, 1, 0);
    EXPECT_EQ(16u, lecture->tileCount);
    EXPECT_EQ(1u, Log().Count("Setting view readjusted depending on portal support:  (16, 1)"));
    // Not listening, a lecture mute only mutes.
    ZelUint32 status = 0;
    ASSERT_TRUE(AppLogicOnEvent(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_LECTURE_MODE_MUTE_STATUS, &status,
                                sizeof(status), &appLogic));
    Drain();
    // The third command is this mute. The stages stay at five, because View(2) ended listening.
    EXPECT_EQ(3u, Commands().size());
    EXPECT_EQ(5u, Stages().size());
    // The logic must drop the pointer before the lock and the object go away.
    appLogic.framework.store(nullptr);
    ZelMutexDestruct(&conference->capturer.stateLock);
}

// A participant leaving a lecture: this endpoint, another listener, and the
// presenter, whose leaving sends the listeners to view 0 and an empty
// presenter.
TEST_F(LogicLecture, DroppedPresenterIsForgottenAndOthersChangeNothing)
{
    // The presenter is given without a tag, while the participants dropped below carry one, so
    // matching has to work despite the ";tag=" ending.
    Deliver(LectureMode(90, "<LectureStatusUpdate><Lecture>true</Lecture><PresenterParticipantId>sip:ep-9"
                            "</PresenterParticipantId></LectureStatusUpdate>"));
    const size_t presenters = out_.Count(SARVO_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED);
    struct Case
    {
        const char *participant;
        const char *line;
        size_t presenterEvents;  // new OUT 2802 events
    };
    // The presenter has to come last, because its leaving clears the stored presenter that the
    // earlier cases are compared with.
    const Case cases[] = {
        {"sip:ep-7@127.0.0.1;tag=1", "I am being dropped in lecture mode= sip:ep-7@127.0.0.1;tag=1", 0},
        {"sip:ep-5", nullptr, 0},
        {"sip:ep-9;tag=2", "Presenter is dropped = sip:ep-9;tag=2", 1},
    };
    for (const Case &c : cases) {
        ParticipantDroppedInLectureModeWithPresenter(c.participant, &appLogic);
        Drain();
        if (c.line != nullptr) {
            EXPECT_EQ(1u, Log().Count(c.line)) << c.participant;
        }
        // The base count is taken once, before the loop, and is not moved on. That works because
        // only the last case adds an event; a case placed after it would have to count that event
        // as well.
        EXPECT_EQ(presenters + c.presenterEvents,
                  out_.Count(SARVO_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED))
            << c.participant;
    }
    EXPECT_STREQ("", AppLogicGetLecture(&appLogic)->presenterUri);
    EXPECT_EQ('\0', out_.WithId(SARVO_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED).back().block[0]);
    // The request's own view (1) and the presenter's leaving (0).
    EXPECT_EQ(1u, Log().Count("Postponing Setting view with value : (1)"));
    EXPECT_EQ(1u, Log().Count("Postponing Setting view with value : (0)"));
}

std::string Encode(const std::string &text)
{
    // The buffer gets the macro's full size. Returning through c_str cuts the string at the
    // terminator, so no spare null bytes end up in the JSON line.
    std::string out(ZEL_BASE64_ENCODED_SIZE(text.size()), '\0');
    ZelBase64Encode(text.data(), static_cast<ZelUint32>(text.size()), out.data());
    return out.c_str();
}

// The YCAP texts the engine sent back in its AppEvent notifications, in order.
std::vector<std::string> AppEvents(const std::string &managerSide)
{
    std::vector<std::string> texts;
    // The key has to match the peer's printed JSON exactly, including the space after the colon.
    const std::string key = "\"AppEventMsg\": \"";
    for (size_t at = managerSide.find(key); at != std::string::npos; at = managerSide.find(key, at + 1)) {
        const size_t begin = at + key.size();
        const std::string encoded = managerSide.substr(begin, managerSide.find('"', begin) - begin);
        // Decoded base64 is shorter than its encoding, so the encoded size is room enough; length
        // then cuts off the unused rest. An entry that does not decode is left out of the result.
        std::string decoded(encoded.size(), '\0');
        ZelUint32 length = 0;
        if (ZelBase64Decode(encoded.c_str(), decoded.data(), &length)) texts.push_back(decoded.substr(0, length));
    }
    return texts;
}

// Over the real manager connection: the test manager sends LectureMode and
// MediaControl as EPMP application messages; the engine's answers come back
// to it as AppEvent notifications.
TEST_F(LogicLecture, RequestsFromTheTestManagerAreAnsweredOverTheManagerConnection)
{
    zeltlstest::ChildProcess peer({ZEL_PYTHON3, "-u", CONFMANAGER_PEER, "--listen", "0", "--epmp"});
    // The peer is told to listen on port 0, which lets the system pick a free port, so the real
    // number has to be read from its output.
    const int port = peer.WaitForNumberAfter("\"event\": \"listening\", \"port\": ");
    ASSERT_GT(port, 0) << peer.Output();
    AppLogicSetManagerClientForTest(nullptr);
    SarvoClientPortalSignInRecord record;
    memset(&record, 0, sizeof(record));
    snprintf(record.managerAddress, sizeof(record.managerAddress), "%s", "127.0.0.1");
    snprintf(record.managerPort, sizeof(record.managerPort), "%d", port);
    snprintf(record.userName, sizeof(record.userName), "%s", "alice");
    snprintf(record.password, sizeof(record.password), "%s", "0123456789abcdef");
    snprintf(record.managerIdentity, sizeof(record.managerIdentity), "%s", "sm1");
    // Counted before the sign-in, so that a status reported earlier in the fixture cannot pass for
    // this registration.
    const size_t statuses = out_.Count(SARVO_CLIENT_OUT_EVENT_SUBSCRIBING);
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_SIGN_IN, &record, sizeof(record)));
    ASSERT_TRUE(zeltransporttest::Eventually([&] {
        const auto events = out_.WithId(SARVO_CLIENT_OUT_EVENT_SUBSCRIBING);
        return events.size() > statuses && Word(events.back().block, 0) == APP_MANAGER_REGISTERED;
    })) << peer.Output();

    const std::string requests[] = {
        LectureMode(80, "<LectureStatusUpdate><Lecture>true</Lecture></LectureStatusUpdate>"),
        MediaControl(81, "Mute", {Channel("Video", "Local")}),
    };
    size_t sent = 0;
    for (const std::string &request : requests) {
        // One command per line. Base64 has no quotes or backslashes, so the encoded request needs
        // no escaping inside the JSON string.
        ASSERT_TRUE(peer.Write("{\"cmd\": \"epmp\", \"conn\": 1, \"kind\": \"AppMsg\", \"fields\": {\"AppMsg\": \"" +
                               Encode(request) + "\"}}\n"));
        ++sent;
        // Waits for this request's answer before sending the next, which fixes the order: the
        // first answer belongs to request 80 and the second to 81.
        ASSERT_TRUE(zeltransporttest::Eventually([&] { return AppEvents(peer.Output()).size() >= sent; }))
            << peer.Output();
    }
    const std::vector<std::string> answers = AppEvents(peer.Output());
    ASSERT_EQ(2u, answers.size());
    EXPECT_TRUE(Answers(answers[0], 80)) << answers[0];
    EXPECT_TRUE(Answers(answers[1], 81)) << answers[1];
    // An answer can reach the manager while the internal events of its request are still queued,
    // so the queue is emptied before the host's events are read.
    Drain();
    EXPECT_EQ((std::vector<ZelUint32>{3}), Stages());
    EXPECT_EQ((std::vector<Command>{{0, 0, 0}}), Commands());
    EXPECT_EQ(1u, appLogic.mutedServerVideo.load());
}

}  // namespace
