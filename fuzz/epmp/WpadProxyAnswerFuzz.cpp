// The web-proxy discovery's parsers on arbitrary bytes: a PAC script's
// answer and the proxy list it becomes. Whatever the answer, a list that is
// accepted is terminated and fits its field, and a host and port that come
// out of it are a host-name text and a decimal port of 1 to 65535.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "AppWpad.h"

static void CheckList(const char *list)
{
    char host[APP_WPAD_URL_SIZE];
    char port[APP_WPAD_PORT_SIZE];
    if (!AppWpadParseProxyList(list, host, sizeof host, port, sizeof port))
        return;
    size_t hostLength = strnlen(host, sizeof host);
    if (hostLength == 0 || hostLength >= sizeof host)
        abort();
    for (size_t i = 0; i < hostLength; i++)
        if (strchr(":; /\t", host[i]) != NULL)
            abort();
    char *end = NULL;
    long value = strtol(port, &end, 10);
    if (*end != '\0' || value < 1 || value > 65535)
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    AppWpadProxyInfo info;
    memset(&info, 0x5a, sizeof info);
    if (AppWpadParsePacAnswer(reinterpret_cast<const char *>(data), (ZelUint32)size, &info))
    {
        if (strnlen(info.proxyList, sizeof info.proxyList) >= sizeof info.proxyList)
            abort();
        if (info.accessType == APP_WPAD_ACCESS_NAMED_PROXY)
            CheckList(info.proxyList);
        else if (info.accessType != APP_WPAD_ACCESS_NO_PROXY)
            abort();
    }
    // The same bytes as a proxy list straight from a back end.
    char list[APP_WPAD_URL_SIZE];
    size_t n = size < sizeof list - 1 ? size : sizeof list - 1;
    memcpy(list, data, n);
    list[n] = '\0';
    CheckList(list);
    return 0;
}
