// A layer's rate control driven frame by frame without the encoder: a small
// layer record carries the analysis costs (the picture activity), the
// temporal slot and the IDR flag; the driver stands in for the picture coder
// by giving every macroblock the frame QP and reporting the bits it is told,
// or bits that fall as the QP rises.
#ifndef ZEL_H264_RC_TEST_DRIVER_H
#define ZEL_H264_RC_TEST_DRIVER_H

#include <vector>

#include "ZelH264RateControlModel.h"

namespace zeltest {

struct RcDriver
{
    static constexpr ZelUint32 kMbs = 99;

    ZelH264RcState rc{};
    ZelH264EncLayer layer{};
    ZelRcGdView gd{};
    std::vector<ZelH264EncMbInfo> analysis = std::vector<ZelH264EncMbInfo>(kMbs);
    std::vector<ZelUint8> boundary = std::vector<ZelUint8>(kMbs);

    // temporalMode 1 codes slot 0 only; 2 and 4 use their rate cases.
    RcDriver(ZelUint32 temporalMode, ZelUint32 kbps)
    {
        layer.mbCount = kMbs;
        layer.analysis = analysis.data();
        layer.boundaryFlags = boundary.data();
        rc.method = 1;
        rc.temporalMode = temporalMode <= 1 ? 0 : temporalMode;
        rc.pFrameQp = rc.initialQp = 30;
        rc.minQp = 10;
        rc.maxQp = 51;
        rc.kbps = kbps;
        rc.configuredRatio[0] = rc.configuredRatio[1] = 0x99999;
        rc.configuredRatio[2] = 0x33333;
        rc.configuredRatio[3] = 0x19999;
        ZelRcConstruct(&rc, 0, 1);
        gd.rateCase = temporalMode;
        gd.highestTemporalLevel = 2;
        SetActivity(400);
    }

    void SetActivity(ZelInt64 perMb)
    {
        for (ZelH264EncMbInfo &info : analysis)
            info.zeroCost = info.temporalCost = (ZelUint32)perMb;
    }

    // As if the model had run long enough to trust the activity ratio, with
    // every slot at qp, on target and at the given activity.
    void Warm(ZelUint32 qp, ZelInt64 activity)
    {
        ZelRcComputeSlotTargets(&rc, &gd, 0);
        rc.framesCounted = 8;
        rc.codedFrame = 1;
        for (int i = 0; i < 4; i++)
        {
            rc.referenceQp[i] = qp;
            rc.previousBits[i] = rc.target[i];
            rc.previousActivity[i] = activity;
            rc.roundingRemainder[i] = 0;
        }
        rc.buffer = 0;
        SetActivity(activity);
    }

    // Codes one frame at the cycle position (slot from mode 4's 0, 3, 2, 3
    // or slot 0 alone); bits < 0 makes the bits follow the QP. Returns the
    // frame QP.
    ZelUint32 Code(ZelInt32 position, bool idr, ZelInt64 activity, ZelInt64 bits)
    {
        static const ZelUint8 kSlot4[4] = {0, 3, 2, 3};
        const ZelUint8 slot = rc.temporalMode >= 3 && !idr ? kSlot4[position & 3] : 0;
        layer.nalHeader.temporalId = slot;
        layer.nalHeader.idrFlag = idr;
        SetActivity(activity);
        ZelRCGetFrameQP(&rc, &layer, &gd, 0, position);
        rc.mbQpSum = 0;
        for (ZelUint32 i = 0; i < kMbs; i++)
            rc.mbQpSum += ZelRcMacroblockQp(&rc, &layer, i, &analysis[i]);
        if (bits < 0)
            bits = activity * kMbs * ZelRcQstep(20) / ZelRcQstep(rc.frameQp) * (idr ? 4 : 1);
        ZelRcUpdateAfterFrame(&rc, &layer, &gd, 0, position, bits, bits / 2, 0);
        return rc.frameQp;
    }
};

}  // namespace zeltest

#endif  // ZEL_H264_RC_TEST_DRIVER_H
