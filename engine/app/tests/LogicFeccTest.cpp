// Camera control and in-conference messages in a real call: the manager's
// join names the router test peer, which relays a participant's chat text
// and conference data as CMCP generic commands and keeps what the endpoint
// sends; the host's camera command reaches the router as ConfMsg, and the
// call's conference client is gone once the call is left.
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppConfiguration.h"
#include "AppLogicPortalAccount.h"
#include "AppFecc.h"
#include "AppFeccInternal.h"
#include "AppLogicStats.h"
#include "LogicCallSupport.h"
#include "RouterPeerProcess.h"
#include "SarvoClientSoapInterface.h"
#include "ZelProtocolConstants.h"

namespace {

using RouterPeer = zelrouterpeer::RouterPeerProcess;

constexpr const char *kBob = "scxp:bob@example.com";
// This endpoint in the conference: the participant ID the test manager gives.
constexpr const char *kSelf = "scxp:p1;transport=TCP";

std::string ConfMsg(const std::string &body)
{
    return "<ZelCsConfMsgParser:ConfMsgMessage xmlns:ZelCsConfMsgParser=\"" ZEL_NAMESPACE_CONFMSG
           "\"><Version>1.0.2</Version><MessageId>9</MessageId>" +
           body + "</ZelCsConfMsgParser:ConfMsgMessage>";
}

std::string ConfData(const std::string &body)
{
    return "<ZelCsConfDataParser:ConfDataMessage xmlns:ZelCsConfDataParser=\"" ZEL_NAMESPACE_CONFDATA
           "\"><Version>1.0.1.0</Version><MessageId>1</MessageId><MessageType>Notify</MessageType>" +
           body + "</ZelCsConfDataParser:ConfDataMessage>";
}

// A generic command from the router: source null is the router's own.
std::string Generic(const char *protocol, const std::string &content, const char *source)
{
    return std::string("{\"cmcp_generic\":\"") + protocol + "\",\"content\":\"" + Json(content) + "\"" +
           (source != nullptr ? std::string(",\"source\":\"") + source + "\"" : std::string()) + ",\"result\":200}\n";
}

std::string TempPath()
{
    char path[] = "/tmp/logicfeccXXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    return path;
}

std::string ReadFile(const std::string &path)
{
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// Reads the router peer's lines as they come, so that its output never
// fills the pipe while the test waits on the engine; Done() waits for the
// scenario's end.
class RouterLines
{
public:
    explicit RouterLines(RouterPeer &router) : router_(router), reader_([this] { Read(); }) {}
    ~RouterLines()
    {
        if (reader_.joinable()) reader_.join();
    }
    // True when every step held.
    bool Done()
    {
        if (reader_.joinable()) reader_.join();
        return ok_;
    }
    const std::vector<std::string> &lines() const { return router_.lines; }

private:
    void Read() { ok_ = router_.Done(); }
    RouterPeer &router_;
    bool ok_ = false;
    std::thread reader_;
};

class LogicFecc : public LogicCallTest
{
  protected:
    void TearDown() override
    {
        if (!saved_.empty()) unlink(saved_.c_str());
        AppLogicForgetPortalFeatures(&appLogic, ZEL_FALSE);
        LogicCallTest::TearDown();
    }
    std::string Trace()
    {
        std::string text = LogicCallTest::Trace();
        if (manager_ != nullptr) text += manager_->Output();
        return text;
    }
    std::string saved_;
};

// The call's participant gives camera control its conference client and its
// URI: the echo of this endpoint's own text is dropped, bob's chat text
// relayed by the router reaches the host as OUT 2600 with bob's roster name; the router's participant table fills the participant map once
// the roster changes; the host's pan command for bob leaves as a ConfMsg
// camera start addressed to him. After the leave the conference client is
// gone: a send is refused and the host's camera command is not sent.
TEST_F(LogicFecc, TheCallCarriesChatAndCameraControlUntilItIsLeft)
{
    const std::string roster = "<content version=\\\"1\\\" status=\\\"full\\\"><p><uri>" + std::string(kBob) +
                               "</uri><dt>Bob</dt><c>room</c><dur>0</dur><evt>join</evt></p></content>";
    const std::string table = ConfData(
        "<ParticipantTable><Full>true</Full><Updates><Participants><InfoType>Add</InfoType><AltId>bob</AltId>"
        "<EndpointId>e-bob</EndpointId><ParticipantUri>" +
        std::string(kBob) +
        "</ParticipantUri><UserId>u-bob</UserId><ClientType>None</ClientType><Clearance>None</Clearance>"
        "<Job>None</Job><VideoBlocked>false</VideoBlocked><AudioBlocked>false</AudioBlocked>"
        "<ShareBlocked>false</ShareBlocked></Participants></Updates></ParticipantTable>");
    const std::string chat = ConfMsg("<TextMsg><Text>hello from bob</Text><Broadcast>true</Broadcast></TextMsg>");
    const std::string echo = ConfMsg("<TextMsg><Text>my own</Text><Broadcast>true</Broadcast></TextMsg>");
    saved_ = TempPath();
    SignInToManager();
    // The portal's participant-details feature lets the map be kept.
    SarvoClientPortalFeatures features = {};
    features.count = 1;
    features.features[0].feature = SARVO_CLIENT_FEATURE_PARTICIPANT_DETAILS;
    features.features[0].enabled = 1;
    AppLogicStoreUserPortalFeatures(&appLogic, &features);
    // The table comes before the conference is active; the roster is held
    // until the host has the conference.
    RouterPeer router(RosterRouter(roster, {}, Generic("ConfData", table, nullptr) + "{\"count\":300,\"timeout\":300}\n") +
                      Generic("ConfMsg", echo, kSelf) +
                      Generic("ConfMsg", chat, kBob) +
                      "{\"cmcp_expect\":\"genericCommand\",\"attributes\":{\"protocol\":\"ConfMsg\"},\"save\":\"" +
                      saved_ + "\",\"timeout\":120}\n{\"cmcp_reply\":200}\n");
    RouterLines output(router);
    JoinConference(router.tcpPort);
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE)) << Trace();
    for (int i = 0; i < 3; ++i) ReleaseRouter(router.tcpPort);

    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_GROUP_CHAT)) << Trace();
    // The echo of this endpoint's own text came first and was dropped: the
    // call gave camera control its participant's URI.
    EXPECT_EQ(1u, out_.Count(SARVO_CLIENT_OUT_EVENT_GROUP_CHAT));
    EXPECT_EQ(1u, log_->Count("Ignoring the broadcast text message received backed to itself"));
    const OutEvent text = out_.WithId(SARVO_CLIENT_OUT_EVENT_GROUP_CHAT).at(0);
    ASSERT_EQ(1410u, text.block.size());
    EXPECT_EQ(kBob, Field(text.block, 0, 257));
    EXPECT_EQ("Bob", Field(text.block, 257, 128));
    EXPECT_EQ("hello from bob", Field(text.block, 385, 1025));
    // The roster's change refreshes the map from the router's table; the
    // roster and the chat come on their own paths, so the refresh may land
    // just after the chat.
    char uri[APP_FECC_URI_SIZE] = {};
    EXPECT_TRUE(zeltransporttest::Eventually(
        [&] { return AppFeccGetParticipantUriByUserId(&appLogic, "u-bob", uri, sizeof(uri)) != 0; }));
    EXPECT_STREQ(kBob, uri);

    AppFeccCameraControl pan = {};
    snprintf(pan.participantUri, sizeof(pan.participantUri), "%s", kBob);
    pan.command = APP_FECC_PAN_LEFT;
    ASSERT_TRUE(SarvoClientSendEvent(1400, &pan, sizeof(pan)));
    ASSERT_TRUE(output.Done()) << ::testing::PrintToString(output.lines()) << Trace();
    const std::string start = ReadFile(saved_);
    for (const char *part : {"<Camera><CameraId>camera</CameraId><Command>Start</Command>", "<Pan>Left</Pan>",
                             "<Timeout>330</Timeout>"})
        EXPECT_NE(std::string::npos, start.find(part)) << part << "\n" << start;
    // The command went to bob alone.
    bool addressed = false;
    for (const std::string &line : output.lines())
        if (line.find("\"cmcp\":\"in\"") != std::string::npos && line.find("ConfMsg") != std::string::npos)
            addressed = line.find(kBob) != std::string::npos;
    EXPECT_TRUE(addressed) << ::testing::PrintToString(output.lines());

    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
    ASSERT_TRUE(PumpUntil([&] { return out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED) != 0; }))
        << Trace();
    EXPECT_EQ(0u, AppFeccSendBroadcastTextMessage("still there?"));
    EXPECT_EQ(1u, log_->Count("Ignoring broadcast text message - logicPlus is invalid"));
    EXPECT_FALSE(AppFeccSendCameraControl(&appLogic, &pan));
    AppFeccListRequest list = {};
    EXPECT_EQ(1u, AppFeccOnGuiGetFeccListRequest(&appLogic, &list, sizeof(list)));
}

