// The app participant: construction results, the call event tables, the
// audio format choice and a call between two participants on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "ZelAppFramework.h"
#include "ZelAppParticipant.h"
#include "ZelSrtpPlugIn.h"
#include "ZelClientMediaSession.h"
#include "ZelClientMediaSessionState.h"
#include "ZelClientSender.h"
#include "ZelMediaConnection.h"
#include "ZelCoreTestSupport.h"
#include "ZelRuntimeTestAllocator.h"
#include "ZelAudioSamples.h"
#include "ZelH264SvcDecoderPlugIn.h"
#include "ZelH264SvcEncoderPlugIn.h"
#include "ZelMediaFrame.h"
#include "ZelRedPlugIn.h"
#include "ZelSource.h"
#include "ZelSpeexPlugIn.h"
#include "win/Dialog.h"
#include "win/Text.h"

namespace
{

// A port free on 127.0.0.1 for type; with keep the socket stays bound and
// listening, so that the port is taken.
int FreePort(int type, int *keep = nullptr)
{
    // The port in the zeroed address stays 0, so bind lets the system pick an unused one, and
    // getsockname then overwrites sin with the port actually given.
    int probe = socket(AF_INET, type, 0);
    sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sin;
    bind(probe, (sockaddr *)&sin, sizeof sin);
    // Only a stream socket can listen; a datagram port is already taken by the bind alone.
    if (keep != nullptr && type == SOCK_STREAM)
        listen(probe, 1);
    getsockname(probe, (sockaddr *)&sin, &len);
    // With keep the descriptor passes to the caller, who has to close it. Without it the socket is
    // closed here, so that the code under test can bind the same number.
    if (keep != nullptr)
        *keep = probe;
    else
        close(probe);
    return ntohs(sin.sin_port);
}

// The IP_TOS byte of this process's socket of type bound to 127.0.0.1:port,
// read from the socket with getsockopt; -1 when there is none.
int SocketTos(int socketType, ZelUint16 port)
{
    // The value -1 is both the "not found" answer and the loop's condition to go on, so the first
    // matching socket ends the search.
    int tos = -1;
    // On Linux this directory has one entry for each open descriptor of the process, which lets a
    // test reach a socket that the participant keeps to itself. If it can't be opened, the loop
    // has no entry to start with and the answer is -1.
    DIR *fds = opendir("/proc/self/fd");
    for (dirent *entry = fds != nullptr ? readdir(fds) : nullptr; entry != nullptr && tos < 0; entry = readdir(fds))
    {
        // The entries "." and ".." become 0 here and drop out below together with the standard
        // streams, by fd <= 2.
        int fd = atoi(entry->d_name);
        int type = 0;
        socklen_t length = sizeof type;
        sockaddr_in sin = {};
        socklen_t sinLength = sizeof sin;
        // The order of these conditions matters. SO_TYPE fails on a descriptor that is no socket,
        // so getsockname sees only sockets of the wanted type, and the port is compared only after
        // the family shows that sin really holds an IPv4 address. The directory's own descriptor
        // is skipped too.
        if (fd <= 2 || fd == dirfd(fds) || getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 ||
            type != socketType || getsockname(fd, (sockaddr *)&sin, &sinLength) != 0 || sin.sin_family != AF_INET ||
            ntohs(sin.sin_port) != port)
            continue;
        int value = 0;
        // getsockopt writes the length it used back into this variable, so it is set again before
        // the second query.
        length = sizeof value;
        if (getsockopt(fd, IPPROTO_IP, IP_TOS, &value, &length) == 0)
            tos = value;
    }
    if (fds != nullptr)
        closedir(fds);
    return tos;
}

// What the six callbacks saw, in order.
struct Owner
{
    // Guards calls: callbacks may append while the test thread is polling the list.
    std::mutex mutex;
    std::vector<std::string> calls;
    void Add(const std::string &call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
    // Returns a copy taken under the lock, so the caller can compare or search it while further
    // callbacks arrive.
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    // Called between the steps of a test, so that the next comparison sees only what that step
    // caused.
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.clear();
    }
};

// Valid only because Construct passes an Owner as the participant's user data, and the callbacks
// get that pointer back as their last argument.
Owner *OwnerOf(void *userData)
{
    return static_cast<Owner *>(userData);
}

// The client logic's part: the six callbacks set, "RED" and "SPEEX" added.
void SetCallbacks(ZelAppParticipant **handle)
{
    // EXPECT rather than ASSERT: if a registration fails the test is marked failed, but the
    // callbacks below are still set.
    EXPECT_TRUE(ZelAppParticipantRegisterEncoderPlugIn(handle, "RED", ZelRedEncoderPlugInGetOps(), 0));
    EXPECT_TRUE(ZelAppParticipantRegisterEncoderPlugIn(handle, "SPEEX", ZelSpeexEncoderPlugInGetOps(), 0));
    // The lambdas capture nothing, so they convert to plain function pointers; the Owner can reach
    // them only through u.
    ZelAppParticipantSetJoinAckCallback(handle, [](ZelAppParticipant **, void *u) { OwnerOf(u)->Add("joinAck"); });
    ZelAppParticipantSetJoinNAckCallback(handle, [](ZelAppParticipant **, void *u) { OwnerOf(u)->Add("joinNAck"); });
    // The flag becomes part of the recorded text, so the tests can tell "remoteDisconnect 0" from
    // "remoteDisconnect 1" by comparing strings.
    ZelAppParticipantSetRemoteDisconnectCallback(handle, [](ZelAppParticipant **, ZelInt32 flag, void *u) {
        OwnerOf(u)->Add("remoteDisconnect " + std::to_string(flag));
    });
    ZelAppParticipantSetLeaveAckCallback(handle, [](ZelAppParticipant **, void *u) { OwnerOf(u)->Add("leaveAck"); });
    ZelAppParticipantSetEvent14Callback(handle, [](ZelAppParticipant **, ZelInt32 value, void *u) {
        OwnerOf(u)->Add("event14 " + std::to_string(value));
    });
    ZelAppParticipantSetConnectivityFailedCallback(handle, [](ZelAppParticipant **, ZelInt32 reason, void *u) {
        OwnerOf(u)->Add("connectivityFailed " + std::to_string(reason));
    });
}

// Shared setup for the tests below. The framework and the SRTP plug-in are initialised once for
// the whole suite, while each test gets a log listener of its own. Participants are made through
// Construct from an Endpoint, and results are checked through the Owner's recorded calls, the log
// lines and, in some tests, a counting allocator.
class AppParticipantTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(ZelAppFrameworkInitialize());
        ASSERT_TRUE(SrtpPlugInInitialize());
    }
    static void TearDownTestSuite() { ZelAppFrameworkUninitialize(); }
    // A new listener for each test keeps Logged from matching a line that an earlier test
    // produced.
    void SetUp() override { log_ = new zeltest::CapturingListener; }
    void TearDown() override
    {
        // The injected step isn't tied to a participant, so it would carry over into the next
        // test. A failed ASSERT leaves a test body before its own reset, which is why it is done
        // here as well.
        ZelAppParticipantFailStepForTest(ZEL_APP_PARTICIPANT_STEP_NONE, 0);
        // The test allocators are local variables of the test bodies and no longer exist at this
        // point, so the participant code must not keep a pointer to one.
        ZelAppParticipantSetAllocatorForTest(nullptr);
        // Log lines are printed only for a failed test, and before the listener that holds them is
        // deleted.
        if (HasFailure())
            for (const auto &record : log_->Records())
                if (record.level <= ZEL_LOG_LEVEL_WARNING)
                    printf("log: %s\n", record.message.c_str());
        delete log_;
    }

    // Compares the whole message, at any level; a line that merely contains the text doesn't
    // count.
    bool Logged(const std::string &line)
    {
        for (const auto &record : log_->Records())
            if (record.message == line)
                return true;
        return false;
    }
    // Like Logged, but the record must also have the error level. The comparison after Find
    // insists on the exact line.
    bool LoggedError(const std::string &line)
    {
        for (const auto &record : log_->Find(ZEL_LOG_LEVEL_ERROR, line))
            if (record.message == line)
                return true;
        return false;
    }

    // The addresses that one participant is built from. It owns the URI and both lists and
    // releases them in its destructor; the tests declare it before the participant, so that it is
    // still there when the participant is destructed.
    struct Endpoint
    {
        std::string uri;
        ZelUri localUri;
        ZelVector_ZelTransportAddress signaling;
        ZelVector_ZelTransportAddress media;
        explicit Endpoint(int signalingPort)
        {
            uri = "scxp:127.0.0.1:" + std::to_string(signalingPort) + ";transport=TCP";
            ZelUriConstructCStr(&localUri, uri.c_str(), ZelAllocatorGetDefault());
            ZelVector_ZelTransportAddressConstructDefault(&signaling, ZelAllocatorGetDefault());
            ZelVector_ZelTransportAddressConstructDefault(&media, ZelAllocatorGetDefault());
            Push(&signaling, ZelAppGetTcpTransport(), "127.0.0.1:" + std::to_string(signalingPort));
            // Media port 0 leaves the choice to the system. A test that needs the real port has to
            // ask the RTP session for it, as TwoParticipantsCallAndLeave does.
            Push(&media, ZelAppGetUdpTransport(), "127.0.0.1:0");
        }
        ~Endpoint()
        {
            ZelVector_ZelTransportAddressDestruct(&media);
            ZelVector_ZelTransportAddressDestruct(&signaling);
            ZelUriDestruct(&localUri);
        }
        // This is a function of its own because ASSERT macros return from the function they stand
        // in and can't be used in a constructor. A text that doesn't parse marks the test failed
        // and leaves the list without that address, but the Endpoint constructor carries on.
        static void Push(ZelVector_ZelTransportAddress *list, ZelTransport *transport, const std::string &text)
        {
            ZelTransportAddress a;
            ASSERT_NE(nullptr,
                      ZelTransportAddressConstructFromString(&a, transport, text.data(), (ZelUint32)text.size()));
            ZelVector_ZelTransportAddressPushBack(list, &a);
            ZelTransportAddressDestruct(&a);
        }
    };

    // Returns the result code instead of asserting, so the failure tests can use it too. The
    // defaults give a participant without precedence, without secure media and with a reduced
    // audio rate of 0.
    ZelInt32 Construct(ZelAppParticipant **handle, Endpoint *e, Owner *owner, ZelUint8 precedenceOn = 0,
                       const ZelAppIpPrecedence *precedence = nullptr, ZelInt32 reducedAudioRate = 0,
                       ZelSecurityFactory *secure = nullptr)
    {
        return ZelAppParticipantConstructEx(handle, "tester", &e->localUri, &e->signaling, &e->media, ZEL_FALSE,
                                            nullptr, reducedAudioRate, precedenceOn, precedence, secure, owner);
    }

    zeltest::CapturingListener *log_ = nullptr;
};

