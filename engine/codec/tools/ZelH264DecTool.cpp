// zel_h264dec: decodes an H.264 Annex B file into raw YUV 4:2:0 (I420),
// every picture in decoding order with its cropping applied.
//
//   zel_h264dec [-j N] input.264 output.yuv
//   zel_h264dec [-j N] -m input.264
//   zel_h264dec -l N [--conceal] input.264
//
// -j N decodes the slices of each picture on N threads at once.
// -m prints one MD5 per picture instead, in the layout of ffmpeg's framemd5
// muxer (one increasing timestamp per picture), on standard output.
// -l N decodes a scalable stream through the decoder object with N DQ
// layers (multi-loop) and prints, for every layer picture completed, a line
// "access unit, DQ layer index, width x height, MD5". With --conceal, the
// top layer of an access unit that lacks it is asked for all the same:
// "access unit, layer, width x height, MD5, concealed", or the decoder's
// answer ("access unit, layer, text (code)").
//
// Exit status 0 when every NAL unit decoded, 1 when one failed (its
// picture is left out and decoding goes on), 2 for a usage or file error.
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <stdlib.h>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "ZelAllocator.h"
#include "ZelH264Decoder.h"
#include "ZelH264DecoderKernels.h"
#include "ZelH264DecoderLayer.h"
#include "ZelH264DecoderPictureKey.h"
#include "ZelH264Error.h"
#include "ZelMutex.h"

