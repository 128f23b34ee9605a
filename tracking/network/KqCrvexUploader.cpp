#include "KqCrvexUploader.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "KqLog.h"
#include "KqPersistentManager.h"
#include "KqPool.h"
#include "KqSingleton.h"
#include "SdkSettings.h"
#include "SelfMonitor.h"
#include "ServerConfig.h"
#include "UploadScheduler.h"

namespace {

using Util::Log::DebugLog;

CrvexUploadSession* Session(void* context) { return static_cast<CrvexUploadSession*>(context); }

void OnErrorReport(int32_t code, void* context) {
  if (!context) return;
  DebugLog()->Log(1, "session error: %d\n", code);
  Session(context)->Coding().EndStream();
  Session(context)->OnError(code);
  SelfMonitor::Commit({{"errorCode", std::to_string(uint32_t(code))}}, "SessionError");
}

void OnDisconnectReport(void* context, void*, int32_t code) {
  if (!context) return;
  DebugLog()->Log(1, "session disconnect: %d\n", code);
  Session(context)->Coding().EndStream();
  Session(context)->OnDisconnect(code);
  SelfMonitor::Commit({{"errorCode", std::to_string(code)}}, "SessionDisconnect");
}

void OnConnectReport(void* context) {
  if (!context) return;
  DebugLog()->Log(1, "connect success\n");
  Session(context)->OnConnect();
  SelfMonitor::Commit({}, "ConnectSuccess");
}

void OnReceiveReport(void* context, void*, void*, void*, int32_t count, const uint8_t* bytes) {
  if (!context || count <= 0 || !bytes) return;
  DebugLog()->Log(1, "session receive custom frame length: %d\n", count);
  Session(context)->OnReceive(bytes, size_t(count));
}

void OnWritableReport(void* context, int32_t count) {
  if (context) Session(context)->OnWritable(count);
}

// The integer at the start of a text: leading blanks, an optional sign,
// digits; 0 without digits.
int32_t LeadingInteger(const std::string& text) {
  return int32_t(std::strtol(text.c_str(), nullptr, 10));
}

Kq::Thread::KqThreadLoop* UploaderLoop() {
  static Kq::Thread::KqThreadLoop* loop = [] {
    auto* made = new Kq::Thread::KqThreadLoop();
    made->Start();
    return made;
  }();
  return loop;
}

}  // namespace

// ---- the session

CrvexUploadSession::CrvexUploadSession(KqCrvexUploader* owner, const std::string& host, uint16_t port, uint32_t id)
    : owner_(owner), id_(id) {
  CreateTransportSession(host, port);
}

CrvexUploadSession::~CrvexUploadSession() {
  if (handle_) NAL_session_Close(handle_.get());
}

void CrvexUploadSession::CreateTransportSession(const std::string& host, uint16_t port) {
  uint8_t record[20] = {};
  if (NAL_resolve_host(record, host.c_str(), port) != 0) return;
  auto params = std::make_unique<NalSessionParams>();
  *params = NalSessionParams{};
  params->family = 2;
  params->port = port;
  std::memcpy(&params->address, record + 4, 4);
  params->sessionId = id_;
  params->kind = 4240;
  params->mode = 9;
  params->context = this;
  params->callbacks[0] = reinterpret_cast<void (*)()>(&OnErrorReport);
  params->callbacks[2] = reinterpret_cast<void (*)()>(&OnDisconnectReport);
  params->callbacks[3] = reinterpret_cast<void (*)()>(&OnConnectReport);
  params->callbacks[4] = reinterpret_cast<void (*)()>(&OnReceiveReport);
  params->callbacks[7] = reinterpret_cast<void (*)()>(&OnWritableReport);
  // The handle is kept before the transport starts: its first report may
  // come before the create returns.
  handle_ = std::move(params);
  if (NAL_session_Create(handle_.get(), 70) != 0) handle_.reset();
}

int CrvexUploadSession::GetState() {
  std::lock_guard<std::mutex> guard(stateLock_);
  return state_;
}

void CrvexUploadSession::SetState(int state) {
  std::lock_guard<std::mutex> guard(stateLock_);
  state_ = state;
}

