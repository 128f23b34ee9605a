// The client media session's own parts: construction, the plug-in registry,
// the remote-source map with its secondary identifiers, the decoder cache,
// the rates the statistics window reads and the module start-up. Receivers
// are stand-ins that count their references and decoder releases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZelClient.h"
#include "ZelClientLibraryTest.h"
#include "ZelClientLog.h"
#include "ZelClientMediaSession.h"
#include "ZelClientMediaSessionState.h"
#include "ZelClientStatistics.h"
#include "ZelCoreTestSupport.h"
#include "ZelLog.h"
#include "ZelTime.h"

// A receiver as the session sees it: its source, a name, a count.
struct ZelClientReceiver
{
    ZelSource source;
    std::string name;
    int refs = 1;
    int decoderReleases = 0;
    ZelAllocator *allocator;
};

namespace {
std::vector<ZelClientReceiver *> g_receivers;  // every receiver made, freed or not
int g_freed = 0;
bool g_failCreate = false;
}  // namespace

ZelClientReceiver *ZelClientReceiverCreate(const ZelSource *source, ZelClientMediaSession *, ZelRemoteSource *,
                                           ZelAllocator *allocator)
{
    if (g_failCreate)
        return nullptr;
    auto *r = new ZelClientReceiver();
    ZelSourceConstructCopy(&r->source, source);
    r->name = ZelStringCStr(&source->name);
    r->allocator = allocator;
    g_receivers.push_back(r);
    return r;
}
void ZelClientReceiverAddReference(ZelClientReceiver *receiver) { receiver->refs++; }
ZelBool ZelClientReceiverRemoveReference(ZelClientReceiver *receiver)
{
    if (--receiver->refs > 0)
        return ZEL_FALSE;
    ZelSourceDestruct(&receiver->source);
    g_freed++;
    return ZEL_TRUE;  // the record stays for the test to read
}
const ZelSource *ZelClientReceiverGetSource(const ZelClientReceiver *receiver) { return &receiver->source; }
ZelBool ZelClientReceiverGetName(ZelClientReceiver *receiver, ZelString *name)
{
    return ZelStringAssignCStr(name, receiver->name.c_str()) != nullptr;
}
void ZelClientReceiverReleaseDecoder(ZelClientReceiver *receiver) { receiver->decoderReleases++; }
ZelBool ZelClientReceiverGetStatistics(ZelClientReceiver *receiver, ZelClientReceiverStatistics *statistics)
{
    *statistics = ZelClientReceiverStatistics{};
    statistics->packetsReceived = receiver->source.id;
    return ZEL_TRUE;
}

namespace {

class ClientMediaSessionTest : public zeltest::ClientLibraryTest
{
protected:
    ClientMediaSessionTest()
    {
        g_receivers.clear();
        g_freed = 0;
        g_failCreate = false;
        ZelTimerManagerConstruct(&timers, 8, 1, alloc.get());
        ZelStringConstructCStr(&cname, "scxp:me@example.com", alloc.get());
        ZelStringConstructCStr(&name, "Me", alloc.get());
    }
    ~ClientMediaSessionTest() override
    {
        ZelClientMediaSessionDestruct(&session);
        ZelStringDestruct(&name);
        ZelStringDestruct(&cname);
        ZelTimerManagerDestruct(&timers);
        EXPECT_EQ(alloc.outstandingBlocks(), 0);
        for (ZelClientReceiver *r : g_receivers)
        {
            EXPECT_EQ(r->refs, 0) << "receiver " << r->source.id;
            delete r;
        }
        g_receivers.clear();
    }

    ZelClientMediaSession *Construct(ZelBool useIce = ZEL_FALSE)
    {
        return ZelClientMediaSessionConstructWithSrtp(&session, &cname, &name, useIce, nullptr, &timers, nullptr,
                                                      alloc.get(), this);
    }

