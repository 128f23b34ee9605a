// Random operation scripts against the cache while four host threads read
// pages and summaries: starts, shifts, refreshes, range refreshes, pauses,
// resumes, clears, stops and retrieves, with pages answered late, out of
// order, failed or never. Every read is a consistent window, and every
// request that carries a request id is answered exactly once. The seed is
// printed; ZEL_PORTAL_CACHE_SEED replays one.
#include <stdlib.h>

#include <chrono>
#include <map>
#include <random>

#include "PortalCacheTestSupport.h"

namespace portalcache {
namespace {

using PortalCacheStress = PortalCacheTest;

void CheckPage(const PortalDataCachePage &page, bool filtered)
{
    ASSERT_LE(page.count, PORTAL_DATA_CACHE_RETRIEVE);
    ASSERT_LE(page.cacheRec, PORTAL_DATA_CACHE_MAX);
    for (ZelUint32 i = 1; i < page.count; ++i) {
        if (filtered)
            ASSERT_LT(page.entries[i - 1].recordIndex, page.entries[i].recordIndex);
        else
            ASSERT_EQ(page.entries[i - 1].recordIndex + 1, page.entries[i].recordIndex);
    }
    if (page.count != 0) { ASSERT_GE(page.entries[0].recordIndex, page.start); }
}

TEST_F(PortalCacheStress, RandomScriptsWithFourReaders)
{
    unsigned seed = std::random_device()();
    if (const char *text = getenv("ZEL_PORTAL_CACHE_SEED")) seed = static_cast<unsigned>(strtoul(text, nullptr, 10));
    printf("portal cache script seed %u\n", seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    ClockPump pump;  // the queue's bounded retries under pressure
    std::atomic<bool> done{false};
    std::atomic<size_t> reads{0};
    std::vector<std::thread> readers;
    for (unsigned r = 0; r < 4; ++r) {
        readers.emplace_back([&, r] {
            std::mt19937 random(seed + r + 1);
            while (!done.load()) {
                const ZelUint32 id = random() % 3;
                if (random() % 2) {
                    const ZelUint8 filters = random() % 8;
                    auto page = Page(id, random() % 260, random() % 60, filters & 1, filters & 2, filters & 4);
                    CheckPage(*page, filters != 0);
                } else {
                    const auto summary = Summary(id);
                    EXPECT_EQ(1u, summary.result);
                    if (summary.cacheRec != 0)
                    {
                        EXPECT_EQ(summary.cacheRec, summary.lastIndex - summary.firstIndex + 1);
                    }
                }
                reads.fetch_add(1);
            }
        });
    }

    std::mt19937 random(seed);
    const char *const texts[] = {"", "a", "B"};
    const ZelUint32 totals[] = {20, 75, 250};
    std::map<std::pair<ZelUint32, ZelUint32>, int> owed;  // (answer type, request id) -> requests
    std::vector<size_t> pending;
    size_t seen = 0;
    // The engine may refuse a host event while its own queue is full (the
    // host hears of it as OUT 100); only accepted requests are owed answers.
    size_t refused = 0;
    auto post = [&](const std::vector<unsigned char> &record) {
        const bool taken = SarvoClientSendEvent(SARVO_CLIENT_PRIVATE_IN_EVENT_PORTAL_DATA_CACHE, record.data(),
                                                static_cast<ZelUint32>(record.size())) != ZEL_FALSE;
        if (!taken) ++refused;
        return taken;
    };
    ZelUint32 appReqId = 0;
    auto owe = [&](ZelUint32 type, const std::vector<unsigned char> &record) {
        if (post(record)) ++owed[{type, appReqId}];
    };
    for (ZelUint32 step = 0; step < 300; ++step) {
        appReqId = 1000 + step;
        const ZelUint32 id = random() % 3;
        if (step % 16 == 15) Barrier(&refused);
        switch (random() % 12) {
        case 0:
        case 1:
            post(StartRecord(appReqId, random() % 6 == 0 ? 3 : id, texts[random() % 3]));
            break;
        case 2:
            owe(PORTAL_CACHE_REQ_SHIFT, Record({PORTAL_CACHE_REQ_SHIFT, appReqId, id, static_cast<ZelUint32>(1 + random() % 2),
                                                static_cast<ZelUint32>(1 + random() % 80)},
                                               20));
            break;
        case 3:
            owe(PORTAL_CACHE_REQ_REFRESH, Record({PORTAL_CACHE_REQ_REFRESH, appReqId, id}, 12));
            break;
        case 4:
            owe(PORTAL_CACHE_REQ_RANGE_REFRESH,
                Record({PORTAL_CACHE_REQ_RANGE_REFRESH, appReqId, id, static_cast<ZelUint32>(random() % 150),
                        static_cast<ZelUint32>(random() % 70)},
                       20));
            break;
        case 5:
            owe(PORTAL_CACHE_REQ_PAUSE, Record({PORTAL_CACHE_REQ_PAUSE, id, appReqId}, 12));
            break;
        case 6:
            owe(PORTAL_CACHE_REQ_RESUME, Record({PORTAL_CACHE_REQ_RESUME, id, appReqId}, 12));
            break;
        case 7:
            post(Record({random() % 4 == 0 ? PORTAL_CACHE_REQ_STOP : PORTAL_CACHE_REQ_CLEAR, id}, 8));
            break;
        case 8:
            owe(PORTAL_CACHE_REQ_RETRIEVE,
                RetrieveRecord(id, appReqId, random() % 200, random() % 60, random() % 2, random() % 2, random() % 2));
            break;
        default: {
            // Pages: the newest searches join the pending list; one is
            // answered (perhaps failed), lost, or left for later.
            const auto requests = dir_.Requests();
            for (; seen < requests.size(); ++seen) pending.push_back(seen);
            if (pending.empty()) break;
            const size_t pick = random() % pending.size();
            const size_t index = pending[pick];
            const ZelUint32 fate = random() % 10;
            if (fate < 8) {
                ReplyOptions options;
                options.total = totals[random() % 3];
                options.result = fate == 7 ? 500 : PORTAL_CACHE_PORTAL_SUCCESS;
                dir_.Deliver(*Directory::Reply(requests[index], options));
            }
            if (fate != 9 || random() % 2) pending.erase(pending.begin() + static_cast<ptrdiff_t>(pick));
            break;
        }
        }
    }
    // The stops end the cache thread, and with it every owed answer is out:
    // the shadow work a stop ends is answered 2. The full queue refuses a
    // stop as it refuses any request, answered 2 at once, and the cache and
    // its shadow work go on; it may refuse the barrier's pause too, which is
    // then answered before the requests still queued. So the stops go again
    // until the thread has ended, and the owed answers are waited for.
    bool ended = false;
    for (int round = 0; round < 20 && !ended; ++round) {
        for (ZelUint32 id = 0; id < 4; ++id) post(Record({PORTAL_CACHE_REQ_STOP, id}, 8));
        Barrier(&refused);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (PortalDataCacheThreadExists() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ended = !PortalDataCacheThreadExists();
    }
    EXPECT_TRUE(ended) << "the stops end the cache thread";
    std::map<std::pair<ZelUint32, ZelUint32>, int> answered;
    auto allAnswered = [&] {
        answered.clear();
        for (const Answer &answer : Answers()) {
            const ZelUint32 type = answer.W(0);
            const ZelUint32 appReqId = type == PORTAL_CACHE_REQ_PAUSE || type == PORTAL_CACHE_REQ_RESUME
                                           ? answer.W(3)
                                           : answer.W(1);
            if (owed.count({type, appReqId})) ++answered[{type, appReqId}];
        }
        for (const auto &entry : owed)
            if (answered[entry.first] < entry.second) return false;
        return true;
    };
    EXPECT_TRUE(out_.WaitUntil(allAnswered, std::chrono::seconds(20))) << "every owed answer arrives";
    done.store(true);
    for (std::thread &reader : readers) reader.join();
    EXPECT_LT(0u, reads.load());

    allAnswered();
    for (const auto &entry : owed)
        EXPECT_EQ(entry.second, answered[entry.first]) << "type " << entry.first.first << " id " << entry.first.second;
    // Each refused event was reported (the cache's own end events may be too).
    size_t reported = 0;
    for (const OutEvent &error : out_.WithId(100)) reported += Word(error.block, 0) == 86 ? 1 : 0;
    EXPECT_LE(refused, reported);
}

}  // namespace
}  // namespace portalcache