void CrvexUploadSession::StartSend(const uint8_t* bytes, size_t length) {
  std::lock_guard<std::mutex> guard(sendLock_);
  pending_ = bytes;
  pendingLength_ = length;
  pendingOffset_ = 0;
  SendPendingLocked();
}

void CrvexUploadSession::DropPending() {
  std::lock_guard<std::mutex> guard(sendLock_);
  pending_ = nullptr;
  pendingLength_ = pendingOffset_ = 0;
}

void CrvexUploadSession::SendPending() {
  std::lock_guard<std::mutex> guard(sendLock_);
  SendPendingLocked();
}

// Frames go out straight from the request buffer. A refused frame keeps its
// offset and is offered again when the transport reports room; the refusal
// and that report are serialised by the send lock, so the report cannot
// pass before the refusal is noted.
void CrvexUploadSession::SendPendingLocked() {
  if (!handle_ || !pending_ || pendingLength_ == 0) return;
  while (pendingLength_ > KqCrvexUploader::kFrameBytes && !blocked_) {
    const int32_t result = NAL_session_SendFrame(handle_.get(), -1, 0xFFFF, 255, int32_t(KqCrvexUploader::kFrameBytes),
                                                 pending_ + pendingOffset_);
    if (result == kNalWouldBlock) {
      blocked_ = true;
    } else {
      pendingOffset_ += KqCrvexUploader::kFrameBytes;
      pendingLength_ -= KqCrvexUploader::kFrameBytes;
    }
  }
  if (!blocked_ && pendingLength_) {
    const int32_t result =
        NAL_session_SendFrame(handle_.get(), -1, 0xFFFF, 255, int32_t(pendingLength_), pending_ + pendingOffset_);
    if (result == kNalWouldBlock) {
      blocked_ = true;
    } else {
      pending_ = nullptr;
      pendingLength_ = pendingOffset_ = 0;
    }
  }
}

void CrvexUploadSession::OnConnect() {
  SetState(kConnected);
  owner_->OnSessionConnected(this);
  SendPending();
}

void CrvexUploadSession::OnDisconnect(int32_t code) {
  SetState(kClosed);
  owner_->OnSessionDisconnected(this, code);
}

void CrvexUploadSession::OnError(int32_t code) {
  SetState(kClosed);
  // The uploader may destroy this session in OnSessionError, which closes
  // the handle then.
  owner_->OnSessionError(this, code);
}

void CrvexUploadSession::OnWritable(int32_t count) {
  std::lock_guard<std::mutex> guard(sendLock_);
  if (!blocked_) return;
  DebugLog()->Log(1, "session write size: %d\n", count);
  blocked_ = false;
  SendPendingLocked();
}

void CrvexUploadSession::OnReceive(const uint8_t* bytes, size_t count) {
  std::vector<UploadFields> answers;
  {
    std::lock_guard<std::mutex> guard(receiveLock_);
    const auto result = accumulator_.Append(bytes, count);
    if (result == ResponseAccumulator::kMalformed) {
      SetState(kClosed);
      return;
    }
    if (result != ResponseAccumulator::kFrame) return;
    answers = accumulator_.Take();
  }
  for (auto& fields : answers) {
    if (fields.empty()) continue;
    const int32_t code = LeadingInteger(fields["errorCode"]);
    owner_->OnResponse(this, code, std::move(fields));
  }
}

// ---- the uploader

KqCrvexUploader::KqCrvexUploader() : host(KqPC::SdkSettings::Get().corvexHost) {
  NAL_init_Crvex();
  NAL_start_Crvex();
}

KqCrvexUploader* KqCrvexUploader::Instance() {
  static KqCrvexUploader* uploader = new KqCrvexUploader();
  return uploader;
}

void KqCrvexUploader::Upload(std::vector<LogItem> rows, UploadGroups batch) {
  auto* loop = UploaderLoop();
  if (!loop->Started()) return;
  PostTask(loop, [this, rows = std::move(rows), batch = std::move(batch)] { RunUpload(rows, batch); });
}

uint32_t KqCrvexUploader::FailCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return failCount_;
}

int32_t KqCrvexUploader::SuccessCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return successCount_;
}

KqCrvexUploader::SessionCounts KqCrvexUploader::Sessions() {
  std::lock_guard<std::mutex> guard(lock_);
  return {open_.size(), closing_.size(), owned_.size()};
}

