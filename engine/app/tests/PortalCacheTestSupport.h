// The portal cache tests' directory: it stands in for the portal's request
// threads. Every search the cache asks for is kept; the test answers it
// (N deterministic entities per search type, with a chosen total, result or
// start), answers it late or out of order, or never. A reply is handed to
// the cache's callback as a request thread does: again and again while the
// cache's queue is full.
#pragma once

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ApiTestSupport.h"
#include "AppLogicCommands.h"
#include "PortalDataCache.h"
#include "ZelThread.h"

namespace portalcache {

// Member i of every list is "member-i"; my rooms are "room-i". Owners cycle
// over four, every tenth entity (index 3, 13, ...) cannot join meetings.
inline SarvoClientPortalEntity Entity(ZelUint32 searchType, ZelUint32 index)
{
    SarvoClientPortalEntity entity;
    memset(&entity, 0, sizeof(entity));
    const bool room = searchType == PORTAL_CACHE_SEARCH_MY_ROOMS;
    snprintf(entity.entityID, sizeof(entity.entityID), "%s-%u", room ? "room" : "member", index);
    entity.EntityType = room && index % 5 != 0 ? 2 : 1;
    snprintf(entity.ownerID, sizeof(entity.ownerID), "owner-%u", index % 4);
    snprintf(entity.displayName, sizeof(entity.displayName), "Name %u", index);
    entity.canJoinMeeting = index % 10 == 3 ? 0 : 1;
    return entity;
}

struct ReplyOptions
{
    ZelUint32 total = 0;
    ZelUint32 result = PORTAL_CACHE_PORTAL_SUCCESS;
};

class Directory
{
  public:
    // Blocks the cache thread inside its next requests until Release.
    void Hold()
    {
        std::lock_guard<std::mutex> hold(lock_);
        holding_ = true;
    }
    void Release()
    {
        std::lock_guard<std::mutex> hold(lock_);
        holding_ = false;
        changed_.notify_all();
    }
    std::vector<PortalDataCacheSearchRequest> WaitForRequests(size_t count)
    {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return requests_.size() >= count; });
        return requests_;
    }
    std::vector<PortalDataCacheSearchRequest> Requests()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return requests_;
    }
    PortalDataCacheSearchRequest Request(size_t index) { return WaitForRequests(index + 1).at(index); }
    std::string LastUser()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return user_;
    }
    // The thread that asked for the last search.
    std::string LastThread()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return thread_;
    }
    AppLogic *Logic()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return logic_;
    }

    static std::unique_ptr<PortalDataCacheSearchReply> Reply(const PortalDataCacheSearchRequest &request,
                                                              const ReplyOptions &options)
    {
        std::unique_ptr<PortalDataCacheSearchReply> reply(new PortalDataCacheSearchReply());
        reply->type = request.type == PORTAL_CACHE_SEARCH_MY_ROOMS ? PORTAL_CACHE_SEARCH_MY_ROOMS_REPLY : request.type;
        reply->httpStatus = 200;
        reply->requestId = request.requestId;
        reply->total = options.total;
        reply->start = request.start;
        reply->result = options.result;
        const ZelUint32 left = options.total > request.start ? options.total - request.start : 0;
        reply->count = options.result == PORTAL_CACHE_PORTAL_SUCCESS ? std::min(request.count, left) : 0;
        for (ZelUint32 i = 0; i < reply->count; ++i) reply->entities[i] = Entity(request.type, request.start + i);
        return reply;
    }

    // Hands reply to the cache as a request thread does; the number of
    // refusals before it was taken.
    size_t Deliver(const PortalDataCacheSearchReply &reply)
    {
        size_t refused = 0;
        while (!PortalDataCacheEventCallBack(Logic(), PORTAL_CACHE_SEARCH_REPLY_EVENT, &reply, sizeof(reply)))
            ++refused;
        return refused;
    }
    size_t Answer(size_t index, ZelUint32 total, ZelUint32 result = PORTAL_CACHE_PORTAL_SUCCESS)
    {
        ReplyOptions options;
        options.total = total;
        options.result = result;
        return Deliver(*Reply(Request(index), options));
    }

    static void Requester(AppLogic *logic, const PortalDataCacheSearchRequest *request, const char *, const char *user,
                          const char *, SarvoClientSoapReplyCallback callback)
    {
        Directory *self = current_;
        if (callback != &PortalDataCacheEventCallBack) ADD_FAILURE() << "the cache's own callback";
        std::unique_lock<std::mutex> hold(self->lock_);
        self->logic_ = logic;
        self->user_ = user;
        const ZelThread *thread = ZelThreadGetCurrent();
        self->thread_ = thread != nullptr ? ZelThreadGetName(thread) : "";
        self->requests_.push_back(*request);
        self->changed_.notify_all();
        self->changed_.wait(hold, [self] { return !self->holding_; });
    }
    static void SignIn(AppLogic *, PortalDataCacheSignIn *texts)
    {
        snprintf(texts->portalAddress, sizeof(texts->portalAddress), "http://127.0.0.1:1/services/");
        snprintf(texts->user, sizeof(texts->user), "user1");
        snprintf(texts->password, sizeof(texts->password), "secret1");
        std::lock_guard<std::mutex> hold(selfLock_);
        snprintf(texts->selfEntityId, sizeof(texts->selfEntityId), "%s", self_.c_str());
    }
    static void SetSelf(const std::string &id)
    {
        std::lock_guard<std::mutex> hold(selfLock_);
        self_ = id;
    }

    static inline Directory *current_ = nullptr;

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<PortalDataCacheSearchRequest> requests_;
    bool holding_ = false;
    AppLogic *logic_ = nullptr;
    std::string user_;
    std::string thread_;
    static inline std::mutex selfLock_;
    static inline std::string self_;
};

