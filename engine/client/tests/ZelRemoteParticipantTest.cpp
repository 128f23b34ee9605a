#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ZelClientLog.h"
#include "ZelCoreTestSupport.h"
#include "ZelLocalParticipant.h"
#include "ZelRemoteParticipant.h"
#include "ZelOs.h"

// The local participant's event (its slot 11), recorded: the sources raise
// it when they go.
struct DestroyedEvent
{
    ZelLocalParticipant *localParticipant;
    ZelRemoteParticipantImpl *participant;
    void *appData;
};
static std::vector<DestroyedEvent> g_destroyed;

static void RecordDestroyed(ZelLocalParticipant *localParticipant, ZelRemoteParticipant *participant, void *appData,
                            void *)
{
    g_destroyed.push_back({localParticipant, participant->impl, appData});
}

namespace {

class RemoteParticipantTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(ZelOsInitialize());
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelClientLogInitialize());
    }
    static void TearDownTestSuite()
    {
        ZelLogUninitialize();
        ZelOsUninitialize();
    }

    RemoteParticipantTest()
    {
        g_destroyed.clear();
        memset(static_cast<void *>(&local), 0, sizeof local);
        local.callbacks.sourceDestroyed = RecordDestroyed;
        local.allocator = alloc.get();
        ZelVector_ZelUriConstructDefault(&local.uris, alloc.get());
        ZelUri own;
        ZelUriConstructCStr(&own, "scxp:me@example.com", alloc.get());
        ZelVector_ZelUriPushBack(&local.uris, &own);
        ZelUriDestruct(&own);
        ZelVector_ZelSourceConstructDefault(&descriptions, alloc.get());
        ZelStringConstructCStr(&name, "Bob", alloc.get());
        log = new zeltest::CapturingListener();
    }
    ~RemoteParticipantTest() override
    {
        delete log;
        ZelStringDestruct(&name);
        ZelVector_ZelSourceDestruct(&descriptions);
        ZelVector_ZelUriDestruct(&local.uris);
        EXPECT_EQ(alloc.outstandingBlocks(), 0);
    }

    void AddDescription(ZelUint32 id, const char *sourceName = "")
    {
        ZelSource s;
        ZelSourceConstruct(&s, 0, id, alloc.get());
        ZelStringAssignCStr(&s.name, sourceName);
        ZelVector_ZelSourcePushBack(&descriptions, &s);
        ZelSourceDestruct(&s);
    }

    ZelRemoteParticipant Make(const char *uriText)
    {
        ZelUri uri;
        ZelUriConstructCStr(&uri, uriText, alloc.get());
        ZelRemoteParticipant p{};
        EXPECT_NE(ZelRemoteParticipantCreate(&p, &name, &uri, &descriptions, nullptr, &local, alloc.get()), nullptr);
        ZelUriDestruct(&uri);
        return p;
    }

    static std::vector<ZelUint32> Ids(const ZelVector_ZelRemoteSource *v)
    {
        std::vector<ZelUint32> ids;
        for (ZelUint32 i = 0; i < ZelVector_ZelRemoteSourceSize(v); i++)
            ids.push_back(ZelRemoteSourceGetId(ZelVector_ZelRemoteSourceAt(v, i)));
        return ids;
    }

    std::vector<std::string> Messages(ZelLogLevel level)
    {
        std::vector<std::string> out;
        for (const auto &r : log->Records())
            if (r.level == level && r.category == g_zelClientLogCategory)
                out.push_back(r.message);
        return out;
    }

    zeltest::OsScope os;
    zeltest::CountingAllocator alloc;
    ZelLocalParticipant local{};
    ZelVector_ZelSource descriptions;
    ZelString name;
    zeltest::CapturingListener *log = nullptr;
};

TEST_F(RemoteParticipantTest, IsLocalOnlyForOneOfTheLocalUris)
{
    struct Case
    {
        const char *uri;
        bool isLocal;
    } cases[] = {{"scxp:me@example.com", true}, {"scxp:bob@example.com", false}};
    for (const Case &c : cases)
    {
        ZelRemoteParticipant p = Make(c.uri);
        EXPECT_EQ(ZelRemoteParticipantIsLocal(&p) != 0, c.isLocal) << c.uri;
        EXPECT_EQ(ZelRemoteParticipantGetSelectionPosition(&p), 24);
        ZelVector_ZelRemoteSource sources;
        ZelVector_ZelRemoteSourceConstructDefault(&sources, alloc.get());
        ASSERT_TRUE(ZelRemoteParticipantGetRemoteSources(p.impl, &sources));
        EXPECT_EQ(ZelVector_ZelRemoteSourceSize(&sources), 0u);
        ZelVector_ZelRemoteSourceDestruct(&sources);
        ZelRemoteParticipantDestruct(&p);
    }
}

