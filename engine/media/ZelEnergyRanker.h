// ZelEnergyRanker: orders audio sources by loudness to find the current
// speakers. Each source is a candidate fed the audio level of every received
// packet's energy element; a candidate keeps a smoothed linear energy and
// enters or climbs the ranked list (at most three ranks) only when it has
// more than one and a half times the energy of each candidate it passes.
//
// The client media session owns the rankers and gives each audio receiver a
// candidate. Receivers update their candidates from their receive threads: a
// candidate's lock is taken before its ranker's; ranking changes other
// candidates' rank, energy and node under the ranker's lock alone.
#ifndef ZEL_ENERGY_RANKER_H
#define ZEL_ENERGY_RANKER_H

#include "ZelAllocator.h"
#include "ZelMutex.h"
#include "ZelString.h"
#include "ZelTypes.h"

struct ZelEnergyRankerCandidate;

typedef struct ZelEnergyRankerNode
{
    struct ZelEnergyRankerNode *prev;  // towards the head (higher rank numbers)
    struct ZelEnergyRankerNode *next;  // towards the tail (rank 1)
    struct ZelEnergyRankerCandidate *candidate;
} ZelEnergyRankerNode;

typedef struct ZelEnergyRanker
{
    ZelMutex lock;
    ZelAllocator *allocator;
    ZelEnergyRankerNode *head;  // the highest rank number
    ZelEnergyRankerNode *tail;  // rank 1, the loudest
    ZelUint32 maxRanks;
} ZelEnergyRanker;

typedef struct ZelEnergyRankerCandidate
{
    ZelAllocator *allocator;
    ZelEnergyRanker *ranker;
    ZelInt32 rank;  // 1 the loudest .. maxRanks; -1 not ranked
    ZelBool rankChangedByRemoval;
    ZelUint64 energy;
    ZelInt8 level;  // dBFS
    ZelTime lastUpdate;
    ZelEnergyRankerNode *node;
    ZelString name;
    ZelMutex lock;
} ZelEnergyRankerCandidate;

// 10^(i/10) rounded, for i = 0..95: the linear energy of level i - 96 dBFS.
ZelUint32 ZelEnergyRankerGetLinearEnergy(ZelUint32 index);

// Empty list, three ranks; null when the lock cannot be made.
ZelEnergyRanker *ZelEnergyRankerConstruct(ZelEnergyRanker *ranker, ZelAllocator *allocator);
// Detaches every ranked candidate (ranker none, rank -1) and frees the list.
void ZelEnergyRankerDestruct(ZelEnergyRanker *ranker);
// Re-ranks one candidate; called by the candidate's update under its lock.
void ZelEnergyRankerUpdateCandidate(ZelEnergyRanker *ranker, ZelEnergyRankerCandidate *candidate);
// Takes the candidate out of the list and promotes those below it; true.
ZelBool ZelEnergyRankerRemoveCandidate(ZelEnergyRanker *ranker, ZelEnergyRankerCandidate *candidate);

// Energy 0, level -96, updated now, not ranked; null when the name or the
// lock cannot be made.
ZelEnergyRankerCandidate *ZelEnergyRankerCandidateConstruct(ZelEnergyRankerCandidate *candidate,
                                                            ZelEnergyRanker *ranker, ZelAllocator *allocator);
// Leaves the ranker's list first.
void ZelEnergyRankerCandidateDestruct(ZelEnergyRankerCandidate *candidate);
// False when the name cannot be stored.
ZelBool ZelEnergyRankerCandidateSetName(ZelEnergyRankerCandidate *candidate, const char *name);
// Smooths in a level (dBFS, 0 down to -127) and re-ranks; *changed tells
// whether the rank changed (or a removal above moved it). Always true.
ZelBool ZelEnergyRankerCandidateUpdate(ZelEnergyRankerCandidate *candidate, ZelInt8 level, ZelBool *changed);

#endif  // ZEL_ENERGY_RANKER_H
