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
#include "ZelProtocol.h"
#include "ZelSource.h"
#include "ZelString.h"
#include "ZelTypes.h"
#include "ZelList.h"
#include "ZelPair.h"
#include "ZelUnordered.h"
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

// A roster by URI; each mapped handle holds one reference.
ZEL_PAIR_DECLARE(ZelUri, ZelRemoteParticipant)
ZEL_PAIR_DECLARE_CONSTRUCT(ZelUri, ZelRemoteParticipant)
ZEL_LIST_DECLARE(ZelPair_ZelUri__ZelRemoteParticipant)
ZEL_UNORDERED_DECLARE(ZelUri, ZelRemoteParticipant)

// One media stream published by a remote participant.
struct ZelRemoteSourceImpl
{
    ZelMutex lock;  // the reference count, the description and appData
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
    ZelUint32 maxEncodeBitRate;  // bits per second; 0xFFFFFFFF for no limit
};

// Handles. Copying adds a reference, destructing drops one; assigning does
// both (the new reference first, so self-assignment is harmless).
ZelRemoteParticipant *ZelRemoteParticipantConstructCopy(ZelRemoteParticipant *handle,
                                                        const ZelRemoteParticipant *source);
ZelRemoteParticipant *ZelRemoteParticipantAssign(ZelRemoteParticipant *handle, const ZelRemoteParticipant *source);
void ZelRemoteParticipantDestruct(ZelRemoteParticipant *handle);
ZelRemoteSource *ZelRemoteSourceConstructCopy(ZelRemoteSource *handle, const ZelRemoteSource *source);
ZelRemoteSource *ZelRemoteSourceAssign(ZelRemoteSource *handle, const ZelRemoteSource *source);
void ZelRemoteSourceDestruct(ZelRemoteSource *handle);
ZelLocalSource *ZelLocalSourceConstructCopy(ZelLocalSource *handle, const ZelLocalSource *source);
ZelLocalSource *ZelLocalSourceAssign(ZelLocalSource *handle, const ZelLocalSource *source);
void ZelLocalSourceDestruct(ZelLocalSource *handle);

// Remote participant ------------------------------------------------------------

// Null when a copy fails; a source that cannot be made is left out with an
// ERROR line. isLocal compares uri with the local participant's own URIs.
ZelRemoteParticipantImpl *ZelRemoteParticipantImplConstruct(ZelAllocator *allocator, ZelRemoteParticipantImpl *impl,
                                                            const ZelString *name, const ZelUri *uri,
                                                            const ZelVector_ZelSource *sourceDescriptions,
                                                            ZelClientConference *conference,
                                                            ZelLocalParticipant *localParticipant);
// Allocates and constructs into handle (one reference, the caller's); null
// on failure, nothing left behind.
ZelRemoteParticipant *ZelRemoteParticipantCreate(ZelRemoteParticipant *handle, const ZelString *name,
                                                 const ZelUri *uri, const ZelVector_ZelSource *sourceDescriptions,
                                                 ZelClientConference *conference,
                                                 ZelLocalParticipant *localParticipant, ZelAllocator *allocator);
void ZelRemoteParticipantImplDestruct(ZelRemoteParticipantImpl *impl);
void ZelRemoteParticipantImplAddReference(ZelRemoteParticipantImpl *impl);
// Frees the participant when the last reference goes.
void ZelRemoteParticipantImplRemoveReference(ZelRemoteParticipantImpl *impl);
// Appends a referenced copy of each current source, in list order, under the
// participant's lock; false when memory runs out.
ZelBool ZelRemoteParticipantGetRemoteSources(ZelRemoteParticipantImpl *impl, ZelVector_ZelRemoteSource *sources);
// As GetRemoteSources, then empties the participant's own list; this is
// what breaks the participant-source reference cycle.
ZelBool ZelRemoteParticipantTakeRemoteSources(ZelRemoteParticipantImpl *impl, ZelVector_ZelRemoteSource *sources);
ZelBool ZelRemoteParticipantAddRemoteSource(ZelRemoteParticipantImpl *impl, const ZelRemoteSource *source);
// Matches newDescriptions against the current sources by identifier (the
// first unmatched source of an identifier takes the first description with
// it): matched sources get the new description and go to updated, new
// identifiers make new sources in added, and what is left of the old list
// goes to removed (appended after what the vectors hold). The participant's
// list follows the order of newDescriptions. False when memory ran out; the
// three vectors still hold every source that was moved.
ZelBool ZelRemoteParticipantUpdateRemoteSources(ZelRemoteParticipantImpl *impl,
                                                const ZelVector_ZelSource *newDescriptions,
                                                ZelVector_ZelRemoteSource *added, ZelVector_ZelRemoteSource *removed,
                                                ZelVector_ZelRemoteSource *updated);
