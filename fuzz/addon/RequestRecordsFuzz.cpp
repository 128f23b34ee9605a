// Request records as the engine answers them, into the add-on's readers: the
// first byte picks the record (participants, statistics list, one
// participant's statistics, windows and desktops), the rest is the record as given and, a second
// time, zero-padded to the record's full size. Participant lists are diffed
// against the names the first list gave; statistics entries become bounded
// statistics lines.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Records.h"

namespace {

using namespace quorvel::videoaddon;

void Feed(uint8_t kind, const uint8_t* block, size_t size) {
  static std::map<uint32_t, std::string> known;
  std::string log;
  switch (kind % 4) {
    case 0: {
      const std::vector<Participant> list = ReadParticipants(block, size);
      const ParticipantDiff diff = DiffParticipants(known, list);
      for (const Participant& p : diff.entered) known[p.id] = p.name;
      for (const auto& [id, name] : diff.left) known.erase(id);
      break;
    }
    case 1: {
      (void)StatisticsListCount(block, size);
      for (const StatisticsEntry& e : ReadStatisticsList(block, size)) {
        AppendStatisticsLine(log, e.uri + CalleeId(e.name) + std::to_string(e.width), 4096);
      }
      break;
    }
    case 3: {
      std::set<std::string> ids;
      for (const Desktop& d : ReadDesktops(block, size)) ids.insert(d.primary ? "*" + d.id : d.id);
      break;
    }
    default: {
      const StatisticsEntry e = ReadStatisticsEntry(block, size, kStatisticsAtEntry);
      AppendStatisticsLine(log, e.uri + e.name, 64);
      (void)RecordByte(block, size, kStatisticsAtValid);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t kind = data[0];
  const uint8_t* block = data + 1;
  const size_t length = size - 1;
  Feed(kind, block, length);
  const size_t sizes[] = {kParticipantsSize, kStatisticsListSize, kStatisticsAtSize, kWindowsSize};
  const size_t full = sizes[kind % 4];
  std::vector<uint8_t> padded(full, 0);
  for (size_t i = 0; i < length && i < full; ++i) padded[i] = block[i];
  Feed(kind, padded.data(), padded.size());
  return 0;
}
