// ZelAppCapturer: the send side of the endpoint. It chooses the camera's
// capture mode within the processor's encode budget, runs every captured
// picture through the video frame path (decimation, centre crop, conversion
// to 4:2:0, downsampling), shapes the capture rate, models the send bit rate,
// and answers the encoder's PACE reports and the client's CPU actions with
// downsampling and frame-rate halving.
//
// Every source moves through ZelAppCapturerState: 0 idle, 1 starting,
// 2 running, 3 stopping. stateLock guards the states, the ratios, the
// half-rate flags and paceFlags. A picture goes to its encoder under a send
// lock (videoSendLock for camera and application video, shareSendLock for
// shares), never under stateLock: the encoder's push blocks while its queue
// is full, and the encoder's thread takes stateLock in its PACE report. A
// send lock is taken before stateLock, never while holding it; removing a
// source waits on its send lock for a picture already on its way.
// cameraSwitchLock is held by a camera switch, which frees the camera's
// record, and by the camera's starts, the preview's stop, application
// video's start and stop (its stop frees its record), attaching and
// detaching a participant and the encoder settings for as long as they use
// the camera and its record. microphoneSwitchLock is the same for the
// microphone: held by its switch and by audio's and application audio's
// starts and stops, sharing on and off, attaching and detaching. The switch
// locks are taken before the other locks, never while holding one, the
// camera's before the microphone's; the encoders' own callbacks take
// neither, since a switch stops their encoder under it.
//
// Threads: operations come from the client's threads, frames from device
// threads, PACE reports from the encoder's thread.
#ifndef ZEL_APP_CAPTURER_H
#define ZEL_APP_CAPTURER_H

#include "ZelAllocator.h"
#include "ZelAudioAES.h"
#include "ZelAudioCapturer.h"
#include "ZelAudioDtmf.h"
#include "ZelDesktopCapturer.h"
#include "ZelH264EncCfg.h"
#include "ZelLocalParticipant.h"
#include "ZelMutex.h"
#include "ZelRateTracker.h"
#include "ZelResourceMonitor.h"
#include "ZelTypes.h"
#include "ZelVideoCapability.h"
#include "ZelVideoCapturer.h"
#include "ZelVideoFrame.h"
#include "ZelVideoMediaFormat.h"
#include "ZelVideoTemporalFilter.h"
#include "ZelWindowCapturer.h"
#include "ZelYuv420Image.h"

#define ZEL_APP_CAPTURER_STATE_IDLE 0u
#define ZEL_APP_CAPTURER_STATE_STARTING 1u
#define ZEL_APP_CAPTURER_STATE_RUNNING 2u
#define ZEL_APP_CAPTURER_STATE_STOPPING 3u

#define ZEL_APP_CAPTURER_PACE_UPLINK_BW 0x02u
#define ZEL_APP_CAPTURER_PACE_HALF_RATE_BW 0x08u
#define ZEL_APP_CAPTURER_PACE_MIN_BW 0x10u
#define ZEL_APP_CAPTURER_PACE_USER_DOWNSAMPLING 0x20u

#define ZEL_MEDIA_FORMAT_MJPG ZEL_FOURCC('M', 'J', 'P', 'G')

typedef ZelUint32 ZelAppCapturerState;
typedef struct ZelAppCapturer ZelAppCapturer;

// The application's MJPEG decoder: fills the three planes of a width x height
// picture from size bytes of compressed data; true when it did.
typedef ZelBool (*ZelAppCapturerMjpegDecoder)(ZelUint8 *y, ZelInt32 yStride, ZelUint8 *u, ZelInt32 uStride,
                                              ZelUint8 *v, ZelInt32 vStride, const ZelUint8 *data, ZelUint32 size,
                                              ZelInt32 width, ZelInt32 height);
// Events: 0 a camera was configured, 1 the encoded picture changed, 2 a
// shared window went away; data is a ZelAppCapturerEvent.
typedef void (*ZelAppCapturerEventCallback)(ZelAppCapturer *capturer, ZelUint32 event, const void *data,
                                            void *userData);
// A video encoder was configured; isApplication is 1 for a share's.
typedef void (*ZelAppCapturerEncoderConfiguredCallback)(ZelAppCapturer *capturer, void *encoder,
                                                        ZelBool isApplication, void *userData);

typedef struct ZelAppCapturerRatio
{
    ZelUint32 numerator;
    ZelUint32 denominator;
} ZelAppCapturerRatio;

