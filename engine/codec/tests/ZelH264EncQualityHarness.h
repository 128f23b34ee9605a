// A test harness that codes two quality layers of one size through the
// layer coders: layer 0 is the AVC base (SPS 0, PPS 0, each slice after a
// prefix NAL unit), coded by the base macroblock coder; layer 1 is NAL
// type 20 with dependency_id 0 and quality_id 1 (subset SPS 1, PPS 1),
// coded by the enhancement macroblock coder over layer 0's records, so that
// its inter macroblocks refine layer 0's levels. An IDR access unit, then P
// access units each predicted from the one before, single slices at fixed
// QPs, deblocking off in both layers: a decoder's pictures equal the
// reconstructions kept here (I420, per layer).
#ifndef ZEL_H264_ENC_QUALITY_HARNESS_H
#define ZEL_H264_ENC_QUALITY_HARNESS_H

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "ZelH264BitWriter.h"
#include "ZelH264EncCabac.h"
#include "ZelH264EncCavlc.h"
#include "ZelH264EncLayer.h"
#include "ZelH264EncMbCoder.h"
#include "ZelH264EncPictureHarness.h"
#include "ZelH264EncQualityRefinement.h"
#include "ZelH264InterLayer.h"
#include "ZelH264MotionSearch.h"
#include "ZelH264MotionSearchTestSupport.h"
#include "ZelH264Nal.h"
#include "ZelH264ParameterSets.h"
#include "ZelH264SliceHeader.h"

// Codes I420 pictures one at a time into a two-layer Annex B stream and keeps what each layer
// reconstructed, so a test can compare a decoder with it. The settings are fixed at construction,
// where both layers, their parameter sets and one shared work context are built. Each call of Code
// then runs the lower layer, hands its modes and motion up, and runs the upper layer over the
// lower one's records. The picture counter ties the calls together: it picks IDR or P, the
// reference picture and the slice ids, so pictures must be passed in coding order.
struct ZelEncQualitySettings
{
    bool cabac = false;
    ZelUint32 qp0 = 36;  // layer 0
    ZelUint32 qp1 = 28;  // the refinement
    ZelUint32 transform8x8Mode = 0;
    bool optC = true;
    // The refinement's scan range: its slices carry only these positions
    // (the reconstruction still adds every level the coder chose).
    ZelUint32 scanIdxStart = 0, scanIdxEnd = 15;
};

