#include "KqHttp.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "SdkSettings.h"
#include "win/Module.h"

namespace {

// TCP keep-alive on the transfer's connection: 60 s idle before the first
// probe, 10 s between probes. Failing calls never stop the transfer.
int SetKeepAlive(void*, curl_socket_t socket, curlsocktype purpose) {
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
  int on = 1, idle = 60, interval = 10;
  setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  return CURL_SOCKOPT_OK;
}

// curl_easy_reset forgets the pending list of cookie files without freeing
// it (libcurl 7.88); clearing the list first frees it. The cookie engine is
// switched on again with the next request's options, so only cookies of a
// failed attempt are lost, and no cookie outlives its loader anyway.
void ResetHandle(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_COOKIEFILE, static_cast<const char*>(nullptr));
  curl_easy_reset(handle);
}

// The system's certificate folder, searched beside a configured bundle.
constexpr char kSystemCertificates[] = "/etc/ssl/certs";

// The requests under way, counted for the shutdown's wait. Never destroyed:
// a request thread may still leave while the process ends.
struct RequestGate {
  std::mutex lock;
  std::condition_variable changed;
  int underWay = 0;
  std::atomic<bool> ended{false};
};
RequestGate& Gate() {
  static auto* gate = new RequestGate();
  return *gate;
}

// Held for a request's whole life, its easy handle's creation and clean-up
// included; refused once the requests have ended.
class RequestHold {
 public:
  RequestHold() {
    RequestGate& gate = Gate();
    std::lock_guard<std::mutex> guard(gate.lock);
    admitted_ = !gate.ended.load();
    if (admitted_) ++gate.underWay;
  }
  ~RequestHold() {
    if (!admitted_) return;
    RequestGate& gate = Gate();
    std::lock_guard<std::mutex> guard(gate.lock);
    --gate.underWay;
    gate.changed.notify_all();
  }
  RequestHold(const RequestHold&) = delete;
  RequestHold& operator=(const RequestHold&) = delete;
  bool admitted() const { return admitted_; }

 private:
  bool admitted_ = false;
};

}  // namespace

namespace KqPC::NetWork {

bool EndRequests(std::chrono::milliseconds bound) {
  RequestGate& gate = Gate();
  std::unique_lock<std::mutex> guard(gate.lock);
  gate.ended = true;
  gate.changed.notify_all();  // a pause between attempts ends too
  return gate.changed.wait_for(guard, bound, [&] { return gate.underWay == 0; });
}

bool RequestsEnded() { return Gate().ended.load(); }

}  // namespace KqPC::NetWork

// ResponseBuffer ------------------------------------------------------------

ResponseBuffer::~ResponseBuffer() { Release(); }

void ResponseBuffer::Release() {
  if (owned) std::free(block);
  block = nullptr;
  capacity = start = end = 0;
}

void ResponseBuffer::Clear() {
  start = end = 0;
  if (block) block[0] = '\0';
}

bool ResponseBuffer::Append(const char* bytes, size_t length) {
  if (length == 0) return true;
  const size_t size = Size();
  if (length > std::numeric_limits<size_t>::max() - size - 1) return false;
  const size_t needed = size + length + 1;  // with the 0 byte after the valid bytes
  if (!block || capacity - end < length + 1) {
    if (block && capacity >= needed) {
      std::memmove(block, block + start, size);
    } else {
      char* grown = static_cast<char*>(std::malloc(needed));
      if (!grown) return false;
      if (size) std::memcpy(grown, block + start, size);
      if (owned) std::free(block);
      block = grown;
      capacity = needed;
      owned = true;
    }
    start = 0;
    end = size;
  }
  std::memcpy(block + end, bytes, length);
  end += length;
  block[end] = '\0';
  return true;
}

// CCurlWrapper --------------------------------------------------------------

CCurlWrapper::CCurlWrapper() {
  handle_ = curl_easy_init();
  SetKeepAliveCallback();
}

CCurlWrapper::~CCurlWrapper() {
  if (handle_) curl_easy_cleanup(handle_);
}

template <typename T>
void CCurlWrapper::SetOption(CURLoption option, T value) {
  if (!handle_ || curl_easy_setopt(handle_, option, value) != CURLE_OK) throw std::runtime_error("");
}

void CCurlWrapper::SetKeepAliveCallback() {
  SetOption(CURLOPT_SOCKOPTFUNCTION, &SetKeepAlive);
}

