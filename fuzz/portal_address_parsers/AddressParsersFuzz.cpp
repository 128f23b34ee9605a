// The manager address, the proxy addresses and the redirect location of a
// sign-in come from the portal. Whatever they hold, the parsers write
// terminated texts inside their fields, the port is never empty, and a
// redirect is taken only to the same address over https.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SarvoClientSoapSignIn.h"

namespace {

void Terminated(const char *text, size_t size)
{
    if (memchr(text, '\0', size) == nullptr)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    // First line: the answer's text; the rest: the sign-in address.
    const std::string all(reinterpret_cast<const char *>(data), size);
    const size_t newline = all.find('\n');
    const std::string text = all.substr(0, newline);
    const std::string address = newline == std::string::npos ? "" : all.substr(newline + 1);

    SoapManagerAddress manager;
    SoapInterfaceParseManagerAddress(text.c_str(), address.c_str(), &manager);
    Terminated(manager.identifier, sizeof manager.identifier);
    Terminated(manager.host, sizeof manager.host);
    Terminated(manager.port, sizeof manager.port);
    if (manager.port[0] == '\0' || manager.secure > 1)
        abort();

    for (ZelUint32 kind = 1; kind <= 2; kind++)
    {
        char host[128], port[8];
        SoapInterfaceParseProxyAddress(text.c_str(), kind, host, sizeof host, port, sizeof port);
        Terminated(host, sizeof host);
        Terminated(port, sizeof port);
    }

    char result[257];
    memcpy(result, "untouched", 10);
    if (SoapInterfaceGetRedirectedPortalAddress(address.c_str(), text.c_str(), result, sizeof result))
    {
        Terminated(result, sizeof result);
        // Only http to https, and the same address after the schemes.
        if (strncasecmp(result, "https://", 8) != 0 || strncasecmp(address.c_str(), "http://", 7) != 0)
            abort();
        if (strcmp(result + 8, address.c_str() + 7) != 0)
            abort();
    }
    else if (strcmp(result, "untouched") != 0)
        abort();

    char changed[257] = {};
    strncpy(changed, address.c_str(), sizeof changed - 1);
    SoapInterfaceAddHttpScheme(changed, sizeof changed);
    Terminated(changed, sizeof changed);
    SoapInterfaceSwitchToHttps(changed, sizeof changed);
    Terminated(changed, sizeof changed);
    SoapInterfaceIsIpv6Host(text.c_str());
    return 0;
}
