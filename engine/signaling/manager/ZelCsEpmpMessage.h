// Conference-manager protocol messages as text and back.
//
// Every outgoing message (command, response, notification, acknowledgement or
// error) is built by one call that constructs the output string and leaves the
// whole XML text of the message in it; the caller destructs it after sending.
// A constructor that fails returns null and leaves the output destructed.
//
// A received text becomes a ZelCsEpmpMessage whose getters return the fields
// of one kind of message. Strings and data buffers the getters return point
// into the message and stay valid until ZelCsEpmpMessageDestruct.
//
// Fields the builders treat as absent, and that the getters return when the
// field is missing: result code 0, reject code 3, heartbeat status 2, last
// ring and last alert 0, a duration or heartbeat timeout of 0, a string that
// is null or empty, a data buffer that is null or empty.
//
// Threads: builders and getters keep no state of their own; a message is used
// by one thread at a time.
#ifndef ZEL_CS_EPMP_MESSAGE_H
#define ZEL_CS_EPMP_MESSAGE_H

#include "ZelCsEpmp.h"
#include "ZelCsEpmpParserSchema.h"
#include "ZelDataBuffer.h"
#include "ZelString.h"
#include "ZelTypes.h"

// The message types: which alternative of the content a message carries.
#define ZEL_CS_EPMP_MESSAGE_COMMAND 1u
#define ZEL_CS_EPMP_MESSAGE_RESPONSE 2u
#define ZEL_CS_EPMP_MESSAGE_NOTIFICATION 3u
#define ZEL_CS_EPMP_MESSAGE_ACKNOWLEDGEMENT 4u
#define ZEL_CS_EPMP_MESSAGE_ERROR 5u

// The heartbeat timeout a Join notification carries at least, in seconds.
#define ZEL_CS_EPMP_MIN_HEARTBEAT_TIMEOUT 20u

typedef struct ZelCsEpmpMessage
{
    ZelCsEpmpParserMessage *root;       // owned; null when not constructed
    ZelCsEpmpParserContent *content;    // borrowed from root
    ZelString *version;                 // the envelope's Version
    ZelString *senderId;                // the envelope's SenderId
    ZelUint32 *messageId;               // the envelope's MessageId
    ZelUint32 messageType;              // ZEL_CS_EPMP_MESSAGE_*
    // Types 1 to 4: the chosen element's number in schema order (a number
    // past the schema's elements for one the schema does not name); type 5:
    // the MessageError value.
    ZelUint32 kind;
    // The command, response, notification or acknowledgement choice; null
    // for errors.
    void *element;
} ZelCsEpmpMessage;

// Generic builders: wrap one element built by a per-kind constructor.
ZelString *ZelCsEpmpCommandConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                     const ZelCsEpmpParserCommand *command);
ZelString *ZelCsEpmpResponseConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                      const ZelCsEpmpParserResponse *response);
ZelString *ZelCsEpmpNotificationConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                          const ZelCsEpmpParserNotification *notification);
ZelString *ZelCsEpmpAcknowledgementConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                             const ZelCsEpmpParserAcknowledgement *acknowledgement);
ZelString *ZelCsEpmpErrorConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                   ZelCsEpmpParserMessageErrorType errVal);

// Commands.
ZelString *ZelCsEpmpConnectCommandConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                            const ZelString *epId);
ZelString *ZelCsEpmpStartUpdatesCommandConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId);
ZelString *ZelCsEpmpJoinConfCommandConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                             const ZelString *conferenceId, const ZelString *displayName,
                                             ZelBool resume, const ZelString *routerId,
                                             const ZelString *routerAddressUri, const ZelString *routerInfo,
                                             const ZelDataBuffer *appInfo);
ZelString *ZelCsEpmpLeaveConfCommandConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId);
ZelString *ZelCsEpmpStartRingCommandConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                              const ZelString *source, ZelUint32 duration,
                                              const ZelDataBuffer *ringInfo);
