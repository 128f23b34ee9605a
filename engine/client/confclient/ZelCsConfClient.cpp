// The conference client: module, construction, publishing, conference
// messages out and in, and the queries over the conference data.
#include "ZelCsConfClient.h"

#include <string.h>

#include "ZelClient.h"
#include "ZelCsUtils.h"
#include "ZelInitTable.h"
#include "ZelLog.h"
#include "ZelOs.h"
#include "ZelScalarVectors.h"
#include "ZelUtils.h"

namespace
{

ZelInt32 s_refCount = 0;
ZelInt32 s_category = ZEL_LOG_CATEGORY_INVALID;

const ZelInitTablePair kModuleTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},   {ZelOsInitialize, ZelOsUninitialize},
    {ZelClientInitialize, ZelClientUninitialize}, {ZelCsUtilsInitialize, ZelCsUtilsUninitialize},
    {ZelCsConfMsgInitialize, ZelCsConfMsgUninitialize}, {ZelCsConfDataInitialize, ZelCsConfDataUninitialize},
};
const ZelUint32 kModuleTableSize = sizeof kModuleTable / sizeof kModuleTable[0];

#define CC_LOG(level, ...) ZEL_LOG_PRINTF((level), s_category, __VA_ARGS__)
#define CC_FATAL(...) CC_LOG(ZEL_LOG_LEVEL_FATAL, __VA_ARGS__)
#define CC_ERROR(...) CC_LOG(ZEL_LOG_LEVEL_ERROR, __VA_ARGS__)
#define CC_WARNING(...) CC_LOG(ZEL_LOG_LEVEL_WARNING, __VA_ARGS__)
#define CC_INFO(...) CC_LOG(ZEL_LOG_LEVEL_INFO, __VA_ARGS__)

const char *SenderName(const char *sender) { return sender != nullptr ? sender : "SarvoRouter"; }

ZelUint32 TakeNumber(ZelCsConfClient *client, ZelUint32 *counter)
{
    ZelMutexLock(&client->lock);
    ZelUint32 n = (*counter)++;
    ZelMutexUnlock(&client->lock);
    return n;
}

// Camera and recorder publishing differ only in their store's operations and
// their texts; one table per kind lets one body serve both.
template <typename List>
struct DeviceKind
{
    const char *word;  // "Camera" or "Recorder"
    const char *controlStep;
    const char *statusStep;
    const char *listAddStep;
    const char *plural;
    List *(*listConstruct)(List *, ZelAllocator *);
    void (*listDestruct)(List *);
    ZelBool (*listAdd)(List *, ZelCsConfDataParserItemType, const ZelString *, const ZelString *, const ZelString *,
                       const ZelString *, const ZelString *, const ZelString *, const ZelString *, const ZelString *);
    ZelBool (*addTable)(ZelCsConfDataMessage *, ZelUint8, const List *);
    ZelString *(*controlText)(ZelString *, ZelUint32, ZelAllocator *);
    ZelString *(*statusText)(ZelString *, ZelUint32, ZelAllocator *);
};

ZelString *CameraControlText(ZelString *s, ZelUint32 v, ZelAllocator *a)
{
    return ZelCsConfClientCameraControlConstructString(s, v, a);
}
ZelString *RecorderControlText(ZelString *s, ZelUint32 v, ZelAllocator *a)
{
    return ZelCsConfClientRecorderControlConstructString(a, s, v);
}

const DeviceKind<ZelVector_ZelCsConfDataParserCameraType> kCamera = {
    "Camera",
    "ConfClientCameraControlConstructString failed.",
    "ConfDataCameraStatusConstructString failed.",
    "ConfDataMessageCameraListAdd failed.",
    "cameras",
    ZelVector_ZelCsConfDataParserCameraTypeConstructDefault,
    ZelVector_ZelCsConfDataParserCameraTypeDestruct,
    ZelCsConfDataMessageCameraListAdd,
    ZelCsConfDataMessageAddCameraTable,
    CameraControlText,
    ZelCsConfDataCameraStatusConstructString,
};

const DeviceKind<ZelVector_ZelCsConfDataParserRecorderType> kRecorder = {
    "Recorder",
    "ConfClientRecorderControlConstructString failed.",
    "ConfDataRecorderStatusConstructString failed.",
    "ConfDataMessageRecorderListAdd failed.",
    "recorders",
    ZelVector_ZelCsConfDataParserRecorderTypeConstructDefault,
    ZelVector_ZelCsConfDataParserRecorderTypeDestruct,
    ZelCsConfDataMessageRecorderListAdd,
    ZelCsConfDataMessageAddRecorderTable,
    RecorderControlText,
    ZelCsConfDataRecorderStatusConstructString,
};

enum PublishOp
{
    kPublish,
    kUpdate,
    kRemove,
    kRemoveAll,
};

