#include "CrvexCoding.h"

#include <climits>

#include "KqLog.h"
#include "KqSingleton.h"

namespace {

using Util::Log::DebugLog;

constexpr size_t kDeflateStep = 16384;
constexpr uint8_t kCrvexFlag = 0x2A;
constexpr uint8_t kCrvexDebugFlag = 0x3A;

const uint8_t kDictionaryBytes[] = {
#include "CrvexDictionary.inc"
};

uint32_t FrameDataLen(const uint8_t* frame) {
  return uint32_t(frame[1]) << 16 | uint32_t(frame[2]) << 8 | frame[3];
}

// The record's text split at every "||", empty pieces kept.
void AppendRecordPieces(std::vector<uint8_t>& out, const std::string& text, CrvexHeaderCoder& coder) {
  const std::string_view record = text;
  size_t start = 0;
  for (;;) {
    const size_t bar = record.find("||", start);
    const std::string_view piece = record.substr(start, bar == std::string_view::npos ? bar : bar - start);
    EncodeHeaderField(out, piece, coder.LookupField(piece));
    if (bar == std::string_view::npos) break;
    start = bar + 2;
  }
  out.push_back(0);
}

}  // namespace

const std::vector<uint8_t>& CrvexPresetDictionary() {
  static const std::vector<uint8_t> dictionary(std::begin(kDictionaryBytes), std::end(kDictionaryBytes));
  return dictionary;
}

ResponseAccumulator::Result ResponseAccumulator::Append(const uint8_t* bytes, size_t count) {
  if (bytes && count) pending_.insert(pending_.end(), bytes, bytes + count);
  bool parsedOne = false;
  while (pending_.size() >= 8) {
    const uint32_t dataLen = FrameDataLen(pending_.data());
    if (dataLen < 4) {
      DebugLog()->Log(1, "crvex response dataLen %u\n", dataLen);
      pending_.clear();
      return kMalformed;
    }
    const size_t frame = size_t(dataLen) + 8;
    if (pending_.size() < frame) break;
    parsed_.push_back(ParseUploadResponse(pending_.data(), frame));
    pending_.erase(pending_.begin(), pending_.begin() + ptrdiff_t(frame));
    parsedOne = true;
  }
  return parsedOne ? kFrame : kMore;
}

std::vector<UploadFields> ResponseAccumulator::Take() {
  std::vector<UploadFields> taken;
  taken.swap(parsed_);
  return taken;
}

CrvexSession::~CrvexSession() { EndStream(); }

void CrvexSession::EndStream() {
  std::lock_guard<std::mutex> guard(streamLock_);
  if (ready_) deflateEnd(&stream_);
  stream_ = z_stream{};
  ready_ = false;
}

bool CrvexSession::Compress(const uint8_t* content, size_t length, std::vector<uint8_t>* out) {
  out->clear();
  if (!content || length == 0 || length > UINT_MAX) return false;
  std::lock_guard<std::mutex> guard(streamLock_);
  if (!ready_) {
    stream_ = z_stream{};
    if (deflateInit2(&stream_, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    const std::vector<uint8_t>& dictionary = CrvexPresetDictionary();
    if (deflateSetDictionary(&stream_, dictionary.data(), uInt(dictionary.size())) != Z_OK) {
      deflateEnd(&stream_);
      return false;
    }
    ready_ = true;
  }
  stream_.next_in = const_cast<Bytef*>(content);
  stream_.avail_in = uInt(length);
  int result = Z_OK;
  do {
    const size_t used = out->size();
    out->resize(used + kDeflateStep);
    stream_.next_out = out->data() + used;
    stream_.avail_out = uInt(kDeflateStep);
    result = deflate(&stream_, Z_SYNC_FLUSH);
    out->resize(used + kDeflateStep - stream_.avail_out);
  } while (result == Z_OK && stream_.avail_out == 0);
  if (result != Z_OK || stream_.avail_in != 0) {
    // A stream that failed part-way cannot be continued in step with the
    // peer's; the next request starts a new one.
    DebugLog()->Log(1, "crvex deflate: %d\n", result);
    deflateEnd(&stream_);
    stream_ = z_stream{};
    ready_ = false;
    out->clear();
    return false;
  }
  return true;
}

bool BuildCrvexContent(const UploadGroups& groups, const std::string& query, CrvexHeaderCoder& coder,
                       std::vector<uint8_t>* content) {
  content->clear();
  std::vector<std::pair<int32_t, std::vector<std::string>>> lists;
  {
    std::lock_guard<std::mutex> guard(UploadGroupLock());
    for (const auto& [eventId, group] : groups) lists.emplace_back(EventIdValue(eventId), group.records);
  }
  if (lists.empty()) return false;
  *content = EncodeHeaderQuery(query, coder);
  std::vector<uint8_t> payload;
  for (const auto& [eventId, records] : lists) {
    payload.clear();
    for (const std::string& record : records) AppendRecordPieces(payload, record, coder);
    if (payload.size() > UINT32_MAX) return false;
    if (eventId >= 0) AppendPrefixInt(*content, 0, uint32_t(eventId), 8);
    AppendPrefixInt(*content, 0, uint32_t(payload.size()), 8);
    content->insert(content->end(), payload.begin(), payload.end());
  }
  return true;
}

RequestBuild CrvexCompress(const UploadGroups& groups, CrvexSession& session, std::vector<uint8_t>* request) {
  request->clear();
  if (groups.empty()) return RequestBuild::kNothing;
  bool debugKey = false;
  const std::string query = BuildHeaderQuery(&debugKey);
  std::vector<uint8_t> content;
  if (!BuildCrvexContent(groups, query, session.Coder(), &content)) return RequestBuild::kNothing;
  DebugLog()->Log(1, "crvex gzip before: %d\n", int(std::min<size_t>(content.size(), INT_MAX)));
  std::vector<uint8_t> payload;
  if (!session.Compress(content.data(), content.size(), &payload)) return RequestBuild::kNothing;
  DebugLog()->Log(1, "crvex gzip end: %d\n", int(std::min<size_t>(payload.size(), INT_MAX)));
  if (payload.size() > kMaxFrameDataLen) return RequestBuild::kTooLarge;
  request->resize(8);
  WriteFrameHeader(request->data(), 2, uint32_t(payload.size()), debugKey ? kCrvexDebugFlag : kCrvexFlag);
  request->insert(request->end(), payload.begin(), payload.end());
  return RequestBuild::kBuilt;
}
