// The fuzz targets the replay program holds, by name (the table is generated
// at configure time from every quorvel_add_fuzz call).
#pragma once

#include <cstddef>
#include <cstdint>

struct ReplayTarget {
  const char* name;
  int (*run)(const uint8_t* data, size_t size);
};

extern const ReplayTarget kReplayTargets[];
extern const size_t kReplayTargetCount;
