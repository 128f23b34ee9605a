// Log gathering (quorvel.video.getlog): a conference page feeds diagnostic
// text, registers a "fetchLog" callback and starts runs that pack the text
// and the newest small conference log file of a folder into one Base64 text
// of a zlib stream, delivered to the callback on the renderer thread.
//
// The gathering state is process-wide (created on first use, never
// destroyed). Script methods and deliveries run on the renderer thread; each
// run has a worker thread of its own and hands its result back as a posted
// task. The one lock guards the busy count, the callback map, the text
// buffer, the stored folder and the records' latest results, so runs may
// overlap without racing.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "cef/V8.h"
#include "libcps/Mutex.h"

namespace quorvel::renderer {

class LogCallbackRecord : public CefBaseRefCounted {
 public:
  LogCallbackRecord(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Value> function)
      : context(context), function(function) {}

  // Latest run's results, under the gathering lock.
  std::u16string fileName;
  std::string data;
  // Set at creation, released on the renderer thread only.
  const CefRefPtr<CefV8Context> context;
  const CefRefPtr<CefV8Value> function;

  LogCallbackRecord(const LogCallbackRecord&) = delete;
  LogCallbackRecord& operator=(const LogCallbackRecord&) = delete;

 private:
  IMPLEMENT_REFCOUNTING(LogCallbackRecord);
};

class VideoLog {
 public:
  static VideoLog& Instance();

  // Appends UTF-8 text unless a run is busy (then the text is dropped).
  void AddLog(const std::string& text);
  // Stores the record under the name, replacing any earlier one.
  void On(const std::u16string& name, CefRefPtr<LogCallbackRecord> record);
  // A folder run when folder is given (false, and nothing started, when it
  // is empty or names nothing); a text run otherwise.
  bool Start(const std::optional<std::u16string>& folder);
  void Release();

  // Waits until every run started so far has ended (its delivery posted);
  // false on time-out. For tests.
  bool WaitForRunsForTesting(std::chrono::milliseconds timeout);

  VideoLog(const VideoLog&) = delete;
  VideoLog& operator=(const VideoLog&) = delete;

 private:
  VideoLog() = default;

  void GatherFromFolder(std::u16string folder);
  void GatherText();
  void PostDelivery(CefRefPtr<LogCallbackRecord> record, std::u16string fileName, std::string data);
  void Deliver(CefRefPtr<LogCallbackRecord> record, const std::u16string& fileName, const std::string& data);
  void RunEnded();

  CpS::Mutex lock_;
  int busyRuns_ = 0;
  std::string text_;
  std::u16string folder_;
  std::map<std::u16string, CefRefPtr<LogCallbackRecord>> callbacks_;
};

class VideoLogHandler : public CefV8Handler {
 public:
  static CefRefPtr<VideoLogHandler> GetInstance();

  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override;

 private:
  IMPLEMENT_REFCOUNTING(VideoLogHandler);
};

// A new video-log object (needs a current script context).
CefRefPtr<CefV8Value> CreateVideoLogObject();

// The newest "*.log" file directly in `folder` that is smaller than 5 MiB
// (first found wins ties); empty when none qualifies.
std::string NewestSmallLogFile(const std::string& folder);

// File content as a text-mode read gives it: CR LF pairs arrive as LF and a
// byte 0x1A ends the content.
std::string TextModeContent(const std::string& bytes);

}  // namespace quorvel::renderer
