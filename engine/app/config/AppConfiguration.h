// AppConfiguration_: the engine's one configuration object, appConfig, with
// every persistent setting of the current user.
//
// Settings are values of the settings key (the product key path followed by
// "2.0") under HKEY_CURRENT_USER, read at AppConfigurationConstruct and
// written through at every change; the secrets live in the protected block,
// stored enciphered as "Protected Zone". The rows are in
// AppConfigurationSettings.h.
//
// Threading: one lock per object orders every change with its registry write.
// Getters take no lock. A text a getter returns stays valid until
// AppConfigurationDestruct: a change makes a new text and retires the old one
// rather than freeing it under a reader on another thread. The protected
// values do the same: a reader gets a copy of the slot that a change never
// rewrites (retired copies are wiped at destruct).
#ifndef APP_CONFIGURATION_H
#define APP_CONFIGURATION_H

#include <atomic>
#include <string>
#include <vector>

#include "AppConfigurationSettings.h"
#include "AppConfigurationWin32.h"
#include "ZelAllocator.h"
#include "ZelMutex.h"
#include "ZelTypes.h"

#define APP_CONFIG_MEMBER(member, ...) APP_CONFIG_##member,
enum AppConfigListIndex { APP_CONFIG_LISTS(APP_CONFIG_MEMBER) APP_CONFIG_LIST_COUNT };
enum AppConfigStringIndex { APP_CONFIG_STRINGS(APP_CONFIG_MEMBER) APP_CONFIG_STRING_COUNT };
// The 42nd unsigned member has accessors but no row.
enum AppConfigUnsignedIndex { APP_CONFIG_UNSIGNEDS(APP_CONFIG_MEMBER) APP_CONFIG_UNSIGNED_ROWS,
                              APP_CONFIG_CurrentSarvoProxy = APP_CONFIG_UNSIGNED_ROWS, APP_CONFIG_UNSIGNED_COUNT };
enum AppConfigBooleanIndex { APP_CONFIG_BOOLEANS(APP_CONFIG_MEMBER) APP_CONFIG_BOOLEAN_COUNT };
#undef APP_CONFIG_MEMBER

#define APP_CONFIG_PROTECTED_SIZE 5664u
// Password, web-proxy password, token, passphrase, external token, ten domains.
#define APP_CONFIG_PROTECTED_TEXTS 15u

// The texts and list snapshots the object has handed out; freed at destruct.
struct AppConfigurationTexts;
// One immutable list of entries; a change publishes a new one.
struct AppConfigurationList {
    std::vector<const char *> entries;
};

typedef struct AppConfiguration_
{
    ZelAllocator *allocator;
    ZelMutex lock;
    std::atomic<const AppConfigurationList *> lists[APP_CONFIG_LIST_COUNT];
    std::atomic<const char *> strings[APP_CONFIG_STRING_COUNT];
    std::atomic<ZelUint32> unsignedValues[APP_CONFIG_UNSIGNED_COUNT];
    std::atomic<ZelUint8> booleans[APP_CONFIG_BOOLEAN_COUNT];
    ZelUint8 protectedBlock[APP_CONFIG_PROTECTED_SIZE];
    // The published copies of the protected slots, made under the lock.
    std::atomic<const char *> protectedTexts[APP_CONFIG_PROTECTED_TEXTS];
    AppConfigurationTexts *texts;
    ZelBool constructed;
} AppConfiguration_;

extern AppConfiguration_ appConfig;

// Process-wide texts the start-up code may replace before construction (at
// most 259 bytes each). The defaults use this platform's separator.
extern char appConfigProductKeyPath[260];  // "SOFTWARE\Sarvo\Sarvo Desktop\"
extern char appConfigInstallSubFolder[260];  // "/Sarvo/Sarvo Desktop/"
extern char appConfigDataFolderName[260];    // "/Sarvo"

// Life cycle ------------------------------------------------------------------

