#include "AppFileLogListener.h"

#include <errno.h>
#include <stdarg.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "AppConsoleLog.h"
#include "AppLogListenerFormat.h"
#include "ZelFormat.h"
#include "ZelStr.h"
#include "ZelTime.h"

#define APP_FILE_LOG_SEPARATOR '/'
#define APP_FILE_LOG_EXTENSION ".log"
// A folder filling up with one second's files is a runaway writer, not a
// reason to loop for ever looking for a free name.
#define APP_FILE_LOG_MAX_SAME_SECOND_FILES 10000u

// Process-wide settings. The prefix is a copy: a caller's buffer may be gone
// or reused by the time the next file is named. The folder has room for the
// separator appended to a name of APP_FILE_LOG_PATH_SIZE - 1 characters.
static char s_prefix[APP_FILE_LOG_PATH_SIZE] = APP_FILE_LOG_DEFAULT_PREFIX;
static char s_directory[APP_FILE_LOG_PATH_SIZE + 1];
static char s_fileName[APP_FILE_LOG_PATH_SIZE];
static ZelInt32 s_maxFiles = APP_FILE_LOG_DEFAULT_MAX_FILES;

static std::atomic<AppFileLogWallClockHook> s_clockHook{nullptr};
static std::atomic<void *> s_clockContext{nullptr};

void AppFileLogSetWallClockHook(AppFileLogWallClockHook hook, void *context)
{
    s_clockContext.store(context, std::memory_order_relaxed);
    s_clockHook.store(hook, std::memory_order_release);
}

static ZelTime FileLogWallClockNow(void)
{
    AppFileLogWallClockHook hook = s_clockHook.load(std::memory_order_acquire);
    if (hook)
        return hook(s_clockContext.load(std::memory_order_relaxed));
    return ZelTimeGetCurrentWallClockTime();
}

void AppFileLogGetFileName(char *buffer, ZelUint32 length)
{
    ZelStrLCpy(buffer, s_fileName, length);
}

void AppFileLogGetDirectory(char *buffer, ZelUint32 length)
{
    ZelStrLCpy(buffer, s_directory, length);
}

void AppFileLogSetFileName(const char *name)
{
    ZelStrLCpy(s_fileName, name ? name : "", sizeof(s_fileName));
}

void AppFileLogSetDirectory(const char *directory)
{
    ZelStrLCpy(s_directory, directory ? directory : "", APP_FILE_LOG_PATH_SIZE);
    size_t length = strlen(s_directory);
    if (length > 0 && s_directory[length - 1] != APP_FILE_LOG_SEPARATOR) {
        s_directory[length] = APP_FILE_LOG_SEPARATOR;
        s_directory[length + 1] = '\0';
    }
}

void AppFileLogListenerSetMaxFiles(ZelInt32 count)
{
    s_maxFiles = count;
}

void AppFileLogListenerSetMaxSize(AppFileLogListener *listener, ZelInt32 maxSize)
{
    listener->maxSize = maxSize;
}

ZelInt32 AppFileLogListenerGetMaxSize(const AppFileLogListener *listener)
{
    return listener->maxSize;
}

// Clean-up -----------------------------------------------------------------------

static bool EqualsIgnoringCase(const char *a, const char *b, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        if (ZelCharToLower(a[i]) != ZelCharToLower(b[i]))
            return false;
    }
    return true;
}

// Folder names compare without regard to case, so the pattern prefix + "*" +
// ".log" does too. Only names that go on with a digit after the prefix are
// log files: "<prefix>x.log" is somebody else's.
static bool IsLogFileName(const std::string &name, size_t prefixLength)
{
    const size_t extensionLength = sizeof(APP_FILE_LOG_EXTENSION) - 1;
    if (name.size() < prefixLength + 1 + extensionLength)
        return false;
    char next = name[prefixLength];
    return EqualsIgnoringCase(name.c_str(), s_prefix, prefixLength) && next >= '0' && next <= '9' &&
           EqualsIgnoringCase(name.c_str() + name.size() - extensionLength, APP_FILE_LOG_EXTENSION,
                              extensionLength);
}

// Names differ only in their date and same-second number, so byte order is
// creation order, except that "_10" would sort before "_2": a run of digits
// against a run of digits compares by length first (the date fields are of
// fixed width, so for them this is byte order too), everything else by byte.
static bool LogFileNameLess(const std::string &a, const std::string &b)
{
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            size_t endA = i, endB = j;
            while (endA < a.size() && isDigit(a[endA]))
                endA++;
            while (endB < b.size() && isDigit(b[endB]))
                endB++;
            if (endA - i != endB - j)
                return endA - i < endB - j;
            int order = a.compare(i, endA - i, b, j, endB - j);
            if (order != 0)
                return order < 0;
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j])
            return (unsigned char)a[i] < (unsigned char)b[j];
        i++;
        j++;
    }
    return a.size() - i < b.size() - j;
}

// Full paths of the log files in directory; false when it cannot be listed.
static bool ListLogFiles(const char *directory, std::vector<std::string> &paths)
{
    std::error_code error;
    std::filesystem::directory_iterator entry(*directory ? directory : ".", error);
    const size_t prefixLength = strlen(s_prefix);
    for (const std::filesystem::directory_iterator end; !error && entry != end; entry.increment(error)) {
        std::string name = entry->path().filename().string();
        if (IsLogFileName(name, prefixLength))
            paths.push_back(std::string(directory) + name);
    }
    return !error;
}