TEST_F(AppParticipantTest, BuildsAndDestructionClearsTheHandle)
{
    Endpoint e(FreePort(SOCK_STREAM));
    Owner owner;
    ZelAppParticipant *participant = nullptr;
    ASSERT_EQ(ZEL_APP_PARTICIPANT_OK, Construct(&participant, &e, &owner));
    ZelAppParticipant **handle = &participant;
    ASSERT_NE(nullptr, participant);
    EXPECT_EQ(&owner, ZelAppParticipantGetUserData(handle));
    EXPECT_EQ(&participant->localParticipant, ZelAppParticipantGetLocalParticipant(handle));
    // The local participant stores the address of the pointer variable, not the participant. The
    // variable must therefore stay where it is for as long as the participant lives, and a copy of
    // the pointer is no substitute for the handle.
    EXPECT_EQ((void *)handle, participant->localParticipant.userData);
    ASSERT_NE(nullptr, ZelAppParticipantGetAes(handle));
    // Construction creates the AES object but leaves it off; it is switched on by the separate
    // call below.
    EXPECT_FALSE(ZelAppParticipantIsAesOn(handle));
    EXPECT_EQ(-99, ZelAppParticipantGetAesEchoLevel(handle));
    ZelAppParticipantSetAesOn(handle);
    EXPECT_TRUE(ZelAppParticipantIsAesOn(handle));
    // An empty name and a null value are both refused with false.
    EXPECT_FALSE(ZelAppParticipantAddIdentity(handle, "", "1"));
    EXPECT_FALSE(ZelAppParticipantAddIdentity(handle, "name", nullptr));
    EXPECT_TRUE(ZelAppParticipantAddIdentity(handle, "Tester", "1.0"));

    // The codec lists as offered.
    ASSERT_EQ(1u, ZelVector_ZelMediaSize(&participant->videoMedia));
    ZelMedia *video = ZelVector_ZelMediaAt(&participant->videoMedia, 0);
    EXPECT_EQ(96u, video->payloadType);
    EXPECT_STREQ("H264-SVC", ZelStringCStr(&video->name));
    EXPECT_EQ(90000u, video->clockRate);
    const struct
    {
        ZelUint32 pt;
        const char *name;
        ZelUint32 rate;
        // The payload type that a RED entry refers to, or -1 for an entry without bindings. RED at
        // 32000 under 96 refers to 99, which is SPEEX at the same rate; 97 goes with 100 and 98
        // with 101 in the same way.
        ZelInt32 binding;
    } audio[] = {{96, "RED", 32000, 99},    {97, "RED", 16000, 100},  {98, "RED", 8000, 101}, {99, "SPEEX", 32000, -1},
                 {100, "SPEEX", 16000, -1}, {101, "SPEEX", 8000, -1}, {0, "PCMU", 8000, -1}};
    // A fatal check, because the loop below indexes seven entries without testing the size again.
    ASSERT_EQ(7u, ZelVector_ZelMediaSize(&participant->audioMedia));
    for (ZelUint32 i = 0; i < 7; i++)
    {
        ZelMedia *m = ZelVector_ZelMediaAt(&participant->audioMedia, i);
        EXPECT_EQ(audio[i].pt, m->payloadType);
        EXPECT_STREQ(audio[i].name, ZelStringCStr(&m->name));
        EXPECT_EQ(audio[i].rate, m->clockRate);
        EXPECT_EQ(1u, m->channels);
        if (audio[i].binding < 0)
            EXPECT_EQ(0, m->bindingsPresent);
        else
        {
            // The same payload type is expected twice, so 96 carries the list 99, 99.
            ASSERT_EQ(2u, ZelVector_ZelUint32Size(&m->bindings));
            EXPECT_EQ((ZelUint32)audio[i].binding, *ZelVector_ZelUint32At(&m->bindings, 0));
            EXPECT_EQ((ZelUint32)audio[i].binding, *ZelVector_ZelUint32At(&m->bindings, 1));
        }
    }

    ZelAppParticipantDestruct(handle);
    EXPECT_EQ(nullptr, participant);
    // The handle now points to a null pointer. A second destruction has to accept that, and the
    // calls after it must answer with null or a log line.
    ZelAppParticipantDestruct(handle);
    EXPECT_EQ(nullptr, ZelAppParticipantGetAes(handle));
    ZelAppParticipantSetAesOn(handle);
    EXPECT_TRUE(Logged("Input AES is null."));
}