typedef struct ZelAppCapturerEvent
{
    // event 0
    ZelUint32 captureWidth;
    ZelUint32 captureHeight;
    ZelUint32 format;
    ZelUint32 targetFps;
    // event 1
    ZelUint32 encodeWidth;
    ZelUint32 encodeHeight;
    ZelUint32 encodeFps;
    ZelUint8 halfRateCpu;
    ZelUint8 halfRateBandwidth;
    ZelUint32 numeratorSquared;
    ZelUint32 denominatorSquared;
    ZelUint32 spatialLayers;
} ZelAppCapturerEvent;

// One camera or application video source.
typedef struct ZelAppCapturerCamera
{
    ZelAppCapturer *capturer;
    ZelLocalSource source;  // held while hasSource
    ZelUint8 hasSource;
    ZelUint8 sourceAdded;  // added to the local participant
    char name[128];
    void *encoder;  // set by the encoder-created report; null without one
    ZelVideoCapability capability;
    ZelUint8 hasCapability;
    ZelUint32 captureWidth;
    ZelUint32 captureHeight;
    ZelUint32 cameraFps;
    ZelUint32 format;
    ZelUint32 cropWidth;
    ZelUint32 cropHeight;
    ZelUint32 targetFps;
    ZelUint32 cpuFps;
    ZelUint32 encodeFps;
    ZelUint32 encoderFps;
    ZelUint8 halfRateCpu;
    ZelUint8 halfRateBandwidth;
    ZelUint32 decimation;
    ZelUint32 previewDecimation;
    ZelUint32 frameCounter;
    ZelRateTracker captureRate;
    ZelYuv420Image picture;  // the last picture kept for the encoder
    ZelUint8 hasPicture;
    ZelUint32 picturesMade;  // pictures the path converted
    ZelUint8 freeze;
    ZelUint32 sendBitRate;  // the source's maximum encode bit rate
    // The temporal filter's previous picture; used on the frame path only.
    ZelVideoTemporalFilter temporalFilter;
} ZelAppCapturerCamera;

// One window or screen share.
typedef struct ZelAppCapturerShare
{
    ZelAppCapturer *capturer;
    ZelLocalSource source;  // held while hasSource
    ZelUint8 hasSource;
    ZelUint8 sourceAdded;
    void *encoder;  // set by the encoder-created report
    ZelUint32 width;  // of the last picture
    ZelUint32 height;
    ZelUint32 sendBitRate;  // the source's maximum encode bit rate
    ZelUint32 frames;       // pictures handled (sent, where there is a session)
} ZelAppCapturerShare;

struct ZelAppCapturer
{
    ZelMutex stateLock;
    ZelMutex videoStopLock;
    ZelMutex cameraSwitchLock;
    ZelMutex microphoneSwitchLock;
    ZelMutex videoSendLock;
    ZelMutex shareSendLock;

    ZelUint32 aspectWidth;
    ZelUint32 aspectHeight;
    ZelUint32 maxEncodePixelRate;
    ZelUint32 cpuEncodePixelRate;
    ZelUint8 useCpuLimit;
    ZelUint8 downsamplingAllowed;
    ZelUint8 lowRateHd;
    ZelUint32 maxSendBitRate;
    // 1 (the default): a video source's send bit rate follows its picture
    // size, capped at maxSendBitRate; 0: the user fixed it at
    // maxSendBitRate. Relaxed atomic: the logic's threads set it.
    ZelUint8 autoSendBitRate;
    ZelUint32 maxEncodeRate;
    ZelUint32 maxPreviewRate;
    ZelUint32 minFrameRate;
    ZelTime timeBase;
    ZelAppCapturerRatio user;
    ZelAppCapturerRatio bandwidth;
    ZelAppCapturerRatio applied;
    ZelAppCapturerRatio cpu;
    ZelUint32 baseLayerBwLimit;
    ZelUint32 avgSendBw;
    ZelUint32 maxEncodeThreads;

    ZelAppCapturerEventCallback event;
    void *userData;
    ZelAppCapturerEncoderConfiguredCallback encoderConfigured;
    ZelAppCapturerMjpegDecoder mjpegDecoder;

    ZelVideoCapturer *camera;
    ZelAppCapturerCamera *cameraRecord;
    ZelAppCapturerState videoState;
    ZelAppCapturerState previewState;
    ZelUint8 switching;
    ZelUint8 temporalFilter;
    void *previewRenderer;
    ZelUint32 previewFrames;  // pictures handed to the self view

