#include "AppConsoleLog.h"

#include <stdarg.h>
#include <stdio.h>

#include <atomic>

#include "AppLogListenerFormat.h"

// Set during log configuration and read by whichever thread logs; atomics
// keep a change made while others log well-defined.
static std::atomic<bool> s_consoleOn{false};
static std::atomic<AppConsoleLogCallback> s_consoleCallback{nullptr};

void AppConsoleLogEnable(void)
{
    s_consoleOn.store(true, std::memory_order_relaxed);
}

void AppConsoleLogDisable(void)
{
    s_consoleOn.store(false, std::memory_order_relaxed);
}

void AppConsoleLogSetCallback(AppConsoleLogCallback callback)
{
    s_consoleCallback.store(callback, std::memory_order_release);
}

static void ConsoleLogVFormatted(const char *format, va_list args)
{
    if (!s_consoleOn.load(std::memory_order_relaxed))
        return;
    char line[APP_CONSOLE_LOG_LINE_MAX + 1];
    ZelVSNPrintf(line, sizeof(line), format, args);
    AppConsoleLogCallback callback = s_consoleCallback.load(std::memory_order_acquire);
    if (callback) {
        callback(line);
        return;
    }
    fputs(line, stdout);
    fflush(stdout);
}

void AppConsoleLogFormatted(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    ConsoleLogVFormatted(format, args);
    va_end(args);
}

void AppConsoleLogWrite(const char *text)
{
    if (!s_consoleOn.load(std::memory_order_relaxed) || !text)
        return;
    fputs(text, stdout);
    fflush(stdout);
}

static int ConsoleWriter(void *, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    ConsoleLogVFormatted(format, args);
    va_end(args);
    return 1;
}

static void ConsoleLogListenerOnRecord(ZelLogListener *listener, const ZelLogRecord *record)
{
    AppLogRecordWrite(record, !AppLogListenerIsMessageOnly(listener), APP_LOG_LINE_CONSOLE, nullptr, ConsoleWriter,
                      nullptr);
}

AppConsoleLogListener *AppConsoleLogListenerConstruct(AppConsoleLogListener *listener, ZelAllocator *allocator)
{
    if (!ZelLogListenerConstruct(&listener->base, ConsoleLogListenerOnRecord, listener, allocator))
        return nullptr;
    listener->allocator = allocator;
    return listener;
}

void AppConsoleLogListenerDestruct(AppConsoleLogListener *listener)
{
    ZelLogListenerDestruct(&listener->base);
    listener->allocator = nullptr;
}
