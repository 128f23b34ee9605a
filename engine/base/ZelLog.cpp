// The log core.
//
// A log call first tests a lock-free copy of the per-level global category
// sets: words of atomics, rewritten under the log lock whenever listeners
// change. The bit vectors themselves are only read under the lock, because a
// rebuild may move their storage. Records are built on the caller's stack and
// completed (time, thread name) only when some listener wants them.
#include "ZelLog.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "Os/ZelOsSync.h"
#include "ZelFormat.h"
#include "ZelRandom.h"
#include "ZelThread.h"
#include "ZelTime.h"

// Delivers log records to listener callbacks, filtered by level and category. Starting the log
// builds the category tables, the sets and a keyed HMAC; adding or removing a listener merges the
// listeners' sets into one global set per level and publishes the bits as atomic words. A log call
// tests those words, then takes the log lock and calls each matching listener in turn on its own
// thread. Listeners and category strings are borrowed from their owners. Hashing of confidential
// strings stands apart, with its own lock and key.
static const char *const s_levelNames[ZEL_LOG_LEVEL_COUNT] = {
    "FATAL", "ERROR", "WARNING", "INFO", "DEBUG", "SENT", "RECEIVED", "ENTER", "LEAVE",
};

// Whole words only: the division drops a remainder, so the category limit has to be a multiple of
// 64 for the last categories to have bits.
#define ZEL_LOG_ENABLED_WORDS (ZEL_LOG_MAX_CATEGORIES / 64u)
#define ZEL_LOG_OBFUSCATION_KEY_SIZE 20u
#define ZEL_LOG_OBFUSCATION_KEY_MAX 256u

// Read without the lock by every logging thread, changed by start and stop.
static std::atomic<ZelInt32> s_logRefCount{0};
// Counts starts and stops of the log: odd while it runs, so that the zeroed
// slot of a lazily registered category never matches a running log.
static std::atomic<ZelUint32> s_logRun{0};
// Guards the category tables, the sets and the listener array. It is held while callbacks run, so
// a callback that calls back into the log enters it again on the same thread.
static ZelOsCriticalSection s_logLock;

// The log's own heap allocator: the log never allocates through
// ZelMemoryAllocate, which logs its own failures.
static void *ZelLogAllocate_(ZelAllocator *allocator, ZelUint32 size)
{
    (void)allocator;
    return malloc(size);
}

static void ZelLogFree_(ZelAllocator *allocator, void *block, ZelUint32 size)
{
    (void)allocator;
    (void)size;
    free(block);
}

static ZelAllocator s_logAllocator = {ZelLogAllocate_, ZelLogFree_, ZEL_ALLOCATOR_MAX_SIZE_UNLIMITED, nullptr};

// Indexed by category number. The arrays belong to the log but the strings are borrowed, so a
// registered name must stay valid while the log runs.
static const char **s_categoryNames = nullptr;
static const char **s_categoryDescriptions = nullptr;
static ZelUint32 s_categoryCount = 0;
static ZelLogCategorySet s_registered;
// Has a bit for each possible category, registered or not, so a listener that copies it also gets
// categories registered later.
static ZelLogCategorySet s_allCategories;
static ZelLogCategorySet s_globalSets[ZEL_LOG_LEVEL_COUNT];
static ZelLogListener **s_listeners = nullptr;
static ZelUint32 s_listenerCapacity = 0;
static ZelInt32 s_unknownCategory = ZEL_LOG_CATEGORY_INVALID;

static std::atomic<ZelUint32> s_listenerCount{0};
static std::atomic<ZelUint64> s_enabledWords[ZEL_LOG_LEVEL_COUNT][ZEL_LOG_ENABLED_WORDS];

static std::atomic<ZelUint32> s_confidentialityLevel{0};
// The HMAC context is one per process; it is keyed once and reset after each
// digest, so concurrent callers must take turns.
static ZelOsCriticalSection s_hmacLock;
static EVP_MAC *s_hmac = nullptr;
static EVP_MAC_CTX *s_hmacContext = nullptr;
static ZelByte s_hmacKey[ZEL_LOG_OBFUSCATION_KEY_MAX];
static ZelUint32 s_hmacKeyLength = 0;

// Category sets ----------------------------------------------------------------