ZelString *ZelCsEpmpStopRingCommandConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId);
ZelString *ZelCsEpmpStartAlertCommandConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                               const ZelString *target, const ZelDataBuffer *alertInfo);
ZelString *ZelCsEpmpStopAlertCommandConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                              ZelCsEpmpParserStopAlertReasonType reason);
ZelString *ZelCsEpmpEndpointStatusCommandConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId);
ZelString *ZelCsEpmpAppMsgCommandConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                           const ZelDataBuffer *appMsg);
ZelString *ZelCsEpmpResetCommandConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                          ZelCsEpmpParserResetReasonType resetOption);

// Responses.
ZelString *ZelCsEpmpConnectResponseConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                             ZelBool connectOk);
ZelString *ZelCsEpmpStartUpdatesResponseConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                                  ZelCsEpmpParserResultCodeType resultCode);
ZelString *ZelCsEpmpJoinConfResponseConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                              ZelCsEpmpParserResultCodeType resultCode);
ZelString *ZelCsEpmpLeaveConfResponseConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                               ZelCsEpmpParserResultCodeType resultCode);
ZelString *ZelCsEpmpStartRingResponseConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                               ZelCsEpmpParserResultCodeType resultCode);
ZelString *ZelCsEpmpStopRingResponseConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                              ZelCsEpmpParserResultCodeType resultCode);
ZelString *ZelCsEpmpStartAlertResponseConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                                ZelCsEpmpParserResultCodeType resultCode);
ZelString *ZelCsEpmpStopAlertResponseConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                               ZelCsEpmpParserResultCodeType resultCode);
ZelString *ZelCsEpmpEndpointStatusResponseConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                                    const ZelString *conferenceId, const ZelString *routerId,
                                                    ZelBool ringing, ZelCsEpmpParserLastRingReasonType lastRing,
                                                    ZelBool alerting, ZelCsEpmpParserLastAlertReasonType lastAlert);
ZelString *ZelCsEpmpAppMsgResponseConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                            ZelCsEpmpParserResultCodeType resultCode,
                                            const ZelDataBuffer *resultData);
ZelString *ZelCsEpmpResetResponseConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                           ZelCsEpmpParserResultCodeType resultCode);

// Notifications. Outside mode 0 the Join carries the module's version and
// neither an external address nor a heartbeat timeout; a timeout from 1 to
// 19 is raised to 20. Mode 204 builds no ConnCheck (null, nothing logged).
ZelString *ZelCsEpmpJoinNotificationConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                              const ZelString *sysVersion, const ZelString *localAddress,
                                              const ZelString *sessionId, const ZelString *endpointName,
                                              const ZelString *locationTag, const ZelString *externalAddress,
                                              ZelUint32 heartbeatTimeout);
ZelString *ZelCsEpmpExitNotificationConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId);
ZelString *ZelCsEpmpHeartbeatNotificationConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId);
ZelString *ZelCsEpmpEndpointChangedNotificationConstruct(ZelString *out, ZelUint32 idNum,
                                                         const ZelString *senderId, const ZelString *conferenceId,
                                                         const ZelString *routerId, ZelBool ringing,
                                                         ZelCsEpmpParserLastRingReasonType lastRing,
                                                         ZelBool alerting,
                                                         ZelCsEpmpParserLastAlertReasonType lastAlert);
ZelString *ZelCsEpmpAppEventNotificationConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                                  const ZelDataBuffer *appEvent);
ZelString *ZelCsEpmpConnCheckNotificationConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId);

// Acknowledgements.
ZelString *ZelCsEpmpJoinAcknowledgementConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                                 ZelCsEpmpParserRejectCodeType rejectCode,
                                                 const ZelString *sysVersion, const ZelString *sessionId,
                                                 const ZelString *participantId);
