// AppLogSettings: the engine library's own pair of log listeners (an optional
// console listener and an optional file listener) and the "Logging" dialog
// over the file listener.
//
// The library initialisation builds the one process-wide instance and its
// undoing destroys it; between the two, only the initialising thread and the
// host's calls use it. Registering and unregistering take the log's listener
// lock, so other threads may log meanwhile.
#ifndef APP_LOG_SETTINGS_H
#define APP_LOG_SETTINGS_H

#include "AppConsoleLog.h"
#include "AppFileLogListener.h"
#include "ZelAllocator.h"
#include "ZelTypes.h"
#include "win32/ZelLogDialog.h"

#define APP_LOG_SETTINGS_CONSOLE 0u
#define APP_LOG_SETTINGS_FILE 1u

typedef struct AppLogSettings
{
    AppConsoleLogListener consoleListener;
    ZelUint8 consoleActive;
    AppFileLogListener fileListenerStorage;
    AppFileLogListener *fileListener;  // null when there is no file log
    ZelLogDialog dialog;
    ZelUint8 dialogBuilt;
    ZelAllocator *allocator;
} AppLogSettings;

// fileName null: no file log. folder is the log folder, prefix the file-name
// prefix. Returns settings, or null with nothing left registered.
AppLogSettings *AppLogSettingsConstruct(AppLogSettings *settings, ZelBool consoleWanted, const char *folder,
                                        const char *prefix, ZelBool fileWanted, ZelInt32 maxSize,
                                        ZelAllocator *allocator);
// The file log ends with "### END ###".
void AppLogSettingsDestruct(AppLogSettings *settings);
// listener 0 console, 1 file. False for an invalid filter text (the earlier
// filter stays); true when the listener does not exist.
ZelBool AppLogSettingsSetFilter(AppLogSettings *settings, ZelUint32 listener, const char *filter);
// Shows the "Logging" dialog for the file listener when show is 1.
void AppLogSettingsShowDialog(AppLogSettings *settings, ZelUint32 show);
void AppLogSettingsSetMaxLogFiles(ZelInt32 count);

#endif  // APP_LOG_SETTINGS_H