    ZelClientReceiver *Register(ZelUint32 id, ZelUint32 type, const char *sourceName, ZelUint32 secondary = 0)
    {
        ZelSource source;
        ZelSourceConstruct(&source, type, id, alloc.get());
        ZelStringAssignCStr(&source.name, sourceName);
        if (secondary != 0)
        {
            source.secondaryId = secondary;
            source.secondaryIdPresent = 1;
        }
        ZelClientReceiver *r = ZelClientMediaSessionRegisterRemoteSource(&session, &source, nullptr);
        ZelSourceDestruct(&source);
        return r;
    }

    std::vector<std::string> Messages(ZelLogLevel level)
    {
        std::vector<std::string> out;
        for (const zeltest::CapturedRecord &r : log.Records())
            if (r.level == level && r.category == g_zelClientLogCategory)
                out.push_back(r.message);
        return out;
    }

    zeltest::CountingAllocator alloc;
    zeltest::CapturingListener log;
    ZelTimerManager timers;
    ZelString cname;
    ZelString name;
    ZelClientMediaSession session{};
};

TEST_F(ClientMediaSessionTest, ConstructsWithTheInitialSettingsAndUndoesEveryFailure)
{
    const long before = alloc.outstandingBlocks();  // the fixture's own
    ASSERT_EQ(Construct(), &session);
    ZelClientMediaSessionState *s = session.state;
    EXPECT_EQ(s->maxSendBandwidth, 100000000u);
    EXPECT_EQ(s->peerBandwidth, 100000000u);
    EXPECT_EQ(s->minSocketBuffer, 65536u);
    EXPECT_EQ(s->qos[4][3], -1);
    EXPECT_EQ(s->slotOfType[3], 3u);
    EXPECT_EQ(s->userData, this);
    EXPECT_NE(std::string(ZelRateShaperSetGetLabel(&s->shaperSet, 0)).find("Video"), std::string::npos);
    EXPECT_NE(std::string(ZelRateShaperSetGetLabel(&s->shaperSet, 2)).find("Data"), std::string::npos);
    EXPECT_EQ(s->shaperConfig[0].maxPackets, 2000u);
    EXPECT_EQ(s->shaperConfig[2].dropThreshold[7], 800u);
    EXPECT_EQ(s->shaperConfig[0].dropThreshold[0], 0xFFFFFFFFu);
    EXPECT_EQ(s->shaperConfig[1].maxPackets, 0u);
    EXPECT_EQ(ZelClientMediaSessionGetAvailableSendBandwidth(&session), 0xFFFFFFFFu);
    EXPECT_EQ(ZelClientMediaSessionGetDecoderThreadPool(&session), nullptr);
    ZelClientMediaSessionDestruct(&session);
    EXPECT_EQ(alloc.outstandingBlocks(), before);

    // Every allocation the construction makes, refused in turn, with ICE
    // and without.
    for (ZelBool useIce : {ZEL_FALSE, ZEL_TRUE})
    {
        long needed = alloc.requests();
        ASSERT_EQ(Construct(useIce), &session);
        EXPECT_EQ(session.state->ice.interfaceFirst, useIce);
        needed = alloc.requests() - needed;
        ZelClientMediaSessionDestruct(&session);
        for (long n = 1; n <= needed; n++)
        {
            alloc.FailRequest(alloc.requests() + n);
            ZelClientMediaSession *made = Construct(useIce);
            alloc.FailRequest(0);
            EXPECT_EQ(made, nullptr) << "refusing request " << n;
            if (made != nullptr)
                ZelClientMediaSessionDestruct(&session);
            EXPECT_EQ(alloc.outstandingBlocks(), before) << "refusing request " << n;
        }
    }
}

TEST_F(ClientMediaSessionTest, RegistryKeepsTheOtherHalfAndLogsMissingEncoders)
{
    ASSERT_EQ(Construct(), &session);
    static ZelEncoderPlugInOps encoderA{}, encoderB{};
    static ZelDecoderPlugInOps decoder{};
    ZelClientPlugInEntry *entry = ZelClientMediaSessionRegisterDecoderPlugIn(&session, "TEST", &decoder, 4);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->encoder, nullptr);
    EXPECT_EQ(ZelClientMediaSessionRegisterEncoderPlugIn(&session, "TEST", &encoderA, 1), entry);
    EXPECT_EQ(ZelClientMediaSessionRegisterEncoderPlugIn(&session, "TEST", &encoderB, 2), entry);
    EXPECT_EQ(entry->decoder, &decoder);
    EXPECT_EQ(entry->decoderData, 4u);
    // Entries keep their address while the registry grows.
    for (const char *mime : {"PCMU", "RED", "SPEEX", "H264-SVC", "X1", "X2"})
        ASSERT_NE(ZelClientMediaSessionRegisterEncoderPlugIn(&session, mime, &encoderA, 0), nullptr);
    EXPECT_EQ(ZelClientMediaSessionFindPlugInEntry(&session, "TEST", ZEL_FALSE), entry);
    EXPECT_EQ(session.state->plugInCount, 7u);

