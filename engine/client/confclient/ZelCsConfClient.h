// ZelCsConfClient: the endpoint's agent for conference data and conference
// messages during a call. Over the local participant's conference
// generic-data channel it publishes the endpoint's cameras and recorders to
// the router ("ConfData" Pub documents), applies the router's Notify
// documents to its copy of the four conference tables and tells the
// application which changed, and sends and receives "ConfMsg" messages.
// Every other named item is handed to the application unchanged.
//
// Camera control and VISCA pass-through are accepted only from the router
// (no sender) or from a participant that the router has listed in the
// participant table; anything else is dropped with a WARNING, so a stranger
// in the conference cannot drive this endpoint's camera.
//
// Threads: none of its own. The lock guards the two message counters and the
// conference data only; it is never held while encoding, calling the local
// participant or calling the listener, so a callback may call the client's
// queries. The owner stops handing generic data to the client before
// destructing it.
#ifndef ZEL_CS_CONF_CLIENT_H
#define ZEL_CS_CONF_CLIENT_H

#include "ZelCsConfData.h"
#include "ZelCsConfMsg.h"
#include "ZelDataBuffer.h"
#include "ZelLocalParticipant.h"
#include "ZelMutex.h"
#include "ZelString.h"
#include "ZelTypes.h"
#include "ZelUri.h"

typedef struct ZelCsConfClient ZelCsConfClient;

// Camera control flags and their words "Camera" and "Visca".
enum
{
    ZEL_CS_CONF_CLIENT_CAMERA_CONTROL_DEFAULT = 1,
    ZEL_CS_CONF_CLIENT_CAMERA_CONTROL_VISCA = 2,
};

// Twelve slots in this order; a null slot is not delivered. Pointer
// arguments are valid only during the call.
typedef struct ZelCsConfClientListener
{
    void (*unknownGenericData)(ZelLocalParticipant *lp, const char *sender, const char *name, const char *data,
                               void *lpUserData);  // 0
    void (*cameraListChanged)(ZelCsConfClient *client, void *user, ZelUint8 full,
                              ZelVector_ZelCsConfDataParserCameraType *list);  // 1
    void (*cameraControlStart)(ZelCsConfClient *client, void *user, const char *sender, const ZelString *cameraId,
                               const ZelCsConfMsgParserCameraPanType *pan,
                               const ZelCsConfMsgParserCameraTiltType *tilt,
                               const ZelCsConfMsgParserCameraZoomType *zoom,
                               const ZelCsConfMsgParserCameraFocusType *focus, ZelUint32 timeout);  // 2
    void (*cameraControlContinue)(ZelCsConfClient *client, void *user, const char *sender,
                                  const ZelString *cameraId);  // 3
    void (*cameraControlStop)(ZelCsConfClient *client, void *user, const char *sender,
                              const ZelString *cameraId);  // 4
    void (*viscaCommand)(ZelCsConfClient *client, void *user, const char *sender, const ZelString *cameraId,
                         const ZelDataBuffer *bytes);  // 5
    void (*viscaResponse)(ZelCsConfClient *client, void *user, const char *sender, const ZelString *cameraId,
                          const ZelDataBuffer *bytes);  // 6
    void (*recorderListChanged)(ZelCsConfClient *client, void *user, ZelUint8 full,
                                ZelVector_ZelCsConfDataParserRecorderType *list);  // 7
    void (*textMessageReceived)(ZelCsConfClient *client, void *user, const char *sender, const ZelString *text,
                                ZelUint8 broadcast);  // 8
    void (*participantListChanged)(ZelCsConfClient *client, void *user, ZelUint8 full,
                                   ZelVector_ZelCsConfDataParserParticipantType *list);  // 9
    void (*routerListChanged)(ZelCsConfClient *client, void *user, ZelUint8 full,
                              ZelVector_ZelCsConfDataParserRouterType *list);  // 10
    void (*mediaOffReceived)(ZelCsConfClient *client, void *user, const char *sender,
                             ZelCsConfMsgParserStreamType stream, ZelUint8 off);  // 11
} ZelCsConfClientListener;

struct ZelCsConfClient
{
    ZelMutex lock;  // the counters and confData
    ZelLocalParticipant *localParticipant;  // not owned; outlives the client
    ZelString participantUri;  // the local participant's URI as text
    ZelString altId;           // the AltId of everything the client publishes
    ZelCsConfData confData;
    ZelUint32 confDataMessageNumber;
    ZelUint32 confMsgMessageNumber;
    ZelCsConfClientListener listener;
    void *userData;
};

// Module: the engine utilities, the OS layer, the media client library, the
// conference-server utilities, the conference-message and conference-data
// modules, then the category "ZelCsConfClient". Nests by count.
ZelBool ZelCsConfClientInitialize(void);
void ZelCsConfClientUninitialize(void);

