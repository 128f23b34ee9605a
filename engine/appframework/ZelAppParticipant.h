// ZelAppParticipant: the endpoint of one conference attempt. One block holds
// the SCXP signalling stack with its listeners, the local participant with
// its three media connections and fixed codec lists, the statistics window
// data and the acoustic echo suppressor. It answers every offered call at
// once, turns the local participant's call events into six application
// callbacks and chooses the audio send format.
//
// The caller holds the participant through a handle, a variable holding the
// participant pointer; the handle is the local participant's user data, and
// destruction sets the variable to null.
//
// Threads: construction, join, leave and destruction are called one at a
// time by the owner. The callbacks run on the signalling stack's and the
// framework loop's threads. The participant takes no lock of its own.
#ifndef ZEL_APP_PARTICIPANT_H
#define ZEL_APP_PARTICIPANT_H

#include "ZelAudioAES.h"
#include "ZelClientStatisticsDialog.h"
#include "ZelLocalParticipant.h"
#include "ZelMedia.h"
#include "ZelScxpSignalingStack.h"
#include "ZelTransportAddress.h"
#include "ZelTypes.h"
#include "ZelUri.h"

typedef struct ZelAppParticipant ZelAppParticipant;

// Construction results.
#define ZEL_APP_PARTICIPANT_OK 0
#define ZEL_APP_PARTICIPANT_SIGNALING_FAILED 1
#define ZEL_APP_PARTICIPANT_MEDIA_SESSION_FAILED 2
#define ZEL_APP_PARTICIPANT_LOCAL_PARTICIPANT_FAILED 3
#define ZEL_APP_PARTICIPANT_NO_INTERFACES 4
#define ZEL_APP_PARTICIPANT_APPLICATION_REFUSED 5
#define ZEL_APP_PARTICIPANT_CONNECTION_FAILED 6
#define ZEL_APP_PARTICIPANT_START_FAILED 7
#define ZEL_APP_PARTICIPANT_OUT_OF_MEMORY 8

// DSCP values (0 to 63 applied, others skipped) per kind of traffic.
typedef struct ZelAppIpPrecedence
{
    ZelInt32 audio;
    ZelInt32 video;
    ZelInt32 application;
    ZelInt32 message;
    ZelInt32 text;
    ZelInt32 oam;  // not read
    ZelInt32 signaling;
} ZelAppIpPrecedence;

typedef void (*ZelAppParticipantCallback)(ZelAppParticipant **handle, void *userData);
typedef void (*ZelAppParticipantFlagCallback)(ZelAppParticipant **handle, ZelInt32 flag, void *userData);

struct ZelAppParticipant
{
    ZelScxpSignalingStack signaling;  // first: the object is used as the stack
    ZelVector_ZelMedia videoMedia;
    ZelVector_ZelMedia audioMedia;
    ZelLocalParticipant localParticipant;
    ZelClientStatisticsDialog statistics;
    ZelAppParticipantCallback joinAck;
    ZelAppParticipantCallback joinNAck;
    ZelAppParticipantFlagCallback remoteDisconnect;
    ZelAppParticipantCallback leaveAck;
    ZelAppParticipantFlagCallback event14;
    ZelAppParticipantFlagCallback connectivityFailed;
    ZelAudioAES *aes;
    ZelInt32 reducedAudioRate;  // 1 caps the audio clock rate at 16000 Hz, else 32000
    ZelInt32 connectivity[3];   // audio, video, application: 0 new, 1 check failed, 2 answered
    void *userData;
    ZelAllocator *allocator;
};

// 0 with *handle holding the participant, else one of the results above
// (logged) with nothing left allocated. secureMedia (null: none) is the SRTP
// plug-in: every component is described with its crypto and the RTP
// sessions protect their packets through it. The caller keeps it alive for
// the participant's life.
ZelInt32 ZelAppParticipantConstructEx(ZelAppParticipant **handle, const char *name, const ZelUri *localUri,
                                      const ZelVector_ZelTransportAddress *signalingAddresses,
                                      const ZelVector_ZelTransportAddress *mediaAddresses, ZelBool useIce,
                                      const char *stunServer, ZelInt32 reducedAudioRate, ZelUint8 precedenceOn,
                                      const ZelAppIpPrecedence *precedence, ZelSecurityFactory *secureMedia,
                                      void *userData);
// ConstructEx for the client logic's usual case: listeners on host's port
// over the IPv4 and IPv6 any addresses, media on mediaAddress (an IP text,
// port chosen by the system) or, with a port range, on the local interfaces,
// or else wherever the local participant finds them; ICE on, no precedence,
// no secure media. The handle, or null (logged) on failure.
ZelAppParticipant **ZelAppParticipantConstructWithMediaPortRange(ZelAppParticipant **handle, const char *name,
                                                                 const char *host, ZelUint16 port,
                                                                 const char *mediaAddress, ZelUint16 minPort,
                                                                 ZelUint16 maxPort, const char *stunServer,
                                                                 void *userData);
