// The cache's searches through the real search operations against the test
// portal: each search the cache asks for runs on a thread of its own, as a
// request thread does, and its reply record goes back through the cache's
// callback. Part of engine_app_soap_tests (a private network namespace).
#include <mutex>
#include <thread>
#include <vector>

#include "ApiTestSupport.h"
#include "AppYcsoapCatalog.h"
#include "AppYcsoapTestSupport.h"
#include "InitializedLibrary.h"
#include "PortalDataCache.h"
#include "ZelHttpStackTestSupport.h"

namespace {

// Drives the cache from a start request to a full window, with a local portal process answering
// over a real HTTP stack. The cache calls Requester for a page, a thread performs the matching
// SOAP operation, and its reply lets the cache ask for the next page until the portal's total is
// reached. Requester is static and finds the running fixture through current_, so only one fixture
// can be live at a time. Teardown has to end the cache and join the threads before the logic, the
// portal and the stack they use are released.
static_assert(sizeof(AppYcsoapPortalEntity) == sizeof(SarvoClientPortalEntity), "one entity layout");

class PortalCachePortal : public ycsoaptest::SoapTest
{
  protected:
    // The library comes first and goes last: its initialisation makes the
    // client's HTTP stack, which the test's stacks stand in for meanwhile.
    void SetUp() override
    {
        library_ = std::make_unique<applib::InitializedLibrary>("/tmp/portal-cache-test-XXXXXX");
        ASSERT_TRUE(library_->Ok());
        SoapTest::SetUp();
        stack_ = ZelWinHttpStackCreate(ZelAllocatorGetMalloc());
        ASSERT_NE(stack_, nullptr);
        // Replaces the stack used by the SOAP client, so that requests leave through a real
        // connection; TearDown puts the scripted one back.
        AppYcsoapClientSetHttpStackForTest(stack_);
        portal_ = zelhttptest::StartPortal("");
        port_ = portal_->Port();
        // Without a port there is nothing to connect to; the portal's own output then explains the
        // failure.
        ASSERT_GT(port_, 0) << portal_->Output();
        // Must be set before the service is registered below, because Requester follows this
        // pointer without a check.
        current_ = this;
        const ZelInt32 rect[4] = {};
        ASSERT_NE(AppLogicConstruct(&logic_, &OutRecorder::Callback, &out_, nullptr, rect, ZelAllocatorGetDefault()),
                  nullptr);
        // TearDown also runs when an assertion above ended SetUp early, and must then leave logic_
        // alone.
        constructed_ = true;
        PortalDataCacheSetServices(&Requester, nullptr);
    }
    void TearDown() override
    {
        // The cache goes first so that no further search adds to threads_, which the next line
        // walks without the lock. A search thread still uses the logic through the callback, so
        // the logic may only be destructed after the join.
        PortalDataCacheThreadDestruct(&logic_);
        for (std::thread &thread : threads_) thread.join();
        PortalDataCacheSetServices(nullptr, nullptr);
        if (constructed_) AppLogicDestruct(&logic_);
        current_ = nullptr;
        portal_.reset();
        // The client must stop pointing at stack_ before that memory is given back.
        AppYcsoapClientSetHttpStackForTest(scripted.get());
        if (stack_ != nullptr) ZelAllocatorDeallocate(stack_->allocator, stack_, sizeof(ZelHttpStack));
        SoapTest::TearDown();
        library_.reset();
    }

