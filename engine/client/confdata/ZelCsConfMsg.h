// ZelCsConfMsg: the operations through which the conference client builds
// each kind of conference message (far-end camera control, VISCA
// pass-through, text, block media, media off) with its rules, reads the
// values of a received one, and encodes and parses messages, without
// touching the generated binding. It also owns the conference-message
// module: its log category "ZelCsConfMsg" and the protocol version "1.0.2"
// that every message built here carries.
//
// A message built here lives in the caller's storage and is ended with
// ZelCsConfMsgParserMessageDestruct; one parsed from XML is a heap block
// ended with ZelCsConfMsgParserMessageDelete. Getters give pointers into the
// message, valid while it lives. Every value is made over the process-wide
// allocator, so the module must be started.
//
// Threads: none inside; the module's version state is read-only once started.
#ifndef ZEL_CS_CONF_MSG_H
#define ZEL_CS_CONF_MSG_H

#include "ZelCsConfMsgParserSchema.h"
#include "ZelDataBuffer.h"
#include "ZelString.h"
#include "ZelTypes.h"

typedef ZelCsConfMsgParserMessage ZelCsConfMsg;

#define ZEL_CS_CONF_MSG_VERSION "1.0.2"
// The longest camera movement a Start may ask for, and what a Start asking
// for 0 gets.
#define ZEL_CS_CONF_MSG_MAX_TIMEOUT 800u
// The highest source or preset number.
#define ZEL_CS_CONF_MSG_MAX_NUMBER 15u

// Module ------------------------------------------------------------------------

ZelBool ZelCsConfMsgInitialize(void);
void ZelCsConfMsgUninitialize(void);
const char *ZelCsConfMsgGetVersion(void);
const ZelString *ZelCsConfMsgGetModuleVersionString(void);
void ZelCsConfMsgGetVersionNumbers(ZelUint32 *major, ZelUint32 *minor, ZelUint32 *third, ZelUint32 *fourth);
// As ZelCsConfDataVersionParse.
ZelBool ZelCsConfMsgVersionParse(const char *text, ZelUint32 *major, ZelUint32 *minor, ZelUint32 *third,
                                 ZelUint32 *fourth);
// True for a version whose first two numbers are the module's (1.0).
ZelBool ZelCsConfMsgVersionIsCompatible(const char *text);

// Whole messages ----------------------------------------------------------------

// Null for a null text, a length of 0 or a text that does not parse.
ZelCsConfMsg *ZelCsConfMsgConstructFromXml(const char *text, ZelUint32 length);
// The whole document (prefixed root with its namespace) constructed into s;
// null on failure (logged).
ZelString *ZelCsConfMsgEncodeToXml(ZelString *s, const ZelCsConfMsg *message);
const ZelString *ZelCsConfMsgGetVersionString(const ZelCsConfMsg *message);
ZelUint32 ZelCsConfMsgGetMessageId(const ZelCsConfMsg *message);
// The alternative held: 0 none, 1 Camera, 2 Visca, 3 TextMsg, 4 BlockMedia,
// 5 MediaOff, 6 other.
ZelUint32 ZelCsConfMsgGetMessageType(const ZelCsConfMsg *message);
// "Camera", "Visca", "Text", "BlockMedia", "MediaOff", "Other"; "Unknown" else.
const char *ZelCsConfMsgTypeToString(ZelUint32 type);

// Builders: the message with Version "1.0.2" and MessageId number in the
// caller's storage; null when an argument is refused.
// At least one direction; timeout 0 means 800, above 800 is refused.
ZelCsConfMsg *ZelCsConfMsgConstructCameraStart(ZelCsConfMsg *message, ZelUint32 number, const ZelString *cameraId,
                                               const ZelCsConfMsgParserCameraPanType *pan,
                                               const ZelCsConfMsgParserCameraTiltType *tilt,
                                               const ZelCsConfMsgParserCameraZoomType *zoom,
                                               const ZelCsConfMsgParserCameraFocusType *focus, ZelUint32 timeout);
