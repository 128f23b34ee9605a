// The renderer runtime: the one event loop of the renderer thread (tasks,
// timers, inbound messages), the browsers and frames, the stack of entered
// script contexts, and the calls into the application's render-process
// handler. One per process; everything but PostTask runs on the renderer
// thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "cef/App.h"
#include "cef/Browser.h"
#include "cef/RenderProcessHandler.h"
#include "cef/V8.h"

namespace cefstandin {

class BrowserImpl;
class FrameImpl;
class ScriptContext;

// Where the renderer's output goes: the link to cef-host, or a harness.
class RuntimeSink {
 public:
  virtual ~RuntimeSink() = default;
  virtual void OnSend(int browserId, int64_t frameId, CefRefPtr<CefProcessMessage> message) = 0;
  virtual void OnConsole(int browserId, int64_t frameId, const std::string& level, const std::u16string& text) = 0;
  virtual void OnLoaded(int /*browserId*/, int64_t /*frameId*/) {}
};

// A snapshot of a focused element for OnFocusedNodeChanged.
class DomNodeSnapshot : public CefDOMNode {
 public:
  std::u16string tagName;  // upper case
  std::u16string value;
  std::map<std::u16string, std::u16string> attributes;  // lower-case names
  bool editable = false;
  bool formControl = false;
  std::u16string formControlType;

  CefDOMNodeType GetType() override { return DOM_NODE_TYPE_ELEMENT; }
  bool IsText() override { return false; }
  bool IsElement() override { return true; }
  bool IsEditable() override { return editable; }
  bool IsFormControlElement() override { return formControl; }
  CefString GetFormControlElementType() override { return formControlType; }
  CefString GetName() override { return tagName; }
  CefString GetValue() override { return value; }
  CefString GetElementTagName() override { return tagName; }
  bool HasElementAttribute(const CefString& n) override { return attributes.count(n.str()) != 0; }
  CefString GetElementAttribute(const CefString& n) override {
    auto it = attributes.find(n.str());
    return it == attributes.end() ? CefString() : CefString(it->second);
  }

 private:
  IMPLEMENT_REFCOUNTING(DomNodeSnapshot);
};

class Runtime {
 public:
  // `manualClock`: time moves only by AdvanceTime (tests). `sink` is not owned.
  Runtime(CefRefPtr<CefApp> app, const std::string& processType, bool manualClock, RuntimeSink* sink);
  virtual ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The process's runtime; null when none.
  static Runtime* Current();

  CefRefPtr<CefRenderProcessHandler> handler() const { return handler_; }
  const std::vector<CefSchemeRegistrar::Scheme>& schemes() const { return registrar_.schemes(); }
  bool IsStandardScheme(const std::string& scheme) const;

  // ---- loop ----
  int64_t NowMs() const;
  bool OnRendererThread() const { return std::this_thread::get_id() == thread_; }
  // Any thread. False once the runtime is shutting down.
  bool PostTask(std::function<void()> fn, int64_t delayMs);
  // Runs due tasks until none is due at the current time.
  void RunUntilIdle();
  void AdvanceTime(int64_t ms);
  // Runs the loop until Quit(); `fd` (if >= 0) is watched and `onReadable`
  // called when it can be read.
  void Run(int fd, const std::function<void()>& onReadable);
  void Quit();
  // Nesting level of the timer whose callback is running (0 outside).
  int timerNesting() const { return timerNesting_; }
  void setTimerNesting(int n) { timerNesting_ = n; }

  // ---- browsers ----
  CefRefPtr<BrowserImpl> CreateBrowser(int browserId, int64_t mainFrameId, const std::string& url);
  CefRefPtr<FrameImpl> CreateFrame(CefRefPtr<BrowserImpl> browser, int64_t frameId, const std::string& url,
                                   const std::string& name);
  CefRefPtr<BrowserImpl> FindBrowser(int browserId) const;
  std::vector<CefRefPtr<BrowserImpl>> Browsers() const;
  // Gives the frame a new context (releasing an old one) and calls OnContextCreated.
  void CreateContext(CefRefPtr<FrameImpl> frame);
  void ReleaseContext(CefRefPtr<FrameImpl> frame);
  // Page script, then DOMContentLoaded and load; tells the sink.
  void LoadPage(CefRefPtr<FrameImpl> frame, const std::string& script);
  void CloseBrowser(CefRefPtr<BrowserImpl> browser);
  void CloseAll();
  // Hands a browser-process message to the handler (as a read-only copy).
  bool DeliverMessage(CefRefPtr<BrowserImpl> browser, CefRefPtr<CefProcessMessage> message);
  int64_t NextFrameId() { return ++lastFrameId_; }
  int NextBrowserId() { return ++lastBrowserId_; }
  void NoteIds(int browserId, int64_t frameId);

