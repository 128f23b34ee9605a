// ZelCsConfDataMessage: the operations through which the conference-data
// stores, the conference-data object and the conference client build, read,
// encode and parse ConfData messages without touching the generated binding,
// and the value tables of the participant and device fields.
//
// A message is the binding's message record: the caller owns its storage and
// ends it with ZelCsConfDataParserMessageDestruct; a message parsed from XML
// is a heap block ended with ZelCsConfDataParserMessageDelete. Update lists
// are the binding's item vectors; whoever constructs one owns it and its
// items. Every value made here is made over the process-wide allocator, so
// the conference-data module must be started (ZelCsConfDataInitialize).
//
// Threads: none inside; callers serialise access to a shared message.
#ifndef ZEL_CS_CONF_DATA_MESSAGE_H
#define ZEL_CS_CONF_DATA_MESSAGE_H

#include "ZelCsConfDataParserSchema.h"
#include "ZelString.h"
#include "ZelTypes.h"

typedef ZelCsConfDataParserMessage ZelCsConfDataMessage;

// The protocol version every message built here carries.
#define ZEL_CS_CONF_DATA_VERSION "1.0.1.0"

// Value tables ---------------------------------------------------------------

typedef ZelUint32 ZelCsConfDataClientType;
enum
{
    ZEL_CS_CONF_DATA_CLIENT_TYPE_NONE = 0,
    ZEL_CS_CONF_DATA_CLIENT_TYPE_GUEST = 1,
    ZEL_CS_CONF_DATA_CLIENT_TYPE_RECORDER = 2,
    ZEL_CS_CONF_DATA_CLIENT_TYPE_LEGACY = 3,
    ZEL_CS_CONF_DATA_CLIENT_TYPE_CONTROL = 4,
};

typedef ZelUint32 ZelCsConfDataClearance;
enum
{
    ZEL_CS_CONF_DATA_CLEARANCE_NONE = 0,
    ZEL_CS_CONF_DATA_CLEARANCE_OWNER = 1,
    ZEL_CS_CONF_DATA_CLEARANCE_ADMIN = 2,
    ZEL_CS_CONF_DATA_CLEARANCE_MODERATOR = 3,
};

typedef ZelUint32 ZelCsConfDataJob;
enum
{
    ZEL_CS_CONF_DATA_JOB_NONE = 0,
    ZEL_CS_CONF_DATA_JOB_LECTURER = 1,
};

// A flag set; a word of a status text that names no flag adds
// ZEL_CS_CONF_DATA_RECORDER_STATUS_UNKNOWN_WORD.
typedef ZelUint32 ZelCsConfDataRecorderStatus;
enum
{
    ZEL_CS_CONF_DATA_RECORDER_STATUS_ERROR = 1,
    ZEL_CS_CONF_DATA_RECORDER_STATUS_RECORDING = 2,
    ZEL_CS_CONF_DATA_RECORDER_STATUS_WEBCASTING = 4,
    ZEL_CS_CONF_DATA_RECORDER_STATUS_PAUSED = 8,
};
#define ZEL_CS_CONF_DATA_RECORDER_STATUS_UNKNOWN_WORD 0xFFFFFFF0u

typedef ZelUint32 ZelCsConfDataCameraStatus;
enum
{
    ZEL_CS_CONF_DATA_CAMERA_STATUS_NONE = 0,
    ZEL_CS_CONF_DATA_CAMERA_STATUS_READY = 1,
    ZEL_CS_CONF_DATA_CAMERA_STATUS_PRIVACY = 2,
    ZEL_CS_CONF_DATA_CAMERA_STATUS_LOCKED = 3,
    ZEL_CS_CONF_DATA_CAMERA_STATUS_ERROR = 4,
    ZEL_CS_CONF_DATA_CAMERA_STATUS_UNKNOWN = 5,
};