ZelLogCategorySet *ZelLogCategorySetConstruct(ZelLogCategorySet *set, ZelAllocator *allocator)
{
    return ZelBitVectorConstruct(&set->bits, allocator ? allocator : &s_logAllocator) ? set : nullptr;
}

ZelLogCategorySet *ZelLogCategorySetConstructWith(ZelLogCategorySet *set, ZelInt32 category, ZelAllocator *allocator)
{
    if (!ZelLogCategorySetConstruct(set, allocator))
        return nullptr;
    // The sign is tested before the cast, which would turn -1 into 4294967295. On failure the set
    // is already destructed, so the caller has nothing to release.
    if (category < 0 || !ZelBitVectorSet(&set->bits, (ZelUint32)category)) {
        ZelBitVectorDestruct(&set->bits);
        return nullptr;
    }
    return set;
}

ZelLogCategorySet *ZelLogCategorySetConstructCopy(ZelLogCategorySet *set, const ZelLogCategorySet *source)
{
    return ZelBitVectorConstructCopy(&set->bits, &source->bits) ? set : nullptr;
}

ZelLogCategorySet *ZelLogCategorySetAssign(ZelLogCategorySet *set, const ZelLogCategorySet *source)
{
    return ZelBitVectorAssign(&set->bits, &source->bits) ? set : nullptr;
}

void ZelLogCategorySetDestruct(ZelLogCategorySet *set)
{
    ZelBitVectorDestruct(&set->bits);
}

ZelBool ZelLogCategorySetAdd(ZelLogCategorySet *set, ZelInt32 category)
{
    return category >= 0 && ZelBitVectorSet(&set->bits, (ZelUint32)category);
}

ZelBool ZelLogCategorySetRemove(ZelLogCategorySet *set, ZelInt32 category)
{
    return category >= 0 && ZelBitVectorClearBit(&set->bits, (ZelUint32)category);
}

void ZelLogCategorySetClear(ZelLogCategorySet *set)
{
    ZelBitVectorClear(&set->bits);
}

ZelBool ZelLogCategorySetTest(const ZelLogCategorySet *set, ZelInt32 category)
{
    return category >= 0 && ZelBitVectorTest(&set->bits, (ZelUint32)category);
}

// Levels -----------------------------------------------------------------------

const char *ZelLogLevelGetName(ZelLogLevel level)
{
    return level < ZEL_LOG_LEVEL_COUNT ? s_levelNames[level] : nullptr;
}

static ZelBool ZelLogEqualIgnoringAsciiCase_(const char *a, const char *b)
{
    for (;; a++, b++) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z')
            x = (char)(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = (char)(y - 'a' + 'A');
        if (x != y)
            return ZEL_FALSE;
        // Both characters are equal here, so one test finds the end of both strings; INF against
        // INFO has already differed at the terminator.
        if (x == '\0')
            return ZEL_TRUE;
    }
}

ZelLogLevel ZelLogLevelFromName(const char *text)
{
    if (!text)
        return ZEL_LOG_LEVEL_NONE;
    for (ZelLogLevel level = 0; level < ZEL_LOG_LEVEL_COUNT; level++) {
        if (ZelLogEqualIgnoringAsciiCase_(text, s_levelNames[level]))
            return level;
    }
    return ZEL_LOG_LEVEL_NONE;
}

ZelLogLevel ZelLogLevelFromNumber(ZelUint32 n)
{
    return n < ZEL_LOG_LEVEL_COUNT ? n : ZEL_LOG_LEVEL_NONE;
}

// Module -----------------------------------------------------------------------

static void ZelLogClearEnabledWords_(void)
{
    for (ZelUint32 level = 0; level < ZEL_LOG_LEVEL_COUNT; level++)
        for (ZelUint32 w = 0; w < ZEL_LOG_ENABLED_WORDS; w++)
            s_enabledWords[level][w].store(0, std::memory_order_relaxed);
}

