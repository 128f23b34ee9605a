// The participant and router stores: their uniqueness rules, the local
// updates of a node's own participants, and the on-join request heaps on the
// virtual clock.
#include "ConfDataStoreTestSupport.h"
#include "ZelRuntimeTestAllocator.h"
#include "ZelTime.h"

namespace
{

// The store functions take these values by pointer, with NULL for one that is not given, so the
// tests need constants that have an address.
const ZelCsConfDataClientType kGuest = ZEL_CS_CONF_DATA_CLIENT_TYPE_GUEST;
const ZelCsConfDataClearance kNoClearance = ZEL_CS_CONF_DATA_CLEARANCE_NONE;
const ZelCsConfDataJob kNoJob = ZEL_CS_CONF_DATA_JOB_NONE;
const ZelUint8 kNo = 0;
const ZelUint8 kYes = 1;

// One participant store over a counting allocator. The result list uses the general allocator, so
// the leak check counts the store's blocks apart from the list's.
class Participants : public ConfModules
{
protected:
    // The base part comes first: the modules have to be running, with invariant checks on, before
    // the store is constructed.
    void SetUp() override
    {
        ConfModules::SetUp();
        ASSERT_NE(ZelCsConfDataParticipantDataConstruct(&store_, allocator_.Get()), nullptr);
        ZelVector_ZelCsConfDataParserParticipantTypeConstructDefault(&result_, ZelAllocatorGetMalloc());
    }
    // The store is cleared and destructed before the outstanding blocks are counted. That check is
    // not fatal, so the modules are shut down even when it fails.
    void TearDown() override
    {
        ZelVector_ZelCsConfDataParserParticipantTypeDestruct(&result_);
        ZelCsConfDataParticipantDataClear(&store_);
        ZelCsConfDataParticipantDataDestruct(&store_);
        EXPECT_EQ(allocator_.Outstanding(), 0);
        ConfModules::TearDown();
    }
    // Without a focus the participant is a direct one, entered with a NULL focusId. Each call that
    // succeeds leaves its item in result_, so a test that counts items clears the list first.
    bool Add(const char *alt, const char *endpoint, const char *uri, const char *focus = nullptr,
             const ZelUint8 *video = &kNo)
    {
        // ConfText needs some text even when there is no focus; the empty string made for that
        // case is not passed on.
        ConfText a(alt), e(endpoint), u(uri), f(focus != nullptr ? focus : "");
        return ZelCsConfDataParticipantDataAddWithResultList(&store_, &a, &u, focus != nullptr ? &f : NULL, NULL, &e,
                                                             NULL, &kGuest, &kNoClearance, &kNoJob, video, &kNo, &kNo,
                                                             &result_);
    }

