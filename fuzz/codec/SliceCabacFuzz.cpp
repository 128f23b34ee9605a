// CABAC slices after a fixed SPS and PPS; see SliceFuzz.h.
#include "SliceFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static ZelH264DecParamSets *sets = slicefuzz::MakeSets(slicefuzz::kPpsCabac, sizeof slicefuzz::kPpsCabac);
    return slicefuzz::OneInput(sets, data, size);
}
