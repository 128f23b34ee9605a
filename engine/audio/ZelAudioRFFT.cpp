#include "ZelAudioRFFT.h"

#include <kiss_fftr.h>

#include <cstring>

#include "ZelAudio.h"
#include "ZelLog.h"

#define ZEL_AUDIO_RFFT_LOG(...) \
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, ZelAudioGetLogCategory(ZEL_AUDIO_LOG_RFFT), __VA_ARGS__)

// KISS FFT lays its state out in caller memory when asked for its size
// first, so the tables come from the component's allocator like every other
// audio buffer.
static void *ZelAudioRFFTAllocState(ZelAllocator *allocator, ZelUint32 size, int inverse, ZelUint32 *bytes)
{
    size_t length = 0;
    kiss_fftr_alloc((int)size, inverse, nullptr, &length);
    *bytes = (ZelUint32)length;
    void *memory = ZelAllocatorAllocate(allocator, *bytes);
    if (memory == nullptr)
        return nullptr;
    if (kiss_fftr_alloc((int)size, inverse, memory, &length) == nullptr)
    {
        ZelAllocatorDeallocate(allocator, memory, *bytes);
        return nullptr;
    }
    return memory;
}

static void ZelAudioRFFTRelease(ZelAudioRFFT *fft)
{
    if (fft->forward != nullptr)
        ZelAllocatorDeallocate(fft->allocator, fft->forward, fft->forwardBytes);
    if (fft->inverse != nullptr)
        ZelAllocatorDeallocate(fft->allocator, fft->inverse, fft->inverseBytes);
    if (fft->bins != nullptr)
        ZelAllocatorDeallocate(fft->allocator, fft->bins, (fft->size / 2 + 1) * (ZelUint32)sizeof(kiss_fft_cpx));
    fft->forward = fft->inverse = fft->bins = nullptr;
}

ZelAudioRFFT *ZelAudioRFFTConstruct(ZelAudioRFFT *fft, ZelUint32 size, ZelAllocator *allocator)
{
    if (fft == nullptr || allocator == nullptr)
        return nullptr;
    std::memset(fft, 0, sizeof(*fft));
    // The real transform pairs samples into a half-size complex one, so a
    // single point has no form here.
    if (size < 2 || (size & (size - 1)) != 0)
    {
        ZEL_AUDIO_RFFT_LOG("input length should be a power of 2");
        return nullptr;
    }
    if (size > ZEL_AUDIO_RFFT_MAX_SIZE)
    {
        ZEL_AUDIO_RFFT_LOG("input length should be less than or equal to %u", ZEL_AUDIO_RFFT_MAX_SIZE);
        return nullptr;
    }
    fft->size = size;
    fft->scale = 1.0f / (float)size;
    fft->allocator = allocator;
    fft->bins = ZelAllocatorAllocate(allocator, (size / 2 + 1) * (ZelUint32)sizeof(kiss_fft_cpx));
    if (fft->bins == nullptr)
    {
        ZEL_AUDIO_RFFT_LOG("can't allocate fft objects");
        return nullptr;
    }
    fft->forward = ZelAudioRFFTAllocState(allocator, size, 0, &fft->forwardBytes);
    fft->inverse = ZelAudioRFFTAllocState(allocator, size, 1, &fft->inverseBytes);
    if (fft->forward == nullptr || fft->inverse == nullptr)
    {
        ZEL_AUDIO_RFFT_LOG("can't construct fft objects.");
        ZelAudioRFFTRelease(fft);
        return nullptr;
    }
    return fft;
}

void ZelAudioRFFTDestruct(ZelAudioRFFT *fft)
{
    if (fft == nullptr || fft->allocator == nullptr)
        return;
    ZelAudioRFFTRelease(fft);
}

void ZelAudioRFFTSetScaling(ZelAudioRFFT *fft, ZelInt32 mode)
{
    if (fft != nullptr && (mode == 0 || mode == 1))
        fft->scaling = mode;
}

ZelBool ZelAudioRFFTForwardTransform(ZelAudioRFFT *fft, const float *input, ZelUint32 length, float *output)
{
    if (fft == nullptr || input == nullptr || output == nullptr || fft->forward == nullptr)
        return ZEL_FALSE;
    if (length != fft->size)
    {
        ZEL_AUDIO_RFFT_LOG("input length and fft length don't match.");
        return ZEL_FALSE;
    }
    kiss_fft_cpx *bins = (kiss_fft_cpx *)fft->bins;
    kiss_fftr((kiss_fftr_cfg)fft->forward, input, bins);
    ZelUint32 half = length / 2;
    float scale = fft->scaling == 1 ? fft->scale : 1.0f;
    output[0] = bins[0].r * scale;
    for (ZelUint32 k = 1; k < half; k++)
    {
        output[2 * k - 1] = bins[k].r * scale;
        output[2 * k] = bins[k].i * scale;
    }
    output[length - 1] = bins[half].r * scale;
    return ZEL_TRUE;
}

ZelBool ZelAudioRFFTInverseTransform(ZelAudioRFFT *fft, const float *input, ZelUint32 length, float *output)
{
    if (fft == nullptr || input == nullptr || output == nullptr || fft->inverse == nullptr)
        return ZEL_FALSE;
    if (length != fft->size)
    {
        ZEL_AUDIO_RFFT_LOG("input length and fft length don't match.");
        return ZEL_FALSE;
    }
    kiss_fft_cpx *bins = (kiss_fft_cpx *)fft->bins;
    ZelUint32 half = length / 2;
    bins[0].r = input[0];
    bins[0].i = 0.0f;
    for (ZelUint32 k = 1; k < half; k++)
    {
        bins[k].r = input[2 * k - 1];
        bins[k].i = input[2 * k];
    }
    bins[half].r = input[length - 1];
    bins[half].i = 0.0f;
    kiss_fftri((kiss_fftr_cfg)fft->inverse, bins, output);
    if (fft->scaling == 0)
    {
        for (ZelUint32 i = 0; i < length; i++)
            output[i] *= fft->scale;
    }
    return ZEL_TRUE;
}