ZelBool AppFileLogListenerLogFilesCleanup(ZelInt32 count, const char *directory)
{
    try {
        std::vector<std::string> paths;
        if (!ListLogFiles(directory ? directory : "", paths) || paths.empty()) {
            AppConsoleLogFormatted("Error in AppFileLogListenerLogFilesCleanup(): getFileList() returned ZEL_FALSE");
            return ZEL_FALSE;
        }
        // Room for the file about to be created.
        const size_t keep = count > 0 ? (size_t)count - 1 : 0;
        if (paths.size() <= keep)
            return ZEL_TRUE;
        const size_t surplus = paths.size() - keep;
        std::sort(paths.begin(), paths.end(), LogFileNameLess);
        ZelBool result = ZEL_TRUE;
        for (size_t i = 0; i < surplus; i++) {
            if (remove(paths[i].c_str()) != 0) {
                AppConsoleLogFormatted("Error in AppFileLogListenerLogFilesCleanup(): _wremove() returned %d", errno);
                result = ZEL_FALSE;
            }
        }
        return result;
    } catch (const std::exception &) {
        // Out of memory while listing: keep every file rather than guess.
        return ZEL_FALSE;
    }
}

// Files ------------------------------------------------------------------------

// The name of the file created at local time now, the n-th of its second
// (0 for the first, which has no number).
static bool CreateFileName(const ZelDateTime *now, ZelUint32 n, char *name)
{
    char stamp[48];
    ZelUint32 length = ZelSNPrintf(stamp, sizeof(stamp), "%04d%02d%02d_%02d%02d%02d", now->year, now->month,
                                   now->day, now->hour, now->minute, now->second);
    if (n > 0)
        ZelSNPrintf(stamp + length, sizeof(stamp) - length, "_%u", n);
    if (ZelSNPrintf(name, APP_FILE_LOG_PATH_SIZE, "%s%s%s%s", s_directory, s_prefix, stamp, APP_FILE_LOG_EXTENSION) >=
        APP_FILE_LOG_PATH_SIZE) {
        AppConsoleLogFormatted("CreateFileName(): ZelSNPrintf() filename too long!\n");
        return false;
    }
    return true;
}

// Deletes surplus old files and opens a new one; false (and no file) when no
// file could be created.
static bool OpenLogFile(AppFileLogListener *listener)
{
    listener->file = nullptr;
    listener->fileSize = 0;
    AppFileLogListenerLogFilesCleanup(s_maxFiles, s_directory);

    ZelDateTime now;
    if (!ZelTimeToLocalSystemTime(&now, FileLogWallClockNow())) {
        AppConsoleLogFormatted("CreateFileName(): ZelGregorianTimeConstruct() returned error!\n");
        return false;
    }
    char name[APP_FILE_LOG_PATH_SIZE];
    for (ZelUint32 n = 0; n < APP_FILE_LOG_MAX_SAME_SECOND_FILES; n++) {
        if (!CreateFileName(&now, n, name))
            return false;
        AppFileLogSetFileName(name);
        // Exclusive creation: a file of this second already holds records.
        FILE *file = fopen(name, "wx");
        if (file) {
            listener->file = file;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

static int FileWriter(void *argument, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int written = vfprintf((FILE *)argument, format, args);
    va_end(args);
    return written;
}

static void FileLogListenerOnRecord(ZelLogListener *base, const ZelLogRecord *record)
{
    AppFileLogListener *listener = (AppFileLogListener *)base->userData;
    if (!listener->file)
        return;
    int written = AppLogRecordWrite(record, !AppLogListenerIsMessageOnly(base), APP_LOG_LINE_FILE,
                                    &listener->timeText, FileWriter, listener->file);
    if (written > 0)
        listener->fileSize += written;
    fflush(listener->file);
    if (listener->maxSize >= 0 && listener->fileSize > listener->maxSize) {
        fputs("### MOVED TO NEW LOG ###", listener->file);
        fclose(listener->file);
        OpenLogFile(listener);
    }
}

AppFileLogListener *AppFileLogListenerConstruct(AppFileLogListener *listener, const char *directory,
                                                const char *prefix, ZelInt32 maxSize, ZelAllocator *allocator)
{
    if (!ZelLogListenerConstruct(&listener->base, FileLogListenerOnRecord, listener, allocator))
        return nullptr;
    listener->maxSize = maxSize;
    listener->allocator = allocator;
    listener->timeText = AppLogTimeText{};
    ZelStrLCpy(s_prefix, prefix ? prefix : APP_FILE_LOG_DEFAULT_PREFIX, sizeof(s_prefix));
    AppFileLogSetDirectory(directory);
    if (!OpenLogFile(listener)) {
        ZelLogListenerDestruct(&listener->base);
        return nullptr;
    }
    return listener;
}

void AppFileLogListenerDestruct(AppFileLogListener *listener)
{
    if (listener->file) {
        fputs("### END ###", listener->file);
        fclose(listener->file);
        listener->file = nullptr;
    }
    ZelLogListenerDestruct(&listener->base);
    listener->allocator = nullptr;
}
