// What the local participant's files share: its holds, its session and the
// direct-call peer. Not for use outside the participant.
#ifndef ZEL_LOCAL_PARTICIPANT_INTERNAL_H
#define ZEL_LOCAL_PARTICIPANT_INTERNAL_H

#include "ZelLocalParticipant.h"

// Releases one hold; runs the clean-up when it was the last of a call being
// taken down.
void ZelLpReleaseHold_(ZelLocalParticipant *lp);
// The current session with a reference for the caller, or null.
ZelScxpSessionHandle ZelLpTakeSession_(ZelLocalParticipant *lp);
// Under the lock: false unless CONNECTED; else takes a hold.
bool ZelLpHoldIfConnected_(ZelLocalParticipant *lp);
// Makes the direct-call peer from the session; false when it cannot be made.
bool ZelLpSetUpPeer_(ZelLocalParticipant *lp, ZelScxpSessionHandle session);
// Brings the peer's sources to the descriptions, registering and reporting.
void ZelLpUpdatePeerSources_(ZelLocalParticipant *lp, ZelRemoteParticipant *peer, const ZelVector_ZelSource *sources);
// Reports the peer's sources and the peer removed and drops it.
void ZelLpRemovePeer_(ZelLocalParticipant *lp);

#endif  // ZEL_LOCAL_PARTICIPANT_INTERNAL_H