// Serves both the last stop and a start that failed partway, so pointers may still be null. The
// listeners themselves are not touched, only the array that refers to them.
static void ZelLogFreeState_(void)
{
    // A stopped log enables nothing: a record or query after the stop ends
    // at the quick test rather than at the freed sets and the deleted lock.
    ZelLogClearEnabledWords_();
    for (ZelUint32 level = 0; level < ZEL_LOG_LEVEL_COUNT; level++)
        ZelLogCategorySetDestruct(&s_globalSets[level]);
    ZelLogCategorySetDestruct(&s_allCategories);
    ZelLogCategorySetDestruct(&s_registered);
    free((void *)s_categoryNames);
    free((void *)s_categoryDescriptions);
    free(s_listeners);
    s_categoryNames = nullptr;
    s_categoryDescriptions = nullptr;
    s_listeners = nullptr;
    s_listenerCapacity = 0;
    s_categoryCount = 0;
    if (s_hmacContext)
        EVP_MAC_CTX_free(s_hmacContext);
    if (s_hmac)
        EVP_MAC_free(s_hmac);
    s_hmacContext = nullptr;
    s_hmac = nullptr;
    memset(s_hmacKey, 0, sizeof(s_hmacKey));
    s_hmacKeyLength = 0;
}

// The caller has checked that length fits s_hmacKey and, once the log runs, holds s_hmacLock. The
// key is stored only after the context accepted it, so a refused key does not replace the stored
// one.
static ZelBool ZelLogKeyHmac_(const ZelByte *key, ZelUint32 length)
{
    char digest[] = "SHA1";
    OSSL_PARAM params[2];
    params[0] = OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0);
    params[1] = OSSL_PARAM_construct_end();
    if (EVP_MAC_init(s_hmacContext, key, length, params) != 1)
        return ZEL_FALSE;
    memcpy(s_hmacKey, key, length);
    s_hmacKeyLength = length;
    return ZEL_TRUE;
}

static ZelBool ZelLogBuildState_(void)
{
    // Zeroed first so that ZelLogFreeState_ finds defined contents in sets that a failed build
    // never reached.
    memset(s_globalSets, 0, sizeof(s_globalSets));
    memset(&s_registered, 0, sizeof(s_registered));
    memset(&s_allCategories, 0, sizeof(s_allCategories));
    ZelBool ok = ZelLogCategorySetConstruct(&s_registered, &s_logAllocator) &&
                 ZelLogCategorySetConstruct(&s_allCategories, &s_logAllocator);
    for (ZelUint32 level = 0; ok && level < ZEL_LOG_LEVEL_COUNT; level++)
        ok = ZelLogCategorySetConstruct(&s_globalSets[level], &s_logAllocator) != nullptr;
    s_categoryNames = (const char **)calloc(ZEL_LOG_MAX_CATEGORIES, sizeof(const char *));
    s_categoryDescriptions = (const char **)calloc(ZEL_LOG_MAX_CATEGORIES, sizeof(const char *));
    ok = ok && s_categoryNames && s_categoryDescriptions &&
         ZelBitVectorReserve(&s_registered.bits, ZEL_LOG_MAX_CATEGORIES) &&
         ZelBitVectorSetRange(&s_allCategories.bits, 0, ZEL_LOG_MAX_CATEGORIES);
    if (ok) {
        s_hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        s_hmacContext = s_hmac ? EVP_MAC_CTX_new(s_hmac) : nullptr;
        ZelByte key[ZEL_LOG_OBFUSCATION_KEY_SIZE];
        ok = s_hmacContext && ZelRandomGetBytes(key, sizeof(key)) && ZelLogKeyHmac_(key, sizeof(key));
        memset(key, 0, sizeof(key));
    }
    ZelLogClearEnabledWords_();
    s_listenerCount.store(0);
    s_confidentialityLevel.store(0);
    return ok;
}

