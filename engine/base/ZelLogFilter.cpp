// Listener filters and the filter text.
//
// The summaries (levels and categories a listener wants at all) are derived
// data: after every change they are recomputed from the nine level sets, so
// they can never drift from them whatever mix of operations came before.
#include "ZelLogFilter.h"

#include <stdlib.h>
#include <string.h>

#include "ZelAllocator.h"
#include "ZelBitVector.h"
#include "ZelSimpleLexer.h"
#include "ZelStr.h"

namespace {

const ZelUint64 kAllLevels = 0x1FF;
// Texts up to this size are split in place on the stack; longer ones are
// copied to the heap, so a text always applies whole, never cut.
const size_t kFilterTextStackSize = 1024;

// Holds the (re-entrant) log lock for one operation.
struct LogLockHolder
{
    LogLockHolder() { ZelLogLock(); }
    ~LogLockHolder() { ZelLogUnlock(); }
    LogLockHolder(const LogLockHolder &) = delete;
    LogLockHolder &operator=(const LogLockHolder &) = delete;
};

// A category set from the log's allocator that frees itself.
struct ScratchSet
{
    ZelLogCategorySet set;
    bool made;
    ScratchSet() { made = ZelLogCategorySetConstruct(&set, ZelLogGetAllocator()) != NULL; }
    ~ScratchSet()
    {
        if (made)
            ZelLogCategorySetDestruct(&set);
    }
    ScratchSet(const ScratchSet &) = delete;
    ScratchSet &operator=(const ScratchSet &) = delete;
};

inline ZelUint64 LevelBit(ZelUint32 level)
{
    return (ZelUint64)1 << level;
}

bool MaskFrom(ZelLogLevelMask levels, ZelUint64 *mask)
{
    if (levels >= 0 && levels <= 511)
    {
        *mask = (ZelUint64)levels;
        return true;
    }
    if (levels >= -512 && levels <= -1)
    {
        *mask = (ZelUint64)levels & kAllLevels;
        return true;
    }
    return false;
}

bool IsRegistered(ZelInt32 category)
{
    return category >= 0 && ZelLogCategoryGetIndex(category) == category;
}

// A set names registered categories only, or is the all-categories set: of
// the unregistered indexes it holds none or all.
bool IsAcceptableSet(const ZelLogCategorySet *categories)
{
    return ZelBitVectorAllSameOutside(&categories->bits, &ZelLogGetRegisteredCategories()->bits,
                                      ZEL_LOG_MAX_CATEGORIES) != 0;
}

// Recomputes both summaries and the log's global sets; false when a summary
// could not grow.
bool Finish(ZelLogListener *listener)
{
    bool ok = true;
    ZelLogCategorySetClear(&listener->categories);
    listener->levels = 0;
    for (ZelUint32 level = 0; level < ZEL_LOG_LEVEL_COUNT; ++level)
    {
        const ZelBitVector *bits = &listener->levelCategories[level].bits;
        if (ZelBitVectorIsEmpty(bits))
            continue;
        listener->levels |= LevelBit(level);
        if (!ZelBitVectorUnion(&listener->categories.bits, bits))
            ok = false;
    }
    ZelLogRebuildGlobalSets();
    return ok;
}

ZelBool Result(ZelLogListener *listener, bool ok)
{
    bool summarised = Finish(listener);
    return (ok && summarised) ? ZEL_TRUE : ZEL_FALSE;
}

// The levels a level word stands for without "=": adding a severity adds
// every more severe level too; removing takes only the named one. The two
// traffic levels and the two tracing levels always go together.
ZelUint64 LevelGroup(ZelUint32 level, bool remove)
{
    if (level == ZEL_LOG_LEVEL_SENT || level == ZEL_LOG_LEVEL_RECEIVED)
        return LevelBit(ZEL_LOG_LEVEL_SENT) | LevelBit(ZEL_LOG_LEVEL_RECEIVED);
    if (level == ZEL_LOG_LEVEL_ENTER || level == ZEL_LOG_LEVEL_LEAVE)
        return LevelBit(ZEL_LOG_LEVEL_ENTER) | LevelBit(ZEL_LOG_LEVEL_LEAVE);
    return remove ? LevelBit(level) : LevelBit(level + 1) - 1;
}

void ClearLevelSets(ZelLogListener *listener)
{
    for (ZelUint32 level = 0; level < ZEL_LOG_LEVEL_COUNT; ++level)
        ZelLogCategorySetClear(&listener->levelCategories[level]);
}

bool ChangeCategoryLevels(ZelLogListener *listener, ZelUint64 mask, ZelInt32 category, bool on)
{
    for (ZelUint32 level = 0; level < ZEL_LOG_LEVEL_COUNT; ++level)
    {
        if ((mask & LevelBit(level)) == 0)
            continue;
        ZelBitVector *bits = &listener->levelCategories[level].bits;
        if (on ? !ZelBitVectorSet(bits, (ZelUint32)category) : !ZelBitVectorClearBit(bits, (ZelUint32)category))
            return false;
    }
    return true;
}

// The 16 words a listener's sets are written back with, tried in this order.
struct CanonicalWord
{
    const char *word;
    ZelUint64 levels;
};

const CanonicalWord kCanonicalWords[] = {
    {"all", 0x1FF},     {"debug", 0x1F}, {"info", 0x0F},   {"warning", 0x07},   {"error", 0x03},     {"fatal", 0x01},
    {"=error", 0x02},   {"=warning", 0x04}, {"=info", 0x08}, {"=debug", 0x10},  {"sent", 0x60},      {"=sent", 0x20},
    {"=received", 0x40}, {"enter", 0x180}, {"=enter", 0x80}, {"=leave", 0x100},
};

// Writes the words for the levels of mask not yet written.
void WriteWords(ZelTextBuffer *writer, bool *first, ZelUint64 mask, ZelUint64 written, const char *category)
{
    for (const CanonicalWord &w : kCanonicalWords)
    {
        if ((w.levels & mask) != w.levels || (w.levels & written) == w.levels)
            continue;
        ZelTextBufferAppendFormatted(writer, "%s%s%s%s", *first ? "" : " ", w.word, category != NULL ? "@" : "",
                                     category != NULL ? category : "");
        *first = false;
        written |= w.levels;
    }
}

int CompareCategoryNames(const void *a, const void *b)
{
    const char *x = ZelLogCategoryGetName(*(const ZelInt32 *)a);
    const char *y = ZelLogCategoryGetName(*(const ZelInt32 *)b);
    int folded = ZelStrCaseCmp(x, y);
    return folded != 0 ? folded : strcmp(x, y);
}

}  // namespace

