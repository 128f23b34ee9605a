#include "KqHttpsUploader.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <mutex>

#include "ErrorReport.h"
#include "KqHttp.h"
#include "KqLog.h"
#include "KqPersistentManager.h"
#include "KqRecord.h"
#include "KqSingleton.h"
#include "SdkContext.h"
#include "SdkSettings.h"
#include "SelfMonitor.h"
#include "ServerConfig.h"

namespace {

using Util::Log::DebugLog;

constexpr const char* kSource = "network\\kq_https_uploader";
// The texts after "KQ_TEST" are in the GBK code page, as the log's readers
// expect: upload succeeded / deletion succeeded / upload failed.
constexpr const char* kUploaded = "%s %d| KQ_TEST \xC9\xCF\xB4\xAB\xCA\xFD\xBE\xDD\xB3\xC9\xB9\xA6[%d]\xCC\xF5 \n";
constexpr const char* kDeleted = "%s %d| KQ_TEST \xC9\xBE\xB3\xFD\xCA\xFD\xBE\xDD\xB3\xC9\xB9\xA6[%d]\xCC\xF5 \n";
constexpr const char* kRejected = "%s %d| KQ_TEST \xC9\xCF\xB4\xAB\xCA\xFD\xBE\xDD\xCA\xA7\xB0\xDC:http_code[%d] \n";

// The largest leading part of the batch whose request fits its frame, with
// its request; none fits when even one record is too large.
size_t FittingPrefix(const std::vector<LogItem>& items, std::vector<uint8_t>* request) {
  size_t fits = 0, fails = items.size();
  while (fails - fits > 1) {
    const size_t middle = fits + (fails - fits) / 2;
    std::vector<uint8_t> trial;
    const UploadGroups groups =
        GroupUploadRecords(std::vector<LogItem>(items.begin(), items.begin() + std::ptrdiff_t(middle)));
    if (GzipCompress(groups, &trial) == RequestBuild::kTooLarge) {
      fails = middle;
    } else {
      fits = middle;
      *request = std::move(trial);
    }
  }
  return fits;
}

}  // namespace

KqHttpsUploader* KqHttpsUploader::Instance() {
  static std::mutex lock;
  static KqHttpsUploader* instance = nullptr;
  std::lock_guard<std::mutex> guard(lock);
  if (!instance) instance = new KqHttpsUploader();
  return instance;
}

std::string KqHttpsUploader::SignRequest(const std::string& url, const uint8_t* body, int length,
                                         const std::string& appKey, char** response, int* responseLength,
                                         int* status) {
  KqPC::NetWork::HeaderMap headers;
  headers["x-k"] = appKey;
  std::string digest = Md5Hex(body, size_t(std::max(length, 0)));
  std::transform(digest.begin(), digest.end(), digest.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  headers["x-t"] = "3";
  headers["x-s"] = HmacSha1Hex(KqPC::SdkSettings::Get().AppSecret(), digest);
  auto client = KqPC::ProcessHttpClient();
  if (!body || length <= 0 || !client) return {};
  const std::vector<char> copy(body, body + length);
  return client->Post(url, copy.data(), length, response, responseLength, headers, status);
}

bool KqHttpsUploader::LeaveOutSetAside(std::vector<LogItem>* items) const {
  if (setAside_.empty()) return false;
  const size_t before = items->size();
  items->erase(std::remove_if(items->begin(), items->end(),
                              [this](const LogItem& item) { return setAside_.count({item.rowId, item.content.size()}) != 0; }),
               items->end());
  return items->size() != before;
}

void KqHttpsUploader::SetAside(const LogItem& item) {
  DebugLog()->Log(1, "upload: record %d (event %s, %d bytes) does not fit one request, set aside\n", int(item.rowId),
                  item.eventId.c_str(), int(std::min<size_t>(item.content.size(), INT_MAX)));
  if (item.rowId >= 0) setAside_.insert({item.rowId, item.content.size()});
  SelfMonitor::ReportUploadError({item}, 0, "RecordTooLarge");
}

void KqHttpsUploader::Upload(std::vector<LogItem> items, UploadGroups groups) {
  if (LeaveOutSetAside(&items)) groups = GroupUploadRecords(items);
  if (groups.empty()) return;
  std::vector<uint8_t> body;
  RequestBuild built = GzipCompress(groups, &body);
  while (built == RequestBuild::kTooLarge) {
    // A wrapped dataLen would make the service read another frame: send what
    // fits, leave the rest to the next cycle.
    const size_t fits = FittingPrefix(items, &body);
    DebugLog()->Log(1, "upload part: %d of %d\n", int(fits), int(items.size()));
    if (fits > 0) {
      items.resize(fits);
      if (body.empty()) return;  // the leading part has nothing to send
      built = RequestBuild::kBuilt;
      break;
    }
    // The first record alone is too large: it would head every later batch
    // and stop them all.
    SetAside(items.front());
    items.erase(items.begin());
    groups = GroupUploadRecords(items);
    if (groups.empty()) return;
    built = GzipCompress(groups, &body);
  }
  std::string appKey;
  {
    auto guard = SdkContext::Instance()->Lock();
    appKey = SdkContext::Instance()->appKey;
  }
  char* response = nullptr;
  int responseLength = 0;
  int status = 0;
  std::string returned;
  auto client = KqPC::ProcessHttpClient();
  if (built == RequestBuild::kBuilt && client)
    returned = SignRequest(KqPC::SdkSettings::Get().uploadUrl, body.data(), int(body.size()), appKey, &response,
                           &responseLength, &status);
  DebugLog()->Log(1, "======== post response ============\n");
  DebugLog()->Log(1, "response code : %d\n", status);
  DebugLog()->Log(1, "post ret      : %s\n", returned.c_str());
  struct Release {
    std::shared_ptr<KqPC::NetWork::NetApplication> client;
    char* bytes;
    ~Release() {
      if (bytes && client) client->FreeBuffer(bytes);
    }
  } release{client, response};

  if (status != 200 || responseLength <= 0 || !response) {
    SelfMonitor::ReportUploadError(items, status, "0");
    return;
  }
  const auto fields = ParseUploadResponse(reinterpret_cast<const uint8_t*>(response), size_t(responseLength));
  const auto errorField = fields.find("errorCode");
  const std::string errorCode = errorField == fields.end() ? std::string() : errorField->second;
  const int count = int(items.size());
  if (errorCode != "0") {
    DebugLog()->Log(1, kRejected, kSource, 124, status);
    DebugLog()->Log(1, "upload fail\n");
    SelfMonitor::ReportUploadError(items, status, errorCode);
    ErrorReport::Send("UploadFail", errorCode, "UploadFail", {}, "");
    return;
  }
  DebugLog()->Log(1, kUploaded, kSource, 89, count);
  uploadedTotal += count;
  DebugLog()->Log(1, "upload success count : %d\n", uploadedTotal);
  std::vector<std::string> ids;
  ids.reserve(items.size());
  for (const LogItem& item : items) ids.push_back(std::to_string(item.rowId));
  KqPersistentManager::deleteLogsByIds(ids);
  const std::vector<LogItem> left = KqPersistentManager::queryLogsByIds(ids);
  if (!left.empty())
    SelfMonitor::ReportUploadError(left, -1, "DeleteDBError");
  else
    DebugLog()->Log(1, kDeleted, kSource, 110, count);
  for (const auto& [name, value] : fields) DebugLog()->Log(1, "%s %s\n", name.c_str(), value.c_str());
  const auto data = fields.find("recvData");
  ParseServerConfig(data == fields.end() ? std::string() : data->second);
}
