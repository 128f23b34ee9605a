/* enginehost: a host of the engine library for tests.
 *
 *   enginehost <absolute path of the engine library> [script]
 *
 * Loads the library by its absolute path, reads one JSON command per line
 * from the script (standard input without one), runs it through the
 * library's exported API and prints one JSON line per result. Every OUT
 * event the engine sends is printed as it arrives, from whichever engine
 * thread sends it, as {"out": id, "size": n, "hex": "..."}; "hex" is the
 * block's bytes in lower-case hexadecimal, "" without a block.
 *
 * Commands ("op" and its fields; absent texts are null, absent numbers 0):
 *   initialize  folder filter prefix maxSize nullCallback
 *   start       folder filter prefix maxSize nullCallback roomSystem
 *               profile {productName buildTag helperPort options [..]
 *               appDataSubPath registryKey productFolder makerFolder
 *               certificateFolder1 certificateFolder2}
 *   stop, uninitialize, isStarted
 *   event       id hex            -> {"result":"event","value":bool}
 *   request     id hex            -> {"result":"request","value":code,"hex":block after}
 *   console     mode              (SarvoClientConsoleLogConfigure)
 *   log         text              (SarvoClientConsoleLog)
 *   version     size              -> {"result":"version","value":text}
 *   instance    id                -> {"result":"instance","value":bool}
 *   fault                         (a write to an unmapped address)
 *   awaitOut    id timeoutMs      -> {"result":"awaitOut","value":bool}: true
 *               once an OUT event of that id has arrived (at any time since
 *               the host started), false when none arrives in time
 *   configure   int32 {offset: value, ...} -> {"result":"configure","value":
 *               code}: reads the configuration record (request 100100),
 *               sets those 32-bit little-endian fields and writes it back
 *               (request 100101), as a host does after starting the engine
 *   wait        ms                (a host's pause, e.g. time in a conference)
 * Lines that are not a known command print {"error": "..."} and go on.
 */
#include <dlfcn.h>
#include <jansson.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef unsigned char Bool;
typedef void (*Callback)(uint32_t id, void *param, uint32_t size, void *data);

typedef struct LogParams {
    const char *filter;
    uintptr_t maxSize;
    const char *folder;
    const char *prefix;
    const char *unused;
} LogParams;

typedef struct Profile {
    const char *appDataSubPath;
    const char *registryKey;
    const char *productName;
    const char *buildTag;
    const char *productFolder;
    const char *makerFolder;
    const char *certificateFolder1;
    const char *certificateFolder2;
    uintptr_t helperPort;
    const char *const *options;
} Profile;

static struct {
    Bool (*initialize)(Callback, void *, const LogParams *);
    void (*uninitialize)(void);
    Bool (*start)(Callback, void *, const LogParams *, void *, const void *, const void *, const Profile *, Bool);
    Bool (*stop)(void);
    Bool (*isStarted)(void);
    Bool (*sendEvent)(uint32_t, const void *, uint32_t);
    uint32_t (*sendRequest)(uint32_t, void *, uint32_t);
    void (*consoleLogConfigure)(uint32_t);
    void (*consoleLog)(const char *);
    void (*getVersion)(char *, uint32_t);
    Bool (*setInstanceId)(const char *);
} api;

static pthread_mutex_t outputLock = PTHREAD_MUTEX_INITIALIZER;

static char *Hex(const unsigned char *bytes, size_t size)
{
    char *text = malloc(size * 2 + 1);
    if (text == NULL) abort();
    for (size_t i = 0; i < size; ++i) sprintf(text + 2 * i, "%02x", bytes[i]);
    text[size * 2] = '\0';
    return text;
}

/* Decodes hex text into a new block; size 0 and null for an empty text. */
static unsigned char *Unhex(const char *text, size_t *size)
{
    size_t length = text ? strlen(text) : 0;
    *size = length / 2;
    if (*size == 0) return NULL;
    unsigned char *bytes = malloc(*size);
    if (bytes == NULL) abort();
    for (size_t i = 0; i < *size; ++i) {
        unsigned value = 0;
        sscanf(text + 2 * i, "%2x", &value);
        bytes[i] = (unsigned char)value;
    }
    return bytes;
}

static void Print(json_t *line)
{
    char *text = json_dumps(line, JSON_COMPACT | JSON_PRESERVE_ORDER);
    pthread_mutex_lock(&outputLock);
    fputs(text, stdout);
    fputc('\n', stdout);
    fflush(stdout);
    pthread_mutex_unlock(&outputLock);
    free(text);
    json_decref(line);
}

/* The distinct OUT ids seen so far, for awaitOut: events come from engine
 * threads while the script waits on the main thread. Each id is kept once,
 * so a long run of frames does not crowd out the ids that come after it. */
static pthread_mutex_t seenLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t seenChanged = PTHREAD_COND_INITIALIZER;
static uint32_t seenIds[256];
static size_t seenCount;

