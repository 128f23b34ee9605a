// Bytes as a local program or a page may send them to the helper port. The
// first byte picks where the data splits into two TCP chunks; the request is
// read as the server reads a connection and handled once complete. Whatever
// arrives: no crash, at most one reply of at most the reply buffer, and
// events only with their whole records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "HelperFuzzServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    AppHelperServer *server = helperfuzz::Server();
    const size_t split = 1 + data[0] % size;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const size_t length = size - 1;
    std::vector<char> connection;
    for (size_t start : {size_t(0), split - 1}) {
        const size_t end = start == 0 ? split - 1 : length;
        for (size_t i = start; i < end && connection.size() < APP_HELPER_REQUEST_MAX; ++i) connection.push_back(bytes[i]);
        ZelUint32 requestLength = 0;
        const ZelUint32 state = AppHelperServerScanRequest(connection.data(), static_cast<ZelUint32>(connection.size()),
                                                           &requestLength);
        AppHelperReply reply;
        reply.length = 0;
        if (state == APP_HELPER_READ_COMPLETE) {
            if (requestLength > connection.size()) abort();
            AppHelperServerHandleRequest(server, connection.data(), requestLength, &reply);
        } else if (state == APP_HELPER_READ_POLICY) {
            AppHelperServerPolicyReply(server, &reply);
        } else {
            continue;
        }
        if (reply.length > APP_HELPER_REPLY_SIZE) abort();
        break;
    }
    return 0;
}
