// The engine's file log listener: writes every record it wants to a dated
// text file in the log folder, moves on to a new file when the current one
// grows past a size limit, and deletes the oldest files of the same prefix so
// that only the newest few remain.
//
// Files are named folder + prefix + local creation time "YYYYMMDD_hhmmss" +
// ".log"; a second file created within the same second gets "_1", "_2", ...
// before ".log" instead of replacing the first. The folder, the file-name
// prefix, the current file name and the number of files kept are
// process-wide settings shared by every file listener; they are set during
// log configuration and not locked.
//
// The owner constructs the listener, adds it to the log, removes it and
// destructs it. The log calls its record callback under the log lock, so one
// thread at a time writes a listener's file.
#ifndef APP_FILE_LOG_LISTENER_H
#define APP_FILE_LOG_LISTENER_H

#include <stdio.h>

#include "AppLogListenerFormat.h"
#include "ZelAllocator.h"
#include "ZelLog.h"
#include "ZelTypes.h"

// Size of the folder and file-name settings, terminator included.
#define APP_FILE_LOG_PATH_SIZE 2563u
// The file-name prefix of a listener constructed without one.
#define APP_FILE_LOG_DEFAULT_PREFIX "SarvoDesktop_"
#define APP_FILE_LOG_DEFAULT_MAX_FILES 5

typedef struct AppFileLogListener
{
    ZelLogListener base;
    FILE *file;               // null after a failed file change
    ZelInt32 maxSize;         // bytes; negative: no limit
    ZelAllocator *allocator;
    ZelInt64 fileSize;        // bytes written to the current file
    AppLogTimeText timeText;  // the last record's second, formatted
} AppFileLogListener;

// Sets the log folder (a platform separator is appended when it lacks one)
// and copies prefix (the default one when null) as the file-name prefix;
// then deletes surplus old files and opens the first file. Returns the listener,
// wanting nothing yet, or null when the file cannot be opened.
AppFileLogListener *AppFileLogListenerConstruct(AppFileLogListener *listener, const char *directory,
                                                const char *prefix, ZelInt32 maxSize, ZelAllocator *allocator);
// Ends the file with "### END ###", closes it and destructs the base.
void AppFileLogListenerDestruct(AppFileLogListener *listener);

void AppFileLogListenerSetMaxSize(AppFileLogListener *listener, ZelInt32 maxSize);
ZelInt32 AppFileLogListenerGetMaxSize(const AppFileLogListener *listener);
// The number of files kept from the next file change on (the new one
// included); 0 or less keeps only the new file.
void AppFileLogListenerSetMaxFiles(ZelInt32 count);
// The name the client logic's log settings use.
inline void AppFileLogSetMaxFiles(ZelInt32 count) { AppFileLogListenerSetMaxFiles(count); }

// Deletes the oldest log files of the prefix in directory (which ends with a
// separator or is empty for the working folder) so that count - 1 remain
// beside the file about to be created. Failures are reported on the console;
// false when the folder could not be listed or a file not deleted.
ZelBool AppFileLogListenerLogFilesCleanup(ZelInt32 count, const char *directory);

// Copy the current file name or the log folder into buffer, cut to
// length - 1 characters.
void AppFileLogGetFileName(char *buffer, ZelUint32 length);
void AppFileLogGetDirectory(char *buffer, ZelUint32 length);
// The names the client library's crash handler uses.
inline void AppFileLogListenerGetFileName(char *buffer, ZelUint32 length) { AppFileLogGetFileName(buffer, length); }
inline void AppFileLogListenerGetFolder(char *buffer, ZelUint32 length) { AppFileLogGetDirectory(buffer, length); }
void AppFileLogSetFileName(const char *name);
// Appends a platform separator when the folder is not empty and lacks one.
void AppFileLogSetDirectory(const char *directory);

// The clock that dates new files: nanoseconds since 1970 UTC for context.
typedef ZelTime (*AppFileLogWallClockHook)(void *context);
// Replaces the runtime's wall clock for file names; null restores it. The
// injection point for tests, installed before any file listener exists.
void AppFileLogSetWallClockHook(AppFileLogWallClockHook hook, void *context);

#endif  // APP_FILE_LOG_LISTENER_H