// Host request records.
inline std::vector<unsigned char> Record(std::initializer_list<ZelUint32> words, size_t size)
{
    std::vector<unsigned char> record(size, 0);
    size_t offset = 0;
    for (ZelUint32 word : words) {
        memcpy(record.data() + offset, &word, 4);
        offset += 4;
    }
    return record;
}
inline std::vector<unsigned char> StartRecord(ZelUint32 appReqId, ZelUint32 id, const char *text = "")
{
    auto record = Record({PORTAL_CACHE_REQ_START, appReqId, id}, 140);
    snprintf(reinterpret_cast<char *>(record.data() + 12), 128, "%s", text);
    return record;
}
inline std::vector<unsigned char> RetrieveRecord(ZelUint32 id, ZelUint32 appReqId, ZelUint32 start, ZelUint32 count,
                                                 ZelUint8 disabled = 0, ZelUint8 contacts = 0, ZelUint8 rooms = 0)
{
    auto record = Record({PORTAL_CACHE_REQ_RETRIEVE, id, appReqId, 0, start, count}, 24);
    record[12] = disabled;
    record[13] = contacts;
    record[14] = rooms;
    return record;
}
inline std::vector<unsigned char> ManageRecord(ZelUint32 action, const char *entityId, ZelUint32 id = 3)
{
    auto record = Record({PORTAL_CACHE_REQ_MANAGE, 0, id, action}, 148);
    snprintf(reinterpret_cast<char *>(record.data() + 16), 129, "%s", entityId);
    return record;
}

// A decoded answer of OUT event 201000.
struct Answer
{
    std::vector<unsigned char> block;
    ZelUint32 W(size_t word) const { return Word(block, word * 4); }
    ZelUint32 Entry(size_t index) const { return Word(block, 44 + index * sizeof(PortalDataCacheEntry)); }
};

