#include "ZelSpeexPlugIn.h"

#include <string.h>

#include <new>

#include "ZelLog.h"
#include "ZelMediaPayload.h"
#include "ZelRtp.h"
#include "ZelSource.h"

// RTP timestamps of audio count sampling instants (RFC 3550 section 5.1),
// so both directions step them by samples per channel: a frame of a stereo
// stream advances the timestamp by its frame size, not by twice that.

namespace {

// Losses beyond this many packets are taken for a sender's jump, not counted.
constexpr ZelUint16 kMaxCountedGap = 20;
// More missing frames than this are not concealed: the stream moved on.
constexpr ZelInt32 kMaxConcealedFrames = 3;

#define SPEEX_DECODER_LOG(level, ...) ZEL_LOG_PRINTF(level, g_zelSpeexDecoderPlugInLogCategory, __VA_ARGS__)
#define SPEEX_ENCODER_LOG(level, ...) ZEL_LOG_PRINTF(level, g_zelSpeexEncoderPlugInLogCategory, __VA_ARGS__)

// Decoder ---------------------------------------------------------------------------

void DecoderRelease(ZelSpeexDecoderPlugIn *decoder, ZelBool headBuilt)
{
    ZelAllocator *allocator = decoder->allocator;
    if (decoder->deliveryBuilt)
        ZelAudioDeliveryDestruct(&decoder->delivery);
    ZelAudioSamplesDestruct(&decoder->output);
    if (decoder->decoder != nullptr)
    {
        speex_decoder_destroy(decoder->decoder);
        speex_bits_destroy(&decoder->bits);
    }
    if (decoder->stereo != nullptr)
        speex_stereo_state_destroy(decoder->stereo);
    ZelStringDestruct(&decoder->name);
    if (headBuilt)
        ZelCodecInstanceHeadDestruct(&decoder->head);
    ZelAllocatorDeallocate(allocator, decoder, sizeof(ZelSpeexDecoderPlugIn));
}

ZelCodecInstanceHead *ZelSpeexDecoderPlugInConstruct(const ZelSource *source, const ZelMedia *format, void *owner,
                                                     ZelUint32, ZelAllocator *allocator)
{
    ZelSpeexDecoderPlugIn *decoder = ZelAudioPlugInNew<ZelSpeexDecoderPlugIn>(
        allocator, ZelSpeexDecoderPlugInGetOps(), format, owner,
        [&](ZelSpeexDecoderPlugIn *d) {
            ZelAudioSamplesConstructDefault(&d->output, allocator);
            if (ZelAudioPlugInNameSource(&d->name, source, allocator))
                return true;
            ZelAudioSamplesDestruct(&d->output);
            return false;
        },
        DecoderRelease);
    if (decoder == nullptr)
        return nullptr;
    if (!ZelAudioDeliveryConstruct(&decoder->delivery, &decoder->head.format.name, allocator))
    {
        DecoderRelease(decoder, ZEL_TRUE);
        return nullptr;
    }
    decoder->deliveryBuilt = 1;
    decoder->clockRate = format->clockRate;
    decoder->channels = format->channels;
    ZelInt32 quality = 0;
    decoder->mode = ZelSpeexModeForClockRate(decoder->clockRate, &quality);
    if (decoder->mode == nullptr)
    {
        SPEEX_DECODER_LOG(ZEL_LOG_LEVEL_INFO, "Unable to find sample Rate from %s", ZelStringCStr(&decoder->name));
        DecoderRelease(decoder, ZEL_TRUE);
        return nullptr;
    }
    if (decoder->channels != 1 && decoder->channels != 2)
    {
        DecoderRelease(decoder, ZEL_TRUE);
        return nullptr;
    }
    speex_bits_init(&decoder->bits);
    decoder->decoder = speex_decoder_init(decoder->mode);
    if (decoder->decoder == nullptr)
    {
        speex_bits_destroy(&decoder->bits);
        DecoderRelease(decoder, ZEL_TRUE);
        return nullptr;
    }
    if (speex_decoder_ctl(decoder->decoder, SPEEX_GET_FRAME_SIZE, &decoder->frameSize) != 0 ||
        decoder->frameSize <= 0)
    {
        DecoderRelease(decoder, ZEL_TRUE);
        return nullptr;
    }
    decoder->frameSamples = (ZelUint32)decoder->frameSize * decoder->channels;
    if (decoder->channels == 2)
    {
        decoder->stereo = speex_stereo_state_init();
        SpeexCallback callback = {};
        callback.callback_id = SPEEX_INBAND_STEREO;
        callback.func = speex_std_stereo_request_handler;
        callback.data = decoder->stereo;
        if (decoder->stereo == nullptr || speex_decoder_ctl(decoder->decoder, SPEEX_SET_HANDLER, &callback) != 0)
        {
            DecoderRelease(decoder, ZEL_TRUE);
            return nullptr;
        }
    }
    ZelAudioSamplesDestruct(&decoder->output);
    ZelAudioSamplesConstruct(&decoder->output, 16, decoder->clockRate, decoder->channels, allocator);
    ZelDataBuffer block;
    ZelUint32 bytes = decoder->frameSamples * 2;
    if (ZelDataBufferConstruct(&block, bytes, allocator) == nullptr)
    {
        DecoderRelease(decoder, ZEL_TRUE);
        return nullptr;
    }
    memset(ZelDataBufferGetData(&block), 0, bytes);
    ZelDataBufferSetLength(&block, bytes);
    ZelBool set = ZelAudioSamplesSetBuffer(&decoder->output, decoder->frameSamples, &block);
    ZelDataBufferDestruct(&block);
    if (!set)
    {
        DecoderRelease(decoder, ZEL_TRUE);
        return nullptr;
    }
    return &decoder->head;
}

void DecoderDestroy(ZelCodecInstanceHead *head)
{
    DecoderRelease((ZelSpeexDecoderPlugIn *)head, ZEL_TRUE);
}

// The output block's samples, made the block's own first: a consumer that
// kept a copy of the last frame keeps its samples.
ZelInt16 *OutputSamples(ZelSpeexDecoderPlugIn *decoder)
{
    if (!ZelAudioSamplesMakeUnique(&decoder->output))
        return nullptr;
    return ZelAudioSamplesGetData(&decoder->output);
}

// Hands the frame just decoded into the output block to the receiver.
void Deliver(ZelSpeexDecoderPlugIn *decoder)
{
    const ZelAudioSamples *out = &decoder->output;
    ZelAudioDeliveryDeliver(&decoder->head, &decoder->delivery, &out->data, out->numSamples, out->sampleRate,
                            out->channels, decoder->nextTimestamp);
}

// Decodes one frame from bits (null: the library's loss concealment) into
// the output block: the library's answer, or -2 when the block is missing.
int DecodeFrame(ZelSpeexDecoderPlugIn *decoder, SpeexBits *bits)
{
    ZelInt16 *out = OutputSamples(decoder);
    if (out == nullptr)
        return -2;
    int answer = speex_decode_int(decoder->decoder, bits, out);
    if (answer == 0 && decoder->channels == 2)
        speex_decode_stereo_int(out, decoder->frameSize, decoder->stereo);
    return answer;
}

ZelBool ZelSpeexDecoderPlugInConceal_(ZelSpeexDecoderPlugIn *decoder, ZelUint32 count, ZelUint32 timestamp)
{
    decoder->nextTimestamp = timestamp;
    while (count > 0)
    {
        int answer = DecodeFrame(decoder, nullptr);
        if (answer == -2)
        {
            SPEEX_DECODER_LOG(ZEL_LOG_LEVEL_INFO, "%s Corrupt Stream", ZelStringCStr(&decoder->name));
            return ZEL_FALSE;
        }
        if (answer == -1)
            break;
        Deliver(decoder);
        ZelUint32 delivered = ZelAudioSamplesGetNumSamples(&decoder->output);
        count = delivered >= count ? 0 : count - delivered;
        decoder->nextTimestamp += (ZelUint32)decoder->frameSize;
    }
    ZelClientDecoderAddConcealedFrames(&decoder->head, 1);
    return ZEL_TRUE;
}

void ZelSpeexDecoderPlugInRecoverMissingFrames(ZelSpeexDecoderPlugIn *decoder, ZelUint32 timestamp)
{
    ZelUint32 missing = (timestamp - decoder->nextTimestamp) / (ZelUint32)decoder->frameSize;
    if ((ZelInt32)missing < 1 || (ZelInt32)missing > kMaxConcealedFrames)
        return;
    // The oldest missing frame first.
    for (ZelUint32 k = missing; k >= 1; k--)
    {
        ZelUint32 at = timestamp - (ZelUint32)decoder->frameSize * k;
        SPEEX_DECODER_LOG(ZEL_LOG_LEVEL_INFO, "%s Concealing %d samples with timestamp:%u",
                          ZelStringCStr(&decoder->name), (int)decoder->frameSamples, at);
        ZelSpeexDecoderPlugInConceal_(decoder, decoder->frameSamples, at);
    }
}

ZelBool ZelSpeexDecoderPlugInDecode_(ZelSpeexDecoderPlugIn *decoder, const ZelDataBuffer *packet, ZelUint32 timestamp)
{
    decoder->nextTimestamp = timestamp;
    speex_bits_read_from(&decoder->bits, (const char *)ZelDataBufferGetDataConst(packet),
                         (int)ZelDataBufferGetLength(packet));
    for (;;)
    {
        int answer = DecodeFrame(decoder, &decoder->bits);
        if (answer == -2)
        {
            SPEEX_DECODER_LOG(ZEL_LOG_LEVEL_INFO, "%s Corrupt Stream", ZelStringCStr(&decoder->name));
            return ZEL_FALSE;
        }
        if (answer == -1)
            return ZEL_TRUE;
        Deliver(decoder);
        decoder->nextTimestamp += (ZelUint32)decoder->frameSize;
    }
}

ZelBool ZelSpeexDecoderPlugInReceiveFrame(ZelCodecInstanceHead *head, const ZelRtpHeader *header,
                                          const ZelMediaPayload *payload)
{
    ZelSpeexDecoderPlugIn *decoder = (ZelSpeexDecoderPlugIn *)head;
    ZelUint16 sequence = header->sequenceNumber;
    ZelUint16 gap = 0;
    ZelBool restart = !decoder->started;
    if (decoder->started)
    {
        gap = (ZelUint16)(sequence - decoder->nextSequenceNumber);
        if (gap >= 0x8000)
        {
            if (!ZelAudioSequenceRestartCheck(&decoder->restart, sequence))
            {
                SPEEX_DECODER_LOG(ZEL_LOG_LEVEL_WARNING, "%s Dropping an out of order packet",
                                  ZelStringCStr(&decoder->name));
                return ZEL_FALSE;
            }
            restart = ZEL_TRUE;
        }
        else
            ZelAudioSequenceRestartClear(&decoder->restart);
    }
    if (restart)
    {
        decoder->started = 1;
        decoder->nextSequenceNumber = sequence;
        decoder->nextTimestamp = header->timestamp;
        gap = 0;
    }
    decoder->nextSequenceNumber = (ZelUint16)(sequence + 1);
    const ZelDataBuffer *packet = ZelAudioDecoderGetPacket(payload);
    if (packet == nullptr)
        return ZEL_FALSE;
    if (gap != 0)
    {
        if (gap < kMaxCountedGap)
        {
            SPEEX_DECODER_LOG(ZEL_LOG_LEVEL_DEBUG, "%s Missing %u packets", ZelStringCStr(&decoder->name),
                              (unsigned)gap);
            ZelClientDecoderAddLostPackets(head, gap);
        }
        ZelSpeexDecoderPlugInRecoverMissingFrames(decoder, header->timestamp);
    }
    return ZelSpeexDecoderPlugInDecode_(decoder, packet, header->timestamp);
}

// Encoder ---------------------------------------------------------------------------

void EncoderRelease(ZelSpeexEncoderPlugIn *encoder, ZelBool headBuilt)
{
    ZelAllocator *allocator = encoder->allocator;
    if (encoder->encoder != nullptr)
    {
        speex_encoder_destroy(encoder->encoder);
        speex_bits_destroy(&encoder->bits);
    }
    if (encoder->stereoScratch != nullptr)
        ZelAllocatorDeallocate(allocator, encoder->stereoScratch, (ZelUint32)encoder->frameSize * 4);
    ZelDataBufferDestruct(&encoder->output);
    if (headBuilt)
        ZelCodecInstanceHeadDestruct(&encoder->head);
    ZelAllocatorDeallocate(allocator, encoder, sizeof(ZelSpeexEncoderPlugIn));
}

ZelCodecInstanceHead *EncoderCreate(const ZelSource *, const ZelMedia *format, void *owner, ZelUint32 plugInData,
                                    ZelAllocator *allocator)
{
    ZelSpeexEncoderPlugIn *encoder = ZelAudioPlugInNew<ZelSpeexEncoderPlugIn>(
        allocator, ZelSpeexEncoderPlugInGetOps(), format, owner,
        [&](ZelSpeexEncoderPlugIn *e) {
            return ZelDataBufferConstruct(&e->output, ZEL_SPEEX_OUTPUT_BUFFER_SIZE, allocator) != nullptr;
        },
        EncoderRelease);
    if (encoder == nullptr)
        return nullptr;
    encoder->plugInData = (void *)(ZelUintPtr)plugInData;
    encoder->transmit = 1;
    encoder->channels = format->channels;
    encoder->clockRate = format->clockRate;
    encoder->mode = ZelSpeexModeForClockRate(encoder->clockRate, &encoder->quality);
    if (encoder->mode == nullptr || (encoder->channels != 1 && encoder->channels != 2))
    {
        EncoderRelease(encoder, ZEL_TRUE);
        return nullptr;
    }
    speex_bits_init(&encoder->bits);
    encoder->encoder = speex_encoder_init(encoder->mode);
    if (encoder->encoder == nullptr)
    {
        speex_bits_destroy(&encoder->bits);
        EncoderRelease(encoder, ZEL_TRUE);
        return nullptr;
    }
    int tuning = 0;
    int plcTuning = ZEL_SPEEX_PLC_TUNING;
    if (speex_encoder_ctl(encoder->encoder, SPEEX_SET_QUALITY, &encoder->quality) != 0 ||
        speex_encoder_ctl(encoder->encoder, SPEEX_GET_FRAME_SIZE, &encoder->frameSize) != 0 ||
        encoder->frameSize <= 0)
    {
        EncoderRelease(encoder, ZEL_TRUE);
        return nullptr;
    }
    speex_encoder_ctl(encoder->encoder, SPEEX_GET_PLC_TUNING, &tuning);
    speex_encoder_ctl(encoder->encoder, SPEEX_SET_PLC_TUNING, &plcTuning);
    if (encoder->channels == 2)
    {
        encoder->stereoScratch =
            (ZelInt16 *)ZelAllocatorAllocate(allocator, (ZelUint32)encoder->frameSize * 4);
        if (encoder->stereoScratch == nullptr)
        {
            EncoderRelease(encoder, ZEL_TRUE);
            return nullptr;
        }
    }
    return &encoder->head;
}

void EncoderDestroy(ZelCodecInstanceHead *head)
{
    EncoderRelease((ZelSpeexEncoderPlugIn *)head, ZEL_TRUE);
}

ZelBool EncoderSendFrame(ZelCodecInstanceHead *head, const ZelMediaSample *frame)
{
    ZelTime presentation = 0;
    const ZelAudioSamples *samples = ZelAudioEncoderGetSamples(frame, &presentation);
    if (samples == nullptr)
        return ZEL_FALSE;
    return ZelSpeexEncoderPlugInProcessFrame((ZelSpeexEncoderPlugIn *)head, samples, presentation);
}

// Bits per second: the codec's rate plus 488 bits of headers per packet, 0
// while the library has nothing to transmit, 15000 before the first frame.
ZelUint32 EncoderSendRate(ZelCodecInstanceHead *head)
{
    // Asked by the media session's thread while the encode thread codes:
    // the three figures are read and written atomically.
    ZelSpeexEncoderPlugIn *encoder = (ZelSpeexEncoderPlugIn *)head;
    const ZelUint32 frameLength = __atomic_load_n(&encoder->frameLength, __ATOMIC_RELAXED);
    if (frameLength == 0)
        return ZEL_SPEEX_DEFAULT_BIT_RATE;
    if (!__atomic_load_n(&encoder->transmit, __ATOMIC_RELAXED))
        return 0;
    return (ZelUint32)__atomic_load_n(&encoder->codecBitRate, __ATOMIC_RELAXED) +
           encoder->clockRate / frameLength * ZEL_SPEEX_PACKET_OVERHEAD_BITS;
}

void EncoderBitRateRange(ZelCodecInstanceHead *head, ZelUint32 *minimum, ZelUint32 *maximum)
{
    *minimum = EncoderSendRate(head);
    *maximum = *minimum;
}

const ZelAudioPlugInTables &GetTables()
{
    static const ZelAudioPlugInTables tables = [] {
        ZelAudioPlugInTables t(EncoderCreate, EncoderDestroy, EncoderSendFrame, ZelSpeexDecoderPlugInConstruct,
                               DecoderDestroy, ZelSpeexDecoderPlugInReceiveFrame);
        t.encoder.getNominalBitRate = EncoderSendRate;
        t.encoder.getMaxBitRate = EncoderSendRate;
        t.encoder.getBitRateRange = EncoderBitRateRange;
        return t;
    }();
    return tables;
}

}  // namespace