    ZelRuntimeTestAllocator allocator_;
    ZelCsConfDataParticipantData store_;
    ZelVector_ZelCsConfDataParserParticipantType result_;
};

// The cases run against one store and build on each other. The third reuses e2 from the refused
// second case, so it succeeds only if the refusal left nothing of e2 behind.
TEST_F(Participants, EndpointIdsAndDirectUrisAreUnique)
{
    ASSERT_TRUE(Add("p1", "e1", "sip:1@x"));
    struct Case
    {
        const char *alt, *endpoint, *uri, *focus;
        bool added;
    } cases[] = {
        {"p2", "e1", "sip:2@x", nullptr, false},  // another participant's EndpointId
        {"p2", "e2", "sip:1@x", nullptr, false},  // a direct entry's ParticipantUri
        {"p2", "e2", "sip:1@x", "f", true},       // the same uri learned through a focus
        {"p1", "e1", "sip:1@x", nullptr, true},   // the same participant again replaces it
    };
    for (const Case &c : cases)
    {
        // The first two cases log the same line for p2; without clearing, the second would be
        // satisfied by the record of the first.
        Log().lines.clear();
        // Taken before the call, because a refused participant must leave the size as it was.
        ZelUint32 before = ZelCsConfDataParticipantDataGetSize(&store_);
        EXPECT_EQ(Add(c.alt, c.endpoint, c.uri, c.focus), c.added) << c.alt << " " << c.endpoint;
        if (!c.added)
        {
            EXPECT_TRUE(Log().Has(std::string("ERROR ZelCsConfDataParticipantDataAddWithResultList: Error adding "
                                              "participant: ") +
                                  c.alt + "."))
                << Log().All();
            EXPECT_EQ(ZelCsConfDataParticipantDataGetSize(&store_), before);
        }
    }
    // p1 from the start and p2 from the third case; the fourth replaces p1 and adds nothing to the
    // count.
    EXPECT_EQ(ZelCsConfDataParticipantDataGetSize(&store_), 2u);
    ConfText e1("e1");
    // After the replacement, the index by EndpointId has to lead to the present entry of p1 and
    // not to the one it replaced.
    ZelCsConfDataParticipantEntry *entry = ZelCsConfDataParticipantDataFindByEndpointId(&store_, &e1);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(ZelStringCStr(ZelCsConfDataParticipantEntryGetAltId(entry)), "p1");
}

// Four participants separate the cases: p1 and p3 change, p2 is blocked already and p4 is not
// direct.
TEST_F(Participants, ChangeAllDirectReportsOnlyTheFlagsThatChanged)
{
    ASSERT_TRUE(Add("p1", "e1", "sip:1@x"));
    ASSERT_TRUE(Add("p2", "e2", "sip:2@x", nullptr, &kYes));
    ASSERT_TRUE(Add("p3", "e3", "sip:3@x"));
    ASSERT_TRUE(Add("p4", "e4", "sip:4@x", "f"));  // learned through a focus: untouched
    Result result;
    ZelBool updated = ZEL_FALSE;
    // Only the video flag is given. The two NULL flags leave audio and share as they are in every
    // entry.
    ASSERT_TRUE(ZelCsConfDataParticipantDataChangeAllDirect(&store_, &kYes, NULL, NULL, result.Get(), &updated));
    EXPECT_TRUE(updated);
    ZelVector_ZelCsConfDataParserParticipantType *items;
    ASSERT_TRUE(ZelCsConfDataMessageGetParticipantTable(result.Get(), &items));
    // Fatal because the loop below indexes the list. The two items are p1 and p3.
    ASSERT_EQ(ZelCsConfDataMessageParticipantListGetSize(items), 2u);
    for (ZelUint32 i = 0; i < 2; ++i)
    {
        const ZelCsConfDataParserParticipantType &item = items->begin[i];
        EXPECT_EQ(item.InfoType, (ZelUint32)ZELCSCONFDATAPARSERITEMTYPE_Change);
        // AltId and VideoBlocked only.
        EXPECT_EQ(item.presence, 1u << 6) << ZelStringCStr(&item.AltId);
        EXPECT_EQ(item.VideoBlocked, 1);
        EXPECT_NE(std::string(ZelStringCStr(&item.AltId)), "p2");
    }
    ConfText p4("p4");
    // p4 came through a focus and so keeps the 0 it was added with.
    EXPECT_EQ(ZelCsConfDataParticipantDataFind(&store_, &p4)->videoBlocked, 0);
    // A change of the job alone reports the job alone and keeps the rest.
    ConfText p1("p1");
    const ZelCsConfDataJob lecturer = ZEL_CS_CONF_DATA_JOB_LECTURER;
    // The list still holds the four items of the Add calls; emptied, its first item is the change
    // below.
    ZelVector_ZelCsConfDataParserParticipantTypeClear(&result_);
    ASSERT_TRUE(ZelCsConfDataParticipantDataChangeWithResultList(&store_, &p1, NULL, NULL, ZEL_FALSE, NULL, &lecturer,
                                                                 NULL, NULL, NULL, &result_));
    ASSERT_EQ(ZelCsConfDataMessageParticipantListGetSize(&result_), 1u);
    // Bit 5 is the job and the sole bit set, so VideoBlocked is not reported although the entry
    // has it.
    EXPECT_EQ(result_.begin[0].presence, 1u << 5);
    // The item carries the job as text, while the store entry keeps the enumeration value.
    EXPECT_STREQ(ZelStringCStr(&result_.begin[0].Job), "Lecturer");
    ZelCsConfDataParticipantEntry *entry = ZelCsConfDataParticipantDataFind(&store_, &p1);
    EXPECT_EQ(entry->job, lecturer);
    // Still 1 from the change of all direct participants above, which a change of the job must not
    // undo.
    EXPECT_EQ(entry->videoBlocked, 1);
}

// p1 is known through focus "f", so it is not the local node's to remove, though the other removal
// function can still take it out.
TEST_F(Participants, LocalUpdatesLeaveFocusParticipantsAlone)
{
    ASSERT_TRUE(Add("p1", "e1", "sip:1@x", "f"));
    ConfText p1("p1");
    Result result;
    ZelBool updated = ZEL_FALSE;
    // The call succeeds even though it removes nothing: the request is dropped with a warning and
    // does not count as an error.
    ASSERT_TRUE(ZelCsConfDataParticipantDataUpdate(&store_, ZELCSCONFDATAPARSERITEMTYPE_Remove, &p1, NULL, NULL, NULL,
                                                   NULL, NULL, NULL, NULL, NULL, NULL, result.Get(), &updated));
    EXPECT_FALSE(updated);
    // Quite empty, so not even an empty participant table was added, which would have shown as
    // "Participant:".
    EXPECT_EQ(result.Summary(), "");
    EXPECT_TRUE(Log().Has("WARNING ConfDataParticipantDataRemoveWithResultList: Participant remove request for "
                          "indrect participant: p1."))
        << Log().All();
    // A Notify remove without a focusId is not direct-only.
    ASSERT_TRUE(ZelCsConfDataParticipantDataRemoveWithResultList(&store_, NULL, &p1, ZEL_FALSE, &result_));
    EXPECT_EQ(ZelCsConfDataParticipantDataGetSize(&store_), 0u);
}

// Goes through the whole ZelCsConfData instead of a single store, so the fixture with just the
// modules is enough.
TEST_F(ConfModules, NotifiedParticipantNeedsAllThreeFlags)
{
    ZelCsConfData data;
    ASSERT_NE(ZelCsConfDataConstruct(&data), nullptr);
    // The item is complete but for ShareBlocked.
    std::string doc = ConfDataDoc(
        "<ParticipantTable><Full>false</Full><Updates><Participants><InfoType>Add</InfoType><AltId>p</AltId>"
        "<EndpointId>e</EndpointId><ParticipantUri>u</ParticipantUri><ClientType>Guest</ClientType>"
        "<Clearance>None</Clearance><Job>None</Job><VideoBlocked>false</VideoBlocked><AudioBlocked>false</AudioBlocked>"
        "</Participants></Updates></ParticipantTable>");
    Parsed message(doc);
    ASSERT_NE(message.Get(), nullptr);
    Result result;
    ZelBool updated;
    // An incomplete item does not fail the notification. It is skipped, and the warning names its
    // position in the table, here 0.
    ASSERT_TRUE(ZelCsConfDataRecvdNotify(&data, message.Get(), NULL, NULL, result.Get(), &updated));
    EXPECT_FALSE(updated);
    EXPECT_EQ(ZelCsConfDataParticipantDataGetSize(&data.participant), 0u);
    EXPECT_TRUE(Log().Has("WARNING ConfDataParticipantDataRecvdNotify: Could not add participant 0 to table, skipping."));
    // Done inside the test, while the modules are still initialized.
    ZelCsConfDataDestruct(&data);
}

// Routers -----------------------------------------------------------------------

const ZelCsConfDataParserOnJoinType kDC = ZELCSCONFDATAPARSERONJOINTYPE_DC;
const ZelCsConfDataParserOnJoinType kActive = ZELCSCONFDATAPARSERONJOINTYPE_Active;
const ZelCsConfDataParserOnJoinType kCleared = ZELCSCONFDATAPARSERONJOINTYPE_Cleared;
const ZelInt64 kZero = 0;

// One router store on a virtual clock that starts at 100, so the times at which requests were set
// are exact numbers.
class Routers : public ConfModules
{
protected:
    void SetUp() override
    {
        ConfModules::SetUp();
        // Installed before the first router is added, since a request's set time is worked out
        // from the clock.
        ZelTimeVirtualClockInstall(100);
        ASSERT_NE(ZelCsConfDataRouterDataConstruct(&store_, allocator_.Get()), nullptr);
        ZelVector_ZelCsConfDataParserRouterTypeConstructDefault(&result_, ZelAllocatorGetMalloc());
    }
    void TearDown() override
    {
        ZelVector_ZelCsConfDataParserRouterTypeDestruct(&result_);
        ZelCsConfDataRouterDataClear(&store_);
        ZelCsConfDataRouterDataDestruct(&store_);
        EXPECT_EQ(allocator_.Outstanding(), 0);
        // The clock stays in place until the store is gone, and is taken away before the next
        // test.
        ZelTimeVirtualClockUninstall();
        ConfModules::TearDown();
    }
    // All five requests: video block as given, the others DC.
    bool Add(const char *id, const char *focus, const ZelCsConfDataParserOnJoinType *videoBlock,
             const ZelInt64 *age = &kZero)
    {
        // As with participants, no focus means a NULL focusId, which makes the router the local
        // one.
        ConfText r(id), f(focus != nullptr ? focus : "");
        // The first of the five slots is the video block request, the one that Latest() reads.
        ZelCsConfDataOnJoinRef requests[5] = {{videoBlock, age}, {&kDC, &kZero}, {&kDC, &kZero}, {&kDC, &kZero},
                                              {&kDC, &kZero}};
        return ZelCsConfDataRouterDataAddWithResultList(&store_, &r, focus != nullptr ? &f : NULL, NULL, requests,
                                                        &result_);
    }
    // Gives the top of the video block heap as text: "none" if it is empty, or else the router's
    // id and whether its request is Active. A Cleared request on top reads "not in force".
    std::string Latest()
    {
        ZelCsConfDataRouterEntry *entry = ZelCsConfDataRouterDataGetLatestVideoBlockOnJoin(&store_);
        if (entry == nullptr)
            return "none";
        return std::string(ZelStringCStr(ZelCsConfDataRouterEntryGetRouterId(entry))) +
               (entry->requests[ZEL_CS_CONF_DATA_VIDEO_BLOCK_ON_JOIN].indication == kActive ? " in force" : " not in force");
    }