    ZelUint32 data = 0;
    EXPECT_EQ(ZelClientMediaSessionGetEncoderPlugInByMimeType(&session, "TEST", &data), &encoderB);
    EXPECT_EQ(data, 2u);
    log.Clear();
    EXPECT_EQ(ZelClientMediaSessionFindPlugInEntry(&session, "test", ZEL_FALSE), nullptr);  // case counts
    EXPECT_EQ(ZelClientMediaSessionGetEncoderPlugInByMimeType(&session, "test", &data), nullptr);
    ZelClientMediaSessionRegisterDecoderPlugIn(&session, "DECODE-ONLY", &decoder, 0);
    EXPECT_EQ(ZelClientMediaSessionGetEncoderPlugInByMimeType(&session, "DECODE-ONLY", &data), nullptr);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_ERROR),
              (std::vector<std::string>{"No encoder plug-in registered for codec test",
                                        "No encoder plug-in registered for codec DECODE-ONLY"}));
}

TEST_F(ClientMediaSessionTest, RemoteSourcesWithSecondaryIdentifiers)
{
    ASSERT_EQ(Construct(), &session);
    ZelClientReceiver *a = Register(10, 0, "A", 11);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->refs, 1);  // one for the entry, whichever identifier names it

    // Found by either identifier, but only the primary is primary.
    ZelClientReceiver *found = ZelClientMediaSessionFindReceiver(&session, 11);
    EXPECT_EQ(found, a);
    ZelClientReceiverRemoveReference(found);
    ZelBool secondary = ZEL_FALSE;
    EXPECT_EQ(ZelClientMediaSessionFindPrimaryReceiver(&session, 11, &secondary), nullptr);
    EXPECT_TRUE(secondary);
    found = ZelClientMediaSessionFindPrimaryReceiver(&session, 10, &secondary);
    EXPECT_EQ(found, a);
    EXPECT_FALSE(secondary);
    ZelClientReceiverRemoveReference(found);

    log.Clear();
    EXPECT_EQ(Register(10, 0, "dup"), nullptr);
    // A secondary identifier already taken refuses the source and leaves no
    // primary entry behind.
    EXPECT_EQ(Register(20, 0, "B", 10), nullptr);
    EXPECT_EQ(ZelClientMediaSessionFindReceiver(&session, 20), nullptr);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_ERROR), (std::vector<std::string>{"Remote source 10 already registered.",
                                                                      "Remote source 10 already registered."}));
    EXPECT_EQ(g_freed, 2);

    ZelClientReceiverStatistics statistics{};
    EXPECT_TRUE(ZelClientMediaSessionGetReceiverStatistics(&session, 10, &statistics));
    EXPECT_EQ(statistics.packetsReceived, 10u);
    EXPECT_FALSE(ZelClientMediaSessionGetReceiverStatistics(&session, 11, &statistics));

    log.Clear();
    ZelClientMediaSessionUnregisterRemoteSource(&session, 11);  // not by its secondary identifier
    ZelClientMediaSessionUnregisterRemoteSource(&session, 10);
    ZelClientMediaSessionUnregisterRemoteSource(&session, 10);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_INFO), (std::vector<std::string>{"Remote secondary source 11 unregistered.",
                                                                     "Remote source 10 unregistered."}));
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_WARNING),
              (std::vector<std::string>{"Cannot unregister remote source 11. Not found.",
                                        "Cannot unregister remote source 10. Not found."}));
    EXPECT_EQ(a->refs, 0);
    EXPECT_EQ(ZelClientMediaSessionFindReceiver(&session, 11), nullptr);

    g_failCreate = true;
    EXPECT_EQ(Register(30, 1, "C"), nullptr);
    g_failCreate = false;
    // Destruction releases what is still registered.
    ASSERT_NE(Register(40, 1, "D", 41), nullptr);
}

