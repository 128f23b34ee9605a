#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ZelClientLog.h"
#include "ZelCoreTestSupport.h"
#include "ZelLog.h"
#include "ZelOs.h"
#include "ZelRemoteParticipant.h"

namespace {

ZelVector_ZelSource *MakeDescriptions(ZelVector_ZelSource *v, std::initializer_list<ZelUint32> ids,
                                      ZelAllocator *allocator)
{
    ZelVector_ZelSourceConstructDefault(v, allocator);
    for (ZelUint32 id : ids)
    {
        ZelSource s;
        ZelSourceConstruct(&s, 0, id, allocator);
        ZelVector_ZelSourcePushBack(v, &s);
        ZelSourceDestruct(&s);
    }
    return v;
}

// Readers copy and drop handles of the participant and its sources while a
// roster thread keeps replacing the source list; every object is freed once
// the list is taken at the end, whichever thread dropped the last reference.
TEST(RemoteParticipantThreaded, HandlesCopiedAndDroppedWhileSourcesChange)
{
    ASSERT_TRUE(ZelOsInitialize());
    ASSERT_TRUE(ZelLogInitialize());
    ASSERT_TRUE(ZelClientLogInitialize());
    {
        zeltest::CountingAllocator alloc;
        ZelVector_ZelSource first, second;
        MakeDescriptions(&first, {1, 2, 3, 4}, alloc.get());
        MakeDescriptions(&second, {3, 4, 5}, alloc.get());
        ZelString name;
        ZelStringConstructCStr(&name, "Bob", alloc.get());
        ZelUri uri;
        ZelUriConstructCStr(&uri, "scxp:bob@example.com", alloc.get());
        ZelRemoteParticipant p{};
        ASSERT_NE(ZelRemoteParticipantCreate(&p, &name, &uri, &first, nullptr, nullptr, alloc.get()), nullptr);

        std::vector<std::thread> threads;
        for (int t = 0; t < 6; t++)
        {
            threads.emplace_back([&] {
                for (int i = 0; i < 300; i++)
                {
                    ZelRemoteParticipant copy;
                    ZelRemoteParticipantConstructCopy(&copy, &p);
                    ZelVector_ZelRemoteSource sources;
                    ZelVector_ZelRemoteSourceConstructDefault(&sources, alloc.get());
                    ZelRemoteParticipantGetRemoteSources(copy.impl, &sources);
                    for (ZelUint32 k = 0; k < ZelVector_ZelRemoteSourceSize(&sources); k++)
                        ZelRemoteSourceGetId(ZelVector_ZelRemoteSourceAt(&sources, k));
                    ZelRemoteParticipantDestruct(&copy);
                    ZelVector_ZelRemoteSourceDestruct(&sources);  // may drop a source's last reference
                }
            });
        }
        threads.emplace_back([&] {
            for (int i = 0; i < 300; i++)
            {
                ZelVector_ZelRemoteSource added, removed, updated;
                ZelVector_ZelRemoteSourceConstructDefault(&added, alloc.get());
                ZelVector_ZelRemoteSourceConstructDefault(&removed, alloc.get());
                ZelVector_ZelRemoteSourceConstructDefault(&updated, alloc.get());
                ZelRemoteParticipantUpdateRemoteSources(p.impl, i % 2 ? &first : &second, &added, &removed,
                                                        &updated);
                ZelVector_ZelRemoteSourceDestruct(&added);
                ZelVector_ZelRemoteSourceDestruct(&removed);
                ZelVector_ZelRemoteSourceDestruct(&updated);
            }
        });
        for (auto &thread : threads)
            thread.join();

        ZelVector_ZelRemoteSource rest;
        ZelVector_ZelRemoteSourceConstructDefault(&rest, alloc.get());
        ASSERT_TRUE(ZelRemoteParticipantTakeRemoteSources(p.impl, &rest));
        EXPECT_EQ(ZelVector_ZelRemoteSourceSize(&rest), 4u);  // the last update (i = 299) gave {1, 2, 3, 4}
        ZelVector_ZelRemoteSourceDestruct(&rest);
        ZelRemoteParticipantDestruct(&p);
        ZelUriDestruct(&uri);
        ZelStringDestruct(&name);
        ZelVector_ZelSourceDestruct(&first);
        ZelVector_ZelSourceDestruct(&second);
        EXPECT_EQ(alloc.outstandingBlocks(), 0);
    }
    ZelLogUninitialize();
    ZelOsUninitialize();
}

}  // namespace
