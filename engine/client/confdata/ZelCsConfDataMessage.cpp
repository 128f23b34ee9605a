// The ConfData message layer and the value tables. The seven per-kind table
// operations are one definition instantiated for the four kinds; the item
// readers and writers differ by their fields and are written per kind.
#include "ZelCsConfDataMessage.h"

#include <string.h>

#include "ZelAllocator.h"
#include "ZelCsConfDataInternal.h"

namespace
{

// Value tables ---------------------------------------------------------------

const char *const kClientTypeTexts[] = {"None", "Guest", "Recorder", "Legacy", "Control"};
const ZelCsConfDataClientType kClientTypeValues[] = {0, 1, 2, 3, 4};
const char *const kClearanceTexts[] = {"None", "Owner", "Admin", "Moderator"};
const ZelCsConfDataClearance kClearanceValues[] = {0, 1, 2, 3};
const char *const kJobTexts[] = {"None", "Lecturer"};
const ZelCsConfDataJob kJobValues[] = {0, 1};
const char *const kCameraStatusTexts[] = {"", "Ready", "Privacy", "Locked", "Error"};
// Status texts spell the webcast flag "WebCasting"; its single-flag name is
// "Webcasting" (FlagToString).
const char *const kRecorderStatusWords[] = {"Error", "Recording", "WebCasting", "Paused"};

template <size_t N>
const ZelUint32 *ValueFromText(const ZelString *text, const char *const (&texts)[N], const ZelUint32 (&values)[N])
{
    if (text != NULL)
        for (size_t i = 0; i < N; ++i)
            if (ZelStringEqualCStr(text, texts[i]))
                return &values[i];
    return &values[0];
}

template <size_t N>
const char *TextFromValue(ZelUint32 value, const char *const (&texts)[N])
{
    return value < N ? texts[value] : "Unknown";
}

bool IsBlank(char c) { return c == ' '; }

}  // namespace

const ZelCsConfDataClientType *ZelCsConfDataClientTypeFromString(const ZelString *text)
{
    return ValueFromText(text, kClientTypeTexts, kClientTypeValues);
}
const char *ZelCsConfDataClientTypeToString(ZelCsConfDataClientType value) { return TextFromValue(value, kClientTypeTexts); }
const ZelCsConfDataClearance *ZelCsConfDataClearanceFromString(const ZelString *text)
{
    return ValueFromText(text, kClearanceTexts, kClearanceValues);
}
const char *ZelCsConfDataClearanceToString(ZelCsConfDataClearance value) { return TextFromValue(value, kClearanceTexts); }
const ZelCsConfDataJob *ZelCsConfDataJobFromString(const ZelString *text) { return ValueFromText(text, kJobTexts, kJobValues); }
const char *ZelCsConfDataJobToString(ZelCsConfDataJob value) { return TextFromValue(value, kJobTexts); }

ZelCsConfDataCameraStatus ZelCsConfDataCameraStatusFromString(const ZelString *text)
{
    if (text == NULL || ZelStringLength(text) == 0)
        return ZEL_CS_CONF_DATA_CAMERA_STATUS_NONE;
    for (ZelUint32 i = 1; i < 5; ++i)
        if (ZelStringEqualCStr(text, kCameraStatusTexts[i]))
            return i;
    return ZEL_CS_CONF_DATA_CAMERA_STATUS_UNKNOWN;
}

const char *ZelCsConfDataCameraStatusToString(ZelCsConfDataCameraStatus value)
{
    return TextFromValue(value, kCameraStatusTexts);
}

ZelString *ZelCsConfDataCameraStatusConstructString(ZelString *s, ZelCsConfDataCameraStatus value,
                                                    ZelAllocator *allocator)
{
    if (s == NULL || allocator == NULL)
        return NULL;
    return ZelStringConstructCStr(s, ZelCsConfDataCameraStatusToString(value), allocator);
}

