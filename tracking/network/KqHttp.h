// The SDK's HTTP client: a GET and a POST over libcurl with a map of request
// headers, handing back the response bytes and the HTTP status.
//
// CKqLibcurlImpl is the one process-wide client (GlobalInit once at start-up,
// before the first request). Every request runs on the caller's thread in a
// fresh kq::http::KqHttpFileLoader that owns one easy handle: up to three
// attempts, the first with the short time-out, the retries with the long one,
// a pause between them (SdkSettings). TLS is verified (TLS 1.2 minimum, the
// system store plus the configured CA bundle, the host name checked), and
// redirects are followed to https only. Loaders are not shared between
// threads; requests on different threads run in parallel.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

namespace KqPC::NetWork {

using HeaderMap = std::map<std::string, std::string>;

// The SDK's shutdown: from here on no request starts (each ends at once with
// status 0), and a transfer under way is aborted at libcurl's next progress
// call. Returns once no request is under way (no thread is inside libcurl
// any more), or false when the bound passed first. The host may end its
// process right after: its exit handlers (OpenSSL's clean-up among them)
// then find no transfer using what they free.
bool EndRequests(std::chrono::milliseconds bound);
// Whether EndRequests has been called.
bool RequestsEnded();

class NetApplication {
 public:
  virtual std::string Get(const std::string& url, char** response, int* responseLength, const HeaderMap& headers,
                          int* status) = 0;
  virtual std::string Post(const std::string& url, const char* body, int bodyLength, char** response,
                           int* responseLength, const HeaderMap& headers, int* status) = 0;
  virtual void GlobalInit() = 0;
  virtual void GlobalCleanup() = 0;
  virtual void FreeBuffer(char* buffer) = 0;
  virtual ~NetApplication() = default;
};

}  // namespace KqPC::NetWork

// Both return an empty text: the outcome is the status (0 when no response
// arrived) and, for a successful request with a body, a new buffer of exactly
// the body's length (released with FreeBuffer). Otherwise the response
// outputs keep what the caller gave them. A failing libcurl option throws
// std::runtime_error.
class CKqLibcurlImpl : public KqPC::NetWork::NetApplication {
 public:
  std::string Get(const std::string& url, char** response, int* responseLength,
                  const KqPC::NetWork::HeaderMap& headers, int* status) override;
  std::string Post(const std::string& url, const char* body, int bodyLength, char** response, int* responseLength,
                   const KqPC::NetWork::HeaderMap& headers, int* status) override;
  void GlobalInit() override;
  void GlobalCleanup() override;
  void FreeBuffer(char* buffer) override;
};

// The response body: one block grown to exactly what is needed, the valid
// bytes between start and end, a 0 byte after them.
struct ResponseBuffer {
  char* block = nullptr;
  size_t capacity = 0;
  size_t start = 0;
  size_t end = 0;
  bool owned = true;

  ResponseBuffer() = default;
  ~ResponseBuffer();
  ResponseBuffer(const ResponseBuffer&) = delete;
  ResponseBuffer& operator=(const ResponseBuffer&) = delete;

  // False (nothing written) when the block cannot grow.
  bool Append(const char* bytes, size_t length);
  size_t Size() const { return end - start; }
  const char* Data() const { return block ? block + start : nullptr; }
  void Clear();
  void Release();
};

class CCurlWrapper {
 public:
  CCurlWrapper();
  virtual ~CCurlWrapper();
  CCurlWrapper(const CCurlWrapper&) = delete;
  CCurlWrapper& operator=(const CCurlWrapper&) = delete;

  virtual size_t OnHeader(const char* line, size_t length) = 0;
  virtual int OnProgress(curl_off_t totalDown, curl_off_t down, curl_off_t totalUp, curl_off_t up) = 0;
  virtual size_t OnData(const char* bytes, size_t length) = 0;

 protected:
  // Sets an option; a failure throws std::runtime_error with an empty message.
  template <typename T>
  void SetOption(CURLoption option, T value);
  void SetKeepAliveCallback();

  static size_t HeaderThunk(char* line, size_t size, size_t count, void* self);
  static int ProgressThunk(void* self, curl_off_t totalDown, curl_off_t down, curl_off_t totalUp, curl_off_t up);
  static size_t DataThunk(char* bytes, size_t size, size_t count, void* self);

  CURL* handle_ = nullptr;
  std::string url_;
};

class Kq_http_Caller : public CCurlWrapper {
 public:
  Kq_http_Caller() = default;
  ~Kq_http_Caller() override;

  size_t OnHeader(const char* line, size_t length) override;
  int OnProgress(curl_off_t totalDown, curl_off_t down, curl_off_t totalUp, curl_off_t up) override;
  size_t OnData(const char* bytes, size_t length) override;

  // A POST of the body as given (not copied: it must outlive the request).
  void SetPostBody(const char* body, int length);

  // Runs the request: 0 on success, -1 without a URL, otherwise the libcurl
  // code of the last attempt. status gets the HTTP status of the last
  // attempt (0 without a response).
  int Request(const std::string& url, char** response, int* responseLength, const KqPC::NetWork::HeaderMap& headers,
              int retries, long timeoutMs, int* status);

  int LastCode() const { return lastCode_; }
  int Result() const { return result_; }

 protected:
  // The transport-security options, set on the fresh handle and again after
  // each reset.
  virtual void SetTransportSecurity() = 0;

 private:
  bool Perform(int retries, long timeoutMs, int* status);
  void PrepareRetry();
  void SetTransferOptions(long timeoutMs);

  int lastCode_ = 0;
  int result_ = 0;
  ResponseBuffer response_;
  struct curl_slist* headerList_ = nullptr;
  const char* postBody_ = nullptr;
  int postLength_ = -1;
};

namespace kq::http {

class KqHttpFileLoader : public Kq_http_Caller {
 public:
  KqHttpFileLoader();

 protected:
  void SetTransportSecurity() override;
};

}  // namespace kq::http
