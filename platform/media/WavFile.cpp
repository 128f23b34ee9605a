// The canonical PCM WAV header and whole-file reads.
#include "media/WavFile.h"

#include <cstdio>
#include <cstring>

namespace media::wav {

namespace {

uint16_t Le16(const uint8_t* p)
{
    // The first byte is the low one: 0x44 then 0xAC gives 0xAC44, 44100.
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t Le32(const uint8_t* p)
{
    // Each byte is widened before its shift, because a top byte of 0x80 or more shifted by 24 as a
    // signed int would reach the sign bit.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

bool TagIs(const char (&tag)[4], const char* text)
{
    // The tags carry no terminating zero, so exactly four bytes are compared; text must have at
    // least four.
    return std::memcmp(tag, text, 4) == 0;
}

}  // namespace

// Reads offsets 0 to 43 without a length check, so the caller must have that many bytes.
Header DecodeHeader(const uint8_t* bytes)
{
    Header h;
    std::memcpy(h.riff, bytes, 4);
    h.riffSize = Le32(bytes + 4);
    std::memcpy(h.wave, bytes + 8, 4);
    std::memcpy(h.fmt, bytes + 12, 4);
    h.fmtSize = Le32(bytes + 16);
    h.formatTag = Le16(bytes + 20);
    h.channels = Le16(bytes + 22);
    h.sampleRate = Le32(bytes + 24);
    h.byteRate = Le32(bytes + 28);
    h.blockAlign = Le16(bytes + 32);
    h.bitsPerSample = Le16(bytes + 34);
    std::memcpy(h.data, bytes + 36, 4);
    h.dataSize = Le32(bytes + 40);
    return h;
}

bool RiffTagOk(const Header& header)
{
    return TagIs(header.riff, "RIFF");
}

bool SizeOk(const Header& header, uint64_t fileSize)
{
    // riffSize leaves out the tag and itself, 8 bytes: 236 matches a 244-byte file. The sum is
    // 64-bit so that a size near 4 GiB cannot wrap.
    return fileSize == uint64_t(header.riffSize) + 8;
}

bool WaveTagOk(const Header& header)
{
    return TagIs(header.wave, "WAVE");
}

bool FmtTagOk(const Header& header)
{
    return TagIs(header.fmt, "fmt ");
}

bool IsPcm(const Header& header)
{
    return header.formatTag == 1;
}

bool FormatSupported(const Header& header)
{
    return header.channels >= 1 && header.channels <= 8 && header.bitsPerSample == 16 &&
           header.sampleRate >= 8000 && header.sampleRate <= 192000 && header.blockAlign == header.channels * 2u;
}

bool DataTagOk(const Header& header)
{
    return TagIs(header.data, "data");
}

// The first failed test decides the result, and ReadFile puts its number in the error text.
Check CheckHeader(const Header& header, uint64_t fileSize)
{
    if (!RiffTagOk(header))
        return Check::NoRiff;
    if (!SizeOk(header, fileSize))
        return Check::SizeMismatch;
    if (!WaveTagOk(header))
        return Check::NoWave;
    if (!FmtTagOk(header))
        return Check::NoFmt;
    if (!IsPcm(header))
        return Check::NotPcm;
    if (!FormatSupported(header))
        return Check::Unsupported;
    if (!DataTagOk(header))
        return Check::NoData;
    return Check::Ok;
}

// A file that fails CheckHeader still leaves its decoded fields in header; samples changes only on
// success.
bool ReadFile(const std::string& path, Header* header, std::vector<int16_t>* samples, std::string* error)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
    {
        *error = "cannot open " + path;
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    // fread returns 0 at the end of the file and on an error alike; only ferror, asked before the
    // close, tells them apart.
    bool readError = std::ferror(file) != 0;
    std::fclose(file);
    if (readError || bytes.size() < kHeaderSize)
    {
        *error = "cannot read a WAV header from " + path;
        return false;
    }
    *header = DecodeHeader(bytes.data());
    Check check = CheckHeader(*header, bytes.size());
    if (check != Check::Ok)
    {
        *error = "not a 16-bit PCM WAV file the reader takes: " + path + " (check " +
                 std::to_string(int(check)) + ")";
        return false;
    }
    // Counts single values across all channels; an odd last byte is dropped, so 7 bytes give 3.
    size_t count = (bytes.size() - kHeaderSize) / 2;
    samples->resize(count);
    for (size_t i = 0; i < count; ++i)
        (*samples)[i] = int16_t(Le16(bytes.data() + kHeaderSize + 2 * i));
    return true;
}

}  // namespace media::wav
