// The engine records the conference features build and read: their byte
// layouts (offsets from the start of each block, 32-bit numbers
// little-endian, texts NUL-terminated inside their fields), and readers that
// take a block of any size and never read past it or past a field. The
// readers serve the driver and are fed arbitrary blocks by the fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quorvel::videoaddon {

// Room link (IN 1604: the first 604 bytes; IN 1606: all 644).
constexpr uint32_t kRoomLinkSize = 604;
constexpr uint32_t kRoomLinkExSize = 644;
constexpr uint32_t kRoomLinkPortal = 0, kRoomLinkPortalSize = 257;
constexpr uint32_t kRoomLinkRoomKey = 257, kRoomLinkRoomKeySize = 128;
constexpr uint32_t kRoomLinkDisplayName = 385, kRoomLinkDisplayNameSize = 128;
constexpr uint32_t kRoomLinkPin = 513, kRoomLinkPinSize = 17;
constexpr uint32_t kRoomLinkKind = 532;
constexpr uint32_t kRoomLinkJoinData = 536;
constexpr uint32_t kRoomLinkMutePrivacy = 600;
constexpr uint32_t kRoomLinkMuteMicrophone = 601;
constexpr uint32_t kRoomLinkMuteSpeaker = 602;
constexpr uint32_t kRoomLinkGuestData = 603, kRoomLinkGuestDataSize = 41;

// PREVIEW (IN 400): mode, then one flag byte.
constexpr uint32_t kPreviewSize = 8;
constexpr uint32_t kPreviewMode = 0, kPreviewFlag = 4;

// SHARE (IN 600): type (1 window, 2 desktop), window or desktop number,
// desktop identifier, window rectangle.
constexpr uint32_t kShareSize = 152;
constexpr uint32_t kShareType = 0, kShareHandle = 4;
constexpr uint32_t kShareDesktopId = 8, kShareDesktopIdSize = 128;

// Participants (request 101503).
constexpr uint32_t kParticipantsSize = 7712;
constexpr uint32_t kParticipantsName = 0, kParticipantsNameSize = 64;
constexpr uint32_t kParticipantsUri = 1536, kParticipantsUriSize = 257;
constexpr uint32_t kParticipantsCount = 7704;
constexpr uint32_t kParticipantsMax = 24;

// Statistics list (request 101613): count at 4, entries from 8.
constexpr uint32_t kStatisticsListSize = 55304;
constexpr uint32_t kStatisticsListCount = 4;
constexpr uint32_t kStatisticsListEntries = 8;
constexpr uint32_t kStatisticsListMax = 128;
// One entry: URI, display name, then eleven numbers.
constexpr uint32_t kStatisticsEntrySize = 432;
constexpr uint32_t kStatisticsEntryUri = 0, kStatisticsEntryUriSize = 257;
constexpr uint32_t kStatisticsEntryName = 257, kStatisticsEntryNameSize = 131;
constexpr uint32_t kStatisticsEntryValues = 388;

// One participant's statistics (request 101611): the index, the valid byte,
// then one statistics entry.
constexpr uint32_t kStatisticsAtSize = 440;
constexpr uint32_t kStatisticsAtIndex = 0, kStatisticsAtValid = 4, kStatisticsAtEntry = 8;

// Participant details (request 101614).
constexpr uint32_t kDetailsSize = 660;
constexpr uint32_t kDetailsIndex = 0;
constexpr uint32_t kDetailsUri = 4, kDetailsUriSize = 257;
constexpr uint32_t kDetailsName = 261, kDetailsNameSize = 128;
constexpr uint32_t kDetailsParticipantId = 389, kDetailsParticipantIdSize = 129;
constexpr uint32_t kDetailsEntityId = 518, kDetailsEntityIdSize = 138;
constexpr uint32_t kDetailsVideoBlocked = 656, kDetailsAudioBlocked = 657, kDetailsShareBlocked = 658;