// Builds the object from the registry; the object, or null on failure.
AppConfiguration_ *AppConfigurationConstruct(AppConfiguration_ *configuration, const char *platform,
                                             ZelAllocator *allocator);
void AppConfigurationDestruct(AppConfiguration_ *configuration);

// Accessors -------------------------------------------------------------------

#define APP_CONFIG_DECLARE_LIST(member, count, at, clear, add)         \
    ZelUint32 count(AppConfiguration_ *configuration);                 \
    const char *at(AppConfiguration_ *configuration, ZelUint32 index); \
    ZelBool clear(AppConfiguration_ *configuration);                   \
    ZelBool add(AppConfiguration_ *configuration, const char *text);
APP_CONFIG_LIST_ACCESSORS(APP_CONFIG_DECLARE_LIST)
// The empty text for an index not below the count.
const char *AppConfigurationGetPortalHistoryAt(AppConfiguration_ *configuration, ZelUint32 index);

#define APP_CONFIG_DECLARE_STRING(member, get, set)    \
    const char *get(AppConfiguration_ *configuration); \
    ZelBool set(AppConfiguration_ *configuration, const char *text);
APP_CONFIG_STRING_ACCESSORS(APP_CONFIG_DECLARE_STRING)

#define APP_CONFIG_DECLARE_GETTER(member, get) ZelUint32 get(AppConfiguration_ *configuration);
#define APP_CONFIG_DECLARE_SETTER(member, set) \
    ZelBool set(AppConfiguration_ *configuration, ZelUint32 value);
APP_CONFIG_UNSIGNED_GETTERS(APP_CONFIG_DECLARE_GETTER)
APP_CONFIG_UNSIGNED_SETTERS(APP_CONFIG_DECLARE_SETTER)
// The stored bits with the system's 0x40, 0x80 and 0x100 read afresh.
ZelUint32 AppConfigurationGetProxySettings(AppConfiguration_ *configuration);
ZelUint32 AppConfigurationGetForceSarvoProxy(AppConfiguration_ *configuration);   // & 0x1
ZelUint32 AppConfigurationGetSarvoProxyNoRetry(AppConfiguration_ *configuration); // & 0x2000
// The names the client logic's join uses for the two bits.
inline ZelUint32 AppConfigurationGetProxySettingsForceProxy(AppConfiguration_ *configuration)
{
    return AppConfigurationGetSarvoProxyNoRetry(configuration);
}
inline ZelUint32 AppConfigurationGetProxySettingsAlwaysProxy(AppConfiguration_ *configuration)
{
    return AppConfigurationGetForceSarvoProxy(configuration);
}
// Codes above 16 become 0; also writes "Installer Language" into the product key.
ZelBool AppConfigurationSetCurrentLanguage(AppConfiguration_ *configuration, ZelUint32 code);
// Adds 0x10 or 0x18 to a stored "Proxy Settings" that names no way to follow.
void AppConfigurationCorrectProxySetting(AppConfiguration_ *configuration);

#define APP_CONFIG_DECLARE_BOOL_GETTER(member, get) ZelUint8 get(AppConfiguration_ *configuration);
#define APP_CONFIG_DECLARE_BOOL_SWITCH(member, on, off) \
    ZelBool on(AppConfiguration_ *configuration);       \
    ZelBool off(AppConfiguration_ *configuration);
#define APP_CONFIG_DECLARE_BOOL_SETTER(member, set) \
    ZelBool set(AppConfiguration_ *configuration, ZelUint8 value);
APP_CONFIG_BOOLEAN_GETTERS(APP_CONFIG_DECLARE_BOOL_GETTER)
APP_CONFIG_BOOLEAN_SWITCHES(APP_CONFIG_DECLARE_BOOL_SWITCH)
APP_CONFIG_BOOLEAN_SETTERS(APP_CONFIG_DECLARE_BOOL_SETTER)
// Always false, whatever is stored.
ZelUint8 AppConfigurationGetEchoDetection(AppConfiguration_ *configuration);