static int Seen(uint32_t id);

static void OnOutEvent(uint32_t id, void *param, uint32_t size, void *data)
{
    (void)data;
    char *hex = Hex(param, param ? size : 0);
    Print(json_pack("{s:I,s:I,s:s}", "out", (json_int_t)id, "size", (json_int_t)size, "hex", hex));
    free(hex);
    pthread_mutex_lock(&seenLock);
    if (!Seen(id) && seenCount < sizeof seenIds / sizeof seenIds[0])
        seenIds[seenCount++] = id;
    pthread_cond_broadcast(&seenChanged);
    pthread_mutex_unlock(&seenLock);
}

static int Seen(uint32_t id)
{
    for (size_t i = 0; i < seenCount; ++i)
        if (seenIds[i] == id)
            return 1;
    return 0;
}

/* Waits on the OUT events' condition, up to the deadline; no polling. */
static int AwaitOut(uint32_t id, long timeoutMs)
{
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += (timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&seenLock);
    int found = Seen(id);
    while (!found && pthread_cond_timedwait(&seenChanged, &seenLock, &deadline) == 0)
        found = Seen(id);
    found = found || Seen(id);
    pthread_mutex_unlock(&seenLock);
    return found;
}

static void *Symbol(void *library, const char *name)
{
    void *symbol = dlsym(library, name);
    if (symbol == NULL) {
        fprintf(stderr, "enginehost: %s is not exported\n", name);
        exit(2);
    }
    return symbol;
}

static const char *Text(json_t *command, const char *key)
{
    return json_string_value(json_object_get(command, key));
}

static LogParams ReadLogParams(json_t *command)
{
    LogParams params = {Text(command, "filter"), (uintptr_t)json_integer_value(json_object_get(command, "maxSize")),
                        Text(command, "folder"), Text(command, "prefix"), NULL};
    return params;
}

static void Result(const char *what, json_t *value)
{
    Print(json_pack("{s:s,s:o}", "result", what, "value", value));
}

static void Run(json_t *command)
{
    const char *op = Text(command, "op");
    Callback callback = json_is_true(json_object_get(command, "nullCallback")) ? NULL : OnOutEvent;
    if (op == NULL) {
        Print(json_pack("{s:s}", "error", "no op"));
    } else if (strcmp(op, "initialize") == 0) {
        LogParams params = ReadLogParams(command);
        Result(op, json_boolean(api.initialize(callback, NULL, &params)));
    } else if (strcmp(op, "start") == 0) {
        LogParams params = ReadLogParams(command);
        json_t *given = json_object_get(command, "profile");
        Profile profile = {0};
        const char *options[16] = {0};
        if (given != NULL) {
            profile.appDataSubPath = Text(given, "appDataSubPath");
            profile.registryKey = Text(given, "registryKey");
            profile.productFolder = Text(given, "productFolder");
            profile.makerFolder = Text(given, "makerFolder");
            profile.certificateFolder1 = Text(given, "certificateFolder1");
            profile.certificateFolder2 = Text(given, "certificateFolder2");
            profile.productName = Text(given, "productName");
            profile.buildTag = Text(given, "buildTag");
            profile.helperPort = (uintptr_t)json_integer_value(json_object_get(given, "helperPort"));
            json_t *list = json_object_get(given, "options");
            for (size_t i = 0; i < json_array_size(list) && i < 15; ++i)
                options[i] = json_string_value(json_array_get(list, i));
            profile.options = options;
        }
        Bool room = json_is_true(json_object_get(command, "roomSystem"));
        Result(op, json_boolean(api.start(callback, NULL, &params, NULL, NULL, NULL, given ? &profile : NULL, room)));
    } else if (strcmp(op, "stop") == 0) {
        Result(op, json_boolean(api.stop()));
    } else if (strcmp(op, "uninitialize") == 0) {
        api.uninitialize();
        Result(op, json_null());
    } else if (strcmp(op, "isStarted") == 0) {
        Result(op, json_boolean(api.isStarted()));
    } else if (strcmp(op, "event") == 0) {
        size_t size = 0;
        unsigned char *block = Unhex(Text(command, "hex"), &size);
        uint32_t id = (uint32_t)json_integer_value(json_object_get(command, "id"));
        Result(op, json_boolean(api.sendEvent(id, block, (uint32_t)size)));
        free(block);
    } else if (strcmp(op, "request") == 0) {
        size_t size = 0;
        unsigned char *block = Unhex(Text(command, "hex"), &size);
        uint32_t id = (uint32_t)json_integer_value(json_object_get(command, "id"));
        uint32_t code = api.sendRequest(id, block, (uint32_t)size);
        char *after = Hex(block, size);
        Print(json_pack("{s:s,s:I,s:s}", "result", op, "value", (json_int_t)code, "hex", after));
        free(after);
        free(block);
    } else if (strcmp(op, "awaitOut") == 0) {
        uint32_t id = (uint32_t)json_integer_value(json_object_get(command, "id"));
        long timeoutMs = (long)json_integer_value(json_object_get(command, "timeoutMs"));
        Result(op, json_boolean(AwaitOut(id, timeoutMs)));
    } else if (strcmp(op, "configure") == 0) {
        enum { kConfigurationSize = 22816 };
        unsigned char *config = calloc(1, kConfigurationSize);
        if (config == NULL) abort();
        uint32_t code = api.sendRequest(100100, config, kConfigurationSize);
        if (code == 0) {
            const char *key;
            json_t *value;
            json_object_foreach(json_object_get(command, "int32"), key, value) {
                long offset = strtol(key, NULL, 10);
                if (offset < 0 || offset + 4 > kConfigurationSize) continue;
                uint32_t v = (uint32_t)json_integer_value(value);
                for (int i = 0; i < 4; ++i) config[offset + i] = (unsigned char)(v >> (8 * i));
            }
            code = api.sendRequest(100101, config, kConfigurationSize);
        }
        free(config);
        Result(op, json_integer(code));
    } else if (strcmp(op, "wait") == 0) {
        long ms = (long)json_integer_value(json_object_get(command, "ms"));
        struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
        while (nanosleep(&pause, &pause) != 0) {
        }
        Result(op, json_null());
    } else if (strcmp(op, "console") == 0) {
        api.consoleLogConfigure((uint32_t)json_integer_value(json_object_get(command, "mode")));
        Result(op, json_null());
    } else if (strcmp(op, "log") == 0) {
        api.consoleLog(Text(command, "text"));
        Result(op, json_null());
    } else if (strcmp(op, "version") == 0) {
        char buffer[64];
        memset(buffer, 0, sizeof(buffer));
        json_int_t size = json_integer_value(json_object_get(command, "size"));
        api.getVersion(buffer, (uint32_t)(size > 0 && size <= 64 ? size : 64));
        Result(op, json_string(buffer));
    } else if (strcmp(op, "instance") == 0) {
        Result(op, json_boolean(api.setInstanceId(Text(command, "id"))));
    } else if (strcmp(op, "fault") == 0) {
        volatile uintptr_t address = 8;
        *(volatile int *)address = 1;
    } else {
        Print(json_pack("{s:s,s:s}", "error", "unknown op", "op", op));
    }
}

