// The video module's start and stop: a reference-counted init table of the
// runtime's utilities, log and operating-system layer, then the video
// module's own entry (its log categories and the kernel dispatch).
//
// The modules that use pictures list ZelVideoInitialize/ZelVideoUninitialize
// in their own tables, so the dispatch runs when the first of them starts.
// Starts and stops are not locked: the engine starts modules from one
// thread, before any video component runs.
#ifndef ZEL_VIDEO_H
#define ZEL_VIDEO_H

#include "ZelAllocator.h"
#include "ZelTypes.h"

ZelBool ZelVideoInitialize(void);
void ZelVideoUninitialize(void);

// The module's own entry: registers "ZelVideoCommon" and "ZelVideoBuffer"
// once per process and runs the kernel dispatch. Returns true.
ZelBool ZelVideoCommonInitialize(void);

// The video module's shared aligned allocator: 16-byte blocks over the
// default allocator, for the codec to hand to the picture-plane
// constructors. One object for every caller and thread, usable before the
// module starts; as thread-safe as the default allocator.
ZelAllocator *ZelVideoDefaultAlignedAllocator(void);

// The categories' indexes; -1 until registered.
ZelInt32 ZelVideoCommonGetLogCategory(void);
ZelInt32 ZelVideoBufferGetLogCategory(void);

#endif  // ZEL_VIDEO_H
