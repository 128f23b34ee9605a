// The record line shared by the engine's file and console log listeners.
//
// Both listeners begin with a ZelLogListener; its `enabled` byte, which
// ZelLogListenerConstruct sets to 1, is the full-format flag: 1 writes the
// whole record line, 0 the message text alone. The functions here keep no
// state and may be called from any thread; a listener's flag is read under
// the log lock by its record callback.
#ifndef APP_LOG_LISTENER_FORMAT_H
#define APP_LOG_LISTENER_FORMAT_H

#include "ZelLog.h"
#include "ZelTypes.h"

// Stores the full-format flag as !messageOnly.
void AppLogListenerSetMessageOnly(ZelLogListener *listener, ZelBool messageOnly);
// True when the listener writes message texts only.
ZelBool AppLogListenerIsMessageOnly(const ZelLogListener *listener);

// Level names as log files spell them ("WARN", "RCVD"); "" outside 0 to 8.
const char *AppFileLogLevelGetName(ZelLogLevel level);

// Which of the two record lines a listener writes.
typedef enum AppLogLineStyle
{
    APP_LOG_LINE_FILE,     // file level names, " ]" before the message of levels 5 to 8
    APP_LOG_LINE_CONSOLE,  // the runtime's level names, "]" without the space
} AppLogLineStyle;

// The local time text of the last second a listener wrote, so that records
// of one second convert and format their time once. Owned by one listener and
// used under the log lock; zero-filled means empty.
typedef struct AppLogTimeText
{
    ZelBool valid;
    ZelTime second;  // whole seconds since 1970 UTC
    char text[24];   // "MM-DD hh:mm:ss.mmm"
} AppLogTimeText;

// Writes one record through writer: the full line when full is true, else the
// message and a line end (nothing at all for an empty message). cache may be
// null. Returns what the writer returned, or 0 when nothing was written.
int AppLogRecordWrite(const ZelLogRecord *record, ZelBool full, AppLogLineStyle style, AppLogTimeText *cache,
                      ZelLogWriter writer, void *argument);

#endif  // APP_LOG_LISTENER_FORMAT_H
