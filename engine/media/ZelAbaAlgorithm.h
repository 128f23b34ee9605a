// ZelAbaAlgorithm: one step of the bandwidth estimator. From the rate
// measured at the receiver, the rate in use, the delay-difference averages
// and the loss event rate it lowers the rate by a delay-proportional
// percentage under congestion, holds it near the congestion threshold, and
// otherwise raises it by probing in small steps or by recovering toward a
// long-term average of the measured rate.
//
// The instance keeps no rate of its own: the caller passes the old rate and
// stores the new one. Each ZelAba has two instances (receiver and sender
// side), used only under its lock; no lock, no memory.
#ifndef ZEL_ABA_ALGORITHM_H
#define ZEL_ABA_ALGORITHM_H

#include "ZelAllocator.h"
#include "ZelTypes.h"

typedef struct ZelAbaAlgorithm
{
    ZelUint32 sampleCount;
    ZelTime lastChangeTime;
    ZelUint8 lastChangeWasIncrease;
    ZelInt64 congestionThreshold;
    ZelInt64 holdThreshold;
    ZelInt64 lowThreshold;
    ZelInt64 avgLongTermBandwidth;
    ZelUint32 probingStep;  // percent
    ZelUint8 mode;          // 1 probing, 0 recovery
    ZelTime lastCallTime;
} ZelAbaAlgorithm;

// Level 0 thresholds, probing; never fails.
ZelAbaAlgorithm *ZelAbaAlgorithmConstruct(ZelAbaAlgorithm *instance, ZelAllocator *allocator);
void ZelAbaAlgorithmDestruct(ZelAbaAlgorithm *instance);
// Forgets the long-term average and the change timing; the thresholds and
// the increase flag stay.
void ZelAbaAlgorithmReset(ZelAbaAlgorithm *instance);
// Level 0, 1 or 2 (any other value is level 1).
void ZelAbaAlgorithmSetThresholds(ZelAbaAlgorithm *instance, ZelUint32 level);
// Computes the new rate into *newRate; true when the caller is to use it,
// false when it keeps its current rate (*newRate may have been written).
// delay is not used by the computation.
ZelBool ZelAbaAlgorithmCalculateBandwidth(ZelAbaAlgorithm *instance, ZelUint32 measuredRate, ZelUint32 oldRate,
                                          const char *name, ZelUint32 *newRate, const char *suffix, ZelTime now,
                                          ZelTime delay, ZelInt64 averageDelayDifference,
                                          ZelInt64 averageArrivalDifference, ZelUint32 lossEventRate);

#endif  // ZEL_ABA_ALGORITHM_H
