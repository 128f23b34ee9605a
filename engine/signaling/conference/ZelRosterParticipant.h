// ZelRosterParticipant: one entry of a conference roster as the membership
// hands it to its listener (and the server side writes it back into the
// participant package): the participant's URI, its display text and its
// media sources.
//
// Ownership: a participant owns its URI, text and source list; a list of
// participants owns copies. No lock: one thread at a time.
#ifndef ZEL_ROSTER_PARTICIPANT_H
#define ZEL_ROSTER_PARTICIPANT_H

#include "ZelSource.h"
#include "ZelUri.h"

typedef struct ZelRosterParticipant
{
    ZelUri participantUri;
    ZelString displayText;  // empty when the package gave none
    ZelVector_ZelSource sources;
} ZelRosterParticipant;

ZEL_VECTOR_DECLARE(ZelRosterParticipant)
ZEL_VECTOR_DECLARE_EQUAL(ZelRosterParticipant)

// A copy of uri, displayText from text (null gives an empty text) and no
// sources; null (nothing left allocated) when memory ran out.
ZelRosterParticipant *ZelRosterParticipantConstruct(ZelRosterParticipant *participant, const ZelUri *uri,
                                                    const char *displayText, ZelAllocator *allocator);
// A deep copy with the source's allocators; null (nothing left) on failure.
ZelRosterParticipant *ZelRosterParticipantConstructCopy(ZelRosterParticipant *participant,
                                                        const ZelRosterParticipant *source);
// dst becomes a copy of src; null on failure (dst can still be destructed).
ZelRosterParticipant *ZelRosterParticipantAssign(ZelRosterParticipant *participant,
                                                 const ZelRosterParticipant *source);
// Replaces the sources by a copy of the list; the stored list, or null when
// the copy failed (the old sources stay).
ZelVector_ZelSource *ZelRosterParticipantSetSources(ZelRosterParticipant *participant,
                                                    const ZelVector_ZelSource *sources);
void ZelRosterParticipantDestruct(ZelRosterParticipant *participant);
// The roster knows a participant by its URI alone: equal URIs make equal
// participants whatever their display texts and sources.
ZelBool ZelRosterParticipantEqual(const ZelRosterParticipant *a, const ZelRosterParticipant *b);

#endif  // ZEL_ROSTER_PARTICIPANT_H
