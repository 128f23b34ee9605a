// The security plug-in of the RTP session: the two operation tables through
// which a session protects and checks its RTP and RTCP (SRTP in the media
// engine). The session reaches the plug-in only through these slots, so a
// plug-in with the same tables drops in unchanged.
//
// A factory and a session are each handed around as a pointer to an object
// whose first member points to its table; the implementation recovers its
// enclosing structure from it. Ownership: the factory belongs to whoever made
// it and outlives every RTP session given it; a security session belongs to
// the factory that created it and is freed only by its destroy slot.
//
// Threads: a security session is called under its RTP session's lock only.
#ifndef ZEL_SECURITY_PLUG_IN_H
#define ZEL_SECURITY_PLUG_IN_H

#include "ZelAllocator.h"
#include "ZelComponent.h"
#include "ZelDataBuffer.h"
#include "ZelTransportPlugIn.h"
#include "ZelTypes.h"

typedef struct ZelSecurityFactory ZelSecurityFactory;
typedef struct ZelSecuritySession ZelSecuritySession;

// Slots in order: 0 destruct, 1 create session (null on failure), 2 destroy
// session.
typedef struct ZelSecurityFactoryPlugIn
{
    void (*Destruct)(ZelSecurityFactory *factory);
    ZelSecuritySession *(*CreateSession)(ZelSecurityFactory *factory);
    void (*DestroySession)(ZelSecurityFactory *factory, ZelSecuritySession *session);
} ZelSecurityFactoryPlugIn;

struct ZelSecurityFactory
{
    const ZelSecurityFactoryPlugIn *plugIn;
};

// Crypto data: the SRTP keys, then the RTP component's encryption and
// authentication, then the RTCP component's; any may be null.
typedef ZelBool (*ZelSecuritySetCryptoDataFunc)(ZelSecuritySession *session, const ZelSrtp *srtp,
                                                const ZelEncryption *rtpEncryption,
                                                const ZelAuthentication *rtpAuthentication,
                                                const ZelEncryption *rtcpEncryption,
                                                const ZelAuthentication *rtcpAuthentication);

// Slots in order: 0 set local crypto data, 1 set remote crypto data, 2 add
// source, 3 remove local source, 4 remove remote source, 5 encrypt RTP (a
// gather list), 6 encrypt RTCP (one buffer), 7 decrypt RTP, 8 decrypt RTCP.
// The encrypt and decrypt slots construct *output (a new block from the
// allocator) only when they return true.
typedef struct ZelSecuritySessionPlugIn
{
    ZelSecuritySetCryptoDataFunc SetLocalCryptoData;
    ZelSecuritySetCryptoDataFunc SetRemoteCryptoData;
    ZelBool (*AddSource)(ZelSecuritySession *session, ZelUint32 ssrc);
    void (*RemoveLocalSource)(ZelSecuritySession *session, ZelUint32 ssrc);
    void (*RemoveRemoteSource)(ZelSecuritySession *session, ZelUint32 ssrc);
    ZelBool (*EncryptRtp)(ZelSecuritySession *session, const ZelGatherBuffer *buffers, ZelUint32 count,
                          ZelDataBuffer *output, ZelAllocator *allocator);
    ZelBool (*EncryptRtcp)(ZelSecuritySession *session, const void *data, ZelUint32 length, ZelDataBuffer *output,
                           ZelAllocator *allocator);
    ZelBool (*DecryptRtp)(ZelSecuritySession *session, const ZelDataBuffer *input, ZelDataBuffer *output,
                          ZelAllocator *allocator);
    ZelBool (*DecryptRtcp)(ZelSecuritySession *session, const ZelDataBuffer *input, ZelDataBuffer *output,
                           ZelAllocator *allocator);
} ZelSecuritySessionPlugIn;

struct ZelSecuritySession
{
    const ZelSecuritySessionPlugIn *plugIn;
};

#endif  // ZEL_SECURITY_PLUG_IN_H