// A hidden source gives up its decoder through the session, found by either
// of its identifiers; the reference taken to reach it is given back.
TEST_F(ClientMediaSessionTest, ReleaseDecoderReachesTheReceiverOfTheSource)
{
    ASSERT_EQ(Construct(), &session);
    ZelClientReceiver *a = Register(10, 0, "A", 11);
    ASSERT_NE(a, nullptr);
    const struct
    {
        ZelUint32 id;
        ZelBool found;
        int releases;
    } cases[] = {{10, ZEL_TRUE, 1}, {11, ZEL_TRUE, 2}, {12, ZEL_FALSE, 2}};
    for (const auto &c : cases)
    {
        EXPECT_EQ(ZelClientMediaSessionReleaseDecoder(&session, c.id), c.found) << c.id;
        EXPECT_EQ(a->decoderReleases, c.releases) << c.id;
        EXPECT_EQ(a->refs, 1) << c.id;
    }
}

TEST_F(ClientMediaSessionTest, DecoderCacheEvictsTheLeastRecentlyUsedVideoDecoder)
{
    ASSERT_EQ(Construct(), &session);
    session.state->decoderCacheSize = 3;
    ZelClientReceiver *v[5] = {};
    for (ZelUint32 i = 1; i <= 4; i++)
        v[i] = Register(i, i == 3 ? 2 : 0, ("V" + std::to_string(i)).c_str());
    ZelClientReceiver *audio = Register(9, 1, "mic");
    ZelClientReceiver *unnamed = Register(7, 0, "");

    struct Step
    {
        ZelClientReceiver *packetFrom;
        ZelClientReceiver *evicted;
        const char *message;
    };
    const Step steps[] = {
        {v[1], nullptr, nullptr},
        {v[2], nullptr, nullptr},
        {audio, nullptr, nullptr},
        {v[3], nullptr, nullptr},
        {v[1], nullptr, nullptr},  // used again: now the most recent
        {v[4], v[2], "Decoder cache size of 3 exceeded. Destroying decoder for V2."},
        {v[2], v[3], "Decoder cache size of 3 exceeded. Destroying decoder for V3."},
        {audio, nullptr, nullptr},
        {unnamed, v[1], "Decoder cache size of 3 exceeded. Destroying decoder for V1."},
        {v[1], v[4], "Decoder cache size of 3 exceeded. Destroying decoder for V4."},
        {v[3], v[2], "Decoder cache size of 3 exceeded. Destroying decoder for V2."},
        {v[4], unnamed, "Decoder cache size of 3 exceeded. Destroying decoder for source."},
    };
    int released[10] = {};
    for (const Step &step : steps)
    {
        log.Clear();
        ZelClientMediaSessionUpdateDecoderLruCache(&session, step.packetFrom);
        if (step.evicted != nullptr)
            released[step.evicted->source.id]++;
        for (ZelClientReceiver *r : g_receivers)
            EXPECT_EQ(r->decoderReleases, released[r->source.id]) << "receiver " << r->source.id;
        std::vector<std::string> expected;
        if (step.message != nullptr)
            expected.push_back(step.message);
        EXPECT_EQ(Messages(ZEL_LOG_LEVEL_INFO), expected);
        EXPECT_LE(session.state->decoderCacheLength, 3u);
    }
    EXPECT_EQ(audio->decoderReleases, 0);

    // Unregistering leaves the cache; the freed place is used without eviction.
    ZelClientMediaSessionUnregisterRemoteSource(&session, 3);
    EXPECT_EQ(session.state->decoderCacheLength, 2u);
    ZelClientMediaSessionUpdateDecoderLruCache(&session, v[2]);
    EXPECT_EQ(v[1]->decoderReleases, 1);
    EXPECT_EQ(v[4]->decoderReleases, 1);
    EXPECT_EQ(session.state->decoderCacheLength, 3u);
    ZelClientMediaSessionUnregisterAllRemoteSources(&session);
    EXPECT_EQ(session.state->decoderCacheLength, 0u);
    EXPECT_EQ(session.state->lruFirst, nullptr);
}

