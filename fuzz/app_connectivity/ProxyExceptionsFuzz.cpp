// The web-proxy exception list comes from the system's settings or a
// configuration file, and destinations from the sign-in: both are outside
// text. Matching must not crash or read past either, and a destination that
// one entry matches must be found in a list made of that entry alone.
// The same bytes also fill the proxy part of a sign-in record, whose names
// the portal need not end: every entry collected from it is a NUL-ended
// "host:port" within its field, at most eight of them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AppLogicTransports.h"
#include "AppLogicWebProxy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first NUL splits the input into destination and list.
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t split = input.find('\0');
    const std::string destination = input.substr(0, split);
    const std::string list = split == std::string::npos ? std::string() : input.substr(split + 1);
    const std::string listText = list.c_str();  // what a C caller would hand over
    LogicIsDestinationInExceptionList(destination.c_str(), listText.c_str());
    const ZelBool same = LogicIsSameWebHost(destination.c_str(), listText.c_str());
    if (same && listText.find_first_of(";\r\n") == std::string::npos && listText.size() < 2047 &&
        !LogicIsDestinationInExceptionList(destination.c_str(), listText.c_str()))
        abort();

    AppLogicSignInProxyPart part;
    memset(&part, 0, sizeof part);
    memcpy(&part, data, size < sizeof part ? size : sizeof part);
    AppLogicProxyEntries entries;
    LogicCollectProxyEntries(&part, &entries);
    if (entries.count > APP_LOGIC_PROXY_ENTRIES) abort();
    for (ZelUint32 i = 0; i < entries.count; ++i)
        if (memchr(entries.entry[i], '\0', sizeof entries.entry[i]) == nullptr || entries.entry[i][0] == ':') abort();
    return 0;
}
