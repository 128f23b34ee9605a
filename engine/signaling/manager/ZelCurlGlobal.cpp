// libcurl's process-wide set-up, once.
#include "ZelCurlGlobal.h"

#include <curl/curl.h>

ZelBool ZelCurlGlobalInitialize(void)
{
    // A function-local static is initialised once even when threads race.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready ? ZEL_TRUE : ZEL_FALSE;
}
