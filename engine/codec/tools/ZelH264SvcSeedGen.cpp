// zel_svc_seedgen DIR: writes the scalable fuzz target's seeds into DIR:
// libopenh264 streams of two spatial layers with three temporal levels and
// of three spatial layers, and the three-layer stream after a scalability
// information SEI unit listing DQ ids 0, 16 and 32.
#include <cstdio>
#include <string>
#include <vector>

#include "ZelAllocator.h"
#include "ZelH264EscapeTestSupport.h"
#include "ZelH264Nal.h"
#include "ZelH264Sei.h"
#include "ZelH264SvcStreamTestSupport.h"

namespace {

// Encodes two scalable H.264 streams, builds one SEI unit by hand and saves three seed files, the
// last of them the SEI unit followed by the three-layer stream. The stream and SEI builders report
// failure as an empty vector, so main tests all three results before it writes anything. The
// writes run in order and stop at the first failure, which leaves earlier files in place and makes
// the exit code 1.
bool Write(const std::string &path, const std::vector<unsigned char> &bytes)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The file is closed even after a short write, and the result of closing counts because
    // buffered bytes may be written out no earlier than here.
    return std::fclose(f) == 0 && ok;
}

std::vector<unsigned char> ScalabilitySeiUnit()
{
    ZelH264ScalabilityLayerSource layers[3] = {};
    for (int i = 0; i < 3; i++)
    {
        layers[i].dependencyId = (ZelUint8)i;
        // Each upper layer refers to the one below it: layer 1 gives 0 and layer 2 gives 16. Layer
        // 0 has nothing below it and keeps 0.
        layers[i].referenceDqId = (ZelUint8)(i ? 16 * (i - 1) : 0);
        // Sizes double per layer: 3x2, 6x4 and 12x8 macroblocks.
        layers[i].widthInMbs = (ZelUint16)(3 << i);
        layers[i].heightInMbs = (ZelUint16)(2 << i);
        layers[i].spsId = layers[i].ppsId = (ZelUint8)i;
    }
    std::vector<unsigned char> unit;
    ZelH264ScalabilityInfo info;
    if (!ZelH264ScalabilityInfoConstruct(&info, 8, ZelAllocatorGetDefault()))
        return unit;
    std::vector<unsigned char> payload(512);
    ZelH264BitReader w;
    ZelH264BitReaderConstruct(&w, payload.data(), (ZelUint32)payload.size());
    ZelUint32 bits = ZelH264ScalabilityInfoFill(&info, layers, 3, 30) ? ZelH264ScalabilityInfoWrite(&w, &info) : 0;
    ZelH264ScalabilityInfoClear(&info);
    if (bits == 0)
        return unit;
    // 24 is the SEI payload type for scalability information.
    std::vector<unsigned char> rbsp{24};
    rbsp.insert(rbsp.end(), payload.begin(), payload.begin() + bits / 8);
    // The stop bit followed by seven zero bits ends the RBSP on a byte boundary.
    rbsp.push_back(0x80);
    unit = {0, 0, 0, 1, 0x06};
    // Escaping covers the RBSP alone, because the zeros of the start code have to stay as they
    // are.
    zelh264test::AppendEscaped(&unit, rbsp);
    return unit;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: zel_svc_seedgen DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    zelh264test::SvcStreamOptions two;
    two.frames = 3;
    two.temporalLayers = 3;
    two.baseWidth = 32;
    two.baseHeight = 32;
    zelh264test::SvcStreamOptions three;
    three.frames = 2;
    three.spatialLayers = 3;
    three.baseWidth = 16;
    three.baseHeight = 16;
    std::vector<unsigned char> a = zelh264test::EncodeSvcWithOpenh264(two);
    std::vector<unsigned char> b = zelh264test::EncodeSvcWithOpenh264(three);
    std::vector<unsigned char> sei = ScalabilitySeiUnit();
    if (a.empty() || b.empty() || sei.empty())
        return 1;
    std::vector<unsigned char> c = sei;
    c.insert(c.end(), b.begin(), b.end());
    return Write(dir + "/openh264_two_layers_t3", a) && Write(dir + "/openh264_three_layers", b) &&
                   Write(dir + "/sei_then_three_layers", c)
               ? 0
               : 1;
}
