// Camera control of the far participant whose camera video really arrives:
// the router's camera table lists it, its video's arrival makes it
// controllable, and its video's going releases the camera the host took.
#include <string>
#include <vector>

#include "AppConfiguration.h"
#include "AppFecc.h"
#include "AppLogicEndpoint.h"
#include "LogicFarEndCall.h"
#include "ZelProtocolConstants.h"

namespace {

using farendcall::kFarName;
using farendcall::kFarUri;
using RouterPeer = zelrouterpeer::RouterPeerProcess;

// The router's camera table naming the far participant's camera.
std::string CameraTable()
{
    const std::string table =
        "<ZelCsConfDataParser:ConfDataMessage xmlns:ZelCsConfDataParser=\"" ZEL_NAMESPACE_CONFDATA
        "\"><Version>1.0.1.0</Version><MessageId>1</MessageId><MessageType>Notify</MessageType>"
        "<CameraTable><Full>false</Full><Updates><Cameras><InfoType>Add</InfoType><AltId>far</AltId>"
        "<CameraId>camera</CameraId><CameraName>n</CameraName><CameraType>t</CameraType><CameraControl>c"
        "</CameraControl><CameraSource>s</CameraSource><CameraStatus>Ready</CameraStatus><ParticipantUri>" +
        std::string(kFarUri) + "</ParticipantUri></Cameras></Updates></CameraTable></ZelCsConfDataParser:ConfDataMessage>";
    return "{\"cmcp_generic\":\"ConfData\",\"content\":\"" + Json(table) + "\",\"result\":200}\n";
}

// The far participant's roster entry again, now without sources.
std::string RosterWithoutVideo()
{
    return std::string("{\"cmcp_notify\":\"participant\",\"document\":\"<content version=\\\"2\\\" "
                       "status=\\\"partial\\\"><p><uri>") +
           kFarUri + "</uri><dt>" + kFarName +
           "</dt><c>room</c><dur>0</dur><evt>update</evt></p></content>\",\"etag\":2,\"result\":200}\n";
}

// The out events of ids, in the order they reached the host.
std::vector<OutEvent> InOrder(const std::vector<OutEvent> &all, std::initializer_list<ZelUint32> ids)
{
    std::vector<OutEvent> kept;
    for (const OutEvent &e : all)
        for (ZelUint32 id : ids)
            if (e.id == id) kept.push_back(e);
    return kept;
}

bool IsFarCamera(const OutEvent &e)
{
    return e.block.size() == 520 && Word(e.block, 0) == 0 && Field(e.block, 4, 257) == kFarUri;
}

class LogicFeccFarCamera : public farendcall::FarEndCallTest
{
  protected:
    AppFeccListRequest List()
    {
        AppFeccListRequest list;
        memset(&list, 0xEE, sizeof(list));
        EXPECT_EQ(0u, SarvoClientSendRequest(101506, &list, sizeof(list)));
        return list;
    }
};

// The camera table comes before the far participant is in the roster: it is
// listed and counted (OUT 2100, 1). Its camera video's arrival (OUT 1210)
// reports the count again, and the host's list shows it with its name,
// controllable. The host takes its camera (video mode 2); when the roster
// drops its video (OUT 1211), control ends (OUT 2104, reason 1) and the
// count falls to 0; the list keeps it, marked private. Its video's return
// makes it controllable again.
TEST_F(LogicFeccFarCamera, TheFarCamerasVideoMakesItControllableAndItsGoingEndsTheControl)
{
    ASSERT_NE(0u, AppConfigurationGetFeccController(&appConfig));
    SignInToManager();
    RouterPeer router(Scenario(CameraTable(), "{\"serve\":true}\n" + RosterWithoutVideo() +
                                                  "{\"serve\":true}\n"
                                                  "{\"farend_roster\":true,\"conference\":\"room\",\"etag\":3,"
                                                  "\"result\":200}\n{\"serve\":true}\n"));
    farendcall::RouterLines lines(&router);
    Join(router);
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE)) << Trace() << lines.All();
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_FECC_LIST_UPDATED)) << Trace() << lines.All();
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED)) << Trace() << lines.All();
    WatchFarCamera();

    // The far camera's video arrives.
    ASSERT_TRUE(farendcall::WaitFor([&] {
        for (const OutEvent &e : out_.WithId(SARVO_CLIENT_OUT_EVENT_REMOTE_SOURCE_ADDED))
            if (IsFarCamera(e)) return true;
        return false;
    })) << Trace() << lines.All();
    {
        const std::vector<OutEvent> seen = InOrder(
            out_.Events(), {SARVO_CLIENT_OUT_EVENT_FECC_LIST_UPDATED, SARVO_CLIENT_OUT_EVENT_REMOTE_SOURCE_ADDED});
        std::vector<ZelUint32> counts;
        bool appeared = false;
        for (const OutEvent &e : seen) {
            if (e.id == SARVO_CLIENT_OUT_EVENT_FECC_LIST_UPDATED) counts.push_back(Word(e.block, 0));
            if (e.id == SARVO_CLIENT_OUT_EVENT_REMOTE_SOURCE_ADDED && IsFarCamera(e)) {
                appeared = true;
                EXPECT_EQ(kFarName, Field(e.block, 261, 128));
                break;
            }
        }
        ASSERT_TRUE(appeared);
        // The table's count, then the arrival's just before its report.
        EXPECT_EQ((std::vector<ZelUint32>{1, 1}), counts) << Trace();
    }
    AppFeccListRequest list = List();
    ASSERT_EQ(1u, list.count);
    EXPECT_STREQ(kFarUri, list.uris[0]);
    EXPECT_STREQ(kFarName, list.names[0]);
    EXPECT_EQ(0u, list.privacy[0]);
    EXPECT_EQ(APP_FECC_MAX_PARTICIPANTS, list.controlledIndex);

    // The host takes the far camera: its video source is pinned.
    AppFeccVideoModeRequest control = {};
    snprintf(control.participantUri, sizeof(control.participantUri), "%s", kFarUri);
    control.videoMode = 2;
    ASSERT_TRUE(SarvoClientSendEvent(1401, &control, sizeof(control)));
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_PARTICIPANT_VIDEO_MODE)) << Trace();
    const OutEvent mode = out_.WithId(SARVO_CLIENT_OUT_EVENT_PARTICIPANT_VIDEO_MODE).at(0);
    ASSERT_EQ(268u, mode.block.size());
    EXPECT_EQ(kFarUri, Field(mode.block, 0, 257));
    EXPECT_EQ(2u, Word(mode.block, 260));
    EXPECT_EQ(1u, mode.block[264]);
    EXPECT_EQ(0u, List().controlledIndex);

    // The roster drops the far participant's video.
    ASSERT_TRUE(router.Bye());
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_FECC_PARTICIPANT)) << Trace() << lines.All();
    ASSERT_TRUE(farendcall::WaitFor([&] {
        for (const OutEvent &e : out_.WithId(SARVO_CLIENT_OUT_EVENT_REMOTE_SOURCE_REMOVED))
            if (IsFarCamera(e)) return true;
        return false;
    })) << Trace();
    const OutEvent lost = out_.WithId(SARVO_CLIENT_OUT_EVENT_FECC_PARTICIPANT).at(0);
    ASSERT_EQ(264u, lost.block.size());
    EXPECT_EQ(APP_FECC_LOST_VIDEO_CHANGED, Word(lost.block, 0));
    EXPECT_EQ(kFarUri, Field(lost.block, 4, 257));
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_FECC_LIST_UPDATED, 3)) << Trace();
    EXPECT_EQ(0u, Word(out_.WithId(SARVO_CLIENT_OUT_EVENT_FECC_LIST_UPDATED).back().block, 0));
    list = List();
    ASSERT_EQ(1u, list.count);
    EXPECT_STREQ(kFarUri, list.uris[0]);
    EXPECT_EQ(1u, list.privacy[0]);
    EXPECT_EQ(APP_FECC_MAX_PARTICIPANTS, list.controlledIndex);

    // The roster names its camera again: when the video is back, it is
    // controllable again.
    const size_t before = out_.Count(SARVO_CLIENT_OUT_EVENT_FECC_LIST_UPDATED);
    ASSERT_TRUE(router.Bye());
    ASSERT_TRUE(farendcall::WaitFor([&] {
        size_t arrivals = 0;
        for (const OutEvent &e : out_.WithId(SARVO_CLIENT_OUT_EVENT_REMOTE_SOURCE_ADDED)) arrivals += IsFarCamera(e);
        return arrivals >= 2;
    })) << Trace() << lines.All();
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_FECC_LIST_UPDATED, before + 1)) << Trace();
    EXPECT_EQ(1u, Word(out_.WithId(SARVO_CLIENT_OUT_EVENT_FECC_LIST_UPDATED).back().block, 0));
    EXPECT_EQ(0u, List().privacy[0]);

    Leave(router, lines);
}

}  // namespace
