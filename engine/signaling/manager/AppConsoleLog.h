// The engine's console output and its console log listener.
//
// Console output is one process-wide switch (off at start) and an optional
// callback that receives each line in place of standard output. The log
// listeners and a few other engine places write their own console lines
// through AppConsoleLogFormatted, so nothing reaches the console while the
// switch is off. The switch and the callback are set during log
// configuration; they may be read from any thread.
//
// AppConsoleLogListener is a ZelLogListener that writes every record it
// wants as a console line; its owner adds it to the log, removes it and
// destructs it.
#ifndef APP_CONSOLE_LOG_H
#define APP_CONSOLE_LOG_H

#include "ZelAllocator.h"
#include "ZelFormat.h"
#include "ZelLog.h"
#include "ZelTypes.h"

// Longest console line in characters; longer lines are cut.
#define APP_CONSOLE_LOG_LINE_MAX 2047u

// Receives each console line (terminated, at most APP_CONSOLE_LOG_LINE_MAX
// characters) on the thread that wrote it.
typedef void (*AppConsoleLogCallback)(const char *line);

void AppConsoleLogEnable(void);
void AppConsoleLogDisable(void);
// Lines go to callback from now on; null restores standard output.
void AppConsoleLogSetCallback(AppConsoleLogCallback callback);
// The names the client logic's log settings use.
inline void AppConsoleLogOn(void) { AppConsoleLogEnable(); }
inline void AppConsoleLogOff(void) { AppConsoleLogDisable(); }
inline void AppConsoleLogSetSink(AppConsoleLogCallback callback) { AppConsoleLogSetCallback(callback); }

// When console output is on: formats the line (cut at 2,047 characters) and
// gives it to the callback when one is set, else to standard output.
void AppConsoleLogFormatted(const char *format, ...) ZEL_PRINTF_FORMAT(1, 2);
// When console output is on: writes text to standard output, never to the
// callback.
void AppConsoleLogWrite(const char *text);

typedef struct AppConsoleLogListener
{
    ZelLogListener base;
    ZelAllocator *allocator;
} AppConsoleLogListener;

// Returns the listener, wanting nothing yet, or null when its sets cannot be
// allocated.
AppConsoleLogListener *AppConsoleLogListenerConstruct(AppConsoleLogListener *listener, ZelAllocator *allocator);
void AppConsoleLogListenerDestruct(AppConsoleLogListener *listener);

#endif  // APP_CONSOLE_LOG_H
