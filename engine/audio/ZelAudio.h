// The audio module: its reference-counted start and stop, its nine log
// categories, and the small 32-bit vector routines the audio components share.
//
// The engine starts and stops modules from one thread; the log categories
// and the kernel table are written only at the first start and read freely
// afterwards.
#ifndef ZEL_AUDIO_H
#define ZEL_AUDIO_H

#include "ZelTypes.h"

// Indexes for ZelAudioGetLogCategory, in registration order.
#define ZEL_AUDIO_LOG_COMMON 0u         // "ZelAudio"
#define ZEL_AUDIO_LOG_BUFFER 1u         // "ZelAudioBuffer"
#define ZEL_AUDIO_LOG_AEC 2u            // "ZelAudioAec"
#define ZEL_AUDIO_LOG_OLD_AGC 3u        // "ZelAudioOldAgc"
#define ZEL_AUDIO_LOG_AUTO_GAIN 4u      // "ZelAudioAutoGain"
#define ZEL_AUDIO_LOG_RECORDING 5u      // "ZelAudioRecording"
#define ZEL_AUDIO_LOG_UTILS 6u          // "ZelAudioUtils"
#define ZEL_AUDIO_LOG_BGN_TRACKER 7u    // "ZelAudioBgnTracker"
#define ZEL_AUDIO_LOG_RFFT 8u           // "ZelAudioRfft"
#define ZEL_AUDIO_LOG_CATEGORY_COUNT 9u

// Starts the base utilities, the OS layer and the audio module itself on the
// first call; always true unless a base module fails to start.
ZelBool ZelAudioInitialize(void);
// Stops them in reverse order on the last call.
void ZelAudioUninitialize(void);

// The registered category index, -1 before the module's first start.
ZelInt32 ZelAudioGetLogCategory(ZelUint32 which);

// Vector routines on 32-bit integers; each returns true. Products wrap
// modulo 2^32.
ZelBool ZelAudioVectorCopy(ZelInt32 *destination, const ZelInt32 *source, ZelUint32 count);
ZelBool ZelAudioVectorAddConstant(ZelInt32 *destination, const ZelInt32 *source, ZelInt32 constant,
                                  ZelUint32 count);
ZelBool ZelAudioVectorMultiplyConstantInPlace(ZelInt32 *values, ZelInt32 constant, ZelUint32 count);
ZelBool ZelAudioVectorScale(ZelInt32 *destination, ZelInt32 constant, const ZelInt32 *source, ZelUint32 count);
// floor(log2(value)) for values of at least 1; 0 for 0 and 1.
ZelUint32 ZelAudioIntegerLog2(ZelUint32 value);

#endif  // ZEL_AUDIO_H
