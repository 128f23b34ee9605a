// The host's WAVE images as the sound threads read them, against images
// written by Python's wave module (which also gives the sample bytes each
// must yield), and the speaker volume's scale conversions.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AppLogicAudio.h"
#include "TestFiles.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes ReadFile(const std::string &path)
{
    return quorveltest::ReadFileBytes(path);
}

// Stores v least significant byte first, as RIFF sizes are laid out: 0x0203 becomes 03 02 00 00.
// It overwrites bytes and never grows the vector, so at + 4 must not exceed the size.
void PutWord(Bytes *b, size_t at, ZelUint32 v)
{
    for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// Builds a chunk as a 4-byte id, a 4-byte size and the body. The id needs at least four
// characters, which is why "fmt " carries its trailing space.
Bytes Chunk(const char *id, const Bytes &body)
{
    Bytes c(id, id + 4);
    // Makes room for the size field, since PutWord only writes into bytes that already exist.
    c.resize(8);
    PutWord(&c, 4, static_cast<ZelUint32>(body.size()));
    c.insert(c.end(), body.begin(), body.end());
    // RIFF chunks start on even offsets, so an odd body gets a pad byte that the size field leaves
    // out: "xyz" is stored with size 3 but takes 12 bytes in all.
    if (body.size() & 1) c.push_back(0);
    return c;
}

Bytes Riff(const std::vector<Bytes> &chunks)
{
    Bytes image = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const Bytes &c : chunks) image.insert(image.end(), c.begin(), c.end());
    // The RIFF size covers all that follows its own field, "WAVE" included, so it can only be
    // filled in once the chunks are appended.
    PutWord(&image, 4, static_cast<ZelUint32>(image.size() - 8));
    return image;
}

// The images Python's wave module writes, with the frames it reads back.
class WaveImages : public ::testing::Test
{
  protected:
    // Runs once for the suite, and the tests share the folder it fills. Each .raw file holds what
    // the wave module reads back from its own .wav, so the expected bytes don't depend on
    // ParseWaveImage.
    static void SetUpTestSuite()
    {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/logic-wave-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        // 16-bit samples are signed little-endian; 8-bit ones are unsigned around 128, here within
        // 96 to 159. The mono8 sound has an odd number of sample bytes, 3001.
        const std::string script =
            "import sys, wave, math\n"
            "d = sys.argv[1]\n"
            "def write(name, channels, width, rate, frames):\n"
            "    w = wave.open(d + '/' + name + '.wav', 'wb')\n"
            "    w.setnchannels(channels); w.setsampwidth(width); w.setframerate(rate)\n"
            "    data = bytearray()\n"
            "    for i in range(frames):\n"
            "        for c in range(channels):\n"
            "            v = int(8000 * math.sin(i / 7.0 + c))\n"
            "            data += (v.to_bytes(2, 'little', signed=True) if width == 2 else bytes([128 + v // 256]))\n"
            "    w.writeframes(bytes(data)); w.close()\n"
            "    r = wave.open(d + '/' + name + '.wav', 'rb')\n"
            "    open(d + '/' + name + '.raw', 'wb').write(r.readframes(r.getnframes())); r.close()\n"
            "write('mono16', 1, 2, 16000, 16000)\n"
            "write('stereo16', 2, 2, 16000, 3000)\n"
            "write('mono8', 1, 1, 8000, 3001)\n"
            "write('ring44', 1, 2, 44100, 4410)\n";
        const std::string scriptPath = folder_ + "/make.py";
        // The temporary stream is closed at the end of this statement, so the script is completely
        // written before Python starts.
        std::ofstream(scriptPath) << script;
        ASSERT_EQ(0, system((std::string(ZEL_PYTHON3) + " " + scriptPath + " " + folder_).c_str()));
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder_); }
    static Bytes Wav(const std::string &name) { return ReadFile(folder_ + "/" + name + ".wav"); }
    static Bytes Raw(const std::string &name) { return ReadFile(folder_ + "/" + name + ".raw"); }
    static Bytes Sound(const AppLogicSound &s) { return Bytes(s.data, s.data + s.size); }

    static std::string folder_;
};
std::string WaveImages::folder_;

