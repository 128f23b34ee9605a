#include "ZelRandom.h"

#include <atomic>

#include <string.h>

#include "Os/ZelOsDrbg.h"
#include "Os/ZelOsSync.h"

static ZelOsCriticalSection s_randomLock;
static ZelOsDrbg *s_drbg = nullptr;
static ZelByte s_pool[ZEL_RANDOM_POOL_SIZE];
static ZelUint32 s_cursor = ZEL_RANDOM_POOL_SIZE;  // used up at start
static ZelUint32 s_generateCount = 0;

static ZelBool ZelRandomGenerate_(ZelByte *out, ZelUint32 count)
{
    s_generateCount++;
    return ZelOsDrbgGenerate(s_drbg, out, count);
}

static ZelBool ZelRandomFillPool_(void)
{
    if (!ZelRandomGenerate_(s_pool, ZEL_RANDOM_POOL_SIZE))
        return ZEL_FALSE;
    s_cursor = 0;
    return ZEL_TRUE;
}

ZelBool ZelRandomInitialize(void)
{
    if (!ZelOsCriticalSectionInit(&s_randomLock))
        return ZEL_FALSE;
    s_drbg = ZelOsDrbgCreate();
    if (!s_drbg) {
        ZelOsCriticalSectionDelete(&s_randomLock);
        return ZEL_FALSE;
    }
    s_cursor = ZEL_RANDOM_POOL_SIZE;
    s_generateCount = 0;
    return ZEL_TRUE;
}

void ZelRandomUninitialize(void)
{
    ZelOsDrbgDestroy(s_drbg);
    s_drbg = nullptr;
    s_cursor = ZEL_RANDOM_POOL_SIZE;
    ZelOsCriticalSectionDelete(&s_randomLock);
}

ZelBool ZelRandomFillPool(void)
{
    ZelOsCriticalSectionEnter(&s_randomLock);
    ZelBool ok = ZelRandomFillPool_();
    ZelOsCriticalSectionLeave(&s_randomLock);
    return ok;
}

static std::atomic<ZelRandomHook> s_hook{nullptr};
static void *s_hookContext = nullptr;

void ZelRandomSetHook(ZelRandomHook hook, void *context)
{
    s_hookContext = context;
    s_hook.store(hook, std::memory_order_release);
}

ZelBool ZelRandomGetBytes(void *buffer, ZelUint32 count)
{
    ZelRandomHook hook = s_hook.load(std::memory_order_acquire);
    if (hook != nullptr) {
        return hook(s_hookContext, buffer, count);
    }
    ZelByte *out = (ZelByte *)buffer;
    ZelBool ok = ZEL_TRUE;
    ZelOsCriticalSectionEnter(&s_randomLock);
    while (count > ZEL_RANDOM_POOL_SIZE) {
        if (!ZelRandomGenerate_(out, ZEL_RANDOM_POOL_SIZE)) {
            ok = ZEL_FALSE;
            break;
        }
        out += ZEL_RANDOM_POOL_SIZE;
        count -= ZEL_RANDOM_POOL_SIZE;
    }
    if (ok && count > 0) {
        if (ZEL_RANDOM_POOL_SIZE - s_cursor < count && !ZelRandomFillPool_()) {
            ok = ZEL_FALSE;
        } else {
            memcpy(out, s_pool + s_cursor, count);
            s_cursor += count;
        }
    }
    ZelOsCriticalSectionLeave(&s_randomLock);
    return ok;
}

ZelUint32 ZelRandomGetPoolRemaining(void)
{
    ZelOsCriticalSectionEnter(&s_randomLock);
    ZelUint32 remaining = ZEL_RANDOM_POOL_SIZE - s_cursor;
    ZelOsCriticalSectionLeave(&s_randomLock);
    return remaining;
}

ZelUint32 ZelRandomGetGenerateCount(void)
{
    ZelOsCriticalSectionEnter(&s_randomLock);
    ZelUint32 count = s_generateCount;
    ZelOsCriticalSectionLeave(&s_randomLock);
    return count;
}

static ZelBool ZelRandomDefaultGetBytes_(ZelRandomSource *source, void *buffer, ZelUint32 count)
{
    (void)source;
    return ZelRandomGetBytes(buffer, count);
}

static const ZelRandomSourceOps s_defaultSourceOps = {ZelRandomDefaultGetBytes_};

ZelRandomSource *ZelRandomSourceGetDefault(ZelRandomSource *source)
{
    source->ops = &s_defaultSourceOps;
    return source;
}
