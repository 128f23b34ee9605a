// The exported life cycle of the engine: library initialisation and its
// undoing, start and stop with their undo order, IN events and requests.
//
// API states and what moves between them:
//   0 uninitialised --SarvoClientInitialize / start step 6--> 1 initialised
//   1 --SarvoClientStart (control lock)--> 2 starting --success--> 3 started
//   2 --any failure (library undone)--> 0
//   3 --SarvoClientStop (control lock)--> 4 stopping --logic stopped--> 1
//   4 stays when the logic's stop fails (portal request threads outlived
//   its wait); a later stop waits for them again and a later start looks
//   whether they ended: once they have, the stop is finished (4 --> 1) and
//   the start goes on. Until then starts are refused.
//   1 --SarvoClientUninitialize--> 0 (every state ends in 0)
// Events, requests and the state tests read the state without a lock.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include <atomic>
#include <thread>

#include "AppCertificateStore.h"
#include "AppConfiguration.h"
#include "AppConsoleLog.h"
#include "AppEndpointIdentifier.h"
#include "AppEpmpClient.h"
#include "AppHelperServer.h"
#include "AppLogSettings.h"
#include "AppLogic.h"
#include "AppLogicAutoLogin.h"
#include "AppLogicCommands.h"
#include "AppLogicConnectivity.h"
#include "AppLogicTransports.h"
#include "AppSessionId.h"
#include "AppWpad.h"
#include "AppStrings.h"
#include "AppYcapClient.h"
#include "AppYcsoapClient.h"
#include "SarvoClient.h"
#include "SarvoClientCrashHandler.h"
#include "SarvoClientInternal.h"
#include "SarvoClientMachineInformation.h"
#include "SarvoClientSoapInterface.h"
#include "ZelAppFramework.h"
#include "ZelCom.h"
#include "ZelStr.h"
#include "ZelCsConfClient.h"
#include "ZelInitTable.h"
#include "ZelLog.h"
#include "ZelLogFilter.h"
#include "ZelMutex.h"
#include "ZelOpenGlContext.h"
#include "ZelOs.h"
#include "ZelProcessor.h"
#include "ZelSrtpPlugIn.h"
#include "ZelClient.h"
#include "ZelAudioPlugInCommon.h"
#include "ZelCsSarvoProxy.h"
#include "ZelCsTlsTransport.h"
#include "ZelCsWebProxyTransport.h"