// Builds, numbers and sends one "Pub" document with one table of the kind.
// prefix is the operation's name in the logs.
template <typename List>
ZelBool Publish(ZelCsConfClient *client, const DeviceKind<List> &kind, PublishOp op, const char *prefix,
                ZelUint8 full, const ZelString *id, const ZelString *name, const ZelString *type,
                const ZelUint32 *control, const ZelString *source, const ZelUint32 *status)
{
    ZelAllocator *a = ZelAllocatorGetMalloc();
    ZelUint32 number = 0;
    if (op == kRemoveAll)
        number = TakeNumber(client, &client->confDataMessageNumber);
    List list;
    if (kind.listConstruct(&list, a) == nullptr)
        return ZEL_FALSE;
    ZelBool ok = ZEL_TRUE;
    if (op != kRemoveAll)
    {
        ZelString controlText, statusText;
        bool haveControl = false, haveStatus = false;
        if (control != nullptr)
        {
            haveControl = kind.controlText(&controlText, *control, a) != nullptr;
            if (!haveControl)
            {
                CC_ERROR("%s: %s", prefix, kind.controlStep);
                ok = ZEL_FALSE;
            }
        }
        if (ok && status != nullptr)
        {
            haveStatus = kind.statusText(&statusText, *status, a) != nullptr;
            if (!haveStatus)
            {
                CC_ERROR("%s: %s", prefix, kind.statusStep);
                ok = ZEL_FALSE;
            }
        }
        if (ok)
        {
            ZelCsConfDataParserItemType info = op == kPublish ? 2u : op == kUpdate ? 1u : 0u;
            bool full_item = op != kRemove;
            ok = kind.listAdd(&list, info, &client->altId, id, full_item ? name : nullptr,
                              full_item ? type : nullptr, haveControl ? &controlText : nullptr,
                              full_item ? source : nullptr, haveStatus ? &statusText : nullptr,
                              op == kPublish ? &client->participantUri : nullptr);
            if (!ok)
                CC_ERROR("%s: %s", prefix, kind.listAddStep);
        }
        if (haveControl)
            ZelStringDestruct(&controlText);
        if (haveStatus)
            ZelStringDestruct(&statusText);
        number = TakeNumber(client, &client->confDataMessageNumber);
        if (!ok)
        {
            kind.listDestruct(&list);
            return ZEL_FALSE;
        }
    }
    if (op == kPublish)
        CC_INFO("%s: Publishing %s %s using message number %u.", prefix, kind.word, ZelStringCStr(id), number);
    else if (op == kRemoveAll)
        CC_INFO("%s: Removing all %s using message number %u.", prefix, kind.plural, number);
    else
        CC_INFO("%s: Updating %s %s using message number %u.", prefix, kind.word, ZelStringCStr(id), number);

    ZelCsConfDataMessage message;
    if (ZelCsConfDataMessageConstruct(&message, number, 1u) == nullptr)
    {
        CC_ERROR("%s: ConfDataMessageConstruct failed to create message number %u.", prefix, number);
        kind.listDestruct(&list);
        return ZEL_FALSE;
    }
    ZelUint8 tableFull = op == kPublish ? full : op == kRemoveAll ? 1 : 0;
    if (!kind.addTable(&message, tableFull, &list))
    {
        CC_ERROR("%s: ConfDataMessageAdd%sTable failed for message number %u.", prefix, kind.word, number);
        ok = ZEL_FALSE;
    }
    ZelString text;
    bool haveText = false;
    if (ok)
    {
        haveText = ZelCsConfDataMessageEncodeToXml(&text, &message) != nullptr;
        if (!haveText)
        {
            CC_ERROR("%s: ConfDataMessageEncodeToXml failed for message number %u.", prefix, number);
            ok = ZEL_FALSE;
        }
    }
    ZelCsConfDataParserMessageDestruct(&message);
    kind.listDestruct(&list);
    if (!ok)
        return ZEL_FALSE;
    ok = ZelLocalParticipantSendConferenceGenericData(client->localParticipant, nullptr, "ConfData",
                                                      ZelStringCStr(&text)) == 0;
    if (!ok)
        CC_ERROR("%s: LocalParticipantSendConferenceGenericData failed for message number %u.", prefix, number);
    ZelStringDestruct(&text);
    return ok;
}

// Encodes and sends one ConfMsg to destination, or to everyone without one.
ZelBool ZelCsConfClientConfMsgSend(const ZelCsConfMsg *message, const char *destination, ZelCsConfClient *client)
{
    ZelString text;
    if (ZelCsConfMsgEncodeToXml(&text, message) == nullptr)
    {
        CC_ERROR("ConfClientConfMsgSend: ConfMsgEncodeToXm failed.");
        return ZEL_FALSE;
    }
    ZelRemoteParticipant to;
    ZelRemoteParticipant *found = nullptr;
    if (destination != nullptr)
    {
        ZelUri uri;
        if (ZelUriConstructCStr(&uri, destination, ZelAllocatorGetMalloc()) == nullptr)
        {
            CC_ERROR("ConfClientConfMsgSend: Could not convert destination (%s) to uri.", destination);
            ZelStringDestruct(&text);
            return ZEL_FALSE;
        }
        found = ZelLocalParticipantFindRemoteParticipant(client->localParticipant, &to, &uri);
        ZelUriDestruct(&uri);
        if (found == nullptr)
        {
            CC_ERROR("ConfClientConfMsgSend: Could not find destination (%s) in conference.", destination);
            ZelStringDestruct(&text);
            return ZEL_FALSE;
        }
    }
    ZelInt32 r =
        ZelLocalParticipantSendConferenceGenericData(client->localParticipant, found, "ConfMsg", ZelStringCStr(&text));
    if (found != nullptr)
        ZelRemoteParticipantDestruct(found);
    ZelStringDestruct(&text);
    return r == 0;
}

// Takes a number, builds the message with build(message, number) and sends
// it; the records name the operation and its construct.
template <typename Build>
ZelBool SendMessage(ZelCsConfClient *client, const char *destination, const char *prefix, const char *construct,
                    Build build)
{
    ZelUint32 number = TakeNumber(client, &client->confMsgMessageNumber);
    ZelCsConfMsg message;
    if (build(&message, number) == nullptr)
    {
        CC_ERROR("%s: %s failed for message number %u.", prefix, construct, number);
        return ZEL_FALSE;
    }
    ZelBool ok = ZelCsConfClientConfMsgSend(&message, destination, client);
    if (!ok)
        CC_ERROR("%s: ConfClientConfMsgSend failed for message number %u.", prefix, number);
    ZelCsConfMsgParserMessageDestruct(&message);
    return ok;
}

// True for the router (no sender) and for a participant whose
// ParticipantUri in the participant table equals the sender as a URI. This
// endpoint is listed too, but a command naming it as the sender came from
// somewhere else: its own commands to itself never leave it.
bool SenderIsListed(ZelCsConfClient *client, const char *sender)
{
    if (sender == nullptr)
        return true;
    ZelAllocator *a = ZelAllocatorGetMalloc();
    ZelUri senderUri;
    if (ZelUriConstructCStr(&senderUri, sender, a) == nullptr)
        return false;
    ZelUri ownUri;
    if (ZelUriConstructCStr(&ownUri, ZelStringCStr(&client->participantUri), a) != nullptr)
    {
        bool own = ZelUriEqual(&ownUri, &senderUri);
        ZelUriDestruct(&ownUri);
        if (own)
        {
            ZelUriDestruct(&senderUri);
            return false;
        }
    }
    bool listed = false;
    ZelVector_ZelVoidPtr entries;
    ZelVector_ZelVoidPtrConstructDefault(&entries, a);
    ZelMutexLock(&client->lock);
    if (ZelCsConfDataParticipantDataAppendEntries(&client->confData.participant, &entries))
    {
        for (ZelUint32 i = 0; i < ZelVector_ZelVoidPtrSize(&entries) && !listed; i++)
        {
            const auto *e = static_cast<const ZelCsConfDataParticipantEntry *>(*ZelVector_ZelVoidPtrAt(&entries, i));
            if (ZelStringLength(&e->head.participantUri) == 0)
                continue;
            ZelUri uri;
            if (ZelUriConstructCStr(&uri, ZelStringCStr(&e->head.participantUri), a) == nullptr)
                continue;
            listed = ZelUriEqual(&uri, &senderUri);
            ZelUriDestruct(&uri);
        }
    }
    ZelMutexUnlock(&client->lock);
    ZelVector_ZelVoidPtrDestruct(&entries);
    ZelUriDestruct(&senderUri);
    return listed;
}

