// ZelLocalParticipant: this endpoint's side of one call at a time, embedded
// in the application framework's participant, which constructs and destroys
// it. It owns the media session, the local sources and the call's state; the
// application's threads call its operations.
//
// The record is given here as far as its embedded media session; the fields
// that follow the session come with the participant's own operations.
#ifndef ZEL_LOCAL_PARTICIPANT_H
#define ZEL_LOCAL_PARTICIPANT_H

#include "ZelAllocator.h"
#include "ZelClientMediaSession.h"
#include "ZelMutex.h"
#include "ZelRemoteParticipant.h"
#include "ZelString.h"
#include "ZelTypes.h"
#include "ZelUri.h"
#include "ZelUriVector.h"

struct ZelLocalParticipant
{
    ZelAllocator *allocator;
    ZelVector_ZelUri uris;  // the participant's own URIs
    ZelUint8 hasExplicitUri;
    ZelUri uri;  // the first of uris
    ZelString name;
    ZelMutex lock;  // the call fields
    ZelClientMediaSession mediaSession;
};

// Appends a referenced handle of each local source, under the participant's
// lock; false when memory runs out.
ZelBool ZelLocalParticipantGetLocalSources(ZelLocalParticipant *participant, ZelVector_ZelLocalSource *sources);
// Appends a referenced handle of every remote participant (the conference
// roster, or the peer of a direct call); false when memory runs out.
ZelBool ZelLocalParticipantGetRemoteParticipants(ZelLocalParticipant *participant,
                                                 ZelVector_ZelRemoteParticipant *participants);

#endif  // ZEL_LOCAL_PARTICIPANT_H
