// Random operation scripts through the engine's cache, judged by the Python
// reference model (portal_cache_model.py): starts with old and new texts,
// pages answered, failed, lost, late or out of order, clears, stops and
// retrieves. Each operation's answers, searches and summaries are written
// beside it; the model computes them on its own and reports the first
// difference. The seed is printed; ZEL_PORTAL_CACHE_SEED replays one. The
// cache thread runs throughout (the my-contacts ID list keeps it).
#include <stdlib.h>

#include <fstream>
#include <random>
#include <sstream>

#include "PortalCacheTestSupport.h"

namespace portalcache {
namespace {

using PortalCacheModel = PortalCacheTest;

std::string Quoted(const std::string &text) { return "\"" + text + "\""; }

std::string Words(const std::vector<unsigned char> &block, size_t count)
{
    std::ostringstream out;
    out << "[";
    for (size_t w = 0; w < count; ++w) out << (w ? ", " : "") << Word(block, w * 4);
    out << "]";
    return out.str();
}

TEST_F(PortalCacheModel, RandomScriptsGiveTheModelsAnswersAndWindows)
{
    unsigned seed = std::random_device{}();
    if (const char *text = getenv("ZEL_PORTAL_CACHE_SEED")) seed = static_cast<unsigned>(strtoul(text, nullptr, 10));
    printf("portal cache model seed %u\n", seed);
    fflush(stdout);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const char *const texts[] = {"", "a", "A", "b"};
    const ZelUint32 totals[] = {0, 20, 64, 75, 250};
    const std::string file = folder_ + "/cache-model.jsonl";
    std::ofstream script(file);
    std::vector<size_t> pending;
    // The my-contacts ID list keeps the cache thread alive throughout, so
    // stopping caches 0 to 2 never races with the thread's end.
    Send(StartRecord(1, PORTAL_CACHE_ENTITY_IDS));
    dir_.Answer(0, 0);
    Barrier();
    size_t seen = dir_.Requests().size(), answered = AnswerCount();
    ZelUint32 appReqId = 0;
    // 30 scripts of 40 operations; each ends by stopping a cache.
    for (int step = 0; step < 1200; ++step) {
        const ZelUint32 id = random() % 3;
        appReqId = 500 + static_cast<ZelUint32>(step);
        std::ostringstream op;
        const bool last = step % 40 == 39;
        const ZelUint32 kind = last ? 99 : random() % 12;
        if (kind <= 1) {
            const char *text = texts[random() % 4];
            op << "{\"op\": \"start\", \"id\": " << id << ", \"req\": " << appReqId << ", \"text\": " << Quoted(text);
            Send(StartRecord(appReqId, id, text));
        } else if (kind == 2) {
            op << "{\"op\": \"clear\", \"id\": " << id;
            Send(Record({PORTAL_CACHE_REQ_CLEAR, id}, 8));
        } else if (kind == 3 || kind == 99) {
            op << "{\"op\": \"stop\", \"id\": " << id;
            Send(Record({PORTAL_CACHE_REQ_STOP, id}, 8));
        } else if (kind == 4) {
            const ZelUint32 start = random() % 120, count = random() % 60;
            op << "{\"op\": \"retrieve\", \"id\": " << id << ", \"req\": " << appReqId << ", \"start\": " << start
               << ", \"count\": " << count;
            Send(RetrieveRecord(id, appReqId, start, count));
        } else {
            // A page: one of the searches not yet answered, newest or
            // oldest; answered (perhaps failed), or lost.
            const auto requests = dir_.Requests();
            for (; seen < requests.size(); ++seen) pending.push_back(seen);
            if (pending.empty()) continue;
            const size_t pick = random() % 3 == 0 ? 0 : pending.size() - 1;
            const PortalDataCacheSearchRequest request = requests[pending[pick]];
            pending.erase(pending.begin() + static_cast<ptrdiff_t>(pick));
            const ZelUint32 fate = random() % 10;
            if (fate == 9) continue;  // lost
            ReplyOptions options;
            options.total = totals[random() % 5];
            options.result = fate == 8 ? 500 : PORTAL_CACHE_PORTAL_SUCCESS;
            op << "{\"op\": \"page\", \"type\": " << request.type << ", \"requestId\": " << request.requestId
               << ", \"start\": " << request.start << ", \"count\": " << request.count << ", \"total\": "
               << options.total << ", \"result\": " << options.result;
            dir_.Deliver(*Directory::Reply(request, options));
        }
        Barrier();
        // What the engine did: its answers (the barrier's own left out), the
        // searches it sent and the three summaries.
        std::ostringstream did;
        did << "{\"answers\": [";
        const auto answers = Answers(answered);
        answered += answers.size();
        bool first = true;
        for (const Answer &a : answers) {
            const ZelUint32 type = a.W(0);
            if (type == PORTAL_CACHE_REQ_PAUSE) continue;
            did << (first ? "" : ", ");
            first = false;
            if (type == PORTAL_CACHE_REQ_RETRIEVE) {
                did << "{\"head\": " << Words(a.block, 11) << ", \"entries\": [";
                for (ZelUint32 i = 0; i < a.W(4) && i < PORTAL_DATA_CACHE_RETRIEVE; ++i) {
                    const auto *entry = reinterpret_cast<const PortalDataCacheEntry *>(
                        a.block.data() + 44 + i * sizeof(PortalDataCacheEntry));
                    did << (i ? ", " : "") << "[" << entry->recordIndex << ", " << Quoted(entry->entity.entityID)
                        << "]";
                }
                did << "]}";
            } else if (type == PORTAL_CACHE_REQ_CLEAR || type == PORTAL_CACHE_REQ_STOP) {
                did << Words(a.block, 3);
            } else {
                did << Words(a.block, 9);
            }
        }
        did << "], \"requests\": [";
        const auto requests = dir_.Requests();
        for (size_t r = seen, n = 0; r < requests.size(); ++r, ++n)
            did << (n ? ", " : "") << "[" << requests[r].type << ", " << requests[r].requestId << ", "
                << requests[r].start << ", " << requests[r].count << ", " << Quoted(requests[r].searchText) << "]";
        for (; seen < requests.size(); ++seen) pending.push_back(seen);
        did << "], \"summaries\": [";
        for (ZelUint32 c = 0; c < 3; ++c) {
            const auto s = Summary(c);
            did << (c ? ", " : "") << "[" << s.result << ", " << s.state << ", " << s.cacheRec << ", " << s.portalRec
                << ", " << s.firstIndex << ", " << s.lastIndex << "]";
        }
        did << "]}";
        script << op.str() << ", \"seen\": " << did.str() << "}\n";
    }
    script.close();
    const std::string command = std::string(ZEL_PYTHON3) + " " + PORTAL_CACHE_MODEL_SCRIPT + " " + file + " 2>&1";
    std::string output;
    FILE *p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) output.append(buffer, n);
    EXPECT_EQ(pclose(p), 0) << output;
    EXPECT_EQ(output.rfind("ok ", 0), 0u) << output;
}

}  // namespace
}  // namespace portalcache
