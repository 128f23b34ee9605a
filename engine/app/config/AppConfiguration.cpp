// The portable layer of the configuration store: the descriptor tables, the
// construction from the registry and every accessor.
#include "AppConfiguration.h"

#include <openssl/crypto.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "AppConfigurationLog.h"

AppConfiguration_ appConfig;

struct AppConfigurationTexts {
    std::mutex mutex;
    std::deque<std::string> texts;
    std::deque<AppConfigurationList> lists;
    std::deque<std::string> secrets;  // wiped when released
    // The kept texts and lists by content: a content kept once is handed out
    // again, so the same values stored time after time (every sign-in
    // stores its proxy lists afresh) keep nothing more.
    std::unordered_map<std::string_view, const char *> textIndex;
    std::unordered_multimap<size_t, const AppConfigurationList *> listIndex;
};

namespace {

struct ListRow {
    AppConfigListIndex member;
    const char *name;
    ZelUint8 create;
    ZelUint8 migrate;
};
struct StringRow {
    AppConfigStringIndex member;
    const char *name;
    const char *defaultText;
    ZelUint8 create;
    ZelUint8 migrate;
    ZelUint8 memoryOnly;
};
struct UnsignedRow {
    AppConfigUnsignedIndex member;
    const char *name;
    ZelUint32 defaultValue;
    ZelUint8 create;
    ZelUint8 migrate;
    ZelUint8 memoryOnly;
};
struct BooleanRow {
    AppConfigBooleanIndex member;
    const char *name;
    ZelUint8 defaultValue;
    ZelUint8 create;
    ZelUint8 migrate;
    ZelUint8 memoryOnly;
};

#define LIST_ROW(member, name, migrate, ...) {APP_CONFIG_##member, name, 1, migrate},
const ListRow kListRows[] = {APP_CONFIG_LISTS(LIST_ROW)};
#define STRING_ROW(member, name, create, migrate, memoryOnly) \
    {APP_CONFIG_##member, name, "", create, migrate, memoryOnly},
const StringRow kStringRows[] = {APP_CONFIG_STRINGS(STRING_ROW)};
#define UNSIGNED_ROW(member, name, value, create, migrate, memoryOnly) \
    {APP_CONFIG_##member, name, value, create, migrate, memoryOnly},
const UnsignedRow kUnsignedRows[] = {APP_CONFIG_UNSIGNEDS(UNSIGNED_ROW)};
#define BOOLEAN_ROW(member, name, value, create, migrate, memoryOnly) \
    {APP_CONFIG_##member, name, value, create, migrate, memoryOnly},
const BooleanRow kBooleanRows[] = {APP_CONFIG_BOOLEANS(BOOLEAN_ROW)};

static_assert(sizeof kListRows / sizeof kListRows[0] == 10);
static_assert(sizeof kStringRows / sizeof kStringRows[0] == 34);
static_assert(sizeof kUnsignedRows / sizeof kUnsignedRows[0] == 41);
static_assert(sizeof kBooleanRows / sizeof kBooleanRows[0] == 34);
static_assert(APP_CONFIG_UNSIGNED_COUNT == 42);

// The language indexes' installer texts.
const char *const kLanguageCodes[17] = {"1033", "1031", "1034", "1036", "1040", "1041", "1042", "2070", "2052",
                                        "1045", "1035", "1028", "1054", "1049", "1055", "1044", "2077"};

const char *const kWhiteListDefaults[4] = {"Creo Parametric", "creo parametric", "Hyperspace", "hyperspace"};

// A kept copy of the text, valid to the end (the deque never moves its
// elements, so the index's views stay valid too).
const char *Keep(AppConfiguration_ *configuration, std::string text)
{
    AppConfigurationTexts &kept = *configuration->texts;
    std::lock_guard<std::mutex> guard(kept.mutex);
    const auto found = kept.textIndex.find(text);
    if (found != kept.textIndex.end()) return found->second;
    const std::string &copy = kept.texts.emplace_back(std::move(text));
    kept.textIndex.emplace(copy, copy.c_str());
    return copy.c_str();
}

// A kept list of kept texts; the texts are kept once per content, so lists
// of the same texts hold the same pointers.
size_t ListHash(const AppConfigurationList &list)
{
    size_t hash = list.entries.size();
    for (const char *entry : list.entries) hash = hash * 31 + std::hash<const char *>()(entry);
    return hash;
}

const AppConfigurationList *KeepList(AppConfiguration_ *configuration, AppConfigurationList list)
{
    AppConfigurationTexts &kept = *configuration->texts;
    std::lock_guard<std::mutex> guard(kept.mutex);
    const size_t hash = ListHash(list);
    const auto [first, last] = kept.listIndex.equal_range(hash);
    for (auto it = first; it != last; ++it)
        if (it->second->entries == list.entries) return it->second;
    const AppConfigurationList *copy = &kept.lists.emplace_back(std::move(list));
    kept.listIndex.emplace(hash, copy);
    return copy;
}

}  // namespace

const char *AppConfigurationKeepSecret_(AppConfiguration_ *configuration, const char *text, ZelUint32 length)
{
    if (configuration->texts == nullptr) return "";
    std::lock_guard<std::mutex> guard(configuration->texts->mutex);
    configuration->texts->secrets.emplace_back(text, length);
    return configuration->texts->secrets.back().c_str();
}

namespace {

std::vector<std::string> ListCopy(AppConfiguration_ *configuration, AppConfigListIndex member)
{
    std::vector<std::string> copy;
    for (const char *entry : configuration->lists[member].load()->entries) copy.emplace_back(entry);
    return copy;
}

class Locked {
  public:
    explicit Locked(AppConfiguration_ *configuration) : configuration_(configuration)
    {
        ZelMutexLock(&configuration_->lock);
    }
    ~Locked() { ZelMutexUnlock(&configuration_->lock); }

  private:
    AppConfiguration_ *configuration_;
};

}  // namespace

// ---- field operations ---------------------------------------------------------

// A text retired by a change is kept until the object goes: a setting set
// again to the text it holds keeps the one it has, so that a caller that
// stores the same values time after time (every sign-in does) does not
// grow the kept texts without end.
static void KeepString(AppConfiguration_ *configuration, AppConfigStringIndex member, const std::string &value)
{
    const char *current = configuration->strings[member].load();
    if (current == nullptr || value != current) configuration->strings[member] = Keep(configuration, value);
}

static ZelBool SetStringField(AppConfiguration_ *configuration, AppConfigStringIndex member, const char *text,
                              const char *valueName)
{
    Locked locked(configuration);
    const std::string value(text ? text : "");
    KeepString(configuration, member, value);
    if (!AppConfigurationSetValue_(valueName, APP_CONFIG_TYPE_STRING, &value, configuration->allocator)) {
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "AppConfigurationSetValue_() returned error!");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static ZelBool UpdateStringField(AppConfiguration_ *configuration, AppConfigStringIndex member, const char *text)
{
    Locked locked(configuration);
    KeepString(configuration, member, text ? text : "");
    return ZEL_TRUE;
}

static ZelBool SetUnsignedIntField(AppConfiguration_ *configuration, AppConfigUnsignedIndex member, ZelUint32 value,
                                   const char *valueName)
{
    Locked locked(configuration);
    configuration->unsignedValues[member] = value;
    if (!AppConfigurationSetValue_(valueName, APP_CONFIG_TYPE_UNSIGNED, &value, configuration->allocator)) {
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "AppConfigurationSetValue_() returned error!");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static ZelBool SetBoolField(AppConfiguration_ *configuration, AppConfigBooleanIndex member, ZelUint8 value,
                            const char *valueName)
{
    Locked locked(configuration);
    value = value ? 1 : 0;
    configuration->booleans[member] = value;
    if (!AppConfigurationSetValue_(valueName, APP_CONFIG_TYPE_BOOLEAN, &value, configuration->allocator)) {
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "AppConfigurationSetValue_() returned error!");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static ZelBool ClearListOfStringField(AppConfiguration_ *configuration, AppConfigListIndex member,
                                      const char *valueName)
{
    Locked locked(configuration);
    configuration->lists[member] = KeepList(configuration, {});
    const std::vector<std::string> empty;
    if (!AppConfigurationSetValue_(valueName, APP_CONFIG_TYPE_LIST, &empty, configuration->allocator)) {
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "AppConfigurationSetValue_() returned error!");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static ZelBool AddToListOfStringField(const char *text, AppConfigListIndex member, AppConfiguration_ *configuration,
                                      const char *valueName)
{
    const char *copy = Keep(configuration, text ? text : "");
    Locked locked(configuration);
    AppConfigurationList list = *configuration->lists[member].load();
    list.entries.push_back(copy);
    configuration->lists[member] = KeepList(configuration, std::move(list));
    const std::vector<std::string> whole = ListCopy(configuration, member);
    if (!AppConfigurationSetValue_(valueName, APP_CONFIG_TYPE_LIST, &whole, configuration->allocator)) {
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "AppConfigurationSetValue_() returned error!");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static ZelBool QueryOrClearListOfStringField(AppConfigListIndex member, AppConfiguration_ *configuration,
                                             const char *valueName)
{
    std::vector<std::string> read;
    ZelBool found;
    {
        Locked locked(configuration);
        found = AppConfigurationQueryValue_(valueName, APP_CONFIG_TYPE_LIST, &read, configuration->allocator);
        if (found) {
            AppConfigurationList list;
            for (std::string &entry : read) list.entries.push_back(Keep(configuration, std::move(entry)));
            configuration->lists[member] = KeepList(configuration, std::move(list));
        }
    }
    if (found) return ZEL_TRUE;
    APP_CONFIG_LOG(ZEL_LOG_LEVEL_WARNING, "AppConfigurationQueryValue_() returned ZEL_FALSE for %s", valueName);
    if (!ClearListOfStringField(configuration, member, valueName)) {
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "ClearListOfStringField() returned error!");
        return ZEL_FALSE;
    }
    if (strcmp(valueName, "Sharable Window White List") == 0) {
        for (ZelUint32 i = 0; i < 4; ++i) {
            if (!AddToListOfStringField(kWhiteListDefaults[i], member, configuration, valueName)) {
                APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "AddToListOfStringField() returned error!");
                APP_CONFIG_LOG(ZEL_LOG_LEVEL_DEBUG, "Failed to add default window white list at index = %u in %s", i,
                               valueName);
            }
        }
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_INFO, "Created default white list for %s", valueName);
    }
    return ZEL_TRUE;
}

// Reads a value into a temporary; only a successful read changes the member.
template <typename Value>
static ZelBool QueryInto(AppConfiguration_ *configuration, const char *valueName, ZelUint32 type, Value *value)
{
    Locked locked(configuration);
    return AppConfigurationQueryValue_(valueName, type, value, configuration->allocator);
}

// ---- construction ---------------------------------------------------------------

static void MigrateFields(AppConfiguration_ *configuration)
{
    ZelAllocator *allocator = configuration->allocator;
    for (const ListRow &row : kListRows) {
        if (!row.migrate) continue;
        Locked locked(configuration);
        std::vector<std::string> value;
        if (AppConfigurationQueryValueWithSubPath_("", row.name, APP_CONFIG_TYPE_LIST, &value, allocator))
            AppConfigurationSetValue_(row.name, APP_CONFIG_TYPE_LIST, &value, allocator);
    }
    for (const StringRow &row : kStringRows) {
        if (!row.migrate) continue;
        Locked locked(configuration);
        std::string value;
        if (AppConfigurationQueryValueWithSubPath_("", row.name, APP_CONFIG_TYPE_STRING, &value, allocator))
            AppConfigurationSetValue_(row.name, APP_CONFIG_TYPE_STRING, &value, allocator);
    }
    for (const UnsignedRow &row : kUnsignedRows) {
        if (!row.migrate) continue;
        Locked locked(configuration);
        ZelUint32 value = 0;
        if (AppConfigurationQueryValueWithSubPath_("", row.name, APP_CONFIG_TYPE_UNSIGNED, &value, allocator))
            AppConfigurationSetValue_(row.name, APP_CONFIG_TYPE_UNSIGNED, &value, allocator);
    }
    for (const BooleanRow &row : kBooleanRows) {
        if (!row.migrate) continue;
        Locked locked(configuration);
        ZelUint8 value = 0;
        if (AppConfigurationQueryValueWithSubPath_("", row.name, APP_CONFIG_TYPE_BOOLEAN, &value, allocator))
            AppConfigurationSetValue_(row.name, APP_CONFIG_TYPE_BOOLEAN, &value, allocator);
    }
}

static ZelBool InitFields(AppConfiguration_ *configuration)
{
    ZelAllocator *allocator = configuration->allocator;
    ZelUint32 language = 0;
    if (AppConfigurationQueryValueWithSubPath_("", "Current Language", APP_CONFIG_TYPE_UNSIGNED, &language,
                                               allocator) &&
        !AppConfigurationQueryValue_("Current Language", APP_CONFIG_TYPE_UNSIGNED, &language, allocator)) {
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_WARNING, "Migrating configuration data...");
        MigrateFields(configuration);
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_WARNING, "Migrating configuration data complete.");
    }
    for (const ListRow &row : kListRows)
        if (!QueryOrClearListOfStringField(row.member, configuration, row.name)) return ZEL_FALSE;
    for (const StringRow &row : kStringRows) {
        std::string value;
        if (QueryInto(configuration, row.name, APP_CONFIG_TYPE_STRING, &value)) {
            configuration->strings[row.member] = Keep(configuration, std::move(value));
        } else if (row.create) {
            APP_CONFIG_LOG(ZEL_LOG_LEVEL_WARNING, "AppConfigurationQueryValue_() returned ZEL_FALSE for %s", row.name);
            if (!SetStringField(configuration, row.member, row.defaultText, row.name)) {
                APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "SetStringField() returned error!");
                return ZEL_FALSE;
            }
        }
    }
    for (const UnsignedRow &row : kUnsignedRows) {
        ZelUint32 value = 0;
        if (QueryInto(configuration, row.name, APP_CONFIG_TYPE_UNSIGNED, &value)) {
            configuration->unsignedValues[row.member] = value;
        } else if (row.create) {
            APP_CONFIG_LOG(ZEL_LOG_LEVEL_WARNING, "AppConfigurationQueryValue_() returned ZEL_FALSE for %s", row.name);
            if (!SetUnsignedIntField(configuration, row.member, row.defaultValue, row.name)) {
                APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "SetUnsignedIntField() returned error!");
                return ZEL_FALSE;
            }
        }
    }
    for (const BooleanRow &row : kBooleanRows) {
        ZelUint8 value = 0;
        if (QueryInto(configuration, row.name, APP_CONFIG_TYPE_BOOLEAN, &value)) {
            configuration->booleans[row.member] = value;
        } else if (row.create) {
            APP_CONFIG_LOG(ZEL_LOG_LEVEL_WARNING, "AppConfigurationQueryValue_() returned ZEL_FALSE for %s", row.name);
            if (!SetBoolField(configuration, row.member, row.defaultValue, row.name)) {
                APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "SetBoolField() returned error!");
                return ZEL_FALSE;
            }
        }
    }
    QueryOrClearBinaryField(configuration, configuration->protectedBlock, APP_CONFIG_PROTECTED_SIZE,
                            "Protected Zone", ZEL_TRUE);
    ZelMutexLock(&configuration->lock);
    AppConfigurationPublishProtected_(configuration);
    ZelMutexUnlock(&configuration->lock);
    return ZEL_TRUE;
}