int main(int argc, char **argv)
{
    if (argc < 2 || argv[1][0] != '/') {
        fprintf(stderr, "usage: enginehost <absolute library path> [script]\n");
        return 2;
    }
    /* The library keeps a few thread-locals in the initial-exec model (the
     * pool allocator's counters, which must not allocate on first use), so
     * a process that loads it late needs static TLS room beyond glibc's
     * default reserve. Tunables are read at start: set it and start again. */
    if (getenv("ENGINEHOST_TLS_SET") == NULL) {
        setenv("ENGINEHOST_TLS_SET", "1", 1);
        setenv("GLIBC_TUNABLES", "glibc.rtld.optional_static_tls=65536", 1);
        execv("/proc/self/exe", argv);
        fprintf(stderr, "enginehost: cannot start again with static TLS room\n");
        return 2;
    }
    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "enginehost: %s\n", dlerror());
        return 2;
    }
    *(void **)&api.initialize = Symbol(library, "SarvoClientInitialize");
    *(void **)&api.uninitialize = Symbol(library, "SarvoClientUninitialize");
    *(void **)&api.start = Symbol(library, "SarvoClientStart");
    *(void **)&api.stop = Symbol(library, "SarvoClientStop");
    *(void **)&api.isStarted = Symbol(library, "SarvoClientIsStarted");
    *(void **)&api.sendEvent = Symbol(library, "SarvoClientSendEvent");
    *(void **)&api.sendRequest = Symbol(library, "SarvoClientSendRequest");
    *(void **)&api.consoleLogConfigure = Symbol(library, "SarvoClientConsoleLogConfigure");
    *(void **)&api.consoleLog = Symbol(library, "SarvoClientConsoleLog");
    *(void **)&api.getVersion = Symbol(library, "SarvoClientGetVersion");
    *(void **)&api.setInstanceId = Symbol(library, "SarvoClientSetEndpointInstanceId");

    FILE *script = argc > 2 ? fopen(argv[2], "r") : stdin;
    if (script == NULL) {
        fprintf(stderr, "enginehost: cannot open %s\n", argv[2]);
        return 2;
    }
    char *line = NULL;
    size_t capacity = 0;
    while (getline(&line, &capacity, script) > 0) {
        if (line[0] == '\n' || line[0] == '#') continue;
        json_error_t error;
        json_t *command = json_loads(line, 0, &error);
        if (command == NULL) {
            Print(json_pack("{s:s}", "error", error.text));
            continue;
        }
        Run(command);
        json_decref(command);
    }
    free(line);
    if (script != stdin) fclose(script);
    return 0;
}
