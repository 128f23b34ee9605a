#include <assert.h>

#include "ZelH264CabacEngine.h"

#include "ZelH264BitWriter.h"
#include "ZelH264Tables.h"

ZelUint8 g_ZelH264CabacEncRangeLps[128][4];
ZelUint8 g_ZelH264CabacEncNext[128][2];

namespace {

// The packed tables from the state tables, before main (the state tables
// are constant data, there from the start).
struct CabacEncPackedTables
{
    CabacEncPackedTables()
    {
        for (ZelUint32 packed = 0; packed < 128; packed++)
        {
            const ZelUint32 state = packed >> 1, mps = packed & 1u;
            for (ZelUint32 q = 0; q < 4; q++)
                g_ZelH264CabacEncRangeLps[packed][q] = g_ZelH264CabacRangeTabLps[state][1 + q];
            const ZelUint32 onMps = g_ZelH264CabacTransIdx[state][ZEL_H264_CABAC_TRANS_IDX_TRANS_IDX_MPS];
            const ZelUint32 onLps = g_ZelH264CabacTransIdx[state][ZEL_H264_CABAC_TRANS_IDX_TRANS_IDX_LPS];
            const ZelUint32 flipped = state == 0 ? 1u - mps : mps;
            g_ZelH264CabacEncNext[packed][mps] = (ZelUint8)((onMps << 1) | mps);
            g_ZelH264CabacEncNext[packed][1u - mps] = (ZelUint8)((onLps << 1) | flipped);
        }
    }
} g_cabacEncPackedTables;

}  // namespace

void ZelH264CabacEncPackStore(ZelH264CabacEncContext *to, const ZelH264CabacContext *from, ZelUint32 count)
{
    for (ZelUint32 i = 0; i < count; i++)
        to[i] = ZelH264CabacEncPack(&from[i]);
}

void ZelH264CabacEncUnpackStore(ZelH264CabacContext *to, const ZelH264CabacEncContext *from, ZelUint32 count)
{
    for (ZelUint32 i = 0; i < count; i++)
        to[i] = ZelH264CabacEncUnpack(from[i]);
}

void ZelH264CabacEngineInit(ZelH264CabacEngine *engine)
{
    engine->codIRange = 510;
    engine->codILow = 0;
    engine->bitsOutstanding = 0;
    engine->putBitWidth = 0;
}

ZelUint32 ZelH264CabacPutBit(ZelH264CabacEngine *engine, ZelH264BitReader *writer, ZelUint32 bit)
{
    ZelUint32 written = 0;
    if (engine->putBitWidth)
        written += ZelH264BitWriterPutBits(writer, bit, 1);
    engine->putBitWidth = 1;
    // A long run of outstanding bits (a long stretch of bins near the middle
    // of the interval) goes out a word at a time.
    ZelUint32 opposite = bit ? 0u : 0xFFFFFFFFu;
    ZelUint32 n = engine->bitsOutstanding;
    while (n >= 32)
    {
        written += ZelH264BitWriterPutBits(writer, opposite, 32);
        n -= 32;
    }
    if (n)
        written += ZelH264BitWriterPutBits(writer, opposite, n);
    engine->bitsOutstanding = 0;
    return written;
}

ZelUint32 ZelH264CabacRenormCount(ZelUint32 codIRange)
{
    ZelUint32 n = 0;
    while (codIRange && codIRange < 256)
    {
        codIRange <<= 1;
        n++;
    }
    return n;
}

// RenormE (clause 9.3.4.2). The bits it settles are gathered in a word and
// written with one call; a run of outstanding bits too long for the word
// goes out through PutBit, which writes it a word at a time.
void ZelH264CabacEncodeRenorm(ZelH264CabacEngine *engine, ZelH264BitReader *writer)
{
    ZelUint32 range = engine->codIRange;
    if (range >= 256)
        return;
    ZelUint32 low = engine->codILow;
    ZelUint64 bits = 0;
    ZelUint32 count = 0;
    ZelUint32 outstanding = engine->bitsOutstanding;
    ZelUint32 width = engine->putBitWidth;
    auto flush = [&]() {
        if (count > 32)
            ZelH264BitWriterPutBits(writer, (ZelUint32)(bits >> 32), count - 32);
        if (count)
            ZelH264BitWriterPutBits(writer, (ZelUint32)bits, count > 32 ? 32 : count);
        bits = 0;
        count = 0;
    };
    while (range < 256)
    {
        if (low < 256 || low >= 512)
        {
            const ZelUint32 bit = low >= 512 ? 1u : 0u;
            low -= bit ? 512 : 0;
            if (count + width + outstanding >= 64)
            {
                flush();
                engine->bitsOutstanding = outstanding;
                engine->putBitWidth = width;
                ZelH264CabacPutBit(engine, writer, bit);
                outstanding = 0;
                width = 1;
            }
            else
            {
                const ZelUint32 n = width + outstanding;
                // The bit, then as many of its opposite as are outstanding.
                // The first bit the engine settles is not sent (width 0).
                const ZelUint64 opposite = bit ? 0 : ((ZelUint64)1 << outstanding) - 1;
                bits = (bits << n) | ((ZelUint64)(bit & width) << outstanding) | opposite;
                count += n;
                outstanding = 0;
                width = 1;
            }
        }
        else
        {
            low -= 256;
            outstanding++;
        }
        range <<= 1;
        low <<= 1;
    }
    flush();
    engine->bitsOutstanding = outstanding;
    engine->putBitWidth = width;
    engine->codIRange = (ZelUint16)range;
    engine->codILow = (ZelUint16)low;
}