size_t CCurlWrapper::HeaderThunk(char* line, size_t size, size_t count, void* self) {
  return static_cast<CCurlWrapper*>(self)->OnHeader(line, size * count);
}

int CCurlWrapper::ProgressThunk(void* self, curl_off_t totalDown, curl_off_t down, curl_off_t totalUp, curl_off_t up) {
  return static_cast<CCurlWrapper*>(self)->OnProgress(totalDown, down, totalUp, up);
}

size_t CCurlWrapper::DataThunk(char* bytes, size_t size, size_t count, void* self) {
  return static_cast<CCurlWrapper*>(self)->OnData(bytes, size * count);
}

// Kq_http_Caller --------------------------------------------------------------

Kq_http_Caller::~Kq_http_Caller() {
  if (headerList_) curl_slist_free_all(headerList_);
}

size_t Kq_http_Caller::OnHeader(const char*, size_t length) { return length; }

// A non-zero answer aborts the transfer (CURLE_ABORTED_BY_CALLBACK).
int Kq_http_Caller::OnProgress(curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return KqPC::NetWork::RequestsEnded() ? 1 : 0;
}

size_t Kq_http_Caller::OnData(const char* bytes, size_t length) {
  // A short count makes libcurl end the transfer with a write error.
  return response_.Append(bytes, length) ? length : 0;
}

void Kq_http_Caller::SetPostBody(const char* body, int length) {
  postBody_ = body;
  postLength_ = length;
  try {
    SetOption(CURLOPT_POST, 1L);
    SetOption(CURLOPT_POSTFIELDS, body);
    SetOption(CURLOPT_POSTFIELDSIZE, static_cast<long>(length));
  } catch (const std::runtime_error&) {
  }
}

void Kq_http_Caller::SetTransferOptions(long timeoutMs) {
  const KqPC::SdkSettings& settings = KqPC::SdkSettings::Get();
  SetOption(CURLOPT_CONNECTTIMEOUT_MS, settings.connectTimeoutMs);
  SetOption(CURLOPT_TIMEOUT_MS, timeoutMs);
  SetOption(CURLOPT_WRITEFUNCTION, &CCurlWrapper::DataThunk);
  SetOption(CURLOPT_WRITEDATA, static_cast<CCurlWrapper*>(this));
  SetOption(CURLOPT_NOPROGRESS, 0L);
  SetOption(CURLOPT_XFERINFOFUNCTION, &CCurlWrapper::ProgressThunk);
  SetOption(CURLOPT_XFERINFODATA, static_cast<CCurlWrapper*>(this));
  SetOption(CURLOPT_HEADERFUNCTION, &CCurlWrapper::HeaderThunk);
  SetOption(CURLOPT_HEADERDATA, static_cast<CCurlWrapper*>(this));
  SetOption(CURLOPT_FOLLOWLOCATION, 1L);
  // A redirect never leaves TLS, so a signed body is not sent in the clear.
  SetOption(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  SetOption(CURLOPT_COOKIEFILE, "");
}

int Kq_http_Caller::Request(const std::string& url, char** response, int* responseLength,
                            const KqPC::NetWork::HeaderMap& headers, int retries, long timeoutMs, int* status) {
  if (url.empty()) {
    result_ = -1;
    return result_;
  }
  url_ = url;
  if (!headers.empty()) {
    for (const auto& [name, value] : headers) {
      const std::string line = name + ":" + value;
      struct curl_slist* grown = curl_slist_append(headerList_, line.c_str());
      if (!grown) throw std::runtime_error("");
      headerList_ = grown;
    }
    SetOption(CURLOPT_HTTPHEADER, headerList_);
  }
  SetOption(CURLOPT_URL, url_.c_str());
  win::OutputDebugString("\n openhubcaller: sspi \n");
  const bool ok = Perform(retries, timeoutMs, status);
  result_ = ok ? 0 : lastCode_;
  if (ok && response_.Size() > 0 && response && responseLength &&
      response_.Size() <= static_cast<size_t>(std::numeric_limits<int>::max())) {
    char* copy = static_cast<char*>(std::malloc(response_.Size()));
    if (copy) {
      std::memcpy(copy, response_.Data(), response_.Size());
      *response = copy;
      *responseLength = static_cast<int>(response_.Size());
    }
  }
  ResetHandle(handle_);
  response_.Release();
  return result_;
}

bool Kq_http_Caller::Perform(int retries, long timeoutMs, int* status) {
  response_.Clear();
  if (url_.empty()) return false;
  SetTransferOptions(timeoutMs);
  const long pauseMs = KqPC::SdkSettings::Get().retryPauseMs;
  for (int attempt = 1;; attempt++) {
    lastCode_ = curl_easy_perform(handle_);
    // The status is read before any reset: a reset clears it.
    long code = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &code);
    if (status) *status = static_cast<int>(code);
    if (lastCode_ == CURLE_OK || lastCode_ == CURLE_PARTIAL_FILE) return true;
    PrepareRetry();
    if (attempt > retries || KqPC::NetWork::RequestsEnded()) return false;
    // The pause ends early when the requests end.
    RequestGate& gate = Gate();
    std::unique_lock<std::mutex> guard(gate.lock);
    if (gate.changed.wait_for(guard, std::chrono::milliseconds(pauseMs), [&] { return gate.ended.load(); }))
      return false;
  }
}