namespace {

struct Output
{
    FILE *file;
    bool md5;
    unsigned pictures;
};

void WritePicture(void *opaque, const ZelH264DecodedPicture *picture)
{
    Output *out = static_cast<Output *>(opaque);
    EVP_MD_CTX *md5 = out->md5 ? EVP_MD_CTX_new() : nullptr;
    if (md5 != nullptr)
        EVP_DigestInit_ex(md5, EVP_md5(), nullptr);
    size_t size = 0;
    for (int plane = 0; plane < 3; plane++)
    {
        ZelUint32 w = plane ? picture->width / 2 : picture->width;
        ZelUint32 h = plane ? picture->height / 2 : picture->height;
        for (ZelUint32 y = 0; y < h; y++)
        {
            const ZelUint8 *row = picture->planes[plane] + (ZelInt32)y * picture->pitches[plane];
            if (md5 != nullptr)
                EVP_DigestUpdate(md5, row, w);
            else
                fwrite(row, 1, w, out->file);
        }
        size += (size_t)w * h;
    }
    if (out->md5)
    {
        unsigned char digest[16] = {};
        unsigned length = 0;
        if (md5 != nullptr)
            EVP_DigestFinal_ex(md5, digest, &length);
        EVP_MD_CTX_free(md5);
        if (out->pictures == 0)
            fprintf(out->file,
                    "#format: frame checksums\n#version: 2\n#hash: MD5\n#media_type 0: video\n"
                    "#codec_id 0: rawvideo\n#dimensions 0: %ux%u\n"
                    "#stream#, dts,        pts, duration,     size, hash\n",
                    picture->width, picture->height);
        fprintf(out->file, "0, %10u, %10u, %8d, %8zu, ", out->pictures, out->pictures, 1, size);
        for (unsigned i = 0; i < 16; i++)
            fprintf(out->file, "%02x", digest[i]);
        fputc('\n', out->file);
    }
    out->pictures++;
}

struct Unit
{
    const ZelUint8 *data;
    ZelUint32 size, index;
};

bool IsSlice(const Unit &u)
{
    const int type = u.data[0] & 0x1F;
    return type == 1 || type == 5;
}

// The MD5 of an image's I420 samples as 32 hex digits.
void PrintImageMd5(ZelYuv420Image *image)
{
    const ZelUint32 w = ZelYuv420ImageGetWidth(image), h = ZelYuv420ImageGetHeight(image);
    const ZelUint8 *planes[3] = {ZelYuv420ImageGetY(image), ZelYuv420ImageGetU(image), ZelYuv420ImageGetV(image)};
    const ZelInt32 pitches[3] = {ZelYuv420ImageGetYPitch(image), ZelYuv420ImageGetUPitch(image),
                                 ZelYuv420ImageGetVPitch(image)};
    EVP_MD_CTX *md5 = EVP_MD_CTX_new();
    unsigned char digest[16] = {};
    unsigned length = 0;
    if (md5 != nullptr && EVP_DigestInit_ex(md5, EVP_md5(), nullptr) == 1)
    {
        for (int plane = 0; plane < 3; plane++)
            for (ZelUint32 y = 0; y < (plane ? h / 2 : h); y++)
                EVP_DigestUpdate(md5, planes[plane] + (ZelInt32)y * pitches[plane], plane ? w / 2 : w);
        EVP_DigestFinal_ex(md5, digest, &length);
    }
    EVP_MD_CTX_free(md5);
    printf("%ux%u, ", w, h);
    for (unsigned k = 0; k < 16; k++)
        printf("%02x", digest[k]);
}

// -l: every unit through the decoder object, the MD5 of each layer image.
// With conceal, an access unit whose top layer did not complete has it
// asked for before the next access unit begins: its MD5 and "concealed",
// or the decoder's answer.
int PrintLayerMd5s(const std::vector<ZelUint8> &data, ZelUint32 layers, bool conceal)
{
    ZelH264DecCfg cfg;
    ZelH264DecCfgConstruct(&cfg);
    cfg.MaxSLyrs = layers;
    cfg.DecLoopMode = 2;
    ZelH264Decoder decoder;
    if (ZelH264DecoderConstruct(&decoder, &cfg, ZelAllocatorGetDefault()) == nullptr)
        return 2;
    int status = 0;
    unsigned accessUnit = 0;
    bool topPending = false;
    auto askTop = [&]() {
        if (!conceal || !topPending)
            return;
        topPending = false;
        ZelYuv420Image image;
        ZelH264DecodedImageInfo info;
        ZelH264DecodedImageInfoConstructDefault(&info);
        ZelUint32 r = ZelH264DecoderGetYuv420Image(&decoder, layers - 1, &image, &info, nullptr);
        printf("%u, %u, ", accessUnit - 1, layers - 1);
        if (r == ZEL_H264_OK)
        {
            PrintImageMd5(&image);
            printf(", %s\n", info.Concealed ? "concealed" : "decoded");
            ZelYuv420ImageDestruct(&image);
        }
        else
            printf("%s (%u)\n", ZelH264ErrorGetName(r), r);
    };
    const size_t size = data.size();
    auto startCodeAt = [&](size_t at) { return at + 2 < size && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1; };
    size_t i = 0, index = 0;
    while (i < size && !startCodeAt(i))
        i++;
    for (; i < size; index++)
    {
        size_t begin = i + 3, end = begin;
        while (end < size && !startCodeAt(end))
            end++;
        size_t stop = end;
        while (stop > begin && data[stop - 1] == 0)
            stop--;
        i = end;
        if (stop == begin)
            continue;
        const int type = data[begin] & 0x1F;
        // The next access unit begins with a prefix unit, a parameter set or
        // a base slice with first_mb_in_slice 0.
        if (type == 14 || type == 7 || ((type == 1 || type == 5) && stop - begin > 1 && (data[begin + 1] & 0x80)))
            askTop();
        ZelUint32 outLayer = 0;
        ZelUint32 r =
            ZelH264DecoderDecode(&decoder, data.data() + begin, (ZelUint32)(stop - begin), ZEL_TRUE, 0, &outLayer);
        if (r != ZEL_H264_OK)
        {
            fprintf(stderr, "zel_h264dec: NAL unit %zu: %s (%u)\n", index, ZelH264ErrorGetName(r), r);
            status = 1;
        }
        // outLayer is a completed layer's index plus one, or the index of a
        // slice that completed nothing (its layer below then answers 56).
        if (type == 1 || type == 5)
        {
            if (outLayer != 1)
                continue;
            accessUnit++;
            topPending = layers > 1;
        }
        else if (type != 20 || outLayer == 0)
            continue;
        if (outLayer == layers)
            topPending = false;
        ZelYuv420Image image;
        if (ZelH264DecoderGetYuv420Image(&decoder, outLayer - 1, &image, nullptr, nullptr) != ZEL_H264_OK)
            continue;
        printf("%u, %u, ", accessUnit - 1, outLayer - 1);
        PrintImageMd5(&image);
        putchar('\n');
        ZelYuv420ImageDestruct(&image);
    }
    askTop();
    ZelH264DecoderDestruct(&decoder);
    return status;
}

// The whole of an open file; the file is closed.
std::vector<ZelUint8> ReadAndClose(FILE *in)
{
    std::vector<ZelUint8> data;
    ZelUint8 chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, in)) > 0)
        data.insert(data.end(), chunk, chunk + n);
    fclose(in);
    return data;
}

}  // namespace