namespace {

// The engine's version marker; the tag between "$Name: " and " $" is the
// build tag unless it names a branch.
const char kVersionMarker[] = "$Name: SARVOCLIENT_1_0_0_12 $";
const char kVersionMarkerPrefix[] = "$Name: ";
const char kBranchTagWord[] = "BRANCH";

constexpr ZelUint32 kDefaultMaxLogSize = 50000000u;
const char kDefaultLogFolder[] = ".\\";
const char kDefaultLogPrefix[] = "SarvoDesktop_";
constexpr size_t kProfileTextSize = 260;
constexpr size_t kBuildTagSize = 27;
constexpr size_t kInstanceIdMax = 12;
constexpr size_t kEndpointIdSize = 66;
constexpr size_t kEndpointIdMax = 64;
constexpr ZelUint32 kConsoleBlockSize = 2048;

// Request result codes.
constexpr ZelUint32 kRequestNotStarted = 1;

std::atomic<ZelInt32> s_state{SARVO_CLIENT_STATE_UNINITIALIZED};
// Requests under way on host threads; the stop waits for them before it
// takes the logic's objects down under them.
std::atomic<ZelUint32> s_requestsInFlight{0};
std::atomic<SarvoClientEventCallback> s_callback{nullptr};
std::atomic<void *> s_callbackData{nullptr};
SarvoClientEventCallback s_savedCallback = nullptr;
void *s_savedCallbackData = nullptr;

ZelMutex SarvoClientControlMutex;
ZelMutex SarvoClientMutexForApplication;

std::atomic<ZelUint32> s_consoleMode{0};
SarvoClientFeatureControl s_features;
char s_instanceId[kInstanceIdMax + 1];

AppLogSettings s_logSettings;
bool s_logSettingsBuilt = false;
ZelAllocator *s_defaultAllocator = nullptr;
ZelAllocator *s_testAllocator = nullptr;
std::atomic<ZelUint32> s_failStepForTest{0};
bool FailedForTest(ZelUint32 code) { return s_failStepForTest.load() == code; }

char s_productName[kProfileTextSize] = "SarvoDesktop";
char s_productFolder[kProfileTextSize] = "\\Sarvo Desktop\\";
char s_certificateFolder1[kProfileTextSize];
char s_certificateFolder2[kProfileTextSize];
char s_buildTag[kBuildTagSize];
char s_logFolder[kProfileTextSize];
ZelUint32 s_helperPort = 0;

// Kicker thread of a room system: wakes once a second until told to stop.
ZelThread s_kickerThread;
std::atomic<bool> s_kickerRunning{false};
bool s_kickerStarted = false;

// Every start and stop step that a failure has to undo.
struct StartProgress
{
    bool strings = false;
    bool filterInstalled = false;
    bool configuration = false;
    bool kicker = false;
    bool logicConstructed = false;
    bool webProxyDiscovery = false;
    bool logicStarted = false;
    bool helperServer = false;
};

struct CategoryRow
{
    const char *name;
    const char *description;
    ZelUint32 code;
    ZelUint32 detail;
};
const CategoryRow kCategories[] = {
    {"ZelApp", "Application framework", 6, 7},
    {"AppEpmpClient", "XML-based protocol with Server", 7, 9},
    {"App", "Main Application", 7, 9},
    {"AppEvents", "Application events", 7, 9},
    {"AppStats", "Media, network and performance statistics", 7, 9},
    {"AppGui", "Application GUI", 7, 9},
    {"ClientPlugins", "Client plugins logs", 7, 9},
    {"AppGuiUser", "Application Gui User Actions", 7, 9},
    {"AppWebProxy", "SarvoClient WebProxy", 7, 9},
    {"ZelCsSarvoProxy", "Sarvo Proxy Client", 7, 9},
};
const char kPacerCategory[] = "ZelH264SvcPace";
const char kPacerCategoryDescription[] = "H.264 SVC send pacing";
ZelInt32 s_guiCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 s_guiUserCategory = ZEL_LOG_CATEGORY_INVALID;

// The engine's modules, started in this order and stopped in reverse.
const ZelInitTablePair kModuleTable[] = {
    {ZelClientInitialize, ZelClientUninitialize},
    {ZelSpeexPlugInInitialize, ZelSpeexPlugInUninitialize},
    {ZelRedPlugInInitialize, ZelRedPlugInUninitialize},
    {ZelAppFrameworkInitialize, ZelAppFrameworkUninitialize},
    {ZelCsSarvoProxyInitialize, ZelCsSarvoProxyUninitialize},
    {ZelCsWebProxyInitialize, ZelCsWebProxyUninitialize},
    {ZelCsTlsInitialize, ZelCsTlsUninitialize},
    {SrtpPlugInInitialize, SrtpPlugInUninitialize},
    {AppEpmpClientModuleInitialize, AppEpmpClientModuleUninitialize},
    {AppYcapModuleInitialize, AppYcapModuleUninitialize},
    {AppYcsoapClientInitialize, AppYcsoapClientUninitialize},
    {ZelCsConfClientInitialize, ZelCsConfClientUninitialize},
};
static_assert(sizeof(kModuleTable) / sizeof(kModuleTable[0]) == 12, "twelve module slots");

#define API_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

// A host may end its process (return from main, exit) while the engine
// runs: the exit's destructors would then free the statics that its threads
// still use. The first successful start registers a stop that runs at exit,
// before the destructors of everything built up to that start; it stops
// whatever run is current then, so it is registered only once.
std::atomic<bool> s_exitStopRegistered{false};

void StopAtProcessExit()
{
    const ZelInt32 state = s_state.load();
    if (state != SARVO_CLIENT_STATE_STARTED && state != SARVO_CLIENT_STATE_STOPPING) return;
    API_LOG(ZEL_LOG_LEVEL_WARNING, "Process exit without a stop - stopping client");
    if (!SarvoClientStop()) API_LOG(ZEL_LOG_LEVEL_ERROR, "Process exit - stopping client failed");
}

void NoOpCallback(ZelUint32, void *, ZelUint32, void *) {}

void CopyText(char *to, size_t size, const char *from)
{
    if (from == nullptr || from[0] == '\0') return;
    snprintf(to, size, "%s", from);
}

// A profile folder given with the system's separators, on this platform's.
void CopyFolder(char *to, size_t size, const char *from)
{
    if (from == nullptr || from[0] == '\0') return;
    snprintf(to, size, "%s", from);
    for (char *c = to; *c != '\0'; ++c) {
        if (*c == '\\') *c = '/';
    }
}

struct LogArguments
{
    const char *filter = nullptr;
    ZelUint32 maxSize = kDefaultMaxLogSize;
    const char *folder = kDefaultLogFolder;
    const char *prefix = kDefaultLogPrefix;
};

LogArguments ReadLogParams(const SarvoClientLogParams *params)
{
    LogArguments arguments;
    if (params == nullptr) return arguments;
    if (params->levelsAndCategories != nullptr && params->levelsAndCategories[0] != '\0')
        arguments.filter = params->levelsAndCategories;
    if (static_cast<ZelUint32>(params->maxSize) != 0) arguments.maxSize = static_cast<ZelUint32>(params->maxSize);
    if (params->folder != nullptr && params->folder[0] != '\0') arguments.folder = params->folder;
    if (params->filePrefix != nullptr && params->filePrefix[0] != '\0') arguments.prefix = params->filePrefix;
    return arguments;
}

// The log folder as this platform writes it (the built-in ".\" is the
// working folder).
const char *PlatformFolder(const char *folder, char *buffer, size_t size)
{
    snprintf(buffer, size, "%s", folder);
    for (char *c = buffer; *c != '\0'; ++c) {
        if (*c == '\\') *c = '/';
    }
    return buffer;
}

void ForwardConsoleLine(const char *line)
{
    SarvoClientEventCallback callback = s_callback.load();
    if (s_consoleMode.load() != 3 || line == nullptr || callback == nullptr) return;
    char block[kConsoleBlockSize] = {};
    snprintf(block, sizeof(block), "%s", line);
    callback(SARVO_CLIENT_OUT_EVENT_CONSOLE_LOG, block, sizeof(block), s_callbackData.load());
}

bool ApplyFilter(const char *filter, ZelLogLevel refusalLevel, const char *refusal)
{
    if (!s_logSettingsBuilt) return true;
    bool applied = true;
    for (ZelUint32 listener : {APP_LOG_SETTINGS_CONSOLE, APP_LOG_SETTINGS_FILE}) {
        if (!AppLogSettingsSetFilter(&s_logSettings, listener, filter)) {
            applied = false;
            if (refusalLevel == ZEL_LOG_LEVEL_NONE) {
                AppConsoleLogFormatted("%s", refusal);
            } else {
                API_LOG(refusalLevel, "%s", refusal);
            }
        }
    }
    return applied;
}

bool LibraryInitialize(const LogArguments &log, SarvoClientEventCallback callback, void *data)
{
    const bool modernAudio = SarvoClientMachineInformationIsWindows8Point1OrLater();
    setenv("SARVO_AUDIO_FRAMEWORK", modernAudio ? "" : "DirectSound", 1);
    setenv("SARVO_COM_MODE", "any", 1);

    if (!ZelOsInitialize()) {
        AppConsoleLogFormatted("Initialize(): ZelOsInitialize() returned error!\n");
        SarvoClientSendError(callback, data, 5, 6);
        return false;
    }
    ZelComEnter(0);
    for (const CategoryRow &row : kCategories) {
        const ZelInt32 category = ZelLogRegisterCategory(row.name, row.description);
        if (category == ZEL_LOG_CATEGORY_INVALID) {
            AppConsoleLogFormatted("Initialize(): ZelLogRegisterCategory() returned error for category %s!\n",
                                   row.name);
            SarvoClientSendError(callback, data, row.code, row.detail);
            ZelComLeave();
            ZelOsUninitialize();
            return false;
        }
        if (strcmp(row.name, "App") == 0) AppLogicSetLogCategory(category);
        if (strcmp(row.name, "AppGui") == 0) s_guiCategory = category;
        if (strcmp(row.name, "AppGuiUser") == 0) s_guiUserCategory = category;
    }
    // The default filter names the video pacer's category; a filter word for
    // an unregistered category would void the whole filter, so the name is
    // reserved here (registration by name is idempotent for the pacer).
    ZelLogRegisterCategory(kPacerCategory, kPacerCategoryDescription);
    ZelMutexConstruct(&SarvoClientControlMutex);
    ZelMutexConstruct(&SarvoClientMutexForApplication);

    const ZelUint32 mode = s_consoleMode.load();
    char folder[kProfileTextSize];
    PlatformFolder(log.folder, folder, sizeof(folder));
    s_logSettingsBuilt = AppLogSettingsConstruct(&s_logSettings, mode >= 2, folder, log.prefix, mode != 3,
                                                 static_cast<ZelInt32>(log.maxSize), ZelAllocatorGetDefault()) !=
                         nullptr;
    if (!s_logSettingsBuilt) {
        AppConsoleLogFormatted("Initialize(): AppLogSettingsConstruct() returned error!\n");
        SarvoClientSendError(callback, data, 3, 0);
    }

    if (!ZelInitTableInitialize(kModuleTable, sizeof(kModuleTable) / sizeof(kModuleTable[0]))) {
        API_LOG(ZEL_LOG_LEVEL_ERROR, "ZelInitTableInitialize() returned error!");
        SarvoClientSendError(callback, data, 9, 12);
        ZelMutexDestruct(&SarvoClientControlMutex);
        ZelMutexDestruct(&SarvoClientMutexForApplication);
        if (s_logSettingsBuilt) AppLogSettingsDestruct(&s_logSettings);
        s_logSettingsBuilt = false;
        ZelComLeave();
        ZelOsUninitialize();
        return false;
    }
    // The conference transports stand in for the framework's shared ones
    // while a call needs them, so the logic learns which those are as soon
    // as they exist.
    AppLogicSetFrameworkTransports(ZelAppGetTcpTransport(), ZelAppGetUdpTransport());
    ApplyFilter(log.filter != nullptr ? log.filter : ZEL_LOG_DEFAULT_FILTER, ZEL_LOG_LEVEL_NONE,
                "Initialize(): bad log level/category string!\n");
    API_LOG(ZEL_LOG_LEVEL_INFO, modernAudio
                                    ? "Windows version is Windows 8.1 or later and using CoreAudio as audio frameworks"
                                    : "Windows version is older than Windows 8.1 and using DirectSound as audio "
                                      "frameworks");
    s_defaultAllocator = s_testAllocator != nullptr ? s_testAllocator : ZelAllocatorGetDefault();
    return true;
}

void LibraryUninitialize()
{
    s_defaultAllocator = nullptr;
    ZelMutexDestruct(&SarvoClientControlMutex);
    ZelMutexDestruct(&SarvoClientMutexForApplication);
    AppLogicSetFrameworkTransports(nullptr, nullptr);
    ZelInitTableUninitialize(kModuleTable, sizeof(kModuleTable) / sizeof(kModuleTable[0]));
    if (s_logSettingsBuilt) AppLogSettingsDestruct(&s_logSettings);
    s_logSettingsBuilt = false;
    ZelComLeave();
    ZelOsUninitialize();
}

bool IsBranchTag(const char *marker) { return strstr(marker, kBranchTagWord) != nullptr; }

void SetBuildTag(const SarvoClientProfile *profile)
{
    if (profile != nullptr && profile->buildTag != nullptr && profile->buildTag[0] != '\0') {
        snprintf(s_buildTag, sizeof(s_buildTag), "%s", profile->buildTag);
        return;
    }
    if (IsBranchTag(kVersionMarker)) return;
    snprintf(s_buildTag, sizeof(s_buildTag), "%s", kVersionMarker + sizeof(kVersionMarkerPrefix) - 1);
    size_t length = strlen(s_buildTag);
    while (length > 0 && (s_buildTag[length - 1] == ' ' || s_buildTag[length - 1] == '$')) s_buildTag[--length] = '\0';
}

void ApplyProfile(const SarvoClientProfile *profile)
{
    if (profile == nullptr) return;
    CopyFolder(appConfigInstallSubFolder, sizeof(appConfigInstallSubFolder), profile->appDataSubPath);
    CopyText(appConfigProductKeyPath, sizeof(appConfigProductKeyPath), profile->registryKey);
    CopyText(s_productName, sizeof(s_productName), profile->productName);
    CopyText(s_productFolder, sizeof(s_productFolder), profile->productFolder);
    CopyFolder(appConfigDataFolderName, sizeof(appConfigDataFolderName), profile->makerFolder);
    CopyFolder(s_certificateFolder1, sizeof(s_certificateFolder1), profile->certificateFolder1);
    CopyFolder(s_certificateFolder2, sizeof(s_certificateFolder2), profile->certificateFolder2);
    s_helperPort = static_cast<ZelUint32>(profile->helperPort);
}

void ApplyOptions(const SarvoClientProfile *profile)
{
    if (profile == nullptr) return;
    bool audioOnly = false, noVideo = false;
    for (const char *const *option = profile->options; option != nullptr && *option != nullptr; ++option) {
        const char *word = *option;
        while (*word == '-') ++word;
        if (strcmp(word, "AudioOnly") == 0) audioOnly = true;
        if (strcmp(word, "novideo") == 0 || strcmp(word, "LogWindow") == 0) noVideo = true;
    }
    AppConfigurationSetAudioOnly(&appConfig, audioOnly ? 1 : 0);
    AppConfigurationSetLogWindow(&appConfig, noVideo ? 1 : 0);
}

ZelInt32 KickerThreadEntry(ZelThread *, void *)
{
    while (s_kickerRunning.load()) ZelThreadSleep(ZEL_TIME_NS_PER_MS * 1000);
    return 0;
}

bool KickerStart()
{
    s_kickerRunning.store(true);
    const ZelInt32 priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
    if (ZelThreadConstruct(&s_kickerThread, "KickerThread", priority, 0, KickerThreadEntry, nullptr) == nullptr) {
        API_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadConstruct() returned error!");
        return false;
    }
    if (!ZelThreadStart(&s_kickerThread)) {
        API_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadStart() returned error!");
        ZelThreadDestruct(&s_kickerThread);
        return false;
    }
    s_kickerStarted = true;
    return true;
}

void KickerStop()
{
    if (!s_kickerStarted) return;
    s_kickerRunning.store(false);
    ZelThreadDestruct(&s_kickerThread);
    s_kickerStarted = false;
}

// The engine's identifier with the instance id appended, bounded by 66 bytes.
void BuildEndpointId(char *endpointId)
{
    char identifier[APP_ENDPOINT_IDENTIFIER_MAX + 1] = {};
    ZelUint8 companion[16];
    if (!AppEndpointIdentifierGet(identifier, companion)) identifier[0] = '\0';
    snprintf(endpointId, kEndpointIdSize, "%s", identifier);
    if (s_instanceId[0] == '\0') return;
    API_LOG(ZEL_LOG_LEVEL_INFO, "Using instanceId (%s)", s_instanceId);
    const size_t length = strlen(endpointId);
    snprintf(endpointId + length, kEndpointIdSize - length, "-%s", s_instanceId);
    if (strlen(endpointId) > kEndpointIdMax)
        API_LOG(ZEL_LOG_LEVEL_FATAL, "End point ID (%s) is too long. It has to be 64 bytes or less", endpointId);
    API_LOG(ZEL_LOG_LEVEL_INFO, "Using End point ID (%s), after appending instanceId (%s)", endpointId,
            s_instanceId);
}

// Undoes, in reverse, the steps of a failed start, reports the failure and
// leaves the library uninitialised.
ZelBool FailStart(const StartProgress &progress, SarvoClientEventCallback callback, void *data, ZelUint32 code,
                  ZelUint32 detail, bool withDetail)
{
    if (withDetail) {
        SarvoClientSendError(callback, data, code, detail);
    } else {
        SarvoClientSendError(callback, data, code, 0);
    }
    if (progress.helperServer) AppHelperServerDestruct(&appHelperServer);
    if (progress.logicStarted) AppLogicStop(&appLogic);
    if (progress.webProxyDiscovery) AppWpadUninitialize();
    if (progress.logicConstructed) AppLogicDestruct(&appLogic);
    if (progress.kicker) KickerStop();
    if (progress.configuration) AppConfigurationDestruct(&appConfig);
    if (progress.filterInstalled) SarvoClientCrashHandlerRemove();
    if (progress.strings) AppStringsDestruct(&appStrings);
    ZelThreadSleep(100 * ZEL_TIME_NS_PER_MS);
    ZelMutexUnlock(&SarvoClientControlMutex);
    LibraryUninitialize();
    s_state.store(SARVO_CLIENT_STATE_UNINITIALIZED);
    return ZEL_FALSE;
}

// Builds and starts the localhost helper server. Every start makes a new
// session identifier first, room systems included: without one no request
// that needs it could ever be accepted, and an empty one must never match.
bool StartHelperServer(const char *endpointId, StartProgress &progress, SarvoClientEventCallback callback,
                       void *data)
{
    AppHelperServerParams params = {};
    ZelStrLCpy(params.endpointId, endpointId, sizeof(params.endpointId));
    if (!AppEndpointIdentifierGetMacText(params.macAddress)) params.macAddress[0] = '\0';
    params.port = static_cast<ZelUint16>(s_helperPort & 0xFFFFu);
    if (FailedForTest(12) || AppHelperServerConstruct(&appHelperServer, &params, AppLogicOnHelperEvent, &appLogic,
                                                      s_defaultAllocator) == nullptr) {
        API_LOG(ZEL_LOG_LEVEL_ERROR, "AppHelperServerConstruct() returned error!");
        FailStart(progress, callback, data, 12, 16, true);
        return false;
    }
    appHelperServer.configuration = &appConfig;
    progress.helperServer = true;
    if (!AppSessionIdGenerate()) API_LOG(ZEL_LOG_LEVEL_WARNING, "failed to generate unique session ID");
    ZelUint32 status = APP_HELPER_START_OK;
    const bool started = FailedForTest(13) ? (status = APP_HELPER_START_FAILED, false)
                                           : AppHelperServerStart(&appHelperServer, &status) != ZEL_FALSE;
    if (!started) {
        API_LOG(ZEL_LOG_LEVEL_ERROR, "AppHelperServerStart() returned error!");
        // A server that could make no socket fails the start without a report.
        const bool report = status != APP_HELPER_START_SOCKETS_FAILED;
        FailStart(progress, report ? callback : nullptr, data, 13, 17, true);
        return false;
    }
    return true;
}

// A room system waits for a usable local address before it starts: up to
// 15 checks, 2 s apart.
bool WaitForAddress()
{
    ZelUint32 left = 15;
    while (!CheckIPAddr(s_defaultAllocator, nullptr)) {
        ZelThreadSleep(2000 * ZEL_TIME_NS_PER_MS);
        --left;
        API_LOG(ZEL_LOG_LEVEL_INFO, "Waiting for IP address %2u", left);
        if (left == 0) return false;
    }
    return true;
}

void RaisePriority()
{
    // The above-normal class: a little ahead of ordinary processes. Without
    // the privilege to raise it the engine runs on at the normal priority.
    if (setpriority(PRIO_PROCESS, 0, -5) != 0)
        API_LOG(ZEL_LOG_LEVEL_WARNING, "SetPriorityClass() returned error!");
}

// What a stop does once the logic has stopped, under the control lock.
void FinishStopLocked()
{
    AppHelperServerDestruct(&appHelperServer);
    AppLogicDestruct(&appLogic);
    if (appLogic.roomSystem) KickerStop();
    AppConfigurationDestruct(&appConfig);
    SarvoClientCrashHandlerRemove();
    AppStringsDestruct(&appStrings);
    s_callback.store(s_savedCallback);
    s_callbackData.store(s_savedCallbackData);
    API_LOG(ZEL_LOG_LEVEL_INFO, "Stopping client - completed");
    s_state.store(SARVO_CLIENT_STATE_INITIALIZED);
}

// A stop whose logic stop failed left the state stopping, with portal
// request threads still running on the logic; the rest of the stop waits
// until they have ended. With wait they get the stop's bounded wait again,
// else they are only looked at. True when the stop is (now) finished,
// also when another caller finished it meanwhile.
bool FinishFailedStop(bool wait)
{
    ZelMutexLock(&SarvoClientControlMutex);
    bool finished = s_state.load() != SARVO_CLIENT_STATE_STOPPING;
    if (!finished) {
        if (wait) SarvoClientSoapUninitializeListOfThreads(&appLogic);
        finished = SoapInterfaceReapThreads() != ZEL_FALSE;
        if (finished) {
            API_LOG(ZEL_LOG_LEVEL_INFO, "Stopping client - portal requests ended, stop finished");
            FinishStopLocked();
        } else {
            API_LOG(ZEL_LOG_LEVEL_WARNING, "Stopping client - portal requests still running (%u)",
                    SoapInterfaceActiveThreadCount());
        }
    }
    ZelMutexUnlock(&SarvoClientControlMutex);
    return finished;
}

}  // namespace

