#include "UploadCoding.h"

#include <zlib.h>

#include <climits>
#include <cstring>

#include "KqLog.h"
#include "KqPersistentManager.h"
#include "KqRecord.h"
#include "KqSingleton.h"
#include "SdkContext.h"

namespace {

using Util::Log::DebugLog;

constexpr size_t kGzipStep = 16384;
constexpr uint8_t kHttpsFlag = 0x29;
constexpr uint8_t kHttpsDebugFlag = 0x39;

void AppendUint32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

std::string OrDash(const std::string& value) { return value.empty() ? std::string("-") : value; }

}  // namespace

std::mutex& UploadGroupLock() {
  static std::mutex lock;
  return lock;
}

UploadGroups GroupUploadRecords(std::vector<LogItem> items) {
  UploadGroups groups;
  for (LogItem& item : items) {
    if (item.eventId.empty() || item.content.empty()) continue;
    DecodeLogContent(item);
    UploadGroup& group = groups[item.eventId];
    std::lock_guard<std::mutex> guard(UploadGroupLock());
    if (group.eventId.empty()) group.eventId = item.eventId;
    group.records.push_back(std::move(item.content));
  }
  return groups;
}

std::string BuildHeaderQuery(bool* debugKeySet) {
  SdkContext* context = SdkContext::Instance();
  std::string query;
  {
    auto guard = context->Lock();
    query = "ak=" + OrDash(context->appKey) + "&av=" + OrDash(context->appVersion) +
            "&avsys=" + OrDash(context->appSysVersion) + "&c=" + OrDash(context->channel) +
            "&d=" + OrDash(context->device.deviceId) + "&sv=" + OrDash(context->sdkVersion);
    if (!context->debugKey.empty()) query += "&dk=" + context->debugKey;
    if (debugKeySet) *debugKeySet = !context->debugKey.empty();
  }
  query += BuildConfigVersionQuery();
  DebugLog()->Log(1, "header: %s\n", query.c_str());
  return query;
}

void WriteFrameHeader(uint8_t* out, uint8_t version, uint32_t dataLen, uint8_t flag) {
  out[0] = version;
  out[1] = uint8_t(dataLen >> 16);
  out[2] = uint8_t(dataLen >> 8);
  out[3] = uint8_t(dataLen);
  out[4] = 1;
  out[5] = flag;
  out[6] = 0;
  out[7] = 0;
}

int32_t EventIdValue(const std::string& eventId) {
  size_t i = 0;
  while (i < eventId.size() && (eventId[i] == ' ' || (eventId[i] >= '\t' && eventId[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < eventId.size() && (eventId[i] == '+' || eventId[i] == '-')) negative = eventId[i++] == '-';
  int64_t value = 0;
  for (; i < eventId.size() && eventId[i] >= '0' && eventId[i] <= '9'; ++i) {
    value = value * 10 + (eventId[i] - '0');
    if (value > int64_t(INT32_MAX) + 1) value = int64_t(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  return int32_t(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, value)));
}

bool GzipBuffer(const uint8_t* bytes, size_t length, std::vector<uint8_t>* out) {
  out->clear();
  if (length > UINT_MAX) return false;
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  stream.next_in = const_cast<Bytef*>(bytes);
  stream.avail_in = uInt(length);
  int result = Z_OK;
  do {
    const size_t used = out->size();
    out->resize(used + kGzipStep);
    stream.next_out = out->data() + used;
    stream.avail_out = uInt(kGzipStep);
    result = deflate(&stream, Z_FINISH);
    out->resize(used + kGzipStep - stream.avail_out);
    if (result == Z_STREAM_ERROR) break;
  } while (stream.avail_out == 0);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) {
    out->clear();
    return false;
  }
  return true;
}

RequestBuild GzipCompress(const UploadGroups& groups, std::vector<uint8_t>* request) {
  request->clear();
  if (groups.empty()) return RequestBuild::kNothing;
  std::vector<std::pair<int32_t, std::string>> joined;
  {
    std::lock_guard<std::mutex> guard(UploadGroupLock());
    for (const auto& [eventId, group] : groups) {
      std::string text;
      for (size_t i = 0; i < group.records.size(); ++i) {
        if (i > 0) text.push_back('\x01');
        text += group.records[i];
      }
      joined.emplace_back(EventIdValue(eventId), std::move(text));
    }
  }
  if (joined.empty()) return RequestBuild::kNothing;
  bool debugKey = false;
  const std::string query = BuildHeaderQuery(&debugKey);
  if (query.size() > 0xFFFF) {
    DebugLog()->Log(1, "header too long: %zu\n", query.size());
    return RequestBuild::kNothing;
  }
  std::vector<uint8_t> plain;
  plain.push_back(uint8_t(query.size() >> 8));
  plain.push_back(uint8_t(query.size()));
  plain.insert(plain.end(), query.begin(), query.end());
  for (const auto& [eventId, text] : joined) {
    if (text.size() > UINT32_MAX) return RequestBuild::kTooLarge;
    AppendUint32(plain, uint32_t(eventId));
    AppendUint32(plain, uint32_t(text.size()));
    plain.insert(plain.end(), text.begin(), text.end());
  }
  DebugLog()->Log(1, "gzip before: %d\n", int(std::min<size_t>(plain.size(), INT_MAX)));
  std::vector<uint8_t> payload;
  if (!GzipBuffer(plain.data(), plain.size(), &payload)) return RequestBuild::kNothing;
  DebugLog()->Log(1, "gzip end: %d\n", int(std::min<size_t>(payload.size(), INT_MAX)));
  if (payload.size() > kMaxFrameDataLen) return RequestBuild::kTooLarge;
  request->resize(8);
  WriteFrameHeader(request->data(), 1, uint32_t(payload.size()), debugKey ? kHttpsDebugFlag : kHttpsFlag);
  request->insert(request->end(), payload.begin(), payload.end());
  return RequestBuild::kBuilt;
}

std::string BuildConfigVersionQuery() {
  std::string query;
  for (const char* table : {"ap_stat", "kqap_system", "kq_sample", "ap_counter", "ap_alarm"}) {
    const std::string stamp = KqPersistentManager::getUserDefault(table);
    query += std::string("&_") + table + "=" + (stamp.empty() ? std::string("0") : stamp);
  }
  return query;
}

std::map<std::string, std::string> ParseUploadResponse(const uint8_t* bytes, size_t count) {
  std::map<std::string, std::string> fields;
  if (!bytes || count < 12) return fields;
  const uint32_t dataLen = uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
  const int32_t errorCode =
      int32_t(uint32_t(bytes[8]) << 24 | uint32_t(bytes[9]) << 16 | uint32_t(bytes[10]) << 8 | bytes[11]);
  fields["allLength"] = std::to_string(count);
  fields["version"] = std::to_string(bytes[0]);
  fields["dataLen"] = std::to_string(dataLen);
  fields["type"] = std::to_string(bytes[4]);
  fields["flag"] = std::to_string(bytes[5]);
  fields["errorCode"] = std::to_string(errorCode);
  if (dataLen > 4 && count > 12) {
    const char* data = reinterpret_cast<const char*>(bytes + 12);
    const void* zero = std::memchr(data, 0, count - 12);
    fields["recvData"].assign(data, zero ? static_cast<const char*>(zero) - data : count - 12);
  } else {
    fields["recvData"] = "addtional data is nil";
  }
  return fields;
}
