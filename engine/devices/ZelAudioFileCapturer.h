// ZelAudioFileCapturer: plays a 16-bit PCM WAV file into the engine as if it
// were a microphone.
//
// A pacing thread "File Capturer" reads one packet interval of samples per
// tick straight from the file, wraps it in a "*PCM" media frame with its
// level and hands it to the frame callback. At the end of the file it either
// starts again at the first sample (that tick delivers nothing) or stops and
// calls the end callback once. The header is the canonical 44-byte one
// (media/WavFile.h); files with another sample layout are refused.
//
// States: stopped (2) -Start-> started (0) -Stop-> closing (1) -> stopped;
// started -> stopped also at the end of a file played without loop.
//
// Ownership: the caller owns the record. Threads: Start, Stop and the
// accessors from any thread; the callbacks run on the pacing thread. Stop
// waits for the pacing thread's next tick (or the rest of the initial delay),
// so it must not be called from the frame callback; from the end callback it
// returns at once. Destruct waits for a pacing thread that is still ending.
#ifndef ZEL_AUDIO_FILE_CAPTURER_H
#define ZEL_AUDIO_FILE_CAPTURER_H

#include <stdio.h>

#include <atomic>

#include "ZelAllocator.h"
#include "ZelMediaFrame.h"
#include "ZelMutex.h"
#include "ZelThread.h"
#include "ZelTypes.h"

typedef struct ZelAudioFileCapturer ZelAudioFileCapturer;

typedef void (*ZelAudioFileCapturerFrameCallback)(ZelAudioFileCapturer *capturer, const ZelMediaFrame *frame,
                                                  void *userData);
typedef void (*ZelAudioFileCapturerEndCallback)(ZelAudioFileCapturer *capturer, void *userData);

#define ZEL_AUDIO_FILE_CAPTURER_STATE_STARTED 0
#define ZEL_AUDIO_FILE_CAPTURER_STATE_CLOSING 1
#define ZEL_AUDIO_FILE_CAPTURER_STATE_STOPPED 2

struct ZelAudioFileCapturer
{
    ZelAudioFileCapturerFrameCallback frameCallback;
    void *userData;
    ZelAudioFileCapturerEndCallback endCallback;
    ZelAllocator *allocator;
    FILE *file;
    std::atomic<ZelUint8> running;  // the pacing thread's run condition (written under the lock)
    ZelThread *thread;              // the pacing thread of the last start, until waited for
    ZelMutex lock;                  // running, state and the file handle
    ZelInt32 state;
    ZelUint64 packetInterval;  // ms
    ZelUint8 loop;
    char *path;
    ZelUint32 sampleRate;
    ZelUint32 channels;
    ZelUint32 bitsPerSample;
    ZelUint32 samplesPerPacket;  // all channels counted
    ZelUint32 bytesPerPacket;
    ZelTime startTime;  // monotonic ns at which the pacing thread started
    std::atomic<ZelUint32> volume;  // percent
    ZelUint32 initialDelay;         // ms
};

// A stopped capturer with volume 100; null when the lock cannot be made.
ZelAudioFileCapturer *ZelAudioFileCapturerConstruct(ZelAudioFileCapturer *capturer, ZelAllocator *allocator);
// Stops as ZelAudioFileCapturerStop does, waits for a pacing thread that
// remains, and deletes the lock.
void ZelAudioFileCapturerDestruct(ZelAudioFileCapturer *capturer);
// Opens the file, checks its header and starts the pacing thread. True when
// started, or when the capturer already was; false (the capturer stopped,
// the file closed) when the file cannot be read or is refused, or the
// pacing thread cannot be made.
ZelBool ZelAudioFileCapturerStart(ZelAudioFileCapturer *capturer, const char *path,
                                  ZelAudioFileCapturerFrameCallback frameCallback, void *userData,
                                  ZelUint64 packetInterval, ZelBool loop, ZelUint32 initialDelay,
                                  ZelAudioFileCapturerEndCallback endCallback);
// Ends a started capturer and waits for its pacing thread; nothing on a
// stopped or closing one.
void ZelAudioFileCapturerStop(ZelAudioFileCapturer *capturer);
// The running flag, read without the lock.
ZelBool ZelAudioFileCapturerIsRunning(ZelAudioFileCapturer *capturer);
// Software gain in percent, not clamped (the gain saturates).
void ZelAudioFileCapturerSetVolume(ZelAudioFileCapturer *capturer, ZelUint32 percent);
void ZelAudioFileCapturerGetVolume(ZelAudioFileCapturer *capturer, ZelUint32 *percent);
void ZelAudioFileCapturerSetState(ZelAudioFileCapturer *capturer, ZelInt32 state);
ZelInt32 ZelAudioFileCapturerGetState(ZelAudioFileCapturer *capturer);

// The "ZelLogAudioFileCapturer" category (the devices module's entry).
ZelBool ZelAudioFileCapturerInitialize(void);
void ZelAudioFileCapturerUninitialize(void);

#endif  // ZEL_AUDIO_FILE_CAPTURER_H
