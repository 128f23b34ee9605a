/*
 * Reads the messages of an SEI unit one after another and keeps what they say in the decoder's SEI
 * state. The outer reader only finds each message's type, size and start; the message itself is
 * parsed through a second reader bounded to its payload. Structured messages are parsed into a
 * local copy first and reach the state once they are consumed exactly. Messages 24 and 28 both
 * rebuild the layer table, which turns a slice's layer ids into a layer position.
 */
#include "ZelH264DecoderSei.h"

#include <string.h>

#include "ZelH264DecoderConfig.h"
#include "ZelH264Error.h"
#include "ZelH264Nal.h"
#include "ZelLog.h"

#define SEI_DEBUG(...) ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, ZelH264DecoderGetLogCategory(), __VA_ARGS__)

namespace {

const char kCodecVersionUuid[] = "SarvoCodecVerNum";

// The number before the colon with the base its prefix gives: 0x or 0X
// hexadecimal, a leading 0 octal, else decimal; it ends at the first
// character that is not a digit of the base.
ZelUint64 ReadNumber(const ZelUint8 *text, ZelUint32 length)
{
    ZelUint32 i = 0, base = 10;
    // "0x1F:" gives 31, "010:" gives 8 and "12:" gives 12. A lone "0" is taken as the octal prefix
    // and still gives 0.
    if (length >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        base = 16, i = 2;
    else if (length >= 1 && text[0] == '0')
        base = 8, i = 1;
    ZelUint64 value = 0;
    for (; i < length; i++)
    {
        ZelUint32 c = text[i], digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        // In base 8 the digits 8 and 9 end the number, so "19" reads as 19 but "019" as 1.
        if (digit >= base)
            break;
        // Growth stops at 2^40, so the multiplication cannot overflow 64 bits: the largest value
        // multiplied is below 2^40 and the base is at most 16. A number stopped here is still
        // above 32 bits, which the caller relies on when it clamps.
        if (value < ((ZelUint64)1 << 40))
            value = value * base + digit;
    }
    return value;
}

}  // namespace

void ZelH264DecSeiStateInit(ZelH264DecSeiState *state, ZelAllocator *allocator)
{
    memset(state, 0, sizeof *state);
    // The allocator goes in after the memset, and ZelDecodeSei takes it from here for every
    // message it parses.
    state->scalabilityInfo.allocator = allocator;
    ZelH264LayerTableInit(&state->layerTable);
}

void ZelH264DecSeiStateDestruct(ZelH264DecSeiState *state)
{
    ZelH264ScalabilityInfoClear(&state->scalabilityInfo);
    ZelH264LayerTableDestruct(&state->layerTable);
}

ZelUint32 ZelH264DecoderGetSarvoCodecVersionNumberFromSei(ZelAllocator *allocator, ZelUint32 payloadSize,
                                                          ZelH264BitReader *reader, ZelUint32 *version)
{
    ZelH264UserData data;
    ZelH264UserDataConstruct(&data, allocator);
    ZelUint32 result = ZEL_H264_ERR_UNSUPPORTED_SEI;
    ZelUint32 bits = ZelH264UserDataParse(&data, reader, payloadSize);
    // The parser must have used up the whole payload, and an empty one fails on bits being 0. The
    // id is compared as 16 plain characters, without the string's ending zero.
    if (bits == 8u * payloadSize && bits != 0 &&
        memcmp(data.uuid_iso_iec_11578, kCodecVersionUuid, 16) == 0)
    {
        // memchr is called only when there is data, so a message with an id and no text gives no
        // colon and stays unsupported.
        const ZelUint8 *colon = data.length ? static_cast<const ZelUint8 *>(memchr(data.data, ':', data.length))
                                            : nullptr;
        if (colon != nullptr)
        {
            SEI_DEBUG("Received unregistered SEI message (id %.16s, value: %.*s) from bitstream", kCodecVersionUuid,
                      (int)data.length, (const char *)data.data);
            ZelUint64 number = ReadNumber(data.data, (ZelUint32)(colon - data.data));
            // Both the log value and the result are clamped, not cut off: 4294967297 would
            // otherwise wrap to version 1 and be accepted, while clamped it fails the caller's
            // limit of 3.
            SEI_DEBUG("Setting codec version to %d", (int)(number > 0x7FFFFFFF ? 0x7FFFFFFF : number));
            *version = number > 0xFFFFFFFFu ? 0xFFFFFFFFu : (ZelUint32)number;
            result = ZEL_H264_OK;
        }
    }
    ZelH264UserDataDestruct(&data);
    return result;
}

ZelUint32 ZelDecodeSei(ZelH264DecSeiState *state, ZelH264BitReader *reader, ZelUint32 *codecVersion)
{
    ZelAllocator *allocator = state->scalabilityInfo.allocator;
    while (ZelH264BitReaderMoreRbspData(reader))
    {
        ZelUint32 type = 0, size = 0;
        ZelH264SeiReadPayloadType(reader, &type);
        ZelH264SeiReadPayloadSize(reader, &size);
        // The sum is made in 64 bits so that a huge size cannot wrap past the test. With 10 bytes
        // and 2 already read, a size of 9 gives 16 + 72 = 88 bits against 80 and is refused. The
        // payload must also start on a byte boundary, since it is addressed by byteIndex.
        if (reader->bitPosition + 8u * (ZelUint64)size > 8u * (ZelUint64)reader->length || reader->bitInByte != 0)
        {
            // A user data message longer than what is left is passed over.
            if (type == 5)
                return ZEL_H264_OK;
            return ZEL_H264_ERR_INVALID_SEI;
        }
        // Each message is read from a reader over its own payload, so that no
        // parser reads into the next message.
        ZelH264BitReader payload;
        ZelH264BitReaderConstruct(&payload, reader->data + reader->byteIndex, size);
        // The outer reader moves on before the payload is parsed, so the next message is found
        // however much the parser reads.
        ZelH264BitReaderSkipBytes(reader, size);
        switch (type)
        {
        case 5:
        {
            ZelUint32 version = 0;
            // User data of another kind, or without a colon, is no error: the loop goes on with
            // the next message.
            if (ZelH264DecoderGetSarvoCodecVersionNumberFromSei(allocator, size, &payload, &version) != ZEL_H264_OK)
                break;
            // Version 0, which text without leading digits also gives, is taken as 2; 1 to 3 are
            // stored as they are.
            if (version > 3)
                return ZEL_H264_ERR_UNSUPPORTED_CODEC_VERSION;
            *codecVersion = version == 0 ? 2 : version;
            break;
        }
        case 24:
        {
            ZelH264ScalabilityInfo parsed;
            memset(&parsed, 0, sizeof parsed);
            parsed.allocator = allocator;
            ZelUint32 bits = ZelH264ScalabilityInfoParse(&parsed, &payload);
            // A failed assignment counts like a failed parse. The local copy is cleared on both
            // paths, so its memory does not outlive the message.
            bool ok = bits != 0 && bits == 8u * size && ZelH264ScalabilityInfoAssign(&state->scalabilityInfo, &parsed);
            ZelH264ScalabilityInfoClear(&parsed);
            if (!ok)
            {
                ZelH264ScalabilityInfoClear(&state->scalabilityInfo);
                SEI_DEBUG("Invalid ScalabilityInfo SEI");
                return ZEL_H264_ERR_INVALID_SEI;
            }
            state->scalabilityInfoReceived = ZEL_TRUE;
            // New scalability information voids an earlier layers-not-present message, so the
            // table is built without one.
            memset(&state->layersNotPresent, 0, sizeof state->layersNotPresent);
            ZelH264LayerTableBuild(&state->layerTable, &state->scalabilityInfo, nullptr);
            break;
        }
        case 28:
        {
            ZelH264LayersNotPresent parsed;
            memset(&parsed, 0, sizeof parsed);
            ZelUint32 bits = ZelH264LayersNotPresentParse(&parsed, &payload);
            if (bits == 0 || bits != 8u * size)
            {
                memset(&state->layersNotPresent, 0, sizeof state->layersNotPresent);
                SEI_DEBUG("Invalid ScalabilityInfoLyrsNotPresent SEI");
                return ZEL_H264_ERR_INVALID_SEI;
            }
            state->layersNotPresent = parsed;
            state->scalabilityInfoReceived = ZEL_TRUE;
            // The table is rebuilt from the scalability information last kept together with this
            // message, so message 28 takes effect on top of message 24.
            ZelH264LayerTableBuild(&state->layerTable, &state->scalabilityInfo, &state->layersNotPresent);
            break;
        }
        case 30:
        {
            ZelH264ScalableNesting parsed;
            memset(&parsed, 0, sizeof parsed);
            ZelUint32 bits = ZelH264ScalableNestingParse(&parsed, &payload);
            if (bits == 0 || bits != 8u * size)
            {
                memset(&state->scalableNesting, 0, sizeof state->scalableNesting);
                SEI_DEBUG("Invalid ScalableNesting SEI");
                return ZEL_H264_ERR_INVALID_SEI;
            }
            state->scalableNesting = parsed;
            break;
        }
        case 34:
        {
            // The index message has a fixed size of one byte, checked before parsing because the
            // parser's result is not looked at.
            if (size != 1)
            {
                SEI_DEBUG("Invalid Tl0PicIdx SEI");
                return ZEL_H264_ERR_INVALID_SEI;
            }
            ZelH264Tl0PicIdxParse(&state->tl0Index, &payload);
            break;
        }
        default:
            return ZEL_H264_ERR_UNSUPPORTED_SEI;
        }
    }
    return ZEL_H264_OK;
}