ZelInt32 SarvoClientGetApiState(void) { return s_state.load(); }
ZelUint32 SarvoClientGetConsoleLogMode(void) { return s_consoleMode.load(); }
const SarvoClientFeatureControl *SarvoClientGetOptionalFeatures(void) { return &s_features; }

ZelBool AppLogicSetOptionalFeatures(const SarvoClientFeatureControl *features)
{
    // Taken as the host gives it: the flags are read where each feature
    // starts, so an odd value only turns that feature on.
    memcpy(&s_features, features, sizeof(s_features));
    return ZEL_TRUE;
}

void SarvoClientSendError(SarvoClientEventCallback callback, void *data, ZelUint32 code, ZelUint32 detail)
{
    if (callback == nullptr) return;
    SarvoClientOutEventError record = {};
    record.errorCode = code;
    record.detail = detail;
    callback(SARVO_CLIENT_OUT_EVENT_ERROR, &record, sizeof(record), data);
}

extern "C" {

ZelBool SarvoClientInitialize(SarvoClientEventCallback callback, void *data, const SarvoClientLogParams *logParams)
{
    if (s_state.load() != SARVO_CLIENT_STATE_UNINITIALIZED) return ZEL_FALSE;
    s_callback.store(callback);
    s_callbackData.store(data);
    AppConsoleLogFormatted("SarvoClientInitialize(): eventCb = %p data = %p\n", reinterpret_cast<void *>(callback),
                           data);
    const LogArguments log = ReadLogParams(logParams);
    if (!LibraryInitialize(log, callback != nullptr ? callback : NoOpCallback, callback != nullptr ? data : nullptr)) {
        AppConsoleLogFormatted("SarvoClientInitialize(): Initialize() returned error!\n");
        return ZEL_FALSE;
    }
    s_state.store(SARVO_CLIENT_STATE_INITIALIZED);
    return ZEL_TRUE;
}

void SarvoClientUninitialize(void)
{
    if (s_state.load() == SARVO_CLIENT_STATE_INITIALIZED) LibraryUninitialize();
    s_callback.store(nullptr);
    s_callbackData.store(nullptr);
    AppConsoleLogOff();
    AppConsoleLogSetSink(nullptr);
    s_consoleMode.store(0);
    s_state.store(SARVO_CLIENT_STATE_UNINITIALIZED);
}

ZelBool SarvoClientStart(SarvoClientEventCallback callback, void *data, const SarvoClientLogParams *logParams,
                         void *parentWindow, const SarvoClientRect *videoRect, const void *languageStrings,
                         const SarvoClientProfile *profile, ZelBool roomSystem)
{
    ZelInt32 state = s_state.load();
    if (state == SARVO_CLIENT_STATE_STARTED) {
        API_LOG(ZEL_LOG_LEVEL_INFO, "SarvoClient is already running");
        return ZEL_TRUE;
    }
    // An earlier stop that failed is finished first, if it now can be.
    if (state == SARVO_CLIENT_STATE_STOPPING && FinishFailedStop(false)) state = s_state.load();
    if (AppLogicIsRunning(&appLogic)) {
        API_LOG(ZEL_LOG_LEVEL_ERROR, "SarvoClient logic is already initialized. Can not be reinitialized");
        return ZEL_TRUE;
    }
    if (state != SARVO_CLIENT_STATE_UNINITIALIZED && state != SARVO_CLIENT_STATE_INITIALIZED) {
        API_LOG(ZEL_LOG_LEVEL_WARNING, "SarvoClient cannot be started as it is not in initialized state (%d)", state);
        return ZEL_FALSE;
    }
    s_savedCallback = s_callback.load();
    s_savedCallbackData = s_callbackData.load();
    s_callback.store(callback);
    s_callbackData.store(data);
    AppConsoleLogFormatted("SetEventCallback(): eventCb = %p data = %p\n", reinterpret_cast<void *>(callback), data);

    const LogArguments log = ReadLogParams(logParams);
    ApplyProfile(profile);
    SetBuildTag(profile);
    PlatformFolder(log.folder, s_logFolder, sizeof(s_logFolder));

    if (state == SARVO_CLIENT_STATE_UNINITIALIZED) {
        if (!LibraryInitialize(log, callback != nullptr ? callback : NoOpCallback,
                               callback != nullptr ? data : nullptr)) {
            AppConsoleLogFormatted("SarvoClientStart(): Initialize() returned error!\n");
            return ZEL_FALSE;
        }
    }
    s_state.store(SARVO_CLIENT_STATE_INITIALIZED);

    ZelMutexLock(&SarvoClientControlMutex);
    s_state.store(SARVO_CLIENT_STATE_STARTING);
    API_LOG(ZEL_LOG_LEVEL_INFO, "Build tag is %s", s_buildTag);
    API_LOG(ZEL_LOG_LEVEL_INFO, "SarvoClient tag is %s", kVersionMarker);

    StartProgress progress;
    // The host's description is read, and its loaded mask written back.
    if (FailedForTest(14) || AppStringsConstruct(&appStrings,
                            static_cast<AppStringsConfiguration *>(const_cast<void *>(languageStrings)),
                            s_defaultAllocator) == nullptr) {
        API_LOG(ZEL_LOG_LEVEL_ERROR, "AppStringsConstruct() returned error!");
        return FailStart(progress, callback, data, 14, 24, true);
    }
    progress.strings = true;
    if (FailedForTest(15) || !ZelProcessorHasSse2()) {
        API_LOG(ZEL_LOG_LEVEL_ERROR, "ZelProcessorHasSse2() returned FALSE!");
        return FailStart(progress, callback, data, 15, 26, true);
    }
    RaisePriority();
    // A fuzz build keeps the sanitizers' and the fuzzer's own fault handlers:
    // they report where the fault was, which the engine's would replace.
#ifndef QUORVEL_FUZZ_BUILD
    SarvoClientCrashHandlerInstall(s_logFolder, s_productName, s_buildTag);
#endif
    progress.filterInstalled = true;

    if (AppConfigurationConstruct(&appConfig, "", s_defaultAllocator) == nullptr) {
        API_LOG(ZEL_LOG_LEVEL_ERROR, "AppConfigurationConstruct() returned error!");
        return FailStart(progress, callback, data, 9, 12, true);
    }
    progress.configuration = true;
    SarvoClientCrashHandlerSetDumpType(AppConfigurationGetMiniDumpType(&appConfig));
    if (!AppStringsSetCurrentLanguage(&appStrings, AppConfigurationGetCurrentLanguage(&appConfig)))
        API_LOG(ZEL_LOG_LEVEL_WARNING, "Could not set language!");
    const char *storedFilter = AppConfigurationGetLogLevelsAndCategories(&appConfig);
    if (storedFilter != nullptr && storedFilter[0] != '\0') {
        API_LOG(ZEL_LOG_LEVEL_WARNING, "log levels and categories set in registry, will be changed to %s!",
                storedFilter);
        ApplyFilter(storedFilter, ZEL_LOG_LEVEL_ERROR, "bad log level/category string!");
    }
    if (!AppCertificateStoreInitialize(s_logFolder, s_certificateFolder1, s_certificateFolder2))
        API_LOG(ZEL_LOG_LEVEL_WARNING, "AppCertificateStoreInitialize() returned error!");

    if (roomSystem) {
        if (!WaitForAddress()) {
            API_LOG(ZEL_LOG_LEVEL_ERROR, "CheckIPAddress() returned error!");
            return FailStart(progress, callback, data, 89, 0, false);
        }
        if (FailedForTest(4) || !KickerStart()) return FailStart(progress, callback, data, 4, 13, true);
        progress.kicker = true;
    }

    ZelInt32 rect[4];
    if (videoRect != nullptr) {
        API_LOG(ZEL_LOG_LEVEL_DEBUG, "videoRect: x = %d y = %d w = %u h = %u", videoRect->x, videoRect->y,
                videoRect->width, videoRect->height);
        rect[0] = videoRect->x;
        rect[1] = videoRect->y;
        rect[2] = static_cast<ZelInt32>(static_cast<ZelUint32>(videoRect->x) + videoRect->width);
        rect[3] = static_cast<ZelInt32>(static_cast<ZelUint32>(videoRect->y) + videoRect->height);
    } else {
        API_LOG(ZEL_LOG_LEVEL_DEBUG, "will pass NULL for videoRect");
    }
    appLogic.roomSystem = roomSystem ? 1 : 0;
    if (FailedForTest(10) || AppLogicConstruct(&appLogic, callback, data, parentWindow,
                                               videoRect != nullptr ? rect : nullptr, s_defaultAllocator) == nullptr) {
        API_LOG(ZEL_LOG_LEVEL_ERROR, "AppLogicConstruct() returned error!");
        return FailStart(progress, callback, data, 10, 14, true);
    }
    progress.logicConstructed = true;
    AppWpadInitialize();
    progress.webProxyDiscovery = true;

    // The logic's own request operations, before any request can arrive.
    AppLogicConnectivityRegister();

    char endpointId[kEndpointIdSize];
    BuildEndpointId(endpointId);
    if (FailedForTest(11) || !AppLogicStart(&appLogic, endpointId)) {
        API_LOG(ZEL_LOG_LEVEL_ERROR, "AppLogicStart() returned error!");
        return FailStart(progress, callback, data, 11, 15, true);
    }
    progress.logicStarted = true;

    if (profile != nullptr && (s_helperPort & 0xFFFFu) != 0) {
        if (!StartHelperServer(endpointId, progress, callback, data)) return ZEL_FALSE;
    }

    API_LOG(ZEL_LOG_LEVEL_INFO, "Client started");
    appLogic.remoteControlInterface = roomSystem && AppConfigurationGetRemoteControlInterface(&appConfig) ? 1 : 0;
    ApplyOptions(profile);
    s_state.store(SARVO_CLIENT_STATE_STARTED);
    if (!s_exitStopRegistered.exchange(true)) {
        // Exit handlers run newest first, and the GL driver's libraries
        // register theirs as they load, which would be at the first scene:
        // they would free the driver's state while a scene thread still
        // draws, before this stop ends it. Loaded now, they go after it.
        if (!ZelOpenGlContextLoadDriver()) API_LOG(ZEL_LOG_LEVEL_WARNING, "No OpenGL driver could be loaded");
        if (atexit(StopAtProcessExit) != 0) API_LOG(ZEL_LOG_LEVEL_WARNING, "atexit() returned error!");
    }
    ZelMutexUnlock(&SarvoClientControlMutex);

    AppLogicInitiateAutoLogin(&appLogic);
    ReportUserCredentialToConnectToPortal(&appLogic);
    AppLogicSendLogicStarted(&appLogic);
    API_LOG(ZEL_LOG_LEVEL_INFO, "Client start Completed");
    return ZEL_TRUE;
}

ZelBool SarvoClientStop(void)
{
    const ZelInt32 state = s_state.load();
    if (state == SARVO_CLIENT_STATE_STOPPING) return FinishFailedStop(true) ? ZEL_TRUE : ZEL_FALSE;
    if (state != SARVO_CLIENT_STATE_STARTED) return ZEL_TRUE;
    ZelMutexLock(&SarvoClientControlMutex);
    s_state.store(SARVO_CLIENT_STATE_STOPPING);
    API_LOG(ZEL_LOG_LEVEL_INFO, "Stopping client - started");
    while (s_requestsInFlight.load() != 0) std::this_thread::yield();
    if (!AppLogicStop(&appLogic)) {
        API_LOG(ZEL_LOG_LEVEL_ERROR, "AppLogicStop() returned error!");
        ZelMutexUnlock(&SarvoClientControlMutex);
        return ZEL_FALSE;
    }
    FinishStopLocked();
    ZelMutexUnlock(&SarvoClientControlMutex);
    return ZEL_TRUE;
}

ZelBool SarvoClientIsStarted(void) { return s_state.load() == SARVO_CLIENT_STATE_STARTED; }

ZelBool SarvoClientSendEvent(ZelUint32 id, const void *param, ZelUint32 size)
{
    if (s_state.load() != SARVO_CLIENT_STATE_STARTED) return ZEL_FALSE;
    return AppLogicOnGuiEvent(id, param, size, &appLogic);
}

ZelUint32 SarvoClientSendRequest(ZelUint32 id, void *param, ZelUint32 size)
{
    // Counted before the state is read: a stop that saw no request under
    // way finds the state already stopping when the next one reads it.
    s_requestsInFlight.fetch_add(1);
    const ZelUint32 result = s_state.load() == SARVO_CLIENT_STATE_STARTED
                                 ? AppLogicOnGuiRequest(id, param, size, &appLogic)
                                 : kRequestNotStarted;
    s_requestsInFlight.fetch_sub(1);
    return result;
}

ZelBool SarvoClientSynchronizeStart(void)
{
    if (s_state.load() == SARVO_CLIENT_STATE_UNINITIALIZED) return ZEL_FALSE;
    ZelMutexLock(&SarvoClientMutexForApplication);
    return ZEL_TRUE;
}

ZelBool SarvoClientSynchronizeEnd(void)
{
    if (s_state.load() == SARVO_CLIENT_STATE_UNINITIALIZED) return ZEL_FALSE;
    ZelMutexUnlock(&SarvoClientMutexForApplication);
    return ZEL_TRUE;
}

// Auxiliary exports ------------------------------------------------------------

void SarvoClientConsoleLogConfigure(ZelUint32 mode)
{
    if (mode > 3) return;
    s_consoleMode.store(mode);
    if (mode == 0) {
        AppConsoleLogOff();
    } else {
        AppConsoleLogOn();
    }
    AppConsoleLogSetSink(mode == 3 ? ForwardConsoleLine : nullptr);
}

void SarvoClientConsoleLog(const char *text) { AppConsoleLogFormatted("%s", text != nullptr ? text : ""); }

void SarvoClientConsoleLogFormatted(const char *format, ...)
{
    char line[APP_CONSOLE_LOG_LINE_MAX + 1];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line, sizeof(line), format, arguments);
    va_end(arguments);
    AppConsoleLogFormatted("%s", line);
}