// Text to value: exact, case-sensitive; an absent or unknown text gives a
// pointer to None. Value to text: "Unknown" for a value outside the table.
const ZelCsConfDataClientType *ZelCsConfDataClientTypeFromString(const ZelString *text);
const char *ZelCsConfDataClientTypeToString(ZelCsConfDataClientType value);
const ZelCsConfDataClearance *ZelCsConfDataClearanceFromString(const ZelString *text);
const char *ZelCsConfDataClearanceToString(ZelCsConfDataClearance value);
const ZelCsConfDataJob *ZelCsConfDataJobFromString(const ZelString *text);
const char *ZelCsConfDataJobToString(ZelCsConfDataJob value);

// Absent or empty text 0; "Ready" .. "Error" 1 .. 4; any other text 5.
ZelCsConfDataCameraStatus ZelCsConfDataCameraStatusFromString(const ZelString *text);
// 0 the empty text, 1 .. 4 their texts, anything else "Unknown".
const char *ZelCsConfDataCameraStatusToString(ZelCsConfDataCameraStatus value);
// The same text constructed into s over allocator; null on a null argument or
// when the string cannot be built.
ZelString *ZelCsConfDataCameraStatusConstructString(ZelString *s, ZelCsConfDataCameraStatus value,
                                                    ZelAllocator *allocator);

// Blank-separated words, each matched against "Error", "Recording",
// "WebCasting", "Paused" over the word's own length (so "Rec" is Recording);
// an absent or empty text gives 0.
ZelCsConfDataRecorderStatus ZelCsConfDataRecorderStatusFromString(const ZelString *text);
// The words of the set flags joined by one blank; "Unknown" when only unknown
// bits are set; null on a null argument or a failed append.
ZelString *ZelCsConfDataRecorderStatusConstructString(ZelString *s, ZelCsConfDataRecorderStatus value,
                                                      ZelAllocator *allocator);
// The name of one flag ("Webcasting" here, unlike the status texts).
const char *ZelCsConfDataRecorderStatusFlagToString(ZelCsConfDataRecorderStatus flag);

// Status word helpers: only the blank (32) separates words; runs of blanks
// are skipped.
// Appends word, after one blank when s is not empty; false on a null argument
// or a failed append.
ZelBool ZelCsConfDataStatusAppendWord(ZelString *s, const char *word);
// The next word at or after *cursor: its start and length, *cursor moved past
// it; false when no word is left.
ZelBool ZelCsConfDataStatusNextWord(const char **cursor, const char **word, ZelUint32 *length);
ZelUint32 ZelCsConfDataStatusCountWords(const char *text);
// True when a word of text equals the first characters of word over the
// text word's length.
ZelBool ZelCsConfDataStatusHasWord(const char *text, const char *word);

// Whole messages --------------------------------------------------------------

// Version "1.0.1.0", the id and the type; null on a null storage or failure.
ZelCsConfDataMessage *ZelCsConfDataMessageConstruct(ZelCsConfDataMessage *message, ZelUint32 messageId,
                                                    ZelCsConfDataParserMessageTypes messageType);
// A new heap message parsed from the text; null for a null text, a length of
// 0 or a text that does not parse.
ZelCsConfDataMessage *ZelCsConfDataMessageConstructFromXml(const char *text, ZelUint32 length);
// The whole document (prefixed root with its namespace) constructed into s;
// null on failure (logged).
ZelString *ZelCsConfDataMessageEncodeToXml(ZelString *s, const ZelCsConfDataMessage *message);
ZelUint32 ZelCsConfDataMessageGetMessageId(const ZelCsConfDataMessage *message);
ZelCsConfDataParserMessageTypes ZelCsConfDataMessageGetMessageType(const ZelCsConfDataMessage *message);
// False when there is no SubInfo; else its Activate flag (out optional).
ZelBool ZelCsConfDataMessageSubGetActivate(const ZelCsConfDataMessage *message, ZelUint8 *activate);
// False when the message already has a SubInfo.
ZelBool ZelCsConfDataMessageSubAddActivate(ZelCsConfDataMessage *message, ZelUint8 activate);

// Tables: the same operations for each kind ---------------------------------
// GetXTableFull: false without the table, else its Full flag (out optional).
// GetXTable: the table's update list inside the message; false (logged)
//   without the table.
// AddXTable: false when the message already has that table; else the table
//   with the flag and a copy of the list (the caller keeps its list).
// XListGetSize: the item count, 0 for a null list.
// XListRemove: erases and destructs item index; false when index >= size.