// The sources keep their participant alive until its list is emptied; each
// reference change logs the new count, the last one before the destruction.
TEST_F(RemoteParticipantTest, SourcesHoldTheParticipantUntilTheListIsTaken)
{
    AddDescription(11, "cam");
    AddDescription(12, "mic");
    long blocks = alloc.outstandingBlocks();
    ZelRemoteParticipant p = Make("scxp:bob@example.com");
    ZelRemoteParticipantSetAppData(&p, (void *)0x1);

    ZelVector_ZelRemoteSource taken;
    ZelVector_ZelRemoteSourceConstructDefault(&taken, alloc.get());
    ZelRemoteParticipantImpl *impl = p.impl;
    ZelRemoteParticipantDestruct(&p);
    EXPECT_EQ(impl->refCount, 2);  // one per listed source
    ASSERT_TRUE(ZelRemoteParticipantTakeRemoteSources(impl, &taken));
    EXPECT_EQ(Ids(&taken), (std::vector<ZelUint32>{11, 12}));
    EXPECT_EQ(ZelVector_ZelRemoteSourceSize(&impl->sources), 0u);
    ZelRemoteSourceSetAppData(ZelVector_ZelRemoteSourceAt(&taken, 1), (void *)0x12);
    EXPECT_STREQ(ZelRemoteSourceGetName(ZelVector_ZelRemoteSourceAt(&taken, 0)), "cam");
    EXPECT_TRUE(g_destroyed.empty());

    log->Clear();
    ZelVector_ZelRemoteSourceDestruct(&taken);
    ASSERT_EQ(g_destroyed.size(), 2u);  // from the back: 12 first
    EXPECT_EQ(g_destroyed[0].appData, (void *)0x12);
    EXPECT_EQ(g_destroyed[0].localParticipant, &local);
    EXPECT_EQ(alloc.outstandingBlocks(), blocks);  // the participant went with its last source
    std::vector<std::string> debug = Messages(ZEL_LOG_LEVEL_DEBUG);
    std::vector<std::string> info = Messages(ZEL_LOG_LEVEL_INFO);
    EXPECT_EQ(debug, (std::vector<std::string>{"Remote source 12 refs = 0 (-)", "Participant Bob refs = 1 (-)",
                                               "Remote source 11 refs = 0 (-)", "Participant Bob refs = 0 (-)"}));
    EXPECT_EQ(info, (std::vector<std::string>{"Destroying remote source 12", "Destroying remote source 11",
                                              "Destroying remote participant Bob"}));
}

TEST_F(RemoteParticipantTest, UpdateSortsSourcesIntoAddedRemovedAndUpdated)
{
    struct Case
    {
        const char *what;
        std::vector<ZelUint32> before, after;
        std::vector<ZelUint32> added, removed, updated, list;
    } cases[] = {
        {"same ids, new order", {1, 2, 3}, {3, 1, 2}, {}, {}, {3, 1, 2}, {3, 1, 2}},
        {"empty list", {1, 2}, {}, {}, {1, 2}, {}, {}},
        {"mixed", {1, 2, 3}, {4, 2}, {4}, {1, 3}, {2}, {4, 2}},
        {"repeated id", {5}, {5, 5}, {5}, {}, {5}, {5, 5}},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        long blocks = alloc.outstandingBlocks();
        ZelVector_ZelSourceClear(&descriptions);
        for (ZelUint32 id : c.before)
            AddDescription(id);
        ZelRemoteParticipant p = Make("scxp:bob@example.com");
        std::vector<ZelRemoteSourceImpl *> old;
        for (ZelUint32 i = 0; i < ZelVector_ZelRemoteSourceSize(&p.impl->sources); i++)
            old.push_back(ZelVector_ZelRemoteSourceAt(&p.impl->sources, i)->impl);

        ZelVector_ZelSourceClear(&descriptions);
        for (ZelUint32 id : c.after)
            AddDescription(id, "new");
        ZelVector_ZelRemoteSource added, removed, updated;
        ZelVector_ZelRemoteSourceConstructDefault(&added, alloc.get());
        ZelVector_ZelRemoteSourceConstructDefault(&removed, alloc.get());
        ZelVector_ZelRemoteSourceConstructDefault(&updated, alloc.get());
        ASSERT_TRUE(ZelRemoteParticipantUpdateRemoteSources(p.impl, &descriptions, &added, &removed, &updated));
        EXPECT_EQ(Ids(&added), c.added);
        EXPECT_EQ(Ids(&removed), c.removed);
        EXPECT_EQ(Ids(&updated), c.updated);
        EXPECT_EQ(Ids(&p.impl->sources), c.list);
        for (ZelUint32 i = 0; i < ZelVector_ZelRemoteSourceSize(&updated); i++)
        {
            const ZelRemoteSource *s = ZelVector_ZelRemoteSourceAt(&updated, i);
            EXPECT_STREQ(ZelRemoteSourceGetName(s), "new");
            EXPECT_NE(std::find(old.begin(), old.end(), s->impl), old.end());  // the same object, kept
        }
        for (ZelUint32 i = 0; i < ZelVector_ZelRemoteSourceSize(&added); i++)
            EXPECT_EQ(std::find(old.begin(), old.end(), ZelVector_ZelRemoteSourceAt(&added, i)->impl), old.end());

        ZelVector_ZelRemoteSourceDestruct(&added);
        ZelVector_ZelRemoteSourceDestruct(&removed);
        ZelVector_ZelRemoteSourceDestruct(&updated);
        ZelVector_ZelRemoteSource rest;
        ZelVector_ZelRemoteSourceConstructDefault(&rest, alloc.get());
        ZelRemoteParticipantTakeRemoteSources(p.impl, &rest);
        ZelVector_ZelRemoteSourceDestruct(&rest);
        ZelRemoteParticipantDestruct(&p);
        ZelVector_ZelSourceDestruct(&descriptions);
        ZelVector_ZelSourceConstructDefault(&descriptions, alloc.get());
        EXPECT_EQ(alloc.outstandingBlocks(), blocks);
    }
}