TEST_F(AppParticipantTest, ListenerAddressInUseGivesResultOne)
{
    int taken = -1;
    // The socket that comes back in taken goes on listening until the end of the test, so the
    // participant can't bind this port.
    int port = FreePort(SOCK_STREAM, &taken);
    Endpoint e(port);
    Owner owner;
    ZelRuntimeTestAllocator allocator;
    ZelAppParticipantSetAllocatorForTest(allocator.Get());
    // Starting from a pointer that isn't null lets the check below prove that a failed
    // construction writes null itself.
    ZelAppParticipant *participant = reinterpret_cast<ZelAppParticipant *>(&owner);
    EXPECT_EQ(ZEL_APP_PARTICIPANT_SIGNALING_FAILED, Construct(&participant, &e, &owner));
    EXPECT_EQ(nullptr, participant);
    EXPECT_TRUE(LoggedError("Signaling stack add listner failed"));
    // Shows that the allocator was really used; without this, zero outstanding blocks would prove
    // nothing.
    EXPECT_LT(0, allocator.Calls());
    EXPECT_EQ(0, allocator.Outstanding());
    close(taken);
}

// Each step after the listeners made to fail: its result and error line, the
// handle null, nothing left with the allocator, and the listener's port free
// again for a participant built right after.
TEST_F(AppParticipantTest, FailureAtEachLaterStepIsUndone)
{
    // One row for each failure: what is made to fail, and the result and exact error line
    // expected. The first row injects no step but refuses the first allocation.
    const struct
    {
        ZelAppParticipantStep step;
        // The error code that the injected step reports. The same step can give different results
        // by code: for the application connection 3 means no interfaces, 4 a refused application
        // and 5 a failed connection, whereas 3 for video is a failed connection.
        ZelInt32 code;
        long failAllocation;  // the allocation refused, 0 none
        ZelInt32 result;
        const char *line;
    } cases[] = {
        {ZEL_APP_PARTICIPANT_STEP_NONE, 0, 1, ZEL_APP_PARTICIPANT_OUT_OF_MEMORY, "Failed to allocate memory"},
        {ZEL_APP_PARTICIPANT_STEP_CODEC_LISTS, 0, 0, ZEL_APP_PARTICIPANT_OUT_OF_MEMORY, "Failed to allocate memory"},
        {ZEL_APP_PARTICIPANT_STEP_LOCAL_PARTICIPANT, 1, 0, ZEL_APP_PARTICIPANT_MEDIA_SESSION_FAILED,
         "Local participant construct failed with 1"},
        {ZEL_APP_PARTICIPANT_STEP_LOCAL_PARTICIPANT, 2, 0, ZEL_APP_PARTICIPANT_LOCAL_PARTICIPANT_FAILED,
         "Local participant construct failed with 2"},
        {ZEL_APP_PARTICIPANT_STEP_VIDEO_CONNECTION, 3, 0, ZEL_APP_PARTICIPANT_CONNECTION_FAILED,
         "Media connection for video failed with error code: 3"},
        {ZEL_APP_PARTICIPANT_STEP_AUDIO_CONNECTION, 4, 0, ZEL_APP_PARTICIPANT_CONNECTION_FAILED,
         "Media connection for audio failed with error code: 4"},
        {ZEL_APP_PARTICIPANT_STEP_APPLICATION_CONNECTION, 3, 0, ZEL_APP_PARTICIPANT_NO_INTERFACES,
         "Media connection for application failed with error code: 3"},
        {ZEL_APP_PARTICIPANT_STEP_APPLICATION_CONNECTION, 4, 0, ZEL_APP_PARTICIPANT_APPLICATION_REFUSED,
         "Media connection for application failed with error code: 4"},
        {ZEL_APP_PARTICIPANT_STEP_APPLICATION_CONNECTION, 5, 0, ZEL_APP_PARTICIPANT_CONNECTION_FAILED,
         "Media connection for application failed with error code: 5"},
        {ZEL_APP_PARTICIPANT_STEP_STATISTICS, 0, 0, ZEL_APP_PARTICIPANT_OUT_OF_MEMORY,
         "ZelClientStatisticsDialogConstruct failed"},
        {ZEL_APP_PARTICIPANT_STEP_START, 0, 0, ZEL_APP_PARTICIPANT_START_FAILED, "ZelScxpSignalingStackStart failed"},
        {ZEL_APP_PARTICIPANT_STEP_AES_ALLOCATION, 0, 0, ZEL_APP_PARTICIPANT_OUT_OF_MEMORY,
         "Memory allocate for audio AES failed"},
        {ZEL_APP_PARTICIPANT_STEP_AES, 0, 0, ZEL_APP_PARTICIPANT_OUT_OF_MEMORY, "ZelAudioAESConstruct failed"},
    };
    // All cases share one port on purpose. A listener left open by a failed construction would
    // make the next one fail on the same address.
    Endpoint e(FreePort(SOCK_STREAM));
    Owner owner;
    for (const auto &c : cases)
    {
        // Adds the row's error line to any failure message, which shows the case that the loop had
        // reached.
        SCOPED_TRACE(c.line);
        // Several rows expect the same text, such as "Failed to allocate memory", so a record from
        // an earlier row would satisfy the check for a later one.
        log_->Clear();
        ZelRuntimeTestAllocator allocator;
        ZelAppParticipantSetAllocatorForTest(allocator.Get());
        allocator.FailAt(c.failAllocation);
        ZelAppParticipantFailStepForTest(c.step, c.code);
        ZelAppParticipant *participant = reinterpret_cast<ZelAppParticipant *>(&owner);
        EXPECT_EQ(c.result, Construct(&participant, &e, &owner));
        EXPECT_EQ(nullptr, participant);
        EXPECT_TRUE(LoggedError(c.line));
        EXPECT_EQ(0, allocator.Outstanding());
        EXPECT_EQ(0, allocator.SizeMismatches());

        // Both kinds of injected failure are switched off before the second attempt, which has to
        // succeed on the same handle and port.
        allocator.FailAt(0);
        ZelAppParticipantFailStepForTest(ZEL_APP_PARTICIPANT_STEP_NONE, 0);
        ASSERT_EQ(ZEL_APP_PARTICIPANT_OK, Construct(&participant, &e, &owner));
        ZelAppParticipantDestruct(&participant);
        EXPECT_EQ(0, allocator.Outstanding());
        // The allocator goes out of scope at the end of this pass, so it is detached first.
        ZelAppParticipantSetAllocatorForTest(nullptr);
    }
}

