// A membership stack kept from one input to the next, with the tunnel pair
// its remote entities ride on: constructing and destroying a stack (its pools
// and its remote-deleting thread) costs far more than an input, and its
// remote entities, deleted on that thread, must not outlive the pair. Before
// each input the random source goes back to where it stood once the stack
// was built from the fixed seed, and, when no dialog is left, the dialog
// numbering to 1, so the input's memberships and members get the numbers
// and tags a freshly built stack would give them. The stacks run on a
// virtual clock: after each input an hour passes and the timers fire, so the
// transactions and remote entities an input left behind expire with it
// instead of piling up from one input to the next, and the remote entities
// they released are deleted before the input ends: libFuzzer takes memory
// freed after an input for a possible leak and scans the whole heap for it.
#ifndef CMCP_KEPT_STACK_H
#define CMCP_KEPT_STACK_H

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "../KeptTimers.h"
#include "ZelCmcpSignalingStack.h"
#include "ZelRand48.h"
#include "ZelTimer.h"
#include "ZelUri.h"

class CmcpKeptStack
{
public:
    CmcpKeptStack(ZelTimerManager *timers, ZelUint32 seed, const char *uri)
        : timers_(timers), seed_(seed), uri_(uri)
    {
        Build();
        All().push_back(this);
    }
    CmcpKeptStack(const CmcpKeptStack &) = delete;
    CmcpKeptStack &operator=(const CmcpKeptStack &) = delete;

    ZelCmcpSignalingStack *Begin()
    {
        random_.state = afterBuild_;
        if (ZelCmcpSignalingStackDialogCount(&stack_) == 0)
            stack_.nextDialogId = 1;
        return &stack_;
    }

    // Every kept stack (they are never destroyed).
    static std::vector<CmcpKeptStack *> &All()
    {
        static std::vector<CmcpKeptStack *> *all = new std::vector<CmcpKeptStack *>;
        return *all;
    }

    // After an input and its timers: returns once the remote entities the
    // stack released are deleted. A stack that still holds a dialog (a
    // subscriber the input opened that nothing ends) is replaced by a
    // fresh one, so that dialogs do not pile up from input to input.
    void Settle()
    {
        ZelProtocolStackWaitForReleases(&stack_.protocolStack);
        if (ZelCmcpSignalingStackDialogCount(&stack_) != 0)
        {
            ZelCmcpSignalingStackDestruct(&stack_);
            Build();
        }
    }

private:
    void Build()
    {
        ZelAllocator *a = ZelAllocatorGetDefault();
        ZelRand48SourceConstruct(&random_, seed_, 0x330E);
        if (ZelCmcpSignalingStackConstruct(&stack_, timers_, a) == nullptr)
            std::abort();
        ZelCmcpSignalingStackSetRandomSource(&stack_, (ZelRandomSource *)&random_);
        ZelUri u;
        ZelUriConstructCStr(&u, uri_, a);
        if (!ZelCmcpSignalingStackAddListener(&stack_, &u) || !ZelCmcpSignalingStackStart(&stack_))
            std::abort();
        ZelUriDestruct(&u);
        afterBuild_ = random_.state;
    }

    ZelTimerManager *timers_;
    ZelUint32 seed_;
    const char *uri_;
    ZelCmcpSignalingStack stack_;
    ZelRand48Source random_;
    ZelRand48 afterBuild_;
};

// One timer manager for the kept stacks, on the virtual clock; never
// destroyed.
inline ZelTimerManager *CmcpKeptTimers()
{
    static ZelTimerManager *timers = [] {
        FuzzUseVirtualClock();
        static ZelTimerManager t;
        if (ZelTimerManagerConstruct(&t, 16, 1, ZelAllocatorGetDefault()) == nullptr)
            std::abort();
        return &t;
    }();
    return timers;
}

// Runs out what an input left open (KeptTimers.h) and settles the kept
// stacks.
inline void CmcpKeptExpire()
{
    FuzzExpireTimers(CmcpKeptTimers());
    for (CmcpKeptStack *kept : CmcpKeptStack::All())
        kept->Settle();
}

#endif  // CMCP_KEPT_STACK_H
