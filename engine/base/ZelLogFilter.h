// What a log listener wants: the operations that change a ZelLogListener's
// nine per-level category sets, its summaries, and the filter text that
// applications and the log dialog configure listeners with, e.g.
// "fatal error warning info@App" (every category at FATAL to WARNING, and
// INFO for App).
//
// Filter text: words separated by runs of spaces, tabs and commas (only the
// first 1,023 characters are read). A word is optional prefixes ("!" or "-"
// remove, "+" keep what is there, "=" exactly this level), a level part
// ("*", "all", "none" or a level name in any case), and optionally "@" and a
// category part ("*", "all", "none" or a registered category name, case
// sensitive). A level name alone stands for its group: "warning" adds FATAL,
// ERROR and WARNING but removes only WARNING; "sent" and "received" mean both
// of those, "enter" and "leave" both of those.
//
// Threads: every operation runs under the log lock (so a listener's
// configuration never changes while a record is delivered to it), refreshes
// the listener's summaries and rebuilds the log's per-level global sets
// before it returns. The listener may be registered with the log or not.
#ifndef ZEL_LOG_FILTER_H
#define ZEL_LOG_FILTER_H

#include "ZelLog.h"
#include "ZelString.h"

// The filter text the client applies by default.
#define ZEL_LOG_DEFAULT_FILTER \
    "fatal error warning info@App info@AppEpmpClient info@ZelApp info@ZelH264SvcPace info@AppWebProxy"

// A level mask: bit n for level n. Accepted values are 0 to 511, or -512 to
// -1 taken as their low nine bits (-1: every level); others fail.
typedef ZelInt64 ZelLogLevelMask;

// Sets or clears one registered category at one level.
ZelBool ZelLogListenerSetLevelCategory(ZelLogListener *listener, ZelLogLevel level, ZelInt32 category, ZelBool on);
// The level's set becomes a copy of categories. Like the next two, refuses
// a set holding some but not all of the unregistered indexes (a set names
// registered categories only, or is the all-categories set).
ZelBool ZelLogListenerAssignLevelCategories(ZelLogListener *listener, const ZelLogCategorySet *categories,
                                            ZelLogLevel level);
ZelBool ZelLogListenerAddLevelCategories(ZelLogListener *listener, const ZelLogCategorySet *categories,
                                         ZelLogLevel level);
ZelBool ZelLogListenerRemoveLevelCategories(ZelLogListener *listener, const ZelLogCategorySet *categories,
                                            ZelLogLevel level);
// At every level the registered category is set when the mask has the level
// and cleared otherwise.
ZelBool ZelLogListenerSetCategoryLevels(ZelLogListener *listener, ZelLogLevelMask levels, ZelInt32 category);
ZelBool ZelLogListenerAddCategoryLevels(ZelLogListener *listener, ZelLogLevelMask levels, ZelInt32 category);
ZelBool ZelLogListenerRemoveCategoryLevels(ZelLogListener *listener, ZelLogLevelMask levels, ZelInt32 category);
// Empties all nine sets and both summaries.
ZelBool ZelLogListenerClear(ZelLogListener *listener);

// The levels at which the listener wants at least one category.
ZelLogLevelSet ZelLogListenerGetLevels(ZelLogListener *listener);
// Copies the categories wanted at some level into categories (constructed).
ZelBool ZelLogListenerGetCategories(ZelLogListener *listener, ZelLogCategorySet *categories);
// Copies the level's set (an empty set for a level above 8).
ZelBool ZelLogListenerGetLevelCategories(ZelLogListener *listener, ZelLogLevel level, ZelLogCategorySet *categories);
ZelBool ZelLogListenerWants(ZelLogListener *listener, ZelLogLevel level, ZelInt32 category);
// The levels at which the category is set.
ZelLogLevelSet ZelLogListenerGetCategoryLevels(ZelLogListener *listener, ZelInt32 category);

// The names the log-category dialog reads and switches cells by.
static inline ZelBool ZelLogListenerIsCategoryOn(ZelLogListener *listener, ZelLogLevel level, ZelInt32 category)
{
    return ZelLogListenerWants(listener, level, category);
}
static inline ZelBool ZelLogListenerSetCategory(ZelLogListener *listener, ZelLogLevel level, ZelInt32 category,
                                                ZelBool on)
{
    return ZelLogListenerSetLevelCategory(listener, level, category, on);
}

// Applies a filter text. The first word replaces what the listener wanted
// unless keep is set or the word has "+" or removes. True when every word
// was understood and applied; at the first unknown level or category it
// stops with ZEL_FALSE, keeping the words before it.
ZelBool ZelLogListenerApplyFilter(ZelLogListener *listener, const char *text, ZelBool keep);
// Replaces the listener's filter by the text, all or nothing: the text is
// tried first on a scratch listener (its sets on the allocator), so a text
// with an unknown word is refused with ZEL_FALSE and the earlier filter
// stays whole.
ZelBool ZelLogListenerSetFilter(ZelLogListener *listener, const char *text, ZelAllocator *allocator);

// Writes the shortest filter text that gives the listener's sets back (the
// words for levels wanted everywhere, then per category in name order,
// ignoring case). Returns its full length; the buffer holds a terminated,
// possibly cut text.
ZelUint32 ZelLogListenerDescribe(ZelLogListener *listener, char *buffer, ZelUint32 size);
// The same into text, which grows as needed; false (with text emptied) when
// it cannot.
ZelBool ZelLogListenerDescribeToString(ZelLogListener *listener, ZelString *text);

#endif  // ZEL_LOG_FILTER_H
