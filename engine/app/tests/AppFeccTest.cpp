// Far-end camera control: the list of controllable participants from the
// conference server and from the ConfData camera table, how host commands
// travel by the list's last source, far ends moving the local camera, and
// the conference's recording and webcast state.
#include "AppFeccInternal.h"
#include "AppFeccTestSupport.h"
#include "ZelBase64.h"

namespace {

using namespace fecctest;

// Builds the block a host passes for a camera command. Its layout is what later offsets refer to:
// URI at 0, command at 260, id at 264 and data at 392, 520 bytes in all.
AppFeccCameraControl Block(const char *uri, ZelUint32 code, const char *id = "", const char *data = "")
{
    AppFeccCameraControl b;
    // Clears the padding too, such as the bytes between the 257-byte URI and the command at 260. A
    // whole-block memcmp and the 128-byte VISCA halves depend on the unused bytes being zero.
    memset(&b, 0, sizeof b);
    snprintf(b.participantUri, sizeof b.participantUri, "%s", uri);
    b.command = code;
    snprintf(b.commandId, sizeof b.commandId, "%s", id);
    snprintf(b.commandData, sizeof b.commandData, "%s", data);
    return b;
}

std::string Base64(const std::string &bytes)
{
    std::string out(ZEL_BASE64_ENCODED_SIZE(bytes.size()), '\0');
    ZelBase64Encode(bytes.data(), static_cast<ZelUint32>(bytes.size()), &out[0]);
    // The buffer is sized by the macro, so it is shortened to the text that was written, without
    // the terminator, to make string comparison work.
    out.resize(strlen(out.c_str()));
    return out;
}

class AppFeccTest : public FeccTest
{
};

// Walks one server list through storing, counting, listing and commanding. The list has 30 URIs;
// without the local one, the first 24 others are kept: bob, carol, the third roster entry and x1
// to x21. Carol sends no video and is left out of the count, which gives 23.
TEST_F(AppFeccTest, ServerListKeepsTwentyFourOthersBySelectionAndRoutesCommandsAsIndications)
{
    Roster({{kBob, "Bob", {0, 1}}, {kCarol, "Carol", {1, 2}}, {kMeToo, "Not me", {0}}});
    // Carol gets an earlier position than bob, the reverse of their order in the server's list, so
    // the order checked below must come from the selection.
    Position(kCarol, 0);
    Position(kBob, 3);
    std::vector<std::string> list = {kMe, kBob, kCarol, kMeToo};
    // Four named URIs are there already, so x1 to x26 bring the list to 30, more than the 24 that
    // are kept.
    for (int i = 1; list.size() < 30; i++) list.push_back("scxp:x" + std::to_string(i) + "@127.0.0.1");
    ServerSends(FeccUpdate(7, list));
    out.WaitFor(2100, 1);
    // Carol sends no video: stored, not counted; the local URI is never stored.
    ASSERT_EQ(out.Count(2100), 1u);
    EXPECT_EQ(Word(out.WithId(2100)[0].block, 0), 23u);
    EXPECT_EQ(AppFeccCountControllableParticipants(), 23u);
    const std::string answer = WaitCamera(1)[0];
    // The answer repeats the id of the request, 7 from FeccUpdate above.
    EXPECT_EQ(Between(answer, "RequestID"), "7");
    EXPECT_NE(answer.find("OK"), std::string::npos) << answer;

    AppFeccListRequest fecc;
    // The size must match exactly: one byte short answers 2, the right size 0. The last check of
    // this test shows 1, the answer when the call is not joined.
    EXPECT_EQ(SarvoClientSendRequest(101506, &fecc, sizeof fecc - 1), 2u);
    ASSERT_EQ(SarvoClientSendRequest(101506, &fecc, sizeof fecc), 0u);
    // Only participants of the call are listed, carol (selected first) first.
    ASSERT_EQ(fecc.count, 3u);
    const char *uris[] = {kCarol, kBob, kMeToo};
    const char *names[] = {"Carol", "Bob", "Not me"};
    // Carol's 1 goes with her sending no video; she is still listed although the count leaves her
    // out.
    const ZelUint8 privacy[] = {1, 0, 0};
    for (int i = 0; i < 3; i++) {
        EXPECT_STREQ(fecc.uris[i], uris[i]);
        EXPECT_STREQ(fecc.names[i], names[i]);
        EXPECT_EQ(fecc.privacy[i], privacy[i]) << i;
    }
    // 24 lies beyond the three listed entries, so it points at none of them.
    EXPECT_EQ(fecc.controlledIndex, 24u);

    // Host codes go as RemoteControl indications from the local URI.
    AppFeccCameraControl zoom = Block(kBob, APP_FECC_ZOOM_IN);
    ASSERT_TRUE(SarvoClientSendEvent(1400, &zoom, sizeof zoom));
    // Index 0 is still the answer to the list update, so the first indication is at index 1 and
    // the next at 2.
    const std::string indication = WaitCamera(2)[1];
    EXPECT_EQ(Between(indication, "SourceUri"), kMe);
    EXPECT_EQ(Between(indication, "DestinationUri"), kBob);
    EXPECT_EQ(Between(indication, "CameraContol"), "ZoomIn");
    AppFeccCameraControl visca = Block(kBob, APP_FECC_VISCA_COMMAND, "81010601", "ff");
    // Called directly rather than through event 1400, which makes the return value visible to the
    // test.
    EXPECT_TRUE(AppFeccSendCameraControl(&appLogic, &visca));
    const std::string passThrough = WaitCamera(3)[2];
    EXPECT_EQ(Between(passThrough, "CameraContol"), "ViscaCommand");
    EXPECT_NE(passThrough.find("81010601"), std::string::npos) << passThrough;

    // Code 6 is neither a camera movement nor a VISCA code, so it is refused and logged. The
    // camera table test sends the same code and expects a different log line, as the other route
    // does its own checking.
    AppFeccCameraControl six = Block(kBob, 6);
    EXPECT_FALSE(AppFeccSendCameraControl(&appLogic, &six));
    EXPECT_TRUE(Logged("Bad command: 6 to participantID scxp:bob@127.0.0.1"));

    // Addressed to the local camera: straight back to the host.
    AppFeccCameraControl self = Block(kMe, APP_FECC_TILT_UP, "id", "data");
    EXPECT_TRUE(AppFeccSendCameraControl(&appLogic, &self));
    const std::vector<OutEvent> back = out.WithId(2101);
    ASSERT_EQ(back.size(), 1u);
    ASSERT_EQ(back[0].block.size(), 520u);
    // The host gets its own block back byte for byte, the padding included, which works because
    // Block zeroed it.
    EXPECT_EQ(memcmp(back[0].block.data(), &self, sizeof self), 0);

    // Not joined: refused.
    appLogic.callState.store(APP_STATE_LEAVING);
    EXPECT_FALSE(AppFeccSendCameraControl(&appLogic, &zoom));
    EXPECT_EQ(SarvoClientSendRequest(101506, &fecc, sizeof fecc), 1u);
}

// The list comes from the ConfData camera table here and not from the server, and that last source
// decides the route: commands leave as ConfMsg documents to the participant instead of indications
// through the server.
TEST_F(AppFeccTest, CameraTableRoutesCommandsAsConfMsg)
{
    Roster({{kBob, "Bob", {0, 1}}, {kCarol, "Carol", {0}}});
    Conference(nullptr, "ConfData",
               ConfDataDoc(CameraTable(false, Cam("Add", "bob", "camera", kBob) + Cam("Add", "carol", "camera", kCarol) +
                                                  Cam("Add", "anon", "camera", ""))));
    ASSERT_EQ(out.Count(2100), 1u);
    // Three cameras are added but two are counted, because the entry with an empty participant URI
    // cannot be addressed.
    EXPECT_EQ(Word(out.WithId(2100)[0].block, 0), 2u);
    // Drops what was sent so far, as each command below must account for exactly one message.
    Sent();

    struct Row
    {
        ZelUint32 code;
        const char *field;
        const char *value;
    } rows[] = {{0, "Pan", "Right"}, {1, "Pan", "Left"},  {2, "Tilt", "Up"},
                {3, "Tilt", "Down"}, {4, "Zoom", "In"},   {5, "Zoom", "Out"}};
    // Codes 0 to 5 map to one axis and one direction each; code 3, for example, must give Tilt
    // with Down.
    for (const Row &row : rows) {
        AppFeccCameraControl b = Block(kBob, row.code);
        ASSERT_TRUE(AppFeccSendCameraControl(&appLogic, &b)) << row.code;
        const std::vector<std::string> sent = Sent();
        ASSERT_EQ(sent.size(), 1u) << row.code;
        const std::string prefix = std::string(kBob) + " ConfMsg ";
        ASSERT_EQ(sent[0].rfind(prefix, 0), 0u) << sent[0];
        const std::string doc = sent[0].substr(prefix.size());
        EXPECT_EQ(Between(doc, row.field), row.value) << row.code;
        EXPECT_EQ(Between(doc, "Timeout"), "330");
        EXPECT_EQ(Between(doc, "CameraId"), "camera");
        // The other axes must be missing from the document altogether, so that a tilt does not
        // also pan or zoom the far camera.
        for (const char *other : {"Pan", "Tilt", "Zoom", "Focus"})
            if (strcmp(other, row.field) != 0) { EXPECT_EQ(Between(doc, other), "(none)") << row.code; }
    }

    AppFeccCameraControl six = Block(kBob, 6);
    EXPECT_FALSE(AppFeccSendCameraControl(&appLogic, &six));
    EXPECT_TRUE(Logged("invalid cmd: 6"));
    // The refusal comes before anything is sent.
    EXPECT_TRUE(Sent().empty());

    // VISCA: the id and the data are the two 128-byte halves.
    AppFeccCameraControl visca = Block(kBob, APP_FECC_VISCA_RESPONSE, "abc", "xyz");
    ASSERT_TRUE(AppFeccSendCameraControl(&appLogic, &visca));
    const std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // The message body is a fixed 256 bytes, with the id from 0 and the data from 128, zeros after
    // each. "abc" is thus followed by 125 zeros before "xyz" begins, and the Base64 text covers
    // them all.
    std::string expected(256, '\0');
    memcpy(&expected[0], visca.commandId, 128);
    memcpy(&expected[128], visca.commandData, 128);
    // The code tells command from response: APP_FECC_VISCA_RESPONSE yields the message type
    // "Response".
    EXPECT_EQ(Between(sent[0], "MsgType"), "Response");
    EXPECT_EQ(Between(sent[0], "Msg"), Base64(expected));
}

// Far ends reach the camera by two routes, indications from the server and ConfMsg from a
// participant. Both depend on the endpoint setting; an indication must also name this endpoint as
// its destination, and a ConfMsg must come from a listed participant.
TEST_F(AppFeccTest, FarEndsMoveTheLocalCameraOnlyWhenAllowed)
{
    // Bob is listed in the conference; eve is not.
    Conference(nullptr, "ConfData",
               ConfDataDoc(ParticipantTable(Participant("bob", kBob))));
    const std::string tiltUp =
        ConfMsgDoc("<Camera><CameraId>camera</CameraId><Command>Start</Command><Tilt>Up</Tilt><Timeout>330</Timeout>"
                   "</Camera>");
    // Each server request gets its own id, while answers counts the list updates alone, since the
    // indications add nothing to what WaitCamera sees.
    unsigned id = 1;
    size_t answers = 0;
    struct Row
    {
        const char *name;
        bool ycap;
        const char *from;
        const char *to;  // the indication's destination
        // Value of the endpoint setting for the row, which decides whether far ends may move this
        // camera.
        bool endpoint;
        int code;  // -1: no 2101
    } rows[] = {
        {"indication to us", true, kBob, kMe, true, APP_FECC_PAN_LEFT},
        {"indication to bob", true, kCarol, kBob, true, -1},
        {"indication to a URI holding ours", true, kBob, kMeToo, true, -1},
        {"indication with the setting off", true, kBob, kMe, false, -1},
        {"ConfMsg from a listed participant", false, kBob, nullptr, true, APP_FECC_TILT_UP},
        {"ConfMsg from a stranger", false, "scxp:eve@127.0.0.1", nullptr, true, -1},
        {"ConfMsg with the setting off", false, kBob, nullptr, false, -1},
    };
    for (const Row &row : rows) {
        // Set for each row, as the previous one may have switched it off.
        AppConfigurationSetFeccEndpoint(&appConfig, row.endpoint ? 1 : 0);
        // 2101 events accumulate over the rows, so a row is judged by the difference and not by
        // the total.
        const size_t before = out.Count(2101);
        if (row.ycap) {
            ServerSends(RemoteControl(id++, row.from, row.to, "PanLeft"));
            // The server's next request is answered only after the indication.
            ServerSends(FeccUpdate(id++, {}));
            // One empty list update per indication row serves as a barrier: once it has been
            // answered, an indication that raised no 2101 was really ignored and is not just late.
            WaitCamera(++answers);
        } else {
            Conference(row.from, "ConfMsg", tiltUp);
        }
        const std::vector<OutEvent> events = out.WithId(2101);
        if (row.code < 0) {
            EXPECT_EQ(events.size(), before) << row.name;
            continue;
        }
        ASSERT_EQ(events.size(), before + 1) << row.name;
        EXPECT_EQ(Text(events.back().block, 0, 257), row.from) << row.name;
        // The command is the 32-bit word at 260: the 257-byte URI is padded to the next multiple
        // of four.
        EXPECT_EQ(Word(events.back().block, 260), static_cast<ZelUint32>(row.code)) << row.name;
    }

    // The last row left the setting off; without this the VISCA messages would be refused for that
    // reason and not for their length.
    AppConfigurationSetFeccEndpoint(&appConfig, 1);
    const size_t before = out.Count(2101);
    // 255 bytes are one short of the two 128-byte halves, so the message is logged and dropped
    // although its sender is listed.
    Conference(kBob, "ConfMsg",
               ConfMsgDoc("<Visca><CameraId>camera</CameraId><MsgType>Command</MsgType><Msg>" +
                          Base64(std::string(255, '\x81')) + "</Msg></Visca>"));
    EXPECT_TRUE(Logged("invalid visca command len: 255"));
    EXPECT_EQ(out.Count(2101), before);
    std::string bytes(256, '\0');
    // Copies without a terminator; the zero fill ends the string, and likewise for the second half
    // at 128.
    memcpy(&bytes[0], "8101", 4);
    memcpy(&bytes[128], "ff", 2);
    Conference(kBob, "ConfMsg",
               ConfMsgDoc("<Visca><CameraId>camera</CameraId><MsgType>Command</MsgType><Msg>" + Base64(bytes) +
                          "</Msg></Visca>"));
    const std::vector<OutEvent> events = out.WithId(2101);
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(Word(events.back().block, 260), 7u);
    EXPECT_EQ(Text(events.back().block, 264, 128), "8101");
    // The data follows the id in the host's block: 264 + 128 = 392.
    EXPECT_EQ(Text(events.back().block, 392, 128), "ff");
}

// Only a command without a source comes from the router itself; an empty
// source names nobody, and no far end speaks as this endpoint or as the
// router. Eve is listed only when a table change from the row's sender is
// taken, so her command afterwards shows whether the table changed.
TEST_F(AppFeccTest, ConferenceDataFromNeitherTheRouterNorAListedParticipantIsRefused)
{
    const char *kEve = "scxp:eve@127.0.0.1";
    const char *kRoom = "scxp:room42@127.0.0.1:5071";
    // This endpoint is in the participant table as well, so the row claiming its URI cannot be
    // refused merely for being unlisted.
    Conference(nullptr, "ConfData", ConfDataDoc(ParticipantTable(Participant("bob", kBob) + Participant("me", kMe))));
    const std::string tiltUp =
        ConfMsgDoc("<Camera><CameraId>camera</CameraId><Command>Start</Command><Tilt>Up</Tilt><Timeout>330</Timeout>"
                   "</Camera>");
    std::string bytes(256, '\0');
    memcpy(&bytes[0], "8101", 4);
    const std::string visca = ConfMsgDoc("<Visca><CameraId>camera</CameraId><MsgType>Command</MsgType><Msg>" +
                                         Base64(bytes) + "</Msg></Visca>");
    const std::string listEve = ConfDataDoc(ParticipantTable(Participant("eve", kEve)));
    // The order of the rows matters. The one that succeeds in listing eve comes last, because once
    // she is listed her command would move the camera in any later table row.
    struct Row
    {
        const char *name;
        const char *sender;
        const char *item;
        std::string text;
        bool moves;  // the camera moves: by this item, or by eve's command after a table change
    } rows[] = {
        {"camera command with an empty sender", "", "ConfMsg", tiltUp, false},
        {"VISCA with an empty sender", "", "ConfMsg", visca, false},
        {"camera command claiming this endpoint", kMe, "ConfMsg", tiltUp, false},
        {"camera command claiming the router's URI", kRoom, "ConfMsg", tiltUp, false},
        {"participant table with an empty sender", "", "ConfData", listEve, false},
        {"participant table claiming the router's URI", kRoom, "ConfData", listEve, false},
        {"camera command from the router", nullptr, "ConfMsg", tiltUp, true},
        {"participant table from the router", nullptr, "ConfData", listEve, true},
    };
    for (const Row &row : rows) {
        const size_t before = out.Count(2101);
        Conference(row.sender, row.item, row.text);
        // A table change raises no camera event itself, so eve's command serves as the probe: it
        // moves the camera if she was added and does nothing if she was not.
        if (strcmp(row.item, "ConfData") == 0) Conference(kEve, "ConfMsg", tiltUp);
        const std::vector<OutEvent> events = out.WithId(2101);
        EXPECT_EQ(events.size(), before + (row.moves ? 1 : 0)) << row.name;
        // The size is tested again because EXPECT_EQ does not stop the test, and back() should be
        // the event of this row.
        if (row.moves && events.size() == before + 1) {
            EXPECT_EQ(Word(events.back().block, 260), static_cast<ZelUint32>(APP_FECC_TILT_UP)) << row.name;
        }
    }

    // Recording data with an empty sender is dropped at once; the router's
    // next update then finds recording still off and reports no change.
    const size_t before = out.Count(2103);
    // Had this been taken, recording would now be on, and the router's false after it would be a
    // change that raises a 2103 event.
    Conference("", "Recording", InfoUpdate(1, "<Recording>true</Recording>"));
    Conference(nullptr, "Recording", InfoUpdate(2, "<Recording>false</Recording>"));
    while (!LoggedContaining("ConferenceInfoUpdate - Recording is OFF")) std::this_thread::yield();
    // Checked after the log line for the router's update has appeared, so both updates have been
    // dealt with by now.
    EXPECT_EQ(out.Count(2103), before);
    EXPECT_TRUE(Logged("ConferenceInfoUpdate - Recording is OFF before and no status change identified"));
}

// Follows the two flags through three sources. The 2103 events are counted from the start of the
// test, 2 after the server's update, 3 after the router's and 5 after the recorder table, so one
// event too many or too few shows up as a wrong count or index.
TEST_F(AppFeccTest, WebcastAndRecordingOnlyFromTheServerOrRouter)
{
    // Recording is false in this update, yet both flags are reported on: webcasting counts as
    // recording too. The recording event comes first, then the webcast event.
    ServerSends(InfoUpdate(1, "<Recording>false</Recording><Webcasting>true</Webcasting>"));
    out.WaitFor(2103, 2);
    const std::vector<OutEvent> on = out.WithId(2103);
    ASSERT_EQ(on.size(), 2u);
    EXPECT_EQ(Word(on[0].block, 0), 1u);  // recording
    EXPECT_EQ(on[0].block[4], 1u);
    EXPECT_EQ(Word(on[1].block, 0), 0u);  // webcast
    EXPECT_EQ(on[1].block[4], 1u);
    ZelUint8 info[2] = {};
    // The size must be exactly the two flag bytes; three answers 2. Byte 0 is recording and byte 1
    // is webcast, the reverse of their numbers in the 2103 event, where 1 is recording and 0 is
    // webcast.
    EXPECT_EQ(SarvoClientSendRequest(101507, info, 3), 2u);
    ASSERT_EQ(SarvoClientSendRequest(101507, info, 2), 0u);
    EXPECT_EQ(info[0], 1u);
    EXPECT_EQ(info[1], 1u);

    // The answer leaves on the conference's "Recording" data.
    for (;;) {
        bool answered = false;
        for (const std::string &call : membership.Calls())
            answered = answered || call.find(" Recording ") != std::string::npos;
        if (answered) break;
        std::this_thread::yield();
    }

    // From a participant: dropped; the same from the router is taken.
    const std::string off = InfoUpdate(2, "<Webcasting>false</Webcasting>");
    // If this were taken, the webcast flag would go off and its event would be the third one. The
    // check further down finds a recording event there instead.
    Conference(kBob, "Recording", off);
    EXPECT_TRUE(LoggedContaining("Recording data from participant scxp:bob@127.0.0.1 dropped"));
    // A null sender stands for the router. The item name is in lower case here, so its case does
    // not matter.
    Conference(nullptr, "recording", InfoUpdate(3, "<Recording>false</Recording>"));
    out.WaitFor(2103, 3);
    const std::vector<OutEvent> all = out.WithId(2103);
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(Word(all[2].block, 0), 1u);  // recording off, webcast untouched
    EXPECT_EQ(all[2].block[4], 0u);
    ASSERT_EQ(SarvoClientSendRequest(101507, info, 2), 0u);
    EXPECT_EQ(info[0], 0u);
    // The router's update had no Webcasting element, and a flag that is not mentioned keeps its
    // value.
    EXPECT_EQ(info[1], 1u);

    // The ConfData recorder table sets both flags, each change reported.
    Conference(nullptr, "ConfData",
               ConfDataDoc("<RecorderTable><Full>true</Full><Updates><Recorders><InfoType>Add</InfoType><AltId>r"
                           "</AltId><RecorderId>r1</RecorderId><RecorderName>n</RecorderName><RecorderType>t</RecorderType>"
                           "<RecorderControl></RecorderControl><RecorderSource>s</RecorderSource>"
                           "<RecorderStatus>Recording</RecorderStatus><ParticipantUri>scxp:rec@127.0.0.1</ParticipantUri>"
                           "</Recorders>"
                           "</Updates></RecorderTable>"));
    const std::vector<OutEvent> table = out.WithId(2103);
    // Two more events than before: recording goes from 0 to 1, and webcast from 1 to 0, as the one
    // recorder in the table has the status "Recording".
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(Word(table[3].block, 0), 1u);
    EXPECT_EQ(table[3].block[4], 1u);
    EXPECT_EQ(Word(table[4].block, 0), 0u);
    EXPECT_EQ(table[4].block[4], 0u);
}

// Two calls are played one after the other on the same fixture, with bob's camera in the first and
// carol's in the second, so anything left over from the first call would show as a count of 2.
TEST_F(AppFeccTest, ANewCallsInitStartsFromAnEmptyConferenceClient)
{
    Roster({{kBob, "Bob", {0, 1}}});
    Conference(nullptr, "ConfData", ConfDataDoc(CameraTable(false, Cam("Add", "bob", "camera", kBob))));
    ASSERT_EQ(AppFeccCountControllableParticipants(), 1u);
    // The next call's init: the previous conference client and its tables
    // go (the leak check at exit sees them freed), the list starts empty.
    AppFeccConfClientInit(&appLogic, &lp, nullptr, &timers);
    EXPECT_EQ(AppFeccCountControllableParticipants(), 0u);
    Conference(nullptr, "ConfData", ConfDataDoc(CameraTable(false, Cam("Add", "carol", "camera", kCarol))));
    // Two here would mean that bob's entry had outlived the init.
    EXPECT_EQ(AppFeccCountControllableParticipants(), 1u);
    // This is a C vector, so it has to be constructed with an allocator before use and destructed
    // by hand afterwards.
    ZelVector_ZelCsConfDataParserCameraType cameras;
    ZelVector_ZelCsConfDataParserCameraTypeConstructDefault(&cameras, ZelAllocatorGetDefault());
    // Asks the conference client itself, not the list that is built from it: both must have been
    // emptied, and both must hold carol's camera alone.
    EXPECT_EQ(ZelCsConfClientCameraGetList(&appfecc::Fecc().plus.confClient, &cameras), 1u);
    ZelVector_ZelCsConfDataParserCameraTypeDestruct(&cameras);
}

// Subscribing has two effects in a fixed order: the local camera is published to the conference,
// then two requests go to the server. The conference message can be read at once, while the
// requests have to be waited for.
TEST_F(AppFeccTest, SubscribingPublishesTheCameraAndAsksForTheList)
{
    // Clears earlier messages, as the call must account for exactly one.
    Sent();
    AppFeccSubscribeNotifyFeccEvent();
    // The camera goes into the ConfData camera table under the fixed name.
    const std::vector<std::string> sent = Sent();
    // An ASSERT, because the lines after it read sent[0].
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].rfind("- ConfData ", 0), 0u) << sent[0];
    EXPECT_EQ(Between(sent[0], "CameraId"), "camera");
    EXPECT_EQ(Between(sent[0], "CameraName"), APP_FECC_CAMERA_NAME);
    EXPECT_EQ(Between(sent[0], "CameraType"), "unknown");
    EXPECT_EQ(Between(sent[0], "CameraControl"), "Camera Visca");
    // Then the server is told the same name and asked for FECC endpoint
    // updates.
    const std::vector<std::string> requests = WaitCamera(2);
    // Enclosing the name in ">" and "<" makes it match as the complete text of an element and not
    // as part of a longer name.
    EXPECT_NE(requests[0].find(std::string(">") + APP_FECC_CAMERA_NAME + "<"), std::string::npos) << requests[0];
    EXPECT_NE(requests[1].find("<EventType>FeccEndpointUpdate</EventType><Subscribe>true</Subscribe>"),
              std::string::npos)
        << requests[1];

    // Neither setting: nothing is published or asked for.
    AppConfigurationSetFeccEndpoint(&appConfig, 0);
    AppConfigurationSetFeccController(&appConfig, 0);
    AppFeccSubscribeNotifyFeccEvent();
    EXPECT_TRUE(Sent().empty());
}

}  // namespace