namespace {

// count copies of bit (count may exceed 32).
void PutRun(ZelH264BitReader *writer, ZelUint32 bit, ZelUint32 count)
{
    const ZelUint32 word = bit ? 0xFFFFFFFFu : 0u;
    for (; count >= 32; count -= 32)
        ZelH264BitWriterPutBits(writer, word, 32);
    if (count)
        ZelH264BitWriterPutBits(writer, word, count);
}

}  // namespace

ZelH264CabacHeld ZelH264CabacHeldSettle(ZelH264CabacHeld held, ZelH264CabacEngine *engine, ZelH264BitReader *writer)
{
    // The string the bit-by-bit engine has settled or holds outstanding:
    // the run outstanding at the hold (a 0 then 1s, or after a carry out of
    // the word a 1 then 0s), then the word's bits.
    const ZelUint32 m = held.bits;
    const ZelUint64 top = held.value >> 10;
    const ZelUint32 carried = (ZelUint32)(top >> m) & 1u;
    const ZelUint64 recent = top & (((ZelUint64)1 << m) - 1);
    const ZelUint32 before = held.outstanding;
    assert(!carried || before > 0);
    const ZelUint32 window = (ZelUint32)held.value & 1023u;
    const bool deferred = window != held.low;
    assert(window == held.low + (deferred ? 512u : 0u));
    // Outstanding now: none, or the last 0 of the string and the 1s after
    // it.
    ZelUint32 outstanding = 0;
    if (deferred)
    {
        // A carry leaves a 0 in the word: the window's bit 9 is clear after
        // it and is the next bit shifted in.
        const ZelUint32 ones = (ZelUint32)__builtin_ctzll(~recent);
        if (ones < m)
            outstanding = 1 + ones;
        else
        {
            assert(!carried && before > 0);
            outstanding = m + before;  // the run held before goes on
        }
    }
    ZelUint32 settled = before + m - outstanding;
    // From the run held before, then from the word.
    ZelUint32 fromRun = settled < before ? settled : before;
    ZelUint32 fromWord = settled - fromRun;
    const ZelUint64 word = fromWord ? recent >> (m - fromWord) : 0;
    if (settled && settled <= 64)
    {
        // The whole string as one field: the run (its first bit, then the
        // opposite), then the word's bits; the first bit the engine settles
        // is not sent.
        const ZelUint64 runBits =
            fromRun == 0 ? 0 : carried ? (ZelUint64)1 << (fromRun - 1) : ((ZelUint64)1 << (fromRun - 1)) - 1;
        ZelUint64 field = (fromWord ? runBits << fromWord : runBits) | word;
        ZelUint32 n = settled;
        if (!engine->putBitWidth)
        {
            n--;
            field &= n == 64 ? ~(ZelUint64)0 : ((ZelUint64)1 << n) - 1;
            engine->putBitWidth = 1;
        }
        if (n)
            ZelH264BitWriterPutBits64(writer, field, n);
    }
    else if (settled)
    {
        // A run too long for one field goes out a word at a time.
        const ZelUint32 first = carried;
        if (engine->putBitWidth)
            ZelH264BitWriterPutBits(writer, first, 1);
        engine->putBitWidth = 1;
        PutRun(writer, first ^ 1u, fromRun - 1);
        if (fromWord)
            ZelH264BitWriterPutBits64(writer, word, fromWord);
    }
    held.outstanding = outstanding;
    held.value = window;
    held.bits = 0;
    return held;
}

void ZelH264CabacEncodeBypass(ZelH264CabacEngine *engine, ZelH264BitReader *writer, ZelUint32 bin)
{
    ZelUint32 low = (ZelUint32)engine->codILow << 1;
    if (bin)
        low += engine->codIRange;
    if (low >= 1024)
    {
        ZelH264CabacPutBit(engine, writer, 1);
        low -= 1024;
    }
    else if (low < 512)
        ZelH264CabacPutBit(engine, writer, 0);
    else
    {
        low -= 512;
        engine->bitsOutstanding++;
    }
    engine->codILow = (ZelUint16)low;
}

void ZelH264CabacEncodeTerminate(ZelH264CabacEngine *engine, ZelH264BitReader *writer, ZelUint32 bin)
{
    engine->codIRange = (ZelUint16)(engine->codIRange - 2);
    if (bin)
    {
        engine->codILow = (ZelUint16)(engine->codILow + engine->codIRange);
        ZelH264CabacEncodeFlush(engine, writer);
    }
    else
        ZelH264CabacEncodeRenorm(engine, writer);
}

void ZelH264CabacEncodeFlush(ZelH264CabacEngine *engine, ZelH264BitReader *writer)
{
    engine->codIRange = 2;
    ZelH264CabacEncodeRenorm(engine, writer);
    ZelH264CabacPutBit(engine, writer, (engine->codILow >> 9) & 1u);
    ZelH264BitWriterPutBits(writer, ((engine->codILow >> 7) & 3u) | 1u, 2);
    ZelH264BitWriterAlign(writer, 8, ZEL_FALSE);
}
