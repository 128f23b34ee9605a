// The engine log: levels, categories, records and listeners.
//
// Every engine source file registers one category at its module's start and
// logs through ZelLogPrintf with its own file, line and function name. A log
// call builds one ZelLogRecord on the caller's stack and hands it to every
// registered ZelLogListener that wants the record's level and category; the
// record lives only during that call.
//
// Threading: any thread may log. One re-entrant log lock guards the category
// registry, the listener list and every listener's sets; listener callbacks
// run under it, one at a time, on the logging thread. The disabled-call test
// reads the per-level global sets without the lock so that a disabled call
// costs one bit test.
//
// Ownership: category names and descriptions are not copied (they must live
// as long as the process). Listeners are owned by their creators and must be
// removed before they are destructed.
#ifndef ZEL_LOG_H
#define ZEL_LOG_H

#include <stdarg.h>

#include "ZelAllocator.h"
#include "ZelBitVector.h"
#include "ZelString.h"
#include "ZelTypes.h"

// Levels ---------------------------------------------------------------------

typedef ZelUint32 ZelLogLevel;

#define ZEL_LOG_LEVEL_FATAL 0u
#define ZEL_LOG_LEVEL_ERROR 1u
#define ZEL_LOG_LEVEL_WARNING 2u
#define ZEL_LOG_LEVEL_INFO 3u
#define ZEL_LOG_LEVEL_DEBUG 4u
#define ZEL_LOG_LEVEL_SENT 5u
#define ZEL_LOG_LEVEL_RECEIVED 6u
#define ZEL_LOG_LEVEL_ENTER 7u
#define ZEL_LOG_LEVEL_LEAVE 8u
// No level; also the number of levels.
#define ZEL_LOG_LEVEL_NONE 9u
#define ZEL_LOG_LEVEL_COUNT 9u

// The name of a level ("FATAL" ... "LEAVE"), null outside 0 to 8.
const char *ZelLogLevelGetName(ZelLogLevel level);
// The level whose name equals text ignoring ASCII case, else ZEL_LOG_LEVEL_NONE.
ZelLogLevel ZelLogLevelFromName(const char *text);
// n when below 9, else ZEL_LOG_LEVEL_NONE.
ZelLogLevel ZelLogLevelFromNumber(ZelUint32 n);

// A set of levels: bit n for level n (only bits 0 to 8 mean anything).
typedef ZelUint64 ZelLogLevelSet;

#define ZEL_LOG_LEVEL_BIT(level) (((ZelLogLevelSet)1) << (level))
#define ZEL_LOG_LEVEL_SET_ALL_LEVELS ((ZelLogLevelSet)0x1FF)

static inline ZelLogLevelSet *ZelLogLevelSetConstructEmpty(ZelLogLevelSet *s) { *s = 0; return s; }
static inline ZelLogLevelSet *ZelLogLevelSetConstructBits(ZelLogLevelSet *s, ZelUint64 bits) { *s = bits; return s; }
static inline ZelLogLevelSet *ZelLogLevelSetConstructLevel(ZelLogLevelSet *s, ZelLogLevel level) { *s = ZEL_LOG_LEVEL_BIT(level); return s; }
static inline ZelLogLevelSet *ZelLogLevelSetConstructFull(ZelLogLevelSet *s) { *s = ~(ZelLogLevelSet)0; return s; }
static inline void ZelLogLevelSetDestruct(ZelLogLevelSet *s) { (void)s; }
static inline void ZelLogLevelSetAddBits(ZelLogLevelSet *s, ZelUint64 bits) { *s |= bits; }
static inline void ZelLogLevelSetAddLevel(ZelLogLevelSet *s, ZelLogLevel level) { *s |= ZEL_LOG_LEVEL_BIT(level); }
static inline void ZelLogLevelSetRemoveBits(ZelLogLevelSet *s, ZelUint64 bits) { *s &= ~bits; }
static inline void ZelLogLevelSetClear(ZelLogLevelSet *s) { *s = 0; }
static inline ZelBool ZelLogLevelSetTestAny(const ZelLogLevelSet *s, ZelUint64 bits) { return (*s & bits) != 0; }
static inline ZelBool ZelLogLevelSetTestAll(const ZelLogLevelSet *s, ZelUint64 bits) { return (*s & bits) == bits; }
static inline ZelBool ZelLogLevelSetTestLevel(const ZelLogLevelSet *s, ZelLogLevel level) { return level < 64 && (*s & ZEL_LOG_LEVEL_BIT(level)) != 0; }
// True when the bits outside mask are either all set or all clear.
static inline ZelBool ZelLogLevelSetAllSameOutside(const ZelLogLevelSet *s, ZelUint64 mask)
{
    ZelUint64 outside = *s & ~mask;
    return outside == 0 || outside == ~mask;
}