TEST_F(ClientMediaSessionTest, RatesAndFecFormat)
{
    ASSERT_EQ(Construct(), &session);
    ZelClientMediaSessionState *s = session.state;
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelRateShaperSetUpdateRate(&s->shaperSet, 0, 1, 80000, now);
    ZelRateShaperSetUpdateRate(&s->shaperSet, 0, 2, 40000, now);
    EXPECT_GT(ZelClientMediaSessionGetSendBitRate(&session, 0), 0u);
    EXPECT_GT(ZelClientMediaSessionGetShaperRate(&session, 0), 0u);
    EXPECT_EQ(ZelClientMediaSessionGetShaperRate(&session, 2), 0u);
    ZelAbaSetSendRate(&s->aba, 512000);
    EXPECT_EQ(ZelClientMediaSessionGetAvailableSendBandwidth(&session), 512000u);

    ZelMedia fec, other;
    ZelMediaConstructUlpfec(&fec, 100, 90000, alloc.get());
    ZelMediaConstructUlpfec(&other, 101, 90000, alloc.get());
    EXPECT_EQ(ZelClientMediaSessionGetFecMedia(&session, 0), nullptr);
    EXPECT_TRUE(ZelClientMediaSessionSetFecMedia(&session, 0, &fec));
    const ZelMedia *copy = ZelClientMediaSessionGetFecMedia(&session, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->payloadType, 100u);
    EXPECT_TRUE(ZelClientMediaSessionSetFecMedia(&session, 0, &other));
    EXPECT_EQ(ZelClientMediaSessionGetFecMedia(&session, 0), copy);  // assigned over, not replaced
    EXPECT_EQ(copy->payloadType, 101u);
    EXPECT_FALSE(ZelClientMediaSessionSetFecMedia(&session, 5, &fec));
    ZelMediaDestruct(&other);
    ZelMediaDestruct(&fec);
}

ZelBool TakesRetransmission(const ZelMedia *format) { return format->clockRate == 90000; }

// Payload types of the list, with the apt of "rtx" entries as "rtx<pt>:<apt>".
std::vector<std::string> Describe(const ZelVector_ZelMedia *list)
{
    std::vector<std::string> out;
    for (ZelUint32 i = 0; i < ZelVector_ZelMediaSize(list); i++)
    {
        const ZelMedia *m = ZelVector_ZelMediaAt(list, i);
        std::string text = ZelStringCStr(&m->name) + std::to_string(m->payloadType);
        if (m->aptPresent)
            text += ":" + std::to_string(m->apt);
        out.push_back(text);
    }
    return out;
}