bool KqCrvexUploader::IsOpen(CrvexUploadSession* session) {
  for (auto* open : open_)
    if (open == session) return true;
  return false;
}

CrvexUploadSession* KqCrvexUploader::GetConnectedSession() {
  std::lock_guard<std::mutex> guard(lock_);
  if (current_ && current_->GetState() == CrvexUploadSession::kConnected) return current_;
  return nullptr;
}

CrvexUploadSession* KqCrvexUploader::CreateSession() {
  uint32_t id;
  {
    std::lock_guard<std::mutex> guard(lock_);
    id = sessionCounter_++;
  }
  // Made outside the lock: the transport may report from its thread at once.
  auto made = std::make_unique<CrvexUploadSession>(this, host, kPort, id);
  CrvexUploadSession* session = made.get();
  std::lock_guard<std::mutex> guard(lock_);
  owned_.push_back(std::move(made));
  // A report that came before this point found the session unknown; a
  // session that connected so early is taken up here.
  if (session->GetState() != CrvexUploadSession::kClosed) open_.push_back(session);
  // As OnSessionConnected does: a current session that is no longer
  // connected (one that timed out) gives way.
  if (session->GetState() == CrvexUploadSession::kConnected &&
      (!current_ || current_->GetState() != CrvexUploadSession::kConnected))
    current_ = session;
  return session;
}

void KqCrvexUploader::RunUpload(const std::vector<LogItem>& rows, const UploadGroups& batch) {
  std::vector<uint8_t> request;
  try {
    CrvexUploadSession* session = GetConnectedSession();
    // A session made for this upload is still connecting: the upload fails
    // as not connected and the next cycle uses the session, even when a
    // loopback connect has already completed by the check below.
    const bool fresh = session == nullptr;
    if (fresh) session = CreateSession();
    if (batch.empty()) return;
    bool built = false;
    if (!fresh && session->GetState() == CrvexUploadSession::kConnected) {
      if (CrvexCompress(batch, session->Coding(), &request) != RequestBuild::kBuilt) {
        // The session's table and stream moved on for a request the peer
        // never sees: it is out of step and not used again.
        session->SetState(CrvexUploadSession::kTimedOut);
        return;
      }
      built = true;
    }
    DebugLog()->Log(1, "============ crvex upload ==========\n");
    int32_t result = 0;
    bool connected = false;
    if (built) {
      result = Send(request.data(), request.size(), session, &connected);
    }
    std::unique_lock<std::mutex> guard(lock_);
    DebugLog()->Log(1, "upload ret info : \ntimeout:%d\nprotocolErrorCode:%d\ncrvexErrorCode:%d\noperation:%d\n",
                    result, protocolErrorCode_, crvexErrorCode_, connected ? 1 : 0);
    for (const auto& [key, value] : responseFields_) DebugLog()->Log(1, "%s = %s\n", key.c_str(), value.c_str());
    if (protocolErrorCode_ == 0 && result == 0 && crvexErrorCode_ == 0 && connected) {
      failCount_ = 0;
      successCount_ += int32_t(rows.size());
      DebugLog()->Log(1, "upload success count: %d\n", successCount_);
      const std::string config = responseFields_["recvData"];
      guard.unlock();
      std::vector<std::string> ids;
      for (const auto& row : rows) ids.push_back(std::to_string(row.rowId));
      KqPersistentManager::deleteLogsByIds(ids);
      auto left = KqPersistentManager::queryLogsByIds(ids);
      if (!left.empty()) SelfMonitor::ReportUploadError(left, -1, "DeleteDBError");
      ParseServerConfig(config);
      return;
    }
    std::map<std::string, std::string> fields;
    if (result != 0) {
      DebugLog()->Log(1, "crvex upload timeout\n");
      fields["timeout"] = "1";
    }
    if (!connected) {
      DebugLog()->Log(1, "no connected \n");
      fields["connect"] = "0";
    }
    if (protocolErrorCode_ != 0) fields["protocolErrorCode"] = std::to_string(uint32_t(protocolErrorCode_));
    if (crvexErrorCode_ != 0) fields["crvexErrorCode"] = std::to_string(crvexErrorCode_);
    const int32_t protocol = protocolErrorCode_;
    const int32_t transport = crvexErrorCode_;
    const uint32_t fails = ++failCount_;
    guard.unlock();
    SelfMonitor::Commit(fields, "CrvexUpload");
    DebugLog()->Log(1, "upload fail count: %d\nprotocolErrorCode:%d\ncrvexErrorCode:%d\n", int(fails), protocol,
                    transport);
    if (fails >= 10 || protocol == 109 || protocol == 107) {
      DebugLog()->Log(1, "down to https\n");
      UploadScheduler::Instance()->forceHttps = 1;
      SelfMonitor::Commit({}, "DownToHttps");
    }
  } catch (const std::exception& error) {
    DebugLog()->Log(1, "KqCrvexUploader exception: %s\n", error.what());
    SelfMonitor::Commit({{"exception", error.what()}}, "CrvexUploadException");
  }
}

