#include "AppLogSettings.h"

#include <stdio.h>
#include <string.h>

#include "AppLogic.h"
#include "ZelLogFilter.h"

AppLogSettings *AppLogSettingsConstruct(AppLogSettings *settings, ZelBool consoleWanted, const char *folder,
                                        const char *prefix, ZelBool fileWanted, ZelInt32 maxSize,
                                        ZelAllocator *allocator)
{
    memset(static_cast<void *>(settings), 0, sizeof(*settings));
    if (consoleWanted && AppConsoleLogListenerConstruct(&settings->consoleListener, allocator) == nullptr) {
        fputs("AppLogSettingsConstruct(): AppConsoleLogListenerConstruct() returned error!\n", stderr);
        return nullptr;
    }
    if (fileWanted && AppFileLogListenerConstruct(&settings->fileListenerStorage, folder, prefix, maxSize,
                                                  allocator) == nullptr) {
        fputs("AppLogSettingsConstruct(): AppFileLogListenerConstruct() returned error!\n", stderr);
        if (consoleWanted) AppConsoleLogListenerDestruct(&settings->consoleListener);
        return nullptr;
    }
    if (consoleWanted) {
        ZelLogAddListener(&settings->consoleListener.base);
        settings->consoleActive = 1;
    }
    if (fileWanted) {
        ZelLogAddListener(&settings->fileListenerStorage.base);
        settings->fileListener = &settings->fileListenerStorage;
    }
    settings->allocator = allocator;
    settings->dialogBuilt = 0;
    return settings;
}

void AppLogSettingsDestruct(AppLogSettings *settings)
{
    if (settings->fileListener != nullptr) {
        if (settings->dialogBuilt) {
            ZelLogDialogDestruct(&settings->dialog);
            settings->dialogBuilt = 0;
        }
        ZelLogRemoveListener(&settings->fileListener->base);
        AppFileLogListener *listener = settings->fileListener;
        settings->fileListener = nullptr;
        AppFileLogListenerDestruct(listener);
    }
    if (settings->consoleActive) {
        ZelLogRemoveListener(&settings->consoleListener.base);
        AppConsoleLogListenerDestruct(&settings->consoleListener);
        settings->consoleActive = 0;
    }
}

ZelBool AppLogSettingsSetFilter(AppLogSettings *settings, ZelUint32 listener, const char *filter)
{
    ZelLogListener *target = nullptr;
    if (listener == APP_LOG_SETTINGS_CONSOLE && settings->consoleActive) target = &settings->consoleListener.base;
    if (listener == APP_LOG_SETTINGS_FILE && settings->fileListener != nullptr) target = &settings->fileListener->base;
    if (target == nullptr) return ZEL_TRUE;
    // A bad word must leave the earlier filter in force, not half of the
    // new one.
    return ZelLogListenerSetFilter(target, filter, settings->allocator);
}

void AppLogSettingsShowDialog(AppLogSettings *settings, ZelUint32 show)
{
    if (show != 1 || settings->fileListener == nullptr) return;
    if (!settings->dialogBuilt) {
        if (ZelLogDialogConstruct(&settings->dialog, "Logging", &settings->fileListener->base, settings->allocator) ==
            nullptr) {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, AppLogicGetLogCategory(), "ZelLogDialogConstruct() returned error!");
            return;
        }
        settings->dialogBuilt = 1;
    }
    ZelLogDialogShow(&settings->dialog);
}

void AppLogSettingsSetMaxLogFiles(ZelInt32 count) { AppFileLogSetMaxFiles(count); }
