// A helper server record for the fuzz targets: no sockets, no logic, a
// known session identifier, and an event callback that checks each event's
// block against its record size.
#pragma once

#include <cstdlib>

#include "AppHelperServer.h"
#include "AppSessionId.h"

namespace helperfuzz {

inline ZelBool CheckEvent(ZelUint32 id, const void *data, ZelUint32 size, AppLogic *)
{
    const ZelUint32 expected = id == APP_HELPEREVENT_SIGNIN        ? APP_HELPER_SIGNIN_RECORD_SIZE
                               : id == APP_HELPEREVENT_CLIENT_LINK ? APP_HELPER_CLIENT_LINK_RECORD_SIZE
                                                                   : 0;
    if (size != expected || (expected != 0) != (data != nullptr) || id > APP_HELPEREVENT_CAMERA_BLON) abort();
    return ZEL_TRUE;
}

inline AppHelperServer *Server()
{
    static AppHelperServer *server = [] {
        static AppHelperServer record = {};
        AppHelperServerParams params = {};
        for (int i = 0; i < 32; ++i) params.endpointId[i] = "0123456789ABCDEF"[i % 16];
        params.port = 18080;
        AppHelperServerConstruct(&record, &params, CheckEvent, nullptr, ZelAllocatorGetDefault());
        AppSessionIdSetForTest("{0123ABCD-4567-4EF0-89AB-CDEF01234567}");
        return &record;
    }();
    server->quitting.store(0);
    return server;
}

}  // namespace helperfuzz
