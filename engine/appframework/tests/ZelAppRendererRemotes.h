// Remote participants and sources for the renderer's tests: made with the
// default allocator and destroyed with the test's scope.
#ifndef ZEL_APP_RENDERER_REMOTES_H
#define ZEL_APP_RENDERER_REMOTES_H

#include <gtest/gtest.h>

#include "ZelAllocator.h"
#include "ZelLocalParticipant.h"
#include "ZelRemoteParticipant.h"
#include "ZelSource.h"
#include "ZelString.h"
#include "ZelUri.h"

namespace {

struct Participant
{
    ZelRemoteParticipant handle{};
    Participant(const char *name, const char *uri)
    {
        ZelString n;
        ZelUri u;
        ZelStringConstructCStr(&n, name, ZelAllocatorGetDefault());
        ZelUriConstructCStr(&u, uri, ZelAllocatorGetDefault());
        EXPECT_NE(ZelRemoteParticipantCreate(&handle, &n, &u, nullptr, nullptr, nullptr, ZelAllocatorGetDefault()),
                  nullptr);
        ZelUriDestruct(&u);
        ZelStringDestruct(&n);
    }
    ~Participant() { ZelRemoteParticipantDestruct(&handle); }
};

struct Source
{
    ZelRemoteSource handle{};
    Source(const Participant &owner, ZelUint32 type, ZelUint32 id)
    {
        ZelSource d;
        ZelSourceConstruct(&d, type, id, ZelAllocatorGetDefault());
        EXPECT_NE(ZelRemoteSourceCreate(&handle, &d, &owner.handle, ZelAllocatorGetDefault()), nullptr);
        ZelSourceDestruct(&d);
    }
    ~Source() { ZelRemoteSourceDestruct(&handle); }
};

// The participant joins the call of lp with its source, as the call reports
// them: the participant first, then the source.
inline void JoinCall(ZelLocalParticipant *lp, Participant &p, Source &source)
{
    lp->callbacks.participantAdded(lp, &p.handle, nullptr);
    ZelRemoteParticipantAddRemoteSource(p.handle.impl, &source.handle);
    lp->callbacks.sourceAdded(lp, &p.handle, &source.handle, nullptr);
}

// The participant moves into the selection of lp as its only member, at
// position 0, as the call reports it.
inline void SelectOnly(ZelLocalParticipant *lp, Participant &p)
{
    ZelInt32 from = 24, to = 0;
    lp->callbacks.selectedChanged(lp, &p.handle, &from, &to, 1, 1, nullptr);
}

// The participant leaves the call of lp as the call reports it: each of its
// sources goes, then the participant.
inline void LeaveCall(ZelLocalParticipant *lp, Participant &p)
{
    ZelVector_ZelRemoteSource taken;
    ZelVector_ZelRemoteSourceConstructDefault(&taken, ZelAllocatorGetDefault());
    ZelRemoteParticipantTakeRemoteSources(p.handle.impl, &taken);
    for (ZelUint32 i = 0; i < ZelVector_ZelRemoteSourceSize(&taken); ++i)
        lp->callbacks.sourceRemoved(lp, &p.handle, ZelVector_ZelRemoteSourceAt(&taken, i), nullptr);
    ZelVector_ZelRemoteSourceDestruct(&taken);
    lp->callbacks.participantRemoved(lp, &p.handle, nullptr);
}

}  // namespace

#endif  // ZEL_APP_RENDERER_REMOTES_H
