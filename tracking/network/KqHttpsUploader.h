// One batch of stored records to the collection service over HTTPS: the
// request framed, gzipped and signed, the rows deleted when the service
// accepts them and its configuration stamps kept; every other outcome keeps
// the rows and is told as a self-monitoring record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KqLogItem.h"
#include "UploadCoding.h"

class KqHttpsUploader {
 public:
  static KqHttpsUploader* Instance();

  // Runs on the upload scheduler's thread, one call at a time. A batch too
  // large for one request sends its largest leading part that fits; the
  // rest stays in the store for the next cycle.
  void Upload(std::vector<LogItem> items, UploadGroups groups);

  // Signs the body with x-k (the key), x-t "3" and x-s (HMAC-SHA1 under the
  // application secret of the body's lower-case MD5 hex) and posts it.
  // The outputs keep their values when nothing was sent.
  std::string SignRequest(const std::string& url, const uint8_t* body, int length, const std::string& appKey,
                          char** response, int* responseLength, int* status);

  // Records the service has accepted since the process started.
  int32_t uploadedTotal = 0;

 private:
  KqHttpsUploader() = default;
};