void ZelCsConfClientConfMsgRecvdCameraControl(ZelCsConfClient *client, const char *sender, const ZelCsConfMsg *message)
{
    const char *who = SenderName(sender);
    if (!SenderIsListed(client, sender))
    {
        CC_WARNING("ConfClientConfMsgRecvdCameraControl: Camera control from %s, who is not a listed participant, "
                   "ignoring.",
                   who);
        return;
    }
    ZelCsConfMsgParserCameraCommandType command = 0;
    const ZelString *cameraId = nullptr;
    if (!ZelCsConfMsgGetCameraCommand(message, &command) || !ZelCsConfMsgGetCameraId(message, &cameraId))
    {
        CC_WARNING("ConfClientConfMsgRecvdCameraControl: Unknown Camera Control type (%d) received from %s, ignoring.",
                   -1, who);
        return;
    }
    const ZelCsConfClientListener &l = client->listener;
    switch (command)
    {
    case 0:  // Start
    {
        if (l.cameraControlStart == nullptr)
            return;
        CC_INFO("ConfClientConfMsgRecvdCameraControl: Received Start command from %s.", who);
        const ZelCsConfMsgParserCameraPanType *pan = nullptr;
        const ZelCsConfMsgParserCameraTiltType *tilt = nullptr;
        const ZelCsConfMsgParserCameraZoomType *zoom = nullptr;
        const ZelCsConfMsgParserCameraFocusType *focus = nullptr;
        ZelUint32 timeout = 0;
        if (!ZelCsConfMsgGetCameraStart(message, &pan, &tilt, &zoom, &focus, &timeout) || timeout == 0 ||
            timeout > ZEL_CS_CONF_MSG_MAX_TIMEOUT ||
            (pan == nullptr && tilt == nullptr && zoom == nullptr && focus == nullptr))
        {
            CC_WARNING("ConfClientConfMsgRecvdCameraControl: Camera Start message received from %s missing required "
                       "data, ignoring.",
                       who);
            return;
        }
        l.cameraControlStart(client, client->userData, sender, cameraId, pan, tilt, zoom, focus, timeout);
        return;
    }
    case 1:  // Stop
        CC_INFO("ConfClientConfMsgRecvdCameraControl: Received Stop command from %s.", who);
        if (l.cameraControlStop != nullptr)
            l.cameraControlStop(client, client->userData, sender, cameraId);
        return;
    case 5:  // Continue
        CC_INFO("ConfClientConfMsgRecvdCameraControl: Received Continue command from %s.", who);
        if (l.cameraControlContinue != nullptr)
            l.cameraControlContinue(client, client->userData, sender, cameraId);
        return;
    case 7:
        CC_INFO("ConfClientConfMsgRecvdCameraControl: Received SelectSource command from %s, not currently "
                "supported, ignoring.",
                who);
        return;
    case 6:
        CC_INFO("ConfClientConfMsgRecvdCameraControl: Received SourceSwitched command from %s, not currently "
                "supported, ignoring.",
                who);
        return;
    case 3:
        CC_INFO("ConfClientConfMsgRecvdCameraControl: Received StorePreset command from %s, not currently "
                "supported, ignoring.",
                who);
        return;
    case 4:
        CC_INFO("ConfClientConfMsgRecvdCameraControl: Received ActivatePreset command from %s, not currently "
                "supported, ignoring.",
                who);
        return;
    case 2:
        CC_INFO("ConfClientConfMsgRecvdCameraControl: Received Custom command from %s, not currently supported, "
                "ignoring.",
                who);
        return;
    default:
        CC_WARNING("ConfClientConfMsgRecvdCameraControl: Unknown Camera Control type (%d) received from %s, ignoring.",
                   (int)command, who);
        return;
    }
}

void ZelCsConfClientConfMsgRecvdViscaControl(ZelCsConfClient *client, const char *sender, const ZelCsConfMsg *message)
{
    const char *who = SenderName(sender);
    if (!SenderIsListed(client, sender))
    {
        CC_WARNING("ConfClientConfMsgRecvdViscaControl: VISCA from %s, who is not a listed participant, ignoring.",
                   who);
        return;
    }
    const ZelString *cameraId = nullptr;
    ZelCsConfMsgParserViscaType type = 0;
    const ZelDataBuffer *bytes = nullptr;
    if (!ZelCsConfMsgGetVisca(message, &cameraId, &type, &bytes))
    {
        CC_WARNING("ConfClientConfMsgRecvdViscaControl: Unknown VISCA type (%d) received from %s, ignoring.", -1, who);
        return;
    }
    const ZelCsConfClientListener &l = client->listener;
    switch (type)
    {
    case 0:
        CC_INFO("ConfClientConfMsgRecvdViscaControl: Received Response from %s.", who);
        if (l.viscaResponse != nullptr)
            l.viscaResponse(client, client->userData, sender, cameraId, bytes);
        return;
    case 1:
        CC_INFO("ConfClientConfMsgRecvdViscaControl: Received Command from %s.", who);
        if (l.viscaCommand != nullptr)
            l.viscaCommand(client, client->userData, sender, cameraId, bytes);
        return;
    case 2:
        CC_INFO("ConfClientConfMsgRecvdViscaControl: Received Custom VISCA from %s, not currently supported, "
                "ignoring.",
                who);
        return;
    default:
        CC_WARNING("ConfClientConfMsgRecvdViscaControl: Unknown VISCA type (%d) received from %s, ignoring.",
                   (int)type, who);
        return;
    }
}

