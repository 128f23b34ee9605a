#include "AppStrings.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "AppLogic.h"
#include "ZelLog.h"
#include "win/Text.h"

AppStrings_ appStrings;

struct AppStringTables
{
    ZelInt32 currentLanguage = -1;
    // One table per language; an empty table is a language that did not load.
    std::vector<std::vector<std::u16string>> languages;
};

namespace {

#define STRINGS_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

const char16_t **s_slots = nullptr;
ZelUint32 s_slotCount = 0;
const char16_t kEmpty[1] = {0};

// The file's UTF-16 text, or false (logged) when it cannot be read whole.
bool ReadFile(const std::string &path, std::u16string *text)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        STRINGS_LOG(ZEL_LOG_LEVEL_WARNING, "fopen() returned error for file %s! with error %s", path.c_str(),
                    strerror(errno));
        return false;
    }
    bool ok = false;
    long length = 0;
    if (fseek(file, 0, SEEK_END) != 0) {
        STRINGS_LOG(ZEL_LOG_LEVEL_WARNING, "fseek() returned error for file %s!", path.c_str());
    } else if ((length = ftell(file)) < 0) {
        STRINGS_LOG(ZEL_LOG_LEVEL_WARNING, "ftell() returned error for file %s!", path.c_str());
    } else if (length % 2 != 0) {
        STRINGS_LOG(ZEL_LOG_LEVEL_WARNING, "length of file %s incorrrect!", path.c_str());
    } else if (fseek(file, 0, SEEK_SET) != 0) {
        STRINGS_LOG(ZEL_LOG_LEVEL_WARNING, "fseek() returned error for file %s!", path.c_str());
    } else {
        const size_t units = static_cast<size_t>(length) / 2;
        std::vector<unsigned char> bytes(static_cast<size_t>(length));
        if (fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
            STRINGS_LOG(ZEL_LOG_LEVEL_WARNING, "fread() returned error or incorrect length for file %s!", path.c_str());
        } else {
            text->resize(units);
            for (size_t i = 0; i < units; ++i)
                (*text)[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));  // little-endian
            ok = true;
        }
    }
    fclose(file);
    return ok;
}

void Collect(const char16_t *text, size_t length, void *context)
{
    static_cast<std::vector<std::u16string> *>(context)->emplace_back(text, length);
}

ZelUint32 ToWide(const char *text, char16_t *buffer, ZelUint32 size)
{
    if (text == nullptr || buffer == nullptr) return 0;
    const std::u16string wide = win::Utf8ToUtf16(text);
    if (wide.size() + 1 > size / 2) return 0;
    wide.copy(buffer, wide.size());
    buffer[wide.size()] = u'\0';
    return static_cast<ZelUint32>(wide.size() + 1);
}

ZelUint32 ToNarrow(const char16_t *text, char *buffer, ZelUint32 size)
{
    if (text == nullptr || buffer == nullptr) return 0;
    const std::string narrow = win::Utf16ToUtf8(text);
    if (narrow.size() + 1 > size) return 0;
    memcpy(buffer, narrow.c_str(), narrow.size() + 1);
    return static_cast<ZelUint32>(narrow.size() + 1);
}

}  // namespace

ZelUint32 AppStringsSplit(char16_t *text, size_t length, void (*found)(const char16_t *, size_t, void *),
                          void *context)
{
    ZelUint32 count = 0;
    size_t start = 0;
    for (size_t i = 0; i <= length; ++i) {
        if (i < length && text[i] != u'\r' && text[i] != u'\n') continue;
        if (i < length) text[i] = u'\0';
        if (i > start) {
            ++count;
            if (found != nullptr) found(text + start, i - start, context);
        }
        start = i + 1;
    }
    return count;
}