TEST_F(WaveImages, ImagesOfTheWaveModuleGiveItsFramesAndFormat)
{
    struct Case
    {
        const char *name;
        ZelUint16 channels, bits;
    } cases[] = {{"mono16", 1, 16}, {"stereo16", 2, 16}, {"mono8", 1, 8}, {"ring44", 1, 16}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes image = Wav(c.name);
        // 44 bytes are the RIFF header (12), the format chunk (8 + 16) and the data chunk's header
        // (8); anything longer holds samples.
        ASSERT_GT(image.size(), 44u);
        AppLogicSound sound;
        ASSERT_EQ(APP_WAVE_OK, ParseWaveImage(image.data(), static_cast<ZelUint32>(image.size()), &sound));
        EXPECT_EQ(c.channels, sound.channels);
        EXPECT_EQ(c.bits, sound.bits);
        EXPECT_EQ(Raw(c.name), Sound(sound));
        // The parsed sound keeps pointers into the caller's image, so the image must outlive it.
        // Offset 20 is the format body, after the 12-byte RIFF header and the 8-byte chunk header.
        EXPECT_EQ(image.data(), sound.image);
        EXPECT_EQ(image.data() + 20, sound.format);
    }
}

// The chunks of the wave module's mono image taken apart: its "fmt " body
// and its frames.
TEST_F(WaveImages, ChunkOrderSizesAndLimits)
{
    const Bytes wav = Wav("mono16");
    const Bytes frames = Raw("mono16");
    const Bytes fmt(wav.begin() + 20, wav.begin() + 36);
    // Twelve bytes end before the block alignment and the bit depth; fourteen include the
    // alignment but still lack the bits.
    const Bytes fmt12(fmt.begin(), fmt.begin() + 12);
    const Bytes fmt14(fmt.begin(), fmt.begin() + 14);
    const Bytes odd = {'x', 'y', 'z'};
    const Bytes empty;

    Bytes bigRiff = wav;
    PutWord(&bigRiff, 4, static_cast<ZelUint32>(wav.size() * 10));
    // The size patched in is 4 for "WAVE" plus 24 for the format chunk, which ends the RIFF at
    // offset 36, just where the data chunk begins.
    Bytes shortRiff = Riff({Chunk("fmt ", fmt), Chunk("data", frames)});
    // The RIFF size ends before the data chunk's header.
    PutWord(&shortRiff, 4, 4 + 24);
    Bytes notRiff = wav;
    notRiff[0] = 'X';
    Bytes notWave = wav;
    notWave[11] = 'X';

    // The cut images differ by where the cut falls. With 100 bytes gone, the data chunk claims
    // 32000 bytes but 31900 remain, which is an error of its own. At length 40 only 4 of the 8
    // header bytes at offset 36 are left, so the search just ends without a sound. Eight bytes
    // still show "RIFF" but no "WAVE"; four are refused as not RIFF although the tag is there.
    struct Case
    {
        const char *name;
        Bytes image;
        ZelUint32 length;  // 0: the image's size
        ZelUint32 result;
        size_t soundBytes;
    } cases[] = {
        {"data before fmt", Riff({Chunk("data", frames), Chunk("fmt ", fmt)}), 0, APP_WAVE_OK, frames.size()},
        {"odd chunk padded", Riff({Chunk("LIST", odd), Chunk("fmt ", fmt), Chunk("data", frames)}), 0, APP_WAVE_OK,
         frames.size()},
        {"only the first fmt counts", Riff({Chunk("fmt ", fmt), Chunk("fmt ", fmt12), Chunk("data", frames)}), 0,
         APP_WAVE_OK, frames.size()},
        {"empty data then fmt then data", Riff({Chunk("data", empty), Chunk("fmt ", fmt), Chunk("data", frames)}), 0,
         APP_WAVE_OK, frames.size()},
        {"12-byte fmt", Riff({Chunk("fmt ", fmt12), Chunk("data", frames)}), 0, APP_WAVE_SHORT_FORMAT, 0},
        {"no data", Riff({Chunk("fmt ", fmt)}), 0, APP_WAVE_NO_SOUND, 0},
        {"no fmt", Riff({Chunk("data", frames)}), 0, APP_WAVE_NO_SOUND, 0},
        {"RIFF size past the image", bigRiff, 0, APP_WAVE_OK, frames.size()},
        {"RIFF size before the data", shortRiff, 0, APP_WAVE_NO_SOUND, 0},
        {"image cut inside the data", wav, static_cast<ZelUint32>(wav.size() - 100), APP_WAVE_CHUNK_PAST_END, 0},
        {"image cut inside a chunk header", wav, 40, APP_WAVE_NO_SOUND, 0},
        {"not RIFF", notRiff, 0, APP_WAVE_NOT_RIFF, 0},
        {"not WAVE", notWave, 0, APP_WAVE_NOT_WAVE, 0},
        {"eight bytes", wav, 8, APP_WAVE_NOT_WAVE, 0},
        {"four bytes", wav, 4, APP_WAVE_NOT_RIFF, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AppLogicSound sound;
        const ZelUint32 length = c.length != 0 ? c.length : static_cast<ZelUint32>(c.image.size());
        ASSERT_EQ(c.result, ParseWaveImage(c.image.data(), length, &sound));
        // For a refused image only the result code is checked, not the contents of sound.
        if (c.result != APP_WAVE_OK) continue;
        EXPECT_EQ(frames, Sound(sound));
        EXPECT_EQ(1u, sound.channels);
        EXPECT_EQ(16u, sound.bits);
    }
    AppLogicSound sound;
    EXPECT_EQ(APP_WAVE_NOT_RIFF, ParseWaveImage(nullptr, 100, &sound));
    // A 14-byte format holds the channels but not the bits: nothing a
    // player takes.
    const Bytes with14 = Riff({Chunk("fmt ", fmt14), Chunk("data", frames)});
    // APP_WAVE_OK alone doesn't mean the format is complete: the missing bit depth comes back as
    // 0, so callers have to check it too.
    ASSERT_EQ(APP_WAVE_OK, ParseWaveImage(with14.data(), static_cast<ZelUint32>(with14.size()), &sound));
    EXPECT_EQ(1u, sound.channels);
    EXPECT_EQ(0u, sound.bits);
}

TEST(LogicAudioVolume, ScaleAndPercent)
{
    // Ordinary speakers, and no speaker, map 0..65535 to 0..200 %. The percent is rounded to
    // nearest (164 gives 0.5005, so 1; 163 gives 0.497, so 0), while the way back truncates (1 %
    // is 327.675, so 327). Names with "Chat 50" reach 100 % at 43690 and gain 25 % over the last
    // third: 52428 is 0.4 of the way through it, so 110.
    struct Case
    {
        const char *speaker;
        ZelUint32 value, percent, back;
    } cases[] = {
        {nullptr, 65535, 200, 65535},        {"Speakers", 65535, 200, 65535}, {"Speakers", 26214, 80, 26214},
        {"Speakers", 0, 0, 0},               {"Speakers", 164, 1, 327},       {"Speakers", 163, 0, 0},
        {"Headset Chat 50 Out", 65535, 125, 65535}, {"Chat 50", 43690, 100, 43690},
        {"Chat 50", 52428, 110, 52428},      {"Speakers", 0x1FFFF, 200, 65535},
    };
    for (const Case &c : cases) {
        // Building a std::string from a null pointer is undefined, hence the substitute text.
        SCOPED_TRACE(std::string(c.speaker != nullptr ? c.speaker : "(none)") + " " + std::to_string(c.value));
        const ZelUint32 percent = SpeakerVolumeScaleToPercent(c.speaker, c.value);
        EXPECT_EQ(c.percent, percent);
        // Converts the percent just computed, not the table's, so this checks the round trip; back
        // differs from value where rounding lost precision.
        EXPECT_EQ(c.back, SpeakerVolumePercentToScale(c.speaker, percent));
    }
    // Percent values take their low 16 bits.
    EXPECT_EQ(SpeakerVolumePercentToScale("Speakers", 80), SpeakerVolumePercentToScale("Speakers", 0x10050));
}

}  // namespace