// A source that cannot be made or listed is left out with an ERROR line; the
// participant and the rest of its sources are made, and nothing leaks.
TEST_F(RemoteParticipantTest, ASourceThatCannotBeMadeIsSkipped)
{
    AddDescription(1);
    AddDescription(2);
    AddDescription(3);
    ZelUri uri;
    ZelUriConstructCStr(&uri, "scxp:bob@example.com", alloc.get());
    bool skippedOne = false;
    for (long k = 1; k < 40; k++)
    {
        alloc.FailRequest(alloc.requests() + k);
        ZelRemoteParticipant p{};
        if (ZelRemoteParticipantCreate(&p, &name, &uri, &descriptions, nullptr, &local, alloc.get()) != nullptr)
        {
            ZelUint32 count = ZelVector_ZelRemoteSourceSize(&p.impl->sources);
            EXPECT_GE(count, 2u);
            if (count == 2)
            {
                skippedOne = true;
                EXPECT_EQ(Messages(ZEL_LOG_LEVEL_ERROR).size(), 1u);
            }
            ZelVector_ZelRemoteSource rest;
            ZelVector_ZelRemoteSourceConstructDefault(&rest, alloc.get());
            alloc.FailRequest(0);
            ZelRemoteParticipantTakeRemoteSources(p.impl, &rest);
            ZelVector_ZelRemoteSourceDestruct(&rest);
            ZelRemoteParticipantDestruct(&p);
        }
        alloc.FailRequest(0);
        log->Clear();
    }
    ZelUriDestruct(&uri);
    EXPECT_TRUE(skippedOne);
}

static ZelUint32 HashUri(const ZelUri *uri) { return ZelUriHash(uri); }

// The roster map owns one reference per mapped participant.
TEST_F(RemoteParticipantTest, RosterMapHoldsOneReferencePerEntry)
{
    ZelRemoteParticipant p = Make("scxp:bob@example.com");
    ZelUnordered_ZelUri__ZelRemoteParticipant roster;
    ASSERT_NE(ZelUnordered_ZelUri__ZelRemoteParticipantConstruct(&roster, HashUri, 0, alloc.get(), alloc.get()),
              nullptr);
    ZelPair_ZelUri__ZelRemoteParticipant entry;
    ASSERT_NE(ZelPair_ZelUri__ZelRemoteParticipantConstruct(&entry, &p.impl->uri, &p), nullptr);
    ZelBool inserted = ZEL_FALSE;
    ASSERT_NE(ZelUnordered_ZelUri__ZelRemoteParticipantInsert(&roster, &entry, &inserted), nullptr);
    EXPECT_TRUE(inserted);
    ZelPair_ZelUri__ZelRemoteParticipantDestruct(&entry);
    EXPECT_EQ(p.impl->refCount, 2);
    EXPECT_NE(ZelUnordered_ZelUri__ZelRemoteParticipantFind(&roster, &p.impl->uri),
              ZelUnordered_ZelUri__ZelRemoteParticipantEnd(&roster));
    ZelUnordered_ZelUri__ZelRemoteParticipantDestruct(&roster);
    EXPECT_EQ(p.impl->refCount, 1);
    ZelRemoteParticipantDestruct(&p);
}

TEST_F(RemoteParticipantTest, LocalSourceStartsUnlimitedWithoutASender)
{
    ZelLocalSource source{};
    ASSERT_NE(ZelLocalSourceCreate(&source, 0, "Camera", nullptr, &local, alloc.get()), nullptr);
    EXPECT_EQ(source.impl->maxEncodeBitRate, 0xFFFFFFFFu);
    EXPECT_EQ(source.impl->description.id, 0u);
    EXPECT_EQ(source.impl->sender, nullptr);
    ZelClientSenderStatistics statistics;
    EXPECT_FALSE(ZelLocalSourceGetSenderStatistics(&source, &statistics));

    ZelVector_ZelLocalSource list;
    ZelVector_ZelLocalSourceConstructDefault(&list, alloc.get());
    ZelVector_ZelLocalSourcePushBack(&list, &source);
    ZelLocalSourceDestruct(&source);
    log->Clear();
    ZelVector_ZelLocalSourceDestruct(&list);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_DEBUG), (std::vector<std::string>{"Local source 0 refs = 0 (-)"}));
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_INFO), (std::vector<std::string>{"Destroying local source \"Camera\""}));
}

}  // namespace
