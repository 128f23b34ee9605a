#include "ZelRosterParticipant.h"

#include "ZelVectorImpl.h"

namespace {

struct ParticipantOps
{
    static constexpr bool kPlain = false;
    static ZelRosterParticipant *CopyConstruct(ZelRosterParticipant *d, const ZelRosterParticipant *s)
    {
        return ZelRosterParticipantConstructCopy(d, s);
    }
    static ZelRosterParticipant *Assign(ZelRosterParticipant *d, const ZelRosterParticipant *s)
    {
        return ZelRosterParticipantAssign(d, s);
    }
    static void Destruct(ZelRosterParticipant *e) { ZelRosterParticipantDestruct(e); }
    static ZelBool Equal(const ZelRosterParticipant *a, const ZelRosterParticipant *b)
    {
        return ZelRosterParticipantEqual(a, b);
    }
};

}  // namespace

ZEL_VECTOR_DEFINE_CHECKED(ZelRosterParticipant, ParticipantOps, "ZelRosterParticipant")
ZEL_VECTOR_DEFINE_EQUAL(ZelRosterParticipant)

ZelRosterParticipant *ZelRosterParticipantConstruct(ZelRosterParticipant *participant, const ZelUri *uri,
                                                    const char *displayText, ZelAllocator *allocator)
{
    if (ZelUriConstructCopy(&participant->participantUri, uri) == NULL)
        return NULL;
    if (ZelStringConstructCStr(&participant->displayText, displayText != NULL ? displayText : "", allocator) == NULL)
    {
        ZelUriDestruct(&participant->participantUri);
        return NULL;
    }
    ZelVector_ZelSourceConstructDefault(&participant->sources, allocator);
    return participant;
}

ZelRosterParticipant *ZelRosterParticipantConstructCopy(ZelRosterParticipant *participant,
                                                        const ZelRosterParticipant *source)
{
    if (ZelUriConstructCopy(&participant->participantUri, &source->participantUri) == NULL)
        return NULL;
    if (ZelStringConstructCopy(&participant->displayText, &source->displayText) == NULL)
    {
        ZelUriDestruct(&participant->participantUri);
        return NULL;
    }
    if (ZelVector_ZelSourceConstructCopy(&participant->sources, &source->sources) == NULL)
    {
        ZelStringDestruct(&participant->displayText);
        ZelUriDestruct(&participant->participantUri);
        return NULL;
    }
    return participant;
}

ZelRosterParticipant *ZelRosterParticipantAssign(ZelRosterParticipant *participant,
                                                 const ZelRosterParticipant *source)
{
    if (participant == source)
        return participant;
    if (ZelUriAssign(&participant->participantUri, &source->participantUri) == NULL ||
        ZelStringAssign(&participant->displayText, &source->displayText) == NULL ||
        ZelVector_ZelSourceAssign(&participant->sources, &source->sources) == NULL)
        return NULL;
    return participant;
}

ZelVector_ZelSource *ZelRosterParticipantSetSources(ZelRosterParticipant *participant,
                                                    const ZelVector_ZelSource *sources)
{
    return ZelVector_ZelSourceAssign(&participant->sources, sources);
}

void ZelRosterParticipantDestruct(ZelRosterParticipant *participant)
{
    ZelVector_ZelSourceDestruct(&participant->sources);
    ZelStringDestruct(&participant->displayText);
    ZelUriDestruct(&participant->participantUri);
}

ZelBool ZelRosterParticipantEqual(const ZelRosterParticipant *a, const ZelRosterParticipant *b)
{
    return ZelUriEqual(&a->participantUri, &b->participantUri);
}
