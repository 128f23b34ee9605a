// ZelFileCapturer: plays a recorded raw video file as if it were a camera.
//
// The file is a run of records, each a header line such as
// "version=1,format=I420,width=320,height=240,rate=15,size=115200\n" followed
// by exactly "size" bytes of pixels. A file no longer than the preload count
// is read into memory once and played in a loop; a longer one is streamed
// from disk by a buffer thread that keeps the queue filled, rewinding at the
// end of the file. Frames wrap the queued data without a copy and are valid
// only during the callback.
//
// Records are checked before anything is allocated: the format is required
// and must not be "*420", the interval (from "interval" or "rate") must be
// above 0, width and height above 0, and for the formats the video side
// knows "size" must be exactly what the format and geometry need; no record
// may exceed ZEL_FILE_CAPTURER_MAX_FRAME_SIZE.
//
// Threads: Start, Stop and the queries from any thread; the callback runs
// on the play thread "File Capturer" (or the caller's, for ReadAll). The
// queue is shared by the play and buffer threads under its own lock. After
// Stop returns no callback runs.
#ifndef ZEL_FILE_CAPTURER_H
#define ZEL_FILE_CAPTURER_H

#include <stdio.h>

#include "ZelAllocator.h"
#include "ZelBinarySemaphore.h"
#include "ZelMediaFormat.h"
#include "ZelMutex.h"
#include "ZelRingBuffer.h"
#include "ZelThread.h"
#include "ZelTypes.h"
#include "ZelVideoFrame.h"

typedef struct ZelFileCapturer ZelFileCapturer;

typedef void (*ZelFileCapturerFrameCallback)(ZelFileCapturer *capturer, const ZelVideoFrame *frame, void *userData);

#define ZEL_FILE_CAPTURER_STATE_RUNNING 0u
#define ZEL_FILE_CAPTURER_STATE_STOPPING 1u
#define ZEL_FILE_CAPTURER_STATE_STOPPED 2u

// The largest data block of one record (a 4096 x 2048 picture at 32 bits).
#define ZEL_FILE_CAPTURER_MAX_FRAME_SIZE (32u * 1024u * 1024u)

struct ZelFileCapturer
{
    ZelFileCapturerFrameCallback callback;
    void *userData;
    ZelAllocator *allocator;
    FILE *file;  // open while started
    ZelUint8 running;
    ZelThread playThread;
    ZelThread bufferThread;
    ZelMutex lock;  // running and state
    ZelUint32 state;
    ZelTime frameInterval;  // of the last record read (under queueLock)
    ZelRingBuffer_ZelVoidPtr queue;  // ZelVideoFrame * read and not yet played
    ZelUint32 preloadCount;
    ZelUint8 streaming;
    ZelMutex queueLock;          // the queue and the frame interval
    ZelBinarySemaphore wake;     // ends the threads' sleeps at Stop
    ZelUint8 playConstructed;
    ZelUint8 bufferConstructed;
};

ZelFileCapturer *ZelFileCapturerConstruct(ZelFileCapturer *capturer, ZelAllocator *allocator);
void ZelFileCapturerDestruct(ZelFileCapturer *capturer);
// Opens the file, preloads up to preloadCount records and starts playing.
// True when started or already running; false when the file cannot be
// opened or a record before its end is malformed.
ZelBool ZelFileCapturerStart(ZelFileCapturer *capturer, const char *fileName, ZelUint32 preloadCount,
                             ZelFileCapturerFrameCallback callback, void *userData);
void ZelFileCapturerStop(ZelFileCapturer *capturer);
ZelBool ZelFileCapturerIsRunning(ZelFileCapturer *capturer);
ZelUint32 ZelFileCapturerGetState(ZelFileCapturer *capturer);
void ZelFileCapturerSetState(ZelFileCapturer *capturer, ZelUint32 state);
// Reads the whole file and delivers every frame at once on the calling
// thread; false when the file cannot be opened or a record is malformed.
ZelBool ZelFileCapturerReadAll(ZelFileCapturer *capturer, const char *fileName, ZelFileCapturerFrameCallback callback,
                               void *userData);
// Reads the first header line only (without "rate"); the values found are
// written out; true when it is a valid header.
ZelBool ZelFileCapturerGetFileInfo(const char *fileName, ZelTime *interval, ZelUint32 *height, ZelUint32 *width,
                                   ZelMediaFormat *format);

// The "ZelLogFileCapturer" category (the devices module's entry).
ZelBool ZelFileCapturerInitialize(void);
void ZelFileCapturerUninitialize(void);

#endif  // ZEL_FILE_CAPTURER_H