TEST_F(AppParticipantTest, PrecedenceAppliesOnlyDscpValues)
{
    const int port = FreePort(SOCK_STREAM);
    Endpoint e(port);
    Owner owner;
    ZelAppParticipant *participant = nullptr;
    // As the log line below shows, the first five values are audio, video, application, message
    // and text; the last is for signalling. A DSCP value has six bits, 0 to 63, so 0 and 63 test
    // both ends of the range, while -1 and 64 lie just outside it and must leave their media
    // unmarked.
    ZelAppIpPrecedence precedence = {-1, 0, 63, 64, 46, 7, 40};
    ASSERT_EQ(ZEL_APP_PARTICIPANT_OK, Construct(&participant, &e, &owner, 1, &precedence));
    EXPECT_TRUE(Logged("Using media DSCP precedence audio = -1, video = 0, app = 63 message = 64, text = 46"));
    const ZelClientMediaSessionState *state = participant->localParticipant.mediaSession.state;
    const struct
    {
        ZelUint32 kind;
        ZelInt32 dscp;  // -1: left unmarked
    } expected[] = {{ZEL_SOURCE_TYPE_AUDIO, -1},
                    {ZEL_SOURCE_TYPE_VIDEO, 0},
                    {ZEL_SOURCE_TYPE_APPLICATION, 63},
                    {ZEL_SOURCE_TYPE_MESSAGE, -1},
                    {ZEL_SOURCE_TYPE_TEXT, 46}};
    // The value has to be the same in every QoS category of a media kind, not just in the first.
    for (const auto &x : expected)
        for (ZelUint32 c = 0; c < ZEL_CLIENT_QOS_CATEGORIES; c++)
            EXPECT_EQ(x.dscp, state->qos[x.kind][c]) << x.kind << " " << c;
    // The signalling value 40 marks the listener added after it.
    EXPECT_EQ(40 << 2, SocketTos(SOCK_STREAM, (ZelUint16)port));
    ZelAppParticipantDestruct(&participant);
}