int main(int argc, char **argv)
{
    // As the engine's decoder module does at start: the processor's kernel
    // forms, so that what the tool decodes (and how fast) is what the engine
    // would.
    if (!ZelH264DecoderInitialize())
    {
        fprintf(stderr, "zel_h264dec: the decoder module did not start\n");
        return 1;
    }
    if ((argc == 4 || (argc == 5 && strcmp(argv[3], "--conceal") == 0)) && strcmp(argv[1], "-l") == 0)
    {
        const unsigned long layers = strtoul(argv[2], nullptr, 10);
        const bool conceal = argc == 5;
        FILE *in = layers >= 1 && layers <= ZEL_H264_DEC_MAX_DQ_LAYERS ? fopen(argv[argc - 1], "rb") : nullptr;
        if (in == nullptr)
        {
            fprintf(stderr, "usage: zel_h264dec -l N [--conceal] input.264 (N from 1 to %u)\n",
                    ZEL_H264_DEC_MAX_DQ_LAYERS);
            return 2;
        }
        return PrintLayerMd5s(ReadAndClose(in), (ZelUint32)layers, conceal);
    }
    unsigned threads = 1;
    if (argc == 5 && strcmp(argv[1], "-j") == 0)
    {
        threads = (unsigned)strtoul(argv[2], nullptr, 10);
        argv += 2;
        argc -= 2;
    }
    bool md5 = false;
    if (argc == 3 && strcmp(argv[1], "-m") == 0)
    {
        md5 = true;
        argv[1] = argv[2];
        argv[2] = const_cast<char *>("-");
    }
    if (argc != 3 || threads == 0 || threads > ZEL_H264_DEC_MAX_THREADS)
    {
        fprintf(stderr, "usage: zel_h264dec [-j N] input.264 output.yuv\n"
                        "       zel_h264dec [-j N] -m input.264\n"
                        "       zel_h264dec -l N [--conceal] input.264\n");
        return 2;
    }
    FILE *in = fopen(argv[1], "rb");
    if (in == nullptr)
    {
        fprintf(stderr, "zel_h264dec: cannot open %s\n", argv[1]);
        return 2;
    }
    const std::vector<ZelUint8> data = ReadAndClose(in);
    FILE *out = strcmp(argv[2], "-") == 0 ? stdout : fopen(argv[2], "wb");
    if (out == nullptr)
    {
        fprintf(stderr, "zel_h264dec: cannot create %s\n", argv[2]);
        return 2;
    }
    ZelH264SqLyrData layer;
    Output output = {out, md5, 0};
    if (ZelH264SqLyrDataConstruct(&layer, ZelAllocatorGetDefault(), WritePicture, &output) == nullptr)
    {
        fprintf(stderr, "zel_h264dec: out of memory\n");
        return 2;
    }
    ZelMutex lock;
    if (ZelMutexConstruct(&lock) == nullptr)
        return 2;
    ZelH264SqLyrDataSetThreading(&layer, &lock, threads);
    std::atomic<int> status{0};
    // A unit refused because every slice context is taken, or because
    // slices in flight still need what it would change, is sent again.
    auto decode = [&](const Unit &u) {
        for (;;)
        {
            ZelMutexLock(&lock);
            ZelUint32 r = ZelH264SqLyrDataDecodeNal(&layer, u.data, u.size);
            ZelMutexUnlock(&lock);
            if (r == ZEL_H264_ERR_DECODER_BUSY)
            {
                std::this_thread::yield();
                continue;
            }
            if (r != ZEL_H264_OK)
            {
                fprintf(stderr, "zel_h264dec: NAL unit %u: %s (%u)\n", u.index, ZelH264ErrorGetName(r), r);
                status = 1;
            }
            return;
        }
    };
    // The slices of one picture go to the threads together, grouped by
    // their picture keys; every other unit, and the first slice of each
    // picture, waits for them.
    std::vector<Unit> batch;
    std::vector<ZelH264PictureKey> keys;
    auto run = [&]() {
        std::atomic<size_t> next{0};
        std::vector<std::thread> pool;
        for (unsigned t = 1; t < threads && t < batch.size(); t++)
            pool.emplace_back([&]() {
                for (size_t k; (k = next.fetch_add(1)) < batch.size();)
                    decode(batch[k]);
            });
        for (size_t k; (k = next.fetch_add(1)) < batch.size();)
            decode(batch[k]);
        for (std::thread &t : pool)
            t.join();
        batch.clear();
        keys.clear();
    };
    // Annex B: units start after 00 00 01; zero bytes before the next start
    // code belong to no unit.
    const size_t size = data.size();
    auto startCodeAt = [&](size_t at) { return at + 2 < size && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1; };
    size_t i = 0;
    while (i < size && !startCodeAt(i))
        i++;
    ZelUint32 index = 0;
    while (i < size)
    {
        size_t begin = i + 3, end = begin;
        while (end < size && !startCodeAt(end))
            end++;
        size_t stop = end;
        while (stop > begin && data[stop - 1] == 0)
            stop--;
        if (stop > begin)
        {
            Unit u = {data.data() + begin, (ZelUint32)(stop - begin), index};
            bool sameBatch = false;
            ZelH264PictureKey key = {};
            if (IsSlice(u))
            {
                key = ZelH264PictureKeyRead(&layer, u.data, u.size);
                sameBatch = ZelH264PictureKeyJoins(keys.data(), (ZelUint32)keys.size(), &key) != ZEL_FALSE;
            }
            if (!sameBatch)
                run();
            if (IsSlice(u))
            {
                batch.push_back(u);
                keys.push_back(key);
            }
            else
                decode(u);
        }
        index++;
        i = end;
    }
    run();
    if (ZelH264SqLyrDataFlush(&layer) != ZEL_H264_OK)
        status = 1;
    fprintf(stderr, "zel_h264dec: %u pictures\n", layer.picturesOut);
    ZelH264SqLyrDataRelease(&layer);
    ZelMutexDestruct(&lock);
    if (out != stdout)
        fclose(out);
    return status.load();
}