ZelBool ZelLogListenerSetLevelCategory(ZelLogListener *listener, ZelLogLevel level, ZelInt32 category, ZelBool on)
{
    if (level >= ZEL_LOG_LEVEL_COUNT)
        return ZEL_FALSE;
    LogLockHolder lock;
    if (!IsRegistered(category))
        return ZEL_FALSE;
    return Result(listener, ChangeCategoryLevels(listener, LevelBit(level), category, on != 0));
}

ZelBool ZelLogListenerAssignLevelCategories(ZelLogListener *listener, const ZelLogCategorySet *categories,
                                            ZelLogLevel level)
{
    if (level >= ZEL_LOG_LEVEL_COUNT)
        return ZEL_FALSE;
    LogLockHolder lock;
    if (!IsAcceptableSet(categories))
        return ZEL_FALSE;
    return Result(listener, ZelLogCategorySetAssign(&listener->levelCategories[level], categories) != NULL);
}

ZelBool ZelLogListenerAddLevelCategories(ZelLogListener *listener, const ZelLogCategorySet *categories,
                                         ZelLogLevel level)
{
    if (level >= ZEL_LOG_LEVEL_COUNT)
        return ZEL_FALSE;
    LogLockHolder lock;
    if (!IsAcceptableSet(categories))
        return ZEL_FALSE;
    return Result(listener, ZelBitVectorUnion(&listener->levelCategories[level].bits, &categories->bits) != 0);
}

ZelBool ZelLogListenerRemoveLevelCategories(ZelLogListener *listener, const ZelLogCategorySet *categories,
                                            ZelLogLevel level)
{
    if (level >= ZEL_LOG_LEVEL_COUNT)
        return ZEL_FALSE;
    LogLockHolder lock;
    if (!IsAcceptableSet(categories))
        return ZEL_FALSE;
    return Result(listener, ZelBitVectorSubtract(&listener->levelCategories[level].bits, &categories->bits) != 0);
}

ZelBool ZelLogListenerSetCategoryLevels(ZelLogListener *listener, ZelLogLevelMask levels, ZelInt32 category)
{
    ZelUint64 mask;
    if (!MaskFrom(levels, &mask))
        return ZEL_FALSE;
    LogLockHolder lock;
    if (!IsRegistered(category))
        return ZEL_FALSE;
    bool ok = ChangeCategoryLevels(listener, mask, category, true) &&
              ChangeCategoryLevels(listener, kAllLevels & ~mask, category, false);
    return Result(listener, ok);
}

