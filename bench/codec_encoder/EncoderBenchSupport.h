// What the encoder benchmark's runs share: the outside tools, files, the
// quality of a decode against its clip and the Bjøntegaard delta rate.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <wels/codec_api.h>

#include "ZelH264Encoder.h"

namespace codecbench {

using Bytes = std::vector<unsigned char>;

// Runs a shell command; true when it exited with 0. output, when given,
// gets what it printed on both streams.
bool Run(const std::string &command, std::string *output = nullptr);
Bytes ReadAll(const std::string &path);
void WriteAll(const std::string &path, const Bytes &bytes);

// PSNR-Y and SSIM (Y) by ffmpeg of a decode against the raw I420 clip of
// width x height at reference, picture by picture (the decode's own timing
// is ignored). decoded is ffmpeg's input: its options and quoted path.
// Figures ffmpeg did not print are left as they were.
void MeasureQuality(const std::string &decoded, const std::string &reference, int width, int height, double *psnr,
                    double *ssim);

// A stream's size and its PSNR-Y.
struct RatePoint
{
    double bytes = 0, psnr = 0;
};
// A run's figures at each of the four rates, by the rate's index.
using RateFigures = std::function<RatePoint(int rate)>;

// Bjøntegaard delta rate of A against B in percent (negative: fewer bytes
// for the same PSNR-Y): log10 bytes fitted as a cubic of PSNR through the
// four points, integrated over the PSNR range both cover. False when there
// is no such range or no fit.
bool BdRatePercent(const RatePoint a[4], const RatePoint b[4], double *percent);
// "bd-rate <label> <figure> % (<nameA> against <nameB><note>)"; nothing
// when there is no figure.
void PrintBdRate(const std::string &label, const char *nameA, const RateFigures &a, const char *nameB,
                 const RateFigures &b, const std::string &note = "");

// libopenh264's encoder over the first frames pictures of an I420 clip of
// width x height, at fps, every layer's units in one Annex B stream; the
// parameters are its defaults as configure leaves them. Empty when the
// encoder refused them.
Bytes EncodeWithOpenh264(const Bytes &clip, int width, int height, int frames, int fps,
                         const std::function<void(SEncParamExt *)> &configure);

// The encoder's output callbacks over a list of slices: each slice gets a
// block of its own with room for 1200 bytes and a last macroblock that
// overshoots, and keeps the length the encoder wrote.
ZelBool GiveSliceBuffer(std::deque<Bytes> &slices, ZelH264EncOutputBuffer *buffer, ZelUint32 *sizeLimit);
void KeepSliceLength(ZelUint32 thread, ZelH264EncOutputBuffer *buffer, void *userData);

}  // namespace codecbench
