// Host request records and search replies reach the portal data cache from
// outside: any type, cache id, size, request id, start, count and total. The
// input is a list of steps, each handled by the cache's own handlers in
// order, as its thread would; after every step every window keeps its
// counts and bounds inside its 100 slots, and the synchronous reads stay
// within their records.
//
// Step: one kind byte, then
//   0 host request: size byte (0..159), then that many bytes of the record;
//   1 search reply: type, id delta, total (2), start (2), count, result,
//     entity seed (a reply to the latest search when the delta is 0);
//   2 page read: cache id, start, count, filter bits;  3 summary: cache id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "AppLogic.h"
#include "InitializedLibrary.h"
#include "PortalDataCacheInternal.h"

namespace {

PortalDataCacheSearchRequest g_lastRequest;

void Requester(AppLogic *, const PortalDataCacheSearchRequest *request, const char *, const char *, const char *,
               SarvoClientSoapReplyCallback)
{
    g_lastRequest = *request;
}

void SignIn(AppLogic *, PortalDataCacheSignIn *texts) { strcpy(texts->selfEntityId, "owner-1"); }

void OutEvent(ZelUint32, void *, ZelUint32, void *) {}

void CheckWindow(const PortalDataCache *cache)
{
    if (cache == nullptr) return;
    if (cache->Max != PORTAL_DATA_CACHE_MAX || cache->CacheRec > cache->Max || cache->SIndex >= cache->Max ||
        cache->EIndex >= cache->Max)
        abort();
}

struct Reader
{
    const uint8_t *data;
    size_t size, at;
    bool Has(size_t n) const { return size - at >= n; }
    uint32_t Byte() { return Has(1) ? data[at++] : 0; }
    uint32_t Short() { return Byte() | (Byte() << 8); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static AppLogic *logic = [] {
        // Kept for the process with the logic, which is never taken down.
        static auto *library = new applib::InitializedLibrary("/tmp/fuzz-portal-cache-XXXXXX");
        static AppLogic object;
        const ZelInt32 rect[4] = {};
        if (!library->Ok() ||
            AppLogicConstruct(&object, &OutEvent, nullptr, nullptr, rect, ZelAllocatorGetDefault()) == nullptr)
            abort();
        PortalDataCacheSetServices(&Requester, &SignIn);
        return &object;
    }();
    PortalDataCacheThreadContext context;
    memset(static_cast<void *>(&context), 0, sizeof(context));
    context.allocator = ZelAllocatorGetDefault();
    context.logic = logic;
    memset(&g_lastRequest, 0, sizeof(g_lastRequest));
    std::unique_ptr<PortalDataCacheSearchReply> reply(new PortalDataCacheSearchReply());
    Reader in{data, size, 0};
    for (int steps = 0; in.Has(1) && steps < 64; ++steps) {
        switch (in.Byte() % 4) {
        case 0: {
            unsigned char record[160] = {};
            const size_t length = in.Byte() % sizeof(record);
            for (size_t i = 0; i < length; ++i) record[i] = static_cast<unsigned char>(in.Byte());
            // The queue takes what the host's size allows.
            if (length >= 4 && PortalDataCacheRequestSize(PortalDataCacheWord(record, 0)) != 0 &&
                length >= PortalDataCacheRequestSize(PortalDataCacheWord(record, 0)))
                PortalDataCacheProcessAppEvent(&context, record, static_cast<ZelUint32>(length));
            else
                PortalDataCacheAnswerFailure(logic, record, static_cast<ZelUint32>(length));
            break;
        }
        case 1: {
            static const uint32_t kTypes[] = {12, 13, 16, 17, 14, 0};
            memset(reply.get(), 0, sizeof(*reply));
            reply->type = kTypes[in.Byte() % 6];
            const uint32_t delta = in.Byte();
            reply->requestId = g_lastRequest.requestId + (delta < 128 ? 0 : delta - 128);
            reply->total = in.Short();
            reply->start = delta == 0 ? g_lastRequest.start : in.Short();
            reply->count = in.Byte() % 40;
            const uint32_t result = in.Byte();
            reply->result = result < 200 ? 1000 : result;
            const uint32_t seed = in.Byte();
            for (uint32_t i = 0; i < 32; ++i) {
                SarvoClientPortalEntity &entity = reply->entities[i];
                snprintf(entity.entityID, sizeof(entity.entityID), "member-%u", (seed + i) % 50);
                snprintf(entity.ownerID, sizeof(entity.ownerID), "owner-%u", (seed + i) % 4);
                entity.EntityType = (seed + i) % 3;
                entity.canJoinMeeting = (seed + i) % 2;
                memset(entity.displayName, 'A' + static_cast<int>(i % 26), sizeof(entity.displayName));
            }
            PortalDataCacheProcessSoapEvent(&context, reinterpret_cast<const unsigned char *>(reply.get()),
                                            sizeof(*reply));
            break;
        }
        case 2: {
            std::unique_ptr<PortalDataCachePage> page(new PortalDataCachePage());
            page->cacheId = in.Byte() % 5;
            page->start = in.Short();
            page->count = in.Byte();
            const uint32_t filters = in.Byte();
            page->excludeDisabled = filters & 1;
            page->excludeMyContacts = (filters >> 1) & 1;
            page->excludeMyRooms = (filters >> 2) & 1;
            PortalDataCacheRetrieveUserData(logic, page.get());
            if (page->count > PORTAL_DATA_CACHE_RETRIEVE) abort();
            for (uint32_t i = 1; i < page->count; ++i)
                if (page->entries[i].recordIndex <= page->entries[i - 1].recordIndex) abort();
            break;
        }
        default: {
            PortalDataCacheSummary summary = {};
            summary.cacheId = in.Byte() % 5;
            PortalDataCacheRetrieveCacheSummay(logic, &summary);
            if (summary.result == PORTAL_CACHE_RESULT_OK && summary.cacheRec != 0 && summary.firstIndex > summary.lastIndex)
                abort();
            break;
        }
        }
        for (int id = 0; id < 3; ++id) {
            CheckWindow(g_portalCacheMain[id]);
            CheckWindow(g_portalCacheShadow[id]);
        }
    }
    PortalDataCacheFreeAll(logic);
    return 0;
}