// Categories -----------------------------------------------------------------

#define ZEL_LOG_MAX_CATEGORIES 512u
#define ZEL_LOG_CATEGORY_INVALID (-1)

// A set of category indexes. Its words come from the allocator given at
// construction (the log's own allocator for the log's internal sets).
typedef struct ZelLogCategorySet
{
    ZelBitVector bits;
} ZelLogCategorySet;

// Each returns the set, or null when its storage cannot be allocated.
ZelLogCategorySet *ZelLogCategorySetConstruct(ZelLogCategorySet *set, ZelAllocator *allocator);
ZelLogCategorySet *ZelLogCategorySetConstructWith(ZelLogCategorySet *set, ZelInt32 category, ZelAllocator *allocator);
ZelLogCategorySet *ZelLogCategorySetConstructCopy(ZelLogCategorySet *set, const ZelLogCategorySet *source);
ZelLogCategorySet *ZelLogCategorySetAssign(ZelLogCategorySet *set, const ZelLogCategorySet *source);
void ZelLogCategorySetDestruct(ZelLogCategorySet *set);
ZelBool ZelLogCategorySetAdd(ZelLogCategorySet *set, ZelInt32 category);
ZelBool ZelLogCategorySetRemove(ZelLogCategorySet *set, ZelInt32 category);
void ZelLogCategorySetClear(ZelLogCategorySet *set);
ZelBool ZelLogCategorySetTest(const ZelLogCategorySet *set, ZelInt32 category);

// Registers a category, or returns the index of one already registered under
// exactly this name; -1 when 512 exist or memory runs out.
ZelInt32 ZelLogRegisterCategory(const char *name, const char *description);
const char *ZelLogCategoryGetName(ZelInt32 category);
const char *ZelLogCategoryGetDescription(ZelInt32 category);
// The index when registered, else -1.
ZelInt32 ZelLogCategoryGetIndex(ZelInt32 category);
// The index of the category with exactly this name, else -1.
ZelInt32 ZelLogCategoryFind(const char *name);
ZelUint32 ZelLogGetCategoryCount(void);
// The name the log-category dialog counts its rows by.
static inline ZelUint32 ZelLogCategoryGetCount(void)
{
    return ZelLogGetCategoryCount();
}
// Copies the all-categories set (indexes 0 to 511) into set, which must be
// constructed; false when it cannot grow.
ZelBool ZelLogGetAllCategories(ZelLogCategorySet *set);

// A category registered on first use by code that has no module start of its
// own. The slot keeps the index together with the log run it was registered
// in: a log stopped and started again numbers its categories afresh, so an
// index from an earlier run would name another category, or none.
typedef struct ZelLogLazyCategory
{
    ZelUint64 cached;  // run << 32 | index; zero (no run) before the first use
} ZelLogLazyCategory;

#define ZEL_LOG_LAZY_CATEGORY_INIT {0}

// The slot's index in the running log, registering name (with description)
// when the slot is empty or from an earlier run; -1 while the log is stopped
// or when the registration fails (the next call tries again). Any thread may
// call it.
ZelInt32 ZelLogLazyCategoryGet(ZelLogLazyCategory *slot, const char *name, const char *description);

// Records ----------------------------------------------------------------------

typedef struct ZelLogRecord
{
    ZelLogLevel level;
    ZelInt32 category;
    const char *file;
    ZelInt32 line;
    const char *function;
    const char *message;
    const char *threadName;  // "[System thread]" for threads the engine did not create
    ZelTime time;            // wall clock, nanoseconds since 1970 UTC
} ZelLogRecord;

static inline ZelLogLevel ZelLogRecordGetLevel(const ZelLogRecord *r) { return r->level; }
static inline ZelInt32 ZelLogRecordGetCategory(const ZelLogRecord *r) { return r->category; }
static inline const char *ZelLogRecordGetFile(const ZelLogRecord *r) { return r->file; }
static inline ZelInt32 ZelLogRecordGetLine(const ZelLogRecord *r) { return r->line; }
static inline const char *ZelLogRecordGetFunction(const ZelLogRecord *r) { return r->function; }
static inline const char *ZelLogRecordGetMessage(const ZelLogRecord *r) { return r->message; }
static inline const char *ZelLogRecordGetThreadName(const ZelLogRecord *r) { return r->threadName; }
static inline ZelTime ZelLogRecordGetTime(const ZelLogRecord *r) { return r->time; }