// Null for a null argument or a local participant without a URI (logged).
ZelCsConfClient *ZelCsConfClientConstruct(ZelCsConfClient *client, ZelLocalParticipant *lp,
                                          const ZelCsConfClientListener *listener, void *userData);
void ZelCsConfClientDestruct(ZelCsConfClient *client);
// Empties the four stores.
void ZelCsConfClientClear(ZelCsConfClient *client);
// Every generic-data item of the call; sender null for the router.
void ZelCsConfClientGenericDataReceived(ZelCsConfClient *client, ZelLocalParticipant *lp, const char *sender,
                                        const char *name, const char *data, void *lpUserData);

// Publishing: one "Pub" document each, sent to the router; true when the
// local participant took it. A failure still spends the message number.
ZelBool ZelCsConfClientCameraPublish(ZelCsConfClient *client, ZelUint8 full, const ZelString *cameraId,
                                     const ZelString *name, const ZelString *type, ZelUint32 control,
                                     const ZelString *source, ZelCsConfDataCameraStatus status);
ZelBool ZelCsConfClientCameraUpdate(ZelCsConfClient *client, const ZelString *cameraId, const ZelString *name,
                                    const ZelString *type, const ZelUint32 *control, const ZelString *source,
                                    const ZelCsConfDataCameraStatus *status);
ZelBool ZelCsConfClientCameraRemove(ZelCsConfClient *client, const ZelString *cameraId);
ZelBool ZelCsConfClientCameraRemoveAll(ZelCsConfClient *client);
ZelBool ZelCsConfClientRecorderPublish(ZelCsConfClient *client, ZelUint8 full, const ZelString *recorderId,
                                       const ZelString *name, const ZelString *type, ZelUint32 control,
                                       const ZelString *source, ZelCsConfDataRecorderStatus status);
ZelBool ZelCsConfClientRecorderUpdate(ZelCsConfClient *client, const ZelString *recorderId, const ZelString *name,
                                      const ZelString *type, const ZelUint32 *control, const ZelString *source,
                                      const ZelCsConfDataRecorderStatus *status);
ZelBool ZelCsConfClientRecorderRemove(ZelCsConfClient *client, const ZelString *recorderId);
ZelBool ZelCsConfClientRecorderRemoveAll(ZelCsConfClient *client);

// Conference messages: destination is a participant's URI text, or null for
// everyone where allowed; true when the local participant accepted it.
ZelBool ZelCsConfClientCameraDefaultControlStart(ZelCsConfClient *client, const char *destination,
                                                 const ZelString *cameraId, const ZelCsConfMsgParserCameraPanType *pan,
                                                 const ZelCsConfMsgParserCameraTiltType *tilt,
                                                 const ZelCsConfMsgParserCameraZoomType *zoom,
                                                 const ZelCsConfMsgParserCameraFocusType *focus, ZelUint32 timeout);
ZelBool ZelCsConfClientCameraDefaultControlContinue(ZelCsConfClient *client, const char *destination,
                                                    const ZelString *cameraId);
ZelBool ZelCsConfClientCameraDefaultControlStop(ZelCsConfClient *client, const char *destination,
                                                const ZelString *cameraId);
ZelBool ZelCsConfClientCameraViscaControlCommand(ZelCsConfClient *client, const char *destination,
                                                 const ZelString *cameraId, const ZelDataBuffer *bytes);
ZelBool ZelCsConfClientCameraViscaControlResponse(ZelCsConfClient *client, const char *destination,
                                                  const ZelString *cameraId, const ZelDataBuffer *bytes);
ZelBool ZelCsConfClientTextMessageSend(ZelCsConfClient *client, const char *destination, const ZelString *text);
ZelBool ZelCsConfClientParticipantBlockMedia(ZelCsConfClient *client, const char *destination,
                                             ZelCsConfMsgParserStreamType stream, ZelUint8 block);
ZelBool ZelCsConfClientParticipantMediaOff(ZelCsConfClient *client, const char *destination,
                                           ZelCsConfMsgParserStreamType stream, ZelUint8 off);

// Queries: each appends one Add item per stored entry; the number appended.
ZelUint32 ZelCsConfClientCameraGetList(ZelCsConfClient *client, ZelVector_ZelCsConfDataParserCameraType *list);
ZelUint32 ZelCsConfClientRecorderGetList(ZelCsConfClient *client, ZelVector_ZelCsConfDataParserRecorderType *list);
ZelUint32 ZelCsConfClientParticipantGetList(ZelCsConfClient *client,
                                            ZelVector_ZelCsConfDataParserParticipantType *list);
