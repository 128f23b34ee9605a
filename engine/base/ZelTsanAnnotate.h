// Race-detector notes for memory that unchecked code touches.
//
// The ThreadSanitizer builds compile the per-block pixel kernels without the
// detector's checks: they are most of its cost and their buffers are either
// the caller's own or the blocks of a picture. A caller that hands a kernel
// a block of a shared picture states here, at the grain of whole rows, what
// the kernel reads or writes, so that the detector sees those accesses as
// if the caller had made them. A note must never cover more than the kernel
// may touch: a write noted on samples it leaves alone is a race report
// against whoever reads them.
//
// Outside the ThreadSanitizer builds every helper compiles to nothing.
#ifndef ZEL_TSAN_ANNOTATE_H
#define ZEL_TSAN_ANNOTATE_H

#include "ZelTypes.h"

#if defined(__SANITIZE_THREAD__)
#define ZEL_TSAN_ANNOTATIONS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZEL_TSAN_ANNOTATIONS 1
#endif
#endif

#if defined(ZEL_TSAN_ANNOTATIONS)
// The runtime's range checks (GCC declares them built in with these types).
#ifdef __cplusplus
extern "C" {
#endif
void __tsan_read_range(void *address, long size);
void __tsan_write_range(void *address, long size);
#ifdef __cplusplus
}
#endif
#endif

// bytes bytes from address, read or written.
static inline void ZelTsanRead(const void *address, ZelIntPtr bytes)
{
#if defined(ZEL_TSAN_ANNOTATIONS)
    if (bytes > 0)
        __tsan_read_range((void *)address, (long)bytes);
#else
    (void)address;
    (void)bytes;
#endif
}

static inline void ZelTsanWrite(void *address, ZelIntPtr bytes)
{
#if defined(ZEL_TSAN_ANNOTATIONS)
    if (bytes > 0)
        __tsan_write_range(address, (long)bytes);
#else
    (void)address;
    (void)bytes;
#endif
}

// A block of rows: rows rows of bytes bytes each, the first at first, each
// next one pitch bytes further (a negative pitch goes up).
static inline void ZelTsanRows_(const void *first, ZelIntPtr pitch, ZelIntPtr bytes, ZelIntPtr rows, int write)
{
#if defined(ZEL_TSAN_ANNOTATIONS)
    const char *row = (const char *)first;
    for (ZelIntPtr y = 0; y < rows; y++, row += pitch)
    {
        if (write)
            ZelTsanWrite((void *)row, bytes);
        else
            ZelTsanRead(row, bytes);
    }
#else
    (void)first;
    (void)pitch;
    (void)bytes;
    (void)rows;
    (void)write;
#endif
}

static inline void ZelTsanReadRows(const void *first, ZelIntPtr pitch, ZelIntPtr bytes, ZelIntPtr rows)
{
    ZelTsanRows_(first, pitch, bytes, rows, 0);
}

static inline void ZelTsanWriteRows(void *first, ZelIntPtr pitch, ZelIntPtr bytes, ZelIntPtr rows)
{
    ZelTsanRows_(first, pitch, bytes, rows, 1);
}

#endif  // ZEL_TSAN_ANNOTATE_H
