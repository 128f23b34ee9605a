// Camera control between two app participants in one process
// (testpeers/appcall): endpoint A runs camera control over its participant;
// endpoint B relays the application-control server peer (testpeers/ycap),
// sending its texts to A as the call's "Camera" generic data and handing it
// what A sends there. The peer checks every text A sends against the
// schema.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AppFeccTestSupport.h"
#include "ZelAppCall.h"
#include "ZelAppFramework.h"
#include "ZelAppParticipant.h"
#include "ZelSocketTimerLoop.h"

namespace {

using namespace fecctest;

// The call's first endpoint starts the framework's modules for the process
// (appcall::StartModules); they end after the program's last test, as the
// peer programs end them, so that their threads (the framework's network
// loop, the video devices' and the windows' threads) do not run on into the
// exit's leak check.
class AppCallModules : public ::testing::Environment
{
public:
    void TearDown() override { appcall::StopModules(); }
};
const ::testing::Environment *const g_appCallModules = ::testing::AddGlobalTestEnvironment(new AppCallModules);

// The server peer, connected through a loopback socket: its framed texts
// go out from B on "Camera"; what B receives there is framed back to it.
class PeerRelay
{
public:
    PeerRelay(ZelLocalParticipant *b, const std::string &script) : b_(b)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener_, 1), 0);
        EXPECT_EQ(getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length), 0);
        char path[] = "/tmp/feccpeerXXXXXX";
        const int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, script.data(), script.size()), static_cast<ssize_t>(script.size()));
        close(fd);
        script_ = path;
        const std::string command = std::string("/usr/bin/python3 " YCAP_TEST_PEER " --port ") +
                                    std::to_string(ntohs(address.sin_port)) + " --xsd " YCAP20_TEST_XSD +
                                    " --script \"$(cat " + script_ + ")\"";
        output_ = popen(command.c_str(), "r");
        EXPECT_NE(output_, nullptr);
        pollfd ready = {listener_, POLLIN, 0};
        EXPECT_EQ(poll(&ready, 1, 20000), 1) << "the peer did not connect";
        connection_ = accept(listener_, nullptr, nullptr);
        EXPECT_GE(connection_, 0);
        reader_ = std::thread([this] { Relay(); });
    }
    ~PeerRelay()
    {
        if (output_ != nullptr) Finish();
        close(connection_);
        close(listener_);
        unlink(script_.c_str());
    }

    // B's "Camera" callback: the text goes to the peer.
    static ZelBool Received(const char *, const char *content, ZelUint32 length, void *user, void *)
    {
        auto *self = static_cast<PeerRelay *>(user);
        const uint32_t size = htonl(length);
        std::lock_guard<std::mutex> hold(self->lock_);
        EXPECT_EQ(send(self->connection_, &size, 4, MSG_NOSIGNAL), 4);
        EXPECT_EQ(send(self->connection_, content, length, MSG_NOSIGNAL), static_cast<ssize_t>(length));
        return ZEL_TRUE;
    }

    // Waits for the peer's end; its exit status. Its JSON lines are kept.
    int Finish()
    {
        std::string out;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, output_)) > 0) out.append(buffer, n);
        const int status = pclose(output_);
        output_ = nullptr;
        shutdown(connection_, SHUT_RDWR);
        CallUp();
        reader_.join();
        for (size_t at = 0, end; at < out.size(); at = end + 1) {
            end = out.find('\n', at);
            if (end == std::string::npos) end = out.size();
            lines_.push_back(out.substr(at, end - at));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The call is up: texts from the peer may go out.
    void CallUp()
    {
        std::lock_guard<std::mutex> hold(lock_);
        up_ = true;
        connected_.notify_all();
    }
    const std::vector<std::string> &Lines() const { return lines_; }
    // The peer's lines holding every one of the parts.
    size_t Count(const std::vector<std::string> &parts) const
    {
        size_t count = 0;
        for (const std::string &line : lines_) {
            bool all = true;
            for (const std::string &p : parts) all = all && line.find(p) != std::string::npos;
            count += all ? 1 : 0;
        }
        return count;
    }

private:
    bool ReadExact(char *data, size_t n)
    {
        while (n > 0) {
            const ssize_t got = recv(connection_, data, n, 0);
            if (got <= 0) return false;
            data += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }
    void Relay()
    {
        for (;;) {
            uint32_t length;
            if (!ReadExact(reinterpret_cast<char *>(&length), 4)) return;
            std::string text(ntohl(length), '\0');
            if (!ReadExact(text.data(), text.size())) return;
            {
                // The peer may speak before the call is up.
                std::unique_lock<std::mutex> hold(lock_);
                connected_.wait(hold, [this] { return up_; });
            }
            EXPECT_EQ(0, ZelLocalParticipantSendGenericData(b_, "Camera", text.c_str(),
                                                            static_cast<ZelUint32>(text.size())));
        }
    }

    ZelLocalParticipant *b_;
    int listener_ = -1;
    int connection_ = -1;
    FILE *output_ = nullptr;
    std::thread reader_;
    std::string script_;
    std::mutex lock_;
    std::condition_variable connected_;
    bool up_ = false;
    std::vector<std::string> lines_;
};

class AppFeccTwoEndpointTest : public EngineFolders
{
protected:
    void SetUp() override
    {
        EngineFolders::SetUp();
        ASSERT_TRUE(Start(&out));
        AppConfigurationSetFeccEndpoint(&appConfig, 1);
        AppConfigurationSetFeccController(&appConfig, 1);
        appcall::Options options;
        options.speaker = false;
        call = std::make_unique<appcall::Call>(options);
        ASSERT_TRUE(call->Made());
        lpA = ZelAppParticipantGetLocalParticipant(call->A().Participant());
        lpB = ZelAppParticipantGetLocalParticipant(call->B().Participant());
        a = call->A().Uri();
        b = call->B().Uri();
    }
    void TearDown() override
    {
        appLogic.callState.store(APP_STATE_IDLE);
        AppFeccConfClientUninit();
        AppFeccSetAppParticipant(nullptr);
        call.reset();
        peer.reset();
        EngineFolders::TearDown();
    }

    // Starts the server peer on script, camera control on A, and the call
    // (both register "Camera" before it, so that each offers it).
    void Connect(const std::string &script)
    {
        peer = std::make_unique<PeerRelay>(lpB, script);
        ASSERT_TRUE(ZelLocalParticipantRegisterGenericDataCallback(lpB, "Camera", &PeerRelay::Received, peer.get()));
        AppFeccSetAppParticipant(*call->A().Participant());
        AppFeccConfClientInit(&appLogic, lpA, call->A().Renderer(),
                              ZelSocketTimerLoopGetTimerManager(ZelAppFrameworkGetSocketTimerLoop()));
        // The sources are there before the call, so that B's camera video
        // is in its offer and B counts in the server's update.
        call->A().StartSources();
        call->B().StartSources();
        ASSERT_TRUE(call->Connect());
        peer->CallUp();
        appLogic.callState.store(APP_STATE_JOINED);
        AppFeccRegisterCommands();
    }
    bool WaitOut(ZelUint32 id, size_t count)
    {
        return call->WaitUntil([&] { return out.Count(id) >= count; });
    }

    OutRecorder out;
    std::unique_ptr<appcall::Call> call;
    std::unique_ptr<PeerRelay> peer;
    ZelLocalParticipant *lpA = nullptr;
    ZelLocalParticipant *lpB = nullptr;
    std::string a, b;
};

// A subscribes and publishes its camera over the call, and the server's
// answers come back; after the server's FECC endpoint update naming B, A's
// host command for B leaves as a RemoteControl indication from A; the
// server's indication for A moves A's camera (OUT 2101), one for another
// URI does not. Every text A sent is valid.
TEST_F(AppFeccTwoEndpointTest, CameraControlCrossesTheCallBothWays)
{
    Connect("[{\"op\": \"recv\"}, {\"op\": \"recv\"},"
            " {\"op\": \"send\", \"message\": \"EventNotify\", \"id\": 5, \"fecc\": [\"" + b + "\"]},"
            " {\"op\": \"recv\"}, {\"op\": \"recv\"},"
            " {\"op\": \"send\", \"message\": \"RemoteControl\", \"id\": 8, \"source\": \"" + b +
            "\", \"destination\": \"scxp:someone@127.0.0.1\", \"command\": \"PanLeft\"},"
            " {\"op\": \"send\", \"message\": \"RemoteControl\", \"id\": 9, \"source\": \"" + b +
            "\", \"destination\": \"" + a + "\", \"command\": \"TiltUp\"}]");
    AppFeccSubscribeNotifyFeccEvent();
    // The update is answered, and B counts: its camera video is there.
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_FECC_LIST_UPDATED, 1));
    AppFeccCameraControl pan = {};
    snprintf(pan.participantUri, sizeof(pan.participantUri), "%s", b.c_str());
    pan.command = APP_FECC_PAN_RIGHT;
    ASSERT_TRUE(SarvoClientSendEvent(1400, &pan, sizeof(pan)));
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_FECC_CAMERA_CONTROL, 1));
    EXPECT_EQ(0, peer->Finish()) << ::testing::PrintToString(peer->Lines());

    EXPECT_EQ(1u, peer->Count({"\"kind\": \"PublishCapabilities\"", "\"camera\": \"" APP_FECC_CAMERA_NAME "\""}));
    EXPECT_EQ(1u, peer->Count({"\"kind\": \"EventSubscribe\"", "\"subscribe\": \"true\""}));
    EXPECT_EQ(1u, peer->Count({"\"root\": \"Response\"", "\"id\": 5", "\"dir\": \"in\""}));
    EXPECT_EQ(1u, peer->Count({"\"root\": \"Indication\"", "\"command\": \"PanRight\"", "\"source\": \"" + a + "\""}))
        << ::testing::PrintToString(peer->Lines());
    EXPECT_EQ(0u, peer->Count({"\"valid\": false"}));
    EXPECT_EQ(1u, Word(out.WithId(SARVO_CLIENT_OUT_EVENT_FECC_LIST_UPDATED).at(0).block, 0));
    // Only the indication addressed to A moved its camera.
    ASSERT_TRUE(call->WaitUntil([&] { return out.Count(SARVO_CLIENT_OUT_EVENT_FECC_CAMERA_CONTROL) >= 1; }));
    const std::vector<OutEvent> moves = out.WithId(SARVO_CLIENT_OUT_EVENT_FECC_CAMERA_CONTROL);
    ASSERT_EQ(1u, moves.size());
    EXPECT_EQ(b, Text(moves[0].block, 0, 257));
    EXPECT_EQ(static_cast<ZelUint32>(APP_FECC_TILT_UP), Word(moves[0].block, 260));
}