// Current user (request 101500).
constexpr uint32_t kCurrentUserSize = 870;
constexpr uint32_t kUserId = 0, kUserIdSize = 128;
constexpr uint32_t kUserDisplay = 128, kUserDisplaySize = 128;
constexpr uint32_t kUserEntity = 256, kUserEntitySize = 129;
constexpr uint32_t kUserExtension = 385, kUserExtensionSize = 64;
constexpr uint32_t kUserEmail = 449, kUserEmailSize = 128;
constexpr uint32_t kUserRoomUrl = 577, kUserRoomUrlSize = 257;
constexpr uint32_t kUserHasPin = 834;
constexpr uint32_t kUserRoomPin = 835, kUserRoomPinSize = 17;
constexpr uint32_t kUserHasModeratorPin = 852;
constexpr uint32_t kUserModeratorPin = 853, kUserModeratorPinSize = 17;

// Windows and desktops (request 102200): the add-on reads the displays.
constexpr uint32_t kWindowsSize = 75228;
constexpr uint32_t kDisplayCount = 68356;
constexpr uint32_t kDisplayIds = 72472, kDisplayIdSize = 128;
constexpr uint32_t kDisplayFlags = 75032, kDisplayFlagsSize = 12, kDisplayPrimary = 8;
constexpr uint32_t kDisplayMax = 16;

// Sender statistics.
constexpr uint32_t kBandwidthSize = 64;  // request 101602
constexpr uint32_t kBandwidthAvailSend = 0, kBandwidthActSend = 16, kBandwidthAvailRecv = 32, kBandwidthActRecv = 48;
constexpr uint32_t kFrameRateSize = 12;  // request 101604: capture, encode, send
constexpr uint32_t kMediaInfoSize = 16;  // request 101605
constexpr uint32_t kMediaInfoNack = 8, kMediaInfoRtt = 12;

// Reading and writing fields. Reads outside the block give 0 or "".
int32_t RecordInt32(const uint8_t* block, size_t size, size_t offset);
uint8_t RecordByte(const uint8_t* block, size_t size, size_t offset);
std::string RecordText(const uint8_t* block, size_t size, size_t offset, size_t field);
void PutRecordInt32(uint8_t* block, size_t offset, int32_t value);
// Copies the text into a zeroed field, cut at a character boundary so that
// it keeps its NUL.
void PutRecordText(uint8_t* block, size_t offset, size_t field, const std::string& text);

struct Participant {
  std::string name;  // at most 63 bytes
  std::string uri;   // at most 256 bytes
  uint32_t id = 0;   // FNV-1a of the URI
};
// The participants of a 101503 answer (at most 24).
std::vector<Participant> ReadParticipants(const uint8_t* block, size_t size);

struct StatisticsEntry {
  std::string uri;
  std::string name;
  int32_t xPos = 0, yPos = 0, width = 0, height = 0;
  int32_t videoKbps = 0, audioKbps = 0, firs = 0, nacks = 0;
  int32_t frameRate = 0, decodedFrameRate = 0, displayedFrameRate = 0;
};
// One entry at `offset`.
StatisticsEntry ReadStatisticsEntry(const uint8_t* block, size_t size, size_t offset);
// The entries of a 101613 answer (at most 128).
std::vector<StatisticsEntry> ReadStatisticsList(const uint8_t* block, size_t size);
// The stated entry count of a 101613 answer.
uint32_t StatisticsListCount(const uint8_t* block, size_t size);

// What a new participant list changes against the known names: the new
// participants and the gone ones, each in increasing id order. A URI listed
// twice counts once; a known participant under a new name is no change.
struct ParticipantDiff {
  std::vector<Participant> entered;
  std::vector<std::pair<uint32_t, std::string>> left;  // id, stored name
};
ParticipantDiff DiffParticipants(const std::map<uint32_t, std::string>& known,
                                 const std::vector<Participant>& list);

struct Desktop {
  std::string id;
  bool primary = false;
};
// The displays of a 102200 answer (at most 16).
std::vector<Desktop> ReadDesktops(const uint8_t* block, size_t size);

// The part of a participant name before its first "_", or "" without one.
std::string CalleeId(const std::string& name);

// Appends a line to a statistics text (a line feed between lines), keeping
// at most `limit` bytes: the oldest lines give way to one marker line.
void AppendStatisticsLine(std::string& log, const std::string& line, size_t limit);
extern const char kStatisticsDroppedLine[];

}  // namespace quorvel::videoaddon
