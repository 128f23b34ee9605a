// The upload request: the header query that describes the device and the
// application, the 8-byte frame that opens every request and response, the
// HTTPS form of a batch (a gzip stream of the header block and one record per
// event id), and the response frame that both uploaders read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "KqLogItem.h"

// The records of one event id in a batch, decoded, in batch order.
struct UploadGroup {
  std::string eventId;
  std::vector<std::string> records;
};
// Ordered by the event id's bytes: "1009" < "19999" < "2001".
using UploadGroups = std::map<std::string, UploadGroup>;

// Taken while a group's records are appended or read.
std::mutex& UploadGroupLock();

// The groups of a batch: each record with both an event id and content,
// its content decoded, under its event id. The others join no group.
UploadGroups GroupUploadRecords(std::vector<LogItem> items);

// "&_ap_stat=…&_kqap_system=…&_kq_sample=…&_ap_counter=…&_ap_alarm=…", each
// the stored stamp of that table, "0" when none is stored.
std::string BuildConfigVersionQuery();

// "ak=…&av=…&avsys=…&c=…&d=…&sv=…[&dk=…]" from the context, "-" for an empty
// value, dk only while a debug key is set, followed by the version query.
// *debugKeySet (when given) tells whether dk is in it.
std::string BuildHeaderQuery(bool* debugKeySet = nullptr);

// The frame header's bytes: version, dataLen (24 bits, big-endian), type 1,
// the flag, two zero bytes.
void WriteFrameHeader(uint8_t* out, uint8_t version, uint32_t dataLen, uint8_t flag);
inline constexpr uint32_t kMaxFrameDataLen = 0xFFFFFF;

// An event id's integer as atoi reads it (blanks, sign, digits), held to
// the 32-bit range.
int32_t EventIdValue(const std::string& eventId);

// A whole gzip stream of the bytes (level 9, window bits 31, memory level 8);
// false on a zlib failure.
bool GzipBuffer(const uint8_t* bytes, size_t length, std::vector<uint8_t>* out);

enum class RequestBuild {
  kBuilt,     // *request holds the frame and the payload
  kNothing,   // no groups, no records, or a failed compression
  kTooLarge,  // the payload does not fit dataLen's 24 bits
};

// The HTTPS request of a batch: frame (version 1, flag 0x29, or 0x39 while
// a debug key is set) and the gzip stream of the header block and the
// records. A query longer than its 16-bit length yields nothing: a length
// is never written wrapped.
RequestBuild GzipCompress(const UploadGroups& groups, std::vector<uint8_t>* request);

// The fields of a response frame: allLength, version, dataLen, type, flag,
// errorCode (signed decimal) and recvData; empty for fewer than 12 bytes.
std::map<std::string, std::string> ParseUploadResponse(const uint8_t* bytes, size_t count);