void SarvoClientLog(ZelUint32 level, const char *file, ZelInt32 line, const char *function, const char *text)
{
    ZelLogPrintf(level, s_guiCategory, file, line, function, "%s", text != nullptr ? text : "");
}

void SarvoClientLogUser(ZelUint32 level, const char *file, ZelInt32 line, const char *function, const char *text)
{
    ZelLogPrintf(level, s_guiUserCategory, file, line, function, "%s", text != nullptr ? text : "");
}

void SarvoClientLogFormatted(ZelUint32 level, const char *file, ZelInt32 line, const char *function,
                             const char *format, ...)
{
    if (level >= ZEL_LOG_LEVEL_ENTER || !ZelLogIsEnabled(level, s_guiCategory)) return;
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    const int needed = vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    ZelLogPrintf(level, s_guiCategory, file, line, function, "%s", text);
    if (needed >= static_cast<int>(sizeof(text)))
        ZelLogPrintf(ZEL_LOG_LEVEL_WARNING, AppLogicGetLogCategory(), file, line, function,
                     "Formatted log message truncated");
}

void SarvoClientNoLog(ZelUint32, const char *, ZelInt32, const char *, const char *) {}
void SarvoClientNoLogFormatted(ZelUint32, const char *, ZelInt32, const char *, const char *, ...) {}