    ZelRuntimeTestAllocator allocator_;
    ZelCsConfDataRouterData store_;
    ZelVector_ZelCsConfDataParserRouterType result_;
};

// The set times are 100 for R1, 200 for R2 and 50 for R3; the latest time decides, not the order
// of arrival.
TEST_F(Routers, TheRequestSetLastWins)
{
    EXPECT_EQ(Latest(), "none");
    ASSERT_TRUE(Add("R1", "f1", &kActive));  // set at 100
    ZelTimeVirtualClockAdvance(100);
    ASSERT_TRUE(Add("R2", "f2", &kCleared));  // set at 200
    // R2's Cleared request at 200 outranks R1's Active one at 100: the indication plays no part in
    // the order.
    EXPECT_EQ(Latest(), "R2 not in force");
    ZelTimeVirtualClockAdvance(100);
    const ZelInt64 old = 250;  // received at 300, set at 50: behind R1 and R2
    ASSERT_TRUE(Add("R3", "f3", &kActive, &old));
    EXPECT_EQ(Latest(), "R2 not in force");
    ConfText f2("f2"), r2("R2");
    // The focusId is the one R2 came through. With R2 gone, R1 at 100 is ahead of R3 at 50.
    ASSERT_TRUE(ZelCsConfDataRouterDataRemoveWithResultList(&store_, &f2, &r2, &result_));
    EXPECT_EQ(Latest(), "R1 in force");
    // A negative age counts as 0: set when received.
    const ZelInt64 negative = -50;
    // The clock still stands at 300. Taken as it is, an age of -50 would put the request at 350,
    // later than anything set now.
    ASSERT_TRUE(Add("R4", "f4", &kCleared, &negative));
    ConfText r4("R4");
    const ZelCsConfDataOnJoinRequest &request =
        ZelCsConfDataRouterDataFind(&store_, &r4)->requests[ZEL_CS_CONF_DATA_VIDEO_BLOCK_ON_JOIN];
    EXPECT_EQ(request.age, 0);
    EXPECT_EQ(request.setTime, 300);
    EXPECT_EQ(Latest(), "R4 not in force");
    // A change to DC takes the router out of that heap.
    ConfText r1("R1"), f4("f4");
    // Only the first slot is given; the empty ones leave the router's other four requests
    // unchanged.
    ZelCsConfDataOnJoinRef toDc[5] = {{&kDC, NULL}, {}, {}, {}, {}};
    ASSERT_TRUE(ZelCsConfDataRouterDataChangeWithResultList(&store_, &r4, toDc, &f4, &result_));
    EXPECT_EQ(Latest(), "R1 in force");
    // R1 and R3 remain. R4 has left this heap but is still in the store.
    EXPECT_EQ(store_.heaps[ZEL_CS_CONF_DATA_VIDEO_BLOCK_ON_JOIN].size, 2u);
}

// The router without a focus is the local one, and the store holds one of those beside any that
// came through a focus.
TEST_F(Routers, OneLocalRouterAndFocusRules)
{
    ASSERT_TRUE(Add("R1", nullptr, &kDC));
    // With all five requests DC, the router takes a place in none of the heaps.
    for (const ZelCsConfDataRouterHeap &heap : store_.heaps)
        EXPECT_EQ(heap.size, 0u);
    EXPECT_EQ(Latest(), "none");
    // The local place is taken by R1, so another id without a focus is refused.
    EXPECT_FALSE(Add("R2", nullptr, &kActive));
    EXPECT_TRUE(Log().Has("ERROR ZelCsConfDataRouterDataAddWithResultList: Error adding router: R2.")) << Log().All();
    // The same id replaces the local router, and its request, now Active, enters the heap.
    EXPECT_TRUE(Add("R1", nullptr, &kActive));
    EXPECT_TRUE(Log().Has("INFO ZelCsConfDataRouterDataAddWithResultList: Router already exists, replacing: R1."));
    EXPECT_EQ(Latest(), "R1 in force");
    ConfText r1("R1");
    EXPECT_TRUE(ZelCsConfDataRouterDataIsLocal(&store_, ZelCsConfDataRouterDataFind(&store_, &r1)));
    // A router that came through a focus does not compete for the local place.
    ASSERT_TRUE(Add("R3", "f", &kActive));
    ConfText r3("R3");
    // A router known through a focus cannot be removed without naming that focus.
    EXPECT_FALSE(ZelCsConfDataRouterDataRemoveWithResultList(&store_, NULL, &r3, &result_));
    EXPECT_TRUE(Log().Has("WARNING ConfDataRouterDataRemoveWithResultList: Router remove request with NULL focusId: R3."));
    // Clearing needs a focusId as well. Both refusals leave R1 and R3 in place, hence the size of
    // 2 below.
    EXPECT_FALSE(ZelCsConfDataRouterDataClearWithResultList(&store_, NULL, &result_));
    EXPECT_EQ(ZelCsConfDataRouterDataGetSize(&store_), 2u);
}

// Fails the nth allocation of one and the same change, for n = 1, 2 and so on, until the change
// gets through.
TEST_F(Routers, AChangeThatCannotPlaceItsNodeChangesNothing)
{
    // Starts as DC, so R1 has no heap node yet and the change to Active has to allocate one.
    ASSERT_TRUE(Add("R1", nullptr, &kDC));
    ConfText r1("R1");
    // Removes the item left by Add, so the sizes below count what the changes report.
    ZelVector_ZelCsConfDataParserRouterTypeClear(&result_);
    ZelCsConfDataOnJoinRef activate[5] = {{&kActive, NULL}, {}, {}, {}, {}};
    // The same store serves all rounds, which works only because a failed change leaves R1 as it
    // was; each round starts again from DC.
    for (long n = 1;; ++n)
    {
        allocator_.FailAt(n);
        bool changed = ZelCsConfDataRouterDataChangeWithResultList(&store_, &r1, activate, NULL, &result_);
        long calls = allocator_.Calls();
        allocator_.FailAt(0);
        // At least n allocations were tried, so the nth one failed. The request, the heap and the
        // list must all be as before.
        if (calls >= n)
        {
            EXPECT_FALSE(changed) << "allocation " << n;
            EXPECT_EQ(ZelCsConfDataRouterDataFind(&store_, &r1)->requests[0].indication, kDC) << n;
            EXPECT_EQ(Latest(), "none") << n;
            EXPECT_EQ(ZelCsConfDataMessageRouterListGetSize(&result_), 0u) << n;
            EXPECT_TRUE(Log().Has("ERROR ConfDataRouterDataChangeWithResultList: "
                                  "ZelCsConfDataRouterTableUpdateVideoBlockOnJoin failed, VideoBlockOnJoin may be "
                                  "incorrect"));
            continue;
        }
        // The first round without a failure. The single item comes from this round, because the
        // failed ones reported nothing.
        EXPECT_TRUE(changed);
        EXPECT_EQ(Latest(), "R1 in force");
        EXPECT_EQ(ZelCsConfDataMessageRouterListGetSize(&result_), 1u);
        break;
    }
}

TEST_F(Routers, LocalUpdateAddsWithAgeZero)
{
    ConfText r1("R1");
    // A local update passes bare indications without ages. The order is that of the five requests,
    // so the Cleared at the end is AudioOffOnJoin.
    const ZelCsConfDataParserOnJoinType *all[5] = {&kActive, &kDC, &kDC, &kDC, &kCleared};
    Result result;
    ZelBool updated = ZEL_FALSE;
    ASSERT_TRUE(ZelCsConfDataRouterDataUpdate(&store_, ZELCSCONFDATAPARSERITEMTYPE_Add, &r1, all, result.Get(), &updated));
    EXPECT_TRUE(updated);
    EXPECT_EQ(result.Summary(), "Router: Add R1\n");
    EXPECT_EQ(SchemaErrors(result.Xml(), "ZelCsConfDataParser.xsd"), "");
    // Shows that the last indication reached its own element, with the age written as 0 although
    // none was passed.
    EXPECT_NE(result.Xml().find("<AudioOffOnJoin><Indication>Cleared</Indication><Age>0</Age></AudioOffOnJoin>"),
              std::string::npos)
        << result.Xml();
    // The local update also enters the heap, so the new router's request is the latest at once.
    EXPECT_EQ(Latest(), "R1 in force");
}

}  // namespace