TEST_F(AppParticipantTest, CallEventsMapOntoTheSixCallbacks)
{
    Endpoint e(FreePort(SOCK_STREAM));
    Owner owner;
    ZelAppParticipant *participant = nullptr;
    ASSERT_EQ(ZEL_APP_PARTICIPANT_OK, Construct(&participant, &e, &owner));
    ZelAppParticipant **handle = &participant;
    ZelLocalParticipant *lp = &participant->localParticipant;
    // The test calls these slots directly, in place of the local participant, so every event can
    // be produced without a network or a second side.
    ZelLocalParticipantCallbacks *slots = &lp->callbacks;

    // Unset callbacks are skipped.
    slots->callEnded(lp, 0, 0, handle);
    EXPECT_TRUE(owner.Calls().empty());
    SetCallbacks(handle);

    // The index is the reason passed to callEnded. Reason 0 gives "leaveAck", 2 and 9 give
    // "remoteDisconnect 1", 5 gives "remoteDisconnect 0", 8 and 10 call nothing, and the others
    // give "joinNAck".
    const std::vector<std::string> endings[] = {
        {"leaveAck"},           {"joinNAck"}, {"remoteDisconnect 1"},
        {"joinNAck"},           {"joinNAck"}, {"remoteDisconnect 0"},
        {"joinNAck"},           {"joinNAck"}, {},
        {"remoteDisconnect 1"}, {},
    };
    for (ZelInt32 reason = 0; reason <= 10; reason++)
    {
        owner.Clear();
        slots->callEnded(lp, 0, reason, handle);
        EXPECT_EQ(endings[reason], owner.Calls()) << reason;
    }

    owner.Clear();
    slots->unused14(lp, handle);
    EXPECT_EQ(std::vector<std::string>{"event14 0"}, owner.Calls());

    // Audio and video failures alone call nothing; the application one
    // completes the set.
    owner.Clear();
    // Each failure is reported separately, and the participant has to remember them: after two of
    // the three media the owner still hears nothing, though each failure is logged.
    slots->mediaConnectionFailed(lp, ZEL_SOURCE_TYPE_AUDIO, handle);
    slots->mediaConnectionFailed(lp, ZEL_SOURCE_TYPE_VIDEO, handle);
    EXPECT_TRUE(owner.Calls().empty());
    EXPECT_TRUE(Logged("RTP Session connectivity check failed for audio"));
    slots->mediaConnectionFailed(lp, ZEL_SOURCE_TYPE_APPLICATION, handle);
    EXPECT_EQ(std::vector<std::string>{"connectivityFailed 3"}, owner.Calls());
    EXPECT_TRUE(Logged("RTP Session connectivity check failed for all media. Disconnecting the whole call session"));

    owner.Clear();
    slots->callConnected(lp, ZEL_FALSE, handle);
    EXPECT_EQ(std::vector<std::string>{"joinAck"}, owner.Calls());
    // The 1 comes from the connection failures reported above.
    EXPECT_EQ(1, participant->connectivity[0]);  // an outgoing call does not reset them
    ZelAppParticipantDestruct(handle);
}

TEST_F(AppParticipantTest, AudioFormatChoice)
{
    Endpoint e(FreePort(SOCK_STREAM));
    Owner owner;
    ZelAppParticipant *participant = nullptr;
    ASSERT_EQ(ZEL_APP_PARTICIPANT_OK, Construct(&participant, &e, &owner));
    ZelLocalParticipant *lp = &participant->localParticipant;

    struct Format
    {
        const char *name;
        ZelUint32 rate;
        ZelUint32 channels;
    };
    // Builds a list with payload types from 96 upwards, asks the participant's codec callback and
    // returns its answer. The answer is an index into the list; an answer equal to the list's size
    // means that no format was taken.
    auto choose = [&](ZelUint32 sourceType, ZelInt32 reduced, const std::vector<Format> &formats) {
        ZelVector_ZelMedia list;
        ZelVector_ZelMediaConstructDefault(&list, ZelAllocatorGetDefault());
        ZelUint32 pt = 96;
        for (const Format &f : formats)
        {
            ZelMedia m;
            ZelMediaConstruct(&m, pt++, f.name, ZelAllocatorGetDefault());
            m.clockRate = f.rate;
            m.channels = f.channels;
            ZelVector_ZelMediaPushBack(&list, &m);
            ZelMediaDestruct(&m);
        }
        ZelLocalSource source;
        ZelLocalSourceCreate(&source, sourceType, "src", nullptr, lp, ZelAllocatorGetDefault());
        // Written straight into the participant, so one participant serves all cases; each call
        // sets the value anew.
        participant->reducedAudioRate = reduced;
        ZelUint32 chosen = lp->callbacks.chooseCodec(lp, &source, &list, &participant);
        ZelLocalSourceDestruct(&source);
        ZelVector_ZelMediaDestruct(&list);
        return chosen;
    };
    const std::vector<Format> negotiated = {{"RED", 32000, 1}, {"RED", 16000, 1}, {"SPEEX", 16000, 1}};
    // With the reduced rate set to 1, RED at 16000 (index 1) is chosen. With 0 or 2 it is RED at
    // 32000 (index 0). For a video source the answer is 3, the size of the list, so nothing is
    // chosen.
    EXPECT_EQ(1u, choose(ZEL_SOURCE_TYPE_AUDIO, 1, negotiated));
    EXPECT_EQ(0u, choose(ZEL_SOURCE_TYPE_AUDIO, 0, negotiated));
    EXPECT_EQ(0u, choose(ZEL_SOURCE_TYPE_AUDIO, 2, negotiated));
    EXPECT_EQ(3u, choose(ZEL_SOURCE_TYPE_VIDEO, 0, negotiated));
    // An equal rate later does not replace an earlier one; two channels or
    // another name are never taken.
    EXPECT_EQ(1u, choose(ZEL_SOURCE_TYPE_AUDIO, 0, {{"RED", 48000, 1}, {"RED", 16000, 1}, {"RED", 16000, 1}}));
    // Here 2 is the size of the list: the first entry has two channels, and the second differs
    // from "RED" in case.
    EXPECT_EQ(2u, choose(ZEL_SOURCE_TYPE_AUDIO, 0, {{"RED", 32000, 2}, {"red", 32000, 1}}));
    // For an empty list 0 is again the size and not a first entry.
    EXPECT_EQ(0u, choose(ZEL_SOURCE_TYPE_AUDIO, 0, {}));
    ZelAppParticipantDestruct(&participant);
}