const SpeexMode *ZelSpeexModeForClockRate(ZelUint32 clockRate, ZelInt32 *quality)
{
    if (clockRate > 16000)
    {
        *quality = 8;
        return speex_lib_get_mode(SPEEX_MODEID_UWB);
    }
    if (clockRate > 8000)
    {
        *quality = 5;
        return speex_lib_get_mode(SPEEX_MODEID_WB);
    }
    if (clockRate > 0)
    {
        *quality = 6;
        return speex_lib_get_mode(SPEEX_MODEID_NB);
    }
    return nullptr;
}

ZelBool ZelSpeexEncoderPlugInProcessFrame(ZelSpeexEncoderPlugIn *encoder, const ZelAudioSamples *samples,
                                          ZelTime presentationTime)
{
    ZelUint32 channels = ZelAudioSamplesGetChannels(samples);
    ZelUint32 length = channels != 0 ? ZelAudioSamplesGetNumSamples(samples) / channels : 0;
    ZelUint32 rate = ZelAudioSamplesGetSampleRate(samples);
    ZelUint32 frameSize = (ZelUint32)encoder->frameSize;
    if (rate != encoder->clockRate)
    {
        SPEEX_ENCODER_LOG(ZEL_LOG_LEVEL_ERROR, "Pcm Sample Rate of %u was sent to %u encoder", rate,
                          encoder->clockRate);
        return ZEL_FALSE;
    }
    // A tail shorter than a Speex frame would make the library read past
    // the block, so only whole frames are taken.
    if (length < frameSize || length % frameSize != 0)
    {
        SPEEX_ENCODER_LOG(ZEL_LOG_LEVEL_ERROR, "Pcm Frame size  %d is smaller then %d that is allowed by Speex",
                          (int)length, (int)frameSize);
        return ZEL_FALSE;
    }
    if (channels != encoder->channels)
    {
        SPEEX_ENCODER_LOG(ZEL_LOG_LEVEL_ERROR,
                          "Number of Audio Channels %d does not match %d that is configured by Speex", (int)channels,
                          (int)encoder->channels);
        return ZEL_FALSE;
    }
    const ZelInt16 *input = ZelAudioSamplesGetData((ZelAudioSamples *)samples);
    if (input == nullptr || !ZelDataBufferMakeUnique(&encoder->output))
        return ZEL_FALSE;
    __atomic_store_n(&encoder->frameLength, length, __ATOMIC_RELAXED);
    speex_bits_reset(&encoder->bits);
    __atomic_store_n(&encoder->transmit, (ZelUint8)0, __ATOMIC_RELAXED);
    for (ZelUint32 at = 0; at < length; at += frameSize)
    {
        const ZelInt16 *frame = input + (size_t)at * channels;
        spx_int16_t *pcm = (spx_int16_t *)frame;
        if (channels == 2)
        {
            // The library folds stereo to mono in place; the caller's
            // samples may be shared, so it folds a copy.
            memcpy(encoder->stereoScratch, frame, (size_t)frameSize * 4);
            pcm = encoder->stereoScratch;
            speex_encode_stereo_int(pcm, (int)frameSize, &encoder->bits);
        }
        if (speex_encode_int(encoder->encoder, pcm, &encoder->bits) != 0)
            __atomic_store_n(&encoder->transmit, (ZelUint8)1, __ATOMIC_RELAXED);
    }
    ZelUint32 capacity = ZelDataBufferGetCapacity(&encoder->output);
    int written = speex_bits_write(&encoder->bits, (char *)ZelDataBufferGetData(&encoder->output), (int)capacity);
    if (written >= 0 && (ZelUint32)written <= capacity)
        ZelDataBufferSetLength(&encoder->output, (ZelUint32)written);
    spx_int32_t bitRate = 0;
    speex_encoder_ctl(encoder->encoder, SPEEX_GET_BITRATE, &bitRate);
    __atomic_store_n(&encoder->codecBitRate, (ZelInt32)bitRate, __ATOMIC_RELAXED);
    if (!encoder->transmit)
    {
        SPEEX_ENCODER_LOG(ZEL_LOG_LEVEL_DEBUG, "No speech detected and DTX is enabled, dropping frame.");
        return ZEL_FALSE;
    }
    ZelAudioEncoderSendPayload(&encoder->head, &encoder->output, length, ZEL_TRUE, presentationTime,
                               encoder->plugInData, encoder->allocator);
    return ZEL_TRUE;
}

const ZelEncoderPlugInOps *ZelSpeexEncoderPlugInGetOps(void)
{
    return &GetTables().encoder;
}

const ZelDecoderPlugInOps *ZelSpeexDecoderPlugInGetOps(void)
{
    return &GetTables().decoder;
}