// Starts are counted: only the step from 0 to 1 builds anything, and each successful call needs
// its own ZelLogUninitialize. A failure undoes the finished steps in reverse order and gives the
// reference back.
ZelBool ZelLogInitialize(void)
{
    if (s_logRefCount++ > 0)
        return ZEL_TRUE;
    if (!ZelOsCriticalSectionInit(&s_logLock)) {
        s_logRefCount--;
        return ZEL_FALSE;
    }
    if (!ZelOsCriticalSectionInit(&s_hmacLock)) {
        ZelOsCriticalSectionDelete(&s_logLock);
        s_logRefCount--;
        return ZEL_FALSE;
    }
    if (!ZelLogBuildState_()) {
        ZelLogFreeState_();
        ZelOsCriticalSectionDelete(&s_hmacLock);
        ZelOsCriticalSectionDelete(&s_logLock);
        s_logRefCount--;
        return ZEL_FALSE;
    }
    // Possible only now, as registering needs a count above 0 and a working lock. Being the first
    // category, it gets index 0.
    s_unknownCategory = ZelLogRegisterCategory("ZelUnknown", "Log records with an unknown or unregistered log category");
    if (s_unknownCategory == ZEL_LOG_CATEGORY_INVALID) {
        ZelLogFreeState_();
        ZelOsCriticalSectionDelete(&s_hmacLock);
        ZelOsCriticalSectionDelete(&s_logLock);
        s_logRefCount--;
        return ZEL_FALSE;
    }
    // The run turns odd only when all is built. It goes from 0 to 1 at the first start, 2 at the
    // stop and 3 at the next start, so an index cached in run 1 is not taken in run 3.
    s_logRun.fetch_add(1, std::memory_order_acq_rel);
    return ZEL_TRUE;
}

// Surplus calls are ignored; only the one that takes the count from 1 to 0 tears the log down.
void ZelLogUninitialize(void)
{
    if (s_logRefCount <= 0 || --s_logRefCount > 0)
        return;
    s_logRun.fetch_add(1, std::memory_order_acq_rel);
    s_listenerCount.store(0);
    ZelLogFreeState_();
    s_unknownCategory = ZEL_LOG_CATEGORY_INVALID;
    ZelOsCriticalSectionDelete(&s_hmacLock);
    ZelOsCriticalSectionDelete(&s_logLock);
}

// Lets callers change listener sets and call ZelLogRebuildGlobalSets as one step. The lock exists
// only while the log runs.
void ZelLogLock(void)
{
    ZelOsCriticalSectionEnter(&s_logLock);
}

void ZelLogUnlock(void)
{
    ZelOsCriticalSectionLeave(&s_logLock);
}

ZelAllocator *ZelLogGetAllocator(void)
{
    return &s_logAllocator;
}

// Gives out the live set, not a copy; registering changes it under the log lock, so read it under
// that lock.
const ZelLogCategorySet *ZelLogGetRegisteredCategories(void)
{
    return &s_registered;
}

// Categories -------------------------------------------------------------------

ZelInt32 ZelLogRegisterCategory(const char *name, const char *description)
{
    if (s_logRefCount <= 0 || !name)
        return ZEL_LOG_CATEGORY_INVALID;
    ZelLogLock();
    // A known name yields its existing index, so several units can register the same category; the
    // first description is kept.
    for (ZelUint32 i = 0; i < s_categoryCount; i++) {
        if (strcmp(s_categoryNames[i], name) == 0) {
            ZelLogUnlock();
            return (ZelInt32)i;
        }
    }
    ZelInt32 index = ZEL_LOG_CATEGORY_INVALID;
    // Indexes are handed out without gaps, so a category is registered exactly when it is below
    // s_categoryCount. With the table full nothing changes and the caller gets
    // ZEL_LOG_CATEGORY_INVALID.
    if (s_categoryCount < ZEL_LOG_MAX_CATEGORIES && ZelBitVectorSet(&s_registered.bits, s_categoryCount)) {
        index = (ZelInt32)s_categoryCount;
        s_categoryNames[index] = name;
        s_categoryDescriptions[index] = description;
        s_categoryCount++;
    }
    ZelLogUnlock();
    return index;
}

// Spares repeated calls the lock and the name search. The slot holds the run in its high half and
// the index in its low half, so both change in one atomic store: run 3 and index 5 make
// 0x0000000300000005. A failed registration is not cached and is tried again next time.
ZelInt32 ZelLogLazyCategoryGet(ZelLogLazyCategory *slot, const char *name, const char *description)
{
    ZelUint32 run = s_logRun.load(std::memory_order_acquire);
    ZelUint64 cached = __atomic_load_n(&slot->cached, __ATOMIC_ACQUIRE);
    if ((run & 1u) != 0 && (ZelUint32)(cached >> 32) == run)
        return (ZelInt32)(ZelUint32)cached;
    ZelInt32 index = ZelLogRegisterCategory(name, description);
    // Stored with the run read before registering: should the log restart in
    // between, the next call sees a stale run and registers again.
    if (index != ZEL_LOG_CATEGORY_INVALID)
        __atomic_store_n(&slot->cached, ((ZelUint64)run << 32) | (ZelUint32)index, __ATOMIC_RELEASE);
    return index;
}

