// A test harness that codes one layer's pictures as single slices at a
// fixed QP through the base-layer macroblock coder and the macroblock
// writers: an IDR picture, then P pictures each predicted from the one
// before, with the parameter sets in front and deblocking off, so that a
// decoder's output equals the encoder's own reconstruction. It stands in
// for the slice coder; the Annex B stream and the reconstructed pictures
// (I420) are kept for the outside decoders.
#ifndef ZEL_H264_ENC_PICTURE_HARNESS_H
#define ZEL_H264_ENC_PICTURE_HARNESS_H

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "ZelH264BitWriter.h"
#include "ZelH264CodecKernels.h"
#include "ZelH264EncCabac.h"
#include "ZelH264EncCavlc.h"
#include "ZelH264EncLayer.h"
#include "ZelH264EncMbCoder.h"
#include "ZelH264MotionSearch.h"
#include "ZelH264MotionSearchTestSupport.h"
#include "ZelH264Nal.h"
#include "ZelH264ParameterSets.h"
#include "ZelH264SliceHeader.h"

// Appends the picture's top-left w x h samples as I420.
inline void ZelEncAppendI420(const ZelH264Picture *r, ZelUint32 w, ZelUint32 h, std::vector<unsigned char> *out)
{
    // Rows are copied one at a time because the plane's pitch may be wider than w; only the first
    // w samples of each row are kept.
    for (ZelUint32 y = 0; y < h; y++)
        out->insert(out->end(), r->y + (ZelIntPtr)y * r->lumaPitch, r->y + (ZelIntPtr)y * r->lumaPitch + w);
    // U goes out whole before V, each w / 2 by h / 2, so a 64x48 picture adds 3072 + 768 + 768
    // bytes.
    for (const ZelUint8 *plane : {r->u, r->v})
        for (ZelUint32 y = 0; y < h / 2; y++)
            out->insert(out->end(), plane + (ZelIntPtr)y * r->chromaPitch, plane + (ZelIntPtr)y * r->chromaPitch + w / 2);
}

// Read once by the constructor for the layer and parameter sets, and again by Code for each
// picture's coder and slice header.
struct ZelEncHarnessSettings
{
    bool cabac = false;
    ZelUint32 qp = 26;
    // Any nonzero value also raises the SPS to profile 100 and sets the PPS flag that both
    // macroblock writers read.
    ZelUint32 transform8x8Mode = 0;
    ZelUint32 intraCodingMode = 0;
    ZelUint32 intraSkipMode = 2;
    ZelUint32 nonSquareMode = 0;
    bool me4x4 = false;
    bool optC = true;
    ZelUint32 refreshEvery = 0;  // every n-th macroblock of P pictures refreshed (0: none)
    ZelUint32 references = 1;    // active references once that many pictures are coded (1 or 2)
};

// Check Ok() after construction and before the first Code, which does not test it. Each Code call
// adds one picture to the stream, the reconstruction and the records, so the accessors return
// everything coded so far.
class ZelEncPictureHarness
{
public:
    ZelEncPictureHarness(ZelAllocator *allocator, ZelUint32 width, ZelUint32 height, const ZelEncHarnessSettings &s)
        : settings_(s)
    {
        layer_.width = width;
        layer_.height = height;
        layer_.numRefFrames = s.references;
        layer_.lowest = 1;
        layer_.me.method = 1;
        layer_.me.accuracy = 2;
        layer_.me.rangeX = layer_.me.rangeY = 16;
        layer_.me.nonSquareMode = s.nonSquareMode;
        layer_.me.me4x4 = s.me4x4;
        layer_.me.optC = s.optC;
        // The chain stops at the first failure, and the context is built last, so ok_ also means
        // that work_ exists. The picture buffer needs one picture more than the references, since
        // a picture is reconstructed while all its references are still being read.
        ok_ = ZelH264EncLayerConstruct(&layer_, 256, allocator) != nullptr && ZelH264EncLayerCreateSource(&layer_) &&
              layer_.dpb->count >= s.references + 1 && ZelH264MbContextConstruct(&work_, allocator) != nullptr;
        if (!ok_)
            return;
        workBuilt_ = true;
        ZelH264MbRecordsInit(layer_.macroblocks, layer_.mbCount);
        ZelH264EncInitSourceOffsets(width, height, layer_.macroblocks, layer_.sourcePicture->lumaPitch,
                                    layer_.sourcePicture->chromaPitch);
        chromaNonZero_.reset(new ZelUint8[layer_.mbCount][8]());
        cabacStates_.resize(layer_.mbCount);
        // Pictures are numbered from 0 and use that number as their slice id, so -1 matches no
        // slice before the first one is coded.
        for (auto &state : cabacStates_)
            state.sliceId = -1;

        const bool t8 = s.transform8x8Mode != 0;
        // The 8x8 transform needs profile 100 whichever entropy coder is used; without it CABAC
        // takes 77 and CAVLC 66.
        ZelH264SpsInit(&sps_, t8 ? 100 : s.cabac ? 77 : 66, 0, s.cabac, width, height, layer_.widthInMbs,
                       layer_.heightInMbs, s.references, 30);
        ZelH264PpsInit(&pps_, 0, 0, s.cabac ? 1 : 0, s.qp, 0);
        pps_.transform_8x8_mode_flag = t8;
    }
    ~ZelEncPictureHarness()
    {
        // The layer is destructed even when construction failed, but the context only when it was
        // built.
        if (workBuilt_)
            ZelH264MbContextDestruct(&work_);
        ZelH264EncLayerDestruct(&layer_);
    }
    bool Ok() const { return ok_; }
    ZelH264EncLayer &Layer() { return layer_; }
    ZelH264EncMbCoder &Coder() { return coder_; }
    const std::vector<unsigned char> &Stream() const { return stream_; }
    const std::vector<unsigned char> &Reconstruction() const { return reconstruction_; }
    // Per coded picture, each macroblock's record as coded.
    const std::vector<std::vector<ZelH264MbRecord>> &Records() const { return records_; }
    // Called after each macroblock is coded, before it is written.
    std::function<void(ZelUint32 picture, ZelUint32 mbAddr, const ZelH264EncMbCoder &)> onMacroblock;

