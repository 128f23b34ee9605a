// Remote participants, remote sources and local sources: the shared,
// reference-counted objects through which a call's media is described to the
// rest of the engine. Each is reached through a handle (one pointer to the
// shared object); copying a handle into a new place adds a reference and
// destroying it drops one, and the three handle vectors own one reference per
// element (their clear and destruct release every reference). Any thread may
// copy or drop handles; each object guards its count and lists with its own
// lock.
#ifndef ZEL_REMOTE_PARTICIPANT_H
#define ZEL_REMOTE_PARTICIPANT_H

#include "ZelAllocator.h"
#include "ZelClientStatistics.h"
#include "ZelMedia.h"
#include "ZelMutex.h"
#include "ZelSource.h"
#include "ZelString.h"
#include "ZelTypes.h"
#include "ZelUri.h"
#include "ZelVector.h"

typedef struct ZelRemoteParticipantImpl ZelRemoteParticipantImpl;
typedef struct ZelRemoteSourceImpl ZelRemoteSourceImpl;
typedef struct ZelLocalSourceImpl ZelLocalSourceImpl;
typedef struct ZelLocalParticipant ZelLocalParticipant;
typedef struct ZelClientConference ZelClientConference;
typedef struct ZelClientSender ZelClientSender;

typedef struct ZelRemoteParticipant
{
    ZelRemoteParticipantImpl *impl;
} ZelRemoteParticipant;

typedef struct ZelRemoteSource
{
    ZelRemoteSourceImpl *impl;
} ZelRemoteSource;

typedef struct ZelLocalSource
{
    ZelLocalSourceImpl *impl;
} ZelLocalSource;

ZEL_VECTOR_DECLARE(ZelRemoteParticipant)
ZEL_VECTOR_DECLARE(ZelRemoteSource)
ZEL_VECTOR_DECLARE(ZelLocalSource)

// One media stream published by a remote participant.
struct ZelRemoteSourceImpl
{
    ZelMutex lock;  // the reference count and the description
    ZelSource description;  // identifier (the RTP SSRC), name, type (0 video, 1 audio, 2 application)
    ZelRemoteParticipant participant;  // the owner, referenced for the source's whole life
    void *appData;
    ZelInt32 refCount;
    ZelAllocator *allocator;
};

// One other endpoint of the call as seen from here.
struct ZelRemoteParticipantImpl
{
    ZelMutex lock;  // the reference count and the source list
    ZelString name;  // display name
    ZelUri uri;
    ZelVector_ZelRemoteSource sources;
    ZelInt32 selectionPosition;  // 0 to 23 while selected, 24 otherwise
    ZelUint8 isLocal;
    void *appData;
    ZelInt32 refCount;
    ZelClientConference *conference;  // null for the peer of a direct call
    ZelLocalParticipant *localParticipant;  // not referenced
    ZelAllocator *allocator;
};

// One media stream this endpoint sends.
struct ZelLocalSourceImpl
{
    ZelMutex lock;  // the reference count and the sender link
    ZelSource description;
    ZelClientSender *sender;  // while registered with the media session
    void *appData;
    ZelInt32 refCount;
    ZelLocalParticipant *localParticipant;  // not referenced
    ZelAllocator *allocator;
    ZelUint32 maxEncodeBitRate;  // kbps; 0xFFFFFFFF for no limit
};

void ZelRemoteParticipantImplAddReference(ZelRemoteParticipantImpl *impl);
// Frees the participant when the last reference goes.
void ZelRemoteParticipantImplRemoveReference(ZelRemoteParticipantImpl *impl);
// Appends a referenced copy of each current source, in list order, under the
// participant's lock; false when memory runs out.
ZelBool ZelRemoteParticipantGetRemoteSources(ZelRemoteParticipantImpl *impl, ZelVector_ZelRemoteSource *sources);

void ZelRemoteSourceImplAddReference(ZelRemoteSourceImpl *impl);
void ZelRemoteSourceImplRemoveReference(ZelRemoteSourceImpl *impl);
// A copy of the receiver's statistics; false when no receiver has the
// source's identifier.
ZelBool ZelRemoteSourceGetReceiverStatistics(const ZelRemoteSource *source, ZelClientReceiverStatistics *statistics);
// The payload format being received, into a constructed media; false when
// none is.
ZelBool ZelRemoteSourceGetReceiverMedia(const ZelRemoteSource *source, ZelMedia *media);

void ZelLocalSourceImplAddReference(ZelLocalSourceImpl *impl);
void ZelLocalSourceImplRemoveReference(ZelLocalSourceImpl *impl);
// A copy of the sender's statistics; false while the source has no sender.
ZelBool ZelLocalSourceGetSenderStatistics(const ZelLocalSource *source, ZelClientSenderStatistics *statistics);
// The payload format being sent, into a constructed media; false when none
// is.
ZelBool ZelLocalSourceGetSenderMedia(const ZelLocalSource *source, ZelMedia *media);

#endif  // ZEL_REMOTE_PARTICIPANT_H
