// ZelCsProxyInfo: how the conference manager is reached when the endpoint
// cannot dial it directly: through a media proxy, a web proxy, a reverse
// proxy, or a media proxy over a web proxy. The application client fills it;
// the connection manager reads it once, at construction, and keeps nothing
// of it (each proxy transport copies what it needs).
//
// An address that holds no text means that proxy is not used.
#ifndef ZEL_CS_PROXY_INFO_H
#define ZEL_CS_PROXY_INFO_H

#include "ZelString.h"
#include "ZelTypes.h"

typedef struct ZelCsProxyInfo
{
    // Media proxy.
    ZelString mediaProxyAddress;
    ZelUint16 mediaProxyPort;
    ZelBool mediaProxyUseTls;
    ZelString mediaProxyAuthorityList;
    // Web proxy.
    ZelString webProxyAddress;
    ZelUint16 webProxyPort;
    ZelBool webProxyUseTls;
    ZelString webProxyCredentials;  // "[domain\]user:password"; never logged
    // Reverse proxy.
    ZelString reverseProxyAddress;
    ZelUint16 reverseProxyPort;
    ZelBool reverseProxyUseTls;
    ZelString reverseProxyAuthorityList;
    ZelString reverseProxyCredentials;  // never logged
} ZelCsProxyInfo;

// Every text empty, ports 0, TLS off; the record, or null for a null record.
ZelCsProxyInfo *ZelCsProxyInfoConstruct(ZelCsProxyInfo *info, ZelAllocator *allocator);
void ZelCsProxyInfoDestruct(ZelCsProxyInfo *info);

#endif  // ZEL_CS_PROXY_INFO_H
