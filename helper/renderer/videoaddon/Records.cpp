#include "Records.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "StringHelpers.h"

namespace quorvel::videoaddon {

const char kStatisticsDroppedLine[] = "{\"dropped\": \"earlier lines\"}";

int32_t RecordInt32(const uint8_t* block, size_t size, size_t offset) {
  if (!block || offset > size || size - offset < 4) return 0;
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(block[offset + i]) << (8 * i);
  return static_cast<int32_t>(u);
}

uint8_t RecordByte(const uint8_t* block, size_t size, size_t offset) {
  return block && offset < size ? block[offset] : 0;
}

std::string RecordText(const uint8_t* block, size_t size, size_t offset, size_t field) {
  if (!block || offset >= size) return std::string();
  const size_t room = std::min(field, size - offset);
  const char* start = reinterpret_cast<const char*>(block + offset);
  return std::string(start, strnlen(start, room));
}

void PutRecordInt32(uint8_t* block, size_t offset, int32_t value) {
  const uint32_t u = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) block[offset + i] = static_cast<uint8_t>(u >> (8 * i));
}

void PutRecordText(uint8_t* block, size_t offset, size_t field, const std::string& text) {
  if (field == 0) return;
  size_t n = std::min(text.size(), field - 1);
  // Not inside a UTF-8 sequence.
  if (n < text.size()) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memset(block + offset, 0, field);
  std::memcpy(block + offset, text.data(), n);
}

std::vector<Participant> ReadParticipants(const uint8_t* block, size_t size) {
  std::vector<Participant> out;
  const uint32_t count = std::min(static_cast<uint32_t>(RecordInt32(block, size, kParticipantsCount)),
                                  kParticipantsMax);
  for (uint32_t i = 0; i < count; ++i) {
    Participant p;
    p.name = RecordText(block, size, kParticipantsName + kParticipantsNameSize * i, kParticipantsNameSize - 1);
    p.uri = RecordText(block, size, kParticipantsUri + kParticipantsUriSize * i, kParticipantsUriSize - 1);
    p.id = renderer::HashString(p.uri.c_str());
    out.push_back(std::move(p));
  }
  return out;
}

StatisticsEntry ReadStatisticsEntry(const uint8_t* block, size_t size, size_t offset) {
  StatisticsEntry e;
  e.uri = RecordText(block, size, offset + kStatisticsEntryUri, kStatisticsEntryUriSize);
  e.name = RecordText(block, size, offset + kStatisticsEntryName, kStatisticsEntryNameSize);
  int32_t* values[] = {&e.xPos,  &e.yPos,      &e.width,          &e.height,           &e.videoKbps, &e.audioKbps,
                       &e.firs,  &e.nacks,     &e.frameRate,      &e.decodedFrameRate, &e.displayedFrameRate};
  size_t at = offset + kStatisticsEntryValues;
  for (int32_t* v : values) {
    *v = RecordInt32(block, size, at);
    at += 4;
  }
  return e;
}

uint32_t StatisticsListCount(const uint8_t* block, size_t size) {
  return static_cast<uint32_t>(RecordInt32(block, size, kStatisticsListCount));
}

std::vector<StatisticsEntry> ReadStatisticsList(const uint8_t* block, size_t size) {
  std::vector<StatisticsEntry> out;
  const uint32_t count = std::min(StatisticsListCount(block, size), kStatisticsListMax);
  for (uint32_t i = 0; i < count; ++i) {
    out.push_back(ReadStatisticsEntry(block, size, kStatisticsListEntries + size_t{kStatisticsEntrySize} * i));
  }
  return out;
}

ParticipantDiff DiffParticipants(const std::map<uint32_t, std::string>& known,
                                 const std::vector<Participant>& list) {
  ParticipantDiff diff;
  std::map<uint32_t, std::string> leftOver = known;
  std::set<uint32_t> seen;
  for (const Participant& p : list) {
    if (!seen.insert(p.id).second) continue;
    auto it = leftOver.find(p.id);
    if (it == leftOver.end()) {
      diff.entered.push_back(p);
    } else {
      leftOver.erase(it);
    }
  }
  std::sort(diff.entered.begin(), diff.entered.end(),
            [](const Participant& a, const Participant& b) { return a.id < b.id; });
  for (const auto& [id, name] : leftOver) diff.left.emplace_back(id, name);
  return diff;
}

std::vector<Desktop> ReadDesktops(const uint8_t* block, size_t size) {
  std::vector<Desktop> out;
  const uint32_t count = std::min(static_cast<uint32_t>(RecordInt32(block, size, kDisplayCount)), kDisplayMax);
  for (uint32_t i = 0; i < count; ++i) {
    Desktop d;
    d.id = RecordText(block, size, kDisplayIds + size_t{kDisplayIdSize} * i, kDisplayIdSize);
    d.primary = RecordByte(block, size, kDisplayFlags + size_t{kDisplayFlagsSize} * i + kDisplayPrimary) != 0;
    out.push_back(std::move(d));
  }
  return out;
}

std::string CalleeId(const std::string& name) {
  const size_t cut = name.find('_');
  return cut == std::string::npos ? std::string() : name.substr(0, cut);
}

void AppendStatisticsLine(std::string& log, const std::string& line, size_t limit) {
  if (!log.empty()) log += '\n';
  log += line;
  if (log.size() <= limit) return;
  const std::string marker = std::string(kStatisticsDroppedLine) + "\n";
  // Keep the newest lines that fit behind the marker, from a line start.
  const size_t keep = limit > marker.size() ? limit - marker.size() : 0;
  size_t cut = log.size() - std::min(keep, log.size());
  if (cut > 0 && log[cut - 1] != '\n') {
    const size_t next = log.find('\n', cut);
    cut = next == std::string::npos ? log.size() : next + 1;
  }
  log = marker + log.substr(cut);
  if (log.back() == '\n') log.pop_back();
}

}  // namespace quorvel::videoaddon
