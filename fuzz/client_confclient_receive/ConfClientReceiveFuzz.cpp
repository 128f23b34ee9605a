// The conference client's receive path under arbitrary generic data. The
// input is a list of steps separated by NUL bytes; a step's first byte picks
// the sender (bits 0-1: the router, a listed participant, an unlisted one,
// a text that is no URI) and the name (bits 2-3: "ConfData", "ConfMsg",
// "confdata", "Camera"); the rest is the item's text. Every client starts
// with cameras, recorders, participants and a router in its stores, and each
// listener slot reads the stores back as the application would.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ZelCsConfClient.h"
#include "ZelProtocolConstants.h"

namespace
{

const char kSeed[] =
    "<ZelCsConfDataParser:ConfDataMessage xmlns:ZelCsConfDataParser=\"" ZEL_NAMESPACE_CONFDATA
    "\"><Version>1.0.1.0</Version><MessageId>1</MessageId><MessageType>Notify</MessageType>"
    "<CameraTable><Full>true</Full><Updates><Cameras><InfoType>Add</InfoType><AltId>bob</AltId><CameraId>c1</CameraId>"
    "<CameraControl>Camera Visca</CameraControl><CameraStatus>Ready</CameraStatus>"
    "<ParticipantUri>scxp:bob@127.0.0.1</ParticipantUri></Cameras></Updates></CameraTable>"
    "<RecorderTable><Full>true</Full><Updates><Recorders><InfoType>Add</InfoType><AltId>bob</AltId>"
    "<RecorderId>r1</RecorderId><RecorderStatus>Recording</RecorderStatus></Recorders></Updates></RecorderTable>"
    "<ParticipantTable><Full>true</Full><Updates><Participants><InfoType>Add</InfoType><AltId>bob</AltId>"
    "<EndpointId>e1</EndpointId><ParticipantUri>scxp:bob@127.0.0.1</ParticipantUri><ClientType>Guest</ClientType>"
    "<Clearance>Owner</Clearance><Job>None</Job><VideoBlocked>false</VideoBlocked><AudioBlocked>false</AudioBlocked>"
    "<ShareBlocked>false</ShareBlocked></Participants></Updates></ParticipantTable></ZelCsConfDataParser:ConfDataMessage>";

void ReadBack(ZelCsConfClient *c)
{
    ZelVector_ZelCsConfDataParserCameraType cams;
    ZelVector_ZelCsConfDataParserCameraTypeConstructDefault(&cams, ZelAllocatorGetMalloc());
    ZelCsConfClientCameraGetList(c, &cams);
    ZelVector_ZelCsConfDataParserCameraTypeDestruct(&cams);
    ZelVector_ZelCsConfDataParserParticipantType people;
    ZelVector_ZelCsConfDataParserParticipantTypeConstructDefault(&people, ZelAllocatorGetMalloc());
    ZelCsConfClientParticipantGetList(c, &people);
    ZelVector_ZelCsConfDataParserParticipantTypeDestruct(&people);
    ZelUint8 f[5];
    ZelCsConfClientGetOnJoinState(c, &f[0], &f[1], &f[2], &f[3], &f[4]);
    ZelCsConfClientRecorderGetState(c, &f[0], &f[1]);
}

void Touch(const ZelString *s)
{
    if (s != nullptr && strlen(ZelStringCStr(s)) != ZelStringLength(s))
        std::abort();
}

const ZelCsConfClientListener kListener = {
    [](ZelLocalParticipant *, const char *, const char *, const char *, void *) {},
    [](ZelCsConfClient *c, void *, ZelUint8, ZelVector_ZelCsConfDataParserCameraType *) { ReadBack(c); },
    [](ZelCsConfClient *c, void *, const char *, const ZelString *id, const ZelUint32 *, const ZelUint32 *,
       const ZelUint32 *, const ZelUint32 *, ZelUint32 timeout) {
        if (timeout == 0 || timeout > ZEL_CS_CONF_MSG_MAX_TIMEOUT)
            std::abort();
        Touch(id);
        ReadBack(c);
    },
    [](ZelCsConfClient *, void *, const char *, const ZelString *id) { Touch(id); },
    [](ZelCsConfClient *, void *, const char *, const ZelString *id) { Touch(id); },
    [](ZelCsConfClient *, void *, const char *, const ZelString *id, const ZelDataBuffer *) { Touch(id); },
    [](ZelCsConfClient *, void *, const char *, const ZelString *id, const ZelDataBuffer *) { Touch(id); },
    [](ZelCsConfClient *c, void *, ZelUint8, ZelVector_ZelCsConfDataParserRecorderType *) { ReadBack(c); },
    [](ZelCsConfClient *, void *, const char *, const ZelString *text, ZelUint8) { Touch(text); },
    [](ZelCsConfClient *c, void *, ZelUint8, ZelVector_ZelCsConfDataParserParticipantType *) { ReadBack(c); },
    [](ZelCsConfClient *c, void *, ZelUint8, ZelVector_ZelCsConfDataParserRouterType *) { ReadBack(c); },
    [](ZelCsConfClient *, void *, const char *, ZelCsConfMsgParserStreamType, ZelUint8) {},
};

const char *const kSenders[] = {nullptr, "scxp:bob@127.0.0.1", "scxp:eve@127.0.0.1", "not a uri"};
const char *const kNames[] = {"ConfData", "ConfMsg", "confdata", "Camera"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = ZelCsConfClientInitialize();
    if (!ready)
        std::abort();
    // The receive path never calls the local participant: one that only has
    // its URI stands in for it.
    static ZelLocalParticipant lp;
    static bool haveUri = ZelUriConstructCStr(&lp.uri, "scxp:me@127.0.0.1:5070", ZelAllocatorGetMalloc()) != nullptr;
    if (!haveUri)
        std::abort();
    ZelCsConfClient client;
    if (ZelCsConfClientConstruct(&client, &lp, &kListener, nullptr) == nullptr)
        std::abort();
    ZelCsConfClientGenericDataReceived(&client, &lp, nullptr, "ConfData", kSeed, nullptr);
    const char *p = (const char *)data;
    const char *end = p + size;
    while (p < end)
    {
        const char *stop = (const char *)memchr(p, '\0', (size_t)(end - p));
        if (stop == nullptr)
            stop = end;
        if (stop > p)
        {
            unsigned pick = (unsigned char)*p;
            std::string text(p + 1, stop);
            ZelCsConfClientGenericDataReceived(&client, &lp, kSenders[pick & 3], kNames[(pick >> 2) & 3], text.c_str(),
                                               nullptr);
        }
        p = stop + 1;
    }
    ZelCsConfClientDestruct(&client);
    return 0;
}