    // Codes one I420 picture of the layer's size; the first is an IDR
    // picture.
    void Code(const unsigned char *i420)
    {
        const ZelUint32 w = layer_.width, h = layer_.height;
        ZelH264Picture *source = layer_.sourcePicture;
        for (ZelUint32 y = 0; y < h; y++)
            std::memcpy(source->y + (ZelIntPtr)y * source->lumaPitch, i420 + (size_t)y * w, w);
        for (ZelUint32 y = 0; y < h / 2; y++)
        {
            // The input planes are packed without padding: U starts at w * h and V a quarter of
            // that later. For 64x48 these are bytes 3072 and 3840.
            std::memcpy(source->u + (ZelIntPtr)y * source->chromaPitch, i420 + (size_t)w * h + (size_t)y * (w / 2), w / 2);
            std::memcpy(source->v + (ZelIntPtr)y * source->chromaPitch,
                        i420 + (size_t)w * h * 5 / 4 + (size_t)y * (w / 2), w / 2);
        }
        const bool idr = pictures_ == 0;
        ZelH264Dpb *dpb = layer_.dpb;
        // Reference i is the picture coded i + 1 pictures before.
        const ZelUint32 slots = settings_.references + 1;
        // The first P pictures have fewer references than configured: with two, picture 0 uses
        // none, picture 1 one, and later ones two.
        const ZelUint32 active = idr ? 0 : pictures_ < settings_.references ? pictures_ : settings_.references;
        // The pictures rotate through the slots, so the one overwritten is always older than any
        // active reference. With two references there are three slots: picture 4 goes into slot 1,
        // and its list is slot 0 (picture 3), then slot 2 (picture 2).
        layer_.reconstruction = dpb->pictures[pictures_ % slots];
        for (ZelUint32 i = 0; i < active; i++)
            dpb->refList0[i] = dpb->pictures[(pictures_ + slots - 1 - i) % slots];
        dpb->refList0Size = active;

        // A fresh buffer for each picture, 64 KiB plus four bytes per luma sample; the overflow
        // check after the macroblocks tells whether it was enough.
        std::vector<unsigned char> buffer(64 * 1024 + (size_t)w * h * 4);
        ZelH264BitReader writer;
        ZelH264BitReaderConstruct(&writer, buffer.data(), (ZelUint32)buffer.size());
        if (idr)
        {
            ZelH264SpsWriteNal(&writer, &sps_, ZEL_TRUE);
            ZelH264PpsWriteNal(&writer, &pps_, ZEL_TRUE);
        }
        ZelH264SvcNalHeader nal = {};
        nal.nri = 3;
        nal.nalUnitType = idr ? 5 : 1;
        nal.idrFlag = idr;
        ZelH264SliceHeader header = {};
        ZelH264SliceHeaderSvcDefaults(&header, &nal, (ZelUint16)(pictures_ % 256), active);
        header.slice_type = idr ? ZEL_H264_SLICE_I : ZEL_H264_SLICE_P;
        header.sliceQp = (ZelUint8)settings_.qp;
        header.disable_deblocking_filter_idc = 1;
        ZelH264SliceLayer sliceLayer = {&nal, &sps_, &pps_};
        ZelH264SliceHeaderWrite(&writer, &sliceLayer, &header, ZEL_TRUE);

        // The coder is initialised again for every picture and the settings are put in afterwards,
        // so a change made through Coder() to a field assigned below does not last into the next
        // picture.
        ZelH264EncMbCoderInit(&coder_);
        coder_.layer = &layer_;
        coder_.me = &me_;
        coder_.work = &work_;
        coder_.fixedQp = settings_.qp;
        coder_.sliceType = header.slice_type;
        coder_.intraSkipMode = settings_.intraSkipMode;
        coder_.intraCodingMode = settings_.intraCodingMode;
        coder_.transform8x8Mode = settings_.transform8x8Mode;
        coder_.eliminate = settings_.optC;
        coder_.reconstruct = ZEL_TRUE;
        coder_.residual.inverse4x4 = work_.inverse4x4;
        // Runs after the reference list is filled and the reconstruction chosen; an IDR picture
        // has no references to search.
        if (!idr)
            ZelH264MeSliceSetup(&layer_, &me_);

        ZelH264EncCavlcSlice cavlc = {};
        cavlc.writer = &writer;
        cavlc.sliceType = header.slice_type;
        cavlc.transform8x8Mode = pps_.transform_8x8_mode_flag;
        // The count is unsigned, so an IDR picture's 0 must not be decremented.
        cavlc.numRefIdxL0ActiveMinus1 = active > 0 ? active - 1 : 0;
        cavlc.widthInMbs = layer_.widthInMbs;
        cavlc.qpPred = settings_.qp;
        cavlc.chromaNonZero = chromaNonZero_.get();
        auto cabac = std::make_unique<ZelH264EncCabacSlice>();
        std::memset(cabac.get(), 0, sizeof *cabac);
        if (settings_.cabac)
        {
            // CABAC slice data starts on a byte boundary, with one bits filling the gap after the
            // slice header.
            ZelH264BitWriterAlign(&writer, 8, ZEL_TRUE);
            cabac->writer = &writer;
            cabac->sliceType = header.slice_type;
            cabac->transform8x8Mode = pps_.transform_8x8_mode_flag;
            cabac->numRefIdxL0ActiveMinus1 = active > 0 ? active - 1 : 0;
            cabac->widthInMbs = layer_.widthInMbs;
            // The macroblock states outlive the picture, so each picture needs an id of its own to
            // tell its states from those left by the one before.
            cabac->sliceId = (ZelInt32)pictures_;
            cabac->mbs = cabacStates_.data();
            ZelH264EncStartSliceCabac(cabac.get(), settings_.qp, 0);
        }
        for (ZelUint32 a = 0; a < layer_.mbCount; a++)
        {
            layer_.macroblocks[a].sliceId = (ZelUint16)pictures_;
            // With refreshEvery 5, macroblocks 0, 5, 10 and so on are refreshed. The test for
            // nonzero also guards the modulo.
            const bool refresh = !idr && settings_.refreshEvery && a % settings_.refreshEvery == 0;
            ZelH264EncCodeBaseMb(&coder_, a, refresh);
            if (onMacroblock)
                onMacroblock(pictures_, a, coder_);
            // Only the low four availability bits are passed to the writers.
            const ZelUint32 availability = layer_.availability[a] & 0x0Fu;
            if (settings_.cabac)
            {
                ZelH264EncWriteMbCabac(cabac.get(), layer_.macroblocks, a, availability, &coder_.coefficients, nullptr);
                // The end-of-slice flag follows every macroblock and is 1 only after the last,
                // which ends the CABAC slice; the CAVLC slice is finished after the loop instead.
                ZelH264CabacEncodeTerminate(&cabac->engine, &writer, a + 1 == layer_.mbCount);
            }
            else
                ZelH264EncWriteMbCavlc(&cavlc, layer_.macroblocks, a, availability, &coder_.coefficients, nullptr,
                                       nullptr);
        }
        if (!settings_.cabac)
            ZelH264EncFinishSliceCavlc(&cavlc);
        // Must come before the byte count is taken, because emulation prevention inserts bytes and
        // lengthens the stream.
        ZelH264BitWriterPreventEmulation(&writer);
        EXPECT_FALSE(ZelH264BitWriterOverflowed(&writer));
        stream_.insert(stream_.end(), buffer.begin(), buffer.begin() + ZelH264BitWriterBytes(&writer));
        // Copied because the next picture codes into the same record array.
        records_.emplace_back(layer_.macroblocks, layer_.macroblocks + layer_.mbCount);

        // The reconstruction, cropped, and as the next picture's reference.
        ZelH264Picture *r = layer_.reconstruction;
        ZelEncAppendI420(r, w, h, &reconstruction_);
        // Must be done before the next Code call, which may search this picture as reference 0.
        zelme::FinishReference(r);
        // Advanced last: the slot, the frame number, the slice ids and the callback above all use
        // the number of the picture being coded.
        pictures_++;
    }

private:
    ZelEncHarnessSettings settings_;
    ZelH264EncLayer layer_{};
    ZelH264MbContext work_{};
    ZelH264MeContext me_{};
    ZelH264EncMbCoder coder_{};
    ZelH264Sps sps_{};
    ZelH264Pps pps_{};
    // workBuilt_ is set only after every construction step has succeeded, and the destructor
    // relies on it.
    bool ok_ = false, workBuilt_ = false;
    ZelUint32 pictures_ = 0;
    // One entry of eight per macroblock, zeroed at construction and handed to each picture's CAVLC
    // slice without being cleared in between.
    std::unique_ptr<ZelUint8[][8]> chromaNonZero_;
    std::vector<ZelH264EncCabacMbState> cabacStates_;
    std::vector<unsigned char> stream_, reconstruction_;
    std::vector<std::vector<ZelH264MbRecord>> records_;
};

#endif  // ZEL_H264_ENC_PICTURE_HARNESS_H
