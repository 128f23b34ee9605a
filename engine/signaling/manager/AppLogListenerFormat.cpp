#include "AppLogListenerFormat.h"

#include "ZelStr.h"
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

// "YYYY-MM-DD hh:mm:ss.mmm" without the year (the file name dates the file),
// or "" when the time has no local calendar form. Only the milliseconds
// change within one second, so a cached second is patched, not redone.
static const char *RecordTimeText(ZelTime time, AppLogTimeText *cache)
{
    ZelTime second = time / ZEL_TIME_NS_PER_SEC;
    ZelTime rest = time % ZEL_TIME_NS_PER_SEC;
    if (rest < 0) {
        rest += ZEL_TIME_NS_PER_SEC;
        second--;
    }
    if (!cache->valid || cache->second != second) {
        char dateText[32];
        ZelDateTime local;
        cache->valid = ZEL_FALSE;
        if (!ZelTimeToLocalSystemTime(&local, time) || !ZelDateTimeFormat(&local, dateText, sizeof(dateText)))
            return "";
        ZelStrLCpy(cache->text, dateText + 5, sizeof(cache->text));
        cache->second = second;
        cache->valid = ZEL_TRUE;
    }
    int milliseconds = (int)(rest / ZEL_TIME_NS_PER_MS);
    char *digits = cache->text + sizeof("MM-DD hh:mm:ss.") - 1;
    digits[0] = (char)('0' + milliseconds / 100);
    digits[1] = (char)('0' + milliseconds / 10 % 10);
    digits[2] = (char)('0' + milliseconds % 10);
    return cache->text;
}

int AppLogRecordWrite(const ZelLogRecord *record, ZelBool full, AppLogLineStyle style, AppLogTimeText *cache,
                      ZelLogWriter writer, void *argument)
{
    const char *message = record->message ? record->message : "";
    if (!full)
        return *message ? writer(argument, "%s\n", message) : 0;

    AppLogTimeText ownCache = {};
    const char *time = RecordTimeText(record->time, cache ? cache : &ownCache);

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