int32_t KqCrvexUploader::Send(const uint8_t* request, size_t length, CrvexUploadSession* session, bool* connected) {
  *connected = false;
  if (!request || length == 0) return -1;
  int32_t result = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    waiting_ = true;
    waitingOn_ = session;
    outcomeReported_ = false;
    // Each upload is judged by its own outcome: codes left by an earlier
    // one would fail (or switch to HTTPS) an upload that merely timed out.
    protocolErrorCode_ = 0;
    crvexErrorCode_ = 0;
    responseFields_.clear();
  }
  if (session->GetState() == CrvexUploadSession::kConnected) {
    *connected = true;
    session->StartSend(request, length);
    std::unique_lock<std::mutex> guard(lock_);
    if (!outcome_.wait_for(guard, std::chrono::milliseconds(answerWaitMs), [this] { return outcomeReported_; })) {
      result = -1;
      session->SetState(CrvexUploadSession::kTimedOut);
    }
    guard.unlock();
    session->DropPending();
  }
  std::lock_guard<std::mutex> guard(lock_);
  waiting_ = false;
  waitingOn_ = nullptr;
  return result;
}

void KqCrvexUploader::OnSessionConnected(CrvexUploadSession* session) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!IsOpen(session)) return;
  if (current_ && current_->GetState() != CrvexUploadSession::kConnected) current_ = nullptr;
  if (!current_) {
    current_ = session;
  } else {
    CloseOtherSessions();
  }
}

void KqCrvexUploader::CloseOtherSessions() {
  for (auto it = open_.begin(); it != open_.end();) {
    if (*it == current_) {
      ++it;
      continue;
    }
    (*it)->SetState(CrvexUploadSession::kClosing);
    if ((*it)->HasHandle()) NAL_session_Close((*it)->Handle());
    closing_.push_back(*it);
    it = open_.erase(it);
  }
}

void KqCrvexUploader::OnSessionDisconnected(CrvexUploadSession* session, int32_t code) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!IsOpen(session)) return;
  open_.remove(session);
  if (current_ == session) current_ = nullptr;
  if (waiting_ && waitingOn_ == session) {
    crvexErrorCode_ = code;
    outcomeReported_ = true;
    outcome_.notify_all();
  }
}

void KqCrvexUploader::OnSessionError(CrvexUploadSession* session, int32_t code) {
  std::lock_guard<std::mutex> guard(lock_);
  if (IsOpen(session)) {
    open_.remove(session);
    if (waiting_ && waitingOn_ == session) {
      crvexErrorCode_ = code;
      outcomeReported_ = true;
      outcome_.notify_all();
    }
    return;
  }
  for (auto it = closing_.begin(); it != closing_.end(); ++it) {
    if (*it != session) continue;
    closing_.erase(it);
    // Destroyed on the transport's thread after its last report; the
    // transport touches the session no more.
    for (auto owned = owned_.begin(); owned != owned_.end(); ++owned) {
      if (owned->get() == session) {
        owned_.erase(owned);
        break;
      }
    }
    return;
  }
}

void KqCrvexUploader::OnResponse(CrvexUploadSession* session, int32_t code,
                                 std::map<std::string, std::string> fields) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!waiting_ || waitingOn_ != session) return;
  protocolErrorCode_ = code;
  responseFields_ = std::move(fields);
  crvexErrorCode_ = 0;
  outcomeReported_ = true;
  outcome_.notify_all();
}
