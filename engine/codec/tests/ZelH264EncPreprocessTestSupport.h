// The preprocessing stage run by itself over a small picture of noise,
// for the stage's tests.
#ifndef ZEL_H264_ENC_PREPROCESS_TEST_SUPPORT_H
#define ZEL_H264_ENC_PREPROCESS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ZelAllocator.h"
#include "ZelH264EncCfg.h"
#include "ZelH264EncPreprocess.h"
#include "ZelThreadPool.h"

namespace zelh264test {

// A small picture run through the preprocessing stage, on one thread or on
// a pool of codec threads (as many workers as threads unless told).
class PreprocStage
{
  public:
    // The input is tightly packed I420 and the macroblock count comes from whole divisions by 16,
    // so width and height should be multiples of 16. The layer count includes the full-size source
    // as the top layer.
    PreprocStage(ZelUint32 width, ZelUint32 height, ZelUint32 layers = 1, ZelUint32 threads = 1,
                 ZelUint32 workers = 0)
        : width_(width), height_(height), threads_(threads)
    {
        // With one thread pool_ stays null, which both Run and the destructor take as the sign
        // that crew_ was never started.
        if (threads > 1)
        {
            pool_ = ZelThreadPoolConstruct(&poolStorage_, "Codec thread", 0, 0, workers != 0 ? workers : threads, 256,
                                           ZelAllocatorGetDefault());
            ZelH264EncCrewStart(&crew_, pool_, threads);
        }
        ZelH264EncCfgConstructDefault(&cfg_);
        state_ = ZelH264EncPreprocCreate(ZelAllocatorGetDefault(), width, height, layers);
        analysis_.resize((width / 16) * (height / 16));
        ZelH264PictureConstruct(&source_, width, height, ZEL_FALSE, ZEL_FALSE, ZelAllocatorGetDefault());
        // Lower pictures are stored smallest first, each half the next in both directions: a 64x64
        // picture with three layers gives 16x16 in lower_[0] and 32x32 in lower_[1], while source_
        // holds the full size.
        for (ZelUint32 l = 0; l + 1 < layers; l++)
        {
            lower_.emplace_back();
            ZelH264PictureConstruct(&lower_.back(), width >> (layers - 1 - l), height >> (layers - 1 - l), ZEL_FALSE,
                                    ZEL_FALSE, ZelAllocatorGetDefault());
        }
        layers_ = layers;
        picture_.assign(width * height * 3 / 2, 0);
        std::mt19937 random(7);
        // Bytes fall in 96 to 159 from a fixed seed, so each run of a test starts from the same
        // picture.
        for (ZelUint8 &b : picture_)
            b = (ZelUint8)(random() % 64 + 96);
    }
    ~PreprocStage()
    {
        if (pool_ != nullptr)
        {
            // The crew runs on the pool's threads, so it has to end before the pool goes.
            ZelH264EncCrewEnd(&crew_);
            ZelThreadPoolDestruct(pool_);
        }
        ZelH264EncPreprocDestroy(state_);
        ZelH264PictureDestruct(&source_);
        for (ZelH264Picture &p : lower_)
            ZelH264PictureDestruct(&p);
    }
    // New noise in macroblock (column, row), luma and chroma, dark and
    // bright by turns.
    void Change(ZelUint32 column, ZelUint32 row)
    {
        // The block's first luma pixel decides: below 128 the new noise is 200 to 219, otherwise
        // 30 to 49. Neither range crosses 128, so a second call on the same macroblock swings it
        // back.
        const ZelUint32 base = (picture_[row * 16 * width_ + column * 16] < 128) ? 200 : 30;
        for (ZelUint32 y = 0; y < 16; y++)
            for (ZelUint32 x = 0; x < 16; x++)
                picture_[(row * 16 + y) * width_ + column * 16 + x] = (ZelUint8)(random_() % 20 + base);
        ZelUint8 *u = picture_.data() + width_ * height_;
        // This block lies in the chroma plane straight after luma, at half the luma stride; the
        // other chroma plane keeps its bytes.
        for (ZelUint32 y = 0; y < 8; y++)
            for (ZelUint32 x = 0; x < 8; x++)
                u[(row * 8 + y) * (width_ / 2) + column * 8 + x] = (ZelUint8)(random_() % 20 + base);
    }
    // Settings are read from the public fields at each call, so a test changes them beforehand.
    // The checks are fatal assertions, but they return from Run alone and the calling test carries
    // on.
    void Run(ZelUint32 position, ZelUint32 pictureCount)
    {
        ZelH264EncPreprocFrame f = {};
        // The copy lets the last check show that the stage left its input planes unwritten.
        const std::vector<ZelUint8> before = picture_;
        f.planes[0] = picture_.data();
        f.planes[1] = picture_.data() + width_ * height_;
        f.planes[2] = f.planes[1] + width_ * height_ / 4;
        f.pitches[0] = (ZelInt32)width_;
        f.pitches[1] = f.pitches[2] = (ZelInt32)width_ / 2;
        f.visibleWidth = width_;
        f.visibleHeight = height_;
        f.position = position;
        f.pictureCount = pictureCount;
        f.profileFlag = profileFlag;
        f.cfg = &cfg_;
        f.analysis = analysis_.data();
        f.source = &source_;
        f.numLayers = layers_;
        for (ZelUint32 l = 0; l + 1 < layers_; l++)
            f.layerSources[l] = &lower_[l];
        // This is the smallest layer's height: 64 rows with three layers give 16, and a single
        // layer keeps the full height.
        f.baseHeight = height_ >> (layers_ - 1);
        f.threads = threads_;
        f.crew = pool_ != nullptr ? &crew_ : nullptr;
        f.filterLevel = filterLevel;
        // The zeroed frame starts the count at 0, so the count doubles as the next free slot.
        for (ZelH264Picture *p : halfPlanes)
            f.halfPlanes[f.numHalfPlanes++] = p;
        ASSERT_EQ(ZelImagePreprocess_(state_, &f), 0u);
        ASSERT_TRUE(before == picture_);
    }
    // Entry i of analysis_ sets bit i when the low three bits of its background field are all set:
    // 0x07 and 0x0F count, 0x05 does not. It reflects the latest Run.
    ZelUint32 BackgroundMask() const
    {
        ZelUint32 mask = 0;
        for (size_t i = 0; i < analysis_.size(); i++)
            if ((analysis_[i].background & 0x07) == 0x07)
                mask |= 1u << i;
        return mask;
    }

    ZelUint32 profileFlag = 0;
    ZelUint32 filterLevel = 0;
    std::vector<ZelH264Picture *> halfPlanes;  // padded references whose half-sample planes the run builds
    ZelH264Picture source_;
    ZelH264EncCfg cfg_;
    ZelH264EncPreproc *state_;
    std::vector<ZelH264EncMbInfo> analysis_;
    std::vector<ZelH264Picture> lower_;
    std::vector<ZelUint8> picture_;

  private:
    ZelUint32 width_, height_, threads_, layers_ = 1;
    ZelThreadPool poolStorage_;
    ZelThreadPool *pool_ = nullptr;
    ZelH264EncCrew crew_;  // the pool's threads, as the encoder's
    std::mt19937 random_{11};
};

}  // namespace zelh264test

#endif  // ZEL_H264_ENC_PREPROCESS_TEST_SUPPORT_H
