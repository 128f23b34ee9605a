#include "ZelCsProxyInfo.h"

#include <cstring>

ZelCsProxyInfo *ZelCsProxyInfoConstruct(ZelCsProxyInfo *info, ZelAllocator *allocator)
{
    if (info == NULL)
        return NULL;
    memset((void *)info, 0, sizeof(*info));
    ZelString *texts[] = {&info->mediaProxyAddress,       &info->mediaProxyAuthorityList,   &info->webProxyAddress,
                          &info->webProxyCredentials,     &info->reverseProxyAddress,       &info->reverseProxyAuthorityList,
                          &info->reverseProxyCredentials};
    for (ZelString *text : texts)
        ZelStringConstructDefault(text, allocator);
    return info;
}

void ZelCsProxyInfoDestruct(ZelCsProxyInfo *info)
{
    if (info == NULL)
        return;
    ZelString *texts[] = {&info->mediaProxyAddress,       &info->mediaProxyAuthorityList,   &info->webProxyAddress,
                          &info->webProxyCredentials,     &info->reverseProxyAddress,       &info->reverseProxyAuthorityList,
                          &info->reverseProxyCredentials};
    for (ZelString *text : texts)
        ZelStringDestruct(text);
}
