// Speech for the audio tests, synthesised at test time: the target defines
// QUORVEL_ESPEAK_NG and QUORVEL_SOX as the programs' paths.
#ifndef ZEL_AUDIO_TEST_SPEECH_H
#define ZEL_AUDIO_TEST_SPEECH_H

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <stdlib.h>

#include "TestFiles.h"
#include "ZelTypes.h"

// Mono 16-bit speech of text in espeak-ng's voice (empty: its default),
// brought to rate by sox; empty when either program fails.
inline std::vector<ZelInt16> ZelAudioTestSpeech(const char *voice, const char *text, unsigned rate)
{
    char pattern[] = "/tmp/zelspeech.XXXXXX";
    const char *made = mkdtemp(pattern);
    if (made == nullptr)
        return {};
    std::string dir = made, wav = dir + "/speech.wav", raw = dir + "/speech.raw";
    std::string command = std::string(QUORVEL_ESPEAK_NG) + (voice[0] ? std::string(" -v ") + voice : "") + " -w '" +
                          wav + "' '" + text + "' 2>/dev/null && " + QUORVEL_SOX + " -D '" + wav +
                          "' -t raw -e signed-integer -b 16 -c 1 -r " + std::to_string(rate) + " '" + raw + "'";
    std::vector<ZelInt16> v;
    if (std::system(command.c_str()) == 0)
    {
        const std::string bytes = quorveltest::ReadFileText(raw);
        v.resize(bytes.size() / 2);
        std::memcpy(v.data(), bytes.data(), v.size() * 2);
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    return v;
}

#endif  // ZEL_AUDIO_TEST_SPEECH_H