ZelUint32 ZelCsConfClientRouterGetList(ZelCsConfClient *client, ZelVector_ZelCsConfDataParserRouterType *list);
// Outs optional; all false for a null client.
void ZelCsConfClientRecorderGetState(ZelCsConfClient *client, ZelUint8 *recording, ZelUint8 *webcasting);
// From the participant entry of the client's own AltId; zeros without one.
void ZelCsConfClientGetLocalParticipantInfo(ZelCsConfClient *client, ZelUint32 *clearance, ZelUint32 *job,
                                            ZelUint8 *videoBlocked, ZelUint8 *audioBlocked, ZelUint8 *shareBlocked);
// Each flag true when the router that set that request last has it Active.
void ZelCsConfClientGetOnJoinState(ZelCsConfClient *client, ZelUint8 *videoBlockOnJoin, ZelUint8 *audioBlockOnJoin,
                                   ZelUint8 *shareBlockOnJoin, ZelUint8 *videoOffOnJoin, ZelUint8 *audioOffOnJoin);

// Reading one item of a list (the caller's; no lock). Camera and recorder:
// the control and status texts are given as values with a present flag
// each (those four outs required); the other outs as
// ZelCsConfDataMessageCameraListGet. Participant: as
// ZelCsConfDataMessageParticipantListGet, ShareBlocked before AudioBlocked.
// Router: the five indications in the on-join order; the ages are dropped.
ZelBool ZelCsConfClientCameraListGetInfo(const ZelVector_ZelCsConfDataParserCameraType *list, ZelUint32 index,
                                         ZelCsConfDataParserItemType *infoType, const ZelString **altId,
                                         const ZelString **cameraId, const ZelString **name, const ZelString **type,
                                         ZelUint8 *controlPresent, ZelUint32 *control, const ZelString **source,
                                         ZelUint8 *statusPresent, ZelCsConfDataCameraStatus *status,
                                         const ZelString **participantUri);
ZelBool ZelCsConfClientRecorderListGetInfo(const ZelVector_ZelCsConfDataParserRecorderType *list, ZelUint32 index,
                                           ZelCsConfDataParserItemType *infoType, const ZelString **altId,
                                           const ZelString **recorderId, const ZelString **name,
                                           const ZelString **type, ZelUint8 *controlPresent, ZelUint32 *control,
                                           const ZelString **source, ZelUint8 *statusPresent,
                                           ZelCsConfDataRecorderStatus *status, const ZelString **participantUri);
ZelBool ZelCsConfClientParticipantListGetInfo(const ZelVector_ZelCsConfDataParserParticipantType *list,
                                              ZelUint32 index, ZelCsConfDataParserItemType *infoType,
                                              const ZelString **altId, const ZelString **endpointId,
                                              const ZelString **userId, const ZelCsConfDataClientType **clientType,
                                              const ZelCsConfDataClearance **clearance, const ZelCsConfDataJob **job,
                                              const ZelUint8 **videoBlocked, const ZelUint8 **shareBlocked,
                                              const ZelUint8 **audioBlocked, const ZelString **participantUri);
ZelBool ZelCsConfClientRouterListGetInfo(const ZelVector_ZelCsConfDataParserRouterType *list, ZelUint32 index,
                                         ZelCsConfDataParserItemType *infoType, const ZelString **routerId,
                                         const ZelCsConfDataParserOnJoinType **videoBlockOnJoin,
                                         const ZelCsConfDataParserOnJoinType **audioBlockOnJoin,
                                         const ZelCsConfDataParserOnJoinType **shareBlockOnJoin,
                                         const ZelCsConfDataParserOnJoinType **videoOffOnJoin,
                                         const ZelCsConfDataParserOnJoinType **audioOffOnJoin);

// Control texts. Camera: "Camera" for bit 0, "Visca" for bit 1, "Unknown"
// for other bits alone, empty for 0; null on failure. Reading: each word
// matches "Camera" or "Visca" over its own length; any other word adds
// 0xFFFFFFFC. Recorder: 0 the empty text, else "Unknown"; a non-empty text
// reads as 0xFFFFFFFF.
ZelString *ZelCsConfClientCameraControlConstructString(ZelString *s, ZelUint32 flags, ZelAllocator *allocator);
ZelUint32 ZelCsConfClientCameraControlFromString(const ZelString *text);
ZelString *ZelCsConfClientRecorderControlConstructString(ZelAllocator *allocator, ZelString *s, ZelUint32 flag);
ZelUint32 ZelCsConfClientRecorderControlFromString(const ZelString *text);

// The alternative id of a URI: the user when there is one, else the host.
ZelString *ZelCsRouterConstructAltIdFromUri(ZelString *id, const ZelUri *uri);

#endif  // ZEL_CS_CONF_CLIENT_H
