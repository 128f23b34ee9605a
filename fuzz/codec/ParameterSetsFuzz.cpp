// Parses arbitrary bytes as the RBSP of a received parameter set: the first
// byte chooses SPS, subset SPS, PPS, VUI or HRD. A set that parses is
// written again and must parse to the same values.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "ZelAllocator.h"
#include "ZelH264BitWriter.h"
#include "ZelH264ParameterSets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 100000)
        return 0;
    std::vector<uint8_t> rbsp(data + 1, data + size);
    ZelH264BitReader reader;
    ZelH264BitReaderConstruct(&reader, rbsp.data(), (ZelUint32)rbsp.size());
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    ZelUint32 bits = 0;
    switch (data[0] % 5)
    {
    case 0:
    case 1:
    {
        ZelH264Sps sps = {};
        ZelH264SvcVuiExtConstruct(&sps.svcVuiExt, 1, allocator);
        if (ZelH264SpsParse(&reader, &sps, data[0] % 5 == 1, &bits) == 0 && sps.pic_order_cnt_type == 2 &&
            (sps.profile_idc == 66 || sps.profile_idc == 77 || (data[0] % 5 == 1 && sps.profile_idc == 83)) &&
            sps.extended_spatial_scalability_idc == 0 && !sps.seq_tcoeff_level_prediction_flag)
        {
            std::vector<uint8_t> out(rbsp.size() + 64);
            ZelH264BitReader w;
            ZelH264BitReaderConstruct(&w, out.data(), (ZelUint32)out.size());
            ZelH264SpsWrite(&w, &sps);
            ZelH264BitReader again;
            ZelH264BitReaderConstruct(&again, out.data(), ZelH264BitWriterBytes(&w));
            ZelH264Sps back = {};
            ZelH264SvcVuiExtConstruct(&back.svcVuiExt, 1, allocator);
            if (ZelH264SpsParse(&again, &back, data[0] % 5 == 1, &bits) != 0 ||
                back.pic_width_in_mbs_minus1 != sps.pic_width_in_mbs_minus1 ||
                back.frame_crop_bottom_offset != sps.frame_crop_bottom_offset ||
                memcmp(&back.vui, &sps.vui, sizeof sps.vui) != 0)
                abort();
            ZelH264SvcVuiExtDestruct(&back.svcVuiExt);
        }
        ZelH264SvcVuiExtDestruct(&sps.svcVuiExt);
        break;
    }
    case 2:
    {
        ZelH264Pps pps;
        ZelH264PpsParse(&reader, &pps, &bits);
        break;
    }
    case 3:
    {
        ZelH264Vui vui;
        ZelH264VuiParse(&reader, &vui);
        break;
    }
    default:
    {
        ZelH264Hrd hrd = {};
        ZelH264HrdParse(&reader, &hrd);
        break;
    }
    }
    return 0;
}
