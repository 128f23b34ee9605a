// The Corvex form of an upload request and the reading of Corvex answers.
// A Corvex session is stateful: its strings are coded against the session's
// table (CrvexHeaderCoder) and its payloads continue one zlib stream, primed
// with the preset dictionary, for as long as the session lives, so the peer
// keeps one table and one inflate stream per session as well. Requests are
// built on the upload thread; the stream lock is shared with the transport
// callbacks that end the stream.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "CrvexHeaderCoder.h"
#include "UploadCoding.h"

// The 1203-byte preset dictionary both ends prime their streams with
// (tracking/network/CrvexDictionary.txt, read by the test peer as well).
const std::vector<uint8_t>& CrvexPresetDictionary();

using UploadFields = std::map<std::string, std::string>;

// Collects answer frames that arrive in pieces. A frame is the 8-byte header
// and dataLen bytes; frames that arrive back to back are read one after the
// other. A dataLen below 4 cannot hold the error code and is malformed.
class ResponseAccumulator {
 public:
  enum Result {
    kFrame = 0,      // one or more whole frames parsed (Take them)
    kMore = 1,       // nothing whole yet
    kMalformed = 2,  // the bytes pending were dropped
  };
  Result Append(const uint8_t* bytes, size_t count);
  // The parsed frames, oldest first; the accumulator forgets them.
  std::vector<UploadFields> Take();
  size_t Pending() const { return pending_.size(); }

 private:
  std::vector<uint8_t> pending_;
  std::vector<UploadFields> parsed_;
};

// The coding state of one Corvex session: its table and its deflate stream.
class CrvexSession {
 public:
  CrvexSession() = default;
  ~CrvexSession();
  CrvexSession(const CrvexSession&) = delete;
  CrvexSession& operator=(const CrvexSession&) = delete;

  CrvexHeaderCoder& Coder() { return coder_; }

  // The deflate output of one request's content, sync-flushed so the peer
  // can inflate it whole while the stream goes on. The stream is made (zlib
  // format, level 9, the preset dictionary set) on first use and again after
  // a failed making. False, out empty, for no content or a zlib failure.
  bool Compress(const uint8_t* content, size_t length, std::vector<uint8_t>* out);
  // Ends the stream; the next Compress starts a new one.
  void EndStream();

 private:
  CrvexHeaderCoder coder_;
  std::mutex streamLock_;
  z_stream stream_{};
  bool ready_ = false;
};

// The whole Corvex request of a batch on the session: frame (version 2, flag
// 0x2A, or 0x3A while a debug key is set), then the compressed header query
// and entries. Advances the session's table and stream even when it yields
// no request, so a session whose request is not sent whole is out of step
// with its peer and is replaced rather than used again.
RequestBuild CrvexCompress(const UploadGroups& groups, CrvexSession& session, std::vector<uint8_t>* request);

// The uncompressed content of a Corvex request: the header query coded
// against the session's table, then per event id its value (when not
// negative), its payload length and the payload of coded "||" pieces, each
// record closed by 0x00.
bool BuildCrvexContent(const UploadGroups& groups, const std::string& query, CrvexHeaderCoder& coder,
                       std::vector<uint8_t>* content);
