/*
 * Turns numeric error codes into English text by using the code as an array index. General codes
 * and SPS codes have separate tables and lookups, and both fall back to one shared text for a code
 * without an entry. The order of the entries is therefore the mapping itself. The returned strings
 * are static, so callers must not free them.
 */
#include "ZelH264Error.h"

// Returned in place of a null pointer, so a caller can print the result without a check.
static const char *const s_unknown = "Unknown error";

// Indexed by code; the gap at 60 is a null entry.
static const char *const s_names[] = {
    "Ok",
    "General invalid value",
    "General error",
    "Memory allocation error",
    "OutputBufferCallback memory allocation error",
    "Invalid codec",
    "Invalid spatial layer",
    "Invalid quality layer",
    "Invalid temporal layer",
    "Invalid spatial+quality layer",
    "SPS not assigned yet",
    "Data buffer size too small",
    "# of PPS data buffer is too small",
    "Invalid size",
    "Base and enhancement layer temporal modes do not match",
    "Missing a reference frame",
    "No more buffer available in the frame list for the reconstructed image",
    "Sequence parameter set changed",
    "No initial parameter",
    "Missing base layer",
    "Incomplete NAL unit",
    "Invalid NAL byte",
    "Unsupported NAL type",
    "Too many start code emulations",
    "Unsupported slice type",
    "Possible duplicate slice",
    "The slice header contains an invalid value",
    "Invalid Sequence Parameter Set ID",
    "Invalid Picture Parameter Set ID",
    "Unsupported Sequence Parameter Set",
    "Unsupported Picture Parameter Set",
    "Unsupported macroblock mode",
    "Unsupported prediction type",
    "Invalid bitstream",
    "Bitstream too large",
    "Invalid quantization parameter",
    "Illegal dependency",
    "Invalid temporal layering mode",
    "Unsupported rate control method",
    "Invalid search accuracy mode for motion estimation",
    "Invalid search range for motion estimation",
    "Invalid parameters for hierarchical motion estimation",
    "Unsupported spatial scalability type",
    "Cannot conceal",
    "Cannot conceal IDR",
    "No base image for single loop",
    "Invalid intra-refresh cycle",
    "Unsupported supplemental enhancement information",
    "SEI num too large",
    "Invalid bitstream for supplemental enhancement information",
    "Prefix NAL unit extension flag not supported",
    "Decoder is currently using all of its available threads; need to wait until a thread is available",
    "Unsupported resolution",
    "SPS can only change for IDR",
    "Decoder Error at Motion compensation; likely to be bitstream error",
    "Decoded image buffer is reset (possibly due to an error)",
    "No decoded image to output from the decoder",
    "Cannot conceal anymore",
    "Unsupported codec version",
    "Cannot conceal the enhancement layer of simulcast stream",
    nullptr,
    "Resolution in configuration does not match the input picture resolution",
};
// Ties the length to the last code: 62 entries, so that code must be 61. It catches a missing or
// extra line but not two swapped ones, so a new text has to go in at its code's position.
static_assert(sizeof s_names / sizeof s_names[0] == ZEL_H264_ERR_RESOLUTION_MISMATCH + 1, "one text per code");

// Numbered independently of the table above: code 1 is "Invalid SPS ID" here but "General invalid
// value" there, so a code must go to the matching lookup.
static const char *const s_spsNames[] = {
    "Ok",
    "Invalid SPS ID",
    "Unsupported chroma format",
    "Unsupported luma bit depth",
    "Unsupported chroma bit depth",
    "Transform bypass not supported",
    "Scaling matix not supported",
    "Maximum frame num is too large",
    "Field coding is not supported",
    "Unsupported profile",
    "Unsupported extended_spatial_scalability",
    "Unsupported additional_extension_2",
    "General error",
};
static_assert(sizeof s_spsNames / sizeof s_spsNames[0] == ZEL_H264_SPS_ERR_GENERAL + 1, "one text per code");

const char *ZelH264ErrorGetName(ZelUint32 code)
{
    // The range test comes first so that the entry is read only when it exists. Code 60 meets the
    // null entry and 62 is out of range, so both give the unknown text, while 61 gives the last
    // entry.
    if (code >= sizeof s_names / sizeof s_names[0] || s_names[code] == nullptr)
        return s_unknown;
    return s_names[code];
}

const char *ZelH264SpsErrorGetName(ZelUint32 code)
{
    // This table has no gaps, so the range test is enough; a null entry added here would be
    // returned as it is.
    if (code >= sizeof s_spsNames / sizeof s_spsNames[0])
        return s_unknown;
    return s_spsNames[code];
}
