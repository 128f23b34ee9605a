// The engine's host-facing API: the exported life cycle (initialise, start,
// IN events, requests, stop, uninitialise), its parameter records and the
// auxiliary exports for logging, version texts and optional features.
//
// Calling order: SarvoClientInitialize (optional), SarvoClientStart, any
// number of SarvoClientSendEvent / SarvoClientSendRequest, SarvoClientStop,
// then SarvoClientStart again or SarvoClientUninitialize. Start and stop are
// serialised by the control lock; events and requests read the API state
// without it. The event callback runs on engine threads, including the
// thread of a failing start and the thread of a request.
//
// Records that carry pointers are pointer-sized on 64-bit builds; only the
// in-process host reads them.
#ifndef SARVO_CLIENT_H
#define SARVO_CLIENT_H

#include <stdint.h>
#include <wchar.h>

#include "ZelFormat.h"
#include "ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// Receives every OUT event: (id, block or null, block size, callback data).
// The block belongs to the engine and is valid only during the call.
typedef void (*SarvoClientEventCallback)(ZelUint32 id, void *param, ZelUint32 size, void *data);

// API states.
#define SARVO_CLIENT_STATE_UNINITIALIZED 0
#define SARVO_CLIENT_STATE_INITIALIZED 1
#define SARVO_CLIENT_STATE_STARTING 2
#define SARVO_CLIENT_STATE_STARTED 3
#define SARVO_CLIENT_STATE_STOPPING 4

// Five pointer-sized fields; a null block, or a null or empty text, selects
// the field's default.
typedef struct SarvoClientLogParams
{
    const char *levelsAndCategories;  // default ZEL_LOG_DEFAULT_FILTER
    uintptr_t maxSize;                // bytes; low 32 bits used, 0 = 50,000,000
    const char *folder;               // default ".\"
    const char *filePrefix;           // default "SarvoDesktop_"
    const char *unused;
} SarvoClientLogParams;

typedef struct SarvoClientRect
{
    ZelInt32 x;
    ZelInt32 y;
    ZelUint32 width;
    ZelUint32 height;
} SarvoClientRect;

// Ten pointer-sized fields; a null or empty text keeps the built-in value.
typedef struct SarvoClientProfile
{
    const char *appDataSubPath;
    const char *registryKey;
    const char *productName;
    const char *buildTag;
    const char *productFolder;
    const char *makerFolder;
    const char *certificateFolder1;
    const char *certificateFolder2;
    uintptr_t helperPort;          // 0: no helper server; low 16 bits are the port
    const char *const *options;    // null-terminated; "AudioOnly", "novideo", "LogWindow"
} SarvoClientProfile;

// Seven flags; 0 leaves the feature on, any other value switches it off.
typedef struct SarvoClientFeatureControl
{
    ZelUint8 lectureModeOff;
    ZelUint8 audioCaptureOff;
    ZelUint8 audioPlaybackOff;
    ZelUint8 videoCaptureOff;
    ZelUint8 autoLoginOff;
    ZelUint8 portalInterfaceOff;
    ZelUint8 tileInputOff;
} SarvoClientFeatureControl;

// Life cycle -----------------------------------------------------------------

ZelBool SarvoClientInitialize(SarvoClientEventCallback callback, void *data, const SarvoClientLogParams *logParams);
void SarvoClientUninitialize(void);
// True when started, also when it already was.
ZelBool SarvoClientStart(SarvoClientEventCallback callback, void *data, const SarvoClientLogParams *logParams,
                         void *parentWindow, const SarvoClientRect *videoRect, const void *languageStrings,
                         const SarvoClientProfile *profile, ZelBool roomSystem);
