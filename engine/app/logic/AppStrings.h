// The engine's display strings in the host's language: one UTF-16LE file per
// language, split into a table per language, with a host-owned array of
// string slots pointed at the current language's table.
//
// Strings are char16_t (UTF-16): wide characters are 32 bits on this
// platform and are not used for them.
#ifndef APP_STRINGS_H
#define APP_STRINGS_H

#include <stdarg.h>

#include "ZelAllocator.h"
#include "ZelTypes.h"

// What the host's start parameters name; pointer-sized fields.
typedef struct AppStringsConfiguration
{
    const char16_t **slots;         // host-owned, slotCount entries
    ZelUint32 slotCount;            // a table holds slotCount - 1 strings
    const char *const *fileNames;   // one per language
    ZelUint32 languageCount;
    const char *folderPrefix;       // put before every file name; null: none
    ZelUint32 loadedMask;           // out: bit i when language i was read whole
} AppStringsConfiguration;

struct AppStringTables;

typedef struct AppStrings_
{
    struct AppStringTables *tables;
} AppStrings_;

extern AppStrings_ appStrings;

// strings, or null (logged). Without a configuration every table is empty.
AppStrings_ *AppStringsConstruct(AppStrings_ *strings, AppStringsConfiguration *configuration,
                                 ZelAllocator *allocator);
void AppStringsDestruct(AppStrings_ *strings);
// -1 until a language is set.
ZelInt32 AppStringsGetCurrentLanguage(AppStrings_ *strings);
// True when the slots now point at that language's table; an index not below
// the language count becomes 0.
ZelBool AppStringsSetCurrentLanguage(AppStrings_ *strings, ZelUint32 index);
// The slot's string, or an empty string out of range or unset.
const char16_t *AppStringsGetString(ZelUint32 index);

// UTF-8 to UTF-16 with the NUL, at most size / 2 units; the units written,
// 0 when it does not fit.
ZelUint32 AppStringsCharToWideChar(const char *text, char16_t *buffer, ZelUint32 size);
ZelUint32 AppStringsCharToTChar(const char *text, char16_t *buffer, ZelUint32 size);
// UTF-16 to UTF-8 with the NUL; the bytes written, 0 when it does not fit.
ZelUint32 AppStringsWideCharToChar(const char16_t *text, char *buffer, ZelUint32 size);
ZelUint32 AppStringsTCharToChar(const char16_t *text, char *buffer, ZelUint32 size);
// Bounded print into capacity units (see win::FormatUtf16).
int AppStringsSprintf(char16_t *buffer, ZelUint32 capacity, const char16_t *format, ...);

// Splits a file's UTF-16 text in place: CR and LF end a string, runs of
// them are one break. Calls found for each non-empty string in order and
// returns how many there were.
ZelUint32 AppStringsSplit(char16_t *text, size_t length, void (*found)(const char16_t *, size_t, void *),
                          void *context);

#endif  // APP_STRINGS_H
