// The canonical PCM WAV file: a 44-byte RIFF/WAVE header (all numbers
// little-endian) followed by interleaved samples. One reader for every user
// of such files: the engine's audio file capturer decodes and checks the
// header here and logs each step in its own words, and the synthetic capture
// endpoints play a whole file as their source.
//
// The layout is fixed: whatever the format chunk's size says, the "data"
// tag is looked for at byte 36 and the samples start at byte 44. Only 16-bit
// integer PCM with 1 to 8 channels at 8,000 to 192,000 Hz and a block align
// of channels x 2 is taken. Stateless; any thread may call these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace media::wav {

inline constexpr uint32_t kHeaderSize = 44;

struct Header
{
    char riff[4] = {};
    uint32_t riffSize = 0;  // file size - 8
    char wave[4] = {};
    char fmt[4] = {};
    uint32_t fmtSize = 0;
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t byteRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    char data[4] = {};
    uint32_t dataSize = 0;
};

// The fields of the first kHeaderSize bytes, unchecked.
Header DecodeHeader(const uint8_t* bytes);

// The header checks in file order; the first that fails is reported.
enum class Check
{
    Ok,
    NoRiff,        // bytes 0..3 are not "RIFF"
    SizeMismatch,  // the file's real size is not the RIFF size + 8
    NoWave,        // bytes 8..11 are not "WAVE"
    NoFmt,         // bytes 12..15 are not "fmt "
    NotPcm,        // format tag is not 1
    Unsupported,   // channels, width, rate or block align out of what is taken
    NoData,        // bytes 36..39 are not "data"
};
Check CheckHeader(const Header& header, uint64_t fileSize);

// The header's individual checks, for a reader that reports each step.
bool RiffTagOk(const Header& header);
bool SizeOk(const Header& header, uint64_t fileSize);
bool WaveTagOk(const Header& header);
bool FmtTagOk(const Header& header);
bool IsPcm(const Header& header);
bool FormatSupported(const Header& header);
bool DataTagOk(const Header& header);

// A whole file read: its header and every 16-bit sample after it (a last
// incomplete sample is dropped). False with a reason when the file cannot
// be read or a check fails.
bool ReadFile(const std::string& path, Header* header, std::vector<int16_t>* samples, std::string* error);

}  // namespace media::wav