static ZelBool ZelLogIsRegistered_(ZelInt32 category)
{
    return category >= 0 && (ZelUint32)category < s_categoryCount;
}

const char *ZelLogCategoryGetName(ZelInt32 category)
{
    // Tested before locking, because the lock exists only while the log is started.
    if (s_logRefCount <= 0)
        return nullptr;
    ZelLogLock();
    // The pointer may be used after unlocking, as it refers to the registrant's string and not to
    // the log's table.
    const char *name = ZelLogIsRegistered_(category) ? s_categoryNames[category] : nullptr;
    ZelLogUnlock();
    return name;
}

const char *ZelLogCategoryGetDescription(ZelInt32 category)
{
    if (s_logRefCount <= 0)
        return nullptr;
    ZelLogLock();
    const char *description = ZelLogIsRegistered_(category) ? s_categoryDescriptions[category] : nullptr;
    ZelLogUnlock();
    return description;
}

ZelInt32 ZelLogCategoryGetIndex(ZelInt32 category)
{
    if (s_logRefCount <= 0)
        return ZEL_LOG_CATEGORY_INVALID;
    ZelLogLock();
    ZelInt32 index = ZelLogIsRegistered_(category) ? category : ZEL_LOG_CATEGORY_INVALID;
    ZelLogUnlock();
    return index;
}

ZelInt32 ZelLogCategoryFind(const char *name)
{
    if (s_logRefCount <= 0 || !name)
        return ZEL_LOG_CATEGORY_INVALID;
    ZelInt32 index = ZEL_LOG_CATEGORY_INVALID;
    ZelLogLock();
    for (ZelUint32 i = 0; i < s_categoryCount; i++) {
        if (strcmp(s_categoryNames[i], name) == 0) {
            index = (ZelInt32)i;
            break;
        }
    }
    ZelLogUnlock();
    return index;
}

ZelUint32 ZelLogGetCategoryCount(void)
{
    if (s_logRefCount <= 0)
        return 0;
    ZelLogLock();
    ZelUint32 count = s_categoryCount;
    ZelLogUnlock();
    return count;
}

// Assigns into a set that the caller has already constructed. The result covers unregistered
// numbers too, up to the category limit.
ZelBool ZelLogGetAllCategories(ZelLogCategorySet *set)
{
    if (s_logRefCount <= 0)
        return ZEL_FALSE;
    ZelLogLock();
    ZelBool ok = ZelLogCategorySetAssign(set, &s_allCategories) != nullptr;
    ZelLogUnlock();
    return ok;
}

// Listeners --------------------------------------------------------------------

ZelLogListener *ZelLogListenerConstruct(ZelLogListener *listener, ZelLogListenerCallback callback, void *userData,
                                        ZelAllocator *allocator)
{
    // Counts the finished level sets for the cleanup: if the fourth fails, built is 3 and sets 2,
    // 1 and 0 are destructed. If the categories set fails, all level sets go.
    ZelUint32 built = 0;
    for (; built < ZEL_LOG_LEVEL_COUNT; built++) {
        if (!ZelLogCategorySetConstruct(&listener->levelCategories[built], allocator))
            break;
    }
    if (built < ZEL_LOG_LEVEL_COUNT || !ZelLogCategorySetConstruct(&listener->categories, allocator)) {
        while (built-- > 0)
            ZelLogCategorySetDestruct(&listener->levelCategories[built]);
        return nullptr;
    }
    listener->callback = callback;
    listener->levels = 0;
    listener->enabled = 1;
    listener->userData = userData;
    return listener;
}

// Remove the listener from the log first; the listener array holds only its pointer and would go
// on using it.
void ZelLogListenerDestruct(ZelLogListener *listener)
{
    for (ZelUint32 level = 0; level < ZEL_LOG_LEVEL_COUNT; level++)
        ZelLogCategorySetDestruct(&listener->levelCategories[level]);
    ZelLogCategorySetDestruct(&listener->categories);
    listener->callback = nullptr;
    listener->userData = nullptr;
}

