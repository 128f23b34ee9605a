#include "VideoLog.h"

#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "Base64.h"
#include "Deflate.h"
#include "NativeHandlers.h"
#include "cef/Task.h"
#include "win/Text.h"

namespace quorvel::renderer {
namespace {

namespace fs = std::filesystem;

constexpr char16_t kFetchLog[] = u"fetchLog";
constexpr uintmax_t kSizeLimit = 0x500000;
constexpr int kLevel = 9;

// Runs started and not yet ended, for WaitForRunsForTesting only.
std::mutex g_runsMutex;
std::condition_variable g_runsEnded;
int g_runsInFlight = 0;

bool EndsWithSeparator(const std::u16string& path) {
  return !path.empty() && (path.back() == u'/' || path.back() == u'\\');
}

bool HasLogExtension(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return tail == ".log";
}

// Reads a regular file whole; nullopt when it cannot be opened as one.
std::optional<std::string> ReadRegularFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string TextModeContent(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\x1a') break;
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    out += c;
  }
  return out;
}

std::string NewestSmallLogFile(const std::string& folder) {
  std::string best;
  fs::file_time_type bestTime = fs::file_time_type::min();
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!HasLogExtension(name)) continue;
    std::error_code entryError;
    if (it->is_directory(entryError) || !it->is_regular_file(entryError)) continue;
    const uintmax_t size = it->file_size(entryError);
    if (entryError || size >= kSizeLimit) continue;
    const fs::file_time_type written = it->last_write_time(entryError);
    if (entryError) continue;
    if (best.empty() || written > bestTime) {
      best = name;
      bestTime = written;
    }
  }
  return best;
}

VideoLog& VideoLog::Instance() {
  static VideoLog* instance = new VideoLog();  // lives until the process ends
  return *instance;
}

void VideoLog::AddLog(const std::string& text) {
  CpS::MutexLock lock(&lock_);
  if (busyRuns_ == 0) text_ += text;
}

void VideoLog::On(const std::u16string& name, CefRefPtr<LogCallbackRecord> record) {
  CpS::MutexLock lock(&lock_);
  callbacks_[name] = record;
}

void VideoLog::Release() {
  CpS::MutexLock lock(&lock_);
  callbacks_.clear();
}

bool VideoLog::Start(const std::optional<std::u16string>& folder) {
  if (folder) {
    {
      CpS::MutexLock lock(&lock_);
      folder_ = *folder;
    }
    std::error_code error;
    if (folder->empty() || !fs::exists(win::Utf16ToUtf8(*folder), error)) return false;
  }
  {
    std::lock_guard<std::mutex> lock(g_runsMutex);
    ++g_runsInFlight;
  }
  // Each run works on the folder its own start was given, so overlapping
  // runs cannot build their paths from each other's.
  std::thread([this, folder] {
    if (folder) {
      GatherFromFolder(*folder);
    } else {
      GatherText();
    }
    RunEnded();
  }).detach();
  return true;
}

void VideoLog::RunEnded() {
  std::lock_guard<std::mutex> lock(g_runsMutex);
  --g_runsInFlight;
  g_runsEnded.notify_all();
}

bool VideoLog::WaitForRunsForTesting(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(g_runsMutex);
  return g_runsEnded.wait_for(lock, timeout, [] { return g_runsInFlight == 0; });
}

void VideoLog::GatherFromFolder(std::u16string folder) {
  {
    CpS::MutexLock lock(&lock_);
    ++busyRuns_;
  }
  if (!EndsWithSeparator(folder)) folder += u'/';
  const std::string bestName = NewestSmallLogFile(win::Utf16ToUtf8(folder));

  CefRefPtr<LogCallbackRecord> record;
  {
    CpS::MutexLock lock(&lock_);
    auto found = callbacks_.find(kFetchLog);
    if (found != callbacks_.end()) record = found->second;
  }
  if (record) {
    const std::u16string path = folder + win::Utf8ToUtf16(bestName);
    std::optional<std::string> content;
    if (!bestName.empty()) content = ReadRegularFile(win::Utf16ToUtf8(path));
    std::string packed;
    if (content) {
      // Taking and emptying the buffer under the lock keeps overlapping runs
      // from sending the same text twice or losing it.
      std::string text;
      {
        CpS::MutexLock lock(&lock_);
        text.swap(text_);
      }
      text += "\n\n";
      text += TextModeContent(*content);
      packed = EncodeBase64(DeflateBuffer(text, kLevel));
    }
    std::u16string fileName;
    std::string data;
    {
      CpS::MutexLock lock(&lock_);
      // The stored folder keeps the file's name until the next start.
      folder_ = path;
      if (content) {
        record->fileName = win::Utf8ToUtf16(bestName);
        record->data = std::move(packed);
      }
      // A file that did not open delivers the record's previous results.
      fileName = record->fileName;
      data = record->data;
    }
    PostDelivery(std::move(record), std::move(fileName), std::move(data));
  }
  CpS::MutexLock lock(&lock_);
  --busyRuns_;
}

