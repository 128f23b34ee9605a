// Remote participants and sources for the renderer's tests: made with the
// default allocator and destroyed with the test's scope.
#ifndef ZEL_APP_RENDERER_REMOTES_H
#define ZEL_APP_RENDERER_REMOTES_H

#include <gtest/gtest.h>

#include "ZelAllocator.h"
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

}  // namespace

#endif  // ZEL_APP_RENDERER_REMOTES_H