void ZelCsConfClientConfMsgRecvdText(ZelCsConfClient *client, const char *sender, const ZelCsConfMsg *message)
{
    const ZelString *text = nullptr;
    ZelUint8 broadcast = 0;
    if (!ZelCsConfMsgGetText(message, &text, &broadcast))
        return;
    CC_INFO("ConfClientConfMsgRecvdText: Received Text message from %s.", SenderName(sender));
    const ZelCsConfClientListener &l = client->listener;
    if (l.textMessageReceived != nullptr)
        l.textMessageReceived(client, client->userData, sender, text, broadcast);
}

// The broadcast flag is read but not passed on: the listener has no place for it.
void ZelCsConfClientConfMsgRecvdMediaOff(ZelCsConfClient *client, const char *sender, const ZelCsConfMsg *message)
{
    ZelCsConfMsgParserStreamType stream = 0;
    ZelUint8 off = 0, broadcast = 0;
    if (!ZelCsConfMsgGetMediaOff(message, &stream, &off, &broadcast))
        return;
    CC_INFO("ConfClientConfMsgRecvdMediaOff: Received Media Off message (type=%d, off=%d) from %s.", (int)stream,
            off ? 1 : 0, SenderName(sender));
    const ZelCsConfClientListener &l = client->listener;
    if (l.mediaOffReceived != nullptr)
        l.mediaOffReceived(client, client->userData, sender, stream, off);
}

void ZelCsConfClientConfMsgRecvd(ZelCsConfClient *client, const char *sender, const char *data)
{
    ZelCsConfMsg *message = ZelCsConfMsgConstructFromXml(data, (ZelUint32)strlen(data));
    if (message == nullptr)
    {
        CC_WARNING("ConfClientConfMsgRecvd: Invalid ConfMsg message received, ignoring.");
        return;
    }
    const char *who = SenderName(sender);
    switch (ZelCsConfMsgGetMessageType(message))
    {
    case 0:
        CC_WARNING("ConfClientConfMsgRecvd: Empty ConfMsg received from %s, ignoring.", who);
        break;
    case 1:
        CC_INFO("ConfClientConfMsgRecvd: Camera Control ConfMsg received from %s.", who);
        ZelCsConfClientConfMsgRecvdCameraControl(client, sender, message);
        break;
    case 2:
        CC_INFO("ConfClientConfMsgRecvd: VISCA Camera Control ConfMsg received from %s.", who);
        ZelCsConfClientConfMsgRecvdViscaControl(client, sender, message);
        break;
    case 3:
        CC_INFO("ConfClientConfMsgRecvd: Text ConfMsg received from %s.", who);
        ZelCsConfClientConfMsgRecvdText(client, sender, message);
        break;
    case 4:
        CC_INFO("ConfClientConfMsgRecvd: BlockMedia ConfMsg received from %s, ignoring.", who);
        break;
    case 5:
        CC_INFO("ConfClientConfMsgRecvd: MediaOff ConfMsg received from %s.", who);
        ZelCsConfClientConfMsgRecvdMediaOff(client, sender, message);
        break;
    default:
        CC_INFO("ConfClientConfMsgRecvd: Other ConfMsg received from %s, ignoring.", who);
        break;
    }
    ZelCsConfMsgParserMessageDelete(message);
}