// Check Ok() before the first Code(), and set onRefinement before the pictures it should see. The
// references returned by Stream() and Reconstruction() are to vectors that grow with each Code(),
// so iterators into them do not outlast the next call.
class ZelEncQualityHarness
{
public:
    ZelEncQualityHarness(ZelAllocator *allocator, ZelUint32 width, ZelUint32 height, const ZelEncQualitySettings &s)
        : settings_(s)
    {
        ZelH264EncLayer *layers[2] = {&lower_, &upper_};
        for (ZelH264EncLayer *layer : layers)
        {
            layer->width = width;
            layer->height = height;
            layer->numRefFrames = 1;
            layer->me.method = 1;
            layer->me.accuracy = 2;
            layer->me.rangeX = layer->me.rangeY = 16;
            layer->me.optC = s.optC;
        }
        lower_.lowest = 1;
        // The chain stops at the first failure, and its order matters: linking needs both layers
        // built, and the work context comes last, so reaching the end means that everything
        // exists.
        ok_ = ZelH264EncLayerConstruct(&lower_, 256, allocator) != nullptr &&
              ZelH264EncLayerConstruct(&upper_, 256, allocator) != nullptr && ZelH264EncLayerCreateSource(&lower_) &&
              ZelH264EncLayerCreateSource(&upper_) && ZelH264EncLayerLink(&lower_, &upper_) &&
              ZelH264MbContextConstruct(&work_, allocator) != nullptr;
        if (!ok_)
            return;
        // Set once the last step of the chain has succeeded, so the destructor leaves an unbuilt
        // context alone.
        workBuilt_ = true;
        upper_.nalHeader.qualityId = 1;
        for (ZelH264EncLayer *layer : layers)
        {
            // Source offsets depend on the pitches of the source pictures, so this has to follow
            // their creation.
            ZelH264MbRecordsInit(layer->macroblocks, layer->mbCount);
            ZelH264EncInitSourceOffsets(width, height, layer->macroblocks, layer->sourcePicture->lumaPitch,
                                        layer->sourcePicture->chromaPitch);
        }
        for (int l = 0; l < 2; l++)
        {
            // The trailing parentheses zero the counts. Both layers have the same size, so the
            // lower layer's macroblock count serves for both.
            chromaNonZero_[l].reset(new ZelUint8[lower_.mbCount][8]());
            cabacStates_[l].resize(lower_.mbCount);
        }
        const bool t8 = s.transform8x8Mode != 0;
        // The 8x8 transform needs High profile (100), CABAC without it needs Main (77), and the
        // rest fits Baseline (66). The transform is tested first, so CABAC together with 8x8 also
        // gives 100.
        ZelH264SpsInit(&sps_[0],
                       t8        ? 100
                       : s.cabac ? 77
                                 : 66,
                       0, s.cabac, width, height, lower_.widthInMbs, lower_.heightInMbs, 1, 30);
        ZelH264SpsInit(&sps_[1], 83, 1, s.cabac, width, height, lower_.widthInMbs, lower_.heightInMbs, 1, 30);
        for (ZelUint8 l = 0; l < 2; l++)
        {
            ZelH264PpsInit(&pps_[l], l, l, s.cabac ? 1 : 0, l == 0 ? s.qp0 : s.qp1, 0);
            pps_[l].transform_8x8_mode_flag = t8;
            // Without this flag the slice header has no disable_deblocking_filter_idc, and a
            // decoder would filter pictures that are kept here unfiltered.
            pps_[l].deblocking_filter_control_present_flag = 1;
        }
    }
    ~ZelEncQualityHarness()
    {
        if (workBuilt_)
            ZelH264MbContextDestruct(&work_);
        // Teardown runs against the order of building, so the linked upper layer goes before the
        // one below it.
        ZelH264EncLayerDestruct(&upper_);
        ZelH264EncLayerDestruct(&lower_);
    }
    bool Ok() const { return ok_; }
    const std::vector<unsigned char> &Stream() const { return stream_; }
    // Per layer, the reconstructed pictures one after another (I420).
    const std::vector<unsigned char> &Reconstruction(int layer) const { return reconstruction_[layer]; }
    ZelH264EncLayer &Layer(int layer) { return layer == 0 ? lower_ : upper_; }
    // Called after each macroblock of layer 1 is coded, before it is
    // written, with layer 0's record of the same macroblock as coded.
    std::function<void(ZelUint32 picture, ZelUint32 mbAddr, const ZelH264EncMbCoder &, const ZelH264MbRecord &lower,
                       const ZelH264MbRecord &upper)>
        onRefinement;