ZelBool ZelCsConfDataStatusNextWord(const char **cursor, const char **word, ZelUint32 *length)
{
    if (cursor == NULL || *cursor == NULL || word == NULL || length == NULL)
        return ZEL_FALSE;
    const char *p = *cursor;
    while (IsBlank(*p))
        ++p;
    if (*p == '\0')
    {
        *cursor = p;
        return ZEL_FALSE;
    }
    const char *start = p;
    while (*p != '\0' && !IsBlank(*p))
        ++p;
    *word = start;
    *length = (ZelUint32)(p - start);
    *cursor = p;
    return ZEL_TRUE;
}

ZelUint32 ZelCsConfDataStatusCountWords(const char *text)
{
    ZelUint32 count = 0;
    const char *word;
    ZelUint32 length;
    while (ZelCsConfDataStatusNextWord(&text, &word, &length))
        ++count;
    return count;
}

ZelBool ZelCsConfDataStatusHasWord(const char *text, const char *searched)
{
    if (searched == NULL)
        return ZEL_FALSE;
    const char *word;
    ZelUint32 length;
    while (ZelCsConfDataStatusNextWord(&text, &word, &length))
        if (strncmp(searched, word, length) == 0)
            return ZEL_TRUE;
    return ZEL_FALSE;
}

ZelBool ZelCsConfDataStatusAppendWord(ZelString *s, const char *word)
{
    if (s == NULL || word == NULL)
        return ZEL_FALSE;
    if (ZelStringLength(s) != 0 && ZelStringAppendCStr(s, " ") == NULL)
        return ZEL_FALSE;
    return ZelStringAppendCStr(s, word) != NULL;
}

ZelCsConfDataRecorderStatus ZelCsConfDataRecorderStatusFromString(const ZelString *text)
{
    if (text == NULL || ZelStringLength(text) == 0)
        return 0;
    ZelCsConfDataRecorderStatus flags = 0;
    const char *cursor = ZelStringCStr(text);
    const char *word;
    ZelUint32 length;
    while (ZelCsConfDataStatusNextWord(&cursor, &word, &length))
    {
        // A word matches a table word when it equals that word's first
        // characters; strncmp stops at the table word's end, so a longer word
        // never matches.
        ZelCsConfDataRecorderStatus flag = ZEL_CS_CONF_DATA_RECORDER_STATUS_UNKNOWN_WORD;
        for (ZelUint32 i = 0; i < 4; ++i)
            if (strncmp(kRecorderStatusWords[i], word, length) == 0)
            {
                flag = 1u << i;
                break;
            }
        flags |= flag;
    }
    return flags;
}

ZelString *ZelCsConfDataRecorderStatusConstructString(ZelString *s, ZelCsConfDataRecorderStatus value,
                                                      ZelAllocator *allocator)
{
    if (s == NULL || allocator == NULL || ZelStringConstructDefault(s, allocator) == NULL)
        return NULL;
    if (value == 0)
        return s;
    for (ZelUint32 i = 0; i < 4; ++i)
        if ((value & (1u << i)) != 0 && !ZelCsConfDataStatusAppendWord(s, kRecorderStatusWords[i]))
        {
            ZelStringDestruct(s);
            return NULL;
        }
    if (ZelStringLength(s) == 0 && !ZelCsConfDataStatusAppendWord(s, "Unknown"))
    {
        ZelStringDestruct(s);
        return NULL;
    }
    return s;
}

const char *ZelCsConfDataRecorderStatusFlagToString(ZelCsConfDataRecorderStatus flag)
{
    switch (flag)
    {
    case 0:
        return "";
    case ZEL_CS_CONF_DATA_RECORDER_STATUS_ERROR:
        return "Error";
    case ZEL_CS_CONF_DATA_RECORDER_STATUS_RECORDING:
        return "Recording";
    case ZEL_CS_CONF_DATA_RECORDER_STATUS_WEBCASTING:
        return "Webcasting";
    case ZEL_CS_CONF_DATA_RECORDER_STATUS_PAUSED:
        return "Paused";
    default:
        return "Unknown";
    }
}