AppStrings_ *AppStringsConstruct(AppStrings_ *strings, AppStringsConfiguration *configuration, ZelAllocator *allocator)
{
    (void)allocator;
    auto *tables = new (std::nothrow) AppStringTables;
    if (tables == nullptr) {
        STRINGS_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAllocatorAllocate() returned error!");
        return nullptr;
    }
    strings->tables = tables;
    if (configuration == nullptr) {
        s_slots = nullptr;
        s_slotCount = 0;
        return strings;
    }
    configuration->loadedMask = 0;
    s_slots = configuration->slots;
    s_slotCount = configuration->slots != nullptr ? configuration->slotCount : 0;
    const std::string prefix = configuration->folderPrefix != nullptr ? configuration->folderPrefix : "";
    tables->languages.resize(configuration->languageCount);
    for (ZelUint32 language = 0; language < configuration->languageCount; ++language) {
        const char *name = configuration->fileNames != nullptr ? configuration->fileNames[language] : nullptr;
        if (name == nullptr) continue;
        const std::string path = prefix + name;
        std::u16string text;
        if (!ReadFile(path, &text)) continue;
        if (language < 32) configuration->loadedMask |= 1u << language;
        std::vector<std::u16string> table;
        const ZelUint32 entries = AppStringsSplit(text.data(), text.size(), Collect, &table);
        if (s_slotCount == 0 || entries != s_slotCount - 1) {
            STRINGS_LOG(ZEL_LOG_LEVEL_WARNING, "Table %u with %u entries does not match master table with %u entries!",
                        language, entries, s_slotCount != 0 ? s_slotCount - 1 : 0);
            continue;
        }
        tables->languages[language] = std::move(table);
    }
    return strings;
}

void AppStringsDestruct(AppStrings_ *strings)
{
    if (strings->tables == nullptr) return;
    // The host's slots point into the tables: they no longer may.
    if (s_slots != nullptr && strings->tables->currentLanguage >= 0)
        for (ZelUint32 i = 0; i + 1 < s_slotCount; ++i) s_slots[i] = nullptr;
    s_slots = nullptr;
    s_slotCount = 0;
    delete strings->tables;
    strings->tables = nullptr;
}

ZelInt32 AppStringsGetCurrentLanguage(AppStrings_ *strings)
{
    return strings->tables != nullptr ? strings->tables->currentLanguage : -1;
}

ZelBool AppStringsSetCurrentLanguage(AppStrings_ *strings, ZelUint32 index)
{
    STRINGS_LOG(ZEL_LOG_LEVEL_DEBUG, "AppStringsSetCurrentLanguage index to: %d ", (int)index);
    AppStringTables *tables = strings->tables;
    if (tables == nullptr || tables->languages.empty()) {
        STRINGS_LOG(ZEL_LOG_LEVEL_WARNING, "Table for language is empty!");
        return ZEL_FALSE;
    }
    const ZelUint32 count = static_cast<ZelUint32>(tables->languages.size());
    if (index >= count) {
        STRINGS_LOG(ZEL_LOG_LEVEL_WARNING,
                    "Language index %u invalid, only %u languages supported. Setting to default (English)!", index,
                    count);
        index = 0;
    }
    const std::vector<std::u16string> &table = tables->languages[index];
    if (table.empty()) {
        STRINGS_LOG(ZEL_LOG_LEVEL_WARNING, "Table for language index %u unavailable!", index);
        return ZEL_FALSE;
    }
    for (ZelUint32 i = 0; s_slots != nullptr && i + 1 < s_slotCount && i < table.size(); ++i)
        s_slots[i] = table[i].c_str();
    tables->currentLanguage = static_cast<ZelInt32>(index);
    return ZEL_TRUE;
}

const char16_t *AppStringsGetString(ZelUint32 index)
{
    if (s_slots == nullptr || index >= s_slotCount || s_slots[index] == nullptr) return kEmpty;
    return s_slots[index];
}

ZelUint32 AppStringsCharToWideChar(const char *text, char16_t *buffer, ZelUint32 size)
{
    return ToWide(text, buffer, size);
}
ZelUint32 AppStringsCharToTChar(const char *text, char16_t *buffer, ZelUint32 size) { return ToWide(text, buffer, size); }
ZelUint32 AppStringsWideCharToChar(const char16_t *text, char *buffer, ZelUint32 size)
{
    return ToNarrow(text, buffer, size);
}
ZelUint32 AppStringsTCharToChar(const char16_t *text, char *buffer, ZelUint32 size)
{
    return ToNarrow(text, buffer, size);
}

int AppStringsSprintf(char16_t *buffer, ZelUint32 capacity, const char16_t *format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = win::FormatUtf16(buffer, capacity, format, args);
    va_end(args);
    return result;
}