const ZelUri *ZelRemoteParticipantGetUri(const ZelRemoteParticipant *participant);
const char *ZelRemoteParticipantGetName(const ZelRemoteParticipant *participant);  // "" when there is none
void *ZelRemoteParticipantGetAppData(const ZelRemoteParticipant *participant);
void ZelRemoteParticipantSetAppData(const ZelRemoteParticipant *participant, void *appData);
ZelInt32 ZelRemoteParticipantGetSelectionPosition(const ZelRemoteParticipant *participant);
ZelBool ZelRemoteParticipantIsLocal(const ZelRemoteParticipant *participant);

// Remote source -----------------------------------------------------------------

// Takes a reference on the participant for the source's whole life; null
// when the description cannot be copied.
ZelRemoteSourceImpl *ZelRemoteSourceImplConstruct(ZelRemoteSourceImpl *impl, const ZelSource *description,
                                                  const ZelRemoteParticipant *participant, ZelAllocator *allocator);
ZelRemoteSource *ZelRemoteSourceCreate(ZelRemoteSource *handle, const ZelSource *description,
                                       const ZelRemoteParticipant *participant, ZelAllocator *allocator);
// Raises the local participant's remote-source-destroyed event with the
// owning participant and appData, then drops the participant reference.
void ZelRemoteSourceImplDestruct(ZelRemoteSourceImpl *impl);

void ZelRemoteSourceImplAddReference(ZelRemoteSourceImpl *impl);
void ZelRemoteSourceImplRemoveReference(ZelRemoteSourceImpl *impl);
const ZelRemoteParticipant *ZelRemoteSourceGetParticipant(const ZelRemoteSource *source);
const char *ZelRemoteSourceGetName(const ZelRemoteSource *source);  // "" when there is none
ZelBool ZelRemoteSourceIsApplication(const ZelRemoteSource *source);
// A copy of the description into a constructed source; false when it fails.
ZelBool ZelRemoteSourceGetDescription(const ZelRemoteSource *source, ZelSource *description);
ZelUint32 ZelRemoteSourceGetId(const ZelRemoteSource *source);
void *ZelRemoteSourceGetAppData(const ZelRemoteSource *source);
void ZelRemoteSourceSetAppData(const ZelRemoteSource *source, void *appData);
// A copy of the receiver's statistics; false when no receiver has the
// source's identifier.
ZelBool ZelRemoteSourceGetReceiverStatistics(const ZelRemoteSource *source, ZelClientReceiverStatistics *statistics);
// The application framework asks through the local participant; a source
// already reads the media session of the local participant it belongs to.
inline ZelBool ZelLocalParticipantGetReceiverStatistics(ZelLocalParticipant *local, const ZelRemoteSource *source,
                                                        ZelClientReceiverStatistics *statistics)
{
    (void)local;
    return ZelRemoteSourceGetReceiverStatistics(source, statistics);
}
// The payload format being received, into a constructed media; false when
// none is.
ZelBool ZelRemoteSourceGetReceiverMedia(const ZelRemoteSource *source, ZelMedia *media);

// Asks to receive the source with parameters, through the call's conference
// or else its SCXP session; false when there is neither.
ZelBool ZelRemoteSourceShow(const ZelRemoteSource *handle, const ZelShowParameters *showParameters);
// With a conference, lets the router choose the source's quality: 1 on
// success; 0 otherwise or without a conference.
ZelInt32 ZelRemoteSourceSetAuto(const ZelRemoteSource *handle);
// Releases the receiver's decoder, then asks the conference or the session to
// stop the source; false when there is neither.
ZelBool ZelRemoteSourceHide(const ZelRemoteSource *handle);

// Local source ------------------------------------------------------------------

ZelLocalSourceImpl *ZelLocalSourceImplConstruct(ZelLocalSourceImpl *impl, const ZelSource *description, void *appData,
                                                ZelLocalParticipant *localParticipant, ZelAllocator *allocator);
// A source of sourceType named name (null: none) with identifier 0.
ZelLocalSource *ZelLocalSourceCreate(ZelLocalSource *handle, ZelUint32 sourceType, const char *name, void *appData,
                                     ZelLocalParticipant *localParticipant, ZelAllocator *allocator);
void ZelLocalSourceImplDestruct(ZelLocalSourceImpl *impl);
void ZelLocalSourceImplAddReference(ZelLocalSourceImpl *impl);
void ZelLocalSourceImplRemoveReference(ZelLocalSourceImpl *impl);
// A copy of the sender's statistics; false while the source has no sender.
ZelBool ZelLocalSourceGetSenderStatistics(const ZelLocalSource *source, ZelClientSenderStatistics *statistics);
// The payload format being sent, into a constructed media; false when none
// is.
ZelBool ZelLocalSourceGetSenderMedia(const ZelLocalSource *source, ZelMedia *media);
// Removes the source from its own local participant.
void ZelLocalSourceRemoveFromParticipant(ZelLocalSource *handle);

#endif  // ZEL_REMOTE_PARTICIPANT_H
