// Datagrams as any local process may send them to the helper port: the
// command URI parser and the command table behind it. No crash, parts kept
// within their fields, replies within the reply buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "HelperFuzzServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    AppHelperServer *server = helperfuzz::Server();
    AppHelperUri uri;
    if (AppHelperServerParseUri(reinterpret_cast<const char *>(data), static_cast<ZelUint32>(size), &uri)) {
        if (uri.count > APP_HELPER_URI_KEYS || strlen(uri.user) >= APP_HELPER_URI_TEXT ||
            strlen(uri.password) >= APP_HELPER_URI_TEXT)
            abort();
    }
    AppHelperReply reply;
    reply.length = 0;
    const ZelInt32 event = AppHelperServerHandleDatagram(server, data, static_cast<ZelUint32>(size), &reply);
    if (reply.length == 0 || reply.length >= APP_HELPER_REPLY_SIZE || event > APP_HELPEREVENT_CAMERA_BLON) abort();
    return 0;
}
