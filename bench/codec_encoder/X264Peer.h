// libx264 coding a raw I420 clip (frames pictures of width x height) into
// one Annex B stream: the preset with zero latency, no B pictures, one IDR
// picture, 1200-byte slices, average rate kbps with the VBV at that rate.
#pragma once

#include <vector>

std::vector<unsigned char> EncodeX264(const std::vector<unsigned char> &clip, int width, int height, int frames,
                                      int fps, int kbps, int threads, const char *preset);
