#include "ZelEnergyRanker.h"

#include <math.h>

#include "ZelLog.h"
#include "ZelRtpMedia.h"
#include "ZelTime.h"

// A candidate not updated for this long has gone quiet; a fresher candidate
// that meets it clears its energy.
#define ZEL_ENERGY_RANKER_TIMEOUT_NS 2000000000LL
// Below this a candidate's own update does not rank it.
#define ZEL_ENERGY_RANKER_MIN_ENERGY 20u

namespace {

struct EnergyTable
{
    ZelUint32 values[96];
    EnergyTable()
    {
        for (int i = 0; i < 96; ++i)
            values[i] = (ZelUint32)llround(pow(10.0, i / 10.0));
    }
};

const EnergyTable &Table()
{
    static const EnergyTable table;
    return table;
}

}  // namespace

ZelUint32 ZelEnergyRankerGetLinearEnergy(ZelUint32 index)
{
    return index < 96 ? Table().values[index] : 0;
}

ZelEnergyRanker *ZelEnergyRankerConstruct(ZelEnergyRanker *ranker, ZelAllocator *allocator)
{
    if (!ZelMutexConstruct(&ranker->lock))
        return NULL;
    ranker->allocator = allocator;
    ranker->head = NULL;
    ranker->tail = NULL;
    ranker->maxRanks = 3;
    return ranker;
}

static void ZelEnergyRankerUnlink(ZelEnergyRanker *ranker, ZelEnergyRankerNode *node)
{
    if (node->prev)
        node->prev->next = node->next;
    else
        ranker->head = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        ranker->tail = node->prev;
    ZelAllocatorDeallocate(ranker->allocator, node, sizeof(*node));
}

// Links a new node for candidate before `before` (on the head side), or at
// the tail when before is null; null when the node cannot be allocated.
static ZelEnergyRankerNode *ZelEnergyRankerLink(ZelEnergyRanker *ranker, ZelEnergyRankerCandidate *candidate,
                                                ZelEnergyRankerNode *before)
{
    ZelEnergyRankerNode *node = (ZelEnergyRankerNode *)ZelAllocatorAllocate(ranker->allocator, sizeof(*node));
    if (node == NULL)
        return NULL;
    node->candidate = candidate;
    node->next = before;
    node->prev = before ? before->prev : ranker->tail;
    if (node->prev)
        node->prev->next = node;
    else
        ranker->head = node;
    if (before)
        before->prev = node;
    else
        ranker->tail = node;
    return node;
}

void ZelEnergyRankerDestruct(ZelEnergyRanker *ranker)
{
    ZelMutexLock(&ranker->lock);
    while (ranker->head)
    {
        ZelEnergyRankerNode *node = ranker->head;
        ZelEnergyRankerCandidate *c = node->candidate;
        ZelMutexLock(&c->lock);
        c->ranker = NULL;
        c->node = NULL;
        c->rank = -1;
        ZelMutexUnlock(&c->lock);
        ZelEnergyRankerUnlink(ranker, node);
    }
    ZelMutexUnlock(&ranker->lock);
    ZelMutexDestruct(&ranker->lock);
}

// Walks from c's place towards rank 1. Each candidate c passes moves one rank
// down (or out, beyond maxRanks); the first that stays ahead stops the walk.
void ZelEnergyRankerUpdateCandidate(ZelEnergyRanker *ranker, ZelEnergyRankerCandidate *c)
{
    if (c->energy < ZEL_ENERGY_RANKER_MIN_ENERGY || c->rank == 1)
        return;
    ZelMutexLock(&ranker->lock);
    ZelEnergyRankerNode *node = c->node ? c->node->next : ranker->head;
    while (node)
    {
        ZelEnergyRankerCandidate *o = node->candidate;
        if (c->lastUpdate - o->lastUpdate > ZEL_ENERGY_RANKER_TIMEOUT_NS)
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelEnergyRankerLogCategory,
                           "Degrading Energy due to timeout for candidate %s in ranker %p with energy %d and rank %d",
                           ZelStringCStr(&o->name), (void *)o->ranker, (int)o->level, (int)o->rank);
            o->energy = 0;
        }
        if (o->energy > (c->energy / 3) * 2)
        {
            if (c->node == NULL && (ZelUint32)(o->rank + 1) <= ranker->maxRanks)
            {
                c->node = ZelEnergyRankerLink(ranker, c, node);
                c->rank = c->node ? o->rank + 1 : -1;
            }
            ZelMutexUnlock(&ranker->lock);
            return;
        }
        if (c->node)
        {
            ZelEnergyRankerUnlink(ranker, c->node);
            c->node = NULL;
            continue;  // the same node again, now with c out of the list
        }
        ZelEnergyRankerNode *next = node->next;
        if ((ZelUint32)(o->rank + 1) > ranker->maxRanks)
        {
            ZelEnergyRankerUnlink(ranker, node);
            o->node = NULL;
            o->rank = -1;
        }
        else
            o->rank += 1;
        node = next;
    }
    c->node = ZelEnergyRankerLink(ranker, c, NULL);
    c->rank = c->node ? 1 : -1;
    ZelMutexUnlock(&ranker->lock);
}