const char *ZelCsConfDataOnJoinIndicationToString(ZelCsConfDataParserOnJoinType indication)
{
    switch (indication)
    {
    case ZELCSCONFDATAPARSERONJOINTYPE_DC:
        return "DC";
    case ZELCSCONFDATAPARSERONJOINTYPE_Active:
        return "Active";
    case ZELCSCONFDATAPARSERONJOINTYPE_Cleared:
        return "Cleared";
    default:
        return "UNKNOWN";
    }
}

ZelCsConfDataParserOnJoinType ZelCsConfDataOnJoinIndicationFromString(const char *text)
{
    if (text != NULL && strcmp(text, "Active") == 0)
        return ZELCSCONFDATAPARSERONJOINTYPE_Active;
    if (text != NULL && strcmp(text, "Cleared") == 0)
        return ZELCSCONFDATAPARSERONJOINTYPE_Cleared;
    return ZELCSCONFDATAPARSERONJOINTYPE_DC;
}

// Whole messages --------------------------------------------------------------

ZelCsConfDataMessage *ZelCsConfDataMessageConstruct(ZelCsConfDataMessage *message, ZelUint32 messageId,
                                                    ZelCsConfDataParserMessageTypes messageType)
{
    if (message == NULL)
        return NULL;
    return ZelCsConfDataParserMessageConstruct(message, ZEL_CS_CONF_DATA_VERSION, messageId, messageType,
                                               ZelAllocatorGetMalloc());
}

ZelCsConfDataMessage *ZelCsConfDataMessageConstructFromXml(const char *text, ZelUint32 length)
{
    if (text == NULL || length == 0)
        return NULL;
    return ZelCsConfDataParserMessageCreateFromXml(text, length, ZelAllocatorGetMalloc());
}

ZelString *ZelCsConfDataMessageEncodeToXml(ZelString *s, const ZelCsConfDataMessage *message)
{
    if (s == NULL || message == NULL)
        return NULL;
    if (ZelStringConstructDefault(s, ZelAllocatorGetMalloc()) == NULL)
    {
        ZEL_CS_CONF_DATA_ERROR("ConfDataMessageEncodeToXml failed - StringConstructDefault failed.");
        return NULL;
    }
    if (!ZelCsConfDataParserMessageEncodeRoot(message, ZEL_TRUE, ZEL_FALSE, s))
    {
        ZelStringDestruct(s);
        ZEL_CS_CONF_DATA_ERROR("ConfDataMessageEncodeToXml failed - ConfDataParserMessageEncodeRoot failed.");
        return NULL;
    }
    return s;
}

ZelUint32 ZelCsConfDataMessageGetMessageId(const ZelCsConfDataMessage *message)
{
    return message != NULL ? message->MessageId : 0;
}

ZelCsConfDataParserMessageTypes ZelCsConfDataMessageGetMessageType(const ZelCsConfDataMessage *message)
{
    return message->MessageType;
}

ZelBool ZelCsConfDataMessageSubGetActivate(const ZelCsConfDataMessage *message, ZelUint8 *activate)
{
    const ZelCsConfDataParserSubInfoType *sub = ZelCsConfDataParserMessageGetSubInfo(message);
    if (sub == NULL)
        return ZEL_FALSE;
    if (activate != NULL)
        *activate = sub->Activate;
    return ZEL_TRUE;
}

ZelBool ZelCsConfDataMessageSubAddActivate(ZelCsConfDataMessage *message, ZelUint8 activate)
{
    if (message == NULL || ZelCsConfDataParserMessageGetSubInfo(message) != NULL)
        return ZEL_FALSE;
    ZelCsConfDataParserSubInfoType sub;
    if (ZelCsConfDataParserSubInfoTypeConstruct(&sub, activate, ZelAllocatorGetMalloc()) == NULL)
    {
        ZEL_CS_CONF_DATA_ERROR("ConfDataMessageSubAddActivate failed - ConfDataParserSubInfoTypeConstruct failed.");
        return ZEL_FALSE;
    }
    ZelBool ok = ZelCsConfDataParserMessageSetSubInfo(message, &sub) != NULL;
    if (!ok)
        ZEL_CS_CONF_DATA_ERROR("ConfDataMessageSubAddActivate failed - ConfDataParserMessageSetSubInfo failed.");
    ZelCsConfDataParserSubInfoTypeDestruct(&sub);
    return ok;
}