    ZelResourceMonitor *monitor;
    // The attached app participant's handle, its local participant and its
    // echo suppressor; null while detached.
    void *participant;
    ZelLocalParticipant *localParticipant;
    ZelAudioAES *aes;
    ZelUint8 paceDisabled;
    ZelH264OperatingMode paceOperatingMode;
    ZelUint32 minPixelRateThreshold;
    ZelBool frameRatePreferenceHigh;
    ZelUint32 encoderInfo[5];
    ZelUint32 paceFlags;
    ZelAppCapturerCamera *externalVideo;
    ZelUint32 desktopShareFps;
    ZelUint32 windowShareFps;
    ZelWindowCapturer windowCapturer;  // built with the first share
    ZelDesktopCapturer desktopCapturer;
    ZelUint8 hasWindowCapturer;
    ZelUint8 hasDesktopCapturer;
    ZelAppCapturerState windowShareState;
    ZelAppCapturerState desktopShareState;
    ZelUint8 shareStarted;
    ZelAppCapturerShare *windowShare;
    ZelAppCapturerShare *desktopShare;
    ZelAppCapturerShare *goneShare;  // a window that went away
    ZelUint32 cpuFpsState;
    ZelUint32 lastCpuAction;
    ZelAllocator *allocator;

    // Audio (ZelAppCapturerAudio.h).
    ZelAudioDtmfGenerator dtmf;
    ZelAppCapturerState audioState;
    ZelAppCapturerState audioSendState;
    ZelUint8 audioMuted;
    ZelUint8 levelOverride;
    ZelInt32 level;
    struct ZelAppCapturerAudioPipeline *audioPipeline;
    struct ZelAppCapturerMicrophone *externalAudio;
    ZelTime externalAudioTime;
    struct ZelAppCapturerAudioThread *audioThread;
    ZelAudioCapturer *microphone;
    struct ZelAppCapturerMicrophone *microphoneRecord;
    ZelUint8 microphoneForTest;  // started to be processed, not sent

    // Held while a picture goes to the self view; previewRenderer is
    // written under it as well as under stateLock, so a stopped preview has
    // no picture in flight to its renderer. Taken after videoSendLock (an
    // application picture's path) and before stateLock, never under it.
    ZelMutex previewLock;
};

// Construction ---------------------------------------------------------------

// participant, when given, is an app participant handle
// (ZelAppParticipant **) the capturer attaches to.
ZelAppCapturer *ZelAppCapturerConstruct(ZelAppCapturer *capturer, ZelUint32 aspectWidth, ZelUint32 aspectHeight,
                                        ZelUint32 maxEncodePixelRate, const ZelH264OperatingMode *paceOperatingMode,
                                        ZelBool paceDisabled, ZelResourceMonitor *monitor,
                                        ZelAppCapturerEventCallback event, void *participant, void *userData,
                                        ZelAllocator *allocator);
void ZelAppCapturerDestruct(ZelAppCapturer *capturer);

// Attaching fills the local participant's slots 12, 13, 17 and 18 and
// creates the local sources of what exists; they are added to the local
// participant as their sources start. False when a participant is already
// attached (or the handle holds none). Detaching releases every local
// source, stops the audio encode thread, resets the bandwidth and applied
// downsampling and paceFlags, and forgets the camera's encoder; devices and
// states are kept. False when nothing is attached.
ZelBool ZelAppCapturerAttachParticipant(ZelAppCapturer *capturer, void *participant);
ZelBool ZelAppCapturerDetachParticipant(ZelAppCapturer *capturer);

// Local sources (the capturer's own helpers). Create makes a source of type
// named name for record while a participant is attached (nothing, and
// true, otherwise); Add adds a created source to the local participant
// (true when there is no source to add); Remove takes it out again, once a
// picture already on its way to it has gone; Release removes and drops it.
ZelBool ZelAppCapturerCreateSource(ZelAppCapturer *capturer, ZelLocalSource *source, ZelUint8 *hasSource,
                                   ZelUint32 type, const char *name, void *record);
ZelBool ZelAppCapturerAddSource(ZelAppCapturer *capturer, ZelLocalSource *source, ZelUint8 hasSource,
                                ZelUint8 *sourceAdded);
void ZelAppCapturerRemoveSource(ZelAppCapturer *capturer, ZelLocalSource *source, ZelUint8 hasSource,
                                ZelUint8 *sourceAdded);
void ZelAppCapturerReleaseSource(ZelAppCapturer *capturer, ZelLocalSource *source, ZelUint8 *hasSource,
                                 ZelUint8 *sourceAdded);
