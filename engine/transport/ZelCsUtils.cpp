// The conference-server utilities: module start, OpenSSL set-up and version
// texts.
#include "ZelCsUtils.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <string.h>


#include "ZelCsUtilsWatchdog.h"
#include "ZelInitTable.h"
#include "ZelLog.h"
#include "ZelOs.h"
#include "ZelStr.h"
#include "ZelThread.h"
#include "ZelTransport.h"
#include "ZelUtils.h"

// The source-control keyword the version text is cut from.
static const char kVersionKeyword[] = "$Name: quorvel-engine-cs-3.0 $";

static ZelLogLazyCategory s_category = ZEL_LOG_LAZY_CATEGORY_INIT;
static ZelInt32 s_moduleRefCount = 0;
static ZelInt32 s_openSslStarts = 0;
static char s_version[sizeof(kVersionKeyword)] = "";
// A view of s_version: built over the text's own storage, so nothing is
// allocated and the name is empty again once the text is cleared.
static ZelString s_buildName;
static bool s_buildNameBuilt = false;

ZelInt32 ZelCsUtilsGetLogCategory(void)
{
    return ZelLogLazyCategoryGet(&s_category, "ZelCsUtils", "Conference Server Utils");
}

// For the 30-character kVersionKeyword, tag is 21: bytes 7 to 27 are copied, giving
// "quorvel-engine-cs-3.0", which needs 22 bytes with its terminator.
ZelBool ZelCsUtilsVersionFromKeyword(const char *keyword, char *buffer, ZelUint32 size)
{
    size_t length = strlen(keyword);
    // Must come before the subtraction below: length is unsigned, so a keyword of 8 characters
    // would wrap tag to a huge value.
    if (length < 10)
    {
        if (size == 0)
            return ZEL_FALSE;
        buffer[0] = '\0';
        return ZEL_TRUE;
    }
    size_t tag = length - 9;
    // Tested before the copy, so a false return leaves the buffer untouched.
    if (tag + 1 > size)
        return ZEL_FALSE;
    memcpy(buffer, keyword + 7, tag);
    buffer[tag] = '\0';
    return ZEL_TRUE;
}

// Hands out the static buffer itself, not a copy, so a kept pointer reads "" after the last stop.
const char *ZelCsUtilsGetVersionStr(void)
{
    return s_version;
}

const char *ZelCsUtilsGetOpenSslVersionStr(void)
{
    return OpenSSL_version(OPENSSL_VERSION);
}

ZelBool ZelCsUtilsIsFipsMode(void)
{
    return ZEL_FALSE;
}

ZelBool ZelCsUtilsIsFalse(ZelUint8 value)
{
    return value == 0;
}

void ZelCsUtilsOpenSslThreadCleanup(void)
{
    OPENSSL_thread_stop();
}

static void ZelCsUtilsThreadExit_(ZelThread *, void *)
{
    OPENSSL_thread_stop();
}

// OpenSSL 3 needs no locking or thread-identity callbacks (it uses the
// platform's threads itself), so the set-up is the library start and the
// per-thread cleanup hook; its stop removes only the hook.
ZelBool ZelCsUtilsOpenSslInitialize(void)
{
    // Only the step from 0 to 1 does the work. The count is raised before that work, so each
    // failure path must lower it again, or the next start would report success with nothing set
    // up.
    if (s_openSslStarts++ > 0)
        return ZEL_TRUE;
    if (!ZelThreadRegisterExitCallback(ZelCsUtilsThreadExit_, NULL))
    {
        s_openSslStarts--;
        return ZEL_FALSE;
    }
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, NULL) != 1)
    {
        ZelThreadUnregisterExitCallback(ZelCsUtilsThreadExit_, NULL);
        s_openSslStarts--;
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void ZelCsUtilsOpenSslUninitialize(void)
{
    // A stop without a start leaves the count at 0. Otherwise 2 drops to 1 and returns, while 1
    // drops to 0 and goes on to remove the hook.
    if (s_openSslStarts <= 0 || --s_openSslStarts > 0)
        return;
    ZelThreadUnregisterExitCallback(ZelCsUtilsThreadExit_, NULL);
}

ZelInt32 ZelCsUtilsOpenSslGetStartCount(void)
{
    return s_openSslStarts;
}

// Each row pairs a start with its undo. The last two rows register a thread hook and build a mutex
// and strings, so they follow the base runtime and OS rows.
static const ZelInitTablePair s_csUtilsTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelCsUtilsOpenSslInitialize, ZelCsUtilsOpenSslUninitialize},
    {ZelCsWatchdogInitialize, ZelCsWatchdogUninitialize},
};

ZelBool ZelCsUtilsInitialize(void)
{
    // Read before the table call, which changes the count; afterwards a first start could not be
    // told from a nested one.
    bool first = s_moduleRefCount == 0;
    if (!ZelInitTableInitializeRefCounted(s_csUtilsTable, ZEL_ARRAY_SIZE(s_csUtilsTable), &s_moduleRefCount))
        return ZEL_FALSE;
    if (first)
    {
        ZelCsUtilsGetLogCategory();
        if (!ZelCsUtilsVersionFromKeyword(kVersionKeyword, s_version, sizeof(s_version)))
        {
            ZelInitTableUninitializeRefCounted(s_csUtilsTable, ZEL_ARRAY_SIZE(s_csUtilsTable), &s_moduleRefCount);
            return ZEL_FALSE;
        }
        // Built once and kept across restarts, since each first start refills s_version with the
        // same text. A failed build does not fail the start; ZelCsUtilsGetBuildName then returns
        // its empty string.
        if (!s_buildNameBuilt)
            s_buildNameBuilt = ZelStringConstructInBuffer(&s_buildName, s_version, (ZelUint32)strlen(s_version),
                                                          sizeof(s_version), ZelAllocatorGetDefault()) != NULL;
    }
    return ZEL_TRUE;
}

const ZelString *ZelCsUtilsGetBuildName(void)
{
    static char emptyText[1] = "";
    static ZelString empty;
    // A function-local static, so the fallback is built once, on the first call, and callers never
    // receive null.
    static bool emptyBuilt = ZelStringConstructInBuffer(&empty, emptyText, 0, 1, ZelAllocatorGetDefault()) != NULL;
    (void)emptyBuilt;
    return s_buildNameBuilt && s_moduleRefCount > 0 ? &s_buildName : &empty;
}

void ZelCsUtilsUninitialize(void)
{
    // A count of 1 means this call is the last stop, so the test has to run before the table call
    // lowers it.
    if (s_moduleRefCount == 1)
        s_version[0] = '\0';
    ZelInitTableUninitializeRefCounted(s_csUtilsTable, ZEL_ARRAY_SIZE(s_csUtilsTable), &s_moduleRefCount);
}
