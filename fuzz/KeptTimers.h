// For fuzz targets that keep a stack from one input to the next: the stacks
// run on a virtual clock, and after each input up to ten minutes pass, timer
// by timer, so the retransmissions, time-outs and idle clean-ups of whatever
// the input left open run to their end instead of piling up (a longer one
// runs out in the passes of the inputs after it). The clock covers about
// 15 million such passes; past that it stands still and a pass only runs
// what is due.
#ifndef FUZZ_KEPT_TIMERS_H
#define FUZZ_KEPT_TIMERS_H

#include <stdint.h>

#include "ZelTime.h"
#include "ZelTimer.h"

// Installs the virtual clock once; call before building a kept stack.
inline void FuzzUseVirtualClock()
{
    static bool installed = [] {
        ZelTimeVirtualClockInstall(1000000000);
        return true;
    }();
    (void)installed;
}

// Fires slot 0's timers as they fall due over the next ten minutes. Timers
// that keep re-arming (a stack's own) end it at the ten minutes.
inline void FuzzExpireTimers(ZelTimerManager *timers)
{
    const ZelTime pass = (ZelTime)600 * 1000000000;
    const ZelTime start = ZelTimeGetCurrentMonotonicTime();
    if (start > INT64_MAX - 2 * pass)
    {
        ZelTimerManagerExecute(timers, 0);
        return;
    }
    const ZelTime until = start + pass;
    for (;;)
    {
        ZelTime next = ZelTimerManagerExecute(timers, 0);
        ZelTime now = ZelTimeGetCurrentMonotonicTime();
        if (next > until)
            break;
        if (next > now)
            ZelTimeVirtualClockAdvance(next - now);
    }
    ZelTimeVirtualClockAdvance(until - ZelTimeGetCurrentMonotonicTime());
}

#endif  // FUZZ_KEPT_TIMERS_H