// True unless stopping the logic failed: the state then stays stopping
// while portal requests still run; a later stop (which waits for them again)
// or start (which looks whether they ended) finishes it.
ZelBool SarvoClientStop(void);
ZelBool SarvoClientIsStarted(void);
// True when the event was copied into the logic's queue.
ZelBool SarvoClientSendEvent(ZelUint32 id, const void *param, ZelUint32 size);
// 1 when not started, else the request's own result code.
ZelUint32 SarvoClientSendRequest(ZelUint32 id, void *param, ZelUint32 size);
ZelBool SarvoClientSynchronizeStart(void);
ZelBool SarvoClientSynchronizeEnd(void);

// Auxiliary exports ----------------------------------------------------------

// Mode 0 off, 1 and 2 standard output (2 adds a console log listener), 3 also
// delivers console lines as OUT 3100 and writes no log file.
void SarvoClientConsoleLogConfigure(ZelUint32 mode);
void SarvoClientConsoleLog(const char *text);
void SarvoClientConsoleLogFormatted(const char *format, ...) ZEL_PRINTF_FORMAT(1, 2);
void SarvoClientLog(ZelUint32 level, const char *file, ZelInt32 line, const char *function, const char *text);
void SarvoClientLogUser(ZelUint32 level, const char *file, ZelInt32 line, const char *function, const char *text);
void SarvoClientLogFormatted(ZelUint32 level, const char *file, ZelInt32 line, const char *function,
                             const char *format, ...) ZEL_PRINTF_FORMAT(5, 6);
void SarvoClientNoLog(ZelUint32 level, const char *file, ZelInt32 line, const char *function, const char *text);
void SarvoClientNoLogFormatted(ZelUint32 level, const char *file, ZelInt32 line, const char *function,
                               const char *format, ...);
// Copies the version marker, at most min(size, 32) bytes with the NUL.
void SarvoClientGetVersion(char *buffer, ZelUint32 size);
void SarvoClientGetProductName(char *buffer);  // 24 bytes
void SarvoClientGetProductTag(char *buffer);   // 32 bytes
// False when text is longer than 12 characters.
ZelBool SarvoClientSetEndpointInstanceId(const char *text);
ZelUint32 SarvoClientGetLogConfidentialityLevel(void);
ZelBool SarvoClientSetLogConfidentialityLevel(ZelUint32 level);
void SarvoClientPrivateSetMaxLogFiles(ZelInt32 count);
SarvoClientFeatureControl *SarvoClientFeatureControlConstructDefault(SarvoClientFeatureControl *features);
ZelBool SarvoClientSetOptionalFeatures(const SarvoClientFeatureControl *features);

// Plug-in host ---------------------------------------------------------------
// Called from one host thread: start the manager, load (possibly several
// times), send events, unload, stop. Plug-ins load from the program's folder,
// each verified by its detached signature "<file>.sig".

// Mode 0 gives plug-ins context type 1, mode 1 type 2, others 0. True; a
// second start keeps the running manager.
ZelBool SarvoClientPluginManagerStart(ZelInt32 mode);
// Forgets the plug-ins (unload them first); true.
ZelBool SarvoClientPluginManagerStop(void);
// Loads [Plugins] PluginList of folder + "SarvoClient.ini" (folder ends with
// a separator). prompt, when given, is the question put to the prompt
// callback for a plug-in that fails verification ("%1%" or "%s" stands for
// its file name).
void SarvoClientLoadPlugins(const char *folder, const wchar_t *prompt);
// Stops every plug-in once; no event reaches a plug-in afterwards.
void SarvoClientUnloadPlugins(void);
// Hands the event (data copied, null when size is 0) to every running
// plug-in, except 2700 and 200300.
void SarvoClientSendEventToPlugins(ZelInt32 eventId, const void *data, ZelUint32 size, ZelInt32 param);
// Answers the verification prompt: true loads the plug-in anyway. Without a
// callback a plug-in that fails verification is refused.
typedef ZelBool (*SarvoClientPluginPromptCallback)(const char *question, void *data);
void SarvoClientSetPluginPromptCallback(SarvoClientPluginPromptCallback callback, void *data);

#ifdef __cplusplus
}
#endif

#endif  // SARVO_CLIENT_H