static void ReleaseTexts(AppConfiguration_ *configuration)
{
    static const AppConfigurationList kEmptyList;
    for (auto &list : configuration->lists) list = &kEmptyList;
    for (auto &text : configuration->strings) text = "";
    for (auto &text : configuration->protectedTexts) text = "";
    if (configuration->texts != nullptr)
        for (std::string &secret : configuration->texts->secrets) OPENSSL_cleanse(secret.data(), secret.size());
    delete configuration->texts;
    configuration->texts = nullptr;
}

AppConfiguration_ *AppConfigurationConstruct(AppConfiguration_ *configuration, const char *, ZelAllocator *allocator)
{
    configuration->allocator = allocator;
    ZelMutexConstruct(&configuration->lock);
    configuration->texts = new AppConfigurationTexts;
    const AppConfigurationList *empty = KeepList(configuration, {});
    for (auto &list : configuration->lists) list = empty;
    const char *emptyText = Keep(configuration, "");
    for (auto &text : configuration->strings) text = emptyText;
    for (auto &text : configuration->protectedTexts) text = emptyText;
    // Numbers and switches keep what they held: a setting neither created
    // nor found keeps its in-memory value (0 in a new process).
    memset(configuration->protectedBlock, 0, sizeof configuration->protectedBlock);
    if (!InitFields(configuration)) {
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "InitFields() returned error!");
        ReleaseTexts(configuration);
        ZelMutexDestruct(&configuration->lock);
        return nullptr;
    }
    configuration->constructed = ZEL_TRUE;
    // The boost of 400 marks a registry whose volumes were already halved.
    if (AppConfigurationGetSpeakerVolumeBoost(configuration) == 0) {
        AppConfigurationSetSpeakerVolume(configuration, AppConfigurationGetSpeakerVolume(configuration) / 2);
        AppConfigurationSetMicrophoneMasterVolume(configuration, 19661);
        AppConfigurationSetSpeakerVolumeBoost(configuration, 400);
    }
    std::string installer;
    if (AppConfigurationQueryValueWithSubPath_("", "Installer Language", APP_CONFIG_TYPE_STRING, &installer,
                                               allocator)) {
        for (ZelUint32 i = 0; i < 17; ++i) {
            if (installer == kLanguageCodes[i]) {
                AppConfigurationSetCurrentLanguage(configuration, i);
                break;
            }
        }
    }
    AppConfigurationCorrectProxySetting(configuration);
    AppConfigurationSetUpgradeToXmlCompleted(configuration, 0);
    return configuration;
}

