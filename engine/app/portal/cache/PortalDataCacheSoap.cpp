// The cache's searches as portal requests: each page runs on a portal
// request thread, whose reply comes back through the cache's callback.
#include <string.h>

#include "PortalDataCache.h"
#include "SarvoClientSoapInterface.h"

namespace {

void PutWord(SarvoClientPrivateSoapRequest *request, ZelUint32 offset, ZelUint32 value)
{
    memcpy(reinterpret_cast<unsigned char *>(request) + offset, &value, sizeof value);
}

}  // namespace

// Searches (12, 16, 17) carry start, count and sort order at 8, 12 and 16
// and the search text at 24. The my-rooms search (14) carries its paged flag
// at 8, start, count and sort order at 12, 16 and 20 and the text at 28; the
// request thread runs it as a search by the user's own entity ID. The
// request id is echoed in the reply.
void PortalDataCacheSoapRequester(AppLogic *logic, const PortalDataCacheSearchRequest *search,
                                  const char *portalAddress, const char *user, const char *password,
                                  SarvoClientSoapReplyCallback callback)
{
    SarvoClientPrivateSoapRequest request;
    memset(&request, 0, sizeof request);
    request.type = search->type;
    request.requestId = search->requestId;
    ZelUint32 text = 24;
    if (search->type == PORTAL_CACHE_SEARCH_MY_ROOMS)
    {
        reinterpret_cast<unsigned char *>(&request)[8] = search->paged != 0 ? 1 : 0;
        PutWord(&request, 12, search->start);
        PutWord(&request, 16, search->count);
        text = 28;
    }
    else
    {
        PutWord(&request, 8, search->start);
        PutWord(&request, 12, search->count);
    }
    memcpy(reinterpret_cast<unsigned char *>(&request) + text, search->searchText,
           strnlen(search->searchText, sizeof search->searchText - 1));
    SarvoClientSoapInterfaceMakeSoapRequest(logic, &request, portalAddress, user, password, callback);
}