ZelString *ZelCsEpmpExitAcknowledgementConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId);
ZelString *ZelCsEpmpHeartbeatAcknowledgementConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                                      ZelCsEpmpParserHeartbeatStatusType status);
ZelString *ZelCsEpmpEndpointChangedAcknowledgementConstruct(ZelString *out, ZelUint32 idNum,
                                                            const ZelString *senderId,
                                                            ZelCsEpmpParserResultCodeType resultCode);
ZelString *ZelCsEpmpAppEventAcknowledgementConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                                     ZelCsEpmpParserResultCodeType resultCode);
ZelString *ZelCsEpmpConnCheckAcknowledgementConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId);

// Reading. Construct returns the message or null (its root null then, so
// Destruct is harmless on it).
ZelCsEpmpMessage *ZelCsEpmpMessageConstruct(ZelCsEpmpMessage *message, const char *text, ZelUint32 length);
void ZelCsEpmpMessageDestruct(ZelCsEpmpMessage *message);
// The envelope's fields and the message type; false only for a null output.
ZelBool ZelCsEpmpMessageGetInfo(const ZelCsEpmpMessage *message, ZelString **version, ZelString **senderId,
                                ZelUint32 *messageId, ZelUint32 *messageType);

// Getters: false, outputs untouched, for a message of another type or kind,
// a null output, a missing element or a missing required field.
ZelBool ZelCsEpmpMessageGetCommandConnect(const ZelCsEpmpMessage *message, ZelString **epId);
ZelBool ZelCsEpmpMessageGetCommandStartUpdates(const ZelCsEpmpMessage *message);
ZelBool ZelCsEpmpMessageGetCommandJoinConf(const ZelCsEpmpMessage *message, ZelString **conferenceId,
                                           ZelString **displayName, ZelUint8 *resume, ZelString **routerId,
                                           ZelString **routerAddress, ZelString **routerInfo,
                                           ZelDataBuffer **appInfo);
ZelBool ZelCsEpmpMessageGetCommandLeaveConf(const ZelCsEpmpMessage *message);
ZelBool ZelCsEpmpMessageGetCommandStartRing(const ZelCsEpmpMessage *message, ZelString **source,
                                            ZelUint32 *duration, ZelDataBuffer **ringInfo);
ZelBool ZelCsEpmpMessageGetCommandStopRing(const ZelCsEpmpMessage *message);
ZelBool ZelCsEpmpMessageGetCommandStartAlert(const ZelCsEpmpMessage *message, ZelString **target,
                                             ZelDataBuffer **alertInfo);
ZelBool ZelCsEpmpMessageGetCommandStopAlert(const ZelCsEpmpMessage *message,
                                            ZelCsEpmpParserStopAlertReasonType *reason);
ZelBool ZelCsEpmpMessageGetCommandEndpointStatus(const ZelCsEpmpMessage *message);
ZelBool ZelCsEpmpMessageGetCommandAppMsg(const ZelCsEpmpMessage *message, ZelDataBuffer **appMsg);
ZelBool ZelCsEpmpMessageGetCommandReset(const ZelCsEpmpMessage *message,
                                        ZelCsEpmpParserResetReasonType *resetOption);

ZelBool ZelCsEpmpMessageGetResponseConnect(const ZelCsEpmpMessage *message, ZelUint8 *connectOk);
ZelBool ZelCsEpmpMessageGetResponseStartUpdates(const ZelCsEpmpMessage *message,
                                                ZelCsEpmpParserResultCodeType *resultCode);
ZelBool ZelCsEpmpMessageGetResponseJoinConf(const ZelCsEpmpMessage *message,
                                            ZelCsEpmpParserResultCodeType *resultCode);
ZelBool ZelCsEpmpMessageGetResponseLeaveConf(const ZelCsEpmpMessage *message,
                                             ZelCsEpmpParserResultCodeType *resultCode);
