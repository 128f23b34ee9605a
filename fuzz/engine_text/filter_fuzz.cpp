// Filter texts come from settings and the log dialog. Any text must apply
// (or be refused) without harm, and the description written back must
// itself be a filter text that gives the same sets again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ZelLogFilter.h"
#include "ZelOs.h"

namespace {

void Ignore(ZelLogListener *, const ZelLogRecord *) {}

bool Started()
{
    static bool started = [] {
        if (!ZelOsInitialize())
            return false;
        for (const char *name : {"App", "AppEpmpClient", "ZelApp", "ZelH264SvcPace", "AppWebProxy"})
            ZelLogRegisterCategory(name, "fuzzed category");
        return true;
    }();
    return started;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!Started())
        abort();
    std::string text(reinterpret_cast<const char *>(data), size);  // stops at an embedded NUL
    ZelLogListener listener;
    ZelLogListener again;
    if (!ZelLogListenerConstruct(&listener, Ignore, nullptr, ZelAllocatorGetDefault()))
        return 0;
    if (!ZelLogListenerConstruct(&again, Ignore, nullptr, ZelAllocatorGetDefault()))
    {
        ZelLogListenerDestruct(&listener);
        return 0;
    }
    ZelLogListenerApplyFilter(&listener, text.c_str(), size > 0 && (data[0] & 1));

    char description[2048];
    ZelUint32 length = ZelLogListenerDescribe(&listener, description, sizeof(description));
    if (length < sizeof(description))
    {
        if (!ZelLogListenerApplyFilter(&again, description, ZEL_FALSE))
            abort();
        for (ZelUint32 level = 0; level < ZEL_LOG_LEVEL_COUNT; ++level)
        {
            ZelBitVector *a = &listener.levelCategories[level].bits;
            ZelBitVector *b = &again.levelCategories[level].bits;
            if (!ZelBitVectorContainsAll(a, b) || !ZelBitVectorContainsAll(b, a))
            {
                // Unregistered indexes come back only through "every category"
                // words; compare the registered ones.
                const ZelBitVector *registered = &ZelLogGetRegisteredCategories()->bits;
                for (ZelUint32 c = 0; c < ZEL_LOG_MAX_CATEGORIES; ++c)
                    if (ZelBitVectorTest(registered, c) && ZelBitVectorTest(a, c) != ZelBitVectorTest(b, c))
                        abort();
            }
        }
    }
    ZelLogListenerDestruct(&again);
    ZelLogListenerDestruct(&listener);
    return 0;
}
