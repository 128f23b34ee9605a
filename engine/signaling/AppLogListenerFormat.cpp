#include "AppLogListenerFormat.h"

#include "ZelTime.h"

// Indexed by level; the file form keeps every name within the five columns
// of its level field.
static const char *const s_fileLevelNames[ZEL_LOG_LEVEL_COUNT] = {
    "FATAL", "ERROR", "WARN", "INFO", "DEBUG", "SENT", "RCVD", "ENTER", "LEAVE",
};

void AppLogListenerSetMessageOnly(ZelLogListener *listener, ZelBool messageOnly)
{
    listener->enabled = messageOnly ? 0 : 1;
}

ZelBool AppLogListenerIsMessageOnly(const ZelLogListener *listener)
{
    return listener->enabled == 0;
}

const char *AppFileLogLevelGetName(ZelLogLevel level)
{
    return level < ZEL_LOG_LEVEL_COUNT ? s_fileLevelNames[level] : "";
}

static const char *TextOr(const char *text, const char *fallback)
{
    return text && *text ? text : fallback;
}

int AppLogRecordWrite(const ZelLogRecord *record, ZelBool full, AppLogLineStyle style, ZelLogWriter writer,
                      void *argument)
{
    const char *message = record->message ? record->message : "";
    if (!full)
        return *message ? writer(argument, "%s\n", message) : 0;

    // "YYYY-MM-DD hh:mm:ss.mmm" without the year: the file name dates the file.
    char dateText[32];
    ZelDateTime local;
    const char *time = "";
    if (ZelTimeToLocalSystemTime(&local, record->time) && ZelDateTimeFormat(&local, dateText, sizeof(dateText)))
        time = dateText + 5;

    const char *level;
    if (style == APP_LOG_LINE_FILE)
        level = AppFileLogLevelGetName(record->level);
    else
        level = TextOr(ZelLogLevelGetName(record->level), "");
    const char *category = TextOr(ZelLogCategoryGetName(record->category), "");
    const char *thread = TextOr(record->threadName, "");
    const char *function = TextOr(record->function, "<unknown func>");
    const char *file = TextOr(record->file, "<unknown file>");

    // Protocol traffic (sent, received) and call tracing put the message last,
    // where a long payload does not push the origin out of sight.
    if (record->level >= ZEL_LOG_LEVEL_SENT && record->level <= ZEL_LOG_LEVEL_LEAVE) {
        const char *format = style == APP_LOG_LINE_FILE ? "%s %-5s %-13s [ %s, %s, %s:%d ] %s\n"
                                                        : "%s %-5s %-13s [ %s, %s, %s:%d] %s\n";
        return writer(argument, format, time, level, category, thread, function, file, record->line, message);
    }
    return writer(argument, "%s %-5s %-13s %-56s [ %s, %s, %s:%d ]\n", time, level, category, message, thread,
                  function, file, record->line);
}
