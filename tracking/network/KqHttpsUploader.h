// One batch of stored records to the collection service over HTTPS: the
// request framed, gzipped and signed, the rows deleted when the service
// accepts them and its configuration stamps kept; every other outcome keeps
// the rows and is told as a self-monitoring record.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "KqLogItem.h"
#include "UploadCoding.h"

class KqHttpsUploader {
 public:
  static KqHttpsUploader* Instance();

  // Runs on the upload scheduler's thread, one call at a time. A batch too
  // large for one request sends its largest leading part that fits; the
  // rest stays in the store for the next cycle. A record that does not fit
  // one request even alone is set aside: reported once (a self-monitoring
  // "Error" row with errorCode RecordTooLarge), kept in the store, and left
  // out of this process's batches from then on, so the rest upload.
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
  // Leaves out the records set aside; true when it left any out.
  bool LeaveOutSetAside(std::vector<LogItem>* items) const;
  void SetAside(const LogItem& item);

  // Store row ids with their content's size (a row id freed by a deletion
  // is given out again), upload thread only.
  std::set<std::pair<int32_t, size_t>> setAside_;
};