  // ---- from frames and contexts ----
  void Send(int browserId, int64_t frameId, CefRefPtr<CefProcessMessage> message);
  void Console(int browserId, int64_t frameId, const std::string& level, const std::u16string& text);
  void ReportUncaught(ScriptContext* context, CefRefPtr<CefV8Exception> exception,
                      CefRefPtr<CefV8StackTrace> stack);
  void FocusChanged(ScriptContext* context, CefRefPtr<CefDOMNode> node);

  // ---- context stack ----
  void PushContext(ScriptContext* context, bool entered);
  void PopContext(ScriptContext* context);
  ScriptContext* CurrentContext() const;
  ScriptContext* EnteredContext() const;
  int NextContextId() { return ++lastContextId_; }

 private:
  struct Task {
    int64_t due;
    uint64_t seq;
    std::function<void()> fn;
  };
  struct Later {
    bool operator()(const Task& a, const Task& b) const {
      return a.due != b.due ? a.due > b.due : a.seq > b.seq;
    }
  };
  void DrainIncoming();
  // Runs the earliest task due by `limit` and posted no later than `lastSeq`.
  bool RunOneDue(int64_t limit, uint64_t lastSeq = UINT64_MAX);

  CefRefPtr<CefApp> app_;
  CefRefPtr<CefRenderProcessHandler> handler_;
  CefSchemeRegistrar registrar_;
  RuntimeSink* sink_;
  std::thread::id thread_;
  bool manualClock_;
  int64_t manualNow_ = 0;
  std::chrono::steady_clock::time_point start_;

  mutable std::mutex mu_;
  std::vector<Task> incoming_;
  bool accepting_ = true;
  uint64_t seq_ = 0;
  int wakeFd_ = -1;
  std::priority_queue<Task, std::vector<Task>, Later> queue_;
  bool quit_ = false;
  int timerNesting_ = 0;

  std::map<int, CefRefPtr<BrowserImpl>> browsers_;
  int lastBrowserId_ = 0;
  int64_t lastFrameId_ = 0;
  int lastContextId_ = 0;
  std::vector<std::pair<ScriptContext*, bool>> contextStack_;
};

class FrameImpl : public CefFrame {
 public:
  FrameImpl(Runtime* runtime, CefRefPtr<BrowserImpl> browser, int64_t id, const std::string& url,
            const std::string& name, bool isMain);

  bool IsValid() override { return valid_; }
  bool IsMain() override { return isMain_; }
  bool IsFocused() override { return isMain_; }
  CefString GetName() override { return name_; }
  int64_t GetIdentifier() override { return id_; }
  CefRefPtr<CefFrame> GetParent() override;
  CefString GetURL() override { return url_; }
  CefRefPtr<CefBrowser> GetBrowser() override;
  CefRefPtr<CefV8Context> GetV8Context() override;
  void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) override;
  bool SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) override;

  const std::string& url() const { return url_; }
  int browserId() const { return browserId_; }
  CefRefPtr<ScriptContext> context() const { return context_; }
  void setContext(CefRefPtr<ScriptContext> c) { context_ = c; }
  void Invalidate() { valid_ = false; }
  CefRefPtr<BrowserImpl> browserImpl() const { return browser_; }

 private:
  Runtime* runtime_;
  CefRefPtr<BrowserImpl> browser_;
  int browserId_;
  int64_t id_;
  std::string url_, name_;
  bool isMain_;
  bool valid_ = true;
  CefRefPtr<ScriptContext> context_;
  IMPLEMENT_REFCOUNTING(FrameImpl);
};

class BrowserImpl : public CefBrowser {
 public:
  BrowserImpl(Runtime* runtime, int id) : runtime_(runtime), id_(id) {}

  int GetIdentifier() override { return id_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == id_; }
  bool IsPopup() override { return false; }
  bool HasDocument() override { return main_ != nullptr; }
  bool IsLoading() override { return false; }
  CefRefPtr<CefFrame> GetMainFrame() override { return main_.get(); }
  CefRefPtr<CefFrame> GetFocusedFrame() override { return main_.get(); }
  CefRefPtr<CefFrame> GetFrame(int64_t identifier) override;
  CefRefPtr<CefFrame> GetFrame(const CefString& name) override;
  size_t GetFrameCount() override { return frames_.size(); }
  void GetFrameIdentifiers(std::vector<int64_t>& identifiers) override;
  void GetFrameNames(std::vector<CefString>& names) override;
  bool SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) override;

  CefRefPtr<FrameImpl> mainFrame() const { return main_; }
  CefRefPtr<FrameImpl> FindFrame(int64_t id) const;
  std::vector<CefRefPtr<FrameImpl>> frames() const { return frames_; }
  void AddFrame(CefRefPtr<FrameImpl> frame, bool isMain);
  // Drops the frames (breaks the frame <-> browser reference cycle).
  void DropFrames();

 private:
  Runtime* runtime_;
  int id_;
  CefRefPtr<FrameImpl> main_;
  int64_t mainId_ = 0;
  std::vector<CefRefPtr<FrameImpl>> frames_;
  IMPLEMENT_REFCOUNTING(BrowserImpl);
};

}  // namespace cefstandin