    // Runs one search against the portal's list script and hands the reply
    // record to the callback until the cache takes it.
    static void Requester(AppLogic *logic, const PortalDataCacheSearchRequest *request, const char *, const char *,
                          const char *, SarvoClientSoapReplyCallback callback)
    {
        PortalCachePortal *self = current_;
        // The thread can outlast this call, so it works on its own copy and not on the caller's
        // pointer.
        const PortalDataCacheSearchRequest copy = *request;
        // Guards only the growth of threads_; the searches themselves run side by side outside the
        // lock.
        std::lock_guard<std::mutex> hold(self->lock_);
        self->threads_.emplace_back([self, logic, copy, callback] {
            // My contacts have their own SOAP operation and their own list script at the portal,
            // so address and call must be chosen alike.
            const bool mine = copy.type == PORTAL_CACHE_SEARCH_MY_CONTACTS;
            const std::string address = "127.0.0.1:" + std::to_string(self->port_) +
                                        (mine ? "/list/SearchMyContactsResponse" : "/list/SearchResponse");
            const std::string service = "SarvoPortalUserService?n=32&total=" + std::to_string(self->total_);
            AppYcsoapRequestContext context;
            memset(&context, 0, sizeof(context));
            AppYcsoapRequestContextConstruct(&context, self->allocator.get(), address.c_str(), service.c_str(), "", "",
                                             "", "", "", "", 1);
            std::unique_ptr<AppYcsoapSearchRecord> search(new AppYcsoapSearchRecord());
            search->start = static_cast<ZelInt32>(copy.start);
            search->limit = static_cast<ZelInt32>(copy.count);
            snprintf(search->query, sizeof(search->query), "%s", copy.searchText);
            const ZelInt32 result = mine ? AppYcsoapSearchMyContactsRequest(&context, search.get())
                                         : AppYcsoapSearchRequest(&context, search.get());
            std::unique_ptr<PortalDataCacheSearchReply> reply(new PortalDataCacheSearchReply());
            reply->type = copy.type;
            reply->requestId = copy.requestId;
            reply->httpStatus = 200;
            reply->total = static_cast<ZelUint32>(search->total);
            // The position comes from the request, while total and count come from what the portal
            // answered.
            reply->start = copy.start;
            reply->count = static_cast<ZelUint32>(search->count);
            // A failed call reports its own code; only when the call worked does the portal's
            // fault code count.
            reply->result = result == 0 ? static_cast<ZelUint32>(search->header.faultCode) : static_cast<ZelUint32>(result);
            // Copies raw bytes from one entity type to the other, which holds only while the size
            // check at the top does.
            memcpy(reply->entities, search->entities, reply->count * sizeof(SarvoClientPortalEntity));
            // The callback may turn the record down; it is offered again until taken, as a dropped
            // reply would leave the cache waiting for its page.
            while (!callback(logic, PORTAL_CACHE_SEARCH_REPLY_EVENT, reply.get(), sizeof(*reply)))
                std::this_thread::yield();
        });
    }

    static inline PortalCachePortal *current_ = nullptr;
    std::unique_ptr<applib::InitializedLibrary> library_;
    bool constructed_ = false;
    ZelHttpStack *stack_ = nullptr;
    std::unique_ptr<zelhttptest::Peer> portal_;
    int port_ = 0;
    // 75 entities take three pages of at most 32: 32, 32 and 11.
    int total_ = 75;
    AppLogic logic_ = {};
    OutRecorder out_;
    std::mutex lock_;
    std::vector<std::thread> threads_;
};

TEST_F(PortalCachePortal, SeventyFiveEntitiesThroughTheSearchOperations)
{
    for (ZelUint32 id : {PORTAL_CACHE_ALL_CONTACTS, PORTAL_CACHE_MY_CONTACTS}) {
        SCOPED_TRACE(id);
        // The recorder keeps the answers of the first cache, so the second round counts from here.
        const size_t before = out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE).size();
        unsigned char start[140] = {};
        // The request id differs for each cache (7 + id), which ties an answer to its own round.
        const ZelUint32 words[] = {PORTAL_CACHE_REQ_START, 7 + id, id};
        memcpy(start, words, sizeof(words));
        PortalDataCacheProcessEvent(&logic_, start, sizeof(start));
        out_.WaitFor(SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE, before + 3);
        const auto answers = out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE);
        ASSERT_EQ(before + 3, answers.size());
        // type, AppReqId, word 2, word 3, Max, PortalRec, CacheRec, first, last
        const ZelUint32 expected[3][9] = {{1, 7 + id, 1, id, 100, 75, 32, 0, 31},
                                          {1, 7 + id, 1, id, 100, 75, 64, 0, 63},
                                          {2, 7 + id, id, 1, 100, 75, 75, 0, 74}};
        // CacheRec grows by page to 32, 64 and 75, and the last index is always one less. The
        // first two answers have type 1, with the cache id in word 3; the closing one has type 2
        // and carries it in word 2.
        for (size_t a = 0; a < 3; ++a)
            for (size_t w = 0; w < 9; ++w)
                EXPECT_EQ(expected[a][w], Word(answers[before + a].block, w * 4)) << a << " word " << w;
        std::unique_ptr<PortalDataCachePage> page(new PortalDataCachePage());
        page->cacheId = id;
        page->start = 60;
        page->count = 50;
        PortalDataCacheRetrieveUserData(&logic_, page.get());
        // The count goes in as the wish and comes back as what was there: 50 asked from index 60,
        // but the window ends at 74, which leaves 15.
        ASSERT_EQ(15u, page->count);
        EXPECT_EQ(74u, page->entries[14].recordIndex);
        // Index 74 is 10 past the third page's start at 64, and the portal numbers the entities of
        // each page from 1, hence "11".
        EXPECT_STREQ("11", page->entries[14].entity.entityID) << "the portal's eleventh entity of its third page";
    }
}

}  // namespace