// The source's identifier in its media session, or false while it is not
// added; call under the state lock.
ZelBool ZelAppCapturerSourceSession(ZelAppCapturer *capturer, const ZelLocalSource *source, ZelUint8 sourceAdded,
                                    ZelClientMediaSession **session, ZelUint32 *sourceId);

// Camera records and mode choice -------------------------------------------------

// A record named name, with its rate tracker; null when memory runs out.
ZelAppCapturerCamera *ZelAppCapturerCameraCreate(ZelAppCapturer *capturer, const char *name);
void ZelAppCapturerCameraFree(ZelAppCapturerCamera *record);

// Chooses a mode of capabilities (or of the capturer's camera when null or
// empty) and fills the record; false when none is usable.
ZelBool ConfigureCamera(ZelAppCapturerCamera *record, const ZelVector_ZelVideoCapability *capabilities,
                        ZelAppCapturer *capturer, ZelBool strictRate);
// decimation and previewDecimation from targetFps (or rate when not 0).
void ZelAppCapturerComputeDecimations(ZelAppCapturerCamera *record, ZelUint32 rate);
// Frame interval in ns for the record's chosen mode.
ZelTime ZelAppCapturerGetFrameInterval(const ZelAppCapturerCamera *record);

// The video frame path, the capture rate shaper ------------------------------------

void ProcessVideoSample(void *reserved, const ZelVideoFrame *frame, ZelAppCapturerCamera *record);
void RateShape(ZelAppCapturerCamera *record);
ZelUint32 GetCroppedDimention(ZelUint32 down, ZelUint32 up, ZelUint32 dimension);
// The record's encoded size: its crop scaled by applied x user.
void ZelAppCapturerGetEncodedSize(const ZelAppCapturer *capturer, const ZelAppCapturerCamera *record,
                                  ZelUint32 *width, ZelUint32 *height);

// Bit rates ----------------------------------------------------------------------------

// The camera model for width x height, capped at maxSendBitRate; with the
// automatic send rate off, maxSendBitRate itself. Stored in the record's
// source and given to the media session when a record is given.
ZelUint32 ZelAppCapturerApplySendBitRate(ZelAppCapturer *capturer, ZelUint32 width, ZelUint32 height,
                                         ZelAppCapturerCamera *record);
// A shared window's bit rate; logs when the picture is too big to share.
ZelUint32 ZelAppCapturerShareBitRate(ZelUint32 width, ZelUint32 height);
void ZelAppCapturerSetMaxVideoSendBitRate_(ZelAppCapturer *capturer, ZelUint32 bitsPerSecond);
// Switches the automatic send rate on or off; a change is applied at once to
// the running camera or application video source.
void ZelAppCapturerReapplySendBitRate(ZelAppCapturer *capturer, ZelBool flag);
// The name the client logic knows it by.
static inline void ZelAppCapturerSetAutoSendBitRate(ZelAppCapturer *capturer, ZelBool on)
{
    ZelAppCapturerReapplySendBitRate(capturer, on);
}

void ZelAppCapturerReportEncodeSize(ZelAppCapturer *capturer, ZelAppCapturerCamera *record,
                                    ZelBool cameraConfigured);
// The encode size of the video record current at the call (event 1 only).
// For the encoders' and the resource monitor's callbacks, which may not take
// the camera switch lock (a switch stops their encoder under it) and so
// cannot keep a record they read earlier: a switch may free it meanwhile.
void ZelAppCapturerReportCurrentEncodeSize(ZelAppCapturer *capturer);
ZelBool ZelAppCapturerGetEncodeInfo(ZelAppCapturer *capturer, ZelAppCapturerEvent *out);

// Camera video and the self-view preview ---------------------------------------------------

// Drops the current camera (and application video), then configures the new
// one with capabilities (or its own list) and restores video and preview.
ZelBool ZelAppCapturerSetVideoCapturer(ZelAppCapturer *capturer, ZelVideoCapturer *camera,
                                       const ZelVector_ZelVideoCapability *capabilities, ZelBool strictRate);
ZelVideoCapturer *ZelAppCapturerGetVideoCapturer(ZelAppCapturer *capturer);
ZelBool ZelAppCapturerStartVideo(ZelAppCapturer *capturer);
void ZelAppCapturerStopVideo(ZelAppCapturer *capturer);
// The renderer is kept for the self view; pictures handed to it are counted
// in previewFrames.
ZelBool ZelAppCapturerStartPreview(ZelAppCapturer *capturer, void *renderer);
void ZelAppCapturerStopPreview(ZelAppCapturer *capturer);