// Tables ------------------------------------------------------------------------
// Kind is the binding's type stem, Items the list's member name, word the
// lower-case kind in the log texts.

#define ZEL_CS_CONF_DATA_MESSAGE_DEFINE_TABLE(Kind, Items, word, getTableFull, getTable, addTable,               \
                                              listGetSize, listRemove)                                           \
    ZelBool getTableFull(const ZelCsConfDataMessage *message, ZelUint8 *full)                                    \
    {                                                                                                            \
        const ZelCsConfDataParser##Kind##TableType *table = ZelCsConfDataParserMessageGet##Kind##Table(message); \
        if (table == NULL)                                                                                       \
            return ZEL_FALSE;                                                                                    \
        if (full != NULL)                                                                                        \
            *full = table->Full;                                                                                 \
        return ZEL_TRUE;                                                                                         \
    }                                                                                                            \
    ZelBool getTable(const ZelCsConfDataMessage *message,                                                        \
                     ZelVector_ZelCsConfDataParser##Kind##Type **list)                                           \
    {                                                                                                            \
        if (message == NULL || list == NULL)                                                                     \
            return ZEL_FALSE;                                                                                    \
        ZelCsConfDataParser##Kind##TableType *table = ZelCsConfDataParserMessageGet##Kind##Table(message);       \
        if (table == NULL)                                                                                       \
        {                                                                                                        \
            ZEL_CS_CONF_DATA_ERROR("ConfDataMessageGet" #Kind "Table failed - no " word " table in message.");   \
            return ZEL_FALSE;                                                                                    \
        }                                                                                                        \
        *list = &table->Updates.Items;                                                                           \
        return ZEL_TRUE;                                                                                         \
    }                                                                                                            \
    ZelBool addTable(ZelCsConfDataMessage *message, ZelUint8 full,                                               \
                     const ZelVector_ZelCsConfDataParser##Kind##Type *list)                                      \
    {                                                                                                            \
        if (message == NULL || list == NULL || ZelCsConfDataParserMessageGet##Kind##Table(message) != NULL)      \
            return ZEL_FALSE;                                                                                    \
        ZelAllocator *allocator = ZelAllocatorGetMalloc();                                                       \
        ZelCsConfDataParser##Kind##ListType updates;                                                             \
        ZelCsConfDataParser##Kind##ListTypeConstructDefaultInternal_(&updates, allocator);                                \
        ZelBool ok = ZEL_FALSE;                                                                                  \
        if (ZelCsConfDataParser##Kind##ListTypeSet##Items(&updates, list) == NULL)                               \
            ZEL_CS_CONF_DATA_ERROR("ConfDataMessageAdd" #Kind                                                    \
                                   "Table failed - ConfDataParser" #Kind "ListTypeSet" #Items " failed.");       \
        else                                                                                                     \
        {                                                                                                        \
            ZelCsConfDataParser##Kind##TableType table;                                                          \
            if (ZelCsConfDataParser##Kind##TableTypeConstruct(&table, full, &updates, allocator) == NULL)        \
                ZEL_CS_CONF_DATA_ERROR("ConfDataMessageAdd" #Kind                                                \
                                       "Table failed - ConfDataParser" #Kind "TableTypeConstruct failed.");      \
            else                                                                                                 \
            {                                                                                                    \
                ok = ZelCsConfDataParserMessageSet##Kind##Table(message, &table) != NULL;                        \
                if (!ok)                                                                                         \
                {                                                                                                \
                    ZEL_CS_CONF_DATA_ERROR("ConfDataMessageAdd" #Kind                                            \
                                           "Table failed - ConfDataParserMessageSet" #Kind "Table failed.");     \
                    /* A failed assignment may leave part of the table behind. */                                \
                    ZelCsConfDataParser##Kind##TableTypeDestruct(&message->Kind##Table);                         \
                    ZelCsConfDataParser##Kind##TableTypeConstructDefault(&message->Kind##Table,                  \
                                                                         message->allocator);                    \
                }                                                                                                \
                ZelCsConfDataParser##Kind##TableTypeDestruct(&table);                                            \
            }                                                                                                    \
        }                                                                                                        \
        ZelCsConfDataParser##Kind##ListTypeDestruct(&updates);                                                   \
        return ok;                                                                                               \
    }                                                                                                            \
    ZelUint32 listGetSize(const ZelVector_ZelCsConfDataParser##Kind##Type *list)                                 \
    {                                                                                                            \
        return list != NULL ? ZelVector_ZelCsConfDataParser##Kind##TypeSize(list) : 0;                           \
    }                                                                                                            \
    ZelBool listRemove(ZelVector_ZelCsConfDataParser##Kind##Type *list,                                          \
                       ZelUint32 index)                                                                          \
    {                                                                                                            \
        if (list == NULL || index >= ZelVector_ZelCsConfDataParser##Kind##TypeSize(list))                        \
            return ZEL_FALSE;                                                                                    \
        ZelVector_ZelCsConfDataParser##Kind##TypeErase(list, list->begin + index);                               \
        return ZEL_TRUE;                                                                                         \
    }

ZEL_CS_CONF_DATA_MESSAGE_DEFINE_TABLE(Camera, Cameras, "camera", ZelCsConfDataMessageGetCameraTableFull,
                                      ZelCsConfDataMessageGetCameraTable, ZelCsConfDataMessageAddCameraTable,
                                      ZelCsConfDataMessageCameraListGetSize, ZelCsConfDataMessageCameraListRemove)
ZEL_CS_CONF_DATA_MESSAGE_DEFINE_TABLE(Recorder, Recorders, "recorder", ZelCsConfDataMessageGetRecorderTableFull,
                                      ZelCsConfDataMessageGetRecorderTable, ZelCsConfDataMessageAddRecorderTable,
                                      ZelCsConfDataMessageRecorderListGetSize, ZelCsConfDataMessageRecorderListRemove)
ZEL_CS_CONF_DATA_MESSAGE_DEFINE_TABLE(Participant, Participants, "participant",
                                      ZelCsConfDataMessageGetParticipantTableFull,
                                      ZelCsConfDataMessageGetParticipantTable,
                                      ZelCsConfDataMessageAddParticipantTable,
                                      ZelCsConfDataMessageParticipantListGetSize,
                                      ZelCsConfDataMessageParticipantListRemove)
ZEL_CS_CONF_DATA_MESSAGE_DEFINE_TABLE(Router, Routers, "router", ZelCsConfDataMessageGetRouterTableFull,
                                      ZelCsConfDataMessageGetRouterTable, ZelCsConfDataMessageAddRouterTable,
                                      ZelCsConfDataMessageRouterListGetSize, ZelCsConfDataMessageRouterListRemove)

// Items -------------------------------------------------------------------------

namespace
{

template <class Item>
const ZelString *Optional(const Item *item, const ZelString *field, ZelUint32 bit)
{
    return (item->presence & (1u << bit)) != 0 ? field : NULL;
}

template <class Item, class Set>
bool SetIfGiven(Item *item, const ZelString *value, Set set)
{
    return value == NULL || set(item, value) != NULL;
}

template <class Item, class Set>
bool SetIfNotEmpty(Item *item, const ZelString *value, Set set)
{
    return value == NULL || ZelStringLength(value) == 0 || set(item, value) != NULL;
}

}  // namespace

// Camera and recorder items have one shape: the two keys, five descriptive
// texts (presence bits 0 to 4), then ParticipantUri (bit 5).
#define ZEL_CS_CONF_DATA_MESSAGE_DEFINE_DEVICE_ITEM(Kind, Id)                                                     \
    ZelBool ZelCsConfDataMessage##Kind##ListGet(                                                                 \
        const ZelVector_ZelCsConfDataParser##Kind##Type *list, ZelUint32 index,                                  \
        ZelCsConfDataParserItemType *infoType, const ZelString **altId, const ZelString **id,                    \
        const ZelString **name, const ZelString **type, const ZelString **control, const ZelString **source,     \
        const ZelString **status, const ZelString **participantUri)                                              \
    {                                                                                                            \
        if (list == NULL || index >= ZelVector_ZelCsConfDataParser##Kind##TypeSize(list) || infoType == NULL ||  \
            altId == NULL || id == NULL)                                                                         \
            return ZEL_FALSE;                                                                                    \
        const ZelCsConfDataParser##Kind##Type *item = list->begin + index;                                      \
        *infoType = item->InfoType;                                                                              \
        *altId = &item->AltId;                                                                                   \
        *id = &item->Kind##Id;                                                                                   \
        if (name != NULL)                                                                                        \
            *name = Optional(item, &item->Kind##Name, 0);                                                        \
        if (type != NULL)                                                                                        \
            *type = Optional(item, &item->Kind##Type, 1);                                                        \
        if (control != NULL)                                                                                     \
            *control = Optional(item, &item->Kind##Control, 2);                                                  \
        if (source != NULL)                                                                                      \
            *source = Optional(item, &item->Kind##Source, 3);                                                    \
        if (status != NULL)                                                                                      \
            *status = Optional(item, &item->Kind##Status, 4);                                                    \
        if (participantUri != NULL)                                                                              \
            *participantUri = Optional(item, &item->ParticipantUri, 5);                                          \
        return ZEL_TRUE;                                                                                         \
    }                                                                                                            \
    ZelBool ZelCsConfDataMessage##Kind##ListAdd(                                                                 \
        ZelVector_ZelCsConfDataParser##Kind##Type *list, ZelCsConfDataParserItemType infoType,                   \
        const ZelString *altId, const ZelString *id, const ZelString *name, const ZelString *type,               \
        const ZelString *control, const ZelString *source, const ZelString *status,                              \
        const ZelString *participantUri)                                                                         \
    {                                                                                                            \
        if (list == NULL || altId == NULL || id == NULL)                                                         \
            return ZEL_FALSE;                                                                                    \
        ZelCsConfDataParser##Kind##Type item;                                                                    \
        if (ZelCsConfDataParser##Kind##TypeConstructWithString_(&item, infoType, altId, id,                      \
                                                                ZelAllocatorGetMalloc()) == NULL)                \
            return ZEL_FALSE;                                                                                    \
        bool ok = SetIfGiven(&item, name, ZelCsConfDataParser##Kind##TypeSet##Kind##Name) &&                     \
                  SetIfGiven(&item, type, ZelCsConfDataParser##Kind##TypeSet##Kind##Type) &&                     \
                  SetIfGiven(&item, control, ZelCsConfDataParser##Kind##TypeSet##Kind##Control) &&               \
                  SetIfGiven(&item, source, ZelCsConfDataParser##Kind##TypeSet##Kind##Source) &&                 \
                  SetIfGiven(&item, status, ZelCsConfDataParser##Kind##TypeSet##Kind##Status) &&                 \
                  SetIfNotEmpty(&item, participantUri, ZelCsConfDataParser##Kind##TypeSetParticipantUri) &&      \
                  ZelVector_ZelCsConfDataParser##Kind##TypePushBack(list, &item);                                \
        ZelCsConfDataParser##Kind##TypeDestruct(&item);                                                          \
        return ok ? ZEL_TRUE : ZEL_FALSE;                                                                        \
    }

ZEL_CS_CONF_DATA_MESSAGE_DEFINE_DEVICE_ITEM(Camera, Id)
ZEL_CS_CONF_DATA_MESSAGE_DEFINE_DEVICE_ITEM(Recorder, Id)

ZelBool ZelCsConfDataMessageParticipantListGet(const ZelVector_ZelCsConfDataParserParticipantType *list,
                                               ZelUint32 index, ZelCsConfDataParserItemType *infoType,
                                               const ZelString **altId, const ZelString **endpointId,
                                               const ZelString **participantUri, const ZelString **userId,
                                               const ZelCsConfDataClientType **clientType,
                                               const ZelCsConfDataClearance **clearance,
                                               const ZelCsConfDataJob **job, const ZelUint8 **videoBlocked,
                                               const ZelUint8 **audioBlocked, const ZelUint8 **shareBlocked)
{
    if (list == NULL || index >= ZelVector_ZelCsConfDataParserParticipantTypeSize(list) || infoType == NULL ||
        altId == NULL || clientType == NULL || clearance == NULL || job == NULL)
        return ZEL_FALSE;
    const ZelCsConfDataParserParticipantType *item = list->begin + index;
    *infoType = item->InfoType;
    *altId = &item->AltId;
    if (endpointId != NULL)
        *endpointId = Optional(item, &item->EndpointId, 0);
    if (participantUri != NULL)
        *participantUri = Optional(item, &item->ParticipantUri, 1);
    if (userId != NULL)
        *userId = Optional(item, &item->UserId, 2);
    const ZelString *text = Optional(item, &item->ClientType, 3);
    *clientType = text != NULL ? ZelCsConfDataClientTypeFromString(text) : NULL;
    text = Optional(item, &item->Clearance, 4);
    *clearance = text != NULL ? ZelCsConfDataClearanceFromString(text) : NULL;
    text = Optional(item, &item->Job, 5);
    *job = text != NULL ? ZelCsConfDataJobFromString(text) : NULL;
    if (videoBlocked != NULL)
        *videoBlocked = ZelCsConfDataParserParticipantTypeGetVideoBlocked(item);
    if (audioBlocked != NULL)
        *audioBlocked = ZelCsConfDataParserParticipantTypeGetAudioBlocked(item);
    if (shareBlocked != NULL)
        *shareBlocked = ZelCsConfDataParserParticipantTypeGetShareBlocked(item);
    return ZEL_TRUE;
}

ZelBool ZelCsConfDataMessageParticipantListAdd(ZelVector_ZelCsConfDataParserParticipantType *list,
                                               ZelCsConfDataParserItemType infoType, const ZelString *altId,
                                               const ZelString *endpointId, const ZelString *participantUri,
                                               const ZelString *userId, const ZelCsConfDataClientType *clientType,
                                               const ZelCsConfDataClearance *clearance, const ZelCsConfDataJob *job,
                                               const ZelUint8 *videoBlocked, const ZelUint8 *audioBlocked,
                                               const ZelUint8 *shareBlocked)
{
    if (list == NULL || altId == NULL)
        return ZEL_FALSE;
    ZelCsConfDataParserParticipantType item;
    if (ZelCsConfDataParserParticipantTypeConstructWithString_(&item, infoType, altId, ZelAllocatorGetMalloc()) == NULL)
        return ZEL_FALSE;
    bool ok = SetIfNotEmpty(&item, endpointId, ZelCsConfDataParserParticipantTypeSetEndpointId) &&
              SetIfNotEmpty(&item, participantUri, ZelCsConfDataParserParticipantTypeSetParticipantUri) &&
              SetIfGiven(&item, userId, ZelCsConfDataParserParticipantTypeSetUserId) &&
              (clientType == NULL || ZelCsConfDataParserParticipantTypeSetClientTypeCStr(
                                         &item, ZelCsConfDataClientTypeToString(*clientType)) != NULL) &&
              (clearance == NULL || ZelCsConfDataParserParticipantTypeSetClearanceCStr(
                                        &item, ZelCsConfDataClearanceToString(*clearance)) != NULL) &&
              (job == NULL ||
               ZelCsConfDataParserParticipantTypeSetJobCStr(&item, ZelCsConfDataJobToString(*job)) != NULL);
    if (ok && videoBlocked != NULL)
        ZelCsConfDataParserParticipantTypeSetVideoBlocked(&item, *videoBlocked);
    if (ok && audioBlocked != NULL)
        ZelCsConfDataParserParticipantTypeSetAudioBlocked(&item, *audioBlocked);
    if (ok && shareBlocked != NULL)
        ZelCsConfDataParserParticipantTypeSetShareBlocked(&item, *shareBlocked);
    ok = ok && ZelVector_ZelCsConfDataParserParticipantTypePushBack(list, &item);
    ZelCsConfDataParserParticipantTypeDestruct(&item);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

namespace
{

typedef ZelCsConfDataParserOnJoinRequestType *(*RouterRequestGet)(const ZelCsConfDataParserRouterType *);
typedef ZelCsConfDataParserOnJoinRequestType *(*RouterRequestSet)(ZelCsConfDataParserRouterType *,
                                                                  const ZelCsConfDataParserOnJoinRequestType *);
const RouterRequestGet kRouterGetters[ZEL_CS_CONF_DATA_ON_JOIN_COUNT] = {
    ZelCsConfDataParserRouterTypeGetVideoBlockOnJoin, ZelCsConfDataParserRouterTypeGetAudioBlockOnJoin,
    ZelCsConfDataParserRouterTypeGetShareBlockOnJoin, ZelCsConfDataParserRouterTypeGetVideoOffOnJoin,
    ZelCsConfDataParserRouterTypeGetAudioOffOnJoin};
const RouterRequestSet kRouterSetters[ZEL_CS_CONF_DATA_ON_JOIN_COUNT] = {
    ZelCsConfDataParserRouterTypeSetVideoBlockOnJoin, ZelCsConfDataParserRouterTypeSetAudioBlockOnJoin,
    ZelCsConfDataParserRouterTypeSetShareBlockOnJoin, ZelCsConfDataParserRouterTypeSetVideoOffOnJoin,
    ZelCsConfDataParserRouterTypeSetAudioOffOnJoin};

}  // namespace

ZelBool ZelCsConfDataMessageRouterListGet(const ZelVector_ZelCsConfDataParserRouterType *list, ZelUint32 index,
                                          ZelCsConfDataParserItemType *infoType, const ZelString **routerId,
                                          ZelCsConfDataOnJoinRef requests[ZEL_CS_CONF_DATA_ON_JOIN_COUNT])
{
    if (list == NULL || index >= ZelVector_ZelCsConfDataParserRouterTypeSize(list) || infoType == NULL ||
        routerId == NULL)
        return ZEL_FALSE;
    const ZelCsConfDataParserRouterType *item = list->begin + index;
    *infoType = item->InfoType;
    *routerId = &item->RouterId;
    if (requests != NULL)
        for (int i = 0; i < ZEL_CS_CONF_DATA_ON_JOIN_COUNT; ++i)
        {
            const ZelCsConfDataParserOnJoinRequestType *request = kRouterGetters[i](item);
            requests[i].indication = request != NULL ? &request->Indication : NULL;
            requests[i].age = request != NULL ? &request->Age : NULL;
        }
    return ZEL_TRUE;
}

ZelBool ZelCsConfDataMessageRouterListAdd(ZelVector_ZelCsConfDataParserRouterType *list,
                                          ZelCsConfDataParserItemType infoType, const ZelString *routerId,
                                          const ZelCsConfDataOnJoinRef requests[ZEL_CS_CONF_DATA_ON_JOIN_COUNT])
{
    if (list == NULL || routerId == NULL)
        return ZEL_FALSE;
    ZelAllocator *allocator = ZelAllocatorGetMalloc();
    ZelCsConfDataParserRouterType item;
    if (ZelCsConfDataParserRouterTypeConstructWithString_(&item, infoType, routerId, allocator) == NULL)
        return ZEL_FALSE;
    bool ok = true;
    for (int i = 0; ok && requests != NULL && i < ZEL_CS_CONF_DATA_ON_JOIN_COUNT; ++i)
    {
        if (requests[i].indication == NULL)
            continue;
        ZelCsConfDataParserOnJoinRequestType request;
        ZelInt64 age = requests[i].age != NULL ? *requests[i].age : 0;
        if (ZelCsConfDataParserOnJoinRequestTypeConstruct(&request, *requests[i].indication, age, allocator) == NULL)
        {
            ok = false;
            break;
        }
        ok = kRouterSetters[i](&item, &request) != NULL;
        ZelCsConfDataParserOnJoinRequestTypeDestruct(&request);
    }
    ok = ok && ZelVector_ZelCsConfDataParserRouterTypePushBack(list, &item);
    ZelCsConfDataParserRouterTypeDestruct(&item);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}