TEST_F(ClientMediaSessionTest, RetransmissionFormatsTakeTheLowestFreeDynamicType)
{
    ASSERT_EQ(Construct(), &session);
    static ZelEncoderPlugInOps encoder{};
    encoder.isScalable = TakesRetransmission;
    ZelClientMediaSessionRegisterEncoderPlugIn(&session, "TEST", &encoder, 0);
    ZelClientMediaSessionRegisterEncoderPlugIn(&session, "rtx", &encoder, 0);

    auto add = [&](ZelVector_ZelMedia *list, ZelUint32 pt, const char *name, ZelUint32 clockRate) {
        ZelMedia m;
        ZelMediaConstruct(&m, pt, name, alloc.get());
        m.clockRate = clockRate;
        ZelVector_ZelMediaPushBack(list, &m);
        ZelMediaDestruct(&m);
        return ZelVector_ZelMediaAt(list, ZelVector_ZelMediaSize(list) - 1);
    };
    ZelVector_ZelMedia list;
    ZelVector_ZelMediaConstructDefault(&list, alloc.get());
    add(&list, 96, "TEST", 90000);
    add(&list, 97, "TEST", 8000);   // its encoder refuses
    add(&list, 0, "PCMU", 90000);   // no plug-in
    add(&list, 99, "TEST", 90000)->noRetransmission = 1;
    add(&list, 100, "TEST", 90000);
    ZelMedia rtx;
    ZelMediaConstructRtx(&rtx, 101, 90000, 100, alloc.get());  // 100 is protected already
    ZelVector_ZelMediaPushBack(&list, &rtx);
    ZelMediaDestruct(&rtx);

    EXPECT_TRUE(ZelClientMediaSessionAddRtxFormatsToList(&session, &list));
    const std::vector<std::string> once = {"TEST96",  "TEST97",  "PCMU0",  "TEST99",
                                           "TEST100", "rtx101:100", "rtx98:96"};
    EXPECT_EQ(Describe(&list), once);
    // A second pass finds every protected format protected.
    EXPECT_TRUE(ZelClientMediaSessionAddRtxFormatsToList(&session, &list));
    EXPECT_EQ(Describe(&list), once);
    ZelVector_ZelMediaDestruct(&list);

    // All 32 dynamic types taken (33 formats with the static one): none left.
    ZelVector_ZelMediaConstructDefault(&list, alloc.get());
    add(&list, 34, "TEST", 90000);
    for (ZelUint32 pt = 96; pt <= 127; pt++)
        add(&list, pt, "TEST", pt == 127 ? 90000 : 8000);
    log.Clear();
    EXPECT_TRUE(ZelClientMediaSessionAddRtxFormatsToList(&session, &list));
    EXPECT_EQ(ZelVector_ZelMediaSize(&list), 33u);
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_ERROR),
              (std::vector<std::string>{"No free dynamic payload type for the retransmission of payload type 34",
                                        "No free dynamic payload type for the retransmission of payload type 127"}));
    ZelVector_ZelMediaDestruct(&list);
}

TEST(ClientModuleTest, RestartRegistersTheCategoriesAfresh)
{
    ASSERT_TRUE(ZelOsInitialize());
    ASSERT_TRUE(ZelLogInitialize());
    ASSERT_TRUE(ZelClientInitialize());
    ASSERT_TRUE(ZelClientInitialize());  // counted
    ZelClientUninitialize();
    EXPECT_EQ(ZelLogCategoryFind("ZelClientBitRateDebug"), g_zelClientBitRateDebugLogCategory);
    ZelClientUninitialize();
    ZelLogUninitialize();

    // A new log numbers its categories anew.
    ASSERT_TRUE(ZelLogInitialize());
    ZelLogRegisterCategory("ClientModuleTestFirst", "shifts the indexes");
    ASSERT_TRUE(ZelClientInitialize());
    EXPECT_NE(g_zelClientLogCategory, ZEL_LOG_CATEGORY_INVALID);
    EXPECT_EQ(ZelLogCategoryFind("ZelClient"), g_zelClientLogCategory);
    EXPECT_STREQ(ZelLogCategoryGetDescription(g_zelClientSenderLogCategory),
                 "Codec-independent aspects of media transmission");
    ZelClientUninitialize();
    ZelLogUninitialize();
    ZelOsUninitialize();
}

}  // namespace