ZelBool ZelEnergyRankerRemoveCandidate(ZelEnergyRanker *ranker, ZelEnergyRankerCandidate *candidate)
{
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelEnergyRankerLogCategory,
                   "Removing candidate %s in ranker %p with energy %d and rank %d", ZelStringCStr(&candidate->name),
                   (void *)ranker, (int)candidate->level, (int)candidate->rank);
    ZelMutexLock(&ranker->lock);
    // A candidate outside the list promotes nobody.
    if (candidate->node != NULL)
    {
        for (ZelEnergyRankerNode *n = ranker->head; n != NULL && n != candidate->node; n = n->next)
        {
            n->candidate->rank -= 1;
            n->candidate->rankChangedByRemoval = ZEL_TRUE;
        }
        ZelEnergyRankerUnlink(ranker, candidate->node);
        candidate->node = NULL;
    }
    ZelMutexUnlock(&ranker->lock);
    return ZEL_TRUE;
}

ZelEnergyRankerCandidate *ZelEnergyRankerCandidateConstruct(ZelEnergyRankerCandidate *candidate,
                                                            ZelEnergyRanker *ranker, ZelAllocator *allocator)
{
    if (!ZelStringConstructCStr(&candidate->name, "", allocator))
        return NULL;
    if (!ZelMutexConstruct(&candidate->lock))
    {
        ZelStringDestruct(&candidate->name);
        return NULL;
    }
    candidate->allocator = allocator;
    candidate->ranker = ranker;
    candidate->rank = -1;
    candidate->rankChangedByRemoval = ZEL_FALSE;
    candidate->energy = 0;
    candidate->level = -96;
    candidate->lastUpdate = ZelTimeGetCurrentMonotonicTime();
    candidate->node = NULL;
    return candidate;
}

void ZelEnergyRankerCandidateDestruct(ZelEnergyRankerCandidate *candidate)
{
    ZelMutexLock(&candidate->lock);
    if (candidate->ranker != NULL && candidate->node != NULL)
        ZelEnergyRankerRemoveCandidate(candidate->ranker, candidate);
    ZelMutexUnlock(&candidate->lock);
    ZelStringDestruct(&candidate->name);
    ZelMutexDestruct(&candidate->lock);
}

ZelBool ZelEnergyRankerCandidateSetName(ZelEnergyRankerCandidate *candidate, const char *name)
{
    ZelMutexLock(&candidate->lock);
    ZelBool ok = ZelStringAssignCStr(&candidate->name, name) != NULL ? ZEL_TRUE : ZEL_FALSE;
    ZelMutexUnlock(&candidate->lock);
    return ok;
}

ZelBool ZelEnergyRankerCandidateUpdate(ZelEnergyRankerCandidate *c, ZelInt8 level, ZelBool *changed)
{
    ZelMutexLock(&c->lock);
    *changed = ZEL_FALSE;
    c->level = level;
    // The index is summed in 8 bits: a level above +31 dBFS wraps negative
    // and counts as silence.
    ZelInt8 i = (ZelInt8)((ZelUint8)level + 96u);
    if (i < 0)
        i = 0;
    if (i > 95)
        i = 95;
    c->energy = (c->energy / 10) * 9 + Table().values[(int)i] / 10;
    c->lastUpdate = ZelTimeGetCurrentMonotonicTime();
    if (c->ranker != NULL)
    {
        ZelInt32 oldRank = c->rank;
        ZelEnergyRankerUpdateCandidate(c->ranker, c);
        if (c->rank != oldRank)
        {
            *changed = ZEL_TRUE;
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelEnergyRankerLogCategory,
                           "Updating candidate %s in ranker %p from rank %d to %d with energy %llu(liear average) "
                           "%d(dBFS) ",
                           ZelStringCStr(&c->name), (void *)c->ranker, (int)oldRank, (int)c->rank,
                           (unsigned long long)c->energy, (int)c->level);
        }
        else if (c->rankChangedByRemoval)
        {
            c->rankChangedByRemoval = ZEL_FALSE;
            *changed = ZEL_TRUE;
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelEnergyRankerLogCategory,
                           "Updating candidate %s in ranker %p and rank %d due to removal of a higher ranked "
                           "candidate ",
                           ZelStringCStr(&c->name), (void *)c->ranker, (int)c->rank);
        }
    }
    if (ZelLogIsEnabled(ZEL_LOG_LEVEL_DEBUG, g_zelEnergyRankerLogCategory))
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelEnergyRankerLogCategory,
                       "Updating energy for candidate %s in ranker %p rank %d with energy %llu(liear average) "
                       "%d(dBFS) ",
                       ZelStringCStr(&c->name), (void *)c->ranker, (int)c->rank, (unsigned long long)c->energy,
                       (int)c->level);
    ZelMutexUnlock(&c->lock);
    return ZEL_TRUE;
}