// Protected values --------------------------------------------------------------

ZelBool AppConfigurationSetPassword(AppConfiguration_ *configuration, const char *text);
ZelBool AppConfigurationSetWebProxyPassword(AppConfiguration_ *configuration, const char *text);
ZelBool AppConfigurationSetAuthToken(AppConfiguration_ *configuration, const char *text);
ZelBool AppConfigurationSetPassphrase(AppConfiguration_ *configuration, const char *text);
ZelBool AppConfigurationSetExternalAccessToken(AppConfiguration_ *configuration, const char *text);
// Slot 9 ends in the check bytes: a name of 240 bytes or more is refused there.
ZelBool AppConfigurationSetApprovedDomainNamesListAt(AppConfiguration_ *configuration, const char *text,
                                                     ZelUint32 index);
const char *AppConfigurationGetPassword(AppConfiguration_ *configuration);
const char *AppConfigurationGetWebProxyPassword(AppConfiguration_ *configuration);
const char *AppConfigurationGetAuthToken(AppConfiguration_ *configuration);
const char *AppConfigurationGetPassphrase(AppConfiguration_ *configuration);
const char *AppConfigurationGetExternalAccessToken(AppConfiguration_ *configuration);
const char *AppConfigurationGetApprovedDomainNamesListAt(AppConfiguration_ *configuration, ZelUint32 index);
ZelUint32 AppConfigurationGetNumOfApprovedDomainNames(AppConfiguration_ *configuration);
// Publishes copies of every protected slot (after the block was loaded);
// the caller holds the configuration's lock.
void AppConfigurationPublishProtected_(AppConfiguration_ *configuration);
// Keeps a copy of a secret text until destruct, when it is wiped.
const char *AppConfigurationKeepSecret_(AppConfiguration_ *configuration, const char *text, ZelUint32 length);

// Transforms buffer in place (direction 1 encipher, 0 decipher); the buffer
// has 32 bytes of room beyond *length. 0, or 1 no endpoint identifier, 2 the
// cipher update failed, 3 the final step failed (bad padding), 4 the check
// bytes differ.
ZelInt32 CryptBinaryField(ZelUint8 *buffer, ZelUint32 *length, ZelInt32 direction, ZelAllocator *allocator);
ZelBool SetBinaryField(ZelUint32 length, AppConfiguration_ *configuration, const ZelUint8 *block,
                       const char *valueName, ZelBool encipher);
ZelBool QueryOrClearBinaryField(AppConfiguration_ *configuration, ZelUint8 *block, ZelUint32 length,
                                const char *valueName, ZelBool encipher);

// The key constants: a setting of the build whose default is the project's
// own pair; tests and tools read the derived key and IV through
// AppConfigurationGetCipherInputsForTest.
void AppConfigurationSetKeyConstants(const ZelUint8 first[8], const ZelUint8 second[8]);
ZelBool AppConfigurationGetCipherInputsForTest(ZelUint8 key[24], ZelUint8 iv[8]);
// Forgets the cached key material (after the provider's identity changed).
void AppConfigurationResetCipherForTest(void);

// System web-proxy settings ------------------------------------------------------

const char *SystemWebProxyAddress(void);
const char *SystemWebProxyPort(void);
const char *SystemWebProxyConfigScriptUrl(void);
const char *GetSystemWebProxyExceptionList(void);
ZelBool SystemReadDefaultConnectionSettings(ZelUint32 *flags);
const char *AppConfigurationGetSystemWebProxyAddress(AppConfiguration_ *configuration);
const char *AppConfigurationGetSystemWebProxyPort(AppConfiguration_ *configuration);
const char *AppConfigurationGetSystemWebProxyScriptUrl(AppConfiguration_ *configuration);

#endif  // APP_CONFIGURATION_H