// The router's camera table makes bob, whose roster entry has a video
// source, controllable (count 1), and the host takes control of his camera
// (video mode 2, OUT 2102 with success); when the roster drops his video the
// call's source event takes him out of the count (0) and ends the control
// (OUT 2104, reason 1). (A source the router test peer announces gets no
// receiver without media, so the call reports its removal but not its
// arrival.)
TEST_F(LogicFecc, AParticipantLeavesTheControllableCountWhenHisVideoGoes)
{
    ASSERT_NE(0u, AppConfigurationGetFeccController(&appConfig));
    const auto roster = [](int version, const char *status, const char *event, const char *sources) {
        return "<content version=\\\"" + std::to_string(version) + "\\\" status=\\\"" + status + "\\\"><p><uri>" + kBob +
               "</uri><dt>Bob</dt><c>room</c><dur>0</dur><evt>" + event + "</evt>" + sources + "</p></content>";
    };
    const auto notify = [](const std::string &document, unsigned etag) {
        return "{\"cmcp_notify\":\"participant\",\"document\":\"" + document + "\",\"etag\":" +
               std::to_string(etag) + ",\"result\":200}\n";
    };
    const std::string cameras = ConfData(
        "<CameraTable><Full>false</Full><Updates><Cameras><InfoType>Add</InfoType><AltId>bob</AltId>"
        "<CameraId>camera</CameraId><CameraName>n</CameraName><CameraType>t</CameraType><CameraControl>c"
        "</CameraControl><CameraSource>s</CameraSource><CameraStatus>Ready</CameraStatus><ParticipantUri>" +
        std::string(kBob) + "</ParticipantUri></Cameras></Updates></CameraTable>");
    SignInToManager();
    RouterPeer router(AcceptedJoinScript() +
                      "{\"cmcp_expect\":\"subscribe\",\"members\":{\"package\":\"participant\"}}\n"
                      "{\"count\":300,\"timeout\":300}\n" +
                      notify(roster(1, "full", "join", "<src id=\\\"1\\\" type=\\\"Video\\\"/>"), 1) +
                      "{\"cmcp_reply\":200}\n" + Generic("ConfData", cameras, nullptr) +
                      "{\"count\":1000,\"timeout\":300}\n" + notify(roster(2, "partial", "update", ""), 2));
    RouterLines output(router);
    JoinConference(router.tcpPort);
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE)) << Trace();
    for (int i = 0; i < 3; ++i) ReleaseRouter(router.tcpPort);
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_FECC_LIST_UPDATED, 1)) << Trace();

    AppFeccVideoModeRequest control = {};
    snprintf(control.participantUri, sizeof(control.participantUri), "%s", kBob);
    control.videoMode = 2;
    ASSERT_TRUE(SarvoClientSendEvent(1401, &control, sizeof(control)));
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_PARTICIPANT_VIDEO_MODE)) << Trace();
    const OutEvent mode = out_.WithId(SARVO_CLIENT_OUT_EVENT_PARTICIPANT_VIDEO_MODE).at(0);
    ASSERT_EQ(268u, mode.block.size());
    EXPECT_EQ(kBob, Field(mode.block, 0, 257));
    EXPECT_EQ(1u, mode.block[264]);
    // The roster's change goes out now.
    for (int i = 0; i < 7; ++i) ReleaseRouter(router.tcpPort);
    ASSERT_TRUE(output.Done()) << ::testing::PrintToString(output.lines()) << Trace();
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_FECC_LIST_UPDATED, 2)) << Trace();
    std::vector<ZelUint32> counts;
    for (const OutEvent &e : out_.WithId(SARVO_CLIENT_OUT_EVENT_FECC_LIST_UPDATED)) counts.push_back(Word(e.block, 0));
    EXPECT_EQ((std::vector<ZelUint32>{1, 0}), counts) << Trace();
    EXPECT_EQ(1u, out_.Count(SARVO_CLIENT_OUT_EVENT_REMOTE_SOURCE_REMOVED));
    ASSERT_EQ(1u, out_.Count(SARVO_CLIENT_OUT_EVENT_FECC_PARTICIPANT)) << Trace();
    const OutEvent lost = out_.WithId(SARVO_CLIENT_OUT_EVENT_FECC_PARTICIPANT).at(0);
    EXPECT_EQ(APP_FECC_LOST_VIDEO_CHANGED, Word(lost.block, 0));
    EXPECT_EQ(kBob, Field(lost.block, 4, 257));

    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
    ASSERT_TRUE(PumpUntil([&] { return out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED) != 0; }))
        << Trace();
}