// Yields until done() holds; false after 20 s of real time (a bound on a
// failure, not a wait for a timer).
bool WaitUntil(const std::function<bool()> &done)
{
    // The steady clock isn't affected by changes to the system time, so the bound holds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The condition is tested before the deadline, so it runs at least once and returns at once if
    // it already holds. It may be called very many times, which matters when it does work of its
    // own.
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Looks for the exact text anywhere in the list, so other callbacks before or after it don't
// matter.
bool Has(Owner *owner, const std::string &call)
{
    auto calls = owner->Calls();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

TEST_F(AppParticipantTest, TwoParticipantsCallAndLeave)
{
    using namespace win;
    Endpoint ea(FreePort(SOCK_STREAM)), eb(FreePort(SOCK_STREAM));
    Owner ownerA, ownerB;
    ZelAppParticipant *a = nullptr, *b = nullptr;
    // Only audio gets a value; the remaining entries are -1 and leave their traffic unmarked.
    ZelAppIpPrecedence precedence = {46, -1, -1, -1, -1, -1, -1};
    ZelRuntimeTestAllocator allocator;
    // Both participants use this one allocator, so the counts at the end cover the two together.
    ZelAppParticipantSetAllocatorForTest(allocator.Get());
    ASSERT_EQ(ZEL_APP_PARTICIPANT_OK, Construct(&a, &ea, &ownerA, 1, &precedence));
    ASSERT_EQ(ZEL_APP_PARTICIPANT_OK, Construct(&b, &eb, &ownerB, 1, &precedence));
    SetCallbacks(&a);
    SetCallbacks(&b);

    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(ZelAppParticipantJoin(&a, &eb.localUri));
    // Both sides must report the connection before the test goes on, because everything below
    // reads the state of an established call.
    ASSERT_TRUE(WaitUntil([&] { return Has(&ownerA, "joinAck") && Has(&ownerB, "joinAck"); }))
        << ::testing::PrintToString(ownerA.Calls()) << " " << ::testing::PrintToString(ownerB.Calls());
    // WaitUntil alone would accept up to 20 s; this holds the whole connection setup to less than
    // one.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    // On the called side the entry reads 2, where the event test finds 1 after a failed
    // connection.
    EXPECT_EQ(2, b->connectivity[0]);
    EXPECT_FALSE(ZelAppParticipantJoin(&a, &eb.localUri));  // a call is in progress

    // Audio precedence 46: A's audio, once it flows, leaves the call's audio
    // RTP socket marked with TOS 0xB8 (DSCP 46 << 2). A microphone of A's
    // media session sends PCMU frames until the socket shows the mark.
    {
        ZelClientMediaSession *session = &a->localParticipant.mediaSession;
        ZelMediaConnection *audio = ZelClientMediaSessionGetMediaConnection(session, ZEL_SOURCE_TYPE_AUDIO);
        ASSERT_NE(nullptr, audio);
        ZelTransportAddress local;
        ASSERT_TRUE(ZelRtpSessionGetLocalAddress(&audio->rtpSession, ZEL_RTP_SESSION_CHANNEL_RTP, &local));
        const ZelUint16 rtpPort = ZelTransportAddressGetSocketAddress(&local)->port;
        ZelTransportAddressDestruct(&local);
        // The starting value makes the later check meaningful: the mark must come from sending
        // audio, not from creating the socket.
        EXPECT_EQ(0, SocketTos(SOCK_DGRAM, rtpPort));  // nothing sent yet

        // This id links the calls that follow: registering, choosing the codec, starting, sending,
        // stopping and unregistering all name the source by it.
        const ZelUint32 microphoneId = 0x4D1C;
        ZelSource source;
        ZelSourceConstruct(&source, ZEL_SOURCE_TYPE_AUDIO, microphoneId, ZelAllocatorGetDefault());
        ZelClientSender *sender = ZelClientMediaSessionRegisterLocalSource(session, &source, nullptr, nullptr);
        ZelSourceDestruct(&source);
        ASSERT_NE(nullptr, sender);
        ZelMedia pcmu;
        // PCMU has the fixed RTP payload type 0 and a clock rate of 8000.
        ZelMediaConstruct(&pcmu, 0, "PCMU", ZelAllocatorGetDefault());
        pcmu.clockRate = 8000;
        EXPECT_TRUE(ZelClientMediaSessionSelectCodec(session, microphoneId, &pcmu));
        ZelMediaDestruct(&pcmu);
        EXPECT_TRUE(ZelClientMediaSessionStartSource(session, microphoneId));

        ZelAudioSamples samples;
        ASSERT_NE(nullptr, ZelAudioSamplesConstruct(&samples, 16, 8000, 1, ZelAllocatorGetDefault()));
        // At 8000 Hz, 160 samples make a frame of 20 ms. The constant 3000 gives it content other
        // than silence.
        std::vector<ZelInt16> pcm(160, 3000);
        ASSERT_TRUE(ZelAudioSamplesSetData(&samples, (ZelUint32)pcm.size(), pcm.data()));
        // If 99 appears in the failure message, no frame was ever handed to the session.
        ZelUint32 answer = 99;
        // The condition does the sending: each pass builds one frame, sends it, destroys it and
        // then looks at the socket, so sending stops as soon as the mark appears. A frame that
        // can't be built counts as "not yet" and is tried again.
        EXPECT_TRUE(WaitUntil([&] {
            ZelMediaFrame frame;
            if (ZelMediaFrameConstructFromAudioSamples(&frame, &samples, 0, 0, ZelAllocatorGetDefault()) == nullptr)
                return false;
            answer = ZelClientMediaSessionSendFrame(session, microphoneId, &frame.sample);
            ZelMediaFrameDestruct(&frame);
            return SocketTos(SOCK_DGRAM, rtpPort) == 0xB8;
        })) << "last answer " << answer << ", TOS " << SocketTos(SOCK_DGRAM, rtpPort);
        // The samples are used by every pass of the loop above, so they are released only after
        // it.
        ZelAudioSamplesDestruct(&samples);
        ZelClientMediaSessionStopSource(session, microphoneId);
        ZelClientMediaSessionUnregisterLocalSource(session, microphoneId);
        // Gives back the reference obtained when the source was registered, once the source is
        // stopped and unregistered.
        ZelClientSenderRemoveReference(sender);
    }

    // B's record of A's offer: the receive formats of each connection's
    // remote description, as A listed them.
    auto formatsOf = [&](ZelUint32 sourceType) {
        std::vector<std::string> formats;
        ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(&b->localParticipant.mediaSession, sourceType);
        // An absent connection gives an empty list, so the comparison fails with a readable
        // message.
        if (mc == nullptr)
            return formats;
        // The lock is held for as long as the remote description is read, and the results are
        // copied into strings so that nothing points into it afterwards. No path leaves the
        // function between locking and unlocking.
        ZelMutexLock(&mc->lock);
        if (mc->remoteDescription != nullptr)
            for (ZelUint32 i = 0; i < ZelVector_ZelMediaSize(&mc->remoteDescription->receiveMedia); i++)
            {
                const ZelMedia *m = ZelVector_ZelMediaAt(&mc->remoteDescription->receiveMedia, i);
                std::string text =
                    std::to_string(m->payloadType) + " " + ZelStringCStr(&m->name) + "/" + std::to_string(m->clockRate);
                // Bindings are read only if the format has them. RED at 32000 thus becomes "96
                // RED/32000 99 99", while SPEEX stays "99 SPEEX/32000".
                for (ZelUint32 j = 0; m->bindingsPresent && j < ZelVector_ZelUint32Size(&m->bindings); j++)
                    text += " " + std::to_string(*ZelVector_ZelUint32At(&m->bindings, j));
                formats.push_back(text);
            }
        ZelMutexUnlock(&mc->lock);
        return formats;
    };
    // The media session gives the scalable SVC format a retransmission
    // format of its own, the first free dynamic payload type.
    const std::vector<std::string> video = {"96 H264-SVC/90000", "97 rtx/90000"};
    // The codec itself occupies 96, so the retransmission format gets 97. The participant's own
    // list holds a single video format, as the first test shows.
    EXPECT_EQ(video, formatsOf(ZEL_SOURCE_TYPE_VIDEO));
    EXPECT_EQ(video, formatsOf(ZEL_SOURCE_TYPE_APPLICATION));
    EXPECT_EQ((std::vector<std::string>{"96 RED/32000 99 99", "97 RED/16000 100 100", "98 RED/8000 101 101",
                                        "99 SPEEX/32000", "100 SPEEX/16000", "101 SPEEX/8000", "0 PCMU/8000"}),
              formatsOf(ZEL_SOURCE_TYPE_AUDIO));

    // Video that arrives on either side decodes through the SVC plug-in the
    // participant registered, with data 0; video sent is coded by the SVC
    // encoder plug-in, also with data 0.
    for (ZelAppParticipant *side : {a, b})
    {
        // The starting value 7 makes sure that the 0 expected below was written by the call.
        ZelUint32 encoderData = 7;
        EXPECT_EQ(ZelH264SvcEncoderPlugInGetOps(),
                  ZelClientMediaSessionGetEncoderPlugInByMimeType(&side->localParticipant.mediaSession, "H264-SVC",
                                                                  &encoderData));
        EXPECT_EQ(0u, encoderData);
        ZelMedia media;
        // Starts with an empty name; the lookup by payload type 96 has to fill in "H264-SVC".
        ASSERT_NE(nullptr, ZelMediaConstruct(&media, 0, "", ZelAllocatorGetDefault()));
        ZelUint32 data = 7;
        EXPECT_EQ(ZelH264SvcDecoderPlugInGetOps(),
                  ZelClientMediaSessionGetDecoderPlugIn(&side->localParticipant.mediaSession, ZEL_SOURCE_TYPE_VIDEO, 96,
                                                        &media, &data));
        EXPECT_EQ(0u, data);
        EXPECT_STREQ("H264-SVC", ZelStringCStr(&media.name));
        ZelMediaDestruct(&media);
    }

    // The statistics window reads this call's media engine: its bandwidth
    // figures are filled at a refresh, and nothing says the engine is missing.
    ZelAppParticipantShowStatistics(&a);
    // The window must exist before a message can be sent to it or its controls read.
    HWND window = static_cast<HWND>(ZelClientStatisticsDialogWaitForWindow(&a->statistics));
    ASSERT_NE(nullptr, window);
    // SendMessage returns only after the window has handled the message, so the figures can be
    // read straight away without waiting for the real timer.
    SendMessageA(window, WM_TIMER, ZEL_CLIENT_STATISTICS_TIMER, 0);
    // The controls are nested: the bandwidth page lies in the window, the send or receive group in
    // the page, and the figure in the group.
    auto text = [&](int group, int id) {
        char buffer[64] = {};
        GetWindowTextA(GetDlgItem(GetDlgItem(GetDlgItem(window, ZEL_CLIENT_STATISTICS_ID_BANDWIDTH), group), id),
                       buffer, sizeof buffer);
        return std::string(buffer);
    };
    // The figures only have to be filled, since their values depend on the traffic of the call.
    for (int id : {ZEL_CLIENT_STATISTICS_ID_TX_VIDEO, ZEL_CLIENT_STATISTICS_ID_TX_AUDIO,
                   ZEL_CLIENT_STATISTICS_ID_TX_TOTAL, ZEL_CLIENT_STATISTICS_ID_TX_AVAILABLE})
        EXPECT_FALSE(text(ZEL_CLIENT_STATISTICS_ID_BANDWIDTH_TX, id).empty()) << id;
    for (int id :
         {ZEL_CLIENT_STATISTICS_ID_RX_VIDEO, ZEL_CLIENT_STATISTICS_ID_RX_TOTAL, ZEL_CLIENT_STATISTICS_ID_RX_AVAILABLE})
        EXPECT_FALSE(text(ZEL_CLIENT_STATISTICS_ID_BANDWIDTH_RX, id).empty()) << id;
    EXPECT_FALSE(Logged("Client statistics: no conference media engine, nothing to show"));
    ZelAppParticipantLeave(&a);
    // The side that leaves gets "leaveAck" and the other "remoteDisconnect 0". Both are awaited
    // before destruction, so the end of the call is seen on each side.
    ASSERT_TRUE(WaitUntil([&] { return Has(&ownerA, "leaveAck") && Has(&ownerB, "remoteDisconnect 0"); }))
        << ::testing::PrintToString(ownerA.Calls()) << " " << ::testing::PrintToString(ownerB.Calls());
    ZelAppParticipantDestruct(&a);
    ZelAppParticipantDestruct(&b);
    EXPECT_EQ(nullptr, a);
    EXPECT_EQ(nullptr, b);
    EXPECT_LT(0, allocator.Calls());
    // Checked only after both participants are gone, since each of them holds blocks from this
    // allocator while it lives.
    EXPECT_EQ(0, allocator.Outstanding());
    EXPECT_EQ(0, allocator.SizeMismatches());
}

// With secure media both components of every connection offer AES CM 128
// and HMAC SHA-1 160/80; B holds them in its record of the offer.
TEST_F(AppParticipantTest, SecureMediaOffersCryptoOnBothComponents)
{
    Endpoint ea(FreePort(SOCK_STREAM)), eb(FreePort(SOCK_STREAM));
    Owner ownerA, ownerB;
    ZelAppParticipant *a = nullptr, *b = nullptr;
    SrtpFactory factory;
    ASSERT_NE(nullptr, SrtpFactoryConstruct(&factory, ZelAllocatorGetDefault()));
    // Destructs the factory whenever the test body ends, also when a failed ASSERT returns early.
    // On the normal path both participants, which share the factory, have been destructed by then.
    struct Release
    {
        SrtpFactory *f;
        ~Release() { SrtpFactoryDestruct(f); }
    } release{&factory};
    ASSERT_EQ(ZEL_APP_PARTICIPANT_OK, Construct(&a, &ea, &ownerA, 0, nullptr, 0, SrtpFactoryGetBase(&factory)));
    ASSERT_EQ(ZEL_APP_PARTICIPANT_OK, Construct(&b, &eb, &ownerB, 0, nullptr, 0, SrtpFactoryGetBase(&factory)));
    ASSERT_TRUE(ZelAppParticipantJoin(&a, &eb.localUri));

    // Turns each component that B recorded into one line: its type, the cipher with mode and key
    // length, then the authentication with mode, key length and tag length.
    auto crypto = [&](ZelUint32 sourceType) {
        std::vector<std::string> lines;
        ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(&b->localParticipant.mediaSession, sourceType);
        if (mc == nullptr)
            return lines;
        ZelMutexLock(&mc->lock);
        if (mc->remoteDescription != nullptr)
            for (ZelUint32 i = 0; i < ZelVector_ZelComponentSize(&mc->remoteDescription->components); i++)
            {
                const ZelComponent *k = ZelVector_ZelComponentAt(&mc->remoteDescription->components, i);
                std::string line = std::to_string(k->type);
                // A missing part is left out of the line, so a component without encryption or
                // authentication can't equal the expected text.
                if (k->encryption != nullptr)
                    line += std::string(" ") + ZelStringCStr(&k->encryption->method) + " " +
                            ZelStringCStr(&k->encryption->mode) + " " + std::to_string(k->encryption->keyLength);
                if (k->authentication != nullptr)
                    line += std::string(" ") + ZelStringCStr(&k->authentication->method) + " " +
                            ZelStringCStr(&k->authentication->mode) + " " +
                            std::to_string(k->authentication->keyLength) + "/" +
                            std::to_string(k->authentication->tagLength);
                lines.push_back(line);
            }
        ZelMutexUnlock(&mc->lock);
        return lines;
    };
    // The leading 0 and 1 are the component types, and their order counts in the comparison.
    const std::vector<std::string> expected = {"0 AES CM 128 SHA-1 HMAC 160/80", "1 AES CM 128 SHA-1 HMAC 160/80"};
    // The test doesn't wait for the join to finish, so each media type is polled until B has the
    // offer. Every poll takes a new snapshot under the connection's lock.
    for (ZelUint32 type : {ZEL_SOURCE_TYPE_VIDEO, ZEL_SOURCE_TYPE_AUDIO, ZEL_SOURCE_TYPE_APPLICATION})
        EXPECT_TRUE(WaitUntil([&] { return crypto(type) == expected; }))
            << type << " " << ::testing::PrintToString(crypto(type));

    ZelAppParticipantLeave(&a);
    // No callbacks are set in this test, so the end of the call is observed through the call state
    // of both sides.
    WaitUntil([&] {
        return ZelLocalParticipantGetCallState(&a->localParticipant) == ZEL_LP_IDLE &&
               ZelLocalParticipantGetCallState(&b->localParticipant) == ZEL_LP_IDLE;
    });
    ZelAppParticipantDestruct(&a);
    ZelAppParticipantDestruct(&b);
}

TEST_F(AppParticipantTest, ConstructFromHostPortAndMediaAddress)
{
    Owner owner;
    ZelAppParticipant *participant = nullptr;
    // Both constructions use the same port, so the refused one must not keep it.
    const ZelUint16 port = (ZelUint16)FreePort(SOCK_STREAM);
    // This form reports failure by returning null, not by a result code, and it clears the handle
    // as well.
    EXPECT_EQ(nullptr,
              ZelAppParticipantConstruct(&participant, "tester", "127.0.0.1", port, "not-an-ip", nullptr, &owner));
    EXPECT_EQ(nullptr, participant);
    EXPECT_TRUE(Logged("Invalid media interface address: not-an-ip"));

    // On success the return value is the handle that was passed in, the address of the pointer
    // variable and not the participant.
    ASSERT_EQ(&participant, ZelAppParticipantConstructWithMediaPortRange(&participant, "tester", "127.0.0.1", port,
                                                                         "127.0.0.1", 40000, 40100, nullptr, &owner));
    ASSERT_NE(nullptr, participant);
    char uri[128] = {};
    ZelString text;
    ZelStringConstructDefault(&text, ZelAllocatorGetDefault());
    // Host and port were passed separately; formatting the local participant's URI shows how they
    // were joined, in the same form that Endpoint writes by hand.
    ASSERT_NE(nullptr, ZelUriFormat(&text, &participant->localParticipant.uri));
    // Copied into the buffer because the string is destructed before the comparison.
    snprintf(uri, sizeof uri, "%s", ZelStringCStr(&text));
    ZelStringDestruct(&text);
    EXPECT_EQ("scxp:127.0.0.1:" + std::to_string(port) + ";transport=TCP", std::string(uri));
    ZelAppParticipantDestruct(&participant);
    EXPECT_EQ(nullptr, participant);
}

}  // namespace