// Tells the application about one table of the result message.
#define CC_DEFINE_NOTIFY_APP(Kind, slot, Func, what)                                                         \
    void ZelCsConfClientConfData##Kind##NotifyApp(ZelCsConfClient *client, const ZelCsConfDataMessage *result) \
    {                                                                                                       \
        ZelUint8 full = 0;                                                                                  \
        if (client->listener.slot == nullptr || !ZelCsConfDataMessageGet##Kind##TableFull(result, &full))   \
            return;                                                                                         \
        ZelVector_ZelCsConfDataParser##Kind##Type *list = nullptr;                                          \
        if (!ZelCsConfDataMessageGet##Kind##Table(result, &list))                                           \
        {                                                                                                   \
            CC_WARNING(Func ": Update list missing, ignoring.");                                            \
            return;                                                                                         \
        }                                                                                                   \
        CC_INFO(Func ": " what " list changed, calling app.");                                              \
        client->listener.slot(client, client->userData, full, list);                                        \
    }

CC_DEFINE_NOTIFY_APP(Camera, cameraListChanged, "ConfClientConfDataCameraNotifyApp", "Camera")
CC_DEFINE_NOTIFY_APP(Recorder, recorderListChanged, "ConfClientConfDataRecorderNotifyApp", "Recording")
CC_DEFINE_NOTIFY_APP(Router, routerListChanged, "ConfClientConfDataRouterNotifyApp", "Participant")
CC_DEFINE_NOTIFY_APP(Participant, participantListChanged, "ConfClientConfDataParticipantNotifyApp", "Participant")

void ZelCsConfClientConfDataRecvd(ZelCsConfClient *client, const char *sender, const char *data)
{
    // Only the router changes the conference data.
    if (sender != nullptr)
        return;
    ZelCsConfDataMessage *received = ZelCsConfDataMessageConstructFromXml(data, (ZelUint32)strlen(data));
    if (received == nullptr)
    {
        CC_WARNING("ConfClientConfDataRecvd: Invalid ConfData message received, ignoring.");
        return;
    }
    if (ZelCsConfDataMessageGetMessageType(received) != 0u)
    {
        CC_WARNING("ConfClientConfDataRecvd: ConfData message received was not a Notify, ignoring.");
        ZelCsConfDataParserMessageDelete(received);
        return;
    }
    ZelCsConfDataMessage result;
    if (ZelCsConfDataMessageConstruct(&result, 0, 0u) == nullptr)
    {
        CC_WARNING("ConfClientConfDataRecvd: ConfDataMessageConstruct failed, ignoring Notify.");
        ZelCsConfDataParserMessageDelete(received);
        return;
    }
    ZelBool updated = ZEL_FALSE;
    ZelMutexLock(&client->lock);
    ZelBool applied = ZelCsConfDataRecvdNotify(&client->confData, received, nullptr, nullptr, &result, &updated);
    ZelMutexUnlock(&client->lock);
    ZelCsConfDataParserMessageDelete(received);
    if (!applied)
    {
        CC_WARNING("ConfClientConfDataRecvd: ConfDataRecvdNotify failed, ignoring Notify.");
        ZelCsConfDataParserMessageDestruct(&result);
        return;
    }
    CC_INFO("ConfClientConfDataRecvd update notification processed.");
    if (updated)
    {
        ZelCsConfClientConfDataCameraNotifyApp(client, &result);
        ZelCsConfClientConfDataRecorderNotifyApp(client, &result);
        ZelCsConfClientConfDataRouterNotifyApp(client, &result);
        ZelCsConfClientConfDataParticipantNotifyApp(client, &result);
    }
    ZelCsConfDataParserMessageDestruct(&result);
}

}  // namespace

// Module ----------------------------------------------------------------------------

ZelBool ZelCsConfClientInitialize(void)
{
    if (!ZelInitTableInitializeRefCounted(kModuleTable, kModuleTableSize, &s_refCount))
        return ZEL_FALSE;
    if (s_refCount == 1)
        s_category = ZelLogRegisterCategory("ZelCsConfClient", "Conference Client");
    return ZEL_TRUE;
}

void ZelCsConfClientUninitialize(void)
{
    if (s_refCount <= 0)
        return;
    ZelInitTableUninitializeRefCounted(kModuleTable, kModuleTableSize, &s_refCount);
}

// Construction ------------------------------------------------------------------------

ZelString *ZelCsRouterConstructAltIdFromUri(ZelString *id, const ZelUri *uri)
{
    if (id == nullptr || uri == nullptr)
        return nullptr;
    ZelAllocator *a = ZelAllocatorGetMalloc();
    ZelString authority;
    if (ZelStringConstructDefault(&authority, a) == nullptr)
    {
        CC_FATAL("ConstructAltIdFromUri: StringConstructDefault failed.");
        return nullptr;
    }
    ZelString *r = nullptr;
    if (ZelUriGetAddress(uri, &authority) != nullptr)
    {
        const char *text = ZelStringCStr(&authority);
        size_t cut = strcspn(text, ":@");
        r = ZelStringConstructCStrLen(id, text, (ZelUint32)cut, a);
    }
    ZelStringDestruct(&authority);
    return r;
}

ZelCsConfClient *ZelCsConfClientConstruct(ZelCsConfClient *client, ZelLocalParticipant *lp,
                                          const ZelCsConfClientListener *listener, void *userData)
{
    if (client == nullptr || lp == nullptr || listener == nullptr)
        return nullptr;
    if (ZelStringLength(&lp->uri.host) == 0)
    {
        CC_ERROR("ConfClientConstruct construct failed - Local Participant does not have a URI.");
        return nullptr;
    }
    if (ZelMutexConstruct(&client->lock) == nullptr)
        return nullptr;
    if (ZelCsConfDataConstruct(&client->confData) == nullptr)
    {
        CC_ERROR("ConfClientConstruct construct failed - ConfDataConstruct failed.");
        ZelMutexDestruct(&client->lock);
        return nullptr;
    }
    if (ZelStringConstructDefault(&client->participantUri, ZelAllocatorGetMalloc()) == nullptr)
    {
        CC_ERROR("ConfClientConstruct construct failed - StringConstructDefault of participantUri failed.");
        ZelCsConfDataDestruct(&client->confData);
        ZelMutexDestruct(&client->lock);
        return nullptr;
    }
    ZelUriToString(&lp->uri, &client->participantUri);
    if (ZelCsRouterConstructAltIdFromUri(&client->altId, &lp->uri) == nullptr)
    {
        CC_ERROR("ConfClientConstruct construct failed - ConstructAltIdFromUri failed.");
        ZelStringDestruct(&client->participantUri);
        ZelCsConfDataDestruct(&client->confData);
        ZelMutexDestruct(&client->lock);
        return nullptr;
    }
    client->listener = *listener;
    client->confDataMessageNumber = 0;
    client->confMsgMessageNumber = 0;
    client->localParticipant = lp;
    client->userData = userData;
    return client;
}

void ZelCsConfClientDestruct(ZelCsConfClient *client)
{
    if (client == nullptr)
        return;
    ZelStringDestruct(&client->altId);
    ZelStringDestruct(&client->participantUri);
    ZelCsConfDataClear(&client->confData);
    ZelCsConfDataDestruct(&client->confData);
    ZelMutexDestruct(&client->lock);
}

void ZelCsConfClientClear(ZelCsConfClient *client)
{
    if (client == nullptr)
        return;
    ZelMutexLock(&client->lock);
    ZelCsConfDataClear(&client->confData);
    ZelMutexUnlock(&client->lock);
}

void ZelCsConfClientGenericDataReceived(ZelCsConfClient *client, ZelLocalParticipant *lp, const char *sender,
                                        const char *name, const char *data, void *lpUserData)
{
    if (client == nullptr || lp == nullptr || name == nullptr || data == nullptr)
    {
        CC_ERROR("ConfClientGenericDataReceived invalid parameter.");
        return;
    }
    // Only a null sender is the router: the local participant gives it for
    // a generic command without a source from the focus. An empty sender
    // names nobody and is neither the router nor listed.
    if (strcmp(name, "ConfData") == 0)
        ZelCsConfClientConfDataRecvd(client, sender, data);
    else if (strcmp(name, "ConfMsg") == 0)
        ZelCsConfClientConfMsgRecvd(client, sender, data);
    else if (client->listener.unknownGenericData != nullptr)
    {
        CC_INFO("ConfClientGenericDataReceived relaying to app unknown message id: %s", name);
        client->listener.unknownGenericData(lp, sender, name, data, lpUserData);
    }
    else
        CC_INFO("ConfClientGenericDataReceived unknown message id: %s", name);
}

// Publishing ----------------------------------------------------------------------------

ZelBool ZelCsConfClientCameraPublish(ZelCsConfClient *client, ZelUint8 full, const ZelString *cameraId,
                                     const ZelString *name, const ZelString *type, ZelUint32 control,
                                     const ZelString *source, ZelCsConfDataCameraStatus status)
{
    if (client == nullptr || cameraId == nullptr || name == nullptr || type == nullptr || source == nullptr)
        return ZEL_FALSE;
    return Publish(client, kCamera, kPublish, "ConfClientCameraPublish", full, cameraId, name, type, &control, source,
                   &status);
}

ZelBool ZelCsConfClientCameraUpdate(ZelCsConfClient *client, const ZelString *cameraId, const ZelString *name,
                                    const ZelString *type, const ZelUint32 *control, const ZelString *source,
                                    const ZelCsConfDataCameraStatus *status)
{
    if (client == nullptr || cameraId == nullptr)
        return ZEL_FALSE;
    return Publish(client, kCamera, kUpdate, "ConfClientCameraUpdate", 0, cameraId, name, type, control, source,
                   status);
}

ZelBool ZelCsConfClientCameraRemove(ZelCsConfClient *client, const ZelString *cameraId)
{
    if (client == nullptr || cameraId == nullptr)
        return ZEL_FALSE;
    return Publish(client, kCamera, kRemove, "ConfClientCameraRemove", 0, cameraId, nullptr, nullptr, nullptr,
                   nullptr, nullptr);
}

ZelBool ZelCsConfClientCameraRemoveAll(ZelCsConfClient *client)
{
    if (client == nullptr)
        return ZEL_FALSE;
    return Publish(client, kCamera, kRemoveAll, "ConfClientCameraRemoveAll", 1, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr);
}

ZelBool ZelCsConfClientRecorderPublish(ZelCsConfClient *client, ZelUint8 full, const ZelString *recorderId,
                                       const ZelString *name, const ZelString *type, ZelUint32 control,
                                       const ZelString *source, ZelCsConfDataRecorderStatus status)
{
    if (client == nullptr || recorderId == nullptr || name == nullptr || type == nullptr || source == nullptr)
        return ZEL_FALSE;
    return Publish(client, kRecorder, kPublish, "ConfClientRecorderPublish", full, recorderId, name, type, &control,
                   source, &status);
}

ZelBool ZelCsConfClientRecorderUpdate(ZelCsConfClient *client, const ZelString *recorderId, const ZelString *name,
                                      const ZelString *type, const ZelUint32 *control, const ZelString *source,
                                      const ZelCsConfDataRecorderStatus *status)
{
    if (client == nullptr || recorderId == nullptr)
        return ZEL_FALSE;
    return Publish(client, kRecorder, kUpdate, "ConfClientRecorderUpdate", 0, recorderId, name, type, control, source,
                   status);
}

ZelBool ZelCsConfClientRecorderRemove(ZelCsConfClient *client, const ZelString *recorderId)
{
    if (client == nullptr || recorderId == nullptr)
        return ZEL_FALSE;
    return Publish(client, kRecorder, kRemove, "ConfClientRecorderRemove", 0, recorderId, nullptr, nullptr, nullptr,
                   nullptr, nullptr);
}

ZelBool ZelCsConfClientRecorderRemoveAll(ZelCsConfClient *client)
{
    if (client == nullptr)
        return ZEL_FALSE;
    return Publish(client, kRecorder, kRemoveAll, "ConfClientRecorderRemoveAll", 1, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr);
}

// Conference messages ----------------------------------------------------------------------

ZelBool ZelCsConfClientCameraDefaultControlStart(ZelCsConfClient *client, const char *destination,
                                                 const ZelString *cameraId, const ZelCsConfMsgParserCameraPanType *pan,
                                                 const ZelCsConfMsgParserCameraTiltType *tilt,
                                                 const ZelCsConfMsgParserCameraZoomType *zoom,
                                                 const ZelCsConfMsgParserCameraFocusType *focus, ZelUint32 timeout)
{
    if (client == nullptr || destination == nullptr || cameraId == nullptr)
        return ZEL_FALSE;
    return SendMessage(client, destination, "ConfClientCameraDefaultControlStart", "ConfMsgConstructCameraStart",
                       [&](ZelCsConfMsg *m, ZelUint32 n) {
                           return ZelCsConfMsgConstructCameraStart(m, n, cameraId, pan, tilt, zoom, focus, timeout);
                       });
}

ZelBool ZelCsConfClientCameraDefaultControlContinue(ZelCsConfClient *client, const char *destination,
                                                    const ZelString *cameraId)
{
    if (client == nullptr || destination == nullptr || cameraId == nullptr)
        return ZEL_FALSE;
    return SendMessage(client, destination, "ConfClientCameraDefaultControlContinue", "ConfMsgConstructCameraContinue",
                       [&](ZelCsConfMsg *m, ZelUint32 n) { return ZelCsConfMsgConstructCameraContinue(m, n, cameraId); });
}

ZelBool ZelCsConfClientCameraDefaultControlStop(ZelCsConfClient *client, const char *destination,
                                                const ZelString *cameraId)
{
    if (client == nullptr || destination == nullptr || cameraId == nullptr)
        return ZEL_FALSE;
    return SendMessage(client, destination, "ConfClientCameraDefaultControlStop", "ConfMsgConstructCameraStop",
                       [&](ZelCsConfMsg *m, ZelUint32 n) { return ZelCsConfMsgConstructCameraStop(m, n, cameraId); });
}

ZelBool ZelCsConfClientCameraViscaControlCommand(ZelCsConfClient *client, const char *destination,
                                                 const ZelString *cameraId, const ZelDataBuffer *bytes)
{
    if (client == nullptr || destination == nullptr || cameraId == nullptr || bytes == nullptr)
        return ZEL_FALSE;
    return SendMessage(client, destination, "ConfClientCameraViscaControlCommand", "ConfMsgConstructVisca",
                       [&](ZelCsConfMsg *m, ZelUint32 n) { return ZelCsConfMsgConstructVisca(m, n, cameraId, 1u, bytes); });
}

ZelBool ZelCsConfClientCameraViscaControlResponse(ZelCsConfClient *client, const char *destination,
                                                  const ZelString *cameraId, const ZelDataBuffer *bytes)
{
    if (client == nullptr || destination == nullptr || cameraId == nullptr || bytes == nullptr)
        return ZEL_FALSE;
    return SendMessage(client, destination, "ConfClientCameraViscaControlResponse", "ConfMsgConstructVisca",
                       [&](ZelCsConfMsg *m, ZelUint32 n) { return ZelCsConfMsgConstructVisca(m, n, cameraId, 0u, bytes); });
}

ZelBool ZelCsConfClientTextMessageSend(ZelCsConfClient *client, const char *destination, const ZelString *text)
{
    if (client == nullptr || text == nullptr)
        return ZEL_FALSE;
    ZelUint8 broadcast = destination == nullptr ? 1 : 0;
    return SendMessage(client, destination, "ConfClientTextMessageSend", "ConfMsgConstructText",
                       [&](ZelCsConfMsg *m, ZelUint32 n) { return ZelCsConfMsgConstructText(m, n, text, broadcast); });
}

ZelBool ZelCsConfClientParticipantBlockMedia(ZelCsConfClient *client, const char *destination,
                                             ZelCsConfMsgParserStreamType stream, ZelUint8 block)
{
    if (client == nullptr)
        return ZEL_FALSE;
    ZelUint8 broadcast = destination == nullptr ? 1 : 0;
    return SendMessage(client, destination, "ConfClientParticipantBlockMedia", "ConfMsgConstructBlockMedia",
                       [&](ZelCsConfMsg *m, ZelUint32 n) {
                           return ZelCsConfMsgConstructBlockMedia(m, n, stream, block, broadcast);
                       });
}

ZelBool ZelCsConfClientParticipantMediaOff(ZelCsConfClient *client, const char *destination,
                                           ZelCsConfMsgParserStreamType stream, ZelUint8 off)
{
    if (client == nullptr)
        return ZEL_FALSE;
    ZelUint8 broadcast = destination == nullptr ? 1 : 0;
    return SendMessage(client, destination, "ConfClientParticipantMediaOff", "ConfMsgConstructMediaOff",
                       [&](ZelCsConfMsg *m, ZelUint32 n) {
                           return ZelCsConfMsgConstructMediaOff(m, n, stream, off, broadcast);
                       });
}

// Queries ------------------------------------------------------------------------------------

#define CC_DEFINE_GET_LIST(Kind, store)                                                                        \
    ZelUint32 ZelCsConfClient##Kind##GetList(ZelCsConfClient *client,                                          \
                                             ZelVector_ZelCsConfDataParser##Kind##Type *list)                  \
    {                                                                                                          \
        if (client == nullptr || list == nullptr)                                                              \
            return 0;                                                                                          \
        ZelMutexLock(&client->lock);                                                                           \
        ZelUint32 n = ZelCsConfData##Kind##DataAddAllToList(&client->confData.store, list);                    \
        ZelMutexUnlock(&client->lock);                                                                         \
        return n;                                                                                              \
    }

CC_DEFINE_GET_LIST(Camera, camera)
CC_DEFINE_GET_LIST(Recorder, recorder)
CC_DEFINE_GET_LIST(Participant, participant)
CC_DEFINE_GET_LIST(Router, router)

void ZelCsConfClientRecorderGetState(ZelCsConfClient *client, ZelUint8 *recording, ZelUint8 *webcasting)
{
    if (recording != nullptr)
        *recording = 0;
    if (webcasting != nullptr)
        *webcasting = 0;
    if (client == nullptr)
        return;
    ZelMutexLock(&client->lock);
    if (recording != nullptr)
        *recording = client->confData.recorder.recording != 0;
    if (webcasting != nullptr)
        *webcasting = client->confData.recorder.webcasting != 0;
    ZelMutexUnlock(&client->lock);
}

void ZelCsConfClientGetLocalParticipantInfo(ZelCsConfClient *client, ZelUint32 *clearance, ZelUint32 *job,
                                            ZelUint8 *videoBlocked, ZelUint8 *audioBlocked, ZelUint8 *shareBlocked)
{
    ZelUint32 c = 0, j = 0;
    ZelUint8 v = 0, a = 0, s = 0;
    if (client != nullptr)
    {
        ZelMutexLock(&client->lock);
        const ZelCsConfDataParticipantEntry *e =
            ZelCsConfDataParticipantDataFind(&client->confData.participant, &client->altId);
        if (e != nullptr)
        {
            c = e->clearance;
            j = e->job;
            v = e->videoBlocked;
            a = e->audioBlocked;
            s = e->shareBlocked;
        }
        ZelMutexUnlock(&client->lock);
    }
    if (clearance != nullptr)
        *clearance = c;
    if (job != nullptr)
        *job = j;
    if (videoBlocked != nullptr)
        *videoBlocked = v;
    if (audioBlocked != nullptr)
        *audioBlocked = a;
    if (shareBlocked != nullptr)
        *shareBlocked = s;
}

void ZelCsConfClientGetOnJoinState(ZelCsConfClient *client, ZelUint8 *videoBlockOnJoin, ZelUint8 *audioBlockOnJoin,
                                   ZelUint8 *shareBlockOnJoin, ZelUint8 *videoOffOnJoin, ZelUint8 *audioOffOnJoin)
{
    ZelUint8 *outs[ZEL_CS_CONF_DATA_ON_JOIN_COUNT] = {videoBlockOnJoin, audioBlockOnJoin, shareBlockOnJoin,
                                                      videoOffOnJoin, audioOffOnJoin};
    for (ZelUint8 *out : outs)
        if (out != nullptr)
            *out = 0;
    if (client == nullptr)
        return;
    ZelMutexLock(&client->lock);
    for (ZelUint32 k = 0; k < ZEL_CS_CONF_DATA_ON_JOIN_COUNT; k++)
    {
        if (outs[k] == nullptr)
            continue;
        const ZelCsConfDataRouterEntry *e = ZelCsConfDataRouterDataGetLatest(&client->confData.router, k);
        *outs[k] = e != nullptr && e->requests[k].indication == 1u;
    }
    ZelMutexUnlock(&client->lock);
}

// Reading list items ---------------------------------------------------------------------------

namespace
{

template <typename List, typename Get, typename Control, typename Status, typename StatusValue>
ZelBool DeviceListGetInfo(const List *list, ZelUint32 index, Get get, Control controlFromString,
                          Status statusFromString, ZelCsConfDataParserItemType *infoType, const ZelString **altId,
                          const ZelString **id, const ZelString **name, const ZelString **type,
                          ZelUint8 *controlPresent, ZelUint32 *control, const ZelString **source,
                          ZelUint8 *statusPresent, StatusValue *status, const ZelString **participantUri)
{
    if (controlPresent == nullptr || control == nullptr || statusPresent == nullptr || status == nullptr)
        return ZEL_FALSE;
    const ZelString *controlText = nullptr;
    const ZelString *statusText = nullptr;
    if (!get(list, index, infoType, altId, id, name, type, &controlText, source, &statusText, participantUri))
        return ZEL_FALSE;
    *controlPresent = 0;
    *statusPresent = 0;
    if (controlText != nullptr)
    {
        *control = controlFromString(controlText);
        *controlPresent = 1;
    }
    if (statusText != nullptr)
    {
        *status = statusFromString(statusText);
        *statusPresent = 1;
    }
    return ZEL_TRUE;
}

}  // namespace

ZelBool ZelCsConfClientCameraListGetInfo(const ZelVector_ZelCsConfDataParserCameraType *list, ZelUint32 index,
                                         ZelCsConfDataParserItemType *infoType, const ZelString **altId,
                                         const ZelString **cameraId, const ZelString **name, const ZelString **type,
                                         ZelUint8 *controlPresent, ZelUint32 *control, const ZelString **source,
                                         ZelUint8 *statusPresent, ZelCsConfDataCameraStatus *status,
                                         const ZelString **participantUri)
{
    return DeviceListGetInfo(list, index, ZelCsConfDataMessageCameraListGet, ZelCsConfClientCameraControlFromString,
                             ZelCsConfDataCameraStatusFromString, infoType, altId, cameraId, name, type,
                             controlPresent, control, source, statusPresent, status, participantUri);
}

ZelBool ZelCsConfClientRecorderListGetInfo(const ZelVector_ZelCsConfDataParserRecorderType *list, ZelUint32 index,
                                           ZelCsConfDataParserItemType *infoType, const ZelString **altId,
                                           const ZelString **recorderId, const ZelString **name,
                                           const ZelString **type, ZelUint8 *controlPresent, ZelUint32 *control,
                                           const ZelString **source, ZelUint8 *statusPresent,
                                           ZelCsConfDataRecorderStatus *status, const ZelString **participantUri)
{
    return DeviceListGetInfo(list, index, ZelCsConfDataMessageRecorderListGet,
                             ZelCsConfClientRecorderControlFromString, ZelCsConfDataRecorderStatusFromString,
                             infoType, altId, recorderId, name, type, controlPresent, control, source, statusPresent,
                             status, participantUri);
}

ZelBool ZelCsConfClientParticipantListGetInfo(const ZelVector_ZelCsConfDataParserParticipantType *list,
                                              ZelUint32 index, ZelCsConfDataParserItemType *infoType,
                                              const ZelString **altId, const ZelString **endpointId,
                                              const ZelString **userId, const ZelCsConfDataClientType **clientType,
                                              const ZelCsConfDataClearance **clearance, const ZelCsConfDataJob **job,
                                              const ZelUint8 **videoBlocked, const ZelUint8 **shareBlocked,
                                              const ZelUint8 **audioBlocked, const ZelString **participantUri)
{
    return ZelCsConfDataMessageParticipantListGet(list, index, infoType, altId, endpointId, participantUri, userId,
                                                  clientType, clearance, job, videoBlocked, audioBlocked,
                                                  shareBlocked);
}

ZelBool ZelCsConfClientRouterListGetInfo(const ZelVector_ZelCsConfDataParserRouterType *list, ZelUint32 index,
                                         ZelCsConfDataParserItemType *infoType, const ZelString **routerId,
                                         const ZelCsConfDataParserOnJoinType **videoBlockOnJoin,
                                         const ZelCsConfDataParserOnJoinType **audioBlockOnJoin,
                                         const ZelCsConfDataParserOnJoinType **shareBlockOnJoin,
                                         const ZelCsConfDataParserOnJoinType **videoOffOnJoin,
                                         const ZelCsConfDataParserOnJoinType **audioOffOnJoin)
{
    ZelCsConfDataOnJoinRef requests[ZEL_CS_CONF_DATA_ON_JOIN_COUNT];
    if (!ZelCsConfDataMessageRouterListGet(list, index, infoType, routerId, requests))
        return ZEL_FALSE;
    const ZelCsConfDataParserOnJoinType **outs[ZEL_CS_CONF_DATA_ON_JOIN_COUNT] = {
        videoBlockOnJoin, audioBlockOnJoin, shareBlockOnJoin, videoOffOnJoin, audioOffOnJoin};
    for (ZelUint32 k = 0; k < ZEL_CS_CONF_DATA_ON_JOIN_COUNT; k++)
        if (outs[k] != nullptr)
            *outs[k] = requests[k].indication;
    return ZEL_TRUE;
}

// Control texts -------------------------------------------------------------------------------

ZelString *ZelCsConfClientCameraControlConstructString(ZelString *s, ZelUint32 flags, ZelAllocator *allocator)
{
    if (s == nullptr || ZelStringConstructDefault(s, allocator) == nullptr)
        return nullptr;
    if (flags == 0)
        return s;
    bool ok = true;
    if (flags & ZEL_CS_CONF_CLIENT_CAMERA_CONTROL_DEFAULT)
        ok = ZelCsConfDataStatusAppendWord(s, "Camera");
    if (ok && (flags & ZEL_CS_CONF_CLIENT_CAMERA_CONTROL_VISCA))
        ok = ZelCsConfDataStatusAppendWord(s, "Visca");
    if (ok && ZelStringLength(s) == 0)
        ok = ZelCsConfDataStatusAppendWord(s, "Unknown");
    if (!ok)
    {
        ZelStringDestruct(s);
        return nullptr;
    }
    return s;
}

ZelUint32 ZelCsConfClientCameraControlFromString(const ZelString *text)
{
    if (text == nullptr || ZelStringLength(text) == 0)
        return 0;
    ZelUint32 flags = 0;
    const char *cursor = ZelStringCStr(text);
    const char *word;
    ZelUint32 length;
    while (ZelCsConfDataStatusNextWord(&cursor, &word, &length))
    {
        if (length <= 6 && strncmp(word, "Camera", length) == 0)
            flags |= ZEL_CS_CONF_CLIENT_CAMERA_CONTROL_DEFAULT;
        else if (length <= 5 && strncmp(word, "Visca", length) == 0)
            flags |= ZEL_CS_CONF_CLIENT_CAMERA_CONTROL_VISCA;
        else
            flags |= 0xFFFFFFFCu;
    }
    return flags;
}

ZelString *ZelCsConfClientRecorderControlConstructString(ZelAllocator *allocator, ZelString *s, ZelUint32 flag)
{
    if (s == nullptr)
        return nullptr;
    return ZelStringConstructCStr(s, flag != 0 ? "Unknown" : "", allocator);
}

ZelUint32 ZelCsConfClientRecorderControlFromString(const ZelString *text)
{
    return text == nullptr || ZelStringLength(text) == 0 ? 0u : 0xFFFFFFFFu;
}
