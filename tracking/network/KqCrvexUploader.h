// The upload of batches over the framed transport (corvex/Corvex.h): one
// long-lived session to the upload host on port 443, one request frame a
// batch, an answer awaited for at most a minute. Ten failures in a row, or
// the service's protocol errors 107 and 109, send the process to HTTPS.
//
// Upload tasks run one at a time on the uploader's own loop; the transport
// reports on its own threads. The uploader lock guards the session lists,
// the counters, the wait and its outcome; each session guards its state
// and its pending request with a lock of its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Corvex.h"
#include "CrvexCoding.h"
#include "KqLogItem.h"
#include "UploadCoding.h"

class KqCrvexUploader;

// One transport session with its coding state (table and deflate stream).
class CrvexUploadSession {
 public:
  enum State { kConnecting = 0, kConnected = 2, kTimedOut = 3, kClosing = 4, kClosed = 5 };

  CrvexUploadSession(KqCrvexUploader* owner, const std::string& host, uint16_t port, uint32_t id);
  ~CrvexUploadSession();
  CrvexUploadSession(const CrvexUploadSession&) = delete;
  CrvexUploadSession& operator=(const CrvexUploadSession&) = delete;

  int GetState();
  void SetState(int state);
  bool HasHandle() const { return handle_ != nullptr; }
  NalSessionParams* Handle() { return handle_.get(); }
  CrvexSession& Coding() { return coding_; }
  uint32_t Id() const { return id_; }

  // Makes the request pending (not copied: it must outlive the send) and
  // sends what the transport takes now.
  void StartSend(const uint8_t* bytes, size_t length);
  // Forgets what is left of the pending request.
  void DropPending();
  void SendPending();

  void OnConnect();
  void OnDisconnect(int32_t code);
  void OnError(int32_t code);
  void OnWritable(int32_t count);
  void OnReceive(const uint8_t* bytes, size_t count);

 private:
  void SendPendingLocked();
  void CreateTransportSession(const std::string& host, uint16_t port);

  KqCrvexUploader* owner_;
  uint32_t id_;
  std::unique_ptr<NalSessionParams> handle_;
  std::mutex stateLock_;
  int state_ = kConnecting;
  CrvexSession coding_;
  std::mutex sendLock_;
  const uint8_t* pending_ = nullptr;
  size_t pendingLength_ = 0;
  size_t pendingOffset_ = 0;
  bool blocked_ = false;
  std::mutex receiveLock_;
  ResponseAccumulator accumulator_;
};

class KqCrvexUploader {
 public:
  static constexpr size_t kFrameBytes = 131072;
  static constexpr uint16_t kPort = 443;

  static KqCrvexUploader* Instance();

  // Posts the upload of the rows to the uploader's loop.
  void Upload(std::vector<LogItem> rows, UploadGroups batch);
  // The task body (public for tests, which run it on their own thread).
  void RunUpload(const std::vector<LogItem>& rows, const UploadGroups& batch);

  void OnSessionConnected(CrvexUploadSession* session);
  void OnSessionDisconnected(CrvexUploadSession* session, int32_t code);
  void OnSessionError(CrvexUploadSession* session, int32_t code);
  // An answer of the session. Only the session the upload waits on settles
  // it: an answer arriving late on a session that timed out is dropped even
  // while a later upload waits on another session.
  void OnResponse(CrvexUploadSession* session, int32_t code, std::map<std::string, std::string> fields);

  // The upload host (the setting CorvexHost).
  std::string host;
  // How long an upload waits for its answer.
  long answerWaitMs = 60000;

  // Whether the current session is connected (what the next upload uses).
  bool HasConnectedSession() { return GetConnectedSession() != nullptr; }
  uint32_t FailCount();
  int32_t SuccessCount();
  // The session lists' sizes and the sessions still owned (for tests).
  struct SessionCounts {
    size_t open = 0, closing = 0, owned = 0;
  };
  SessionCounts Sessions();

 private:
  KqCrvexUploader();
  int32_t Send(const uint8_t* request, size_t length, CrvexUploadSession* session, bool* connected);
  CrvexUploadSession* GetConnectedSession();
  CrvexUploadSession* CreateSession();
  void CloseOtherSessions();
  bool IsOpen(CrvexUploadSession* session);

  std::mutex lock_;
  std::condition_variable outcome_;
  bool outcomeReported_ = false;
  std::list<CrvexUploadSession*> open_;
  std::list<CrvexUploadSession*> closing_;
  // Sessions that ended otherwise: kept, since a reference taken before
  // their end may still be in use on the upload thread.
  std::vector<std::unique_ptr<CrvexUploadSession>> owned_;
  CrvexUploadSession* current_ = nullptr;
  uint32_t failCount_ = 0;
  int32_t successCount_ = 0;
  bool waiting_ = false;
  // The session the waiting upload sent its request on.
  CrvexUploadSession* waitingOn_ = nullptr;
  uint32_t sessionCounter_ = 0;
  int32_t crvexErrorCode_ = 0;
  int32_t protocolErrorCode_ = 0;
  std::map<std::string, std::string> responseFields_;
};