void VideoLog::GatherText() {
  {
    CpS::MutexLock lock(&lock_);
    ++busyRuns_;
  }
  CefRefPtr<LogCallbackRecord> record;
  std::string text;
  {
    CpS::MutexLock lock(&lock_);
    auto found = callbacks_.find(kFetchLog);
    if (found != callbacks_.end()) {
      record = found->second;
      text.swap(text_);
    }
  }
  if (record) {
    std::string data = EncodeBase64(DeflateBuffer(text, kLevel));
    {
      CpS::MutexLock lock(&lock_);
      record->fileName.clear();
      record->data = data;
    }
    PostDelivery(std::move(record), std::u16string(), std::move(data));
  }
  CpS::MutexLock lock(&lock_);
  --busyRuns_;
}

void VideoLog::PostDelivery(CefRefPtr<LogCallbackRecord> record, std::u16string fileName, std::string data) {
  // The worker gives its reference to the task, so the record's script
  // handles are let go on the renderer thread.
  CefPostTask(TID_RENDERER, CefCreateClosureTask([this, record = std::move(record), fileName = std::move(fileName),
                                                  data = std::move(data)] { Deliver(record, fileName, data); }));
}

void VideoLog::Deliver(CefRefPtr<LogCallbackRecord> record, const std::u16string& fileName, const std::string& data) {
  {
    CpS::MutexLock lock(&lock_);
    if (callbacks_.empty()) return;  // released meanwhile
  }
  if (!record->function || !record->context) return;
  if (!record->context->Enter()) return;
  CefV8ValueList arguments{CefV8Value::CreateString(CefString(fileName)), CefV8Value::CreateString(data)};
  record->function->ExecuteFunction(nullptr, arguments);
  record->context->Exit();
}

CefRefPtr<VideoLogHandler> VideoLogHandler::GetInstance() { return GetHandlerInstance<VideoLogHandler>(); }

bool VideoLogHandler::Execute(const CefString& name, CefRefPtr<CefV8Value> /*object*/,
                              const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& /*retval*/,
                              CefString& exception) {
  VideoLog& log = VideoLog::Instance();
  const bool firstIsString = !arguments.empty() && arguments[0] && arguments[0]->IsString();
  if (name == "AddLog") {
    if (!firstIsString) {
      exception = "Invalid arguments";
      return true;
    }
    log.AddLog(arguments[0]->GetStringValue().ToString());
    return true;
  }
  if (name == "On") {
    if (arguments.size() < 2 || !firstIsString || !arguments[1] || !arguments[1]->IsFunction()) {
      exception = "Invalid arguments";
      return true;
    }
    log.On(arguments[0]->GetStringValue().ToString16(),
           new LogCallbackRecord(CefV8Context::GetCurrentContext(), arguments[1]));
    return true;
  }
  if (name == "Start") {
    std::optional<std::u16string> folder;
    if (firstIsString) folder = arguments[0]->GetStringValue().ToString16();
    if (!log.Start(folder)) exception = "Invalid arguments: log folder path not exist.";
    return true;
  }
  if (name == "Release") {
    log.Release();
    return true;
  }
  return false;
}

CefRefPtr<CefV8Value> CreateVideoLogObject() {
  CefRefPtr<CefV8Value> object = CefV8Value::CreateObject(nullptr, nullptr);
  if (!object) return nullptr;
  static const char* const kMethods[][2] = {{"AddLog", "addLog"}, {"On", "on"}, {"Start", "start"},
                                            {"Release", "release"}};
  CefRefPtr<VideoLogHandler> handler = VideoLogHandler::GetInstance();
  for (const auto& method : kMethods) AddHandlerMethod(object, method[1], method[0], handler);
  object->SetUserData(new InstanceMarker());
  return object;
}

}  // namespace quorvel::renderer