// Engine started with the directory behind the cache.
class PortalCacheTest : public EngineFolders
{
  protected:
    void SetUp() override
    {
        EngineFolders::SetUp();
        Directory::current_ = &dir_;
        Directory::SetSelf("owner-1");
        PortalDataCacheSetServices(&Directory::Requester, &Directory::SignIn);
        ASSERT_TRUE(Start(&out_));
        // Most cases read the cache's debug dumps, which the host's debug
        // request turns on.
        if (WantDumps()) {
            ASSERT_FALSE(PortalDataCacheDebugIsOn()) << "a run starts with the dumps off";
            ASSERT_EQ(0u, PrivateRequest(SARVO_CLIENT_PRIVATE_REQUEST_SET_PORTAL_DATA_CACHE_DEBUG, nullptr, 0));
        }
    }
    virtual bool WantDumps() const { return true; }
    void TearDown() override
    {
        dir_.Release();
        {
            ClockPump pump;  // the stop's bounded wait for the cache thread
            SarvoClientStop();
        }
        EXPECT_FALSE(PortalDataCacheThreadExists());
        PortalDataCacheSetServices(nullptr, nullptr);
        Directory::current_ = nullptr;
        EngineFolders::TearDown();
    }
    void Send(const std::vector<unsigned char> &record)
    {
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_PRIVATE_IN_EVENT_PORTAL_DATA_CACHE, record.data(),
                                         static_cast<ZelUint32>(record.size())));
    }
    // The cache's answers, from the from-th on.
    std::vector<Answer> Answers(size_t from = 0)
    {
        std::vector<Answer> answers;
        for (const OutEvent &event : out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE, from))
            answers.push_back({event.block});
        return answers;
    }
    size_t AnswerCount() { return out_.Count(SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE); }
    Answer WaitAnswer(size_t index)
    {
        out_.WaitFor(SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE, index + 1);
        return Answers(index).at(0);
    }
    // Everything queued before has been handled once this returns: a pause
    // for an unknown cache is answered in turn. Not under pressure: a pause
    // the cache's full queue refuses is answered 2 at once, ahead of what is
    // still queued. With refused, a pause the engine's full queue refuses
    // (the host hears OUT 100) is counted there and sent again.
    void Barrier(size_t *refused = nullptr)
    {
        const ZelUint32 marker = 0xB0B0000 + ++barriers_;
        size_t seen = AnswerCount();
        const auto record = Record({PORTAL_CACHE_REQ_PAUSE, 9, marker}, 12);
        if (refused == nullptr) {
            Send(record);
        } else {
            while (!SarvoClientSendEvent(SARVO_CLIENT_PRIVATE_IN_EVENT_PORTAL_DATA_CACHE, record.data(),
                                         static_cast<ZelUint32>(record.size())))
                ++*refused;
        }
        for (;;) {
            const auto answers = Answers(seen);
            for (const Answer &answer : answers)
                if (answer.W(0) == PORTAL_CACHE_REQ_PAUSE && answer.W(3) == marker) return;
            seen += answers.size();
            out_.WaitFor(SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE, seen + 1);
        }
    }
    ZelUint32 PrivateRequest(ZelUint32 type, void *data, ZelUint32 size)
    {
        SarvoClientPrivateRequest request{type, data, size, 0};
        return SarvoClientSendRequest(SARVO_CLIENT_REQUEST_PRIVATE, &request, sizeof(request));
    }
    PortalDataCacheSummary Summary(ZelUint32 id)
    {
        PortalDataCacheSummary summary;
        memset(&summary, 0xEE, sizeof(summary));
        summary.cacheId = id;
        EXPECT_EQ(0u, PrivateRequest(SARVO_CLIENT_PRIVATE_REQUEST_GET_PORTAL_DATA_CACHE_SUMMARY, &summary,
                                     sizeof(summary)));
        return summary;
    }
    std::unique_ptr<PortalDataCachePage> Page(ZelUint32 id, ZelUint32 start, ZelUint32 count, ZelUint8 disabled = 0,
                                              ZelUint8 contacts = 0, ZelUint8 rooms = 0)
    {
        std::unique_ptr<PortalDataCachePage> page(new PortalDataCachePage());
        page->cacheId = id;
        page->start = start;
        page->count = count;
        page->excludeDisabled = disabled;
        page->excludeMyContacts = contacts;
        page->excludeMyRooms = rooms;
        EXPECT_EQ(0u, PrivateRequest(SARVO_CLIENT_PRIVATE_REQUEST_GET_PORTAL_DATA_CACHE, page.get(), sizeof(*page)));
        return page;
    }
    // Starts cache id and answers its pages from a list of total entities
    // until the sync completes; the answers it took.
    size_t Sync(ZelUint32 id, ZelUint32 total, ZelUint32 appReqId = 1)
    {
        const size_t first = dir_.Requests().size();
        const size_t answered = AnswerCount();
        Send(StartRecord(appReqId, id));
        for (size_t n = first;; ++n) {
            dir_.Answer(n, total);
            Barrier();
            if (dir_.Requests().size() == n + 1) break;
        }
        return AnswerCount() - answered;
    }

    Directory dir_;
    OutRecorder out_;
    ZelUint32 barriers_ = 0;
};

}  // namespace portalcache