#define ZEL_CS_CONF_DATA_MESSAGE_DECLARE_TABLE(Kind, getTableFull, getTable, addTable, listGetSize, \
                                               listRemove)                                          \
    ZelBool getTableFull(const ZelCsConfDataMessage *message, ZelUint8 *full);                      \
    ZelBool getTable(const ZelCsConfDataMessage *message,                                           \
                     ZelVector_ZelCsConfDataParser##Kind##Type **list);                             \
    ZelBool addTable(ZelCsConfDataMessage *message, ZelUint8 full,                                  \
                     const ZelVector_ZelCsConfDataParser##Kind##Type *list);                        \
    ZelUint32 listGetSize(const ZelVector_ZelCsConfDataParser##Kind##Type *list);                   \
    ZelBool listRemove(ZelVector_ZelCsConfDataParser##Kind##Type *list,                             \
                       ZelUint32 index);

ZEL_CS_CONF_DATA_MESSAGE_DECLARE_TABLE(Camera, ZelCsConfDataMessageGetCameraTableFull,
                                       ZelCsConfDataMessageGetCameraTable, ZelCsConfDataMessageAddCameraTable,
                                       ZelCsConfDataMessageCameraListGetSize, ZelCsConfDataMessageCameraListRemove)
ZEL_CS_CONF_DATA_MESSAGE_DECLARE_TABLE(Recorder, ZelCsConfDataMessageGetRecorderTableFull,
                                       ZelCsConfDataMessageGetRecorderTable, ZelCsConfDataMessageAddRecorderTable,
                                       ZelCsConfDataMessageRecorderListGetSize,
                                       ZelCsConfDataMessageRecorderListRemove)
ZEL_CS_CONF_DATA_MESSAGE_DECLARE_TABLE(Participant, ZelCsConfDataMessageGetParticipantTableFull,
                                       ZelCsConfDataMessageGetParticipantTable,
                                       ZelCsConfDataMessageAddParticipantTable,
                                       ZelCsConfDataMessageParticipantListGetSize,
                                       ZelCsConfDataMessageParticipantListRemove)
ZEL_CS_CONF_DATA_MESSAGE_DECLARE_TABLE(Router, ZelCsConfDataMessageGetRouterTableFull,
                                       ZelCsConfDataMessageGetRouterTable, ZelCsConfDataMessageAddRouterTable,
                                       ZelCsConfDataMessageRouterListGetSize, ZelCsConfDataMessageRouterListRemove)

// Items: reading gives pointers into the item (valid while the list is
// unchanged); an optional out is null when the item lacks the field. False for
// a null list, an index past the end or a null out for a field that is always
// given. Appending takes null for an absent optional field; false for a null
// list or key, or a failed append.

// Camera: AltId, CameraId, then Name, Type, Control, Source, Status and
// ParticipantUri (the outs after the keys optional).
ZelBool ZelCsConfDataMessageCameraListGet(const ZelVector_ZelCsConfDataParserCameraType *list, ZelUint32 index,
                                          ZelCsConfDataParserItemType *infoType, const ZelString **altId,
                                          const ZelString **cameraId, const ZelString **name,
                                          const ZelString **type, const ZelString **control,
                                          const ZelString **source, const ZelString **status,
                                          const ZelString **participantUri);
// An empty ParticipantUri is left out; the other fields are set when given,
// empty ones as empty elements.
ZelBool ZelCsConfDataMessageCameraListAdd(ZelVector_ZelCsConfDataParserCameraType *list,
                                          ZelCsConfDataParserItemType infoType, const ZelString *altId,
                                          const ZelString *cameraId, const ZelString *name, const ZelString *type,
                                          const ZelString *control, const ZelString *source,
                                          const ZelString *status, const ZelString *participantUri);

ZelBool ZelCsConfDataMessageRecorderListGet(const ZelVector_ZelCsConfDataParserRecorderType *list, ZelUint32 index,
                                            ZelCsConfDataParserItemType *infoType, const ZelString **altId,
                                            const ZelString **recorderId, const ZelString **name,
                                            const ZelString **type, const ZelString **control,
                                            const ZelString **source, const ZelString **status,
                                            const ZelString **participantUri);
ZelBool ZelCsConfDataMessageRecorderListAdd(ZelVector_ZelCsConfDataParserRecorderType *list,
                                            ZelCsConfDataParserItemType infoType, const ZelString *altId,
                                            const ZelString *recorderId, const ZelString *name,
                                            const ZelString *type, const ZelString *control,
                                            const ZelString *source, const ZelString *status,
                                            const ZelString *participantUri);

// Participant: the client type, clearance and job outs are required; each is
// given as a pointer to a constant value (null when the item holds no text,
// None for an unknown text).
ZelBool ZelCsConfDataMessageParticipantListGet(const ZelVector_ZelCsConfDataParserParticipantType *list,
                                               ZelUint32 index, ZelCsConfDataParserItemType *infoType,
                                               const ZelString **altId, const ZelString **endpointId,
                                               const ZelString **participantUri, const ZelString **userId,
                                               const ZelCsConfDataClientType **clientType,
                                               const ZelCsConfDataClearance **clearance,
                                               const ZelCsConfDataJob **job, const ZelUint8 **videoBlocked,
                                               const ZelUint8 **audioBlocked, const ZelUint8 **shareBlocked);
// Empty EndpointId and ParticipantUri are left out; the values are written as
// their table texts.
ZelBool ZelCsConfDataMessageParticipantListAdd(ZelVector_ZelCsConfDataParserParticipantType *list,
                                               ZelCsConfDataParserItemType infoType, const ZelString *altId,
                                               const ZelString *endpointId, const ZelString *participantUri,
                                               const ZelString *userId, const ZelCsConfDataClientType *clientType,
                                               const ZelCsConfDataClearance *clearance, const ZelCsConfDataJob *job,
                                               const ZelUint8 *videoBlocked, const ZelUint8 *audioBlocked,
                                               const ZelUint8 *shareBlocked);

// Router on-join requests, in this order in every array of five.
enum
{
    ZEL_CS_CONF_DATA_VIDEO_BLOCK_ON_JOIN = 0,
    ZEL_CS_CONF_DATA_AUDIO_BLOCK_ON_JOIN = 1,
    ZEL_CS_CONF_DATA_SHARE_BLOCK_ON_JOIN = 2,
    ZEL_CS_CONF_DATA_VIDEO_OFF_ON_JOIN = 3,
    ZEL_CS_CONF_DATA_AUDIO_OFF_ON_JOIN = 4,
    ZEL_CS_CONF_DATA_ON_JOIN_COUNT = 5,
};

// One request as a pair of pointers; both null when it is absent.
typedef struct ZelCsConfDataOnJoinRef
{
    const ZelCsConfDataParserOnJoinType *indication;
    const ZelInt64 *age;
} ZelCsConfDataOnJoinRef;

ZelBool ZelCsConfDataMessageRouterListGet(const ZelVector_ZelCsConfDataParserRouterType *list, ZelUint32 index,
                                          ZelCsConfDataParserItemType *infoType, const ZelString **routerId,
                                          ZelCsConfDataOnJoinRef requests[ZEL_CS_CONF_DATA_ON_JOIN_COUNT]);
// A request is written for each non-null indication, with its age (0 when the
// age pointer is null); requests may be null for none.
ZelBool ZelCsConfDataMessageRouterListAdd(ZelVector_ZelCsConfDataParserRouterType *list,
                                          ZelCsConfDataParserItemType infoType, const ZelString *routerId,
                                          const ZelCsConfDataOnJoinRef requests[ZEL_CS_CONF_DATA_ON_JOIN_COUNT]);

// Indication texts: "DC", "Active", "Cleared", "UNKNOWN" for another value;
// from text "Active" 1, "Cleared" 2, anything else 0.
const char *ZelCsConfDataOnJoinIndicationToString(ZelCsConfDataParserOnJoinType indication);
ZelCsConfDataParserOnJoinType ZelCsConfDataOnJoinIndicationFromString(const char *text);

#endif  // ZEL_CS_CONF_DATA_MESSAGE_H
