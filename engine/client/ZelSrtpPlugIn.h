// The SRTP security plug-in: a factory of security sessions that protect and
// unprotect RTP and RTCP with SRTP and SRTCP (RFC 3711) over libsrtp, with
// the AES counter-mode cipher and HMAC-SHA1 authenticator of ZelSrtpCrypto
// installed in libsrtp's crypto kernel by the module's start.
//
// Ownership: the factory lives in storage of its maker and outlives every
// RTP session given it; a session belongs to the factory that made it and is
// freed by the factory's destroy slot. Threads: a session takes no lock; its
// encrypt slots use only the transmit libsrtp session and its decrypt slots
// only the receive one, so one sending and one receiving thread may share
// it. The process-wide packet statistics have their own lock.
//
// Key material is secret: nothing here logs key or salt bytes, and the
// session's copies are wiped before they are freed.
#ifndef ZEL_SRTP_PLUG_IN_H
#define ZEL_SRTP_PLUG_IN_H

#include <srtp2/srtp.h>

#include "ZelAllocator.h"
#include "ZelComponent.h"
#include "ZelSecurityPlugIn.h"
#include "ZelTime.h"
#include "ZelTypes.h"

typedef struct SrtpFactory
{
    ZelSecurityFactory base;  // first: the generic factory is this object
    ZelAllocator *allocator;
} SrtpFactory;

typedef struct SrtpSession
{
    ZelSecuritySession base;  // first
    SrtpFactory *factory;
    srtp_policy_t localPolicy;
    srtp_policy_t remotePolicy;
    srtp_t transmit;
    srtp_t receive;
    ZelUint8 *localKey;  // master key || master salt; null until set
    ZelUint32 localKeyLength;
    ZelUint8 *remoteKey;
    ZelUint32 remoteKeyLength;
    ZelAllocator *allocator;
} SrtpSession;

// The module: base utilities, OS layer, RTP module, the "SrtpPlugIn" log
// category, the statistics, the operation tables and libsrtp with the
// engine's types, under a reference count.
ZelBool SrtpPlugInInitialize(void);
void SrtpPlugInUninitialize(void);
ZelInt32 SrtpPlugInGetLogCategory(void);

SrtpFactory *SrtpFactoryConstruct(SrtpFactory *factory, ZelAllocator *allocator);
ZelSecurityFactory *SrtpFactoryGetBase(SrtpFactory *factory);
void SrtpFactoryDestruct(SrtpFactory *factory);

// The text of a libsrtp status code.
const char *SrtpGetErrorText(int code);

// Fills a libsrtp crypto policy from one component's suites (either may be
// null); false with a WARNING when the pair has no policy.
ZelBool SetCryptoPolicyFromCryptoData(srtp_crypto_policy_t *policy, const ZelAuthentication *authentication,
                                      const ZelEncryption *encryption);

// The session slots, for callers that hold an SrtpSession.
ZelBool SrtpSessionSetLocalCryptoData(ZelSecuritySession *session, const ZelSrtp *srtp,
                                      const ZelEncryption *rtpEncryption, const ZelAuthentication *rtpAuthentication,
                                      const ZelEncryption *rtcpEncryption,
                                      const ZelAuthentication *rtcpAuthentication);
ZelBool SrtpSessionSetRemoteCryptoData(ZelSecuritySession *session, const ZelSrtp *srtp,
                                       const ZelEncryption *rtpEncryption, const ZelAuthentication *rtpAuthentication,
                                       const ZelEncryption *rtcpEncryption,
                                       const ZelAuthentication *rtcpAuthentication);
ZelBool SrtpSessionAddSource(ZelSecuritySession *session, ZelUint32 ssrc);
void SrtpSessionRemoveLocalSource(ZelSecuritySession *session, ZelUint32 ssrc);
void SrtpSessionRemoveRemoteSource(ZelSecuritySession *session, ZelUint32 ssrc);
ZelBool SrtpSessionEncryptRtp(ZelSecuritySession *session, const ZelGatherBuffer *buffers, ZelUint32 count,
                              ZelDataBuffer *output, ZelAllocator *allocator);
ZelBool SrtpSessionEncryptRtcp(ZelSecuritySession *session, const void *data, ZelUint32 length,
                               ZelDataBuffer *output, ZelAllocator *allocator);
ZelBool SrtpSessionDecryptRtp(ZelSecuritySession *session, const ZelDataBuffer *input, ZelDataBuffer *output,
                              ZelAllocator *allocator);
ZelBool SrtpSessionDecryptRtcp(ZelSecuritySession *session, const ZelDataBuffer *input, ZelDataBuffer *output,
                               ZelAllocator *allocator);

// The statistics line, at most once a second of the engine's monotonic
// clock; called after every counter update.
void LogSrtpStats(void);

#endif  // ZEL_SRTP_PLUG_IN_H