ZelBool ZelCsEpmpMessageGetResponseStartRing(const ZelCsEpmpMessage *message,
                                             ZelCsEpmpParserResultCodeType *resultCode);
ZelBool ZelCsEpmpMessageGetResponseStopRing(const ZelCsEpmpMessage *message,
                                            ZelCsEpmpParserResultCodeType *resultCode);
ZelBool ZelCsEpmpMessageGetResponseStartAlert(const ZelCsEpmpMessage *message,
                                              ZelCsEpmpParserResultCodeType *resultCode);
ZelBool ZelCsEpmpMessageGetResponseStopAlert(const ZelCsEpmpMessage *message,
                                             ZelCsEpmpParserResultCodeType *resultCode);
ZelBool ZelCsEpmpMessageGetResponseEndpointStatus(const ZelCsEpmpMessage *message, ZelString **conferenceId,
                                                  ZelString **routerId, ZelUint8 *ringing,
                                                  ZelCsEpmpParserLastRingReasonType *lastRing, ZelUint8 *alerting,
                                                  ZelCsEpmpParserLastAlertReasonType *lastAlert);
ZelBool ZelCsEpmpMessageGetResponseAppMsg(const ZelCsEpmpMessage *message,
                                          ZelCsEpmpParserResultCodeType *resultCode, ZelDataBuffer **resultData);
ZelBool ZelCsEpmpMessageGetResponseReset(const ZelCsEpmpMessage *message,
                                         ZelCsEpmpParserResultCodeType *resultCode);

// A heartbeat timeout from 1 to 19 reads 20, with a warning.
ZelBool ZelCsEpmpMessageGetNotificationJoin(const ZelCsEpmpMessage *message, ZelString **version,
                                            ZelString **localAddress, ZelString **sessionId,
                                            ZelString **endpointName, ZelString **locationTag,
                                            ZelString **externalAddress, ZelUint32 *heartbeatTimeout);
ZelBool ZelCsEpmpMessageGetNotificationExit(const ZelCsEpmpMessage *message);
ZelBool ZelCsEpmpMessageGetNotificationHeartbeat(const ZelCsEpmpMessage *message);
ZelBool ZelCsEpmpMessageGetNotificationEndpointChanged(const ZelCsEpmpMessage *message, ZelString **conferenceId,
                                                       ZelString **routerId, ZelUint8 *ringing,
                                                       ZelCsEpmpParserLastRingReasonType *lastRing,
                                                       ZelUint8 *alerting,
                                                       ZelCsEpmpParserLastAlertReasonType *lastAlert);
ZelBool ZelCsEpmpMessageGetNotificationAppEvent(const ZelCsEpmpMessage *message, ZelDataBuffer **appEvent);
ZelBool ZelCsEpmpMessageGetNotificationConnCheck(const ZelCsEpmpMessage *message);

ZelBool ZelCsEpmpMessageGetAcknowledgementJoin(const ZelCsEpmpMessage *message,
                                               ZelCsEpmpParserRejectCodeType *rejectCode, ZelString **version,
                                               ZelString **sessionId, ZelString **participantId);
ZelBool ZelCsEpmpMessageGetAcknowledgementExit(const ZelCsEpmpMessage *message);
ZelBool ZelCsEpmpMessageGetAcknowledgementHeartbeat(const ZelCsEpmpMessage *message,
                                                    ZelCsEpmpParserHeartbeatStatusType *status);
ZelBool ZelCsEpmpMessageGetAcknowledgementEndpointChanged(const ZelCsEpmpMessage *message,
                                                          ZelCsEpmpParserResultCodeType *resultCode);
ZelBool ZelCsEpmpMessageGetAcknowledgementAppEvent(const ZelCsEpmpMessage *message,
                                                   ZelCsEpmpParserResultCodeType *resultCode);
ZelBool ZelCsEpmpMessageGetAcknowledgementConnCheck(const ZelCsEpmpMessage *message);

#endif  // ZEL_CS_EPMP_MESSAGE_H