void AppConfigurationDestruct(AppConfiguration_ *configuration)
{
    if (!configuration->constructed) return;
    configuration->constructed = ZEL_FALSE;
    ReleaseTexts(configuration);
    ZelMutexDestruct(&configuration->lock);
}

// ---- accessors --------------------------------------------------------------------

#define LIST_NAME(member) (kListRows[APP_CONFIG_##member].name)
#define DEFINE_LIST(member, count, at, clear, add)                                                          \
    ZelUint32 count(AppConfiguration_ *configuration)                                                       \
    {                                                                                                       \
        /* No list before the configuration is loaded. */                                                   \
        const AppConfigurationList *list = configuration->lists[APP_CONFIG_##member].load();                \
        return list != nullptr ? static_cast<ZelUint32>(list->entries.size()) : 0;                          \
    }                                                                                                       \
    const char *at(AppConfiguration_ *configuration, ZelUint32 index)                                       \
    {                                                                                                       \
        const AppConfigurationList *list = configuration->lists[APP_CONFIG_##member].load();                \
        return list != nullptr && index < list->entries.size() ? list->entries[index] : "";                 \
    }                                                                                                       \
    ZelBool clear(AppConfiguration_ *configuration)                                                         \
    {                                                                                                       \
        if (ClearListOfStringField(configuration, APP_CONFIG_##member, LIST_NAME(member))) return ZEL_TRUE; \
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "ClearListOfStringField() returned error!");                    \
        return ZEL_FALSE;                                                                                   \
    }                                                                                                       \
    ZelBool add(AppConfiguration_ *configuration, const char *text)                                         \
    {                                                                                                       \
        if (AddToListOfStringField(text, APP_CONFIG_##member, configuration, LIST_NAME(member)))            \
            return ZEL_TRUE;                                                                                \
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "AddToListOfStringField() returned error!");                    \
        return ZEL_FALSE;                                                                                   \
    }
APP_CONFIG_LIST_ACCESSORS(DEFINE_LIST)

const char *AppConfigurationGetPortalHistoryAt(AppConfiguration_ *configuration, ZelUint32 index)
{
    return AppConfigurationGetPortalHistoryAtUnchecked_(configuration, index);
}

#define DEFINE_STRING(member, get, set)                                                          \
    const char *get(AppConfiguration_ *configuration)                                            \
    {                                                                                            \
        return configuration->strings[APP_CONFIG_##member].load();                               \
    }                                                                                            \
    ZelBool set(AppConfiguration_ *configuration, const char *text)                              \
    {                                                                                            \
        const StringRow &row = kStringRows[APP_CONFIG_##member];                                 \
        if (row.memoryOnly) return UpdateStringField(configuration, APP_CONFIG_##member, text);  \
        if (SetStringField(configuration, APP_CONFIG_##member, text, row.name)) return ZEL_TRUE; \
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "SetStringField() returned error!");                 \
        return ZEL_FALSE;                                                                        \
    }
APP_CONFIG_STRING_ACCESSORS(DEFINE_STRING)

static ZelBool ChangeUnsigned(AppConfiguration_ *configuration, AppConfigUnsignedIndex member, ZelUint32 value)
{
    if (member == APP_CONFIG_CurrentSarvoProxy || kUnsignedRows[member].memoryOnly) {
        Locked locked(configuration);
        configuration->unsignedValues[member] = value;
        return ZEL_TRUE;
    }
    if (SetUnsignedIntField(configuration, member, value, kUnsignedRows[member].name)) return ZEL_TRUE;
    APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "SetUnsignedIntField() returned error!");
    return ZEL_FALSE;
}

#define DEFINE_UNSIGNED_GETTER(member, get) \
    ZelUint32 get(AppConfiguration_ *configuration) { return configuration->unsignedValues[APP_CONFIG_##member]; }
#define DEFINE_UNSIGNED_SETTER(member, set)                               \
    ZelBool set(AppConfiguration_ *configuration, ZelUint32 value)        \
    {                                                                     \
        return ChangeUnsigned(configuration, APP_CONFIG_##member, value); \
    }
APP_CONFIG_UNSIGNED_GETTERS(DEFINE_UNSIGNED_GETTER)
APP_CONFIG_UNSIGNED_SETTERS(DEFINE_UNSIGNED_SETTER)

ZelUint32 AppConfigurationGetProxySettings(AppConfiguration_ *configuration)
{
    ZelUint32 flags = configuration->unsignedValues[APP_CONFIG_ProxySettings];
    SystemReadDefaultConnectionSettings(&flags);
    return flags;
}

ZelUint32 AppConfigurationGetForceSarvoProxy(AppConfiguration_ *configuration)
{
    return configuration->unsignedValues[APP_CONFIG_ProxySettings] & 0x1;
}

ZelUint32 AppConfigurationGetSarvoProxyNoRetry(AppConfiguration_ *configuration)
{
    return configuration->unsignedValues[APP_CONFIG_ProxySettings] & 0x2000;
}

ZelBool AppConfigurationSetCurrentLanguage(AppConfiguration_ *configuration, ZelUint32 code)
{
    if (code > 16) {
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_WARNING, "Invalid Language code %d. Setting to default (English).",
                       static_cast<int>(code));
        code = 0;
    }
    const ZelBool result = ChangeUnsigned(configuration, APP_CONFIG_CurrentLanguage, code);
    const std::string installer = kLanguageCodes[code];
    AppConfigurationSetValueWithSubPath_("", "Installer Language", APP_CONFIG_TYPE_STRING, &installer,
                                         configuration->allocator);
    return result;
}

void AppConfigurationCorrectProxySetting(AppConfiguration_ *configuration)
{
    ZelUint32 system = 0;
    SystemReadDefaultConnectionSettings(&system);
    const ZelUint32 stored = configuration->unsignedValues[APP_CONFIG_ProxySettings] & ~0x1C0u;
    ZelBool result;
    if (stored & 0x8) {
        if (stored & 0x30) return;
        result = AppConfigurationSetProxySettings(configuration, stored | 0x10);
    } else {
        result = SetUnsignedIntField(configuration, APP_CONFIG_ProxySettings, stored | 0x18, "Proxy Settings");
    }
    if (result)
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_INFO, "AppConfigurationCorrectProxySetting:AppConfigurationSetProxySettings success!");
    else
        APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR,
                       "AppConfigurationCorrectProxySetting:AppConfigurationSetProxySettings returned error!");
}

static ZelBool ChangeBoolean(AppConfiguration_ *configuration, AppConfigBooleanIndex member, ZelUint8 value)
{
    if (kBooleanRows[member].memoryOnly) {
        Locked locked(configuration);
        configuration->booleans[member] = value ? 1 : 0;
        return ZEL_TRUE;
    }
    if (SetBoolField(configuration, member, value, kBooleanRows[member].name)) return ZEL_TRUE;
    APP_CONFIG_LOG(ZEL_LOG_LEVEL_ERROR, "SetBoolField() returned error!");
    return ZEL_FALSE;
}

#define DEFINE_BOOL_GETTER(member, get) \
    ZelUint8 get(AppConfiguration_ *configuration) { return configuration->booleans[APP_CONFIG_##member]; }
#define DEFINE_BOOL_SWITCH(member, on, off)                                                                       \
    ZelBool on(AppConfiguration_ *configuration) { return ChangeBoolean(configuration, APP_CONFIG_##member, 1); } \
    ZelBool off(AppConfiguration_ *configuration) { return ChangeBoolean(configuration, APP_CONFIG_##member, 0); }
#define DEFINE_BOOL_SETTER(member, set)                                  \
    ZelBool set(AppConfiguration_ *configuration, ZelUint8 value)        \
    {                                                                    \
        return ChangeBoolean(configuration, APP_CONFIG_##member, value); \
    }
APP_CONFIG_BOOLEAN_GETTERS(DEFINE_BOOL_GETTER)
APP_CONFIG_BOOLEAN_SWITCHES(DEFINE_BOOL_SWITCH)
APP_CONFIG_BOOLEAN_SETTERS(DEFINE_BOOL_SETTER)

ZelUint8 AppConfigurationGetEchoDetection(AppConfiguration_ *) { return 0; }
