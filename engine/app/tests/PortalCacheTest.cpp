// The portal data cache through the engine: host requests as private IN
// event 201100, answers as OUT event 201000, pages and summaries through the
// private requests, search pages from the test's directory.
#include "LogicEventThreadHold.h"
#include "PortalCacheTestSupport.h"
#include "ZelClientUtils.h"

namespace portalcache {
namespace {

using PortalCache = PortalCacheTest;

// Display names reach the log only in their log-safe form.
std::string LogForm(const char *name)
{
    // The test must run its expected name through the same conversion the engine uses, otherwise
    // the string it counts would differ from the logged one. The returned std::string is a copy,
    // so the local buffer may go out of scope.
    char buffer[128];
    ZelClientUtilsGetUnreadableCharInCharOut(name, buffer, sizeof(buffer), ZelAllocatorGetDefault());
    return buffer;
}

// A search page holds 32 entries, so 75 entities need pages at 0, 32 and 64. The third request
// still asks for 32 although 75 - 64 = 11 are left, and the directory's reply is what cuts the
// count down to 11.
TEST_F(PortalCache, SeventyFiveEntitiesArriveInThreePages)
{
    LogRecorder log;
    Send(StartRecord(7, PORTAL_CACHE_ALL_CONTACTS));
    const auto first = dir_.Request(0);
    EXPECT_EQ(PORTAL_CACHE_SEARCH_ALL_CONTACTS, first.type);
    EXPECT_EQ(1u, first.requestId);
    EXPECT_EQ(0u, first.paged);
    EXPECT_EQ("user1", dir_.LastUser());
    EXPECT_EQ("SarvoClientPortalCacheThread", dir_.LastThread());
    dir_.Answer(0, 75);
    dir_.Answer(1, 75);
    dir_.Answer(2, 75);
    // Answer returns as soon as the cache's queue has taken the reply, which says nothing about
    // its being processed. The barrier's own answer comes after the third page's, so the requests
    // and answers read below are complete.
    Barrier();
    const auto requests = dir_.Requests();
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ(0u, requests[0].start);
    EXPECT_EQ(32u, requests[1].start);
    EXPECT_EQ(64u, requests[2].start);
    EXPECT_EQ(32u, requests[2].count);
    const auto answers = Answers();
    // Three answers belong to the sync, one for each page, and the fourth is the barrier's.
    ASSERT_EQ(4u, answers.size());
    // type, AppReqId, result, cache id, Max, PortalRec, CacheRec, first, last
    const ZelUint32 expected[3][9] = {{1, 7, 1, 0, 100, 75, 32, 0, 31},
                                      {1, 7, 1, 0, 100, 75, 64, 0, 63},
                                      {2, 7, 0, 1, 100, 75, 75, 0, 74}};
    // Each answer is nine 32-bit words, 36 bytes. The completion answer carries the cache id
    // before the result, so its words 2 and 3 read 0, 1 where the two start answers read 1, 0. The
    // last two words give the window's first and last record index.
    for (size_t a = 0; a < 3; ++a) {
        ASSERT_EQ(36u, answers[a].block.size());
        for (size_t w = 0; w < 9; ++w) EXPECT_EQ(expected[a][w], answers[a].W(w)) << a << " word " << w;
    }
    const auto summary = Summary(PORTAL_CACHE_ALL_CONTACTS);
    EXPECT_EQ(1u, summary.result);
    EXPECT_EQ(3u, summary.state);
    EXPECT_EQ(75u, summary.cacheRec);
    EXPECT_EQ(74u, summary.lastIndex);
    EXPECT_STREQ("", summary.searchText);
    EXPECT_EQ(3u, log.Count("PortalDataCache - All Contacts Soap Resp Dump Start"));
    EXPECT_EQ(1u, log.Count("Total = 75, Start = 64, NumEntries = 11, result = 1000"));
    EXPECT_EQ(1u, log.Count("Search all entries for Cache ID = 0, Start = 64, NumEntries = 32"));
    EXPECT_EQ(1u, log.Count("Cache ID = 0, Max = 100, CacheRec = 75, PortalRec = 75, AppReqId = 7"));
    EXPECT_EQ(1u, log.Count("Rec Index = 74, Entity = ***, Name = " + LogForm("Name 74")));
}

TEST_F(PortalCache, TwoHundredFiftyStopAtOneHundredThenShiftBothWays)
{
    LogRecorder log;
    Sync(PORTAL_CACHE_ALL_CONTACTS, 250);
    // The window holds 100 records, so the sync ends after pages at 0, 32, 64 and 96 although the
    // portal reports 250. Shift requests further down therefore begin at directory index 4.
    ASSERT_EQ(4u, dir_.Requests().size());
    auto summary = Summary(PORTAL_CACHE_ALL_CONTACTS);
    EXPECT_EQ(3u, summary.state);
    EXPECT_EQ(100u, summary.cacheRec);
    EXPECT_EQ(250u, summary.portalRec);

    // A page of 80 from 0 on the unshifted window: 50 entries, 0 to 49.
    const size_t before = Answers().size();
    Send(RetrieveRecord(PORTAL_CACHE_ALL_CONTACTS, 21, 0, 80));
    const Answer retrieved = WaitAnswer(before);
    // The block has the size of the whole answer structure however few entries are filled in.
    // Eleven header words come first, which is why Answer::Entry reads from byte 44.
    ASSERT_EQ(sizeof(PortalDataCacheRetrieveAnswer), retrieved.block.size());
    const ZelUint32 head[] = {3, 21, 0, 0, 50, 0, 1, 3, 100, 250, 100};
    for (size_t w = 0; w < 11; ++w) EXPECT_EQ(head[w], retrieved.W(w)) << w;
    for (ZelUint32 i = 0; i < 50; ++i) EXPECT_EQ(i, retrieved.Entry(i));
    // The private request gives the same page as the event did, and the same limit of 50 entries
    // applies to the 80 asked for.
    auto page = Page(PORTAL_CACHE_ALL_CONTACTS, 0, 80);
    EXPECT_EQ(50u, page->count);
    EXPECT_EQ(1u, page->result);
    EXPECT_EQ(49u, page->entries[49].recordIndex);
    EXPECT_STREQ("member-49", page->entries[49].entity.entityID);

    // Forward 40: pages of 32 and 8 at 100 and 132.
    Send(Record({PORTAL_CACHE_REQ_SHIFT, 30, PORTAL_CACHE_ALL_CONTACTS, 1, 40}, 20));
    // Requests 0 to 3 were used up by the sync. The window ends at 99, so the shift fetches from
    // 100: 32 records to 131, then the remaining 8 from 132.
    EXPECT_EQ(100u, dir_.Request(4).start);
    EXPECT_EQ(32u, dir_.Request(4).count);
    dir_.Answer(4, 250);
    EXPECT_EQ(132u, dir_.Request(5).start);
    EXPECT_EQ(8u, dir_.Request(5).count);
    dir_.Answer(5, 250);
    Answer shifted = WaitAnswer(before + 1);
    // The window keeps its 100 records and moves as a whole: words 7 and 8 go from 0 and 99 to 40
    // and 139.
    const ZelUint32 forward[] = {8, 30, 0, 1, 100, 250, 100, 40, 139};
    for (size_t w = 0; w < 9; ++w) EXPECT_EQ(forward[w], shifted.W(w)) << w;
    // The start and end indexes in the dump are positions among the 100 slots and not record
    // numbers. Record 40 is in slot 40 and record 139 in slot 39 (139 - 100), so an end below the
    // start is normal after a shift.
    EXPECT_EQ(1u, log.Count("S-Index = 40, E-index = 39, SyncStatus = 2, AppResp = 0, Other Activity = 0"));
    page = Page(PORTAL_CACHE_ALL_CONTACTS, 130, 50);
    // Fifty were asked for from 130, but the window ends at 139, which leaves ten.
    EXPECT_EQ(10u, page->count);
    EXPECT_EQ(139u, page->entries[9].recordIndex);

    // Backward 32 from 40: one page at 8.
    Send(Record({PORTAL_CACHE_REQ_SHIFT, 31, PORTAL_CACHE_ALL_CONTACTS, 2, 32}, 20));
    EXPECT_EQ(8u, dir_.Request(6).start);
    EXPECT_EQ(32u, dir_.Request(6).count);
    dir_.Answer(6, 250);
    shifted = WaitAnswer(before + 2);
    const ZelUint32 backward[] = {8, 31, 0, 1, 100, 250, 100, 8, 107};
    for (size_t w = 0; w < 9; ++w) EXPECT_EQ(backward[w], shifted.W(w)) << w;
    page = Page(PORTAL_CACHE_ALL_CONTACTS, 0, 50);
    EXPECT_EQ(8u, page->start) << "a start below the window begins at its first entry";
    EXPECT_EQ(50u, page->count);
    for (ZelUint32 i = 0; i < 50; ++i) ASSERT_EQ(8 + i, page->entries[i].recordIndex);
    page = Page(PORTAL_CACHE_ALL_CONTACTS, 108, 50);
    EXPECT_EQ(0u, page->count) << "a start beyond the window";
}

TEST_F(PortalCache, PageFiltersSkipMyContactsDisabledAndMyRooms)
{
    LogRecorder log;
    // The directory gives entity i the owner "owner-" plus i % 4, so this identity owns records 1,
    // 5, 9 and so on. The same id is added to cache 3 as the user's own entry.
    Directory::SetSelf("owner-1");
    Send(StartRecord(0, PORTAL_CACHE_ENTITY_IDS));
    EXPECT_EQ(PORTAL_CACHE_SEARCH_ENTITY_IDS, dir_.Request(0).type);
    dir_.Answer(0, 40);
    EXPECT_EQ(32u, dir_.Request(1).start);
    dir_.Answer(1, 40);
    Barrier();
    // Dumped by the add of the user's own entity ID and after the page.
    EXPECT_EQ(2u, log.Count("Cache ID = 3, CacheRec = 41, PortalRec = 41, SyncStatus = 2"))
        << "40 contacts and the user's own entity ID";
    EXPECT_EQ(2u, log.Count("Rec Index = 40, Entity Id = ***"));
    EXPECT_TRUE(Answers().size() == 1u) << "cache 3 answers nothing but the barrier";

    Sync(PORTAL_CACHE_ALL_CONTACTS, 250);
    struct Case
    {
        ZelUint8 disabled, contacts, rooms;
        std::vector<ZelUint32> firstIndexes;
        ZelUint32 count;
    };
    // Cache 3 holds member-0 to member-39, entities with index % 10 == 3 are disabled, and those
    // with index % 4 == 1 are the user's own. With all three filters, 60 records from 40 to 99
    // remain; 15 are own, 6 are disabled and 3 of these (53, 73, 93) are both, so 60 - 18 = 42
    // come back.
    const Case cases[] = {
        {0, 1, 0, {40, 41, 42, 43}, 50},
        {1, 0, 0, {0, 1, 2, 4}, 50},
        {0, 0, 1, {0, 2, 3, 4}, 50},
        {1, 1, 1, {40, 42, 44, 46}, 42},  // the window ends first
    };
    for (const Case &c : cases) {
        auto page = Page(PORTAL_CACHE_ALL_CONTACTS, 0, 50, c.disabled, c.contacts, c.rooms);
        ASSERT_EQ(c.count, page->count);
        for (size_t i = 0; i < c.firstIndexes.size(); ++i)
            EXPECT_EQ(c.firstIndexes[i], page->entries[i].recordIndex) << i;
        // The first four indexes pin where each page begins; this loop then checks every returned
        // entry against the filters that were on.
        for (ZelUint32 i = 0; i < page->count; ++i) {
            const auto &entity = page->entries[i].entity;
            if (c.contacts) { EXPECT_EQ(0, entity.inMyContacts); }
            if (c.disabled) { EXPECT_EQ(1, entity.canJoinMeeting); }
            if (c.rooms) { EXPECT_STRNE("owner-1", entity.ownerID); }
        }
    }
    // The directory sends every entity with inMyContacts at 0, so a 1 here was set by the cache.
    // It follows the entity ID list of cache 3: member-0 is in it and member-40 is not.
    EXPECT_EQ(1, Page(PORTAL_CACHE_ALL_CONTACTS, 0, 1)->entries[0].entity.inMyContacts);
    EXPECT_EQ(0, Page(PORTAL_CACHE_ALL_CONTACTS, 40, 1)->entries[0].entity.inMyContacts);
    // Record 3 is passed over on each page from 0 that excludes disabled entities, so the line may
    // appear more than once.
    EXPECT_LE(1u, log.Count("Skipping user " + LogForm("Name 3") + " from all contacts as it is disabled."));
    // Filters run out at the window's end: fewer than asked come back.
    auto tail = Page(PORTAL_CACHE_ALL_CONTACTS, 90, 50, 1, 0, 0);
    // Records 90 to 99 are ten, and 93 is disabled.
    EXPECT_EQ(9u, tail->count);
    EXPECT_EQ(99u, tail->entries[8].recordIndex);

    Directory::SetSelf("");
    auto page = Page(PORTAL_CACHE_ALL_CONTACTS, 0, 10, 0, 0, 1);
    EXPECT_EQ(10u, page->count) << "without an own entity ID the my-rooms filter is off";
    EXPECT_EQ(1u, log.Count("Invalid entityID - excluding my rooms from search result retrieve will not work."));
}

TEST_F(PortalCache, EntityIdListAddDeleteKeepTheCounts)
{
    LogRecorder log;
    Directory::SetSelf("self-1");
    Send(StartRecord(0, PORTAL_CACHE_ENTITY_IDS));
    dir_.Answer(0, 5);
    Barrier();
    EXPECT_EQ(2u, log.Count("Cache ID = 3, CacheRec = 6, PortalRec = 6, SyncStatus = 2"));
    // The expected count starts from 6, the five members and the user's own id. Adding an id that
    // is already there and deleting one that is not both leave the count alone: 7, 7, 6, 6, 5.
    struct Step
    {
        ZelUint32 action;
        const char *id;
        ZelUint32 count;
    };
    const Step steps[] = {{1, "new-1", 7}, {1, "new-1", 7}, {2, "member-2", 6}, {2, "absent", 6}, {2, "new-1", 5}};
    for (const Step &step : steps) {
        const std::string line = "Cache ID = 3, CacheRec = " + std::to_string(step.count) +
                                 ", PortalRec = " + std::to_string(step.count) + ", SyncStatus = 2";
        // Several steps end on the same count and so log the same line; the check is that this
        // step adds one more. Even a step that changes nothing writes its dump, which is why the
        // increase is expected each time.
        const size_t seen = log.Count(line);
        Send(ManageRecord(step.action, step.id));
        Barrier();
        EXPECT_EQ(seen + 1, log.Count(line)) << step.action << " " << step.id;
    }
    // The manage request is accepted for cache 3 alone, so an add to cache 2 is logged and
    // dropped, as is action 7, which is neither add (1) nor delete (2).
    Send(ManageRecord(1, "x", 2));
    Send(ManageRecord(7, "x"));
    Barrier();
    EXPECT_EQ(1u, log.Count("Received manage cache event for unexpected cache id = 2"));
    EXPECT_EQ(1u, log.Count("Received manage cache event with unknown action type = 7"));

    // A failed sync keeps what arrived and still adds the user.
    Send(StartRecord(0, PORTAL_CACHE_ENTITY_IDS));
    // Directory index 0 was the first start's search, so the restart's pages are 1 and 2. The
    // failed second page brings no entities but does report the total: 32 stored plus the user
    // make 33 cached, and 70 plus the user make 71 on the portal side.
    dir_.Answer(1, 70);
    dir_.Answer(2, 70, 1003);
    Barrier();
    EXPECT_EQ(1u, log.Count("Cache ID = 3, CacheRec = 33, PortalRec = 71, SyncStatus = 3"));
}

TEST_F(PortalCache, StalePagesChangeNothing)
{
    LogRecorder log;
    Send(StartRecord(1, PORTAL_CACHE_ALL_CONTACTS, "alpha"));
    EXPECT_STREQ("alpha", dir_.Request(0).searchText);
    Send(StartRecord(2, PORTAL_CACHE_ALL_CONTACTS, "beta"));
    EXPECT_EQ(2u, dir_.Request(1).requestId);
    // The reply carries request id 1, copied from the search it answers, while the cache now waits
    // for id 2. A page is matched by that id, so a late one for an earlier text can't mix into the
    // new list.
    dir_.Answer(0, 75);  // for "alpha"
    Barrier();
    EXPECT_EQ(1u, log.Count("Unexpected search response received for cacheId 0 - request id missmatch"));
    auto summary = Summary(PORTAL_CACHE_ALL_CONTACTS);
    EXPECT_EQ(0u, summary.cacheRec);
    EXPECT_STREQ("beta", summary.searchText);
    EXPECT_EQ(2u, summary.state);

    // The page of "beta" arrives after a clear.
    Send(Record({PORTAL_CACHE_REQ_CLEAR, PORTAL_CACHE_ALL_CONTACTS}, 8));
    Barrier();  // the clear is in before the page
    // Clearing must also retire the outstanding request id. Otherwise this page of "beta" would be
    // stored in the emptied cache and the next page asked for.
    dir_.Answer(1, 75);
    Barrier();
    EXPECT_EQ(2u, log.Count("Unexpected search response received for cacheId 0 - request id missmatch"));
    summary = Summary(PORTAL_CACHE_ALL_CONTACTS);
    EXPECT_EQ(0u, summary.cacheRec);
    EXPECT_EQ(1u, summary.state);
    EXPECT_STREQ("", summary.searchText);
    EXPECT_EQ(2u, dir_.Requests().size());
    const auto answers = Answers();
    // The order is barrier, clear, barrier, barrier, so the clear's answer is at index 1. It is
    // three words long: type 6, cache id, result.
    ASSERT_EQ(4u, answers.size()) << "the clear, three barriers";
    EXPECT_EQ(6u, answers[1].W(0));
    EXPECT_EQ(1u, answers[1].W(2));
    EXPECT_EQ(12u, answers[1].block.size());
}

TEST_F(PortalCache, PauseHoldsTheNextPageUntilResume)
{
    Send(StartRecord(1, PORTAL_CACHE_MY_CONTACTS));
    EXPECT_EQ(PORTAL_CACHE_SEARCH_MY_CONTACTS, dir_.Request(0).type);
    dir_.Answer(0, 250);
    // Waiting for the second search shows that the first page has been handled and its start
    // answer sent. That makes the pause answer index 1 below.
    dir_.Request(1);  // outstanding
    Send(Record({PORTAL_CACHE_REQ_PAUSE, PORTAL_CACHE_MY_CONTACTS, 40}, 12));
    Answer paused = WaitAnswer(1);
    EXPECT_EQ(16u, paused.block.size());
    EXPECT_EQ(10u, paused.W(0));
    EXPECT_EQ(1u, paused.W(2));
    EXPECT_EQ(40u, paused.W(3));
    dir_.Answer(1, 250);
    Barrier();
    EXPECT_EQ(2u, dir_.Requests().size()) << "no page asked for while paused";
    auto page = Page(PORTAL_CACHE_MY_CONTACTS, 0, 50);
    EXPECT_EQ(64u, page->cacheRec) << "the outstanding page is stored";
    EXPECT_EQ(5u, page->syncState);
    // The page request reports the paused state as 5, but the summary doesn't pass that value on.
    // A caller that must tell paused from idle has to look at the page's syncState.
    EXPECT_EQ(1u, Summary(PORTAL_CACHE_MY_CONTACTS).state) << "a paused cache sums up as state 1";

    Send(Record({PORTAL_CACHE_REQ_RESUME, PORTAL_CACHE_MY_CONTACTS, 41}, 12));
    // Resuming continues after the 64 records already stored and does not begin again at 0. Two
    // more pages, at 64 and 96, fill the window of 100.
    EXPECT_EQ(64u, dir_.Request(2).start);
    dir_.Answer(2, 250);
    dir_.Answer(3, 250);
    Barrier();
    EXPECT_EQ(3u, Summary(PORTAL_CACHE_MY_CONTACTS).state);

    // The pause and resume tables' refusals.
    struct Case
    {
        ZelUint32 type, id, result;
    };
    // The order of the rows matters. Pausing the completed cache is answered 1 but doesn't leave
    // it paused, so the later resume of the same cache is answered 2.
    const Case cases[] = {{PORTAL_CACHE_REQ_PAUSE, PORTAL_CACHE_MY_CONTACTS, 1},  // complete
                          {PORTAL_CACHE_REQ_PAUSE, PORTAL_CACHE_MY_ROOMS, 2},     // never started
                          {PORTAL_CACHE_REQ_PAUSE, 3, 2},
                          {PORTAL_CACHE_REQ_RESUME, PORTAL_CACHE_MY_CONTACTS, 2},
                          {PORTAL_CACHE_REQ_RESUME, 5, 2}};
    for (const Case &c : cases) {
        const size_t at = Answers().size();
        Send(Record({c.type, c.id, 77}, 12));
        const Answer answer = WaitAnswer(at);
        EXPECT_EQ(c.type, answer.W(0));
        EXPECT_EQ(c.id, answer.W(1));
        EXPECT_EQ(c.result, answer.W(2)) << c.type << " " << c.id;
        EXPECT_EQ(77u, answer.W(3));
    }
}

TEST_F(PortalCache, ShiftsRefreshesAndTheirTakeOvers)
{
    Sync(PORTAL_CACHE_ALL_CONTACTS, 250);
    Sync(PORTAL_CACHE_MY_ROOMS, 20);
    EXPECT_EQ(1u, dir_.Request(4).paged);
    EXPECT_EQ(PORTAL_CACHE_SEARCH_MY_ROOMS, dir_.Request(4).type);
    size_t next = dir_.Requests().size();
    struct Refusal
    {
        std::vector<unsigned char> record;
        ZelUint32 type, id, result;
    };
    const Refusal refusals[] = {
        {Record({PORTAL_CACHE_REQ_SHIFT, 5, PORTAL_CACHE_MY_ROOMS, 1, 10}, 20), 8, 2, 3},
        {Record({PORTAL_CACHE_REQ_RANGE_REFRESH, 5, PORTAL_CACHE_MY_ROOMS, 0, 5}, 20), 5, 2, 3},
        {Record({PORTAL_CACHE_REQ_SHIFT, 5, 4, 1, 10}, 20), 8, 4, 2},
        {Record({PORTAL_CACHE_REQ_SHIFT, 5, PORTAL_CACHE_MY_CONTACTS, 1, 10}, 20), 8, 1, 2},  // no cache
        {Record({PORTAL_CACHE_REQ_SHIFT, 5, PORTAL_CACHE_ALL_CONTACTS, 2, 10}, 20), 8, 0, 3},  // at 0
        {Record({PORTAL_CACHE_REQ_RANGE_REFRESH, 5, PORTAL_CACHE_ALL_CONTACTS, 0, 0}, 20), 5, 0, 2},
        {Record({PORTAL_CACHE_REQ_RANGE_REFRESH, 5, PORTAL_CACHE_ALL_CONTACTS, 100, 1}, 20), 5, 0, 2},
        {Record({PORTAL_CACHE_REQ_REFRESH, 5, PORTAL_CACHE_MY_CONTACTS}, 12), 4, 1, 2},
    };
    for (const Refusal &r : refusals) {
        const size_t at = Answers().size();
        Send(r.record);
        const Answer answer = WaitAnswer(at);
        EXPECT_EQ(r.type, answer.W(0));
        EXPECT_EQ(r.id, answer.W(2));
        EXPECT_EQ(r.result, answer.W(3)) << r.type << " " << r.id;
    }
    // Every refusal is decided before the portal is asked, so none of the eight requests may have
    // caused a search.
    EXPECT_EQ(next, dir_.Requests().size());

    // A second forward shift is answered 3 at once; a backward one takes
    // the shadow over: the forward one is answered 2, the backward one 1
    // once its page is in, and the forward one's late page is stale.
    Send(Record({PORTAL_CACHE_REQ_SHIFT, 49, PORTAL_CACHE_ALL_CONTACTS, 1, 40}, 20));
    // This first shift moves the window to 40..139, and the take-over below starts from there. The
    // shift pages were 100..131 and 132..139.
    dir_.Answer(next, 250);
    dir_.Answer(next + 1, 250);
    Barrier();
    next += 2;
    const size_t at = Answers().size();
    Send(Record({PORTAL_CACHE_REQ_SHIFT, 50, PORTAL_CACHE_ALL_CONTACTS, 1, 40}, 20));
    dir_.Answer(next, 250);  // 140..171, 8 more to fetch
    // Waiting for this search makes sure that shift 50 is still in progress, with one page
    // outstanding, when the next two shifts arrive.
    EXPECT_EQ(172u, dir_.Request(next + 1).start);
    Send(Record({PORTAL_CACHE_REQ_SHIFT, 51, PORTAL_CACHE_ALL_CONTACTS, 1, 10}, 20));
    Send(Record({PORTAL_CACHE_REQ_SHIFT, 52, PORTAL_CACHE_ALL_CONTACTS, 2, 10}, 20));
    // The main window still starts at 40 because the forward shift has not been swapped in, so
    // going back 10 gives 30. Shift 51 asked for nothing, or this index would hold its search.
    EXPECT_EQ(30u, dir_.Request(next + 2).start) << "backward from the main window's first index";
    EXPECT_EQ(10u, dir_.Request(next + 2).count);
    dir_.Answer(next + 1, 250);
    dir_.Answer(next + 2, 250);
    Barrier();
    const auto answers = Answers();
    // Three shift answers and the barrier. The late page of shift 50 adds none, since that shift
    // was already answered 2 when it lost the shadow.
    ASSERT_EQ(at + 4, answers.size());
    const ZelUint32 expected[3][9] = {{8, 51, 0, 3, 0, 0, 0, 0, 0},
                                      {8, 50, 0, 2, 0, 0, 0, 0, 0},
                                      {8, 52, 0, 1, 100, 250, 100, 30, 129}};
    for (size_t a = 0; a < 3; ++a)
        for (size_t w = 0; w < 9; ++w) EXPECT_EQ(expected[a][w], answers[at + a].W(w)) << a << " word " << w;
    EXPECT_EQ(next + 3, dir_.Requests().size());
}

TEST_F(PortalCache, RangeRefreshAndRefreshSwapInTheirShadow)
{
    Sync(PORTAL_CACHE_ALL_CONTACTS, 250);
    size_t next = dir_.Requests().size();
    size_t at = Answers().size();
    Send(Record({PORTAL_CACHE_REQ_RANGE_REFRESH, 60, PORTAL_CACHE_ALL_CONTACTS, 90, 40}, 20));
    EXPECT_EQ(90u, dir_.Request(next).start);
    EXPECT_EQ(10u, dir_.Request(next).count) << "limited to the window's end";
    dir_.Answer(next, 250);
    Answer answer = WaitAnswer(at);
    // A range refresh renews records in place: 90 to 99 are fetched again and the window still
    // runs from 0 to 99.
    const ZelUint32 ranged[] = {5, 60, 0, 1, 100, 250, 100, 0, 99};
    for (size_t w = 0; w < 9; ++w) EXPECT_EQ(ranged[w], answer.W(w)) << w;

    Send(Record({PORTAL_CACHE_REQ_REFRESH, 61, PORTAL_CACHE_ALL_CONTACTS}, 12));
    // A full refresh reads the whole window again with pages at 0, 32, 64 and 96. The directory
    // now reports 120 in place of 250, and the new total shows up in the answer and the summary
    // once the shadow is swapped in.
    for (size_t n = next + 1; n < next + 5; ++n) {
        EXPECT_EQ((n - next - 1) * 32, dir_.Request(n).start);
        dir_.Answer(n, 120);
    }
    answer = WaitAnswer(at + 1);
    const ZelUint32 refreshed[] = {4, 61, 0, 1, 100, 120, 100, 0, 99};
    for (size_t w = 0; w < 9; ++w) EXPECT_EQ(refreshed[w], answer.W(w)) << w;
    EXPECT_EQ(120u, Summary(PORTAL_CACHE_ALL_CONTACTS).portalRec);

    // A failed page ends a refresh with 2 and leaves the window as it was.
    Send(Record({PORTAL_CACHE_REQ_REFRESH, 62, PORTAL_CACHE_ALL_CONTACTS}, 12));
    dir_.Answer(next + 5, 120, 500);
    answer = WaitAnswer(at + 2);
    EXPECT_EQ(4u, answer.W(0));
    EXPECT_EQ(62u, answer.W(1));
    EXPECT_EQ(2u, answer.W(3));
    Barrier();
    // The range refresh, the good refresh, the failed refresh and the barrier make four.
    EXPECT_EQ(at + 4, Answers().size()) << "answered once";
    EXPECT_EQ(3u, Summary(PORTAL_CACHE_ALL_CONTACTS).state);
}

TEST_F(PortalCache, FullQueueAnswersAtOnceAndRepliesWaitTheirTurn)
{
    // The directory records a search and then blocks the thread that made it until Release. With
    // the cache thread stuck there, nothing empties its queue, and the ten pauses below fill it.
    dir_.Hold();
    Send(StartRecord(1, PORTAL_CACHE_ALL_CONTACTS));
    dir_.Request(0);  // the cache thread is held inside its first search
    for (ZelUint32 i = 0; i < 10; ++i) Send(Record({PORTAL_CACHE_REQ_PAUSE, 9, 100 + i}, 12));
    LogRecorder log;
    std::atomic<size_t> refused{0};
    {
        ClockPump pump;
        const ZelTime sent = ZelTimeGetCurrentMonotonicTime();
        Send(Record({PORTAL_CACHE_REQ_PAUSE, 9, 200}, 12));
        const Answer failed = WaitAnswer(0);
        EXPECT_GE(ZelTimeGetCurrentMonotonicTime() - sent, 30 * ZEL_TIME_NS_PER_MS) << "three tries 10 ms apart";
        EXPECT_EQ(200u, failed.W(3)) << "answered at once, before the ten queued";
        EXPECT_EQ(2u, failed.W(2));
        EXPECT_EQ(3u, log.Count("ZelQueueTryPush() failed, queue probably full!"));
        // Deliver repeats until the queue takes the reply, and the queue can't move before
        // Release, so calling it on the test's own thread would never return. The wait for the log
        // line proves at least one refusal happened before the hold is lifted.
        std::thread requestThread([&] { refused.store(dir_.Answer(0, 75)); });
        while (log.Count("Failed to send SOAP response to Portal Data Cache thread") == 0) std::this_thread::yield();
        dir_.Release();
        requestThread.join();
    }
    EXPECT_LE(1u, refused.load());
    // Twelve answers are due: the refused pause at 0, the ten queued pauses at 1 to 10 in the
    // order sent, and the start answer at 11, because the page got into the queue behind them.
    WaitAnswer(11);
    const auto answers = Answers();
    for (ZelUint32 i = 0; i < 10; ++i) EXPECT_EQ(100 + i, answers[1 + i].W(3));
    EXPECT_EQ(1u, answers[11].W(0)) << "the page was delivered: start answer";
    EXPECT_EQ(32u, answers[11].W(6));
}

TEST_F(PortalCache, StoppingTheLastCacheEndsTheThread)
{
    LogRecorder log;
    for (ZelUint32 id = 0; id < 3; ++id) Send(StartRecord(id, id));
    dir_.WaitForRequests(3);
    // Caches 0, 1 and 2 are running with their searches unanswered. Stopping 4, which was never
    // started, is answered 1 as well, and the thread must outlive all three stops because cache 1
    // is still there.
    const ZelUint32 stops[] = {2, 4, 0};
    for (size_t i = 0; i < 3; ++i) {
        Send(Record({PORTAL_CACHE_REQ_STOP, stops[i]}, 8));
        const Answer answer = WaitAnswer(i);
        EXPECT_EQ(12u, answer.block.size());
        EXPECT_EQ(7u, answer.W(0));
        EXPECT_EQ(stops[i], answer.W(1));
        EXPECT_EQ(1u, answer.W(2));
        EXPECT_TRUE(PortalDataCacheThreadExists());
    }
    Send(Record({PORTAL_CACHE_REQ_STOP, 1}, 8));
    while (PortalDataCacheThreadExists()) std::this_thread::yield();
    const auto summary = Summary(PORTAL_CACHE_MY_ROOMS);
    // Summary fills the structure with 0xEE before asking, so a zero here was really written by
    // the engine, even though no cache thread is left to supply it.
    const ZelUint32 zero[] = {summary.portalRec, summary.cacheRec, summary.firstIndex, summary.lastIndex};
    EXPECT_EQ(1u, summary.result);
    EXPECT_EQ(1u, summary.state);
    EXPECT_EQ(100u, summary.max);
    for (ZelUint32 value : zero) EXPECT_EQ(0u, value);
    EXPECT_STREQ("", summary.searchText);
    EXPECT_EQ(2u, Summary(3).result);
    EXPECT_TRUE(dir_.Answer(0, 10) == 0) << "a late page is dropped, not refused";
    EXPECT_EQ(1u, log.Count("Portal Data cache thread terminated - msg ignored"));
    // Without a thread every request but start is answered 2 at once.
    Send(Record({PORTAL_CACHE_REQ_CLEAR, 0}, 8));
    // The four stops took answers 0 to 3.
    const Answer cleared = WaitAnswer(4);
    EXPECT_EQ(6u, cleared.W(0));
    EXPECT_EQ(2u, cleared.W(2));
    // A new start makes a new thread.
    Send(StartRecord(5, PORTAL_CACHE_MY_CONTACTS));
    dir_.Answer(3, 3);
    // The restart's search is directory index 3, after the three that were never answered in time.
    // A list that fits in one page gives two answers, the start answer at index 5 and the
    // completion at 6.
    EXPECT_EQ(2u, WaitAnswer(6).W(0));
}

// Events the stopping thread still takes (a late page here) each post the
// end event again; one queued behind a new start must leave the new thread
// and its cache alone: the start is still owed its answer.
TEST_F(PortalCache, LateEndEventOfAStoppedThreadSparesTheNextOne)
{
    // Polls until the engine's event queue holds the given number of events, for at most 30
    // seconds. The final comparison is for equality, so an extra event also counts as failure.
    auto queued = [](size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (ZelQueueGetSize(&appLogic.eventQueue) < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return ZelQueueGetSize(&appLogic.eventQueue) == count;
    };
    Send(StartRecord(1, PORTAL_CACHE_ALL_CONTACTS));
    dir_.Answer(0, 5);
    Barrier();
    const size_t before = AnswerCount();
    // With the event thread held, events pile up in a known order: the first end event, the new
    // start, then the second end event. That is the sequence in which the late end event could hit
    // the new thread.
    ASSERT_TRUE(EventThreadHold::Hold());
    // The stop goes straight to the cache thread, which ends itself: its end
    // event waits behind the held event thread.
    PortalDataCacheSendRequest(&appLogic, PORTAL_CACHE_REQ_STOP, PORTAL_CACHE_ALL_CONTACTS);
    EXPECT_EQ(7u, WaitAnswer(before).W(0));
    ASSERT_TRUE(queued(1));
    Send(StartRecord(2, PORTAL_CACHE_ALL_CONTACTS));
    ASSERT_TRUE(queued(2));
    dir_.Answer(0, 5);  // taken by the stopping thread: a second end event
    const bool second = queued(3);
    EventThreadHold::Release();
    // The result of the wait is kept and asserted after the release, because a failed ASSERT
    // leaves the test at once and would otherwise leave the event thread held.
    ASSERT_TRUE(second);
    Barrier();
    EXPECT_TRUE(PortalDataCacheThreadExists()) << "the new start's thread";
    EXPECT_EQ(0u, dir_.Answer(1, 5)) << "taken by the new thread";
    // Looks past the stop's answer for one of the given type with AppReqId 2, the new start's.
    // Barrier answers can't match, as their second word is the cache id 9.
    auto answered = [&](ZelUint32 type) {
        for (const Answer &answer : Answers(before + 1))
            if (answer.W(0) == type && answer.W(1) == 2) return true;
        return false;
    };
    ASSERT_TRUE(out_.WaitUntil([&] { return answered(PORTAL_CACHE_ANS_SYNC_COMPLETE); }, std::chrono::seconds(10)))
        << "the sync of the new start completes";
    EXPECT_TRUE(answered(PORTAL_CACHE_REQ_START)) << "the start is answered";
    const auto summary = Summary(PORTAL_CACHE_ALL_CONTACTS);
    EXPECT_EQ(3u, summary.state);
    EXPECT_EQ(5u, summary.cacheRec);
}

TEST_F(PortalCache, UnknownAndShortRequestsAndTheDebugSwitch)
{
    LogRecorder log;
    Send(Record({2, 0}, 8));
    Send(Record({12, 0}, 8));
    Send(Record({PORTAL_CACHE_REQ_SHIFT, 1, 0}, 12));  // 20 needed
    Send(Record({PORTAL_CACHE_REQ_START, 9, 6}, 140));
    // The first three records are dropped without an answer, two for their type and one for its
    // length, so the start for cache 6 owns answer 0. It is refused with result 2 and creates no
    // thread.
    const Answer unknown = WaitAnswer(0);
    EXPECT_EQ(1u, unknown.W(0));
    EXPECT_EQ(2u, unknown.W(2)) << "the start answer's result word";
    EXPECT_EQ(6u, unknown.W(3));
    EXPECT_EQ(1u, log.Count("Unknown request type = 2"));
    EXPECT_EQ(1u, log.Count("Unknown request type = 12"));
    EXPECT_EQ(1u, log.Count("Unknown chache id = 6"));
    EXPECT_FALSE(PortalDataCacheThreadExists());

    Send(StartRecord(1, PORTAL_CACHE_ALL_CONTACTS));
    // The debug request carries no value and flips the setting. SetUp has already turned the dumps
    // on, so this call turns them off and the next one turns them on again.
    EXPECT_EQ(0u, PrivateRequest(SARVO_CLIENT_PRIVATE_REQUEST_SET_PORTAL_DATA_CACHE_DEBUG, nullptr, 0));
    dir_.Answer(0, 5);
    Barrier();
    EXPECT_EQ(0u, log.Count("PortalDataCache - Cache Dump Start")) << "dumps off";
    EXPECT_EQ(0u, PrivateRequest(SARVO_CLIENT_PRIVATE_REQUEST_SET_PORTAL_DATA_CACHE_DEBUG, nullptr, 0));
    EXPECT_TRUE(PortalDataCacheDebugIsOn());
    auto page = Page(PORTAL_CACHE_ALL_CONTACTS, 0, 50);
    EXPECT_EQ(5u, page->count);
    EXPECT_EQ(3u, page->syncState);
    PortalDataCachePage small;
    EXPECT_EQ(0u, PrivateRequest(SARVO_CLIENT_PRIVATE_REQUEST_GET_PORTAL_DATA_CACHE, &small, 40));
}

// The engine's own settings: no debug request from the host.
class PortalCacheDefaults : public PortalCacheTest
{
  protected:
    // SetUp asks this before sending its debug request, so the tests of this class begin with the
    // dumps off.
    bool WantDumps() const override { return false; }
};

// Neither a search text nor a contact's entity id reaches the log: not at
// the settings a run starts with, nor in the dumps the host's debug request
// turns on (they show the rest).
TEST_F(PortalCacheDefaults, NoSearchTextOrEntityIdInTheLog)
{
    const struct Case
    {
        bool debugRequested;
        size_t dumps;  // "Cache Dump Start" lines
    } cases[] = {{false, 0}, {true, 1}};
    Directory::SetSelf("owner-1");
    // The directory keeps its requests across both passes, so the index runs on, while the log
    // recorder is new in each pass and its counts start from zero.
    size_t asked = 0;
    for (const Case &c : cases) {
        LogRecorder log;
        if (c.debugRequested) {
            ASSERT_EQ(0u, PrivateRequest(SARVO_CLIENT_PRIVATE_REQUEST_SET_PORTAL_DATA_CACHE_DEBUG, nullptr, 0));
        }
        Send(StartRecord(1, PORTAL_CACHE_ALL_CONTACTS, "secret-search"));
        EXPECT_STREQ("secret-search", dir_.Request(asked).searchText);
        dir_.Answer(asked++, 5);
        Send(StartRecord(2, PORTAL_CACHE_ENTITY_IDS));
        dir_.Answer(asked++, 5);
        PortalDataCacheManageCacheRequest(&appLogic, 1, PORTAL_CACHE_ENTITY_IDS, "added-77");
        Barrier();
        EXPECT_EQ(5u, Summary(PORTAL_CACHE_ALL_CONTACTS).cacheRec) << "the search ran";
        EXPECT_EQ(c.dumps, log.Count("PortalDataCache - Cache Dump Start")) << c.debugRequested;
        // The added contact and the user's own entity id.
    EXPECT_EQ(2u, log.Count("Received request to add entity *** to my contacts entity ID list."));
        // The texts cover each way in: the search text, the ids in the portal's replies, the
        // user's own id and the id added by hand. Every line of the pass is searched, not just the
        // dumps.
        for (const std::string &line : log.Lines())
            for (const char *secret : {"secret-search", "member-", "owner-1", "added-77"})
                EXPECT_EQ(std::string::npos, line.find(secret)) << c.debugRequested << ": " << line;
        Send(Record({PORTAL_CACHE_REQ_CLEAR, PORTAL_CACHE_ALL_CONTACTS}, 8));
        Barrier();
    }
}

}  // namespace
}  // namespace portalcache
