// The application object: the one bundle of framework parts the client
// logic drives a call through (resource monitor, application participant,
// capturer, renderer with its tiles layout, audio diagnostics). It is built
// on demand, before a join and for the device tests, and rebuilt from
// scratch each time; the logic holds it in its framework pointer.
//
// Threads: built and destroyed by the join worker, the framework start
// thread or the event thread, one at a time as the call states order them;
// the framework's callbacks installed here run on the framework's threads.
#ifndef APP_LOGIC_APP_OBJECT_H
#define APP_LOGIC_APP_OBJECT_H

#include <atomic>

#include "AppLogic.h"
#include "ZelAppParticipant.h"
#include "ZelAudioDebugDialog.h"
#include "ZelResourceMonitor.h"
#include "ZelSrtpPlugIn.h"
#include "ZelTypes.h"
#include "capturer/ZelAppCapturer.h"
#include "renderer/ZelAppRenderer.h"

#define SARVO_CLIENT_OUT_EVENT_DEVICE_SELECT 600u
#define SARVO_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED 1202u
#define SARVO_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_CHANGED 200600u

// Construction values.
#define APP_OBJECT_RATIO_WIDTH 16u
#define APP_OBJECT_RATIO_HEIGHT 9u
#define APP_OBJECT_MAX_ENCODE_PIXEL_RATE 82944000u  // 1920 x 1080 at 40 frames per second
#define APP_OBJECT_ENCODE_SHARE 55u
#define APP_OBJECT_MAX_PARTICIPANTS 16u
// A device selection of none.
#define APP_DEVICE_NONE 30u

typedef struct ZelApp
{
    ZelResourceMonitor resourceMonitor;  // first
    ZelAppParticipant *participant;      // the participant's handle variable; null: none
    // The participant once its construction is complete, null before and
    // again from the start of its release. The handle variable is written
    // under the object's lock, many times while the participant is built;
    // threads that do not take that lock ask this copy whether there is one.
    std::atomic<ZelAppParticipant *> participantPublished;
    ZelAppCapturer capturer;
    ZelAppRenderer renderer;
    ZelUint8 encryptionNeeded;
    ZelInt32 maxReceiveBandwidth;  // -1: unlimited
    ZelInt32 maxSendBandwidth;
    SrtpFactory srtpFactory;
    ZelUint8 srtpFactoryBuilt;
    ZelAudioDebugDialog audioDebug;
    ZelUint8 audioDebugBuilt;
    ZelUint8 appShareSourceBuilt;
    void *appShareSource;
    ZelUint8 viaWebProxy;
} ZelApp;

// Whether the object has a complete participant; safe without the
// object's lock.
inline bool AppLogicAppHasParticipant(const ZelApp *app)
{
    return app != nullptr && app->participantPublished.load(std::memory_order_acquire) != nullptr;
}

// What the logic keeps about the object and its devices.
typedef struct AppLogicAppState
{
    std::atomic<ZelUint8> appReady;
    std::atomic<void *> cameraEncoder;
    // Written by the join and leave workers and by the event thread, read
    // by either: lone values, so atomics.
    std::atomic<ZelUint32> cameraSelected;  // device index; APP_DEVICE_NONE: none
    std::atomic<ZelUint32> microphoneSelected;
    std::atomic<ZelUint32> speakerSelected;
    std::atomic<ZelUint32> videoPreference;  // "Video Preferences" when the object was built
    std::atomic<ZelUint32> previewMode;
    ZelUint8 manualRenderingMode;
    ZelUint8 defaultRenderingOff;
    ZelUint8 externalVideo;
    ZelUint8 externalAudioSend;
    ZelUint8 audioAcquire;
    // The window capturer's thread clears it when the shared window ends.
    std::atomic<ZelUint8> screenShare;
    ZelUint8 externalShareConnected;
    char rendererFont[64];
    ZelUint8 rendererFontSet;
    ZelUint8 shareEventsSuppressed;
    ZelUint32 localSignalingPort;  // 0: any
    ZelUint32 encoderThreads;      // set on the camera encoder by the room system; 0: its own
} AppLogicAppState;

AppLogicAppState *AppLogicGetAppState(AppLogic *logic);
// The application object, or null.
ZelApp *AppLogicGetApp(AppLogic *logic);

// The application object's lock (recursive). The join and leave workers
// take it around their writes of the object's pointer and of its
// participant's handle variable; the device selections and the device
// events' handlers hold it while they use the object, so the object and its
// participant neither go nor change under them. Taken before the
// device-selection manager's lock and the device managers' locks, never
// under them: the managers' listeners (under their manager's lock) do not
// take it; the object's removal waits for them instead (each manager's lock
// taken and let go once the object is unpublished).
void AppLogicAppLock(AppLogic *logic);
void AppLogicAppUnlock(AppLogic *logic);
class AppObjectHold
{
  public:
    explicit AppObjectHold(AppLogic *logic) : logic_(logic) { AppLogicAppLock(logic_); }
    ~AppObjectHold() { AppLogicAppUnlock(logic_); }
    AppObjectHold(const AppObjectHold &) = delete;
    AppObjectHold &operator=(const AppObjectHold &) = delete;

  private:
    AppLogic *logic_;
};

// A host request's answer run with the object held: the leave worker's
// release of the participant and the object's destruction wait for an
// answer that read either.
template <ZelUint32 (*answer)(AppLogic *, void *, ZelUint32, ZelUint32)>
ZelUint32 AppObjectHeldAnswer(AppLogic *logic, void *block, ZelUint32 size, ZelUint32 index)
{
    AppObjectHold hold(logic);
    return answer(logic, block, size, index);
}

// The participant the renderer is attached to, read under the renderer's
// resource lock (the attach and detach write it there); null: none. It
// stays while the caller holds the object, or runs on one of the
// participant's own threads.
ZelLocalParticipant *AppLogicRendererParticipant(ZelApp *app);

// Destroys any object first; true when the new one is built and attached.
ZelBool CreateZelAppObj(AppLogic *logic);
// Nothing without an object.
void DestroyZelAppObj(AppLogic *logic);
// The secure participant through proxied transports (host: the local host
// text of the join); true on success.
ZelBool CreateSecureProxiedLocalParticipant(AppLogic *logic, const char *displayName, const char *localHost,
                                            ZelUint16 lowestPort, ZelUint16 highestPort,
                                            const char *sarvoProxyAddress, const char *sarvoProxyPort,
                                            const char *webProxyAddress, const char *webProxyPort,
                                            const char *webProxyUser, const char *webProxyPassword);
// The renderer's participant-removed callback.
void LogicOnParticipantRemoved(ZelAppRenderer *renderer, ZelRemoteParticipant *participant, void *logic);

// Far-end camera control follows the call's participant: started once the
// participant is built (its conference client, the app participant and the
// local URI it is known by), ended before the participant goes. Nothing
// without an object or a participant.
void LogicFeccCallStarted(AppLogic *logic);
void LogicFeccCallEnded(AppLogic *logic);
// Once the call is joined: the camera published and the server's notices
// subscribed to.
void LogicFeccCallJoined(AppLogic *logic);

#endif  // APP_LOGIC_APP_OBJECT_H