// What a running camera or window share reports: the source's transmit
// rate, the capture rate, and the encoder's two rates and intra-frame count
// (0 while no session source or encoder is attached).
typedef struct ZelAppCapturerVideoInfo
{
    ZelUint32 transmitFps;
    ZelUint32 captureFps;
    ZelUint32 encoderInputFps;
    ZelUint32 encoderOutputFps;
    ZelUint32 intraFrames;
} ZelAppCapturerVideoInfo;

// False unless camera video runs and no switch is in progress.
ZelBool ZelAppCapturerGetVideoInfo(ZelAppCapturer *capturer, ZelAppCapturerVideoInfo *out);
// False unless a window share runs; its capture rate is 0.
ZelBool ZelAppCapturerGetShareInfo(ZelAppCapturer *capturer, ZelAppCapturerVideoInfo *out);

// Application video --------------------------------------------------------------------

ZelBool ZelAppCapturerStartExternalVideo(ZelAppCapturer *capturer, ZelUint32 format, ZelUint32 width,
                                         ZelUint32 height, ZelUint32 fps);
ZelBool ZelAppCapturerSendExternalVideoFrame(ZelAppCapturer *capturer, const ZelVideoFrame *frame);
void ZelAppCapturerStopExternalVideo(ZelAppCapturer *capturer);

// Shares: one window and one screen at a time; false when one already runs.
// A window that goes away reports event 2.
ZelBool ZelAppCapturerStartWindowShare(ZelAppCapturer *capturer, void *window, const char *name);
void ZelAppCapturerStopWindowShare(ZelAppCapturer *capturer);
ZelBool ZelAppCapturerStartScreenShare(ZelAppCapturer *capturer, void *reserved, ZelScreen *screen);
void ZelAppCapturerStopScreenShare(ZelAppCapturer *capturer);
// Stops both shares and destroys their capturers.
void ZelAppCapturerDestroyShareCapturers(ZelAppCapturer *capturer);

// Share frame rates: 1 to 30.
void ZelAppCapturerSetWindowShareFps(ZelAppCapturer *capturer, ZelUint32 fps);
void ZelAppCapturerSetDesktopShareFps(ZelAppCapturer *capturer, ZelUint32 fps);

// The microphone -------------------------------------------------------------------------------

// Drops the current microphone (stopping its device, whose callback refers
// to the record freed with it) and application audio, then builds the new
// one's record and processing objects and restarts audio if it ran.
ZelBool ZelAppCapturerSetAudioCapturer(ZelAppCapturer *capturer, ZelAudioCapturer *microphone,
                                       ZelBool keepDeviceRunning);
ZelAudioCapturer *ZelAppCapturerGetAudioCapturer(ZelAppCapturer *capturer);
// Capture and send; sending needs a participant's source, so without one
// this fails and leaves audio idle.
ZelBool ZelAppCapturerStartAudio(ZelAppCapturer *capturer);
// Capture and process without sending.
ZelBool ZelAppCapturerStartMicrophoneForTest(ZelAppCapturer *capturer);
void ZelAppCapturerStopAudio(ZelAppCapturer *capturer, ZelBool keepDeviceRunning);
ZelBool ZelAppCapturerShareAudio_(ZelAppCapturer *capturer);
void ZelAppCapturerUnshareAudio_(ZelAppCapturer *capturer);

// The microphone's master volume in percent: false (logged) without a
// microphone or when the device refuses; a failed change reads the volume
// back and logs a volume of 0 or an unreadable one.
ZelBool ZelAppGetMicrophoneMasterVolume(ZelAudioCapturer *microphone, ZelUint32 *volume);
ZelBool ZelAppSetMicrophoneMasterVolume(ZelAudioCapturer *microphone, ZelUint32 volume);

// Settings ------------------------------------------------------------------------------

void ZelAppCapturerSetMjpegDecoder(ZelAppCapturer *capturer, ZelAppCapturerMjpegDecoder decoder);
void ZelAppCapturerSetMinimumFrameRate(ZelAppCapturer *capturer, ZelUint32 fps);
void ZelAppCapturerSetTemporalFilter(ZelAppCapturer *capturer, ZelBool on);
void ZelAppCapturerSetVideoFreeze(ZelAppCapturer *capturer, ZelBool on);