// The server's conference information over the call: webcasting while off
// reports recording on, then webcast on (its Recording ignored); then
// webcasting off reports webcast off and keeps recording.
TEST_F(AppFeccTwoEndpointTest, ConferenceInformationComesOverTheCall)
{
    Connect("[{\"op\": \"send\", \"message\": \"EventNotify\", \"id\": 3, \"webcasting\": true,"
            " \"recording\": false},"
            " {\"op\": \"send\", \"message\": \"EventNotify\", \"id\": 4, \"webcasting\": false}]");
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_INFO_UPDATE, 3));
    EXPECT_EQ(0, peer->Finish()) << ::testing::PrintToString(peer->Lines());
    std::vector<std::pair<ZelUint32, ZelUint32>> infos;
    for (const OutEvent &e : out.WithId(SARVO_CLIENT_OUT_EVENT_CONFERENCE_INFO_UPDATE))
        infos.emplace_back(Word(e.block, 0), e.block.at(4));
    EXPECT_EQ((std::vector<std::pair<ZelUint32, ZelUint32>>{
                  {APP_FECC_INFO_RECORDING, 1}, {APP_FECC_INFO_WEBCAST, 1}, {APP_FECC_INFO_WEBCAST, 0}}),
              infos);
    ZelUint8 state[2] = {};
    EXPECT_EQ(0u, AppFeccOnGuiGetGeneralConferenceInfoRequest(&appLogic, state, sizeof(state)));
    EXPECT_EQ(1, state[0]);
    EXPECT_EQ(0, state[1]);
}

}  // namespace