// The participant details through the host's requests in a call: the
// call's roster gives URI and name, the router's participant table the
// rest (user id parts, kind, clearance, blocked media); the private request
// tells a recorder apart. With a guest tag set, a guest's details rename it
// (IN 3000). The camera the host controls is released at the leave.
TEST_F(LogicFecc, ParticipantDetailsAndTheControlledCameraOfACall)
{
    constexpr const char *kCarol = "scxp:carol@example.com";
    constexpr const char *kRec = "scxp:rec@example.com";
    const std::string roster =
        "<content version=\\\"1\\\" status=\\\"full\\\"><p><uri>" + std::string(kBob) +
        "</uri><dt>Bob</dt><c>room</c><dur>0</dur><evt>join</evt><src id=\\\"1\\\" type=\\\"Video\\\"/></p><p><uri>" +
        kCarol + "</uri><dt>Carol</dt><c>room</c><dur>0</dur><evt>join</evt></p><p><uri>" + kRec +
        "</uri><dt>Rec</dt><c>room</c><dur>0</dur><evt>join</evt></p></content>";
    const auto entry = [](const char *alt, const char *uri, const char *user, const char *type, const char *clearance,
                          const char *video, const char *audio, const char *share) {
        return std::string("<Participants><InfoType>Add</InfoType><AltId>") + alt + "</AltId><EndpointId>e-" + alt +
               "</EndpointId><ParticipantUri>" + uri + "</ParticipantUri><UserId>" + user + "</UserId><ClientType>" +
               type + "</ClientType><Clearance>" + clearance + "</Clearance><Job>None</Job><VideoBlocked>" + video +
               "</VideoBlocked><AudioBlocked>" + audio + "</AudioBlocked><ShareBlocked>" + share +
               "</ShareBlocked></Participants>";
    };
    const std::string table = ConfData("<ParticipantTable><Full>true</Full><Updates>" +
                                       entry("bob", kBob, "SID:a:b:c", "Guest", "Moderator", "true", "false", "true") +
                                       entry("carol", kCarol, "u-carol", "None", "Owner", "false", "true", "false") +
                                       entry("rec", kRec, "r", "Recorder", "Admin", "false", "false", "false") +
                                       "</Updates></ParticipantTable>");
    const std::string cameras = ConfData(
        "<CameraTable><Full>false</Full><Updates><Cameras><InfoType>Add</InfoType><AltId>bob</AltId>"
        "<CameraId>camera</CameraId><CameraName>n</CameraName><CameraType>t</CameraType><CameraControl>c"
        "</CameraControl><CameraSource>s</CameraSource><CameraStatus>Ready</CameraStatus><ParticipantUri>" +
        std::string(kBob) + "</ParticipantUri></Cameras></Updates></CameraTable>");
    SignInToManager();
    SarvoClientPortalFeatures features = {};
    features.count = 1;
    features.features[0].feature = SARVO_CLIENT_FEATURE_PARTICIPANT_DETAILS;
    features.features[0].enabled = 1;
    AppLogicStoreUserPortalFeatures(&appLogic, &features);
    RouterPeer router(RosterRouter(roster, {}, Generic("ConfData", table, nullptr) + "{\"count\":300,\"timeout\":300}\n") +
                      Generic("ConfData", cameras, nullptr));
    RouterLines output(router);
    JoinConference(router.tcpPort);
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE)) << Trace();
    // Not yet in the roster: no details.
    std::vector<unsigned char> details(660, 0xEE);
    const ZelUint32 first = 0;
    memcpy(details.data(), &first, 4);
    EXPECT_EQ(1u, SarvoClientSendRequest(101614, details.data(), 660));
    for (int i = 0; i < 3; ++i) ReleaseRouter(router.tcpPort);
    ASSERT_TRUE(zeltransporttest::Eventually([] { return AppLogicCountRemoteParticipants(&appLogic) == 3; }))
        << Trace();
    ASSERT_TRUE(output.Done()) << ::testing::PrintToString(output.lines()) << Trace();
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_FECC_LIST_UPDATED)) << Trace();

    // The guest tag: on, "(guest)".
    unsigned char tag[21] = {1};
    memcpy(tag + 1, "(guest)", 7);
    SarvoClientPrivateRequest setTag{300718, tag, sizeof(tag), 0};
    ASSERT_EQ(0u, SarvoClientSendRequest(SARVO_CLIENT_REQUEST_PRIVATE, &setTag, sizeof(setTag)));

    // Each participant's details by its index in the call's list.
    struct Expected
    {
        const char *uri;
        const char *name;
        const char *part1;
        const char *part2;
        ZelUint32 kind;       // the public request's
        ZelUint32 kindApart;  // the private one's
        ZelUint32 clearance;
        ZelUint8 video, share, audio;
    };
    const Expected expected[] = {
        {kBob, "Bob", "a", "b", 1, 1, 3, 1, 1, 0},
        {kCarol, "Carol", "u-carol", "", 0, 0, 1, 0, 0, 1},
        {kRec, "Rec", "r", "", 1, 2, 2, 0, 0, 0},
    };
    for (ZelUint32 index = 0; index < 3; ++index) {
        details.assign(660, 0xEE);
        memcpy(details.data(), &index, 4);
        ASSERT_EQ(0u, SarvoClientSendRequest(101614, details.data(), 660)) << index;
        const std::string uri = Field(details, 4, 257);
        const Expected *e = nullptr;
        for (const Expected &row : expected)
            if (uri == row.uri) e = &row;
        ASSERT_NE(e, nullptr) << uri;
        EXPECT_EQ(e->name, Field(details, 4 + 257, 128));
        EXPECT_EQ(e->part1, Field(details, 4 + 385, 129)) << uri;
        EXPECT_EQ(e->part2, Field(details, 4 + 514, 129)) << uri;
        EXPECT_EQ(e->kind, Word(details, 4 + 644)) << uri;
        EXPECT_EQ(e->clearance, Word(details, 4 + 648)) << uri;
        EXPECT_EQ(e->video, details[4 + 652]) << uri;
        EXPECT_EQ(e->share, details[4 + 653]) << uri;
        EXPECT_EQ(e->audio, details[4 + 654]) << uri;
        // The private request: the block alone, the index in its record.
        std::vector<unsigned char> alone(656, 0xEE);
        SarvoClientPrivateRequest request{300717, alone.data(), 656, index};
        ASSERT_EQ(0u, SarvoClientSendRequest(SARVO_CLIENT_REQUEST_PRIVATE, &request, sizeof(request)));
        EXPECT_EQ(uri, Field(alone, 0, 257));
        EXPECT_EQ(e->kindApart, Word(alone, 644)) << uri;
    }
    // Past the list, or a block of the wrong size.
    const ZelUint32 past = 3;
    memcpy(details.data(), &past, 4);
    EXPECT_EQ(1u, SarvoClientSendRequest(101614, details.data(), 660));
    EXPECT_EQ(2u, SarvoClientSendRequest(101614, details.data(), 659));
    // Bob is a guest whose name lacks the tag: he was renamed.
    ASSERT_TRUE(zeltransporttest::Eventually([&] { return LogHas("Received SARVO_CLIENT_IN_EVENT_SET_DISPLAY_NAME"); }))
        << Trace();
    tag[0] = 0;
    ASSERT_EQ(0u, SarvoClientSendRequest(SARVO_CLIENT_REQUEST_PRIVATE, &setTag, sizeof(setTag)));

    // The host takes control of bob's camera; the leave releases it.
    AppFeccVideoModeRequest control = {};
    snprintf(control.participantUri, sizeof(control.participantUri), "%s", kBob);
    control.videoMode = 2;
    ASSERT_TRUE(SarvoClientSendEvent(1401, &control, sizeof(control)));
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_PARTICIPANT_VIDEO_MODE)) << Trace();
    ASSERT_EQ(1u, out_.WithId(SARVO_CLIENT_OUT_EVENT_PARTICIPANT_VIDEO_MODE).at(0).block[264]);
    const auto controlled = [] {
        appfecc::State &state = appfecc::Fecc();
        std::lock_guard<std::mutex> hold(state.lock);
        return state.controlledSet ? std::string(state.controlledUri) : std::string();
    };
    EXPECT_EQ(kBob, controlled());
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
    ASSERT_TRUE(PumpUntil([&] { return out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED) != 0; }))
        << Trace();
    EXPECT_EQ("", controlled());
    memcpy(details.data(), &first, 4);
    EXPECT_EQ(1u, SarvoClientSendRequest(101614, details.data(), 660));
}

}  // namespace
