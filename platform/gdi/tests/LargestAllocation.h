// The largest single block the program asks operator new for while a probe
// is open: how a test sees that a decoder sized a bitmap before its file
// showed it could fill one.
#pragma once

#include <cstddef>

namespace gdi::testing {

class LargestAllocation {
 public:
  LargestAllocation();
  ~LargestAllocation();
  LargestAllocation(const LargestAllocation&) = delete;
  LargestAllocation& operator=(const LargestAllocation&) = delete;
  // The largest block asked for since the probe opened.
  size_t Bytes() const;
};

}  // namespace gdi::testing
