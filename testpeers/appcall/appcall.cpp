// appcall: two app participants in this process call each other on
// loopback through the application framework and print what each received.
//   appcall [--seconds N] [--secure] [--scene] [--cycles N]
// --cycles repeats the whole call N times (a soak); --log LEVEL prints the
// engine's log records at LEVEL (a name such as "INFO") and above to stderr.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ZelAppCall.h"
#include "ZelLog.h"

namespace {

ZelLogLevel g_level = 0;

void Print(ZelLogListener *, const ZelLogRecord *record)
{
    if (record->level <= g_level)
        fprintf(stderr, "%s [%s] %s\n", ZelLogLevelGetName(record->level),
                record->threadName != nullptr ? record->threadName : "", record->message != nullptr ? record->message : "");
}

}  // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    appcall::Options options;
    int seconds = 10, cycles = 1;
    const char *logLevel = nullptr;
    for (int i = 1; i < argc; i++)
    {
        if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = atoi(argv[++i]);
        else if (strcmp(argv[i], "--cycles") == 0 && i + 1 < argc)
            cycles = atoi(argv[++i]);
        else if (strcmp(argv[i], "--log") == 0 && i + 1 < argc)
            logLevel = argv[++i];
        else if (strcmp(argv[i], "--secure") == 0)
            options.secureMedia = true;
        else if (strcmp(argv[i], "--scene") == 0)
            options.scene = true;
        else
        {
            fprintf(stderr, "usage: appcall [--seconds N] [--secure] [--scene] [--cycles N]\n");
            return 2;
        }
    }
    if (seconds <= 0 || cycles <= 0)
    {
        fprintf(stderr, "appcall: --seconds and --cycles take positive numbers\n");
        return 2;
    }
    ZelLogListener listener;
    if (logLevel != nullptr)
    {
        g_level = ZelLogLevelFromName(logLevel);
        appcall::StartModules();  // their log categories exist from here
        ZelLogListenerConstruct(&listener, &Print, nullptr, ZelAllocatorGetDefault());
        ZelLogCategorySet all;
        ZelLogCategorySetConstruct(&all, ZelAllocatorGetDefault());
        ZelLogGetAllCategories(&all);
        ZelLogLock();
        for (ZelUint32 level = 0; level < ZEL_LOG_LEVEL_COUNT; level++)
            ZelLogCategorySetAssign(&listener.levelCategories[level], &all);
        ZelLogCategorySetAssign(&listener.categories, &all);
        listener.levels = ZEL_LOG_LEVEL_SET_ALL_LEVELS;
        ZelLogUnlock();
        ZelLogCategorySetDestruct(&all);
        ZelLogAddListener(&listener);
    }
    int failed = 0;
    for (int c = 0; c < cycles; c++)
    {
        printf("call %d of %d, %d s%s%s\n", c + 1, cycles, seconds, options.secureMedia ? ", secure media" : "",
               options.scene ? ", scene" : "");
        if (!appcall::Call::RunOnce(options, seconds * 1000, stdout))
            failed++;
    }
    if (logLevel != nullptr)
    {
        ZelLogRemoveListener(&listener);
        ZelLogListenerDestruct(&listener);
    }
    return failed == 0 ? 0 : 1;
}