void Kq_http_Caller::PrepareRetry() {
  ResetHandle(handle_);
  SetOption(CURLOPT_URL, url_.c_str());
  SetKeepAliveCallback();
  SetTransportSecurity();
  if (headerList_) SetOption(CURLOPT_HTTPHEADER, headerList_);
  if (postBody_) {
    SetOption(CURLOPT_POST, 1L);
    SetOption(CURLOPT_POSTFIELDS, postBody_);
    SetOption(CURLOPT_POSTFIELDSIZE, static_cast<long>(postLength_));
  }
  response_.Clear();
  SetTransferOptions(KqPC::SdkSettings::Get().retryTimeoutMs);
}

// kq::http::KqHttpFileLoader ----------------------------------------------------

namespace kq::http {

KqHttpFileLoader::KqHttpFileLoader() { SetTransportSecurity(); }

void KqHttpFileLoader::SetTransportSecurity() {
  SetOption(CURLOPT_SSL_VERIFYPEER, 1L);
  SetOption(CURLOPT_SSL_VERIFYHOST, 2L);
  SetOption(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  const std::string& bundle = KqPC::SdkSettings::Get().caBundle;
  if (!bundle.empty()) {
    SetOption(CURLOPT_CAINFO, bundle.c_str());
    SetOption(CURLOPT_CAPATH, kSystemCertificates);
  }
}

}  // namespace kq::http

// CKqLibcurlImpl ------------------------------------------------------------------

namespace {

int HttpRequest(const std::string& url, const char* body, int bodyLength, bool post, char** response,
                int* responseLength, const KqPC::NetWork::HeaderMap& headers, int* status) {
  // Declared first, so that it is let go after the loader's clean-up.
  RequestHold hold;
  if (!hold.admitted()) {
    if (status) *status = 0;
    return -1;
  }
  auto loader = std::make_shared<kq::http::KqHttpFileLoader>();
  if (post) {
    if (!body || bodyLength <= 0) {
      if (status) *status = 0;
      return -1;
    }
    loader->SetPostBody(body, bodyLength);
  }
  int code = 0;
  const int result =
      loader->Request(url, response, responseLength, headers, 2, KqPC::SdkSettings::Get().firstTimeoutMs, &code);
  if (status) *status = code;
  return result;
}

int HttpGet(const std::string& url, char** response, int* responseLength, const KqPC::NetWork::HeaderMap& headers,
            int* status) {
  return HttpRequest(url, nullptr, 0, false, response, responseLength, headers, status);
}

int HttpPost(const std::string& url, const char* body, int bodyLength, char** response, int* responseLength,
             const KqPC::NetWork::HeaderMap& headers, int* status) {
  return HttpRequest(url, body, bodyLength, true, response, responseLength, headers, status);
}

}  // namespace

std::string CKqLibcurlImpl::Get(const std::string& url, char** response, int* responseLength,
                                const KqPC::NetWork::HeaderMap& headers, int* status) {
  HttpGet(url, response, responseLength, headers, status);
  return {};
}

std::string CKqLibcurlImpl::Post(const std::string& url, const char* body, int bodyLength, char** response,
                                 int* responseLength, const KqPC::NetWork::HeaderMap& headers, int* status) {
  HttpPost(url, body, bodyLength, response, responseLength, headers, status);
  return {};
}

void CKqLibcurlImpl::GlobalInit() { curl_global_init(CURL_GLOBAL_ALL); }

void CKqLibcurlImpl::GlobalCleanup() { curl_global_cleanup(); }

void CKqLibcurlImpl::FreeBuffer(char* buffer) { std::free(buffer); }