// The same with the whole port range.
ZelAppParticipant **ZelAppParticipantConstruct(ZelAppParticipant **handle, const char *name, const char *host,
                                               ZelUint16 port, const char *mediaAddress, const char *stunServer,
                                               void *userData);
// Releases everything and sets *handle to null.
void ZelAppParticipantDestruct(ZelAppParticipant **handle);

// True when the local participant was idle and the call to targetUri started.
ZelBool ZelAppParticipantJoin(ZelAppParticipant **handle, const ZelUri *targetUri);
// Ends the call; the end arrives through leaveAck.
void ZelAppParticipantLeave(ZelAppParticipant **handle);

void ZelAppParticipantSetJoinAckCallback(ZelAppParticipant **handle, ZelAppParticipantCallback callback);
void ZelAppParticipantSetJoinNAckCallback(ZelAppParticipant **handle, ZelAppParticipantCallback callback);
void ZelAppParticipantSetRemoteDisconnectCallback(ZelAppParticipant **handle, ZelAppParticipantFlagCallback callback);
void ZelAppParticipantSetLeaveAckCallback(ZelAppParticipant **handle, ZelAppParticipantCallback callback);
void ZelAppParticipantSetEvent14Callback(ZelAppParticipant **handle, ZelAppParticipantFlagCallback callback);
void ZelAppParticipantSetConnectivityFailedCallback(ZelAppParticipant **handle, ZelAppParticipantFlagCallback callback);

ZelLocalParticipant *ZelAppParticipantGetLocalParticipant(ZelAppParticipant **handle);
void *ZelAppParticipantGetUserData(ZelAppParticipant **handle);
// Null when the handle or the participant is null.
ZelAudioAES *ZelAppParticipantGetAes(ZelAppParticipant **handle);

ZelBool ZelAppParticipantRegisterEncoderPlugIn(ZelAppParticipant **handle, const char *name,
                                               const ZelEncoderPlugInOps *ops, ZelUint32 data);
ZelBool ZelAppParticipantRegisterDecoderPlugIn(ZelAppParticipant **handle, const char *name,
                                               const ZelDecoderPlugInOps *ops, ZelUint32 data);
// False when either text is missing or empty.
ZelBool ZelAppParticipantAddIdentity(ZelAppParticipant **handle, const char *name, const char *version);
// Applies the media values as construction does, without the log line.
void ZelAppParticipantSetIpPrecedence(ZelAppParticipant **handle, const ZelAppIpPrecedence *precedence);
// Opens the statistics window unless it is open.
void ZelAppParticipantShowStatistics(ZelAppParticipant **handle);

void ZelAppParticipantSetAesOn(ZelAppParticipant **handle);
void ZelAppParticipantSetAesOff(ZelAppParticipant **handle);
ZelBool ZelAppParticipantIsAesOn(ZelAppParticipant **handle);
void ZelAppParticipantResetAes(ZelAppParticipant **handle, ZelInt32 value);
// The suppressor's echo measure, or -99 while it is off.
ZelInt32 ZelAppParticipantGetAesEchoLevel(ZelAppParticipant **handle);

// Test hooks. The construction steps after the listeners that a test can
// make fail, so that each failure path and its undoing run.
typedef enum ZelAppParticipantStep
{
    ZEL_APP_PARTICIPANT_STEP_NONE = 0,
    ZEL_APP_PARTICIPANT_STEP_CODEC_LISTS,
    ZEL_APP_PARTICIPANT_STEP_LOCAL_PARTICIPANT,  // code: the local participant's error
    ZEL_APP_PARTICIPANT_STEP_VIDEO_CONNECTION,   // code: the local participant's answer
    ZEL_APP_PARTICIPANT_STEP_AUDIO_CONNECTION,
    ZEL_APP_PARTICIPANT_STEP_APPLICATION_CONNECTION,
    ZEL_APP_PARTICIPANT_STEP_STATISTICS,
    ZEL_APP_PARTICIPANT_STEP_START,
    ZEL_APP_PARTICIPANT_STEP_AES_ALLOCATION,
    ZEL_APP_PARTICIPANT_STEP_AES
} ZelAppParticipantStep;
// Construction treats step as failed, with code where the step's callee
// answers one; the step is skipped, not run and undone. STEP_NONE clears it.
void ZelAppParticipantFailStepForTest(ZelAppParticipantStep step, ZelInt32 code);
// Construction takes allocator in place of the default one; null restores
// the default.
void ZelAppParticipantSetAllocatorForTest(ZelAllocator *allocator);

#endif  // ZEL_APP_PARTICIPANT_H