    // Codes one I420 access unit of the layers' size; the first is IDR.
    void Code(const unsigned char *i420)
    {
        const bool idr = pictures_ == 0;
        if (idr)
        {
            // Despite its type name this object writes: it fills the buffer, and its byte count
            // tells how much of the 4096 bytes to append. The parameter sets go out once, ahead of
            // the IDR picture that refers to them.
            ZelH264BitReader writer;
            std::vector<unsigned char> buffer(4096);
            ZelH264BitReaderConstruct(&writer, buffer.data(), (ZelUint32)buffer.size());
            ZelH264SpsWriteNal(&writer, &sps_[0], ZEL_TRUE);
            ZelH264SpsWriteNal(&writer, &sps_[1], ZEL_TRUE);
            ZelH264PpsWriteNal(&writer, &pps_[0], ZEL_TRUE);
            ZelH264PpsWriteNal(&writer, &pps_[1], ZEL_TRUE);
            stream_.insert(stream_.end(), buffer.begin(), buffer.begin() + ZelH264BitWriterBytes(&writer));
        }
        // Layer 0 must be complete before its records are inherited, and layer 1 then codes over
        // the inherited records. A failed inheritance returns early, with layer 1 uncoded and the
        // counter unchanged.
        CodeLayer(0, i420, idr);
        // Layer 1 starts from layer 0's modes and motion.
        ASSERT_EQ(ZelH264InheritMbByBase(ZEL_H264_INTER_LAYER_SAME_SIZE, lower_.macroblocks, upper_.macroblocks, 0,
                                         lower_.mbCount, lower_.widthInMbs),
                  ZEL_H264_OK);
        CodeLayer(1, i420, idr);
        // Counted after both layers, so that they agree on IDR or P, reference choice and slice
        // id.
        pictures_++;
    }

private:
    void CodeLayer(int l, const unsigned char *i420, bool idr)
    {
        ZelH264EncLayer &layer = l == 0 ? lower_ : upper_;
        const ZelUint32 w = layer.width, h = layer.height, qp = l == 0 ? settings_.qp0 : settings_.qp1;
        ZelH264Picture *source = layer.sourcePicture;
        // Rows are copied one by one because the input is packed while the source picture has its
        // own pitch. For 176x144, U starts at byte 25344 and V at 25344 * 5 / 4 = 31680.
        for (ZelUint32 y = 0; y < h; y++)
            std::memcpy(source->y + (ZelIntPtr)y * source->lumaPitch, i420 + (size_t)y * w, w);
        for (ZelUint32 y = 0; y < h / 2; y++)
        {
            std::memcpy(source->u + (ZelIntPtr)y * source->chromaPitch, i420 + (size_t)w * h + (size_t)y * (w / 2),
                        w / 2);
            std::memcpy(source->v + (ZelIntPtr)y * source->chromaPitch,
                        i420 + (size_t)w * h * 5 / 4 + (size_t)y * (w / 2), w / 2);
        }
        ZelH264Dpb *dpb = layer.dpb;
        // Two pictures swap roles: access unit 0 writes pictures[0], unit 1 writes pictures[1] and
        // predicts from pictures[0], unit 2 writes pictures[0] again. An IDR picture leaves the
        // list empty.
        layer.reconstruction = dpb->pictures[pictures_ % 2];
        dpb->refList0[0] = dpb->pictures[(pictures_ + 1) % 2];
        dpb->refList0Size = idr ? 0 : 1;

        // Room well above the raw picture size, for fine QPs: 176x144 gives 65536 + 101376 =
        // 166912 bytes. The overflow check after the slice guards this estimate.
        std::vector<unsigned char> buffer(64 * 1024 + (size_t)w * h * 4);
        ZelH264BitReader writer;
        ZelH264BitReaderConstruct(&writer, buffer.data(), (ZelUint32)buffer.size());
        ZelH264SvcNalHeader nal = {};
        nal.nri = 3;
        nal.idrFlag = idr;
        nal.outputFlag = 1;
        if (l == 0)
        {
            // The prefix copies the shared header before the slice's own type is set, so both
            // carry the same IDR flag and priority. Types 5 and 1 are the AVC slices for IDR and
            // non-IDR pictures.
            ZelH264SvcNalHeader prefix = nal;
            prefix.nalUnitType = 14;
            prefix.noInterLayerPredFlag = 1;
            ZelH264NalWritePrefix(&writer, &prefix, 0, ZEL_TRUE);
            nal.nalUnitType = idr ? 5 : 1;
        }
        else
        {
            nal.nalUnitType = 20;
            nal.qualityId = 1;
        }
        ZelH264SliceHeader header = {};
        ZelH264SliceHeaderSvcDefaults(&header, &nal, (ZelUint16)(pictures_ % 256), idr ? 0 : 1);
        header.slice_type =
            l == 0 ? (idr ? ZEL_H264_SLICE_I : ZEL_H264_SLICE_P) : (idr ? ZEL_H264_SLICE_I : ZEL_H264_SLICE_P);
        // The same QP goes into the header, the coder's fixed QP and the entropy coder's starting
        // QP. If they differed, the decoder would scale levels with another QP than the encoder
        // did.
        header.sliceQp = (ZelUint8)qp;
        header.disable_deblocking_filter_idc = 1;
        ZelH264SliceLayer sliceLayer = {&nal, &sps_[l], &pps_[l]};
        if (l == 0)
            ZelH264SliceHeaderWrite(&writer, &sliceLayer, &header, ZEL_TRUE);
        else
        {
            // Base mode per macroblock, motion predicted from layer 0,
            // residual prediction (the refinement) per macroblock.
            header.disable_inter_layer_deblocking_filter_idc = 1;
            // Each adaptive flag set to 1 puts the choice in the macroblock syntax; where it is 0,
            // the default flag below it decides for the whole slice.
            header.adaptive_base_mode_flag = 1;
            header.default_base_mode_flag = 0;
            header.adaptive_motion_prediction_flag = 0;
            header.default_motion_prediction_flag = 1;
            header.adaptive_residual_prediction_flag = 1;
            header.default_residual_prediction_flag = 0;
            header.scan_idx_start = (ZelUint8)settings_.scanIdxStart;
            header.scan_idx_end = (ZelUint8)settings_.scanIdxEnd;
            ZelH264SvcSliceHeaderWrite(&writer, &sliceLayer, &header, ZEL_TRUE);
        }
        const ZelUint32 sliceType = idr ? ZEL_H264_SLICE_I : ZEL_H264_SLICE_P;

        ZelH264EncMbCoder &coder = coder_[l];
        ZelH264EncMbCoderInit(&coder);
        coder.layer = &layer;
        coder.me = &me_[l];
        coder.work = &work_;
        coder.fixedQp = qp;
        coder.sliceType = sliceType;
        coder.intraSkipMode = 2;
        coder.intraCodingMode = ZEL_H264_INTRA_EXACT;
        coder.transform8x8Mode = settings_.transform8x8Mode;
        coder.eliminate = settings_.optC;
        coder.reconstruct = ZEL_TRUE;
        coder.residual.inverse4x4 = work_.inverse4x4;
        if (!idr)
            ZelH264MeSliceSetup(&layer, &me_[l]);

        // Filled in even for CABAC, because the scalable flags are copied from here into the CABAC
        // state below.
        ZelH264EncCavlcSlice cavlc = {};
        cavlc.writer = &writer;
        cavlc.sliceType = sliceType;
        cavlc.transform8x8Mode = pps_[l].transform_8x8_mode_flag;
        cavlc.widthInMbs = layer.widthInMbs;
        cavlc.qpPred = qp;
        cavlc.chromaNonZero = chromaNonZero_[l].get();
        auto cabac = std::make_unique<ZelH264EncCabacSlice>();
        std::memset(cabac.get(), 0, sizeof *cabac);
        // Picture numbers used as slice ids start at 0, so -1 matches no slice and states left
        // from the previous picture cannot pass for neighbours in this one.
        for (auto &state : cabacStates_[l])
            state.sliceId = -1;
        if (l == 1)
        {
            cavlc.scalable = ZEL_TRUE;
            // Taken from the header just written, so the macroblock syntax agrees with what the
            // decoder was told.
            cavlc.adaptiveBaseMode = header.adaptive_base_mode_flag;
            cavlc.defaultBaseMode = header.default_base_mode_flag;
            cavlc.adaptiveMotionPrediction = header.adaptive_motion_prediction_flag;
            cavlc.defaultMotionPrediction = header.default_motion_prediction_flag;
            cavlc.adaptiveResidualPrediction = header.adaptive_residual_prediction_flag;
            cavlc.defaultResidualPrediction = header.default_residual_prediction_flag;
            cavlc.scanIdxStart = header.scan_idx_start;
            cavlc.scanIdxEnd = header.scan_idx_end;
        }
        if (settings_.cabac)
        {
            // CABAC slice data must start on a byte boundary, and the standard fills the gap after
            // the header with one bits.
            ZelH264BitWriterAlign(&writer, 8, ZEL_TRUE);
            cabac->writer = &writer;
            cabac->sliceType = sliceType;
            cabac->transform8x8Mode = pps_[l].transform_8x8_mode_flag;
            cabac->widthInMbs = layer.widthInMbs;
            cabac->sliceId = (ZelInt32)pictures_;
            cabac->mbs = cabacStates_[l].data();
            if (l == 1)
            {
                cabac->scalable = ZEL_TRUE;
                cabac->adaptiveBaseMode = cavlc.adaptiveBaseMode;
                cabac->defaultBaseMode = cavlc.defaultBaseMode;
                cabac->adaptiveMotionPrediction = cavlc.adaptiveMotionPrediction;
                cabac->defaultMotionPrediction = cavlc.defaultMotionPrediction;
                cabac->adaptiveResidualPrediction = cavlc.adaptiveResidualPrediction;
                cabac->defaultResidualPrediction = cavlc.defaultResidualPrediction;
                cabac->scanIdxStart = cavlc.scanIdxStart;
                cabac->scanIdxEnd = cavlc.scanIdxEnd;
            }
            ZelH264EncStartSliceCabac(cabac.get(), qp, 0);
        }
        for (ZelUint32 a = 0; a < layer.mbCount; a++)
        {
            // A new id for each picture sets these records apart from those of the picture before.
            layer.macroblocks[a].sliceId = (ZelUint16)pictures_;
            if (l == 0)
            {
                ZelH264EncCodeBaseMb(&coder, a, ZEL_FALSE);
                // Must happen before the next macroblock, since the coder object is reused for
                // each one; layer 1 builds on what is kept.
                ZelH264EncKeepForUpperLayer(&layer, &coder, &layer.macroblocks[a]);
            }
            else
            {
                ZelH264EncCodeEnhMb(&coder, a, ZEL_FALSE);
                if (onRefinement)
                    onRefinement(pictures_, a, coder, lower_.macroblocks[a], upper_.macroblocks[a]);
            }
            const ZelUint32 availability = layer.availability[a] & 0x0Fu;
            if (settings_.cabac)
            {
                ZelH264EncWriteMbCabac(cabac.get(), layer.macroblocks, a, availability, &coder.coefficients, nullptr);
                // The terminate bin is 1 after the last macroblock alone: with 99 macroblocks, at
                // a = 98. It tells the decoder that the slice ends.
                ZelH264CabacEncodeTerminate(&cabac->engine, &writer, a + 1 == layer.mbCount);
            }
            else
                ZelH264EncWriteMbCavlc(&cavlc, layer.macroblocks, a, availability, &coder.coefficients, nullptr,
                                       nullptr);
        }
        if (settings_.cabac)
            ZelH264SliceDataTrailer(&writer, ZEL_TRUE);
        else
        {
            // The slice is finished before the emulation step, so that its closing bits are
            // covered as well.
            ZelH264EncFinishSliceCavlc(&cavlc);
            ZelH264BitWriterPreventEmulation(&writer);
        }
        // A non-fatal check: the test is marked failed, but the bytes are still appended and
        // coding goes on.
        EXPECT_FALSE(ZelH264BitWriterOverflowed(&writer));
        stream_.insert(stream_.end(), buffer.begin(), buffer.begin() + ZelH264BitWriterBytes(&writer));

        ZelH264Picture *r = layer.reconstruction;
        // Appended in coding order, so picture n of a layer starts at n * w * h * 3 / 2. The
        // finishing step comes last, on the complete picture, which the next access unit uses as
        // its reference.
        ZelEncAppendI420(r, w, h, &reconstruction_[l]);
        zelme::FinishReference(r);
    }

    ZelEncQualitySettings settings_;
    ZelH264EncLayer lower_{}, upper_{};
    // One context serves both layers' coders, which works because the layers are coded strictly
    // one after the other.
    ZelH264MbContext work_{};
    ZelH264MeContext me_[2]{};
    ZelH264EncMbCoder coder_[2]{};
    ZelH264Sps sps_[2]{};
    ZelH264Pps pps_[2]{};
    bool ok_ = false, workBuilt_ = false;
    ZelUint32 pictures_ = 0;
    std::unique_ptr<ZelUint8[][8]> chromaNonZero_[2];
    std::vector<ZelH264EncCabacMbState> cabacStates_[2];
    std::vector<unsigned char> stream_, reconstruction_[2];
};

#endif  // ZEL_H264_ENC_QUALITY_HARNESS_H