// Encoder control -----------------------------------------------------------------------

// What the encoder's PACE controller reports.
typedef struct ZelAppPaceInfo
{
    ZelUint8 resolutionPresent;
    ZelInt32 wantedHeight;
    ZelInt32 seenHeight;
    ZelUint32 bandwidth;
    ZelUint32 minBandwidth;
    ZelUint8 ratePresent;
    ZelUint32 suggestedRate;
    ZelUint8 operatingModePresent;
    ZelH264OperatingMode operatingMode;
    ZelUint8 baseLayerPresent;
    ZelUint32 baseLayerBitRate;
} ZelAppPaceInfo;

// The thread count and the configuration line for a new encoder of kind 0
// (camera) or 2 (application) over pixels; true when the camera encoder gets
// the PACE report.
ZelBool ConfigureVideoEncoder(ZelAppCapturer *capturer, void *encoder, ZelUint32 kind, ZelUint32 pixels);
// The encoder as the H.264 SVC encoder plug-in, or null when it is another
// codec's.
typedef struct ZelH264SvcEncoderPlugIn ZelH264SvcEncoderPlugIn;
ZelH264SvcEncoderPlugIn *ZelAppCapturerSvcEncoder(void *encoder);
// Starts (on) or stops copying the encoder's per-frame report into
// encoderInfo; stopping also ends the PACE reports. Nothing for another
// codec's encoder.
void ZelAppCapturerWatchEncoder(ZelAppCapturer *capturer, void *encoder, ZelBool on);
void OnPaceInfo(ZelAppCapturer *capturer, const ZelAppPaceInfo *info);
void SetDownsamplingLevel(ZelAppCapturer *capturer);
ZelBool ZelAppCapturerUpdateEncoderParamaters(ZelAppCapturer *capturer);
ZelBool ZelAppCapturerSetCpuChangeEncodeRecommendation(ZelAppCapturer *capturer, ZelInt32 action);

void ZelAppCapturerSetEncoderConfiguredCallback(ZelAppCapturer *capturer,
                                                ZelAppCapturerEncoderConfiguredCallback callback);
// The client logic's endpoint installs its encoder callback by this name.
inline void ZelAppCapturerSetEncoderCallback(ZelAppCapturer *capturer, ZelAppCapturerEncoderConfiguredCallback callback)
{
    ZelAppCapturerSetEncoderConfiguredCallback(capturer, callback);
}
// Acts only on a camera or application source with an encoder.
void ZelAppCapturerSetLowRateHDMode(ZelAppCapturer *capturer, ZelBool on);
void ZelAppCapturerSetMaxEncodeRate_(ZelAppCapturer *capturer, ZelUint32 rate);
void ZelAppCapturerSetPreviewRate(ZelAppCapturer *capturer, ZelUint32 fps);
void ZelAppCapturerSetReducedEncodeLimit(ZelAppCapturer *capturer, ZelBool on);
void ZelAppCapturerSetDownsampling(ZelAppCapturer *capturer, ZelBool on);
// The client logic's bandwidth levels set the permission by this name.
inline void ZelAppCapturerSetAllowDownsampling(ZelAppCapturer *capturer, ZelBool on)
{
    ZelAppCapturerSetDownsampling(capturer, on);
}
void ZelAppCapturerSetUserDownsampling(ZelAppCapturer *capturer, ZelUint32 numerator, ZelUint32 denominator);
void ZelAppCapturerSetMinPixelRateThreshold(ZelAppCapturer *capturer, ZelUint32 value);
ZelAppCapturer *ZelAppCapturerSetFrameRatePreference(ZelAppCapturer *capturer, ZelUint32 value);
void ZelAppCapturerSetEncoderBaseBaseLayerBwLimit(ZelAppCapturer *capturer, ZelUint32 bitsPerSecond);
void ZelAppCapturerUpdateResources_(ZelAppCapturer *capturer);

ZelUint32 ZelAppCapturerGetPaceFlags(ZelAppCapturer *capturer);
ZelUint32 ZelAppCapturerGetEncoderLimitReason(const ZelAppCapturer *capturer);
ZelUint32 ZelAppCapturerGetEncoderLimitValue(const ZelAppCapturer *capturer);

// Whether the camera or the application video source has an encoder now:
// the two readers above tell what that encoder last reported with a
// picture, and are left over from an earlier one while none has.
ZelBool ZelAppCapturerHasVideoEncoder(ZelAppCapturer *capturer);

#endif  // ZEL_APP_CAPTURER_H