ZelCsConfMsg *ZelCsConfMsgConstructCameraContinue(ZelCsConfMsg *message, ZelUint32 number, const ZelString *cameraId);
ZelCsConfMsg *ZelCsConfMsgConstructCameraStop(ZelCsConfMsg *message, ZelUint32 number, const ZelString *cameraId);
// Numbers from 0 to 15.
ZelCsConfMsg *ZelCsConfMsgConstructCameraSelectSource(ZelCsConfMsg *message, ZelUint32 number,
                                                      const ZelString *cameraId, ZelUint32 source);
ZelCsConfMsg *ZelCsConfMsgConstructCameraSourceSwitched(ZelCsConfMsg *message, ZelUint32 number,
                                                        const ZelString *cameraId, ZelUint32 source);
ZelCsConfMsg *ZelCsConfMsgConstructCameraStorePreset(ZelCsConfMsg *message, ZelUint32 number,
                                                     const ZelString *cameraId, ZelUint32 preset);
ZelCsConfMsg *ZelCsConfMsgConstructCameraActivatePreset(ZelCsConfMsg *message, ZelUint32 number,
                                                        const ZelString *cameraId, ZelUint32 preset);
// The message shares the caller's bytes (a new reference to their block).
ZelCsConfMsg *ZelCsConfMsgConstructVisca(ZelCsConfMsg *message, ZelUint32 number, const ZelString *cameraId,
                                         ZelCsConfMsgParserViscaType type, const ZelDataBuffer *bytes);
// Broadcast is written only when broadcast is 1.
ZelCsConfMsg *ZelCsConfMsgConstructText(ZelCsConfMsg *message, ZelUint32 number, const ZelString *text,
                                        ZelUint8 broadcast);
ZelCsConfMsg *ZelCsConfMsgConstructBlockMedia(ZelCsConfMsg *message, ZelUint32 number,
                                              ZelCsConfMsgParserStreamType stream, ZelUint8 block,
                                              ZelUint8 broadcast);
// Share cannot be turned off: refused.
ZelCsConfMsg *ZelCsConfMsgConstructMediaOff(ZelCsConfMsg *message, ZelUint32 number,
                                            ZelCsConfMsgParserStreamType stream, ZelUint8 off, ZelUint8 broadcast);

// Readers: false without a record for a null message or out, or a message
// that does not hold the alternative (or command) read; false with a record
// for a value missing or out of range.
ZelBool ZelCsConfMsgGetCameraId(const ZelCsConfMsg *message, const ZelString **cameraId);
ZelBool ZelCsConfMsgGetCameraCommand(const ZelCsConfMsg *message, ZelCsConfMsgParserCameraCommandType *command);
ZelBool ZelCsConfMsgGetCameraStart(const ZelCsConfMsg *message, const ZelCsConfMsgParserCameraPanType **pan,
                                   const ZelCsConfMsgParserCameraTiltType **tilt,
                                   const ZelCsConfMsgParserCameraZoomType **zoom,
                                   const ZelCsConfMsgParserCameraFocusType **focus, ZelUint32 *timeout);
ZelBool ZelCsConfMsgGetCameraSelectSource(const ZelCsConfMsg *message, ZelUint32 *source);
ZelBool ZelCsConfMsgGetCameraSourceSwitched(const ZelCsConfMsg *message, ZelUint32 *source);
ZelBool ZelCsConfMsgGetCameraStorePreset(const ZelCsConfMsg *message, ZelUint32 *preset);
ZelBool ZelCsConfMsgGetCameraActivatePreset(const ZelCsConfMsg *message, ZelUint32 *preset);
ZelBool ZelCsConfMsgGetVisca(const ZelCsConfMsg *message, const ZelString **cameraId,
                             ZelCsConfMsgParserViscaType *type, const ZelDataBuffer **bytes);
// broadcast: the Broadcast value, false when absent.
ZelBool ZelCsConfMsgGetText(const ZelCsConfMsg *message, const ZelString **text, ZelUint8 *broadcast);
ZelBool ZelCsConfMsgGetBlockMedia(const ZelCsConfMsg *message, ZelCsConfMsgParserStreamType *stream,
                                  ZelUint8 *block, ZelUint8 *broadcast);
ZelBool ZelCsConfMsgGetMediaOff(const ZelCsConfMsg *message, ZelCsConfMsgParserStreamType *stream, ZelUint8 *off,
                                ZelUint8 *broadcast);

#endif  // ZEL_CS_CONF_MSG_H