void SarvoClientGetVersion(char *buffer, ZelUint32 size)
{
    if (buffer == nullptr || size == 0) return;
    const ZelUint32 limit = size < 32 ? size : 32;
    snprintf(buffer, limit, "%s", kVersionMarker);
}

void SarvoClientGetProductName(char *buffer) { ZelStrLCpy(buffer, s_productName, 24); }

void SarvoClientGetProductTag(char *buffer)
{
    snprintf(buffer, 32, "%s", s_buildTag[0] != '\0' ? s_buildTag : kVersionMarker);
}

ZelBool SarvoClientSetEndpointInstanceId(const char *text)
{
    if (text == nullptr || strlen(text) > kInstanceIdMax) return ZEL_FALSE;
    snprintf(s_instanceId, sizeof(s_instanceId), "%s", text);
    return ZEL_TRUE;
}

ZelUint32 SarvoClientGetLogConfidentialityLevel(void) { return ZelLogGetConfidentialityLevel() == 1 ? 1 : 0; }

ZelBool SarvoClientSetLogConfidentialityLevel(ZelUint32 level)
{
    if (s_state.load() == SARVO_CLIENT_STATE_UNINITIALIZED) return ZEL_FALSE;
    if (level == 1) {
        ZelLogSetConfidentialityLevel(1);
        API_LOG(ZEL_LOG_LEVEL_INFO, "Confidentiality level set to - "
                                    "SARVO_CLIENT_LOG_CONFIDENTIALITY_LEVEL_EXCLUDE_PERSONALLY_IDENTIFIABLE_INFO");
    } else {
        ZelLogSetConfidentialityLevel(0);
        API_LOG(ZEL_LOG_LEVEL_INFO, "Confidentiality level set to - ZEL_LOG_CONFIDENTIALITYLEVEL_None");
    }
    return ZEL_TRUE;
}

void SarvoClientPrivateSetMaxLogFiles(ZelInt32 count) { AppLogSettingsSetMaxLogFiles(count); }

void SarvoClientSetAllocatorForTest(ZelAllocator *allocator) { s_testAllocator = allocator; }
void SarvoClientFailStartStepForTest(ZelUint32 code) { s_failStepForTest.store(code); }

AppLogSettings *SarvoClientGetLogSettings(void) { return s_logSettingsBuilt ? &s_logSettings : nullptr; }

SarvoClientFeatureControl *SarvoClientFeatureControlConstructDefault(SarvoClientFeatureControl *features)
{
    memset(features, 0, sizeof(*features));
    return features;
}

ZelBool SarvoClientSetOptionalFeatures(const SarvoClientFeatureControl *features)
{
    return AppLogicSetOptionalFeatures(features);
}

}  // extern "C"
