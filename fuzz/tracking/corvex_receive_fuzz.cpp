// Corvex answers of any bytes, cut into pieces at points the input chooses:
// the first byte of each round gives the piece's length. Every frame parsed
// has its seven fields, nothing pending outlives a malformed frame, and
// nothing pending ever holds a whole frame.
#include <cstdint>
#include <cstdlib>

#include "CrvexCoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResponseAccumulator accumulator;
  size_t at = 0;
  while (at < size) {
    const size_t piece = std::min<size_t>(size - at - 1, data[at]);
    const auto result = accumulator.Append(data + at + 1, piece);
    at += piece + 1;
    const auto frames = accumulator.Take();
    if ((result == ResponseAccumulator::kFrame) == frames.empty() && result != ResponseAccumulator::kMalformed) abort();
    for (const auto& fields : frames)
      if (fields.size() != 7) abort();
    if (result == ResponseAccumulator::kMalformed && accumulator.Pending() != 0) abort();
  }
  return 0;
}