// Must run under the log lock after a change to the listener list or to a listener's
// levelCategories; otherwise the quick test keeps answering from the old state.
void ZelLogRebuildGlobalSets(void)
{
    ZelUint32 count = s_listenerCount.load(std::memory_order_relaxed);
    for (ZelUint32 level = 0; level < ZEL_LOG_LEVEL_COUNT; level++) {
        ZelLogCategorySet *global = &s_globalSets[level];
        ZelLogCategorySetClear(global);
        for (ZelUint32 i = 0; i < count; i++)
            ZelBitVectorUnion(&global->bits, &s_listeners[i]->levelCategories[level].bits);
        // The vector may be shorter than the table; words past its end are stored as 0 so that no
        // old bits remain.
        ZelUint32 words = (ZelUint32)(global->bits.end - global->bits.begin);
        for (ZelUint32 w = 0; w < ZEL_LOG_ENABLED_WORDS; w++)
            s_enabledWords[level][w].store(w < words ? global->bits.begin[w] : 0, std::memory_order_relaxed);
    }
}

// The log borrows the listener, which must stay alive until removed. One added twice gets each
// matching record twice, and each removal takes out one entry.
ZelBool ZelLogAddListener(ZelLogListener *listener)
{
    if (s_logRefCount <= 0 || !listener)
        return ZEL_FALSE;
    ZelLogLock();
    ZelUint32 count = s_listenerCount.load(std::memory_order_relaxed);
    // Capacity goes 2, 4, 8 and so on. A failed realloc leaves the old array valid, so the present
    // listeners keep working.
    if (count == s_listenerCapacity) {
        ZelUint32 capacity = s_listenerCapacity ? 2 * s_listenerCapacity : 2;
        ZelLogListener **grown = (ZelLogListener **)realloc(s_listeners, capacity * sizeof(ZelLogListener *));
        if (!grown) {
            ZelLogUnlock();
            return ZEL_FALSE;
        }
        s_listeners = grown;
        s_listenerCapacity = capacity;
    }
    s_listeners[count] = listener;
    s_listenerCount.store(count + 1, std::memory_order_release);
    ZelLogRebuildGlobalSets();
    ZelLogUnlock();
    return ZEL_TRUE;
}

// Callbacks run under the same lock, so when this returns no other thread is still inside the
// listener through the removed entry.
ZelBool ZelLogRemoveListener(ZelLogListener *listener)
{
    if (s_logRefCount <= 0)
        return ZEL_FALSE;
    ZelBool removed = ZEL_FALSE;
    ZelLogLock();
    ZelUint32 count = s_listenerCount.load(std::memory_order_relaxed);
    for (ZelUint32 i = 0; i < count; i++) {
        if (s_listeners[i] == listener) {
            // Closes the gap and keeps the calling order: removing entry 1 of 4 moves two pointers
            // down.
            memmove(&s_listeners[i], &s_listeners[i + 1], (count - i - 1) * sizeof(ZelLogListener *));
            s_listenerCount.store(count - 1, std::memory_order_release);
            removed = ZEL_TRUE;
            break;
        }
    }
    if (removed)
        ZelLogRebuildGlobalSets();
    ZelLogUnlock();
    return removed;
}

// Logging ----------------------------------------------------------------------

static inline ZelBool ZelLogQuickTest_(ZelLogLevel level, ZelInt32 category)
{
    if (level >= ZEL_LOG_LEVEL_COUNT || category < 0 || (ZelUint32)category >= ZEL_LOG_MAX_CATEGORIES)
        return ZEL_FALSE;
    // Category 70 is bit 6 of word 1. The relaxed load may see a listener change a little late.
    ZelUint64 word = s_enabledWords[level][(ZelUint32)category / 64u].load(std::memory_order_relaxed);
    return (word >> ((ZelUint32)category % 64u)) & 1u;
}

ZelBool ZelLogQuickEnabled(ZelLogLevel level, ZelInt32 category)
{
    return ZelLogQuickTest_(level, category);
}

