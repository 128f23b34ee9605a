// Loads and stores of the fields that the threads of one picture share:
// the decoder's structs hold plain fields, read and written through
// std::atomic_ref where another thread may touch them at the same time.
#ifndef ZEL_H264_DECODER_ATOMIC_H
#define ZEL_H264_DECODER_ATOMIC_H

#include <emmintrin.h>
#include <sched.h>

#include <atomic>
#include <chrono>

template <typename T>
inline T ZelH264LoadAcquire(const T *value)
{
    return std::atomic_ref<T>(*const_cast<T *>(value)).load(std::memory_order_acquire);
}

template <typename T>
inline T ZelH264LoadRelaxed(const T *value)
{
    return std::atomic_ref<T>(*const_cast<T *>(value)).load(std::memory_order_relaxed);
}

template <typename T>
inline T ZelH264LoadSeqCst(const T *value)
{
    return std::atomic_ref<T>(*const_cast<T *>(value)).load(std::memory_order_seq_cst);
}

template <typename T>
inline void ZelH264StoreRelease(T *value, T v)
{
    std::atomic_ref<T>(*value).store(v, std::memory_order_release);
}

template <typename T>
inline void ZelH264StoreRelaxed(T *value, T v)
{
    std::atomic_ref<T>(*value).store(v, std::memory_order_relaxed);
}

template <typename T>
inline void ZelH264StoreSeqCst(T *value, T v)
{
    std::atomic_ref<T>(*value).store(v, std::memory_order_seq_cst);
}

// Polls ready() for up to spin, giving the processor up at each look
// after pause (a thread of the picture the scheduler set aside may be what
// it waits for); whether ready() came true.
template <typename Ready>
bool ZelH264SpinUntil(Ready ready, std::chrono::microseconds spin, std::chrono::microseconds pause)
{
    const auto begun = std::chrono::steady_clock::now();
    for (unsigned check = 0;; check++)
    {
        if (ready())
            return true;
        if (check % 16 != 15)
        {
            _mm_pause();
            continue;
        }
        const auto waited = std::chrono::steady_clock::now() - begun;
        if (waited >= spin)
            return false;
        if (waited >= pause)
            sched_yield();
    }
}

#endif  // ZEL_H264_DECODER_ATOMIC_H
