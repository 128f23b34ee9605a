// What the encoder benchmark's runs share: the outside tools, files, the
// quality of a decode against its clip, the Bjøntegaard delta rate and the
// timing of encoders against each other in interleaved passes.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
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
// --- Timing: every encoder of a row codes the same clip with the same
// settings, in turns, in one process and the same minutes.

// One encoder's passes: the stream of its untimed first pass, and the wall
// and processor milliseconds (every thread of the process) of each timed
// pass.
struct SidePasses
{
    Bytes stream;
    std::vector<double> wallMs, cpuMs;
};
// A side codes the whole clip once, encoder made and closed included, and
// gives its stream; empty when it failed.
using Side = std::function<Bytes()>;
// Every side codes the clip once untimed (code, tables and pages warm, and
// the stream kept for its quality), then in each of rounds rounds once more,
// timed alone, in turn: forward on even rounds and backward on odd ones
// (ABBA for two sides), so that no side always follows the same one. A
// side's figure is the median of its passes, which leaves out the passes a
// scheduler's delay or another process's burst happened to hit. A side
// that failed has its stream empty and no timed passes.
std::vector<SidePasses> CodeInterleaved(const std::vector<Side> &sides, int rounds);
// Timed passes per side, for every row; 3 unless the command line says
// --passes=N.
int Passes();
void SetPassesFromArguments(int argc, char **argv);
// A row of the table from one side's passes: its time the median of the
// timed passes (the row runs with manual time), fps the frames a second at
// that time, cpu_ms the median processor time of every thread, spread_pct
// the range of the passes against the median. False, and the row an error,
// when the side has no stream or no timed pass.
bool ReportPasses(benchmark::State &state, const SidePasses &side, int frames);
// The ratio line of ours against the peer, wall medians, and below it each
// side's median, smallest and largest pass and the processor-time ratio.
void PrintTimeRatio(const std::string &label, const SidePasses &ours, const SidePasses &peer);

ZelBool GiveSliceBuffer(std::deque<Bytes> &slices, ZelH264EncOutputBuffer *buffer, ZelUint32 *sizeLimit);
void KeepSliceLength(ZelUint32 thread, ZelH264EncOutputBuffer *buffer, void *userData);

}  // namespace codecbench