// A clear bit is answered without the lock; a set bit is confirmed against the real set under it.
ZelBool ZelLogIsEnabled(ZelLogLevel level, ZelInt32 category)
{
    if (!ZelLogQuickTest_(level, category))
        return ZEL_FALSE;
    ZelLogLock();
    ZelBool enabled = ZelLogCategorySetTest(&s_globalSets[level], category);
    ZelLogUnlock();
    return enabled;
}

// Callbacks run with the log lock held, so a slow one holds up other threads whose records pass
// the quick test.
void ZelLog(ZelLogLevel level, ZelInt32 category, const char *file, ZelInt32 line, const char *function,
            const char *message)
{
    if (s_listenerCount.load(std::memory_order_acquire) == 0)
        return;
    if (!ZelLogQuickTest_(level, category))
        return;

    ZelLogLock();
    ZelBool replaced = ZEL_FALSE;
    // An unregistered number can pass the quick test when a listener takes all categories; the
    // record is then delivered under the unknown category.
    if (!ZelLogIsRegistered_(category)) {
        category = s_unknownCategory;
        replaced = ZEL_TRUE;
    }
    // Lives on this stack, so a callback must copy whatever it wants to keep.
    ZelLogRecord record;
    record.level = level;
    record.category = category;
    record.file = file;
    record.line = line;
    record.function = function;
    record.message = message;
    record.threadName = nullptr;
    record.time = 0;
    ZelUint32 count = s_listenerCount.load(std::memory_order_relaxed);
    for (ZelUint32 i = 0; i < count; i++) {
        ZelLogListener *listener = s_listeners[i];
        if (!ZelLogCategorySetTest(&listener->levelCategories[level], category))
            continue;
        // Filled in once, for the first listener that wants the record; later ones share the same
        // time and name.
        if (!record.threadName) {
            ZelThread *thread = ZelThreadGetCurrent();
            record.threadName = thread ? ZelThreadGetName(thread) : "[System thread]";
            // Rounds down to a multiple of 100: 12345678 becomes 12345600.
            record.time = ZelTimeGetCurrentWallClockTime() / 100 * 100;
        }
        listener->callback(listener, &record);
        // A callback may remove listeners; keep to the current list.
        count = s_listenerCount.load(std::memory_order_relaxed);
    }
    ZelLogUnlock();

    // Sent after unlocking, as a record of its own. The recursion ends there, because
    // s_unknownCategory is registered and is not replaced again.
    if (replaced)
        ZelLog(ZEL_LOG_LEVEL_WARNING, s_unknownCategory, file, line, function,
               "Log called with unknown or uninitialized category");
}

void ZelLogVPrintf(ZelLogLevel level, ZelInt32 category, const char *file, ZelInt32 line, const char *function,
                   const char *format, va_list arguments)
{
    if (!ZelLogIsEnabled(level, category))
        return;
    char message[ZEL_LOG_MESSAGE_MAX + 1];
    ZelUint32 length = ZelVSNPrintf(message, sizeof(message), format, arguments);
    ZelLog(level, category, file, line, function, message);
    // The result is taken as the length of the complete text, so a value equal to the buffer size
    // already means a lost character, the terminator taking the last place.
    if (length >= sizeof(message))
        ZelLog(ZEL_LOG_LEVEL_WARNING, category, file, line, function, "Formatted log message truncated");
}

void ZelLogPrintf(ZelLogLevel level, ZelInt32 category, const char *file, ZelInt32 line, const char *function,
                  const char *format, ...)
{
    if (!ZelLogQuickTest_(level, category))
        return;
    va_list arguments;
    va_start(arguments, format);
    ZelLogVPrintf(level, category, file, line, function, format, arguments);
    va_end(arguments);
}

// Formatting -------------------------------------------------------------------