// A printf-style sink for ZelLogRecordFormat.
typedef int (*ZelLogWriter)(void *argument, const char *format, ...);

// Writes a record through writer: the message alone when full is false; else
// the time, level, category and thread, on one line ("%s|%-8s|...") or in the
// long form with file, line and function.
void ZelLogRecordFormat(const ZelLogRecord *record, ZelBool full, ZelBool oneLine, ZelLogWriter writer,
                        void *argument);

// Listeners --------------------------------------------------------------------

typedef struct ZelLogListener ZelLogListener;
typedef void (*ZelLogListenerCallback)(ZelLogListener *listener, const ZelLogRecord *record);

struct ZelLogListener
{
    ZelLogListenerCallback callback;
    ZelLogCategorySet levelCategories[ZEL_LOG_LEVEL_COUNT];  // wanted categories per level
    ZelLogLevelSet levels;                                   // levels with at least one category
    ZelLogCategorySet categories;                            // categories wanted at some level
    ZelUint32 enabled;
    void *userData;
};

// Returns the listener with every set empty, or null.
ZelLogListener *ZelLogListenerConstruct(ZelLogListener *listener, ZelLogListenerCallback callback, void *userData,
                                        ZelAllocator *allocator);
void ZelLogListenerDestruct(ZelLogListener *listener);

ZelBool ZelLogAddListener(ZelLogListener *listener);
// False when the listener is not registered.
ZelBool ZelLogRemoveListener(ZelLogListener *listener);

// Logging ----------------------------------------------------------------------

// Reference-counted start and stop of the log.
ZelBool ZelLogInitialize(void);
void ZelLogUninitialize(void);

// True when some listener wants this level and category.
ZelBool ZelLogIsEnabled(ZelLogLevel level, ZelInt32 category);
// The lock-free first test of every log call: false means the line would
// surely be dropped. For hot paths that would otherwise pay for formatting
// arguments of a disabled line.
ZelBool ZelLogQuickEnabled(ZelLogLevel level, ZelInt32 category);

// Messages are cut at this many characters.
#define ZEL_LOG_MESSAGE_MAX 1023u

void ZelLog(ZelLogLevel level, ZelInt32 category, const char *file, ZelInt32 line, const char *function,
            const char *message);
void ZelLogPrintf(ZelLogLevel level, ZelInt32 category, const char *file, ZelInt32 line, const char *function,
                  const char *format, ...) __attribute__((format(printf, 6, 7)));
void ZelLogVPrintf(ZelLogLevel level, ZelInt32 category, const char *file, ZelInt32 line, const char *function,
                   const char *format, va_list arguments) __attribute__((format(printf, 6, 0)));

// Confidentiality ------------------------------------------------------------

// 1 hides personal strings behind ZelLogObfuscate.
ZelUint32 ZelLogGetConfidentialityLevel(void);
void ZelLogSetConfidentialityLevel(ZelUint32 level);
// At level 1 output becomes the 40 lower-case hex digits of the HMAC-SHA1 of
// input under the log's per-run key; otherwise a copy of input. Returns output,
// or null when output cannot be assigned. Any thread may call it.
ZelString *ZelLogObfuscate(const ZelString *input, ZelString *output);
// Replaces the per-run obfuscation key (drawn from ZelRandomGetBytes at the
// log's start); the injection point for tests that need known digests.
ZelBool ZelLogSetObfuscationKey(const ZelByte *key, ZelUint32 length);

// For the listener filter operations --------------------------------------------
// They change listeners' sets under the log lock and then rebuild the global
// sets; the log lock is re-entrant.

void ZelLogLock(void);
void ZelLogUnlock(void);
// Rebuilds the nine global sets from all listeners; call under the log lock.
void ZelLogRebuildGlobalSets(void);
// The registered-categories set; read under the log lock.
const ZelLogCategorySet *ZelLogGetRegisteredCategories(void);
// The log's own allocator (over the process heap, never logging).
ZelAllocator *ZelLogGetAllocator(void);

// Logs with the caller's file, line and function.
#define ZEL_LOG_PRINTF(level, category, ...) \
    ZelLogPrintf((level), (category), __FILE__, __LINE__, __func__, __VA_ARGS__)

#endif  // ZEL_LOG_H
