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
// and the search text at 24; the request id is echoed in the reply.
void PortalDataCacheSoapRequester(AppLogic *logic, const PortalDataCacheSearchRequest *search,
                                  const char *portalAddress, const char *user, const char *password,
                                  SarvoClientSoapReplyCallback callback)
{
    SarvoClientPrivateSoapRequest request;
    memset(&request, 0, sizeof request);
    request.type = search->type;
    request.requestId = search->requestId;
    PutWord(&request, 8, search->start);
    PutWord(&request, 12, search->count);
    memcpy(reinterpret_cast<unsigned char *>(&request) + 24, search->searchText,
           strnlen(search->searchText, sizeof search->searchText - 1));
    SarvoClientSoapInterfaceMakeSoapRequest(logic, &request, portalAddress, user, password, callback);
}
