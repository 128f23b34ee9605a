// The encoder benchmark's rows of three dyadic spatial layers: ours against
// libopenh264's encoder on the same clips, rates and threads.
#pragma once

#include <string>
#include <vector>

struct EncoderBenchClips
{
    std::string dir;  // holds each clip as <name>.yuv
    const std::vector<unsigned char> *clips;
    const char *const *names;
    int count;
    int width, height, frames, fps;
};

// Registers the rows' benchmarks; the clips must outlive the run. False
// when the reference pictures of the base layer could not be made.
bool RegisterThreeLayerRows(const EncoderBenchClips &clips);
// The ratio and BD-rate lines of the rows, with their goals.
void PrintThreeLayerRows();