void ZelLogRecordFormat(const ZelLogRecord *record, ZelBool full, ZelBool oneLine, ZelLogWriter writer,
                        void *argument)
{
    const char *message = record->message ? record->message : "";
    // The short form is the message alone, and an empty one writes nothing, not even a line break.
    // The text is passed as an argument, not as the format, so percent signs in it stay as they
    // are.
    if (!full) {
        if (message[0] != '\0')
            writer(argument, "%s\n", message);
        return;
    }
    char timeText[64];
    timeText[0] = '\0';
    ZelDateTime dateTime;
    // If either step fails the time stays empty rather than partly written, and the rest of the
    // record is still printed.
    if (ZelTimeToLocalSystemTime(&dateTime, record->time) && !ZelDateTimeFormat(&dateTime, timeText, sizeof(timeText)))
        timeText[0] = '\0';
    const char *levelName = ZelLogLevelGetName(record->level);
    const char *categoryName = ZelLogCategoryGetName(record->category);
    const char *threadName = record->threadName;
    const char *function = record->function ? record->function : "";
    if (!levelName)
        levelName = "";
    if (!categoryName)
        categoryName = "";
    if (!threadName)
        threadName = "";
    if (oneLine) {
        ZelBool showFunction = record->level == ZEL_LOG_LEVEL_ENTER || record->level == ZEL_LOG_LEVEL_LEAVE;
        // Fixed columns: the level is padded to 8, the length of RECEIVED, and category and thread
        // are padded or cut to 15. ENTER and LEAVE show the function name in place of the message.
        writer(argument, "%s|%-8s|%-15.15s|%-15.15s|%s\n", timeText, levelName, categoryName, threadName,
               showFunction ? function : message);
        return;
    }
    // The long form reaches the writer in several calls, skipping absent fields, and only the last
    // call ends the line.
    writer(argument, "%s: %s: %s: %s", timeText, levelName, categoryName, threadName);
    if (record->file && record->file[0] != '\0' && record->line != 0)
        writer(argument, ": %s:%d", record->file, (int)record->line);
    if (function[0] != '\0')
        writer(argument, ": %s", function);
    if (message[0] != '\0')
        writer(argument, ": %s", message);
    writer(argument, "\n");
}

// Confidentiality --------------------------------------------------------------

ZelUint32 ZelLogGetConfidentialityLevel(void)
{
    return s_confidentialityLevel.load(std::memory_order_relaxed);
}

void ZelLogSetConfidentialityLevel(ZelUint32 level)
{
    s_confidentialityLevel.store(level, std::memory_order_relaxed);
}

ZelBool ZelLogSetObfuscationKey(const ZelByte *key, ZelUint32 length)
{
    if (s_logRefCount <= 0 || !s_hmacContext || length > ZEL_LOG_OBFUSCATION_KEY_MAX)
        return ZEL_FALSE;
    // Without this lock the context could be re-keyed between the update and final steps of
    // another thread's digest.
    ZelOsCriticalSectionEnter(&s_hmacLock);
    ZelBool ok = ZelLogKeyHmac_(key, length);
    ZelOsCriticalSectionLeave(&s_hmacLock);
    return ok;
}

// Replaces the text by its SHA-1 HMAC in 40 hex digits, but only at confidentiality level 1; at
// other levels the input is copied unchanged. Equal inputs give equal output while the key stays
// the same, so records can still be matched.
ZelString *ZelLogObfuscate(const ZelString *input, ZelString *output)
{
    if (ZelLogGetConfidentialityLevel() != 1 || !s_hmacContext)
        return ZelStringAssign(output, input);
    unsigned char digest[EVP_MAX_MD_SIZE];
    size_t digestLength = 0;
    ZelOsCriticalSectionEnter(&s_hmacLock);
    // Re-keying restarts the context, which also leaves it keyed for the
    // next caller.
    ZelBool ok = EVP_MAC_init(s_hmacContext, s_hmacKey, s_hmacKeyLength, nullptr) == 1 &&
                 EVP_MAC_update(s_hmacContext, (const unsigned char *)ZelStringCStr(input), ZelStringLength(input)) ==
                     1 &&
                 EVP_MAC_final(s_hmacContext, digest, &digestLength, sizeof(digest)) == 1;
    ZelOsCriticalSectionLeave(&s_hmacLock);
    // The loop below relies on exactly 20 bytes. On failure the output is left alone and null is
    // returned, not the plain text.
    if (!ok || digestLength != 20)
        return nullptr;
    static const char kHex[] = "0123456789abcdef";
    char text[41];
    for (ZelUint32 i = 0; i < 20; i++) {
        // The high half of the byte comes first: 0x3c becomes the characters 3 and c.
        text[2 * i] = kHex[digest[i] >> 4];
        text[2 * i + 1] = kHex[digest[i] & 0xF];
    }
    text[40] = '\0';
    return ZelStringAssignCStrLen(output, text, 40);
}
