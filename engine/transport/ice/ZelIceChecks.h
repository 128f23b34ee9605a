// ZelIceChecks: the connectivity-checking half of the ICE media stream, as
// seen from the stream's gathering half: the endpoint callbacks it hands
// on, and the stop and clean-up steps of the stream's lifecycle.
//
// Threads: the dispatchers run on the endpoint's socket-loop thread (or the
// timer manager's for time-outs) and take the session lock themselves;
// Stop and DrainRetired run with no lock held.
#ifndef ZEL_ICE_CHECKS_H
#define ZEL_ICE_CHECKS_H

#include "ZelIceMediaStream.h"

// A request or indication (t null) or a response to a check or nomination.
void ZelIceChecksMessageReceived(ZelIceLocalCandidate *k, const ZelStunMessage *message, ZelStunConnection *connection,
                                 ZelIceTransaction *t);
// A check or nomination ended without an accepted response.
void ZelIceChecksRequestComplete(ZelIceTransaction *t, ZelInt32 status);
// Non-STUN data on a host candidate's endpoint.
void ZelIceMediaStreamNonStunPacketReceived(ZelIceLocalCandidate *k, const ZelUint8 *data, ZelUint32 length,
                                            ZelStunConnection *connection, ZelUintPtr passOn);
// An incoming connection on a passive candidate: the pair it belongs to
// (its user data), or null to refuse it.
void *ZelIceChecksNewConnection(ZelIceLocalCandidate *k, ZelStunConnection *connection);
// Connect completion and closing of a connection ICE opened or accepted.
void ZelIceChecksConnectComplete(ZelIceLocalCandidate *k, ZelStunConnection *connection, void *userData,
                                 ZelBool success);
void ZelIceChecksConnectionClosed(ZelIceLocalCandidate *k, ZelStunConnection *connection, void *userData);
// Under the lock, while checking: pairs k (a host candidate whose NAT64
// lookup just ended) with the component's IPv4 remote candidates through
// each of its prefixes; false when a pair cannot be made.
ZelBool ZelIceChecksPairNat64(ZelIceMediaStream *s, ZelIceLocalCandidate *k);
// After an event handled outside this file (a NAT64 lookup's end): ends the
// stops it left, starts the stream timer and runs the checking completion
// rule, which also sets the checking pacing flag. No lock held.
void ZelIceChecksRunCompletion(ZelIceMediaStream *s);
// Stops every check, nomination and pair keepalive of the stream.
void ZelIceChecksStop(ZelIceMediaStream *s);
// Moves every remote candidate, pair and held request to the retired lists.
void ZelIceChecksEmpty(ZelIceMediaStream *s);
// Destroys the retired remote candidates, pairs and held requests.
void ZelIceChecksDrainRetired(ZelIceMediaStream *s);
// Under the lock: a local peer-reflexive candidate (RFC 5245 section
// 7.1.3.2.1) on the address a check from base to remote was seen from,
// appended valid to base's component; null (logged) on failure.
ZelIceLocalCandidate *ZelIceAddLocalPeerReflexiveCandidate(ZelIceMediaStream *s, const ZelIceLocalCandidate *base,
                                                           const ZelTransportAddress *remote,
                                                           const ZelSocketAddress *mapped);
// The timer of the stream (nomination while checking, release after).
void ZelIceMediaStreamTimerExpiry(ZelTimer *timer, void *data);

#endif  // ZEL_ICE_CHECKS_H