ZelBool ZelLogListenerAddCategoryLevels(ZelLogListener *listener, ZelLogLevelMask levels, ZelInt32 category)
{
    ZelUint64 mask;
    if (!MaskFrom(levels, &mask))
        return ZEL_FALSE;
    LogLockHolder lock;
    if (!IsRegistered(category))
        return ZEL_FALSE;
    return Result(listener, ChangeCategoryLevels(listener, mask, category, true));
}

ZelBool ZelLogListenerRemoveCategoryLevels(ZelLogListener *listener, ZelLogLevelMask levels, ZelInt32 category)
{
    ZelUint64 mask;
    if (!MaskFrom(levels, &mask))
        return ZEL_FALSE;
    LogLockHolder lock;
    if (!IsRegistered(category))
        return ZEL_FALSE;
    return Result(listener, ChangeCategoryLevels(listener, mask, category, false));
}

ZelBool ZelLogListenerClear(ZelLogListener *listener)
{
    LogLockHolder lock;
    ClearLevelSets(listener);
    return Result(listener, true);
}

ZelLogLevelSet ZelLogListenerGetLevels(ZelLogListener *listener)
{
    LogLockHolder lock;
    return listener->levels;
}

ZelBool ZelLogListenerGetCategories(ZelLogListener *listener, ZelLogCategorySet *categories)
{
    LogLockHolder lock;
    return ZelLogCategorySetAssign(categories, &listener->categories) != NULL ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelLogListenerGetLevelCategories(ZelLogListener *listener, ZelLogLevel level, ZelLogCategorySet *categories)
{
    LogLockHolder lock;
    if (level >= ZEL_LOG_LEVEL_COUNT)
    {
        ZelLogCategorySetClear(categories);
        return ZEL_TRUE;
    }
    return ZelLogCategorySetAssign(categories, &listener->levelCategories[level]) != NULL ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelLogListenerWants(ZelLogListener *listener, ZelLogLevel level, ZelInt32 category)
{
    if (level >= ZEL_LOG_LEVEL_COUNT)
        return ZEL_FALSE;
    LogLockHolder lock;
    return ZelLogCategorySetTest(&listener->levelCategories[level], category);
}

ZelLogLevelSet ZelLogListenerGetCategoryLevels(ZelLogListener *listener, ZelInt32 category)
{
    LogLockHolder lock;
    ZelLogLevelSet levels = 0;
    for (ZelUint32 level = 0; level < ZEL_LOG_LEVEL_COUNT; ++level)
        if (ZelLogCategorySetTest(&listener->levelCategories[level], category))
            levels |= LevelBit(level);
    return levels;
}

ZelBool ZelLogListenerSetFilter(ZelLogListener *listener, const char *text, ZelAllocator *allocator)
{
    if (listener == NULL || text == NULL)
        return ZEL_FALSE;
    ZelLogListener scratch;
    if (ZelLogListenerConstruct(&scratch, NULL, NULL, allocator) == NULL)
        return ZEL_FALSE;
    const ZelBool valid = ZelLogListenerApplyFilter(&scratch, text, ZEL_FALSE);
    ZelLogListenerDestruct(&scratch);
    if (!valid)
        return ZEL_FALSE;
    return ZelLogListenerApplyFilter(listener, text, ZEL_FALSE);
}

ZelBool ZelLogListenerApplyFilter(ZelLogListener *listener, const char *text, ZelBool keep)
{
    if (text == NULL)
        text = "";
    const size_t size = strlen(text) + 1;
    char local[kFilterTextStackSize];
    char *buffer = local;
    if (size > sizeof(local))
    {
        buffer = static_cast<char *>(ZelMemoryAllocate(size));
        if (buffer == NULL)
            return ZEL_FALSE;
    }
    memcpy(buffer, text, size);
    struct HeapCopy
    {
        char *block;
        ~HeapCopy()
        {
            if (block != NULL)
                ZelMemoryFree(block);
        }
    } heapCopy{buffer != local ? buffer : NULL};

    LogLockHolder lock;
    ScratchSet everything;
    if (!everything.made || !ZelLogGetAllCategories(&everything.set))
        return ZEL_FALSE;

    ZelSimpleLexer lexer;
    ZelSimpleLexerConstruct(&lexer, buffer);
    bool ok = true;
    bool first = true;
    while (char *word = ZelSimpleLexerNextToken(&lexer, " \t,", ZEL_TRUE, ZEL_FALSE))
    {
        bool remove = false;
        bool plus = false;
        bool exact = false;
        for (;; ++word)
        {
            if (*word == '!' || *word == '-')
                remove = true;
            else if (*word == '+')
                plus = true;
            else if (*word == '=')
                exact = true;
            else
                break;
        }
        char *categoryName = strchr(word, '@');
        if (categoryName != NULL)
            *categoryName++ = '\0';

        ZelUint64 levels;
        if (strcmp(word, "*") == 0 || ZelStrCaseCmp(word, "all") == 0)
        {
            levels = kAllLevels;
        }
        else if (ZelStrCaseCmp(word, "none") == 0)
        {
            levels = kAllLevels;
            remove = true;
        }
        else
        {
            ZelLogLevel level = ZelLogLevelFromName(word);
            if (level >= ZEL_LOG_LEVEL_COUNT)
            {
                ok = false;
                break;
            }
            levels = exact ? LevelBit(level) : LevelGroup(level, remove);
        }

        bool everyCategory = true;
        ZelInt32 category = ZEL_LOG_CATEGORY_INVALID;
        if (categoryName == NULL || strcmp(categoryName, "*") == 0 || strcmp(categoryName, "all") == 0)
        {
        }
        else if (strcmp(categoryName, "none") == 0)
        {
            remove = true;
        }
        else
        {
            category = ZelLogCategoryFind(categoryName);
            if (category < 0)
            {
                ok = false;
                break;
            }
            everyCategory = false;
        }

        if (first && !keep && !plus && !remove)
            ClearLevelSets(listener);
        first = false;

        for (ZelUint32 level = 0; level < ZEL_LOG_LEVEL_COUNT && ok; ++level)
        {
            if ((levels & LevelBit(level)) == 0)
                continue;
            ZelBitVector *bits = &listener->levelCategories[level].bits;
            if (everyCategory)
                ok = remove ? ZelBitVectorSubtract(bits, &everything.set.bits) != 0
                            : ZelBitVectorUnion(bits, &everything.set.bits) != 0;
            else
                ok = remove ? ZelBitVectorClearBit(bits, (ZelUint32)category) != 0
                            : ZelBitVectorSet(bits, (ZelUint32)category) != 0;
        }
        if (!ok)
            break;
    }
    ZelSimpleLexerDestruct(&lexer);
    return Result(listener, ok);
}

ZelUint32 ZelLogListenerDescribe(ZelLogListener *listener, char *buffer, ZelUint32 size)
{
    LogLockHolder lock;
    ZelTextBuffer writer;
    ZelTextBufferConstruct(&writer, buffer, size);

    ZelInt32 sorted[ZEL_LOG_MAX_CATEGORIES];
    ZelUint32 count = 0;
    ZelUint32 registered = ZelLogGetCategoryCount();
    for (ZelUint32 i = 0; i < registered && count < ZEL_LOG_MAX_CATEGORIES; ++i)
        if (ZelLogCategoryGetName((ZelInt32)i) != NULL)
            sorted[count++] = (ZelInt32)i;
    qsort(sorted, count, sizeof(sorted[0]), CompareCategoryNames);

    ZelUint64 everywhere = 0;
    const ZelBitVector *registeredBits = &ZelLogGetRegisteredCategories()->bits;
    for (ZelUint32 level = 0; level < ZEL_LOG_LEVEL_COUNT && count > 0; ++level)
        if (ZelBitVectorContainsAll(&listener->levelCategories[level].bits, registeredBits))
            everywhere |= LevelBit(level);

    bool first = true;
    WriteWords(&writer, &first, everywhere, 0, NULL);
    for (ZelUint32 i = 0; i < count; ++i)
    {
        ZelUint64 levels = 0;
        for (ZelUint32 level = 0; level < ZEL_LOG_LEVEL_COUNT; ++level)
            if (ZelLogCategorySetTest(&listener->levelCategories[level], sorted[i]))
                levels |= LevelBit(level);
        WriteWords(&writer, &first, levels, everywhere, ZelLogCategoryGetName(sorted[i]));
    }
    return writer.length;
}

ZelBool ZelLogListenerDescribeToString(ZelLogListener *listener, ZelString *text)
{
    LogLockHolder lock;
    ZelUint32 length = ZelLogListenerDescribe(listener, NULL, 0);
    if (ZelStringAssignCStr(text, "") == NULL)
        return ZEL_FALSE;
    if (length == 0)
        return ZEL_TRUE;
    if (!ZelStringReserve(text, length))
        return ZEL_FALSE;
    ZelLogListenerDescribe(listener, text->data, text->capacity + 1);
    ZelStringAddLength(text, length);
    return ZEL_TRUE;
}
